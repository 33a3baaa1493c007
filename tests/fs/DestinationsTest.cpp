/*
 * Tests the helpers that check and prepare backup destinations. DestinationRoot maps a path to the
 * mount folder that holds it, and DestinationAvailable uses that folder to decide whether the disk
 * can be used. IsValidPath creates folder chains and handles errors, cancel and a full disk.
 * RemoveDirectoryTree deletes trees. Other helpers resolve and build "[label]" destinations and
 * rewrite task destinations to a new mount point. Most tests build a system tree under a TempHome
 * and pass a FixedMountTable that lists which folders count as mounted; the tmpfs tests need the
 * right to mount and skip without it.
 */
#include "core/AppState.h"
#include "core/QvError.h"
#include "core/Registry.h"
#include "fs/Destinations.h"
#include "storage/Recordset.h"
#include "storage/TaskDocument.h"

#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Creates path with all missing parents; a failure names the path so the broken setup step shows
// in the log.
void makeFolder(const QString& path)
{
    ASSERT_TRUE(QDir().mkpath(path)) << path.toStdString();
}

TEST(DestinationRoot, FindsTheMountFolderBelowTheSystemRoot)
{
    TempHome home;
    const QString sys = home.file(QStringLiteral("sys"));
    // The table lists no mounted folders, and sys is used as the system root.
    const FixedMountTable mounts({}, sys);
    // Mount folders sit one level below /mnt and two levels below /media or /run/media; ".." is
    // resolved before matching, so /mnt/usb/../other maps to /mnt/other. Other paths under the
    // root give the root itself, and paths outside it or relative ones give an empty string.
    const struct {
        QString path;
        QString root;
    } cases[] = {
        {sys + "/mnt/usb/Backup/x", sys + "/mnt/usb"},
        {sys + "/mnt/usb", sys + "/mnt/usb"},
        {sys + "/media/anna/STICK/a", sys + "/media/anna/STICK"},
        {sys + "/run/media/anna/STICK/a", sys + "/run/media/anna/STICK"},
        {sys + "/media/anna", sys},  // no volume name yet
        {sys + "/home/anna/Backup", sys},
        {sys + "/mnt/usb/../other/x", sys + "/mnt/other"},
        {home.file("elsewhere/x"), QString()},
        {QStringLiteral("relative/x"), QString()},
    };
    for (const auto& c : cases)
        EXPECT_EQ(DestinationRoot(c.path, mounts), c.root) << c.path.toStdString();
    // Without a table the running system is used, where a path outside any mount folder maps to
    // "/".
    EXPECT_EQ(DestinationRoot(QStringLiteral("/mnt/usb/x")), QStringLiteral("/mnt/usb"));
    EXPECT_EQ(DestinationRoot(QStringLiteral("/home/u/x")), QStringLiteral("/"));
}

TEST(DestinationAvailable, UnmountedOrMissingDiskFolderIsNotAvailable)
{
    TempHome home;
    const QString sys = home.file(QStringLiteral("sys"));
    makeFolder(sys + "/mnt/mounted");
    makeFolder(sys + "/mnt/empty");  // the folder of a disk that is not mounted
    makeFolder(sys + "/home/u");
    // Only mnt/mounted is listed as mounted; mnt/empty exists on disk but is absent from the
    // table.
    const FixedMountTable mounts({sys + "/mnt/mounted"}, sys);

    QString root;
    EXPECT_TRUE(DestinationAvailable(sys + "/mnt/mounted/Backup/x", &root, mounts));
    EXPECT_EQ(root, sys + "/mnt/mounted");
    // The folder exists but is not in the table, so the disk is unavailable; root still reports
    // which mount folder was meant.
    EXPECT_FALSE(DestinationAvailable(sys + "/mnt/empty/Backup", &root, mounts));
    EXPECT_EQ(root, sys + "/mnt/empty");
    EXPECT_FALSE(DestinationAvailable(sys + "/mnt/missing/Backup", &root, mounts));
    // A path outside any mount folder falls back to the system root, which counts as available.
    EXPECT_TRUE(DestinationAvailable(sys + "/home/u/Backup", &root, mounts));
    EXPECT_EQ(root, sys);
    EXPECT_FALSE(DestinationAvailable(QStringLiteral("Backup"), &root, mounts));
    // An unresolved volume label is unavailable, and root receives the bare label text.
    EXPECT_FALSE(DestinationAvailable(QStringLiteral("[STICK]/Backup"), &root, mounts));
    EXPECT_EQ(root, QStringLiteral("STICK"));
    EXPECT_EQ(fctNotAvailableText(QStringLiteral("/mnt/usb")),
              QStringLiteral("Datenträger /mnt/usb ist nicht verfügbar."));

    // The running system: "/" is always a mount point, a plain folder is not.
    EXPECT_TRUE(SystemMountTable().isMountPoint(QStringLiteral("/")));
    EXPECT_FALSE(SystemMountTable().isMountPoint(sys + "/mnt/empty"));
}

