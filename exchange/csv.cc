#include "exchange/csv.h"

#include <utility>

#include "base/error.h"

namespace pgksi::payroll {

CsvReader::CsvReader(std::istream& in, std::string name) : in_(in), name_(std::move(name)) {}

int CsvReader::Get() {
  int c = in_.rdbuf()->sbumpc();
  if (c == '\n') ++line_;
  if (c == '\r' && in_.rdbuf()->sgetc() != '\n') ++line_;
  return c;
}

int CsvReader::Peek() { return in_.rdbuf()->sgetc(); }

void CsvReader::Refuse(std::int64_t line, const std::string& problem) const {
  throw Error(ErrorKind::kBadInput, name_ + " line " + std::to_string(line) + ": " + problem);
}

bool CsvReader::Next(CsvRecord& record) {
  constexpr int kEof = std::char_traits<char>::eof();
  if (in_.rdbuf() == nullptr) return false;
  if (!started_) {
    started_ = true;
    if (Peek() == 0xEF) {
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
            if (Peek() != '"') break;
            Get();
          }
          field.text.push_back(static_cast<char>(c));
        }
        c = Get();
        if (c != ',' && c != '\r' && c != '\n' && c != kEof) {
          Refuse(line_, "text after the closing quote of field " + std::to_string(record.size()) +
                            " (a quote inside a quoted field is written as two)");
        }
      } else {
        while (c != ',' && c != '\r' && c != '\n' && c != kEof) {
          if (c == '"') {
            Refuse(line_, "a quote inside unquoted field " + std::to_string(record.size()) +
                              " (quote the field and write the quote as two)");
          }
          field.text.push_back(static_cast<char>(c));
          c = Get();
        }
      }
      if (c == ',') continue;
      if (c == '\r' && Peek() == '\n') Get();
      break;
    }
    // An empty line holds no record.
    if (record.size() == 1 && !record[0].quoted && record[0].text.empty()) continue;
    return true;
  }
}

void CsvWriter::Field(std::optional<std::string_view> text) {
  if (!first_) out_.put(',');
  first_ = false;
  if (!text) return;
  const bool quote = text->empty() || text->find_first_of(",\"\r\n") != std::string_view::npos ||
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
  out_ << "\r\n";
  first_ = true;
}

}  // namespace pgksi::payroll
