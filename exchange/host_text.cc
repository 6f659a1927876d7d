#include "exchange/host_text.h"

#include <cstdio>

#include "base/latin1.h"
#include "base/utf8.h"

namespace pgksi::payroll {

std::string HostTextFromUtf8(std::string_view utf8, std::string& out) {
  // The first character without a host form: one that does not convert, or
  // U+0000, which would end the host text.
  const std::size_t bad = latin1::ConvertFromUtf8(utf8, out);
  const std::size_t zero = utf8.find('\0');
  if (bad == std::string_view::npos && zero == std::string_view::npos) return "";
  char32_t cp = 0;
  if (bad < zero) {
    const std::size_t len = Utf8SequenceLength(utf8, bad);
    cp = len > 0 ? Utf8CodePoint(utf8, bad, len) : 0xFFFD;  // not UTF-8: the replacement character
  }
  char buf[96];
  std::snprintf(buf, sizeof buf,
                "text holds U+%04lX, which is not a character of ISO 8859-1 (U+0001 to U+00FF)",
                static_cast<unsigned long>(cp));
  return buf;
}

}  // namespace pgksi::payroll
