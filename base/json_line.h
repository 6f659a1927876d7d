// base/json_line.h: a JSON value as one line of text, for the engine's
// --json summaries.
#ifndef PGKSI_BASE_JSON_LINE_H_
#define PGKSI_BASE_JSON_LINE_H_

#include <nlohmann/json.hpp>

#include <string>

namespace pgksi::payroll {

// `value` on one line, ending with a newline. Bytes that are not UTF-8 (a
// text as a database holds it) become U+FFFD instead of an exception.
inline std::string JsonLine(const nlohmann::json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

}  // namespace pgksi::payroll

#endif  // PGKSI_BASE_JSON_LINE_H_
