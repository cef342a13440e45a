/*
 * Converts between CP1252 bytes and Unicode code points, and between CP1252 and UTF-8 strings.
 * ToUnicode and FromUnicode map one character each way, using the table kHigh for 0x80..0x9F and
 * the identity elsewhere. AppendUtf8 encodes one code point, and ToUtf8 and FromUtf8 run whole
 * strings through these, turning what cannot be mapped or decoded into '?'.
 */
#include "engine/codepage.h"

namespace cp1252 {

namespace {

// Code points of the bytes 0x80..0x9F; the rest of the code page is Latin-1.
constexpr char16_t kHigh[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

}  // namespace

char32_t ToUnicode(unsigned char byte)
{
    // A byte outside 0x80..0x9F is its own code point (0x41 gives 0x41); inside that range it
    // indexes the table at byte - 0x80.
    return byte >= 0x80 && byte < 0xA0 ? kHigh[byte - 0x80] : byte;
}

char FromUnicode(char32_t character)
{
    // Only these ranges map to themselves; a code point in 0x80..0x9F or above 0xFF is looked up
    // in the table by a linear search.
    if (character < 0x80 || (character >= 0xA0 && character <= 0xFF))
        return static_cast<char>(character);
    for (unsigned i = 0; i < 32; ++i)
        if (kHigh[i] == character)
            return static_cast<char>(0x80 + i);
    // A code point absent from the table has no CP1252 byte.
    return '?';
}

void AppendUtf8(std::string &out, char32_t character)
{
    const auto c = static_cast<unsigned>(character);
    // Standard UTF-8 widths by value: for example 0xE9 takes the second branch and gives 0xC3
    // 0xA9.
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// The table's values are all below 0x10000, so each byte becomes one to three UTF-8 bytes; the
// reserve is only a lower bound.
std::string ToUtf8(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (const char c : text)
        AppendUtf8(out, ToUnicode(static_cast<unsigned char>(c)));
    return out;
}

std::string FromUtf8(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        size_t length = 0;
        char32_t character = 0;
        // The lead byte sets the sequence length: 110xxxxx gives 2, 1110xxxx gives 3, 11110xxx
        // gives 4. A stray continuation byte or 0xF8 and above leaves the length at 0.
        if (lead < 0x80)
            length = 1, character = lead;
        else if ((lead >> 5) == 6)
            length = 2, character = lead & 0x1F;
        else if ((lead >> 4) == 14)
            length = 3, character = lead & 0x0F;
        else if ((lead >> 3) == 30)
            length = 4, character = lead & 0x07;
        // A truncated sequence (for example a lone 0xC3 at the end) or a byte that is not 10xxxxxx
        // costs only one input byte and one '?'. Decoding then resumes at the next byte.
        bool whole = length > 0 && i + length <= text.size();
        for (size_t k = 1; whole && k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            whole = (next >> 6) == 2;
            character = (character << 6) | (next & 0x3F);
        }
        i += whole ? length : 1;
        out += whole ? FromUnicode(character) : '?';
    }
    return out;
}

}  // namespace cp1252
