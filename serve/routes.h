// serve/routes.h: the service's endpoints, in groups of one file each.
//
//   basic       GET /healthz, GET /api/v1/me, GET /metrics
//   periods     GET /api/v1/periods, GET /api/v1/periods/{period},
//               POST /api/v1/periods/{period}/post and /reopen
//   audit       GET /api/v1/audit
//   calculate   POST /api/v1/eval, GET /api/v1/loans/{loan}/schedule,
//               GET /api/v1/forecast
//
// docs/serve.md describes each with an example.
#ifndef PGKSI_SERVE_ROUTES_H_
#define PGKSI_SERVE_ROUTES_H_

#include <vector>

#include "serve/route.h"

namespace pgksi::serve {

std::vector<Route> BasicRoutes();
std::vector<Route> PeriodRoutes();
std::vector<Route> AuditRoutes();
std::vector<Route> CalculationRoutes();

// Every route of the service.
std::vector<Route> AllRoutes();

}  // namespace pgksi::serve

#endif  // PGKSI_SERVE_ROUTES_H_
