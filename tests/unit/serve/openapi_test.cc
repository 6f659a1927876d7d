// The OpenAPI document describes exactly the routes the service has, and
// GET /openapi.json serves it without a token. (Its lint, and the check of
// every answer of these tests against it, are tests/openapi/.)
#include <set>
#include <string>

#include <nlohmann/json.hpp>

#include "serve/openapi.h"
#include "serve/routes.h"
#include "tests/unit/serve/serve_fixture.h"

namespace pgksi::serve::testing {
namespace {

using nlohmann::json;

TEST(OpenApiTest, TheDocumentHoldsEveryRouteAndNoOther) {
  const json doc = json::parse(OpenApiDocument());
  EXPECT_EQ(doc["openapi"], "3.1.0");
  std::set<std::string> routes;
  for (const Route& route : AllRoutes()) {
    std::string method = route.method;
    for (char& c : method) c = static_cast<char>(c - 'A' + 'a');
    routes.insert(method + " " + route.path);
    ASSERT_TRUE(doc["paths"].contains(route.path)) << route.path;
    const json& op = doc["paths"][route.path];
    ASSERT_TRUE(op.contains(method)) << route.method << " " << route.path;
    // The role the document names is the route's.
    if (route.role) {
      EXPECT_EQ(op[method]["x-role"], RoleName(*route.role)) << route.path;
    } else {
      EXPECT_EQ(op[method]["security"], json::array()) << route.path;
    }
  }
  std::set<std::string> documented;
  for (const auto& [path, item] : doc["paths"].items()) {
    for (const auto& [method, op] : item.items()) {
      if (method != "parameters") documented.insert(method + " " + path);
    }
  }
  EXPECT_EQ(documented, routes);
}

TEST_P(ServeTest, TheDocumentIsServedWithoutAToken) {
  const std::string db = Payroll();
  auto server = Serve(db);
  const Answer a = Ask(server->port(), "GET", "/openapi.json");
  EXPECT_EQ(a.status, 200) << a.body;
  EXPECT_EQ(a.content_type, "application/json");
  EXPECT_EQ(json::parse(a.body), json::parse(OpenApiDocument()));
}

}  // namespace
}  // namespace pgksi::serve::testing
