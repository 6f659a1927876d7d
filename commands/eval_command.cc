#include "commands/eval_command.h"

#include <exception>
#include <new>
#include <optional>

#include "base/error.h"
#include "call/host_session.h"
#include "call/plugin.h"
#include "exchange/case_reader.h"
#include "standin/host.h"

namespace pgksi::payroll {
namespace {

// Thrown by the stop handler through the plug-in, which ends the call at
// its handler of host failures.
struct Stopped {};

// Gives the thread's host back without the stop handler, however the call
// ends.
struct StopHandler {
  explicit StopHandler(bool& stopped) {
    standin::ThreadHost::Current().set_stop_handler([&stopped] {
      stopped = true;
      throw Stopped();
    });
  }
  ~StopHandler() { standin::ThreadHost::Current().set_stop_handler(nullptr); }
  StopHandler(const StopHandler&) = delete;
  StopHandler& operator=(const StopHandler&) = delete;
};

}  // namespace

EvalResult EvalCommand(const EvalRequest& request) {
  std::optional<Loan> c;
  try {
    c = ReadCase(request.case_json);
  } catch (const Error& e) {
    if (e.kind() == ErrorKind::kBadInput) throw;
    throw Error(ErrorKind::kBadInput, e.what());
  } catch (const std::bad_alloc&) {
    throw Error(ErrorKind::kFailure, "out of memory reading the case");
  }
  EntryPoint pgksi = nullptr;
  try {
    pgksi = LoadPlugin(request.plugin_path);
  } catch (const Error& e) {
    if (e.kind() == ErrorKind::kFailure) throw;
    throw Error(ErrorKind::kFailure, e.what());
  } catch (const std::bad_alloc&) {
    throw Error(ErrorKind::kFailure, "out of memory loading the plug-in");
  }
  try {
    HostSession session(*c);
    // The user ends the program at the stop message: the call ends there,
    // and the outcome shows what happened up to that point.
    bool stopped = false;
    {
      StopHandler handler(stopped);
      standin::ThreadHost::Current().ClearFailed();
      pgksi();
    }
    // An answer the host could not give (a default in its place) may have
    // changed or ended the call: its outcome is not the case's.
    if (standin::ThreadHost::Current().failed()) {
      throw Error(ErrorKind::kFailure,
                  "out of memory: the host could not answer a request of the plug-in during "
                  "the call; no outcome");
    }
    EvalResult result;
    result.outcome = CollectOutcome(session.calls(), stopped);
    if (stopped) result.status = CommandStatus::kStopped;
    return result;
  } catch (const Error& e) {
    if (e.kind() == ErrorKind::kFailure) throw;
    throw Error(ErrorKind::kFailure, e.what());
  } catch (const std::bad_alloc&) {
    throw Error(ErrorKind::kFailure, "out of memory");
  } catch (const std::exception& e) {
    throw Error(ErrorKind::kFailure, e.what());
  }
}

}  // namespace pgksi::payroll
