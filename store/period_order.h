// store/period_order.h: the order of a payroll type's periods, and where
// its posted ones stand in it.
//
// The periods of one payroll type follow each other in the order of their
// first days (CPR.F_INI; two that begin on the same day in the order of
// CPR.CODIGO), each carrying its loans into the next: a period is posted
// only once every earlier period of its type is posted, it is run only
// while no later period of its type is posted, only the latest posted
// period of a type can be reopened, and a projection goes through them in
// this order. This is the one statement of that order, for one period and
// in SQL for the listings. A period is posted as IsPostedState
// (store/schema.h) has it, with trailing blanks ignored ('posted ' is
// posted).
#ifndef PGKSI_STORE_PERIOD_ORDER_H_
#define PGKSI_STORE_PERIOD_ORDER_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

// The periods of payroll type `type`, in their order.
std::vector<PeriodRow> PeriodsOfType(Database& db, std::string_view type);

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

// The order of periods as an ORDER BY list over the CPR table or alias
// `cpr` ("C"): "C.F_INI, C.CODIGO". A listing of several payroll types puts
// TIPO_NOMINA first.
std::string PeriodOrderSql(std::string_view cpr);

}  // namespace pgksi::payroll

#endif  // PGKSI_STORE_PERIOD_ORDER_H_
