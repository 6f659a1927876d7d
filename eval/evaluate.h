// eval/evaluate.h: `pgksi eval`, one loan case from JSON text to output.
#ifndef PGKSI_EVAL_EVALUATE_H_
#define PGKSI_EVAL_EVALUATE_H_

#include <cstdio>
#include <string>
#include <string_view>

namespace pgksi::eval {

// Exit codes of an evaluation.
inline constexpr int kEvaluated = 0;     // the output is on `out`
inline constexpr int kFailed = 1;        // the plug-in could not be loaded, or the host failed
inline constexpr int kCaseRefused = 2;   // the case was refused; nothing was done
inline constexpr int kStoppedAtAlert = 3;  // the user ended the program at the stop message

// Reads the case in `case_json`, sets up the calling thread's host, loads the
// plug-in at `plugin_path`, calls PGKSI once and writes the outcome to `out`.
// Errors go to `err` as one line "pgksi eval: ..."; then nothing is written to
// `out`. Returns one of the exit codes above; a case that stops at the alert
// writes its outcome (stopped: true) and returns kStoppedAtAlert.
int EvaluateCase(std::string_view case_json, const std::string& plugin_path, std::FILE* out,
                 std::FILE* err);

}  // namespace pgksi::eval

#endif  // PGKSI_EVAL_EVALUATE_H_
