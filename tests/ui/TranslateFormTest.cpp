/*
 * Tests TranslateForm, which walks a window's title, menus, widgets, tool tips and item views and
 * replaces each caption found in origin.txt with the line at the same position in the loaded
 * language file, then moves keyboard accelerators that clash. The fixture writes both files into a
 * temporary folder, points the language folder there and loads en.txt. TearDown clears the setting
 * and unloads the language, so later tests run untranslated. The tests check that every caption is
 * translated exactly once, that a second call on the same window changes nothing, and which letter
 * each accelerator ends on among siblings and menu entries.
 */
#include "core/AppState.h"
#include "core/Registry.h"
#include "core/Translate.h"
#include "core/widgets/TranslateForm.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QTabWidget>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <memory>

namespace {

// ASSERT_TRUE inside a void helper returns only from this helper, so on a failed open the test
// goes on with the file unwritten.
void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

class TranslateFormTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Unloading before switching the folder means no language from an earlier test is still
        // active when LoadLanguage runs below.
        UnloadLanguage();
        SetLanguageFolderForTests(lang_.path());
        // origin.txt line by line UTF-8 here; "Eins" → "Zwei" → "Drei" shows a
        // caption translated twice.
        writeFile(lang_.filePath(QStringLiteral("origin.txt")),
                  "Kopf\nSicherung\n&Datei\n\xC3\x96" "ffnen\nDatei \xC3\xB6" "ffnen\nSpeichern\nEins\nZwei\n"
                  "Allgemeine Einstellungen\nT\xC3\xA4glich\nEintrag\nGr\xC3\xB6\xC3\x9F" "e\nDatum\nSuchen\n"
                  "Hinweis\nOptionen\nQuelle\n");
        // Line n of en.txt is the translation of line n of origin.txt: "Eins" maps to "Zwei" and
        // "Zwei" maps to "Drei". A caption translated twice would therefore read "Drei" instead of
        // "Zwei".
        writeFile(lang_.filePath(QStringLiteral("en.txt")),
                  "Header\nBackup\n&File\n&Open\nOpen file\n&Save\nZwei\nDrei\n"
                  "General settings\nDaily\nEntry\nSize\nDate\nSearch\n"
                  "Hint\nOptions\n&Input\n");
        // The LanguageFile setting has to name en.txt before LoadLanguage is called.
        WriteText(glngSettingsRoot, SettingsKeyPath(), QStringLiteral("LanguageFile"), QStringLiteral("en.txt"));
        LoadLanguage();
    }
    void TearDown() override
    {
        // An empty LanguageFile and an empty folder stop the next test from picking up this
        // language.
        WriteText(glngSettingsRoot, SettingsKeyPath(), QStringLiteral("LanguageFile"), QString());
        SetLanguageFolderForTests({});
        UnloadLanguage();
    }

    QTemporaryDir lang_;
};

// Returns the upper-cased letter after the first single '&', or an empty QChar if there is none.
// For "Tom && &Jerry", the '&' at index 4 is followed by another '&', so the extra ++i skips the
// pair; the '&' at index 7 then gives 'J'. The loop stops one character early, so a trailing '&'
// gives nothing.
QChar acceleratorOf(const QString& caption)
{
    for (qsizetype i = 0; i + 1 < caption.size(); ++i) {
        if (caption[i] != QLatin1Char('&'))
            continue;
        if (caption[i + 1] != QLatin1Char('&'))
            return caption[i + 1].toUpper();
        ++i;
    }
    return {};
}

}  // namespace

