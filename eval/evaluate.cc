#include "eval/evaluate.h"

#include <cstdlib>
#include <exception>
#include <optional>

#include "eval/case_reader.h"
#include "eval/host_session.h"
#include "eval/outcome.h"
#include "eval/plugin.h"
#include "standin/host.h"

namespace pgksi::eval {
namespace {

void Report(std::FILE* err, const std::string& message) {
  std::fprintf(err, "pgksi eval: %s\n", message.c_str());
  std::fflush(err);
}

void Write(std::FILE* out, const Outcome& outcome) {
  std::string text = FormatOutcome(outcome);
  std::fwrite(text.data(), 1, text.size(), out);
  std::fflush(out);
}

// Puts back a stop handler that refers to nothing of the finished session.
void RestoreStopHandler() {
  standin::ThreadHost::Current().set_stop_handler([] { std::exit(kStoppedAtAlert); });
}

}  // namespace

int EvaluateCase(std::string_view case_json, const std::string& plugin_path, std::FILE* out,
                 std::FILE* err) {
  std::string error;
  std::optional<Case> c = ReadCase(case_json, error);
  if (!c) {
    Report(err, error);
    return kCaseRefused;
  }
  EntryPoint pgksi = LoadPlugin(plugin_path, error);
  if (pgksi == nullptr) {
    Report(err, error);
    return kFailed;
  }
  try {
    HostSession session(*c);
    // The user ends the program at the stop message: show what happened up
    // to that point, then end at once, as the host's stop does.
    standin::ThreadHost::Current().set_stop_handler([&session, out] {
      Write(out, CollectOutcome(session.calls(), /*stopped=*/true));
      std::exit(kStoppedAtAlert);
    });
    pgksi();
    RestoreStopHandler();
    Write(out, CollectOutcome(session.calls(), /*stopped=*/false));
  } catch (const std::exception& e) {
    RestoreStopHandler();
    Report(err, e.what());
    return kFailed;
  }
  return kEvaluated;
}

}  // namespace pgksi::eval
