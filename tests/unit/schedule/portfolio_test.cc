// The forecast of a whole portfolio against the schedules of its loans one by
// one, the same figures for every number of jobs, and the loans it leaves out.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <sstream>
#include <string>
#include <tuple>

#include "base/values.h"
#include "call/plugin.h"
#include "schedule/portfolio.h"
#include "schedule/portfolio_format.h"
#include "schedule/schedule.h"
#include "store/database.h"
#include "tests/e2e/engine_fixture.h"

namespace pgksi::payroll::testing {
namespace {

constexpr int kPeriods = 5;

class PortfolioTest : public EngineTest {
 protected:
  // A demo payroll of `loans` loans of every payroll type.
  std::string Demo(int loans) {
    const std::string path = PathOf("demo.db");
    const Exit made = Pgksi({"demo", "--db", path, "--loans", std::to_string(loans)});
    EXPECT_EQ(made.code, 0) << made.err;
    return path;
  }

  Forecast Run(const std::string& path, int jobs, std::ostream* detail = nullptr,
               std::optional<std::string> type = std::nullopt) {
    ForecastOptions options;
    options.periods = kPeriods;
    options.jobs = jobs;
    options.detail = detail;
    options.payroll_type = std::move(type);
    return ForecastPortfolio(path, LoadPlugin(BinaryPath("libpgksi.so")), options);
  }
};

// Every period's sums are those of the loans' own schedules, projected one
// at a time by the code of `pgksi schedule`, and the detail holds each of
// their rows.
TEST_F(PortfolioTest, SumsTheSchedulesOfItsLoans) {
  const std::string path = Demo(400);
  std::ostringstream detail;
  const Forecast forecast = Run(path, 1, &detail);

  struct Sums {
    std::int64_t loans = 0, charged = 0, held = 0, paid_off = 0;
    double interest = 0, capital = 0, insurance = 0, balance = 0;
  };
  std::map<std::pair<std::string, std::string>, Sums> expected;  // (type, period)
  std::int64_t projected = 0, already = 0, rows = 0;
  Database db = Database::Open(path, {.mode = OpenMode::kRead});
  const EntryPoint pgksi = LoadPlugin(BinaryPath("libpgksi.so"));
  std::vector<std::string> loans;
  {
    Statement msp(db, "SELECT N_PRESTAMO FROM MSP ORDER BY N_PRESTAMO");
    while (msp.Step()) loans.emplace_back(msp.Text(0));
  }
  ScheduleLimits limits;
  limits.periods = kPeriods;
  for (const std::string& loan : loans) {
    const LoanSchedule s = ScheduleDatabaseLoan(db, pgksi, loan, std::nullopt, limits);
    if (s.schedule.end == ScheduleEnd::kAlreadyPaidOff) {
      ++already;
      continue;
    }
    ++projected;
    double balance = s.schedule.balance_before;
    for (const ForecastPeriod& fp : forecast.periods) {
      if (fp.payroll_type != *s.payroll_type) continue;
      Sums& e = expected[{fp.payroll_type, fp.period.code}];
      const ProjectedPeriod* p = nullptr;
      for (const ProjectedPeriod& q : s.schedule.periods) {
        if (q.period.code == fp.period.code) p = &q;
      }
      if (p) {
        ++e.loans;
        e.charged += p->rows.empty() ? 0 : 1;
        e.held += p->held_back ? 1 : 0;
        e.paid_off += s.schedule.paid_off == p->period.code ? 1 : 0;
        e.interest += p->interest;
        e.capital += p->capital;
        e.insurance += p->insurance;
        balance = p->balance_after;
        rows += static_cast<std::int64_t>(p->rows.size());
      }
      e.balance += balance;
    }
  }
  EXPECT_EQ(forecast.loans, projected);
  EXPECT_EQ(forecast.already_paid_off, already);
  EXPECT_EQ(forecast.skipped, 0);
  ASSERT_EQ(forecast.periods.size(), expected.size());
  for (const ForecastPeriod& p : forecast.periods) {
    SCOPED_TRACE(p.payroll_type + " " + p.period.code);
    const Sums& e = expected[{p.payroll_type, p.period.code}];
    EXPECT_EQ(p.loans, e.loans);
    EXPECT_EQ(p.charged, e.charged);
    EXPECT_EQ(p.held_back, e.held);
    EXPECT_EQ(p.paid_off, e.paid_off);
    // Added in another order (chunk by chunk): equal up to the last bits.
    EXPECT_NEAR(p.interest, e.interest, 1e-9 * std::abs(e.interest) + 1e-9);
    EXPECT_NEAR(p.capital, e.capital, 1e-9 * std::abs(e.capital) + 1e-9);
    EXPECT_NEAR(p.insurance, e.insurance, 1e-9 * std::abs(e.insurance) + 1e-9);
    EXPECT_NEAR(p.balance_after, e.balance, 1e-9 * std::abs(e.balance) + 1e-9);
  }
  // The header line, then one line a row.
  std::int64_t lines = 0;
  for (char c : detail.str()) lines += c == '\n' ? 1 : 0;
  EXPECT_EQ(lines, rows + 1);
  EXPECT_EQ(detail.str().substr(0, detail.str().find('\n')),
            "period,payroll_type,employee,loan,concept,amount,rule,balance_after\r");
}

// Jobs take chunks in turn, and the chunks' sums are added in chunk order:
// the forecast and its detail are the same bytes whatever the number of
// jobs, and one payroll type's forecast is its part of the whole.
TEST_F(PortfolioTest, SameFiguresForEveryNumberOfJobs) {
  const std::string path = Demo(2600);  // more than one chunk of each payroll type
  std::ostringstream detail_one;
  const Forecast one = Run(path, 1, &detail_one);
  for (int jobs : {2, 3, 8}) {
    SCOPED_TRACE(jobs);
    std::ostringstream detail;
    const Forecast many = Run(path, jobs, &detail);
    EXPECT_EQ(ForecastJson(many), ForecastJson(one));
    EXPECT_TRUE(detail.str() == detail_one.str());
  }
  // Over an open connection (the service's): the same figures, in one job
  // and never more, since more would be forked from the caller.
  {
    Database db = Database::Open(path, {.mode = OpenMode::kRead});
    const EntryPoint pgksi = LoadPlugin(BinaryPath("libpgksi.so"));
    ForecastOptions options;
    options.periods = kPeriods;
    std::ostringstream detail;
    options.detail = &detail;
    EXPECT_EQ(ForecastJson(ForecastPortfolio(db, pgksi, options)), ForecastJson(one));
    EXPECT_TRUE(detail.str() == detail_one.str());
    options.jobs = 2;
    options.detail = nullptr;
    try {
      ForecastPortfolio(db, pgksi, options);
      ADD_FAILURE() << "a forecast over an open connection was forked into jobs";
    } catch (const Error& e) {
      EXPECT_EQ(e.kind(), ErrorKind::kBadInput);
      EXPECT_NE(std::string(e.what()).find("one job"), std::string::npos) << e.what();
    }
  }
  const Forecast qui = Run(path, 2, nullptr, "QUI");
  std::vector<ForecastPeriod> whole_qui;
  for (const ForecastPeriod& p : one.periods) {
    if (p.payroll_type == "QUI") whole_qui.push_back(p);
  }
  ASSERT_EQ(qui.periods.size(), whole_qui.size());
  for (std::size_t i = 0; i < whole_qui.size(); ++i) {
    EXPECT_EQ(qui.periods[i].period.code, whole_qui[i].period.code);
    EXPECT_EQ(qui.periods[i].capital, whole_qui[i].capital);
    EXPECT_EQ(qui.periods[i].balance_after, whole_qui[i].balance_after);
  }
}

// A loan that a run would reject is left out and named; an unknown payroll
// type and a forecast without periods are refused; the command refuses
// --all without --periods and --jobs without --all.
TEST_F(PortfolioTest, LeavesOutRejectedLoansAndRefusesBadRequests) {
  const std::string path = Demo(200);
  {
    Database db = Database::Open(path);
    db.Exec(
        "INSERT INTO LIB (EMPLEADO, N_PRESTAMO, FECHA, VALOR, APLICADO, MARCA) "
        "SELECT EMPLEADO, N_PRESTAMO, '2025-02-30', 1, 0, '' FROM MSP "
        "WHERE N_PRESTAMO = (SELECT MIN(N_PRESTAMO) FROM MSP)");
  }
  const Forecast forecast = Run(path, 2);
  EXPECT_EQ(forecast.skipped, 1);
  ASSERT_EQ(forecast.first_skipped.size(), 1u);
  EXPECT_NE(forecast.first_skipped[0].reason.find("2025-02-30"), std::string::npos)
      << forecast.first_skipped[0].reason;
  EXPECT_NE(ForecastTable(forecast).find("left out: loan " + forecast.first_skipped[0].n_prestamo),
            std::string::npos);

  try {
    Run(path, 1, nullptr, "NONE");
    ADD_FAILURE() << "an unknown payroll type was forecast";
  } catch (const Error& e) {
    EXPECT_EQ(e.kind(), ErrorKind::kBadInput);
    EXPECT_NE(std::string(e.what()).find("'NONE'"), std::string::npos) << e.what();
  }
  EXPECT_EQ(Pgksi({"schedule", "--db", path, "--all"}).code, 2);
  EXPECT_EQ(Pgksi({"schedule", "--db", path, "--loan", "X", "--jobs", "2"}).code, 2);
  const Exit csv = Pgksi({"schedule", "--db", path, "--all", "--periods", "2", "--csv"});
  ASSERT_EQ(csv.code, 0) << csv.err;
  EXPECT_EQ(csv.out.substr(0, csv.out.find('\n')),
            "payroll_type,period,f_ini,f_fin,generated,loans,charged,held_back,paid_off,"
            "interest,capital,insurance,balance_after\r");
}

// The forecast's codes are texts, guarded against spreadsheets as every CSV
// of the engine guards them (a generated period +2026-01-1 would read as a
// sum); its counts and amounts, a negative one too, are written unguarded,
// the amounts in the currency's minor units.
TEST(ForecastCsvTest, CodesAreGuardedAndFiguresWrittenAsTheyAre) {
  Forecast forecast;
  ForecastPeriod& p = forecast.periods.emplace_back();
  p.payroll_type = "=T";
  p.period = {"+2026-01-1", ParseIsoDate("2026-01-01"), ParseIsoDate("2026-01-15"), true};
  p.loans = 3;
  p.interest = -5;
  const std::string csv = ForecastCsv(forecast);
  EXPECT_EQ(csv.substr(csv.find('\n') + 1),
            "'=T,'+2026-01-1,2026-01-01,2026-01-15,1,3,0,0,0,-5.00,0.00,0.00,0.00\r\n");
}

}  // namespace
}  // namespace pgksi::payroll::testing
