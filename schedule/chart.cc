#include "schedule/chart.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "base/money.h"
#include "schedule/xml_escape.h"

namespace pgksi::payroll {
namespace {

// The drawing's size and the room around the plot for axes and legend, in
// SVG user units (about pixels on screen).
constexpr double kWidth = 960, kHeight = 440;
constexpr double kLeft = 96, kRight = 96, kTop = 56, kBottom = 72;
constexpr int kTicks = 5;              // about this many ticks an axis
constexpr double kCharWidth = 7;  // about the width of a character of the labels
constexpr double kNoRight = 32;   // the right margin of a chart without a line
constexpr double kAxisName = 40;  // an axis name beside its ticks, with the gaps
constexpr double kFlagHeight = 6;  // the strip under a flagged category
constexpr const char* kFlagColor = "#9e9e9e";

std::string Num(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.2f", v);
  return buf;
}

// A tick step that is 1, 2 or 5 times a power of ten and splits `top` into
// about kTicks steps.
double NiceStep(double top) {
  if (!(top > 0) || !std::isfinite(top)) return 1;
  const double raw = top / kTicks;
  const double power = std::pow(10.0, std::floor(std::log10(raw)));
  for (double m : {1.0, 2.0, 5.0, 10.0}) {
    if (m * power >= raw) return m * power;
  }
  return 10 * power;
}

// The top of an axis holding `max`: a whole number of steps.
struct Axis {
  double step = 1, top = 1;
  explicit Axis(double max) {
    step = NiceStep(max);
    top = std::max(step, std::ceil(max / step - 1e-9) * step);
  }
};

double Positive(double v) { return std::isfinite(v) && v > 0 ? v : 0; }

// The decimals that the ticks of a step need (a step of 0.5 needs 1, of 20
// none), at most the currency's.
int TickDecimals(double step, int decimals) {
  int needed = 0;
  for (double unit = 1; needed < decimals && step < unit * (1 - 1e-9); unit /= 10) ++needed;
  return needed;
}

// The width of an axis's widest tick label.
double TickWidth(const Axis& axis, int decimals) {
  std::size_t widest = 1;
  for (double v = 0; v <= axis.top + axis.step / 2; v += axis.step) {
    widest = std::max(widest, GroupedAmount(v, decimals).size());
  }
  return kCharWidth * static_cast<double>(widest);
}

}  // namespace

namespace {

// One chart being drawn, part by part: the geometry of its axes and
// margins is worked out first, from the values; each part then appends its
// elements to the drawing, in the order in which they are painted.
class ChartDrawing {
 public:
  explicit ChartDrawing(const ChartLayout& s);

  // The <svg> element, its <title> and <desc>, and the white background.
  void Heading(bool standalone);
  // The grid with the bars' axis on the left, and the line's on the right.
  void ValueAxes();
  // The marked category, behind the bars so that they stay readable over it.
  void Mark();
  // One group a category: its stacked bars, with its figures as its title;
  // a flagged one has its strip on the axis.
  void Bars();
  // The line over the bars.
  void Line();
  // The category axis: every label when they fit side by side, every k-th
  // otherwise.
  void CategoryAxis();
  // The legend, across the top, and the end of the drawing: for one series
  // alone the title says what the bars are.
  std::string Finish();

 private:
  bool flagged(std::size_t i) const { return i < s_.flagged.size() && s_.flagged[i]; }
  double bar_y(double v) const { return bottom_ - v / bar_axis_.top * plot_h_; }
  double line_y(double v) const { return bottom_ - Positive(v) / line_axis_.top * plot_h_; }
  double center(std::size_t i) const {
    return left_ + slot_ * (static_cast<double>(i) + 0.5);
  }
  static Axis BarAxis(const ChartLayout& s);
  static Axis LineAxis(const ChartLayout& s);

