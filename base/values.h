// base/values.h: the text forms of the values in a payroll database.
//
// CSV files and the database meet the host through these forms: ISO dates,
// decimal numbers that read back exactly, and host texts that are UTF-8 in
// files and in the database and ISO 8859-1 in the host.
#ifndef PGKSI_BASE_VALUES_H_
#define PGKSI_BASE_VALUES_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace pgksi::payroll {

// `value` as the shortest decimal that reads back as the same double: plain
// digits ("1500", "0.75", "-3") from 1e-7 up to 1e21, exponent form outside
// that range ("1e+21"). REQUIRES: `value` is finite.
std::string FormatReal(double value);

// `value` to 15 significant digits, which every double carries exactly, so
// that the noise of binary arithmetic below them goes (107.19999999999999
// shows as "107.2", 0.1 + 0.2 as "0.3"); trailing zeros removed, the point
// too when nothing follows it; plain notation whatever the size
// ("0.0000001", never "1e-07"); "-0" shows as "0". For the plug-in's figures
// in the calculation guide. Money that people read shows in the currency's
// minor units instead (base/money.h FormatMoney). REQUIRES: `value` is
// finite.
std::string FormatAmount(double value);

// Reads a decimal number: an optional sign, digits with an optional point
// (at least one digit), an optional exponent. False for anything else,
// blanks included, and for a number that is not finite ("1e999").
bool ParseReal(std::string_view text, double& value);

// Reads a whole number in the signed 32-bit range, the host's LONG: an
// optional sign and digits only.
bool ParseLong(std::string_view text, std::int32_t& value);

// Reads an ISO date 'YYYY-MM-DD' that is a real calendar day from
// 1801-01-01 on, and returns its serial day number; 0 when `text` is not one.
std::int64_t ParseIsoDate(std::string_view text);

// The ISO date 'YYYY-MM-DD' of a serial day number. REQUIRES: serial >= 1
// and a year of at most four digits.
std::string IsoDate(std::int64_t serial);

// The current time as 'YYYY-MM-DDTHH:MM:SSZ', the engine's timestamps.
std::string UtcTimestamp();

// The ISO date 'YYYY-MM-DD' of a packed DATE of the host records, or none
// when `packed` is not a calendar day from 1801-01-01 on (0 is no date).
std::optional<std::string> IsoDateOfPacked(std::uint32_t packed);

// A packed DATE of the host records as the store keeps it: `packed` when it
// is a calendar day that the store's ISO form holds (from 1801-01-01 to
// 9999-12-31: IsoDateOfPacked writes it and ParseIsoDate reads it back),
// else 0, no date.
std::uint32_t StoredPackedDate(std::uint32_t packed);

// What is wrong with `utf8` as a host text of at most `width` characters
// (0: any length): not UTF-8, a character beyond ISO 8859-1, a zero
// character, or too long. Empty when nothing is wrong.
std::string HostTextProblem(std::string_view utf8, int width);

}  // namespace pgksi::payroll

#endif  // PGKSI_BASE_VALUES_H_
