// exchange/encoding.h: the character encodings a CSV file may be written in.
//
// The database holds its texts in UTF-8; a CSV file may be in UTF-8, in
// ISO 8859-1 (Latin-1: every byte is the code point of the same number) or
// in Windows-1252, which is Latin-1 except that the bytes 0x80 to 0x9F are
// printable characters (0x80 is U+20AC, the euro sign) and five of them
// (0x81, 0x8D, 0x8F, 0x90, 0x9D) are no character at all. Files are
// converted at the boundary, field by field: the CSV syntax (quotes,
// separators, line ends) is ASCII in all three, so it reads the same.
#ifndef PGKSI_EXCHANGE_ENCODING_H_
#define PGKSI_EXCHANGE_ENCODING_H_

#include <cstddef>
#include <string>
#include <string_view>

namespace pgksi::payroll {

enum class Encoding { kUtf8, kLatin1, kWindows1252 };

// Reads an encoding's name as the options give it: utf-8, latin1 or
// windows-1252 (any case; utf8, latin-1, iso-8859-1 and cp1252 too).
// False for any other name.
bool ParseEncoding(std::string_view name, Encoding& encoding);

// The option value that names `encoding` ("utf-8", "latin1", "windows-1252").
const char* EncodingName(Encoding encoding);

// Converts `bytes`, written in `encoding`, to UTF-8 in `out`. Returns the
// offset of the first byte that is not a character of the encoding (the
// first byte of UTF-8 that is not well formed, base/utf8.h; one of the five
// holes of Windows-1252), or npos when all of it converted.
std::size_t DecodeToUtf8(std::string_view bytes, Encoding encoding, std::string& out);

// Converts the UTF-8 text `utf8` to `encoding` in `out`. Returns the offset
// of the first character the encoding cannot hold, or npos when all of it
// converted. REQUIRES: `utf8` is valid UTF-8.
std::size_t EncodeFromUtf8(std::string_view utf8, Encoding encoding, std::string& out);

// The character of valid UTF-8 that starts at `offset` of `utf8`, as a
// message names it: "'€' (U+20AC)", or "U+0085" alone for a control
// character, which a terminal would not show.
std::string CharacterAt(std::string_view utf8, std::size_t offset);

}  // namespace pgksi::payroll

#endif  // PGKSI_EXCHANGE_ENCODING_H_
