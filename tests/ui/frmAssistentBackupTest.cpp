// The setup wizard driven by clicks and keys: a first backup of a local
// folder from the first page to files in the destination, the destination
// checks of its destination page, the generational marker, the name page's
// questions and the pages' ways back.

#include "core/AppState.h"
#include "core/Folders.h"
#include "core/Registry.h"
#include "engine/ElementEdit.h"
#include "scheduler/AutoBackupTable.h"
#include "storage/ProgramTables.h"
#include "storage/TaskDocument.h"
#include "ui/frmAssistentBackup.h"
#include "ui/frmBackupHinzufuegen.h"
#include "ui/frmMain.h"

#include "TestSupport.h"
#include "WindowWaits.h"

#include <QCheckBox>
#include <QDialog>
#include <QDir>
#include <QDragEnterEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QTreeWidget>

#include <gtest/gtest.h>

namespace {

class frmAssistentBackupTest : public ::testing::Test {
protected:
    frmAssistentBackupTest()
    {
        src = home.file(QStringLiteral("Fotos"));
        dst = home.file(QStringLiteral("Platte"));
        QDir().mkpath(src + QStringLiteral("/2024"));
        QDir().mkpath(dst);
        WriteWholeFile(src + QStringLiteral("/2024/see.jpg"), "blau");
        WriteWholeFile(src + QStringLiteral("/liste.txt"), "eins");
    }
    ~frmAssistentBackupTest() override
    {
        frmBackupHinzufuegen::setChoosers([](QWidget*, const QString&, const QString&) { return QString(); },
                                          [](QWidget*, const QString&) { return QString(); });
    }
    template <typename T>
    static T* child(QWidget* w, const char* name)
    {
        T* c = w->findChild<T*>(QLatin1String(name));
        EXPECT_NE(c, nullptr) << name;
        return c;
    }
    static void click(QWidget* w, const char* name) { QTest::mouseClick(child<QPushButton>(w, name), Qt::LeftButton); }
    static void type(QWidget* w, const char* name, const QString& text)
    {
        auto* line = child<QLineEdit>(w, name);
        line->setFocus();
        line->selectAll();
        QTest::keyClick(line, Qt::Key_Delete);
        QTest::keyClicks(line, text);
    }
    // Files dropped on the element list, as a file manager drops them.
    static void dropFiles(frmAssistentBackup& wizard, const QStringList& paths)
    {
        QMimeData data;
        QList<QUrl> urls;
        for (const QString& p : paths)
            urls << QUrl::fromLocalFile(p);
        data.setUrls(urls);
        QWidget* viewport = child<QTreeWidget>(&wizard, "lvwMain")->viewport();
        QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction | Qt::MoveAction, &data, Qt::LeftButton, {});
        QCoreApplication::sendEvent(viewport, &enter);
        QDropEvent drop(QPointF(10, 10), Qt::CopyAction | Qt::MoveAction, &data, Qt::LeftButton, {});
        QCoreApplication::sendEvent(viewport, &drop);
        QCoreApplication::processEvents();
    }
    // A wizard on a new task with the source folder in its list, at step 30.
    void toDestinationPage(frmAssistentBackup& wizard)
    {
        wizard.show();
        dropFiles(wizard, {src});
        click(&wizard, "cmdWeiter");
        ASSERT_EQ(wizard.step(), 20);
        EXPECT_TRUE(child<QRadioButton>(&wizard, "optWohin_1")->isChecked());
        click(&wizard, "cmdWeiter");
        ASSERT_EQ(wizard.step(), 30);
    }
    // Once a pop-up menu opens, presses keys in it.
    static void answerPopupMenu(QList<Qt::Key> keys)
    {
        auto* timer = new QTimer;
        QObject::connect(timer, &QTimer::timeout, [timer, keys] {
            QWidget* menu = QApplication::activePopupWidget();
            if (!menu)
                return;
            timer->stop();
            timer->deleteLater();
            for (const Qt::Key key : keys)
                QTest::keyClick(menu, key);
        });
        timer->start(20);
    }
    TempHome home;
    OpenTaskScope task;
    QString src, dst;
};

}  // namespace

