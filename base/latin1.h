// base/latin1.h: host texts (ISO 8859-1) and UTF-8.
//
// Host texts are single-byte ISO 8859-1: byte b is the character U+00bb.
// Databases, JSON and terminals speak UTF-8; texts are converted where they
// meet them, and nowhere else.
#ifndef PGKSI_BASE_LATIN1_H_
#define PGKSI_BASE_LATIN1_H_

#include <string>
#include <string_view>

namespace pgksi::latin1 {

// The UTF-8 form of a host text. Every byte has one.
inline std::string ToUtf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) {
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back(static_cast<char>(0xC0 | (c >> 6)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return out;
}

// Converts UTF-8 to a host text. Returns false, leaving `out` unspecified,
// when `utf8` is not valid UTF-8 or holds a character beyond U+00FF.
// U+0000 converts like any other character; callers that need host texts
// without zero bytes check for it.
inline bool FromUtf8(std::string_view utf8, std::string& out) {
  out.clear();
  out.reserve(utf8.size());
  for (std::size_t i = 0; i < utf8.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(utf8[i]);
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else if ((c == 0xC2 || c == 0xC3) && i + 1 < utf8.size() &&
               (static_cast<unsigned char>(utf8[i + 1]) & 0xC0) == 0x80) {
      out.push_back(static_cast<char>(((c & 0x1F) << 6) |
                                      (static_cast<unsigned char>(utf8[i + 1]) & 0x3F)));
      ++i;
    } else {
      return false;
    }
  }
  return true;
}

// Converts UTF-8 to a host text, replacing each character that has no host
// form (or each invalid byte) with '?'. For texts that come from a database
// or library and must be shown whatever they hold.
inline std::string FromUtf8Lossy(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size());
  for (std::size_t i = 0; i < utf8.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(utf8[i]);
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
      continue;
    }
    if ((c == 0xC2 || c == 0xC3) && i + 1 < utf8.size() &&
        (static_cast<unsigned char>(utf8[i + 1]) & 0xC0) == 0x80) {
      out.push_back(static_cast<char>(((c & 0x1F) << 6) |
                                      (static_cast<unsigned char>(utf8[i + 1]) & 0x3F)));
      ++i;
      continue;
    }
    // Skip the continuation bytes of a longer sequence, then mark it.
    std::size_t len = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
    std::size_t j = 1;
    while (j < len && i + j < utf8.size() &&
           (static_cast<unsigned char>(utf8[i + j]) & 0xC0) == 0x80) {
      ++j;
    }
    i += j - 1;
    out.push_back('?');
  }
  return out;
}

}  // namespace pgksi::latin1

#endif  // PGKSI_BASE_LATIN1_H_
