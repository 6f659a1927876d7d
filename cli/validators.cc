/*
 * Builds the CLI11 validators for option values. Each one returns an empty string to accept a
 * value, or the message that refuses it. The number validators look at the characters first and
 * leave size and range to from_chars; those for currencies and choices also rewrite the value in
 * its standard spelling. Limits and choices are captured by copy, so a validator stays usable
 * after the function that made it has returned.
 */
#include "cli/validators.h"

#include <cctype>
#include <charconv>
#include <system_error>

#include "base/money.h"
#include "run/shard_run.h"

namespace pgksi::cli {
namespace {

// False when nothing is left from `from` on, which is how "" and a lone "-" are refused. The cast
// is needed because isdigit is undefined for negative char values.
bool AllDigits(const std::string& text, std::size_t from) {
  if (from >= text.size()) return false;
  for (std::size_t i = from; i < text.size(); ++i) {
    if (!std::isdigit(static_cast<unsigned char>(text[i]))) return false;
  }
  return true;
}

std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

}  // namespace

CLI::Validator WholeNumber(std::int64_t lowest, std::int64_t highest) {
  const std::string range = std::to_string(lowest) + " to " + std::to_string(highest);
  CLI::Validator v(
      [=](std::string& value) -> std::string {
        const std::string refused = "'" + value + "' is not a whole number from " + range;
        // A leading '-' is skipped, so "-5" is tested from the 5. A '+', a space or an exponent
        // fails as a non-digit.
        if (!AllDigits(value, value.starts_with('-') ? 1 : 0)) return refused;
        std::int64_t n = 0;
        const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), n);
        // The error is tested before n: for 99999999999999999999, from_chars reports out of range
        // and leaves n at 0, which could lie within the limits.
        if (error != std::errc() || end != value.data() + value.size() || n < lowest ||
            n > highest) {
          return refused;
        }
        return "";
      },
      "");
  v.name("whole number from " + range);
  return v;
}

CLI::Validator UnsignedNumber(std::uint64_t highest) {
  const std::string range = "0 to " + std::to_string(highest);
  CLI::Validator v(
      [=](std::string& value) -> std::string {
        const std::string refused = "'" + value + "' is not a whole number from " + range;
        // Tested from the first character, so a '-' is refused like any other non-digit.
        if (!AllDigits(value, 0)) return refused;
        std::uint64_t n = 0;
        const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), n);
        if (error != std::errc() || end != value.data() + value.size() || n > highest) {
          return refused;
        }
        return "";
      },
      "");
  v.name("whole number from " + range);
  return v;
}

CLI::Validator CurrencyCode() {
  CLI::Validator v(
      [](std::string& value) -> std::string {
        std::string upper = value;
        // Works on a copy, so that a refusal quotes the value as it was typed.
        for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        if (!payroll::IsCurrencyCode(upper)) {
          return "'" + value + "' is not an ISO 4217 currency code (three letters, such as USD)";
        }
        // This assignment takes effect only when the validator is used with transform(), as with
        // OneOf.
        value = upper;
        return "";
      },
      "");
  v.name("ISO 4217 code");
  return v;
}

CLI::Validator ShardText() {
  CLI::Validator v(
      [](std::string& value) -> std::string {
        // Only the success of ParseShard counts and its result is dropped; the refusal is the text
        // it put in `error`.
        std::string error;
        return payroll::ParseShard(value, error) ? std::string() : error;
      },
      "");
  v.name("shard I/N");
  return v;
}

CLI::Validator OneOf(std::vector<std::string> choices) {
  std::string listed;
  for (std::size_t i = 0; i < choices.size(); ++i) {
    // Three choices read "add, list or revoke": nothing before the first, a comma before the
    // second, " or " before the last. A single choice stands alone.
    listed += (i == 0 ? "" : i + 1 == choices.size() ? " or " : ", ") + choices[i];
  }
  CLI::Validator v(
      [=](std::string& value) -> std::string {
        const std::string lowered = Lower(value);
        for (const std::string& choice : choices) {
          // Both sides are lowered, so choices may be written in either case. The first match
          // wins, and the value takes its spelling.
          if (Lower(choice) == lowered) {
            value = choice;
            return "";
          }
        }
        return "'" + value + "' is not one of " + listed + " (case is ignored)";
      },
      "");
  v.name("one of " + listed);
  return v;
}

}  // namespace pgksi::cli
