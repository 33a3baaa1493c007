/*
 * Checks the text scrambling used for stored passwords. It covers whether fctScrambleText and
 * fctUnscrambleText round-trip any text for a given multiplier, and what the encrypted number list
 * inside a scrambled text holds. It also checks how passwords land in the settings store as
 * REG_BINARY, and how damaged values and bad multipliers are handled. Tests run in a TempHome so
 * the settings hive starts empty. RecordingInteraction takes the place of the message box, so the
 * byte conversion test can count messages without showing anything.
 */
#include "core/AppState.h"
#include "core/Crypto.h"
#include "core/Messages.h"
#include "core/QvError.h"
#include "core/Registry.h"
#include "core/Encoding.h"
#include "core/Scramble.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QStringList>

namespace {
const QString kSettings = QStringLiteral("Settings");

// The key the password functions read from; tests write to it directly to plant foreign or damaged
// values.
QString settingsKey()
{
    return SettingsKeyPath(kSettings);
}

class RecordingInteraction : public Interaction {
public:
    // Records each message and returns the caller's default answer, so no dialog blocks the test.
    Msg::Answer messageBox(const QString& text, int, const QString&, Msg::Answer defaultAnswer) override
    {
        texts << text;
        return defaultAnswer;
    }
    QStringList texts;
};

// 300 pieces in a cycle of seven give 685 UTF-16 units mixing ASCII, Latin letters, the euro sign,
// Greek, CJK and an emoji that takes a surrogate pair.
QString longMixedText()
{
    QString text;
    const QString pieces[] = {QStringLiteral("abc"), QStringLiteral("ÄÖÜß"), QStringLiteral("€"),
                              QStringLiteral("Ω"), QStringLiteral("日本"), QStringLiteral("😀"), QStringLiteral(" ,;")};
    for (int i = 0; i < 300; ++i)
        text += pieces[i % 7];
    return text;
}
}  // namespace

TEST(ScrambleTest, UnscrambleGivesBackEveryText)
{
    TempHome home;
    // Covers empty text, quotes and commas, and characters inside and outside Windows-1252,
    // including U+0080, U+0081, U+00FF and U+0100.
    const QString texts[] = {QString(),
                             QStringLiteral("geheim"),
                             QStringLiteral("mit Leerzeichen, Komma und \"Zitat\""),
                             QStringLiteral("äöüÄÖÜß"),
                             QStringLiteral("€uro ‰ „x“"),
                             QStringLiteral("Ελληνικά Русский 日本語"),
                             QStringLiteral("emoji 😀 and U+0080 \u0080"),
                             QString(QChar(0xFF)) + QChar(0x100) + QChar(0x0081),
                             longMixedText()};
    // 1 and 32767 are the ends of the multiplier range that MultiplierOutOfRange enforces.
    for (long multiplier : {1L, 1987L, 32767L}) {
        for (const QString& text : texts) {
            const QString scrambled = fctScrambleText(text, multiplier);
            EXPECT_EQ(fctUnscrambleText(scrambled, multiplier), text)
                << multiplier << " " << text.left(30).toStdString();
            // Through the REG_BINARY form as well.
            EXPECT_EQ(fctUnscrambleText(ByteArrayToString(StringToByteArray(scrambled)), multiplier), text);
        }
    }
}

// The encrypted number list: position × code × multiplier, each followed by
// ","; code 256 + code point for characters outside Windows-1252. The
// password is ScrambleKeyText + ScrambleKeyFactor1 × ScrambleKeyFactor2.
TEST(ScrambleTest, EncryptsTheNumberListWithThePasswordFromTheSettings)
{
    TempHome home;
    // The internal password becomes Abc123 followed by 1000 × 77 = 77000, i.e. Abc12377000.
    WriteText(glngSettingsRoot, SettingsKeyPath(), QStringLiteral("ScrambleKeyText"), QStringLiteral("Abc123"));
    WriteDword(glngSettingsRoot, SettingsKeyPath(), QStringLiteral("ScrambleKeyFactor1"), 1000);
    WriteDword(glngSettingsRoot, SettingsKeyPath(), QStringLiteral("ScrambleKeyFactor2"), 77);

    const QString scrambled = fctScrambleText(QStringLiteral("Ab€Ω"), 7);
    // The salt comes before the marker and is handed to DecryptString as such; the ciphertext
    // starts three characters after the marker begins.
    const int at = scrambled.indexOf(cCrypto::Marker());
    ASSERT_EQ(at, cCrypto::kSaltBytes + 1);
    cCrypto crypto;
    // With multiplier 7: 1×65×7 = 455, 2×98×7 = 1372, 3×128×7 = 2688 and 4×1193×7 = 33404.
    const QString numbers =
        crypto.DecryptString(scrambled.mid(at + 3), QStringLiteral("Abc12377000"), scrambled.left(at));
    // A=65, b=98, €=128 (Windows-1252), Ω=U+03A9 → 256 + 937.
    EXPECT_EQ(numbers, QStringLiteral("455,1372,2688,33404,"));

    // Another internal password: the stored text no longer reads.
    WriteDword(glngSettingsRoot, SettingsKeyPath(), QStringLiteral("ScrambleKeyFactor2"), 78);
    // Factor 78 makes the password Abc12378000, so decryption no longer yields the original text.
    EXPECT_NE(fctUnscrambleText(scrambled, 7), QStringLiteral("Ab€Ω"));
}

