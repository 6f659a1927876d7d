// commands/status.h: how a command of the engine ended.
//
// Each command of pgksi is a function of commands/ that takes typed options
// and returns a typed result; the command line (cli/) and any other front
// end parse their input into the options and render the result, and nothing
// else. A command either throws payroll::Error (input refused before
// anything was done, a failure, an interrupt, a commit of unknown outcome:
// base/error.h) or returns its result, whose status says how it ended.
#ifndef PGKSI_COMMANDS_STATUS_H_
#define PGKSI_COMMANDS_STATUS_H_

namespace pgksi::payroll {

enum class CommandStatus {
  kDone,     // the work is done: stored, or read and given in the result
  kFound,    // check: the payroll has problems or warnings (the result lists them)
  kRefused,  // the input was refused for what the result lists; nothing was done
  kStopped,  // the call ended at the plug-in's stop message; nothing was stored
};

}  // namespace pgksi::payroll

#endif  // PGKSI_COMMANDS_STATUS_H_
