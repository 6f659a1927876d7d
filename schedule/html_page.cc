/*
 * Builds a complete HTML page around a body that the caller has already written as HTML. HtmlPage
 * puts the title in two places, the stylesheet in the head and the body after the heading;
 * PageStyle hands out the same stylesheet text to whoever needs it apart from the page. The body
 * gets its look through the class names that the stylesheet selects, so the two must change
 * together.
 */
#include "schedule/html_page.h"

#include "schedule/xml_escape.h"

namespace pgksi::payroll {

const std::string& PageStyle() {
  // Built on the first call and kept until the program ends, so the returned reference stays
  // valid. The newline at the front belongs to the text and counts in a hash of it.
  static const std::string style =
      "\n"
      "body { font-family: sans-serif; color: #111; background: #fff; margin: 2em; "
      "max-width: 64em; }\n"
      "h1 { font-size: 1.4em; } h2 { font-size: 1.15em; margin-top: 1.6em; }\n"
      "svg.chart { max-width: 100%; height: auto; border: 1px solid #ccc; }\n"
      "table { border-collapse: collapse; margin: 0.5em 0; }\n"
      "caption { text-align: left; font-weight: bold; padding: 0.3em 0; }\n"
      "th, td { border: 1px solid #bbb; padding: 0.2em 0.6em; }\n"
      "th { background: #eee; text-align: left; }\n"
      "td.amount { text-align: right; font-variant-numeric: tabular-nums; "
      "white-space: nowrap; }\n"
      "td.date, th.date { white-space: nowrap; }\n"
      "tr.marked td { background: #fff3bf; font-weight: bold; }\n"
      "p.subtitle { color: #333; margin-top: -0.5em; }\n"
      "p.note { color: #5c4400; }\n"
      "section.attention { border: 2px solid #b3261e; border-left-width: 8px; "
      "background: #fdf0ef; padding: 0.2em 1em 0.8em; margin: 1em 0 1.5em; }\n"
      "section.attention h2 { color: #b3261e; margin-top: 0.6em; }\n"
      "section.attention h3 { font-size: 1em; margin: 0.8em 0 0.2em; }\n"
      "tbody.rule th[scope=row]:first-child { border-left: 6px solid var(--rule-color); }\n"
      "tbody.rule tr.subtotal th, tbody.rule tr.subtotal td { font-weight: bold; "
      "background: #f6f6f6; }\n"
      "span.swatch { display: inline-block; width: 0.8em; height: 0.8em; margin-right: "
      "0.4em; background: var(--rule-color); vertical-align: baseline; }\n"
      "dl.summary { display: grid; grid-template-columns: max-content auto; gap: 0.2em 1em; "
      "margin: 0.5em 0; }\n"
      "dl.summary dt { font-weight: bold; } dl.summary dd { margin: 0; }\n"
      "div.answer { border: 2px solid #0072b2; border-left-width: 8px; background: #eef5fb; "
      "padding: 0.4em 1em; margin: 1em 0; font-size: 1.05em; }\n"
      "div.answer.not-paid { border-color: #b3261e; background: #fdf0ef; }\n"
      "@media print {\n"
      "  body { margin: 0; max-width: none; font-size: 10pt; }\n"
      "  svg.chart { border: none; width: 100%; break-inside: avoid; }\n"
      "  th { background: none; border-bottom: 2px solid #000; }\n"
      "  thead { display: table-header-group; }\n"
      "  tr { break-inside: avoid; }\n"
      "  section.attention { break-inside: avoid; }\n"
      "  * { -webkit-print-color-adjust: exact; print-color-adjust: exact; }\n"
      "}\n";
  return style;
}

std::string HtmlPage(const std::string& title, const std::string& body) {
  // The title is plain text and is escaped at both uses. The body goes in as it is, so the caller
  // must escape the texts inside it. Nothing stands between the style tags but PageStyle(): even
  // an added space would make the element differ from what that function returns.
  return "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
         "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n<title>" +
         XmlEscape(title) + "</title>\n<style>" + PageStyle() + "</style>\n</head>\n<body>\n<h1>" +
         XmlEscape(title) + "</h1>\n" + body + "</body>\n</html>\n";
}

}  // namespace pgksi::payroll
