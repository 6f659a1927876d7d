/*
 * Turns the findings of a check into one line of JSON: CheckJson puts the period and both lists
 * into an object, ProblemList makes an array of each list, and Dump writes the object out.
 */
#include "cli/summary_json.h"

#include <nlohmann/json.hpp>


namespace pgksi::cli {
namespace {

using nlohmann::json;

// Starting from json::array() makes an empty list come out as []; a default json value would be
// null.
json ProblemList(const std::vector<payroll::Problem>& problems) {
  json list = json::array();
  for (const payroll::Problem& p : problems) {
    list.push_back({{"table", p.table},
                    {"key", p.key},
                    {"column", p.column},
                    {"text", p.text},
                    {"message", p.Message()}});
  }
  return list;
}

// One line; bytes that are not UTF-8 become U+FFFD rather than an exception.
std::string Dump(const json& object) {
  // An indent of -1 keeps everything on one line, as line breaks inside strings are escaped, and
  // false leaves non-ASCII characters as UTF-8.
  return object.dump(-1, ' ', false, json::error_handler_t::replace) + "\n";
}

}  // namespace

std::string CheckJson(const std::optional<std::string>& period,
                      const std::vector<payroll::Problem>& problems,
                      const std::vector<payroll::Problem>& warnings) {
  // Both arms are wrapped in json because the conditional needs one common type; no period becomes
  // null.
  return Dump({{"period", period ? json(*period) : json(nullptr)},
               {"problems", ProblemList(problems)},
               {"warnings", ProblemList(warnings)}});
}

}  // namespace pgksi::cli
