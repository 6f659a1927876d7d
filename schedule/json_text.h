// schedule/json_text.h: JSON values written straight into a text, as
// nlohmann's dump() writes them.
//
// A schedule's JSON is the answer that the service sends most, and building
// a document of nlohmann objects to dump it costs more than the text itself
// (an allocation per key and value, freed right after). These append each
// value as dump() with its defaults would write it, byte for byte: strings
// with `"`, `\` and the control characters escaped (\b \f \n \r \t, the
// others as \u00xx) and everything else, UTF-8 included, as it is; numbers
// by the same shortest round-trip form (a whole double keeps its ".0"), and
// null for a double that is not finite.
#ifndef PGKSI_SCHEDULE_JSON_TEXT_H_
#define PGKSI_SCHEDULE_JSON_TEXT_H_

#include <string>
#include <string_view>

namespace pgksi::payroll::json_text {

// Appends `text` as a JSON string. REQUIRES: `text` is UTF-8 (dump() would
// throw for other bytes; the engine's texts are converted to it).
void String(std::string& out, std::string_view text);
// Appends `value` as a JSON number (null when it is not finite).
void Number(std::string& out, double value);
// Appends `value` as a JSON number.
void Integer(std::string& out, long long value);
// Appends `"key":`.
inline void Key(std::string& out, std::string_view key) {
  String(out, key);
  out += ':';
}

}  // namespace pgksi::payroll::json_text

#endif  // PGKSI_SCHEDULE_JSON_TEXT_H_
