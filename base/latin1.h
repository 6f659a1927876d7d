// base/latin1.h: host texts (ISO 8859-1) and UTF-8.
//
// Host texts are single-byte ISO 8859-1: byte b is the character U+00bb.
// Databases, JSON and terminals speak UTF-8; texts are converted where they
// meet them, and nowhere else.
#ifndef PGKSI_BASE_LATIN1_H_
#define PGKSI_BASE_LATIN1_H_

#include <string>
#include <string_view>

#include "base/utf8.h"

namespace pgksi::latin1 {

// The UTF-8 form of a host text. Every byte has one.
inline std::string ToUtf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) payroll::AppendUtf8(c, out);
  return out;
}

// Converts UTF-8 to a host text in `out`: the one conversion of the
// engine, for the database's texts, a case's, and a CSV file's in ISO
// 8859-1. Returns std::string_view::npos when all of `utf8` converted, else
// the offset of the first bytes that did not, with `out` unspecified: bytes
// that are not well-formed UTF-8 (base/utf8.h), or a character beyond
// U+00FF. U+0000 converts like any other character; callers that need host
// texts without zero bytes check for it.
inline std::size_t ConvertFromUtf8(std::string_view utf8, std::string& out) {
  out.clear();
  out.reserve(utf8.size());
  for (std::size_t i = 0; i < utf8.size();) {
    const unsigned char c = static_cast<unsigned char>(utf8[i]);
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
      ++i;
      continue;
    }
    const std::size_t len = payroll::Utf8SequenceLength(utf8, i);
    if (len != 2) return i;  // not UTF-8, or a character beyond U+07FF
    const char32_t cp = payroll::Utf8CodePoint(utf8, i, len);
    if (cp > 0xFF) return i;
    out.push_back(static_cast<char>(cp));
    i += len;
  }
  return std::string_view::npos;
}

// ConvertFromUtf8, true when all of `utf8` converted.
inline bool FromUtf8(std::string_view utf8, std::string& out) {
  return ConvertFromUtf8(utf8, out) == std::string_view::npos;
}

// Converts UTF-8 to a host text, replacing each character that has no host
// form, and each byte that is not part of a well-formed UTF-8 sequence, with
// '?'. For texts that come from a database or library and must be shown
// whatever they hold.
inline std::string FromUtf8Lossy(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size());
  for (std::size_t i = 0; i < utf8.size();) {
    const std::size_t len = payroll::Utf8SequenceLength(utf8, i);
    if (len == 0) {
      out.push_back('?');
      ++i;
      continue;
    }
    const char32_t cp = payroll::Utf8CodePoint(utf8, i, len);
    out.push_back(cp <= 0xFF ? static_cast<char>(cp) : '?');
    i += len;
  }
  return out;
}

}  // namespace pgksi::latin1

#endif  // PGKSI_BASE_LATIN1_H_
