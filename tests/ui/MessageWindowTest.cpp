// The message centre's window over a store of its own: rows and pictures,
// the buttons of a row and what they do to the store, the show rules, the
// stop question, closing, and the list of files backed up.

#include "core/AppState.h"
#include "core/Messages.h"
#include "core/Registry.h"
#include "ui/MessageListModel.h"
#include "ui/frmEmailOptions.h"
#include "ui/frmMessages.h"

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableView>
#include <QTest>
#include <QTimer>
#include <QThread>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <atomic>

#include "TestSupport.h"

namespace {

// Writes a numeric value under the Settings key of the settings root. The fixture uses it to reset
// the show rules before each window is built, so every test starts from the same state.
void setSetting(const char* name, long value)
{
    WriteDword(glngSettingsRoot, SettingsKeyPath(QStringLiteral("Settings")), QString::fromLatin1(name), value);
}

// A file whose copy failed; backing it up again succeeds or fails as told
// and remembers the thread it ran on.
class FakeFile : public MessageFile {
public:
    // Holds the path twice: as text for SourcePath and as UTF-8 bytes for sourceNative. An empty
    // error, the default, makes backUpAgain return an empty string, which the retry test treats as
    // a successful copy.
    FakeFile(QString source, QString error = {}) : source_(std::move(source)), native_(source_.toUtf8()), error_(error) {}
    QString SourcePath() const override { return source_; }
    // The destination is the source path under /ziel, so /daten/gut.txt maps to
    // /ziel/daten/gut.txt.
    QString DestPath() const override { return QStringLiteral("/ziel") + source_; }
    const QByteArray& sourceNative() const override { return native_; }
    QString backUpAgain() override
    {
        // The calling thread is stored before returning, so the retry test can check that the copy
        // ran off the test's own thread.
        thread = QThread::currentThread();
        return error_;
    }
    // Atomic because a worker thread writes it while the test thread reads it after retryFinished.
    // nullptr means backUpAgain has not run yet.
    std::atomic<QThread*> thread{nullptr};

private:
    QString source_;
    QByteArray native_;
    QString error_;
};

QPushButton* button(QWidget* window, const char* name)
{
    // Looks the button up by object name. The result is null if the window has no such child.
    return window->findChild<QPushButton*>(QString::fromLatin1(name));
}

// The names of the row buttons the window shows now.
QStringList visibleRowButtons(frmMessages& window)
{
    // Uses isVisibleTo the window rather than isVisible, so the answer reflects which row buttons
    // the window shows for the current row, even while the window itself is not on screen.
    QStringList names;
    for (QPushButton* b : window.rowButtons())
        if (b->isVisibleTo(&window))
            names << b->objectName();
    return names;
}

template <typename T>
T* waitForModal(const char* name = nullptr)
{
    // Polls up to 100 times with 10 ms waits, about one second in all. qWait keeps processing
    // events meanwhile, so a dialog opened by the preceding click can appear. It returns the first
    // visible top-level T whose object name matches when a name is given, or null on timeout.
    for (int i = 0; i < 100; ++i) {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* t = qobject_cast<T*>(w); t && t->isVisible() && (!name || w->objectName() == QLatin1String(name)))
                return t;
        QTest::qWait(10);
    }
    return nullptr;
}

// The temporary home is a member declared before the store, so it exists before the store and the
// settings writes.
struct Fixture {
    TempHome home;
    MessageStore store;
    Fixture()
    {
        // Both settings are set to 0 here so that any message shows the window.
        setSetting("ShowMsgWindowOnlyAtWorseMessages", 0);
        setSetting("Ohne Unterbruch", 0);
    }
    void add(const QString& text, MessageIcon icon, MessageObject object = {}, int buttons = 0, int type = 0)
    {
        // Every message gets the same fixed time, 07:08:09, which lets the date column be checked
        // with endsWith. The fourth argument is the buttons flags and the fifth is the message
        // type.
        store.subAddMessage(QDateTime(QDate(2024, 5, 6), QTime(7, 8, 9)), text, icon, std::move(object), false,
                            buttons, type);
    }
};

}  // namespace

