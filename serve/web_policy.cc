// The lookup of the page's files and the policy every answer carries.
#include <openssl/evp.h>

#include <string>

#include "schedule/chart.h"
#include "serve/web_assets.h"

namespace pgksi::serve {

const WebAsset* FindWebAsset(std::string_view name) {
  for (const WebAsset& asset : WebAssets()) {
    if (asset.name == name) return &asset;
  }
  return nullptr;
}

const std::string& ContentSecurityPolicy() {
  static const std::string policy = [] {
    // 'sha256-BASE64' of the engine's page style, which the period's report
    // carries inline and the page shows as it is.
    const std::string& style = payroll::PageStyle();
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(style.data(), style.size(), digest, &length, EVP_sha256(), nullptr);
    unsigned char base64[4 * ((EVP_MAX_MD_SIZE + 2) / 3) + 1];
    const int n = EVP_EncodeBlock(base64, digest, static_cast<int>(length));
    const std::string hash(reinterpret_cast<const char*>(base64), static_cast<std::size_t>(n));
    return "default-src 'self'; script-src 'self'; style-src 'self' 'sha256-" + hash +
           "'; img-src 'self'; connect-src 'self'; object-src 'none'; base-uri 'none'; "
           "form-action 'self'; frame-ancestors 'none'";
  }();
  return policy;
}

}  // namespace pgksi::serve