TEST(IsValidPath, CreatesTheWholeChain)
{
    TempHome home;
    // The doubled slash must not create an empty element or an extra folder.
    const QString target = home.file(QStringLiteral("dest/a/b//c"));
    IsValidPath(target);
    EXPECT_TRUE(QFileInfo(home.file("dest/a/b/c")).isDir());
    IsValidPath(target);  // existing chain: nothing to do
    IsValidPath(QStringLiteral("\\\\.\\tape0"));  // left alone
}

TEST(IsValidPath, FolderUnderAFileRaises8027AfterTheMessage)
{
    TempHome home;
    // A regular file named plain makes plain/sub impossible to create.
    WriteWholeFile(home.file("plain"), "x");
    std::atomic<bool> cancel{false};
    ValidPathOptions options;
    options.cancelRequested = &cancel;

    // Both answers end in error 8027; only Abort also raises the cancel flag.
    for (const int answer : {int(Msg::Ignore), int(Msg::Abort)}) {
        TestInteraction answers(answer);
        try {
            IsValidPath(home.file("plain/sub"), options);
            FAIL() << "no error";
        } catch (const QvError& e) {
            EXPECT_EQ(e.number(), 8027);
            EXPECT_TRUE(e.description().startsWith(QStringLiteral("Verzeichnis konnte nicht erstellt werden:")));
            // The path in the message carries a trailing slash appended by IsValidPath.
            EXPECT_TRUE(e.description().endsWith(home.file("plain/sub/")));
        }
        // Exactly one question per call, offering Abort/Retry/Ignore with Ignore as the default.
        ASSERT_EQ(answers.calls.size(), 1u);
        EXPECT_EQ(answers.calls[0].buttons, Msg::AbortRetryIgnore | Msg::Critical);
        EXPECT_EQ(answers.calls[0].defaultAnswer, Msg::Ignore);
        EXPECT_EQ(cancel.load(), answer == Msg::Abort);
    }
    // The blocking file must be left exactly as it was.
    EXPECT_EQ(ReadWholeFile(home.file("plain")), QByteArray("x"));
}

TEST(IsValidPath, NeverCreatesFoldersInAnUnmountedDiskFolder)
{
    TempHome home;
    const QString sys = home.file(QStringLiteral("sys"));
    makeFolder(sys + "/mnt/usb");
    const FixedMountTable mounts({}, sys);
    ValidPathOptions options;
    options.mounts = &mounts;
    TestInteraction answers(Msg::Ignore);
    try {
        // The unmounted check runs before any mkdir, so nothing is created inside the bare mount
        // folder.
        IsValidPath(sys + "/mnt/usb/Backup", options);
        FAIL() << "no error";
    } catch (const QvError& e) {
        EXPECT_EQ(e.number(), 8027);
        EXPECT_TRUE(e.description().startsWith(QStringLiteral("Datenträger %1/mnt/usb ist nicht verfügbar.").arg(sys)));
    }
    EXPECT_FALSE(QFileInfo::exists(sys + "/mnt/usb/Backup"));

    // With the same folder listed as mounted, the identical call now succeeds.
    const FixedMountTable mounted({sys + "/mnt/usb"}, sys);
    options.mounts = &mounted;
    IsValidPath(sys + "/mnt/usb/Backup", options);
    EXPECT_TRUE(QFileInfo(sys + "/mnt/usb/Backup").isDir());
}

