// base/error.h: the one error type of the engine.
//
// The engine's one error model: every failure below the command line is
// thrown as a payroll::Error whose text names what failed and with which
// input (the database, the CSV file, the plug-in, the case); its kind tells a
// command whether the input was refused before anything was done or the work
// itself failed. Only the command line (cli/) turns errors into messages and
// exit codes, and only it ends the process.
#ifndef PGKSI_BASE_ERROR_H_
#define PGKSI_BASE_ERROR_H_

#include <stdexcept>
#include <string>

namespace pgksi::payroll {

enum class ErrorKind {
  kMissing,      // the database does not exist (no such file, no such database on the server)
  kNotDatabase,  // not a database at all, or a damaged one
  kOtherSchema,  // a database of another schema or schema version
  kReadOnly,     // writing is needed and the database cannot be written (a read-only file or
                 // folder, a server role without the right)
  kLocked,       // another connection kept its write lock past the busy timeout
  kBadInput,     // refused input: bad CSV, bad value, unknown table or column
  kFailure,      // any other failure of the database or the file system
  kInterrupted,  // SIGINT or SIGTERM came (base/interrupt.h); nothing was stored
  // The connection was lost while a commit was on its way to the server, and
  // no server could be reached to tell whether it committed: the work may or
  // may not be stored (store/commit_log.h).
  kOutcomeUnknown,
};

class Error : public std::runtime_error {
 public:
  Error(ErrorKind kind, const std::string& message)
      : std::runtime_error(message), kind_(kind) {}

  ErrorKind kind() const { return kind_; }

  // True when the input was refused and nothing was changed: every kind but
  // kLocked, kFailure, kInterrupted and kOutcomeUnknown. Commands exit with 2
  // for these and 1 otherwise (128 + the signal's number for kInterrupted, 4
  // for kOutcomeUnknown).
  bool refused() const {
    return kind_ != ErrorKind::kLocked && kind_ != ErrorKind::kFailure &&
           kind_ != ErrorKind::kInterrupted && kind_ != ErrorKind::kOutcomeUnknown;
  }

 private:
  ErrorKind kind_;
};

}  // namespace pgksi::payroll

#endif  // PGKSI_BASE_ERROR_H_
