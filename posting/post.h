// posting/post.h: `pgksi post`, the close of a payroll period.
//
// Posting makes a period's stored run final and carries it into the loans,
// as a payroll close does. The rules (docs/posting.md) belong to the engine:
// the plug-in only calculates one period of one loan, and what the engine
// keeps of it between periods is the engine's decision. In one write
// transaction, for the period's run:
//
//   1. each capital row lowers its loan's balance: SLD.SALDO of the loan
//      and the row's concept, less the row's amount, rounded to the
//      currency's minor units (META money_decimals; posting/rules.h);
//   2. MSP.F_ULT_DSCTO becomes the period's end for each loan that
//      produced a row;
//   3. MSP.F_ULT_INT becomes the period's end for each loan whose interest
//      the day-count method charged: the value of MSP:TpCalcInt that the
//      run read (RUN.TP_CALC_INT) selects the day-count method and the loan
//      has an interest row;
//   4. every value replaced is logged (CHANGE_LOG, KIND 'post'), the post
//      is recorded with its range of the log (POST), the payroll's change
//      count advances, and the period is marked posted (CPR.ESTADO): it can
//      be neither run nor posted again until it is reopened
//      (posting/reopen.h).
//
// What a post will not carry, it refuses, changing nothing:
//   - a period of which an earlier period of the same payroll type (earlier
//     CPR.F_INI) is still open: periods are posted in date order, each
//     starting from where the one before it left the loans;
//   - a stale run: one that read the payroll before a later import, post or
//     reopen (RUN.CHANGE_COUNT is not the change count now), whose rows
//     were calculated from loans that are no longer as it read them;
//   - a run of shards of which some are not stored (store/run_shards.h):
//     its rows are those of part of the loans;
//   - a run that left loans out for bad input (RUN.REJECTED), unless the
//     caller accepts them (PostOptions::accept_rejected).
// Result rows are never changed: what the plug-in calculated is posted as
// it is, and what looks wrong in it is listed in the summary.
#ifndef PGKSI_POSTING_POST_H_
#define PGKSI_POSTING_POST_H_

#include <cstdint>
#include <string>

#include "posting/post_summary.h"

namespace pgksi::payroll {

class Database;
struct Actor;

// The rows of a run that a post reads a page: a few thousand loans, whose
// state is kept while the page is carried.
inline constexpr std::int64_t kPostRowsAPage = 16384;

// The page cache of a post or a reopen on SQLite, KiB. They write in WAL
// mode, their changed pages spilled to the WAL as the cache fills, so that
// their memory is flat in the number of loans (about 38 MB from 50,000 to
// 1,000,000 loans). SQLite spills the page changed first, however often it
// is used since (the tables' inner pages), so a small cache writes such
// pages out again and again: at 300,000 loans 210,000 writes with SQLite's
// own 2 MB, 181,000 with 16 MiB, 68,000 with 32 MiB (whose memory is no
// longer flat below 300,000 loans); 16 MiB posts faster than 2 MB.
inline constexpr int kPostPageCacheKib = 16384;

struct PostOptions {
  // Post a run that left loans out for bad input (RUN.REJECTED > 0); they
  // are listed in the summary, and keep their state.
  bool accept_rejected = false;
  // Who posts (store/actor.h): the post is recorded in the audit
  // (store/audit.h), stored or not, and the four-eyes rule
  // (posting/four_eyes.h) keeps them from posting a run they stored. None:
  // not audited, and refused while the rule is on.
  const Actor* actor = nullptr;
  // The rows of the run read, carried and written back at a time
  // (posting/post.cc): on a server each statement is a round trip, so a
  // post goes a page of rows at a time. Any size at all (at least 1) gives
  // the same; the tests show it.
  std::int64_t rows_a_page = kPostRowsAPage;
};

// Posts `period` on `db`, open for writing. Throws Error(kBadInput), and
// changes nothing, when the period is unknown, already posted, comes after
// an open period of its type, was never run, has a stale or incomplete run
// or one with rejected loans (without options.accept_rejected), or when a capital row's
// loan has no balance for its concept in SLD; other kinds when the database
// fails.
PostSummary PostPeriod(Database& db, const std::string& period, const PostOptions& options = {});

}  // namespace pgksi::payroll

#endif  // PGKSI_POSTING_POST_H_
