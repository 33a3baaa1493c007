/*
 * Tests VolumeWatcher, which reads a table in mountinfo format and emits volumeMounted for each
 * mount point that was not in the previous read. Most cases give the watcher a file in a temporary
 * directory, rewrite it with WriteWholeFile and call poll by hand; the table read by start is the
 * baseline and is never reported. One case uses the real mount table and a tmpfs mount to check
 * that the kernel's notification, not the timer, delivers the signal, and the last case checks
 * label lookup through by-label links.
 */
#include "scheduler/VolumeWatcher.h"

#include "TestSupport.h"

#include <QDir>
#include <QEventLoop>
#include <QTimer>
#include <QFile>
#include <QCoreApplication>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <ctime>

namespace {

// The mount points the watcher reported, in order.
struct Reported {
    // Connects in the constructor and disconnects in the destructor, so a Reported collects only
    // the signals emitted while it exists; the lambda uses this, so the connection must end before
    // the object does.
    explicit Reported(VolumeWatcher& watcher)
        : connection(QObject::connect(&watcher, &VolumeWatcher::volumeMounted,
                                      [this](const QString& p) { list.append(p); }))
    {
    }
    ~Reported() { QObject::disconnect(connection); }
    QMetaObject::Connection connection;
    QStringList list;
};

// The baseline: proc, sysfs, root, run and one vfat volume. Fields are in mountinfo order, with
// the mount id first, the mount point fifth, and after " - " the file system type and the source.
const char* const kBase =
    "22 1 0:21 / /proc rw,nosuid,nodev,noexec,relatime shared:12 - proc proc rw\n"
    "23 1 0:22 / /sys rw,nosuid,nodev,noexec,relatime shared:2 - sysfs sysfs rw\n"
    "26 1 8:2 / / rw,relatime shared:1 - ext4 /dev/sda2 rw,errors=remount-ro\n"
    "30 26 0:25 / /run rw,nosuid,nodev,noexec,relatime shared:5 - tmpfs tmpfs rw,size=1618892k,mode=755\n"
    "40 26 8:17 / /media/anna/STICK rw,nosuid,nodev,relatime shared:300 - vfat /dev/sdb1 rw,uid=1000\n";

// Replaces the whole table, polls once and returns only what that single poll reported.
QStringList mountsAfter(VolumeWatcher& watcher, const QString& file, const QByteArray& table)
{
    Reported reported(watcher);
    WriteWholeFile(file, table);
    watcher.poll();
    return reported.list;
}

}  // namespace

TEST(VolumeWatcherTest, ReportsMountsThatAppear)
{
    // A case either appends added to kBase or uses replaced as the whole table. The expectations
    // show that \040 and \134 in a path decode to a blank and a backslash, that cifs and fuseblk
    // count as volumes while tmpfs, cgroup2, squashfs and overlay do not, that a remount with the
    // same mount id is not new but a new id at the same point is, and that text lines or lines
    // without a source are skipped.
    const struct {
        const char* name;
        QByteArray added;     // lines added to kBase
        QByteArray replaced;  // or: the whole table instead
        QStringList expected;
    } cases[] = {
        {"usb stick",
         "50 26 8:33 / /media/anna/BACKUP rw,nosuid,nodev shared:310 - ext4 /dev/sdc1 rw\n",
         {},
         {QStringLiteral("/media/anna/BACKUP")}},
        {"blank and backslash in the path",
         "51 26 8:33 / /run/media/anna/My\\040Disk\\134x rw shared:311 - exfat /dev/sdc1 rw\n",
         {},
         {QStringLiteral("/run/media/anna/My Disk\\x")}},
        {"network share and fuse drive",
         "52 26 0:60 / /mnt/nas rw shared:320 - cifs //nas/backup rw,vers=3.0\n"
         "53 26 0:61 / /media/anna/NTFS rw shared:321 - fuseblk /dev/sdd1 rw,user_id=0\n",
         {},
         {QStringLiteral("/mnt/nas"), QStringLiteral("/media/anna/NTFS")}},
        {"pseudo file systems",
         "54 30 0:70 / /run/user/1000 rw shared:330 - tmpfs tmpfs rw,size=100k\n"
         "55 23 0:71 / /sys/fs/cgroup rw shared:331 - cgroup2 cgroup2 rw\n"
         "56 26 7:3 / /snap/core/1 ro shared:332 - squashfs /dev/loop3 ro\n"
         "57 26 0:72 / /var/lib/docker/x rw shared:333 - overlay overlay rw\n",
         {},
         {}},
        {"remount keeps its id",
         {},
         QByteArray(kBase).replace("/media/anna/STICK rw,nosuid", "/media/anna/STICK ro,nosuid"),
         {}},
        {"another medium at the same place",
         {},
         QByteArray(kBase).replace("40 26 8:17 / /media/anna/STICK", "58 26 8:33 / /media/anna/STICK"),
         {QStringLiteral("/media/anna/STICK")}},
        {"malformed lines are skipped",
         "garbage\n59 26 8:49 / /media/x rw - \n60 26 8:49 / /media/y rw shared:1 - ext4 /dev/sde1 rw\n",
         {},
         {QStringLiteral("/media/y")}},
    };
    // Every case gets a fresh directory and watcher, so nothing is carried over from an earlier
    // case.
    for (const auto& c : cases) {
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("mountinfo"));
        WriteWholeFile(file, kBase);
        // The second argument is the table file read by each poll.
        VolumeWatcher watcher(nullptr, file);
        Reported atStart(watcher);
        watcher.start();
        EXPECT_EQ(atStart.list, QStringList()) << c.name;  // what is mounted at the start is old
        // An empty replaced selects the appended form.
        const QByteArray table = c.replaced.isEmpty() ? QByteArray(kBase) + c.added : c.replaced;
        EXPECT_EQ(mountsAfter(watcher, file, table), c.expected) << c.name;
        // Seen once: the next read with the same table is quiet.
        EXPECT_EQ(mountsAfter(watcher, file, table), QStringList()) << c.name;
    }
}

