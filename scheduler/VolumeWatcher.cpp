/*
 * Turns the kernel's mount table into MountInfoEntry values, keeps only the mounts the filter
 * (IsUserVolume by default) accepts, and reports mounts that were absent at the previous read.
 * start() must come first: it records the current table without reporting it, then a timer and a
 * notifier on a separately opened descriptor of the same file both call poll(). Each poll replaces
 * the remembered set, so a medium unmounted and mounted again is reported again. VolumeLabel finds
 * a mounted volume's label through QStorageInfo, falling back to udev's by-label links.
 */
#include "scheduler/VolumeWatcher.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSocketNotifier>
#include <QStorageInfo>
#include <QTimer>

#include <fcntl.h>
#include <unistd.h>

QString DecodeMountInfoField(const QByteArray& field)
{
    QByteArray out;
    out.reserve(field.size());
    for (qsizetype i = 0; i < field.size(); ++i) {
        const char c = field.at(i);
        // A backslash followed by three octal digits is one escaped byte, e.g. "\040" becomes a
        // blank; a backslash without three octal digits after it is copied as it stands.
        if (c == '\\' && i + 3 < field.size()) {
            const QByteArray digits = field.mid(i + 1, 3);
            bool octal = digits.size() == 3;
            for (char d : digits)
                octal = octal && d >= '0' && d <= '7';
            if (octal) {
                out.append(char(digits.toInt(nullptr, 8)));
                i += 3;
                continue;
            }
        }
        out.append(c);
    }
    return QFile::decodeName(out);
}

QList<MountInfoEntry> ParseMountInfo(const QByteArray& text)
{
    // "36 35 98:0 /mnt1 /mnt/parent rw,noatime master:1 - ext3 /dev/root rw"
    // id parent major:minor root mountpoint options [optional...] - type source superoptions
    QList<MountInfoEntry> out;
    for (const QByteArray& line : text.split('\n')) {
        const QList<QByteArray> f = line.simplified().split(' ');
        if (f.size() < 7)
            continue;
        // Optional fields start at index 6 and end at the lone "-"; in the sample line f[6] is
        // "master:1" and the dash is at 7, so the type is f[8] "ext3" and the source f[9]
        // "/dev/root". Searching from 6 keeps a mount point named "-" from being taken for the
        // dash.
        const qsizetype dash = f.indexOf(QByteArray("-"), 6);
        if (dash < 0 || dash + 2 >= f.size())
            continue;
        bool ok = false;
        MountInfoEntry e;
        e.mountId = f.at(0).toInt(&ok);
        if (!ok)
            continue;
        e.mountPoint = DecodeMountInfoField(f.at(4));
        e.fsType = DecodeMountInfoField(f.at(dash + 1));
        e.source = DecodeMountInfoField(f.at(dash + 2));
        out.append(e);
    }
    return out;
}

bool IsUserVolume(const MountInfoEntry& entry)
{
    static const QStringList network{QStringLiteral("nfs"),         QStringLiteral("nfs4"),
                                     QStringLiteral("cifs"),        QStringLiteral("smb3"),
                                     QStringLiteral("smbfs"),       QStringLiteral("fuse.sshfs"),
                                     QStringLiteral("fuse.rclone"), QStringLiteral("davfs")};
    const QString type = entry.fsType.toLower();
    if (network.contains(type))
        return true;
    // Anything left must come from a device node: tmpfs, proc, overlay and the like have no
    // "/dev/" source and fail here.
    if (!entry.source.startsWith(QLatin1String("/dev/")))
        return false;
    // Images of snaps and the like: read-only system parts, never a medium.
    if (type == QLatin1String("squashfs") || entry.mountPoint.startsWith(QLatin1String("/snap/")))
        return false;
    return true;
}

VolumeWatcher::VolumeWatcher(QObject* parent, const QString& mountInfoPath)
    : QObject(parent), path_(mountInfoPath), filter_(&IsUserVolume)
{
}

VolumeWatcher::~VolumeWatcher()
{
    stop();
}

bool VolumeWatcher::readTable(QList<MountInfoEntry>* out) const
{
    QFile f(path_);
    if (!f.open(QIODevice::ReadOnly))
        return false;
    // Files below /proc report no size: read until the end.
    *out = ParseMountInfo(f.readAll());
    return true;
}

