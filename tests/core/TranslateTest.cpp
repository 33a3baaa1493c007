/*
 * Tests fctTranslate and its dictionary, which pairs line n of origin.txt with line n of the
 * chosen language file in the same folder. The fixture points the translator at a temporary folder
 * and unloads any dictionary before and after each test. The file is chosen through the
 * LanguageFile setting. The dictionary is built by LoadLanguage or by the first fctTranslate call.
 * The cases cover key normalisation, %n placeholders, the markers, %Productname%, file encodings,
 * a duplicate origin line, missing files and concurrent first use.
 */
#include "core/AppState.h"
#include "core/Registry.h"
#include "core/Translate.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>

#include <atomic>
#include <cerrno>
#include <thread>
#include <vector>

namespace {

// Each test gets its own settings and language folder, and no dictionary left
// over from another test.
class TranslateTest : public ::testing::Test {
protected:
    // Unloading first drops any dictionary an earlier test built; only then is the folder set to
    // this fixture's directory.
    void SetUp() override
    {
        UnloadLanguage();
        SetLanguageFolderForTests(lang_.path());
    }
    // Clears the folder override and unloads again, so nothing read from this test's folder
    // outlives it.
    void TearDown() override
    {
        SetLanguageFolderForTests({});
        UnloadLanguage();
    }

    // Rewrites origin.txt together with the translation and stores the translation's name as
    // LanguageFile. Nothing is loaded here.
    void writeLanguage(const QByteArray& origin, const QByteArray& translation,
                       const QString& name = QStringLiteral("test.txt"))
    {
        WriteWholeFile(lang_.filePath(QStringLiteral("origin.txt")), origin);
        WriteWholeFile(lang_.filePath(name), translation);
        chooseLanguageFile(name);
    }
    void chooseLanguageFile(const QString& name)
    {
        // The setting goes under glngSettingsRoot, in the root of the settings key, where the
        // translator reads it.
        WriteText(glngSettingsRoot, SettingsKeyPath(), QStringLiteral("LanguageFile"), name);
    }

    TempHome home_;
    QTemporaryDir lang_;
};

// Builds UTF-16 little-endian bytes behind a byte-order mark, low byte first for each code unit;
// 'A' (0x0041) gives 0x41, then 0x00.
QByteArray utf16WithBom(const QString& text)
{
    QByteArray bytes("\xFF\xFE", 2);
    for (QChar c : text) {
        bytes.append(char(c.unicode() & 0xFF));
        bytes.append(char(c.unicode() >> 8));
    }
    return bytes;
}

struct Case {
    const char* name;
    QString text;
    QStringList arguments;
    QString expected;
};

// The case name is printed when a result differs.
void expectCases(const std::vector<Case>& cases)
{
    for (const Case& c : cases)
        EXPECT_EQ(fctTranslate(c.text, c.arguments), c.expected) << c.name;
}

}  // namespace

TEST_F(TranslateTest, WithoutDictionaryOnlyPlaceholdersAndMarkersChange)
{
    // No LanguageFile at all, then "origin.txt" in any case: both mean German.
    WriteWholeFile(lang_.filePath(QStringLiteral("origin.txt")), "Kopf\nhallo\n");
    // A missing setting and a LanguageFile naming origin.txt in any case both leave the dictionary
    // empty. So "HALLO" stays as it is, although origin.txt holds "hallo".
    for (const QString& languageFile : {QString(), QStringLiteral("ORIGIN.txt")}) {
        chooseLanguageFile(languageFile);
        // Unloading after each setting change makes the next call build the dictionary again.
        UnloadLanguage();
        // Even without a dictionary, several things still change. Placeholders are filled, and
        // [NEWLINE] and [Tab] become CR LF and tab in any case. %Productname% becomes
        // ApplicationTitle(). The ampersand and the outer blanks are kept.
        expectCases({
            {"placeholder", QStringLiteral("Sicherung vom %1"), {QStringLiteral("01.02.2024")},
             QStringLiteral("Sicherung vom 01.02.2024")},
            {"not looked up", QStringLiteral("HALLO"), {}, QStringLiteral("HALLO")},
            {"markers", QStringLiteral("A[NEWLINE]B[Tab]C"), {}, QStringLiteral("A\r\nB\tC")},
            {"product", QStringLiteral("%Productname% läuft"), {}, ApplicationTitle() + QStringLiteral(" läuft")},
            {"accelerator kept", QStringLiteral("&Weiter"), {}, QStringLiteral("&Weiter")},
            {"blanks kept", QStringLiteral("  x  "), {}, QStringLiteral("  x  ")},
        });
    }
}

