// exchange/strict_json.h: JSON parsing that refuses what a case must not hold.
//
// nlohmann-json accepts duplicate keys (the last one wins) and reports its
// errors without saying where in the document they are. A case is read with
// this parser instead: it refuses duplicate keys in any object, keeps the keys
// of every object in document order, and names the place of every error as a
// path such as `loan.Empleado` or `ledger[2].VALOR`.
#ifndef PGKSI_EXCHANGE_STRICT_JSON_H_
#define PGKSI_EXCHANGE_STRICT_JSON_H_

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace pgksi::payroll {

using Json = nlohmann::ordered_json;

// Paths name a place in a document. The root is the empty path; a key that is
// a plain name (letters, digits, '_') is joined with a dot, any other key is
// written in brackets as a JSON string: `system_variables["MSP:TpCalcInt"]`.
std::string PathKey(std::string_view parent, std::string_view key);
std::string PathIndex(std::string_view parent, std::size_t index);

// A problem at a place of a document: "<path>: <problem>", or the problem
// alone at the root.
std::string PathMessage(std::string_view path, std::string_view problem);

// Parses `text` as one JSON document. On success returns it; otherwise sets
// `error` to a PathMessage (invalid JSON with line and column, a duplicate
// key, a number too large for a double) and returns nullopt.
std::optional<Json> ParseStrictJson(std::string_view text, std::string& error);

}  // namespace pgksi::payroll

#endif  // PGKSI_EXCHANGE_STRICT_JSON_H_
