// A run on PostgreSQL waits for the server a number of times that does not
// grow with its loans: over a slow link each wait is a round trip, and a
// statement (or a COPY) per loan or per small batch made a 2000-loan run
// two hundred times slower there. The count is what pgksi prints with
// PGKSI_ROUND_TRIPS set (store/round_trips.h).
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/e2e/backends.h"

namespace pgksi::payroll::testing {
namespace {

#ifdef PGKSI_WITH_POSTGRES

class PostgresRoundTripsTest : public BackendsTest {
 protected:
  void SetUp() override {
    BackendsTest::SetUp();
    PGKSI_SKIP_WITHOUT_POSTGRES();
    setenv("PGKSI_ROUND_TRIPS", "1", 1);
  }
  void TearDown() override {
    unsetenv("PGKSI_ROUND_TRIPS");
    BackendsTest::TearDown();
  }

  // The round trips that `args` (run on `db`) made, from its report.
  long long RoundTrips(const std::string& db, std::vector<std::string> args) const {
    args.insert(args.begin() + 1, {"--db", db});
    const Exit e = Ok(args);
    const std::string marker = "pgksi: ";
    const std::size_t at = e.err.rfind(marker);
    EXPECT_NE(at, std::string::npos) << "no count of round trips in: " << e.err;
    if (at == std::string::npos) return -1;
    const std::string rest = e.err.substr(at + marker.size());
    EXPECT_NE(rest.find(" round trips to the database server"), std::string::npos) << e.err;
    return std::atoll(rest.c_str());
  }

  struct Counts {
    long long run = 0, rerun = 0, shard = 0;
  };

  // A demo payroll of `loans` loans, all of one payroll type (CAT), under
  // `method`: its first period run, run again over its own run, and its
  // shard 1/2 of a new run.
  Counts CountsOf(int loans, const char* method) const {
    ScratchPostgresDatabase db(*TestPostgresUri());
    Ok({"demo", "--db", db.uri(), "--loans", std::to_string(loans), "--payroll-type", "CAT",
        "--interest-method", method, "--force"});
    const std::string period = "B2025-01";
    Counts c;
    c.run = RoundTrips(db.uri(), {"run", "--period", period});
    c.rerun = RoundTrips(db.uri(), {"run", "--period", period});
    c.shard = RoundTrips(db.uri(), {"run", "--period", period, "--shard", "1/2", "--new-run"});
    return c;
  }
};

// What a run of one batch of loans waits for at most, whatever the loans:
// the session (its start-up, with the schema, the role and the settings in
// one query), the period and its checks, the run replaced and begun, the
// concepts, the rows' COPY, the bookkeeping and the commit; a shard adds
// its claim's transaction and the shards' counts. The loans are read on a
// connection of their own in the run's snapshot (its export, the reader's
// session, its transaction, a batch's three reads): counted too, though
// they go on while the run calls and stores.
// Each statement prepared runs in its prepare's round trip, and the
// statements whose reply nothing waits for go with the next that does
// (Statement::kQueued). Over a slow link each is some 100 ms of every
// command: a change that adds one shows here.
// Under the day-count method a first run saves the loans' fields too
// (store/loan_fields.h): a temporary table, its COPY, a read, an UPDATE.
// The figures are those measured, and two more.
long long RunRoundTrips(const char* method) { return std::string(method) == "D" ? 47 : 39; }
constexpr long long kShardRoundTrips = 56;

// 300 loans and 12,000 (two of a run's reading batches on a server, where
// 300 is part of one): under the day-count method every new loan's F_ULT_INT
// and PER_I are filled and saved, which were two statements a loan.
TEST_F(PostgresRoundTripsTest, ARunMakesAsManyRoundTripsForFortyTimesTheLoans) {
  for (const char* method : {"N", "D"}) {
    SCOPED_TRACE(method);
    const Counts small = CountsOf(300, method);
    const Counts large = CountsOf(12000, method);
    // The second batch's three reads, a second reader's session and its
    // skip to its first batch (a run of more than one batch reads on two
    // connections), and a COPY or two more of the rows.
    constexpr long long kSlack = 12;
    EXPECT_LE(large.run, small.run + kSlack) << small.run << " for 300 loans";
    EXPECT_LE(large.rerun, small.rerun + kSlack) << small.rerun << " for 300 loans";
    EXPECT_LE(large.shard, small.shard + kSlack) << small.shard << " for 300 loans";
    // The fixed ones, of a run of one batch.
    EXPECT_LE(small.run, RunRoundTrips(method));
    EXPECT_LE(small.rerun, RunRoundTrips(method));
    EXPECT_LE(small.shard, kShardRoundTrips);
    std::printf("%s: run %lld / %lld, again %lld / %lld, shard %lld / %lld round trips (300 / "
                "12,000 loans)\n",
                method, small.run, large.run, small.rerun, large.rerun, small.shard, large.shard);
  }
}

#endif  // PGKSI_WITH_POSTGRES

}  // namespace
}  // namespace pgksi::payroll::testing