TEST(VolumeWatcherTest, UnmountAndMountAgainReportsAgain)
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("mountinfo"));
    WriteWholeFile(file, kBase);
    VolumeWatcher watcher(nullptr, file);
    watcher.start();
    // The same table without the line of the vfat volume, as after an unmount.
    QByteArray without = kBase;
    without.replace("40 26 8:17 / /media/anna/STICK rw,nosuid,nodev,relatime shared:300 - vfat /dev/sdb1 rw,uid=1000\n",
                    "");
    // An unmount is not reported.
    EXPECT_EQ(mountsAfter(watcher, file, without), QStringList());
    // The volume was forgotten when it disappeared, so its return is reported again.
    EXPECT_EQ(mountsAfter(watcher, file, kBase), QStringList{QStringLiteral("/media/anna/STICK")});

    // A table that cannot be read changes nothing (no flood of "new" mounts
    // when it is readable again).
    QFile::remove(file);
    // This poll fails to read the table; because the last known table is kept, restoring kBase
    // afterwards reports nothing.
    watcher.poll();
    EXPECT_EQ(mountsAfter(watcher, file, kBase), QStringList());
}

TEST(VolumeWatcherTest, SeesARealMountAtOnce)
{
    // The real mount table with a tmpfs counted as a volume, and the
    // one-second read turned off: only the kernel's POLLPRI signal can
    // deliver the new mount.
    QTemporaryDir dir;
    // The blank checks that the escaped mount point in the real table is decoded back to this
    // path.
    const QString point = dir.filePath(QStringLiteral("vol with blank"));
    VolumeWatcher watcher;
    // Only mounts under the temporary directory pass, which also makes the tmpfs count as a
    // volume.
    watcher.setFilter([&](const MountInfoEntry& e) { return e.mountPoint.startsWith(dir.path()); });
    // An hour's interval keeps the timer from reading within the 5 s wait below.
    watcher.setInterval(3600 * 1000);
    watcher.start();
    Reported reported(watcher);
    TmpfsMount mount(point, "size=1m");
    // Skipped before any waiting if the mount could not be made.
    if (!mount.mounted())
        GTEST_SKIP() << "mounting needs root";
    QEventLoop loop;
    QObject::connect(&watcher, &VolumeWatcher::volumeMounted, &loop, &QEventLoop::quit);
    // The loop ends at the first signal or after at most 5 s.
    QTimer::singleShot(5000, &loop, &QEventLoop::quit);
    // If the signal already came, exec would only wait for the full time-out, so it is not
    // entered.
    if (reported.list.isEmpty())
        loop.exec();
    EXPECT_EQ(reported.list, QStringList{point});

    // The kernel's signal is consumed by the read: no busy loop afterwards.
    const std::clock_t cpuBefore = std::clock();
    QEventLoop idle;
    QTimer::singleShot(500, &idle, &QEventLoop::quit);
    idle.exec();
    EXPECT_LT(double(std::clock() - cpuBefore) / CLOCKS_PER_SEC, 0.2);
    EXPECT_EQ(reported.list.size(), 1);
    EXPECT_EQ(VolumeLabel(point), QString());  // a tmpfs has no label
}

TEST(VolumeWatcherTest, LabelFromUdevLinks)
{
    QTemporaryDir dir;
    // A fake device tree; link names under by-label escape a blank as \x20.
    QDir(dir.path()).mkpath(QStringLiteral("dev/disk/by-label"));
    const QString sdb1 = dir.filePath(QStringLiteral("dev/sdb1"));
    const QString sdc1 = dir.filePath(QStringLiteral("dev/sdc1"));
    WriteWholeFile(sdb1, {});
    WriteWholeFile(sdc1, {});
    const QString byLabel = dir.filePath(QStringLiteral("dev/disk/by-label"));
    ASSERT_TRUE(QFile::link(QStringLiteral("../../sdb1"), byLabel + QStringLiteral("/MY\\x20BACKUP")));
    // A link to a device that does not exist must neither match nor stop the lookup.
    ASSERT_TRUE(QFile::link(QStringLiteral("../../sdx9"), byLabel + QStringLiteral("/DANGLING")));

    // The label is the name of the link pointing to the device, with \x20 decoded.
    EXPECT_EQ(LabelFromByLabelDir(sdb1, byLabel), QStringLiteral("MY BACKUP"));
    // No link to the device, an empty device path and an unmounted path each give an empty label.
    EXPECT_EQ(LabelFromByLabelDir(sdc1, byLabel), QString());
    EXPECT_EQ(LabelFromByLabelDir(QString(), byLabel), QString());
    EXPECT_EQ(VolumeLabel(dir.filePath(QStringLiteral("not-mounted"))), QString());
}
