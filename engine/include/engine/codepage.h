// Windows-1252, the code page of the program's texts and of what the unit
// sends, in plain C++: the one table of the block 0x80..0x9F, which the
// engine's Qt boundary, the run files and the published payloads all use.
// Every byte maps to exactly one character and back: the five bytes the code
// page leaves undefined (0x81, 0x8D, 0x8F, 0x90, 0x9D) to the C1 controls of
// the same value, as Windows converts them, so any byte string survives a
// round trip unchanged.
#pragma once

#include <string>
#include <string_view>

namespace cp1252 {

// The character a byte stands for.
char32_t ToUnicode(unsigned char byte);
// The byte of a character, '?' for one the code page lacks.
char FromUnicode(char32_t character);

// Windows-1252 text as UTF-8.
std::string ToUtf8(std::string_view text);
// UTF-8 text as Windows-1252. A character the code page lacks becomes '?',
// and so does each byte that starts no whole UTF-8 sequence.
std::string FromUtf8(std::string_view text);

// Appends one character (up to U+10FFFF) as UTF-8.
void AppendUtf8(std::string &out, char32_t character);

}  // namespace cp1252
