#include "exchange/import.h"

#include "store/meta.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <functional>
#include <fstream>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

#include "base/text.h"
#include "exchange/csv.h"
#include "payroll/checks.h"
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
// an impossible row (payroll/checks.h) that is one of the file's: at the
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

// The values of one row of the file, as BindField gives them.
struct ValueRow {
  std::vector<Value> values;
  Value& At(int index) { return values[static_cast<std::size_t>(index - 1)]; }
  void BindText(int index, std::string_view text) {
    Value& v = At(index);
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

// An import's rows on a server, a chunk at a time, in a few statements a
// chunk rather than a few a row: the chunk's rows are checked in memory as
// one row at a time checks them, the keys they refer to and their own keys
// looked up with one statement for every kKeys, and the rows written by
// batched statements (by COPY) under a savepoint. A chunk in which anything
// is amiss (a value, a reference, a key, a refusal by the server) is rolled
// back to its savepoint and left to the caller, who takes its rows one at a
// time and so refuses the import at the row and with the message that one
// row at a time gives. The rows go in in the order of the file.
class BulkImport {
 public:
  static constexpr std::size_t kRows = 5000;  // a chunk
  static constexpr std::size_t kKeys = 1000;  // a statement's list of keys

  BulkImport(Database& db, const Table& table, const std::vector<const Column*>& columns,
             const std::vector<std::size_t>& key_fields, bool replace, bool lacks_column,
             const CsvDialect& dialect, const std::string& name, const std::string& insert_sql,
             const std::string& update_sql,
             std::unordered_map<std::string, std::int64_t>& file_keys)
      : db_(db),
        table_(table),
        columns_(columns),
        key_fields_(key_fields),
        replace_(replace),
        lacks_column_(lacks_column),
        dialect_(dialect),
        name_(name),
        file_keys_(file_keys),
        insert_(db, insert_sql, Statement::kBatched) {
    if (!update_sql.empty()) update_.emplace(db, update_sql, Statement::kBatched);
  }

  // Takes the rows of `chunk` (each with its line) and counts them in
  // `counts`, or takes none and returns false.
  bool Take(const std::vector<std::pair<CsvRecord, std::int64_t>>& chunk, ImportCounts& counts) {
    if (chunk.empty()) return true;
    std::vector<CsvRecord> records(chunk.size());
    std::vector<ValueRow> rows(chunk.size());
    std::unordered_map<std::string, std::int64_t> keys;  // the chunk's, with their lines
    std::vector<std::string> row_keys(chunk.size());
    for (std::size_t r = 0; r < chunk.size(); ++r) {
      CsvRecord& record = records[r] = chunk[r].first;
      try {
        DecodeRecord(record, dialect_.encoding, name_, chunk[r].second,
                     [](std::size_t i) { return std::to_string(i + 1); });
      } catch (const Error&) {
        return false;
      }
      if (record.size() != columns_.size()) return false;
      if (!key_fields_.empty()) {
        row_keys[r] = KeyText(record, key_fields_);
        if (file_keys_.count(row_keys[r]) != 0 ||
            !keys.try_emplace(row_keys[r], chunk[r].second).second) {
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
        if (!exists[r] && lacks_column_) return false;
      }
    }
    ImportCounts taken;
    try {
      db_.Exec("SAVEPOINT pgksi_import");
      for (std::size_t r = 0; r < chunk.size(); ++r) {
        if (exists[r] && !update_) {
          ++taken.updated;
          continue;
        }
        Statement& write = exists[r] ? *update_ : insert_;
        for (std::size_t i = 0; i < columns_.size(); ++i) {
          Bind(write, static_cast<int>(i + 1), rows[r].values[i]);
        }
        write.Step();
        write.Reset();
        ++(exists[r] ? taken.updated : taken.added);
      }
      db_.Exec("RELEASE SAVEPOINT pgksi_import");  // the rows are sent before it
    } catch (const Error&) {
      insert_.Reset();
      if (update_) update_->Reset();
      db_.Exec("ROLLBACK TO SAVEPOINT pgksi_import; RELEASE SAVEPOINT pgksi_import");
      return false;
    }
    for (auto& [key, line] : keys) file_keys_.emplace(key, line);
    counts.added += taken.added;
    counts.updated += taken.updated;
    return true;
  }

 private:
  // Calls `found` with the key (as KeyText gives it, of `key_columns`) of
  // each row of `table` whose first key column is one of `values`.
  void Present(const Table& table, const std::vector<std::string>& key_columns,
               const std::vector<std::string>& values,
               const std::function<void(const std::string&)>& found) {
    if (values.empty()) return;
    std::string select;
    for (const std::string& c : key_columns) select += (select.empty() ? "" : ", ") + c;
    const std::string sql_key = std::string(table.name) + "(" + select + ")";
    auto it = lookups_.find(sql_key);
    if (it == lookups_.end()) {
      std::string sql = "SELECT " + select + " FROM " + table.name + " WHERE " +
                        key_columns.front() + " IN (";
      for (std::size_t i = 1; i <= kKeys; ++i) sql += (i == 1 ? "?" : ", ?") + std::to_string(i);
      it = lookups_.emplace(sql_key, std::make_unique<Statement>(db_, sql + ")")).first;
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

  Database& db_;
  const Table& table_;
  const std::vector<const Column*>& columns_;
  const std::vector<std::size_t>& key_fields_;
  bool replace_;
  bool lacks_column_;
  const CsvDialect& dialect_;
  const std::string& name_;
  std::unordered_map<std::string, std::int64_t>& file_keys_;
  Statement insert_;
  std::optional<Statement> update_;
  std::unordered_map<std::string, std::unique_ptr<Statement>> lookups_;
};

ImportCounts Import(Database& db, const Table& table_ref, std::istream& in,
                    const std::string& name, bool replace, const CsvDialect& dialect) {
  const Table* table = &table_ref;

  CsvReader reader(in, name, dialect.delimiter, dialect.encoding == Encoding::kUtf8);
  CsvRecord header;
  const bool have_header = reader.Next(header);
  if (have_header) {
    DecodeRecord(header, dialect.encoding, name, reader.line(),
                 [](std::size_t i) { return std::to_string(i + 1) + " of the header"; });
  }
  if (!have_header) {
    throw Error(ErrorKind::kBadInput, name + " is empty: its first line must name columns of " +
                                          table->name + " (" + ColumnNames(*table) + ")");
  }
  auto refuse = [&](std::int64_t line, const char* column, const std::string& problem) {
    std::string where = name + " line " + std::to_string(line);
    if (column != nullptr) where += std::string(", column ") + column;
    throw Error(ErrorKind::kBadInput, where + ": " + problem);
  };
  std::vector<const Column*> columns;
  for (const CsvField& field : header) {
    const Column* column = FindColumn(*table, TrimBlanks(field.text));
    if (column == nullptr) {
      // A header of another delimiter reads as one long column name.
      std::string hint;
      for (char d : std::string_view(";\t|,")) {
        if (d != dialect.delimiter && field.text.find(d) != std::string::npos) {
          hint = std::string("; the file seems separated by '") + (d == '\t' ? "\\t" : std::string(1, d)) +
                 "', which --delimiter '" + (d == '\t' ? "tab" : std::string(1, d)) + "' reads";
          break;
        }
      }
      refuse(reader.line(), nullptr,
             "no column " + Shown(field.text) + " in table " + table->name + " (its columns: " +
                 ColumnNames(*table) + ")" + hint);
    }
    for (const Column* seen : columns) {
      if (seen == column) refuse(reader.line(), nullptr, std::string("column ") + column->name +
                                                             " is named twice");
    }
    columns.push_back(column);
  }
  const std::vector<std::string> key =
      table->primary_key ? SplitKey(table->primary_key) : std::vector<std::string>();
  // The fields of the key, in the key's order.
  std::vector<std::size_t> key_fields;
  for (const std::string& k : key) {
    for (std::size_t i = 0; i < columns.size(); ++i) {
      if (k == columns[i]->name) key_fields.push_back(i);
    }
  }
  auto is_key = [&key](const Column& column) {
    return std::find(key.begin(), key.end(), column.name) != key.end();
  };
  // A replacing import needs the key; the other required columns only for
  // the rows it adds.
  const Column* missing = nullptr;
  for (const Column& column : table->columns) {
    if (!IsRequired(column)) continue;
    bool given = false;
    for (const Column* c : columns) given = given || c == &column;
    if (given) continue;
    if (!replace || is_key(column)) {
      refuse(reader.line(), nullptr,
             std::string("the header lacks column ") + column.name + ", which table " +
                 table->name + (replace && is_key(column) ? " needs as its key" : " needs"));
    }
    if (missing == nullptr) missing = &column;
  }

  std::string sql = std::string("INSERT INTO ") + table->name + " (";
  std::string values;
  for (std::size_t i = 0; i < columns.size(); ++i) {
    sql += (i ? ", " : "") + std::string(columns[i]->name);
    values += i ? ", ?" : "?";
  }
  sql += ") VALUES (" + values + ")";
  // A replacing import finds each key, and sets the file's other columns of
  // a row that holds it; a column that the file leaves out keeps its value.
  // The update's parameters are numbered as the insert's.
  std::string find_sql, update_sql;
  if (replace) {
    std::string where, set;
    for (std::size_t k = 0; k < key_fields.size(); ++k) {
      find_sql += (k ? " AND " : "") + std::string(columns[key_fields[k]]->name) + " = ?" +
                  std::to_string(k + 1);
    }
    for (std::size_t i = 0; i < columns.size(); ++i) {
      std::string& part = is_key(*columns[i]) ? where : set;
      const char* separator = &part == &where ? " AND " : ", ";
      part += (part.empty() ? "" : separator) + std::string(columns[i]->name) + " = ?" +
              std::to_string(i + 1);
    }
    find_sql = std::string("SELECT 1 FROM ") + table->name + " WHERE " + find_sql;
    if (!set.empty()) update_sql = std::string("UPDATE ") + table->name + " SET " + set +
                                   " WHERE " + where;
  }
  auto shown_key = [&](const CsvRecord& record) {
    std::string shown;
    for (std::size_t i : key_fields) {
      shown += (shown.empty() ? "" : ", ") + std::string(columns[i]->name) + " " +
               Shown(record[i].text);
    }
    return shown;
  };

  Transaction transaction(db);
  Statement insert(db, sql);
  std::optional<Statement> find, update;
  if (replace) find.emplace(db, find_sql);
  if (!update_sql.empty()) update.emplace(db, update_sql);
  // One lookup for each column that refers to another table's key.
  std::vector<std::unique_ptr<Statement>> lookups(columns.size());
  for (std::size_t i = 0; i < columns.size(); ++i) {
    if (columns[i]->references == nullptr) continue;
    const Table* target = FindTable(columns[i]->references);
    lookups[i] = std::make_unique<Statement>(
        db, std::string("SELECT 1 FROM ") + target->name + " WHERE " + target->primary_key +
                " = ?");
  }
  // The line of each key of the file: a replacing import takes a key once,
  // and an impossible period is told at its line.
  std::unordered_map<std::string, std::int64_t> file_keys;

  CsvRecord next;
  ImportCounts counts;
  // One row of the file, checked and written as it comes; throws at its
  // first problem.
  auto import_row = [&](CsvRecord& record, std::int64_t line) {
    DecodeRecord(record, dialect.encoding, name, line, [&](std::size_t i) {
      return i < columns.size() ? std::string(columns[i]->name) : std::to_string(i + 1);
    });
    if (record.size() != columns.size()) {
      refuse(line, nullptr,
             std::to_string(record.size()) + " fields, but the header names " +
                 std::to_string(columns.size()) + " columns");
    }
    if (!key_fields.empty()) {
      auto [at, fresh] = file_keys.try_emplace(KeyText(record, key_fields), line);
      if (!fresh && replace) {
        refuse(line, nullptr,
               "the key " + shown_key(record) + " is on line " + std::to_string(at->second) +
                   " of this file too; a replacing import takes each key once");
      }
    }
    bool exists = false;
    if (find) {
      for (std::size_t k = 0; k < key_fields.size(); ++k) {
        find->BindText(static_cast<int>(k + 1), record[key_fields[k]].text);
      }
      exists = find->Step();
      find->Reset();
      if (!exists && missing != nullptr) {
        refuse(line, nullptr,
               "the key " + shown_key(record) + " is not in " + table->name +
                   ", and a row to add needs column " + missing->name +
                   ", which the header lacks");
      }
    }
    // A row whose key exists, in a file of key columns only, changes
    // nothing: its values are still checked, bound to the insert.
    Statement& write = exists && update ? *update : insert;
    for (std::size_t i = 0; i < columns.size(); ++i) {
      std::string problem = BindField(write, static_cast<int>(i + 1), *columns[i], record[i],
                                        dialect.decimal_comma);
      if (!problem.empty()) refuse(line, columns[i]->name, problem);
      if (lookups[i] != nullptr) {
        Statement& lookup = *lookups[i];
        lookup.BindText(1, record[i].text);
        const bool found = lookup.Step();
        lookup.Reset();
        if (!found) {
          refuse(line, columns[i]->name,
                 Shown(record[i].text) + " is not in table " + columns[i]->references +
                     " (import " + columns[i]->references + " first)");
        }
      }
    }
    if (exists && !update) {
      insert.Reset();
      ++counts.updated;
      return;
    }
    if (write.TryStep() != StepResult::kDone) {
      const Violation violation = write.violation();
      if (violation == Violation::kDuplicateKey) {
        refuse(line, nullptr, "the key " + shown_key(record) + " is already in " + table->name +
                                  " (imported before, or earlier in this file)");
      }
      if (violation == Violation::kOtherConstraint) {
        refuse(line, nullptr, "refused by the database: " + write.failure_message());
      }
      write.Fail(std::string(exists ? "updating from line " : "adding line ") +
                 std::to_string(line) + (exists ? " in " : " to ") + table->name);
    }
    write.Reset();
    ++(exists ? counts.updated : counts.added);
  };
  if (!db.reads_in_bulk()) {
    while (reader.Next(next)) {
      ThrowIfInterrupted();
      import_row(next, reader.line());
    }
  } else {
    // On a server, a chunk of rows at a time (BulkImport): each row that a
    // chunk cannot take in bulk is taken as it comes, for its message.
    BulkImport bulk(db, *table, columns, key_fields, replace, missing != nullptr, dialect, name,
                    sql, update_sql, file_keys);
    std::vector<std::pair<CsvRecord, std::int64_t>> chunk;
    for (bool more = true; more;) {
      ThrowIfInterrupted();
      chunk.clear();
      std::exception_ptr unread;  // a record that cannot be read ends the chunk
      try {
        while (chunk.size() < BulkImport::kRows && (more = reader.Next(next))) {
          chunk.emplace_back(std::move(next), reader.line());
        }
      } catch (const Error&) {
        unread = std::current_exception();
        more = false;
      }
      if (!bulk.Take(chunk, counts)) {
        for (auto& [r, line] : chunk) import_row(r, line);
      }
      if (unread) std::rethrow_exception(unread);
    }
  }
  // The rows of CPR are checked together, with the file's in.
  if (std::string_view(table->name) == "CPR") CheckImportedPeriods(db, file_keys, refuse);
  AdvanceChangeCount(db);
  transaction.Commit();
  NoteWorkStored("the imported rows are stored");
  return counts;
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

}  // namespace

std::int64_t ImportCsv(Database& db, std::string_view table_name, const std::string& csv_path,
                       const CsvDialect& dialect) {
  const Table& table = TableToImport(table_name, false);  // refused before the file is opened
  std::ifstream in = OpenCsv(csv_path);
  return Import(db, table, in, csv_path, false, dialect).added;
}

std::int64_t ImportCsv(Database& db, std::string_view table_name, std::istream& in,
                       const std::string& name, const CsvDialect& dialect) {
  return Import(db, TableToImport(table_name, false), in, name, false, dialect).added;
}

ImportCounts ReplaceCsv(Database& db, std::string_view table_name, const std::string& csv_path,
                        const CsvDialect& dialect) {
  const Table& table = TableToImport(table_name, true);
  std::ifstream in = OpenCsv(csv_path);
  return Import(db, table, in, csv_path, true, dialect);
}

ImportCounts ReplaceCsv(Database& db, std::string_view table_name, std::istream& in,
                        const std::string& name, const CsvDialect& dialect) {
  return Import(db, TableToImport(table_name, true), in, name, true, dialect);
}

}  // namespace pgksi::payroll
