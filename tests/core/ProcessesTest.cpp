/*
 * Runs real child processes to test the priority and process-control functions against what Linux
 * reports in /proc. The priority test starts a Python child with three threads, then reads each
 * thread's nice value from its stat line and its I/O priority through ioprio_get. The process
 * tests copy /bin/sleep under a random name, so other processes cannot affect the counts. They
 * then time subKillProcesses and subKillProcess against kKillGraceMs. stopChild kills a child that
 * is still running and waits up to five seconds for it.
 */
#include "core/Processes.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include <sys/syscall.h>
#include <unistd.h>

namespace {

// Nice value of a thread: field 19 of its stat line, counted after the
// command name in parentheses (which may hold blanks).
int niceOf(qint64 pid, const QString& tid)
{
    QFile stat(QStringLiteral("/proc/%1/task/%2/stat").arg(pid).arg(tid));
    if (!stat.open(QIODevice::ReadOnly))
        return -100;
    const QByteArray line = stat.readAll();
    // lastIndexOf finds the closing parenthesis of the command even when the name itself contains
    // ")" or blanks. Skipping two characters passes the ") " after it.
    const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
    return fields.size() > 16 ? fields[16].toInt() : -100;  // field 3 is fields[0]
}

int ioprioOf(const QString& tid)
{
    // The raw result holds the class from bit 13 up and the level in the low bits: (2 << 13) | 4
    // is best effort at level 4, and a value shifted right by 13 that equals 3 is the idle class.
    return int(::syscall(SYS_ioprio_get, 1 /* IOPRIO_WHO_PROCESS */, tid.toInt()));
}

QStringList threadsOf(qint64 pid)
{
    return QDir(QStringLiteral("/proc/%1/task").arg(pid)).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
}

void stopChild(QProcess& child)
{
    if (child.state() != QProcess::NotRunning) {
        child.kill();
        child.waitForFinished(5000);
    }
}

}  // namespace

// Priorities are per thread on Linux: every thread of the process changes.
TEST(ProcessesTest, PrioritiesReachEveryThreadOfTheProcess)
{
    QProcess child;
    child.start(QStringLiteral("/usr/bin/python3"),
                {QStringLiteral("-c"),
                 QStringLiteral("import threading, time, sys\n"
                                "for _ in range(2): threading.Thread(target=time.sleep, args=(30,), daemon=True).start()\n"
                                "print('ready', flush=True)\n"
                                "time.sleep(30)\n")});
    ASSERT_TRUE(child.waitForStarted(5000));
    // Waiting for "ready" makes sure both extra threads exist before the task folder is listed:
    // the main thread plus two gives 3.
    ASSERT_TRUE(child.waitForReadyRead(10000));
    const qint64 pid = child.processId();
    const QStringList threads = threadsOf(pid);
    ASSERT_EQ(threads.size(), 3);

    // Every thread must reach nice 19 and the idle I/O class, not only the main thread.
    subSetBackgroundPriority(pid);
    for (const QString& tid : threads) {
        SCOPED_TRACE(tid.toStdString());
        EXPECT_EQ(niceOf(pid, tid), 19);
        EXPECT_EQ(ioprioOf(tid) >> 13, 3);  // idle class
    }

    subSetNormalPriority(pid);
    // Lowering the nice value again needs the privilege; without it the
    // value stays.
    const int expectedNice = ::geteuid() == 0 ? 0 : 19;
    for (const QString& tid : threads) {
        SCOPED_TRACE(tid.toStdString());
        EXPECT_EQ(niceOf(pid, tid), expectedNice);
        // The I/O priority goes back to best effort, level 4, whether or not the test runs as
        // root.
        EXPECT_EQ(ioprioOf(tid), (2 << 13) | 4);  // best effort, level 4
    }
    stopChild(child);
}

TEST(ProcessesTest, CountAndEndProcessesByName)
{
    // A copy of sleep under a name no other process has.
    QTemporaryDir dir;
    const QString name =
        QStringLiteral("tsr-sleep-%1").arg(QRandomGenerator::global()->generate() % 1000000);
    const QString program = dir.filePath(name);
    ASSERT_TRUE(QFile::copy(QStringLiteral("/bin/sleep"), program));
    // The copy gets only owner read and execute permission.
    QFile(program).setPermissions(QFileDevice::ReadOwner | QFileDevice::ExeOwner);

    EXPECT_EQ(fctCountProcesses(name), 0);
    std::vector<std::unique_ptr<QProcess>> children;
    for (int i = 0; i < 2; ++i) {
        children.push_back(std::make_unique<QProcess>());
        children.back()->start(program, {QStringLiteral("30")});
        ASSERT_TRUE(children.back()->waitForStarted(5000));
    }
    // Matching ignores case but needs the whole name: the upper-case form finds both, a name one
    // character shorter finds none, and an empty name finds none.
    EXPECT_EQ(fctCountProcesses(name.toUpper()), 2);
    EXPECT_EQ(fctCountProcesses(name.left(name.size() - 1)), 0);
    EXPECT_EQ(fctCountProcesses(QString()), 0);

    QElapsedTimer clock;
    clock.start();
    subKillProcesses(name);
    for (auto& child : children) {
        EXPECT_TRUE(child->waitForFinished(5000));
        // A child ended by a signal reports CrashExit rather than a normal exit.
        EXPECT_EQ(child->exitStatus(), QProcess::CrashExit);
    }
    // Both heard SIGTERM: no grace period was waited for.
    EXPECT_LT(clock.elapsed(), kKillGraceMs);
    EXPECT_EQ(fctCountProcesses(name), 0);
}

TEST(ProcessesTest, KillProcessEndsAProcessThatIgnoresSigterm)
{
    struct Case {
        const char* script;
        bool needsGrace;
    };
    const Case cases[] = {
        {"exec sleep 30", false},
        {"trap '' TERM; exec sleep 30", true},  // the ignored signal stays ignored across exec
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.script);
        QProcess child;
        child.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), QString::fromLatin1(c.script)});
        ASSERT_TRUE(child.waitForStarted(5000));
        const qint64 pid = child.processId();
        // Wait until the shell has become sleep.
        for (int i = 0; i < 250 && !QFile::symLinkTarget(QStringLiteral("/proc/%1/exe").arg(pid)).endsWith(QLatin1String("/sleep")); ++i)
            QThread::msleep(20);
        QElapsedTimer clock;
        clock.start();
        subKillProcess(pid);
        const qint64 took = clock.elapsed();
        EXPECT_TRUE(child.waitForFinished(5000));
        EXPECT_EQ(child.exitStatus(), QProcess::CrashExit);
        // When SIGTERM is ignored, the process only ends after the grace period, so the call takes
        // at least kKillGraceMs, less 50 ms of slack. A process that obeys SIGTERM ends before the
        // grace period is up.
        if (c.needsGrace)
            EXPECT_GE(took, kKillGraceMs - 50);
        else
            EXPECT_LT(took, kKillGraceMs);
        stopChild(child);
    }
}
