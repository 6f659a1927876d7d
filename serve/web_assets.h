// serve/web_assets.h: the files of the payroll office's web page, built
// into the binary.
//
// The page is plain HTML, CSS and JavaScript modules from serve/web/, which
// the build turns into bytes of the program (cmake/embed_web.cmake): the
// service answers them with no file to find at run time and nothing from
// another host. GET / answers index.html, GET /ui/NAME the file NAME.
#ifndef PGKSI_SERVE_WEB_ASSETS_H_
#define PGKSI_SERVE_WEB_ASSETS_H_

#include <span>
#include <string_view>

namespace pgksi::serve {

struct WebAsset {
  std::string_view name;          // "app.js": the file's name in serve/web/
  std::string_view content_type;  // "text/javascript; charset=utf-8"
  std::string_view bytes;
};

// Every file of the page, by name.
std::span<const WebAsset> WebAssets();

// The file called `name`, or nullptr.
const WebAsset* FindWebAsset(std::string_view name);

// The Content-Security-Policy of every answer: nothing but this service's
// own scripts, styles, images and requests; no inline script; inline style
// only the engine's page style (schedule/chart.h: PageStyle), by its hash;
// no framing.
const std::string& ContentSecurityPolicy();

}  // namespace pgksi::serve

#endif  // PGKSI_SERVE_WEB_ASSETS_H_
