// cli/progress.h: a progress bar for long runs, on a terminal.
#ifndef PGKSI_CLI_PROGRESS_H_
#define PGKSI_CLI_PROGRESS_H_

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>

namespace pgksi::cli {

// Draws "<label> [#####-----]  52%  10482/20159 loans" on one line of `out`,
// redrawn in place at most every 100 ms. A disabled bar draws nothing, so
// callers need not test whether `out` is a terminal at every step.
class ProgressBar {
 public:
  ProgressBar(std::FILE* out, bool enabled) : out_(out), enabled_(enabled) {}
  ~ProgressBar() { Clear(); }
  ProgressBar(const ProgressBar&) = delete;
  ProgressBar& operator=(const ProgressBar&) = delete;

  // Starts a stage of `total` steps.
  void Start(std::string label, std::int64_t total);
  // Records that `done` steps of the stage are done.
  void Update(std::int64_t done);
  // Erases the bar, so that a message can be written on its line; the next
  // Update draws it again.
  void Clear();

 private:
  void Draw();

  std::FILE* out_;
  bool enabled_;
  bool shown_ = false;
  std::string label_;
  std::int64_t total_ = 0;
  std::int64_t done_ = 0;
  std::chrono::steady_clock::time_point last_{};
};

}  // namespace pgksi::cli

#endif  // PGKSI_CLI_PROGRESS_H_
