/*
 * Tests the copy routine fctCopyFile, its byte-path form fctCopyFileNative, and helpers for
 * temporary copy files, in-use checks, free space and sync. A copy must carry content, mode,
 * owner, times, extended attributes and ACLs, and it must recreate links without following them.
 * On a cancel, a full disk or a kill it must leave the previous destination file untouched and no
 * temporary file behind. A CopyControl passed to the copy supplies the progress and pausePoint
 * callbacks and the cancel flag, and gets results back in fields such as currentFile,
 * sourceChanged, finishThenStop, copyAborted and driveFullDrive. The FileCopyModes suite runs each
 * test twice, once with unnamed temporary files and once with named ones, switched in SetUp and
 * restored in TearDown. Tests that mount a tmpfs or need root skip or fork when that is not
 * possible.
 */
#include "fs/FileCopy.h"

#include "core/QvError.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>

#include <atomic>
#include <cstring>
#include <functional>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace {

// Converts to the local file-name bytes that the POSIX calls below expect.
QByteArray Native(const QString& path) { return QFile::encodeName(path); }

// Uses lstat, so a link is described itself rather than its target; if the call fails the zeroed
// struct is returned.
struct stat LStat(const QString& path)
{
    struct stat st {};
    ::lstat(Native(path).constData(), &st);
    return st;
}

QByteArray LinkText(const QString& path)
{
    char buffer[4096];
    const ssize_t n = ::readlink(Native(path).constData(), buffer, sizeof buffer);
    return n < 0 ? QByteArray("<none>") : QByteArray(buffer, int(n));
}

QByteArray XattrOf(const QString& path, const char* name)
{
    char buffer[4096];
    const ssize_t n = ::getxattr(Native(path).constData(), name, buffer, sizeof buffer);
    return n < 0 ? QByteArray("<none>") : QByteArray(buffer, int(n));
}

// A POSIX access ACL in the kernel's xattr form: owner rw, user 65534 r,
// group r, mask r, others nothing.
QByteArray SampleAcl()
{
    QByteArray acl;
    // Each value is appended as its raw bytes in host byte order.
    auto u16 = [&](quint16 v) { acl.append(reinterpret_cast<const char*>(&v), 2); };
    auto u32 = [&](quint32 v) { acl.append(reinterpret_cast<const char*>(&v), 4); };
    u32(2);
    u16(0x01), u16(6), u32(0xFFFFFFFF);
    u16(0x02), u16(4), u32(65534);
    u16(0x04), u16(4), u32(0xFFFFFFFF);
    u16(0x10), u16(4), u32(0xFFFFFFFF);
    u16(0x20), u16(0), u32(0xFFFFFFFF);
    return acl;
}

// Each byte is i*131 plus i/4099, kept to 8 bits, so blocks shifted by a copy error would not
// match; for example byte 2 is 262 & 0xFF = 6.
QByteArray Pattern(qint64 size)
{
    QByteArray data(int(size), '\0');
    for (qint64 i = 0; i < size; ++i)
        data[int(i)] = char((i * 131 + i / 4099) & 0xFF);
    return data;
}

void SetTimes(const QString& path, struct timespec atime, struct timespec mtime, int flags = 0)
{
    const struct timespec times[2] = {atime, mtime};
    // With AT_SYMLINK_NOFOLLOW in flags the times are set on a link itself.
    ASSERT_EQ(::utimensat(AT_FDCWD, Native(path).constData(), times, flags), 0);
}

// Answers the interrupted-file question with a fixed answer and counts the questions.
class CancelAnswering : public TestInteraction {
public:
    // The stored answer is returned for every question, and each asked file is recorded in order.
    explicit CancelAnswering(CancelAnswer answer) { cancelAnswer = answer; }
    CancelAnswer cancelBackupQuestion(const QString& file) override
    {
        asked.push_back(file);
        return cancelAnswer;
    }
    std::vector<QString> asked;
};

class FileCopyTest : public ::testing::Test {
protected:
    TempHome home;
    QTemporaryDir dir;
    QString file(const QString& name) const { return dir.filePath(name); }

