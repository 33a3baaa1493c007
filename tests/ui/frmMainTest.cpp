#include "core/AppState.h"
#include "core/Registry.h"
#include "storage/TaskDocument.h"
#include "core/Folders.h"
#include "core/Messages.h"
#include "ui/CommandTable.h"
#include "ui/ElementListModel.h"
#include "ui/widgets/ExplorerBar.h"
#include "ui/widgets/Ribbon.h"
#include "ui/frmMain.h"
#include "ui/frmBackupHinzufuegen.h"

#include <QAction>
#include <QDragEnterEvent>
#include <QLineEdit>
#include <QHeaderView>
#include <QMimeData>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTest>
#include <QTreeView>
#include <QUrl>

#include <QApplication>
#include <QCloseEvent>
#include <QDialog>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>

#include <gtest/gtest.h>

#include <functional>

#include "TestSupport.h"
#include "WindowWaits.h"

namespace {
// A fresh settings home and an empty open task for each test.
class frmMainTest : public ::testing::Test {
protected:
    // A source folder with a.txt, and an element backing it up into dst/.
    void elementWithOneFile(bool encrypted = false)
    {
        const QString src = home.file(QStringLiteral("src/"));
        QDir().mkpath(src);
        WriteWholeFile(src + QStringLiteral("a.txt"), "alpha");
        subRsAddNew();
        TaskTable().SetField(QStringLiteral("BackupFrom"), src);
        TaskTable().SetField(QStringLiteral("BackupTo"), home.file(QStringLiteral("dst/")));
        TaskTable().SetField(QStringLiteral("IncludeSubFolders"), true);
        TaskTable().SetField(QStringLiteral("bEncrypted"), encrypted);
    }

    // An element row with the given id, source, destination and box.
    static void addRow(int id, const QString& from, const QString& to, bool checked = true)
    {
        AppendTaskColumns(TaskTable());
        TaskTable().AddNew();
        TaskTable().SetField(QStringLiteral("IdBackup"), id);
        TaskTable().SetField(QStringLiteral("BackupFrom"), from);
        TaskTable().SetField(QStringLiteral("BackupTo"), to);
        TaskTable().SetField(QStringLiteral("Checked"), checked);
    }
    // A task of three elements, a script element and rows that are no
    // elements (the property row, exclusions).
    static void mixedTask()
    {
        addRow(kPropertyRowId, {}, {});
        addRow(1, QStringLiteral("/home/anna/Bilder/"), QStringLiteral("/media/usb/"));
        addRow(kTaskExclusionRowId, QStringLiteral("*.tmp"), {});
        addRow(2, QStringLiteral("@Mail.vbs"), QStringLiteral("/media/usb/"), false);
        addRow(ElementExclusionRowId(1), QStringLiteral("cache"), {});
        addRow(3, QStringLiteral("/home/anna/Dokumente/"), QStringLiteral("/media/nas/"));
        mblnChanged = false;
    }
    static bool checkedInTable(int id)
    {
        cRecordset& t = TaskTable();
        for (t.MoveFirst(); !t.Eof(); t.MoveNext())
            if (t.Fields(QStringLiteral("IdBackup")).toInt() == id)
                return t.Fields(QStringLiteral("Checked")).toBool();
        ADD_FAILURE() << "no row " << id;
        return false;
    }
    // A shown, active window whose web and help pages are recorded, not opened.
    void showWindow(frmMain& window)
    {
        window.setUrlOpener([this](const QUrl& url) { opened << url; return true; });
        window.show();
        window.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    }
    // The object name of the modal dialog that act opens (closed again at
    // once with Escape's meaning), "" when none opens.
    static QString modalOpenedBy(const std::function<void()>& act)
    {
        QString opened;
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, [&] {
            if (auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget()); dialog && opened.isEmpty()) {
                opened = dialog->objectName();
                dialog->reject();
            }
        });
        poll.start(10);
        act();
        return opened;
    }
    static const QString& note()
    {
        static const QString text = QStringLiteral("Diese Funktion ist in dieser Version noch nicht verfügbar.");
        return text;
    }

    TempHome home;
    OpenTaskScope task;
    QList<QUrl> opened;
    // Closing a window marks the program as ending; the next test starts
    // with the flag as it was.
    struct KeepEnding {
        bool was = gblnEnding;
        ~KeepEnding() { gblnEnding = was; }
    } ending;
};
}  // namespace

TEST_F(frmMainTest, CaptionNamesTheTaskAndClosingRemembersIt)
{
    SetApplicationTitle(QString::fromLatin1(kProductTitle));
    gsTaskPath = home.file(QStringLiteral("Backup/daily.qvb"));
    {
        frmMain window;
        EXPECT_EQ(window.windowTitle(), QStringLiteral("Quorvane Tessaryn - daily"));
        window.show();
        window.close();
    }
    EXPECT_EQ(ReadText(glngSettingsRoot, SettingsKeyPath(QStringLiteral("app")), QStringLiteral("lastfile")), gsTaskPath);

    gsTaskPath.clear();
    frmMain fresh;
    EXPECT_EQ(fresh.windowTitle(), QStringLiteral("Quorvane Tessaryn - (Ungespeicherter Auftrag)"));
}