void VolumeWatcher::poll()
{
    QList<MountInfoEntry> entries;
    if (!readTable(&entries))
        return;
    QSet<QString> now;
    QStringList appeared;
    for (const MountInfoEntry& e : entries) {
        if (filter_ && !filter_(e))
            continue;
        // E.g. "36 /media/stick"; the same key twice in one read counts once.
        const QString key = QString::number(e.mountId) + QLatin1Char(' ') + e.mountPoint;
        if (now.contains(key))
            continue;
        now.insert(key);
        // On the first read after start() primed_ is false, so everything mounted then is only
        // remembered.
        if (primed_ && !known_.contains(key))
            appeared.append(e.mountPoint);
    }
    // Replacing rather than merging drops unmounted keys, so their return is reported again; the
    // signals go out only after this state is stored, so a slot that calls poll() again reports
    // nothing twice.
    known_ = now;
    primed_ = true;
    for (const QString& mountPoint : appeared)
        Q_EMIT volumeMounted(mountPoint);
}

void VolumeWatcher::start()
{
    // Stopping first releases the timer, notifier and descriptor of an earlier start(), so calling
    // start() twice leaves one of each.
    stop();
    primed_ = false;
    known_.clear();
    poll();
    timer_ = new QTimer(this);
    timer_->setInterval(intervalMs_);
    connect(timer_, &QTimer::timeout, this, &VolumeWatcher::poll);
    timer_->start();
    // The kernel marks the open mount table with POLLPRI when a file system
    // is mounted or unmounted: react at once instead of at the next second.
    fd_ = ::open(QFile::encodeName(path_).constData(), O_RDONLY | O_CLOEXEC);
    if (fd_ >= 0) {
        // The Exception kind is the one that wakes on the priority condition the kernel raises on
        // this file; if the open failed, only the timer drives poll().
        notifier_ = new QSocketNotifier(fd_, QSocketNotifier::Exception, this);
        connect(notifier_, &QSocketNotifier::activated, this, &VolumeWatcher::poll);
    }
}

void VolumeWatcher::stop()
{
    delete timer_;
    timer_ = nullptr;
    delete notifier_;
    notifier_ = nullptr;
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

namespace {

// udev writes unsafe characters of a label as "\xHH".
QString decodeUdevName(const QString& name)
{
    QByteArray in = QFile::encodeName(name);
    QByteArray out;
    for (qsizetype i = 0; i < in.size(); ++i) {
        // Only "\x" plus two hex digits is decoded, e.g. "My\x20Disk" becomes "My Disk"; anything
        // else is copied.
        if (in.at(i) == '\\' && i + 3 < in.size() && in.at(i + 1) == 'x') {
            bool ok = false;
            const int v = in.mid(i + 2, 2).toInt(&ok, 16);
            if (ok) {
                out.append(char(v));
                i += 3;
                continue;
            }
        }
        out.append(in.at(i));
    }
    return QString::fromUtf8(out);
}

}  // namespace

QString LabelFromByLabelDir(const QString& device, const QString& byLabelDir)
{
    if (device.isEmpty())
        return {};
    // Resolving symlinks lets a path under /dev/disk/by-uuid and the plain device node match the
    // same link; a device that does not exist yields "" and no label.
    const QString target = QFileInfo(device).canonicalFilePath();
    if (target.isEmpty())
        return {};
    const QDir dir(byLabelDir);
    for (const QFileInfo& link : dir.entryInfoList(QDir::System | QDir::Files | QDir::NoDotAndDotDot, QDir::Name)) {
        if (link.canonicalFilePath() == target)
            return decodeUdevName(link.fileName());
    }
    return {};
}

QString VolumeLabel(const QString& mountPoint)
{
    const QString wanted = QFileInfo(mountPoint).canonicalFilePath();
    if (wanted.isEmpty())
        return {};
    QStorageInfo storage(wanted);
    // QStorageInfo reports the mount containing the path; requiring its root to equal the path
    // keeps a plain folder on the root file system from being taken for a volume.
    if (!storage.isValid() || QDir::cleanPath(storage.rootPath()) != wanted)
        return {};
    const QString name = storage.name();
    if (!name.isEmpty())
        return name;
    return LabelFromByLabelDir(QString::fromLocal8Bit(storage.device()));
}
