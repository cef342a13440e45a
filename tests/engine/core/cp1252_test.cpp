/*
 * Checks the QString-based Windows-1252 conversions: fromCp1252 and toCp1252 must invert each
 * other, map chosen bytes both ways, and replace characters outside the code page with '?'.
 * copyCp1252 must cut its output to the buffer and terminate it.
 */
#include "core/cp1252.h"

#include <gtest/gtest.h>

TEST(Cp1252, EveryByteSurvivesARoundTrip)
{
    QByteArray all;
    // Byte 0 is left out; the size check below expects exactly one character for each of the
    // remaining 255 bytes.
    for (int b = 1; b < 256; ++b)
        all.append(char(b));
    const QString text = engine::fromCp1252(all);
    ASSERT_EQ(text.size(), 255);
    EXPECT_EQ(engine::toCp1252(text), all);
}

struct Mapping {
    unsigned char byte;
    char16_t unicode;
};

void PrintTo(const Mapping &m, std::ostream *os) { *os << int(m.byte); }

class Cp1252Mapping : public ::testing::TestWithParam<Mapping> {};

TEST_P(Cp1252Mapping, MapsBothWays)
{
    const Mapping m = GetParam();
    const char b = char(m.byte);
    // The pointer-and-length overload is used here, while the round trip above uses the QByteArray
    // one.
    EXPECT_EQ(engine::fromCp1252(&b, 1), QString(QChar(m.unicode)));
    EXPECT_EQ(engine::toCp1252(QString(QChar(m.unicode))), QByteArray(1, b));
}

// The Windows-1252 block 0x80-0x9F is where Latin-1 would go wrong.
INSTANTIATE_TEST_SUITE_P(Table, Cp1252Mapping,
                         ::testing::Values(Mapping{0xB0, 0x00B0},    // degree sign
                                           Mapping{0xAE, 0x00AE},    // registered sign
                                           Mapping{0x80, 0x20AC},    // euro
                                           Mapping{0x96, 0x2013},    // en dash
                                           Mapping{0x99, 0x2122},    // trade mark
                                           Mapping{0x9F, 0x0178},    // Y diaeresis
                                           Mapping{0x8D, 0x008D},    // undefined, kept
                                           Mapping{0x41, 0x0041}));

TEST(Cp1252, CharactersOutsideTheCodePageBecomeQuestionMarks)
{
    EXPECT_EQ(engine::toCp1252(QStringLiteral("a\u4E2Db\U0001F600c")), QByteArray("a?b?c"));
}

TEST(Cp1252, CopyCutsToTheBufferAndTerminates)
{
    char buf[6];
    std::memset(buf, 'x', sizeof buf);
    // "25 °Celsius" becomes single bytes; a 6-byte buffer holds 5 of them and the terminator, and
    // the returned 5 counts the bytes copied without the terminator.
    EXPECT_EQ(engine::copyCp1252(QStringLiteral("25 \u00B0Celsius"), buf, sizeof buf), 5);
    EXPECT_EQ(std::string(buf), std::string("25 \xB0" "C"));
}
