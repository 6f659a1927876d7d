// The periods and their close: GET /api/v1/periods[?type=T],
// GET /api/v1/periods/{period}, POST /api/v1/periods/{period}/post and
// /reopen.
#include <optional>
#include <string>

#include "base/text.h"
#include "commands/lookup.h"
#include "commands/periods_command.h"
#include "commands/post_command.h"
#include "input/validate.h"
#include "posting/four_eyes.h"
#include "serve/routes.h"

namespace pgksi::serve {
namespace {

using payroll::Error;
using payroll::ErrorKind;

// 404 unless `period` is in CPR.
void RequirePeriod(payroll::Database& db, const std::string& period) {
  if (!payroll::PeriodExists(db, period)) {
    throw HttpError(404, "no period " + payroll::Quoted(period) + " in CPR");
  }
}

// A post or a reopen of `period` by the request's user, through `write`,
// given who acts and how long to wait for another writer: the four-eyes
// rule refuses with 403, the period's state with 409 (both with the command
// line's message), another writer with 409 at once.
template <typename Write>
Reply ClosingWrite(RequestContext& c, const std::string& period, Write&& write) {
  RequirePeriod(c.reader(), period);
  const payroll::Actor actor = c.actor();
  try {
    // Readers served meanwhile see the database as committed: the post's
    // and the reopen's transactions see to it.
    return JsonReply(write(actor));
  } catch (const payroll::FourEyesRefusal& e) {
    throw HttpError(403, e.what());
  } catch (const Error& e) {
    if (e.kind() == ErrorKind::kBadInput) throw HttpError(409, e.what());
    throw;
  }
}

}  // namespace

std::vector<Route> PeriodRoutes() {
  return {
      {"GET", "/api/v1/periods", Role::kViewer,
       [](RequestContext& c) {
         c.AllowQuery({"type"});
         const std::optional<std::string> type = c.QueryCode("type", "TNM", "CODIGO");
         try {
           return JsonReply(payroll::PeriodsJson(
               payroll::PeriodsCommand({.db = c.service().db_path, .payroll_type = type})));
         } catch (const Error& e) {
           if (e.kind() == ErrorKind::kBadInput) throw HttpError(404, e.what());
           throw;
         }
       }},
      {"GET", "/api/v1/periods/{period}", Role::kViewer,
       [](RequestContext& c) {
         c.AllowQuery({});
         const std::string period = c.PathCode(1, "CPR", "CODIGO", "period");
         for (const payroll::PeriodStatus& p :
              payroll::PeriodsCommand({.db = c.service().db_path, .payroll_type = std::nullopt})) {
           if (payroll::SameText(p.code, period)) return JsonReply(payroll::PeriodJson(p));
         }
         throw HttpError(404, "no period " + payroll::Quoted(period) + " in CPR");
       }},
      {"POST", "/api/v1/periods/{period}/post", Role::kApprover,
       [](RequestContext& c) {
         c.AllowQuery({});
         const std::string period = c.PathCode(1, "CPR", "CODIGO", "period");
         const nlohmann::json body = c.JsonObjectBody({"accept_rejected"});
         payroll::PostRequest request;
         request.db = c.service().db_path;
         request.period = period;
         request.busy_timeout_ms = kWriterWaitMs;
         if (body.contains("accept_rejected")) {
           if (!body["accept_rejected"].is_boolean()) {
             throw HttpError(400, "accept_rejected is true or false");
           }
           request.accept_rejected = body["accept_rejected"].get<bool>();
         }
         return ClosingWrite(c, period, [&](const payroll::Actor& actor) {
           request.actor = &actor;
           return payroll::PostSummaryJson(payroll::PostCommand(request));
         });
       },
       "post"},
      {"POST", "/api/v1/periods/{period}/reopen", Role::kApprover,
       [](RequestContext& c) {
         c.AllowQuery({});
         const std::string period = c.PathCode(1, "CPR", "CODIGO", "period");
         c.JsonObjectBody({});
         return ClosingWrite(c, period, [&](const payroll::Actor& actor) {
           payroll::ReopenRequest request;
           request.db = c.service().db_path;
           request.period = period;
           request.actor = &actor;
           request.busy_timeout_ms = kWriterWaitMs;
           return payroll::ReopenSummaryJson(payroll::ReopenCommand(request));
         });
       },
       "reopen"},
  };
}

}  // namespace pgksi::serve
