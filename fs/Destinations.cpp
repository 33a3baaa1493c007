/*
 * Checks whether a destination's drive is present, creates destination folders, deletes folder
 * trees, and moves destinations between volume labels and mount points. Mount checks go through a
 * MountTable: the real one reads /proc/self/mountinfo, and FixedMountTable serves a given list.
 * IsValidPathNative calls DestinationAvailable before it makes the folders part by part, and asks
 * the user through the options' callbacks or a message box when that fails. Deletion works through
 * open directory handles and *at calls, and stays on the starting device. subCheckLWName and
 * fctVolumeNameDestination turn "[label]/rest" into a path below a mount point and back;
 * subAdjustDestPath re-roots the destinations of a task table.
 */
#include "fs/Destinations.h"

#include "core/AppState.h"
#include "core/Messages.h"
#include "core/PathHelpers.h"
#include "core/QvError.h"
#include "core/Registry.h"
#include "core/Translate.h"
#include "storage/Recordset.h"
#include "storage/TaskDocument.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QStorageInfo>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QString cleanFolder(const QString& folder)
{
    // QDir::cleanPath turns an empty string into an empty result, so "" stands for the root;
    // "/media/usb/" becomes "/media/usb".
    QString clean = QDir::cleanPath(folder);
    return clean.isEmpty() ? QStringLiteral("/") : clean;
}

// Mount points in /proc/self/mountinfo have " ", tab, newline and "\"
// written as octal escapes.
QString unescapeMountPoint(const QByteArray& field)
{
    QByteArray out;
    out.reserve(field.size());
    for (qsizetype i = 0; i < field.size(); ++i) {
        // Needs the three octal digits after the backslash: "\040" becomes a space. A backslash
        // that is not followed by a valid octal number is copied as it is.
        if (field[i] == '\\' && i + 3 < field.size()) {
            bool ok = false;
            const int code = field.mid(i + 1, 3).toInt(&ok, 8);
            if (ok) {
                out.append(static_cast<char>(code));
                i += 3;
                continue;
            }
        }
        out.append(field[i]);
    }
    return QString::fromUtf8(out);
}

class ProcMountTable : public MountTable {
public:
    bool isMountPoint(const QString& folder) const override
    {
        const QString wanted = cleanFolder(folder);
        QFile file(QStringLiteral("/proc/self/mountinfo"));
        if (file.open(QIODevice::ReadOnly)) {
            const QList<QByteArray> lines = file.readAll().split('\n');
            for (const QByteArray& line : lines) {
                const QList<QByteArray> fields = line.split(' ');
                // The fifth field of a mountinfo line is the mount point. It is compared exactly
                // with the cleaned folder.
                if (fields.size() > 4 && unescapeMountPoint(fields[4]) == wanted)
                    return true;
            }
            // Once mountinfo was read, a folder missing from it is not a mount point; the stat
            // fallback below is not tried.
            return false;
        }
        // Without mountinfo: a mount point lies on another device than its parent.
        struct stat self {}, parent {};
        const QByteArray path = QFile::encodeName(wanted);
        const QByteArray up = QFile::encodeName(cleanFolder(wanted + QStringLiteral("/..")));
        if (::stat(path.constData(), &self) != 0 || ::stat(up.constData(), &parent) != 0)
            return false;
        // An equal inode means the folder is its own parent, which holds only for "/".
        return self.st_dev != parent.st_dev || self.st_ino == parent.st_ino;
    }
};

