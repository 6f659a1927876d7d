// exchange/host_text.h: texts of a case, between JSON (UTF-8) and the host.
//
// Host texts are single-byte ISO 8859-1 and end at their first zero byte, so
// a case text may hold the characters U+0001 to U+00FF and no other.
#ifndef PGKSI_EXCHANGE_HOST_TEXT_H_
#define PGKSI_EXCHANGE_HOST_TEXT_H_

#include <string>
#include <string_view>

#include "base/text.h"

namespace pgksi::payroll {

// Converts the UTF-8 text `utf8` to a host text in `out`. Returns an empty
// string on success, otherwise the problem (which character could not be
// converted), with `out` unspecified.
std::string HostTextFromUtf8(std::string_view utf8, std::string& out);

}  // namespace pgksi::payroll

#endif  // PGKSI_EXCHANGE_HOST_TEXT_H_