TEST_F(frmMainTest, StartRunsTheBackupOnAWorkerThreadAndShowsTheResult)
{
    elementWithOneFile();

    frmMain window;
    bool finished = false;
    QObject::connect(&window, &frmMain::backupFinished, [&] { finished = true; });
    window.command(10)->trigger();
    EXPECT_TRUE(window.backupRunning());
    // While it runs: the pause look, the status tab alone, no editing.
    EXPECT_EQ(window.command(10)->text(), QStringLiteral("Unterbrechen"));
    EXPECT_FALSE(window.explorerBar()->isEnabled());
    EXPECT_FALSE(window.command(16)->isEnabled());
    EXPECT_TRUE(window.tabs()->isTabVisible(frmMain::TabStatus));
    EXPECT_FALSE(window.tabs()->isTabVisible(frmMain::TabTask));
    EXPECT_EQ(window.tabs()->currentIndex(), int(frmMain::TabStatus));
    QElapsedTimer clock;
    clock.start();
    while (!finished && clock.elapsed() < 30000)
        QApplication::processEvents(QEventLoop::AllEvents, 10);
    ASSERT_TRUE(finished);
    EXPECT_FALSE(window.backupRunning());
    EXPECT_EQ(window.command(10)->text(), QStringLiteral("&Starten"));
    EXPECT_TRUE(window.explorerBar()->isEnabled());
    EXPECT_TRUE(window.command(16)->isEnabled());
    EXPECT_FALSE(window.tabs()->isTabVisible(frmMain::TabStatus));
    EXPECT_EQ(window.tabs()->currentIndex(), int(frmMain::TabTask));
    QFile copy(home.file(QStringLiteral("dst/a.txt")));
    ASSERT_TRUE(copy.open(QIODevice::ReadOnly));
    EXPECT_EQ(copy.readAll(), QByteArray("alpha"));
    ASSERT_FALSE(window.lastRunMessages().isEmpty());
    EXPECT_TRUE(window.lastRunMessages().constLast().contains(QStringLiteral("abgeschlossen")));
}

// The window goes while its run waits for an answer in one of its dialogs
// (here the password of an encrypted element): the dialog goes with it, the
// run gets the default answer (no password: cancelled) and ends, and
// neither thread waits for the other.
TEST_F(frmMainTest, DestroyedWhileTheRunAsksItEndsTheRunWithTheDefaultAnswer)
{
    elementWithOneFile(true);

    auto* window = new frmMain;
    bool asked = false;
    QElapsedTimer sinceGone;
    // Looks for the dialog from inside its own event loop.
    QTimer watch;
    watch.setInterval(20);
    QObject::connect(&watch, &QTimer::timeout, [&] {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->objectName() == QStringLiteral("EncryptionPasswordDialog") && w->isVisible() && window) {
                asked = w->parentWidget() == window;
                sinceGone.start();
                delete window;
                window = nullptr;
                return;
            }
    });
    watch.start();
    window->command(10)->trigger();
    QElapsedTimer clock;
    clock.start();
    while (window && clock.elapsed() < 30000)
        QApplication::processEvents(QEventLoop::AllEvents, 10);
    ASSERT_EQ(window, nullptr);
    EXPECT_TRUE(asked);
    EXPECT_LT(sinceGone.elapsed(), 10000);
    EXPECT_FALSE(QFileInfo::exists(home.file(QStringLiteral("dst/a.txt"))));
}

// The list shows the element rows only, in table order, with no destination
// for a script element; an empty task shows nothing.
TEST_F(frmMainTest, ElementListShowsTheElementRows)
{
    ElementListModel model;
    model.refresh();
    EXPECT_EQ(model.rowCount(), 0);

    mixedTask();
    model.refresh();
    ASSERT_EQ(model.rowCount(), 3);
    const QList<int> ids = {model.idAt(0), model.idAt(1), model.idAt(2)};
    EXPECT_EQ(ids, (QList<int>{1, 2, 3}));
    EXPECT_EQ(model.index(0, 1).data().toString(), QStringLiteral("/media/usb/"));
    EXPECT_EQ(model.index(1, 0).data().toString(), QStringLiteral("@Mail.vbs"));
    EXPECT_TRUE(model.index(1, 1).data().toString().isEmpty());
    EXPECT_EQ(model.index(1, 0).data(Qt::CheckStateRole).toInt(), int(Qt::Unchecked));
    EXPECT_EQ(model.index(0, 0).data(Qt::CheckStateRole).toInt(), int(Qt::Checked));
}