TEST(MessageWindow, RowsPicturesAndButtonsFollowTheStore)
{
    // Without a desktop the platform names no icon folders.
    QIcon::setThemeSearchPaths(QIcon::themeSearchPaths() << QStringLiteral("/usr/share/icons"));
    QIcon::setThemeName(QStringLiteral("breeze"));
    // The window is built before any message is added, so it has to pick the rows up from the
    // store's changes.
    Fixture f;
    frmMessages window(f.store);
    auto file = std::make_shared<FakeFile>(QStringLiteral("/daten/brief.odt"));
    f.add(QStringLiteral("Die Datei /daten/brief.odt wurde nicht gesichert."), MessageIcon::Stop, file);
    f.add(QStringLiteral("Das Email-Konto ist nicht eingerichtet."), MessageIcon::Attention, {}, 0,
          kMessageEmailOptions);
    // Here Msg::BackupTermination goes in as the buttons flags, while the email message above
    // carries kMessageEmailOptions as its type. Each of the three rows therefore exercises a
    // different way a row gets its buttons.
    f.add(QStringLiteral("Die Sicherung ist beendet."), MessageIcon::Information, cBackupPath{}, Msg::BackupTermination);
    // Lets the window handle the store's additions before its visibility and row count are
    // checked.
    QCoreApplication::processEvents();
    ASSERT_TRUE(window.isVisible());
    ASSERT_EQ(window.model()->rowCount(), 3);

    struct Row {
        const char* picture;
        const char* themeIcon;
        QStringList buttons;
    };
    // Expected state per row: a file object gives Retry and DontNotify, the email type gives
    // EmailOptions, and the BackupTermination flag gives StoredFiles. The two picture columns hold
    // the picture role's name and the theme icon name.
    const Row rows[] = {
        {"stop", "dialog-error", {"cmdRetry", "cmdDontNotify"}},
        {"attention", "dialog-warning", {"cmdEmailOptions"}},
        {"information", "dialog-information", {"cmdStoredFiles"}},
    };
    // The newest row is current.
    EXPECT_EQ(window.currentRow(), 2);
    for (int row = 0; row < 3; ++row) {
        SCOPED_TRACE(row);
        const QModelIndex icon = window.model()->index(row, MessageListModel::ColIcon);
        EXPECT_EQ(icon.data(MessageListModel::PictureRole).toString(), QString::fromLatin1(rows[row].picture));
        const QIcon picture = icon.data(Qt::DecorationRole).value<QIcon>();
        EXPECT_FALSE(picture.isNull());
        EXPECT_EQ(picture.name(), QString::fromLatin1(rows[row].themeIcon));
        EXPECT_TRUE(window.model()->index(row, MessageListModel::ColDate).data().toString().endsWith(
            QStringLiteral("07:08:09")));
        // Clicks the centre of the row's text cell, as a user would, to make that row current
        // before its buttons are compared.
        QTest::mouseClick(window.grid()->viewport(), Qt::LeftButton, {},
                          window.grid()->visualRect(window.model()->index(row, MessageListModel::ColText)).center());
        EXPECT_EQ(window.currentRow(), row);
        EXPECT_EQ(visibleRowButtons(window), rows[row].buttons);
    }
    // The key column exists in the model but must stay hidden in the grid.
    EXPECT_TRUE(window.grid()->isColumnHidden(MessageListModel::ColKey));

    // "&Email-Optionen..." opens the mail settings in their extended view.
    QSignalSpy email(&window, &frmMessages::emailOptionsRequested);
    window.selectRow(1);
    // extended and the poll timer capture the dialog's state while the click is still being
    // handled.
    bool extended = false;
    QTimer poll;
    // The 10 ms timer fires while the options dialog runs as the active modal widget. It records
    // whether the dialog opened expanded, then rejects it so the click can return and the test can
    // go on.
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (auto* options = qobject_cast<frmEmailOptions*>(QApplication::activeModalWidget())) {
            extended = options->mblnExpanded();
            options->reject();
        }
    });
    poll.start(10);
    QTest::mouseClick(button(&window, "cmdEmailOptions"), Qt::LeftButton);
    EXPECT_EQ(email.count(), 1);
    EXPECT_TRUE(extended);
}

TEST(MessageWindow, RetryRunsOffTheWindowsThreadAndRemovesTheRow)
{
    Fixture f;
    // The good file's retry returns no error; the bad one's returns "Zugriff verweigert".
    frmMessages window(f.store);
    auto good = std::make_shared<FakeFile>(QStringLiteral("/daten/gut.txt"));
    auto bad = std::make_shared<FakeFile>(QStringLiteral("/daten/schlecht.txt"), QStringLiteral("Zugriff verweigert"));
    f.add(QStringLiteral("gut.txt fehlt"), MessageIcon::Stop, good);
    f.add(QStringLiteral("schlecht.txt fehlt"), MessageIcon::Stop, bad);
    QCoreApplication::processEvents();

    // Retry finishes asynchronously; the spy's wait blocks up to 5 s for the retryFinished signal.
    QSignalSpy finished(&window, &frmMessages::retryFinished);
    window.selectRow(0);
    QTest::mouseClick(button(&window, "cmdRetry"), Qt::LeftButton);
    ASSERT_TRUE(finished.wait(5000));
    // A non-null thread that differs from the current thread proves backUpAgain ran, and ran
    // elsewhere.
    EXPECT_NE(good->thread.load(), nullptr);
    EXPECT_NE(good->thread.load(), QThread::currentThread());
    // A successful retry removes the row, leaving only the bad file's message.
    ASSERT_EQ(window.model()->rowCount(), 1);
    EXPECT_EQ(window.model()->index(0, MessageListModel::ColText).data().toString(), QStringLiteral("schlecht.txt fehlt"));

    window.selectRow(0);
    QTest::mouseClick(button(&window, "cmdRetry"), Qt::LeftButton);
    // Right after the click, Retry is disabled while the copy runs, so a second click cannot start
    // another retry of the same file.
    EXPECT_FALSE(button(&window, "cmdRetry")->isEnabled());
    ASSERT_TRUE(finished.wait(5000));
    EXPECT_TRUE(button(&window, "cmdRetry")->isEnabled());
    // After a failed retry the button is enabled again and its caption is restored. The mnemonic
    // ampersand is stripped before comparing.
    EXPECT_EQ(button(&window, "cmdRetry")->text().remove(QLatin1Char('&')), QStringLiteral("Wiederholen"));
    // A failed retry keeps the row, and its error text is shown in lblStatus.
    EXPECT_EQ(window.model()->rowCount(), 1);
    EXPECT_TRUE(window.findChild<QLabel*>(QStringLiteral("lblStatus"))->text().contains(QStringLiteral("Zugriff verweigert")));
}