// First start: the main window offers the wizard; a folder is added, a
// destination and a name given, "start now" ticked; the run copies the
// folder and the task file is in the task folder.
TEST_F(frmAssistentBackupTest, FirstBackupFromTheWizardCopiesTheFolder)
{
    TestInteraction answers(Msg::OK);
    frmBackupHinzufuegen::setChoosers([&](QWidget*, const QString&, const QString&) { return src; }, {});
    frmMain window;
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    bool ended = false;
    QObject::connect(&window, &frmMain::backupFinished, [&] { ended = true; });

    bool walked = false;
    clickWhenShown(QStringLiteral("frmAssistentBackup"), {}, [&](QWidget* w) {
        auto& wizard = *static_cast<frmAssistentBackup*>(w);
        EXPECT_FALSE(child<QPushButton>(w, "cmdWeiter")->isEnabled());
        EXPECT_FALSE(child<QPushButton>(w, "cmdZurueck")->isEnabled());
        // "&Hinzufügen", its menu's first entry (a folder), then the editor.
        answerPopupMenu({Qt::Key_Down, Qt::Key_Return});
        clickWhenShown(QStringLiteral("frmBackupHinzufügen"), QStringLiteral("cmdAdd"), [](QWidget* editor) {
            // The wizard gives every element its one destination later.
            EXPECT_FALSE(editor->findChild<QLineEdit*>(QStringLiteral("txtFields_1"))->isVisible());
        });
        click(w, "cmdHinzufuegen");
        ASSERT_TRUE(waitUntil([&] { return child<QTreeWidget>(w, "lvwMain")->topLevelItemCount() == 1; }, 20000));
        EXPECT_EQ(child<QTreeWidget>(w, "lvwMain")->topLevelItem(0)->text(0), src);
        click(w, "cmdWeiter");
        click(w, "cmdWeiter");  // local
        type(w, "txtZiel", dst);
        click(w, "cmdWeiter");
        EXPECT_EQ(wizard.step(), 35);
        // "&Experten-Einstellungen..." opens the task's options.
        bool options = false;
        clickWhenShown(QStringLiteral("frmTaskOptionen"), {}, [&](QWidget* dialog) {
            options = true;
            static_cast<QDialog*>(dialog)->reject();
        });
        click(w, "cmdExperten35");
        EXPECT_TRUE(options);
        click(w, "cmdWeiter");
        EXPECT_EQ(wizard.step(), 40);
        type(w, "txtName", QStringLiteral("Meine Fotos"));
        EXPECT_EQ(w->windowTitle(), QStringLiteral("Datensicherung einrichten - Meine Fotos"));
        click(w, "cmdWeiter");
        EXPECT_EQ(wizard.step(), 50);
        EXPECT_EQ(child<QPushButton>(w, "cmdWeiter")->text(), QStringLiteral("&Fertigstellen"));
        // Without a schedule editor the automatic backup waits (disabled).
        EXPECT_FALSE(child<QCheckBox>(w, "chkAuto")->isEnabled());
        child<QCheckBox>(w, "chkJetzt")->setFocus();
        QTest::keyClick(child<QCheckBox>(w, "chkJetzt"), Qt::Key_Space);
        child<QCheckBox>(w, "chkDesktop")->setFocus();
        QTest::keyClick(child<QCheckBox>(w, "chkDesktop"), Qt::Key_Space);
        walked = true;
        click(w, "cmdWeiter");
    });
    window.command(89)->trigger();
    ASSERT_TRUE(walked);
    ASSERT_TRUE(waitUntil([&] { return ended; }, 60000));
    EXPECT_EQ(ReadWholeFile(dst + src + QStringLiteral("/2024/see.jpg")), QByteArray("blau"));
    EXPECT_EQ(ReadWholeFile(dst + src + QStringLiteral("/liste.txt")), QByteArray("eins"));
    const QString taskFile = TaskFolder() + QStringLiteral("Meine Fotos.qvb");
    EXPECT_EQ(gsTaskPath, taskFile);
    cRecordset table;
    ASSERT_TRUE(ReadTaskFile(taskFile, table));
    ElementValues v;
    ASSERT_TRUE(ReadElement(table, 1, &v));
    EXPECT_EQ(v.destination, dst + QStringLiteral("/"));
    EXPECT_TRUE(v.active);
    EXPECT_TRUE(QFileInfo::exists(DesktopFolder() + QStringLiteral("Meine Fotos.desktop")));
    EXPECT_TRUE(window.windowTitle().contains(QStringLiteral("Meine Fotos")));
    EXPECT_TRUE(answers.calls.empty()) << answers.calls.front().text.toStdString();
}

