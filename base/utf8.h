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
#include <string>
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

// The code point of the well-formed sequence of `len` bytes that starts at
// `s[i]`. REQUIRES: len == Utf8SequenceLength(s, i) and len > 0.
inline char32_t Utf8CodePoint(std::string_view s, std::size_t i, std::size_t len) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  char32_t cp = len == 1 ? byte(i) : len == 2 ? (byte(i) & 0x1F) : len == 3 ? (byte(i) & 0x0F)
                                                                            : (byte(i) & 0x07);
  for (std::size_t j = 1; j < len; ++j) cp = (cp << 6) | (byte(i + j) & 0x3F);
  return cp;
}

// Appends the UTF-8 form of the code point `cp` to `out`.
// REQUIRES: cp is at most U+10FFFF and no surrogate.
inline void AppendUtf8(char32_t cp, std::string& out) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// The columns `s` takes on a terminal of fixed-width characters: one for
// each character, and one for each byte that is not part of one.
std::size_t Utf8Width(std::string_view s);

// The longest start of `s` of at most `n` bytes that ends between two
// characters (never inside a well-formed sequence): its length.
std::size_t Utf8Prefix(std::string_view s, std::size_t n);

// Texts in messages. Each byte that is not part of a well-formed sequence
// is shown in a form that says so, never raw:
//
// `utf8` between single quotes; such a byte shows as '?', a control
// character (below U+0020, and U+007F) as \xNN.
std::string Quoted(std::string_view utf8);

// As Quoted, but a byte that is not UTF-8 shows as \xNN too, so that a
// message about a file's encoding names the byte (CSV import).
std::string QuotedBytes(std::string_view text);

// `text` as it stands, but for each byte that is not UTF-8, which shows as
// \xNN: the text of a message that quotes broken input (JSON cases).
std::string EscapedUtf8(std::string_view text);

}  // namespace pgksi::payroll

#endif  // PGKSI_BASE_UTF8_H_
