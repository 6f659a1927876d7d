// commands/schedule_command.h: `pgksi schedule`, what a loan will cost
// (schedule/schedule.h), and `pgksi schedule --all`, the payroll's forecast
// (schedule/portfolio.h).
#ifndef PGKSI_COMMANDS_SCHEDULE_COMMAND_H_
#define PGKSI_COMMANDS_SCHEDULE_COMMAND_H_

#include <optional>
#include <string>

#include "schedule/portfolio.h"
#include "schedule/schedule.h"
#include "schedule/schedule_tables.h"

namespace pgksi::payroll {

struct ScheduleRequest {
  // The loan: the case `case_json` (a case of pgksi eval; its period is the
  // first), when given; else loan `loan` of the database `db` from the
  // period `from` (none: the first open period of its payroll type).
  std::optional<std::string> case_json;
  std::string db;
  std::string loan;
  std::optional<std::string> from;
  ScheduleLimits limits;
  std::string plugin_path;  // the plug-in to call
  // What a program that answers many requests keeps between them (a
  // service): the plug-in loaded already, called in place of loading
  // plugin_path, and a connection to `db` open for reading, through which
  // the loan is read in place of opening `db` again.
  EntryPoint pgksi = nullptr;
  Database* open_db = nullptr;
  // With open_db: the code tables kept with that connection
  // (schedule/schedule_tables.h), or none to read them for this schedule.
  ScheduleTables* tables = nullptr;
};

// Loads the plug-in and projects the loan; nothing is written (the database
// is opened for reading, or open_db is read). Throws Error as ScheduleCase,
// ScheduleDatabaseLoan and ReadCase do, and kFailure when the plug-in does
// not load.
LoanSchedule ScheduleCommand(const ScheduleRequest& request);

struct ForecastRequest {
  std::string db;  // the payroll database: a file or a connection text
  ForecastOptions options;
  std::string plugin_path;  // the plug-in to call
  // As ScheduleRequest's: the plug-in loaded already, and a connection to
  // `db` open for reading, which the forecast reads in one job (never
  // forking: options.jobs above 1 is refused).
  EntryPoint pgksi = nullptr;
  Database* open_db = nullptr;
};

// Loads the plug-in and forecasts the payroll as ForecastPortfolio does
// (its detail, if asked for, written as it goes). Throws Error as
// ForecastPortfolio does, and kFailure when the plug-in does not load.
Forecast ForecastCommand(const ForecastRequest& request);

}  // namespace pgksi::payroll

#endif  // PGKSI_COMMANDS_SCHEDULE_COMMAND_H_
