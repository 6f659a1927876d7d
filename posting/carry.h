// posting/carry.h: the rows of a stored run carried into its loans, and the
// values of a post put back, many loans at a time.
//
// `pgksi post` applies the rules of posting/rules.h to each loan of a run,
// in the order of the run, and `pgksi reopen` puts back what a post's
// CHANGE_LOG rows say it replaced, last first. Both read and write a loan's
// balances (SLD) and dates (MSP) and log what they change; on a server each
// statement is a round trip, some 30 times the cost of a loan's rules. So
// both go a page of rows at a time: the page's rows by one statement, the
// state of its loans by one statement for the loans and one for their
// balances (the range of loan numbers that the page names), the rules
// applied in memory in the same order as one loan at a time, and
// what changed written back by batched UPDATEs and the log by batched
// INSERTs (Statement::kBatched: by COPY on a server). A loan that comes
// twice in a page is read once and carries its first call's changes into
// the second, as one statement after another would; what a page leaves is
// written before the next page is read. The result is the one of a loan at
// a time: the same values, the same CHANGE_LOG rows in the same order, the
// same summary and the same refusals.
#ifndef PGKSI_POSTING_CARRY_H_
#define PGKSI_POSTING_CARRY_H_

#include <cstdint>

#include "posting/post.h"
#include "posting/reopen.h"
#include "store/change_log.h"

namespace pgksi::payroll {

class Database;

// Rows of RESULT (a post) or CHANGE_LOG (a reopen) read a page: a few
// thousand loans, whose state is kept while the page is carried.
inline constexpr std::int64_t kRowsAPage = 16384;

// Carries the rows of run summary.run_id into its loans, for the period
// that ends on summary.f_fin, with summary.interest_method and
// summary.money_decimals; counts and lists in `summary` what posting/post.h
// says, logs every value it replaces on `log` and sets `log_first` and
// `log_last` to the SEQ of the first and last row logged (0 when none).
// Throws Error(kBadInput) when a capital row's loan has no balance of its
// concept; other kinds when the database fails. REQUIRES: a write
// transaction is open on `db`. `rows_a_page` (at least 1) is for the tests,
// which show that pages of any size give the same.
void CarryRun(Database& db, PostSummary& summary, ChangeLog& log, std::int64_t& log_first,
              std::int64_t& log_last, std::int64_t rows_a_page = kRowsAPage);

// Puts back the values that the post of `period` (`key`, quoted, for
// messages) logged as CHANGE_LOG rows `first` to `last`, last first, and
// logs each on `log`; counts them in `summary`. Throws Error(kBadInput),
// naming the row, when a row is not the post's, names a value a post does
// not write, a row that is gone, or a value that changed since; and when
// rows of the range are missing. REQUIRES: a write transaction is open.
void PutBack(Database& db, const std::string& period, const std::string& key, std::int64_t first,
             std::int64_t last, ChangeLog& log, ReopenSummary& summary,
             std::int64_t rows_a_page = kRowsAPage);

}  // namespace pgksi::payroll

#endif  // PGKSI_POSTING_CARRY_H_