// A box written in the list is written into the task and marks it changed.
TEST_F(frmMainTest, CheckBoxWritesCheckedAndMarksTheTaskChanged)
{
    mixedTask();
    ElementListModel model;
    model.refresh();
    EXPECT_TRUE(model.setData(model.index(2, 0), Qt::Unchecked, Qt::CheckStateRole));
    EXPECT_FALSE(checkedInTable(3));
    EXPECT_TRUE(checkedInTable(1));
    EXPECT_TRUE(mblnChanged);
    // Only the source column carries the box.
    EXPECT_FALSE(model.setData(model.index(0, 1), Qt::Unchecked, Qt::CheckStateRole));
    EXPECT_TRUE(checkedInTable(1));
}

// Dropped data is taken only when it carries files.
TEST_F(frmMainTest, ListTakesDroppedFilesOnly)
{
    ElementListModel model;
    QSignalSpy dropped(&model, &ElementListModel::filesDropped);
    QMimeData text;
    text.setText(QStringLiteral("/tmp/x"));
    EXPECT_FALSE(model.canDropMimeData(&text, Qt::CopyAction, -1, -1, {}));
    QMimeData files;
    files.setUrls({QUrl::fromLocalFile(QStringLiteral("/tmp/a")), QUrl(QStringLiteral("https://example.org/"))});
    EXPECT_TRUE(model.canDropMimeData(&files, Qt::CopyAction, -1, -1, {}));
    EXPECT_TRUE(model.dropMimeData(&files, Qt::CopyAction, -1, -1, {}));
    ASSERT_EQ(dropped.size(), 1);
    EXPECT_EQ(dropped.first().first().toStringList(), QStringList{QStringLiteral("/tmp/a")});
}

// Dropped files become elements with the last destination: the first
// through the editor, the others silently. A move offered by the other
// program is taken as a copy, so it never deletes the originals.
TEST_F(frmMainTest, DroppedFilesBecomeElements)
{
    const QString dest = home.file(QStringLiteral("usb"));
    QDir().mkpath(dest);
    WriteWholeFile(home.file(QStringLiteral("a")), "a");
    WriteWholeFile(home.file(QStringLiteral("b")), "b");
    WriteText(glngSettingsRoot, SettingsKeyPath(QStringLiteral("app")), QStringLiteral("lastpath"), dest);
    TestInteraction answers;
    frmMain window;
    showWindow(window);
    QMimeData files;
    files.setUrls({QUrl::fromLocalFile(home.file(QStringLiteral("a"))), QUrl::fromLocalFile(home.file(QStringLiteral("b")))});
    QWidget* viewport = window.elementList()->viewport();
    // A drag that offers only a move is refused: nothing would stay behind.
    QDragEnterEvent moveOnly(QPoint(20, 20), Qt::MoveAction, &files, Qt::LeftButton, {});
    QCoreApplication::sendEvent(viewport, &moveOnly);
    EXPECT_FALSE(moveOnly.isAccepted());
    QDragEnterEvent enter(QPoint(20, 20), Qt::MoveAction | Qt::CopyAction, &files, Qt::LeftButton, {});
    QCoreApplication::sendEvent(viewport, &enter);
    EXPECT_TRUE(enter.isAccepted());
    EXPECT_EQ(enter.dropAction(), Qt::CopyAction);
    QDropEvent drop(QPointF(20, 20), Qt::MoveAction | Qt::CopyAction, &files, Qt::LeftButton, {});
    QCoreApplication::sendEvent(viewport, &drop);
    EXPECT_EQ(drop.dropAction(), Qt::CopyAction);
    QString shownSource;
    clickWhenShown(QStringLiteral("frmBackupHinzufügen"), QStringLiteral("cmdAdd"), [&](QWidget* editor) {
        shownSource = editor->findChild<QLineEdit*>(QStringLiteral("txtFields_0"))->text();
    });
    ASSERT_TRUE(waitUntil([&] { return window.elementModel()->rowCount() == 2; }, 20000));
    EXPECT_EQ(shownSource, home.file(QStringLiteral("a")));
    EXPECT_EQ(window.elementModel()->index(1, 0).data().toString(), home.file(QStringLiteral("b")));
    EXPECT_EQ(window.elementModel()->index(1, 1).data().toString(), dest + QStringLiteral("/"));
    EXPECT_TRUE(mblnChanged);
    EXPECT_TRUE(answers.calls.empty());
}