// The destination page refuses what the element editor refuses, asks about
// a folder that is not there yet, and writes nothing while it stays.
TEST_F(frmAssistentBackupTest, DestinationPageRefusesBadInput)
{
    struct Case {
        QString destination;
        int answer;
        QString says;
        int stepAfter;
    };
    const QList<Case> cases = {
        {"", Msg::OK, "Bitte füllen Sie beide Pfade aus!", 30},
        {"Platte", Msg::OK, "Das Ziel muss ein vollständiger Pfad sein", 30},
        {src + "/2024", Msg::OK, "Das Ziel liegt im Quell-Ordner.", 30},
        {src.toUpper(), Msg::OK, "Zwei gleiche Pfade", 30},
        {home.file("neu"), Msg::No, "Dieser Pfad ist nicht zugreifbar: ", 30},
        {home.file("neu"), Msg::Yes, "Dieser Pfad ist nicht zugreifbar: ", 35},
        {dst, Msg::OK, {}, 35},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.destination.toStdString());
        OpenTaskScope::reset();
        TestInteraction answers(c.answer);
        frmAssistentBackup wizard;
        toDestinationPage(wizard);
        type(&wizard, "txtZiel", c.destination);
        click(&wizard, "cmdWeiter");
        EXPECT_EQ(wizard.step(), c.stepAfter);
        if (c.says.isEmpty()) {
            EXPECT_TRUE(answers.calls.empty());
        } else {
            ASSERT_EQ(answers.calls.size(), 1u);
            EXPECT_TRUE(answers.calls.front().text.startsWith(c.says)) << answers.calls.front().text.toStdString();
        }
        // Nothing is saved before the name page.
        EXPECT_TRUE(QDir(TaskFolder()).entryList(QDir::Files).isEmpty());
        EXPECT_TRUE(gsTaskPath.isEmpty());
    }
}

// "&Generationen-Datensicherung einschalten" puts the marker behind the
// destination folder, or right behind a variable; unticking takes it off.
TEST_F(frmAssistentBackupTest, GenerationalBackupAppendsItsMarker)
{
    const struct {
        QString typed;
        QString stored;
    } cases[] = {
        {dst, dst + "/[generationalbackup]"},
        {dst + "/", dst + "/[generationalbackup]"},
        {dst + "/Sicherung vom [dd.mm.yyyy]", dst + "/Sicherung vom [dd.mm.yyyy][generationalbackup]"},
        {dst + "/[generationalbackup]", dst + "/[generationalbackup]"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed.toStdString());
        OpenTaskScope::reset();
        TestInteraction answers(Msg::Yes);
        frmAssistentBackup wizard;
        toDestinationPage(wizard);
        type(&wizard, "txtZiel", c.typed);
        auto* generations = child<QCheckBox>(&wizard, "chkGenerationen");
        auto* warning = child<QLabel>(&wizard, "lblWarnung");
        if (!generations->isChecked()) {
            EXPECT_FALSE(warning->isVisible());
            generations->setFocus();
            QTest::keyClick(generations, Qt::Key_Space);
        }
        EXPECT_TRUE(warning->isVisible());
        click(&wizard, "cmdWeiter");
        ASSERT_EQ(wizard.step(), 35);
        EXPECT_EQ(wizard.destination(), c.stored);
        EXPECT_EQ(ReadText(glngSettingsRoot, SettingsKeyPath(QStringLiteral("app")), QStringLiteral("lastpath")),
                  c.stored);
        // Back on the page, unticking takes the marker off again.
        click(&wizard, "cmdZurueck");
        ASSERT_EQ(wizard.step(), 30);
        EXPECT_TRUE(generations->isChecked());
        QTest::keyClick(generations, Qt::Key_Space);
        EXPECT_FALSE(child<QLineEdit>(&wizard, "txtZiel")->text().contains("[generationalbackup]"));
        EXPECT_FALSE(warning->isVisible());
    }
}

