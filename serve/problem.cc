/*
 * Turns a status and a detail into the JSON body of an error answer, and an engine error's kind
 * into a status. ProblemJson takes its title from StatusTitle; StatusOf stands apart, for callers
 * that hold an Error rather than a status.
 */
#include "serve/problem.h"

#include <nlohmann/json.hpp>

namespace pgksi::serve {

const char* StatusTitle(int status) {
  switch (status) {
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 408:
      return "Request Timeout";
    case 409:
      return "Conflict";
    case 411:
      return "Length Required";
    case 413:
      return "Content Too Large";
    case 414:
      return "URI Too Long";
    case 415:
      return "Unsupported Media Type";
    case 416:
      return "Range Not Satisfiable";
    case 431:
      return "Request Header Fields Too Large";
    case 500:
      return "Internal Server Error";
    case 501:
      return "Not Implemented";
    case 503:
      return "Service Unavailable";
    default:
      return "Error";
  }
}

std::string ProblemJson(int status, std::string_view detail) {
  const nlohmann::json problem = {{"type", "about:blank"},
                                  {"title", StatusTitle(status)},
                                  {"status", status},
                                  {"detail", detail}};
  // An indent of -1 keeps the document on one line. With the replace handler, bytes in the detail
  // that are not UTF-8 become U+FFFD; the default handler would throw while an error is being
  // answered.
  return problem.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

int StatusOf(const payroll::Error& error) {
  using payroll::ErrorKind;
  switch (error.kind()) {
    case ErrorKind::kBadInput:
      return 400;
    case ErrorKind::kLocked:
      return 409;
    case ErrorKind::kInterrupted:
    case ErrorKind::kOutcomeUnknown:  // the server is gone; the detail says what to look at
    case ErrorKind::kMissing:
    case ErrorKind::kNotDatabase:
    case ErrorKind::kOtherSchema:
    case ErrorKind::kReadOnly:
      return 503;
    // Leaves the switch for the 500 below, which also answers a kind that has no case.
    case ErrorKind::kFailure:
      break;
  }
  return 500;
}

}  // namespace pgksi::serve
