// Changing a task's options from a shell: what is stored, what is refused,
// and that a refused call leaves the task file as it was.

#include "core/AppState.h"
#include "core/Registry.h"
#include "core/SettingsTable.h"
#include "storage/ProgramTables.h"
#include "app/TaskCommand.h"
#include "storage/TaskDocument.h"

#include "TestSupport.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QThread>

#include <gtest/gtest.h>

#include <csignal>
#include <sys/stat.h>
#include <unistd.h>

namespace {

class TaskCommandTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        task = home.file(QStringLiteral("nacht.qvb"));
        ASSERT_TRUE(SaveCopyTask(task, home.file(QStringLiteral("src/")), home.file(QStringLiteral("dst/"))));
    }
    int call(const QStringList& args)
    {
        output.clear();
        errors.clear();
        QTextStream out(&output), err(&errors);
        return RunTaskCommand(task, args, out, err);
    }
    // name → value of "--task list".
    QMap<QString, QString> listed()
    {
        EXPECT_EQ(call({"list"}), 0) << errors.toStdString();
        QMap<QString, QString> values;
        for (const QString& line : output.split(QLatin1Char('\n'), Qt::SkipEmptyParts))
            values.insert(line.section(QLatin1Char('\t'), 0, 0), line.section(QLatin1Char('\t'), 1, 1));
        return values;
    }
    // The option NAME as "--task list" shows it.
    QString shown(const QString& name) { return listed().value(name, QStringLiteral("(none)")); }
    // What a run started now sees of the task: "" when it reads it whole,
    // else why not.
    QString readAsARun()
    {
        ui.calls.clear();
        cRecordset table;
        if (!ReadTaskFile(task, table))
            return ui.calls.empty() ? QStringLiteral("not read") : ui.calls.front().text;
        table.Find(QStringLiteral("IdBackup = 1"));
        return table.Eof() ? QStringLiteral("element 1 missing") : QString();
    }
    QString stored(const QString& key)
    {
        TaskTable() = cRecordset();
        TaskTable().OpenFile(task, QString::fromLatin1(kTableFileId), kTaskFileVersion);
        return fctGetTaskProperty(key, QStringLiteral("(none)"));
    }

    TempHome home;
    OpenTaskScope openTask;
    TestInteraction ui;
    QString task, output, errors;
};

}  // namespace

TEST_F(TaskCommandTest, ListShowsEveryOptionAndSetStoresIt)
{
    const QMap<QString, QString> before = listed();
    EXPECT_EQ(before.keys(), (QStringList{"AFTER", "ANZ", "BEFORE", "CHK", "DELDEST", "IKR", "LOGDELETE", "LOGMAIL",
                                          "LOGPRINT", "MAILTO", "NAP", "SYNC"}));
    EXPECT_EQ(before.value("IKR"), "0");  // a task made by /add copies everything on every run
    EXPECT_TRUE(output.contains(QStringLiteral("only what changed"))) << output.toStdString();

    EXPECT_EQ(call({"set", "IKR", "1"}), 0) << errors.toStdString();
    EXPECT_EQ(call({"set", "sync", "1"}), 0) << errors.toStdString();  // names in any case
    EXPECT_EQ(call({"set", "NAP", "2"}), 0) << errors.toStdString();
    EXPECT_EQ(stored("IKR"), "1");
    EXPECT_EQ(stored("SYNC"), "1");
    EXPECT_EQ(stored("NAP"), "2");
    EXPECT_EQ(listed().value("IKR"), "1");

    // A three-valued option that follows the setting shows the setting's value.
    WriteDword(glngSettingsRoot, SettingsKeyPath(QStringLiteral("Settings")), QStringLiteral("QuickMode"), 1);
    EXPECT_EQ(listed().value("NAP"), "2");
    EXPECT_EQ(call({"unset", "NAP"}), 0);
    EXPECT_EQ(stored("NAP"), "(none)");
    EXPECT_EQ(listed().value("NAP"), "1");

    // The element itself is untouched by all this.
    TaskTable() = cRecordset();
    TaskTable().OpenFile(task, QString::fromLatin1(kTableFileId), kTaskFileVersion);
    TaskTable().Find(QStringLiteral("IdBackup = 1"));
    ASSERT_FALSE(TaskTable().Eof());
    EXPECT_EQ(TaskTable().Fields(QStringLiteral("BackupTo")).toString(), home.file(QStringLiteral("dst/")));
}