TEST_F(TranslateTest, LooksUpKeysAndFormsTheResult)
{
    // Line n of origin.txt pairs with line n of the translation, and the first line of each is a
    // header. The second origin line spells its umlauts in Windows-1252 bytes.
    writeLanguage("Kopfzeile\n"
                  "Datensicherung \xFC" "berpr\xFC" "fen\n"  // Windows-1252
                  "Sicherung vom %1\n"
                  "Zeile eins[newline]Zeile zwei\n"
                  "Quelle.\n"
                  "Weiter\n"
                  "Weiter.\n"
                  "Abbrechen\n"
                  "Datei %1 nach %2 kopiert\n"
                  "Produkt\n",
                  "Header\n"
                  "&Verify backup\n"
                  "Backup of %1\n"
                  "Line one[NewLine]Line two\n"
                  "Source.\n"
                  "\n"
                  "Next.\n"
                  "&Cancel\n"
                  "Copied %1 to %2\n"
                  "%Productname% product\n");
    // Builds the dictionary now rather than on the first call.
    LoadLanguage();
    // Before the lookup, the ampersand, a trailing ellipsis or colon and the outer blanks are
    // stripped, and case is ignored; the stripped parts are then put back. The translation's
    // ampersand survives only if the text had one: "&Cancel" comes back for "&Abbrechen" but
    // "Cancel" for "Abbrechen". Both LF and CR LF match a [newline] key, and the output uses CR
    // LF. A key may match with a final period added. An empty translation falls back to the period
    // entry. Unknown texts come back unchanged.
    expectCases({
        {"plain", QStringLiteral("Datensicherung überprüfen"), {}, QStringLiteral("Verify backup")},
        {"accelerator and ellipsis", QStringLiteral("&Datensicherung überprüfen..."), {},
         QStringLiteral("&Verify backup...")},
        {"colon and blanks", QStringLiteral("  Datensicherung überprüfen:  "), {}, QStringLiteral("  Verify backup:  ")},
        {"any case", QStringLiteral("DATENSICHERUNG ÜBERPRÜFEN"), {}, QStringLiteral("Verify backup")},
        {"accelerator kept", QStringLiteral("&Abbrechen"), {}, QStringLiteral("&Cancel")},
        {"accelerator dropped", QStringLiteral("Abbrechen"), {}, QStringLiteral("Cancel")},
        {"placeholder", QStringLiteral("Sicherung vom %1"), {QStringLiteral("3.4.2024")}, QStringLiteral("Backup of 3.4.2024")},
        {"two placeholders", QStringLiteral("Datei %1 nach %2 kopiert"), {QStringLiteral("a"), QStringLiteral("b")},
         QStringLiteral("Copied a to b")},
        {"CR LF looked up as [newline]", QStringLiteral("Zeile eins\r\nZeile zwei"), {},
         QStringLiteral("Line one\r\nLine two")},
        {"LF looked up as [newline]", QStringLiteral("Zeile eins\nZeile zwei"), {}, QStringLiteral("Line one\r\nLine two")},
        {"key with final period", QStringLiteral("Quelle"), {}, QStringLiteral("Source.")},
        {"period entry used unchanged", QStringLiteral("Quelle:"), {}, QStringLiteral("Source.")},
        {"empty translation falls back", QStringLiteral("Weiter"), {}, QStringLiteral("Next.")},
        {"not in dictionary", QStringLiteral(" - "), {}, QStringLiteral(" - ")},
        {"not found keeps text", QStringLiteral(" Unbekannt: "), {}, QStringLiteral(" Unbekannt: ")},
        {"product in translation", QStringLiteral("Produkt"), {}, ApplicationTitle() + QStringLiteral(" product")},
    });
}

TEST_F(TranslateTest, Placeholders)
{
    // Each %n is replaced in a single pass, so text brought in by an argument is never scanned
    // again. A %n beyond the argument count stays literal, as do %0, a lone % and a number too
    // large to read. %10 is not read as %1 followed by 0.
    expectCases({
        {"%10 with one argument", QStringLiteral("%10 und %1"), {QStringLiteral("a")}, QStringLiteral("%10 und a")},
        {"argument that is %1", QStringLiteral("%1"), {QStringLiteral("%1")}, QStringLiteral("%1")},
        {"%2 inside an argument", QStringLiteral("%1 und %2"), {QStringLiteral("x%2"), QStringLiteral("y")},
         QStringLiteral("x%2 und y")},
        {"argument holding its own placeholder", QStringLiteral("Datei %1"), {QStringLiteral("a%1b")},
         QStringLiteral("Datei a%1b")},
        {"percent without number", QStringLiteral("100% von %1"), {QStringLiteral("5")}, QStringLiteral("100% von 5")},
        {"percent at the end", QStringLiteral("%1 %"), {QStringLiteral("5")}, QStringLiteral("5 %")},
        {"%0", QStringLiteral("%0%1"), {QStringLiteral("a")}, QStringLiteral("%0a")},
        {"empty argument", QStringLiteral("%1%2"), {QString(), QStringLiteral("x")}, QStringLiteral("x")},
        {"huge number", QStringLiteral("%99999999999999999999"), {QStringLiteral("a")},
         QStringLiteral("%99999999999999999999")},
        {"ampersand of an argument", QStringLiteral("Datei %1"), {QStringLiteral("Tom & Jerry")},
         QStringLiteral("Datei Tom & Jerry")},
    });
}

