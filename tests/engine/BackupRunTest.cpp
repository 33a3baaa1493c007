#include "core/AppState.h"
#include "core/ArchiveState.h"
#include "core/Encoding.h"
#include "core/Registry.h"
#include "core/Scramble.h"
#include "core/RunLock.h"
#include "engine/BackupRun.h"
#include "engine/SourceWalk.h"
#include "fs/BackgroundFlush.h"
#include "fs/FileSystem.h"
#include "fs/LocalFileSystem.h"
#include "storage/TaskDocument.h"

#include "RunFixture.h"
#include "TestSupport.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>

#include <fcntl.h>
#include <linux/capability.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A task with real folders below a fresh TESSARYN_HOME.
class BackupRunTest : public RunFixture {};

}  // namespace

TEST_F(BackupRunTest, CopiesTheTreeWithEmptyFoldersAndLinks)
{
    file(QStringLiteral("a.txt"), "alpha", 1600000000);
    file(QStringLiteral("sub/b.txt"), "beta");
    QDir().mkpath(src + QStringLiteral("empty"));
    ASSERT_EQ(::symlink("a.txt", QFile::encodeName(src + QStringLiteral("link")).constData()), 0);
    ASSERT_EQ(::symlink(QFile::encodeName(home.path()).constData(), QFile::encodeName(src + QStringLiteral("up")).constData()), 0);
    element(src, dst);

    BackupRun& r = run();
    EXPECT_TRUE(r.lastRunSucceeded());
    EXPECT_EQ(r.UnattendedExitCode(), 0);
    EXPECT_EQ(r.state().miAnzBackupedFiles, 4);
    EXPECT_EQ(filesBelow(dst), (QStringList{QStringLiteral("a.txt"), QStringLiteral("empty"), QStringLiteral("link"),
                                            QStringLiteral("sub"), QStringLiteral("sub/b.txt"), QStringLiteral("up")}));
    EXPECT_EQ(ReadWholeFile(dst + QStringLiteral("sub/b.txt")), QByteArray("beta"));
    EXPECT_EQ(QFileInfo(dst + QStringLiteral("a.txt")).lastModified().toSecsSinceEpoch(), 1600000000);
    // Links are copied as links, never followed.
    EXPECT_EQ(QFileInfo(dst + QStringLiteral("link")).symLinkTarget(), dst + QStringLiteral("a.txt"));
    EXPECT_TRUE(QFileInfo(dst + QStringLiteral("up")).isSymLink());
    EXPECT_TRUE(recorder.has(QStringLiteral("abgeschlossen")));
}

TEST_F(BackupRunTest, WholeSourcePathIsKeptBelowTheDestination)
{
    file(QStringLiteral("a.txt"), "alpha");
    element(src, dst, {.preservePath = true});
    run();
    QString relative = src;
    relative.remove(0, 1);
    EXPECT_EQ(ReadWholeFile(dst + relative + QStringLiteral("a.txt")), QByteArray("alpha"));
}

TEST_F(BackupRunTest, IncrementalRunCopiesOnlyChangedFiles)
{
    file(QStringLiteral("a.txt"), "alpha", 1600000000);
    file(QStringLiteral("b.txt"), "beta", 1600000000);
    element(src, dst);
    subSetTaskProperty(QStringLiteral("IKR"), QStringLiteral("1"));
    EXPECT_EQ(run().state().miAnzBackupedFiles, 2);
    EXPECT_EQ(run().state().miAnzBackupedFiles, 0);
    file(QStringLiteral("b.txt"), "beta, longer", 1600000100);
    BackupRun& r = run();
    EXPECT_EQ(r.state().miAnzBackupedFiles, 1);
    EXPECT_EQ(r.state().filesChecked, 2);
    EXPECT_EQ(ReadWholeFile(dst + QStringLiteral("b.txt")), QByteArray("beta, longer"));
    // Without IKR every run is a full backup.
    subSetTaskProperty(QStringLiteral("IKR"), QStringLiteral("0"));
    EXPECT_EQ(run().state().miAnzBackupedFiles, 2);
}