TEST(IsValidPath, FullDiskFreesUpOrAsks)
{
    // A small file system of its own with room for two entries; needs the
    // right to mount (root).
    TempHome home;
    const QString disk = home.file(QStringLiteral("disk"));
    makeFolder(disk);
    // nr_inodes=3 leaves room for the root folder plus old1 and old2, so the third mkdir below
    // must fail with ENOSPC.
    TmpfsMount tmpfs(disk, "size=64k,nr_inodes=3");
    if (!tmpfs.mounted())
        GTEST_SKIP() << "cannot mount a tmpfs here";
    makeFolder(disk + "/old1");
    makeFolder(disk + "/old2");
    ASSERT_NE(::mkdir(QFile::encodeName(disk + "/probe").constData(), 0777), 0);
    ASSERT_EQ(errno, ENOSPC);

    std::atomic<bool> cancel{false};
    ValidPathOptions options;
    options.cancelRequested = &cancel;
    int freeUps = 0;
    // The first call frees one inode by deleting old1 and reports success; later calls report
    // nothing freed.
    options.freeUpSpace = [&] {
        ++freeUps;
        return freeUps == 1 && RemoveDirectoryTree(disk + "/old1");
    };
    // The first mkdir fails, freeUpSpace runs once, the retry succeeds; the disk is then full
    // again with old2 and new.
    IsValidPath(disk + "/new", options);
    EXPECT_TRUE(QFileInfo(disk + "/new").isDir());
    EXPECT_EQ(freeUps, 1);

    // Nothing more to free: the drive-full question; Stop stops the run.
    QStringList asked;
    // When freeUpSpace returns false the drive-full callback is asked, with the path and its
    // destination root.
    options.driveFull = [&](const QString& path, const QString& root) {
        asked << path << root;
        return DriveFullAnswer::Stop;
    };
    TestInteraction answers(Msg::Ignore);
    EXPECT_THROW(IsValidPath(disk + "/more", options), QvError);
    // The root is "/" because no mount table is given and the temporary home is not under a mount
    // folder.
    EXPECT_EQ(asked, (QStringList{disk + "/more/", "/"}));
    EXPECT_TRUE(cancel.load());
    // Stop raises the cancel flag and throws without any message box; old2 survives because
    // nothing else deletes it.
    EXPECT_TRUE(answers.calls.empty());
    EXPECT_TRUE(QFileInfo(disk + "/old2").isDir());
}

TEST(RemoveDirectoryTree, DeletesTheTreeButNothingALinkPointsTo)
{
    TempHome home;
    const QString outside = home.file(QStringLiteral("outside"));
    makeFolder(outside + "/keep");
    WriteWholeFile(outside + "/keep/precious.txt", "keep me");

    const QString tree = home.file(QStringLiteral("tree"));
    makeFolder(tree + "/a/b");
    makeFolder(tree + "/locked/inner");
    WriteWholeFile(tree + "/a/b/f.txt", "1");
    WriteWholeFile(tree + "/locked/inner/g.txt", "2");
    WriteWholeFile(tree + "/ro.txt", "3");
    ::chmod(QFile::encodeName(tree + "/ro.txt").constData(), 0444);
    ::chmod(QFile::encodeName(tree + "/locked").constData(), 0500);
    // One link points at a whole folder outside the tree and one at a file there; removal must
    // delete the links only.
    ASSERT_EQ(::symlink(QFile::encodeName(outside).constData(), QFile::encodeName(tree + "/a/link").constData()), 0);
    ASSERT_EQ(::symlink(QFile::encodeName(outside + "/keep/precious.txt").constData(),
                        QFile::encodeName(tree + "/filelink").constData()),
              0);

    EXPECT_TRUE(RemoveDirectoryTree(tree));
    EXPECT_FALSE(QFileInfo::exists(tree));
    EXPECT_EQ(ReadWholeFile(outside + "/keep/precious.txt"), QByteArray("keep me"));
    // A tree that no longer exists counts as removed.
    EXPECT_TRUE(RemoveDirectoryTree(tree));  // already gone

    // A link given as the folder itself: the link goes, its target stays.
    const QString link = home.file(QStringLiteral("linked"));
    ASSERT_EQ(::symlink(QFile::encodeName(outside).constData(), QFile::encodeName(link).constData()), 0);
    // With a trailing slash the path would resolve into the target folder; only the link itself
    // may go.
    EXPECT_TRUE(RemoveDirectoryTree(link + "/"));
    EXPECT_FALSE(QFileInfo(link).isSymLink());
    EXPECT_TRUE(QFileInfo::exists(outside + "/keep/precious.txt"));
}

