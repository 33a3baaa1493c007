#include "core/Encoding.h"

#include <gtest/gtest.h>

TEST(Encoding, Windows1252RoundTripOfEveryByte)
{
    QByteArray all;
    for (int b = 0; b < 256; ++b)
        all.append(char(b));
    const QString text = FromWindows1252(all);
    EXPECT_EQ(text.size(), 256);
    EXPECT_EQ(ToWindows1252(text), all);
    EXPECT_EQ(text.at(0x80), QChar(0x20AC));
    EXPECT_EQ(text.at(0xE4), QChar(0xE4));
}

TEST(Encoding, AnsiEncodeChoosesWindows1252WhenEveryCharacterFits)
{
    EXPECT_EQ(AnsiEncode(QStringLiteral("Größe €")), QByteArray("Gr\xF6\xDF" "e \x80"));
    // A character outside Windows-1252 makes the whole text UTF-8.
    EXPECT_EQ(AnsiEncode(QStringLiteral("Łódź")), QStringLiteral("Łódź").toUtf8());
}

TEST(Encoding, AnsiDecodeTakesValidUtf8AsUtf8AndEverythingElseAsWindows1252)
{
    struct Case { QByteArray bytes; QString expected; };
    const Case cases[] = {
        {QByteArray("plain"), QStringLiteral("plain")},
        {QByteArray("Gr\xC3\xB6\xC3\x9F" "e"), QStringLiteral("Größe")},          // UTF-8
        {QByteArray("Gr\xF6\xDF" "e"), QStringLiteral("Größe")},                  // written on Windows
        {QByteArray("\xC3"), QStringLiteral("Ã")},                                // cut UTF-8 sequence
        {QByteArray("\xC0\xAF"), QString(QChar(0xC0)) + QChar(0xAF)},             // overlong form
        {QByteArray("\xED\xA0\x80"), FromWindows1252(QByteArray("\xED\xA0\x80"))},  // surrogate
    };
    for (const Case& c : cases)
        EXPECT_EQ(AnsiDecode(c.bytes), c.expected) << c.bytes.toHex().constData();
}

TEST(Encoding, FixedWidthFieldsArePaddedAndCutAtACharacterBoundary)
{
    EXPECT_EQ(AnsiEncodeFixed(QStringLiteral("ab"), 5), QByteArray("ab   "));
    EXPECT_EQ(AnsiEncodeFixed(QStringLiteral("abcdefg"), 3), QByteArray("abc"));
    // "ł" takes two bytes in UTF-8: a width of 4 keeps "ał" and one blank,
    // never half of the next character.
    const QByteArray cut = AnsiEncodeFixed(QStringLiteral("ałł"), 4);
    EXPECT_EQ(cut.size(), 4);
    EXPECT_EQ(AnsiDecode(cut).trimmed(), QStringLiteral("ał"));
    EXPECT_EQ(AnsiEncodeFixed(QStringLiteral("x"), 0), QByteArray());
}

TEST(Encoding, TextWhoseWindows1252BytesLookLikeUtf8IsWrittenAsUtf8)
{
    // "MÃ¼ller" in Windows-1252 is C3 BC in the middle: valid UTF-8 for "ü".
    const QString misEncoded = QStringLiteral("MÃ¼ller");
    EXPECT_EQ(AnsiDecode(AnsiEncode(misEncoded)), misEncoded);
    EXPECT_EQ(AnsiDecode(AnsiEncodeFixed(misEncoded, 20)).trimmed(), misEncoded);
    EXPECT_EQ(AnsiEncode(QStringLiteral("Müller")), QByteArray("M\xFCller"));
}