TEST_F(TaskCommandTest, AddressAndCommandsGoToThePropertyRow)
{
    EXPECT_EQ(call({"set", "MAILTO", "admin@example.org"}), 0) << errors.toStdString();
    EXPECT_EQ(call({"set", "BEFORE", "mount /mnt/usb"}), 0) << errors.toStdString();
    EXPECT_EQ(call({"set", "AFTER", "umount /mnt/usb"}), 0) << errors.toStdString();
    const QMap<QString, QString> values = listed();
    EXPECT_EQ(values.value("MAILTO"), "admin@example.org");
    EXPECT_EQ(values.value("LOGMAIL"), "1");  // as the dialog's address button does
    EXPECT_EQ(values.value("BEFORE"), "mount /mnt/usb");
    EXPECT_EQ(values.value("AFTER"), "umount /mnt/usb");
    EXPECT_EQ(call({"unset", "BEFORE"}), 0);
    EXPECT_EQ(listed().value("BEFORE"), "");
    EXPECT_EQ(listed().value("AFTER"), "umount /mnt/usb");
}

TEST_F(TaskCommandTest, WrongCallsChangeNothing)
{
    const QByteArray original = ReadWholeFile(task);
    const QList<QStringList> calls = {
        {},
        {"show"},
        {"set", "IKR"},
        {"set", "IKR", "1", "2"},
        {"unset"},
        {"set", "FOO", "1"},
        {"set", "IKR", "2"},
        {"set", "SYNC", "yes"},
        {"set", "NAP", "3"},
        {"set", "LOGMAIL", "-1"},
        {"set", "MAILTO", "not an address"},
        {"set", "MAILTO", "@example.org"},
        {"set", "BEFORE", "rm -rf /\nreboot"},
    };
    for (const QStringList& args : calls) {
        SCOPED_TRACE(args.join(QLatin1Char(' ')).toStdString());
        EXPECT_EQ(call(args), 2);
        EXPECT_EQ(errors.count(QLatin1Char('\n')), 1) << errors.toStdString();
        EXPECT_EQ(ReadWholeFile(task), original);
    }

    task = home.file(QStringLiteral("missing.qvb"));
    EXPECT_EQ(call({"set", "IKR", "1"}), 1);
    EXPECT_FALSE(QFile::exists(task));
}

namespace {

struct stat statOf(const QString& path)
{
    struct stat st {};
    EXPECT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0) << path.toStdString();
    return st;
}

void setOwnerAndMode(const QString& path, uid_t uid, gid_t gid, mode_t mode)
{
    const QByteArray name = QFile::encodeName(path);
    ASSERT_EQ(::chown(name.constData(), uid, gid), 0);
    ASSERT_EQ(::chmod(name.constData(), mode), 0);
}

}  // namespace