    // Names in folder, without "." and "..".
    static QStringList Entries(const QString& folder)
    {
        return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                                      QDir::Name);
    }
    static bool HasTempFile(const QString& folder)
    {
        for (const QString& name : Entries(folder))
            if (name.startsWith(QLatin1String(kCopyTempPrefix)))
                return true;
        return false;
    }
    // Returns the number of the QvError thrown, or 0 when the action completes; other exceptions
    // propagate.
    static long ErrorOf(const std::function<void()>& action)
    {
        try {
            action();
        } catch (const QvError& e) {
            return e.number();
        }
        return 0;
    }
};

// The same behaviour with unnamed temporary files (O_TMPFILE) and with named
// ones (file systems without O_TMPFILE).
class FileCopyModes : public FileCopyTest, public ::testing::WithParamInterface<bool> {
protected:
    // A true parameter selects named temporary files.
    void SetUp() override { SetCopyUsesNamedTempFilesForTests(GetParam()); }
    void TearDown() override { SetCopyUsesNamedTempFilesForTests(false); }
};

TEST_P(FileCopyModes, CopyCarriesContentTimesModeAndAttributes)
{
    const QString src = file("source.dat");
    const QString dst = file("copy.dat");
    WriteWholeFile(src, Pattern(300000));
    ASSERT_EQ(::setxattr(Native(src).constData(), "user.origin", "here", 4, 0), 0);
    // Setting the ACL may fail on file systems without ACL support; the ACL checks are then
    // skipped.
    const bool aclSupported =
        ::setxattr(Native(src).constData(), "system.posix_acl_access", SampleAcl().constData(), SampleAcl().size(),
                   0)
        == 0;
    ASSERT_EQ(::chmod(Native(src).constData(), 0444), 0);  // read-only
    SetTimes(src, {1500000000, 111111111}, {1600000000, 987654321});
    WriteWholeFile(dst, "an older copy");
    // The existing copy is read-only and must be replaced all the same.
    ASSERT_EQ(::chmod(Native(dst).constData(), 0444), 0);  // a read-only copy is replaced all the same

    // The second round copies onto a destination that already has the source's mode and times.
    for (int round = 0; round < 2; ++round) {
        ASSERT_TRUE(fctCopyFile(src, dst, false));
        const struct stat s = LStat(src);
        const struct stat d = LStat(dst);
        EXPECT_EQ(d.st_mode, s.st_mode);
        EXPECT_EQ(d.st_uid, s.st_uid);
        EXPECT_EQ(d.st_gid, s.st_gid);
        EXPECT_EQ(d.st_mtim.tv_sec, 1600000000);
        EXPECT_EQ(d.st_mtim.tv_nsec, 987654321);
        EXPECT_EQ(d.st_atim.tv_sec, 1500000000);
        EXPECT_EQ(d.st_atim.tv_nsec, 111111111);
        EXPECT_EQ(XattrOf(dst, "user.origin"), QByteArray("here"));
        if (aclSupported) {
            EXPECT_EQ(XattrOf(dst, "system.posix_acl_access"), XattrOf(src, "system.posix_acl_access"));
            EXPECT_NE(XattrOf(dst, "system.posix_acl_access"), QByteArray("<none>"));
        }
        // Only the two names are present, so no temporary file was left beside the copy.
        EXPECT_EQ(Entries(dir.path()), QStringList({"copy.dat", "source.dat"}));
        // Reading the copy changes its access time: compare the content last.
        EXPECT_EQ(ReadWholeFile(dst), Pattern(300000));
        // s was taken before the copy was read; its unchanged access time shows the copy did not
        // alter the source's.
        EXPECT_EQ(s.st_atim.tv_nsec, 111111111) << "reading the source keeps its access time";
    }
}