// The name page: the next button needs a name; an existing task of that
// name is overwritten only on Yes; a renamed task can take its rules along
// (subRenameTask) and the old file goes.
TEST_F(frmAssistentBackupTest, NamePageAsksBeforeOverwritingAndRenames)
{
    QDir().mkpath(TaskFolder());
    const QString old = TaskFolder() + QStringLiteral("Alt.qvb");
    const QString taken = TaskFolder() + QStringLiteral("Belegt.qvb");
    ASSERT_TRUE(SaveCopyTask(old, src + "/", dst + "/"));
    ASSERT_TRUE(SaveCopyTask(taken, dst + "/", src + "/"));
    const QByteArray takenBytes = ReadWholeFile(taken);
    // An automatic backup of the old task.
    gsAutoBackupFile = DataFolder() + QStringLiteral("atb3.dta");
    LoadRecordSet();
    AutoBackupTable().AddNew();
    AutoBackupTable().SetField(QStringLiteral("Id"), 1);
    AutoBackupTable().SetField(QStringLiteral("File"), old.toUpper());
    ASSERT_TRUE(subSaveAndActualizeList());

    ASSERT_TRUE(LoadBackupSet(old, false, false, {}));
    TestInteraction answers(Msg::No);
    frmAssistentBackup wizard;
    wizard.show();
    EXPECT_EQ(child<QLineEdit>(&wizard, "txtName")->text(), QStringLiteral("Alt"));
    EXPECT_EQ(wizard.windowTitle(), QStringLiteral("Datensicherung einrichten - Alt"));
    click(&wizard, "cmdWeiter");
    click(&wizard, "cmdWeiter");
    click(&wizard, "cmdWeiter");  // the destination of the task
    click(&wizard, "cmdWeiter");
    ASSERT_EQ(wizard.step(), 40);
    type(&wizard, "txtName", QString());
    EXPECT_FALSE(child<QPushButton>(&wizard, "cmdWeiter")->isEnabled());
    type(&wizard, "txtName", QStringLiteral("Belegt"));
    click(&wizard, "cmdWeiter");
    EXPECT_EQ(wizard.step(), 40);
    ASSERT_EQ(answers.calls.size(), 1u);
    EXPECT_TRUE(answers.calls.front().text.startsWith(QStringLiteral("Ein Sicherungs-Auftrag mit diesem Namen")));
    EXPECT_EQ(ReadWholeFile(taken), takenBytes);

    answers.answer = Msg::Yes;
    answers.calls.clear();
    type(&wizard, "txtName", QStringLiteral("Neu"));
    click(&wizard, "cmdWeiter");
    EXPECT_EQ(wizard.step(), 50);
    ASSERT_EQ(answers.calls.size(), 1u);
    EXPECT_TRUE(answers.calls.front().text.startsWith(QStringLiteral("Möchten Sie den bestehenden Auftrag umbenennen?")));
    const QString renamed = TaskFolder() + QStringLiteral("Neu.qvb");
    EXPECT_TRUE(QFileInfo::exists(renamed));
    EXPECT_FALSE(QFileInfo::exists(old));
    LoadRecordSet();
    AutoBackupTable().MoveFirst();
    EXPECT_EQ(AutoBackupTable().Fields(QStringLiteral("File")).toString(), renamed);
    // Back from the last page shows ">> &Weiter" again.
    click(&wizard, "cmdZurueck");
    EXPECT_EQ(wizard.step(), 40);
    EXPECT_EQ(child<QPushButton>(&wizard, "cmdWeiter")->text(), QStringLiteral(">> &Weiter"));
}

