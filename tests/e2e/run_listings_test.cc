// `pgksi export rejected`, `warnings` and `held-back`: every row that the
// latest run of a period stored in REJECTED, WARNING or HELD_BACK, as CSV, in an order
// that the way the run was stored does not change, the same on both
// databases; refusals exit 2.
#include <string>
#include <vector>

#include "tests/e2e/backends.h"

namespace pgksi::payroll {
namespace {

using testing::Contains;
using testing::Exec;
using testing::Exit;

// What makes the fixture's PR-1 and PR-4 rejected (impossible dates, the
// one in the first of two shards, the other in the second) and gives a
// warning for PR-2's rate, which the run goes past.
constexpr const char* kBadInputSql =
    "UPDATE MSP SET F_INICIO = '2025-02-30' WHERE N_PRESTAMO IN ('PR-1', 'PR-4');"
    "UPDATE MSP SET TASA = 180 WHERE N_PRESTAMO = 'PR-2'";

class RunListingsTest : public testing::BackendsTest {
 protected:
  std::string Payroll() {
    const std::string db = NewFixture();
    Exec(db, kBadInputSql);
    return db;
  }

  std::string Listing(const std::string& db, const std::string& what) const {
    const Exit e = Pgksi({"export", "--db", db, what, "--period", "P1"});
    EXPECT_EQ(e.code, 0) << e.err;
    return e.out;
  }
};

// The rows of the table export of REJECTED or WARNING (RUN, PERIODO, ...)
// without their first field: the rows of the listing, which has no RUN.
std::string WithoutFirstField(const std::string& csv) {
  std::string out;
  for (std::size_t at = 0; at < csv.size();) {
    const std::size_t end = csv.find('\n', at);
    const std::string line = csv.substr(at, end - at + 1);
    out += line.substr(line.find(',') + 1);
    at = end + 1;
  }
  return out;
}

TEST_F(RunListingsTest, EveryRowOfTheRunInLoanOrderWhateverOrderTheShardsCameIn) {
  const std::string db = Payroll();
  // The second shard first: its rejected loan is stored before the first's.
  for (const char* shard : {"2/2", "1/2"}) {
    const Exit e = Pgksi({"run", "--db", db, "--period", "P1", "--skip-invalid", "--shard", shard});
    ASSERT_EQ(e.code, 0) << e.err;
  }
  const std::vector<std::string> stored =
      testing::Rows(db, "SELECT N_PRESTAMO FROM REJECTED ORDER BY rowid");
  ASSERT_EQ(stored, (std::vector<std::string>{"PR-4", "PR-1"}));

  const std::string rejected = Listing(db, "rejected");
  EXPECT_TRUE(rejected.starts_with("PERIODO,N_PRESTAMO,TABLA,CLAVE,COLUMNA,PROBLEMA\r\n"))
      << rejected;
  const std::size_t pr1 = rejected.find("P1,PR-1,MSP,");
  const std::size_t pr4 = rejected.find("P1,PR-4,MSP,");
  ASSERT_NE(pr1, std::string::npos) << rejected;
  ASSERT_NE(pr4, std::string::npos) << rejected;
  EXPECT_LT(pr1, pr4);
  // (A text that begins with an apostrophe may be written with another in
  // front of it, which import takes off: the date is matched without it.)
  EXPECT_TRUE(Contains(rejected, "F_INICIO,"));
  EXPECT_TRUE(Contains(rejected, "2025-02-30' is not a calendar date\r\n"));

  const std::string warnings = Listing(db, "warnings");
  EXPECT_TRUE(warnings.starts_with("PERIODO,TABLA,CLAVE,COLUMNA,PROBLEMA\r\n")) << warnings;
  EXPECT_TRUE(Contains(warnings, "P1,MSP,"));
  EXPECT_TRUE(Contains(warnings, "TASA,\"180 is above 100, the highest plausible"));

  // A whole run of the period stores the same rows in loan order: the
  // listings are the same, byte for byte, and hold every row of the tables.
  ASSERT_EQ(Pgksi({"run", "--db", db, "--period", "P1", "--skip-invalid"}).code, 0);
  EXPECT_EQ(Listing(db, "rejected"), rejected);
  EXPECT_EQ(Listing(db, "warnings"), warnings);
  const Exit table = Pgksi({"export", "--db", db, "REJECTED"});
  ASSERT_EQ(table.code, 0) << table.err;
  EXPECT_TRUE(table.out.starts_with("RUN,PERIODO,N_PRESTAMO,")) << "REJECTED is the table";
  EXPECT_EQ(WithoutFirstField(table.out), rejected);
  const Exit warning_table = Pgksi({"export", "--db", db, "WARNING"});
  EXPECT_EQ(WithoutFirstField(warning_table.out), warnings);
  // PR-2, held back in the first shard, in either way of storing the run.
  const std::string held = Listing(db, "held-back");
  EXPECT_TRUE(held.starts_with("PERIODO,N_PRESTAMO,EMPLEADO,NOTA\r\nP1,PR-2,E-2,")) << held;
  const Exit held_table = Pgksi({"export", "--db", db, "HELD_BACK"});
  EXPECT_EQ(WithoutFirstField(held_table.out), held);

  // Without --period: the latest run of every period, here P1's alone.
  const Exit all = Pgksi({"export", "--db", db, "rejected"});
  EXPECT_EQ(all.out, rejected);
  // A run without any: the header alone.
  ASSERT_EQ(Pgksi({"run", "--db", db, "--period", "M1"}).code, 0);
  const Exit none = Pgksi({"export", "--db", db, "rejected", "--period", "M1"});
  EXPECT_EQ(none.code, 0);
  EXPECT_EQ(none.out, "PERIODO,N_PRESTAMO,TABLA,CLAVE,COLUMNA,PROBLEMA\r\n");
}

TEST_F(RunListingsTest, RefusedWithoutARunToList) {
  const std::string db = Payroll();
  ASSERT_EQ(Pgksi({"run", "--db", db, "--period", "P1", "--skip-invalid"}).code, 0);
  struct Case {
    std::vector<std::string> args;
    const char* says;
  };
  const Case cases[] = {
      {{"rejected", "--period", "NOPE"}, "no period 'NOPE' in CPR"},
      {{"warnings", "--period", "NOPE"}, "no period 'NOPE' in CPR"},
      {{"rejected", "--period", "P2"}, "period 'P2' was never run"},
      {{"warnings", "--period", "P2"}, "period 'P2' was never run"},
      {{"held-back", "--period", "P2"}, "period 'P2' was never run"},
      {{"MSP", "--period", "P1"},
       "--period goes with results, rejected, warnings or held-back only"},
      {{"rejects"}, "no table 'rejects'"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"export", "--db", db};
    args.insert(args.end(), c.args.begin(), c.args.end());
    SCOPED_TRACE(c.says);
    const Exit e = Pgksi(args);
    EXPECT_EQ(e.code, 2);
    EXPECT_EQ(e.out, "");
    EXPECT_TRUE(Contains(e.err, c.says)) << e.err;
  }
}

// On PostgreSQL the listings and the report's lists read the same rows in
// the same order as on SQLite.
TEST_F(RunListingsTest, OnPostgresqlTheSameListings) {
  PGKSI_SKIP_WITHOUT_POSTGRES();
#ifdef PGKSI_WITH_POSTGRES
  // Copied sound (an import refuses what the run is to reject), then made bad.
  const std::string sqlite = NewFixture();
  CopyPayroll(sqlite, server_db());
  Exec(sqlite, kBadInputSql);
  testing::PostgresQuery(server_db(), kBadInputSql);
  for (const std::string& db : {sqlite, server_db()}) {
    for (const char* shard : {"2/2", "1/2"}) {
      Ok({"run", "--db", db, "--period", "P1", "--skip-invalid", "--shard", shard});
    }
  }
  for (const char* what : {"results", "rejected", "warnings", "held-back"}) {
    SCOPED_TRACE(what);
    const std::string listing = Listing(sqlite, what);
    EXPECT_EQ(Listing(server_db(), what), listing);
    EXPECT_TRUE(Contains(listing, "\r\nP1,"));
  }
  const std::string html = PathOf("r.html");
  Ok({"report", "--db", server_db(), "--period", "P1", "--html", html});
  const std::string page = ReadFile(html);
  const std::size_t pr1 = page.find("<tr><td>PR-1</td><td>E-1</td><td>MSP</td>");
  EXPECT_NE(pr1, std::string::npos);
  EXPECT_LT(pr1, page.find("<tr><td>PR-4</td><td>JOSÉ</td><td>MSP</td>"));
#endif
}

}  // namespace
}  // namespace pgksi::payroll