TEST(RemoveDirectoryTree, TreeDeeperThanAPathCanName)
{
    TempHome home;
    const QString tree = home.file(QStringLiteral("deep"));
    makeFolder(tree);
    int fd = ::open(QFile::encodeName(tree).constData(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(fd, 0);
    // 1200 levels of "level/" are about 7200 bytes, beyond the usual path limit, so each level is
    // made and opened relative to its parent's descriptor, and the parent is closed to hold one
    // descriptor at a time.
    for (int level = 0; level < 1200; ++level) {  // about 8 KB of path
        ASSERT_EQ(::mkdirat(fd, "level", 0777), 0);
        const int child = ::openat(fd, "level", O_RDONLY | O_DIRECTORY);
        ::close(fd);
        ASSERT_GE(child, 0);
        fd = child;
    }
    const int file = ::openat(fd, "f", O_WRONLY | O_CREAT, 0600);
    ASSERT_GE(file, 0);
    ::close(file);
    ::close(fd);
    // Removal has to succeed without naming the deepest entries by a full path.
    EXPECT_TRUE(RemoveDirectoryTree(tree));
    EXPECT_FALSE(QFileInfo::exists(tree));
}

TEST(RemoveDirectoryTree, NeverEntersAnotherFileSystem)
{
    TempHome home;
    const QString tree = home.file(QStringLiteral("tree"));
    const QString disk = tree + QStringLiteral("/disk");
    makeFolder(disk);
    WriteWholeFile(tree + "/f", "1");
    // A separate file system is mounted at tree/disk, inside the tree to be removed.
    TmpfsMount tmpfs(disk, "size=64k");
    if (!tmpfs.mounted())
        GTEST_SKIP() << "cannot mount a tmpfs here";
    WriteWholeFile(disk + "/other.txt", "other disk");

    // The mount point cannot be entered or removed, so the call reports failure, yet tree/f on the
    // tree's own file system is still deleted.
    EXPECT_FALSE(RemoveDirectoryTree(tree));
    EXPECT_EQ(ReadWholeFile(disk + "/other.txt"), QByteArray("other disk"));
    EXPECT_FALSE(QFileInfo::exists(tree + "/f"));
}

TEST(RemoveDirectoryTree, RaisedCancelFlagStopsOnlyWhenAllowed)
{
    TempHome home;
    const QString tree = home.file(QStringLiteral("tree"));
    makeFolder(tree + "/a");
    WriteWholeFile(tree + "/a/f", "1");
    std::atomic<bool> cancel{true};
    // With stopping allowed a raised flag aborts before anything is deleted; with false the flag
    // is ignored and the tree goes.
    EXPECT_FALSE(RemoveDirectoryTree(tree, true, &cancel));
    EXPECT_TRUE(QFileInfo::exists(tree + "/a/f"));
    EXPECT_TRUE(RemoveDirectoryTree(tree, false, &cancel));
    EXPECT_FALSE(QFileInfo::exists(tree));
}

TEST(VolumeLabels, LabelDestinationResolvesToTheMountPoint)
{
    // Labels are matched in list order without regard to case, so "backup" finds "BACKUP" before
    // the later "backup".
    const VolumeList volumes{{"data", "/media/u/data"}, {"BACKUP", "/media/u/BACKUP"}, {"backup", "/mnt/second"}};
    const struct {
        QString in;
        QString out;
    } cases[] = {
        {"[backup]/Daten", "/media/u/BACKUP/Daten"},  // first match, any case
        {"[BACKUP]\\Daten\\x", "/media/u/BACKUP/Daten/x"},
        {"[Backup]", "/media/u/BACKUP/"},
        {"[STICK]/Daten", "[STICK]/Daten"},  // no such volume: unresolved
        {"[remote backup]/Daten", "[remote backup]/Daten"},
        {"/home/u/Daten", "/home/u/Daten"},
        {"[broken", "[broken"},
    };
    for (const auto& c : cases) {
        QString destination = c.in;
        // The destination is rewritten in place: backslashes become slashes, a bare label becomes
        // the mount point with a trailing slash, and an unknown label or an unclosed bracket is
        // left unchanged.
        subCheckLWName(destination, volumes);
        EXPECT_EQ(destination, c.out) << c.in.toStdString();
    }

    // The reverse direction: the part after the mount point follows "[label]", and a trailing
    // slash is dropped, so the bare mount point gives just "[STICK]".
    EXPECT_EQ(fctVolumeNameDestination("/media/u/STICK/Daten/", "/media/u/STICK", "STICK"), "[STICK]/Daten");
    EXPECT_EQ(fctVolumeNameDestination("/media/u/STICK/", "/media/u/STICK", "STICK"), "[STICK]");
}

TEST(VolumeLabels, QuestionIsAskedUntilSwitchedOff)
{
    TempHome home;
    // With no setting stored in the fresh home the question is asked.
    EXPECT_TRUE(fctAskForVolumeName());
    WriteDword(glngSettingsRoot, SettingsKeyPath(QStringLiteral("hidingmessages")), QStringLiteral("drivenamechange"),
               1);
    EXPECT_FALSE(fctAskForVolumeName());
}

TEST(AdjustDestPath, EveryElementMovesToTheNewMountPoint)
{
    cRecordset table;
    // Rows with id -1 and kTaskExclusionRowId keep their value; every other row has its mount
    // folder, share root, label or "/" replaced by the new mount point, keeping the rest, so
    // "/mnt/disk" leaves nothing and becomes "/media/u/NEW/".
    AppendTaskColumns(table);
    const struct {
        int id;
        QString to;
        QString expected;
    } rows[] = {
        {-1, "props", "props"},
        {1, "/media/u/OLD/Backup", "/media/u/NEW/Backup"},
        {2, "[STICK]\\Backup", "/media/u/NEW/Backup"},
        {3, "//srv/share/Backup/x", "/media/u/NEW/Backup/x"},
        {4, "[remote backup]/Backup", "/media/u/NEW/Backup"},
        {5, "/Backup", "/media/u/NEW/Backup"},
        {6, "/mnt/disk", "/media/u/NEW/"},
        {kTaskExclusionRowId, "*.tmp", "*.tmp"},
    };
    for (const auto& r : rows) {
        table.AddNew();
        table.SetField(QStringLiteral("IdBackup"), r.id);
        table.SetField(QStringLiteral("BackupTo"), r.to);
    }
    // The cursor is left on the second record so its position after the call can be checked.
    table.MoveFirst();
    table.MoveNext();
    subAdjustDestPath(QStringLiteral("/media/u/NEW/"), table);
    EXPECT_EQ(table.AbsolutePosition(), 2);
    table.MoveFirst();
    for (const auto& r : rows) {
        EXPECT_EQ(table.Fields(QStringLiteral("BackupTo")).toString(), r.expected) << r.to.toStdString();
        table.MoveNext();
    }

    try {
        // A drive letter is not a valid destination here and gives error 8074 with that text.
        subAdjustDestPath(QStringLiteral("E:"), table);
        FAIL() << "no error";
    } catch (const QvError& e) {
        EXPECT_EQ(e.number(), 8074);
        EXPECT_EQ(e.description(), QStringLiteral("Not a valid drive: E:"));
    }
}

}  // namespace