TEST_F(FileCopyTest, EmptyFileAndOwnerChangeWhereAllowed)
{
    const QString src = file("empty");
    WriteWholeFile(src, {});
    // As root the source is given another owner, so the copy must set owner and group explicitly;
    // otherwise both already match.
    if (::geteuid() == 0) {
        ASSERT_EQ(::chown(Native(src).constData(), 65534, 65534), 0);
    }
    ASSERT_TRUE(fctCopyFile(src, file("empty.copy"), false));
    EXPECT_EQ(LStat(file("empty.copy")).st_size, 0);
    EXPECT_EQ(LStat(file("empty.copy")).st_uid, LStat(src).st_uid);
    EXPECT_EQ(LStat(file("empty.copy")).st_gid, LStat(src).st_gid);
}

// Names that are not UTF-8 (or hold a newline) keep their bytes.
TEST_F(FileCopyTest, NamesAreCopiedAsBytes)
{
    const QByteArray folder = Native(dir.path()) + "/";
    // 0xE9, 0xFF and a newline are not valid UTF-8 name characters, so these names must travel as
    // bytes.
    const QByteArray src = folder + "caf\xE9\nx.txt";
    const QByteArray dst = folder + "copy-\xE9\xFF";
    const int fd = ::open(src.constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, "odd", 3), 3);
    ::close(fd);
    CopyControl control;
    ASSERT_TRUE(fctCopyFileNative(src, dst, false, control));
    struct stat st {};
    ASSERT_EQ(::stat(dst.constData(), &st), 0);
    EXPECT_EQ(st.st_size, 3);
    EXPECT_FALSE(HasTempFile(dir.path()));
    // QTemporaryDir cannot remove names it cannot decode.
    ::unlink(src.constData());
    ::unlink(dst.constData());
}

// A file system that reports no size (/proc) still gives the whole content.
TEST_F(FileCopyTest, FileWithoutReportedSizeIsCopiedByReading)
{
    const QString src = QStringLiteral("/proc/version");
    // The test relies on a size of 0 being reported while the content is not empty.
    if (LStat(src).st_size != 0)
        GTEST_SKIP() << "/proc reports a size here";
    ASSERT_TRUE(fctCopyFile(src, file("version"), false));
    EXPECT_FALSE(ReadWholeFile(file("version")).isEmpty());
    EXPECT_EQ(ReadWholeFile(file("version")), ReadWholeFile(src));
}

// Progress comes throttled, grows, ends at the size; pause is honoured.
TEST_F(FileCopyTest, LargeFileReportsProgressAndPauses)
{
    // 48 MiB, large enough for several progress calls and pause points.
    const qint64 size = 48LL << 20;
    const QString src = file("big.bin");
    WriteWholeFile(src, Pattern(size));
    std::vector<std::pair<qint64, qint64>> calls;
    std::vector<qint64> callTimes;
    QElapsedTimer clock;
    clock.start();
    int pauses = 0;
    CopyControl control;
    control.progress = [&](qint64 done, qint64 total) {
        calls.emplace_back(done, total);
        callTimes.push_back(clock.elapsed());
    };
    // Each pause point sleeps 12 ms.
    control.pausePoint = [&] {
        ++pauses;
        QThread::msleep(12);
    };
    ASSERT_TRUE(fctCopyFile(src, file("big.copy"), false, control));
    EXPECT_EQ(ReadWholeFile(file("big.copy")), ReadWholeFile(src));
    // At least three progress calls, each with the full size as total and a done value that never
    // falls, ending exactly at the size.
    ASSERT_GE(calls.size(), 3u);
    EXPECT_GE(pauses, 2);
    for (size_t i = 0; i < calls.size(); ++i) {
        EXPECT_EQ(calls[i].second, size);
        if (i > 0) {
            EXPECT_GE(calls[i].first, calls[i - 1].first);
        }
    }
    EXPECT_EQ(calls.back().first, size);
    EXPECT_LT(calls.front().first, size);
    // currentFile names the destination.
    EXPECT_EQ(control.currentFile, file("big.copy"));
}

