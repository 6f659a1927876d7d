// serve/openapi.h: the OpenAPI 3.1 document of the service (GET
// /openapi.json), written by hand in serve/openapi.json and built into the
// binary. Every path of serve/routes.h is in it; the tests lint it and check
// every answer they get against it (tests/openapi/).
#ifndef PGKSI_SERVE_OPENAPI_H_
#define PGKSI_SERVE_OPENAPI_H_

#include <string_view>

namespace pgksi::serve {

std::string_view OpenApiDocument();

}  // namespace pgksi::serve

#endif  // PGKSI_SERVE_OPENAPI_H_
