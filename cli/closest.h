// cli/closest.h: the closest of a few names to a mistyped one, for the
// "did you mean" of an unknown command or option.
#ifndef PGKSI_CLI_CLOSEST_H_
#define PGKSI_CLI_CLOSEST_H_

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace pgksi::cli {

// The number of one-character insertions, deletions, substitutions and
// swaps of neighbours that turn `a` into `b` (optimal string alignment).
std::size_t EditDistance(std::string_view a, std::string_view b);

// The name in `names` closest to `typed`, or "" when none is close: at most
// 2 edits, and fewer edits than `typed` has characters, so that "x"
// suggests nothing. Ties go to the first in `names`.
std::string ClosestName(std::string_view typed, const std::vector<std::string>& names);

}  // namespace pgksi::cli

#endif  // PGKSI_CLI_CLOSEST_H_
