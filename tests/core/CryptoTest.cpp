/*
 * Exercises cCrypto's string encryption, whose output is the salt, a marker and a cipher text as
 * long as the clear text. Round trips run over several texts and passwords, including empty ones
 * and every ANSI character. Other tests check the salt's bytes and freshness, that a changed
 * password or salt fails, a fixed known-answer vector, and the QvError raised for characters that
 * have no ANSI code.
 */
#include "core/Crypto.h"
#include "core/Encoding.h"
#include "core/QvError.h"

#include <gtest/gtest.h>

#include <QSet>

#include <functional>

namespace {
struct Parts {
    QString salt;
    QString cipher;
};

// Cuts at the first marker: the salt keeps everything before it, including its closing NUL, and
// the cipher starts after the marker's three characters. With 11 salt bytes, the marker sits at
// index 12 and the cipher starts at 15.
Parts split(const QString& encrypted)
{
    const int at = encrypted.indexOf(cCrypto::Marker());
    EXPECT_GE(at, 0);
    return {encrypted.left(at), encrypted.mid(at + 3)};
}

// Turns hex into one character per byte, the string form in which DecryptString takes a cipher
// text.
QString bytesText(const QByteArray& hex)
{
    return FromWindows1252(QByteArray::fromHex(hex));
}

// One character for each byte value from 0 to 255, so the round trip covers every code that
// AnsiChar maps.
QString allAnsiCharacters()
{
    QString text;
    for (int b = 0; b < 256; ++b)
        text += QChar(AnsiChar(static_cast<unsigned char>(b)));
    return text;
}
}  // namespace

TEST(CryptoTest, DecryptGivesBackEveryText)
{
    const QString texts[] = {QString(), QStringLiteral("a"), QStringLiteral("455,1372,2688,"),
                             QStringLiteral("Grüße € „Zitat“ — Ende"), allAnsiCharacters(),
                             QString(5000, QLatin1Char('x'))};
    const QString passwords[] = {QStringLiteral("geheim"), QString(), QStringLiteral("Schlüssel ✓")};
    cCrypto crypto;
    crypto.StartSession();
    for (const QString& password : passwords) {
        for (const QString& text : texts) {
            const QString encrypted = crypto.EncryptString(text, password);
            const Parts p = split(encrypted);
            // Salt() gives the salt of the latest EncryptString call.
            EXPECT_EQ(p.salt, crypto.Salt());
            // The cipher text has exactly as many characters as the clear text, for example 5000
            // for the run of x.
            EXPECT_EQ(p.cipher.size(), text.size());
            EXPECT_EQ(crypto.DecryptString(p.cipher, password, p.salt), text) << text.left(40).toStdString();
        }
    }
    crypto.EndSession();
}

// The encrypted form: 11 salt bytes (never 0 or 250), NUL, the marker
// 250 102 12, then the cipher text. A salt with 250 in it could hold a
// second marker, and the reader takes the first one.
TEST(CryptoTest, SaltNeverHoldsAMarkerByteAndIsFreshEachTime)
{
    cCrypto crypto;
    QSet<QString> salts;
    for (int i = 0; i < 3000; ++i) {
        const QString encrypted = crypto.EncryptString(QStringLiteral("x"), QStringLiteral("pw"));
        ASSERT_EQ(encrypted.indexOf(cCrypto::Marker()), cCrypto::kSaltBytes + 1);
        const QString salt = encrypted.left(cCrypto::kSaltBytes + 1);
        ASSERT_EQ(salt.back(), QChar(0));
        for (int k = 0; k < cCrypto::kSaltBytes; ++k) {
            const int code = AnsiCode(salt[k].unicode());
            ASSERT_NE(code, 0);
            ASSERT_NE(code, 250);
        }
        salts.insert(salt);
    }
    // 3000 distinct salts mean no salt repeated in 3000 encryptions.
    EXPECT_EQ(salts.size(), 3000);
}

TEST(CryptoTest, SameTextEncryptsDifferentlyAndWrongPasswordFails)
{
    cCrypto crypto;
    const QString text = QStringLiteral("Das ist ein Geheimnis");
    const QString a = crypto.EncryptString(text, QStringLiteral("pw"));
    const QString b = crypto.EncryptString(text, QStringLiteral("pw"));
    EXPECT_NE(a, b);
    EXPECT_FALSE(a.contains(text));
    const Parts p = split(a);
    // Passwords are case-sensitive: pW instead of pw does not decrypt.
    EXPECT_NE(crypto.DecryptString(p.cipher, QStringLiteral("pW"), p.salt), text);
    // The salt is part of the key: a's cipher with b's salt does not decrypt.
    EXPECT_NE(crypto.DecryptString(p.cipher, QStringLiteral("pw"), split(b).salt), text);
}

// Fixed vector made with the openssl command line: key = first 16 bytes of
// SHA-1("geheim" + "ABCDEFGHIJK"), AES-128-CTR, zero IV.
TEST(CryptoTest, ReadsTheDocumentedFormat)
{
    cCrypto crypto;
    const QString cipher = bytesText("a46c0d87fe8d72d2c97843367f39");
    const QString expected = QStringLiteral("Hallo Welt äöü");
    EXPECT_EQ(crypto.DecryptString(cipher, QStringLiteral("geheim"), QStringLiteral("ABCDEFGHIJK") + QChar(0)),
              expected);
    // The salt's closing NUL makes no difference: both forms give the same text.
    EXPECT_EQ(crypto.DecryptString(cipher, QStringLiteral("geheim"), QStringLiteral("ABCDEFGHIJK")), expected);
}

TEST(CryptoTest, TextsWithoutAnsiCodeAreErrors)
{
    cCrypto crypto;
    struct Case {
        const char* what;
        std::function<void()> call;
        const char* text;
    } cases[] = {
        {"clear text", [&] { crypto.EncryptString(QStringLiteral("Ω"), QStringLiteral("pw")); },
         "Fehler während des Encrypt-Vorgangs."},
        {"cipher text", [&] { crypto.DecryptString(QStringLiteral("Ω"), QStringLiteral("pw"), QStringLiteral("s")); },
         "Fehler während des Decrypt-Vorgangs."},
        {"salt", [&] { crypto.DecryptString(QStringLiteral("ab"), QStringLiteral("pw"), QStringLiteral("Ω")); },
         "DLL-Fehler: Konnte SALT nicht setzen."},
    };
    // Each call must throw a QvError with the generic number and exactly the given message; a call
    // that returns normally is a failure.
    for (const Case& c : cases) {
        try {
            c.call();
            ADD_FAILURE() << c.what << ": no error";
        } catch (const QvError& e) {
            EXPECT_EQ(e.number(), QvErr::Generic) << c.what;
            EXPECT_EQ(e.description(), QString::fromUtf8(c.text)) << c.what;
        }
    }
}
