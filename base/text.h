// base/text.h: how host texts and stored codes compare.
#ifndef PGKSI_BASE_TEXT_H_
#define PGKSI_BASE_TEXT_H_

#include <string_view>

namespace pgksi::payroll {

// `text` without its trailing blanks (spaces), the form in which host texts
// compare, and in which the store's text columns compare (COLLATE RTRIM).
inline std::string_view TrimTrailingBlanks(std::string_view text) {
  std::size_t n = text.size();
  while (n > 0 && text[n - 1] == ' ') --n;
  return text.substr(0, n);
}

// True when `a` and `b` are the same text with trailing blanks ignored.
inline bool SameText(std::string_view a, std::string_view b) {
  return TrimTrailingBlanks(a) == TrimTrailingBlanks(b);
}

}  // namespace pgksi::payroll

#endif  // PGKSI_BASE_TEXT_H_