TEST_F(BackupRunTest, ChangeRuleByTimeAndSize)
{
    // A different size is always a change. The destination's time
    // resolution decides how close two times may be and still count as
    // one: exact here (ext4, which keeps nanoseconds), two seconds on FAT,
    // whole seconds on a share that rounds fractions. Exactly an hour apart
    // (daylight saving) counts as the same time only for equal sizes.
    constexpr long kSourceNs = 123456789;
    struct Case {
        const char* name;
        qint64 copyOffset;
        long copyNs;
        QByteArray copy;
        bool unchanged;        // here: nanoseconds kept
        bool unchangedOnFat;   // resolution 2 s, no fractions
        bool unchangedCoarse;  // resolution 0, fractions not kept
    };
    const Case cases[] = {
        {"equal times, same size", 0, kSourceNs, "12345", true, true, true},
        {"equal times, other size", 0, kSourceNs, "longer content", false, false, false},
        {"equal times, one byte more", 0, kSourceNs, "123456", false, false, false},
        {"same second, other fraction", 0, 5, "12345", false, true, true},
        {"same second, copy stamped to the second", 0, 0, "12345", true, true, true},
        {"3600 s apart, same size", 3600, kSourceNs, "12345", true, true, true},
        {"3600 s apart, other size", 3600, kSourceNs, "longer content", false, false, false},
        {"3600 s apart, other fraction", 3600, 7, "12345", false, true, true},
        {"1 s apart, same size", 1, kSourceNs, "12345", false, true, false},
        {"2 s apart, same size", -2, kSourceNs, "12345", false, true, false},
        {"2 s apart, other size", 2, kSourceNs, "123456", false, false, false},
        {"3 s apart, same size", 3, kSourceNs, "12345", false, false, false},
        {"20 s apart, same size", 20, kSourceNs, "12345", false, false, false},
        {"40 s apart, same size", 40, kSourceNs, "12345", false, false, false},
        {"3599 s apart, same size", 3599, kSourceNs, "12345", false, false, false},
    };
    file(QStringLiteral("f"), "12345");
    const QByteArray sourcePath = QFile::encodeName(src + QStringLiteral("f"));
    const struct timespec sourceTimes[2] = {{1700000000, kSourceNs}, {1700000000, kSourceNs}};
    ASSERT_EQ(::utimensat(AT_FDCWD, sourcePath.constData(), sourceTimes, 0), 0);
    QDir().mkpath(dst);
    ASSERT_TRUE(DestinationKeepsSubSeconds(QFile::encodeName(dst))) << "the test folder is expected on ext4 or tmpfs";
    struct stat source {};
    ASSERT_EQ(::stat(sourcePath.constData(), &source), 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString copy = dst + QStringLiteral("f");
        WriteWholeFile(copy, c.copy);
        const struct timespec times[2] = {{1700000000 + c.copyOffset, c.copyNs}, {1700000000 + c.copyOffset, c.copyNs}};
        ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(copy).constData(), times, 0), 0);
        EXPECT_EQ(fctLocalFileIstGleich(sourcePath, QFile::encodeName(copy)), c.unchanged);
        struct stat copied {};
        ASSERT_EQ(::stat(QFile::encodeName(copy).constData(), &copied), 0);
        EXPECT_EQ(SameByTimeAndSize(source, copied, 0, true), c.unchanged);
        EXPECT_EQ(SameByTimeAndSize(source, copied, 2, false), c.unchangedOnFat);
        EXPECT_EQ(SameByTimeAndSize(source, copied, 0, false), c.unchangedCoarse);
    }
    EXPECT_FALSE(fctLocalFileIstGleich(sourcePath, QFile::encodeName(dst + QStringLiteral("missing"))));

    // FAT-like file systems by their type number; this temporary folder is none.
    EXPECT_EQ(TimeResolutionOfFileSystem(0x4d44), 2);      // vfat, msdos
    EXPECT_EQ(TimeResolutionOfFileSystem(0x2011BAB0), 2);  // exfat
    EXPECT_EQ(TimeResolutionOfFileSystem(0xEF53), 0);      // ext2/3/4
    EXPECT_EQ(TimeResolutionOfFileSystem(0x01021994), 0);  // tmpfs
    EXPECT_EQ(DestinationTimeResolution(QFile::encodeName(dst)), 0);
    // Fractions are compared only where copies keep them exactly.
    EXPECT_TRUE(FileSystemKeepsSubSeconds(0xEF53));
    EXPECT_TRUE(FileSystemKeepsSubSeconds(0x58465342));  // XFS
    EXPECT_FALSE(FileSystemKeepsSubSeconds(0x4d44));
    EXPECT_FALSE(FileSystemKeepsSubSeconds(0xFF534D42));  // CIFS, 100 ns steps
    EXPECT_FALSE(FileSystemKeepsSubSeconds(0x6969));      // NFS
    EXPECT_FALSE(FileSystemKeepsSubSeconds(0x65735546));  // FUSE
}

