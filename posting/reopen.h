// posting/reopen.h: `pgksi reopen`, the undoing of a payroll type's latest
// post.
//
// A post logs every value it replaces (CHANGE_LOG, KIND 'post') and records
// its range of the log (POST.LOG_FIRST..LOG_LAST). Reopen puts those values
// back, last first, so that the loans are exactly as the post found them,
// row for row; logs each value it puts back (KIND 'reopen'); deletes the
// POST row; marks the period open; and advances the payroll's change count,
// which makes every stored run stale (posting/post.h): the reopened period
// is run again before it is posted again. All in one write transaction.
//
// Only the latest posted period of its payroll type can be reopened: a
// later period was carried from the loans as this post left them. And a
// value is put back only where it still holds what the post wrote: a value
// changed since (by an import) would be lost, so reopen refuses instead.
//
// A period is reopened by the post that POST holds for it, also when its
// CPR row says open already (its state changed by other means than post
// and reopen, as an import of an older version could): the post is in
// effect, and undoing it makes the period open in truth. A period marked
// posted that no post carried (no POST row) has nothing to undo: once its
// loans are known never to have been carried, MarkPeriodOpen marks it open.
#ifndef PGKSI_POSTING_REOPEN_H_
#define PGKSI_POSTING_REOPEN_H_

#include <cstdint>
#include <string>

namespace pgksi::payroll {

class Database;
struct Actor;

struct ReopenSummary {
  std::string period;     // UTF-8, as stored
  std::int64_t run_id = 0;          // the run the post carried
  std::int64_t values_restored = 0;  // rows of the post's log put back
  std::int64_t balances_restored = 0;  // of them, SLD.SALDO
  bool was_marked_open = false;  // CPR said open already, with the post in effect
  // MarkPeriodOpen: the period was marked open, and nothing was put back
  // (no post of it is recorded).
  bool marked_open_only = false;
};

// Reopens `period` on `db`, open for writing. Throws Error(kBadInput), and
// changes nothing, when the period is unknown, or neither posted nor
// carried by a post in POST, when a later period of its payroll type is
// posted, when it has no post in POST (posted by a version of the engine
// without the change log, or imported as posted), or when a value the post
// wrote has changed since; other kinds when the database fails.
// With `actor` (store/actor.h), the reopen is recorded in the audit
// (store/audit.h) by them, reopened or not; the four-eyes rule does not
// apply to reopening. `rows_a_page` (at least 1) is how many rows of the
// post's change log it reads, puts back and writes at a time: on a server
// each statement is a round trip. Any size gives the same; the tests show it.
inline constexpr std::int64_t kReopenRowsAPage = 16384;
ReopenSummary ReopenPeriod(Database& db, const std::string& period,
                           const Actor* actor = nullptr,
                           std::int64_t rows_a_page = kReopenRowsAPage);

// Marks `period` open and changes nothing else, in one write transaction
// that advances the payroll's change count: for a period marked posted
// that no post carried (no POST row), whose loans are as they were before
// it. Throws Error(kBadInput), and changes nothing, when the period is
// unknown or not posted, when a later period of its payroll type is
// posted, or when POST holds a post of it (ReopenPeriod undoes that one
// exactly); other kinds when the database fails. With `actor`, recorded in
// the audit as a reopen, marked open or not. The summary says
// marked_open_only.
ReopenSummary MarkPeriodOpen(Database& db, const std::string& period,
                             const Actor* actor = nullptr);

// The summary of either as lines of text, ending with a newline.
std::string FormatReopenSummary(const ReopenSummary& summary);

// The summary of a reopen as one JSON object on one line (the fields are
// listed in docs/cli.md): what `pgksi reopen --json` prints and what the
// service answers.
std::string ReopenSummaryJson(const ReopenSummary& summary);

}  // namespace pgksi::payroll

#endif  // PGKSI_POSTING_REOPEN_H_
