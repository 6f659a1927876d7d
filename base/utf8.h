// base/utf8.h: well-formed UTF-8, the form in which the engine holds texts.
//
// Well formed as Unicode defines it: the shortest form of each character
// (no overlong C0 80 for NUL, no E0 80 80), no surrogate (ED A0 80 to
// ED BF BF, U+D800 to U+DFFF, which stand for characters in UTF-16 pairs
// alone), nothing past U+10FFFF. Every check of UTF-8 in the engine, and
// every message that shows a text's bad bytes escaped, goes by this one
// definition, so that what one calls a character no other prints raw.
#ifndef PGKSI_BASE_UTF8_H_
#define PGKSI_BASE_UTF8_H_

#include <cstddef>
#include <string_view>

namespace pgksi::payroll {

// The length (1 to 4) of the well-formed UTF-8 sequence that starts at
// `s[i]`, or 0 when the bytes there are not one: a stray continuation byte,
// a cut sequence, an overlong form, a surrogate, a code point past
// U+10FFFF. REQUIRES: i < s.size().
inline std::size_t Utf8SequenceLength(std::string_view s, std::size_t i) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char c = byte(i);
  if (c < 0x80) return 1;
  const std::size_t len = c >= 0xC2 && c <= 0xDF   ? 2
                          : c >= 0xE0 && c <= 0xEF ? 3
                          : c >= 0xF0 && c <= 0xF4 ? 4
                                                   : 0;
  if (len == 0 || i + len > s.size()) return 0;
  for (std::size_t j = 1; j < len; ++j) {
    if ((byte(i + j) & 0xC0) != 0x80) return 0;
  }
  // The second byte's range is narrower after these leads: E0 and F0 would
  // begin overlong forms below it, ED a surrogate and F4 a code point past
  // U+10FFFF above it.
  const unsigned char d = byte(i + 1);
  if ((c == 0xE0 && d < 0xA0) || (c == 0xED && d > 0x9F) || (c == 0xF0 && d < 0x90) ||
      (c == 0xF4 && d > 0x8F)) {
    return 0;
  }
  return len;
}

}  // namespace pgksi::payroll

#endif  // PGKSI_BASE_UTF8_H_
