#include "exchange/host_text.h"

#include <cstdio>

#include <nlohmann/json.hpp>

#include "base/utf8.h"
#include "standin/latin1.h"

namespace pgksi::payroll {
namespace {

// The first code point of `utf8` that has no host form, or -1 when there is
// none. REQUIRES: `utf8` is valid UTF-8 (the JSON parser has checked it).
long FirstForeignCodePoint(std::string_view utf8) {
  for (std::size_t i = 0; i < utf8.size();) {
    const std::size_t len = Utf8SequenceLength(utf8, i);
    if (len == 0) return 0xFFFD;  // not UTF-8: the replacement character stands for it
    const char32_t cp = Utf8CodePoint(utf8, i, len);
    if (cp == 0 || cp > 0xFF) return static_cast<long>(cp);
    i += len;
  }
  return -1;
}

}  // namespace

std::string HostTextFromUtf8(std::string_view utf8, std::string& out) {
  long bad = FirstForeignCodePoint(utf8);
  if (bad < 0 && latin1::FromUtf8(utf8, out)) return "";
  char buf[96];
  std::snprintf(buf, sizeof buf,
                "text holds U+%04lX, which is not a character of ISO 8859-1 (U+0001 to U+00FF)",
                bad < 0 ? 0xFFFDL : bad);
  return buf;
}

std::string JsonStringFromHostText(std::string_view text) {
  // ToUtf8 gives valid UTF-8 for every byte, so the strict handler never fires.
  return nlohmann::json(latin1::ToUtf8(text)).dump(-1, ' ', false,
                                                   nlohmann::json::error_handler_t::strict);
}

}  // namespace pgksi::payroll
