// posting/post.h: `pgksi post`, the close of a payroll period.
//
// Posting makes a period's stored run final and carries it into the loans,
// as a payroll close does. The rules (docs/posting.md) belong to the engine:
// the plug-in only calculates one period of one loan, and what the engine
// keeps of it between periods is the engine's decision. In one write
// transaction, for the period's run:
//
//   1. each capital row lowers its loan's balance: SLD.SALDO of the loan
//      and the row's concept, less the row's amount;
//   2. MSP.F_ULT_DSCTO becomes the period's end for each loan that
//      produced a row;
//   3. MSP.F_ULT_INT becomes the period's end for each loan whose interest
//      the day-count method charged: the value of MSP:TpCalcInt that the
//      run read (RUN.TP_CALC_INT) selects the day-count method and the loan
//      has an interest row;
//   4. the period is marked posted (CPR.ESTADO), after which it can be
//      neither run nor posted again.
#ifndef PGKSI_POSTING_POST_H_
#define PGKSI_POSTING_POST_H_

#include <cstdint>
#include <string>

namespace pgksi::payroll {

class Database;

struct PostSummary {
  std::string period;  // UTF-8, as stored
  std::string f_fin;   // the period's end, 'YYYY-MM-DD'
  std::int64_t run_id = 0;
  char interest_method = 'N';
  std::int64_t balances_lowered = 0;    // capital rows carried into SLD
  double capital_total = 0;             // their sum
  std::int64_t last_deduction_set = 0;  // loans whose F_ULT_DSCTO became f_fin
  std::int64_t last_interest_set = 0;   // loans whose F_ULT_INT became f_fin
};

// Posts `period` on `db`, open for writing. Throws Error(kBadInput), and
// changes nothing, when the period is unknown, already posted or was never
// run, or when a capital row's loan has no balance for its concept in SLD;
// other kinds when the database fails.
PostSummary PostPeriod(Database& db, const std::string& period);

// The summary as lines of text, ending with a newline.
std::string FormatPostSummary(const PostSummary& summary);

}  // namespace pgksi::payroll

#endif  // PGKSI_POSTING_POST_H_
