// schedule/chart.h: charts drawn as SVG by hand, and the one HTML page
// that holds them, for `pgksi schedule --svg/--html` and `pgksi report`.
//
// A chart is bars, stacked from the series of `bars` (one stack a
// category), with an optional line over them on an axis of its own (on the
// right), a legend when there is more than one series, optionally one
// category marked (a schedule's payoff period) and categories flagged (its
// held-back periods). The margins grow to hold the widest tick label of
// each axis, so that no label runs into the axis names or off the drawing. Every amount is money: a bar's figures show in the currency's
// minor units (base/money.h FormatMoney) with thousands grouped
// ("12,500.00"), an axis's ticks with the decimals that its step needs, no
// more than those ("12,500", "0.5").
//
// What a person sees is also what a screen reader reads: the <svg> has
// role="img" and aria-labelledby naming its <title> and <desc>, and each
// stack of bars a <title> of its own with its figures. The drawing uses no
// script, no font file and nothing outside itself, so that it shows alike
// on screen, in print and offline.
#ifndef PGKSI_SCHEDULE_CHART_H_
#define PGKSI_SCHEDULE_CHART_H_

#include <optional>
#include <string>
#include <vector>

namespace pgksi::payroll {

// The colours of what each rule charges, the same on every page, and of a
// balance: they stay apart for the common colour blindnesses and in grey.
inline constexpr const char* kInterestColor = "#e69f00";   // orange
inline constexpr const char* kCapitalColor = "#0072b2";    // blue
inline constexpr const char* kInsuranceColor = "#009e73";  // green
inline constexpr const char* kBalanceColor = "#cc3311";    // red
inline constexpr const char* kOtherColor = "#777777";      // grey: rows of no rule

// One series of a chart: one value a category.
struct ChartSeries {
  std::string name;   // in the legend
  std::string color;  // a CSS colour ("#1f77b4")
  std::vector<double> values;
};

struct ChartLayout {
  std::string id;           // prefix of the element ids; unique in a page
  std::string title;        // the <title>
  std::string description;  // the <desc>: what the chart shows, in words
  std::string x_label;      // the axis under the bars
  std::string y_label;      // the bars' axis, on the left
  std::vector<std::string> categories;  // one a bar, left to right
  std::vector<ChartSeries> bars;        // stacked in this order, from the axis up
  std::optional<ChartSeries> line;      // drawn over the bars
  std::string line_label;               // the line's axis, on the right
  std::optional<std::size_t> marked;    // a category to mark
  std::string marked_label;             // what the mark says ("paid off")
  // Categories flagged (a schedule's held-back periods): a grey strip on
  // the axis under each, named in the legend and in the category's figures.
  std::vector<bool> flagged;
  std::string flagged_label;  // "held back"
  int decimals = 2;                     // the currency's minor units (META money_decimals)
};

// The chart as an <svg> element. `standalone` makes it a whole SVG file
// (an XML declaration and the namespace); otherwise it is for inlining in
// HTML. Negative values are drawn as 0 (amounts deducted are never below 0).
std::string ChartSvg(const ChartLayout& layout, bool standalone);

// `text` with &, <, >, " and ' escaped, for XML and HTML alike.
std::string XmlEscape(const std::string& text);

// An amount as money in minor units of `decimals` decimals, with thousands
// grouped: 1234567.5 is "1,234,567.50".
std::string GroupedAmount(double value, int decimals);

// A whole self-contained HTML page: `title` in <title> and <h1>, `body`
// (HTML) after it, and the one stylesheet of these pages, with its print
// rules, inline. Nothing is fetched and no script runs.
std::string HtmlPage(const std::string& title, const std::string& body);

// The text of the <style> element of HtmlPage, byte for byte: a page that
// shows these pages under a Content-Security-Policy allows this style by
// its hash (serve/web_assets.h).
const std::string& PageStyle();

}  // namespace pgksi::payroll

#endif  // PGKSI_SCHEDULE_CHART_H_
