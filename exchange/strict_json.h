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
// A key longer than kShownKey characters shows as its first kShownKey, then
// `... (N more characters)`, so that a message quoting it stays readable.
std::string PathKey(std::string_view parent, std::string_view key);
std::string PathIndex(std::string_view parent, std::size_t index);
// The same, appended to `path` in place: a path of many levels is built in
// time linear in its length.
void AppendPathKey(std::string& path, std::string_view key);
void AppendPathIndex(std::string& path, std::size_t index);

inline constexpr std::size_t kShownKey = 60;
inline constexpr std::size_t kShownMessage = 400;

// A problem at a place of a document: "<path>: <problem>", or the problem
// alone at the root; a path or problem longer than kShownMessage characters
// is cut (CutForMessage).
std::string PathMessage(std::string_view path, std::string_view problem);

// `text` (UTF-8) when at most `shown` bytes long; otherwise its first `shown`
// bytes (not cutting a character) and "... (2,000,000 more characters)".
std::string CutForMessage(std::string_view text, std::size_t shown);

// Parses `text` as one JSON document. On success returns it; otherwise sets
// `error` to a PathMessage (invalid JSON with line and column, a duplicate
// key, a number too large for a double) and returns nullopt.
// Throws std::bad_alloc when memory runs out. Documents nest at most
// kMaxJsonDepth arrays and objects deep (a case nests three).
std::optional<Json> ParseStrictJson(std::string_view text, std::string& error);

inline constexpr std::size_t kMaxJsonDepth = 64;

// Empties `value` and every array and object in it, innermost first, without
// allocating. nlohmann's destructor of an array or object with elements
// allocates a work list, and a destructor that fails to allocate ends the
// program; a document emptied first goes away without one, when memory has
// run out. Recursion is bounded by the depth of the document.
void DismantleJson(Json& value) noexcept;

}  // namespace pgksi::payroll

#endif  // PGKSI_EXCHANGE_STRICT_JSON_H_
