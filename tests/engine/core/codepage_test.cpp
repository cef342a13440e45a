// Windows-1252 in plain C++, held against the C library's own converter.
#include "engine/codepage.h"

#include <gtest/gtest.h>

#include <iconv.h>

#include <cerrno>
#include <set>
#include <string>

namespace {

// The C library's CP1252 -> UTF-8 of one byte; empty when it has no
// character for the byte.
std::string SystemUtf8(unsigned char byte)
{
    iconv_t cd = iconv_open("UTF-8", "CP1252");
    // iconv_open signals failure with (iconv_t)-1; the returned text is non-empty so every byte
    // then mismatches instead of counting as undefined.
    if (cd == reinterpret_cast<iconv_t>(-1))
        return "iconv_open failed";
    char in[1] = {static_cast<char>(byte)};
    char out[8] = {};
    char *inPtr = in;
    char *outPtr = out;
    size_t inLeft = 1, outLeft = sizeof out;
    const size_t done = iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft);
    iconv_close(cd);
    // A failed conversion gives the empty string that the caller takes as "no character".
    return done == static_cast<size_t>(-1) ? std::string() : std::string(out, outPtr);
}

TEST(CodePage, EveryByteMapsAsTheCLibrarySaysAndBack)
{
    std::set<int> undefined;
    for (int b = 0; b < 256; ++b) {
        SCOPED_TRACE("byte " + std::to_string(b));
        const auto byte = static_cast<unsigned char>(b);
        const std::string one(1, static_cast<char>(byte));
        const std::string expected = SystemUtf8(byte);
        if (expected.empty()) {
            undefined.insert(b);
            // Kept as the C1 control of the same value, so that the byte
            // survives a round trip.
            EXPECT_EQ(cp1252::ToUnicode(byte), char32_t(b));
            // UTF-8 writes code points 0x80-0xBF as 0xC2 followed by the value itself, so for
            // example byte 0x81 must come out as C2 81.
            EXPECT_EQ(cp1252::ToUtf8(one), std::string({char(0xC2), char(b)}));
        } else {
            EXPECT_EQ(cp1252::ToUtf8(one), expected);
        }
        // Every byte, defined or not, must come back unchanged from both the code-point and the
        // UTF-8 round trip.
        EXPECT_EQ(cp1252::FromUnicode(cp1252::ToUnicode(byte)), static_cast<char>(byte));
        EXPECT_EQ(cp1252::FromUtf8(cp1252::ToUtf8(one)), one);
    }
    // The converter must agree with the C library on exactly which five bytes have no character.
    EXPECT_EQ(undefined, (std::set<int>{0x81, 0x8D, 0x8F, 0x90, 0x9D}));
}

TEST(CodePage, AllBytesInOneTextSurviveARoundTrip)
{
    // All 256 values in one text, byte 0 included: std::string keeps embedded zeros, so the round
    // trip also covers a zero in mid-text.
    std::string all;
    for (int b = 0; b < 256; ++b)
        all += static_cast<char>(b);
    EXPECT_EQ(cp1252::FromUtf8(cp1252::ToUtf8(all)), all);
}

TEST(CodePage, WhatHasNoByteBecomesAQuestionMark)
{
    struct Case {
        const char *name;
        std::string utf8;
        std::string cp1252;
    };
    // A C1 control whose byte belongs to another character has no byte of its own and becomes '?',
    // while one whose byte is undefined goes back to that byte, matching the round trip above.
    const Case cases[] = {
        {"degree, euro, trade mark", "\xC2\xB0\xE2\x82\xAC\xE2\x84\xA2", "\xB0\x80\x99"},
        {"outside the code page", "a\xE2\x84\x83" "b", "a?b"},
        {"four-byte character", "\xF0\x9F\x94\xA5", "?"},
        {"C1 control of a defined byte", "\xC2\x80", "?"},
        {"C1 control of an undefined byte", "\xC2\x9D", "\x9D"},
        {"stray continuation byte", "a\x80" "b", "a?b"},
        {"sequence cut at the end", "a\xE2\x82", "a??"},
        {"no UTF-8 at all", "\xFF\xFE", "??"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(cp1252::FromUtf8(c.utf8), c.cp1252);
    }
    EXPECT_EQ(cp1252::FromUnicode(U'\u4E2D'), '?');
    EXPECT_EQ(cp1252::FromUnicode(U'\U0001F600'), '?');
}

}  // namespace
