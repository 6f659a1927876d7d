#include "exchange/import.h"

#include "store/meta.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <unordered_map>
#include <vector>

#include "base/text.h"
#include "exchange/csv.h"
#include "exchange/rows_digest.h"
#include "store/commit_log.h"
#include "input/checks.h"
#include "store/audit.h"
#include "store/database.h"
#include "base/error.h"
#include "base/interrupt.h"
#include "store/schema.h"
#include "base/values.h"
#include "base/work_stored.h"

namespace pgksi::payroll {
namespace {

std::string ImportableTables() {
  std::string names;
  for (const Table& table : Tables()) {
    if (!table.importable) continue;
    if (!names.empty()) names += ", ";
    names += table.name;
  }
  return names;
}

std::string ColumnNames(const Table& table) {
  std::string names;
  for (const Column& column : table.columns) {
    if (!names.empty()) names += ", ";
    names += column.name;
  }
  return names;
}

// A value as messages show it: in quotes, cut when long.
// A cell's text in a message: quoted, control characters (a NUL, an escape)
// and bytes that are not UTF-8 shown as \xNN, so that they neither cut the
// message nor reach the terminal, and cut after 40 bytes.
std::string Shown(std::string_view text) {
  constexpr std::size_t kMax = 40;
  if (text.size() <= kMax) return QuotedBytes(text);
  std::string shown = QuotedBytes(text.substr(0, kMax));
  shown.insert(shown.size() - 1, "...");
  return shown;
}

std::string_view TrimBlanks(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

bool IsAllowed(const Column& column, std::string_view text) {
  std::string_view allowed = column.allowed;
  for (;;) {
    std::size_t bar = allowed.find('|');
    if (allowed.substr(0, bar) == text) return true;
    if (bar == std::string_view::npos) return false;
    allowed.remove_prefix(bar + 1);
  }
}

std::vector<std::string> SplitKey(const char* key) {
  std::vector<std::string> names;
  std::string_view rest = key;
  while (!rest.empty()) {
    std::size_t comma = rest.find(',');
    names.emplace_back(TrimBlanks(rest.substr(0, comma)));
    rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
  }
  return names;
}

// Binds `field` as the value of `column` to parameter `index` of `insert` (a
// Statement, or a ValueRow that keeps it). Returns what is wrong with the
// value, or the empty text when it is bound.
template <typename Sink>
std::string BindField(Sink& insert, int index, const Column& column, const CsvField& field,
                      bool decimal_comma) {
  std::string_view text = field.text;
  // A quoted empty field is the empty text; for any other type, and unquoted,
  // an empty cell means the column's default.
  if (column.type == ColumnType::kText ? (text.empty() && !field.quoted)
                                       : TrimBlanks(text).empty()) {
    if (IsRequired(column)) return "a value is required";
    if (column.default_value == nullptr) {
      insert.BindNull(index);
      return {};
    }
    text = column.default_value;
  }
  switch (column.type) {
    case ColumnType::kText: {
      if (IsRequired(column) && TrimBlanks(text).empty()) return "a value is required";
      if (std::string problem = HostTextProblem(text, column.width); !problem.empty()) {
        return Shown(text) + " " + problem;
      }
      if (column.allowed != nullptr && !IsAllowed(column, text)) {
        std::string list;
        for (const char* c = column.allowed; *c != '\0'; ++c) {
          list += *c == '|' ? std::string(", ") : std::string(1, *c);
        }
        return Shown(text) + " is not one of " + list;
      }
      insert.BindText(index, text);
      return {};
    }
    case ColumnType::kReal: {
      double value;
      if (decimal_comma) {
        // 1234,5: a point would be a thousands separator, which is refused
        // rather than read as the decimal point.
        std::string number(TrimBlanks(text));
        const std::size_t comma = number.find(',');
        if (comma != std::string::npos) number[comma] = '.';
        if (number.find('.') != comma || !ParseReal(number, value)) {
          return Shown(text) + " is not a finite decimal number with a decimal comma (such as "
                               "1500 or -0,75, without thousands separators)";
        }
        insert.BindReal(index, value);
        return {};
      }
      if (!ParseReal(TrimBlanks(text), value)) {
        const bool comma = text.find(',') != std::string_view::npos;
        return Shown(text) + " is not a finite decimal number (such as 1500 or -0.75)" +
               (comma ? "; a file with decimal commas (1234,5) reads with --decimal-comma" : "");
      }
      insert.BindReal(index, value);
      return {};
    }
    case ColumnType::kInteger: {
      std::int32_t value;
      if (!ParseLong(TrimBlanks(text), value)) {
        return Shown(text) + " is not a whole number from -2147483648 to 2147483647";
      }
      insert.BindInt(index, value);
      return {};
    }
    case ColumnType::kDate:
    case ColumnType::kTimestamp: {
      std::string_view date = TrimBlanks(text);
      if (column.type == ColumnType::kDate && ParseIsoDate(date) == 0) {
        return Shown(text) + " is not a real calendar date YYYY-MM-DD from 1801-01-01 on";
      }
      insert.BindText(index, date);
      return {};
    }
  }
  return "has a type that cannot be imported";
}

// The table to import into. Throws Error for an unknown or engine table.
const Table& ImportableTable(std::string_view name) {
  const Table* table = FindTable(name);
  if (table == nullptr) {
    throw Error(ErrorKind::kBadInput, "no table '" + std::string(name) +
                                          "' in a payroll database; the tables to import are " +
                                          ImportableTables());
  }
  if (!table->importable) {
    throw Error(ErrorKind::kBadInput, std::string("table ") + table->name +
                                          " is written by pgksi itself and cannot be imported; "
                                          "the tables to import are " +
                                          ImportableTables());
  }
  return *table;
}

// The table to import into, refused for a replacing import when it has no
// key. Throws Error.
const Table& TableToImport(std::string_view name, bool replace) {
  const Table& table = ImportableTable(name);
  if (replace && table.primary_key == nullptr) {
    throw Error(ErrorKind::kBadInput,
                std::string("table ") + table.name +
                    " has no key, so a replacing import (--replace) cannot tell which of its "
                    "rows a row of the file stands for; import it without --replace to add "
                    "the rows");
  }
  return table;
}

// A key of the file as the table compares it (texts without their trailing
// blanks), its columns joined by a separator no text holds.
std::string KeyText(const CsvRecord& record, const std::vector<std::size_t>& key_fields) {
  std::string text;
  for (std::size_t i : key_fields) {
    text += TrimTrailingBlanks(record[i].text);
    text += '\0';
  }
  return text;
}

// Refuses the import when the periods of CPR, with the file's rows in, hold
// an impossible row (input/checks.h) that is one of the file's: at the
// first line of the file that such a row completes. `lines` gives the line
// of each period of the file, by KeyText.
template <typename Refuse>
void CheckImportedPeriods(Database& db, const std::unordered_map<std::string, std::int64_t>& lines,
                          const Refuse& refuse) {
  const PeriodFinding* worst = nullptr;
  std::int64_t worst_line = 0;
  const std::vector<PeriodFinding> findings = CheckPeriods(db, std::nullopt);
  for (const PeriodFinding& f : findings) {
    if (!f.impossible) continue;
    std::int64_t line = 0;
    for (const std::string& code : f.periods) {
      auto it = lines.find(std::string(TrimTrailingBlanks(code)) + '\0');
      if (it != lines.end()) line = std::max(line, it->second);
    }
    if (line > 0 && (worst == nullptr || line < worst_line)) {
      worst = &f;
      worst_line = line;
    }
  }
  if (worst != nullptr) refuse(worst_line, nullptr, worst->problem.Message());
}

// A period's state (CPR.ESTADO) belongs to its lifecycle: pgksi post marks
// it posted as it carries the period's run into the loans and records the
// post (POST), and pgksi reopen marks it open as it undoes that post. An
// import that changed it would leave a post in effect on an open period (a
// run and a post of it would carry its loans a second time), or a period
// posted whose loans were never carried; so an import adds a period as
// open, and keeps the state of one it replaces. Returns what is wrong with
// the state `state` that the file gives period `code` (`stored`: the
// period's state in the table, for a period that the import replaces), or
// the empty text. States compare as the engine's posted test has them
// (store/schema.h: IsPostedState).
std::string PeriodStateProblem(std::string_view code, std::string_view state,
                               const std::optional<std::string>& stored) {
  const bool posted = IsPostedState(state);
  const std::string period = "period " + Shown(code);
  if (!stored) {
    if (!posted) return {};
    return period + " would be added as posted, but an import adds a period as open: posted "
                    "without a post, its loans would never be carried. Import it as open (or "
                    "leave ESTADO out), then pgksi run and pgksi post post it";
  }
  if (posted == IsPostedState(*stored)) return {};
  if (posted) {
    return period + " is open, and an import does not change a period's state: marked "
                    "posted, its loans would never be carried. pgksi run and pgksi post post "
                    "it";
  }
  return period + " is posted, and an import does not change a period's state: its post "
                  "stays in effect (POST), and open it would carry its loans a second time. "
                  "pgksi reopen undoes the post and opens it";
}

// Converts the fields of `record` from the file's encoding to UTF-8, in
// place. Throws Error naming the first byte that is not a character of the
// encoding, its line and its column (`column_name(i)` of field i), and the
// option that would read it.
template <typename ColumnName>
void DecodeRecord(CsvRecord& record, Encoding encoding, const std::string& name,
                  std::int64_t line, const ColumnName& column_name) {
  std::string utf8;
  for (std::size_t i = 0; i < record.size(); ++i) {
    const std::string& bytes = record[i].text;
    const std::size_t bad = DecodeToUtf8(bytes, encoding, utf8);
    if (bad == std::string_view::npos) {
      record[i].text.swap(utf8);
      continue;
    }
    char byte[8];
    std::snprintf(byte, sizeof byte, "0x%02X", static_cast<unsigned char>(bytes[bad]));
    // The line the byte is on: a quoted field may span lines.
    std::int64_t at = line;
    for (std::size_t k = 0; k < i; ++k) {
      for (char c : record[k].text) at += c == '\n';
    }
    for (std::size_t k = 0; k < bad; ++k) at += bytes[k] == '\n';
    const std::string where = name + " line " + std::to_string(at) + ", column " +
                              column_name(i) + ": byte " + byte + " of " + Shown(bytes);
    if (encoding == Encoding::kUtf8) {
      throw Error(ErrorKind::kBadInput,
                  where + " is not UTF-8; a file saved as Windows-1252 or Latin-1 reads with "
                          "--encoding windows-1252");
    }
    throw Error(ErrorKind::kBadInput,
                where + " is not a character of " +
                    (encoding == Encoding::kWindows1252 ? "Windows-1252" : "Latin-1") +
                    "; a file saved as Latin-1 reads with --encoding latin1");
  }
}

// The import of `table` that the log holds with the rows' `digest`, as
// "on 2025-03-01T10:00:00Z by ana (12 rows)", or none.
std::optional<std::string> ImportedBefore(Database& db, const Table& table,
                                          const std::string& digest) {
  Statement logged(db,
                   "SELECT IMPORTED, BY_USER, ROWS FROM IMPORT_LOG WHERE TABLA = ?1 AND "
                   "DIGEST = ?2 ORDER BY IMPORTED DESC LIMIT 1");
  logged.BindText(1, table.name).BindText(2, digest);
  if (!logged.Step()) return std::nullopt;
  const std::int64_t rows = logged.Int(2);
  return "on " + std::string(logged.Text(0)) + " by " + std::string(logged.Text(1)) + " (" +
         std::to_string(rows) + (rows == 1 ? " row)" : " rows)");
}

// The refusal of the import of `name` when the rows of digest `digest` were
// imported into `table` before, or none.
std::optional<Error> Repeated(Database& db, const Table& table, const std::string& name,
                              const std::string& digest) {
  const std::optional<std::string> when = ImportedBefore(db, table, digest);
  if (!when) return std::nullopt;
  return Error(ErrorKind::kBadInput,
               name + ": the same rows (SHA-256 " + digest.substr(0, 16) +
                   "...) were imported into " + table.name + " already, " + *when +
                   "; nothing was imported. To import them once more, give --again");
}

// A row of the file read and not taken yet, with its line.
struct ReadRecord {
  CsvRecord record;
  std::int64_t line = 0;
};

// The refusal of the import of `name` as a repeat, for a row that is refused
// otherwise, when the table has imports logged and `digest`, with the rest of
// the file's rows (`unread`, read already, then what `reader` holds), is the
// digest of one of them; or none. A failure on the way is none: the row's
// refusal stands as it is.
std::optional<Error> RepeatOfTheRest(Database& db, const Table& table, CsvReader& reader,
                                     const std::string& name, const CsvDialect& dialect,
                                     RowsDigest& digest, std::span<const ReadRecord> unread) {
  try {
    Statement any(db, "SELECT 1 FROM IMPORT_LOG WHERE TABLA = ?1 LIMIT 1");
    any.BindText(1, table.name);
    if (!any.Step()) return std::nullopt;
    for (const ReadRecord& r : unread) {
      CsvRecord record = r.record;
      DecodeRecord(record, dialect.encoding, name, r.line,
                   [](std::size_t i) { return std::to_string(i + 1); });
      digest.AddRecord(record);
    }
    CsvRecord record;
    while (reader.Next(record)) {
      DecodeRecord(record, dialect.encoding, name, reader.line(),
                   [](std::size_t i) { return std::to_string(i + 1); });
      digest.AddRecord(record);
    }
    return Repeated(db, table, name, digest.Hex());
  } catch (const Error&) {
    return std::nullopt;
  }
}

// The values of one row of the file, as BindField gives them.
struct ValueRow {
  std::vector<Value> values;
  Value& At(int index) { return values[static_cast<std::size_t>(index - 1)]; }
  void BindText(int index, std::string_view text) {
    Value& v = At(index);
    v = Value{};
    v.type = ValueType::kText;
    v.text.assign(text);
  }
  void BindReal(int index, double value) {
    At(index) = Value{};
    At(index).type = ValueType::kReal;
    At(index).real = value;
  }
  void BindInt(int index, std::int64_t value) {
    At(index) = Value{};
    At(index).type = ValueType::kInteger;
    At(index).integer = value;
  }
  void BindNull(int index) { At(index) = Value{}; }
};

void Bind(Statement& s, int index, const Value& v) {
  switch (v.type) {
    case ValueType::kText:
    case ValueType::kBlob:
      s.BindText(index, v.text);
      break;
    case ValueType::kReal:
      s.BindReal(index, v.real);
      break;
    case ValueType::kInteger:
      s.BindInt(index, v.integer);
      break;
    case ValueType::kNull:
      s.BindNull(index);
      break;
  }
}

// One import of a CSV file into a table, step by step: the header read into
// the table's columns (ReadHeader), the statements written (WriteSql), in
// one transaction each row checked and written (ImportRow), and the import
// checked as a whole, logged and committed (Finish). The first bad row
// refuses it (Refuse), and nothing of the file is kept.
//
// On a server each statement is a round trip, some 30 times the cost of
// checking a row, so the rows go a chunk at a time there (TakeChunk): the
// chunk's rows checked in memory as ImportRow checks them, the keys they
// refer to and their own keys looked up by one statement for every kKeys,
// and the rows written by batched statements (by COPY) under a savepoint. A
// chunk in which anything is amiss (a value, a reference, a key, a refusal
// by the server) is rolled back to its savepoint and taken a row at a time
// by ImportRow, which refuses the import at the row and with the message
// that one row at a time gives. The rows go in in the order of the file.
class CsvImport {
 public:
  CsvImport(Database& db, const Table& table, std::istream& in, const std::string& name,
            bool replace, const CsvDialect& dialect, Repeat repeat, const Actor* actor)
      : db_(db),
        table_(table),
        name_(name),
        replace_(replace),
        dialect_(dialect),
        repeat_(repeat),
        actor_(actor),
        reader_(in, name, dialect.delimiter, dialect.encoding == Encoding::kUtf8) {}

  ImportCounts Run() {
    ReadHeader();
    WriteSql();
    transaction_.emplace(db_);
    PrepareStatements();
    reading_rows_ = true;
    // The periods of CPR are few, and each row's state is checked against
    // the stored one: a row at a time.
    if (NamesServerDatabase(db_.path()) && !state_field_ &&
        std::string_view(table_.name) != "CPR") {
      RunInChunks();
    } else {
      CsvRecord record;
      while (reader_.Next(record)) {
        ThrowIfInterrupted();
        ImportRow(record, reader_.line());
      }
    }
    return Finish();
  }

 private:
  // Refuses the import at `line` (and `column`, when given) for `problem`.
  [[noreturn]] void Refuse(std::int64_t line, const char* column, const std::string& problem);
  // The header's columns, each once, with every column that the table needs.
  void ReadHeader();
  // The statements that add a row and, replacing, find and update one.
  void WriteSql();
  void PrepareStatements();
  // Checks the row `record` of `line` and adds or updates it.
  void ImportRow(CsvRecord& record, std::int64_t line);
  // Refuses a row of CPR that would change a period's state.
  void CheckPeriodState(const CsvRecord& record, bool exists, std::int64_t line);
  // The rows, kRows at a time: each chunk by TakeChunk, or else a row at a
  // time.
  void RunInChunks();
  // Takes the rows of `chunk` and counts them, or takes none and returns
  // false.
  bool TakeChunk(const std::vector<ReadRecord>& chunk);
  // Calls `found` with the key (as KeyText gives it, of `key_columns`) of
  // each row of `table` whose first key column is one of `values`.
  void Present(const Table& table, const std::vector<std::string>& key_columns,
               const std::vector<std::string>& values,
               const std::function<void(const std::string&)>& found);

  static constexpr std::size_t kRows = 5000;  // a chunk
  static constexpr std::size_t kKeys = 1000;  // a statement's list of keys
  // Refuses a repeat and an impossible period, logs the import, commits.
  ImportCounts Finish();

  bool IsKey(const Column& column) const {
    return std::find(key_.begin(), key_.end(), column.name) != key_.end();
  }
  std::string ShownKey(const CsvRecord& record) const {
    std::string shown;
    for (std::size_t i : key_fields_) {
      shown += (shown.empty() ? "" : ", ") + std::string(columns_[i]->name) + " " +
               Shown(record[i].text);
    }
    return shown;
  }

  Database& db_;
  const Table& table_;
  const std::string& name_;
  const bool replace_;
  const CsvDialect& dialect_;
  const Repeat repeat_;
  const Actor* actor_;
  CsvReader reader_;
  // The digest of the rows as read (exchange/rows_digest.h), once the
  // header is.
  RowsDigest digest_;
  std::int64_t records_ = 0;
  bool reading_rows_ = false;

  std::vector<const Column*> columns_;   // the file's, in its order
  std::vector<std::string> key_;         // the table's key
  std::vector<std::size_t> key_fields_;  // the fields of the key, in the key's order
  // A required column that the header lacks, which a replacing import
  // needs only for the rows it adds.
  const Column* missing_ = nullptr;
  std::string insert_sql_, find_sql_, update_sql_;
  // The file's field of CPR.ESTADO, if any (PeriodStateProblem).
  std::optional<std::size_t> state_field_;

  std::optional<Transaction> transaction_;
  std::optional<Statement> insert_, find_, update_, stored_state_;
  // One lookup for each column that refers to another table's key.
  std::vector<std::unique_ptr<Statement>> lookups_;
  // The line of each key of the file: a replacing import takes a key once,
  // and an impossible period is told at its line.
  std::unordered_map<std::string, std::int64_t> file_keys_;
  ImportCounts counts_;
  // The rows of a chunk after the one being taken a row at a time: read,
  // not yet taken (RepeatOfTheRest digests them first).
  std::span<const ReadRecord> unread_;
  // TakeChunk's statements: the batched writes and the lookups by lists.
  std::optional<Statement> bulk_insert_, bulk_update_;
  std::unordered_map<std::string, std::unique_ptr<Statement>> lists_;
};

void CsvImport::Refuse(std::int64_t line, const char* column, const std::string& problem) {
  std::string where = name_ + " line " + std::to_string(line);
  if (column != nullptr) where += std::string(", column ") + column;
  // A file imported before is refused at its first row whose key is in
  // the table already: it is told as the repeat that it is.
  if (reading_rows_ && repeat_ == Repeat::kRefuse) {
    std::optional<Error> repeated =
        RepeatOfTheRest(db_, table_, reader_, name_, dialect_, digest_, unread_);
    if (repeated) throw *repeated;
  }
  throw Error(ErrorKind::kBadInput, where + ": " + problem);
}

void CsvImport::ReadHeader() {
  CsvRecord header;
  const bool have_header = reader_.Next(header);
  if (have_header) {
    DecodeRecord(header, dialect_.encoding, name_, reader_.line(),
                 [](std::size_t i) { return std::to_string(i + 1) + " of the header"; });
  }
  if (!have_header) {
    throw Error(ErrorKind::kBadInput, name_ + " is empty: its first line must name columns of " +
                                          table_.name + " (" + ColumnNames(table_) + ")");
  }
  for (const CsvField& field : header) {
    const Column* column = FindColumn(table_, TrimBlanks(field.text));
    if (column == nullptr) {
      // A header of another delimiter reads as one long column name.
      std::string hint;
      for (char d : std::string_view(";\t|,")) {
        if (d != dialect_.delimiter && field.text.find(d) != std::string::npos) {
          hint = std::string("; the file seems separated by '") +
                 (d == '\t' ? "\\t" : std::string(1, d)) + "', which --delimiter '" +
                 (d == '\t' ? "tab" : std::string(1, d)) + "' reads";
          break;
        }
      }
      Refuse(reader_.line(), nullptr,
             "no column " + Shown(field.text) + " in table " + table_.name + " (its columns: " +
                 ColumnNames(table_) + ")" + hint);
    }
    for (const Column* seen : columns_) {
      if (seen == column) {
        Refuse(reader_.line(), nullptr, std::string("column ") + column->name + " is named twice");
      }
    }
    columns_.push_back(column);
  }
  for (const Column* column : columns_) digest_.AddColumn(column->name);
  if (table_.primary_key) key_ = SplitKey(table_.primary_key);
  for (const std::string& k : key_) {
    for (std::size_t i = 0; i < columns_.size(); ++i) {
      if (k == columns_[i]->name) key_fields_.push_back(i);
    }
  }
  // A replacing import needs the key; the other required columns only for
  // the rows it adds.
  for (const Column& column : table_.columns) {
    if (!IsRequired(column)) continue;
    bool given = false;
    for (const Column* c : columns_) given = given || c == &column;
    if (given) continue;
    if (!replace_ || IsKey(column)) {
      Refuse(reader_.line(), nullptr,
             std::string("the header lacks column ") + column.name + ", which table " +
                 table_.name + (replace_ && IsKey(column) ? " needs as its key" : " needs"));
    }
    if (missing_ == nullptr) missing_ = &column;
  }
}

void CsvImport::WriteSql() {
  std::string values;
  insert_sql_ = std::string("INSERT INTO ") + table_.name + " (";
  for (std::size_t i = 0; i < columns_.size(); ++i) {
    insert_sql_ += (i ? ", " : "") + std::string(columns_[i]->name);
    values += i ? ", ?" : "?";
  }
  insert_sql_ += ") VALUES (" + values + ")";
  // A replacing import finds each key, and sets the file's other columns of
  // a row that holds it; a column that the file leaves out keeps its value.
  // The update's parameters are numbered as the insert's.
  if (replace_) {
    std::string where, set;
    for (std::size_t k = 0; k < key_fields_.size(); ++k) {
      find_sql_ += (k ? " AND " : "") + std::string(columns_[key_fields_[k]]->name) + " = ?" +
                   std::to_string(k + 1);
    }
    for (std::size_t i = 0; i < columns_.size(); ++i) {
      std::string& part = IsKey(*columns_[i]) ? where : set;
      const char* separator = &part == &where ? " AND " : ", ";
      part += (part.empty() ? "" : separator) + std::string(columns_[i]->name) + " = ?" +
              std::to_string(i + 1);
    }
    find_sql_ = std::string("SELECT 1 FROM ") + table_.name + " WHERE " + find_sql_;
    if (!set.empty()) {
      update_sql_ = std::string("UPDATE ") + table_.name + " SET " + set + " WHERE " + where;
    }
  }
  const bool periods = std::string_view(table_.name) == "CPR";
  for (std::size_t i = 0; periods && i < columns_.size(); ++i) {
    if (std::string_view(columns_[i]->name) == "ESTADO") state_field_ = i;
  }
}

void CsvImport::PrepareStatements() {
  insert_.emplace(db_, insert_sql_);
  if (replace_) find_.emplace(db_, find_sql_);
  if (replace_ && state_field_) {
    stored_state_.emplace(db_, "SELECT ESTADO FROM CPR WHERE CODIGO = ?1");
  }
  if (!update_sql_.empty()) update_.emplace(db_, update_sql_);
  lookups_.resize(columns_.size());
  for (std::size_t i = 0; i < columns_.size(); ++i) {
    if (columns_[i]->references == nullptr) continue;
    const Table* target = FindTable(columns_[i]->references);
    lookups_[i] = std::make_unique<Statement>(
        db_, std::string("SELECT 1 FROM ") + target->name + " WHERE " + target->primary_key +
                 " = ?");
  }
}

void CsvImport::ImportRow(CsvRecord& record, std::int64_t line) {
  DecodeRecord(record, dialect_.encoding, name_, line, [&](std::size_t i) {
    return i < columns_.size() ? std::string(columns_[i]->name) : std::to_string(i + 1);
  });
  digest_.AddRecord(record);
  ++records_;
  if (record.size() != columns_.size()) {
    Refuse(line, nullptr,
           std::to_string(record.size()) + " fields, but the header names " +
               std::to_string(columns_.size()) + " columns");
  }
  // The apostrophe that guards a text cell against spreadsheets
  // (exchange/csv.h) is not part of the text.
  for (std::size_t i = 0; i < columns_.size(); ++i) {
    if (columns_[i]->type != ColumnType::kText) continue;
    record[i].text.erase(0, record[i].text.size() - UnguardedText(record[i].text).size());
  }
  if (!key_fields_.empty()) {
    auto [at, fresh] = file_keys_.try_emplace(KeyText(record, key_fields_), line);
    if (!fresh && replace_) {
      Refuse(line, nullptr,
             "the key " + ShownKey(record) + " is on line " + std::to_string(at->second) +
                 " of this file too; a replacing import takes each key once");
    }
  }
  bool exists = false;
  if (find_) {
    for (std::size_t k = 0; k < key_fields_.size(); ++k) {
      find_->BindText(static_cast<int>(k + 1), record[key_fields_[k]].text);
    }
    exists = find_->Step();
    find_->Reset();
    if (!exists && missing_ != nullptr) {
      Refuse(line, nullptr,
             "the key " + ShownKey(record) + " is not in " + table_.name +
                 ", and a row to add needs column " + missing_->name + ", which the header lacks");
    }
  }
  // A row whose key exists, in a file of key columns only, changes
  // nothing: its values are still checked, bound to the insert.
  Statement& write = exists && update_ ? *update_ : *insert_;
  for (std::size_t i = 0; i < columns_.size(); ++i) {
    std::string problem = BindField(write, static_cast<int>(i + 1), *columns_[i], record[i],
                                    dialect_.decimal_comma);
    if (!problem.empty()) Refuse(line, columns_[i]->name, problem);
    if (lookups_[i] != nullptr) {
      Statement& lookup = *lookups_[i];
      lookup.BindText(1, record[i].text);
      const bool found = lookup.Step();
      lookup.Reset();
      if (!found) {
        Refuse(line, columns_[i]->name,
               Shown(record[i].text) + " is not in table " + columns_[i]->references +
                   " (import " + columns_[i]->references + " first)");
      }
    }
  }
  CheckPeriodState(record, exists, line);
  if (exists && !update_) {
    insert_->Reset();
    ++counts_.updated;
    return;
  }
  if (write.TryStep() != StepResult::kDone) {
    const Violation violation = write.violation();
    if (violation == Violation::kDuplicateKey) {
      Refuse(line, nullptr, "the key " + ShownKey(record) + " is already in " + table_.name +
                                " (imported before, or earlier in this file)");
    }
    if (violation == Violation::kOtherConstraint) {
      Refuse(line, nullptr, "refused by the database: " + write.failure_message());
    }
    write.Fail(std::string(exists ? "updating from line " : "adding line ") +
               std::to_string(line) + (exists ? " in " : " to ") + table_.name);
  }
  write.Reset();
  ++(exists ? counts_.updated : counts_.added);
}

void CsvImport::CheckPeriodState(const CsvRecord& record, bool exists, std::int64_t line) {
  if (!state_field_) return;
  const CsvField& field = record[*state_field_];
  // An empty cell takes the default, open; any other value is one of the
  // allowed ones by now.
  const std::string_view state = field.text.empty() && !field.quoted
                                     ? columns_[*state_field_]->default_value
                                     : std::string_view(field.text);
  const std::string& code = record[key_fields_.front()].text;
  std::optional<std::string> stored;
  if (exists) {
    stored_state_->BindText(1, code);
    if (stored_state_->Step()) stored = std::string(stored_state_->Text(0));
    stored_state_->Reset();
  }
  if (std::string problem = PeriodStateProblem(code, state, stored); !problem.empty()) {
    Refuse(line, "ESTADO", problem);
  }
}

void CsvImport::RunInChunks() {
  bulk_insert_.emplace(db_, insert_sql_, Statement::kBatched);
  if (!update_sql_.empty()) bulk_update_.emplace(db_, update_sql_, Statement::kBatched);
  std::vector<ReadRecord> chunk;
  CsvRecord next;
  for (bool more = true; more;) {
    ThrowIfInterrupted();
    chunk.clear();
    std::exception_ptr unreadable;  // a record that cannot be read ends the chunk
    try {
      while (chunk.size() < kRows && (more = reader_.Next(next))) {
        chunk.push_back({std::move(next), reader_.line()});
      }
    } catch (const Error&) {
      unreadable = std::current_exception();
      more = false;
    }
    if (!TakeChunk(chunk)) {
      for (std::size_t r = 0; r < chunk.size(); ++r) {
        unread_ = {chunk.data() + r + 1, chunk.size() - r - 1};
        ImportRow(chunk[r].record, chunk[r].line);
      }
      unread_ = {};
    }
    if (unreadable) std::rethrow_exception(unreadable);
  }
}

bool CsvImport::TakeChunk(const std::vector<ReadRecord>& chunk) {
  if (chunk.empty()) return true;
  std::vector<CsvRecord> records(chunk.size());
  std::vector<ValueRow> rows(chunk.size());
  std::unordered_map<std::string, std::int64_t> keys;  // the chunk's, with their lines
  std::vector<std::string> row_keys(chunk.size());
  std::vector<CsvRecord> decoded(chunk.size());  // as the digest takes them
  for (std::size_t r = 0; r < chunk.size(); ++r) {
    CsvRecord& record = records[r] = chunk[r].record;
    try {
      DecodeRecord(record, dialect_.encoding, name_, chunk[r].line, [&](std::size_t i) {
        return i < columns_.size() ? std::string(columns_[i]->name) : std::to_string(i + 1);
      });
    } catch (const Error&) {
      return false;
    }
    decoded[r] = record;
    if (record.size() != columns_.size()) return false;
    for (std::size_t i = 0; i < columns_.size(); ++i) {
      if (columns_[i]->type != ColumnType::kText) continue;
      record[i].text.erase(0, record[i].text.size() - UnguardedText(record[i].text).size());
    }
    if (!key_fields_.empty()) {
      row_keys[r] = KeyText(record, key_fields_);
      if (file_keys_.count(row_keys[r]) != 0 ||
          !keys.try_emplace(row_keys[r], chunk[r].line).second) {
        return false;
      }
    }
    rows[r].values.resize(columns_.size());
    for (std::size_t i = 0; i < columns_.size(); ++i) {
      if (!BindField(rows[r], static_cast<int>(i + 1), *columns_[i], record[i],
                     dialect_.decimal_comma)
               .empty()) {
        return false;
      }
    }
  }
  // Every key that a row refers to is there.
  for (std::size_t i = 0; i < columns_.size(); ++i) {
    if (columns_[i]->references == nullptr) continue;
    const Table& target = *FindTable(columns_[i]->references);
    std::vector<std::string> values;
    std::unordered_map<std::string, bool> wanted;
    for (const CsvRecord& record : records) {
      if (wanted.try_emplace(std::string(TrimTrailingBlanks(record[i].text)) + '\0', false)
              .second) {
        values.push_back(record[i].text);
      }
    }
    Present(target, {target.primary_key}, values, [&](const std::string& key) {
      auto it = wanted.find(key);
      if (it != wanted.end()) it->second = true;
    });
    for (const auto& [value, found] : wanted) {
      if (!found) return false;
    }
  }
  // Which rows' keys the table holds already.
  std::vector<bool> exists(chunk.size(), false);
  if (!key_fields_.empty()) {
    std::vector<std::string> key_columns, firsts;
    for (std::size_t k : key_fields_) key_columns.push_back(columns_[k]->name);
    std::unordered_map<std::string, bool> seen;
    for (const CsvRecord& record : records) {
      const std::string& first = record[key_fields_.front()].text;
      if (seen.try_emplace(std::string(TrimTrailingBlanks(first)), true).second) {
        firsts.push_back(first);
      }
    }
    std::unordered_map<std::string, bool> held;
    Present(table_, key_columns, firsts, [&](const std::string& key) { held[key] = true; });
    for (std::size_t r = 0; r < chunk.size(); ++r) {
      exists[r] = held.count(row_keys[r]) != 0;
      // Added again: refused as the row's own statement refuses it.
      if (exists[r] && !replace_) return false;
      if (!exists[r] && missing_ != nullptr) return false;
    }
  }
  ImportCounts taken;
  try {
    db_.Exec("SAVEPOINT pgksi_import");
    for (std::size_t r = 0; r < chunk.size(); ++r) {
      // A row whose key exists, in a file of key columns only, changes
      // nothing.
      if (exists[r] && !bulk_update_) {
        ++taken.updated;
        continue;
      }
      Statement& write = exists[r] ? *bulk_update_ : *bulk_insert_;
      for (std::size_t i = 0; i < columns_.size(); ++i) {
        Bind(write, static_cast<int>(i + 1), rows[r].values[i]);
      }
      write.Step();
      write.Reset();
      ++(exists[r] ? taken.updated : taken.added);
    }
    db_.Exec("RELEASE SAVEPOINT pgksi_import");  // the rows are sent before it
  } catch (const Error&) {
    bulk_insert_->Reset();
    if (bulk_update_) bulk_update_->Reset();
    db_.Exec("ROLLBACK TO SAVEPOINT pgksi_import; RELEASE SAVEPOINT pgksi_import");
    return false;
  }
  for (auto& [key, line] : keys) file_keys_.emplace(key, line);
  for (const CsvRecord& d : decoded) digest_.AddRecord(d);
  records_ += static_cast<std::int64_t>(chunk.size());
  counts_.added += taken.added;
  counts_.updated += taken.updated;
  return true;
}

void CsvImport::Present(const Table& table, const std::vector<std::string>& key_columns,
                        const std::vector<std::string>& values,
                        const std::function<void(const std::string&)>& found) {
  if (values.empty()) return;
  std::string select;
  for (const std::string& c : key_columns) select += (select.empty() ? "" : ", ") + c;
  const std::string sql_key = std::string(table.name) + "(" + select + ")";
  auto it = lists_.find(sql_key);
  if (it == lists_.end()) {
    std::string sql = "SELECT " + select + " FROM " + table.name + " WHERE " +
                      key_columns.front() + " IN (";
    for (std::size_t i = 1; i <= kKeys; ++i) sql += (i == 1 ? "?" : ", ?") + std::to_string(i);
    it = lists_.emplace(sql_key, std::make_unique<Statement>(db_, sql + ")")).first;
  }
  Statement& s = *it->second;
  for (std::size_t first = 0; first < values.size(); first += kKeys) {
    const std::size_t n = std::min(kKeys, values.size() - first);
    // A shorter list repeats its first value, which finds nothing more.
    for (std::size_t i = 0; i < kKeys; ++i) {
      s.BindText(static_cast<int>(i + 1), values[first + (i < n ? i : 0)]);
    }
    while (s.Step()) {
      std::string key;
      for (std::size_t c = 0; c < key_columns.size(); ++c) {
        key += TrimTrailingBlanks(s.Text(static_cast<int>(c)));
        key += '\0';
      }
      found(key);
    }
    s.Reset();
  }
}

ImportCounts CsvImport::Finish() {
  const std::string rows_digest = digest_.Hex();
  // A file of no rows changes no row, however often it is imported.
  if (repeat_ == Repeat::kRefuse && records_ > 0) {
    if (std::optional<Error> repeated = Repeated(db_, table_, name_, rows_digest)) throw *repeated;
  }
  // The rows of CPR are checked together, with the file's in.
  if (std::string_view(table_.name) == "CPR") {
    CheckImportedPeriods(db_, file_keys_,
                         [this](std::int64_t line, const char* column, const std::string& problem) {
                           Refuse(line, column, problem);
                         });
  }
  Statement log(db_,
                "INSERT INTO IMPORT_LOG (COMMIT_ID, TABLA, DIGEST, ROWS, MODE, IMPORTED, BY_USER) "
                "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)");
  log.BindText(1, transaction_->marker()).BindText(2, table_.name).BindText(3, rows_digest);
  log.BindInt(4, records_).BindText(5, replace_ ? "replace" : "add");
  log.BindText(6, UtcTimestamp()).BindText(7, OsUserName());
  log.Step();
  AdvanceChangeCount(db_);
  if (actor_ != nullptr) {
    RecordAudit(db_, *actor_,
                {.action = "import",
                 .detail = std::string(table_.name) + " from " + name_ + ": " +
                           std::to_string(counts_.added) + " added, " +
                           std::to_string(counts_.updated) + " updated"});
  }
  transaction_->Commit(std::string(replace_ ? "import --replace " : "import ") + table_.name);
  NoteWorkStored("the imported rows are stored");
  return counts_;
}

ImportCounts Import(Database& db, const Table& table, std::istream& in, const std::string& name,
                    bool replace, const CsvDialect& dialect, Repeat repeat, const Actor* actor) {
  return CsvImport(db, table, in, name, replace, dialect, repeat, actor).Run();
}

std::ifstream OpenCsv(const std::string& csv_path) {
  std::error_code ec;
  if (std::filesystem::is_directory(csv_path, ec)) {
    throw Error(ErrorKind::kBadInput, csv_path + " is a folder, not a CSV file");
  }
  std::ifstream in(csv_path, std::ios::binary);
  if (!in) {
    throw Error(ErrorKind::kBadInput, csv_path + ": cannot be opened: " + std::strerror(errno));
  }
  return in;
}

// The entry of the audit for an import into `table_name`.
AuditEntry ImportEntry(std::string_view table_name) {
  return {.action = "import", .detail = std::string(table_name)};
}

}  // namespace

std::int64_t ImportCsv(Database& db, std::string_view table_name, const std::string& csv_path,
                       const CsvDialect& dialect, Repeat repeat, const Actor* actor) {
  return Audited(db, actor, ImportEntry(table_name), [&] {
    const Table& table = TableToImport(table_name, false);  // refused before the file is opened
    std::ifstream in = OpenCsv(csv_path);
    return Import(db, table, in, csv_path, false, dialect, repeat, actor).added;
  });
}

std::int64_t ImportCsv(Database& db, std::string_view table_name, std::istream& in,
                       const std::string& name, const CsvDialect& dialect, Repeat repeat,
                       const Actor* actor) {
  return Audited(db, actor, ImportEntry(table_name), [&] {
    return Import(db, TableToImport(table_name, false), in, name, false, dialect, repeat, actor)
        .added;
  });
}

ImportCounts ReplaceCsv(Database& db, std::string_view table_name, const std::string& csv_path,
                        const CsvDialect& dialect, Repeat repeat, const Actor* actor) {
  return Audited(db, actor, ImportEntry(table_name), [&] {
    const Table& table = TableToImport(table_name, true);
    std::ifstream in = OpenCsv(csv_path);
    return Import(db, table, in, csv_path, true, dialect, repeat, actor);
  });
}

ImportCounts ReplaceCsv(Database& db, std::string_view table_name, std::istream& in,
                        const std::string& name, const CsvDialect& dialect, Repeat repeat,
                        const Actor* actor) {
  return Audited(db, actor, ImportEntry(table_name), [&] {
    return Import(db, TableToImport(table_name, true), in, name, true, dialect, repeat, actor);
  });
}

}  // namespace pgksi::payroll