TEST_F(BackupRunTest, CopiesDeletedAfterTheirFolderWasReadAreCopiedAgain)
{
    // The destination's folder is read beside the walk. Its copies are
    // deleted once the first file was compared from that reading: copies
    // already compared and copies still to come are both gone, in a folder
    // of a few files and in one of many, plain and zipped.
    struct Case {
        const char* name;
        int files;
        bool zip;
    };
    const Case cases[] = {{"a few files", 3, false}, {"many files", 40, false}, {"zipped files", 5, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        newTask();
        const QString sub = QString::fromLatin1(c.name).replace(QLatin1Char(' '), QLatin1Char('_'));
        const QString from = src + sub + QLatin1Char('/');
        const QString to = dst + sub + QLatin1Char('/');
        for (int i = 0; i < c.files; ++i)
            file(sub + QStringLiteral("/f%1.txt").arg(i), "content", 1700000000);
        ElementOptions options;
        options.zip = c.zip;
        element(from, to, options);
        property(QStringLiteral("IKR"), QStringLiteral("1"));  // later runs copy changed files only
        ASSERT_EQ(run().state().miAnzBackupedFiles, c.files) << recorder.said();
        recorder.onProgress = [&](qint64 done) {
            if (done != 2)
                return;
            for (const QString& name : QDir(to).entryList(QDir::Files))
                QFile::remove(to + name);
        };
        BackupRun& r = run();
        recorder.onProgress = nullptr;
        EXPECT_EQ(r.UnattendedExitCode(), 0) << recorder.said();
        EXPECT_EQ(r.state().miAnzBackupedFiles, c.files) << recorder.said();
        EXPECT_EQ(QDir(to).entryList(QDir::Files).size(), c.files);
        if (c.zip) {
            EXPECT_TRUE(QFileInfo::exists(to + QStringLiteral("f0.txt.zip")));
        }
        // Nothing deleted: nothing copied.
        EXPECT_EQ(run().state().miAnzBackupedFiles, 0) << recorder.said();
    }
}

TEST_F(BackupRunTest, ASameSizeChangeSecondsLaterIsBackedUp)
{
    file(QStringLiteral("notes.txt"), "first", 1700000000);
    element(src, dst);
    subSetTaskProperty(QStringLiteral("IKR"), QStringLiteral("1"));
    ASSERT_EQ(run().state().miAnzBackupedFiles, 1);
    file(QStringLiteral("notes.txt"), "fixed", 1700000020);
    BackupRun& r = run();
    EXPECT_EQ(r.state().miAnzBackupedFiles, 1);
    EXPECT_EQ(ReadWholeFile(dst + QStringLiteral("notes.txt")), QByteArray("fixed"));
    EXPECT_EQ(run().state().miAnzBackupedFiles, 0);
}

TEST_F(BackupRunTest, ASourceNamedThroughALinkIsWalkedAndKeepsTheNamedPath)
{
    // The user names a link to a folder: its files are backed up, with or
    // without a final "/"; links inside it stay links; a copy that keeps
    // the whole path lies below the name the user gave, not the target.
    const QString real = home.file(QStringLiteral("real/"));
    QDir().mkpath(real + QStringLiteral("sub"));
    WriteWholeFile(real + QStringLiteral("photo.jpg"), "jpeg");
    WriteWholeFile(real + QStringLiteral("sub/inner.txt"), "inner");
    ASSERT_EQ(::symlink("photo.jpg", QFile::encodeName(real + QStringLiteral("alias")).constData()), 0);
    const QString named = home.file(QStringLiteral("Bilder"));
    ASSERT_EQ(::symlink(QFile::encodeName(real).constData(), QFile::encodeName(named).constData()), 0);

    struct Case { const char* name; QString source; bool preservePath; QString copies; };
    QString namedRelative = named + QLatin1Char('/');
    namedRelative.remove(0, 1);
    const Case cases[] = {
        {"without a final slash", named, false, QString()},
        {"with a final slash", named + QLatin1Char('/'), false, QString()},
        {"keeping the whole path", named, true, namedRelative},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QDir(dst).removeRecursively();
        newTask();
        element(c.source, dst, {.preservePath = c.preservePath});
        BackupRun& r = run();
        EXPECT_EQ(r.UnattendedExitCode(), 0);
        const QString copies = dst + c.copies;
        EXPECT_FALSE(QFileInfo(copies.chopped(1)).isSymLink());
        EXPECT_FALSE(QFileInfo(copies + QStringLiteral("photo.jpg")).isSymLink());
        EXPECT_EQ(ReadWholeFile(copies + QStringLiteral("photo.jpg")), QByteArray("jpeg"))
            << filesBelow(dst).join(QLatin1Char(',')).toStdString();
        EXPECT_EQ(ReadWholeFile(copies + QStringLiteral("sub/inner.txt")), QByteArray("inner"));
        EXPECT_TRUE(QFileInfo(copies + QStringLiteral("alias")).isSymLink());
        EXPECT_FALSE(QFileInfo(dst + QStringLiteral("Bilder")).isSymLink());
    }

    // A link to the destination itself is the destination.
    newTask();
    const QString toDest = home.file(QStringLiteral("toDest"));
    ASSERT_EQ(::symlink(QFile::encodeName(dst).constData(), QFile::encodeName(toDest).constData()), 0);
    element(toDest, dst);
    EXPECT_EQ(run().UnattendedExitCode(), 1);
    EXPECT_TRUE(recorder.has(QStringLiteral("derselbe")));
}

TEST_F(BackupRunTest, AFailedFlushAtTheEndFailsTheRunNamingTheDestination)
{
    file(QStringLiteral("a.txt"), "alpha");
    element(src, dst);
    QStringList flushed;
    SetDestinationSync([&flushed](const QString& destination) {
        flushed << destination;
        errno = EIO;
        return false;
    });
    BackupRun& r = run();
    SetDestinationSync(nullptr);
    EXPECT_EQ(flushed, QStringList{dst});
    EXPECT_EQ(r.UnattendedExitCode(), 1);
    EXPECT_FALSE(r.lastRunSucceeded());
    bool named = false;
    for (const RunMessage& m : recorder.messages)
        named = named || (m.symbol == RunMessage::Symbol::Stop && m.text.contains(dst)
                          && m.text.contains(QString::fromLocal8Bit(std::strerror(EIO))));
    EXPECT_TRUE(named);
    EXPECT_TRUE(recorder.has(QStringLiteral("konnte nicht abgeschlossen werden")));

    // The real flush of this destination succeeds.
    file(QStringLiteral("b.txt"), "beta");
    BackupRun& again = run();
    EXPECT_EQ(again.UnattendedExitCode(), 0);
    EXPECT_TRUE(again.lastRunSucceeded());
}

namespace {

// The copies below folder whose time is the one no source carries: written
// while a flush failed.
QStringList CopiesNotBackedUp(const QString& folder)
{
    QStringList out;
    for (const QString& name : QDir(folder).entryList(QDir::Files)) {
        struct stat st {};
        if (::lstat(QFile::encodeName(folder + name).constData(), &st) == 0 && st.st_mtim.tv_sec == 0
            && st.st_mtim.tv_nsec == 0)
            out << name;
    }
    return out;
}

bool SaysFlushFailed(const RunRecorder& recorder, const QString& destination)
{
    for (const RunMessage& m : recorder.messages)
        if (m.symbol == RunMessage::Symbol::Stop && m.text.contains(destination)
            && m.text.contains(QStringLiteral("nicht vollständig auf den Datenträger")))
            return true;
    return false;
}

// Replaces the flush of written data for the life of the scope.
struct FlushScope {
    explicit FlushScope(BackgroundFlush::Sync sync) { BackgroundFlush::SetSyncForTests(std::move(sync)); }
    ~FlushScope() { BackgroundFlush::SetSyncForTests(nullptr); }
};

}  // namespace

TEST_F(BackupRunTest, AFailedFlushDuringTheRunFailsItAndItsCopiesAreCopiedAgain)
{
    // The flush of what the run wrote fails: every flush, or only the one
    // started after the first 64 MB while the last succeeds. The copies
    // written since the last good flush are not taken for backed up.
    constexpr int kMB = 1 << 20;
    struct Case {
        const char* name;
        int files;
        int size;
        int failingFlushes;  // the first ones
        int lostAtLeast;
        int lostAtMost;
    };
    const Case cases[] = {
        {"every flush fails", 3, 1000, 1000, 3, 3},
        {"the flush during the run fails", 5, 16 * kMB, 1, 4, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        newTask();
        const QString from = src + QString::number(c.files) + QLatin1Char('/');
        const QString to = dst + QString::number(c.files) + QLatin1Char('/');
        for (int i = 0; i < c.files; ++i)
            file(QString::number(c.files) + QStringLiteral("/f%1.bin").arg(i), QByteArray(c.size, char('a' + i)),
                 1700000000 + i);
        element(from, to);
        property(QStringLiteral("IKR"), QStringLiteral("1"));
        int flushes = 0;
        {
            FlushScope failing([&](int fd) {
                if (++flushes > c.failingFlushes)
                    return ::syncfs(fd);
                errno = EIO;
                return -1;
            });
            BackupRun& r = run();
            EXPECT_EQ(r.UnattendedExitCode(), 1) << recorder.said();
            EXPECT_FALSE(r.lastRunSucceeded());
            EXPECT_TRUE(SaysFlushFailed(recorder, to)) << recorder.said();
        }
        EXPECT_GE(flushes, 1);
        const QStringList lost = CopiesNotBackedUp(to);
        EXPECT_GE(lost.size(), c.lostAtLeast) << lost.join(',').toStdString();
        EXPECT_LE(lost.size(), c.lostAtMost) << lost.join(',').toStdString();

        // With a disk that takes them, exactly those are copied again.
        BackupRun& again = run();
        EXPECT_EQ(again.UnattendedExitCode(), 0) << recorder.said();
        EXPECT_EQ(again.state().miAnzBackupedFiles, lost.size());
        EXPECT_TRUE(CopiesNotBackedUp(to).isEmpty());
        for (int i = 0; i < c.files; ++i)
            EXPECT_EQ(QFileInfo(to + QStringLiteral("f%1.bin").arg(i)).lastModified().toSecsSinceEpoch(),
                      1700000000 + i);
    }
}

TEST_F(BackupRunTest, CopiesOfEveryKindLostByAFailedFlushAreCopiedAgain)
{
    // Packed, encrypted and versioned copies are written by the run itself,
    // not by the destination's copy; a plain copy is too when it is
    // verified. A failed flush covers them all, and with the archive rule
    // (NAP) the archive record must not say "backed up" either.
    StoreScrambledPassword(QStringLiteral("FTPCRT"), QStringLiteral("geheim"));
    struct Case {
        const char* name;
        ElementOptions options;
        bool archiveRule;
        bool verify;
        const char* suffix;  // of the copies' names
    };
    ElementOptions zip;
    zip.zip = true;
    ElementOptions encrypted;
    encrypted.encrypted = true;
    ElementOptions versioned;
    versioned.versioned = true;
    const Case cases[] = {
        {"zipped", zip, false, false, ".zip"},
        {"encrypted", encrypted, false, false, ".zip"},
        {"versioned", versioned, false, false, ""},
        {"plain, verified", {}, false, true, ""},
        {"plain, archive rule", {}, true, false, ""},
        {"zipped, archive rule", zip, true, false, ".zip"},
    };
    constexpr int kFiles = 3;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        newTask();
        const QString sub = QString::fromLatin1(c.name).replace(QLatin1Char(' '), QLatin1Char('_'));
        const QString from = src + sub + QLatin1Char('/');
        const QString to = dst + sub + QLatin1Char('/');
        for (int i = 0; i < kFiles; ++i)
            file(sub + QStringLiteral("/f%1.bin").arg(i), QByteArray(1000, char('a' + i)), 1700000000 + i);
        element(from, to, c.options);
        property(QStringLiteral("IKR"), QStringLiteral("1"));
        if (c.archiveRule)
            property(QStringLiteral("NAP"), QStringLiteral("1"));
        if (c.verify)
            property(QStringLiteral("CHK"), QStringLiteral("1"));
        {
            FlushScope failing([](int) {
                errno = EIO;
                return -1;
            });
            BackupRun& r = run();
            EXPECT_EQ(r.UnattendedExitCode(), 1) << recorder.said();
            EXPECT_TRUE(SaysFlushFailed(recorder, to)) << recorder.said();
            EXPECT_EQ(r.state().miAnzBackupedFiles, kFiles);
        }
        EXPECT_EQ(CopiesNotBackedUp(to).size(), kFiles) << QDir(to).entryList(QDir::Files).join(',').toStdString();

        // With a disk that takes them, all of them are copied again, once.
        BackupRun& again = run();
        EXPECT_EQ(again.UnattendedExitCode(), 0) << recorder.said();
        EXPECT_EQ(again.state().miAnzBackupedFiles, kFiles) << recorder.said();
        EXPECT_TRUE(CopiesNotBackedUp(to).isEmpty());
        for (int i = 0; i < kFiles; ++i)
            EXPECT_TRUE(QFileInfo::exists(to + QStringLiteral("f%1.bin").arg(i) + QLatin1String(c.suffix)));
        EXPECT_EQ(run().state().miAnzBackupedFiles, 0) << recorder.said();
    }
}

namespace {

// Runs a shell command line with the system folders on the path; its exit
// code, -1 when it did not end within a minute (then killed).
int Shell(const QString& line, QString* output = nullptr)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), QStringLiteral("PATH=/usr/sbin:/sbin:$PATH; ") + line});
    if (!p.waitForFinished(60000)) {
        p.kill();
        p.waitForFinished(10000);
        return -1;
    }
    if (output)
        *output = QString::fromLocal8Bit(p.readAll());
    return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
}

