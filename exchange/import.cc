#include "exchange/import.h"

#include "store/meta.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <memory>
#include <vector>

#include "exchange/csv.h"
#include "store/database.h"
#include "base/error.h"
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
std::string Shown(std::string_view text) {
  constexpr std::size_t kMax = 40;
  if (text.size() > kMax) return "'" + std::string(text.substr(0, kMax)) + "...'";
  return "'" + std::string(text) + "'";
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

// Binds `field` as the value of `column` to parameter `index`. Returns what
// is wrong with the value, or the empty text when it is bound.
std::string BindField(Statement& insert, int index, const Column& column, const CsvField& field) {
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
      if (!ParseReal(TrimBlanks(text), value)) {
        return Shown(text) + " is not a finite decimal number (such as 1500 or -0.75)";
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

}  // namespace

std::int64_t ImportCsv(Database& db, std::string_view table_name, const std::string& csv_path) {
  ImportableTable(table_name);  // refuses the table before opening the file
  std::ifstream in(csv_path, std::ios::binary);
  if (!in) {
    throw Error(ErrorKind::kBadInput, csv_path + ": cannot be opened: " + std::strerror(errno));
  }
  return ImportCsv(db, table_name, in, csv_path);
}

std::int64_t ImportCsv(Database& db, std::string_view table_name, std::istream& in,
                       const std::string& name) {
  const Table* table = &ImportableTable(table_name);

  CsvReader reader(in, name);
  CsvRecord header;
  if (!reader.Next(header)) {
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
      refuse(reader.line(), nullptr,
             "no column " + Shown(field.text) + " in table " + table->name + " (its columns: " +
                 ColumnNames(*table) + ")");
    }
    for (const Column* seen : columns) {
      if (seen == column) refuse(reader.line(), nullptr, std::string("column ") + column->name +
                                                             " is named twice");
    }
    columns.push_back(column);
  }
  for (const Column& column : table->columns) {
    if (!IsRequired(column)) continue;
    bool given = false;
    for (const Column* c : columns) given = given || c == &column;
    if (!given) {
      refuse(reader.line(), nullptr,
             std::string("the header lacks column ") + column.name + ", which table " +
                 table->name + " needs");
    }
  }

  std::string sql = std::string("INSERT INTO ") + table->name + " (";
  std::string values;
  for (std::size_t i = 0; i < columns.size(); ++i) {
    sql += (i ? ", " : "") + std::string(columns[i]->name);
    values += i ? ", ?" : "?";
  }
  sql += ") VALUES (" + values + ")";

  Transaction transaction(db);
  Statement insert(db, sql);
  // One lookup for each column that refers to another table's key.
  std::vector<std::unique_ptr<Statement>> lookups(columns.size());
  for (std::size_t i = 0; i < columns.size(); ++i) {
    if (columns[i]->references == nullptr) continue;
    const Table* target = FindTable(columns[i]->references);
    lookups[i] = std::make_unique<Statement>(
        db, std::string("SELECT 1 FROM ") + target->name + " WHERE " + target->primary_key +
                " = ?");
  }
  const std::vector<std::string> key =
      table->primary_key ? SplitKey(table->primary_key) : std::vector<std::string>();

  CsvRecord record;
  std::int64_t rows = 0;
  while (reader.Next(record)) {
    const std::int64_t line = reader.line();
    if (record.size() != columns.size()) {
      refuse(line, nullptr,
             std::to_string(record.size()) + " fields, but the header names " +
                 std::to_string(columns.size()) + " columns");
    }
    for (std::size_t i = 0; i < columns.size(); ++i) {
      std::string problem = BindField(insert, static_cast<int>(i + 1), *columns[i], record[i]);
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
    if (insert.TryStep() != StepResult::kDone) {
      const Violation violation = insert.violation();
      if (violation == Violation::kDuplicateKey) {
        std::string shown;
        for (const std::string& k : key) {
          for (std::size_t i = 0; i < columns.size(); ++i) {
            if (k == columns[i]->name) {
              shown += (shown.empty() ? "" : ", ") + k + " " + Shown(record[i].text);
            }
          }
        }
        refuse(line, nullptr, "the key " + shown + " is already in " + table->name +
                                  " (imported before, or earlier in this file)");
      }
      if (violation == Violation::kOtherConstraint) {
        refuse(line, nullptr, "refused by the database: " + insert.failure_message());
      }
      insert.Fail(std::string("adding line ") + std::to_string(line) + " to " + table->name);
    }
    insert.Reset();
    ++rows;
  }
  AdvanceChangeCount(db);
  transaction.Commit();
  NoteWorkStored("the imported rows are stored");
  return rows;
}

}  // namespace pgksi::payroll
