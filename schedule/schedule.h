// schedule/schedule.h: `pgksi schedule`, what a loan will cost, period by
// period, from a payroll database or from a case.
//
// From a database: the loan is read as a run of its first period reads it
// (input/loan_reader.h), and projected (schedule/projection.h) through the
// periods of its payroll type in the order of their first day, from the
// period asked for (by default the first open one) to the last one in CPR,
// then through periods made from the rhythm of that last one. The database
// is opened for reading and nothing is written.
//
// From a case (the JSON of `pgksi eval`): the case's period is the first one,
// and the rest are made from its rhythm. The ledger rows of the case are put
// in a table LIB in memory, as `pgksi eval` does.
#ifndef PGKSI_SCHEDULE_SCHEDULE_H_
#define PGKSI_SCHEDULE_SCHEDULE_H_

#include <optional>
#include <string>

#include <vector>

#include "base/money.h"
#include "call/plugin.h"
#include "model/loan.h"
#include "input/loan_reader.h"
#include "input/validate.h"
#include "schedule/projection.h"

namespace pgksi::payroll {

class Database;
class ScheduleTables;

// The periods through which the loans of one payroll type are projected,
// and what their projections share.
struct TypePeriods {
  PeriodCase base;                    // the period whose run reads the loans
  std::vector<SchedulePeriod> known;  // the periods that exist, from the first projected
  SchedulePeriod seed;                // when `known` is empty: periods are made after it
  std::vector<Problem> problems;      // of those periods: they refuse a projection
  double tnm_dias = 0;                // TNM:Dias, for periods made from the rhythm

  // The start of the projection of `loan`, read with `base`.
  ProjectionInput InputFor(LoanCase&& loan, int money_decimals) const;
};

// The periods of payroll type `type` from `from` (none: the first open one;
// when every period is posted, the periods made after the last one), read
// in `db`'s transaction. `loan`, when not empty, is the loan that the
// projection is for, named in the messages. Throws Error(kBadInput) for a
// type without periods, an unknown `from`, one of another type (naming
// `loan`'s type) or a posted one.
TypePeriods ReadTypePeriods(Database& db, LoanCaseReader& reader, const std::string& type,
                            const std::optional<std::string>& from, const std::string& loan);

// The terms of a loan as its record gives them to the plug-in: what a
// schedule's page shows beside the figures.
struct LoanTerms {
  double valor = 0;          // MSP:Valor, the loan amount
  double tasa = 0;           // MSP:Tasa, the yearly rate in percent
  double cuota = 0;          // MSP:Cuota, the installment
  std::string tp_cuota;      // MSP:Tp_Cuota, the installment mode ("A", "V"), UTF-8
  std::string f_inicio;      // MSP:F_Inicio as YYYY-MM-DD; empty when there is none
  std::int32_t amortizacion = 0;  // MSP:Amortizacion, days between installments
  double tasa_seg = 0;       // MSP:Tasa_Seg, the insurance rate in percent
  double fac_seg = 0;        // TNM:Fac_Seg and TNM:Div_Seg of the payroll type, which
  double div_seg = 0;        // the insurance rule multiplies and divides the premium by
  double tope_seg = 0;       // CMP:Tope_Seg: a premium only for an amount above it
};

// The terms in `loan`'s MSP record, and its payroll type's premium terms.
LoanTerms TermsOf(const Loan& loan);

// A projection with the loan it is for.
struct LoanSchedule {
  std::string n_prestamo;                  // UTF-8, trailing blanks removed
  std::string empleado;                    // UTF-8, trailing blanks removed
  std::optional<std::string> payroll_type;  // MSP.TIPO_NOMINA; none for a case
  char interest_method = 'N';               // 'N' or 'D'
  LoanTerms terms;
  // How its money is shown: the database's META money_decimals and
  // currency; for a case, 2 decimals and no currency.
  MoneyFormat money;
  Schedule schedule;
};

// Projects the loan `n_prestamo` of `db` (open for reading) from the period
// `from` (none: the first open period of the loan's payroll type; when every
// period is posted, the periods made after the last one). Throws
// Error(kBadInput) for an unknown loan or period, a period of another
// payroll type or one that is posted, a payroll type without periods, and
// input that a run would reject (the message lists the problems); other
// kinds when the database fails.
// With `tables`, the payroll type's periods and the money format are taken
// from there (schedule/schedule_tables.h), kept from an earlier schedule of
// the same connection when the database has not changed since.
LoanSchedule ScheduleDatabaseLoan(Database& db, EntryPoint pgksi, const std::string& n_prestamo,
                                  const std::optional<std::string>& from,
                                  const ScheduleLimits& limits, ScheduleTables* tables = nullptr);

// Projects the loan of `c`, whose period is the first one. Throws
// Error(kBadInput) for a case whose ledger is set to fail (a projection
// needs the ledger to answer), and as Project does.
LoanSchedule ScheduleCase(const Loan& c, EntryPoint pgksi, const ScheduleLimits& limits);

}  // namespace pgksi::payroll

#endif  // PGKSI_SCHEDULE_SCHEDULE_H_
