#include <csignal>
#include <cstdio>
#include <exception>
#include <new>

#include "base/error.h"
#include "base/interrupt.h"
#include "base/work_stored.h"
#include "call/plugin.h"
#include "cli/commands.h"

namespace pgksi::cli {
namespace {

// A failure after the work was committed: the work is stored, so the
// command succeeded; the failure is a warning. Allocates nothing.
int FailedAfterStored(const char* name, const char* failure, const char* stored) {
  std::fprintf(stderr, "pgksi %s: warning: %s after the work was stored (%s); nothing is lost\n",
               name, failure, stored);
  return kExitOk;
}

}  // namespace

int Guarded(const char* name, const std::function<int()>& body,
            const std::function<void(const payroll::Error&)>& afterwards) {
  try {
    const int code = body();
    if (const char* found = payroll::CommitFoundAfterLostReply()) {
      std::fprintf(stderr, "pgksi %s: note: %s\n", name, found);
    }
    // A signal noted once COMMIT was sent came too late to stop the work,
    // which is stored: the user who pressed Ctrl-C is told so.
    if (payroll::InterruptSignal() != 0) {
      if (const char* stored = payroll::WorkStored()) {
        std::fprintf(stderr, "pgksi %s: %s came after the commit was sent, too late to stop "
                             "it: %s\n",
                     name, payroll::InterruptSignal() == SIGTERM ? "SIGTERM" : "SIGINT", stored);
      }
    }
    return code;
  } catch (const payroll::Error& e) {
    if (e.kind() == payroll::ErrorKind::kOutcomeUnknown) {
      // Neither "stored" nor "nothing was stored" is known: the message
      // says how to find out, and no epilogue may say otherwise.
      std::fprintf(stderr, "pgksi %s: %s\n", name, e.what());
      return kExitOutcomeUnknown;
    }
    if (e.kind() == payroll::ErrorKind::kInterrupted && payroll::WorkStored() == nullptr) {
      // The transaction rolled back as the Error went up: one line says so,
      // and the exit code is the shell's for the signal.
      std::fprintf(stderr, "pgksi %s: %s; nothing was stored\n", name, e.what());
      const int signal = payroll::InterruptSignal();
      return signal == SIGTERM ? kExitTerminated : kExitInterrupted;
    }
    if (const char* stored = payroll::WorkStored()) return FailedAfterStored(name, e.what(), stored);
    std::fprintf(stderr, "pgksi %s: %s\n", name, e.what());
    if (afterwards) afterwards(e);
    return e.refused() ? kExitBadInput : kExitFailure;
  } catch (const std::bad_alloc&) {
    if (const char* stored = payroll::WorkStored()) {
      return FailedAfterStored(name, "out of memory", stored);
    }
    std::fprintf(stderr, "pgksi %s: out of memory; nothing was stored\n", name);
    return kExitFailure;
  } catch (const std::exception& e) {
    if (const char* stored = payroll::WorkStored()) return FailedAfterStored(name, e.what(), stored);
    std::fprintf(stderr, "pgksi %s: %s\n", name, e.what());
    return kExitFailure;
  }
}

int ExitCode(payroll::CommandStatus status) {
  switch (status) {
    case payroll::CommandStatus::kDone:
      return kExitOk;
    case payroll::CommandStatus::kFound:
      return kExitFailure;
    case payroll::CommandStatus::kRefused:
      return kExitBadInput;
    case payroll::CommandStatus::kStopped:
      return kExitStopped;
  }
  return kExitFailure;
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

void AddQuietFlag(CLI::App* cmd, bool& quiet) {
  cmd->add_flag("-q,--quiet", quiet,
                "print no summary on standard output (messages and warnings still go to "
                "standard error; the exit code tells the outcome)");
}

}  // namespace pgksi::cli