// An ext4 file system whose disk fails when data are written back: its
// image lies on a tmpfs too small for what is written into it. Unmounted
// (both) when it goes, lazily when a plain unmount does not succeed.
class FailingDisk {
public:
    explicit FailingDisk(const QString& base)
        : space_(base + QStringLiteral("space")), folder_(base + QStringLiteral("disk"))
    {
        QDir().mkpath(space_);
        QDir().mkpath(folder_);
    }
    ~FailingDisk()
    {
        if (diskMounted_ && Shell(QStringLiteral("umount '%1'").arg(folder_)) != 0)
            Shell(QStringLiteral("umount -l '%1'").arg(folder_));
        if (spaceMounted_ && Shell(QStringLiteral("umount '%1'").arg(space_)) != 0)
            Shell(QStringLiteral("umount -l '%1'").arg(space_));
    }
    FailingDisk(const FailingDisk&) = delete;
    FailingDisk& operator=(const FailingDisk&) = delete;

    // False with the reason when it could not be made.
    bool make(QString* why)
    {
        QString out;
        spaceMounted_ = Shell(QStringLiteral("mount -t tmpfs -o size=16m tmpfs '%1'").arg(space_), &out) == 0;
        if (!spaceMounted_) {
            *why = QStringLiteral("tmpfs: ") + out;
            return false;
        }
        const QString image = space_ + QStringLiteral("/image");
        if (Shell(QStringLiteral("truncate -s 256M '%1' && mkfs.ext4 -q -N 64 -O ^has_journal "
                                 "-E lazy_itable_init=0,nodiscard '%1'")
                      .arg(image),
                  &out)
            != 0) {
            *why = QStringLiteral("mkfs: ") + out;
            return false;
        }
        diskMounted_ = Shell(QStringLiteral("mount -o loop,errors=continue '%1' '%2'").arg(image, folder_), &out) == 0;
        if (!diskMounted_)
            *why = QStringLiteral("mount: ") + out;
        return diskMounted_;
    }
    // The disk gets the room it lacked: write-backs succeed from now on.
    bool heal() { return Shell(QStringLiteral("mount -o remount,size=1g '%1'").arg(space_)) == 0; }
    QString folder() const { return folder_ + QLatin1Char('/'); }

private:
    QString space_, folder_;
    bool spaceMounted_ = false;
    bool diskMounted_ = false;
};

}  // namespace

