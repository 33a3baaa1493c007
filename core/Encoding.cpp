/*
 * Converts between QString and bytes for files written as Windows-1252 or UTF-8. AnsiChar and
 * AnsiCode map single bytes and UTF-16 units, using the table only for the bytes 0x80 to 0x9F, and
 * FitsAnsi, ToWindows1252 and FromWindows1252 apply them character by character. AnsiEncode and
 * AnsiEncodeFixed choose Windows-1252 only when those bytes decode back to the same text through
 * AnsiDecode, and otherwise use UTF-8. AnsiDecode chooses UTF-8 when IsValidUtf8 accepts bytes
 * that hold a non-ASCII byte.
 */
#include "core/Encoding.h"

namespace {
// Unicode for the bytes 0x80 … 0x9F of Windows-1252.
constexpr char16_t kHigh[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};
}  // namespace

char16_t AnsiChar(unsigned char byte)
{
    // Outside 0x80 to 0x9F, the byte is the same as its Unicode code point.
    if (byte >= 0x80 && byte < 0xA0)
        return kHigh[byte - 0x80];
    return byte;
}

int AnsiCode(char16_t ch)
{
    // A unit from U+0080 to U+009F or above U+00FF has a code only if the table holds it;
    // otherwise the result is -1.
    if (ch < 0x80 || (ch >= 0xA0 && ch <= 0xFF))
        return ch;
    for (int i = 0; i < 32; ++i)
        if (kHigh[i] == ch)
            return 0x80 + i;
    return -1;
}

bool FitsAnsi(const QString& text)
{
    for (QChar c : text)
        if (AnsiCode(c.unicode()) < 0)
            return false;
    return true;
}

QByteArray ToWindows1252(const QString& text)
{
    QByteArray out;
    out.reserve(text.size());
    for (QChar c : text) {
        int code = AnsiCode(c.unicode());
        // '?' keeps one byte per character even when a character has no code.
        out.append(code < 0 ? '?' : char(code));
    }
    return out;
}

QString FromWindows1252(const QByteArray& bytes)
{
    QString out;
    out.reserve(bytes.size());
    // Every byte maps to a character, so this never fails and the text has as many characters as
    // there are bytes.
    for (char b : bytes)
        out.append(QChar(AnsiChar(static_cast<unsigned char>(b))));
    return out;
}

namespace {
// Windows-1252 bytes of text when they fit and read back as the same text;
// a text like "MÃ¼ller" has Windows-1252 bytes that are valid UTF-8 and
// would read back as "Müller", so it is written as UTF-8 instead.
bool windows1252Bytes(const QString& text, QByteArray* out)
{
    if (!FitsAnsi(text))
        return false;
    *out = ToWindows1252(text);
    // The round trip rejects Windows-1252 bytes that AnsiDecode would read as UTF-8.
    return AnsiDecode(*out) == text;
}
}  // namespace

QByteArray AnsiEncode(const QString& text)
{
    QByteArray bytes;
    return windows1252Bytes(text, &bytes) ? bytes : text.toUtf8();
}

QByteArray AnsiEncodeFixed(const QString& text, int width)
{
    // A width of zero or less gives empty bytes with no padding.
    if (width <= 0)
        return {};
    QByteArray out;
    // Windows-1252 has one byte per character, so text.left(width) never exceeds width bytes. Only
    // when those characters do not round-trip is the whole text encoded as UTF-8 and cut.
    if (!windows1252Bytes(text.left(width), &out)) {
        QByteArray utf8 = text.toUtf8();
        if (utf8.size() > width) {
            int cut = width;
            // Step back over continuation bytes so no character is split.
            while (cut > 0 && (static_cast<unsigned char>(utf8[cut]) & 0xC0) == 0x80)
                --cut;
            utf8.truncate(cut);
        }
        out = utf8;
    }
    // Short results are padded with blanks to exactly width bytes.
    if (out.size() < width)
        out.append(QByteArray(width - out.size(), ' '));
    return out;
}

bool IsValidUtf8(const QByteArray& bytes)
{
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.constData());
    const qsizetype n = bytes.size();
    qsizetype i = 0;
    while (i < n) {
        unsigned char c = p[i];
        int extra;
        char32_t cp;
        if (c < 0x80) { ++i; continue; }
        // The lead byte sets the number of continuation bytes and the starting bits; a stray
        // continuation byte, or a lead byte of 0xF8 or more, is invalid.
        if ((c & 0xE0) == 0xC0) { extra = 1; cp = c & 0x1F; }
        else if ((c & 0xF0) == 0xE0) { extra = 2; cp = c & 0x0F; }
        else if ((c & 0xF8) == 0xF0) { extra = 3; cp = c & 0x07; }
        else return false;
        // The last continuation byte must lie inside the data, so a sequence cut off at the end is
        // invalid.
        if (i + extra >= n)
            return false;
        for (int k = 1; k <= extra; ++k) {
            if ((p[i + k] & 0xC0) != 0x80)
                return false;
            cp = (cp << 6) | (p[i + k] & 0x3F);
        }
        // Overlong forms, surrogates and values beyond U+10FFFF are invalid.
        if ((extra == 1 && cp < 0x80) || (extra == 2 && cp < 0x800) || (extra == 3 && cp < 0x10000)
            || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        i += extra + 1;
    }
    return true;
}

QString AnsiDecode(const QByteArray& bytes)
{
    bool nonAscii = false;
    for (char b : bytes)
        if (static_cast<unsigned char>(b) >= 0x80) {
            nonAscii = true;
            break;
        }
    // Pure ASCII reads the same in every one of these encodings, so Latin-1 is enough.
    if (!nonAscii)
        return QString::fromLatin1(bytes);
    if (IsValidUtf8(bytes))
        return QString::fromUtf8(bytes);
    // Bytes that are not valid UTF-8 are always readable as Windows-1252.
    return FromWindows1252(bytes);
}