// The interrupted-file question and its answers.
TEST_P(FileCopyModes, CancelWhileWritingAsksAndKeepsThePreviousCopy)
{
    const QString src = file("big.bin");
    const QString dst = file("big.copy");
    const QByteArray data = Pattern(24LL << 20);
    WriteWholeFile(src, data);

    // For each answer: the error expected, whether the new data reached the destination, the
    // cancel flag afterwards, and whether finishThenStop is set.
    struct Case {
        const char* name;
        CancelAnswer answer;
        bool checkMode;
        long error;
        bool copied;
        bool cancelAfter;
        bool finishThenStop;
    };
    // Discard aborts with UserCancelled; FinishThenStop completes the copy but keeps the flag up;
    // GoOn completes it and lowers the flag; check mode aborts without asking.
    const Case cases[] = {
        {"discard", CancelAnswer::Discard, false, QvErr::UserCancelled, false, true, false},
        {"finish then stop", CancelAnswer::FinishThenStop, false, 0, true, true, true},
        {"continue", CancelAnswer::GoOn, false, 0, true, false, false},
        {"check mode aborts without asking", CancelAnswer::FinishThenStop, true, QvErr::UserCancelled, false, true,
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteWholeFile(dst, "previous good copy");
        CancelAnswering interaction(c.answer);
        // The flag is raised before the copy starts, so the question comes at the first check.
        std::atomic<bool> cancel{true};
        CopyControl control;
        control.cancelRequested = &cancel;
        control.checkMode = c.checkMode;
        EXPECT_EQ(ErrorOf([&] { fctCopyFile(src, dst, false, control); }), c.error);
        EXPECT_EQ(ReadWholeFile(dst), c.copied ? data : QByteArray("previous good copy"));
        EXPECT_FALSE(HasTempFile(dir.path()));
        EXPECT_EQ(cancel.load(), c.cancelAfter);
        EXPECT_EQ(control.finishThenStop, c.finishThenStop);
        // copyAborted is set exactly when the copy ended with UserCancelled.
        EXPECT_EQ(control.copyAborted, c.error == QvErr::UserCancelled);
        if (c.checkMode) {
            EXPECT_TRUE(interaction.asked.empty());
        } else {
            EXPECT_EQ(interaction.asked, std::vector<QString>{dst});
        }
    }
}

// A full destination: 112, the previous copy intact, no temporary file.
TEST_P(FileCopyModes, FullDiskRaises112AndKeepsThePreviousCopy)
{
    const QString mountPoint = file("small");
    ASSERT_TRUE(QDir().mkpath(mountPoint));
    // 256 KiB cannot hold the 1 MiB source, so writing must run out of space.
    TmpfsMount tmpfs(mountPoint, "size=256k");
    if (!tmpfs.mounted())
        GTEST_SKIP() << "cannot mount a tmpfs: " << std::strerror(errno);

    const QString src = file("large.bin");
    WriteWholeFile(src, Pattern(1 << 20));
    const QString dst = mountPoint + "/large.bin";
    WriteWholeFile(dst, "previous good copy");
    CopyControl control;
    // DiskFullWin is the 112 named above; the partial temporary file is removed, so only the old
    // name remains.
    EXPECT_EQ(ErrorOf([&] { fctCopyFile(src, dst, false, control); }), QvErr::DiskFullWin);
    EXPECT_EQ(ReadWholeFile(dst), QByteArray("previous good copy"));
    EXPECT_EQ(Entries(mountPoint), QStringList{"large.bin"});
    EXPECT_FALSE(control.driveFullDrive.isEmpty());
    // Once space is free again the same copy succeeds.
    WriteWholeFile(src, Pattern(100000));
    ASSERT_TRUE(fctCopyFile(src, dst, false));
    EXPECT_EQ(ReadWholeFile(dst), Pattern(100000));
}

// Links are recreated as links, never followed, at the source or the destination.
TEST_P(FileCopyModes, SymbolicLinksAreRecreated)
{
    WriteWholeFile(file("target.txt"), "target");
    // One relative link to an existing file and one that points nowhere; both must be copied as
    // links.
    ASSERT_EQ(::symlink("target.txt", Native(file("link")).constData()), 0);
    ASSERT_EQ(::symlink("nowhere/missing", Native(file("dangling")).constData()), 0);
    // Times are set on the link itself, and the copied link must carry its modification time.
    SetTimes(file("link"), {1400000000, 5}, {1500000000, 7}, AT_SYMLINK_NOFOLLOW);
    ASSERT_TRUE(QDir().mkpath(file("out")));
    // A regular file already at the destination name is replaced by the link.
    WriteWholeFile(file("out/link"), "a regular file is replaced by the link");

    for (const char* name : {"link", "dangling"}) {
        SCOPED_TRACE(name);
        const QString dst = file(QStringLiteral("out/") + name);
        ASSERT_TRUE(fctCopyFile(file(name), dst, false));
        EXPECT_TRUE(S_ISLNK(LStat(dst).st_mode));
        EXPECT_EQ(LinkText(dst), LinkText(file(name)));
    }
    EXPECT_EQ(LStat(file("out/link")).st_mtim.tv_sec, 1500000000);
    EXPECT_EQ(LStat(file("out/link")).st_mtim.tv_nsec, 7);
    EXPECT_EQ(ReadWholeFile(file("target.txt")), QByteArray("target"));

    // A link at the destination is replaced, its target is not written.
    WriteWholeFile(file("victim"), "untouched");
    // out/plain is a link to victim; the copy must replace the link with a regular file instead of
    // writing through it.
    ASSERT_EQ(::symlink(Native(file("victim")).constData(), Native(file("out/plain")).constData()), 0);
    ASSERT_TRUE(fctCopyFile(file("target.txt"), file("out/plain"), false));
    EXPECT_FALSE(S_ISLNK(LStat(file("out/plain")).st_mode));
    EXPECT_EQ(ReadWholeFile(file("out/plain")), QByteArray("target"));
    EXPECT_EQ(ReadWholeFile(file("victim")), QByteArray("untouched"));
    EXPECT_EQ(Entries(file("out")), QStringList({"dangling", "link", "plain"}));
}

// A write lock held elsewhere makes a file "in use".
TEST_F(FileCopyTest, FileWithWriteLockIsInUse)
{
    const QString src = file("locked.db");
    const QString dst = file("locked.copy");
    WriteWholeFile(src, "locked content");
    EXPECT_FALSE(fctIsFileInUse(src));
    EXPECT_FALSE(fctIsFileInUse(file("missing")));

    // Open-file-description locks, flock and a record lock held by another process count as in
    // use; a read lock does not.
    enum class Lock { OpenFileDescription, Flock, RecordLockOfChild, ReadLock };
    for (Lock kind : {Lock::OpenFileDescription, Lock::Flock, Lock::RecordLockOfChild, Lock::ReadLock}) {
        SCOPED_TRACE(int(kind));
        QFile::remove(dst);
        const int fd = ::open(Native(src).constData(), O_RDWR | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        pid_t child = -1;
        struct flock lock {};
        lock.l_whence = SEEK_SET;
        lock.l_type = kind == Lock::ReadLock ? F_RDLCK : F_WRLCK;
        if (kind == Lock::OpenFileDescription || kind == Lock::ReadLock) {
            ASSERT_EQ(::fcntl(fd, F_OFD_SETLK, &lock), 0);
        } else if (kind == Lock::Flock) {
            ASSERT_EQ(::flock(fd, LOCK_EX), 0);
        } else {
            // Record locks do not conflict with locks of the same process, so a child takes the
            // lock, reports success over the pipe, and waits until it is killed.
            int ready[2];
            ASSERT_EQ(::pipe(ready), 0);
            child = ::fork();
            ASSERT_GE(child, 0);
            if (child == 0) {
                const bool locked = ::fcntl(fd, F_SETLK, &lock) == 0;
                (void)!::write(ready[1], locked ? "1" : "0", 1);
                ::pause();
                ::_exit(0);
            }
            char answer = 0;
            ASSERT_EQ(::read(ready[0], &answer, 1), 1);
            ::close(ready[0]);
            ::close(ready[1]);
            ASSERT_EQ(answer, '1');
        }
        const bool inUse = kind != Lock::ReadLock;
        EXPECT_EQ(fctIsFileInUse(src), inUse);
        // In use without permission for open files gives FileInUse, and no destination is created.
        EXPECT_EQ(ErrorOf([&] { fctCopyFile(src, dst, false); }), inUse ? QvErr::FileInUse : 0);
        EXPECT_EQ(QFile::exists(dst), !inUse) << "nothing is written for a file in use";
        // The third argument true allows open files, so the copy goes ahead despite the lock.
        EXPECT_TRUE(fctCopyFile(src, dst, true)) << "open files allowed: copied as they are";
        EXPECT_EQ(ReadWholeFile(dst), QByteArray("locked content"));
        if (child > 0) {
            ::kill(child, SIGKILL);
            ::waitpid(child, nullptr, 0);
        }
        ::close(fd);
        // Closing the descriptor and killing the child release every lock taken above.
        EXPECT_FALSE(fctIsFileInUse(src));
        EXPECT_FALSE(HasTempFile(dir.path()));
    }
}

TEST_P(FileCopyModes, BadSourcesAndDestinationsGiveClearErrors)
{
    ASSERT_TRUE(QDir().mkpath(file("folder")));
    ASSERT_EQ(::mkfifo(Native(file("fifo")).constData(), 0644), 0);
    WriteWholeFile(file("plain"), "plain");
    ASSERT_TRUE(QDir().mkpath(file("out/taken")));

    struct Case {
        const char* name;
        QString source;
        QString destination;
        long error;
    };
    // Error 5 covers a folder, a FIFO or a folder at the destination name, and 53 a missing source
    // or destination folder. A FIFO must be rejected without opening it for reading, which would
    // block without a writer.
    const Case cases[] = {
        {"folder as source", file("folder"), file("out/x"), 5},
        {"fifo as source (must not block)", file("fifo"), file("out/x"), 5},
        {"missing source", file("missing"), file("out/x"), 53},
        {"missing destination folder", file("plain"), file("nowhere/x"), 53},
        {"folder at the destination name", file("plain"), file("out/taken"), 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            fctCopyFile(c.source, c.destination, false);
            ADD_FAILURE() << "no error";
        } catch (const QvError& e) {
            EXPECT_EQ(e.number(), c.error) << e.description().toStdString();
            EXPECT_TRUE(e.description().startsWith("Datei konnte nicht kopiert werden. - ")) << e.description().toStdString();
        }
        EXPECT_EQ(Entries(file("out")), QStringList{"taken"});
        EXPECT_FALSE(HasTempFile(dir.path()));
    }
}

// Without read permission the copy fails with 5. Root reads everything, so
// as root the copy runs in a child with the rights of "nobody".
TEST_F(FileCopyTest, UnreadableSourceIsAccessDenied)
{
    const QString src = file("secret");
    WriteWholeFile(src, "secret");
    ASSERT_EQ(::chmod(Native(src).constData(), 0000), 0);
    const QString out = file("out");
    ASSERT_TRUE(QDir().mkpath(out));
    // The destination folder is writable by anyone and its parent can be entered, so only the
    // source's mode makes the copy fail.
    ASSERT_EQ(::chmod(Native(out).constData(), 0777), 0);
    ASSERT_EQ(::chmod(Native(dir.path()).constData(), 0755), 0);
    auto attempt = [&]() -> long { return ErrorOf([&] { fctCopyFile(src, out + "/secret", false); }); };
    if (::geteuid() != 0) {
        EXPECT_EQ(attempt(), 5);
    } else {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // Exit 2 means dropping rights failed, 1 a wrong result, 0 the expected error 5.
            if (::setgid(65534) != 0 || ::setuid(65534) != 0)
                ::_exit(2);
            ::_exit(attempt() == 5 ? 0 : 1);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0);
    }
    // Nothing was written into the destination folder.
    EXPECT_EQ(Entries(out), QStringList{});
}

// A copy killed in the middle leaves the previous copy as it was, and
// nothing else (with a named temporary file: only that name).
TEST_P(FileCopyModes, KillInTheMiddleKeepsThePreviousCopy)
{
    const QString src = file("big.bin");
    WriteWholeFile(src, Pattern(32LL << 20));
    ASSERT_TRUE(QDir().mkpath(file("out")));
    const QString dst = file("out/big.bin");
    WriteWholeFile(dst, "previous good copy");

    int writing[2];
    ASSERT_EQ(::pipe(writing), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        CopyControl control;
        // The first pause point shows data are being written; the 200 ms sleep keeps the copy
        // running until the kill arrives.
        control.pausePoint = [&] {  // data are being written: tell, then go slowly
            (void)!::write(writing[1], "w", 1);
            QThread::msleep(200);
        };
        try {
            fctCopyFile(src, dst, false, control);
        } catch (...) {
        }
        ::_exit(0);
    }
    ::close(writing[1]);
    char signal = 0;
    // SIGKILL is sent only after the first pause point, so the copy dies while writing.
    ASSERT_EQ(::read(writing[0], &signal, 1), 1);
    ::close(writing[0]);
    ::kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFSIGNALED(status)) << "the copy ended before the kill";
    EXPECT_EQ(ReadWholeFile(dst), QByteArray("previous good copy"));
    const QStringList left = Entries(file("out"));
    // A named temporary file survives the kill and sorts before big.bin; an unnamed one disappears
    // with the process.
    if (GetParam()) {
        ASSERT_EQ(left.size(), 2);
        EXPECT_TRUE(IsCopyTempName(left.at(0))) << left.at(0).toStdString();
        EXPECT_EQ(left.at(1), "big.bin");
    } else {
        EXPECT_EQ(left, QStringList{"big.bin"});
    }

    // The next copy into the folder removes what the killed one left, but
    // not a temporary file that a running copy still holds.
    const QString held = file("out/") + QLatin1String(kCopyTempPrefix) + QStringLiteral("Held01");
    WriteWholeFile(held, "being written");
    ASSERT_EQ(::setxattr(Native(held).constData(), kTempMarkAttribute, "1", 1, 0), 0);
    const int heldFd = ::open(QFile::encodeName(held).constData(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(heldFd, 0);
    ASSERT_EQ(::flock(heldFd, LOCK_EX | LOCK_NB), 0);
    WriteWholeFile(file("small.txt"), "small");
    ASSERT_TRUE(fctCopyFile(file("small.txt"), file("out/small.txt"), false));
    ::close(heldFd);
    // The killed copy's leftover is gone, while the held file is kept.
    EXPECT_EQ(Entries(file("out")),
              (QStringList{QLatin1String(kCopyTempPrefix) + QStringLiteral("Held01"), "big.bin", "small.txt"}));
    EXPECT_EQ(ReadWholeFile(dst), QByteArray("previous good copy"));
}

INSTANTIATE_TEST_SUITE_P(FileCopy, FileCopyModes, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             // Parameter false is named Unnamed and true Named in the test names.
                             return std::string(info.param ? "Named" : "Unnamed");
                         });

TEST_F(FileCopyTest, TempNamesAreRecognised)
{
    // A temporary name is the prefix followed by exactly six characters; five or seven characters,
    // a missing dot, or the prefix inside a longer name do not match.
    EXPECT_TRUE(IsCopyTempName(".qvb-Ab3xY9"));
    EXPECT_FALSE(IsCopyTempName(".qvb-Ab3xY"));
    EXPECT_FALSE(IsCopyTempName("qvb-Ab3xY9x"));
    EXPECT_FALSE(IsCopyTempName("data.qvb-Ab3xY9"));
}

TEST_F(FileCopyTest, FreeSpaceAndSync)
{
    EXPECT_GT(fctGetFreeDiskSpace(dir.path()), 0.0);
    // Free space of a missing folder raises 8098.
    EXPECT_EQ(ErrorOf([&] { fctGetFreeDiskSpace(file("missing/folder")); }), 8098);
    EXPECT_TRUE(SyncFileSystemOf(dir.path()));
    EXPECT_FALSE(SyncFileSystemOf(file("missing")));
}

}  // namespace

