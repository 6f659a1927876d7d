/*
 * Reads and writes delimited text one record at a time, and checks the options that shape it.
 * CsvReader::Next pulls bytes from the stream buffer through Get and Peek and splits them into
 * fields, noting which were quoted; it does not decode them. CsvWriter takes the cells of a record
 * in order through Field or Text, and EndRecord must close the record, since it also resets the
 * separator logic. Text adds the apostrophe guard before Field decides on quotes, and
 * UnguardedText undoes it for a caller that reads.
 */
#include "exchange/csv.h"

#include <string>
#include <utility>

#include "base/error.h"

namespace pgksi::payroll {

CsvDialect MakeCsvDialect(std::string_view delimiter, bool decimal_comma,
                          std::string_view encoding) {
  CsvDialect dialect;
  if (delimiter == "\\t" || delimiter == "tab") delimiter = "\t";
  // 0 stands for anything but exactly one byte, so the test below refuses an empty or longer
  // delimiter together with a zero byte. Bytes from 0x80 up must go too: CsvReader compares its
  // char with an int from 0 to 255, and where char is signed they would never match.
  const unsigned char d = delimiter.size() == 1 ? static_cast<unsigned char>(delimiter[0]) : 0;
  if (d == 0 || d >= 0x80 || d == '"' || d == '\r' || d == '\n') {
    throw Error(ErrorKind::kBadInput,
                "--delimiter '" + std::string(delimiter) +
                    "': the delimiter is one ASCII character other than a quote or a line "
                    "break (such as ';', or tab)");
  }
  dialect.delimiter = static_cast<char>(d);
  dialect.decimal_comma = decimal_comma;
  if (decimal_comma && dialect.delimiter == ',') {
    throw Error(ErrorKind::kBadInput,
                "--decimal-comma needs a delimiter other than ',' (such as --delimiter ';'): "
                "1234,5 would read as two fields");
  }
  if (!ParseEncoding(encoding, dialect.encoding)) {
    throw Error(ErrorKind::kBadInput, "--encoding '" + std::string(encoding) +
                                          "': the encodings are utf-8, latin1 and windows-1252");
  }
  return dialect;
}

CsvReader::CsvReader(std::istream& in, std::string name, char delimiter, bool skip_bom)
    : in_(in), name_(std::move(name)), delimiter_(delimiter), skip_bom_(skip_bom) {}

int CsvReader::Get() {
  int c = in_.rdbuf()->sbumpc();
  if (c == '\n') ++line_;
  // A lone CR ends a line, but the CR of a CRLF is not counted, because its LF will be: CRLF adds
  // one line, not two.
  if (c == '\r' && in_.rdbuf()->sgetc() != '\n') ++line_;
  return c;
}

int CsvReader::Peek() { return in_.rdbuf()->sgetc(); }

void CsvReader::Refuse(std::int64_t line, const std::string& problem) const {
  throw Error(ErrorKind::kBadInput, name_ + " line " + std::to_string(line) + ": " + problem);
}

bool CsvReader::Next(CsvRecord& record) {
  constexpr int kEof = std::char_traits<char>::eof();
  // Get and Peek use the stream's buffer directly, so a stream without one has to be caught here;
  // it reads as empty.
  if (in_.rdbuf() == nullptr) return false;
  if (!started_) {
    started_ = true;
    if (skip_bom_ && Peek() == 0xEF) {
      // The UTF-8 byte-order mark, which some spreadsheets write.
      std::string bom;
      for (int i = 0; i < 3 && Peek() != kEof; ++i) bom.push_back(static_cast<char>(Get()));
      if (bom != "\xEF\xBB\xBF") Refuse(1, "the file starts with bytes that are not UTF-8");
    }
  }
  for (;;) {
    record.clear();
    record_line_ = line_;
    if (Peek() == kEof) {
      if (in_.bad()) throw Error(ErrorKind::kFailure, name_ + ": cannot be read");
      return false;
    }
    for (;;) {
      CsvField& field = record.emplace_back();
      int c = Get();
      if (c == '"') {
        field.quoted = true;
        const std::int64_t opened = line_;
        for (;;) {
          c = Get();
          if (c == kEof) Refuse(opened, "a quoted field is never closed");
          if (c == '"') {
            // A quote followed by another is one quote of the text, and the second is dropped
            // here; a quote followed by anything else closes the field. So "a""b" gives a"b.
            if (Peek() != '"') break;
            Get();
          }
          field.text.push_back(static_cast<char>(c));
        }
        c = Get();
        if (c != delimiter_ && c != '\r' && c != '\n' && c != kEof) {
          Refuse(line_, "text after the closing quote of field " + std::to_string(record.size()) +
                            " (a quote inside a quoted field is written as two)");
        }
      } else {
        while (c != delimiter_ && c != '\r' && c != '\n' && c != kEof) {
          if (c == '"') {
            Refuse(line_, "a quote inside unquoted field " + std::to_string(record.size()) +
                              " (quote the field and write the quote as two)");
          }
          field.text.push_back(static_cast<char>(c));
          c = Get();
        }
      }
      if (c == delimiter_) continue;
      if (c == '\r' && Peek() == '\n') Get();
      break;
    }
    // An empty line holds no record.
    if (record.size() == 1 && !record[0].quoted && record[0].text.empty()) continue;
    return true;
  }
}

bool StartsAsFormula(std::string_view text) {
  return !text.empty() && std::string_view("=+-@\t\r").find(text.front()) != std::string_view::npos;
}

std::string_view UnguardedText(std::string_view cell) {
  if (cell.size() >= 2 && cell[0] == '\'' &&
      (cell[1] == '\'' || StartsAsFormula(cell.substr(1)))) {
    cell.remove_prefix(1);
  }
  return cell;
}

// UnguardedText shortens only a text that looks guarded already, so a changed size means that one
// more apostrophe is needed: '-5 is written ''-5, while 'x stays.
bool NeedsFormulaGuard(std::string_view text) {
  return StartsAsFormula(text) || UnguardedText(text).size() != text.size();
}

std::string GuardedText(std::string_view text) {
  return NeedsFormulaGuard(text) ? "'" + std::string(text) : std::string(text);
}

void CsvWriter::Text(std::optional<std::string_view> text) {
  if (text && NeedsFormulaGuard(*text)) {
    Field(GuardedText(*text));
    return;
  }
  Field(text);
}

void CsvWriter::Field(std::optional<std::string_view> text) {
  if (!first_) out_.put(delimiter_);
  first_ = false;
  if (!text) return;
  // The empty test comes first because front and back need at least one character.
  const bool quote = text->empty() || text->find_first_of("\"\r\n") != std::string_view::npos ||
                     text->find(delimiter_) != std::string_view::npos ||
                     text->front() == ' ' || text->back() == ' ' || text->front() == '\t' ||
                     text->back() == '\t';
  if (!quote) {
    out_ << *text;
    return;
  }
  out_.put('"');
  for (char c : *text) {
    if (c == '"') out_.put('"');
    out_.put(c);
  }
  out_.put('"');
}

void CsvWriter::EndRecord() {
  out_ << (line_end_ == kCrlf ? "\r\n" : "\n");
  first_ = true;
}

}  // namespace pgksi::payroll
