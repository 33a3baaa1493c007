// One run of a task at a time, between threads, processes and after a crash.

#include "core/RunLock.h"

#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <gtest/gtest.h>

#include <csignal>
#include <unistd.h>

namespace {

// Each test gets a fresh home with a task file whose folder and file names hold non-ASCII letters,
// so lock paths must handle them.
class RunLockTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        QDir().mkpath(home.file(QStringLiteral("Aufträge")));
        task = home.file(QStringLiteral("Aufträge/täglich.qvb"));
        WriteWholeFile(task, "qvb");
    }
    TempHome home;
    QString task;
};

}  // namespace

TEST_F(RunLockTest, SecondLockOfTheSameTaskIsRefusedByEveryName)
{
    // The symbolic link, the relative path and the path with ./ all name the same file. Each must
    // be refused while first holds the lock, and the refusal names the holder's process id and the
    // name that was asked for.
    const QString link = home.file(QStringLiteral("link.qvb"));
    ASSERT_TRUE(QFile::link(task, link));
    const QString relative = QDir::current().relativeFilePath(task);
    const QString other = home.file(QStringLiteral("Aufträge/wöchentlich.qvb"));
    WriteWholeFile(other, "qvb");

    auto first = std::make_unique<RunLock>(task);
    ASSERT_TRUE(first->acquired()) << qPrintable(first->refusal());
    for (const QString& name : {task, link, relative, home.file(QStringLiteral("Aufträge/./täglich.qvb"))}) {
        SCOPED_TRACE(qPrintable(name));
        const RunLock second(name);
        EXPECT_FALSE(second.acquired());
        EXPECT_EQ(second.holder(), qint64(::getpid()));
        EXPECT_TRUE(second.refusal().contains(QString::number(::getpid()))) << qPrintable(second.refusal());
        EXPECT_TRUE(second.refusal().contains(name)) << qPrintable(second.refusal());
    }
    {
        // A different task in the same folder takes a separate lock.
        const RunLock another(other);
        EXPECT_TRUE(another.acquired());
    }
    // The lock is beside the other program files, not on the task file.
    EXPECT_TRUE(RunLock::LockFile(task).startsWith(home.path()));
    EXPECT_EQ(ReadWholeFile(task), QByteArray("qvb"));

    // Destroying the RunLock releases it, so a lock taken through the link now succeeds.
    first.reset();
    const RunLock again(link);
    EXPECT_TRUE(again.acquired());
    EXPECT_TRUE(RunLock(QString()).acquired());  // a task never saved has no file to lock
}

TEST_F(RunLockTest, AnotherProcessHoldsItUntilItIsKilled)
{
    QProcess holder;
    // The tool prints held once it owns the lock, so reading that line makes sure the lock is
    // taken before the checks.
    holder.start(QStringLiteral(TESSARYN_TOOLS_DIR "/runlockholder"), {task});
    ASSERT_TRUE(holder.waitForStarted());
    ASSERT_TRUE(holder.waitForReadyRead(20000));
    ASSERT_EQ(holder.readLine().trimmed(), QByteArray("held"));

    {
        const RunLock refused(task);
        EXPECT_FALSE(refused.acquired());
        EXPECT_EQ(refused.holder(), holder.processId());
        EXPECT_TRUE(refused.refusal().contains(QString::number(holder.processId()))) << qPrintable(refused.refusal());
    }
    {
        // And the other way round: the process is refused while we hold it.
        // (Released first: kill -9 of the holder.)
        ::kill(pid_t(holder.processId()), SIGKILL);
        // SIGKILL gives the holder no chance to clean up, and taking the lock right afterwards
        // shows that the lock ends with the process.
        ASSERT_TRUE(holder.waitForFinished(20000));
        const RunLock mine(task);
        ASSERT_TRUE(mine.acquired()) << qPrintable(mine.refusal());
        QProcess second;
        second.start(QStringLiteral(TESSARYN_TOOLS_DIR "/runlockholder"), {task});
        ASSERT_TRUE(second.waitForFinished(20000));
        // Roles reversed: the tool exits with 1 and prints this process's id as the holder.
        EXPECT_EQ(second.exitCode(), 1);
        EXPECT_TRUE(second.readAllStandardOutput().contains(QByteArray::number(qint64(::getpid()))));
    }
}