namespace {

// Rewrites the first bytes of path (same size) the first time the copy
// checks in, that is while it is reading.
struct ChangeWhileRead {
    QString path;
    bool done = false;
    void operator()()
    {
        // Only the first pause point changes the file, so the copy sees a single change while it
        // reads.
        if (done)
            return;
        done = true;
        // The delay makes the change time differ from the earlier one.
        QThread::msleep(20);  // a new change time, whatever the clock's grain
        QFile f(path);
        if (f.open(QIODevice::ReadWrite)) {
            // Eight bytes are overwritten at the start, so the file keeps its size.
            f.write("CHANGED!");
            f.close();
        }
    }
};

}  // namespace

TEST_P(FileCopyModes, SourceChangedWhileReadGetsATimeThatNeverMatches)
{
    const QString src = file("growing.dat");
    const QString dst = file("out/growing.dat");
    QDir().mkpath(file("out"));
    WriteWholeFile(src, Pattern(20 << 20));
    const struct timespec old[2] = {{1600000000, 0}, {1600000000, 0}};
    // Both source times are set to a fixed value, so a kept time can be told apart from one the
    // copy chose.
    ASSERT_EQ(::utimensat(AT_FDCWD, Native(src).constData(), old, 0), 0);

    ChangeWhileRead change{src};
    CopyControl control;
    control.pausePoint = [&] { change(); };
    ASSERT_TRUE(fctCopyFile(src, dst, true, control));
    ASSERT_TRUE(change.done) << "the copy never checked in while it read";
    // A change during the read sets sourceChanged and gives the copy modification time 0. That
    // time differs from any real source time, so the next comparison sees the file as changed.
    EXPECT_TRUE(control.sourceChanged);
    EXPECT_EQ(LStat(dst).st_mtim.tv_sec, 0);
    EXPECT_FALSE(HasTempFile(file("out")));

    // Unchanged: the source's own time, and no flag.
    CopyControl quiet;
    // The second copy runs without changes, so the copy takes the source's current time.
    ASSERT_TRUE(fctCopyFile(src, dst, true, quiet));
    EXPECT_FALSE(quiet.sourceChanged);
    EXPECT_EQ(LStat(dst).st_mtim.tv_sec, LStat(src).st_mtim.tv_sec);
    EXPECT_EQ(ReadWholeFile(dst), ReadWholeFile(src));
}

