// The plug-in's answers: POST /api/v1/eval (a case, as pgksi eval),
// GET /api/v1/loans/{loan}/schedule[?periods=K&from=P&bound=B] (as pgksi
// schedule --json), GET /api/v1/forecast?periods=K[&type=T] (as pgksi
// schedule --all --json). The plug-in stays loaded; its calls take turns
// (ServiceState::plugin).
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>

#include "eval/evaluate.h"
#include "payroll/validate.h"
#include "schedule/chart_output.h"
#include "schedule/format.h"
#include "schedule/portfolio.h"
#include "schedule/portfolio_format.h"
#include "schedule/schedule.h"
#include "exchange/case_reader.h"
#include "serve/routes.h"
#include "serve/simulate.h"

namespace pgksi::serve {
namespace {

using payroll::Error;
using payroll::ErrorKind;

// What a memory stream written by the evaluator holds, once closed.
class MemoryFile {
 public:
  MemoryFile() : file_(open_memstream(&data_, &size_)) {
    if (file_ == nullptr) throw std::bad_alloc();
  }
  ~MemoryFile() {
    if (file_ != nullptr) std::fclose(file_);
    std::free(data_);
  }
  MemoryFile(const MemoryFile&) = delete;
  MemoryFile& operator=(const MemoryFile&) = delete;

  std::FILE* file() const { return file_; }
  std::string Close() {
    std::fclose(file_);
    file_ = nullptr;
    return std::string(data_ != nullptr ? data_ : "", size_);
  }

 private:
  char* data_ = nullptr;
  std::size_t size_ = 0;
  std::FILE* file_;
};

// The evaluator's message without its "pgksi eval: " and newline.
std::string EvalMessage(std::string text) {
  constexpr std::string_view kPrefix = "pgksi eval: ";
  if (text.starts_with(kPrefix)) text.erase(0, kPrefix.size());
  while (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

void Require(payroll::Database& db, const char* sql, const std::string& code,
             const std::string& what) {
  payroll::Statement s(db, sql);
  s.BindText(1, code);
  if (!s.Step()) throw HttpError(404, "no " + what + " " + payroll::Quoted(code));
}

Reply Eval(RequestContext& c) {
  c.AllowQuery({});
  MemoryFile out, err;
  int code = 0;
  {
    std::lock_guard<std::mutex> turn(c.service().plugin);
    code = eval::EvaluateCase(c.request().body, c.service().plugin_path, out.file(), err.file());
  }
  const std::string outcome = out.Close();
  const std::string message = EvalMessage(err.Close());
  switch (code) {
    case eval::kEvaluated:
    case eval::kStoppedAtAlert:  // the outcome says so: "stopped": true
      return JsonReply(outcome);
    case eval::kCaseRefused:
      throw HttpError(400, message);
    default:
      throw HttpError(500, message);
  }
}

Reply Schedule(RequestContext& c) {
  c.AllowQuery({"periods", "from", "bound", "format"});
  const std::optional<std::string> format = c.Query("format");
  if (format && *format != "json" && *format != "svg") throw HttpError(400, "format is json or svg");
  const std::string loan = c.PathCode(1, "MSP", "N_PRESTAMO", "loan");
  payroll::ScheduleLimits limits;
  limits.periods = c.QueryNumber("periods", 1, 100000);
  limits.bound = c.QueryNumber("bound", 1, 100000).value_or(limits.bound);
  const std::optional<std::string> from = c.QueryCode("from", "CPR", "CODIGO");
  payroll::Database& db = c.reader();
  Require(db, "SELECT 1 FROM MSP WHERE N_PRESTAMO = ?1", loan, "loan");
  if (from) Require(db, "SELECT 1 FROM CPR WHERE CODIGO = ?1", *from, "period");
  std::lock_guard<std::mutex> turn(c.service().plugin);
  const payroll::LoanSchedule schedule =
      payroll::ScheduleDatabaseLoan(db, c.service().pgksi, loan, from, limits);
  if (format == "svg") return Reply{200, "image/svg+xml", payroll::ScheduleSvg(schedule)};
  return JsonReply(payroll::ScheduleJson(schedule));
}

// POST /api/v1/simulate[?periods=K&bound=B&format=svg]: the schedule of a
// case, or of the case of a loan's terms (serve/simulate.h).
Reply Simulate(RequestContext& c) {
  c.AllowQuery({"periods", "bound", "format"});
  const std::optional<std::string> format = c.Query("format");
  if (format && *format != "json" && *format != "svg") throw HttpError(400, "format is json or svg");
  payroll::ScheduleLimits limits;
  limits.periods = c.QueryNumber("periods", 1, 100000);
  limits.bound = c.QueryNumber("bound", 1, 100000).value_or(limits.bound);
  nlohmann::json body;
  try {
    body = nlohmann::json::parse(c.request().body);
  } catch (const nlohmann::json::exception&) {
    throw HttpError(400, "the body is not JSON: {\"case\": CASE} or a loan's terms");
  }
  if (!body.is_object()) throw HttpError(400, "the body is a JSON object");
  std::string text;
  if (body.contains("case")) {
    c.JsonObjectBody({"case"});
    if (!body["case"].is_object()) throw HttpError(400, "case is a case of pgksi eval");
    text = body["case"].dump();
  } else {
    c.JsonObjectBody({kTermKeys[0], kTermKeys[1], kTermKeys[2], kTermKeys[3], kTermKeys[4],
                      kTermKeys[5], kTermKeys[6], kTermKeys[7], kTermKeys[8]});
    text = CaseOfTerms(c.reader(), body).dump();
  }
  payroll::Loan loan;
  try {
    loan = payroll::ReadCase(text);
  } catch (const Error& e) {
    throw HttpError(400, e.what());
  }
  std::lock_guard<std::mutex> turn(c.service().plugin);
  const payroll::LoanSchedule schedule = payroll::ScheduleCase(loan, c.service().pgksi, limits);
  if (format == "svg") return Reply{200, "image/svg+xml", payroll::ScheduleSvg(schedule)};
  return JsonReply(payroll::ScheduleJson(schedule));
}

Reply Forecast(RequestContext& c) {
  c.AllowQuery({"periods", "type"});
  payroll::ForecastOptions options;
  const std::optional<int> periods = c.QueryNumber("periods", 1, 100000);
  if (!periods) throw HttpError(400, "periods=K is required: the periods to project each loan");
  options.periods = *periods;
  options.payroll_type = c.QueryCode("type", "TNM", "CODIGO");
  if (options.payroll_type) {
    Require(c.reader(), "SELECT 1 FROM TNM WHERE CODIGO = ?1", *options.payroll_type,
            "payroll type");
  }
  std::lock_guard<std::mutex> turn(c.service().plugin);
  return JsonReply(payroll::ForecastJson(
      payroll::ForecastPortfolio(c.service().db_path, c.service().pgksi, options)));
}

}  // namespace

std::vector<Route> CalculationRoutes() {
  return {
      {"POST", "/api/v1/eval", Role::kViewer, Eval},
      {"GET", "/api/v1/loans/{loan}/schedule", Role::kViewer, Schedule},
      {"GET", "/api/v1/forecast", Role::kViewer, Forecast},
      {"POST", "/api/v1/simulate", Role::kViewer, Simulate},
  };
}

}  // namespace pgksi::serve
