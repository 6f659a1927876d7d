/*
 * Gathers what is wrong or doubtful in a payroll and renders it as lines of text, a count or JSON.
 * CheckCommand reads everything in one read transaction, so that a period's rows, the checks and
 * the period states describe the same state of the database. The three renderers work on the
 * finished CheckResult alone.
 */
#include "commands/check_command.h"

#include <nlohmann/json.hpp>

#include "base/json_line.h"
#include "base/values.h"
#include "input/checks.h"
#include "input/loan_reader.h"
#include "store/database.h"

namespace pgksi::payroll {
namespace {

// Starting from array() makes an empty list come out as [] and not as null.
nlohmann::json ProblemList(const std::vector<Problem>& problems) {
  nlohmann::json list = nlohmann::json::array();
  for (const Problem& p : problems) {
    list.push_back({{"table", p.table},
                    {"key", p.key},
                    {"column", p.column},
                    {"text", p.text},
                    {"message", p.Message()}});
  }
  return list;
}

std::string Count(std::size_t n, const char* what) {
  return std::to_string(n) + " " + what + (n == 1 ? "" : "s");
}

}  // namespace

CheckResult CheckCommand(const CheckRequest& request) {
  Database db = Database::Open(request.db, {.mode = OpenMode::kRead});
  Transaction transaction(db, Transaction::Kind::kRead);
  CheckResult result;
  result.period = request.period;
  result.scope = "the payroll";
  std::optional<std::string> type;
  if (request.period) {
    // The period's own rows as a run reads them, then its payroll type.
    LoanCaseReader reader(db);
    PeriodCase period = reader.ReadPeriod(*request.period);
    result.problems = std::move(period.problems);
    type = period.payroll_type;
    result.scope = "payroll type " + Quoted(period.payroll_type) + " of period " +
                   Quoted(period.code);
  }
  // Without a period `type` is still empty here, and nothing narrows the checks to one payroll
  // type.
  PayrollChecks checks = CheckPayroll(db, type);
  const std::vector<Problem> states = CheckPeriodStates(db, type);
  const std::vector<Problem> money = CheckMoney(db);
  // CheckMoney takes no payroll type, so META's warnings show for a single period too; inserting
  // at the front keeps them first.
  checks.warnings.insert(checks.warnings.begin(), money.begin(), money.end());
  transaction.Commit();
  AddNewProblems(result.problems, checks.problems);
  AddNewProblems(result.problems, states);
  result.warnings = std::move(checks.warnings);
  // Warnings alone are enough for kFound.
  if (!result.problems.empty() || !result.warnings.empty()) result.status = CommandStatus::kFound;
  return result;
}

std::string CheckText(const CheckResult& result) {
  std::string text;
  for (const Problem& p : result.problems) text += "problem: " + p.Message() + "\n";
  for (const Problem& w : result.warnings) text += "warning: " + w.Message() + "\n";
  return text;
}

std::string CheckCounts(const CheckResult& result) {
  return Count(result.problems.size(), "problem") + ", " +
         Count(result.warnings.size(), "warning") + " in " + result.scope;
}

std::string CheckJson(const CheckResult& result) {
  // Wrapping the text in json gives both branches one type, so that nullptr becomes a JSON null
  // and is not taken for a string.
  return JsonLine({{"period", result.period ? nlohmann::json(*result.period) : nullptr},
                   {"problems", ProblemList(result.problems)},
                   {"warnings", ProblemList(result.warnings)}});
}

}  // namespace pgksi::payroll
