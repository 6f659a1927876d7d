#include "exchange/host_text.h"

#include <cstdio>

#include <nlohmann/json.hpp>

#include "base/latin1.h"

namespace pgksi::payroll {
namespace {

// The first code point of `utf8` that has no host form, or -1 when there is
// none. REQUIRES: `utf8` is valid UTF-8 (the JSON parser has checked it).
long FirstForeignCodePoint(std::string_view utf8) {
  for (std::size_t i = 0; i < utf8.size();) {
    unsigned char c = static_cast<unsigned char>(utf8[i]);
    std::size_t len = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    long cp = len == 1 ? c : len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
    for (std::size_t j = 1; j < len && i + j < utf8.size(); ++j) {
      cp = (cp << 6) | (static_cast<unsigned char>(utf8[i + j]) & 0x3F);
    }
    if (cp == 0 || cp > 0xFF) return cp;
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
