// pgksi explain: the diagnostic plug-in is the plug-in, observed; and the
// figures explain shows are the ones the plug-in's rows came from.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <regex>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "base/error.h"
#include "calc/numbers.h"
#include "commands/eval_command.h"
#include "commands/eval_outcome.h"
#include "exchange/case_reader.h"
#include "explain/explanation.h"
#include "explain/observed_call.h"

namespace pgksi::payroll {
namespace {

namespace fs = std::filesystem;

// Strings at namespace scope are initialized from top to bottom, so kBin has to stay above the two
// paths built from it.
const std::string kBin = std::string(PGKSI_BINARY_DIR) + "/bin/";
const std::string kPlugin = kBin + "libpgksi.so";
const std::string kDiagnostic = kBin + "libpgksi_explain.so";

// Reads in binary mode so that the bytes reach the case reader unchanged. A file that cannot be
// opened gives an empty string, not a failure at this point.
std::string ReadFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// What `pgksi eval` writes for `json` with the plug-in at `plugin`, and its
// exit code.
std::string Evaluate(const std::string& json, const std::string& plugin, int& code) {
  try {
    const EvalResult result = EvalCommand({.case_json = json, .plugin_path = plugin});
    code = result.status == CommandStatus::kStopped ? 3 : 0;
    return eval::FormatOutcome(result.outcome);
  } catch (const Error& e) {
    code = e.refused() ? 2 : 1;
    return "";
  }
}

// The extension alone is not enough: "a.expected.json" also ends in ".json" and is left out by its
// ".expected." part. Sorting gives a fixed order, since directory iteration promises none.
std::vector<fs::path> GoldenCases() {
  std::vector<fs::path> cases;
  for (const auto& e :
       fs::recursive_directory_iterator(fs::path(PGKSI_SOURCE_DIR) / "tests/golden/cases")) {
    const std::string name = e.path().filename().string();
    if (e.path().extension() == ".json" && name.find(".expected.") == std::string::npos) {
      cases.push_back(e.path());
    }
  }
  std::sort(cases.begin(), cases.end());
  return cases;
}

TEST(DiagnosticPlugin, GivesTheRowsTraceAndHostCallsOfThePluginForEveryGoldenCase) {
  const std::vector<fs::path> cases = GoldenCases();
  // With no cases found the loop below would pass without comparing anything.
  ASSERT_GT(cases.size(), 20u);
  for (const fs::path& p : cases) {
    SCOPED_TRACE(p.string());
    const std::string json = ReadFile(p);
    int code_plugin = -1, code_diagnostic = -1;
    const std::string plain = Evaluate(json, kPlugin, code_plugin);
    const std::string observed = Evaluate(json, kDiagnostic, code_diagnostic);
    EXPECT_EQ(code_plugin, code_diagnostic);
    EXPECT_EQ(plain, observed);
  }
}

TEST(DiagnosticPlugin, OnlyTheDiagnosticOneTakesAnObserver) {
  EXPECT_THROW(LoadDiagnosticPlugin(kPlugin), Error);
  const DiagnosticPlugin d = LoadDiagnosticPlugin(kDiagnostic);
  EXPECT_NE(d.pgksi, nullptr);
  EXPECT_NE(d.set_observer, nullptr);
}

// The explanation of a golden case, with the call it came from.
struct Explained {
  Loan loan;
  ObservedCall call;
  Explanation e;
  // A missing figure is recorded with ADD_FAILURE because ASSERT macros need a void function. The
  // 0 returned lets the remaining checks run.
  double Fig(const std::string& rule, const std::string& name) const {
    const Figure* f = e.figure(rule, name);
    if (f == nullptr) ADD_FAILURE() << "no figure " << rule << "." << name;
    return f ? f->value : 0;
  }
  std::optional<double> Row(const std::string& rule) const { return e.section(rule).row; }
};

// The steps depend on each other: the call is observed for the loan that was read, and the
// explanation is built from both, so Explain comes last.
Explained ExplainCase(const std::string& relative) {
  Explained x{ReadCase(ReadFile(fs::path(PGKSI_SOURCE_DIR) / "tests/golden/cases" / relative)),
              {}, {}};
  x.call = ObserveCall(x.loan, LoadDiagnosticPlugin(kDiagnostic));
  x.e = Explain(x.loan, x.call);
  return x;
}

TEST(ExplainInterest, FactorTimesRoundedBalanceRoundsToTheInterestRow) {
  for (const char* c : {"interest_normal/mode_a_period_of_15_days_three_rows.json",
                        "interest_daycount/base_j_takes_year_of_period_end_366_102.json"}) {
    SCOPED_TRACE(c);
    const Explained x = ExplainCase(c);
    ASSERT_TRUE(x.Row("interest").has_value());
    // The comparisons are exact, so each product here must group its operands as the calculation
    // does; another grouping can change the last bit. As an example, tasa 12, base_anual 360 and
    // dias_int 15 give a factor of about 0.005, and a saldo of 1000000 then gives about 5000
    // before rounding.
    const double product = x.Fig("interest", "saldo") * x.Fig("interest", "factor_int");
    EXPECT_EQ(x.Fig("interest", "saldo_por_factor"), product);
    EXPECT_EQ(calc::RoundWhole(product), *x.Row("interest"));
    EXPECT_EQ(x.Fig("interest", "interes"), *x.Row("interest"));
    EXPECT_EQ(x.Fig("interest", "saldo"),
              calc::RoundWhole(x.Fig("interest", "saldo_sld") - x.Fig("interest", "excluido")));
    EXPECT_EQ(x.Fig("interest", "factor_int"), x.Fig("interest", "tasa") / 100 /
                                                   x.Fig("interest", "base_anual") *
                                                   x.Fig("interest", "dias_int"));
  }
}

TEST(ExplainCapital, PendingIsTheSumOfTheCountedRowsAndTheCapitalIsTheRow) {
  const Explained x = ExplainCase("capital_ledger/applied_above_value_lowers_pending_750.json");
  const Section& s = x.e.section("capital");
  ASSERT_FALSE(s.ledger_rows.empty());
  double pending = 0;
  for (const LedgerRowSeen& r : s.ledger_rows) {
    // A row with more applied than its value lowers the total: 1000 less 250 makes 750, then 100
    // less 300 makes 550. A row not counted must show the total unchanged.
    if (r.counted) pending += r.valor - r.aplicado;
    EXPECT_EQ(r.pending_after, pending);
  }
  EXPECT_EQ(x.Fig("capital", "pendiente"), pending);
  EXPECT_EQ(x.Fig("capital", "pago_menos_interes"),
            x.Fig("interest", "pago") - x.Fig("interest", "interes"));
  ASSERT_TRUE(s.row.has_value());
  EXPECT_EQ(x.Fig("capital", "capital"), *s.row);
}

// The noise that summing the pending rows leaves is shown where it was cut,
// and only there.
TEST(ExplainCapital, ShowsTheNoiseOfThePendingSumOnlyWhereItWasCut) {
  for (const char* c : {"mends/pending_sum_noise_under_balance_724_83_no_capital_row.json",
                        "mends/pending_sum_noise_under_balance_87654_32_no_capital_row.json"}) {
    SCOPED_TRACE(c);
    const Explained x = ExplainCase(c);
    const double noise = x.Fig("capital", "ruido_suma");
    EXPECT_NE(noise, 0);
    EXPECT_EQ(noise, x.Fig("capital", "saldo") - x.Fig("capital", "pendiente"));
    EXPECT_EQ(x.Fig("capital", "capital"), 0);
    EXPECT_FALSE(x.Row("capital").has_value());
    const std::string text = ExplanationText(x.e);
    EXPECT_NE(text.find("left over by adding up the ledger rows, counted as 0"), std::string::npos)
        << text;
    EXPECT_NE(x.e.section("capital").outcome.find("not money"), std::string::npos);
  }
  for (const char* c : {"mends/pending_a_cent_under_balance_724_84_capital_0_010000000000104592.json",
                        "capital_ledger/pending_whole_balance_no_capital_row.json"}) {
    SCOPED_TRACE(c);
    const Explained x = ExplainCase(c);
    EXPECT_EQ(x.e.figure("capital", "ruido_suma"), nullptr);
    EXPECT_EQ(ExplanationText(x.e).find("adding up the ledger rows"), std::string::npos);
  }
}

TEST(ExplainInsurance, NumeratorOverDivisorIsTheInsuranceRow) {
  const Explained x = ExplainCase("interest_normal/mode_a_period_of_15_days_three_rows.json");
  ASSERT_TRUE(x.Row("insurance").has_value());
  EXPECT_EQ(x.Fig("insurance", "numerador") / x.Fig("insurance", "divisor"), *x.Row("insurance"));
  EXPECT_EQ(x.Fig("insurance", "numerador"), x.Fig("insurance", "tasa_seg") / 100.0 *
                                                 x.Fig("insurance", "valor") *
                                                 x.Fig("insurance", "dias") *
                                                 x.Fig("insurance", "fac_seg"));
  EXPECT_EQ(x.Fig("insurance", "divisor"), x.Fig("insurance", "div_seg") * 1000.0);
  // How the rate of 1.5 (percent) turns into the premium, with the rule's
  // own figures.
  EXPECT_EQ(x.e.section("insurance").formula,
            "Tasa_Seg 1.5 / 100 × amount 100000 × days 15 × Fac_Seg 1 / (Div_Seg 30 × 1000) = "
            "22500 / 30000 = 0.75");
  const std::string text = ExplanationText(x.e);
  EXPECT_TRUE(std::regex_search(text, std::regex("insurance rate in percent \\(MSP:Tasa_Seg\\) +1\\.5\n")))
      << text;
  EXPECT_NE(text.find("  premium: Tasa_Seg 1.5 / 100 × amount 100000"), std::string::npos);
  // Where the rule computes no premium, there is no formula to show.
  for (const char* c : {"insurance/zero_insurance_rate_balance_not_asked.json",
                        "insurance/threshold_equal_to_loan_amount_no_premium.json"}) {
    EXPECT_EQ(ExplainCase(c).e.section("insurance").formula, "") << c;
  }
  // A premium of more decimals than money has: its formula gives it whole.
  const Explained fine = ExplainCase("insurance/premium_kept_unrounded_0_6500000000000001.json");
  EXPECT_TRUE(fine.e.section("insurance").formula.ends_with("= 0.6500000000000001"))
      << fine.e.section("insurance").formula;
}

// Money shows in the payroll's minor units; an amount finer than them shows
// as computed too, the noise of a sum never.
TEST(ExplainText, ShowsMoneyInMinorUnitsAndFinerAmountsAsComputed) {
  Explained x = ExplainCase("interest_normal/mode_a_period_of_15_days_three_rows.json");
  x.e.money = MoneyFormat{0, "JPY"};
  const std::string yen = ExplanationText(x.e);
  EXPECT_NE(yen.find("Rows: INT 50 CAP 950 SEG 1 (stored as 0.75) (JPY)\n"), std::string::npos)
      << yen;
  EXPECT_NE(yen.find("(numerator / divisor, not rounded)  1 (as computed 0.75)"),
            std::string::npos)
      << yen;
  const Explained cent =
      ExplainCase("mends/pending_a_cent_under_balance_724_84_capital_0_010000000000104592.json");
  const std::string text = ExplanationText(cent.e);
  EXPECT_NE(text.find("row appended: 0.01\n"), std::string::npos) << text;
  EXPECT_NE(text.find("Rows: CAP 0.01\n"), std::string::npos) << text;
}

TEST(ExplainPaymentDue, HeldBackExactlyWhenTheControlDateIsBeforeTheDueDate) {
  for (const char* c : {"payment_due/feb_27_no_excess_one_day_before_due.json",
                        "payment_due/feb_28_2025_two_days_excess_due.json"}) {
    SCOPED_TRACE(c);
    const Explained x = ExplainCase(c);
    // The comparison is strict, so equal dates count as due: f_fin 100 plus 2 days and f_ult_dscto
    // 87 plus 15 both give 102, and nothing is held back.
    const bool before = x.Fig("payment_due", "f_ct_ctl") < x.Fig("payment_due", "f_pagar");
    EXPECT_EQ(x.e.held_back, before);
    EXPECT_EQ(x.Fig("payment_due", "due") != 0, !before);
    EXPECT_EQ(x.Fig("payment_due", "f_ct_ctl"),
              x.Fig("payment_due", "f_fin") + x.Fig("payment_due", "dias_exc"));
    EXPECT_EQ(x.Fig("payment_due", "f_pagar"),
              x.Fig("payment_due", "f_ult_dscto") + x.Fig("payment_due", "amortizacion"));
    // A loan held back ends before the interest section, so it has neither rows nor interest
    // figures to look up.
    if (before) {
      EXPECT_TRUE(x.call.outcome.rows.empty());
      EXPECT_FALSE(x.e.section("interest").ran);
    }
  }
}

}  // namespace
}  // namespace pgksi::payroll