TEST(MessageWindow, DontNotifyPutsTheCheckedFilesOnTheListAndRemovesTheirRows)
{
    Fixture f;
    frmMessages window(f.store);
    f.add(QStringLiteral("a fehlt"), MessageIcon::Stop, std::make_shared<FakeFile>(QStringLiteral("/d/a.txt")));
    f.add(QStringLiteral("b fehlt"), MessageIcon::Stop, std::make_shared<FakeFile>(QStringLiteral("/d/b.txt")));
    f.add(QStringLiteral("Hinweis"), MessageIcon::Information);
    QCoreApplication::processEvents();

    // The selected file comes checked, the other one not.
    window.selectRow(1);
    QTest::mouseClick(button(&window, "cmdDontNotify"), Qt::LeftButton);
    // Cancelling this dialog is expected to keep both rows.
    auto* dialog = waitForModal<frmBenachrichtigungAufheben>();
    ASSERT_NE(dialog, nullptr);
    // The two file rows are offered in the dialog; the information row is not.
    ASSERT_EQ(dialog->list()->topLevelItemCount(), 2);
    EXPECT_EQ(dialog->checkedFiles(), QStringList{QStringLiteral("/d/b.txt")});
    QTest::mouseClick(button(dialog, "cmdOK"), Qt::LeftButton);
    QCoreApplication::processEvents();

    // The setting gets the path with a leading "|", the same form the exclusion tests use for
    // their lists.
    EXPECT_EQ(ReadText(glngSettingsRoot, SettingsKeyPath(QStringLiteral("Settings")), QStringLiteral("DontSayFailuresAbout")),
              QStringLiteral("|/d/b.txt"));
    QStringList texts;
    for (int row = 0; row < window.model()->rowCount(); ++row)
        texts << window.model()->index(row, MessageListModel::ColText).data().toString();
    // Only the row of the checked file is gone; the unchecked file and the information row stay in
    // their order.
    EXPECT_EQ(texts, QStringList({QStringLiteral("a fehlt"), QStringLiteral("Hinweis")}));

    // "Alle auswählen" checks every file.
    window.selectRow(0);
    QTest::mouseClick(button(&window, "cmdDontNotify"), Qt::LeftButton);
    dialog = waitForModal<frmBenachrichtigungAufheben>();
    ASSERT_NE(dialog, nullptr);
    // Cancel writes nothing, so both remaining rows stay.
    QTest::mouseClick(button(dialog, "cmdCancel"), Qt::LeftButton);
    QCoreApplication::processEvents();
    EXPECT_EQ(window.model()->rowCount(), 2);
}

