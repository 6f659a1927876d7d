// The close of a period and its undoing in this process, through the
// commands of commands/: what a post refuses, leaving the database as it
// was; what its summary says against what it wrote; a reopen that puts back
// exactly what the post changed; --mark-open; the four-eyes rule.
#include "commands/post_command.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "base/error.h"
#include "commands/run_command.h"
#include "posting/four_eyes.h"
#include "store/actor.h"
#include "store/database.h"
#include "store/settings.h"
#include "tests/e2e/engine_fixture.h"

namespace pgksi::payroll {
namespace {

using testing::DumpTables;
using testing::Rows;

// The loans' balances and dates, which a post changes and a reopen puts back.
std::vector<std::string> LoanState(const std::string& db) {
  std::vector<std::string> state =
      Rows(db, "SELECT N_PRESTAMO, CONCEPTO, SALDO FROM SLD ORDER BY N_PRESTAMO, CONCEPTO");
  for (const std::string& row :
       Rows(db, "SELECT N_PRESTAMO, F_ULT_DSCTO, F_ULT_INT FROM MSP ORDER BY N_PRESTAMO")) {
    state.push_back(row);
  }
  return state;
}

class PostCommandTest : public testing::EngineTest {
 protected:
  RunSummary Run(const std::string& db, const std::string& period, const Actor* actor = nullptr,
                 bool skip_invalid = false) {
    RunRequest request;
    request.db = db;
    request.period = period;
    request.plugin_path = testing::BinaryPath("libpgksi.so");
    request.actor = actor;
    request.skip_invalid = skip_invalid;
    return RunCommand(request).summary;
  }

  static PostSummary Post(const std::string& db, const std::string& period,
                          const Actor* actor = nullptr) {
    return PostCommand({.db = db, .period = period, .accept_rejected = false, .actor = actor});
  }