TEST_F(BackupRunTest, AWriteBackErrorOfTheDiskFailsTheRunAndItsCopiesAreCopiedAgain)
{
    // The disk fails once the run has written more than the 64 MB after
    // which the first flush starts.
    if (::geteuid() != 0)
        GTEST_SKIP() << "mounting a failing disk (a loop device on a full tmpfs) needs root";
    if (Shell(QStringLiteral("losetup -f")) != 0)
        GTEST_SKIP() << "no free loop device";
    FailingDisk disk(home.file(QStringLiteral("failing/")));
    QString why;
    ASSERT_TRUE(disk.make(&why)) << why.toStdString();
    constexpr int kFiles = 5;
    for (int i = 0; i < kFiles; ++i)
        file(QStringLiteral("f%1.bin").arg(i), QByteArray(14 << 20, char('a' + i)), 1700000000 + i);
    const QString to = disk.folder() + QStringLiteral("Sicherung/");
    element(src, to);
    property(QStringLiteral("IKR"), QStringLiteral("1"));

    BackupRun& first = run();
    EXPECT_EQ(first.UnattendedExitCode(), 1) << recorder.said();
    EXPECT_TRUE(SaysFlushFailed(recorder, to)) << recorder.said();
    EXPECT_EQ(CopiesNotBackedUp(to).size(), kFiles);

    // Still failing: copied again, and failed again.
    BackupRun& second = run();
    EXPECT_EQ(second.state().miAnzBackupedFiles, kFiles) << recorder.said();
    EXPECT_EQ(second.UnattendedExitCode(), 1) << recorder.said();

    ASSERT_TRUE(disk.heal());
    BackupRun& healed = run();
    EXPECT_EQ(healed.state().miAnzBackupedFiles, kFiles) << recorder.said();
    EXPECT_EQ(healed.UnattendedExitCode(), 0) << recorder.said();
    EXPECT_TRUE(CopiesNotBackedUp(to).isEmpty());
    for (int i = 0; i < kFiles; ++i)
        EXPECT_TRUE(ReadWholeFile(to + QStringLiteral("f%1.bin").arg(i)) == QByteArray(14 << 20, char('a' + i)));
    EXPECT_EQ(run().state().miAnzBackupedFiles, 0) << recorder.said();
}

TEST_F(BackupRunTest, ArchiveBitRuleSkipsFilesBackedUpBefore)
{
    file(QStringLiteral("a.txt"), "alpha");
    element(src, dst);
    subSetTaskProperty(QStringLiteral("NAP"), QStringLiteral("1"));
    subSetTaskProperty(QStringLiteral("IKR"), QStringLiteral("1"));
    EXPECT_EQ(run().state().miAnzBackupedFiles, 1);
    QFile::remove(dst + QStringLiteral("a.txt"));  // the copy is gone, but the source's attribute is clear
    EXPECT_EQ(run().state().miAnzBackupedFiles, 0);
    file(QStringLiteral("a.txt"), "alpha, changed");
    EXPECT_EQ(run().state().miAnzBackupedFiles, 1);
    // ANZ keeps the attribute: the file is copied every time.
    subSetTaskProperty(QStringLiteral("ANZ"), QStringLiteral("1"));
    file(QStringLiteral("a.txt"), "alpha, again");
    EXPECT_EQ(run().state().miAnzBackupedFiles, 1);
    EXPECT_EQ(run().state().miAnzBackupedFiles, 1);
}

