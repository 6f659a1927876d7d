/*
 * Orders host texts in place, without building padded copies, and upper-cases them independently
 * of the locale.
 */
#include "host/text.h"

#include <algorithm>

namespace pgksi::text {

int Compare(std::string_view a, std::string_view b) {
  const std::size_t n = std::max(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    // Where plain char is signed, bytes from 0x80 up would sort below the blank without this cast.
    const unsigned char ca = i < a.size() ? static_cast<unsigned char>(a[i]) : ' ';
    const unsigned char cb = i < b.size() ? static_cast<unsigned char>(b[i]) : ' ';
    if (ca != cb) return ca < cb ? -1 : 1;
  }
  return 0;
}

std::string UpperCase(std::string_view t) {
  std::string out(t);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

}  // namespace pgksi::text
