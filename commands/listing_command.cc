/*
 * Reads one page of what a period's latest run stored, as typed values. The run number, the total
 * and the rows come from one read transaction, so the total fits the rows even while others write.
 */
#include "commands/listing_command.h"

#include "base/error.h"
#include "base/utf8.h"
#include "store/latest_run.h"

namespace pgksi::payroll {
namespace {

// NULL is tested first, whatever the column's type; a type that is neither integer nor real is
// given as text.
ListingValue StoredValue(const Statement& s, int column) {
  if (s.IsNull(column)) return nullptr;
  switch (s.ColumnType(column)) {
    case ValueType::kInteger:
      return s.Int(column);
    case ValueType::kReal:
      return s.Real(column);
    default:
      return std::string(s.Text(column));
  }
}

}  // namespace

ListingPage ListingCommand(Database& db, const ListingRequest& request) {
  const RunListing& listing = *request.listing;
  Transaction transaction(db, Transaction::Kind::kRead);
  const std::optional<std::int64_t> run = LatestRun(db, request.period);
  if (!run) {
    throw Error(ErrorKind::kBadInput, "period " + Quoted(request.period) + " was never run");
  }
  ListingPage page;
  Statement count(db, std::string("SELECT count(*) FROM ") + listing.table + " WHERE RUN = ?1");
  count.BindInt(1, *run);
  count.Step();
  page.total = count.Int(0);
  count.Reset();
  Statement rows(db, RunListingSql(listing));
  rows.BindInt(1, *run);
  // The second parameter bounds the rows read from the start, so it includes those to skip: offset
  // 20 and limit 10 bind 30, and rows 20 to 29 are kept. Without a limit the total serves as the
  // bound.
  rows.BindInt(2, request.limit ? request.offset + *request.limit : page.total);
  for (std::int64_t i = 0; rows.Step(); ++i) {
    // The columns are known once a row is (a backend may describe them then).
    if (page.columns.empty()) {
      for (int k = 0; k < rows.column_count(); ++k) page.columns.emplace_back(rows.ColumnName(k));
    }
    // Skipped rows are still stepped over, after the columns were noted, so an offset past the end
    // can give column names without rows.
    if (i < request.offset) continue;
    std::vector<ListingValue>& row = page.rows.emplace_back();
    row.reserve(page.columns.size());
    for (int k = 0; k < rows.column_count(); ++k) row.push_back(StoredValue(rows, k));
  }
  rows.Reset();
  transaction.Commit();
  return page;
}

}  // namespace pgksi::payroll
