// The message centre's store: when the window shows, the warning count, the
// keys, the buttons of a row, backing a file up again, the don't-say list,
// opening a task, and the messages real runs put into it.

#include "core/AppState.h"
#include "core/Registry.h"
#include "core/Scramble.h"
#include "engine/BackupFile.h"
#include "engine/BackupJob.h"
#include "engine/Exclusions.h"
#include "notify/MessageStore.h"
#include "storage/TaskDocument.h"

#include "TestSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

namespace {

void setSetting(const char* name, long value)
{
    WriteDword(glngSettingsRoot, SettingsKeyPath(QStringLiteral("Settings")), QString::fromLatin1(name), value);
}
void setText(const char* name, const QString& value)
{
    WriteText(glngSettingsRoot, SettingsKeyPath(QStringLiteral("Settings")), QString::fromLatin1(name), value);
}
QString settingText(const char* name)
{
    return ReadText(glngSettingsRoot, SettingsKeyPath(QStringLiteral("Settings")), QString::fromLatin1(name));
}

std::shared_ptr<cBackupFile> fileObject(const QString& source, const QString& dest)
{
    auto file = std::make_shared<cBackupFile>();
    file->setSourcePath(source);
    file->setDestPath(dest);
    return file;
}

// Holds a write lock on a file (another open file description): a run that
// may not copy open files cannot copy it.
class WriteLock {
public:
    explicit WriteLock(const QString& path) : fd_(::open(QFile::encodeName(path).constData(), O_RDWR))
    {
        struct flock lock {};
        lock.l_type = F_WRLCK;
        lock.l_whence = SEEK_SET;
        locked_ = fd_ >= 0 && ::fcntl(fd_, F_OFD_SETLK, &lock) == 0;
    }
    ~WriteLock() { release(); }
    void release()
    {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = -1;
    }
    bool locked() const { return locked_; }

private:
    int fd_;
    bool locked_ = false;
};

// Sits in for a running backup: while it is installed a run is in progress.
struct RunInProgress : RunMessageSink {
    RunInProgress() { SetRunMessageSink(this); }
    ~RunInProgress() override { SetRunMessageSink(nullptr); }
    void runMessage(const RunMessage&) override {}
};

class MessageStoreTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        savedService = gblnServiceMode;
        savedUnattended = gblnUnattended;
        gblnServiceMode = false;
        gblnUnattended = false;
        MessageCentre().unload();
        MessageCentre().setRunKind(0);
    }
    void TearDown() override
    {
        gblnServiceMode = savedService;
        gblnUnattended = savedUnattended;
        MessageCentre().unload();
        MessageCentre().setStarter({});
    }
    ShowDecision add(MessageStore& store, MessageIcon icon, MessageObject object = {}, int type = 0,
                     bool endsRun = false, bool warningFlag = false)
    {
        return store.subAddMessage(QDateTime::currentDateTime(), QStringLiteral("text"), icon, std::move(object),
                                   warningFlag, endsRun ? Msg::BackupTermination | Msg::Information : 0, type);
    }
    // A task of one element from src to dst, the way the tests of a run
    // build it.
    void task(const QString& src, const QString& dst, bool verify)
    {
        OpenTaskScope::reset();
        subRsAddNew();
        TaskTable().SetField(QStringLiteral("BackupFrom"), src);
        TaskTable().SetField(QStringLiteral("BackupTo"), dst);
        TaskTable().SetField(QStringLiteral("IncludeSubFolders"), true);
        subSetTaskProperty(QStringLiteral("CHK"), verify ? QStringLiteral("1") : QStringLiteral("0"));
    }

    TempHome home;
    OpenTaskScope openTask;
    TestInteraction ui;
    bool savedService = false;
    bool savedUnattended = false;
};

}  // namespace

