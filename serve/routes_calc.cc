// The plug-in's answers: POST /api/v1/eval (a case, as pgksi eval),
// GET /api/v1/loans/{loan}/schedule[?periods=K&from=P&bound=B] (as pgksi
// schedule --json), GET /api/v1/forecast?periods=K[&type=T] (as pgksi
// schedule --all --json). The plug-in stays loaded; its calls take turns
// (ServiceState::plugin).
#include <mutex>
#include <optional>
#include <string>

#include "commands/eval_command.h"
#include "commands/schedule_command.h"
#include "eval/outcome.h"
#include "payroll/validate.h"
#include "schedule/format.h"
#include "schedule/portfolio_format.h"
#include "serve/routes.h"

namespace pgksi::serve {
namespace {

using payroll::Error;
using payroll::ErrorKind;

void Require(payroll::Database& db, const char* sql, const std::string& code,
             const std::string& what) {
  payroll::Statement s(db, sql);
  s.BindText(1, code);
  if (!s.Step()) throw HttpError(404, "no " + what + " " + payroll::Quoted(code));
}

Reply Eval(RequestContext& c) {
  c.AllowQuery({});
  try {
    std::lock_guard<std::mutex> turn(c.service().plugin);
    // A stop at the alert is an outcome like any other: "stopped": true.
    const payroll::EvalResult result = payroll::EvalCommand(
        {.case_json = c.request().body, .plugin_path = c.service().plugin_path});
    return JsonReply(eval::FormatOutcome(result.outcome));
  } catch (const Error& e) {
    if (e.kind() == ErrorKind::kBadInput) throw HttpError(400, e.what());
    throw HttpError(500, e.what());
  }
}

Reply Schedule(RequestContext& c) {
  c.AllowQuery({"periods", "from", "bound"});
  const std::string loan = c.PathCode(1, "MSP", "N_PRESTAMO", "loan");
  payroll::ScheduleLimits limits;
  limits.periods = c.QueryNumber("periods", 1, 100000);
  limits.bound = c.QueryNumber("bound", 1, 100000).value_or(limits.bound);
  const std::optional<std::string> from = c.QueryCode("from", "CPR", "CODIGO");
  payroll::Database& db = c.reader();
  Require(db, "SELECT 1 FROM MSP WHERE N_PRESTAMO = ?1", loan, "loan");
  if (from) Require(db, "SELECT 1 FROM CPR WHERE CODIGO = ?1", *from, "period");
  payroll::ScheduleRequest request;
  request.db = c.service().db_path;
  request.loan = loan;
  request.from = from;
  request.limits = limits;
  request.plugin_path = c.service().plugin_path;
  std::lock_guard<std::mutex> turn(c.service().plugin);
  return JsonReply(payroll::ScheduleJson(payroll::ScheduleCommand(request)));
}

Reply Forecast(RequestContext& c) {
  c.AllowQuery({"periods", "type"});
  payroll::ForecastRequest request;
  request.db = c.service().db_path;
  request.plugin_path = c.service().plugin_path;
  payroll::ForecastOptions& options = request.options;
  const std::optional<int> periods = c.QueryNumber("periods", 1, 100000);
  if (!periods) throw HttpError(400, "periods=K is required: the periods to project each loan");
  options.periods = *periods;
  options.payroll_type = c.QueryCode("type", "TNM", "CODIGO");
  if (options.payroll_type) {
    Require(c.reader(), "SELECT 1 FROM TNM WHERE CODIGO = ?1", *options.payroll_type,
            "payroll type");
  }
  std::lock_guard<std::mutex> turn(c.service().plugin);
  return JsonReply(payroll::ForecastJson(payroll::ForecastCommand(request)));
}

}  // namespace

std::vector<Route> CalculationRoutes() {
  return {
      {"POST", "/api/v1/eval", Role::kViewer, Eval},
      {"GET", "/api/v1/loans/{loan}/schedule", Role::kViewer, Schedule},
      {"GET", "/api/v1/forecast", Role::kViewer, Forecast},
  };
}

}  // namespace pgksi::serve