TEST_F(TranslateFormTest, TranslatesEveryCaptionOnce)
{
    QMainWindow w;
    w.setWindowTitle(QStringLiteral("Sicherung"));
    QMenu* file = w.menuBar()->addMenu(QStringLiteral("&Datei"));
    QAction* open = file->addAction(QStringLiteral("&Öffnen..."));
    open->setToolTip(QStringLiteral("Datei öffnen"));
    // "Eins" is also used by the check box, the tab and a combo item; each must come out as
    // "Zwei", which shows no caption went through the table twice.
    QAction* once = file->addAction(QStringLiteral("Eins"));

    auto* central = new QWidget;
    auto* layout = new QVBoxLayout(central);
    auto* label = new QLabel(QStringLiteral("&Quelle:"));
    label->setToolTip(QStringLiteral("Hinweis"));
    auto* save = new QPushButton(QStringLiteral("&Speichern"));
    auto* check = new QCheckBox(QStringLiteral("Eins"));
    auto* group = new QGroupBox(QStringLiteral("Optionen"));
    auto* tabs = new QTabWidget;
    tabs->addTab(new QWidget, QStringLiteral("Eins"));
    tabs->setTabToolTip(0, QStringLiteral("Allgemeine Einstellungen"));
    auto* combo = new QComboBox;
    combo->addItems({QStringLiteral("Täglich"), QStringLiteral("Eins")});
    auto* list = new QListWidget;
    list->addItem(QStringLiteral("Eintrag"));
    auto* tree = new QTreeWidget;
    // "Name" has no line in origin.txt, so it is expected to stay as it is.
    tree->setHeaderLabels({QStringLiteral("Name"), QStringLiteral("Größe")});
    auto* table = new QTableWidget(0, 1);
    table->setHorizontalHeaderLabels({QStringLiteral("Datum")});
    auto* edit = new QLineEdit;
    edit->setPlaceholderText(QStringLiteral("Suchen"));
    for (QWidget* x : std::initializer_list<QWidget*>{label, save, check, group, tabs, combo, list, tree, table, edit})
        layout->addWidget(x);
    w.setCentralWidget(central);

    TranslateForm(&w);

    EXPECT_EQ(w.windowTitle(), QStringLiteral("Backup"));
    EXPECT_EQ(file->title(), QStringLiteral("&File"));
    // The '&', "..." and trailing ':' of "&Öffnen..." and "&Quelle:" are kept around the
    // translated word, while the '&' of the translation takes the letter. The same holds at 261.
    EXPECT_EQ(open->text(), QStringLiteral("&Open..."));
    EXPECT_EQ(open->toolTip(), QStringLiteral("Open file"));
    EXPECT_EQ(once->text(), QStringLiteral("Zwei"));
    EXPECT_EQ(label->text(), QStringLiteral("&Input:"));
    EXPECT_EQ(label->toolTip(), QStringLiteral("Hint"));
    EXPECT_EQ(save->text(), QStringLiteral("&Save"));
    EXPECT_EQ(check->text(), QStringLiteral("Zwei"));
    EXPECT_EQ(group->title(), QStringLiteral("Options"));
    EXPECT_EQ(tabs->tabText(0), QStringLiteral("Zwei"));
    EXPECT_EQ(tabs->tabToolTip(0), QStringLiteral("General settings"));
    EXPECT_EQ(combo->itemText(0), QStringLiteral("Daily"));
    EXPECT_EQ(combo->itemText(1), QStringLiteral("Zwei"));
    EXPECT_EQ(list->item(0)->text(), QStringLiteral("Entry"));
    EXPECT_EQ(tree->headerItem()->text(0), QStringLiteral("Name"));
    EXPECT_EQ(tree->headerItem()->text(1), QStringLiteral("Size"));
    EXPECT_EQ(table->horizontalHeaderItem(0)->text(), QStringLiteral("Date"));
    EXPECT_EQ(edit->placeholderText(), QStringLiteral("Search"));

    // A second call for the same window does nothing.
    label->setText(QStringLiteral("&Quelle:"));
    // The label is reset to its German text, yet the second call leaves it alone, and the check
    // box stays "Zwei" rather than becoming "Drei".
    TranslateForm(&w);
    EXPECT_EQ(label->text(), QStringLiteral("&Quelle:"));
    EXPECT_EQ(check->text(), QStringLiteral("Zwei"));
}

