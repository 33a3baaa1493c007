#pragma once
// Destination folders: availability of the disk a destination lies on,
// creating and deleting folder trees, destinations named by volume label,
// and re-targeting every destination of a task to another mount point.
//
// Local paths only; "[remote backup]" paths go through the remote file layer.

#include "core/Messages.h"

#include <QString>

#include <sys/types.h>
#include <QStringList>

#include <atomic>
#include <functional>
#include <utility>
#include <vector>

class cRecordset;

// --- Availability ----------------------------------------------------------

// Answers whether a folder is the mount point of a mounted file system.
// systemRoot() is the folder that stands for "/" in the layout rules of
// DestinationRoot: "/" for the running system, a test folder in tests.
class MountTable {
public:
    virtual ~MountTable() = default;
    virtual bool isMountPoint(const QString& folder) const = 0;
    virtual QString systemRoot() const { return QStringLiteral("/"); }
};

// The running system: /proc/self/mountinfo, or, when that cannot be read, a
// folder whose device differs from its parent's.
const MountTable& SystemMountTable();

// A fixed list of mount points below a system root (tests, callers that
// already know them).
class FixedMountTable : public MountTable {
public:
    explicit FixedMountTable(QStringList mountPoints, QString systemRoot = QStringLiteral("/"));
    bool isMountPoint(const QString& folder) const override;
    QString systemRoot() const override { return systemRoot_; }

private:
    QStringList mountPoints_;
    QString systemRoot_;
};

// The root of a local absolute path: the mount folder when the path lies
// under R/media/<user>/<name>, R/run/media/<user>/<name> or R/mnt/<name>
// (R = mounts.systemRoot(); with R = "/" this is RootOf), else R. "" for a
// relative path or one outside R.
QString DestinationRoot(const QString& path, const MountTable& mounts = SystemMountTable());

// A root other than the system root is available only when it is a folder
// and a mount point: so a backup never fills the folder of a disk that is
// not mounted. A relative or empty path, or a "[" path, is not available.
// root (when given) receives the root (for a "[" path, RootOf's label).
bool DestinationAvailable(const QString& path, QString* root,
                          const MountTable& mounts = SystemMountTable());
// The mount point of the file system that holds path (its nearest existing
// folder): the disk a full-disk message names. "/" when nothing else is.
QString MountPointOf(const QString& path, const MountTable& mounts = SystemMountTable());

// "Datenträger %1 ist nicht verfügbar." for root, translated.
QString fctNotAvailableText(const QString& root);

// --- Creating and deleting folders -----------------------------------------

struct ValidPathOptions {
    // Set when the user stops the run (abort); may be null.
    std::atomic<bool>* cancelRequested = nullptr;
    // The generational free-up: deletes the oldest generation folders;
    // returns true when that freed something. Empty: no free-up.
    std::function<bool()> freeUpSpace;
    // The drive-full question (path, root): Retry, Stop the run, or Skip:
    // go on as a folder that cannot be created. Empty: Skip.
    std::function<DriveFullAnswer(const QString&, const QString&)> driveFull;
    const MountTable* mounts = nullptr;  // null: the system's
    // The permissions a created folder starts with (less the umask).
    mode_t folderMode = 0777;
};

// Creates the folder p_sPath and every missing folder above it. A path
// starting with "\\.\tape" is left alone. When the root is not available or
// a folder cannot be created, the critical message reason [newline]
// [newline] path is sent with abort/retry/ignore (default: ignore); retry
// tries again, abort sets the cancel flag; abort and ignore throw
// QvError 8027 (description: reason + two line breaks + path, source
// "IsValidPath"). Reasons: "Datenträger %1 ist nicht verfügbar." (root not
// available), "Verzeichnis konnte nicht erstellt werden:". A relative path
// or a "[" path throws 8027 at once.
void IsValidPath(const QString& p_sPath, const ValidPathOptions& options = {});
// The same for a path in the file system's bytes (names need not be valid
// UTF-8); the messages show it as text.
void IsValidPathNative(const QByteArray& path, const ValidPathOptions& options = {});

// Deletes the folder with everything in it. Symbolic links are removed as
// links, never followed; a sub-folder on another file system (a mount
// point) is only removed when it is empty, never entered. Folders without
// owner write permission get it so their content can go. With
// p_blnAllowCancelBackup, a raised cancel flag stops the deletion and the
// result is false. True when sDirectory no longer exists (also when it did
// not exist); a symbolic link given as sDirectory is removed itself.
bool RemoveDirectoryTree(const QString& sDirectory, bool p_blnAllowCancelBackup = false,
                         const std::atomic<bool>* cancelRequested = nullptr);
// The same for the entry name of the open folder dirFd (a link there is
// removed as a link).
bool RemoveDirectoryTreeAt(int dirFd, const QByteArray& name, bool p_blnAllowCancelBackup = false,
                           const std::atomic<bool>* cancelRequested = nullptr);

// --- Volume labels ----------------------------------------------------------

// (volume label, mount point) of every mounted volume that has a label.
using VolumeList = std::vector<std::pair<QString, QString>>;
// From QStorageInfo::mountedVolumes(): ready volumes with a name, ordered by
// mount point.
VolumeList MountedVolumes();

// A destination "[LABEL]" or "[LABEL]/path" ("\" accepted after "]"),
// other than "[remote backup]", becomes the mount point of the first volume
// in volumes whose label equals LABEL (without regard to case) + "/" +
// path, with "\" turned into "/". Without such a volume the destination
// stays as it is.
void subCheckLWName(QString& p_sBackupDestination, const VolumeList& volumes = MountedVolumes());

// The question whether a destination on mountPoint should be named by its
// volume label instead is asked through the Interaction by the element
// editor (not built here). Without a setting "drivenamechange" it is asked.
bool fctAskForVolumeName();
// What the editor writes after a "yes": "[" + label + "]" + the part of
// destination below mountPoint ("[LABEL]" alone for the mount point itself).
QString fctVolumeNameDestination(const QString& destination, const QString& mountPoint,
                                 const QString& label);

// Re-targets the destination of every element (IdBackup > 0) of table to
// mountPoint: mountPoint + the destination without its own root, which is
// "[remote backup]", the "[LABEL]" of a label destination, "//server/share"
// (or "\\server\share") of a network path, or the mount folder that
// RootOf gives for a local path ("/" gives the whole path). So
// /media/u/OLD/Backup, [STICK]/Backup and /Backup all become
// mountPoint/Backup. mountPoint must be absolute: else throws QvError 8074
// "Not a valid drive: " + mountPoint. The table's cursor is put back.
void subAdjustDestPath(const QString& mountPoint, cRecordset& table);
