// The payroll office's web page: GET / and GET /ui/{file}, from the bytes
// built into the program (serve/web_assets.h). They need no token: the page
// asks for one and sends it with every call of the API.
#include <string>

#include "serve/routes.h"
#include "serve/web_assets.h"

namespace pgksi::serve {
namespace {

Reply AssetReply(const std::string& name) {
  const WebAsset* asset = FindWebAsset(name);
  if (asset == nullptr) throw HttpError(404, "no such file of the page: /ui/" + name);
  return Reply{200, std::string(asset->content_type), std::string(asset->bytes)};
}

}  // namespace

std::vector<Route> WebRoutes() {
  return {
      {"GET", "/", std::nullopt,
       [](RequestContext& c) {
         c.AllowQuery({});
         return AssetReply("index.html");
       }},
      {"GET", "/ui/{file}", std::nullopt,
       [](RequestContext& c) {
         c.AllowQuery({});
         return AssetReply(c.PathParameter(1));
       }},
  };
}

}  // namespace pgksi::serve