  template <typename Command>
  static Error Refusal(Command&& command) {
    try {
      command();
    } catch (const Error& e) {
      return e;
    }
    ADD_FAILURE() << "not refused";
    return Error(ErrorKind::kFailure, "");
  }
};

TEST_F(PostCommandTest, APostThatIsRefusedChangesNothing) {
  struct Refused {
    const char* what;
    const char* period;   // the period posted
    const char* before;   // what is changed before the run
    const char* run;      // the period run (with --skip-invalid) first, if any
    const char* after;    // what is changed after the run
    const char* message;  // a part of the refusal's message
  };
  const Refused kRefused[] = {
      {"never run", "P1", "", "", "", "was never run"},
      {"unknown", "P9", "", "", "", "P9"},
      {"an earlier period open", "P2", "", "P2", "", "post 'P1' first"},
      {"stale", "P1", "", "P1", "UPDATE META SET VALOR = '7' WHERE NOMBRE = 'change_count'",
       "is stale"},
      {"rejected loans", "P1", "UPDATE MSP SET F_INICIO = '2025-02-30' WHERE N_PRESTAMO = 'PR-1'",
       "P1", "", "--accept-rejected"},
  };
  for (const Refused& r : kRefused) {
    SCOPED_TRACE(r.what);
    const std::string db = NewFixture(std::string(r.what) + ".db");
    if (*r.before != '\0') testing::Exec(db, r.before);
    if (*r.run != '\0') Run(db, r.run, nullptr, /*skip_invalid=*/true);
    if (*r.after != '\0') testing::Exec(db, r.after);
    const std::string before = DumpTables(db);
    const Error e = Refusal([&] { Post(db, r.period); });
    EXPECT_EQ(e.kind(), ErrorKind::kBadInput);
    EXPECT_TRUE(testing::Contains(e.what(), r.message));
    EXPECT_EQ(DumpTables(db), before);
  }
}

TEST_F(PostCommandTest, ThePostsSummaryIsWhatItWroteAndAReopenPutsItBack) {
  const std::string db = NewFixture();
  const RunSummary run = Run(db, "P1");
  const std::vector<std::string> before = LoanState(db);
  const PostSummary post = Post(db, "P1");
  EXPECT_EQ(post.run_id, run.run_id);
  EXPECT_EQ(post.f_fin, "2025-03-15");
  EXPECT_EQ(post.interest_method, 'D');
  EXPECT_EQ(Rows(db, "SELECT count(*) FROM RESULT WHERE ROL = 'capital'"),
            std::vector<std::string>{std::to_string(post.balances_lowered)});
  EXPECT_EQ(Rows(db, "SELECT ESTADO FROM CPR WHERE CODIGO = 'P1'"),
            std::vector<std::string>{"posted"});
  EXPECT_NE(LoanState(db), before);
  const nlohmann::json json = nlohmann::json::parse(PostSummaryJson(post));
  EXPECT_EQ(json["run_id"], post.run_id);
  EXPECT_EQ(json["balances_lowered"], post.balances_lowered);
  EXPECT_EQ(json["capital_total"], post.capital_total);

  // Posted already: refused.
  EXPECT_EQ(Refusal([&] { Post(db, "P1"); }).kind(), ErrorKind::kBadInput);

  const std::vector<std::string> logged =
      Rows(db, "SELECT count(*) FROM CHANGE_LOG WHERE KIND = 'post'");
  const ReopenSummary reopen = ReopenCommand({.db = db,
                                              .period = "P1",
                                              .mark_open = false,
                                              .actor = nullptr,
                                              .busy_timeout_ms = kDefaultBusyTimeoutMs});
  EXPECT_EQ(reopen.run_id, run.run_id);
  EXPECT_EQ(logged, std::vector<std::string>{std::to_string(reopen.values_restored)});
  EXPECT_FALSE(reopen.marked_open_only);
  EXPECT_EQ(LoanState(db), before);
  EXPECT_EQ(Rows(db, "SELECT ESTADO FROM CPR WHERE CODIGO = 'P1'"),
            std::vector<std::string>{"open"});
  EXPECT_EQ(nlohmann::json::parse(ReopenSummaryJson(reopen))["values_restored"],
            reopen.values_restored);
  // Its run predates the reopen: run again before it is posted again.
  EXPECT_TRUE(testing::Contains(Refusal([&] { Post(db, "P1"); }).what(), "is stale"));
}

// A mark-open that writes more than the page cache holds and then works on
// (here through a trigger of the test's own) lets reading commands read
// meanwhile, as a post and a plain reopen do: its changed pages stay in
// memory until the commit, which readers wait for only while it writes
// them out, instead of spilling into the file under the exclusive lock that
// readers then wait out until the transaction ends.
TEST_F(PostCommandTest, ReadersNeverWaitForAMarkOpen) {
  const std::string db = NewFixture();
  testing::Exec(db,
                "UPDATE CPR SET ESTADO = 'posted' WHERE CODIGO = 'P1';"
                "CREATE TABLE BULK (X BLOB);"
                "CREATE TRIGGER BULK_ON_MARK AFTER UPDATE OF ESTADO ON CPR BEGIN "
                "INSERT INTO BULK WITH RECURSIVE N(I) AS (SELECT 1 UNION ALL SELECT I + 1 FROM N "
                "WHERE I < 12000) SELECT randomblob(300) FROM N;"
                "SELECT count(*) FROM (WITH RECURSIVE N(I) AS (SELECT 1 UNION ALL SELECT I + 1 "
                "FROM N WHERE I < 4000000) SELECT I FROM N); END");
  std::atomic<bool> writing = true;
  std::atomic<int> reads = 0;
  std::atomic<int> waited = 0;
  std::thread reader([&] {
    // Far longer than the commit takes, far shorter than the trigger's work.
    Database r = Database::Open(db, {.mode = OpenMode::kRead, .busy_timeout_ms = 150});
    while (writing || reads == 0) {
      try {
        Transaction transaction(r, Transaction::Kind::kRead);
        Statement s(r, "SELECT count(*) FROM CPR");
        s.Step();
        s.Reset();
        transaction.Commit();
        ++reads;
      } catch (const Error& e) {
        if (e.kind() != ErrorKind::kLocked) throw;
        ++waited;
      }
    }
  });
  while (reads == 0) std::this_thread::yield();
  const ReopenSummary marked = ReopenCommand({.db = db,
                                              .period = "P1",
                                              .mark_open = true,
                                              .actor = nullptr,
                                              .busy_timeout_ms = kDefaultBusyTimeoutMs});
  writing = false;
  reader.join();
  EXPECT_TRUE(marked.marked_open_only);
  EXPECT_EQ(waited, 0) << "of " << reads + waited << " reads during the mark-open";
  EXPECT_EQ(Rows(db, "SELECT count(*) FROM BULK"), std::vector<std::string>{"12000"});
}

TEST_F(PostCommandTest, MarkOpenIsForAPeriodPostedWithoutAPost) {
  const std::string db = NewFixture();
  ReopenRequest mark{.db = db,
                     .period = "P1",
                     .mark_open = true,
                     .actor = nullptr,
                     .busy_timeout_ms = kDefaultBusyTimeoutMs};
  // Not posted: nothing to mark.
  EXPECT_EQ(Refusal([&] { ReopenCommand(mark); }).kind(), ErrorKind::kBadInput);

  testing::Exec(db, "UPDATE CPR SET ESTADO = 'posted' WHERE CODIGO = 'P1'");
  const std::vector<std::string> before = LoanState(db);
  // A plain reopen has no post to undo; --mark-open marks it open.
  ReopenRequest plain = mark;
  plain.mark_open = false;
  EXPECT_TRUE(testing::Contains(Refusal([&] { ReopenCommand(plain); }).what(), "--mark-open"));
  const ReopenSummary marked = ReopenCommand(mark);
  EXPECT_TRUE(marked.marked_open_only);
  EXPECT_EQ(FormatReopenSummary(marked),
            "pgksi reopen: period P1 marked open; nothing was put back (no post of it is "
            "recorded)\n  run the period, then post it\n");
  EXPECT_EQ(LoanState(db), before);
  EXPECT_EQ(Rows(db, "SELECT ESTADO FROM CPR WHERE CODIGO = 'P1'"),
            std::vector<std::string>{"open"});

  // With a post in effect, --mark-open is refused: a plain reopen undoes it.
  Run(db, "P1");
  Post(db, "P1");
  EXPECT_TRUE(testing::Contains(Refusal([&] { ReopenCommand(mark); }).what(),
                                "without --mark-open undoes it"));
}

TEST_F(PostCommandTest, UnderFourEyesWhoStoredTheRunMayNotPostIt) {
  const std::string db = NewFixture();
  Actor ana;
  ana.who = "ana";
  Actor ben;
  ben.who = "ben";
  {
    Database open = Database::Open(db);
    SetFourEyes(open, true, ana);
  }
  Run(db, "P1", &ana);
  const std::string before = DumpTables(db);
  try {
    Post(db, "P1", &ana);
    ADD_FAILURE() << "ana posted the run she stored";
  } catch (const FourEyesRefusal& e) {
    EXPECT_TRUE(testing::Contains(e.what(), "'ana' may not post a run they stored"));
  }
  // Nobody named: refused too.
  EXPECT_EQ(Refusal([&] { Post(db, "P1"); }).kind(), ErrorKind::kBadInput);
  // Nothing changed but the audit, which holds the refusals (the dump
  // leaves it out).
  EXPECT_EQ(DumpTables(db), before);
  EXPECT_EQ(Post(db, "P1", &ben).run_id, 1);
  EXPECT_EQ(
      Rows(db, "SELECT WHO, OUTCOME FROM AUDIT WHERE ACTION = 'post' ORDER BY rowid"),
      (std::vector<std::string>{"ana|refused", "ben|stored"}));
}

// The reopen's summary holds the period's code whole, however long.
TEST(FormatReopenSummaryTest, HoldsAPeriodCodeOfAnyLength) {
  for (const std::string& period : {std::string("Q2025-01-1"), std::string(2000, 'P')}) {
    SCOPED_TRACE(period.size());
    ReopenSummary s{.period = period,
                    .run_id = 7,
                    .values_restored = 12,
                    .balances_restored = 5,
                    .was_marked_open = true};
    EXPECT_EQ(FormatReopenSummary(s),
              "pgksi reopen: period " + period +
                  " open again (the post of run 7 undone)\n"
                  "  values put back              12  of them 5 balances (SLD), the rest MSP "
                  "dates\n"
                  "  CPR had marked the period open already, with its post still in effect\n"
                  "  run the period again before posting it: its run predates the reopen\n");
  }
}

}  // namespace
}  // namespace pgksi::payroll