// The list page: Delete removes the element and its exclusions, an empty
// list starts a new task; Home and End on the choices page skip the
// choices this version does not have.
TEST_F(frmAssistentBackupTest, ListKeysAndChoices)
{
    ElementValues a;
    a.source = src;
    a.destination = dst + "/";
    StoreElement(TaskTable(), a);
    TaskTable().AddNew();
    TaskTable().SetField(QStringLiteral("IdBackup"), ElementExclusionRowId(a.id));
    mblnChanged = false;
    TestInteraction answers(Msg::No);
    frmAssistentBackup wizard;
    wizard.show();
    click(&wizard, "cmdWeiter");
    ASSERT_EQ(wizard.step(), 20);
    EXPECT_FALSE(child<QRadioButton>(&wizard, "optWohin_4")->isEnabled());
    EXPECT_FALSE(child<QRadioButton>(&wizard, "optWohin_6")->isEnabled());
    QTest::keyClick(&wizard, Qt::Key_End);
    EXPECT_TRUE(child<QRadioButton>(&wizard, "optWohin_3")->isChecked());
    QTest::keyClick(&wizard, Qt::Key_Home);
    EXPECT_TRUE(child<QRadioButton>(&wizard, "optWohin_1")->isChecked());
    click(&wizard, "cmdZurueck");
    auto* list = child<QTreeWidget>(&wizard, "lvwMain");
    list->setFocus();
    QTest::keyClick(list, Qt::Key_Delete);
    // The last element went: a new task (its changes were not kept).
    EXPECT_EQ(TaskTable().RecordCount(), 0);
    EXPECT_EQ(list->topLevelItemCount(), 0);
    EXPECT_FALSE(child<QPushButton>(&wizard, "cmdWeiter")->isEnabled());
}

// The Internet choice opens the FTP account wizard and "Webseite
// hinzufügen..." the website wizard; cancelled, the wizard stays where it
// was and nothing is added.
TEST_F(frmAssistentBackupTest, InternetAndWebsiteOpenTheirWizards)
{
    frmAssistentBackup wizard;
    wizard.show();
    auto cancelWhenShown = [](const char* name, bool* shown) {
        clickWhenShown(QLatin1String(name), {}, [shown](QWidget* w) {
            *shown = true;
            static_cast<QDialog*>(w)->reject();
        });
    };
    bool website = false;
    cancelWhenShown("frmAssistentMySQLBackupSetup", &website);
    answerPopupMenu({Qt::Key_Up, Qt::Key_Return});  // the last entry
    click(&wizard, "cmdHinzufuegen");
    EXPECT_TRUE(website);
    EXPECT_EQ(child<QTreeWidget>(&wizard, "lvwMain")->topLevelItemCount(), 0);

    dropFiles(wizard, {src});
    click(&wizard, "cmdWeiter");
    ASSERT_EQ(wizard.step(), 20);
    QTest::keyClick(&wizard, Qt::Key_End);
    ASSERT_TRUE(child<QRadioButton>(&wizard, "optWohin_3")->isChecked());
    bool ftp = false;
    cancelWhenShown("frmAssistentFTPZugang", &ftp);
    click(&wizard, "cmdWeiter");
    EXPECT_TRUE(ftp);
    EXPECT_EQ(wizard.step(), 20);
}
