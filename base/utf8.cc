/*
 * Measures, cuts and quotes text that may hold broken UTF-8. The loops step through the text by
 * asking Utf8SequenceLength about the current byte; an answer of 0 counts as one bad byte, so they
 * still advance. The quoting functions differ only in the flags they give Shown and in whether
 * they add quotes.
 */
#include "base/utf8.h"

namespace pgksi::payroll {
namespace {

void AppendHexByte(unsigned char c, std::string& out) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  out += "\\x";
  out += kHex[c >> 4];
  out += kHex[c & 0xF];
}

// `text` with its well-formed characters as they are and each other byte
// shown as \xNN (`bytes`) or '?'; control characters as \xNN when
// `controls`.
std::string Shown(std::string_view text, bool bytes, bool controls) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    // Control characters are well-formed one-byte sequences, so they must be caught before the
    // sequence check, which would pass them through raw.
    if (controls && (c < 0x20 || c == 0x7F)) {
      AppendHexByte(c, out);
      ++i;
      continue;
    }
    const std::size_t len = Utf8SequenceLength(text, i);
    if (len == 0) {
      if (bytes) {
        AppendHexByte(c, out);
      } else {
        out += '?';
      }
      ++i;
    } else {
      out.append(text.substr(i, len));
      i += len;
    }
  }
  return out;
}

}  // namespace

std::size_t Utf8Width(std::string_view s) {
  std::size_t width = 0;
  for (std::size_t i = 0; i < s.size(); ++width) {
    const std::size_t len = Utf8SequenceLength(s, i);
    i += len == 0 ? 1 : len;
  }
  return width;
}

std::size_t Utf8Prefix(std::string_view s, std::size_t n) {
  std::size_t end = 0;
  while (end < s.size()) {
    const std::size_t len = Utf8SequenceLength(s, end);
    const std::size_t next = end + (len == 0 ? 1 : len);
    // With a two-byte character at offset 3 and n = 4, next is 5, so the result is 3.
    if (next > n) break;
    end = next;
  }
  return end;
}

std::string Quoted(std::string_view utf8) { return "'" + Shown(utf8, false, true) + "'"; }

std::string QuotedBytes(std::string_view text) { return "'" + Shown(text, true, true) + "'"; }

// Control characters, such as newlines, stay raw here.
std::string EscapedUtf8(std::string_view text) { return Shown(text, true, false); }

}  // namespace pgksi::payroll
