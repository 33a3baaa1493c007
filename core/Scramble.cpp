/*
 * Turns passwords into encrypted number lists and back, and keeps them in the settings key.
 * Scrambling maps each character to position × code × multiplier and encrypts the comma-separated
 * list with cCrypto under a password built from three settings; unscrambling decrypts the list and
 * divides each number back. Storing and reading pick the multiplier by value name through
 * ScrambleMultiplier and pass through a one-byte-per-character conversion to and from registry
 * values under glngSettingsRoot. The scramble settings must be the same when a password is stored
 * and when it is read.
 */
#include "core/Scramble.h"

#include "core/AppState.h"
#include "core/Crypto.h"
#include "core/Encoding.h"
#include "core/Messages.h"
#include "core/QvError.h"
#include "core/Registry.h"
#include "core/SettingsTable.h"

#include <QStringList>

namespace {
// Upper bound of a multiplier, shared by the check in fctScrambleText and by ScrambleMultiplier.
constexpr long kMaxMultiplier = 32767;
const char* const kInvalidArgument = "Invalid procedure call or argument";

// Code of one character in the number list: its Windows-1252 code, or 256 +
// its Unicode code point when it has none.
qint64 scrambleCode(char32_t ch)
{
    // Only characters of the Basic Multilingual Plane are looked up in Windows-1252; U+1F600, for
    // example, always gives 256 + 0x1F600.
    if (ch <= 0xFFFF) {
        const int ansi = AnsiCode(char16_t(ch));
        if (ansi >= 0)
            return ansi;
    }
    return 256 + qint64(ch);
}

// Appends the character of a code; false when the code names none.
bool appendCharOfCode(qint64 code, QString* out)
{
    if (code < 0)
        return false;
    // Codes under 256 go back through Windows-1252; the rest, less 256, must be a Unicode scalar
    // value, so surrogates and anything past 0x10FFFF are refused, which ends the decoding.
    if (code < 256) {
        out->append(QChar(AnsiChar(static_cast<unsigned char>(code))));
        return true;
    }
    const qint64 cp = code - 256;
    if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        return false;
    const char32_t c = char32_t(cp);
    out->append(QString::fromUcs4(&c, 1));
    return true;
}

// The password with which the number list is encrypted: a text and the
// product of two numbers, all three settings of the settings key.
QString internalPassword()
{
    // Multiplied in 64 bits; the password is the text followed by the product's decimal digits,
    // e.g. text "k" with factors 3 and 5 gives "k15".
    const qint64 product = qint64(SettingDword(QString(), QStringLiteral("ScrambleKeyFactor1")))
                           * qint64(SettingDword(QString(), QStringLiteral("ScrambleKeyFactor2")));
    return SettingText(QString(), QStringLiteral("ScrambleKeyText")) + QString::number(product);
}
}  // namespace

QString fctScrambleText(const QString& text, long multiplier)
{
    // An unknown value name reaches this point with multiplier 0 from ScrambleMultiplier and is
    // refused here.
    if (multiplier <= 0 || multiplier > kMaxMultiplier)
        throw QvError(QvErr::AccessDenied, QString::fromLatin1(kInvalidArgument), QStringLiteral("fctScrambleText"));
    QString numbers;
    qint64 position = 0;
    // Converted to UCS-4 so that a character outside the Basic Multilingual Plane takes one
    // position, not two surrogate halves.
    for (char32_t ch : text.toUcs4()) {
        ++position;
        // E.g. codes 65 and 66 with multiplier 3 give "195,396,": 1×65×3 and 2×66×3, and each
        // number ends with a comma.
        numbers += QString::number(position * scrambleCode(ch) * multiplier) + QLatin1Char(',');
    }
    cCrypto crypto;
    crypto.StartSession();
    const QString encrypted = crypto.EncryptString(numbers, internalPassword());
    crypto.EndSession();
    return encrypted;
}

