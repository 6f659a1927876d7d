#include <csignal>
#include <cstdio>

#include "base/error.h"
#include "base/interrupt.h"
#include "call/plugin.h"
#include "cli/commands.h"

namespace pgksi::cli {

int Guarded(const char* name, const std::function<int()>& body,
            const std::function<void(const payroll::Error&)>& afterwards) {
  try {
    return body();
  } catch (const payroll::Error& e) {
    if (e.kind() == payroll::ErrorKind::kInterrupted) {
      // The transaction rolled back as the Error went up: one line says so,
      // and the exit code is the shell's for the signal.
      std::fprintf(stderr, "pgksi %s: %s; nothing was stored\n", name, e.what());
      const int signal = payroll::InterruptSignal();
      return signal == SIGTERM ? kExitTerminated : kExitInterrupted;
    }
    std::fprintf(stderr, "pgksi %s: %s\n", name, e.what());
    if (afterwards) afterwards(e);
    return e.refused() ? kExitBadInput : kExitFailure;
  }
}

std::string PluginPath(const char* name, const std::string& given) {
  if (!given.empty()) return given;
  std::string path = payroll::DefaultPluginPath();
  if (path.empty()) {
    std::fprintf(stderr,
                 "pgksi %s: cannot find the folder of pgksi; name the plug-in with --plugin\n",
                 name);
  }
  return path;
}

}  // namespace pgksi::cli