// Without a destination used before, a dropped file asks for one instead
// of making an element that cannot run; cancelling adds nothing.
TEST_F(frmMainTest, ADropWithoutALastDestinationAsksForOne)
{
    WriteWholeFile(home.file(QStringLiteral("a")), "a");
    WriteWholeFile(home.file(QStringLiteral("b")), "b");
    const QString dest = home.file(QStringLiteral("ziel"));
    QDir().mkpath(dest);
    QStringList prompts;
    frmBackupHinzufuegen::setChoosers([&](QWidget*, const QString& prompt, const QString&) {
        prompts << prompt;
        return dest;
    }, {});
    TestInteraction answers;
    frmMain window;
    showWindow(window);
    // The first file's editor has no destination: a click on "&Speichern"
    // says so and keeps it open; the user closes it, which stops the rest.
    bool closed = false;
    clickWhenShown(QStringLiteral("frmBackupHinzufügen"), QStringLiteral("cmdAdd"), [&](QWidget* editor) {
        QTimer::singleShot(0, editor, [editor, &closed] {
            QTest::mouseClick(editor->findChild<QPushButton*>(QStringLiteral("cmdClose")), Qt::LeftButton);
            closed = true;
        });
    });
    QMimeData files;
    files.setUrls({QUrl::fromLocalFile(home.file(QStringLiteral("a"))), QUrl::fromLocalFile(home.file(QStringLiteral("b")))});
    QDropEvent drop(QPointF(20, 20), Qt::CopyAction, &files, Qt::LeftButton, {});
    // A drop follows its drag's entry (Qt hands it to the widget entered).
    QDragEnterEvent enter(QPoint(20, 20), Qt::CopyAction, &files, Qt::LeftButton, {});
    QCoreApplication::sendEvent(window.elementList()->viewport(), &enter);
    QCoreApplication::sendEvent(window.elementList()->viewport(), &drop);
    ASSERT_TRUE(waitUntil([&] { return closed; }, 20000));
    QCoreApplication::processEvents();
    EXPECT_TRUE(prompts.isEmpty());
    ASSERT_EQ(answers.calls.size(), 1u);
    EXPECT_EQ(answers.calls.front().text, QStringLiteral("Bitte füllen Sie beide Pfade aus!"));
    EXPECT_EQ(window.elementModel()->rowCount(), 0);
    // Silent adds (every file after the first) ask for the folder once.
    bool cancelled = false;
    EXPECT_EQ(subAddPathToBackup(&window, home.file(QStringLiteral("b")), cancelled, true), 1);
    EXPECT_EQ(prompts.size(), 1);
    EXPECT_EQ(subAddPathToBackup(&window, home.file(QStringLiteral("a")), cancelled, true), 2);
    EXPECT_EQ(prompts.size(), 1);
    frmBackupHinzufuegen::setChoosers([](QWidget*, const QString&, const QString&) { return QString(); }, {});
}

// A header click sorts descending first and every further click reverses;
// the selected element stays selected.
TEST_F(frmMainTest, HeaderClicksSortDescendingFirstThenReverse)
{
    mixedTask();
    frmMain window;
    showWindow(window);
    QTreeView* list = window.elementList();
    QHeaderView* header = list->header();
    const auto sources = [&] {
        QStringList s;
        for (int r = 0; r < window.elementModel()->rowCount(); ++r)
            s << window.elementModel()->index(r, 0).data().toString();
        return s;
    };
    const auto clickHeader = [&](int column) {
        QTest::mouseClick(header->viewport(), Qt::LeftButton, {},
                          QPoint(header->sectionViewportPosition(column) + 5, header->height() / 2));
    };
    clickHeader(0);
    EXPECT_EQ(sources(), (QStringList{QStringLiteral("@Mail.vbs"), QStringLiteral("/home/anna/Dokumente/"),
                                      QStringLiteral("/home/anna/Bilder/")}));
    clickHeader(0);
    EXPECT_EQ(sources().first(), QStringLiteral("/home/anna/Bilder/"));
    EXPECT_EQ(list->selectionModel()->selectedRows().first().data().toString(), QStringLiteral("/home/anna/Bilder/"));
}

// Toggle all: the opposite of the selected element's box for every element;
// without a selection every box is cleared.
TEST_F(frmMainTest, ToggleAllTakesTheOppositeOfTheSelectedBox)
{
    mixedTask();
    frmMain window;
    showWindow(window);
    window.elementList()->setFocus();
    // The first element (ticked) is selected: all cleared.
    QTest::keyClick(window.elementList(), Qt::Key_A, Qt::ControlModifier);
    EXPECT_FALSE(checkedInTable(1));
    EXPECT_FALSE(checkedInTable(2));
    EXPECT_FALSE(checkedInTable(3));
    // Again: all ticked, the selection stays.
    QTest::keyClick(window.elementList(), Qt::Key_A, Qt::ControlModifier);
    EXPECT_TRUE(checkedInTable(1) && checkedInTable(2) && checkedInTable(3));
    EXPECT_EQ(window.elementList()->selectionModel()->selectedRows().size(), 1);
    // Space toggles the selected one alone.
    QTest::keyClick(window.elementList(), Qt::Key_Space);
    EXPECT_FALSE(checkedInTable(1));
    EXPECT_TRUE(checkedInTable(3));
    // A click on the empty area clears the selection: toggle all clears.
    window.command(kListToggleAll)->trigger();
    QTest::mouseClick(window.elementList()->viewport(), Qt::LeftButton, {},
                      QPoint(10, window.elementList()->viewport()->height() - 5));
    EXPECT_TRUE(window.elementList()->selectionModel()->selectedRows().isEmpty());
    QTest::keyClick(window.elementList(), Qt::Key_A, Qt::ControlModifier);
    EXPECT_FALSE(checkedInTable(1) || checkedInTable(2) || checkedInTable(3));
}

