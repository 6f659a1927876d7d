// cli/validators.h: option values checked with plain messages.
//
// CLI11 prefixes a validator's message with the option's name, so a bad
// value reads "--loans: 'abc' is not a whole number from 0 to 100000000".
#ifndef PGKSI_CLI_VALIDATORS_H_
#define PGKSI_CLI_VALIDATORS_H_

#include <CLI/CLI.hpp>

#include <cstdint>
#include <string>
#include <vector>

namespace pgksi::cli {

// A decimal whole number from `lowest` to `highest`, digits only after an
// optional '-' (no '+', no spaces, no exponent).
CLI::Validator WholeNumber(std::int64_t lowest, std::int64_t highest);
// The same for an unsigned value up to `highest`.
CLI::Validator UnsignedNumber(std::uint64_t highest);

// An ISO 4217 currency code: three letters, taken in either case and made
// capitals ("usd" is "USD").
CLI::Validator CurrencyCode();

// A shard of a run, "I/N" (run/shard_run.h: ParseShard).
CLI::Validator ShardText();

// One of `choices` without regard to case; the value becomes the choice as
// written here, so "d" is taken as "D" and "Batch" as "batch". For choices
// whose case carries no meaning. Give it with transform(), not check():
// CLI11 keeps a check from changing the value.
CLI::Validator OneOf(std::vector<std::string> choices);

}  // namespace pgksi::cli

#endif  // PGKSI_CLI_VALIDATORS_H_