TEST_F(BackupRunTest, ExclusionsAndPatterns)
{
    file(QStringLiteral("keep.doc"), "d");
    file(QStringLiteral("skip.tmp"), "t");
    file(QStringLiteral("notes.txt"), "n");
    file(QStringLiteral("Temp/x.doc"), "x");
    file(QStringLiteral("sub/y.DOC"), "y");
    WriteText(glngSettingsRoot, SettingsKeyPath(QStringLiteral("Settings")), QStringLiteral("ExcludedFiles"),
              QStringLiteral("|*.tmp"));
    element(src + QStringLiteral("*.doc"), dst);
    TaskTable().AddNew();
    TaskTable().SetField(QStringLiteral("IdBackup"), kTaskExclusionRowId);
    TaskTable().SetField(QStringLiteral("BackupFrom"), QStringLiteral("*/Temp/*"));
    run();
    EXPECT_EQ(filesBelow(dst), (QStringList{QStringLiteral("keep.doc"), QStringLiteral("sub"),
                                            QStringLiteral("sub/y.DOC")}));
}

TEST_F(BackupRunTest, ElementsThatCannotRunAreReportedAndTheOthersRun)
{
    file(QStringLiteral("a.txt"), "alpha");
    element(home.file(QStringLiteral("missing")), dst);
    element(src, QString());
    element(src, src);
    element(src, dst);
    BackupRun& r = run();
    EXPECT_TRUE(recorder.has(QStringLiteral("kann nicht gefunden werden")));
    EXPECT_TRUE(recorder.has(QStringLiteral("Kein Sicherungs-Ziel")));
    EXPECT_TRUE(recorder.has(QStringLiteral("derselbe")));
    bool typeTwo = false;
    for (const RunMessage& m : recorder.messages)
        typeTwo = typeTwo || (m.messageType == 2 && m.text.contains(QStringLiteral("kann nicht gefunden")));
    EXPECT_TRUE(typeTwo);
    EXPECT_EQ(ReadWholeFile(dst + QStringLiteral("a.txt")), QByteArray("alpha"));
    EXPECT_EQ(r.UnattendedExitCode(), 1);
}

TEST_F(BackupRunTest, DamagedTaskFileRunsNothing)
{
    file(QStringLiteral("a.txt"), "alpha");
    element(src, dst);
    element(src, dst + QStringLiteral("zwei/"));
    const QString task = home.file(QStringLiteral("Auftrag.qvb"));
    ASSERT_TRUE(fctSaveTask(task));
    const QByteArray whole = ReadWholeFile(task);
    WriteWholeFile(task, whole.left(whole.size() - 100));  // cut within the last element
    runner = std::make_unique<BackupRun>(&recorder);
    runner->subMakeBackupNow(task);
    EXPECT_EQ(runner->UnattendedExitCode(), 1);
    EXPECT_TRUE(recorder.has(QStringLiteral("beschädigt")));
    EXPECT_TRUE(recorder.has(task));
    EXPECT_FALSE(QFileInfo::exists(dst));
}

TEST_F(BackupRunTest, SecondRunOfARunningTaskIsRefusedAndWritesNothing)
{
    file(QStringLiteral("a.txt"), "alpha");
    element(src, dst);
    const QString task = home.file(QStringLiteral("Auftrag.qvb"));
    ASSERT_TRUE(fctSaveTask(task));
    const QString link = home.file(QStringLiteral("Verknüpfung.qvb"));
    ASSERT_TRUE(QFile::link(task, link));
    {
        const RunLock running(task);  // the run another window or process started
        ASSERT_TRUE(running.acquired());
        // The open task (the main window) and a task file (/start, the
        // background instance), here named through a link.
        for (const QString& path : {QString(), link}) {
            SCOPED_TRACE(qPrintable(path));
            recorder.messages.clear();
            runner = std::make_unique<BackupRun>(&recorder);
            runner->subMakeBackupNow(path);
            EXPECT_EQ(runner->UnattendedExitCode(), 1);
            EXPECT_TRUE(recorder.has(QStringLiteral("bereits gesichert (Prozess %1)").arg(::getpid())));
            EXPECT_FALSE(QFileInfo::exists(dst));
        }
    }
    EXPECT_EQ(run().UnattendedExitCode(), 0);
    EXPECT_EQ(ReadWholeFile(dst + QStringLiteral("a.txt")), QByteArray("alpha"));
}

TEST_F(BackupRunTest, ArchiveStateThatCannotBeStoredIsAnErrorOfTheRun)
{
    file(QStringLiteral("a.txt"), "alpha");
    element(src, dst);
    // A folder where the store's file belongs: it cannot be opened, and the
    // run cannot record what it backed up.
    ASSERT_TRUE(QDir().mkpath(ArchiveState::DefaultFile()));
    BackupRun& r = run();
    EXPECT_EQ(ReadWholeFile(dst + QStringLiteral("a.txt")), QByteArray("alpha"));
    EXPECT_EQ(r.UnattendedExitCode(), 1);
    EXPECT_TRUE(recorder.has(QStringLiteral("Archivstatus")));
}

TEST_F(BackupRunTest, DestinationInsideTheSourceIsNotWalkedIntoItself)
{
    file(QStringLiteral("a.txt"), "alpha");
    element(src, src + QStringLiteral("Backup/"));
    run();
    run();
    EXPECT_EQ(filesBelow(src + QStringLiteral("Backup/")), (QStringList{QStringLiteral("a.txt")}));
}

TEST_F(BackupRunTest, CancelEndsTheRunAsAnError)
{
    for (int i = 0; i < 20; ++i)
        file(QStringLiteral("f%1").arg(i), "x");
    element(src, dst);
    recorder.cancelAfter = 3;
    run();
    EXPECT_FALSE(runner->lastRunSucceeded());
    EXPECT_TRUE(runner->gblnLastRunCancelled());
    EXPECT_LT(runner->state().miAnzBackupedFiles, 20);
    EXPECT_EQ(runner->UnattendedExitCode(), 1);
}

TEST_F(BackupRunTest, SizeCountAddsUpWithoutCopying)
{
    file(QStringLiteral("a"), QByteArray(1000, 'a'));
    file(QStringLiteral("sub/b"), QByteArray(2000, 'b'));
    element(src, dst);
    BackupRun r;
    r.subMakeBackupNow({}, RunKind::SizeCount);
    EXPECT_EQ(r.state().totalSize, 3000);
    EXPECT_FALSE(QFileInfo::exists(dst));
}