// Double click on an empty list opens the element editor for a new
// element; closing it adds nothing.
TEST_F(frmMainTest, DoubleClickAddsOnAnEmptyListAndEditsAnElement)
{
    TestInteraction answers;
    frmMain window;
    showWindow(window);
    QString caption;
    clickWhenShown(QStringLiteral("frmBackupHinzufügen"), QStringLiteral("cmdClose"),
                   [&](QWidget* editor) { caption = editor->windowTitle(); });
    QTest::mouseDClick(window.elementList()->viewport(), Qt::LeftButton, {}, QPoint(20, 20));
    EXPECT_EQ(caption, QStringLiteral("Element hinzufügen"));
    EXPECT_TRUE(answers.calls.empty());
    EXPECT_EQ(window.elementModel()->rowCount(), 0);
    EXPECT_FALSE(mblnChanged);
}

// Removing asks, and takes the element's own exclusions with it.
TEST_F(frmMainTest, DeleteKeyRemovesTheElementAndItsExclusions)
{
    mixedTask();
    TestInteraction answers(Msg::Yes);
    frmMain window;
    showWindow(window);
    window.elementList()->setFocus();
    QTest::keyClick(window.elementList(), Qt::Key_Delete);
    ASSERT_EQ(answers.calls.size(), 1u);
    EXPECT_TRUE(answers.calls.back().text.contains(QStringLiteral("/home/anna/Bilder/")));
    EXPECT_EQ(window.elementModel()->rowCount(), 2);
    EXPECT_TRUE(mblnChanged);
    int exclusions = 0;
    for (TaskTable().MoveFirst(); !TaskTable().Eof(); TaskTable().MoveNext())
        exclusions += TaskTable().Fields(QStringLiteral("IdBackup")).toInt() == ElementExclusionRowId(1);
    EXPECT_EQ(exclusions, 0);
    // The entry at the same place is selected.
    EXPECT_EQ(window.elementList()->selectionModel()->selectedRows().first().data().toString(),
              QStringLiteral("@Mail.vbs"));
}

// The window's keys: each reaches its command (commands without their
// window yet show the note), and no key belongs to two commands.
TEST_F(frmMainTest, KeyboardTable)
{
    mixedTask();
    TestInteraction answers(Msg::No);
    frmMain window;
    showWindow(window);
    struct Key {
        int key;
        Qt::KeyboardModifiers modifiers;
        bool showsNote;
    };
    const Key keys[] = {
        {Qt::Key_F5, Qt::ControlModifier, true}, {Qt::Key_F6, {}, true},
        {Qt::Key_F8, {}, true},         {Qt::Key_F9, {}, true},
        {Qt::Key_H, Qt::ControlModifier, false}, {Qt::Key_Insert, {}, false}, {Qt::Key_Return, {}, false},
    };
    for (const Key& k : keys) {
        SCOPED_TRACE(QKeySequence(k.key | k.modifiers).toString().toStdString());
        // The keys are the window's: it is active again after the editor.
        window.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
        window.elementList()->setFocus();
        answers.calls.clear();
        // Adding and editing open the element editor.
        bool editor = false;
        if (!k.showsNote)
            clickWhenShown(QStringLiteral("frmBackupHinzufügen"), QStringLiteral("cmdClose"),
                           [&](QWidget*) { editor = true; });
        QTest::keyClick(window.elementList(), Qt::Key(k.key), k.modifiers);
        if (k.showsNote) {
            ASSERT_EQ(answers.calls.size(), 1u);
            EXPECT_EQ(answers.calls.back().text, note());
        } else {
            EXPECT_TRUE(editor);
            EXPECT_TRUE(answers.calls.empty());
        }
    }
    // F4: the task options (the window is active again after the editor).
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    window.elementList()->setFocus();
    EXPECT_EQ(modalOpenedBy([&] { QTest::keyClick(window.elementList(), Qt::Key_F4); }),
              QStringLiteral("frmTaskOptionen"));
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    window.elementList()->setFocus();
    // F12 asks before it backs up and shuts down; answered No, nothing runs.
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    answers.calls.clear();
    QTest::keyClick(window.elementList(), Qt::Key_F12);
    ASSERT_EQ(answers.calls.size(), 1u);
    EXPECT_NE(answers.calls.back().text, note());
    EXPECT_FALSE(window.backupRunning());
    // F1: the help page; F3: the selected element's source folder.
    QTest::keyClick(window.elementList(), Qt::Key_F1);
    QTest::keyClick(window.elementList(), Qt::Key_F3);
    ASSERT_EQ(opened.size(), 2);
    EXPECT_EQ(opened[0], QUrl::fromLocalFile(frmMain::HelpPage()));
    EXPECT_TRUE(QFileInfo::exists(frmMain::HelpPage()));
    EXPECT_EQ(opened[1], QUrl::fromLocalFile(QStringLiteral("/home/anna/Bilder")));

    QHash<QString, QString> owners;
    for (QAction* action : window.actions())
        for (const QKeySequence& key : action->shortcuts()) {
            const QString text = key.toString();
            EXPECT_FALSE(owners.contains(text)) << text.toStdString();
            owners.insert(text, action->text());
        }
    EXPECT_FALSE(owners.contains(QStringLiteral("Esc")));

    // Esc closes the window.
    QTest::keyClick(window.elementList(), Qt::Key_Escape);
    EXPECT_FALSE(window.isVisible());
}