  const ChartLayout& s_;
  const std::size_t n_;
  const double plot_h_ = kHeight - kTop - kBottom;
  const double bottom_ = kTop + plot_h_;
  const Axis bar_axis_, line_axis_;
  const int bar_decimals_, line_decimals_;
  double left_ = 0, right_ = 0, plot_w_ = 0, slot_ = 0;
  bool any_flagged_ = false;
  std::string out_;
};

Axis ChartDrawing::BarAxis(const ChartLayout& s) {
  double bar_max = 0;
  for (std::size_t i = 0; i < s.categories.size(); ++i) {
    double stack = 0;
    for (const ChartSeries& b : s.bars) stack += i < b.values.size() ? Positive(b.values[i]) : 0;
    bar_max = std::max(bar_max, stack);
  }
  return Axis(bar_max);
}

Axis ChartDrawing::LineAxis(const ChartLayout& s) {
  double line_max = 0;
  if (s.line) {
    for (double v : s.line->values) line_max = std::max(line_max, Positive(v));
  }
  return Axis(line_max);
}

ChartDrawing::ChartDrawing(const ChartLayout& s)
    : s_(s),
      n_(s.categories.size()),
      bar_axis_(BarAxis(s)),
      line_axis_(LineAxis(s)),
      bar_decimals_(TickDecimals(bar_axis_.step, s.decimals)),
      line_decimals_(TickDecimals(line_axis_.step, s.decimals)) {
  for (std::size_t i = 0; i < n_; ++i) any_flagged_ = any_flagged_ || flagged(i);
  // The margins hold the widest tick, 6 units from the axis, and the axis
  // name beyond it.
  left_ = std::max(kLeft, kAxisName + TickWidth(bar_axis_, bar_decimals_));
  right_ = s.line ? std::max(kRight, kAxisName + TickWidth(line_axis_, line_decimals_)) : kNoRight;
  plot_w_ = kWidth - left_ - right_;
  slot_ = n_ == 0 ? plot_w_ : plot_w_ / static_cast<double>(n_);
}

void ChartDrawing::Heading(bool standalone) {
  const std::string title_id = s_.id + "-title", desc_id = s_.id + "-desc";
  if (standalone) out_ += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  out_ += "<svg";
  if (standalone) out_ += " xmlns=\"http://www.w3.org/2000/svg\"";
  out_ += " class=\"chart\" id=\"" + XmlEscape(s_.id) + "\" viewBox=\"0 0 " + Num(kWidth) + " " +
          Num(kHeight) + "\" width=\"" + Num(kWidth) + "\" height=\"" + Num(kHeight) +
          "\" role=\"img\" aria-labelledby=\"" + XmlEscape(title_id) + " " + XmlEscape(desc_id) +
          "\" font-family=\"sans-serif\" font-size=\"12\">\n";
  out_ += "<title id=\"" + XmlEscape(title_id) + "\">" + XmlEscape(s_.title) + "</title>\n";
  out_ += "<desc id=\"" + XmlEscape(desc_id) + "\">" + XmlEscape(s_.description) + "</desc>\n";
  out_ += "<rect x=\"0\" y=\"0\" width=\"" + Num(kWidth) + "\" height=\"" + Num(kHeight) +
          "\" fill=\"#ffffff\"/>\n";
}

void ChartDrawing::ValueAxes() {
  out_ += "<g class=\"axis y-axis\" aria-hidden=\"true\">\n";
  for (double v = 0; v <= bar_axis_.top + bar_axis_.step / 2; v += bar_axis_.step) {
    const std::string y = Num(bar_y(v));
    out_ += "<line x1=\"" + Num(left_) + "\" x2=\"" + Num(left_ + plot_w_) + "\" y1=\"" + y +
            "\" y2=\"" + y + "\" stroke=\"#d0d0d0\" stroke-width=\"1\"/>\n";
    out_ += "<text x=\"" + Num(left_ - 6) + "\" y=\"" + y +
            "\" text-anchor=\"end\" dominant-baseline=\"middle\">" +
            GroupedAmount(v, bar_decimals_) + "</text>\n";
  }
  out_ += "<text class=\"axis-label\" transform=\"translate(16 " + Num(kTop + plot_h_ / 2) +
          ") rotate(-90)\" text-anchor=\"middle\" font-weight=\"bold\">" + XmlEscape(s_.y_label) +
          "</text>\n</g>\n";
  if (!s_.line) return;
  out_ += "<g class=\"axis line-axis\" aria-hidden=\"true\">\n";
  for (double v = 0; v <= line_axis_.top + line_axis_.step / 2; v += line_axis_.step) {
    out_ += "<text x=\"" + Num(left_ + plot_w_ + 6) + "\" y=\"" + Num(line_y(v)) +
            "\" dominant-baseline=\"middle\" fill=\"" + XmlEscape(s_.line->color) + "\">" +
            GroupedAmount(v, line_decimals_) + "</text>\n";
  }
  out_ += "<text class=\"axis-label\" transform=\"translate(" + Num(kWidth - 12) + " " +
          Num(kTop + plot_h_ / 2) + ") rotate(90)\" text-anchor=\"middle\" font-weight=\"bold\">" +
          XmlEscape(s_.line_label) + "</text>\n</g>\n";
}

void ChartDrawing::Mark() {
  if (!s_.marked || *s_.marked >= n_) return;
  const double x = left_ + slot_ * static_cast<double>(*s_.marked);
  out_ += "<g class=\"mark\">\n<rect x=\"" + Num(x) + "\" y=\"" + Num(kTop) + "\" width=\"" +
          Num(slot_) + "\" height=\"" + Num(plot_h_) +
          "\" fill=\"#fff3bf\" stroke=\"#b08800\" stroke-dasharray=\"4 3\"/>\n";
  out_ += "<text x=\"" + Num(center(*s_.marked)) + "\" y=\"" + Num(kTop - 6) +
          "\" text-anchor=\"middle\" font-weight=\"bold\" fill=\"#7a5c00\">" +
          XmlEscape(s_.marked_label) + "</text>\n</g>\n";
}

void ChartDrawing::Bars() {
  // A bar is no wider than a column of figures, however few the categories.
  const double bar_w = std::clamp(slot_ * 0.7, 1.0, 56.0);
  out_ += "<g class=\"bars\">\n";
  for (std::size_t i = 0; i < n_; ++i) {
    std::string figures = s_.categories[i];
    if (flagged(i)) figures += ", " + s_.flagged_label;
    for (const ChartSeries& b : s_.bars) {
      figures += ", " + b.name + " " +
                 GroupedAmount(i < b.values.size() ? b.values[i] : 0, s_.decimals);
    }
    if (s_.line && i < s_.line->values.size()) {
      figures += ", " + s_.line->name + " " + GroupedAmount(s_.line->values[i], s_.decimals);
    }
    out_ += std::string("<g class=\"bar") + (flagged(i) ? " flagged" : "") +
            "\" data-category=\"" + XmlEscape(s_.categories[i]) + "\"><title>" +
            XmlEscape(figures) + "</title>";
    double base = 0;
    for (const ChartSeries& b : s_.bars) {
      const double v = i < b.values.size() ? Positive(b.values[i]) : 0;
      if (v > 0) {
        out_ += "<rect x=\"" + Num(center(i) - bar_w / 2) + "\" y=\"" + Num(bar_y(base + v)) +
                "\" width=\"" + Num(bar_w) + "\" height=\"" +
                Num(bar_y(base) - bar_y(base + v)) + "\" fill=\"" + XmlEscape(b.color) + "\"/>";
      }
      base += v;
    }
    if (flagged(i)) {
      out_ += "<rect class=\"flag\" x=\"" + Num(center(i) - bar_w / 2) + "\" y=\"" +
              Num(bottom_ - kFlagHeight) + "\" width=\"" + Num(bar_w) + "\" height=\"" +
              Num(kFlagHeight) + "\" fill=\"" + kFlagColor + "\"/>";
    }
    out_ += "</g>\n";
  }
  out_ += "</g>\n";
}

void ChartDrawing::Line() {
  if (!s_.line || s_.line->values.empty()) return;
  std::string points;
  for (std::size_t i = 0; i < n_ && i < s_.line->values.size(); ++i) {
    points += (i ? " " : "") + Num(center(i)) + "," + Num(line_y(s_.line->values[i]));
  }
  out_ += "<polyline class=\"line\" fill=\"none\" stroke=\"" + XmlEscape(s_.line->color) +
          "\" stroke-width=\"2.5\" points=\"" + points + "\"/>\n";
}

void ChartDrawing::CategoryAxis() {
  std::size_t longest = 1;
  for (const std::string& c : s_.categories) longest = std::max(longest, c.size());
  const double label_w = kCharWidth * static_cast<double>(longest) + 12;
  const std::size_t fit = std::max<std::size_t>(1, static_cast<std::size_t>(plot_w_ / label_w));
  out_ += "<g class=\"axis x-axis\" aria-hidden=\"true\">\n";
  out_ += "<line x1=\"" + Num(left_) + "\" x2=\"" + Num(left_ + plot_w_) + "\" y1=\"" +
          Num(bottom_) + "\" y2=\"" + Num(bottom_) + "\" stroke=\"#333333\"/>\n";
  const std::size_t every = n_ <= fit ? 1 : (n_ + fit - 1) / fit;
  for (std::size_t i = 0; i < n_; i += every) {
    out_ += "<text x=\"" + Num(center(i)) + "\" y=\"" + Num(bottom_ + 18) +
            "\" text-anchor=\"middle\">" + XmlEscape(s_.categories[i]) + "</text>\n";
  }
  out_ += "<text class=\"axis-label\" x=\"" + Num(left_ + plot_w_ / 2) + "\" y=\"" +
          Num(kHeight - 12) + "\" text-anchor=\"middle\" font-weight=\"bold\">" +
          XmlEscape(s_.x_label) + "</text>\n</g>\n";
}

std::string ChartDrawing::Finish() {
  if (s_.bars.size() + (s_.line ? 1 : 0) + (any_flagged_ ? 1 : 0) < 2) {
    return std::move(out_) + "</svg>\n";
  }
  out_ += "<g class=\"legend\">\n";
  double x = left_;
  auto entry = [&](const std::string& name, const std::string& color, bool line) {
    out_ += "<g class=\"legend-entry\">";
    if (line) {
      out_ += "<line x1=\"" + Num(x) + "\" x2=\"" + Num(x + 18) +
              "\" y1=\"18\" y2=\"18\" stroke=\"" + XmlEscape(color) + "\" stroke-width=\"2.5\"/>";
    } else {
      out_ += "<rect x=\"" + Num(x) + "\" y=\"12\" width=\"12\" height=\"12\" fill=\"" +
              XmlEscape(color) + "\"/>";
    }
    out_ += "<text x=\"" + Num(x + 24) + "\" y=\"18\" dominant-baseline=\"middle\">" +
            XmlEscape(name) + "</text></g>\n";
    x += 40 + kCharWidth * static_cast<double>(name.size());
  };
  for (const ChartSeries& b : s_.bars) entry(b.name, b.color, false);
  if (s_.line) entry(s_.line->name, s_.line->color, true);
  if (any_flagged_) entry(s_.flagged_label, kFlagColor, false);
  out_ += "</g>\n</svg>\n";
  return std::move(out_);
}

}  // namespace

std::string ChartSvg(const ChartLayout& layout, bool standalone) {
  ChartDrawing drawing(layout);
  drawing.Heading(standalone);
  drawing.ValueAxes();
  drawing.Mark();
  drawing.Bars();
  drawing.Line();
  drawing.CategoryAxis();
  return drawing.Finish();
}

}  // namespace pgksi::payroll
