// A run of a period in this process, through the command of commands/: what
// it stores and what its summary, its observer and the periods' status say
// of it; what it refuses, leaving the database as it was.
#include "commands/run_command.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "base/error.h"
#include "base/money.h"
#include "commands/periods_command.h"
#include "run/period_status.h"
#include "run/summary.h"
#include "tests/e2e/engine_fixture.h"

namespace pgksi::payroll {
namespace {

using testing::DumpTables;
using testing::Rows;

// What a run told its observer, one entry an event, in order.
class RecordingObserver : public RunObserver {
 public:
  // The period code and the loan total go into one string, so comparing `events` checks the
  // arguments as well as the order of the calls.
  void Started(const RunSummary& summary, std::int64_t total) override {
    events.push_back("started " + summary.period + " " + std::to_string(total));
  }
  // Kept apart from `events`, so that a message in the middle of a run does not upset a comparison
  // of the whole event list.
  void Message(const std::string& text) override { messages.push_back(text); }
  void Called(const std::string& period, const LoanCase& loan, const CallResult&) override {
    events.push_back("called " + period + " " + loan.n_prestamo);
  }
  void Finishing() override { events.push_back("finishing"); }
  void Stored() override { events.push_back("stored"); }

  std::vector<std::string> events;
  std::vector<std::string> messages;
};

// Runs go through the real shared library, and what they report lands in `observer_`. GoogleTest
// builds a new fixture object for each test, so the recording starts empty; within one test, the
// events and messages of successive runs add up.
class RunCommandTest : public testing::EngineTest {
 protected:
  // Gives a plain stored run of the whole period; tests set the dry run, shard or error policy on
  // the result. The request holds a bare pointer to `observer_`, so it must not be used after the
  // test object is gone.
  RunRequest Request(const std::string& db, const std::string& period = "P1") {
    RunRequest request;
    request.db = db;
    request.period = period;
    request.plugin_path = testing::BinaryPath("libpgksi.so");
    request.observer = &observer_;
    return request;
  }

  // The error's kind and message of a run of `request` that is refused.
  static Error Refusal(const RunRequest& request) {
    // Only Error counts as a refusal. An exception of another type passes through and fails the
    // test by itself.
    try {
      RunCommand(request);
    } catch (const Error& e) {
      return e;
    }
    // ADD_FAILURE does not leave the function, so an Error must still be returned. Its kind is
    // kFailure, which a caller's check for kBadInput rejects too.
    ADD_FAILURE() << "the run of " << request.period << " was not refused";
    return Error(ErrorKind::kFailure, "");
  }

