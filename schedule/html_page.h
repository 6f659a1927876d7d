// schedule/html_page.h: the one self-contained HTML page of the engine's
// pages (`pgksi schedule --html`, `pgksi report`), with its stylesheet.
#ifndef PGKSI_SCHEDULE_HTML_PAGE_H_
#define PGKSI_SCHEDULE_HTML_PAGE_H_

#include <string>

namespace pgksi::payroll {

// A whole self-contained HTML page: `title` in <title> and <h1>, `body`
// (HTML) after it, and the one stylesheet of these pages, with its print
// rules, inline. Nothing is fetched and no script runs.
std::string HtmlPage(const std::string& title, const std::string& body);

// The text of the <style> element of HtmlPage, byte for byte: a page that
// shows these pages under a Content-Security-Policy allows this style by
// its hash (serve/web_assets.h).
const std::string& PageStyle();

}  // namespace pgksi::payroll

#endif  // PGKSI_SCHEDULE_HTML_PAGE_H_
