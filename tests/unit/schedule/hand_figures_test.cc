// A projection against figures worked out by hand from the rules, and the
// ends of a projection.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "call/plugin.h"
#include "schedule/format.h"
#include "schedule/schedule.h"
#include "store/database.h"
#include "tests/e2e/engine_fixture.h"

namespace pgksi::payroll::testing {
namespace {

// One monthly payroll type (TNM.DIAS 30, premium multiplier 1, divisor 30)
// with one period in CPR, January 2025: every later period is made from its
// rhythm (+2025-02 ... +2025-12). The loan L-1: installment 1000 in mode A,
// 18 % a year on the actual year (base J: 365 days in 2025), a balance of
// 12000, insurance 1.2 % of a value of 24000, amortized every 30 days (the
// payroll's own rhythm, so no payment control), no ledger rows, no last
// interest date (the day-count method takes the start, 16 December 2024)
// and an interest period of 40 days. L-2 is the same loan with an
// installment of 100, below its interest.
constexpr const char* kPayrollSql = R"sql(
INSERT INTO TNM (CODIGO, DESCRIPCION, DIAS, FAC_SEG, DIV_SEG) VALUES ('MEN', 'Mensual', 30, 1, 30);
INSERT INTO CPR (CODIGO, TIPO_NOMINA, F_INI, F_FIN) VALUES ('M1', 'MEN', '2025-01-01', '2025-01-31');
INSERT INTO CMP (CODIGO, DESCRIPCION, CPT_CAPITAL, CPT_INTERES, CPT_SEGURO, EXCLUIDO, TOPE_SEG)
  VALUES ('PRE', 'Préstamo', 'CAP', 'INT', 'SEG', 0, 0);
INSERT INTO MSP (N_PRESTAMO, EMPLEADO, CONCEPTO, TIPO_NOMINA, F_INICIO, VALOR, AMORTIZACION,
                 TP_CUOTA, TASA, PER_I, F_ULT_DSCTO, F_ULT_INT, CUOTA, TASA_SEG, BASE_INT) VALUES
  ('L-1', 'E-1', 'PRE', 'MEN', '2024-12-16', 24000, 30, 'A', 18, 40, '2024-12-31', NULL, 1000,
   1.2, 'J'),
  ('L-2', 'E-2', 'PRE', 'MEN', '2024-12-16', 24000, 30, 'A', 18, 40, '2024-12-31', NULL, 100,
   1.2, 'J');
INSERT INTO SLD (N_PRESTAMO, CONCEPTO, SALDO) VALUES ('L-1', 'CAP', 12000), ('L-2', 'CAP', 12000);
)sql";

struct Month {
  const char* code;
  double interest, capital, insurance, balance;
};

class ScheduleHandTest : public EngineTest {
 protected:
  std::string Payroll(const char* method) {
    Database db = NewDatabase();
    db.Exec(kPayrollSql);
    db.Exec(std::string("INSERT INTO VSV (NOMBRE, VALOR) VALUES ('MSP:TpCalcInt', '") + method +
            "')");
    return PathOf("payroll.db");
  }

  LoanSchedule Project(const std::string& path, const std::string& loan, ScheduleLimits limits) {
    Database db = Database::Open(path, {.mode = OpenMode::kRead});
    return ScheduleDatabaseLoan(db, LoadPlugin(BinaryPath("libpgksi.so")), loan, std::nullopt,
                                limits);
  }

