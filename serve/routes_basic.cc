// GET /healthz, GET /api/v1/me, GET /metrics.
#include <nlohmann/json.hpp>

#include "serve/routes.h"

namespace pgksi::serve {

std::vector<Route> BasicRoutes() {
  return {
      // Whether the process answers; what it serves needs a token.
      {"GET", "/healthz", std::nullopt,
       [](RequestContext& c) {
         c.AllowQuery({});
         return JsonReply("{\"status\":\"ok\"}\n");
       }},
      {"GET", "/api/v1/me", Role::kViewer,
       [](RequestContext& c) {
         c.AllowQuery({});
         const nlohmann::json me = {{"user", c.user().name}, {"role", RoleName(c.user().role)}};
         return JsonReply(me.dump() + "\n");
       }},
      {"GET", "/metrics", Role::kViewer,
       [](RequestContext& c) {
         c.AllowQuery({});
         return Reply{200, "text/plain; version=0.0.4; charset=utf-8", c.service().metrics.Text()};
       }},
  };
}

std::vector<Route> AllRoutes() {
  std::vector<Route> routes;
  for (auto group : {BasicRoutes, PeriodRoutes, AuditRoutes, CalculationRoutes}) {
    for (Route& route : group()) routes.push_back(std::move(route));
  }
  return routes;
}

}  // namespace pgksi::serve
