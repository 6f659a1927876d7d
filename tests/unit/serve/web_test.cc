// The web page's files as the service answers them: from the binary,
// without a token, under the policy that every answer carries.
#include <openssl/evp.h>

#include <string>

#include "schedule/chart.h"
#include "serve/web_assets.h"
#include "tests/unit/serve/serve_fixture.h"

namespace pgksi::serve::testing {
namespace {

using payroll::testing::Contains;

std::string Sha256Base64(const std::string& text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(text.data(), text.size(), digest, &length, EVP_sha256(), nullptr);
  unsigned char out[100];
  const int n = EVP_EncodeBlock(out, digest, static_cast<int>(length));
  return std::string(reinterpret_cast<const char*>(out), static_cast<std::size_t>(n));
}

// Every file of serve/web is served with its type and the same bytes; the
// page's entry is / ; what is not a file of the page is a problem document.
TEST_P(ServeTest, ServesThePageFromTheBinaryUnderItsPolicy) {
  const std::string db = Payroll();
  auto serve = Serve(db);
  ASSERT_FALSE(WebAssets().empty());
  for (const WebAsset& asset : WebAssets()) {
    const Answer a = Ask(serve->port(), "GET", "/ui/" + std::string(asset.name));
    EXPECT_EQ(a.status, 200) << asset.name;
    EXPECT_EQ(a.content_type, asset.content_type) << asset.name;
    EXPECT_EQ(a.body, std::string(asset.bytes)) << asset.name;
    EXPECT_EQ(a.body, ReadFile(std::string(PGKSI_SOURCE_DIR) + "/serve/web/" +
                               std::string(asset.name)));
  }
  const Answer page = Ask(serve->port(), "GET", "/");
  EXPECT_EQ(page.status, 200);
  EXPECT_EQ(page.body, std::string(FindWebAsset("index.html")->bytes));
  const std::string policy = page.header("Content-Security-Policy");
  EXPECT_EQ(policy, ContentSecurityPolicy());
  for (const char* part : {"default-src 'self'", "script-src 'self';", "frame-ancestors 'none'",
                           "object-src 'none'"}) {
    EXPECT_TRUE(Contains(policy, part)) << part << " in " << policy;
  }
  EXPECT_FALSE(Contains(policy, "unsafe-inline"));
  // The engine's pages keep their style: its hash is the one allowed.
  EXPECT_TRUE(Contains(policy, "'sha256-" + Sha256Base64(payroll::PageStyle()) + "'")) << policy;
  EXPECT_TRUE(Contains(payroll::HtmlPage("t", ""), "<style>" + payroll::PageStyle() + "</style>"));
  EXPECT_EQ(page.header("X-Content-Type-Options"), "nosniff");
  EXPECT_EQ(page.header("Referrer-Policy"), "no-referrer");
  EXPECT_EQ(page.header("X-Frame-Options"), "DENY");
  // The API's answers carry it too.
  EXPECT_EQ(Ask(serve->port(), "GET", "/healthz").header("Content-Security-Policy"), policy);

  for (const char* path : {"/ui/nothing.js", "/ui/", "/ui/..%2Fservice.cc", "/index.html"}) {
    const Answer a = Ask(serve->port(), "GET", path);
    EXPECT_EQ(a.status, 404) << path;
    EXPECT_EQ(a.content_type, "application/problem+json") << path;
  }
  EXPECT_EQ(Ask(serve->port(), "GET", "/?x=1").status, 400);
}

}  // namespace
}  // namespace pgksi::serve::testing