bool isFolderNative(const QByteArray& path)
{
    struct stat st {};
    return ::stat(path.constData(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool isFolder(const QString& path)
{
    return isFolderNative(QFile::encodeName(path));
}

bool isCancelled(const std::atomic<bool>* flag)
{
    return flag && flag->load();
}

const QString kRemotePrefix = QStringLiteral("[remote backup]");

bool isRemote(const QString& path)
{
    return path.startsWith(kRemotePrefix, Qt::CaseInsensitive);
}

}  // namespace

// --- Availability ----------------------------------------------------------

const MountTable& SystemMountTable()
{
    // One shared table, built on first use; it reads mountinfo anew on every query.
    static const ProcMountTable table;
    return table;
}

FixedMountTable::FixedMountTable(QStringList mountPoints, QString systemRoot)
    : systemRoot_(cleanFolder(systemRoot))
{
    // Cleaning here lets isMountPoint compare cleaned strings directly.
    for (const QString& point : mountPoints)
        mountPoints_ << cleanFolder(point);
}

bool FixedMountTable::isMountPoint(const QString& folder) const
{
    return mountPoints_.contains(cleanFolder(folder));
}

QString DestinationRoot(const QString& path, const MountTable& mounts)
{
    // Relative paths have no root: empty.
    if (!path.startsWith(QLatin1Char('/')))
        return {};
    const QString system = cleanFolder(mounts.systemRoot());
    if (system == QLatin1String("/"))
        return RootOf(path);
    const QString clean = QDir::cleanPath(path);
    if (clean == system)
        return system;
    if (!clean.startsWith(system + QLatin1Char('/')))
        return {};
    // The root is looked for inside the system root and prefixed with it. With system "/mnt/sys"
    // and path "/mnt/sys/media/usb/x", RootOf sees "/media/usb/x"; an inner "/" maps back to
    // "/mnt/sys". Paths outside the system root give empty.
    const QString inner = RootOf(clean.mid(system.size()));
    return inner == QLatin1String("/") ? system : system + inner;
}

bool DestinationAvailable(const QString& path, QString* root, const MountTable& mounts)
{
    const QString folderRoot = DestinationRoot(path, mounts);
    // The caller gets a root to name in the message even when none was found: RootOf of the raw
    // path.
    if (root)
        *root = folderRoot.isEmpty() ? RootOf(path) : folderRoot;
    if (folderRoot.isEmpty())
        return false;
    if (folderRoot == cleanFolder(mounts.systemRoot()))
        return true;
    // An unmounted mount folder still exists, so existing alone is not enough; it must also be
    // listed as a mount point. The system root counts as always present.
    return isFolder(folderRoot) && mounts.isMountPoint(folderRoot);
}

QString fctNotAvailableText(const QString& root)
{
    return fctTranslate(QStringLiteral("Datenträger %1 ist nicht verfügbar."), {root});
}

// --- Creating folders -------------------------------------------------------

QString MountPointOf(const QString& path, const MountTable& mounts)
{
    if (!path.startsWith(QLatin1Char('/')))
        return QStringLiteral("/");
    QString folder = QDir::cleanPath(path);
    while (folder.size() > 1) {
        if (mounts.isMountPoint(folder))
            return folder;
        // Walks up one level at a time: "/media/usb/a" goes to "/media/usb", then "/media", then
        // "/" (the qMax keeps the leading slash), where the loop ends.
        folder = folder.left(qMax(folder.lastIndexOf(QLatin1Char('/')), 1));
    }
    return QStringLiteral("/");
}

void IsValidPath(const QString& p_sPath, const ValidPathOptions& options)
{
    // Tape device names need no folder and pass at once.
    if (p_sPath.startsWith(QLatin1String("\\\\.\\tape"), Qt::CaseInsensitive))
        return;
    const QString path = AddBackslash(p_sPath);
    const QString lineBreaks = QStringLiteral("\r\n\r\n");
    // Only absolute paths can be created; anything else raises NotCompatible without asking.
    if (!path.startsWith(QLatin1Char('/')))
        throw QvError(QvErr::NotCompatible,
                      fctTranslate(QStringLiteral("Verzeichnis konnte nicht erstellt werden:")) + lineBreaks + p_sPath,
                      QStringLiteral("IsValidPath"));
    IsValidPathNative(QFile::encodeName(path), options);
}

void IsValidPathNative(const QByteArray& nativePath, const ValidPathOptions& options)
{
    // The folders are made by their bytes: a name that is not valid UTF-8
    // would not survive the way through text. Text is for the messages.
    const QByteArray native = nativePath.endsWith('/') ? nativePath : nativePath + '/';
    const QString path = QFile::decodeName(native);
    const QString lineBreaks = QStringLiteral("\r\n\r\n");
    if (!native.startsWith('/'))
        throw QvError(QvErr::NotCompatible,
                      fctTranslate(QStringLiteral("Verzeichnis konnte nicht erstellt werden:")) + lineBreaks + path,
                      QStringLiteral("IsValidPath"));
    // Tests pass their own mount table; otherwise the system's.
    const MountTable& mounts = options.mounts ? *options.mounts : SystemMountTable();

    QList<QByteArray> parts = native.split('/');
    // Empty parts from doubled or trailing slashes are dropped: "/a//b/" gives "a" and "b".
    parts.removeAll(QByteArray());
    QByteArray folder;
    qsizetype index = 0;
    bool checkRoot = true;  // once per attempt: reading the mount table costs
    // index counts the parts that exist so far; folder is the path built from them. Every pass
    // either returns, continues or throws.
    while (index <= parts.size()) {
        QString root;
        QString reason;
        // Availability is checked only on the first pass and after a Retry from the message box,
        // not again for each part or after a drive-full retry.
        const bool available = !checkRoot || DestinationAvailable(path, &root, mounts);
        checkRoot = false;
        if (!available) {
            reason = fctNotAvailableText(root);
        } else if (index == parts.size() || (index == 0 && isFolderNative(native))) {
            return;
        } else {
            const QByteArray next = folder + '/' + parts[index];
            int error = 0;
            if (!isFolderNative(next) && ::mkdir(next.constData(), options.folderMode) != 0) {
                error = errno;
                // When mkdir fails because another process made the folder meanwhile, the part
                // counts as done.
                if (isFolderNative(next))  // made by someone else meanwhile
                    error = 0;
            }
            if (error == 0) {
                folder = next;
                ++index;
                continue;
            }
            if (error == ENOSPC || error == EDQUOT) {
                // freeUpSpace returning true retries the same part.
                if (options.freeUpSpace && options.freeUpSpace())
                    continue;
                // With no driveFull callback the answer is Skip. Skip and any answer other than
                // Retry and Stop fall through to the generic message below.
                const DriveFullAnswer answer = options.driveFull ? options.driveFull(path, DestinationRoot(path, mounts))
                                                                 : DriveFullAnswer::Skip;
                if (answer == DriveFullAnswer::Retry)
                    continue;
                if (answer == DriveFullAnswer::Stop) {
                    // Stop ends the run without a message box and flags the cancel for the caller.
                    if (options.cancelRequested)
                        options.cancelRequested->store(true);
                    throw QvError(QvErr::NotCompatible,
                                  fctTranslate(QStringLiteral("Verzeichnis konnte nicht erstellt werden:")) +
                                      lineBreaks + path,
                                  QStringLiteral("IsValidPath"));
                }
            }
            reason = fctTranslate(QStringLiteral("Verzeichnis konnte nicht erstellt werden:"));
        }
        // The default button is Ignore. Ignore and Abort both raise; only Abort also sets the
        // cancel flag.
        const int answer = fctShowMessage(reason + lineBreaks + path, Msg::AbortRetryIgnore | Msg::Critical, {}, {},
                                          {}, Msg::Ignore);
        if (answer == Msg::Retry) {
            checkRoot = true;
            continue;
        }
        if (answer == Msg::Abort && options.cancelRequested)
            options.cancelRequested->store(true);
        throw QvError(QvErr::NotCompatible, reason + lineBreaks + path, QStringLiteral("IsValidPath"));
    }
}

// --- Deleting folders -------------------------------------------------------

namespace {

// Empties the open folder dirFd (on device dev). False when cancelled.
bool removeContents(int dirFd, dev_t dev, bool allowCancel, const std::atomic<bool>* cancel)
{
    // fdopendir takes over the handle it gets and closedir closes it, so a copy is listed and
    // dirFd stays open for the *at calls.
    const int listFd = ::dup(dirFd);
    if (listFd < 0)
        return true;
    DIR* dir = ::fdopendir(listFd);
    if (!dir) {
        ::close(listFd);
        // A folder that cannot be listed counts as done. The caller's rmdir and its existence
        // check then decide the result.
        return true;
    }
    bool completed = true;
    while (dirent* entry = ::readdir(dir)) {
        if (allowCancel && isCancelled(cancel)) {
            completed = false;
            break;
        }
        const char* name = entry->d_name;
        if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0)
            continue;
        struct stat st {};
        // Entries that vanished or cannot be read are skipped. Symlinks are examined themselves,
        // not followed.
        if (::fstatat(dirFd, name, &st, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        // Files and symlinks, including links to folders, are unlinked and never descended into.
        if (!S_ISDIR(st.st_mode)) {
            ::unlinkat(dirFd, name, 0);
            continue;
        }
        // A subfolder on another device (a mount inside the tree) is not emptied; only the rmdir
        // below is tried on it.
        if (st.st_dev == dev) {
            // Owner read, write and search are added so that the subfolder can be listed and
            // emptied.
            if ((st.st_mode & (S_IRWXU)) != S_IRWXU)
                ::fchmodat(dirFd, name, (st.st_mode & 07777) | S_IRWXU, 0);
            // O_NOFOLLOW keeps the descent off a symlink that replaced the folder after fstatat.
            const int childFd = ::openat(dirFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (childFd >= 0) {
                const bool childDone = removeContents(childFd, dev, allowCancel, cancel);
                ::close(childFd);
                // A cancel deep down stops the whole walk, and the folders above are left in
                // place.
                if (!childDone) {
                    completed = false;
                    break;
                }
            }
        }
        ::unlinkat(dirFd, name, AT_REMOVEDIR);
    }
    ::closedir(dir);
    return completed;
}

}  // namespace

bool RemoveDirectoryTree(const QString& sDirectory, bool p_blnAllowCancelBackup,
                         const std::atomic<bool>* cancelRequested)
{
    QString folder = sDirectory;
    // Trailing slashes are dropped, but "/" itself is kept.
    while (folder.size() > 1 && folder.endsWith(QLatin1Char('/')))
        folder.chop(1);
    if (folder.isEmpty())
        return false;
    const QByteArray path = QFile::encodeName(folder);
    const qsizetype slash = path.lastIndexOf('/');
    // Splits the last name from its parent: "/a/b" gives "/a" and "b", "/a" gives "/" and "a", and
    // "b" gives "." and "b".
    const QByteArray parent = slash < 0 ? QByteArray(".") : slash == 0 ? QByteArray("/") : path.left(slash);
    const int parentFd = ::open(parent.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // A parent that does not exist means there is nothing to remove: success.
    if (parentFd < 0)
        return errno == ENOENT;
    const bool removed = RemoveDirectoryTreeAt(parentFd, path.mid(slash + 1), p_blnAllowCancelBackup, cancelRequested);
    ::close(parentFd);
    return removed;
}

bool RemoveDirectoryTreeAt(int dirFd, const QByteArray& name, bool p_blnAllowCancelBackup,
                           const std::atomic<bool>* cancelRequested)
{
    // The result of RemoveDirectoryTreeAt is whether name is gone afterwards, checked with lstat
    // semantics.
    auto gone = [&] {
        struct stat st {};
        return ::fstatat(dirFd, name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT;
    };
    struct stat st {};
    if (::fstatat(dirFd, name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT;
    // Only a symlink is removed here; any other non-folder is left, and gone() then gives false.
    if (!S_ISDIR(st.st_mode)) {
        if (S_ISLNK(st.st_mode))
            ::unlinkat(dirFd, name.constData(), 0);
        return gone();
    }
    if ((st.st_mode & S_IRWXU) != S_IRWXU)
        ::fchmodat(dirFd, name.constData(), (st.st_mode & 07777) | S_IRWXU, 0);
    const int fd = ::openat(dirFd, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool completed = removeContents(fd, st.st_dev, p_blnAllowCancelBackup, cancelRequested);
    ::close(fd);
    // After a cancel the folder stays, partly emptied, and false is returned.
    if (!completed)
        return false;
    ::unlinkat(dirFd, name.constData(), AT_REMOVEDIR);
    return gone();
}

// --- Volume labels ----------------------------------------------------------

VolumeList MountedVolumes()
{
    VolumeList volumes;
    // Only valid, ready volumes with a non-empty label are listed.
    for (const QStorageInfo& volume : QStorageInfo::mountedVolumes())
        if (volume.isValid() && volume.isReady() && !volume.name().isEmpty())
            volumes.emplace_back(volume.name(), volume.rootPath());
    // Sorted by mount point, so when two volumes share a label, subCheckLWName takes the one whose
    // mount path sorts first.
    std::sort(volumes.begin(), volumes.end(),
              [](const auto& a, const auto& b) { return a.second < b.second; });
    return volumes;
}

void subCheckLWName(QString& p_sBackupDestination, const VolumeList& volumes)
{
    const QString& destination = p_sBackupDestination;
    // Only "[label]..." destinations are resolved; the remote-backup prefix also starts with '['
    // and is left alone.
    if (!destination.startsWith(QLatin1Char('[')) || isRemote(destination))
        return;
    const qsizetype close = destination.indexOf(QLatin1Char(']'));
    if (close < 0)
        return;
    const QString label = destination.mid(1, close - 1);
    QString rest = destination.mid(close + 1);
    rest.replace(QLatin1Char('\\'), QLatin1Char('/'));
    if (rest.startsWith(QLatin1Char('/')))
        rest.remove(0, 1);
    for (const auto& [volumeLabel, mountPoint] : volumes) {
        if (QString::compare(volumeLabel, label, Qt::CaseInsensitive) == 0) {
            // "[USB]\dir\sub" with USB mounted at "/media/usb" becomes AddBackslash("/media/usb")
            // + "dir/sub". The label is matched without case; with no match the destination stays
            // unchanged.
            p_sBackupDestination = AddBackslash(mountPoint) + rest;
            return;
        }
    }
}

bool fctAskForVolumeName()
{
    // Asks unless the "drivenamechange" hiding value is set to non-zero; a missing value reads 0.
    return ReadDword(glngSettingsRoot, SettingsKeyPath(QStringLiteral("hidingmessages")),
                     QStringLiteral("drivenamechange"), 0) == 0;
}

QString fctVolumeNameDestination(const QString& destination, const QString& mountPoint, const QString& label)
{
    const QString root = AddBackslash(mountPoint);
    QString rest;
    // "/media/usb/backup/" with mount "/media/usb" and label "USB" leaves "backup", giving
    // "[USB]/backup"; the mount folder itself gives just "[USB]".
    if (destination.startsWith(root))
        rest = destination.mid(root.size());
    else if (cleanFolder(destination) != cleanFolder(mountPoint))
        rest = destination;  // not below mountPoint: kept whole behind the label
    while (rest.endsWith(QLatin1Char('/')))
        rest.chop(1);
    const QString named = QLatin1Char('[') + label + QLatin1Char(']');
    return rest.isEmpty() ? named : named + QLatin1Char('/') + rest;
}

// --- Re-targeting -------------------------------------------------------------

namespace {

// The destination without its root (see subAdjustDestPath), without leading
// separators.
QString belowRoot(const QString& destination)
{
    QString rest;
    if (isRemote(destination)) {
        // Remote destinations keep what follows the prefix.
        rest = destination.mid(kRemotePrefix.size());
    } else if (destination.startsWith(QLatin1Char('['))) {
        const qsizetype close = destination.indexOf(QLatin1Char(']'));
        rest = close < 0 ? QString() : destination.mid(close + 1);
    } else if (destination.startsWith(QLatin1String("//")) || destination.startsWith(QLatin1String("\\\\"))) {
        // //server/share/rest
        QString unified = destination;
        unified.replace(QLatin1Char('\\'), QLatin1Char('/'));
        const QStringList parts = unified.mid(2).split(QLatin1Char('/'));
        // "//srv/share/a/b" drops server and share, which leaves "a/b".
        rest = parts.mid(2).join(QLatin1Char('/'));
    } else if (destination.startsWith(QLatin1Char('/'))) {
        const QString root = RootOf(destination);
        const QString clean = QDir::cleanPath(destination);
        // When the root is "/", the whole cleaned path is kept, without its leading slash after
        // the trim below.
        rest = root == QLatin1String("/") ? clean : clean.mid(root.size());
    } else {
        rest = destination;
    }
    rest.replace(QLatin1Char('\\'), QLatin1Char('/'));
    while (rest.startsWith(QLatin1Char('/')))
        rest.remove(0, 1);
    return rest;
}

}  // namespace

void subAdjustDestPath(const QString& mountPoint, cRecordset& table)
{
    if (!mountPoint.startsWith(QLatin1Char('/')))
        throw QvError(QvErr::InvalidDrive, QStringLiteral("Not a valid drive: ") + mountPoint, QStringLiteral("subAdjustDestPath"));
    const QString root = AddBackslash(QDir::cleanPath(mountPoint));
    const QString idColumn = QString::fromLatin1(TaskColumn::IdBackup);
    const QString toColumn = QString::fromLatin1(TaskColumn::BackupTo);
    const qint32 position = table.AbsolutePosition();
    for (table.MoveFirst(); !table.Eof(); table.MoveNext())
        if (table.Fields(idColumn).toInt() > 0)
            table.SetField(toColumn, root + belowRoot(table.Fields(toColumn).toString()));
    // The cursor goes back to where the caller left it.
    table.SetAbsolutePosition(position);
}
