#pragma once
// Passwords kept in the settings key (LOCAL, SMTPPW, FTPCRT) are stored
// scrambled as REG_BINARY values. The internal password of the scrambling and
// the multiplier of each stored password are settings with built-in defaults
// (see the settings table), so they can be changed without touching code.

#include <QByteArray>
#include <QString>

// Each character becomes the number position × code × multiplier (position
// from 1; code = its Windows-1252 code, or 256 + its Unicode code point when
// it has none), followed by ","; the list is encrypted with cCrypto.
// Throws QvError 5 when multiplier is not in 1 … 32767, QvError 8000 when
// the encryption fails.
QString fctScrambleText(const QString& text, long multiplier);
// The clear text; "" for an empty value or one without the marker; a
// damaged value gives "" or a wrong text. Never throws.
QString fctUnscrambleText(const QString& text, long multiplier);
// One byte per character (its ANSI code) and back. A character without an
// ANSI code is an error: shown, and the result is empty.
QByteArray StringToByteArray(const QString& text);
QString ByteArrayToString(const QByteArray& value);

// The multiplier of a stored password: valueName is "LOCAL", "SMTPPW" or
// "FTPCRT" (any case); 0 for other names. A stored multiplier outside
// 1 … 32767 gives way to the built-in one.
long ScrambleMultiplier(const QString& valueName);
// Scrambles password and stores it as REG_BINARY value valueName of the
// subkey "Settings" of the settings key; an empty password deletes the value.
// Throws QvError 5 for a name that is not a stored password.
void StoreScrambledPassword(const QString& valueName, const QString& password);
// The clear text of a stored password; "" when it is missing.
QString ReadScrambledPassword(const QString& valueName);