  void ExpectMonths(const Schedule& s, const Month (&months)[12]) {
    ASSERT_EQ(s.periods.size(), 12u) << s.end_text;
    for (int i = 0; i < 12; ++i) {
      const ProjectedPeriod& p = s.periods[i];
      SCOPED_TRACE(p.period.code);
      EXPECT_EQ(p.period.code, months[i].code);
      EXPECT_FALSE(p.held_back);
      EXPECT_EQ(p.interest, months[i].interest);
      EXPECT_EQ(p.capital, months[i].capital);
      EXPECT_NEAR(p.insurance, months[i].insurance, 1e-12);
      EXPECT_EQ(p.balance_after, months[i].balance);
      // Rows in the plug-in's order, each under its concept; none of 0.
      std::string order;
      for (const CallResult::Row& row : p.rows) order += row.concept_code + " ";
      EXPECT_EQ(order, months[i].interest > 0 ? "INT CAP SEG " : "CAP SEG ");
    }
    EXPECT_EQ(s.end, ScheduleEnd::kPeriods);
    EXPECT_FALSE(s.paid_off);
  }
};

// Normal method. Each month the plug-in charges the interest of Dias days,
// Dias = the period's days capped at TNM.DIAS 30 (February: 28):
//   interest = round(balance × 18 / 100 / 365 × Dias)
//   capital  = 1000 − interest         (the balance is never below it here)
//   premium  = 1.2 / 100 × 24000 × Dias × 1 / (30 × 1000) = 0.0096 × Dias
//   Jan 12000 × 0.18/365 × 30 = 177.534  → 178, capital 822, balance 11178
//   Feb 11178 × 0.18/365 × 28 = 154.348  → 154, capital 846, balance 10332
//   Mar 10332 × 0.18/365 × 30 = 152.857  → 153, capital 847, balance  9485
//   Apr  9485 …                 140.326  → 140, capital 860, balance  8625
//   May  8625 …                 127.603  → 128, capital 872, balance  7753
//   Jun  7753 …                 114.702  → 115, capital 885, balance  6868
//   Jul  6868 …                 101.609  → 102, capital 898, balance  5970
//   Aug  5970 …                  88.323  →  88, capital 912, balance  5058
//   Sep  5058 …                  74.831  →  75, capital 925, balance  4133
//   Oct  4133 …                  61.146  →  61, capital 939, balance  3194
//   Nov  3194 …                  47.254  →  47, capital 953, balance  2241
//   Dec  2241 …                  33.155  →  33, capital 967, balance  1274
TEST_F(ScheduleHandTest, NormalMethodTwelveMonths) {
  const Month months[12] = {
      {"M1", 178, 822, 0.288, 11178},        {"+2025-02", 154, 846, 0.2688, 10332},
      {"+2025-03", 153, 847, 0.288, 9485},   {"+2025-04", 140, 860, 0.288, 8625},
      {"+2025-05", 128, 872, 0.288, 7753},   {"+2025-06", 115, 885, 0.288, 6868},
      {"+2025-07", 102, 898, 0.288, 5970},   {"+2025-08", 88, 912, 0.288, 5058},
      {"+2025-09", 75, 925, 0.288, 4133},    {"+2025-10", 61, 939, 0.288, 3194},
      {"+2025-11", 47, 953, 0.288, 2241},    {"+2025-12", 33, 967, 0.288, 1274},
  };
  ExpectMonths(Project(Payroll("N"), "L-1", {.periods = 12}).schedule, months);
}

// Day-count method. The first call fills the empty last interest date with
// the start, 2024-12-16 (a run saves it); interest is due when last interest
// date + 40 <= period end (+ 2 on 28 February), and then runs from the last
// interest date to the earlier of the period end and its first day + 29;
// the post moves the last interest date to the period end. Without interest
// the whole installment is capital.
//   Jan 16 Dec + 40 = 25 Jan <= 31 Jan: due; 16 Dec → 30 Jan = 45 days
//       12000 × 0.18/365 × 45 = 266.301 → 266, capital 734, balance 11266; date 31 Jan
//   Feb 31 Jan + 40 = 12 Mar > 2 Mar: none; capital 1000, balance 10266
//   Mar 12 Mar <= 31 Mar: due; 31 Jan → 30 Mar = 58 days
//       10266 × 0.18/365 × 58 = 293.636 → 294, capital 706, balance 9560; date 31 Mar
//   Apr 31 Mar + 40 = 10 May > 30 Apr: none; capital 1000, balance 8560
//   May due; 31 Mar → 30 May = 60 days: 8560 × … × 60 = 253.282 → 253, capital 747, 7813
//   Jun 31 May + 40 = 10 Jul: none; capital 1000, balance 6813
//   Jul due; 31 May → 30 Jul = 60: 6813 × … × 60 = 201.590 → 202, capital 798, 6015
//   Aug none; capital 1000, balance 5015
//   Sep due; 31 Jul → 30 Sep = 61: 5015 × … × 61 = 150.862 → 151, capital 849, 4166
//   Oct none; capital 1000, balance 3166
//   Nov due; 30 Sep → 30 Nov = 61: 3166 × … × 61 = 95.240 → 95, capital 905, 2261
//   Dec none; capital 1000, balance 1261
// The premium is that of the normal method.
TEST_F(ScheduleHandTest, DayCountMethodTwelveMonths) {
  const Month months[12] = {
      {"M1", 266, 734, 0.288, 11266},        {"+2025-02", 0, 1000, 0.2688, 10266},
      {"+2025-03", 294, 706, 0.288, 9560},   {"+2025-04", 0, 1000, 0.288, 8560},
      {"+2025-05", 253, 747, 0.288, 7813},   {"+2025-06", 0, 1000, 0.288, 6813},
      {"+2025-07", 202, 798, 0.288, 6015},   {"+2025-08", 0, 1000, 0.288, 5015},
      {"+2025-09", 151, 849, 0.288, 4166},   {"+2025-10", 0, 1000, 0.288, 3166},
      {"+2025-11", 95, 905, 0.288, 2261},    {"+2025-12", 0, 1000, 0.288, 1261},
  };
  ExpectMonths(Project(Payroll("D"), "L-1", {.periods = 12}).schedule, months);
}

// Continued to its end, L-1 pays off: the last period charges what is left.
TEST_F(ScheduleHandTest, EndsInThePeriodThatPaysItOff) {
  const LoanSchedule s = Project(Payroll("N"), "L-1", {});
  ASSERT_EQ(s.schedule.end, ScheduleEnd::kPaidOff) << s.schedule.end_text;
  // 1274 after December; January 2026: round(1274 × 0.18/365 × 30) = 19,
  // capital 981, balance 293; February: round(293 × 0.18/365 × 28) = 4, and
  // the payment is capped at 293 + 4: capital 293, balance 0.
  ASSERT_EQ(s.schedule.periods.size(), 14u);
  EXPECT_EQ(s.schedule.paid_off, "+2026-02");
  EXPECT_EQ(s.schedule.periods[12].capital, 981);
  EXPECT_EQ(s.schedule.periods[13].interest, 4);
  EXPECT_EQ(s.schedule.periods[13].capital, 293);
  EXPECT_EQ(s.schedule.periods[13].balance_after, 0);
}

// L-2's installment of 100 is below its interest (178 in January): the
// capital rule starts negative and charges nothing, period after period.
TEST_F(ScheduleHandTest, AnInstallmentBelowTheInterestStalls) {
  const LoanSchedule s = Project(Payroll("N"), "L-2", {});
  EXPECT_EQ(s.schedule.end, ScheduleEnd::kStalled);
  EXPECT_EQ(s.schedule.periods.size(), 60u);
  EXPECT_EQ(s.schedule.periods.back().balance_after, 12000);
  EXPECT_TRUE(Contains(s.schedule.end_text, "does not cover the interest")) << s.schedule.end_text;
  EXPECT_FALSE(s.schedule.paid_off);
}

// L-3 owes 724.83, all of it held by three marked ledger rows still pending
// (0.1 + 0.2 + 724.53, whose floating-point sum falls 1.1e-13 short): the
// capital rule charges nothing, so the interest and the premium come period
// after period and the loan stalls, its balance untouched.
TEST_F(ScheduleHandTest, PendingAmountsThatTakeTheWholeBalanceStall) {
  const std::string path = Payroll("N");
  Database::Open(path, {.mode = OpenMode::kWrite}).Exec(R"sql(
INSERT INTO MSP (N_PRESTAMO, EMPLEADO, CONCEPTO, TIPO_NOMINA, F_INICIO, VALOR, AMORTIZACION,
                 TP_CUOTA, TASA, PER_I, F_ULT_DSCTO, F_ULT_INT, CUOTA, TASA_SEG, BASE_INT) VALUES
  ('L-3', 'E-3', 'PRE', 'MEN', '2024-12-16', 24000, 30, 'A', 18, 40, '2024-12-31', NULL, 300,
   1.2, 'J');
INSERT INTO SLD (N_PRESTAMO, CONCEPTO, SALDO) VALUES ('L-3', 'CAP', 724.83);
INSERT INTO LIB (EMPLEADO, N_PRESTAMO, FECHA, VALOR, APLICADO, MARCA) VALUES
  ('E-3', 'L-3', '2024-10-01', 0.1, 0, 'X'), ('E-3', 'L-3', '2024-11-01', 0.2, 0, 'X'),
  ('E-3', 'L-3', '2024-12-01', 724.53, 0, 'X');
)sql");
  const LoanSchedule s = Project(path, "L-3", {});
  ASSERT_EQ(s.schedule.end, ScheduleEnd::kStalled) << s.schedule.end_text;
  ASSERT_EQ(s.schedule.periods.size(), 60u);
  for (const ProjectedPeriod& p : s.schedule.periods) {
    SCOPED_TRACE(p.period.code);
    EXPECT_EQ(p.capital, 0);
    EXPECT_GT(p.interest, 0);
    EXPECT_EQ(p.balance_after, 724.83);
  }
  EXPECT_TRUE(Contains(s.schedule.end_text, "pending")) << s.schedule.end_text;
  EXPECT_FALSE(Contains(s.schedule.end_text, "does not cover the interest"))
      << s.schedule.end_text;
  EXPECT_FALSE(s.schedule.paid_off);
}

// The command: the JSON is the library's, a bound is reported, refusals
// exit 2, and the database is left as it was.
TEST_F(ScheduleHandTest, CommandPrintsAndWritesNothing) {
  const std::string path = Payroll("D");
  const std::string before = DumpTables(path);

  const Exit json = Pgksi({"schedule", "--db", path, "--loan", "L-1", "--periods", "12", "--json"});
  ASSERT_EQ(json.code, 0) << json.err;
  EXPECT_EQ(json.out, ScheduleJson(Project(path, "L-1", {.periods = 12})));
  EXPECT_TRUE(Contains(json.out, R"("paid_off":null)"));

  const Exit table = Pgksi({"schedule", "--db", path, "--loan", "L-1", "--bound", "5"});
  ASSERT_EQ(table.code, 0) << table.err;
  EXPECT_TRUE(Contains(table.out, "+2025-05"));
  EXPECT_TRUE(Contains(table.out, "not paid off in 5 periods (the bound)"));

  // Amounts in minor units, a total the sum of its shown rows; --exact gives
  // the rows as the plug-in computed them.
  const Exit csv = Pgksi({"schedule", "--db", path, "--loan", "L-1", "--periods", "2", "--csv"});
  ASSERT_EQ(csv.code, 0) << csv.err;
  EXPECT_EQ(csv.out,
            "period,f_ini,f_fin,generated,held_back,interest,capital,insurance,total,"
            "balance_after\n"
            "M1,2025-01-01,2025-01-31,0,0,266.00,734.00,0.29,1000.29,11266.00\n"
            "'+2025-02,2025-02-01,2025-02-28,1,0,0.00,1000.00,0.27,1000.27,10266.00\n");
  const Exit exact =
      Pgksi({"schedule", "--db", path, "--loan", "L-1", "--periods", "2", "--csv", "--exact"});
  ASSERT_EQ(exact.code, 0) << exact.err;
  EXPECT_EQ(exact.out,
            "period,f_ini,f_fin,generated,held_back,interest,capital,insurance,total,"
            "balance_after\n"
            "M1,2025-01-01,2025-01-31,0,0,266,734,0.288,1000.288,11266\n"
            "'+2025-02,2025-02-01,2025-02-28,1,0,0,1000,0.2688,1000.2688,10266\n");
  EXPECT_EQ(Pgksi({"schedule", "--db", path, "--loan", "L-1", "--exact"}).code, 2);

  EXPECT_EQ(Pgksi({"schedule", "--db", path, "--loan", "NO-SUCH"}).code, 2);
  EXPECT_EQ(Pgksi({"schedule", "--db", path, "--loan", "L-1", "--from", "M9"}).code, 2);
  EXPECT_EQ(Pgksi({"schedule", "--db", path}).code, 2);
  EXPECT_EQ(DumpTables(path), before);

  // A posted first period is refused; by default the projection then starts
  // after it, from the rhythm.
  ASSERT_EQ(Pgksi({"run", "--db", path, "--period", "M1"}).code, 0);
  ASSERT_EQ(Pgksi({"post", "--db", path, "--period", "M1"}).code, 0);
  EXPECT_EQ(Pgksi({"schedule", "--db", path, "--loan", "L-1", "--from", "M1"}).code, 2);
  const LoanSchedule after = Project(path, "L-1", {.periods = 1});
  ASSERT_EQ(after.schedule.periods.size(), 1u);
  EXPECT_EQ(after.schedule.periods[0].period.code, "+2025-02");
  EXPECT_EQ(after.schedule.balance_before, 11266);
  EXPECT_EQ(after.schedule.periods[0].balance_after, 10266);
}

// A period whose CPR.ESTADO is 'posted ' (a blank after it, as a hand edit
// may leave it) is posted to schedule as it is to run and periods: the
// projection starts after it, from the balance its post left.
TEST_F(ScheduleHandTest, APeriodMarkedPostedWithATrailingBlankIsPosted) {
  const std::string path = Payroll("D");
  ASSERT_EQ(Pgksi({"run", "--db", path, "--period", "M1"}).code, 0);
  ASSERT_EQ(Pgksi({"post", "--db", path, "--period", "M1"}).code, 0);
  Exec(path, "UPDATE CPR SET ESTADO = 'posted ' WHERE CODIGO = 'M1'");
  ASSERT_EQ(Rows(path, "SELECT ESTADO FROM CPR"), std::vector<std::string>{"posted "});

  const Exit run = Pgksi({"run", "--db", path, "--period", "M1"});
  EXPECT_EQ(run.code, 2);
  EXPECT_TRUE(Contains(run.err, "period 'M1' is posted")) << run.err;
  const Exit periods = Pgksi({"periods", "--db", path, "--json"});
  ASSERT_EQ(periods.code, 0) << periods.err;
  EXPECT_TRUE(Contains(periods.out, R"("state":"posted")"));

  const Exit from = Pgksi({"schedule", "--db", path, "--loan", "L-1", "--from", "M1"});
  EXPECT_EQ(from.code, 2);
  EXPECT_TRUE(Contains(from.err, "period 'M1' is posted")) << from.err;
  const Exit csv = Pgksi({"schedule", "--db", path, "--loan", "L-1", "--periods", "1", "--csv"});
  ASSERT_EQ(csv.code, 0) << csv.err;
  EXPECT_EQ(csv.out,
            "period,f_ini,f_fin,generated,held_back,interest,capital,insurance,total,"
            "balance_after\n"
            "'+2025-02,2025-02-01,2025-02-28,1,0,0.00,1000.00,0.27,1000.27,10266.00\n");
}

// A case of `pgksi case` projects as the loan in the database does.
TEST_F(ScheduleHandTest, CaseProjectsAsTheDatabaseLoan) {
  const std::string path = Payroll("D");
  const Exit c = Pgksi({"case", "--db", path, "--period", "M1", "--loan", "L-1"});
  ASSERT_EQ(c.code, 0) << c.err;
  const std::string case_path = WriteFile("l1.json", c.out);
  const Exit from_case = Pgksi({"schedule", case_path, "--periods", "12", "--json"});
  ASSERT_EQ(from_case.code, 0) << from_case.err;
  std::string expected = ScheduleJson(Project(path, "L-1", {.periods = 12}));
  // The case knows neither the period's code nor the payroll type.
  auto replace = [&](const std::string& from, const std::string& to) {
    const std::size_t at = expected.find(from);
    ASSERT_NE(at, std::string::npos) << from;
    expected.replace(at, from.size(), to);
  };
  replace(R"("payroll_type":"MEN")", R"("payroll_type":null)");
  replace(R"("period":"M1")", R"("period":"case")");
  EXPECT_EQ(from_case.out, expected);
}

}  // namespace
}  // namespace pgksi::payroll::testing
