// The plug-in's answers: POST /api/v1/eval (a case, as pgksi eval),
// GET /api/v1/loans/{loan}/schedule[?periods=K&from=P&bound=B] (as pgksi
// schedule --json), GET /api/v1/forecast?periods=K[&type=T] (as pgksi
// schedule --all --json). The plug-in stays loaded; its calls run on the
// request threads at once (ServiceState::pgksi).
#include <optional>
#include <string>

#include "commands/eval_command.h"
#include "commands/eval_outcome.h"
#include "commands/lookup.h"
#include "commands/schedule_command.h"
#include "commands/simulate_case.h"
#include "input/validate.h"
#include "schedule/chart_output.h"
#include "schedule/format.h"
#include "schedule/portfolio_format.h"
#include "serve/routes.h"

namespace pgksi::serve {
namespace {

using payroll::Error;
using payroll::ErrorKind;

// 404 unless `exists` finds `code`, naming it as `what` ("period").
void Require(payroll::Database& db, bool (*exists)(payroll::Database&, const std::string&),
             const std::string& code, const std::string& what) {
  if (!exists(db, code)) throw HttpError(404, "no " + what + " " + payroll::Quoted(code));
}

Reply Eval(RequestContext& c) {
  c.AllowQuery({});
  try {
    // A stop at the alert is an outcome like any other: "stopped": true.
    const payroll::EvalResult result = payroll::EvalCommand(
        {.case_json = c.request().body, .plugin_path = c.service().plugin_path});
    return JsonReply(eval::FormatOutcome(result.outcome));
  } catch (const Error& e) {
    if (e.kind() == ErrorKind::kBadInput) throw HttpError(400, e.what());
    throw HttpError(500, e.what());
  }
}

// The schedule of `request`, as JSON or, with format=svg, as its chart.
Reply ScheduleReply(const payroll::ScheduleRequest& request,
                    const std::optional<std::string>& format) {
  const payroll::LoanSchedule schedule = payroll::ScheduleCommand(request);
  if (format == "svg") return Reply{200, "image/svg+xml", payroll::ScheduleSvg(schedule)};
  return JsonReply(payroll::ScheduleJson(schedule));
}

Reply Schedule(RequestContext& c) {
  c.AllowQuery({"periods", "from", "bound", "format"});
  const std::optional<std::string> format = c.Query("format");
  if (format && *format != "json" && *format != "svg") throw HttpError(400, "format is json or svg");
  const std::string loan = c.PathCode(1, "MSP", "N_PRESTAMO", "loan");
  payroll::ScheduleRequest request;
  request.limits.periods = c.QueryNumber("periods", 1, 100000);
  request.limits.bound = c.QueryNumber("bound", 1, 100000).value_or(request.limits.bound);
  request.from = c.QueryCode("from", "CPR", "CODIGO");
  payroll::Database& db = c.reader();
  Require(db, payroll::LoanExists, loan, "loan");
  if (request.from) Require(db, payroll::PeriodExists, *request.from, "period");
  request.db = c.service().db_path;
  request.open_db = &db;
  request.tables = &c.schedule_tables();
  request.loan = loan;
  request.plugin_path = c.service().plugin_path;
  request.pgksi = c.service().pgksi;
  return ScheduleReply(request, format);
}

// POST /api/v1/simulate[?periods=K&bound=B&format=svg]: the schedule of a
// case, or of the case of a loan's terms (commands/simulate_case.h).
Reply Simulate(RequestContext& c) {
  c.AllowQuery({"periods", "bound", "format"});
  const std::optional<std::string> format = c.Query("format");
  if (format && *format != "json" && *format != "svg") throw HttpError(400, "format is json or svg");
  payroll::ScheduleRequest request;
  request.limits.periods = c.QueryNumber("periods", 1, 100000);
  request.limits.bound = c.QueryNumber("bound", 1, 100000).value_or(request.limits.bound);
  nlohmann::json body;
  try {
    body = nlohmann::json::parse(c.request().body);
  } catch (const nlohmann::json::exception&) {
    throw HttpError(400, "the body is not JSON: {\"case\": CASE} or a loan's terms");
  }
  if (!body.is_object()) throw HttpError(400, "the body is a JSON object");
  if (body.contains("case")) {
    c.JsonObjectBody({"case"});
    if (!body["case"].is_object()) throw HttpError(400, "case is a case of pgksi eval");
    request.case_json = body["case"].dump();
  } else {
    using payroll::kTermKeys;
    c.JsonObjectBody({kTermKeys[0], kTermKeys[1], kTermKeys[2], kTermKeys[3], kTermKeys[4],
                      kTermKeys[5], kTermKeys[6], kTermKeys[7], kTermKeys[8]});
    request.case_json = payroll::CaseOfTerms(c.reader(), body).dump();
  }
  request.plugin_path = c.service().plugin_path;
  request.pgksi = c.service().pgksi;
  return ScheduleReply(request, format);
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
    Require(c.reader(), payroll::PayrollTypeExists, *options.payroll_type, "payroll type");
  }
  // One job, on the request's kept connection and thread: a forecast's jobs
  // are forked processes, and a fork of this threaded service could leave
  // its child waiting on a lock another thread held (ForecastPortfolio over
  // an open connection refuses more jobs).
  options.jobs = 1;
  request.open_db = &c.reader();
  request.pgksi = c.service().pgksi;
  return JsonReply(payroll::ForecastJson(payroll::ForecastCommand(request)));
}

}  // namespace
std::vector<Route> CalculationRoutes() {
  return {
      {"POST", "/api/v1/eval", Role::kViewer, Eval, nullptr, Body::kRequired},
      {"GET", "/api/v1/loans/{loan}/schedule", Role::kViewer, Schedule},
      {"GET", "/api/v1/forecast", Role::kViewer, Forecast},
      {"POST", "/api/v1/simulate", Role::kViewer, Simulate, nullptr, Body::kRequired},
  };
}

}  // namespace pgksi::serve