TEST_F(MessageStoreTest, WhenTheWindowShowsStaysHiddenOrIsDiscarded)
{
    using D = ShowDecision;
    using I = MessageIcon;
    struct Message {
        I icon;
        bool warningFlag;
        bool endsRun;
        D expected;
    };
    struct Case {
        const char* name;
        bool onlyWorse, errorsAtEnd, serviceUnattended;
        int runKind;
        std::vector<Message> messages;
        int rowsLeft;
        long warnings;
        bool visible;
    };
    const Case cases[] = {
        {"every message shows", false, false, false, 0,
         {{I::Information, false, false, D::Show}, {I::Stop, false, false, D::Show}}, 2, 1, true},
        {"errors at the end: only the run's end shows", false, true, false, 0,
         {{I::Attention, false, false, D::StayHidden}, {I::Stop, false, false, D::StayHidden},
          {I::Information, false, true, D::Show}},
         3, 2, true},
        {"only worse: information never shows, the end without warnings discards", true, false, false, 0,
         {{I::Information, false, false, D::StayHidden}, {I::Information, false, false, D::StayHidden},
          {I::Information, false, true, D::Discard}},
         0, 0, false},
        {"only worse: one warning shows at once", true, false, false, 0,
         {{I::Information, false, false, D::StayHidden}, {I::Attention, false, false, D::Show},
          {I::Information, false, true, D::StayHidden}},
         3, 1, true},
        {"only worse and errors at the end: warnings collected, shown with the end", true, true, false, 0,
         {{I::Stop, false, false, D::StayHidden}, {I::Information, true, false, D::StayHidden},
          {I::Information, false, true, D::Show}},
         3, 2, true},
        {"only worse and errors at the end, no warnings: discarded", true, true, false, 0,
         {{I::Information, false, false, D::StayHidden}, {I::Information, false, true, D::Discard}}, 0, 0, false},
        {"service mode unattended: never shown, never discarded", true, false, true, 0,
         {{I::Stop, false, false, D::StayHidden}, {I::Information, false, true, D::StayHidden}}, 2, 1, false},
        {"a size count shows at once", true, true, false, 3,
         {{I::Information, false, false, D::Show}}, 1, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        setSetting("ShowMsgWindowOnlyAtWorseMessages", c.onlyWorse);
        setSetting("Ohne Unterbruch", c.errorsAtEnd);
        gblnServiceMode = gblnUnattended = c.serviceUnattended;
        MessageStore store;
        store.setRunKind(c.runKind);
        for (const Message& m : c.messages)
            EXPECT_EQ(store.subAddMessage(QDateTime::currentDateTime(), QStringLiteral("m"), m.icon, {},
                                          m.warningFlag, m.endsRun ? Msg::BackupTermination | Msg::Information : 0,
                                          0),
                      m.expected);
        EXPECT_EQ(store.rowCount(), c.rowsLeft);
        EXPECT_EQ(store.mlngAnzahlWarnungen(), c.warnings);
        EXPECT_EQ(store.visible(), c.visible);
    }
}

TEST_F(MessageStoreTest, KeysNameTheRunsEndAndTheType)
{
    MessageStore store;
    add(store, MessageIcon::Attention, {}, 2);
    add(store, MessageIcon::Information, {}, 0, true);
    add(store, MessageIcon::Stop, {}, 1);
    const QList<MessageEntry> rows = store.entries();
    ASSERT_EQ(rows.size(), 3);
    const QRegularExpression form(QStringLiteral("^key=[0-9a-z]{8,}(;backuptermination=yes)?;type=\\d+$"));
    for (const MessageEntry& e : rows)
        EXPECT_TRUE(form.match(e.key).hasMatch()) << e.key.toStdString();
    EXPECT_TRUE(rows[0].key.endsWith(QStringLiteral(";type=2")));
    EXPECT_FALSE(rows[0].endsRun());
    EXPECT_TRUE(rows[1].key.endsWith(QStringLiteral(";backuptermination=yes;type=0")));
    EXPECT_TRUE(rows[1].endsRun());
    EXPECT_NE(rows[0].key, rows[2].key);
    EXPECT_EQ(MessageIconName(rows[2].icon), QStringLiteral("stop"));
}

TEST_F(MessageStoreTest, RowButtonsFollowTheObjectTheTypeAndTheLastRow)
{
    using K = RowAction::Kind;
    auto kinds = [](const QList<RowAction>& buttons) {
        QList<K> out;
        for (const RowAction& b : buttons)
            out << b.kind;
        return out;
    };
    MessageStore store;
    add(store, MessageIcon::Attention, fileObject(QStringLiteral("/s/a"), QStringLiteral("/d/a")));  // 0
    add(store, MessageIcon::Attention, cBackupPath{QStringLiteral("/t.qvb")}, 2);                      // 1
    add(store, MessageIcon::Attention, {}, 1);                                                        // 2
    add(store, MessageIcon::Attention, {}, 3);                                                        // 3
    add(store, MessageIcon::Information, cBackupPath{QStringLiteral("/t.qvb")}, 0, true);             // 4, ends a run

    EXPECT_EQ(kinds(store.rowButtons(0)), (QList<K>{K::Retry, K::DontNotify}));
    EXPECT_EQ(store.rowButtons(0).at(0).caption, QStringLiteral("&Wiederholen"));
    EXPECT_EQ(kinds(store.rowButtons(1)), QList<K>{K::OpenTask});
    EXPECT_EQ(kinds(store.rowButtons(2)), QList<K>{K::EmailOptions});
    EXPECT_EQ(store.rowButtons(3).at(0).caption, QStringLiteral("&Einrichten..."));
    EXPECT_EQ(kinds(store.rowButtons(4)), QList<K>{K::StoredFiles});
    EXPECT_EQ(store.rowButtons(4).at(0).caption, QStringLiteral("&Welche Dateien wurden gesichert?"));
    EXPECT_TRUE(store.rowButtons(99).isEmpty());

    // A task row offers "Auftrag öffnen..." by itself only when unattended.
    gblnUnattended = true;
    EXPECT_EQ(kinds(store.rowButtons(4)), (QList<K>{K::OpenTask, K::StoredFiles}));
    gblnUnattended = false;

    // The end of a run that is no longer the last row, or without the
    // backup buttons, offers no list of files.
    store.setButtonsForBackup(false);
    EXPECT_EQ(kinds(store.rowButtons(0)), QList<K>{K::Retry});
    EXPECT_TRUE(store.rowButtons(4).isEmpty());
    store.setButtonsForBackup(true);
    add(store, MessageIcon::Attention);
    EXPECT_TRUE(store.rowButtons(4).isEmpty());
    EXPECT_TRUE(store.rowButtons(5).isEmpty());

    // While a run is in progress the type buttons and the retry are disabled.
    EXPECT_TRUE(store.rowButtons(2).at(0).enabled);
    RunInProgress running;
    EXPECT_FALSE(store.rowButtons(2).at(0).enabled);
    EXPECT_FALSE(store.rowButtons(0).at(0).enabled);
    EXPECT_TRUE(store.subBackUpAgain(0, 5).isEmpty());
    EXPECT_EQ(store.rowCount(), 6);
}

// A copy that failed in a run is backed up again from the message centre:
// the rows about that file go, others stay, and the list is never empty.
TEST_F(MessageStoreTest, BackingUpAFailedFileAgainRemovesItsRows)
{
    const QString src = home.file(QStringLiteral("src/"));
    const QString dst = home.file(QStringLiteral("dst/"));
    QDir().mkpath(src);
    WriteWholeFile(src + QStringLiteral("a.txt"), "alpha");
    WriteWholeFile(src + QStringLiteral("b.txt"), "beta");
    setSetting("BackupOpenFiles", 0);
    setSetting("Ohne Unterbruch", 1);
    task(src, dst, false);

    WriteLock lock(src + QStringLiteral("a.txt"));
    ASSERT_TRUE(lock.locked());
    MessageStore& centre = MessageCentre();
    for (int i = 0; i < 2; ++i) {
        BackupJob job;
        FeedMessageCentre(job, centre);
        job.start();
        ASSERT_TRUE(job.waitForFinished(60000));
        EXPECT_EQ(job.result().exitCode(), 1);
    }
    lock.release();
    ASSERT_FALSE(QFileInfo::exists(dst + QStringLiteral("a.txt")));
    // Two runs: a failure and the end of each.
    QList<MessageEntry> rows = centre.entries();
    ASSERT_EQ(rows.size(), 4);
    ASSERT_NE(rows[0].file(), nullptr);
    EXPECT_TRUE(rows[0].text.startsWith(QStringLiteral("Konnte nicht kopiert werden:")));
    EXPECT_EQ(rows[0].file()->SourcePath(), src + QStringLiteral("a.txt"));
    EXPECT_EQ(rows[0].file()->DestPath(), dst + QStringLiteral("a.txt"));
    EXPECT_EQ(MessageIconName(rows[0].icon), QStringLiteral("attention"));
    ASSERT_NE(rows[2].file(), nullptr);
    EXPECT_TRUE(rows[3].endsRun());
    // The warning count starts again with each run.
    EXPECT_EQ(centre.mlngAnzahlWarnungen(), 1);

    // A source that is gone: the retry fails and every row stays.
    QFile::rename(src + QStringLiteral("a.txt"), src + QStringLiteral("moved"));
    QList<MessageStore::RetryResult> results = centre.subBackUpAgain(0, 0);
    ASSERT_EQ(results.size(), 1);
    EXPECT_FALSE(results[0].done());
    EXPECT_EQ(centre.rowCount(), 4);

    // Back in place: copied, checked, and both rows about it go.
    QFile::rename(src + QStringLiteral("moved"), src + QStringLiteral("a.txt"));
    results = centre.subBackUpAgain(0, 0);
    ASSERT_EQ(results.size(), 1);
    EXPECT_TRUE(results[0].done()) << results[0].error.toStdString();
    EXPECT_EQ(ReadWholeFile(dst + QStringLiteral("a.txt")), QByteArray("alpha"));
    rows = centre.entries();
    ASSERT_EQ(rows.size(), 2);
    EXPECT_TRUE(rows[0].endsRun() && rows[1].endsRun());

    // The last file row goes: the information row stands in for it. A file
    // whose name differs only in case is another file and keeps its row; a
    // copy on tape is not written again.
    MessageStore store;
    WriteWholeFile(src + QStringLiteral("A.TXT"), "other");
    QFile::remove(dst + QStringLiteral("a.txt"));
    add(store, MessageIcon::Attention, fileObject(src + QStringLiteral("a.txt"), dst + QStringLiteral("a.txt")));
    const std::shared_ptr<cBackupFile> onTape =
        fileObject(src + QStringLiteral("A.TXT"), QStringLiteral("\\\\.\\tape0\\A.TXT"));
    add(store, MessageIcon::Attention, onTape);
    EXPECT_EQ(store.subBackUpAgain(0, 1).size(), 1);
    rows = store.entries();
    ASSERT_EQ(rows.size(), 1);
    EXPECT_EQ(rows[0].file()->SourcePath(), src + QStringLiteral("A.TXT"));
    EXPECT_EQ(ReadWholeFile(dst + QStringLiteral("a.txt")), QByteArray("alpha"));
    onTape->setDestPath(dst + QStringLiteral("A.TXT"));
    ASSERT_EQ(store.subBackUpAgain(0, 0).size(), 1);
    rows = store.entries();
    ASSERT_EQ(rows.size(), 1);
    EXPECT_EQ(rows[0].file(), nullptr);
    EXPECT_EQ(rows[0].text, QStringLiteral("In dieser Ansicht sind keine Informationen verfügbar."));
    EXPECT_EQ(rows[0].icon, MessageIcon::Information);
}

TEST_F(MessageStoreTest, DontNotifyAppendsEvenKnownFilesAndDropsTheRunsCopy)
{
    setText("DontSayFailuresAbout", QStringLiteral("?v?|/data/known.txt"));
    Exclusions runCopy;
    EXPECT_FALSE(runCopy.fctIsDontSayFile(QStringLiteral("/data/new.txt")));  // built now

    MessageStore store;
    add(store, MessageIcon::Attention, fileObject(QStringLiteral("/data/known.txt"), QStringLiteral("/b/known.txt")));
    add(store, MessageIcon::Attention, fileObject(QStringLiteral("/data/new.txt"), QStringLiteral("/b/new.txt")));
    add(store, MessageIcon::Attention, fileObject(QStringLiteral("/data/known.txt"), QStringLiteral("/b/known.txt")));
    EXPECT_EQ(store.dontNotifyFiles(), (QStringList{QStringLiteral("/data/known.txt"), QStringLiteral("/data/new.txt"),
                                                    QStringLiteral("/data/known.txt")}));

    ASSERT_TRUE(store.subDontNotify({QStringLiteral("/data/known.txt"), QStringLiteral("/data/new.txt")}));
    EXPECT_EQ(settingText("DontSayFailuresAbout"),
              QStringLiteral("?v?|/data/known.txt|/data/known.txt|/data/new.txt"));
    // The first row about each file goes.
    EXPECT_EQ(store.dontNotifyFiles(), QStringList{QStringLiteral("/data/known.txt")});
    EXPECT_TRUE(runCopy.fctIsDontSayFile(QStringLiteral("/data/new.txt")));
    EXPECT_TRUE(ui.calls.empty());

    // The last row goes: the information row takes its place.
    ASSERT_TRUE(store.subDontNotify({QStringLiteral("/data/known.txt")}));
    ASSERT_EQ(store.rowCount(), 1);
    EXPECT_EQ(store.entries()[0].file(), nullptr);

    // A value that cannot be written: said, and no row goes.
    add(store, MessageIcon::Attention, fileObject(QStringLiteral("/data/x"), QStringLiteral("/b/x")));
    const QString hive = home.file(QStringLiteral("config/registry.sqlite"));
    for (const char* suffix : {"", "-wal", "-shm"})
        QFile::remove(hive + QLatin1String(suffix));
    ASSERT_TRUE(QDir().mkpath(hive + QStringLiteral("/occupied")));
    EXPECT_FALSE(store.subDontNotify({QStringLiteral("/data/x")}));
    ASSERT_EQ(ui.calls.size(), 1u);
    EXPECT_EQ(ui.calls[0].text,
              QStringLiteral("Bereits zu viele Dateien sind in der Liste der nicht mehr zu benachrichtigenden Dateien."));
    EXPECT_EQ(store.dontNotifyFiles(), QStringList{QStringLiteral("/data/x")});
}

TEST_F(MessageStoreTest, OpeningATaskStartsThisProgramWithTheTaskAsOneArgument)
{
    std::vector<StartCommand> started;
    MessageCentre().setStarter([&](const StartCommand& c) {
        started.push_back(c);
        return true;
    });
    const QString taskFile = home.file(QStringLiteral("Mein \"Auftrag\" $(touch x); a.qvb"));
    WriteWholeFile(taskFile, "task");
    MessageStore& centre = MessageCentre();
    add(centre, MessageIcon::Attention, cBackupPath{taskFile}, 2);
    add(centre, MessageIcon::Attention, cBackupPath{home.file(QStringLiteral("gone.qvb"))}, 2);
    add(centre, MessageIcon::Attention, {}, 2);

    ASSERT_TRUE(centre.subOpenTask(0));
    ASSERT_EQ(started.size(), 1u);
    const QString self = QCoreApplication::applicationFilePath();
    EXPECT_EQ(started[0].program, self);
    EXPECT_EQ(started[0].workingFolder, QFileInfo(self).absolutePath());
    EXPECT_EQ(started[0].arguments, (QStringList{QStringLiteral("/edit"), taskFile}));
    // A task file that is gone, or a message without a task: nothing starts.
    EXPECT_FALSE(centre.subOpenTask(1));
    EXPECT_FALSE(centre.subOpenTask(2));
    EXPECT_EQ(started.size(), 1u);
}

// A run whose verification finds a damaged copy: the entry carries the file,
// the run's end carries its task, the damaged copy is the one warning of the
// run (the count of an earlier run is gone), and "/start" would exit with 1.
TEST_F(MessageStoreTest, VerificationProblemsOfARunArriveWithTheirFile)
{
    const QString src = home.file(QStringLiteral("src/"));
    const QString dst = home.file(QStringLiteral("dst/"));
    QDir().mkpath(src);
    WriteWholeFile(src + QStringLiteral("doc.txt"), "the original text");
    WriteWholeFile(src + QStringLiteral("ok.txt"), "fine");
    task(src, dst, true);
    // A second, encrypted element: its password question comes after the
    // first element's copies were written and before they are verified.
    const QString secret = home.file(QStringLiteral("secret/"));
    QDir().mkpath(secret);
    WriteWholeFile(secret + QStringLiteral("key.txt"), "k");
    subRsAddNew();
    TaskTable().SetField(QStringLiteral("BackupFrom"), secret);
    TaskTable().SetField(QStringLiteral("BackupTo"), home.file(QStringLiteral("vault/")));
    TaskTable().SetField(QStringLiteral("IncludeSubFolders"), true);
    TaskTable().SetField(QStringLiteral("bEncrypted"), true);
    gsTaskPath = home.file(QStringLiteral("daily.qvb"));
    ASSERT_TRUE(fctSaveTask(gsTaskPath));
    setSetting("ShowMsgWindowOnlyAtWorseMessages", 1);
    setSetting("Ohne Unterbruch", 1);

    // Damages the first copy, then stores the password.
    struct Damage : TestInteraction {
        QString copy;
        bool encryptionPasswordNeeded() override
        {
            WriteWholeFile(copy, "the damaged text!");
            StoreScrambledPassword(QStringLiteral("FTPCRT"), QStringLiteral("geheim"));
            return true;
        }
    } damage;
    damage.copy = dst + QStringLiteral("doc.txt");
    MessageCentre().setAnzahlWarnungen(7);  // from an earlier run
    BackupJob run;
    run.setInteraction(&damage);
    FeedMessageCentre(run);
    run.start();
    ASSERT_TRUE(run.waitForFinished(60000));

    const QList<MessageEntry> rows = MessageCentre().entries();
    ASSERT_EQ(rows.size(), 2);
    EXPECT_TRUE(rows[0].text.startsWith(QStringLiteral("Datei ist unterschiedlich:")));
    EXPECT_EQ(rows[0].icon, MessageIcon::Attention);
    ASSERT_NE(rows[0].file(), nullptr);
    EXPECT_EQ(rows[0].file()->SourcePath(), src + QStringLiteral("doc.txt"));
    EXPECT_EQ(rows[0].file()->DestPath(), dst + QStringLiteral("doc.txt"));
    EXPECT_TRUE(rows[1].endsRun());
    ASSERT_NE(rows[1].task(), nullptr);
    EXPECT_EQ(rows[1].task()->TaskFileName, gsTaskPath);
    // Collected silently, shown with the run's end.
    EXPECT_TRUE(MessageCentre().visible());
    EXPECT_EQ(MessageCentre().mlngAnzahlWarnungen(), 1);
    EXPECT_EQ(MessageCentre().giRunKind(), 0);
    EXPECT_EQ(run.result().exitCode(), 1);

    // The offered retry writes the copy again and checks it.
    const QList<MessageStore::RetryResult> results = MessageCentre().subBackUpAgain(0, 0);
    ASSERT_EQ(results.size(), 1);
    EXPECT_TRUE(results[0].done()) << results[0].error.toStdString();
    EXPECT_EQ(ReadWholeFile(dst + QStringLiteral("doc.txt")), QByteArray("the original text"));
    EXPECT_EQ(MessageCentre().rowCount(), 1);
}

// The exit code of "/start": 1 with errors, 2 when only files failed (the
// don't-say list keeps them from being errors), else 0.
TEST_F(MessageStoreTest, UnattendedExitCodeCountsErrorsBeforeFailedFiles)
{
    const QString src = home.file(QStringLiteral("src/"));
    const QString dst = home.file(QStringLiteral("dst/"));
    QDir().mkpath(src);
    WriteWholeFile(src + QStringLiteral("busy.db"), "in use");
    WriteWholeFile(src + QStringLiteral("plain.txt"), "plain");
    setSetting("BackupOpenFiles", 0);
    task(src, dst, false);
    const QString taskFile = home.file(QStringLiteral("nightly.qvb"));
    ASSERT_TRUE(fctSaveTask(taskFile));

    struct Case {
        const char* name;
        bool locked;
        QString dontSay;
        int exitCode;
    };
    const Case cases[] = {
        {"nothing wrong", false, QString(), 0},
        {"a file in use", true, QString(), 1},
        {"a file in use that is on the don't-say list", true, QStringLiteral("|") + src + QStringLiteral("busy.db"), 2},
    };
    gblnUnattended = true;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QDir(dst).removeRecursively();
        setText("DontSayFailuresAbout", c.dontSay);
        WriteLock lock(src + QStringLiteral("busy.db"));
        if (!c.locked)
            lock.release();
        EXPECT_EQ(RunUnattended(taskFile), c.exitCode);
        EXPECT_EQ(ReadWholeFile(dst + QStringLiteral("plain.txt")), QByteArray("plain"));
    }
}