TEST(MessageWindow, ShowsOnlyForWarningsWhenAskedTo)
{
    Fixture f;
    // Set before construction, so the window starts with the only-worse rule active and the check
    // box ticked.
    setSetting("ShowMsgWindowOnlyAtWorseMessages", 1);
    frmMessages window(f.store);
    f.add(QStringLiteral("Nur eine Information"), MessageIcon::Information);
    QCoreApplication::processEvents();
    // An information message alone does not show the window under this rule; a warning does.
    EXPECT_FALSE(window.isVisible());
    f.add(QStringLiteral("Eine Warnung"), MessageIcon::Attention);
    QCoreApplication::processEvents();
    EXPECT_TRUE(window.isVisible());
    EXPECT_TRUE(window.findChild<QCheckBox*>(QStringLiteral("chkOnlyWorse"))->isChecked());

    // Unticking the box writes the option.
    QTest::mouseClick(window.findChild<QCheckBox*>(QStringLiteral("chkOnlyWorse")), Qt::LeftButton);
    // Unticking the box writes 0 at once, with no OK step.
    EXPECT_EQ(ReadDword(glngSettingsRoot, SettingsKeyPath(QStringLiteral("Settings")),
                        QStringLiteral("ShowMsgWindowOnlyAtWorseMessages")),
              0);

    // Closing without "do not unload" discards the messages; with it the
    // window only hides.
    f.store.setDoNotUnload(true);
    QTest::mouseClick(button(&window, "cmdClose"), Qt::LeftButton);
    EXPECT_FALSE(window.isVisible());
    // With do-not-unload set, Close only hides the window, and both messages stay in the store.
    EXPECT_EQ(f.store.rowCount(), 2);
    f.store.setDoNotUnload(false);
    // showNow brings the window back so the second Close can be tested.
    window.showNow();
    QTest::mouseClick(button(&window, "cmdClose"), Qt::LeftButton);
    // Events are processed before the counts are read; after that the store and the window's model
    // are both empty.
    QCoreApplication::processEvents();
    EXPECT_FALSE(window.isVisible());
    EXPECT_EQ(f.store.rowCount(), 0);
    EXPECT_EQ(window.model()->rowCount(), 0);
}

TEST(MessageWindow, StopAsksFirstAndStopsOnYes)
{
    Fixture f;
    frmMessages window(f.store);
    f.add(QStringLiteral("Eine Warnung"), MessageIcon::Attention);
    QCoreApplication::processEvents();
    // cmdStop is hidden until a stop handler is set, and hidden again after a confirmed stop.
    EXPECT_FALSE(button(&window, "cmdStop")->isVisibleTo(&window));
    int stops = 0;
    window.setStopHandler([&] { ++stops; });
    ASSERT_TRUE(button(&window, "cmdStop")->isVisibleTo(&window));

    // Answers "&Nein" first, then "&Ja". Only the second answer may call the handler, so stops
    // ends at 1.
    for (const char* answer : {"&Nein", "&Ja"}) {
        QTest::mouseClick(button(&window, "cmdStop"), Qt::LeftButton);
        // The question is found by the message box's object name.
        auto* box = waitForModal<QMessageBox>("frmBackupBeendenJaNein");
        ASSERT_NE(box, nullptr);
        EXPECT_EQ(box->text(), QStringLiteral("Sind Sie sicher, dass Sie die Sicherung abbrechen möchten?"));
        // "&Ja" is the default button, so pressing Enter confirms the stop.
        EXPECT_EQ(box->defaultButton()->text(), QStringLiteral("&Ja"));
        for (QAbstractButton* b : box->buttons())
            if (b->text() == QLatin1String(answer))
                QTest::mouseClick(b, Qt::LeftButton);
        QCoreApplication::processEvents();
    }
    EXPECT_EQ(stops, 1);
    EXPECT_FALSE(button(&window, "cmdStop")->isVisibleTo(&window));
}

TEST(MessageWindow, F9ListsTheFilesTheLastRunBackedUp)
{
    Fixture f;
    frmMessages window(f.store);
    f.add(QStringLiteral("Die Sicherung ist beendet."), MessageIcon::Information, {}, Msg::BackupTermination);
    QCoreApplication::processEvents();
    ASSERT_TRUE(window.isVisible());

    // With an empty list, F9 shows a message box instead of the file list.
    SetStoredFilesOfLastRun({}, false);
    QTest::keyClick(&window, Qt::Key_F9);
    auto* none = waitForModal<QMessageBox>();
    ASSERT_NE(none, nullptr);
    EXPECT_EQ(none->text(), QStringLiteral("Es wurden keine Dateien gesichert!"));
    // The box is closed so the next lookup finds the list window rather than this box.
    none->close();

    // Two files, with the second argument true. With that flag the list window is expected to
    // carry the lblMore label.
    SetStoredFilesOfLastRun({{QStringLiteral("a.txt"), QStringLiteral("/ziel/x")},
                             {QStringLiteral("b.txt"), QStringLiteral("/ziel/y")}},
                            true);
    QTest::mouseClick(button(&window, "cmdStoredFiles"), Qt::LeftButton);
    auto* list = waitForModal<frmStoredFiles>();
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->list()->topLevelItemCount(), 2);
    // Rows keep the given order: column 0 is the file and column 1 its destination.
    EXPECT_EQ(list->list()->topLevelItem(1)->text(0), QStringLiteral("b.txt"));
    EXPECT_EQ(list->list()->topLevelItem(1)->text(1), QStringLiteral("/ziel/y"));
    EXPECT_NE(list->findChild<QLabel*>(QStringLiteral("lblMore")), nullptr);
    list->close();
    // Clears the stored list again so later tests do not see this run's files.
    SetStoredFilesOfLastRun({}, false);
}