TEST_F(FileCopyTest, TemporaryFilesArePrivateAndMarkedAndCopiesAreNot)
{
    QDir().mkpath(file("out"));
    const int dirFd = ::open(Native(file("out")).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(dirFd, 0);
    QByteArray name;
    // The name of the new temporary file is returned through name.
    const int fd = CreateMarkedTempAt(dirFd, name);
    ASSERT_GE(fd, 0);
    EXPECT_TRUE(IsCopyTempName(QFile::decodeName(name)));
    // The file is created readable and writable by the owner only.
    EXPECT_EQ(LStat(file("out/") + QFile::decodeName(name)).st_mode & 07777, 0600u);
    EXPECT_TRUE(IsLeftoverTempAt(dirFd, name.constData()));
    // Once unmarked, a temporary file is no longer treated as a leftover.
    UnmarkTempFile(fd);
    EXPECT_FALSE(IsLeftoverTempAt(dirFd, name.constData()));
    ::close(fd);

    // A backed-up file whose name has the temporary form is not a leftover,
    // and a copy never carries the mark, even from a source that has it.
    const QString lookalike = file(".qvb-config");
    WriteWholeFile(lookalike, "the user's own file");
    ASSERT_EQ(::setxattr(Native(lookalike).constData(), kTempMarkAttribute, "1", 1, 0), 0);
    ASSERT_TRUE(fctCopyFile(lookalike, file("out/.qvb-config"), true));
    // The mark is not copied, so the copy is never taken for a leftover.
    EXPECT_FALSE(IsLeftoverTempAt(dirFd, ".qvb-config"));
    EXPECT_EQ(XattrOf(file("out/.qvb-config"), kTempMarkAttribute), QByteArray("<none>"));
    ::close(dirFd);
}
