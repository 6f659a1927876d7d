/*
 * Fills a table of edit distances row by row, keeping just three rows, and uses the result to pick
 * the nearest candidate for a mistyped name.
 */
#include "cli/closest.h"

#include <algorithm>

namespace pgksi::cli {

std::size_t EditDistance(std::string_view a, std::string_view b) {
  // Three rows of the dynamic programme: two back for the swap.
  std::vector<std::size_t> before(b.size() + 1), previous(b.size() + 1), current(b.size() + 1);
  // An empty prefix becomes j characters by j insertions.
  for (std::size_t j = 0; j <= b.size(); ++j) previous[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    current[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t substitution = previous[j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1);
      current[j] = std::min({previous[j] + 1, current[j - 1] + 1, substitution});
      // With "rnu" and "run" this gives 1, where two substitutions would cost 2.
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) {
        current[j] = std::min(current[j], before[j - 2] + 1);
      }
    }
    // After both swaps previous holds the row just filled, and current the oldest one, to be
    // overwritten.
    before.swap(previous);
    previous.swap(current);
  }
  return previous[b.size()];
}

std::string ClosestName(std::string_view typed, const std::vector<std::string>& names) {
  std::string best;
  std::size_t best_distance = 3;  // more than 2 edits is no longer a typo
  for (const std::string& name : names) {
    const std::size_t d = EditDistance(typed, name);
    if (d < best_distance && d < typed.size()) {
      best = name;
      best_distance = d;
    }
  }
  return best;
}

}  // namespace pgksi::cli