TEST(ScrambleTest, SameTextScramblesDifferentlyAndNeedsItsMultiplier)
{
    TempHome home;
    const QString text = QStringLiteral("Passwort1");
    // Each scramble draws a new salt, so two scrambles of the same text with the same multiplier
    // differ, yet either one unscrambles.
    const QString a = fctScrambleText(text, 3121);
    const QString b = fctScrambleText(text, 3121);
    EXPECT_NE(a, b);
    EXPECT_EQ(fctUnscrambleText(b, 3121), text);
    // Rounding lets a multiplier very near the right one read the text; a
    // clearly different one does not.
    for (long wrong : {1L, 1987L, 2711L, 6242L})
        EXPECT_NE(fctUnscrambleText(a, wrong), text) << wrong;
}

TEST(ScrambleTest, StoredPasswordIsBinaryWithoutTheClearText)
{
    TempHome home;
    const QString password = QStringLiteral("SehrGeheim-äöü-2024");
    // For each known name, the stored value is binary and holds neither the clear text in UTF-8 or
    // Latin-1 nor the first number-list entry, which for 'S' at position 1 is 83 times the name's
    // multiplier followed by a comma.
    for (const char* name : {"LOCAL", "SMTPPW", "FTPCRT"}) {
        const QString valueName = QString::fromLatin1(name);
        StoreScrambledPassword(valueName, password);
        RegValue v;
        ASSERT_TRUE(ReadValue(glngSettingsRoot, settingsKey(), valueName, &v)) << name;
        EXPECT_EQ(v.type, REG_BINARY);
        EXPECT_FALSE(v.data.contains(password.toUtf8()));
        EXPECT_FALSE(v.data.contains(password.toLatin1()));
        EXPECT_FALSE(v.data.contains("SehrGeheim"));
        const QByteArray firstNumber = QByteArray::number(qint64('S') * ScrambleMultiplier(valueName)) + ",";
        EXPECT_FALSE(v.data.contains(firstNumber)) << "number list stored in clear";
        EXPECT_EQ(ReadScrambledPassword(valueName), password);
    }
    // Each name has its own multiplier.
    const QByteArray local = ReadBinary(glngSettingsRoot, settingsKey(), QStringLiteral("LOCAL"));
    WriteBinary(glngSettingsRoot, settingsKey(), QStringLiteral("SMTPPW"), local);
    EXPECT_NE(ReadScrambledPassword(QStringLiteral("SMTPPW")), password);

    // An empty password removes the value; a missing one reads as "".
    StoreScrambledPassword(QStringLiteral("LOCAL"), QString());
    RegValue removed;
    EXPECT_FALSE(ReadValue(glngSettingsRoot, settingsKey(), QStringLiteral("LOCAL"), &removed));
    EXPECT_EQ(ReadScrambledPassword(QStringLiteral("LOCAL")), QString());
    EXPECT_EQ(ReadScrambledPassword(QStringLiteral("FTPCRT")), password);
}

TEST(ScrambleTest, ScrambledTextStoredAsTextIsReadAsItIs)
{
    TempHome home;
    // The multiplier is looked up under the lowercase name but read under FTPCRT, so the lookup
    // ignores case, and a value stored as REG_SZ is still read.
    const QString scrambled = fctScrambleText(QStringLiteral("alt"), ScrambleMultiplier(QStringLiteral("ftpcrt")));
    WriteText(glngSettingsRoot, settingsKey(), QStringLiteral("FTPCRT"), scrambled);
    EXPECT_EQ(ReadScrambledPassword(QStringLiteral("FTPCRT")), QStringLiteral("alt"));
}

