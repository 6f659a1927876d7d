/*
 * Projects one loan, or forecasts the whole payroll, with a plug-in that is loaded only when the
 * request brings none. A schedule takes its loan from the first source given: the JSON case, then
 * the open connection, then the database by name.
 */
#include "commands/schedule_command.h"

#include "call/plugin.h"
#include "exchange/case_reader.h"
#include "store/database.h"

namespace pgksi::payroll {

LoanSchedule ScheduleCommand(const ScheduleRequest& request) {
  const EntryPoint pgksi = request.pgksi != nullptr ? request.pgksi : LoadPlugin(request.plugin_path);
  if (request.case_json) return ScheduleCase(ReadCase(*request.case_json), pgksi, request.limits);
  if (request.open_db != nullptr) {
    // The kept code tables belong to the kept connection, so they are passed only here and not
    // with the connection opened below.
    return ScheduleDatabaseLoan(*request.open_db, pgksi, request.loan, request.from, request.limits,
                                request.tables);
  }
  Database db = Database::Open(request.db, {.mode = OpenMode::kRead});
  return ScheduleDatabaseLoan(db, pgksi, request.loan, request.from, request.limits);
}

Forecast ForecastCommand(const ForecastRequest& request) {
  const EntryPoint pgksi = request.pgksi != nullptr ? request.pgksi : LoadPlugin(request.plugin_path);
  if (request.open_db != nullptr) return ForecastPortfolio(*request.open_db, pgksi, request.options);
  return ForecastPortfolio(request.db, pgksi, request.options);
}

}  // namespace pgksi::payroll