TEST_F(TranslateTest, DuplicateOriginLineStopsLoadingThere)
{
    // The fourth origin line, "&eins", equals "Eins" once the ampersand and case are ignored, so
    // loading stops there. Entries before it are kept, and "Drei" after it stays German.
    writeLanguage("Kopf\nEins\nZwei\n&eins\nDrei\n", "Header\nOne\nTwo\nONE\nThree\n");
    expectCases({
        {"before", QStringLiteral("Eins"), {}, QStringLiteral("One")},
        {"before", QStringLiteral("Zwei"), {}, QStringLiteral("Two")},
        {"after the duplicate", QStringLiteral("Drei"), {}, QStringLiteral("Drei")},
    });
}

TEST_F(TranslateTest, ReadsUtf16AndWindows1252LanguageFiles)
{
    // origin.txt in Windows-1252 with CR LF; the translation in UTF-16 with BOM.
    writeLanguage("Kopf\r\n\xDC" "berlauf\r\nGr\xF6\xDF" "e\r\nNur deutsch\r\n",
                  utf16WithBom(QStringLiteral("Nagłówek\r\nPrzepełnienie\r\nRozmiar ✓\r\n")));
    expectCases({
        {"utf-16", QStringLiteral("Überlauf"), {}, QStringLiteral("Przepełnienie")},
        {"utf-16", QStringLiteral("Größe"), {}, QStringLiteral("Rozmiar ✓")},
        {"shorter translation", QStringLiteral("Nur deutsch"), {}, QStringLiteral("Nur deutsch")},
    });

    UnloadLanguage();
    // In a Windows-1252 file, a line that is valid UTF-8 is read as UTF-8, so both umlaut
    // spellings match. The French file's byte 0x80 reads as the euro sign.
    writeLanguage("Kopf\n\xDC" "berlauf\nGr\xC3\xB6\xC3\x9F" "e\n",  // the second line is UTF-8
                  "En-t\xEAte\nD\xE9" "bordement\nTaille \x80\n", QStringLiteral("francais.txt"));
    expectCases({
        {"windows-1252", QStringLiteral("Überlauf"), {}, QStringLiteral("Débordement")},
        {"utf-8 origin line", QStringLiteral("Größe"), {}, QStringLiteral("Taille €")},
    });
}

TEST_F(TranslateTest, MissingFilesLeaveTextsGermanAndErrnoAlone)
{
    // With the language file missing, the German text comes back, and errno must keep the EXDEV
    // set just before the call.
    chooseLanguageFile(QStringLiteral("fehlt.txt"));
    WriteWholeFile(lang_.filePath(QStringLiteral("origin.txt")), "Kopf\nEins\n");
    errno = EXDEV;
    EXPECT_EQ(fctTranslate(QStringLiteral("Eins")), QStringLiteral("Eins"));  // loads here
    EXPECT_EQ(errno, EXDEV);

    UnloadLanguage();
    // Without origin.txt the translation file alone builds no dictionary, so texts stay German.
    QFile::remove(lang_.filePath(QStringLiteral("origin.txt")));
    WriteWholeFile(lang_.filePath(QStringLiteral("en.txt")), "Header\nOne\n");
    chooseLanguageFile(QStringLiteral("en.txt"));
    EXPECT_EQ(fctTranslate(QStringLiteral("Eins")), QStringLiteral("Eins"));
}

TEST_F(TranslateTest, DictionaryIsBuiltOnceWhenManyThreadsAskAtOnce)
{
    // Builds 2000 pairs. Eight threads each ask for every 97th text from their own start t and
    // count any wrong answer, so they race for the first build.
    QByteArray origin = "Kopf\n", translation = "Header\n";
    for (int i = 0; i < 2000; ++i) {
        origin += "Text " + QByteArray::number(i) + "\n";
        translation += "Text EN " + QByteArray::number(i) + "\n";
    }
    writeLanguage(origin, translation);
    // Not loaded yet: the first calls of all threads race for the build.
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&wrong, t] {
            for (int i = t; i < 2000; i += 97)
                if (fctTranslate(QStringLiteral("Text %1").arg(i)) != QStringLiteral("Text EN %1").arg(i))
                    ++wrong;
        });
    for (std::thread& th : threads)
        th.join();
    EXPECT_EQ(wrong.load(), 0);
}

TEST_F(TranslateTest, TranslationOfTheTitleCannotRecurse)
{
    // A dictionary that translates the title into a text naming the product.
    writeLanguage("Kopf\n" + ApplicationTitle().toUtf8() + "\n", "Header\n%Productname% (EN)\n");
    // The title's translation contains %Productname%, and that marker is left in the result rather
    // than replaced and translated again.
    EXPECT_EQ(fctTranslate(QStringLiteral("%Productname%")), QStringLiteral("%Productname% (EN)"));
}
