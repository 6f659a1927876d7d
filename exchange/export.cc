/*
 * Writes database tables and the listings of payroll runs as CSV. ExportTable and ExportRunListing
 * each build a query from names held in the program's own tables, run it in a read transaction and
 * hand it to WriteRows, which turns a cell into text by its stored type. ExportResults is the
 * listing named results, by the same path. WriteRows knows nothing of periods or keys: row order,
 * columns and header names come from the query.
 */
#include "exchange/export.h"

#include <functional>

#include "exchange/csv.h"
#include "store/database.h"
#include "store/latest_run.h"
#include "base/error.h"
#include "store/schema.h"
#include "store/value.h"
#include "base/money.h"
#include "base/values.h"
#include "store/meta.h"

namespace pgksi::payroll {
namespace {

// Writes the header and every row of `query`, each REAL as `real` gives it;
// returns the number of rows.
std::int64_t WriteRows(Statement& query, std::ostream& out, const CsvDialect& dialect,
                       const std::function<std::string(double)>& real = FormatReal) {
  CsvWriter writer(out, dialect.delimiter);
  std::string encoded;
  // The header goes out before the first Step, so a query without rows still gives a file with its
  // column names.
  for (int i = 0; i < query.column_count(); ++i) writer.Field(query.ColumnName(i));
  writer.EndRecord();
  std::int64_t rows = 0;
  while (query.Step()) {
    for (int i = 0; i < query.column_count(); ++i) {
      switch (query.ColumnType(i)) {
        case ValueType::kNull:
          writer.Field(std::nullopt);
          break;
        case ValueType::kInteger:
          writer.Field(std::to_string(query.Int(i)));
          break;
        case ValueType::kReal: {
          std::string number = real(query.Real(i));
          // Only REAL cells change their point: the number 1234.5 becomes 1234,5, while a text 1.5
          // keeps its point.
          if (dialect.decimal_comma) {
            if (std::size_t point = number.find('.'); point != std::string::npos) number[point] = ',';
          }
          writer.Field(number);
          break;
        }
        default: {
          const std::string text(query.Text(i));
          // Encoding comes before the writer, whose tests for quotes, delimiter and formula signs
          // look for ASCII characters; those are the same bytes in the three encodings.
          const std::size_t bad = EncodeFromUtf8(text, dialect.encoding, encoded);
          if (bad != std::string::npos) {
            // rows counts the finished rows, so the failing one is rows + 1, the header not
            // counted. The rows before it have already gone to out.
            throw Error(ErrorKind::kBadInput,
                        "row " + std::to_string(rows + 1) + ", column " +
                            std::string(query.ColumnName(i)) +
                            ": " + CharacterAt(text, bad) + " cannot be written in " +
                            EncodingName(dialect.encoding) +
                            "; --encoding utf-8 writes every character");
          }
          // Every text-valued cell: the texts of the schema (a code such as
          // -5 is a text), and dates, which never begin as a formula.
          writer.Text(encoded);
          break;
        }
      }
    }
    writer.EndRecord();
    ++rows;
  }
  if (!out) throw Error(ErrorKind::kFailure, "the CSV output could not be written");
  return rows;
}

}  // namespace

std::int64_t ExportTable(Database& db, std::string_view table_name, std::ostream& out,
                         const CsvDialect& dialect) {
  const Table* table = FindTable(table_name);
  if (table == nullptr) {
    std::string names;
    for (const Table& t : Tables()) names += (names.empty() ? "" : ", ") + std::string(t.name);
    std::string listings;
    for (const RunListing& l : RunListings()) {
      listings += (listings.empty() ? "'" : ", '") + std::string(l.name) + "'";
    }
    throw Error(ErrorKind::kBadInput, "no table '" + std::string(table_name) +
                                          "' in a payroll database; its tables are " + names +
                                          ", and the runs' " + listings);
  }
  // The SQL is put together from the schema's column names and table->name; the caller's
  // table_name serves only for the lookup and never enters it.
  std::string sql = "SELECT ";
  for (std::size_t i = 0; i < table->columns.size(); ++i) {
    sql += (i ? ", " : "") + std::string(table->columns[i].name);
  }
  sql += std::string(" FROM ") + table->name + " ORDER BY " + KeyOrder(*table);
  Transaction transaction(db, Transaction::Kind::kRead);
  Statement query(db, sql);
  std::int64_t rows = WriteRows(query, out, dialect);
  transaction.Commit();
  return rows;
}

namespace {

// The column and order lists go into SQL as they stand or through Qualified. held-back alone
// states a since_version, 5, which ExportRunListing checks before it queries HELD_BACK.
constexpr RunListing kRunListings[] = {
    {"results", "the result rows", "RESULT", "EMPLEADO, N_PRESTAMO, CONCEPTO, VALOR", "SEQ",
     true},
    {"rejected", "the loans left out for bad input, one row a problem", "REJECTED",
     "N_PRESTAMO, TABLA, CLAVE, COLUMNA, PROBLEMA", "N_PRESTAMO, rowid", false},
    {"warnings", "the implausible input that the run went past", "WARNING",
     "TABLA, CLAVE, COLUMNA, PROBLEMA", "rowid", false},
    {"held-back", "the loans held back by the payment-due control, with the reason",
     "HELD_BACK", "N_PRESTAMO, EMPLEADO, NOTA", "N_PRESTAMO", false, 5},
};

// `list` ("A, B") with each name read from the table called `alias`
// ("X.A, X.B").
std::string Qualified(std::string_view list, std::string_view alias) {
  // In a join with RUN a bare rowid would be ambiguous, so "N_PRESTAMO, rowid" with X becomes
  // "X.N_PRESTAMO, X.rowid". The split is at every comma, so an entry cannot be an expression that
  // holds one.
  std::string out;
  while (!list.empty()) {
    const std::size_t comma = list.find(',');
    std::string_view name = list.substr(0, comma);
    while (name.starts_with(' ')) name.remove_prefix(1);
    out += (out.empty() ? "" : ", ") + std::string(alias) + "." + std::string(name);
    // The last name has no comma after it; without this break npos + 1 would wrap to 0, remove
    // nothing and loop forever.
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
  return out;
}

}  // namespace

std::span<const RunListing> RunListings() { return kRunListings; }

const RunListing* FindRunListing(std::string_view name) {
  for (const RunListing& listing : kRunListings) {
    if (name == listing.name) return &listing;
    std::string capitals = listing.name;
    for (char& c : capitals) c = c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
    // A listing also answers to its name in capitals, RESULTS for results, unless a schema table
    // has that name, which then wins.
    if (name == capitals && FindTable(name) == nullptr) return &listing;
  }
  return nullptr;
}

std::string RunListingSql(const RunListing& listing) {
  // ?1 takes the run and ?2 the greatest number of rows; SQLite reads a negative limit as none.
  return "SELECT " + std::string(listing.columns) + " FROM " + listing.table +
         " WHERE RUN = ?1 ORDER BY " + listing.order + " LIMIT ?2";
}

std::int64_t ExportRunListing(Database& db, const RunListing& listing,
                              const std::optional<std::string>& period, std::ostream& out,
                              const CsvDialect& dialect, bool exact) {
  // Tested before any SQL names the listing's table, which an older database may not have.
  if (db.schema_version() < listing.since_version) {
    throw Error(ErrorKind::kBadInput,
                db.path() + " is of schema version " + std::to_string(db.schema_version()) +
                    ", whose runs keep no " + listing.table + " (version " +
                    std::to_string(listing.since_version) +
                    " added it; the first command that writes to the database upgrades it, and "
                    "the runs after that list " + listing.name + ")");
  }
  // One read transaction covers the two checks, the money format and the rows, so they describe
  // the same state of the database.
  Transaction transaction(db, Transaction::Kind::kRead);
  if (period) {
    Statement known(db, "SELECT 1 FROM CPR WHERE CODIGO = ?");
    known.BindText(1, *period);
    if (!known.Step()) {
      throw Error(ErrorKind::kBadInput, db.path() + ": no period '" + *period + "' in CPR");
    }
    // A header alone would read as a run without rows.
    Statement run(db, "SELECT 1 FROM RUN WHERE PERIODO = ?");
    run.BindText(1, *period);
    if (!run.Step()) {
      throw Error(ErrorKind::kBadInput, "period '" + *period +
                                            "' was never run; pgksi run calculates it");
    }
  }
  // Without a period ?1 stays unbound, which SQLite reads as NULL, and the condition lets all
  // periods through; kLatestRunsSql limits the runs either way.
  Statement query(db, "SELECT X.PERIODO, " + Qualified(listing.columns, "X") + " FROM RUN JOIN " +
                          listing.table +
                          " X ON X.RUN = RUN.ID "
                          "WHERE RUN.ID IN (" + kLatestRunsSql + ") "
                          "AND (?1 IS NULL OR RUN.PERIODO = ?1) "
                          "ORDER BY RUN.PERIODO, " +
                          Qualified(listing.order, "X"));
  if (period) query.BindText(1, *period);
  // Amounts for people to read, in the currency's minor units: such a
  // listing is not imported back.
  const MoneyFormat money = ReadMoneyFormat(db);
  std::int64_t rows =
      listing.amounts_to_read && !exact
          ? WriteRows(query, out, dialect, [&money](double v) { return money.Text(v); })
          : WriteRows(query, out, dialect);
  transaction.Commit();
  return rows;
}

std::int64_t ExportResults(Database& db, const std::optional<std::string>& period,
                           std::ostream& out, const CsvDialect& dialect, bool exact) {
  // The pointer is followed without a test, so kRunListings must keep an entry named results.
  return ExportRunListing(db, *FindRunListing("results"), period, out, dialect, exact);
}

}  // namespace pgksi::payroll
