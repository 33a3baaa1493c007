// The shipped language files: what the program needs of them, and that every
// German text of the code has an English line.

#include "core/Encoding.h"
#include "core/Registry.h"
#include "core/Translate.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QFileInfo>
#include <QHash>
#include <QProcess>
#include <QRegularExpression>
#include <QStringDecoder>

namespace {

const QString kSource = QStringLiteral(TESSARYN_SOURCE_DIR);
const QString kLang = kSource + QStringLiteral("/lang/");

// Reads a language file as lines. A UTF-16LE byte-order mark selects UTF-16 decoding of the rest;
// otherwise each line is passed to AnsiDecode on its own. The empty piece left by a closing
// newline is dropped and a trailing carriage return is chopped, so "a\r\nb\r\n" gives ["a", "b"].
QStringList fileLines(const QString& path)
{
    QByteArray data = ReadWholeFile(path);
    QStringList lines;
    if (data.startsWith("\xFF\xFE")) {
        QStringDecoder decoder(QStringDecoder::Utf16LE);
        // Slicing from offset 2 skips the two-byte mark, so it never shows up at the start of the
        // first line.
        lines = QString(decoder.decode(QByteArrayView(data).sliced(2))).split(QLatin1Char('\n'));
    } else {
        for (const QByteArray& l : data.split('\n'))
            lines.append(AnsiDecode(l));
    }
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    for (QString& l : lines)
        if (l.endsWith(QLatin1Char('\r')))
            l.chop(1);
    return lines;
}

QStringList placeholders(const QString& text)
{
    // Matches numbered markers like %1 or %12, and the whole %Productname% token. Sorting makes
    // the comparison ignore order, so "%2 von %1" and "%1 of %2" both give ["%1", "%2"].
    static const QRegularExpression re(QStringLiteral("%(\\d+|Productname%)"));
    QStringList found;
    for (auto it = re.globalMatch(text); it.hasNext();)
        found.append(it.next().captured(0));
    found.sort();
    return found;
}

class LanguageFiles : public ::testing::Test {
protected:
    // Both files are read for each test from the source tree's lang folder, not from an installed
    // copy.
    QStringList origin_ = fileLines(kLang + QStringLiteral("origin.txt"));
    QStringList english_ = fileLines(kLang + QStringLiteral("english.txt"));
};

}  // namespace

TEST_F(LanguageFiles, AreLineParallelWithUniqueKeysAndTheSamePlaceholders)
{
    ASSERT_GE(origin_.size(), 2);
    ASSERT_EQ(origin_.size(), english_.size()) << "origin.txt and english.txt must have the same number of lines";
    QHash<QString, int> seen;
    // Index 0 is left out of every check in this loop, so the first line of either file is never
    // treated as a key.
    for (int i = 1; i < origin_.size(); ++i) {
        QString key = origin_[i];
        // The ampersand is removed before any check, the same way the next test builds its lookup
        // keys.
        key.remove(QLatin1Char('&'));
        EXPECT_FALSE(key.trimmed().isEmpty()) << "origin.txt line " << i + 1 << " is blank";
        // Keys with a leading or trailing blank, a trailing colon or a trailing "..." are reported
        // as lines that lookup can never reach.
        EXPECT_FALSE(key.startsWith(QLatin1Char(' ')) || key.endsWith(QLatin1Char(' ')) || key.endsWith(QLatin1Char(':'))
                     || key.endsWith(QLatin1String("...")))
            << "origin.txt line " << i + 1 << " can never be looked up: \"" << key.toStdString() << "\"";
        // Duplicates are compared without regard to case, so "Fehler" and "fehler" on two lines
        // count as a repeat.
        const QString folded = key.toLower();
        // A second occurrence ends the loading: every later line would stay German.
        EXPECT_FALSE(seen.contains(folded)) << "origin.txt line " << i + 1 << " repeats line " << seen.value(folded) + 1
                                            << ": \"" << key.toStdString() << "\"";
        seen.insert(folded, i);
        // An empty English line is not checked. Otherwise the sorted placeholder lists must match
        // exactly, repeats included, so "%1 %1" and "%1" differ.
        if (!english_[i].isEmpty()) {
            EXPECT_EQ(placeholders(english_[i]), placeholders(origin_[i]))
                << "english.txt line " << i + 1 << ": \"" << english_[i].toStdString() << "\"";
        }
    }
}

