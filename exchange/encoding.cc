/*
 * Converts texts between UTF-8 and the encodings of a file, and names encodings and characters for
 * options and messages. Both converters report failure by offset: npos means that all of the text
 * went through, another value is where it stopped. Latin-1 is handed whole to the latin1
 * functions, and UTF-8 is copied, with a check only when decoding. The loops and kWindows1252High
 * do the work for Windows-1252.
 */
#include "exchange/encoding.h"

#include <array>
#include <cstdio>

#include "base/text.h"
#include "base/utf8.h"
#include "base/latin1.h"

namespace pgksi::payroll {
namespace {

// The code points of the Windows-1252 bytes 0x80 to 0x9F; 0 for the five
// bytes that are no character.
constexpr std::array<char32_t, 32> kWindows1252High = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,  // 0x80
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0,      0x017D, 0,       // 0x88
    0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,  // 0x90
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178,  // 0x98
};

}  // namespace

bool ParseEncoding(std::string_view name, Encoding& encoding) {
  struct Name {
    const char* text;
    Encoding encoding;
  };
  static constexpr Name kNames[] = {
      {"utf-8", Encoding::kUtf8},          {"utf8", Encoding::kUtf8},
      {"latin1", Encoding::kLatin1},       {"latin-1", Encoding::kLatin1},
      {"iso-8859-1", Encoding::kLatin1},   {"windows-1252", Encoding::kWindows1252},
      {"cp1252", Encoding::kWindows1252},
  };
  // encoding is set only on a match, so on false the caller's value is as before.
  for (const Name& n : kNames) {
    if (SameNameIgnoringCase(name, n.text)) {
      encoding = n.encoding;
      return true;
    }
  }
  return false;
}

const char* EncodingName(Encoding encoding) {
  switch (encoding) {
    case Encoding::kUtf8: return "utf-8";
    case Encoding::kLatin1: return "latin1";
    case Encoding::kWindows1252: return "windows-1252";
  }
  return "utf-8";
}

std::size_t DecodeToUtf8(std::string_view bytes, Encoding encoding, std::string& out) {
  // ISO 8859-1 is the host texts' encoding: every byte is a character.
  if (encoding == Encoding::kLatin1) {
    out = latin1::ToUtf8(bytes);
    return std::string_view::npos;
  }
  out.clear();
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size();) {
    const unsigned char c = static_cast<unsigned char>(bytes[i]);
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
      ++i;
      continue;
    }
    if (encoding == Encoding::kUtf8) {
      const std::size_t len = Utf8SequenceLength(bytes, i);
      if (len == 0) return i;
      out.append(bytes.substr(i, len));
      i += len;
      continue;
    }
    // Windows-1252: ISO 8859-1 but for the bytes 0x80 to 0x9F.
    const char32_t cp = c <= 0x9F ? kWindows1252High[c - 0x80] : c;
    // 0 marks a byte with no character: 0x80 looks up entry 0 and gives U+20AC, 0x81 looks up
    // entry 1 and stops. The offset counts bytes of the input, and out keeps what was converted
    // before it.
    if (cp == 0) return i;
    AppendUtf8(cp, out);
    ++i;
  }
  return std::string_view::npos;
}

std::size_t EncodeFromUtf8(std::string_view utf8, Encoding encoding, std::string& out) {
  out.clear();
  if (encoding == Encoding::kUtf8) {
    out.assign(utf8);
    return std::string_view::npos;
  }
  if (encoding == Encoding::kLatin1) return latin1::ConvertFromUtf8(utf8, out);
  out.reserve(utf8.size());
  for (std::size_t i = 0; i < utf8.size();) {
    std::size_t len = Utf8SequenceLength(utf8, i);
    if (len == 0) return i;
    const char32_t cp = Utf8CodePoint(utf8, i, len);
    int byte = -1;
    // Code points below 0x80 and from 0xA0 to 0xFF are their own byte; the rest are searched in
    // the table, where U+017D sits at entry 14 and becomes 0x8E. U+0000 takes this branch, so it
    // cannot match one of the table's zero entries.
    if (cp < 0x80 || (cp >= 0xA0 && cp <= 0xFF)) {
      byte = static_cast<int>(cp);
    } else {
      for (std::size_t k = 0; k < kWindows1252High.size(); ++k) {
        if (kWindows1252High[k] == cp) byte = static_cast<int>(0x80 + k);
      }
    }
    if (byte < 0) return i;
    out.push_back(static_cast<char>(byte));
    i += len;
  }
  return std::string_view::npos;
}

std::string CharacterAt(std::string_view utf8, std::size_t offset) {
  // offset must lie inside utf8. A byte that starts no valid sequence is named by its own value,
  // as one character of length 1.
  std::size_t len = Utf8SequenceLength(utf8, offset);
  const char32_t cp = len > 0 ? Utf8CodePoint(utf8, offset, len)
                              : static_cast<unsigned char>(utf8[offset]);
  if (len == 0) len = 1;
  char code[16];
  std::snprintf(code, sizeof code, "U+%04X", static_cast<unsigned>(cp));
  if (cp < 0x20 || (cp >= 0x7F && cp < 0xA0)) return code;
  return "'" + std::string(utf8.substr(offset, len)) + "' (" + code + ")";
}

}  // namespace pgksi::payroll
