// The checks of a payroll as a whole (input/checks.h): what each finds and
// says, `pgksi check`'s exit codes, and how a run refuses problems and goes
// past warnings.
#include <string>
#include <vector>

#include "input/checks.h"
#include "store/database.h"
#include "tests/e2e/engine_fixture.h"

namespace pgksi::payroll {
namespace {

using testing::Contains;
using testing::DumpTables;
using testing::Exec;
using testing::Exit;
using testing::Rows;

// Turns findings into plain text so that a test can compare a whole list at once: a missing,
// extra, reordered or reworded finding all fail the same comparison, and the failure shows the
// sentences.
std::vector<std::string> Messages(const std::vector<Problem>& problems) {
  std::vector<std::string> out;
  for (const Problem& p : problems) out.push_back(p.Message());
  return out;
}

// Lines of `text` that start with `prefix`.
std::vector<std::string> LinesStarting(const std::string& text, const std::string& prefix) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    // Text whose last line has no newline still yields that line: for "a\nb" the second search
    // finds nothing, end becomes 3, "b" is taken, and start moves to 4, which ends the loop.
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(start, end - start);
    // An empty prefix matches each line, blank ones too, so LinesStarting(s, "") simply splits the
    // text; the comparison of run summaries below relies on this.
    if (line.starts_with(prefix)) out.push_back(line);
    start = end + 1;
  }
  return out;
}

class ChecksTest : public testing::EngineTest {
 protected:
  // Builds a fresh fixture, applies the SQL of one case to it and calls CheckPayroll directly,
  // without the command line. With no type given, the loans and periods of both payroll types are
  // checked.
  PayrollChecks CheckFixture(const std::string& sql,
                             const std::optional<std::string>& type = std::nullopt) {
    // Each call works on the same path, so the database of the call before is removed first;
    // otherwise the edits of one case could show up in the findings of the next. Removing a file
    // that does not exist is no error, which covers the first call.
    std::filesystem::remove(PathOf("payroll.db"));
    const std::string path = NewFixture();
    if (!sql.empty()) Exec(path, sql);
    // Opened only after the edits are written, and for reading, which is all the check needs.
    Database db = Database::Open(path, {.mode = OpenMode::kRead});
    return CheckPayroll(db, type);
  }
};

