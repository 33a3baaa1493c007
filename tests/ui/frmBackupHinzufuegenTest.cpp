// The element editor driven by keys and clicks: what "&Speichern" writes
// for good input and that bad input writes nothing, the switches the
// destination allows, the edit loop's "up" and "down", and the question
// that moves the other elements along to a new destination.

#include "core/AppState.h"
#include "core/Registry.h"
#include "storage/TaskDocument.h"
#include "ui/ElementListModel.h"
#include "ui/frmBackupHinzufuegen.h"
#include "ui/frmMain.h"

#include "TestSupport.h"
#include "WindowWaits.h"

#include <QCheckBox>
#include <QDialog>
#include <QDir>
#include <QLineEdit>
#include <QMenu>
#include <QTimer>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

namespace {

class frmBackupHinzufuegenTest : public ::testing::Test {
protected:
    frmBackupHinzufuegenTest()
    {
        src = home.file(QStringLiteral("Daten"));
        dst = home.file(QStringLiteral("Sicherung"));
        QDir().mkpath(src + QStringLiteral("/Briefe"));
        QDir().mkpath(dst);
    }
    static QLineEdit* box(QWidget* editor, int index)
    {
        return editor->findChild<QLineEdit*>(QStringLiteral("txtFields_%1").arg(index));
    }
    static QCheckBox* check(QWidget* editor, const char* name)
    {
        return editor->findChild<QCheckBox*>(QLatin1String(name));
    }
    static void type(QLineEdit* line, const QString& text)
    {
        line->setFocus();
        line->selectAll();
        QTest::keyClick(line, Qt::Key_Delete);
        QTest::keyClicks(line, text);
    }
    // Element rows of the open task: id → source, destination.
    static QMap<int, QStringList> elements()
    {
        QMap<int, QStringList> result;
        for (const int id : ElementIds(TaskTable())) {
            ElementValues v;
            ReadElement(TaskTable(), id, &v);
            result.insert(id, {v.source, v.destination});
        }
        return result;
    }
    static int addRow(const QString& from, const QString& to)
    {
        ElementValues v;
        v.source = from;
        v.destination = to;
        StoreElement(TaskTable(), v);
        return v.id;
    }
    TempHome home;
    OpenTaskScope task;
    QString src, dst;
};

}  // namespace