QString fctUnscrambleText(const QString& text, long multiplier)
{
    // Only a multiplier of 0 or less is refused here; no upper limit is checked.
    if (text.isEmpty() || multiplier <= 0)
        return {};
    // The text before the marker goes to DecryptString as its third argument; the cipher text
    // begins three characters past the marker's position.
    const qsizetype at = text.indexOf(cCrypto::Marker());
    if (at < 0)
        return {};
    QString numbers;
    try {
        cCrypto crypto;
        crypto.StartSession();
        numbers = crypto.DecryptString(text.mid(at + 3), internalPassword(), text.left(at));
        crypto.EndSession();
    } catch (const QvError&) {
        return {};  // an unreadable value reads as no password
    }
    QString clear;
    // The trailing comma leaves a last empty piece, which ends the loop; a non-number or negative
    // piece also ends it, and the characters decoded so far are kept.
    const QStringList pieces = numbers.split(QLatin1Char(','));
    for (qint64 n = 1; n <= pieces.size(); ++n) {
        const QString& piece = pieces[n - 1];
        if (piece.isEmpty())
            break;
        bool ok = false;
        const qint64 value = piece.toLongLong(&ok);
        if (!ok || value < 0)
            break;
        // The whole number nearest to value / multiplier / n.
        const qint64 divisor = qint64(multiplier) * n;
        // Rounds to nearest: value 390 with multiplier 3 at position 2 gives divisor 6 and code
        // 65; a value of 394 leaves remainder 4, and since 8 ≥ 6 the code becomes 66.
        qint64 code = value / divisor;
        if (2 * (value % divisor) >= divisor)
            ++code;
        if (!appendCharOfCode(code, &clear))
            break;
    }
    return clear;
}

QByteArray StringToByteArray(const QString& text)
{
    // A password with a character outside Windows-1252 is shown as an error and gives an empty
    // array, so StoreScrambledPassword writes nothing and the old value stays.
    if (!FitsAnsi(text)) {
        fctShowMessage(QStringLiteral("StringToByteArray: ") + QString::fromLatin1(kInvalidArgument),
                       Msg::OKOnly | Msg::Critical);
        return {};
    }
    return ToWindows1252(text);
}

QString ByteArrayToString(const QByteArray& value)
{
    return FromWindows1252(value);
}

long ScrambleMultiplier(const QString& valueName)
{
    // Matched without regard to case, while the setting name is built from the listed spelling:
    // "smtppw" reads ScrambleMultiplierSMTPPW.
    static const char* const names[] = {"LOCAL", "SMTPPW", "FTPCRT"};
    for (const char* name : names) {
        if (valueName.compare(QLatin1String(name), Qt::CaseInsensitive) != 0)
            continue;
        const QString setting = QStringLiteral("ScrambleMultiplier") + QLatin1String(name);
        const long value = SettingDword(QString(), setting);
        if (value >= 1 && value <= kMaxMultiplier)
            return value;
        // A stored multiplier out of range would make every password
        // unreadable: the built-in one applies.
        const SettingDef* def = FindSetting(QString(), setting);
        // E.g. a stored 0 for LOCAL gives the table's 3121.
        return def ? def->dwordDefault : 0;
    }
    return 0;
}

void StoreScrambledPassword(const QString& valueName, const QString& password)
{
    const QString key = SettingsKeyPath(QStringLiteral("Settings"));
    if (password.isEmpty()) {
        DeleteValue(glngSettingsRoot, key, valueName);
        return;
    }
    const QByteArray bytes = StringToByteArray(fctScrambleText(password, ScrambleMultiplier(valueName)));
    if (!bytes.isEmpty())
        WriteBinary(glngSettingsRoot, key, valueName, bytes);
}

QString ReadScrambledPassword(const QString& valueName)
{
    RegValue value;
    if (!ReadValue(glngSettingsRoot, SettingsKeyPath(QStringLiteral("Settings")), valueName, &value))
        return {};
    QString text;
    // String types are taken as the scrambled text itself, a DWORD as its decimal digits, and any
    // other type, binary included, is decoded one byte per character.
    switch (value.type) {
    case REG_SZ:
    case REG_EXPAND_SZ:
    case REG_MULTI_SZ:
        text = value.text;  // not an array: taken as it is
        break;
    case REG_DWORD:
        text = QString::number(value.dword);
        break;
    default:
        text = ByteArrayToString(value.data);
        break;
    }
    return fctUnscrambleText(text, ScrambleMultiplier(valueName));
}
