/*
 * Draws a chart as SVG text by appending to one string, and wraps a body in an HTML page with a
 * fixed stylesheet. ChartSvg first finds the highest stack and the highest line value, makes an
 * axis for each and sizes the margins from their tick labels; the scales that place the later
 * shapes depend on all of these. The order of output is the order of painting, so later parts
 * cover earlier ones: background, grid, mark, bars, line, category labels, legend. Nothing is kept
 * between calls but the stylesheet, which is built once.
 */
#include "schedule/chart.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "base/money.h"

namespace pgksi::payroll {
namespace {

// The drawing's size and the room around the plot for axes and legend, in
// SVG user units (about pixels on screen).
constexpr double kWidth = 960, kHeight = 440;
// The left margin, and the right one of a chart with a line, are minimums: ChartSvg widens them
// when the tick labels need more. The top and bottom ones are fixed.
constexpr double kLeft = 96, kRight = 96, kTop = 56, kBottom = 72;
constexpr int kTicks = 5;              // about this many ticks an axis
constexpr double kCharWidth = 7;  // about the width of a character of the labels
constexpr double kNoRight = 32;   // the right margin of a chart without a line
constexpr double kAxisName = 40;  // an axis name beside its ticks, with the gaps
constexpr double kFlagHeight = 6;  // the strip under a flagged category
constexpr const char* kFlagColor = "#9e9e9e";

// Coordinates and sizes are written with two decimals, a hundredth of a unit, which keeps the text
// short.
std::string Num(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.2f", v);
  return buf;
}

// A tick step that is 1, 2 or 5 times a power of ten and splits `top` into
// about kTicks steps.
double NiceStep(double top) {
  // Written as a negated comparison so that NaN lands here too. A chart whose values are all 0
  // gets a step of 1.
  if (!(top > 0) || !std::isfinite(top)) return 1;
  const double raw = top / kTicks;
  // The power of ten at or below the raw step. For a top of 12000 the raw step is 2400 and the
  // power 1000; 1000 and 2000 are too small, so the step is 5000.
  const double power = std::pow(10.0, std::floor(std::log10(raw)));
  for (double m : {1.0, 2.0, 5.0, 10.0}) {
    if (m * power >= raw) return m * power;
  }
  // Reached only if rounding in log10 or pow leaves even ten times the power just below the raw
  // step.
  return 10 * power;
}

// The top of an axis holding `max`: a whole number of steps.
struct Axis {
  double step = 1, top = 1;
  explicit Axis(double max) {
    step = NiceStep(max);
    // Taking off 1e-9 keeps a maximum that is already a whole number of steps from gaining another
    // through rounding. A maximum of 12000 with a step of 5000 gives a top of 15000. The top is at
    // least one step, so it is above 0 even for a maximum of 0; the scales in ChartSvg divide by
    // it.
    top = std::max(step, std::ceil(max / step - 1e-9) * step);
  }
};

// Negative, infinite and NaN values all become 0, so that none can spoil a maximum or a
// coordinate.
double Positive(double v) { return std::isfinite(v) && v > 0 ? v : 0; }

// The decimals that the ticks of a step need (a step of 0.5 needs 1, of 20
// none), at most the currency's.
int TickDecimals(double step, int decimals) {
  int needed = 0;
  // Each pass lowers the unit tenfold until the step is no longer below it. A step of 0.05 is
  // below 1 and below 0.1 but not below 0.01, so it needs 2. The small tolerance absorbs the
  // rounding of the repeated division.
  for (double unit = 1; needed < decimals && step < unit * (1 - 1e-9); unit /= 10) ++needed;
  return needed;
}

// The width of an axis's widest tick label.
double TickWidth(const Axis& axis, int decimals) {
  std::size_t widest = 1;
  // Half a step is added to the limit so that rounding summed up in v cannot drop the top tick.
  // The drawing loops in ChartSvg use the same limit and the same decimals; keep them alike, or
  // the margins will not fit the labels drawn.
  for (double v = 0; v <= axis.top + axis.step / 2; v += axis.step) {
    widest = std::max(widest, GroupedAmount(v, decimals).size());
  }
  return kCharWidth * static_cast<double>(widest);
}

}  // namespace

// Works byte by byte, which is sound for UTF-8 because these five characters never occur inside a
// multi-byte sequence. Apply it once, where text enters the markup: a second pass would turn &amp;
// into &amp;amp;.
std::string XmlEscape(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

std::string GroupedAmount(double value, int decimals) {
  const std::string text = FormatMoney(value, decimals);
  // Grouping starts after a minus sign, so that -123 does not become -,123.
  const std::size_t start = text.starts_with('-') ? 1 : 0;
  // Without a decimal point find returns npos, and the minimum makes the end of the text the end
  // of the digits; the tail added last is then empty.
  const std::size_t end = std::min(text.find('.'), text.size());
  std::string out = text.substr(0, start);
  for (std::size_t i = start; i < end; ++i) {
    // A comma goes in wherever the digits still to come are a multiple of three. In 1234567 that
    // is before the 2, with six left, and before the 5, with three left.
    if (i > start && (end - i) % 3 == 0) out += ',';
    out += text[i];
  }
  return out + text.substr(end);
}

std::string ChartSvg(const ChartLayout& s, bool standalone) {
  const std::size_t n = s.categories.size();
  const double plot_h = kHeight - kTop - kBottom;
  const double bottom = kTop + plot_h;
  // The flag list may be shorter than the categories, or empty: a category without an entry is not
  // flagged.
  auto flagged = [&](std::size_t i) { return i < s.flagged.size() && s.flagged[i]; };
  bool any_flagged = false;
  for (std::size_t i = 0; i < n; ++i) any_flagged = any_flagged || flagged(i);

  // The axis must hold the highest stack, not the highest single value: 100 of one series under
  // 400 of another needs 500. Series shorter than the categories count as 0.
  double bar_max = 0;
  for (std::size_t i = 0; i < n; ++i) {
    double stack = 0;
    for (const ChartSeries& b : s.bars) stack += i < b.values.size() ? Positive(b.values[i]) : 0;
    bar_max = std::max(bar_max, stack);
  }
  double line_max = 0;
  if (s.line) {
    for (double v : s.line->values) line_max = std::max(line_max, Positive(v));
  }
  // Both axes are made even when there is no line; the line's then has a top of 1 and is not
  // drawn.
  const Axis bar_axis(bar_max), line_axis(line_max);
  const int bar_decimals = TickDecimals(bar_axis.step, s.decimals);
  const int line_decimals = TickDecimals(line_axis.step, s.decimals);
  // The margins hold the widest tick, 6 units from the axis, and the axis
  // name beyond it.
  const double left = std::max(kLeft, kAxisName + TickWidth(bar_axis, bar_decimals));
  const double right =
      s.line ? std::max(kRight, kAxisName + TickWidth(line_axis, line_decimals)) : kNoRight;
  const double plot_w = kWidth - left - right;
  // SVG's y grows downwards, so values are taken off the bottom edge: 0 lies at 368 and the axis's
  // top at 56. This scale takes its value as it is, so callers pass one that has been through
  // Positive; line_y cleans its own.
  auto bar_y = [&](double v) { return bottom - v / bar_axis.top * plot_h; };
  auto line_y = [&](double v) { return bottom - Positive(v) / line_axis.top * plot_h; };
  // A chart without categories still draws its frame and axes; the test avoids a division by zero.
  const double slot = n == 0 ? plot_w : plot_w / static_cast<double>(n);
  auto center = [&](std::size_t i) { return left + slot * (static_cast<double>(i) + 0.5); };

  const std::string title_id = s.id + "-title", desc_id = s.id + "-desc";
  std::string out;
  // The XML declaration must be the very first text of a file. A standalone SVG also needs the
  // namespace below to be recognised, while inside HTML the parser supplies it.
  if (standalone) out += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  out += "<svg";
  if (standalone) out += " xmlns=\"http://www.w3.org/2000/svg\"";
  out += " class=\"chart\" id=\"" + XmlEscape(s.id) + "\" viewBox=\"0 0 " + Num(kWidth) + " " +
         Num(kHeight) + "\" width=\"" + Num(kWidth) + "\" height=\"" + Num(kHeight) +
         "\" role=\"img\" aria-labelledby=\"" + XmlEscape(title_id) + " " + XmlEscape(desc_id) +
         "\" font-family=\"sans-serif\" font-size=\"12\">\n";
  out += "<title id=\"" + XmlEscape(title_id) + "\">" + XmlEscape(s.title) + "</title>\n";
  out += "<desc id=\"" + XmlEscape(desc_id) + "\">" + XmlEscape(s.description) + "</desc>\n";
  out += "<rect x=\"0\" y=\"0\" width=\"" + Num(kWidth) + "\" height=\"" + Num(kHeight) +
         "\" fill=\"#ffffff\"/>\n";

  // Grid and the bars' axis, on the left.
  out += "<g class=\"axis y-axis\" aria-hidden=\"true\">\n";
  // The grid belongs to the bars' axis alone: the line's axis has its own step, so its labels need
  // not fall on these lines.
  for (double v = 0; v <= bar_axis.top + bar_axis.step / 2; v += bar_axis.step) {
    const std::string y = Num(bar_y(v));
    out += "<line x1=\"" + Num(left) + "\" x2=\"" + Num(left + plot_w) + "\" y1=\"" + y +
           "\" y2=\"" + y + "\" stroke=\"#d0d0d0\" stroke-width=\"1\"/>\n";
    out += "<text x=\"" + Num(left - 6) + "\" y=\"" + y +
           "\" text-anchor=\"end\" dominant-baseline=\"middle\">" +
           GroupedAmount(v, bar_decimals) + "</text>\n";
  }
  out += "<text class=\"axis-label\" transform=\"translate(16 " + Num(kTop + plot_h / 2) +
         ") rotate(-90)\" text-anchor=\"middle\" font-weight=\"bold\">" + XmlEscape(s.y_label) +
         "</text>\n</g>\n";
  // The line's ticks take the line's own colour, which tells the reader which axis belongs to it.
  if (s.line) {
    out += "<g class=\"axis line-axis\" aria-hidden=\"true\">\n";
    for (double v = 0; v <= line_axis.top + line_axis.step / 2; v += line_axis.step) {
      out += "<text x=\"" + Num(left + plot_w + 6) + "\" y=\"" + Num(line_y(v)) +
             "\" dominant-baseline=\"middle\" fill=\"" + XmlEscape(s.line->color) + "\">" +
             GroupedAmount(v, line_decimals) + "</text>\n";
    }
    out += "<text class=\"axis-label\" transform=\"translate(" + Num(kWidth - 12) + " " +
           Num(kTop + plot_h / 2) + ") rotate(90)\" text-anchor=\"middle\" font-weight=\"bold\">" +
           XmlEscape(s.line_label) + "</text>\n</g>\n";
  }

  // The mark behind the bars, so that the bars stay readable over it.
  if (s.marked && *s.marked < n) {
    const double x = left + slot * static_cast<double>(*s.marked);
    out += "<g class=\"mark\">\n<rect x=\"" + Num(x) + "\" y=\"" + Num(kTop) + "\" width=\"" +
           Num(slot) + "\" height=\"" + Num(plot_h) +
           "\" fill=\"#fff3bf\" stroke=\"#b08800\" stroke-dasharray=\"4 3\"/>\n";
    out += "<text x=\"" + Num(center(*s.marked)) + "\" y=\"" + Num(kTop - 6) +
           "\" text-anchor=\"middle\" font-weight=\"bold\" fill=\"#7a5c00\">" +
           XmlEscape(s.marked_label) + "</text>\n</g>\n";
  }

  // One group a category: its stacked bars, with its figures as its title;
  // a flagged one has its strip on the axis. A bar is no wider than a
  // column of figures, however few the categories.
  const double bar_w = std::clamp(slot * 0.7, 1.0, 56.0);
  out += "<g class=\"bars\">\n";
  for (std::size_t i = 0; i < n; ++i) {
    // The figures show the values as given, so a negative amount appears here with its sign
    // although its bar is drawn as 0.
    std::string figures = s.categories[i];
    if (flagged(i)) figures += ", " + s.flagged_label;
    for (const ChartSeries& b : s.bars) {
      figures += ", " + b.name + " " +
                 GroupedAmount(i < b.values.size() ? b.values[i] : 0, s.decimals);
    }
    // A missing line value is left out of the figures, whereas a missing bar value is shown as 0.
    if (s.line && i < s.line->values.size()) {
      figures += ", " + s.line->name + " " + GroupedAmount(s.line->values[i], s.decimals);
    }
    out += std::string("<g class=\"bar") + (flagged(i) ? " flagged" : "") +
           "\" data-category=\"" + XmlEscape(s.categories[i]) + "\"><title>" +
           XmlEscape(figures) + "</title>";
    // The sum of the values below the current one, in amounts and not in units of the drawing.
    // With an axis top of 500, a value of 400 on a base of 100 runs from y 305.6 up to 56, a
    // height of 249.6. Values of 0 add no rectangle.
    double base = 0;
    for (const ChartSeries& b : s.bars) {
      const double v = i < b.values.size() ? Positive(b.values[i]) : 0;
      if (v > 0) {
        out += "<rect x=\"" + Num(center(i) - bar_w / 2) + "\" y=\"" + Num(bar_y(base + v)) +
               "\" width=\"" + Num(bar_w) + "\" height=\"" + Num(bar_y(base) - bar_y(base + v)) +
               "\" fill=\"" + XmlEscape(b.color) + "\"/>";
      }
      base += v;
    }
    // Drawn last in its group, so that it stays visible over the foot of a bar if the category has
    // one. It lies just above the axis line, inside the plot.
    if (flagged(i)) {
      out += "<rect class=\"flag\" x=\"" + Num(center(i) - bar_w / 2) + "\" y=\"" +
             Num(bottom - kFlagHeight) + "\" width=\"" + Num(bar_w) + "\" height=\"" +
             Num(kFlagHeight) + "\" fill=\"" + kFlagColor + "\"/>";
    }
    out += "</g>\n";
  }
  out += "</g>\n";

  if (s.line && !s.line->values.empty()) {
    std::string points;
    // The line stops at the shorter of its values and the categories, so that no point lies beyond
    // the last slot.
    for (std::size_t i = 0; i < n && i < s.line->values.size(); ++i) {
      points += (i ? " " : "") + Num(center(i)) + "," + Num(line_y(s.line->values[i]));
    }
    out += "<polyline class=\"line\" fill=\"none\" stroke=\"" + XmlEscape(s.line->color) +
           "\" stroke-width=\"2.5\" points=\"" + points + "\"/>\n";
  }

  // The category axis: every label when they fit side by side, every k-th
  // otherwise.
  std::size_t longest = 1;
  // Lengths are in bytes, so a label with multi-byte characters counts as wider than it is. That
  // can only thin the labels out more, not crowd them.
  for (const std::string& c : s.categories) longest = std::max(longest, c.size());
  const double label_w = kCharWidth * static_cast<double>(longest) + 12;
  // At least 1, even when one label is wider than the plot; the rounding-up division below divides
  // by it.
  const std::size_t fit = std::max<std::size_t>(1, static_cast<std::size_t>(plot_w / label_w));
  out += "<g class=\"axis x-axis\" aria-hidden=\"true\">\n";
  out += "<line x1=\"" + Num(left) + "\" x2=\"" + Num(left + plot_w) + "\" y1=\"" + Num(bottom) +
         "\" y2=\"" + Num(bottom) + "\" stroke=\"#333333\"/>\n";
  // With room for 12 labels and 30 categories this is (30 + 11) / 12 = 3, so every third category
  // is labelled, 10 in all.
  const std::size_t every = n <= fit ? 1 : (n + fit - 1) / fit;
  for (std::size_t i = 0; i < n; i += every) {
    out += "<text x=\"" + Num(center(i)) + "\" y=\"" + Num(bottom + 18) +
           "\" text-anchor=\"middle\">" + XmlEscape(s.categories[i]) + "</text>\n";
  }
  out += "<text class=\"axis-label\" x=\"" + Num(left + plot_w / 2) + "\" y=\"" +
         Num(kHeight - 12) + "\" text-anchor=\"middle\" font-weight=\"bold\">" +
         XmlEscape(s.x_label) + "</text>\n</g>\n";

  // The legend, across the top: for one series alone the title says what
  // the bars are.
  if (s.bars.size() + (s.line ? 1 : 0) + (any_flagged ? 1 : 0) < 2) return out + "</svg>\n";
  out += "<g class=\"legend\">\n";
  // Where the next legend entry starts. The lambda below holds it by reference and moves it on, so
  // the order of the calls is the order from left to right.
  double x = left;
  auto entry = [&](const std::string& name, const std::string& color, bool line) {
    out += "<g class=\"legend-entry\">";
    if (line) {
      out += "<line x1=\"" + Num(x) + "\" x2=\"" + Num(x + 18) + "\" y1=\"18\" y2=\"18\" stroke=\"" +
             XmlEscape(color) + "\" stroke-width=\"2.5\"/>";
    } else {
      out += "<rect x=\"" + Num(x) + "\" y=\"12\" width=\"12\" height=\"12\" fill=\"" +
             XmlEscape(color) + "\"/>";
    }
    out += "<text x=\"" + Num(x + 24) + "\" y=\"18\" dominant-baseline=\"middle\">" +
           XmlEscape(name) + "</text></g>\n";
    // The text starts 24 units in, after the swatch, and 16 more are left as a gap. An 8-letter
    // name moves the next entry on by 40 + 56 = 96 units.
    x += 40 + kCharWidth * static_cast<double>(name.size());
  };
  for (const ChartSeries& b : s.bars) entry(b.name, b.color, false);
  if (s.line) entry(s.line->name, s.line->color, true);
  if (any_flagged) entry(s.flagged_label, kFlagColor, false);
  out += "</g>\n</svg>\n";
  return out;
}

// The string is built at the first call and lives as long as the program, so the reference stays
// valid. HtmlPage puts it between the style tags with nothing added; adding even a newline there
// would break the match with a hash of this string.
const std::string& PageStyle() {
  // The rules for tbody.rule and span.swatch read --rule-color, which is not set here: a body that
  // uses them has to set it on its own elements.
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

// The title is plain text and is escaped here for both of its places. The body goes in as it is,
// so its builder must already have escaped any text from data.
std::string HtmlPage(const std::string& title, const std::string& body) {
  return "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
         "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n<title>" +
         XmlEscape(title) + "</title>\n<style>" + PageStyle() + "</style>\n</head>\n<body>\n<h1>" +
         XmlEscape(title) + "</h1>\n" + body + "</body>\n</html>\n";
}

}  // namespace pgksi::payroll