// A table of inputs typed into a new element's editor, then "&Speichern":
// the element written, or the message and nothing written.
TEST_F(frmBackupHinzufuegenTest, SaveWritesGoodInputAndNothingElse)
{
    const QString missing = home.file(QStringLiteral("fehlt"));
    struct Case {
        QString source, destination;
        int answer;           // to every question
        QString says;         // first message ("" none)
        QStringList written;  // source and destination stored ("" nothing)
    };
    const QList<Case> cases = {
        {src, dst, Msg::OK, {}, {src, dst + "/"}},
        {"  " + src + "  ", dst + "/", Msg::OK, {}, {src, dst + "/"}},
        {src, "", Msg::OK, "Bitte füllen Sie beide Pfade aus!", {}},
        {"", dst, Msg::OK, "Bitte füllen Sie beide Pfade aus!", {}},
        {src, src.toUpper(), Msg::OK, "Zwei gleiche Pfade werden nicht unterstützt!", {}},
        {src, src + "/Briefe/Sicherung", Msg::OK, "Das Ziel liegt im Quell-Ordner.", {}},
        {src, "Sicherung", Msg::OK, "Das Ziel muss ein vollständiger Pfad sein", {}},
        {src, "[KEIN-STICK]/x", Msg::OK, "Es ist kein Datenträger mit dem Namen KEIN-STICK angeschlossen.", {}},
        // Questions: a source that is not there, a destination not made yet.
        {missing, dst, Msg::Cancel, "Dieser Pfad ist nicht zugreifbar:", {}},
        {missing, dst, Msg::OK, "Dieser Pfad ist nicht zugreifbar:", {missing, dst + "/"}},
        {src + "/*.doc", dst, Msg::OK, {}, {src + "/*.doc", dst + "/"}},
        {src, missing, Msg::No, "Dieser Pfad ist nicht zugreifbar: ", {}},
        {src, missing, Msg::Yes, "Dieser Pfad ist nicht zugreifbar: ", {src, missing}},
        {src, "[Remote Backup]", Msg::OK, {}, {src, "[Remote Backup]"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE((c.source + " -> " + c.destination).toStdString());
        OpenTaskScope::reset();
        TestInteraction answers(c.answer);
        bool cancelled = false;
        int shown = 0;
        clickWhenShown(QStringLiteral("frmBackupHinzufügen"), {}, [&](QWidget* editor) {
            ++shown;
            type(box(editor, 0), c.source);
            type(box(editor, 1), c.destination);
            QTest::mouseClick(editor->findChild<QPushButton*>(QStringLiteral("cmdAdd")), Qt::LeftButton);
            // Refused: the editor stays open with the message; close it.
            if (editor->isVisible())
                QTest::mouseClick(editor->findChild<QPushButton*>(QStringLiteral("cmdClose")), Qt::LeftButton);
        });
        subAddPathToBackup(nullptr, {}, cancelled, false);
        EXPECT_EQ(shown, 1);
        if (c.says.isEmpty()) {
            EXPECT_TRUE(answers.calls.empty()) << answers.calls.front().text.toStdString();
        } else {
            ASSERT_FALSE(answers.calls.empty());
            EXPECT_TRUE(answers.calls.front().text.startsWith(c.says)) << answers.calls.front().text.toStdString();
        }
        if (c.written.isEmpty()) {
            EXPECT_TRUE(cancelled);
            EXPECT_TRUE(elements().isEmpty());
            EXPECT_FALSE(mblnChanged);
        } else {
            EXPECT_FALSE(cancelled);
            EXPECT_EQ(elements().value(1), c.written);
            EXPECT_TRUE(mblnChanged);
            // The destination is offered again to the next new element.
            EXPECT_EQ(ReadText(glngSettingsRoot, SettingsKeyPath(QStringLiteral("app")), QStringLiteral("lastpath")),
                      c.written.at(1));
        }
    }
}

// What the destination and the source allow, as the boxes show it while
// the user types.
TEST_F(frmBackupHinzufuegenTest, TheSwitchesFollowTheSourceAndTheDestination)
{
    WriteDword(glngSettingsRoot, SettingsKeyPath(QStringLiteral("Settings")), QStringLiteral("EncryptFilesToFTP"), 1);
    frmBackupHinzufuegen editor;
    ElementValues v;
    v.versioned = true;
    editor.LoadRecordIntoForm(v);
    editor.show();
    struct Case {
        QString source, destination;
        bool subfolders, versions, wholePath, encryptFree, encrypted;
        const char* versionsCaption;
    };
    const Case cases[] = {
        {src, dst, true, true, true, true, false, "&Dateien historisiert sichern"},
        {src + "/*.doc", dst, true, true, true, true, false, "&Dateien historisiert sichern"},
        {src + "/brief.txt", dst, false, true, true, true, false, "&Datei historisiert sichern"},
        {src, "[remote backup]/web", true, false, true, false, true, "&Dateien historisiert sichern"},
        {src, "\\\\.\\Tape0", true, false, false, true, false, "&Dateien historisiert sichern"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE((c.source + " -> " + c.destination).toStdString());
        type(box(&editor, 0), c.source);
        type(box(&editor, 1), c.destination);
        EXPECT_EQ(check(&editor, "chkFields")->isEnabled(), c.subfolders);
        EXPECT_EQ(check(&editor, "chkVersioniertSichern")->isEnabled(), c.versions);
        EXPECT_EQ(check(&editor, "chkVersioniertSichern")->text(), QLatin1String(c.versionsCaption));
        EXPECT_EQ(check(&editor, "chkCreateWholePath")->isEnabled(), c.wholePath);
        EXPECT_EQ(check(&editor, "chkEncryptFiles")->isEnabled(), c.encryptFree);
        if (!c.encryptFree) {
            EXPECT_EQ(check(&editor, "chkEncryptFiles")->isChecked(), c.encrypted);
        }
        if (!c.versions) {
            EXPECT_FALSE(check(&editor, "chkVersioniertSichern")->isChecked());
        }
        if (!c.wholePath) {
            EXPECT_FALSE(check(&editor, "chkCreateWholePath")->isChecked());
        }
        check(&editor, "chkVersioniertSichern")->setChecked(c.versions);
        check(&editor, "chkCreateWholePath")->setChecked(true);
    }
    // A new element has no "up" and "down".
    EXPECT_FALSE(editor.findChild<QToolButton*>(QStringLiteral("tlbUp"))->isEnabled());
    EXPECT_FALSE(editor.findChild<QToolButton*>(QStringLiteral("tlbDown"))->isEnabled());
}

// "down" saves and goes on with the next element, "up" with the previous
// one; without a change nothing is written; the first has no "up", the
// last no "down".
TEST_F(frmBackupHinzufuegenTest, EditLoopWalksUpAndDown)
{
    const int a = addRow(src, dst + "/");
    const int b = addRow(src + "/Briefe", dst + "/");
    const int c = addRow(home.file(QStringLiteral("drei")), dst + "/");
    mblnChanged = false;
    TestInteraction answers(Msg::OK);
    QStringList seen;  // source shown, up enabled, down enabled
    QList<std::function<void(QWidget*)>> steps = {
        [&](QWidget* e) { QTest::mouseClick(e->findChild<QToolButton*>("tlbDown"), Qt::LeftButton); },
        [&](QWidget* e) {
            check(e, "chkZipFiles")->setFocus();
            QTest::keyClick(check(e, "chkZipFiles"), Qt::Key_Space);
            QTest::mouseClick(e->findChild<QToolButton*>("tlbDown"), Qt::LeftButton);
        },
        [&](QWidget* e) { QTest::mouseClick(e->findChild<QToolButton*>("tlbUp"), Qt::LeftButton); },
        [&](QWidget* e) { QTest::mouseClick(e->findChild<QPushButton*>("cmdClose"), Qt::LeftButton); },
    };
    std::function<void()> next = [&] {
        if (steps.isEmpty())
            return;
        const auto step = steps.takeFirst();
        clickWhenShown(QStringLiteral("frmBackupHinzufügen"), {}, [&, step](QWidget* e) {
            seen << QStringLiteral("%1 %2 %3")
                        .arg(box(e, 0)->text())
                        .arg(e->findChild<QToolButton*>("tlbUp")->isEnabled())
                        .arg(e->findChild<QToolButton*>("tlbDown")->isEnabled());
            next();
            step(e);
        });
    };
    next();
    const int last = EditElementLoop(nullptr, a, [&] { return QList<int>{a, b, c}; }, true);
    EXPECT_EQ(seen, (QStringList{src + " 0 1", src + "/Briefe 1 1", home.file("drei") + " 1 0",
                                 src + "/Briefe 1 1"}));
    EXPECT_EQ(last, b);
    ElementValues v;
    ASSERT_TRUE(ReadElement(TaskTable(), b, &v));
    EXPECT_TRUE(v.zip);
    ASSERT_TRUE(ReadElement(TaskTable(), a, &v));
    EXPECT_FALSE(v.zip);
    EXPECT_TRUE(mblnChanged);
    EXPECT_TRUE(answers.calls.empty());
}

// A new destination for one of three elements that share one: answered
// Yes, all three follow; answered No, only the edited one changes.
TEST_F(frmBackupHinzufuegenTest, ChangedDestinationMovesTheOthersWhenAsked)
{
    const QString other = home.file(QStringLiteral("Neu"));
    QDir().mkpath(other);
    for (const int answer : {Msg::No, Msg::Yes}) {
        SCOPED_TRACE(answer);
        OpenTaskScope::reset();
        const int a = addRow(src, dst + "/");
        addRow(src + "/Briefe", dst.toUpper() + "/");
        addRow(home.file(QStringLiteral("drei")), dst + "/");
        addRow(home.file(QStringLiteral("vier")), other + "/");
        TestInteraction answers(answer);
        clickWhenShown(QStringLiteral("frmBackupHinzufügen"), QStringLiteral("cmdAdd"),
                       [&](QWidget* e) { type(box(e, 1), other); });
        EditElementLoop(nullptr, a, [] { return QList<int>{}; }, true);
        ASSERT_EQ(answers.calls.size(), 1u);
        EXPECT_TRUE(answers.calls.front().text.startsWith(QStringLiteral("Der Zielpfad wurde geändert.")));
        const QMap<int, QStringList> rows = elements();
        EXPECT_EQ(rows.value(1).at(1), other + "/");
        EXPECT_EQ(rows.value(2).at(1), answer == Msg::Yes ? other + "/" : dst.toUpper() + "/");
        EXPECT_EQ(rows.value(3).at(1), answer == Msg::Yes ? other + "/" : dst + "/");
        EXPECT_EQ(rows.value(4).at(1), other + "/");
    }
}

// "&Speichern" without a change closes and writes nothing.
TEST_F(frmBackupHinzufuegenTest, SaveWithoutAChangeWritesNothing)
{
    const int a = addRow(src, dst + "/");
    mblnChanged = false;
    const QByteArray before = TaskTable().SaveBytes(QStringLiteral("qvb"), 210.0f);
    TestInteraction answers(Msg::OK);
    clickWhenShown(QStringLiteral("frmBackupHinzufügen"), QStringLiteral("cmdAdd"));
    EditElementLoop(nullptr, a, [] { return QList<int>{}; }, true);
    EXPECT_EQ(TaskTable().SaveBytes(QStringLiteral("qvb"), 210.0f), before);
    EXPECT_FALSE(mblnChanged);
    bool cancelled = false;
    clickWhenShown(QStringLiteral("frmBackupHinzufügen"), QStringLiteral("cmdAdd"));
    EXPECT_EQ(subAddPathToBackup(nullptr, {}, cancelled, false), 0);
    EXPECT_TRUE(cancelled);
    EXPECT_EQ(elements().size(), 1);
}

// F4 opens the buttons' menus: a file for the source, a folder for the
// destination; the tape entry is there but off.
TEST_F(frmBackupHinzufuegenTest, MenusChooseAFileAndAFolder)
{
    const QString file = src + QStringLiteral("/brief.txt");
    WriteWholeFile(file, "x");
    QStringList prompts;
    frmBackupHinzufuegen::setChoosers(
        [&](QWidget*, const QString& prompt, const QString&) {
            prompts << prompt;
            return dst;
        },
        [&](QWidget*, const QString&) { return file; });
    // Presses keys in the next pop-up menu; reports whether its last entry was enabled.
    bool lastEnabled = true;
    auto answerMenu = [&](QList<Qt::Key> keys) {
        auto* timer = new QTimer;
        QObject::connect(timer, &QTimer::timeout, [timer, keys, &lastEnabled] {
            auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
            if (!menu)
                return;
            timer->stop();
            timer->deleteLater();
            lastEnabled = menu->actions().last()->isEnabled();
            for (const Qt::Key key : keys)
                QTest::keyClick(menu, key);
        });
        timer->start(20);
    };
    frmBackupHinzufuegen editor;
    editor.LoadRecordIntoForm({});
    editor.show();
    editor.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&editor));
    box(&editor, 0)->setFocus();
    answerMenu({Qt::Key_Down, Qt::Key_Down, Qt::Key_Return});
    QTest::keyClick(box(&editor, 0), Qt::Key_F4);
    EXPECT_EQ(box(&editor, 0)->text(), file);
    box(&editor, 1)->setFocus();
    answerMenu({Qt::Key_Down, Qt::Key_Return});
    QTest::keyClick(box(&editor, 1), Qt::Key_F4);
    EXPECT_EQ(box(&editor, 1)->text(), dst);
    EXPECT_FALSE(lastEnabled);
    EXPECT_EQ(prompts, QStringList{QStringLiteral("Wählen Sie den Ort aus, wohin Sie die Dateien sichern möchten:")});
    EXPECT_TRUE(editor.mblnDataChanged);
    frmBackupHinzufuegen::setChoosers([](QWidget*, const QString&, const QString&) { return QString(); },
                                      [](QWidget*, const QString&) { return QString(); });
}

// "/add SOURCE DEST /zip /direct /chk" without "/close": the editor shows
// the new element as the switches set it; saved, it is in the list.
TEST_F(frmBackupHinzufuegenTest, CommandLineAddShowsTheEditor)
{
    TestInteraction answers(Msg::OK);
    frmMain window;
    bool zipShown = false, wholePathShown = true;
    clickWhenShown(QStringLiteral("frmBackupHinzufügen"), QStringLiteral("cmdAdd"), [&](QWidget* e) {
        zipShown = check(e, "chkZipFiles")->isChecked();
        wholePathShown = check(e, "chkCreateWholePath")->isChecked();
    });
    window.addFromCommandLine(src, dst, true, false, true, true);
    EXPECT_TRUE(zipShown);
    EXPECT_FALSE(wholePathShown);
    EXPECT_EQ(window.elementModel()->rowCount(), 1);
    ElementValues v;
    ASSERT_TRUE(ReadElement(TaskTable(), 1, &v));
    EXPECT_EQ(v.destination, dst + "/");
    EXPECT_TRUE(v.zip);
    EXPECT_FALSE(v.wholePath);
    EXPECT_EQ(fctGetTaskProperty(QStringLiteral("CHK"), QStringLiteral("0")), QStringLiteral("1"));
    EXPECT_TRUE(mblnChanged);
}

// The website button opens the website wizard and the destination menu's
// FTP entry the FTP account wizard; cancelled, the element stays as it was.
TEST_F(frmBackupHinzufuegenTest, WebsiteAndFtpOpenTheirWizards)
{
    frmBackupHinzufuegen editor;
    ElementValues v;
    v.source = src;
    v.destination = dst;
    editor.LoadRecordIntoForm(v);
    editor.mblnDataChanged = false;
    editor.show();
    editor.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&editor));
    auto cancelWhenShown = [](const char* name, bool* shown) {
        clickWhenShown(QLatin1String(name), {}, [shown](QWidget* w) {
            *shown = true;
            static_cast<QDialog*>(w)->reject();
        });
    };
    bool website = false;
    cancelWhenShown("frmAssistentMySQLBackupSetup", &website);
    QTest::mouseClick(editor.findChild<QPushButton*>(QStringLiteral("cmdEditLogin")), Qt::LeftButton);
    EXPECT_TRUE(website);

    bool ftp = false;
    cancelWhenShown("frmAssistentFTPZugang", &ftp);
    auto* timer = new QTimer;
    QObject::connect(timer, &QTimer::timeout, [timer] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        if (!menu)
            return;
        timer->stop();
        timer->deleteLater();
        // The second entry (the first Down only enters the menu).
        QTest::keyClick(menu, Qt::Key_Down);
        QTest::keyClick(menu, Qt::Key_Down);
        QTest::keyClick(menu, Qt::Key_Return);
    });
    timer->start(20);
    // A folder chooser would be a mistake here: it answers nothing.
    frmBackupHinzufuegen::setChoosers([](QWidget*, const QString&, const QString&) { return QString(); },
                                      [](QWidget*, const QString&) { return QString(); });
    box(&editor, 1)->setFocus();
    QTest::keyClick(box(&editor, 1), Qt::Key_F4);
    EXPECT_TRUE(ftp);
    EXPECT_EQ(box(&editor, 1)->text(), dst);
    EXPECT_FALSE(editor.mblnDataChanged);
}