TEST_F(TranslateFormTest, AcceleratorsMoveToTheNextFreeLetter)
{
    struct Case {
        const char* name;
        QStringList captions;
        QStringList expected;
    };
    // Buttons in one form are siblings, and when two of them claim a letter, the earlier one
    // moves. The search goes forward through its own caption, ignoring case, then wraps to the
    // start. In "Ne&w" nothing follows w, so it wraps to N, giving "&New". Letters outside A-Z are
    // skipped ("Sä&ge"). If every letter is taken, the caption keeps its letter ("&Ab" against
    // "&Bx" and "&A").
    const Case cases[] = {
        {"first of two moves", {"&Save", "&Subfolders"}, {"S&ave", "&Subfolders"}},
        {"any case", {"&save", "&Sonne"}, {"s&ave", "&Sonne"}},
        {"wraps to the start", {"Ne&w", "&Wait"}, {"&New", "&Wait"}},
        {"nothing free keeps the letter", {"&Ab", "&Bx", "&A"}, {"&Ab", "&Bx", "&A"}},
        {"only A-Z", {"&Säge", "&Sonne"}, {"Sä&ge", "&Sonne"}},
        {"&& is a plain ampersand", {"Tom && &Jerry", "&Jan"}, {"Tom && J&erry", "&Jan"}},
        {"free letters stay", {"&Zurück", "&Weiter"}, {"&Zurück", "&Weiter"}},
    };
    // A rich-text label has no accelerator: its entities stay as they are.
    {
        QWidget form;
        auto* layout = new QVBoxLayout(&form);
        // "&nbsp;" has an '&' before 'n' that would clash with "&Nein" if it were read as an
        // accelerator, but because the label is rich text, neither caption changes.
        auto* rich = new QLabel(QStringLiteral("<b>A&nbsp;B</b>"));
        auto* button = new QPushButton(QStringLiteral("&Nein"));
        layout->addWidget(rich);
        layout->addWidget(button);
        TranslateForm(&form);
        EXPECT_EQ(rich->text(), QStringLiteral("<b>A&nbsp;B</b>"));
        EXPECT_EQ(button->text(), QStringLiteral("&Nein"));
    }
    // A fresh form for each case keeps taken letters from carrying over between cases.
    for (const Case& c : cases) {
        QWidget form;
        auto* layout = new QVBoxLayout(&form);
        std::vector<QPushButton*> buttons;
        for (const QString& caption : c.captions) {
            buttons.push_back(new QPushButton(caption));
            layout->addWidget(buttons.back());
        }
        TranslateForm(&form);
        for (size_t i = 0; i < buttons.size(); ++i)
            EXPECT_EQ(buttons[i]->text(), c.expected[qsizetype(i)]) << c.name;
    }
}

TEST_F(TranslateFormTest, MenuBarTakesPartAndMenuEntriesAreCheckedAmongThemselves)
{
    QMainWindow w;
    QMenu* menu = w.menuBar()->addMenu(QStringLiteral("&Drucken"));
    QAction* print = menu->addAction(QStringLiteral("&Print"));
    QAction* open = menu->addAction(QStringLiteral("&Open"));
    QAction* options = menu->addAction(QStringLiteral("&Options"));
    auto* central = new QWidget;
    auto* layout = new QVBoxLayout(central);
    auto* details = new QPushButton(QStringLiteral("&Details"));
    auto* printButton = new QPushButton(QStringLiteral("&Print"));
    layout->addWidget(details);
    layout->addWidget(printButton);
    w.setCentralWidget(central);

    TranslateForm(&w);

    // Menu bar item and button: one of them gives way.
    const QChar a = acceleratorOf(menu->title()), b = acceleratorOf(details->text());
    EXPECT_NE(a, b) << menu->title().toStdString() << " / " << details->text().toStdString();
    EXPECT_TRUE(a == QLatin1Char('D') || b == QLatin1Char('D'));
    // Entries of the drop-down menu only meet each other.
    EXPECT_EQ(print->text(), QStringLiteral("&Print"));
    EXPECT_EQ(open->text(), QStringLiteral("Op&en"));
    EXPECT_EQ(options->text(), QStringLiteral("&Options"));
    EXPECT_EQ(printButton->text(), QStringLiteral("&Print"));
}
