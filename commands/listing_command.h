// commands/listing_command.h: one page of what the latest run of a period
// stored (exchange/export.h RunListings: results, held-back, rejected,
// warnings), as typed rows for a front end to render; the whole listing as
// CSV is ExportCommand's.
#ifndef PGKSI_COMMANDS_LISTING_COMMAND_H_
#define PGKSI_COMMANDS_LISTING_COMMAND_H_

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "exchange/export.h"
#include "store/database.h"

namespace pgksi::payroll {

struct ListingRequest {
  const RunListing* listing = nullptr;  // REQUIRES: not null
  std::string period;                   // CPR.CODIGO, of a period that was run
  std::int64_t offset = 0;              // the rows to skip
  std::optional<std::int64_t> limit;    // the most rows to give; none: all
};

// A stored value as the database gives it: NULL, a whole number, a double
// or a text.
using ListingValue = std::variant<std::nullptr_t, std::int64_t, double, std::string>;

struct ListingPage {
  std::int64_t total = 0;            // the rows of the listing of the run
  std::vector<std::string> columns;  // the listing's columns ("N_PRESTAMO", ...); none without rows
  // Rows `offset` onwards, in the listing's order, each a value a column.
  std::vector<std::vector<ListingValue>> rows;
};

// The page of the listing of `request.period`'s latest run, read in one
// read transaction of `db`. Throws Error: kBadInput when the period was
// never run (commands/lookup.h PeriodWasRun tells it beforehand); other
// kinds when the database fails.
ListingPage ListingCommand(Database& db, const ListingRequest& request);

}  // namespace pgksi::payroll

#endif  // PGKSI_COMMANDS_LISTING_COMMAND_H_
