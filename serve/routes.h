// serve/routes.h: the service's endpoints, in groups of one file each.
//
//   basic       GET /healthz, GET /openapi.json, GET /api/v1/me, GET /metrics
//   periods     GET /api/v1/periods, GET /api/v1/periods/{period},
//               POST /api/v1/periods/{period}/post and /reopen
//   runs        POST /api/v1/periods/{period}/run, GET /api/v1/jobs/{id}
//   listings    GET /api/v1/periods/{period}/results, /rejected, /warnings,
//               /report
//   loans       GET /api/v1/loans/{loan}, GET /api/v1/loans/{loan}/explain,
//               GET /api/v1/payroll-types, GET /api/v1/concepts
//   import      POST /api/v1/tables/{table}/import
//   audit       GET /api/v1/audit
//   calculate   POST /api/v1/eval, GET /api/v1/loans/{loan}/schedule,
//               GET /api/v1/forecast
//
// and, beside the API, the web page's files: GET / and GET /ui/{file}
// (docs/web.md).
//
// docs/serve.md describes each with an example.
#ifndef PGKSI_SERVE_ROUTES_H_
#define PGKSI_SERVE_ROUTES_H_

#include <vector>

#include "serve/route.h"

namespace pgksi::serve {

std::vector<Route> BasicRoutes();
std::vector<Route> PeriodRoutes();
std::vector<Route> RunRoutes();
std::vector<Route> ListingRoutes();
std::vector<Route> LoanRoutes();
std::vector<Route> ImportRoutes();
std::vector<Route> AuditRoutes();
std::vector<Route> CalculationRoutes();

// Every route of the API.
std::vector<Route> AllRoutes();

// The web page's files, which the service serves beside the API.
std::vector<Route> WebRoutes();

}  // namespace pgksi::serve

#endif  // PGKSI_SERVE_ROUTES_H_
