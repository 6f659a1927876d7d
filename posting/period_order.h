// posting/period_order.h: the order in which a payroll type's periods close.
//
// The periods of one payroll type are posted in the order of their first
// days (CPR.F_INI), each carrying its loans into the next: a period is posted
// only once every earlier period of its type is posted, and only the latest
// posted period of a type can be reopened. CPR.ESTADO compares as its column
// does, with trailing blanks ignored ('posted ' is posted: IsPostedState,
// store/schema.h).
#ifndef PGKSI_POSTING_PERIOD_ORDER_H_
#define PGKSI_POSTING_PERIOD_ORDER_H_

#include <cstdint>
#include <optional>
#include <string>

namespace pgksi::payroll {

class Database;

// A period's row of CPR, as stored (UTF-8 texts, ISO dates).
struct PeriodRow {
  std::string code;
  std::string payroll_type;
  std::string f_ini;
  std::string f_fin;
  bool posted = false;
};

// The CPR row of `period`. Throws Error(kBadInput) when there is none.
PeriodRow ReadPeriodRow(Database& db, const std::string& period);

// Another period of the same payroll type that stands in the way, and how
// many do.
struct BlockingPeriod {
  std::string code;
  std::string f_ini;
  std::int64_t count = 0;  // all the periods that stand in the way
};

// The periods of `period`'s type that begin before it and are still open:
// the earliest of them, or none.
std::optional<BlockingPeriod> EarlierOpenPeriod(Database& db, const PeriodRow& period);

// The periods of `period`'s type that begin after it and are posted: the
// latest of them, or none.
std::optional<BlockingPeriod> LaterPostedPeriod(Database& db, const PeriodRow& period);

}  // namespace pgksi::payroll

#endif  // PGKSI_POSTING_PERIOD_ORDER_H_