TEST_F(LanguageFiles, EnglishDictionaryLoadsCompletely)
{
    TempHome home;
    // Points the loader at the source-tree dictionaries; the call at the end resets it for later
    // tests.
    SetLanguageFolderForTests(kLang);
    QStringList keys;
    for (int i = 0; i < origin_.size(); ++i)
        keys.append(QString(origin_[i]).remove(QLatin1Char('&')));

    // What each line shows without a dictionary, then with the English one.
    UnloadLanguage();
    QStringList german;
    for (const QString& key : keys)
        german.append(fctTranslate(key));
    // LanguageFile names the dictionary to load. Unloading first makes LoadLanguage start from an
    // empty table rather than keep what was there.
    WriteText(glngSettingsRoot, SettingsKeyPath(), QStringLiteral("LanguageFile"), QStringLiteral("english.txt"));
    UnloadLanguage();
    LoadLanguage();
    EXPECT_EQ(fctTranslate(QStringLiteral("Überlauf")), QStringLiteral("Overflow"));
    EXPECT_EQ(fctTranslate(QStringLiteral("Unbekannte Spalte: %1"), {QStringLiteral("Name")}),
              QStringLiteral("Unknown column: Name"));
    // The trailing blank of the key is kept through lookup: "Fehler in " becomes "Error in " with
    // its blank.
    EXPECT_EQ(fctTranslate(QStringLiteral("Fehler in ")), QStringLiteral("Error in "));
    // Every line made it into the dictionary (nothing cut it short).
    for (int i = 1; i < keys.size() && i < english_.size(); ++i) {
        // A line whose English is the German one (maybe with another "&")
        // cannot show whether it was loaded.
        if (!english_[i].isEmpty() && QString(english_[i]).remove(QLatin1Char('&')) != keys[i]) {
            // A line counts as loaded only if its translation differs from the baseline taken
            // before loading.
            EXPECT_NE(fctTranslate(keys[i]), german[i]) << "origin.txt line " << i + 1 << " is not in the dictionary";
        }
    }
    // Clears the folder override and the dictionary, so later tests see German texts again.
    SetLanguageFolderForTests({});
    UnloadLanguage();
}

TEST_F(LanguageFiles, EveryGermanTextOfTheCodeHasAnEnglishLine)
{
    const QString python = QStringLiteral("/usr/bin/python3");
    // Skipped rather than failed where no python3 is found at that path.
    if (!QFileInfo::exists(python))
        GTEST_SKIP() << "no " << python.toStdString();
    const QString script = kSource + QStringLiteral("/scripts/lang-check.py");

    // The scan sees the texts of the code (it is not looking at nothing).
    QProcess list;
    // The --list run proves the scan finds texts at all: it must report a known entry from
    // core/Messages.cpp. Without that, an empty scan would pass the real check silently.
    list.start(python, {script, QStringLiteral("--list"), QStringLiteral("--root"), kSource});
    // Each run of the script gets up to 120000 ms, two minutes.
    ASSERT_TRUE(list.waitForFinished(120000));
    ASSERT_EQ(list.exitCode(), 0) << list.readAllStandardError().toStdString();
    const QString listed = QString::fromUtf8(list.readAllStandardOutput());
    EXPECT_TRUE(listed.contains(QStringLiteral("core/Messages.cpp:")) && listed.contains(QStringLiteral("\tFehler in\n")))
        << listed.toStdString();

    QProcess check;
    check.start(python, {script, QStringLiteral("--root"), kSource});
    ASSERT_TRUE(check.waitForFinished(120000));
    // A non-zero exit means the script reported a problem; its standard output and error are
    // attached to the failure.
    EXPECT_EQ(check.exitCode(), 0) << "scripts/lang-check.py reports:\n"
                                   << check.readAllStandardOutput().toStdString()
                                   << check.readAllStandardError().toStdString();
}