// Every command has a handler: the ones whose windows are not there yet
// show the note, the task commands reach the task document.
TEST_F(frmMainTest, CommandsReachTheirHandlers)
{
    TestInteraction answers(Msg::Cancel);
    frmMain window;
    showWindow(window);
    // The options commands open their dialogs.
    const std::pair<int, const char*> dialogs[] = {{4, "frmBackupOptions"},  {13, "frmBackupOptions"},
                                                   {29, "frmBackupOptions"}, {14, "frmTaskOptionen"},
                                                   {92, "frmTaskOptionen"},  {98, "frmTaskOptionen"}};
    for (const auto& [id, form] : dialogs) {
        SCOPED_TRACE(id);
        EXPECT_EQ(modalOpenedBy([&] { window.command(id)->trigger(); }), QLatin1String(form));
    }
    for (int id : {17, 18, 19, 27, 28, 88, 10004}) {
        SCOPED_TRACE(id);
        answers.calls.clear();
        window.command(id)->trigger();
        ASSERT_EQ(answers.calls.size(), 1u);
        EXPECT_EQ(answers.calls.back().text, note());
    }
    // Adding a website opens its wizard; cancelled, it adds nothing.
    answers.calls.clear();
    QString wizard;
    QTimer::singleShot(200, [&] {
        if (QWidget* w = QApplication::activeModalWidget()) {
            wizard = w->objectName();
            w->close();
        }
    });
    window.command(10005)->trigger();
    EXPECT_EQ(wizard, QStringLiteral("frmAssistentMySQLBackupSetup"));
    EXPECT_EQ(window.elementModel()->rowCount(), 0);
    EXPECT_TRUE(answers.calls.empty());
    // The desktop link of a task never saved asks for saving first.
    answers.calls.clear();
    window.command(1)->trigger();
    window.command(91)->trigger();
    ASSERT_EQ(answers.calls.size(), 2u);
    EXPECT_TRUE(answers.calls.back().text.contains(QStringLiteral("speichern")));
    // Open, save and save as ask for a file.
    for (int id : {6, 96, 7, 95, 8}) {
        SCOPED_TRACE(id);
        answers.fileRequests.clear();
        window.command(id)->trigger();
        ASSERT_EQ(answers.fileRequests.size(), 1u);
        EXPECT_EQ(answers.fileRequests.back().save, id != 6 && id != 96);
    }
    // New empties the task.
    addRow(1, QStringLiteral("/a"), QStringLiteral("/b"));
    window.subRefreshList();
    window.command(5)->trigger();
    EXPECT_EQ(window.elementModel()->rowCount(), 0);
    // The scripts wait for user scripts.
    EXPECT_FALSE(window.command(30)->isEnabled());
    EXPECT_FALSE(window.tabs()->isTabVisible(frmMain::TabScripts));
    // Help and about.
    window.command(24)->trigger();
    ASSERT_EQ(opened.size(), 1);
    QTimer::singleShot(200, [] {
        if (QWidget* about = QApplication::activeModalWidget())
            about->close();
    });
    window.command(25)->trigger();
    // Close.
    window.command(3)->trigger();
    EXPECT_FALSE(window.isVisible());
}

// Support, home page and update open their addresses from the settings;
// without an address the command is not offered.
TEST_F(frmMainTest, WebCommandsNeedTheirAddresses)
{
    {
        frmMain window;
        for (int id : {21, 22, 23})
            EXPECT_FALSE(window.command(id)->isVisible()) << id;
    }
    WriteText(glngSettingsRoot, SettingsKeyPath(QStringLiteral("Settings")), QStringLiteral("HomepageUrl"),
              QStringLiteral("https://tessaryn.example/"));
    frmMain window;
    showWindow(window);
    EXPECT_TRUE(window.command(22)->isVisible());
    EXPECT_FALSE(window.command(21)->isVisible());
    window.command(22)->trigger();
    ASSERT_EQ(opened.size(), 1);
    EXPECT_EQ(opened[0], QUrl(QStringLiteral("https://tessaryn.example/")));
}

