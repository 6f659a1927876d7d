#include "eval/evaluate.h"

#include <exception>
#include <new>
#include <optional>

#include "exchange/case_reader.h"
#include "call/host_session.h"
#include "eval/outcome.h"
#include "base/error.h"
#include "call/plugin.h"
#include "standin/host.h"

namespace pgksi::eval {
namespace {

// Allocates nothing, so that it can tell of memory running out.
void Report(std::FILE* err, const char* message) {
  std::fprintf(err, "pgksi eval: %s\n", message);
  std::fflush(err);
}

void Write(std::FILE* out, const Outcome& outcome) {
  std::string text = FormatOutcome(outcome);
  std::fwrite(text.data(), 1, text.size(), out);
  std::fflush(out);
}

// Thrown by the stop handler through the plug-in, which ends the call at
// its handler of host failures.
struct Stopped {};

}  // namespace

int EvaluateCase(std::string_view case_json, const std::string& plugin_path, std::FILE* out,
                 std::FILE* err) {
  std::optional<payroll::Loan> c;
  try {
    c = payroll::ReadCase(case_json);
  } catch (const payroll::Error& e) {
    Report(err, e.what());
    return kCaseRefused;
  } catch (const std::bad_alloc&) {
    Report(err, "out of memory reading the case");
    return kFailed;
  }
  payroll::EntryPoint pgksi = nullptr;
  try {
    pgksi = payroll::LoadPlugin(plugin_path);
  } catch (const payroll::Error& e) {
    Report(err, e.what());
    return kFailed;
  } catch (const std::bad_alloc&) {
    Report(err, "out of memory loading the plug-in");
    return kFailed;
  }
  try {
    payroll::HostSession session(*c);
    // The user ends the program at the stop message: the call ends there,
    // and the outcome shows what happened up to that point.
    bool stopped = false;
    standin::ThreadHost::Current().set_stop_handler([&stopped] {
      stopped = true;
      throw Stopped();
    });
    standin::ThreadHost::Current().ClearFailed();
    pgksi();
    standin::ThreadHost::Current().set_stop_handler(nullptr);
    // An answer the host could not give (a default in its place) may have
    // changed or ended the call: its outcome is not the case's.
    if (standin::ThreadHost::Current().failed()) {
      Report(err,
             "out of memory: the host could not answer a request of the plug-in during the "
             "call; no outcome");
      return kFailed;
    }
    Write(out, payroll::CollectOutcome(session.calls(), stopped));
    return stopped ? kStoppedAtAlert : kEvaluated;
  } catch (const std::bad_alloc&) {
    standin::ThreadHost::Current().set_stop_handler(nullptr);
    Report(err, "out of memory");
    return kFailed;
  } catch (const std::exception& e) {
    standin::ThreadHost::Current().set_stop_handler(nullptr);
    Report(err, e.what());
    return kFailed;
  }
}

}  // namespace pgksi::eval
