/*
 * Writes a table or a run listing as CSV to a stream. The overload that takes a request alone
 * opens the database and passes on to the one that works on an open connection. FindRunListing
 * decides which kind is meant: a name it does not know is taken for a table, and ExportTable deals
 * with it.
 */
#include "commands/export_command.h"

#include "base/error.h"
#include "exchange/export.h"
#include "store/database.h"

namespace pgksi::payroll {

namespace {

// The listing `request` names, or nullptr for a table; refuses options that
// do not go with what it names.
const RunListing* Checked(const ExportRequest& request) {
  const RunListing* listing = FindRunListing(request.what);
  // --exact is refused for a table and also for a listing whose amounts_to_read is false.
  if (request.exact && (listing == nullptr || !listing->amounts_to_read)) {
    throw Error(ErrorKind::kBadInput,
                "--exact goes with results only (a table's amounts are always written exactly)");
  }
  if (request.period && listing == nullptr) {
    throw Error(ErrorKind::kBadInput, "--period goes with " + RunListingNames(" or ") +
                                          " only, not with a table");
  }
  return listing;
}

}  // namespace

std::int64_t ExportCommand(const ExportRequest& request, std::ostream& out) {
  // The result is dropped, since the other overload checks again for callers that come with their
  // own connection.
  Checked(request);  // before the database is looked at
  Database db = Database::Open(request.db, {.mode = OpenMode::kRead});
  return ExportCommand(db, request, out);
}

std::int64_t ExportCommand(Database& db, const ExportRequest& request, std::ostream& out) {
  const RunListing* listing = Checked(request);
  const std::int64_t rows = listing != nullptr
                                ? ExportRunListing(db, *listing, request.period, out,
                                                   request.dialect, request.exact)
                                : ExportTable(db, request.what, out, request.dialect);
  // Buffered output may fail only when it is flushed, so the stream is tested after this and not
  // before.
  out.flush();
  if (!out) throw Error(ErrorKind::kFailure, "the output could not be written");
  return rows;
}

std::string RunListingNames(const char* last) {
  const auto listings = RunListings();
  std::string names;
  // With four names and " or " the separators are none, ", ", ", " and " or ". The test for the
  // first name comes before the one for the last, so a single name gets no separator.
  for (std::size_t i = 0; i < listings.size(); ++i) {
    names += (i == 0 ? "" : i + 1 == listings.size() ? last : ", ") + std::string(listings[i].name);
  }
  return names;
}

}  // namespace pgksi::payroll