// The method toggles store IKR, check one and clear the other, and mark the
// task changed only when the value changed; a task with IKR 1 opens with
// "only changes" checked.
TEST_F(frmMainTest, MethodTogglesStoreIkr)
{
    subSetTaskProperty(QStringLiteral("IKR"), QStringLiteral("1"));
    mblnChanged = false;
    frmMain window;
    EXPECT_TRUE(window.command(93)->isChecked());
    EXPECT_FALSE(window.command(99)->isChecked());

    window.command(99)->trigger();
    EXPECT_EQ(fctGetTaskProperty(QStringLiteral("IKR"), {}), QStringLiteral("0"));
    EXPECT_TRUE(window.command(99)->isChecked());
    EXPECT_FALSE(window.command(93)->isChecked());
    EXPECT_TRUE(mblnChanged);

    mblnChanged = false;
    window.command(99)->trigger();  // already chosen
    EXPECT_TRUE(window.command(99)->isChecked());
    EXPECT_FALSE(mblnChanged);

    window.command(93)->trigger();
    EXPECT_EQ(fctGetTaskProperty(QStringLiteral("IKR"), {}), QStringLiteral("1"));
    EXPECT_TRUE(window.command(93)->isChecked());
    EXPECT_FALSE(window.command(99)->isChecked());
    EXPECT_TRUE(mblnChanged);
}

// Closing during a run asks; No keeps the window and the run, Yes cancels
// the run and closes.
TEST_F(frmMainTest, ClosingDuringARunAsksFirst)
{
    elementWithOneFile(true);  // the run waits for the password
    TestInteraction answers(Msg::No);
    frmMain window;
    window.show();
    window.command(10)->trigger();
    ASSERT_TRUE(window.backupRunning());
    EXPECT_FALSE(window.close());
    EXPECT_TRUE(window.isVisible());
    EXPECT_TRUE(window.backupRunning());
    ASSERT_EQ(answers.calls.size(), 1u);
    EXPECT_TRUE(answers.calls.back().text.startsWith(QStringLiteral("Die Sicherung ist noch nicht abgeschlossen.")));
    answers.answer = Msg::Yes;
    EXPECT_TRUE(window.close());
    EXPECT_FALSE(window.isVisible());
}

// Unsaved changes: Cancel keeps the window open.
TEST_F(frmMainTest, ClosingWithUnsavedChangesCanBeCancelled)
{
    TestInteraction answers(Msg::Cancel);
    frmMain window;
    window.show();
    mblnChanged = true;
    EXPECT_FALSE(window.close());
    EXPECT_TRUE(window.isVisible());
    answers.answer = Msg::No;
    EXPECT_TRUE(window.close());
}

// Without a user (unattended) only the program closes the window.
TEST_F(frmMainTest, UnattendedWindowClosesOnlyByTheProgram)
{
    gblnUnattended = true;
    frmMain window;
    window.show();
    EXPECT_FALSE(window.close());
    EXPECT_TRUE(window.isVisible());
    window.closeByProgram();
    EXPECT_FALSE(window.isVisible());
}

// Size and state are kept in twips; the window never gets smaller than its
// minimum.
TEST_F(frmMainTest, PlacementInTwips)
{
    EXPECT_EQ(frmMain::PixelsToTwips(661, 96), 9915);
    EXPECT_EQ(frmMain::TwipsToPixels(9915, 96), 661);
    EXPECT_EQ(frmMain::PixelsToTwips(100, 144), 1000);
    const QString key = SettingsKeyPath(QStringLiteral("Settings"));
    WriteDword(glngSettingsRoot, key, QStringLiteral("Width"), 12000);
    WriteDword(glngSettingsRoot, key, QStringLiteral("Height"), 9000);
    {
        frmMain window;
        const double dpi = window.screen()->logicalDotsPerInch();
        EXPECT_EQ(window.size(), QSize(frmMain::TwipsToPixels(12000, dpi), frmMain::TwipsToPixels(9000, dpi)));
        EXPECT_EQ(window.minimumSize(), QSize(frmMain::TwipsToPixels(5205, dpi), frmMain::TwipsToPixels(4395, dpi)));
        window.show();
        window.resize(50, 50);
        EXPECT_EQ(window.size(), window.minimumSize());
        window.resize(frmMain::TwipsToPixels(8000, dpi), frmMain::TwipsToPixels(7000, dpi));
        window.close();
    }
    EXPECT_NEAR(ReadDword(glngSettingsRoot, key, QStringLiteral("Width"), 0), 8000, 15);
    EXPECT_NEAR(ReadDword(glngSettingsRoot, key, QStringLiteral("Height"), 0), 7000, 15);
    EXPECT_EQ(ReadDword(glngSettingsRoot, key, QStringLiteral("WindowState"), -1), 0);

    // A too small size from the settings opens at the minimum.
    WriteDword(glngSettingsRoot, key, QStringLiteral("Width"), 100);
    frmMain small;
    EXPECT_EQ(small.width(), small.minimumWidth());
}

