#include "posting/period_order.h"

#include "base/error.h"
#include "payroll/validate.h"
#include "store/database.h"
#include "store/schema.h"

namespace pgksi::payroll {
namespace {

// The first row of `sql`, which selects CODIGO, F_INI and count(*) over the
// periods of type ?1 against the first day ?2, when the count is not 0.
std::optional<BlockingPeriod> First(Database& db, const char* sql, const PeriodRow& period) {
  Statement s(db, sql);
  s.BindText(1, period.payroll_type).BindText(2, period.f_ini);
  if (!s.Step() || s.Int(2) == 0) return std::nullopt;
  return BlockingPeriod{std::string(s.Text(0)), std::string(s.Text(1)), s.Int(2)};
}

}  // namespace

PeriodRow ReadPeriodRow(Database& db, const std::string& period) {
  Statement s(db, "SELECT TIPO_NOMINA, F_INI, F_FIN, ESTADO FROM CPR WHERE CODIGO = ?1");
  s.BindText(1, period);
  if (!s.Step()) throw Error(ErrorKind::kBadInput, "no period " + Quoted(period) + " in CPR");
  PeriodRow row;
  row.code = period;
  row.payroll_type = std::string(s.Text(0));
  row.f_ini = std::string(s.Text(1));
  row.f_fin = std::string(s.Text(2));
  row.posted = IsPostedState(s.Text(3));
  return row;
}

// ESTADO compares in SQL with its column's collation (RTRIM); ISO dates
// order as texts. count(*) OVER () counts every period that matches, on the
// one row that LIMIT keeps.
std::optional<BlockingPeriod> EarlierOpenPeriod(Database& db, const PeriodRow& period) {
  return First(db,
               "SELECT CODIGO, F_INI, count(*) OVER () FROM CPR "
               "WHERE TIPO_NOMINA = ?1 AND F_INI < ?2 AND ESTADO <> 'posted' "
               "ORDER BY F_INI, CODIGO LIMIT 1",
               period);
}

std::optional<BlockingPeriod> LaterPostedPeriod(Database& db, const PeriodRow& period) {
  return First(db,
               "SELECT CODIGO, F_INI, count(*) OVER () FROM CPR "
               "WHERE TIPO_NOMINA = ?1 AND F_INI > ?2 AND ESTADO = 'posted' "
               "ORDER BY F_INI DESC, CODIGO DESC LIMIT 1",
               period);
}

}  // namespace pgksi::payroll