TEST_F(BackupRunTest, CommandsBeforeAndAfter)
{
    element(src, dst);
    subSetTaskProperty(QStringLiteral("CHK"), QStringLiteral("0"));
    TaskTable().SetField(QStringLiteral("BackupFrom"),
                         QStringLiteral("echo made-before > '") + src + QStringLiteral("before.txt'"));
    run();
    // The command before ran, and waited for, so its file is backed up.
    EXPECT_EQ(ReadWholeFile(dst + QStringLiteral("before.txt")), QByteArray("made-before\n"));
}

namespace {

// Takes from the calling thread the capabilities that let root read what its
// permissions refuse, for as long as it lives: the run, on this thread, then
// meets an unreadable file as any user does. Other threads keep theirs.
class WithoutReadOverride {
public:
    WithoutReadOverride()
    {
        ok_ = ::syscall(SYS_capget, &header_, saved_) == 0;
        __user_cap_data_struct reduced[2] = {saved_[0], saved_[1]};
        reduced[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
        ok_ = ok_ && ::syscall(SYS_capset, &header_, reduced) == 0;
    }
    ~WithoutReadOverride()
    {
        if (ok_)
            ::syscall(SYS_capset, &header_, saved_);
    }
    WithoutReadOverride(const WithoutReadOverride&) = delete;
    WithoutReadOverride& operator=(const WithoutReadOverride&) = delete;
    bool ok() const { return ok_; }

private:
    __user_cap_header_struct header_{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct saved_[2] {};
    bool ok_ = false;
};

}  // namespace

// Whatever the run leaves out of the backup that the user did not exclude
// (a pipe, a socket, a file or a folder it may not read) and a command
// before the backup that failed: the rest is backed up, the run ends with a
// warning (exit code 2), not an error, and its message, in the protocol too,
// names the source or the command and why.
TEST_F(BackupRunTest, WhatARunLeavesOutIsAWarningNamingItAndWhy)
{
    WriteDword(glngSettingsRoot, SettingsKeyPath(QStringLiteral("Settings")), QStringLiteral("Journaling"), 1);
    WriteText(glngSettingsRoot, SettingsKeyPath(QStringLiteral("Settings")), QStringLiteral("ExcludedFiles"),
              QStringLiteral("|*.excluded"));
    setUnattended(true);
    const QString denied = QString::fromLocal8Bit(std::strerror(EACCES));
    const struct Case {
        const char* name;
        std::function<void(const QString& folder)> make;
        QString before;  // the command before the backup
        int exitCode;
        QString said;  // "%1": the folder of the case
    } cases[] = {
        {"pipe",
         [](const QString& folder) { ASSERT_EQ(::mkfifo(QFile::encodeName(folder + "pipe").constData(), 0644), 0); },
         {}, 2, QStringLiteral("Keine normale Datei, nicht gesichert: %1pipe")},
        {"socket",
         [](const QString& folder) {
             const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
             ASSERT_GE(fd, 0);
             sockaddr_un address {};
             address.sun_family = AF_UNIX;
             const QByteArray path = QFile::encodeName(folder + "sock");
             ASSERT_LT(size_t(path.size()), sizeof address.sun_path);
             std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
             ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
             ::close(fd);
         },
         {}, 2, QStringLiteral("Keine normale Datei, nicht gesichert: %1sock")},
        {"excluded pipe",
         [](const QString& folder) {
             ASSERT_EQ(::mkfifo(QFile::encodeName(folder + "pipe.excluded").constData(), 0644), 0);
         },
         {}, 0, {}},
        {"unreadable file",
         [](const QString& folder) {
             WriteWholeFile(folder + "secret.txt", "secret");
             ASSERT_EQ(::chmod(QFile::encodeName(folder + "secret.txt").constData(), 0), 0);
         },
         {}, 2, QStringLiteral("Kann nicht gelesen werden, nicht gesichert: %1secret.txt (") + denied + ")"},
        {"unreadable folder",
         [](const QString& folder) {
             WriteWholeFile(folder + "closed/inside.txt", "inside");
             ASSERT_EQ(::chmod(QFile::encodeName(folder + "closed").constData(), 0), 0);
         },
         {}, 2, QStringLiteral("Kann nicht gelesen werden, nicht gesichert: %1closed/ (") + denied + ")"},
        {"failing command before", nullptr, QStringLiteral("exit 3"), 2,
         QStringLiteral("Der Befehl vor der Sicherung ist mit dem Exit-Code 3 fehlgeschlagen: exit 3")},
    };
    int number = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString folder = src + QStringLiteral("case%1/").arg(++number);
        const QString into = home.file(QStringLiteral("into%1/").arg(number));
        WriteWholeFile(folder + "kept.txt", "kept");
        if (c.make)
            c.make(folder);
        newTask();
        element(folder, into);
        subSetTaskProperty(QStringLiteral("CHK"), QStringLiteral("0"));
        TaskTable().SetField(QStringLiteral("BackupFrom"), c.before);

        int code = -1;
        {
            WithoutReadOverride reader;
            ASSERT_TRUE(reader.ok());
            code = run().UnattendedExitCode();
        }
        EXPECT_EQ(code, c.exitCode) << recorder.said();
        EXPECT_EQ(runner->state().glngBackupErrors, 0) << recorder.said();
        EXPECT_EQ(ReadWholeFile(into + "kept.txt"), QByteArray("kept"));
        const QString protocol = AnsiDecode(ReadWholeFile(runner->state().protocolPath));
        if (c.said.isEmpty()) {
            EXPECT_EQ(runner->state().giAnzFailureFiles, 0) << recorder.said();
            EXPECT_FALSE(recorder.has(QStringLiteral("nicht gesichert"))) << recorder.said();
        } else {
            const QString said = QString(c.said).replace(QStringLiteral("%1"), folder);
            EXPECT_EQ(recorder.filter(said).size(), 1) << recorder.said();
            EXPECT_TRUE(protocol.contains(said)) << protocol.toStdString();
        }
        ::chmod(QFile::encodeName(folder + "closed").constData(), 0755);
    }
}

TEST_F(BackupRunTest, FullDestinationStopsTheRunAndKeepsEarlierCopies)
{
    const QString disk = home.file(QStringLiteral("disk"));
    QDir().mkpath(disk);
    TmpfsMount tmpfs(disk, "size=256k");
    if (!tmpfs.mounted())
        GTEST_SKIP() << "cannot mount a tmpfs here";

    file(QStringLiteral("small"), "first version");
    element(src, disk + QStringLiteral("/"));
    ASSERT_EQ(run().state().miAnzBackupedFiles, 1);
    file(QStringLiteral("small"), "second version");
    file(QStringLiteral("big"), QByteArray(400 * 1024, 'b'));
    // Nobody to ask (as with /start): the run stops, says that the disk
    // holding the destination is full, counts that once, and does not call
    // it a user's cancel.
    setUnattended(true);
    BackupRun& r = run();
    setUnattended(false);
    EXPECT_EQ(r.UnattendedExitCode(), 1);
    EXPECT_EQ(r.state().glngBackupErrors, 1);
    EXPECT_GE(r.state().giAnzFailureFiles, 1);
    EXPECT_TRUE(recorder.has(QStringLiteral("Der Datenträger %1 ist voll.").arg(disk)));
    EXPECT_FALSE(recorder.has(QStringLiteral("Abbruch durch Benutzer")));
    const QByteArray small = ReadWholeFile(disk + QStringLiteral("/small"));
    EXPECT_TRUE(small == "first version" || small == "second version");
    for (const QString& name : QDir(disk).entryList(QDir::Files | QDir::Hidden))
        EXPECT_TRUE(name == QLatin1String("small") || name == QLatin1String("big")) << name.toStdString();
}

// A disk that has no room left for a folder: the same full-disk stop, once.
TEST_F(BackupRunTest, AFolderOnAFullDiskIsTheFullDiskOnce)
{
    const QString disk = home.file(QStringLiteral("disk"));
    QDir().mkpath(disk);
    TmpfsMount tmpfs(disk, "size=64k,nr_inodes=3");
    if (!tmpfs.mounted())
        GTEST_SKIP() << "cannot mount a tmpfs here";
    file(QStringLiteral("a/b/c/d.txt"), "deep");
    element(src, disk + QStringLiteral("/"));
    setUnattended(true);
    BackupRun& r = run();
    setUnattended(false);
    EXPECT_EQ(r.UnattendedExitCode(), 1);
    EXPECT_EQ(r.state().glngBackupErrors, 1);
    EXPECT_TRUE(recorder.has(QStringLiteral("Der Datenträger %1 ist voll.").arg(disk)));
    EXPECT_FALSE(recorder.has(QStringLiteral("Abbruch durch Benutzer")));
}

TEST_F(BackupRunTest, OddNamesAndDeepTreesEndWithACopyOrAClearMessage)
{
    // A name with a line break and one that is not valid UTF-8.
    const QByteArray base = QFile::encodeName(src);
    WriteWholeFile(src + QStringLiteral("line\nbreak.txt"), "nl");
    {
        const QByteArray odd = base + "caf\xE9.txt";
        FILE* f = std::fopen(odd.constData(), "wb");
        ASSERT_NE(f, nullptr);
        std::fputs("latin1", f);
        std::fclose(f);
    }
    // A tree deeper than a path can be long (4096 bytes).
    QByteArray deep = base + "deep";
    ASSERT_EQ(::mkdir(deep.constData(), 0755), 0);
    int fd = ::open(deep.constData(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(fd, 0);
    const QByteArray level(60, 'd');
    for (int i = 0; i < 80; ++i) {
        ASSERT_EQ(::mkdirat(fd, level.constData(), 0755), 0);
        const int next = ::openat(fd, level.constData(), O_RDONLY | O_DIRECTORY);
        ::close(fd);
        fd = next;
        ASSERT_GE(fd, 0);
    }
    const int leaf = ::openat(fd, "leaf.txt", O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(leaf, 0);
    ::close(leaf);
    ::close(fd);

    element(src, dst);
    BackupRun& r = run();
    EXPECT_EQ(ReadWholeFile(dst + QStringLiteral("line\nbreak.txt")), QByteArray("nl"));
    struct stat st {};
    EXPECT_EQ(::stat((QFile::encodeName(dst) + "caf\xE9.txt").constData(), &st), 0)
        << "a name that is not UTF-8 keeps its bytes";
    // The deep leaf is beyond what a path can name: it is either copied or
    // reported, never silently lost.
    EXPECT_TRUE(r.state().giAnzFailureFiles > 0 || r.state().miAnzBackupedFiles == 3);
}

// A relative destination is refused with a message that shows it; nothing
// is written below the current folder.
TEST_F(BackupRunTest, ARelativeDestinationIsRefusedAndShown)
{
    file(QStringLiteral("a.txt"), "a");
    element(src, QStringLiteral("backup/here"));
    const QString before = QDir::currentPath();
    QDir::setCurrent(home.path());
    BackupRun& r = run();
    QDir::setCurrent(before);
    EXPECT_EQ(r.UnattendedExitCode(), 1);
    EXPECT_TRUE(recorder.has(QStringLiteral("Das Ziel backup/here/ ist kein vollständiger Pfad")));
    EXPECT_FALSE(QFileInfo::exists(home.file(QStringLiteral("backup"))));
}
