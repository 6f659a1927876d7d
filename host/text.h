// host/text.h: comparing and shaping host texts.
//
// Host texts are single-byte and compared the host's way: the shorter text is
// extended with blanks (spaces) before the bytes are compared as unsigned
// values, so "S", "S  " and "S\0" read alike and a text of blanks equals the
// empty text. Only the space is a blank; a tab is an ordinary character.
#ifndef PGKSI_HOST_TEXT_H_
#define PGKSI_HOST_TEXT_H_

#include <string>
#include <string_view>

#include "base/text.h"

namespace pgksi::text {

// Returns <0, 0 or >0 as `a` sorts before, equal to or after `b`, after the
// shorter one has been extended with blanks.
int Compare(std::string_view a, std::string_view b);

// True when `a` and `b` are equal after blank extension.
inline bool Equals(std::string_view a, std::string_view b) { return Compare(a, b) == 0; }

// True when `t` equals the empty text, that is holds nothing but blanks.
inline bool IsBlank(std::string_view t) { return Compare(t, {}) == 0; }

// True when `t` compares greater than the empty text: the test by which the
// rules decide that a concept code is set. A text whose first non-blank
// character sorts below the blank (a control character) is not greater.
inline bool GreaterThanEmpty(std::string_view t) { return Compare(t, {}) > 0; }

// `t` without its trailing blanks (base/text.h, which the engine shares).
using payroll::TrimTrailingBlanks;

// `t` with the ASCII letters a to z turned into A to Z; other bytes unchanged.
std::string UpperCase(std::string_view t);

}  // namespace pgksi::text

#endif  // PGKSI_HOST_TEXT_H_
