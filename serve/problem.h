// serve/problem.h: the service's errors, as the client sees them.
//
// Every error answer is a problem document (RFC 9457), of type
// application/problem+json: {"type": "about:blank", "title": the status's
// name, "status": the code, "detail": what went wrong, in the words of the
// command line's message where there is one}. A handler that refuses a
// request throws HttpError with the status; an Error of the engine that a
// handler lets through is answered by its kind (StatusOf).
#ifndef PGKSI_SERVE_PROBLEM_H_
#define PGKSI_SERVE_PROBLEM_H_

#include <stdexcept>
#include <string>
#include <string_view>

#include "base/error.h"

namespace pgksi::serve {

inline constexpr const char* kProblemContentType = "application/problem+json";
inline constexpr const char* kJsonContentType = "application/json";

class HttpError : public std::runtime_error {
 public:
  HttpError(int status, const std::string& detail) : std::runtime_error(detail), status_(status) {}
  int status() const { return status_; }

 private:
  int status_;
};

// The reason phrase of `status` ("Not Found"), or "Error" for one this
// service does not answer with.
const char* StatusTitle(int status);

// The problem document of `status` with `detail`, one line ending with a
// newline.
std::string ProblemJson(int status, std::string_view detail);

// The status that answers an Error of the engine that no handler turned
// into another: refused input 400, a write that would wait for another
// writer 409, an interrupted one (the service is stopping) 503, a database
// that cannot be used or a commit whose outcome no server can tell 503,
// anything else 500.
int StatusOf(const payroll::Error& error);

}  // namespace pgksi::serve

#endif  // PGKSI_SERVE_PROBLEM_H_