// A saved task keeps the mode and the owner of the file it replaces: a task
// kept private for its command lines stays private.
TEST_F(TaskCommandTest, SaveKeepsModeAndOwnerOfTheTaskFile)
{
    struct Case { mode_t mode; bool otherOwner; };
    const Case cases[] = {{0600, false}, {0640, false}, {0644, false}, {0660, false}, {0600, true}, {0640, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(QStringLiteral("mode %1%2").arg(c.mode, 0, 8).arg(c.otherOwner ? " of another user" : "").toStdString());
        if (c.otherOwner && ::geteuid() != 0)
            continue;  // only root can give the task to another user
        const uid_t uid = c.otherOwner ? 65534 : ::geteuid();
        const gid_t gid = c.otherOwner ? 65534 : ::getegid();
        setOwnerAndMode(task, uid, gid, c.mode);
        for (const QStringList& args : {QStringList{"set", "BEFORE", "pg_dump -f /srv/db.sql"}, QStringList{"unset", "BEFORE"}}) {
            ASSERT_EQ(call(args), 0) << errors.toStdString();
            const struct stat st = statOf(task);
            EXPECT_EQ(st.st_mode & 07777, c.mode);
            EXPECT_EQ(st.st_uid, uid);
            EXPECT_EQ(st.st_gid, gid);
        }
        EXPECT_FALSE(QFile::exists(task + QStringLiteral(".b~k")));
    }
}

// A task file without write permission for its owner is never rewritten,
// not even by root, who could write it.
TEST_F(TaskCommandTest, ReadOnlyTaskIsRefusedAndLeftAsItWas)
{
    for (const mode_t mode : {mode_t(0400), mode_t(0444), mode_t(0440), mode_t(0500)}) {
        SCOPED_TRACE(QStringLiteral("mode %1").arg(mode, 0, 8).toStdString());
        ASSERT_EQ(::chmod(QFile::encodeName(task).constData(), mode), 0);
        const QByteArray before = ReadWholeFile(task);
        const struct stat old = statOf(task);
        ui.calls.clear();
        EXPECT_EQ(call({"set", "IKR", "1"}), 1);
        EXPECT_TRUE(errors.contains(task)) << errors.toStdString();
        ASSERT_EQ(ui.calls.size(), 1u);
        EXPECT_TRUE(ui.calls[0].text.contains(QStringLiteral("schreibgeschützt"))) << ui.calls[0].text.toStdString();
        EXPECT_EQ(ReadWholeFile(task), before);
        const struct stat now = statOf(task);
        EXPECT_EQ(now.st_ino, old.st_ino);
        EXPECT_EQ(now.st_mode, old.st_mode);
        EXPECT_EQ(QDir(home.path()).entryList({QStringLiteral("nacht*")}, QDir::AllEntries | QDir::Hidden),
                  QStringList{QStringLiteral("nacht.qvb")});
    }
}

// Two shells changing different options of one task at once, and a run
// starting meanwhile: both changes stay, and the run always finds the task.
TEST_F(TaskCommandTest, ChangesFromTwoProcessesAtOnceLoseNothing)
{
    const int n = 60;
    const QString go = home.file(QStringLiteral("go"));
    const QString tool = QStringLiteral(TESSARYN_TOOLS_DIR "/tasksetter");
    QProcess a, b;
    for (QProcess* p : {&a, &b})
        p->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    a.start(tool, {task, "BEFORE", "mount ", QString::number(n), go});
    b.start(tool, {task, "AFTER", "umount ", QString::number(n), go});
    ASSERT_TRUE(a.waitForStarted());
    ASSERT_TRUE(b.waitForStarted());
    WriteWholeFile(go, "go");

    int reads = 0;
    QStringList failedReads;
    const QDeadlineTimer deadline(120000);
    while ((a.state() != QProcess::NotRunning || b.state() != QProcess::NotRunning) && !deadline.hasExpired()) {
        const QString why = readAsARun();
        ++reads;
        if (!why.isEmpty())
            failedReads << why;
        a.waitForFinished(0);
        b.waitForFinished(0);
    }
    for (QProcess* p : {&a, &b}) {
        ASSERT_EQ(p->state(), QProcess::NotRunning);
        EXPECT_EQ(p->exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(p->exitCode(), 0);
    }
    EXPECT_GT(reads, 10);
    EXPECT_TRUE(failedReads.isEmpty()) << failedReads.size() << " of " << reads << " reads failed, the first: "
                                       << failedReads.value(0).toStdString();
    EXPECT_EQ(shown("BEFORE").toStdString(), QStringLiteral("mount %1").arg(n - 1).toStdString());
    EXPECT_EQ(shown("AFTER").toStdString(), QStringLiteral("umount %1").arg(n - 1).toStdString());
}

// A save killed at any moment leaves the task whole under its name: the one
// from before or the one after that save, never none, and the next save works.
TEST_F(TaskCommandTest, KilledSaveLeavesAWholeTask)
{
    const QString tool = QStringLiteral(TESSARYN_TOOLS_DIR "/tasksetter");
    QRandomGenerator random(20261214);
    QStringList broken;
    for (int round = 0; round < 25; ++round) {
        QProcess saver;
        saver.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        saver.start(tool, {task, "BEFORE", QStringLiteral("r%1-").arg(round), "1000000"});
        ASSERT_TRUE(saver.waitForStarted());
        // Until its first save went through, then a moment more.
        const QDeadlineTimer started(20000);
        while (ReadWholeFile(task).contains(QStringLiteral("r%1-").arg(round).toLatin1()) == false
               && !started.hasExpired())
            QThread::msleep(1);
        ASSERT_FALSE(started.hasExpired());
        QThread::usleep(random.bounded(30000));
        ::kill(pid_t(saver.processId()), SIGKILL);
        ASSERT_TRUE(saver.waitForFinished(10000));

        const QString why = readAsARun();
        if (!why.isEmpty()) {
            broken << QStringLiteral("round %1: %2").arg(round).arg(why);
            break;
        }
        const QString before = shown("BEFORE");
        if (!before.startsWith(QStringLiteral("r%1-").arg(round)))
            broken << QStringLiteral("round %1: BEFORE is \"%2\"").arg(round).arg(before);
    }
    EXPECT_TRUE(broken.isEmpty()) << broken.join(QStringLiteral("; ")).toStdString();
    EXPECT_EQ(call({"set", "BEFORE", "mount /mnt"}), 0) << errors.toStdString();
    EXPECT_EQ(shown("BEFORE").toStdString(), "mount /mnt");
}
