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

// True when the names `a` and `b` are the same with ASCII letters compared
// without regard to case, as the store compares table and column names.
inline bool SameNameIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

}  // namespace pgksi::payroll

#endif  // PGKSI_BASE_TEXT_H_
