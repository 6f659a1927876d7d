// The command line of pgksi as users meet it: the first line of what each
// command line answers and its exit code, the help of every command, the
// exit codes in docs/cli.md, PGKSI_DB, and the --json summaries read back.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "tests/e2e/engine_fixture.h"

namespace pgksi::payroll {
namespace {

using Json = nlohmann::json;
using testing::Exit;

std::string FirstLine(const std::string& text) { return text.substr(0, text.find('\n')); }

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

class CommandLineTest : public testing::EngineTest {
 protected:
  std::string Payroll() const { return NewFixture(); }
};

const std::vector<std::string> kCommands = {"eval",  "demo",    "import",  "export",
                                            "run",   "post",    "reopen",  "case",
                                            "check", "periods", "schedule"};

// Each command line, with "DB" standing for the fixture's database and
// "NEW" for a file that does not exist, and the first line it prints (on
// standard error when it fails, standard output otherwise).
TEST_F(CommandLineTest, FirstLineAndExitCodeOfEachCommandLine) {
  struct Case {
    std::vector<std::string> args;
    std::string first_line;
    int code;
  };
  const std::vector<Case> cases = {
      {{}, "pgksi: a command is required; pgksi help lists the commands", 2},
      {{"frobnicate"}, "pgksi: unknown command 'frobnicate'; pgksi help lists the commands", 2},
      {{"rn", "--db", "DB"},
       "pgksi: unknown command 'rn' (did you mean 'run'?); pgksi help lists the commands",
       2},
      {{"run-worker2"}, "pgksi: unknown command 'run-worker2'; pgksi help lists the commands", 2},
      {{"--frob"},
       "pgksi: unknown option '--frob'; options go after the command: pgksi COMMAND --help",
       2},
      {{"--verison"},
       "pgksi: unknown option '--verison' (did you mean '--version'?); options go after the "
       "command: pgksi COMMAND --help",
       2},
      {{"help", "pots"},
       "pgksi: unknown command 'pots' (did you mean 'post'?); pgksi help lists the commands",
       2},
      // Unknown before required: --db and --period are missing too.
      {{"run", "--frob"},
       "pgksi run: unknown option '--frob'; pgksi help run lists the options",
       2},
      {{"run", "--db", "DB", "--perod", "P1"},
       "pgksi run: unknown option '--perod' (did you mean '--period'?); pgksi help run lists the "
       "options",
       2},
      {{"export", "--db", "DB", "CPR", "--output=x", "--outptu=y"},
       "pgksi export: unknown option '--outptu' (did you mean '--output'?); pgksi help export "
       "lists the options",
       2},
      {{"run"},
       "pgksi run: --db (or the environment variable PGKSI_DB) and --period are required; pgksi "
       "help run lists the options",
       2},
      {{"import", "--db", "DB"},
       "pgksi import: TABLE and FILE.csv are required; pgksi help import lists the options",
       2},
      {{"run", "--db", "DB", "--period", "P1", "extra"},
       "pgksi run: unexpected argument 'extra'",
       2},
      {{"run", "--period", "P1", "--db"}, "pgksi run: --db: a value is required after it", 2},
      {{"demo", "--db", "NEW", "--loans", "abc"},
       "pgksi demo: --loans: 'abc' is not a whole number from 0 to 100000000",
       2},
      {{"demo", "--db", "NEW", "--loans", "-1"},
       "pgksi demo: --loans: '-1' is not a whole number from 0 to 100000000",
       2},
      {{"demo", "--db", "NEW", "--loans", "1e3"},
       "pgksi demo: --loans: '1e3' is not a whole number from 0 to 100000000",
       2},
      {{"demo", "--db", "NEW", "--seed", "18446744073709551616"},
       "pgksi demo: --seed: '18446744073709551616' is not a whole number from 0 to "
       "18446744073709551615",
       2},
      {{"run", "--db", "DB", "--period", "P1", "--jobs", "65"},
       "pgksi run: --jobs: '65' is not a whole number from 1 to 64",
       2},
      {{"case", "--db", "DB", "--period", "P1", "--loan", "PR-1", "--run", "0"},
       "pgksi case: --run: '0' is not a whole number from 1 to 9223372036854775807",
       2},
      {{"demo", "--db", "NEW", "--interest-method", "X"},
       "pgksi demo: --interest-method: 'X' is not one of N or D (case is ignored)",
       2},
      {{"run", "--db", "DB", "--period", "P1", "--ledger", "fast"},
       "pgksi run: --ledger: 'fast' is not one of plain, prepared or batch (case is ignored)",
       2},
      {{"schedule", "--db", "DB", "--loan", "PR-1", "--csv", "--json"},
       "pgksi schedule: --csv excludes --json",
       2},
      // Choices in any case reach the command as the help writes them.
      {{"run", "--db", "DB", "--period", "P1", "--dry-run", "--ledger", "PREPARED",
        "--on-query-error", "Stop"},
       "pgksi run: period P1 (payroll type QUI, 2025-03-01 to 2025-03-15), interest method D "
       "(day count): dry run, nothing stored",
       0},
      {{"help"}, "pgksi: loan deductions of a payroll, calculated by the PGKSI plug-in", 0},
      {{"--help"}, "pgksi: loan deductions of a payroll, calculated by the PGKSI plug-in", 0},
  };
  const std::string db = Payroll();
  for (const Case& c : cases) {
    std::vector<std::string> args = c.args;
    for (std::string& a : args) {
      if (a == "DB") a = db;
      if (a == "NEW") a = PathOf("new.db");
    }
    const Exit e = Pgksi(args);
    const std::string& shown = e.code == 0 ? e.out : e.err;
    EXPECT_EQ(FirstLine(shown), c.first_line) << ::testing::PrintToString(c.args);
    EXPECT_EQ(e.code, c.code) << ::testing::PrintToString(c.args) << "\n" << e.err;
  }
  // Nothing refused wrote anything.
  EXPECT_FALSE(std::ifstream(PathOf("new.db")).good());
}

// Lower-case choices reach the demo as the upper-case codes they mean.
TEST_F(CommandLineTest, ChoicesInAnyCaseAreTheChoicesTheyName) {
  const std::string db = PathOf("demo.db");
  ASSERT_EQ(Pgksi({"demo", "--db", db, "--loans", "30", "--interest-method", "d", "--payroll-type",
                   "qui"})
                .code,
            0);
  const Exit run =
      Pgksi({"run", "--db", db, "--period", "Q2025-01-1", "--json", "--ledger", "Batch"});
  ASSERT_EQ(run.code, 0) << run.err;
  const Json r = Json::parse(run.out);
  EXPECT_EQ(r["interest_method"], "D");
  EXPECT_EQ(r["payroll_type"], "QUI");
  EXPECT_EQ(r["loans_seen"], 30);  // every loan in QUI
}

TEST_F(CommandLineTest, VersionNamesTheProjectVersionAndThePlugInItLoads) {
  const Exit e = Pgksi({"--version"});
  ASSERT_EQ(e.code, 0) << e.err;
  const std::vector<std::string> lines = Lines(e.out);
  ASSERT_EQ(lines.size(), 2u) << e.out;
  EXPECT_THAT(lines[0], ::testing::MatchesRegex("pgksi [0-9]+\\.[0-9]+\\.[0-9]+"));
  EXPECT_EQ(lines[1],
            "plug-in: " + testing::BinaryPath("libpgksi.so") + " (loads, entry point PGKSI found)");
  // The version is the one of project() in CMakeLists.txt.
  std::ifstream cmake(std::string(PGKSI_SOURCE_DIR) + "/CMakeLists.txt");
  std::stringstream text;
  text << cmake.rdbuf();
  std::smatch m;
  const std::string cmake_text = text.str();
  ASSERT_TRUE(std::regex_search(cmake_text, m, std::regex("project\\(pgksi VERSION ([0-9.]+)")));
  EXPECT_EQ(lines[0], "pgksi " + m[1].str());
}

// Every command's help: usage as "pgksi COMMAND", 80 columns at most, the
// same from `pgksi help COMMAND` and `--help`, --db from PGKSI_DB said.
TEST_F(CommandLineTest, HelpOfEveryCommand) {
  std::vector<std::vector<std::string>> asked = {{"help"}};
  for (const std::string& c : kCommands) asked.push_back({"help", c});
  for (const std::vector<std::string>& args : asked) {
    const Exit e = Pgksi(args);
    ASSERT_EQ(e.code, 0) << e.err;
    const std::string name = args.size() == 1 ? "" : args[1];
    for (const std::string& line : Lines(e.out)) {
      EXPECT_LE(line.size(), 80u) << name << ": " << line;
    }
    const std::string usage = name.empty() ? "Usage: pgksi COMMAND" : "Usage: pgksi " + name;
    EXPECT_NE(e.out.find(usage), std::string::npos) << e.out;
    if (name.empty()) continue;
    EXPECT_EQ(Pgksi({name, "--help"}).out, e.out);
    if (e.out.find("--db TEXT") != std::string::npos) {
      EXPECT_NE(e.out.find("PGKSI_DB"), std::string::npos) << name;
    }
  }
}

// The table of `pgksi help` is the one of docs/cli.md.
TEST_F(CommandLineTest, ExitCodesOfTheHelpAreThoseOfTheDocs) {
  const Exit help = Pgksi({"help"});
  std::ifstream doc(std::string(PGKSI_SOURCE_DIR) + "/docs/cli.md");
  std::stringstream text;
  text << doc.rdbuf();
  std::vector<std::string> codes;
  const std::regex entry("^  ([0-9]+) +(.*)$");
  std::smatch m;
  for (const std::string& line : Lines(help.out)) {
    if (std::regex_match(line, m, entry)) {
      codes.push_back(m[1]);
      EXPECT_NE(text.str().find("| " + m[1].str() + " | " + m[2].str()), std::string::npos) << line;
    }
  }
  EXPECT_EQ(codes, (std::vector<std::string>{"0", "1", "2", "3", "4", "130", "143"}));
}

TEST_F(CommandLineTest, DatabaseFromTheEnvironmentWhenDbIsLeftOut) {
  const std::string db = Payroll();
  ::setenv("PGKSI_DB", db.c_str(), 1);
  const Exit from_env = Pgksi({"periods", "--type", "QUI"});
  const Exit schedule = Pgksi({"schedule", "--loan", "PR-1", "--periods", "1"});
  ::setenv("PGKSI_DB", PathOf("missing.db").c_str(), 1);
  const Exit given = Pgksi({"periods", "--db", db, "--type", "QUI"});  // --db wins
  ::unsetenv("PGKSI_DB");
  EXPECT_EQ(from_env.code, 0) << from_env.err;
  EXPECT_EQ(given.code, 0) << given.err;
  EXPECT_EQ(from_env.out, given.out);
  EXPECT_NE(from_env.out.find("P2"), std::string::npos);
  EXPECT_EQ(schedule.code, 0) << schedule.err;
}

// A connection text with a password, in any form that libpq reads, is
// refused by every command before it connects (exit 2), and no output of
// any command, --json or not, holds the secret; one without a password is
// shown as libpq read it.
TEST_F(CommandLineTest, ConnectionTextsWithPasswordsAreRefusedAndNeverShown) {
  const std::string csv = WriteFile("tnm.csv", "CODIGO,DESCRIPCION,DIAS,FAC_SEG,DIV_SEG\n");
  const std::vector<std::vector<std::string>> commands = {
      {"periods", "--json"},
      {"run", "--period", "P1", "--json"},
      {"run", "--period", "P1", "--shard", "1/3", "--jobs", "2"},
      {"post", "--period", "P1", "--json"},
      {"reopen", "--period", "P1"},
      {"import", "TNM", csv},
      {"export", "TNM"},
      {"check", "--json"},
      {"demo", "--loans", "3"},
      {"report", "--period", "P1", "--html", PathOf("r.html")},
  };
  const char* hostile[] = {
      "postgresql://u:s3cr?t@127.0.0.1/db",
      "postgresql://127.0.0.1/db?user=u&%70assword=s3cr?t",
      "host=127.0.0.1 password=abc\\ s3cr?t",
      "host=127.0.0.1 password='s3cr?t' dbname=db",
      "postgresql://u:s3cr%3Ft@h1,h2:5433/db?target_session_attrs=read-write",
      "host=127.0.0.1 s3cr?t",
  };
  for (const char* text : hostile) {
    for (const std::vector<std::string>& command : commands) {
      std::vector<std::string> args = command;
      args.insert(args.begin() + 1, {"--db", text});
      SCOPED_TRACE(text + (" " + args.front()));
      const Exit e = Pgksi(args);
      EXPECT_EQ(e.code, 2) << e.err;
      EXPECT_EQ((e.out + e.err).find("s3cr"), std::string::npos) << e.out << e.err;
    }
    ::setenv("PGKSI_DB", text, 1);
    const Exit from_env = Pgksi({"periods"});
    ::unsetenv("PGKSI_DB");
    EXPECT_EQ(from_env.code, 2) << from_env.err;
    EXPECT_EQ((from_env.out + from_env.err).find("s3cr"), std::string::npos) << from_env.err;
  }
#ifdef PGKSI_WITH_POSTGRES
  // Nothing listens on port 1 of the loopback: the text is shown as read.
  const Exit shown = Pgksi(
      {"periods", "--db", "postgresql://pay@127.0.0.1:1/payroll?connect_timeout=5"});
  EXPECT_EQ(shown.code, 1) << shown.err;
  EXPECT_THAT(shown.err, ::testing::HasSubstr(
                             "pgksi periods: host=127.0.0.1 port=1 dbname=payroll user=pay "
                             "connect_timeout=5: cannot connect to the server"));
#endif
}

// Each --json summary read back, and checked against the database or the
// text form of the same command.
TEST_F(CommandLineTest, JsonSummaries) {
  const std::string db = Payroll();
  const Exit run = Pgksi({"run", "--db", db, "--period", "P1", "--json"});
  ASSERT_EQ(run.code, 0) << run.err;
  ASSERT_EQ(Lines(run.out).size(), 1u);
  const Json r = Json::parse(run.out);
  EXPECT_EQ(r["period"], "P1");
  EXPECT_EQ(r["payroll_type"], "QUI");
  EXPECT_EQ(r["interest_method"], "D");
  EXPECT_TRUE(r["currency"].is_null());  // the fixture's META names none
  EXPECT_EQ(r["money_decimals"], 2);
  EXPECT_EQ(r["dry_run"], false);
  EXPECT_EQ(r["loans_seen"], testing::kFixtureLoans.size());
  EXPECT_EQ(r["run_id"].get<std::int64_t>(),
            std::stoll(testing::Rows(db, "SELECT MAX(ID) FROM RUN").at(0)));
  std::int64_t rows = 0;
  for (const auto& [code, total] : r["concepts"].items()) rows += total["rows"].get<std::int64_t>();
  EXPECT_EQ(r["rows"], rows);
  EXPECT_EQ(std::to_string(rows), testing::Rows(db, "SELECT COUNT(*) FROM RESULT").at(0));

  const Exit post = Pgksi({"post", "--db", db, "--period", "P1", "--json"});
  ASSERT_EQ(post.code, 0) << post.err;
  const Json p = Json::parse(post.out);
  EXPECT_EQ(p["period"], "P1");
  EXPECT_EQ(p["run_id"], r["run_id"]);
  EXPECT_EQ(p["f_fin"], "2025-03-15");
  EXPECT_EQ(p["money_decimals"], 2);
  EXPECT_EQ(p["small_balances"].get<std::size_t>(), p["small_balance_loans"].size());

  const Exit periods = Pgksi({"periods", "--db", db, "--json"});
  ASSERT_EQ(periods.code, 0) << periods.err;
  const Json list = Json::parse(periods.out)["periods"];
  ASSERT_EQ(list.size(), 3u);
  for (const Json& period : list) {
    if (period["code"] == "P1") {
      EXPECT_EQ(period["state"], "posted");
      EXPECT_EQ(period["run"]["id"], r["run_id"]);
      EXPECT_EQ(period["post"]["run"], r["run_id"]);
    } else {
      EXPECT_EQ(period["state"], "open");
      EXPECT_TRUE(period["run"].is_null());
      EXPECT_TRUE(period["post"].is_null());
    }
  }

  // A warning made on purpose: an installment mode other than A or V.
  testing::Exec(db, "UPDATE MSP SET TP_CUOTA = 'Z' WHERE N_PRESTAMO = 'PR-2'");
  const Exit text = Pgksi({"check", "--db", db});
  const Exit check = Pgksi({"check", "--db", db, "--json"});
  EXPECT_EQ(check.code, text.code);
  EXPECT_EQ(check.code, 1);
  const Json c = Json::parse(check.out);
  EXPECT_TRUE(c["period"].is_null());
  std::vector<std::string> lines;
  for (const Json& problem : c["problems"])
    lines.push_back("problem: " + problem["message"].get<std::string>());
  for (const Json& warning : c["warnings"])
    lines.push_back("warning: " + warning["message"].get<std::string>());
  EXPECT_EQ(lines, Lines(text.out));
  ASSERT_FALSE(c["warnings"].empty());
  EXPECT_EQ(c["warnings"][0]["table"], "MSP");
}

}  // namespace
}  // namespace pgksi::payroll
