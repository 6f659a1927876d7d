// GET /api/v1/audit[?since=T&period=P&user=U]: the audit trail.
#include "commands/audit_command.h"
#include "serve/routes.h"

namespace pgksi::serve {

std::vector<Route> AuditRoutes() {
  return {
      {"GET", "/api/v1/audit", Role::kAdmin,
       [](RequestContext& c) {
         // The three filters are optional and independent; one left out of the query stays unset.
         c.AllowQuery({"since", "period", "user"});
         payroll::AuditFilter filter;
         filter.since = c.Query("since");
         // Only period is looked up as a code, against CPR.CODIGO; since and user are passed as
         // Query returns them.
         filter.period = c.QueryCode("period", "CPR", "CODIGO");
         filter.who = c.Query("user");
         return JsonReply(payroll::AuditJson(payroll::AuditCommand(c.reader(), filter)));
       }},
  };
}

}  // namespace pgksi::serve
