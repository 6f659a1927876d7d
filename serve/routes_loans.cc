// The loans and the codes around them: GET /api/v1/loans/{loan} (its terms
// and balance), GET /api/v1/loans/{loan}/explain?period=P[&run=N] (as pgksi
// explain --json), GET /api/v1/payroll-types, GET /api/v1/concepts.
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/text.h"
#include "commands/explain_command.h"
#include "commands/loan_command.h"
#include "commands/lookup.h"
#include "input/validate.h"
#include "serve/diagnostic.h"
#include "serve/routes.h"

namespace pgksi::serve {
namespace {

using nlohmann::json;

std::string Dump(const json& object) {
  return object.dump(-1, ' ', false, json::error_handler_t::replace) + "\n";
}

Reply LoanTerms(RequestContext& c) {
  c.AllowQuery({});
  const std::string loan = c.PathCode(1, "MSP", "N_PRESTAMO", "loan");
  const std::optional<payroll::LoanTerms> t = payroll::LoanTermsCommand(c.reader(), loan);
  if (!t) throw HttpError(404, "no loan " + payroll::Quoted(loan) + " in MSP");
  json terms = {{"n_prestamo", t->n_prestamo},
                {"empleado", t->empleado},
                {"payroll_type", t->payroll_type},
                {"concept", t->concept_code},
                {"amount", t->amount},
                {"rate", t->rate},
                {"installment", t->installment},
                {"mode", t->mode},
                {"start", t->start ? json(*t->start) : json(nullptr)},
                {"interest_method", t->interest_method},
                {"balance", t->balance ? json(*t->balance) : json(nullptr)}};
  // As a schedule's JSON says it: the code (null when the payroll names
  // none) and its minor units.
  terms["currency"] = t->currency.empty() ? json(nullptr) : json(t->currency);
  terms["money_decimals"] = t->money_decimals;
  return JsonReply(Dump(terms));
}

Reply Explanation(RequestContext& c) {
  c.AllowQuery({"period", "run"});
  const std::string loan = c.PathCode(1, "MSP", "N_PRESTAMO", "loan");
  const std::optional<std::string> period = c.QueryCode("period", "CPR", "CODIGO");
  if (!period) throw HttpError(400, "period=P is required: the period whose amounts to explain");
  const std::optional<int> run = c.QueryNumber("run", 1, 2147483647);
  payroll::Database& db = c.reader();
  if (!payroll::LoanExists(db, loan)) {
    throw HttpError(404, "no loan " + payroll::Quoted(loan) + " in MSP");
  }
  if (!payroll::PeriodExists(db, *period)) {
    throw HttpError(404, "no period " + payroll::Quoted(*period) + " in CPR");
  }
  payroll::ExplainRequest request;
  request.period = *period;
  request.loan = loan;
  if (run) request.run = *run;
  request.diagnostic = &ServiceDiagnosticPlugin();
  return JsonReply(payroll::ExplanationJson(payroll::ExplainCommand(db, request).explanation));
}

// The rows of a code table as {"NAME": [{...}]}.
Reply CodeList(RequestContext& c, const char* name,
               std::vector<payroll::CodeRow> (*rows)(payroll::Database&)) {
  c.AllowQuery({});
  json list = json::array();
  for (const payroll::CodeRow& row : rows(c.reader())) {
    json item = {{"code", row.code}, {"description", row.description}};
    if (row.days) item["days"] = *row.days;
    list.push_back(std::move(item));
  }
  return JsonReply(Dump({{name, list}}));
}

}  // namespace

std::vector<Route> LoanRoutes() {
  return {
      {"GET", "/api/v1/loans/{loan}", Role::kViewer, LoanTerms},
      {"GET", "/api/v1/loans/{loan}/explain", Role::kViewer, Explanation},
      {"GET", "/api/v1/payroll-types", Role::kViewer,
       [](RequestContext& c) {
         return CodeList(c, "payroll_types", payroll::PayrollTypesCommand);
       }},
      {"GET", "/api/v1/concepts", Role::kViewer,
       [](RequestContext& c) {
         return CodeList(c, "concepts", payroll::ConceptsCommand);
       }},
  };
}

}  // namespace pgksi::serve
