#pragma once
// Watches mounted file systems appear (rules of kind 8): a medium the user
// plugs in is mounted by the desktop, and its mount point shows up in
// /proc/self/mountinfo. The watcher reads that file once a second and at
// once when the kernel signals a change of the mount table (POLLPRI), and
// reports every mount that was not there at the previous read.
//
// Only file systems a user brings along count: those backed by a block
// device (/dev/...) and network shares (NFS, SMB/CIFS, sshfs). Kernel and
// runtime file systems (proc, sysfs, cgroup, tmpfs, overlay, snaps' squashfs
// images...) are ignored.

#include <QList>
#include <QObject>
#include <QSet>
#include <QString>

#include <functional>

class QSocketNotifier;
class QTimer;

// One line of mountinfo, escapes decoded.
struct MountInfoEntry {
    int mountId = 0;
    QString mountPoint;
    QString fsType;
    QString source;
};

// Parses the text of a mountinfo file; malformed lines are skipped.
QList<MountInfoEntry> ParseMountInfo(const QByteArray& text);

// Undoes mountinfo's octal escapes ("\040" blank, "\011" tab, "\012" line
// feed, "\134" backslash).
QString DecodeMountInfoField(const QByteArray& field);

// Whether a mount is a volume in the sense of the watcher.
bool IsUserVolume(const MountInfoEntry& entry);

class VolumeWatcher : public QObject {
    Q_OBJECT
public:
    explicit VolumeWatcher(QObject* parent = nullptr,
                           const QString& mountInfoPath = QStringLiteral("/proc/self/mountinfo"));
    ~VolumeWatcher() override;

    // Which mounts count (default IsUserVolume); set before start().
    void setFilter(std::function<bool(const MountInfoEntry&)> filter) { filter_ = std::move(filter); }
    // Period of the regular read (default 1000 ms); set before start().
    void setInterval(int ms) { intervalMs_ = ms; }

    // Reads the table (nothing is reported for what is mounted now) and
    // starts watching.
    void start();
    void stop();

    // One read: emits volumeMounted for every mount that is new since the
    // previous read. Called by the timer and the notifier; tests call it
    // directly. A file that cannot be read changes nothing.
    void poll();

Q_SIGNALS:
    void volumeMounted(const QString& mountPoint);

private:
    bool readTable(QList<MountInfoEntry>* out) const;

    QString path_;
    std::function<bool(const MountInfoEntry&)> filter_;
    int intervalMs_ = 1000;
    bool primed_ = false;
    // Mount id and mount point of every counted mount at the last read:
    // a remount keeps its id, a new medium at the same place gets a new one.
    QSet<QString> known_;
    QTimer* timer_ = nullptr;
    QSocketNotifier* notifier_ = nullptr;
    int fd_ = -1;
};

// The label of the file system mounted at mountPoint; "" when it has none
// or nothing is mounted there.
QString VolumeLabel(const QString& mountPoint);

// The label whose link in byLabelDir (udev's /dev/disk/by-label) points to
// device; udev's "\x20"-style escapes in the link name are undone. "" when
// no link points there.
QString LabelFromByLabelDir(const QString& device, const QString& byLabelDir = QStringLiteral("/dev/disk/by-label"));
