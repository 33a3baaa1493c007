#pragma once
// Text in the files the program writes "in the ANSI code page" (table files,
// language files, protocols, tape index): Windows-1252 where every character
// fits, else UTF-8. Readers take a field that is valid UTF-8 and holds a
// non-ASCII byte as UTF-8, else as Windows-1252, so no character is lost and
// files written on Windows read with their umlauts.

#include <QByteArray>
#include <QString>

// Windows-1252 code of one UTF-16 unit, or -1 when it has none. The five
// bytes that Windows-1252 leaves undefined (0x81, 0x8D, 0x8F, 0x90, 0x9D)
// map to and from U+0081 … U+009D, as Windows does.
int AnsiCode(char16_t ch);
// Unicode character of one Windows-1252 byte.
char16_t AnsiChar(unsigned char byte);

bool FitsAnsi(const QString& text);
QByteArray ToWindows1252(const QString& text);  // characters without a code become '?'
QString FromWindows1252(const QByteArray& bytes);

// Windows-1252 when the text fits, else UTF-8.
QByteArray AnsiEncode(const QString& text);
// As AnsiEncode, then cut to at most width bytes (UTF-8 only at a character
// boundary) and padded with blanks to exactly width bytes.
QByteArray AnsiEncodeFixed(const QString& text, int width);
// UTF-8 when the bytes are valid UTF-8 with at least one non-ASCII byte,
// else Windows-1252.
QString AnsiDecode(const QByteArray& bytes);
bool IsValidUtf8(const QByteArray& bytes);