  RecordingObserver observer_;
};

TEST_F(RunCommandTest, ARunStoresWhatItsSummaryAndItsObserverSay) {
  const std::string db = NewFixture();
  const RunResult result = RunCommand(Request(db));
  ASSERT_EQ(result.status, CommandStatus::kDone);
  const RunSummary& s = result.summary;
  EXPECT_EQ(s.period, "P1");
  EXPECT_EQ(s.payroll_type, "QUI");
  EXPECT_EQ(s.interest_method, 'D');
  EXPECT_GT(s.run_id, 0);
  EXPECT_EQ(s.loans_seen, static_cast<std::int64_t>(testing::kFixtureLoans.size()));
  // A loan held back still counts as calculated: with five loans seen and PR-2 held back, this is
  // 5, not 4.
  EXPECT_EQ(s.calculated, s.loans_seen);
  EXPECT_GE(s.held_back, 1);  // PR-2 is not due in P1
  EXPECT_EQ(s.rejected, 0);

  // The stored rows are the summary's, concept by concept.
  EXPECT_EQ(Rows(db, "SELECT count(*) FROM RESULT"), std::vector<std::string>{
                                                        std::to_string(s.rows)});
  for (const auto& [code, total] : s.concepts) {
    EXPECT_EQ(Rows(db, "SELECT count(*) FROM RESULT WHERE CONCEPTO = '" + code + "'"),
              std::vector<std::string>{std::to_string(total.rows)})
        << code;
  }
  // Rows gives one string for each row, its columns joined by '|'. Comparing with a vector of one
  // string therefore also proves that RUN holds exactly one row.
  EXPECT_EQ(Rows(db, "SELECT LOANS, ROWS, HELD FROM RUN"),
            std::vector<std::string>{std::to_string(s.calculated) + "|" + std::to_string(s.rows) +
                                     "|" + std::to_string(s.held_back)});

  // Started with every loan, each loan called in the order of N_PRESTAMO,
  // then finished and stored.
  std::vector<std::string> expected{"started P1 5"};
  // This relies on kFixtureLoans being listed in the order of N_PRESTAMO, and the 5 above on its
  // size; a loan added to the fixture changes both.
  for (const std::string& loan : testing::kFixtureLoans) expected.push_back("called P1 " + loan);
  expected.insert(expected.end(), {"finishing", "stored"});
  EXPECT_EQ(observer_.events, expected);

  // The text and the JSON of the summary come from it alike.
  const nlohmann::json json = nlohmann::json::parse(RunSummaryJson(s));
  EXPECT_EQ(json["run_id"], s.run_id);
  EXPECT_EQ(json["rows"], s.rows);
  EXPECT_EQ(json["held_back"], s.held_back);
  // The run was not split, so the key is there with null rather than a shard.
  EXPECT_EQ(json["shard"], nullptr);
  // A concept's total as shown is the sum of its stored amounts as shown.
  for (const auto& [code, total] : s.concepts) {
    // Rebuilt from the stored rows because the shown total and the plain total may differ. With
    // two decimals, two amounts of 1.004 show as 1.00 each and add up to 2.00, while their plain
    // sum 2.008 would show as 2.01.
    ShownSum shown(s.money.decimals);
    for (const std::string& amount :
         Rows(db, "SELECT VALOR FROM RESULT WHERE CONCEPTO = '" + code + "'")) {
      shown.Add(std::stod(amount));
    }
    EXPECT_EQ(json["concepts"][code]["shown_total"].get<double>(), shown.value()) << code;
    EXPECT_EQ(json["concepts"][code]["total"].get<double>(), total.total) << code;
  }
  // The newline after the id keeps a longer number from matching: run 1 is not found in a text
  // that says run 12.
  EXPECT_TRUE(testing::Contains(FormatRunSummary(s),
                                "): stored as run " + std::to_string(s.run_id) + "\n"));
}

TEST_F(RunCommandTest, ADryRunCalculatesTheSameAndStoresNothing) {
  const std::string db = NewFixture();
  RunRequest dry = Request(db);
  dry.dry_run = true;
  const std::string before = DumpTables(db);
  const RunResult preview = RunCommand(dry);
  EXPECT_EQ(DumpTables(db), before);
  EXPECT_TRUE(preview.summary.dry_run);
  // Stored runs have ids above 0, so 0 can mean that there is none; the JSON says the same with
  // null.
  EXPECT_EQ(preview.summary.run_id, 0);
  EXPECT_EQ(nlohmann::json::parse(RunSummaryJson(preview.summary))["run_id"], nullptr);

  // The stored run comes second, on the same database, so it starts from the tables that the dry
  // run has just been shown to leave alone.
  const RunResult stored = RunCommand(Request(db));
  EXPECT_EQ(preview.summary.rows, stored.summary.rows);
  EXPECT_EQ(preview.summary.concepts.size(), stored.summary.concepts.size());
}

TEST_F(RunCommandTest, RefusalsAreBadInputAndLeaveTheDatabaseAsItWas) {
  struct Refused {
    const char* what;
    const char* sql;     // what makes the run refused
    const char* period;  // the period run
    const char* message;  // a part of the refusal's message
  };
  // The two bad dates have the right form but are not in the calendar: February 2025 has 28 days.
  // The case with P2 posted shows that a later period's status can block P1, which is itself still
  // unposted.
  const Refused kRefused[] = {
      {"unknown period", "", "P9", "P9"},
      {"posted period", "UPDATE CPR SET ESTADO = 'posted' WHERE CODIGO = 'P1'", "P1",
       "is posted"},
      {"a period before a posted one", "UPDATE CPR SET ESTADO = 'posted' WHERE CODIGO = 'P2'",
       "P1", "comes before 'P2'"},
      {"a bad loan", "UPDATE MSP SET F_INICIO = '2025-02-30' WHERE N_PRESTAMO = 'PR-1'", "P1",
       "nothing was run or written (--skip-invalid runs the other loans)"},
      {"a bad period", "UPDATE CPR SET F_FIN = '2025-02-29' WHERE CODIGO = 'P1'", "P1",
       "cannot be run"},
  };
  for (const Refused& r : kRefused) {
    SCOPED_TRACE(r.what);
    // Each case gets a database file of its own, named after it, so that one case's UPDATE cannot
    // cause the refusal of the next.
    const std::string db = NewFixture(std::string(r.what) + ".db");
    if (*r.sql != '\0') testing::Exec(db, r.sql);
    // Taken after the case's own UPDATE; taken earlier, the dump would differ even when the
    // refused run wrote nothing.
    const std::string before = DumpTables(db);
    const Error e = Refusal(Request(db, r.period));
    EXPECT_EQ(e.kind(), ErrorKind::kBadInput);
    EXPECT_TRUE(testing::Contains(e.what(), r.message));
    EXPECT_EQ(DumpTables(db), before);
  }
}

TEST_F(RunCommandTest, SkipInvalidRunsTheOtherLoansAndListsTheBadOne) {
  const std::string db = NewFixture();
  testing::Exec(db, "UPDATE MSP SET F_INICIO = '2025-02-30' WHERE N_PRESTAMO = 'PR-1'");
  RunRequest request = Request(db);
  request.skip_invalid = true;
  const RunSummary s = RunCommand(request).summary;
  EXPECT_EQ(s.rejected, 1);
  ASSERT_EQ(s.rejected_loans.size(), 1u);
  EXPECT_EQ(s.rejected_loans[0].n_prestamo, "PR-1");
  // The rejected loan stays in loans_seen but is not calculated: of five seen, four are.
  EXPECT_EQ(s.calculated, s.loans_seen - 1);
  // DISTINCT keeps the check on which loans were rejected, whatever the number of rows stored for
  // one loan.
  EXPECT_EQ(Rows(db, "SELECT DISTINCT N_PRESTAMO FROM REJECTED"), std::vector<std::string>{"PR-1"});
  EXPECT_EQ(Rows(db, "SELECT count(*) FROM RESULT WHERE N_PRESTAMO = 'PR-1'"),
            std::vector<std::string>{"0"});
  // The problem was told once, as the run went.
  EXPECT_EQ(observer_.messages,
            std::vector<std::string>{"MSP 'PR-1' F_INICIO: '2025-02-30' is not a calendar date"});
}

// The added column is computed when it is read, not when it is added. Its CASE has no ELSE, so it
// is NULL for the other loans and the malformed JSON is parsed for PR-4 alone. The same data is
// then run under both policies.
TEST_F(RunCommandTest, AFailedLedgerQueryUnderStopEndsTheRunWithNothingStored) {
  const std::string db = NewFixture();
  // The plug-in's "Select *" of PR-4's ledger rows fails on a computed
  // column; the engine's own checks read the columns they need.
  testing::Exec(db,
                "ALTER TABLE LIB ADD COLUMN BROKEN ANY AS (CASE WHEN N_PRESTAMO = 'PR-4' "
                "THEN json_extract('not json', '$') END)");
  const std::string before = DumpTables(db);
  RunRequest request = Request(db);
  request.on_query_error = QueryErrorPolicy::kStop;
  const RunResult result = RunCommand(request);
  EXPECT_EQ(result.status, CommandStatus::kStopped);
  // An ASSERT, because the lines below dereference `stopped`, which would be undefined if it were
  // empty.
  ASSERT_TRUE(result.stopped);
  EXPECT_EQ(result.stopped->n_prestamo, "PR-4");
  EXPECT_TRUE(testing::Contains(RunStopText(*result.stopped),
                                "stopped at the stop message of loan 'PR-4'; nothing was stored"));
  EXPECT_EQ(DumpTables(db), before);

  // The same period can be run again at once because the stopped run left nothing behind. Now the
  // failed query becomes an alert on PR-4 and the run is completed.
  request.on_query_error = QueryErrorPolicy::kContinue;
  const RunResult went_on = RunCommand(request);
  EXPECT_EQ(went_on.status, CommandStatus::kDone);
  EXPECT_EQ(went_on.summary.ledger_alerts, 1);
  ASSERT_EQ(went_on.summary.alert_loans.size(), 1u);
  EXPECT_EQ(went_on.summary.alert_loans[0].n_prestamo, "PR-4");
}

TEST_F(RunCommandTest, TwoShardsMakeOneCompleteRunWithTheRowsOfAWholeOne) {
  const std::string whole = NewFixture("whole.db");
  RunCommand(Request(whole));
  const std::string sharded = NewFixture("sharded.db");
  RunRequest request = Request(sharded);
  request.shard = ShardSpec{1, 2};
  const RunSummary first = RunCommand(request).summary;
  EXPECT_EQ(first.shards_committed, std::vector<int>{1});
  request.shard = ShardSpec{2, 2};
  const RunSummary second = RunCommand(request).summary;
  // The second shard joins the run that the first one created instead of starting another, which
  // is why the committed shards then read 1 and 2.
  EXPECT_EQ(second.run_id, first.run_id);
  EXPECT_EQ(second.shards_committed, (std::vector<int>{1, 2}));
  // The shards divide the loans between them. A loan taken by both, or by neither, would make the
  // sum differ from the fixture's size.
  EXPECT_EQ(first.loans_seen + second.loans_seen,
            static_cast<std::int64_t>(testing::kFixtureLoans.size()));
  // Sorted by loan, since the shards need not store rows in the order of a whole run. SEQ sorts
  // the rows within a loan but is not selected, so the numbers themselves may differ between the
  // two databases.
  const char* rows = "SELECT N_PRESTAMO, CONCEPTO, VALOR FROM RESULT ORDER BY N_PRESTAMO, SEQ";
  EXPECT_EQ(Rows(sharded, rows), Rows(whole, rows));

  // A shard stored already is refused, and so is one of another N while
  // the run is complete.
  EXPECT_EQ(Refusal(request).kind(), ErrorKind::kBadInput);
  // The refusal just checked used the request as it stood, still at shard 2 of 2. This one changes
  // N while both shards of the run are stored.
  request.shard = ShardSpec{1, 3};
  EXPECT_EQ(Refusal(request).kind(), ErrorKind::kBadInput);
}

TEST_F(RunCommandTest, ThePeriodsTellTheLatestRunAlikeAsTextAndAsJson) {
  const std::string db = NewFixture();
  const RunSummary s = RunCommand(Request(db)).summary;
  const std::vector<PeriodStatus> periods = PeriodsCommand({.db = db, .payroll_type = "QUI"});
  ASSERT_EQ(periods.size(), 2u);
  EXPECT_EQ(periods[0].code, "P1");
  ASSERT_TRUE(periods[0].run);
  EXPECT_EQ(periods[0].run->id, s.run_id);
  EXPECT_EQ(periods[0].run->rows, s.rows);
  // A run made without shards counts as complete too.
  EXPECT_TRUE(periods[0].run->shards.complete());
  // P2 is listed although it was never run; its empty `run` becomes null in the JSON below.
  EXPECT_FALSE(periods[1].run);

  const nlohmann::json json = nlohmann::json::parse(PeriodsJson(periods));
  ASSERT_EQ(json["periods"].size(), 2u);
  EXPECT_EQ(json["periods"][0]["run"]["id"], s.run_id);
  EXPECT_EQ(json["periods"][1]["run"], nullptr);
  // A period printed alone must equal its entry in the list, so a reader of the JSON can treat
  // both alike.
  EXPECT_EQ(nlohmann::json::parse(PeriodJson(periods[0])), json["periods"][0]);
  const std::string text = FormatPeriods(periods);
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 3);  // the header and two periods
  EXPECT_TRUE(testing::Contains(text, "P2 "));

  // An unknown payroll type is an error, not an empty list, so a mistyped code is not taken for a
  // type without periods.
  try {
    PeriodsCommand({.db = db, .payroll_type = "XXX"});
    ADD_FAILURE() << "an unknown payroll type was listed";
  } catch (const Error& e) {
    EXPECT_EQ(e.kind(), ErrorKind::kBadInput);
  }
}

}  // namespace
}  // namespace pgksi::payroll
