// GET /healthz, GET /openapi.json, GET /api/v1/me, GET /metrics.
#include <nlohmann/json.hpp>

#include "serve/openapi.h"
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
      // What the service answers, for clients and their generators.
      {"GET", "/openapi.json", std::nullopt,
       [](RequestContext& c) {
         c.AllowQuery({});
         return JsonReply(std::string(OpenApiDocument()));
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
  for (auto group : {BasicRoutes, PeriodRoutes, RunRoutes, ListingRoutes, LoanRoutes, ImportRoutes, AuditRoutes, CalculationRoutes}) {
    for (Route& route : group()) routes.push_back(std::move(route));
  }
  return routes;
}

}  // namespace pgksi::serve