TEST(ScrambleTest, DamagedValuesGiveNothingOrGarbageButNeverCrash)
{
    TempHome home;
    const long m = 1987;
    const QString good = fctScrambleText(QStringLiteral("geheim"), m);
    const QString marker = cCrypto::Marker();
    // Flip bits of the stored byte that hides the last digit of the last
    // number: the digit becomes a character that is no digit, whatever the
    // random key was. (Flipping the character instead could turn a byte of
    // 0x80-0x9F into one without an ANSI code, and a changed last digit may
    // still round to the right character.)
    QByteArray flippedBytes = ToWindows1252(good);
    flippedBytes[flippedBytes.size() - 2] = char(flippedBytes[flippedBytes.size() - 2] ^ 0x11);
    const QString flipped = FromWindows1252(flippedBytes);
    QString saltChanged = good;
    // Setting the first salt character to A, or to B if it already is A, guarantees a different
    // salt.
    saltChanged[0] = QChar(saltChanged[0].unicode() == 'A' ? 'B' : 'A');
    QByteArray randomBytes;
    // For i below 200, (i × 73 + 11) mod 256 gives 200 distinct bytes, since 73 is odd and i × 73
    // repeats only every 256 steps.
    for (int i = 0; i < 200; ++i)
        randomBytes.append(char((i * 73 + 11) % 256));

    const struct {
        const char* what;
        QString value;
        bool mustBeEmpty;
    } cases[] = {
        {"empty", QString(), true},
        {"no marker", QStringLiteral("455,1372,"), true},
        {"marker only", marker, true},
        {"marker first", marker + QStringLiteral("abc"), false},
        {"random bytes", ByteArrayToString(randomBytes), false},
        {"random bytes with marker", ByteArrayToString(randomBytes) + marker + ByteArrayToString(randomBytes), false},
        {"cut in the middle", good.left(good.size() / 2), false},
        {"flipped cipher byte", flipped, false},
        {"salt changed", saltChanged, false},
        {"non-ANSI characters", QStringLiteral("ΩΩ") + marker + QStringLiteral("日本"), true},
    };
    // Cases marked mustBeEmpty have to yield an empty string; the rest may yield anything except
    // the original text.
    for (const auto& c : cases) {
        const QString result = fctUnscrambleText(c.value, m);
        if (c.mustBeEmpty) {
            EXPECT_EQ(result, QString()) << c.what;
        }
        EXPECT_NE(result, QStringLiteral("geheim")) << c.what;
    }
    // Unscrambling with multiplier 0 returns empty instead of throwing as fctScrambleText does.
    EXPECT_EQ(fctUnscrambleText(good, 0), QString());

    // The same damage in the settings store.
    WriteBinary(glngSettingsRoot, settingsKey(), QStringLiteral("LOCAL"), randomBytes);
    EXPECT_NE(ReadScrambledPassword(QStringLiteral("LOCAL")), QStringLiteral("geheim"));
    // A dword stored under a password name reads as an empty password.
    WriteDword(glngSettingsRoot, settingsKey(), QStringLiteral("LOCAL"), 5);
    EXPECT_EQ(ReadScrambledPassword(QStringLiteral("LOCAL")), QString());
}

TEST(ScrambleTest, MultiplierOutOfRange)
{
    TempHome home;
    // 0 and -3 lie below the range 1 to 32767 and 32768 just above it; each must throw QvError
    // number 5.
    for (long m : {0L, -3L, 32768L}) {
        try {
            fctScrambleText(QStringLiteral("x"), m);
            ADD_FAILURE() << m;
        } catch (const QvError& e) {
            EXPECT_EQ(e.number(), 5);
        }
    }
    // UNKNOWN has no built-in multiplier, reported as 0, so storing under that name throws.
    EXPECT_THROW(StoreScrambledPassword(QStringLiteral("UNKNOWN"), QStringLiteral("x")), QvError);
    EXPECT_EQ(ScrambleMultiplier(QStringLiteral("UNKNOWN")), 0);

    // A stored multiplier out of range gives way to the built-in one, so a
    // password stored before stays readable.
    StoreScrambledPassword(QStringLiteral("SMTPPW"), QStringLiteral("mail"));
    const long builtIn = ScrambleMultiplier(QStringLiteral("smtppw"));
    EXPECT_GE(builtIn, 1);
    EXPECT_LE(builtIn, 32767);
    // A stored ScrambleMultiplierSMTPPW of 0 falls back to the built-in multiplier, so the earlier
    // password still reads, while 1234 within range takes over.
    WriteDword(glngSettingsRoot, SettingsKeyPath(), QStringLiteral("ScrambleMultiplierSMTPPW"), 0);
    EXPECT_EQ(ScrambleMultiplier(QStringLiteral("SMTPPW")), builtIn);
    EXPECT_EQ(ReadScrambledPassword(QStringLiteral("SMTPPW")), QStringLiteral("mail"));
    WriteDword(glngSettingsRoot, SettingsKeyPath(), QStringLiteral("ScrambleMultiplierSMTPPW"), 1234);
    EXPECT_EQ(ScrambleMultiplier(QStringLiteral("SMTPPW")), 1234);
}

TEST(ScrambleTest, ByteArrayConversion)
{
    RecordingInteraction interaction;
    // The recording interaction catches the message StringToByteArray shows; it is reset to null
    // at the end so later tests do not reach this local object.
    SetInteraction(&interaction);
    QByteArray all;
    for (int b = 0; b < 256; ++b)
        all.append(char(b));
    // All 256 byte values round-trip, and Windows-1252 maps 0x80 to € and 0xFA to ú.
    EXPECT_EQ(StringToByteArray(ByteArrayToString(all)), all);
    EXPECT_EQ(ByteArrayToString(QByteArray("\x80\xFA", 2)), QStringLiteral("€ú"));
    EXPECT_TRUE(interaction.texts.isEmpty());

    // Ω has no Windows-1252 byte, so the conversion gives an empty array and exactly one message.
    EXPECT_EQ(StringToByteArray(QStringLiteral("aΩb")), QByteArray());
    ASSERT_EQ(interaction.texts.size(), 1);
    EXPECT_TRUE(interaction.texts[0].startsWith(QStringLiteral("StringToByteArray: ")));
    SetInteraction(nullptr);
}
