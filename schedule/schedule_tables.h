// schedule/schedule_tables.h: the code tables that the schedules of one
// kept connection share, read once rather than for every loan.
//
// A schedule from a database reads its payroll type's periods (each one
// checked as a run checks it: CPR, TNM, CMP) and META's money format before
// it reads the loan. A program that projects loan after loan over one open
// connection (the service) keeps them here, and reads them anew once the
// database has changed: the store's data version (store/data_version.h),
// asked inside the schedule's read transaction, so that what is kept is what
// that transaction sees. A database without a data version (a server's)
// keeps nothing: every schedule reads them, as without this.
//
// Errors are never kept: a payroll type without periods, or a period asked
// for that does not fit, is found again by the next schedule that asks.
//
// Used by one thread at a time, as its connection is.
#ifndef PGKSI_SCHEDULE_SCHEDULE_TABLES_H_
#define PGKSI_SCHEDULE_SCHEDULE_TABLES_H_

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>

#include "base/money.h"
#include "schedule/schedule.h"

namespace pgksi::payroll {

class ScheduleTables {
 public:
  // At most this many payroll types and first periods are kept; one more
  // forgets them all (a client asking from every period in turn).
  static constexpr std::size_t kMostKept = 64;

  ScheduleTables() = default;
  ScheduleTables(const ScheduleTables&) = delete;
  ScheduleTables& operator=(const ScheduleTables&) = delete;

  // Forgets what was kept unless `db`'s data version is the one it was read
  // at. REQUIRES: in `db`'s read transaction, after its first read (so that
  // the version is the transaction's).
  void Sync(Database& db);

  // ReadTypePeriods(db, reader, type, from, loan), kept from an earlier call.
  const TypePeriods& Periods(Database& db, LoanCaseReader& reader, const std::string& type,
                             const std::optional<std::string>& from, const std::string& loan);

  // ReadMoneyFormat(db), kept from an earlier call.
  const MoneyFormat& Money(Database& db);

 private:
  bool keeping_ = false;  // the version is known: what is read may be kept
  std::int64_t version_ = 0;
  std::map<std::pair<std::string, std::optional<std::string>>, TypePeriods> periods_;
  std::optional<MoneyFormat> money_;
  // What was read last without keeping it (no data version).
  std::optional<TypePeriods> unkept_periods_;
};

}  // namespace pgksi::payroll

#endif  // PGKSI_SCHEDULE_SCHEDULE_TABLES_H_
