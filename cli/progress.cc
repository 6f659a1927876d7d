/*
 * Redraws one terminal line in place while a run advances. Start resets the counts of a stage, and
 * Update stores each count but redraws a visible bar at most every 100 ms. Clear erases the line
 * and marks it not shown, so that the next Update draws without waiting.
 */
#include "cli/progress.h"

#include <utility>

namespace pgksi::cli {
namespace {

constexpr auto kRedrawEvery = std::chrono::milliseconds(100);
constexpr int kWidth = 30;  // characters of the bar between its brackets

}  // namespace

void ProgressBar::Start(std::string label, std::int64_t total) {
  label_ = std::move(label);
  total_ = total;
  done_ = 0;
  last_ = {};
  Update(0);
}

void ProgressBar::Update(std::int64_t done) {
  done_ = done;
  if (!enabled_) return;
  const auto now = std::chrono::steady_clock::now();
  if (shown_ && now - last_ < kRedrawEvery) return;
  last_ = now;
  Draw();
}

void ProgressBar::Draw() {
  const double share = total_ > 0 ? static_cast<double>(done_) / static_cast<double>(total_) : 1;
  // Rounds down: 10 of 40 gives 0.25 * 30 = 7.5, so 7 '#' and 23 '-'. done_ must stay between 0
  // and total_, as both lengths are converted to unsigned.
  const int filled = static_cast<int>(share * kWidth);
  std::string bar(static_cast<std::size_t>(filled), '#');
  bar.append(static_cast<std::size_t>(kWidth - filled), '-');
  std::fprintf(out_, "\r%s [%s] %3d%%  %lld/%lld loans\033[K", label_.c_str(), bar.c_str(),
               static_cast<int>(share * 100), static_cast<long long>(done_),
               static_cast<long long>(total_));
  std::fflush(out_);
  shown_ = true;
}

void ProgressBar::Clear() {
  if (!shown_) return;
  std::fprintf(out_, "\r\033[K");
  std::fflush(out_);
  shown_ = false;
}

}  // namespace pgksi::cli
