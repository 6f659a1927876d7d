// The loans and the codes around them: GET /api/v1/loans/{loan} (its terms
// and balance), GET /api/v1/loans/{loan}/explain?period=P[&run=N] (as pgksi
// explain --json), GET /api/v1/payroll-types, GET /api/v1/concepts.
#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "base/text.h"
#include "explain/explanation.h"
#include "explain/observed_call.h"
#include "input/run_inputs.h"
#include "input/validate.h"
#include "serve/diagnostic.h"
#include "serve/routes.h"
#include "store/database.h"
#include "store/meta.h"

namespace pgksi::serve {
namespace {

using nlohmann::json;

// Text from the database may hold bytes that are not UTF-8. The replace handler writes U+FFFD for
// them, where the default one would throw and lose the whole reply. The -1 keeps the JSON on one
// line.
std::string Dump(const json& object) {
  return object.dump(-1, ' ', false, json::error_handler_t::replace) + "\n";
}

// Both branches are wrapped in json to give the conditional one type. A NULL column becomes JSON
// null, so clients can tell it from an empty text.
json TextOrNull(const payroll::Statement& s, int column) {
  return s.IsNull(column) ? json(nullptr) : json(std::string(s.Text(column)));
}

Reply LoanTerms(RequestContext& c) {
  c.AllowQuery({});
  const std::string loan = c.PathCode(1, "MSP", "N_PRESTAMO", "loan");
  payroll::Database& db = c.reader();
  // One read transaction spans the loan's row, the currency and its decimals, so all of them
  // describe the same state of the database.
  payroll::Transaction transaction(db, payroll::Transaction::Kind::kRead);
  // The balance is the SLD row for the capital concept that CMP names for the loan's own concept.
  // If M.CONCEPTO is A and A's CPT_CAPITAL is K, the SALDO stored under K is read. Without such a
  // row the subquery gives NULL, yet the loan is still returned.
  payroll::Statement s(db,
                       "SELECT M.N_PRESTAMO, M.EMPLEADO, M.TIPO_NOMINA, M.CONCEPTO, M.VALOR, "
                       "M.TASA, M.CUOTA, M.TP_CUOTA, M.F_INICIO, M.BASE_INT, "
                       "(SELECT S.SALDO FROM SLD S JOIN CMP C ON C.CODIGO = M.CONCEPTO "
                       "WHERE S.N_PRESTAMO = M.N_PRESTAMO AND S.CONCEPTO = C.CPT_CAPITAL) "
                       "FROM MSP M WHERE M.N_PRESTAMO = ?1");
  s.BindText(1, loan);
  if (!s.Step()) throw HttpError(404, "no loan " + payroll::Quoted(loan) + " in MSP");
  // The numbers are positions in the SELECT list above, so a column added or moved there must be
  // moved here too. Column 10 is the balance subquery.
  json terms = {{"n_prestamo", std::string(s.Text(0))},
                {"empleado", std::string(s.Text(1))},
                {"payroll_type", std::string(s.Text(2))},
                {"concept", std::string(s.Text(3))},
                {"amount", s.Real(4)},
                {"rate", s.Real(5)},
                {"installment", s.Real(6)},
                {"mode", std::string(s.Text(7))},
                {"start", TextOrNull(s, 8)},
                {"interest_method", std::string(s.Text(9))},
                {"balance", s.IsNull(10) ? json(nullptr) : json(s.Real(10))}};
  s.Reset();
  // As a schedule's JSON says it: the code (null when the payroll names
  // none) and its minor units.
  const std::string currency = payroll::Currency(db);
  terms["currency"] = currency.empty() ? json(nullptr) : json(currency);
  terms["money_decimals"] = payroll::MoneyDecimals(db);
  transaction.Commit();
  return JsonReply(Dump(terms));
}

Reply Explanation(RequestContext& c) {
  c.AllowQuery({"period", "run"});
  const std::string loan = c.PathCode(1, "MSP", "N_PRESTAMO", "loan");
  const std::optional<std::string> period = c.QueryCode("period", "CPR", "CODIGO");
  if (!period) throw HttpError(400, "period=P is required: the period whose amounts to explain");
  const std::optional<int> run = c.QueryNumber("run", 1, 2147483647);
  payroll::Database& db = c.reader();
  // Declared outside the block because the loan is used after the read transaction has ended.
  payroll::Loan host;
  {
    payroll::Transaction transaction(db, payroll::Transaction::Kind::kRead);
    // Loan and period are looked up separately, so that a 404 names the one that is missing before
    // any inputs are read.
    payroll::Statement known(db, "SELECT 1 FROM MSP WHERE N_PRESTAMO = ?1");
    known.BindText(1, loan);
    if (!known.Step()) throw HttpError(404, "no loan " + payroll::Quoted(loan) + " in MSP");
    known.Reset();
    payroll::Statement cpr(db, "SELECT 1 FROM CPR WHERE CODIGO = ?1");
    cpr.BindText(1, *period);
    if (!cpr.Step()) throw HttpError(404, "no period " + payroll::Quoted(*period) + " in CPR");
    cpr.Reset();
    std::vector<payroll::Problem> problems;
    // With no run in the query an empty optional is passed, not a number picked here.
    payroll::LoanCase read = payroll::LoanAsRunRead(
        db, *period, loan, run ? std::optional<std::int64_t>(*run) : std::nullopt, problems);
    // Each problem adds a space, its message and a semicolon, and pop_back drops the last
    // semicolon: problems X and Y end the message with ": X; Y".
    if (!problems.empty()) {
      std::string message = "a run would not calculate this loan:";
      for (const payroll::Problem& p : problems) message += " " + p.Message() + ";";
      message.pop_back();
      throw HttpError(400, message);
    }
    transaction.Commit();
    host = std::move(read.host);
  }
  // The plug-in is called after the commit, on the copy in host, so the read transaction is not
  // held open during the calculation.
  const payroll::ObservedCall call = payroll::ObserveCall(host, ServiceDiagnosticPlugin());
  return JsonReply(payroll::ExplanationJson(payroll::Explain(host, call)));
}

// The rows of a code table as {"NAME": [{...}]}.
Reply CodeList(RequestContext& c, const char* name, const char* sql, bool days) {
  // The query must select the code first and the description second, and with days set a number
  // third.
  c.AllowQuery({});
  payroll::Database& db = c.reader();
  payroll::Transaction transaction(db, payroll::Transaction::Kind::kRead);
  payroll::Statement s(db, sql);
  // Starting from an array makes an empty table come out as [] and not as null.
  json list = json::array();
  while (s.Step()) {
    json item = {{"code", std::string(s.Text(0))}, {"description", std::string(s.Text(1))}};
    // Column 2 is read only on request, since the query for concepts selects just two columns.
    if (days) item["days"] = s.Real(2);
    list.push_back(std::move(item));
  }
  s.Reset();
  transaction.Commit();
  return JsonReply(Dump({{name, list}}));
}

}  // namespace

std::vector<Route> LoanRoutes() {
  return {
      {"GET", "/api/v1/loans/{loan}", Role::kViewer, LoanTerms},
      {"GET", "/api/v1/loans/{loan}/explain", Role::kViewer, Explanation},
      {"GET", "/api/v1/payroll-types", Role::kViewer,
       [](RequestContext& c) {
         // The true goes with DIAS, the third column of this query.
         return CodeList(c, "payroll_types",
                         "SELECT CODIGO, DESCRIPCION, DIAS FROM TNM ORDER BY CODIGO", true);
       }},
      {"GET", "/api/v1/concepts", Role::kViewer,
       [](RequestContext& c) {
         return CodeList(c, "concepts", "SELECT CODIGO, DESCRIPCION FROM CMP ORDER BY CODIGO",
                         false);
       }},
  };
}

}  // namespace pgksi::serve