// The status tab replaces the task and protocol tabs and gives back the tab
// that was selected; selecting the protocol tab is told.
TEST_F(frmMainTest, StatusTabRemembersTheSelectedTab)
{
    frmMain window;
    QSignalSpy protocol(&window, &frmMain::protocolTabSelected);
    window.tabs()->setCurrentIndex(frmMain::TabProtocol);
    EXPECT_EQ(protocol.size(), 1);
    window.subShowStatusTab(false);
    EXPECT_EQ(window.tabs()->currentIndex(), int(frmMain::TabStatus));
    EXPECT_FALSE(window.tabs()->isTabVisible(frmMain::TabProtocol));
    window.subShowStatusTab(true);
    EXPECT_EQ(window.tabs()->currentIndex(), int(frmMain::TabProtocol));
    EXPECT_FALSE(window.tabs()->isTabVisible(frmMain::TabStatus));
    auto* page = new QLabel(QStringLiteral("protocols"));
    window.setProtocolPage(page);
    EXPECT_EQ(page->parentWidget(), window.findChild<QWidget*>(QStringLiteral("protocolPage")));
}

// At the window's default size no ribbon caption is cut: a page that does
// not fit scrolls sideways instead of squeezing its buttons.
TEST_F(frmMainTest, RibbonCaptionsAreNeverSqueezed)
{
    // Only the laid-out sizes count: waiting for the window to become active
    // (up to five seconds) failed on a loaded machine and tells nothing here.
    frmMain window;
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window, 30000));
    for (int page = 0; page < window.ribbon()->pageCount(); ++page) {
        window.ribbon()->setCurrentPage(page);
        QTest::qWait(20);
        for (QToolButton* b : window.ribbon()->findChildren<QToolButton*>()) {
            if (!b->isVisible() || b->toolButtonStyle() != Qt::ToolButtonTextUnderIcon)
                continue;
            SCOPED_TRACE(b->text().toStdString());
            EXPECT_GE(b->width(), b->sizeHint().width());
        }
    }
}

// Another process saves the open task: saving here asks whether to reload
// the stored task, overwrite it, or not save; without such a change, and
// after the answer, saving asks nothing.
TEST_F(frmMainTest, SavingATaskChangedElsewhereAsks)
{
    const QString task = home.file(QStringLiteral("geteilt.qvb"));
    struct Case {
        Msg::Answer answer;
        const char* storedChk;   // CHK in the file afterwards (set by the other process)
        const char* storedSync;  // SYNC in the file afterwards (set here)
        const char* openSync;    // SYNC of the open task afterwards
        bool changed;            // unsaved changes afterwards
    };
    const Case cases[] = {
        {Msg::Yes, "1", "(none)", "(none)", false},  // reloaded: the other's change wins
        {Msg::No, "(none)", "1", "1", false},        // overwritten with this window's task
        {Msg::Cancel, "1", "(none)", "1", true},     // nothing saved, nothing lost here
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.answer));
        ASSERT_TRUE(SaveCopyTask(task, home.file(QStringLiteral("src/")), home.file(QStringLiteral("dst/"))));
        TestInteraction answers(c.answer);
        ASSERT_TRUE(LoadBackupSet(task, false, false, {}));
        frmMain window;
        showWindow(window);
        // Saved without a change elsewhere: no question.
        subSetTaskProperty(QStringLiteral("LOGDELETE"), QStringLiteral("1"));
        mblnChanged = true;
        window.command(7)->trigger();
        EXPECT_TRUE(answers.calls.empty());
        EXPECT_FALSE(mblnChanged);

        QProcess other;
        other.start(QStringLiteral(TESSARYN_EXE), {task, QStringLiteral("--task"), QStringLiteral("set"),
                                                   QStringLiteral("CHK"), QStringLiteral("1")});
        ASSERT_TRUE(other.waitForFinished(30000));
        ASSERT_EQ(other.exitCode(), 0) << other.readAllStandardError().toStdString();

        subSetTaskProperty(QStringLiteral("SYNC"), QStringLiteral("1"));
        mblnChanged = true;
        window.command(7)->trigger();
        ASSERT_EQ(answers.calls.size(), 1u);
        EXPECT_TRUE(answers.calls[0].text.contains(QStringLiteral("geändert")));
        cRecordset stored;
        ASSERT_TRUE(ReadTaskFile(task, stored));
        EXPECT_EQ(fctGetTaskProperty(stored, QStringLiteral("CHK"), QStringLiteral("(none)")), QLatin1String(c.storedChk));
        EXPECT_EQ(fctGetTaskProperty(stored, QStringLiteral("SYNC"), QStringLiteral("(none)")), QLatin1String(c.storedSync));
        EXPECT_EQ(fctGetTaskProperty(stored, QStringLiteral("LOGDELETE"), QStringLiteral("(none)")), QStringLiteral("1"));
        EXPECT_EQ(fctGetTaskProperty(QStringLiteral("SYNC"), QStringLiteral("(none)")), QLatin1String(c.openSync));
        EXPECT_EQ(mblnChanged, c.changed);
        if (c.answer != Msg::Cancel) {
            // The answer settled it: the next save asks nothing.
            answers.calls.clear();
            mblnChanged = true;
            window.command(7)->trigger();
            EXPECT_TRUE(answers.calls.empty());
        }
        mblnChanged = false;
        window.close();
    }
}
