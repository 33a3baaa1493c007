// What a run does to its destination when the destination has been tampered
// with or the source moves under it: links planted in the destination,
// folder permissions, files written to while they are copied, and names
// that look like the copy's own temporary files.

#include "core/AppState.h"
#include "core/Scramble.h"
#include "engine/BackupRun.h"
#include "engine/ZipComponent.h"
#include "fs/FileCopy.h"
#include "storage/TaskDocument.h"

#include "RunFixture.h"
#include "TestSupport.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include <algorithm>
#include <csignal>
#include <initializer_list>

#include <fcntl.h>
#include <sys/ptrace.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace {

QByteArray Native(const QString& path) { return QFile::encodeName(path); }

struct stat LStat(const QString& path)
{
    struct stat st {};
    ::lstat(Native(path).constData(), &st);
    return st;
}

// Runs into a destination with a folder beside it that belongs to no
// backup.
class DestinationSafetyTest : public RunFixture {
protected:
    DestinationSafetyTest() : elsewhere(home.file(QStringLiteral("elsewhere/")))
    {
        QDir().mkpath(elsewhere);
        WriteWholeFile(elsewhere + QStringLiteral("precious.txt"), "not part of any backup");
    }

    QString elsewhere;
};

}  // namespace

// A link in the destination where the copy needs a folder: at the level of a
// source folder, or above the element's folders when the whole path is
// kept; with mirroring and with clearing the destination first. The link
// is replaced by a real folder, the run reports it, and nothing outside the
// destination is written, replaced or deleted.
TEST_F(DestinationSafetyTest, LinksPlantedInTheDestinationAreNeverFollowed)
{
    struct Case {
        const char* name;
        bool keepPath;
        bool clearFirst;
    };
    const Case cases[] = {{"mirror", false, false}, {"whole path", true, false}, {"clear first", false, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QDir(dst).removeRecursively();
        QDir(src).removeRecursively();
        newTask();
        file(QStringLiteral("briefe/brief.txt"), "Lieber Hans");
        file(QStringLiteral("briefe/precious.txt"), "same name as outside, other content");
        element(src, dst, {.preservePath = c.keepPath});
        subSetTaskProperty(QStringLiteral("SYNC"), QStringLiteral("1"));
        if (c.clearFirst)
            subSetTaskProperty(QStringLiteral("DELDEST"), QStringLiteral("1"));

        // The link stands where the copy of "briefe" (or, with the whole
        // path kept, the first folder of the source's path) belongs.
        QString linkAt = dst + QStringLiteral("briefe");
        if (c.keepPath)
            linkAt = dst + src.mid(1).section(QLatin1Char('/'), 0, 0);
        QDir().mkpath(dst);
        ASSERT_EQ(::symlink(Native(elsewhere).constData(), Native(linkAt).constData()), 0);

        run();
        EXPECT_EQ(filesBelow(elsewhere), QStringList{QStringLiteral("precious.txt")});
        EXPECT_EQ(ReadWholeFile(elsewhere + QStringLiteral("precious.txt")), QByteArray("not part of any backup"));
        EXPECT_TRUE(S_ISDIR(LStat(linkAt).st_mode));
        const QString copies = c.keepPath ? dst + src.mid(1) + QStringLiteral("briefe/") : dst + QStringLiteral("briefe/");
        EXPECT_EQ(ReadWholeFile(copies + QStringLiteral("brief.txt")), QByteArray("Lieber Hans"));
        if (!c.clearFirst) {  // clearing removes the link itself, as a link
            EXPECT_TRUE(recorder.has(QStringLiteral("Verknüpfung"))) << recorder.said();
        }

        // A second run, with the link planted again below a folder that is
        // now real: mirroring deletes nothing through it.
        const QString inner = copies + QStringLiteral("sub");
        file(QStringLiteral("briefe/sub/neu.txt"), "neu");
        ASSERT_EQ(::symlink(Native(elsewhere).constData(), Native(inner).constData()), 0);
        run();
        EXPECT_EQ(filesBelow(elsewhere), QStringList{QStringLiteral("precious.txt")});
        EXPECT_EQ(ReadWholeFile(inner + QStringLiteral("/neu.txt")), QByteArray("neu"));
    }
}

TEST_F(DestinationSafetyTest, FoldersGetTheSourcePermissionsAndTimes)
{
    file(QStringLiteral("privat/geheim.txt"), "nur für mich");
    file(QStringLiteral("offen/info.txt"), "für alle");
    ASSERT_EQ(::chmod(Native(src + QStringLiteral("privat")).constData(), 0700), 0);
    ASSERT_EQ(::chmod(Native(src + QStringLiteral("offen")).constData(), 0755), 0);
    ASSERT_EQ(::chmod(Native(src + QStringLiteral("privat/geheim.txt")).constData(), 0600), 0);
    const struct timespec old[2] = {{1500000000, 0}, {1500000000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, Native(src + QStringLiteral("privat")).constData(), old, 0), 0);
    element(src, dst);
    EXPECT_EQ(run().UnattendedExitCode(), 0) << recorder.said();

    const struct stat privat = LStat(dst + QStringLiteral("privat"));
    EXPECT_EQ(privat.st_mode & 07777, 0700u);
    EXPECT_EQ(privat.st_mtim.tv_sec, 1500000000);
    EXPECT_EQ(LStat(dst + QStringLiteral("offen")).st_mode & 07777, 0755u);
    EXPECT_EQ(LStat(dst + QStringLiteral("privat/geheim.txt")).st_mode & 07777, 0600u);

    // With the whole path kept, the folders above the source get theirs too.
    newTask();
    const QString deep = home.file(QStringLiteral("tree/privat/daten/"));
    QDir().mkpath(deep);
    WriteWholeFile(deep + QStringLiteral("a.txt"), "a");
    ASSERT_EQ(::chmod(Native(home.file(QStringLiteral("tree/privat"))).constData(), 0700), 0);
    element(deep, dst, {.preservePath = true});
    EXPECT_EQ(run().UnattendedExitCode(), 0) << recorder.said();
    EXPECT_EQ(LStat(dst + home.file(QStringLiteral("tree/privat")).mid(1)).st_mode & 07777, 0700u);
    EXPECT_EQ(ReadWholeFile(dst + deep.mid(1) + QStringLiteral("a.txt")), QByteArray("a"));
}

// A file written to during the whole run: its copy is made, said to be
// possibly torn, counted, and copied again by the next run although the
// file's size and time did not change since. Plain and packed alike.
TEST_F(DestinationSafetyTest, AFileChangedWhileCopiedIsReportedAndCopiedAgain)
{
    for (const bool zip : {false, true}) {
        SCOPED_TRACE(zip ? "packed" : "plain");
        QDir(dst).removeRecursively();
        newTask();
        const QString busy = src + QStringLiteral("busy.log");
        WriteWholeFile(busy, QByteArray(48 << 20, 'x'));
        element(src, dst, {.zip = zip});
        subSetTaskProperty(QStringLiteral("IKR"), QStringLiteral("1"));

        std::atomic<bool> stop{false};
        std::thread writer([&] {
            const int fd = ::open(Native(busy).constData(), O_WRONLY | O_CLOEXEC);
            while (!stop && fd >= 0) {
                (void)!::pwrite(fd, "y", 1, 0);
                ::usleep(200);
            }
            if (fd >= 0)
                ::close(fd);
        });
        const int code = run().UnattendedExitCode();
        stop = true;
        writer.join();
        EXPECT_EQ(code, 2) << recorder.said();
        EXPECT_TRUE(recorder.has(QStringLiteral("wurde während der Sicherung geändert")));

        // Nothing changes any more; the next run still copies the file.
        const struct timespec same[2] = {{1600000000, 0}, {1600000000, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, Native(busy).constData(), same, 0), 0);
        run();
        EXPECT_EQ(runner->state().miAnzBackupedFiles, 1);
        EXPECT_FALSE(recorder.has(QStringLiteral("wurde während der Sicherung geändert")));
        run();
        EXPECT_EQ(runner->state().miAnzBackupedFiles, 0) << "unchanged now";
        QFile::remove(busy);
    }
}

// Archive mode goes by the state of the source that the last copy recorded.
// A file changed once while it is packed, encrypted or copied as a version
// is reported, and the state recorded is the one the copy started from, so
// the next run backs up the change and the one after finds nothing to do.
TEST_F(DestinationSafetyTest, ArchiveModeBacksUpAgainAFileChangedWhileCopied)
{
    StoreScrambledPassword(QStringLiteral("FTPCRT"), QStringLiteral("geheim"));
    const struct {
        const char* name;
        ElementOptions options;
    } cases[] = {
        {"packed", {.zip = true}},
        {"encrypted", {.encrypted = true}},
        {"versioned", {.versioned = true}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QDir(dst).removeRecursively();
        newTask();
        const QString busy = src + QStringLiteral("busy.log");
        WriteWholeFile(busy, QByteArray(48 << 20, 'x'));
        setTime(busy, 1600000000);
        element(src, dst, c.options);
        property(QStringLiteral("IKR"), QStringLiteral("1"));
        property(QStringLiteral("NAP"), QStringLiteral("1"));

        // One byte rewritten in place while the data are read: the same
        // size, a new time.
        bool changed = false;
        recorder.onData = [&](qint64 done, qint64 total) {
            if (changed || done <= 0 || done >= total)
                return;
            changed = true;
            const int fd = ::open(Native(busy).constData(), O_WRONLY | O_CLOEXEC);
            EXPECT_EQ(::pwrite(fd, "y", 1, 0), 1);
            ::close(fd);
        };
        EXPECT_EQ(run().UnattendedExitCode(), 2) << recorder.said();
        recorder.onData = nullptr;
        ASSERT_TRUE(changed) << "no progress while the file was read";
        EXPECT_TRUE(recorder.has(QStringLiteral("wurde während der Sicherung geändert")));

        run();
        EXPECT_EQ(runner->state().miAnzBackupedFiles, 1) << "the change is backed up. " << recorder.said();
        run();
        EXPECT_EQ(runner->state().miAnzBackupedFiles, 0) << "unchanged now";
        QFile::remove(busy);
    }
}

// Source files whose names look like the copy's temporary files are backed
// up and kept like any other; only a marked leftover of a killed copy is
// cleared away.
TEST_F(DestinationSafetyTest, SourceNamesLikeTemporaryFilesAreBackedUp)
{
    file(QStringLiteral(".qvb-config"), "settings of another program");
    file(QStringLiteral("ordner/.qvb-abcdef"), "also the user's");
    file(QStringLiteral("ordner/x.txt"), "x");
    // A leftover of a killed copy (marked) in the destination goes with the
    // first copy into its folder; the backed-up look-alikes stay.
    QDir().mkpath(dst + QStringLiteral("ordner"));
    const QString leftover = dst + QStringLiteral("ordner/.qvb-Zz9Yy8");
    WriteWholeFile(leftover, "half a copy");
    ASSERT_EQ(::setxattr(Native(leftover).constData(), kTempMarkAttribute, "1", 1, 0), 0);
    element(src, dst);
    subSetTaskProperty(QStringLiteral("SYNC"), QStringLiteral("1"));
    ASSERT_EQ(run().UnattendedExitCode(), 0) << recorder.said();
    EXPECT_EQ(ReadWholeFile(dst + QStringLiteral(".qvb-config")), QByteArray("settings of another program"));
    EXPECT_EQ(filesBelow(dst + QStringLiteral("ordner/")), (QStringList{".qvb-abcdef", "x.txt"}));

    // The next run finds them unchanged and keeps them.
    ASSERT_EQ(run().UnattendedExitCode(), 0);
    EXPECT_EQ(filesBelow(dst + QStringLiteral("ordner/")), (QStringList{".qvb-abcdef", "x.txt"}));
    EXPECT_TRUE(QFileInfo::exists(dst + QStringLiteral(".qvb-config")));

    // Deleted at the source: the look-alike copy goes like any other.
    QFile::remove(src + QStringLiteral(".qvb-config"));
    ASSERT_EQ(run().UnattendedExitCode(), 0);
    EXPECT_FALSE(QFileInfo::exists(dst + QStringLiteral(".qvb-config")));
}

namespace {

// Packs source into target in a child process that is killed with SIGKILL
// when it enters one of the system calls in calls for the first time (traced
// with ptrace). False when the child was not killed there.
bool PackKilledAt(const QString& source, const QString& target, std::initializer_list<long> calls)
{
    const pid_t child = ::fork();
    if (child < 0)
        return false;
    if (child == 0) {
        ::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr);
        ::raise(SIGSTOP);
        try {
            ZipComponent zip;
            zip.addFile(source);
            zip.writeArchive(target);
        } catch (...) {
        }
        ::_exit(0);
    }
    int status = 0;
    if (::waitpid(child, &status, 0) != child || !WIFSTOPPED(status))
        return false;
    ::ptrace(PTRACE_SETOPTIONS, child, nullptr, long(PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL));
    for (;;) {
        if (::ptrace(PTRACE_SYSCALL, child, nullptr, nullptr) != 0 || ::waitpid(child, &status, 0) != child
            || !WIFSTOPPED(status))
            break;
        if (WSTOPSIG(status) != (SIGTRAP | 0x80))
            continue;
        struct __ptrace_syscall_info info {};
        if (::ptrace(PTRACE_GET_SYSCALL_INFO, child, sizeof info, &info) <= 0)
            break;
        if (info.op != PTRACE_SYSCALL_INFO_ENTRY || std::find(calls.begin(), calls.end(), long(info.entry.nr)) == calls.end())
            continue;
        ::kill(child, SIGKILL);
        ::waitpid(child, &status, 0);
        return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
    }
    ::kill(child, SIGKILL);
    ::waitpid(child, &status, 0);
    return false;
}

}  // namespace

// A packed copy killed while its archive is written, or just before the
// archive gets its name, leaves a temporary file in the destination. The
// next run that packs into that folder removes it.
TEST_F(DestinationSafetyTest, WhatAKilledPackedCopyLeftIsRemovedByTheNextRun)
{
    const QString big = src + QStringLiteral("big.log");
    WriteWholeFile(big, QByteArray(4 << 20, 'x'));
    const struct {
        const char* moment;
        std::initializer_list<long> calls;
    } cases[] = {
        {"while the archive is written", {SYS_write}},
#ifdef SYS_rename
        {"just before it gets its name", {SYS_rename, SYS_renameat, SYS_renameat2}},
#else
        {"just before it gets its name", {SYS_renameat, SYS_renameat2}},
#endif
    };
    int number = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.moment);
        // A folder of its own: a process clears a folder once.
        const QString into = home.file(QStringLiteral("killed%1/").arg(++number));
        QDir().mkpath(into);
        ASSERT_TRUE(PackKilledAt(big, into + QStringLiteral("big.log.zip"), c.calls));
        const QStringList left = filesBelow(into);
        ASSERT_EQ(left.size(), 1);
        ASSERT_TRUE(IsCopyTempName(left.at(0))) << left.at(0).toStdString();
        EXPECT_GE(::getxattr(Native(into + left.at(0)).constData(), kTempMarkAttribute, nullptr, 0), 0)
            << "what the killed copy left is marked as such";

        newTask();
        element(src, into, {.zip = true});
        ASSERT_EQ(run().UnattendedExitCode(), 0) << recorder.said();
        EXPECT_EQ(filesBelow(into).join(QLatin1Char('|')).toStdString(), "big.log.zip");
    }
}

// A single file whose destination is its own folder (named as it is or
// through a link) is refused, not copied onto itself and counted.
TEST_F(DestinationSafetyTest, AFileIsNeverBackedUpOntoItself)
{
    file(QStringLiteral("brief.txt"), "Lieber Hans");
    const QString viaLink = home.file(QStringLiteral("same"));
    ASSERT_EQ(::symlink(Native(src).constData(), Native(viaLink).constData()), 0);
    for (const QString& into : {src, viaLink + QStringLiteral("/")}) {
        SCOPED_TRACE(into.toStdString());
        newTask();
        element(src + QStringLiteral("brief.txt"), into);
        EXPECT_EQ(run().UnattendedExitCode(), 1);
        EXPECT_TRUE(recorder.has(QStringLiteral("Zwei gleiche Pfade werden nicht unterstützt"))) << recorder.said();
        EXPECT_EQ(runner->state().miAnzBackupedFiles, 0);
        EXPECT_EQ(ReadWholeFile(src + QStringLiteral("brief.txt")), QByteArray("Lieber Hans"));
        EXPECT_EQ(filesBelow(src), QStringList{QStringLiteral("brief.txt")});
    }
}
