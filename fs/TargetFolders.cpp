/*
 * Opens, checks, creates and removes folders below a destination root by walking from the root's
 * folder handle one name at a time with O_NOFOLLOW, so that no link below the root is followed.
 * NamesBelowRoot turns a target path into the names below root.path. RootFd opens the root on
 * first use and keeps that handle in the TargetRoot. Each walk starts from a duplicate of that
 * handle, so closing the walk's handles leaves the root's open. EnsureTargetFolder removes links
 * on the way, has IsValidPathNative create what is missing, and then reopens the target through
 * OpenTargetFolder. A target that is not at or below the root is opened by its path.
 */
#include "fs/TargetFolders.h"

#include "core/Messages.h"
#include "core/QvError.h"
#include "core/RunControl.h"
#include "core/Translate.h"

#include <QFile>
#include <QList>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

void TargetRoot::reset(int newFd)
{
    // -1 stands for no handle, so reset() with its default closes the current one and the
    // destructor relies on that; closing before replacing keeps handles from leaking.
    if (fd >= 0)
        ::close(fd);
    fd = newFd;
}

namespace {

QByteArray WithSlash(QByteArray path)
{
    // The slash makes prefix tests match whole folder names: with root "/backup/", the target
    // "/backup2" becomes "/backup2/", which does not start with the root.
    if (!path.endsWith('/'))
        path += '/';
    return path;
}

// The names of target's folders below the run's root; false when target
// does not lie at or below the root.
bool NamesBelowRoot(const TargetRoot& root, const QByteArray& target, QList<QByteArray>& names)
{
    // An empty root path means SetTargetRoot got an empty destination, so every target counts as
    // outside and is opened by path.
    if (root.path.isEmpty())
        return false;
    const QByteArray folder = WithSlash(target);
    if (!folder.startsWith(root.path))
        return false;
    // Example: root "/b/" and target "/b/x/./y/../z" leave "x/./y/../z/", split into x, ".", y,
    // "..", z and ""; names ends as [x, z]. Empty pieces come from doubled or trailing slashes.
    for (const QByteArray& name : folder.mid(root.path.size()).split('/')) {
        if (name.isEmpty() || name == ".")
            continue;
        // A ".." drops the last name; one with nothing left to drop would climb above the root, so
        // the whole target is treated as outside it.
        if (name == "..") {
            if (names.isEmpty())
                return false;  // above the root
            names.removeLast();
            continue;
        }
        names << name;
    }
    return true;
}

int RootFd(TargetRoot& root)
{
    // A failed open stores -1, so the next call tries again. This open follows a link at the root
    // itself, since the root is the folder the user named.
    if (root.fd < 0)
        root.reset(::open(root.path.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    return root.fd;
}

int Reopen(int fd)
{
    // The walk closes every handle it leaves behind, the first one included, so it must start from
    // a copy and not from root.fd. F_DUPFD_CLOEXEC keeps the copy out of child processes.
    return ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
}

// Closes fd keeping errno.
void CloseKeepingErrno(int fd)
{
    // close may overwrite errno, and callers report the errno of the openat that failed before it.
    const int saved = errno;
    ::close(fd);
    errno = saved;
}

// Replaces every link on the way from the root to target by nothing (the
// folder is created afterwards); stops at the first name that is missing or
// not a folder.
void ReplaceLinksOnTheWay(TargetRoot& root, const QList<QByteArray>& names, const QByteArray& target)
{
    const int rootFd = RootFd(root);
    if (rootFd < 0)
        return;
    int fd = Reopen(rootFd);
    QByteArray shown = root.path;
    for (const QByteArray& name : names) {
        if (fd < 0)
            return;
        shown += name + '/';
        struct stat st {};
        // AT_SYMLINK_NOFOLLOW reports the entry itself, so a link is seen as a link. A missing
        // name ends the walk, because everything below it is missing as well.
        if (::fstatat(fd, name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0)
            break;
        if (S_ISLNK(st.st_mode)) {
            char pointsTo[4096];
            // readlinkat writes no terminator, so only the n bytes it returns are used. If it
            // fails, the message shows an empty link target.
            const ssize_t n = ::readlinkat(fd, name.constData(), pointsTo, sizeof pointsTo - 1);
            const QString linkTarget = n < 0 ? QString() : QFile::decodeName(QByteArray(pointsTo, int(n)));
            // unlinkat with flag 0 removes the link and not the folder it points to. If the
            // removal fails, the walk stops without a message, and the later attempt to open the
            // folder reports the error.
            if (::unlinkat(fd, name.constData(), 0) != 0)
                break;  // creating the folder reports it
            fctShowMessage(fctTranslate(QStringLiteral("Im Ziel stand eine Verknüpfung, wo ein Ordner hingehört: %1 "
                                                       "(verweist auf %2). Sie wurde durch einen Ordner ersetzt; "
                                                       "ihr Ziel blieb unberührt."),
                                        {QFile::decodeName(shown.left(shown.size() - 1)), linkTarget}),
                           Msg::OKOnly, {}, root.run ? root.run->backupItem : QString());
            // Nothing lies below the removed link, so no names are left to check.
            break;
        }
        if (!S_ISDIR(st.st_mode))
            break;
        // O_NOFOLLOW makes this open fail if a link took the folder's place after the fstatat. fd
        // then becomes -1, and the loop returns at its top.
        const int next = ::openat(fd, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        ::close(fd);
        fd = next;
    }
    if (fd >= 0)
        ::close(fd);
    Q_UNUSED(target);
}

}  // namespace

void SetTargetRoot(TargetRoot& root, const QByteArray& destRoot)
{
    root.reset();
    // Resetting first drops the old root's handle, so the next RootFd opens the new path.
    root.path = destRoot.isEmpty() ? QByteArray() : WithSlash(destRoot);
}

int OpenTargetFolder(TargetRoot& root, const QByteArray& target)
{
    QList<QByteArray> names;
    if (!NamesBelowRoot(root, target, names))
        return ::open(target.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const int rootFd = RootFd(root);
    if (rootFd < 0)
        return -1;
    // Each openat fails with ELOOP on a link and with ENOTDIR on a file (O_DIRECTORY) and leaves
    // fd at -1. Closing the parent with CloseKeepingErrno keeps that errno for the caller.
    int fd = Reopen(rootFd);
    for (const QByteArray& name : names) {
        if (fd < 0)
            return -1;
        const int next = ::openat(fd, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        CloseKeepingErrno(fd);
        fd = next;
    }
    return fd;
}

QByteArray NoFolderOnTheWay(TargetRoot& root, const QByteArray& target)
{
    QList<QByteArray> names;
    // A target outside the root, or a root that cannot be opened, gives "".
    const int rootFd = NamesBelowRoot(root, target, names) ? RootFd(root) : -1;
    if (rootFd < 0)
        return {};
    int fd = Reopen(rootFd);
    QByteArray shown = root.path;
    QByteArray found;
    for (const QByteArray& name : names) {
        struct stat st {};
        // A missing entry or a failed open ends the walk with found still empty, so only an
        // existing entry that is not a folder gets reported.
        if (fd < 0 || ::fstatat(fd, name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0)
            break;
        shown += name;
        // Example: root "/b/" with names [x, f], where f is a file. shown becomes "/b/x", then
        // "/b/x/", then "/b/x/f", which is returned without a trailing slash.
        if (!S_ISDIR(st.st_mode)) {
            found = shown;
            break;
        }
        shown += '/';
        const int next = ::openat(fd, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        ::close(fd);
        fd = next;
    }
    if (fd >= 0)
        ::close(fd);
    return found;
}

int EnsureTargetFolder(TargetRoot& root, const QByteArray& target, ValidPathOptions options)
{
    QList<QByteArray> names;
    const bool below = NamesBelowRoot(root, target, names);
    // Links go first, so the folders created next stand where the links stood and the O_NOFOLLOW
    // walk below can pass through them.
    if (below)
        ReplaceLinksOnTheWay(root, names, target);
    // New folders are owner-only, whatever the caller passed; ApplyFolderAttributes later gives
    // them the source folder's bits.
    options.folderMode = 0700;
    IsValidPathNative(target, options);
    // Reopening through the root handle checks the result without following a link. errno from
    // that walk tells why the folder cannot be opened.
    const int fd = OpenTargetFolder(root, target);
    if (fd < 0) {
        // errno is saved before the message is built, since building it may change errno.
        const int err = errno;
        throw QvError(QvErr::NotCompatible,
                      fctTranslate(QStringLiteral("Verzeichnis konnte nicht erstellt werden:")) + QStringLiteral("\r\n\r\n")
                          + QFile::decodeName(target) + QStringLiteral(" (") + QString::fromLocal8Bit(std::strerror(err))
                          + QLatin1Char(')'),
                      QStringLiteral("IsValidPath"));
    }
    return fd;
}

bool RemoveTargetTree(TargetRoot& root, const QByteArray& target)
{
    QByteArray folder = target;
    // Trailing slashes are cut, keeping a lone "/", so the last name can be split off: "/b/x/y/"
    // gives the parent "/b/x/" and the name "y".
    while (folder.size() > 1 && folder.endsWith('/'))
        folder.chop(1);
    const qsizetype slash = folder.lastIndexOf('/');
    // A path with no slash, or whose only slash is the first character (such as "/x"), has no
    // parent to open and is not removed.
    if (slash <= 0)
        return false;
    const int parent = OpenTargetFolder(root, folder.left(slash + 1));
    // If the parent is missing, target is missing too, and that counts as removed. A parent
    // blocked by a link or a file (ELOOP, ENOTDIR) counts as failure.
    if (parent < 0)
        return errno == ENOENT;
    const bool removed = RemoveDirectoryTreeAt(parent, folder.mid(slash + 1), true,
                                               root.run ? &root.run->cancelRequested : nullptr);
    ::close(parent);
    return removed;
}

void ApplyFolderAttributes(int folderFd, const struct stat& source)
{
    struct stat current {};
    if (::fstat(folderFd, &current) != 0)
        return;
    // Changing the owner needs the effective root user, so fchown is tried only then, and its
    // result is ignored.
    const bool root = ::geteuid() == 0;
    if (root && (current.st_uid != source.st_uid || current.st_gid != source.st_gid))
        (void)::fchown(folderFd, source.st_uid, source.st_gid);
    mode_t wanted = source.st_mode & 07777;
    // Without root the owner's rwx bits are added: a source mode of 0555 becomes 0755, so the next
    // run can still write in the folder.
    if (!root)
        wanted |= S_IRWXU;
    // After root changes the owner, the bits are written again even when they already match.
    if ((current.st_mode & 07777) != wanted || (root && (current.st_uid != source.st_uid)))
        ::fchmod(folderFd, wanted);
    // Only the modification time is compared, to the nanosecond, but futimens sets the access time
    // and the modification time together from the source.
    if (current.st_mtim.tv_sec != source.st_mtim.tv_sec || current.st_mtim.tv_nsec != source.st_mtim.tv_nsec) {
        const struct timespec times[2] = {source.st_atim, source.st_mtim};
        ::futimens(folderFd, times);
    }
}