TEST_F(ChecksTest, EachImpossibleOrImplausibleRowIsFoundOnceWithItsMessage) {
  // The fixture itself is clean: its two payroll types' periods overlap
  // each other, but each type's periods follow one another.
  const PayrollChecks clean = CheckFixture("");
  // The message after << is evaluated only when the expectation fails, that is when the list is
  // not empty, so front() has an element to return.
  EXPECT_TRUE(clean.problems.empty()) << Messages(clean.problems).front();
  EXPECT_TRUE(clean.warnings.empty()) << Messages(clean.warnings).front();

  // Each case names its edit and both complete lists of findings; an empty list asserts that
  // nothing of that kind is reported. The day counts in the gap messages are days left uncovered,
  // not the difference of the dates: P1 ends on 03-15 and P2 starts on 03-20, so 16 to 19 are
  // missing and the message says 4. In the long period case, P1 and P2 are each reported against
  // P0, so a period has to be compared with more than its immediate predecessor.
  struct Case {
    const char* what;
    std::string sql;
    std::vector<std::string> problems;
    std::vector<std::string> warnings;
  } cases[] = {
      {"ends before it starts",
       "UPDATE CPR SET F_FIN = '2025-03-10' WHERE CODIGO = 'P2'",
       {"CPR 'P2' F_FIN: 2025-03-10 is before F_INI 2025-03-16: the period ends before it "
        "starts"},
       {}},
      {"overlap of one day",
       "UPDATE CPR SET F_INI = '2025-03-15' WHERE CODIGO = 'P2'",
       {"CPR 'P2' F_INI: period 'P2' (2025-03-15 to 2025-03-31) overlaps period 'P1' "
        "(2025-03-01 to 2025-03-15) of payroll type 'QUI': 2025-03-15 is in both"},
       {}},
      {"a long period over two short ones",
       "INSERT INTO CPR (CODIGO, TIPO_NOMINA, F_INI, F_FIN) "
       "VALUES ('P0', 'QUI', '2025-02-01', '2025-04-30')",
       {"CPR 'P1' F_INI: period 'P1' (2025-03-01 to 2025-03-15) overlaps period 'P0' "
        "(2025-02-01 to 2025-04-30) of payroll type 'QUI': 2025-03-01 to 2025-03-15 are in both",
        "CPR 'P2' F_INI: period 'P2' (2025-03-16 to 2025-03-31) overlaps period 'P0' "
        "(2025-02-01 to 2025-04-30) of payroll type 'QUI': 2025-03-16 to 2025-03-31 are in "
        "both"},
       {}},
      {"a payroll type with a trailing blank is the same type",
       "INSERT INTO CPR (CODIGO, TIPO_NOMINA, F_INI, F_FIN) "
       "VALUES ('P3', 'QUI ', '2025-04-02', '2025-04-15')",
       {},
       {"CPR 'P3' F_INI: period 'P3' (2025-04-02 to 2025-04-15) starts 1 day after period "
        "'P2' (2025-03-16 to 2025-03-31) of payroll type 'QUI ' ends: 2025-04-01 is in no "
        "period"}},
      {"gap of days",
       "UPDATE CPR SET F_INI = '2025-03-20' WHERE CODIGO = 'P2'",
       {},
       {"CPR 'P2' F_INI: period 'P2' (2025-03-20 to 2025-03-31) starts 4 days after period "
        "'P1' (2025-03-01 to 2025-03-15) of payroll type 'QUI' ends: 2025-03-16 to 2025-03-19 "
        "are in no period"}},
      {"no balance row",
       "DELETE FROM SLD WHERE N_PRESTAMO = 'PR-3'",
       {},
       {"SLD 'PR-3', 'CAP': no balance row: loan 'PR-3' has none for the capital concept "
        "'CAP' of its concept 'PRE' (CMP CPT_CAPITAL), and the plug-in reads its balance as 0"}},
      {"a balance of another concept only",
       "UPDATE SLD SET CONCEPTO = 'KAN' WHERE N_PRESTAMO = 'PR-3'",
       {},
       {"SLD 'PR-3', 'CAP': no balance row: loan 'PR-3' has none for the capital concept "
        "'CAP' of its concept 'PRE' (CMP CPT_CAPITAL), and the plug-in reads its balance as 0"}},
      {"modes are compared as stored",
       "UPDATE MSP SET TP_CUOTA = 'a' WHERE N_PRESTAMO = 'PR-1';"
       "UPDATE MSP SET TP_CUOTA = '' WHERE N_PRESTAMO = 'PR-4'",
       {},
       {"MSP 'PR-1' TP_CUOTA: 'a' is not an installment mode (A or V): the plug-in charges no "
        "interest in another mode",
        "MSP 'PR-4' TP_CUOTA: '' is not an installment mode (A or V): the plug-in charges no "
        "interest in another mode"}},
      {"a rate of 100 is plausible, one above it not",
       "UPDATE MSP SET TASA = 100 WHERE N_PRESTAMO = 'PR-1';"
       "UPDATE MSP SET TASA = 100.5 WHERE N_PRESTAMO = 'PR-2'",
       {},
       {"MSP 'PR-2' TASA: 100.5 is above 100, the highest plausible yearly rate (per cent)"}},
      {"installments of 0 and less",
       "UPDATE MSP SET CUOTA = 0 WHERE N_PRESTAMO = 'PR-1';"
       "UPDATE MSP SET CUOTA = -0.5 WHERE N_PRESTAMO = 'PR-2'",
       {},
       {"MSP 'PR-1' CUOTA: 0 is not above 0: the installment deducts nothing",
        "MSP 'PR-2' CUOTA: -0.5 is not above 0: the installment deducts nothing"}},
      {"insured loans of a payroll type without a divisor",
       "UPDATE TNM SET DIV_SEG = 0 WHERE CODIGO = 'QUI'",
       {},
       {"MSP 'PR-1' TASA_SEG: 1.5 insures the loan, but its payroll type 'QUI' has DIV_SEG 0 "
        "(TNM), and the plug-in charges it no premium",
        "MSP 'PR-3' TASA_SEG: 1 insures the loan, but its payroll type 'QUI' has DIV_SEG 0 "
        "(TNM), and the plug-in charges it no premium"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new fixture for each case, so a case can be added, removed or moved without changing what
    // the others find.
    const PayrollChecks found = CheckFixture(c.sql);
    // Both lists are compared in each case, so an edit meant to cause a warning also proves that
    // it causes no problem, and the reverse. P2 ending on 03-10, for example, must give the one
    // message about its own dates and no overlap with P1.
    EXPECT_EQ(Messages(found.problems), c.problems);
    EXPECT_EQ(Messages(found.warnings), c.warnings);
  }
}

TEST_F(ChecksTest, APayrollTypeIsCheckedAlone) {
  // MM-1 is of MEN; the periods of MEN overlap nothing of theirs.
  const std::string sql =
      "UPDATE MSP SET TASA = 150 WHERE N_PRESTAMO = 'MM-1';"
      "INSERT INTO CPR (CODIGO, TIPO_NOMINA, F_INI, F_FIN) "
      "VALUES ('M0', 'MEN', '2025-03-31', '2025-04-29')";
  // Neither edit may reach QUI: the rate belongs to a loan of MEN, and M0 shares 2025-03-31 with
  // P2 of QUI, which is no overlap because periods are compared only within their payroll type.
  EXPECT_EQ(Messages(CheckFixture(sql, "QUI").warnings), std::vector<std::string>{});
  EXPECT_EQ(Messages(CheckFixture(sql, "QUI").problems), std::vector<std::string>{});
  const PayrollChecks men = CheckFixture(sql, "MEN");
  // The inserted M0 collides with the period MEN already has, which counts as one problem, not one
  // for each of the two periods.
  EXPECT_EQ(men.problems.size(), 1u);
  EXPECT_EQ(Messages(men.warnings),
            std::vector<std::string>{"MSP 'MM-1' TASA: 150 is above 100, the highest plausible "
                                     "yearly rate (per cent)"});
  // Without a type the loan of MEN is found again, and the untouched loans of QUI add nothing.
  EXPECT_EQ(CheckFixture(sql).warnings.size(), 1u);
}

// The loans checked in parts, on connections of their own (as a run checks
// a large payroll type): the same findings in the same order as at once,
// wherever the parts' bounds fall among the loans that warn.
TEST_F(ChecksTest, CheckedInPartsFindsTheSameInTheSameOrder) {
  const std::string path = NewFixture();
  // Five different loans and one period are made to warn, by several of the checks, so that small
  // parts have bounds falling between loans with findings.
  Exec(path,
       "UPDATE MSP SET TASA = 150 WHERE N_PRESTAMO = 'PR-1';"
       "UPDATE MSP SET CUOTA = 0 WHERE N_PRESTAMO IN ('PR-2', 'PR-3');"
       "UPDATE MSP SET TP_CUOTA = 'x' WHERE N_PRESTAMO = 'PR-4';"
       "DELETE FROM SLD WHERE N_PRESTAMO = 'AN-1';"
       "UPDATE CPR SET F_INI = '2025-03-20' WHERE CODIGO = 'P2'");
  Database db = Database::Open(path);
  const PayrollChecks whole = CheckPayroll(db, "QUI");
  // The six are the rate of PR-1, the installments of PR-2 and PR-3, the mode of PR-4, the missing
  // balance of AN-1 and the gap before P2. Asserting the number keeps the comparisons below from
  // passing on two empty lists.
  ASSERT_EQ(whole.warnings.size(), 6u) << Messages(whole.warnings).front();
  LoanCaseReader reader(db);
  // P1 is a period of QUI, so the check in parts covers the same payroll type as the whole check
  // above.
  const PeriodCase period = reader.ReadPeriod("P1");
  // A size of 1 puts each loan in a part of its own; 2 and 3 shift the bounds to other places.
  for (const std::int64_t loans_a_part : {1, 2, 3}) {
    SCOPED_TRACE(loans_a_part);
    const PayrollChecks parts = CheckPayrollInParts(db, reader, period, loans_a_part);
    // The lists are compared in order, so findings joined in whatever order the parts finish would
    // fail here.
    EXPECT_EQ(Messages(parts.warnings), Messages(whole.warnings));
    EXPECT_EQ(Messages(parts.problems), Messages(whole.problems));
  }
}

// Findings go to standard output and the closing count to standard error, so the output of a clean
// payroll is empty. The exit code is 0 for no findings, 1 for findings of either kind and 2 when
// the check could not be made.
TEST_F(ChecksTest, CheckCommandPrintsEachFindingAndExitsByWhatItFound) {
  const std::string db = NewFixture();
  Exit clean = Pgksi({"check", "--db", db});
  EXPECT_EQ(clean.code, 0) << clean.err;
  EXPECT_EQ(clean.out, "");
  EXPECT_EQ(clean.err, "pgksi check: 0 problems, 0 warnings in the payroll\n");

  // One edit for each kind and each payroll type: MM-1 of MEN gives the warning, P2 of QUI the
  // problem. The check by period below depends on that split.
  Exec(db,
       "UPDATE MSP SET CUOTA = 0 WHERE N_PRESTAMO = 'MM-1';"
       "UPDATE CPR SET F_INI = '2025-03-14' WHERE CODIGO = 'P2'");
  Exit found = Pgksi({"check", "--db", db});
  EXPECT_EQ(found.code, 1);
  // The whole output is compared, so problems must come before warnings. P2 now starts on 03-14
  // and P1 ends on 03-15, hence two shared days.
  EXPECT_EQ(found.out,
            "problem: CPR 'P2' F_INI: period 'P2' (2025-03-14 to 2025-03-31) overlaps period "
            "'P1' (2025-03-01 to 2025-03-15) of payroll type 'QUI': 2025-03-14 to 2025-03-15 "
            "are in both\n"
            "warning: MSP 'MM-1' CUOTA: 0 is not above 0: the installment deducts nothing\n");
  // A period's check sees its own payroll type only.
  Exit men = Pgksi({"check", "--db", db, "--period", "M1"});
  // A warning alone is enough for exit code 1, though there is no problem in MEN.
  EXPECT_EQ(men.code, 1);
  EXPECT_EQ(LinesStarting(men.out, "problem: "), std::vector<std::string>{});
  EXPECT_EQ(LinesStarting(men.out, "warning: ").size(), 1u);
  EXPECT_EQ(men.err, "pgksi check: 0 problems, 1 warning in payroll type 'MEN' of period 'M1'\n");

  // A period or a database that is not there gives 2, so a script can tell it from a payroll with
  // findings.
  EXPECT_EQ(Pgksi({"check", "--db", db, "--period", "P9"}).code, 2);
  EXPECT_EQ(Pgksi({"check", "--db", PathOf("none.db")}).code, 2);
}

// META's money: a currency whose minor units differ from money_decimals,
// and one that is no ISO 4217 code, are warnings of check alone; a code it
// does not know the units of is taken as it is.
TEST_F(ChecksTest, CheckWarnsOfMoneyDecimalsThatAreNotTheCurrencys) {
  const std::string db = PathOf("kwd.db");
  ASSERT_EQ(Pgksi({"demo", "--db", db, "--empty", "--currency", "kwd"}).code, 0);
  // The lower case code given to demo is stored in capitals, and the number of decimals follows
  // from the currency: 3 for KWD.
  EXPECT_EQ(Rows(db, "SELECT NOMBRE || '=' || VALOR FROM META WHERE NOMBRE IN ('currency', "
                     "'money_decimals') ORDER BY NOMBRE"),
            (std::vector<std::string>{"currency=KWD", "money_decimals=3"}));
  EXPECT_EQ(Pgksi({"check", "--db", db}).code, 0);
  // Unlike the cases of CheckFixture, these edits add up in one database, so their order matters:
  // money_decimals stays 2 after the first case. The later two thus also show that 2 decimals are
  // not questioned when the units of the currency are unknown.
  struct Case {
    const char* sql;
    const char* warning;  // "" for none
  } cases[] = {
      {"UPDATE META SET VALOR = '2' WHERE NOMBRE = 'money_decimals'",
       "warning: META 'money_decimals' VALOR: 2 decimals, but KWD has 3 (its minor units in ISO "
       "4217): balances are kept, and amounts shown, to 2 decimals\n"},
      {"UPDATE META SET VALOR = 'dinar' WHERE NOMBRE = 'currency'",
       "warning: META 'currency' VALOR: 'dinar' is not an ISO 4217 currency code (three capital "
       "letters, such as USD): pages and summaries show it beside the amounts\n"},
      {"UPDATE META SET VALOR = 'XYZ' WHERE NOMBRE = 'currency'", ""},
  };
  for (const Case& c : cases) {
    Exec(db, c.sql);
    const Exit check = Pgksi({"check", "--db", db});
    EXPECT_EQ(check.out, c.warning) << c.sql;
    // The first character of an empty string is the terminating zero, so a case without a warning
    // expects exit code 0 and the others 1.
    EXPECT_EQ(check.code, *c.warning ? 1 : 0) << c.sql;
  }
  // The same kind of code that check only warns of once stored is refused by demo when it is given
  // as an option.
  EXPECT_EQ(Pgksi({"demo", "--db", PathOf("bad.db"), "--currency", "EURO"}).code, 2);
}

TEST_F(ChecksTest, RunTellsCountsAndStoresWarningsAndOtherwiseShowsAsBefore) {
  // The run of an unedited fixture serves as the baseline: its summary is what the summary with
  // warnings is built from below. It also fixes that without warnings nothing is told, no line is
  // added and RUN stores 0.
  const std::string clean = NewFixture("clean.db");
  Exit plain = Pgksi({"run", "--db", clean, "--period", "P1"});
  ASSERT_EQ(plain.code, 0) << plain.err;
  EXPECT_EQ(plain.err, "");
  EXPECT_FALSE(Contains(plain.out, "warnings"));
  EXPECT_EQ(Rows(clean, "SELECT WARNINGS FROM RUN"), std::vector<std::string>{"0"});

  // A gap after P1 and an implausible rate of a loan that P1 holds back:
  // neither changes what P1 calculates.
  const std::string db = NewFixture("warned.db");
  Exec(db,
       "UPDATE CPR SET F_INI = '2025-03-17' WHERE CODIGO = 'P2';"
       "UPDATE MSP SET TASA = 180 WHERE N_PRESTAMO = 'PR-2'");
  // The order is part of the expectation: the finding on the period comes before the one on the
  // loan.
  const std::vector<std::string> told = {
      "pgksi run: warning: CPR 'P2' F_INI: period 'P2' (2025-03-17 to 2025-03-31) starts 1 day "
      "after period 'P1' (2025-03-01 to 2025-03-15) of payroll type 'QUI' ends: 2025-03-16 is "
      "in no period",
      "pgksi run: warning: MSP 'PR-2' TASA: 180 is above 100, the highest plausible yearly rate "
      "(per cent)"};
  for (int run = 0; run < 2; ++run) {  // a rerun replaces the warnings
    Exit warned = Pgksi({"run", "--db", db, "--period", "P1"});
    ASSERT_EQ(warned.code, 0) << warned.err;
    EXPECT_EQ(LinesStarting(warned.err, "pgksi run: "), told);
    // The first summary is the plain one with one line more (a rerun finds
    // the loan fields filled).
    if (run == 0) {
      // The expected summary is the baseline with the warnings line put in just before the line of
      // rows, so any other difference between the two runs fails.
      std::string expected = plain.out;
      expected.insert(expected.find("  rows "),
                      "  warnings                 2  implausible input, run all the same "
                      "(told above; in WARNING)\n");
      // The elapsed time varies from run to run, so its line is dropped from both sides before
      // they are compared.
      auto without_elapsed = [](const std::string& s) {
        std::vector<std::string> lines = LinesStarting(s, "");
        std::erase_if(lines, [](const std::string& l) { return l.starts_with("  elapsed"); });
        return lines;
      };
      EXPECT_EQ(without_elapsed(warned.out), without_elapsed(expected));
    } else {
      // The count must still be 2 in the rerun, not 4.
      EXPECT_TRUE(Contains(warned.out, "\n  warnings                 2  "));
    }
    // The join has no condition, so each warning is paired with each stored run. Two rows, both
    // starting with 1, therefore prove that one run is stored and both warnings carry its ID;
    // warnings left over from the first run would add rows starting with 0. The message is stored
    // in pieces: table, key, column and the sentence.
    EXPECT_EQ(Rows(db, "SELECT RUN.ID = WARNING.RUN, WARNING.PERIODO, TABLA, CLAVE, COLUMNA, "
                       "PROBLEMA FROM WARNING JOIN RUN ORDER BY TABLA"),
              (std::vector<std::string>{
                  "1|P1|CPR|'P2'|F_INI|period 'P2' (2025-03-17 to 2025-03-31) starts 1 day "
                  "after period 'P1' (2025-03-01 to 2025-03-15) of payroll type 'QUI' ends: "
                  "2025-03-16 is in no period",
                  "1|P1|MSP|'PR-2'|TASA|180 is above 100, the highest plausible yearly rate "
                  "(per cent)"}));
    EXPECT_EQ(Rows(db, "SELECT WARNINGS FROM RUN"), std::vector<std::string>{"2"});
  }
}

TEST_F(ChecksTest, RunIsRefusedByAnImpossiblePeriodOfItsPayrollType) {
  const std::string db = NewFixture();
  // P2 overlaps P1: neither period of QUI runs; M1 of MEN does.
  Exec(db, "UPDATE CPR SET F_INI = '2025-03-10' WHERE CODIGO = 'P2'");
  // Taken after the edit and before any run, so that comparing it after each refusal shows that a
  // refused run leaves the tables as they were.
  const std::string before = DumpTables(db);
  for (const char* period : {"P1", "P2"}) {
    SCOPED_TRACE(period);
    Exit run = Pgksi({"run", "--db", db, "--period", period});
    EXPECT_EQ(run.code, 2);
    // P1 is refused with the same message as P2, although only the dates of P2 were edited: the
    // problem belongs to the payroll type, not to the period asked for.
    EXPECT_TRUE(Contains(run.err,
                         "pgksi run: CPR 'P2' F_INI: period 'P2' (2025-03-10 to 2025-03-31) "
                         "overlaps period 'P1' (2025-03-01 to 2025-03-15) of payroll type "
                         "'QUI': 2025-03-10 to 2025-03-15 are in both\n"));
    EXPECT_TRUE(Contains(run.err, "cannot be run: 1 problem(s)"));
    EXPECT_EQ(DumpTables(db), before);
  }
  // A period that ends before it starts: each of its dates is valid alone.
  Exec(db, "UPDATE CPR SET F_INI = '2025-03-16', F_FIN = '2025-03-01' WHERE CODIGO = 'P2'");
  Exit reversed = Pgksi({"run", "--db", db, "--period", "P2"});
  EXPECT_EQ(reversed.code, 2);
  // The prefix includes the table name, which leaves out the closing line on the refusal and keeps
  // just the findings on periods. There is exactly one, so the reversed P2 is not also reported as
  // overlapping P1.
  EXPECT_EQ(LinesStarting(reversed.err, "pgksi run: CPR"),
            std::vector<std::string>{"pgksi run: CPR 'P2' F_FIN: 2025-03-01 is before F_INI "
                                     "2025-03-16: the period ends before it starts"});
  // P2 is still reversed at this point, yet the period of MEN runs, because a run looks only at
  // the periods of its own payroll type.
  EXPECT_EQ(Pgksi({"run", "--db", db, "--period", "M1"}).code, 0);
}

}  // namespace
}  // namespace pgksi::payroll
