#include "fs/LocalFileSystem.h"

#include "core/Messages.h"
#include "core/PathHelpers.h"
#include "core/QvError.h"
#include "core/RunControl.h"
#include "core/Translate.h"
#include "fs/Destinations.h"
#include "fs/BackgroundFlush.h"
#include "fs/FileCopy.h"
#include "fs/FolderReader.h"
#include "fs/TargetFolders.h"
#include "fs/VersionNames.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>

#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>
#include <ctime>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

namespace {

// Within this many seconds of the source's time, a copy that is to be kept
// as a version is compared by its size.
constexpr int kVersionWindow = 60;

QString SystemText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

QvError FileNotFound(const QString& source)
{
    return QvError(QvErr::Generic, QStringLiteral("File not found"), source);
}

QByteArray WithSlash(QByteArray path)
{
    if (!path.endsWith('/'))
        path += '/';
    return path;
}

QDateTime ModifiedAt(const struct stat& st)
{
    return QDateTime::fromMSecsSinceEpoch(qint64(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000);
}

// The time rule for a copy whose content is not the file itself: within
// the resolution, or exactly an hour apart, contentSize decides (read only
// then); at the same second the fraction of a second decides where the
// destination keeps it (reading every packed copy would cost each run).
bool SameByTimeAndContentSize(const struct stat& source, const struct stat& copy, const QByteArray& copyPath,
                              const ContentSize& contentSize, int resolution, bool subSeconds)
{
    if (!SameModificationTime(source, copy, resolution, subSeconds))
        return false;
    if (source.st_mtim.tv_sec == copy.st_mtim.tv_sec)
        return true;
    return contentSize(copyPath) == qint64(source.st_size);
}

class LocalDestination : public Destination {
public:
    LocalDestination(const QByteArray& root, RunControl& run) : Destination(WithSlash(root), run)
    {
        target_.run = &run;
        SetTargetRoot(target_, Destination::root());
    }

    FileSystemCapabilities capabilities() const override
    {
        FileSystemCapabilities c;
        c.atomicRename = true;
        c.timeResolution = resolution_;
        return c;
    }

    bool connect(int element, long& error) override
    {
        error = 0;
        const QString dest = QFile::decodeName(root());
        // A relative destination would depend on the folder the program was
        // started in.
        if (!dest.startsWith(QLatin1Char('/'))) {
            fctShowMessage(fctTranslate(QStringLiteral("Das Ziel %1 ist kein vollständiger Pfad (er beginnt nicht mit "
                                                       "\"/\"); das Element #%2 wurde nicht gesichert."),
                                        {dest, QString::number(element)}),
                           Msg::OKOnly | Msg::Critical, {}, run().backupItem);
            return false;
        }
        // Never fill the mount folder of a disk that is not mounted.
        QString disk;
        if (!DestinationAvailable(dest, &disk)) {
            fctShowMessage(fctNotAvailableText(disk), Msg::OKOnly | Msg::Critical, {}, run().backupItem, {}, Msg::Yes);
            return false;
        }
        return true;
    }

    bool makeRoot(const ValidPathOptions& options) override
    {
        try {
            IsValidPath(QFile::decodeName(root()), options);
        } catch (const QvError&) {
            return false;
        }
        struct stat st {};
        if (::stat(root().constData(), &st) == 0) {
            dev_ = st.st_dev;
            ino_ = st.st_ino;
            known_ = true;
        }
        resolution_ = DestinationTimeResolution(root());
        subSeconds_ = DestinationKeepsSubSeconds(root());
        return true;
    }

    bool isRoot(const struct stat& folder) const override
    {
        return known_ && folder.st_dev == dev_ && folder.st_ino == ino_;
    }

    bool isFolder(const QByteArray& target, const struct stat& folder) override
    {
        struct stat into {};
        return ::stat(target.constData(), &into) == 0 && into.st_dev == folder.st_dev && into.st_ino == folder.st_ino;
    }

    void checkName(const QByteArray&, const QByteArray&) override {}

    bool unchanged(DestinationFolder& folder, const QByteArray& name, const struct stat& source,
                   const ContentSize& contentSize) override
    {
        // The folder is opened once for all its files, so that each copy is
        // compared by its name alone; a missing folder holds no copies.
        if (!folder.opened())
            folder.reset(OpenTargetFolder(target_, folder.path()));
        if (folder.fd() < 0)
            return false;
        struct stat copy {};
        bool known = false;
        const bool found = readerFolder_ == folder.path() && reader_.find(name, &copy, &known);
        if (!known && ::fstatat(folder.fd(), name.constData(), &copy, AT_SYMLINK_NOFOLLOW) != 0)
            return false;
        if (known && !found)
            return false;
        if (contentSize)
            return SameByTimeAndContentSize(source, copy, folder.path() + name, contentSize, resolution_, subSeconds_);
        return SameByTimeAndSize(source, copy, resolution_, subSeconds_);
    }

    void prepareFolder(DestinationFolder& folder) override
    {
        if (!folder.opened())
            folder.reset(OpenTargetFolder(target_, folder.path()));
        readerFolder_.clear();
        if (folder.fd() < 0)
            return;
        // The folder's times before it is read: a name removed or renamed
        // since changes them (see copiesMayBeGone).
        readState_ = {};
        if (::fstat(folder.fd(), &readState_.folder) == 0
            && ::clock_gettime(CLOCK_REALTIME_COARSE, &readState_.at) == 0)
            readState_.valid = true;
        // A handle of its own, so that the reader's position in the folder
        // is nobody else's.
        const int fd = ::openat(folder.fd(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0)
            return;
        reader_.start(fd);
        readerFolder_ = folder.path();
    }

    QByteArray openToRead(DestinationFolder& folder) override
    {
        if (!folder.opened())
            folder.reset(OpenTargetFolder(target_, folder.path()));
        return folder.fd() >= 0 ? QByteArray() : NoFolderOnTheWay(target_, folder.path());
    }

    bool copiesMayBeGone(DestinationFolder& folder) override
    {
        present_.reset();
        // Without a reading, unchanged() looked at each copy itself.
        if (readerFolder_ != folder.path() || folder.fd() < 0)
            return false;
        // Nothing was removed or renamed in the folder since it was read
        // when its times are the ones from before the reading. The times
        // move in clock ticks: a folder changed within the last second
        // before the reading could change again unseen, so it is looked at.
        struct stat now {};
        const ReadState& before = readState_;
        return !(before.valid && ::fstat(folder.fd(), &now) == 0 && now.st_ino == before.folder.st_ino
                 && now.st_mtim.tv_sec == before.folder.st_mtim.tv_sec
                 && now.st_mtim.tv_nsec == before.folder.st_mtim.tv_nsec
                 && now.st_ctim.tv_sec == before.folder.st_ctim.tv_sec
                 && now.st_ctim.tv_nsec == before.folder.st_ctim.tv_nsec
                 && before.folder.st_ctim.tv_sec + 1 < before.at.tv_sec);
    }

    bool copyIsThere(DestinationFolder& folder, const QByteArray& name) override
    {
        // The folder's names are read once more (one reading for all the
        // copies asked about, however many), then looked up.
        if (!present_) {
            present_ = std::make_unique<QSet<QByteArray>>();
            const int fd = folder.fd() >= 0 ? ::openat(folder.fd(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC) : -1;
            DIR* dir = fd >= 0 ? ::fdopendir(fd) : nullptr;
            if (!dir) {
                if (fd >= 0)
                    ::close(fd);
                return false;  // cannot be told: compared again
            }
            while (const dirent* e = ::readdir(dir))
                present_->insert(QByteArray(e->d_name));
            ::closedir(dir);
        }
        return present_->contains(name);
    }

    void ensureFolder(DestinationFolder& folder, const ValidPathOptions& options) override
    {
        folder.reset(EnsureTargetFolder(target_, folder.path(), options));
    }

    void copyFile(DestinationFolder& folder, const QByteArray& source, const QByteArray& name, const struct stat& st,
                  bool allowSnapshotCopy, CopyControl& control) override
    {
        flush_.watch(folder.fd());
        if (folder.fd() >= 0)
            fctCopyFileAt(source, folder.fd(), name, folder.path() + name, allowSnapshotCopy, control);
        else
            fctCopyFileNative(source, folder.path() + name, allowSnapshotCopy, control);
        afterWrite(folder, name, st.st_size, source);
    }

    void beforeWrite(DestinationFolder& folder) override { flush_.watch(folder.fd()); }

    void afterWrite(DestinationFolder& folder, const QByteArray& name, qint64 bytes,
                    const QByteArray& source) override
    {
        flush_.wrote(bytes, folder.fd(), {folder.path(), name, source});
        std::vector<BackgroundFlush::Written> lost;
        const int error = flush_.takeFailed(lost);
        notWritten(error, lost);
    }

    bool removeTree(const QByteArray& folder) override { return RemoveTargetTree(target_, folder); }

    void carryFolderAttributes(DestinationFolder& folder, const QByteArray& sourceFolder) override
    {
        const int fd = folder.fd() >= 0 ? ::fcntl(folder.fd(), F_DUPFD_CLOEXEC, 0)
                                        : OpenTargetFolder(target_, folder.path());
        struct stat source {};
        if (fd >= 0 && ::stat(sourceFolder.constData(), &source) == 0)
            ApplyFolderAttributes(fd, source);
        if (fd >= 0)
            ::close(fd);
    }

    void finishFolder(DestinationFolder&) override {}

    bool goesOnAfterFailedFolder(const QByteArray& writeRoot) override
    {
        // Only while the folder it writes into is still there.
        struct stat st {};
        return !run().cancelRequested && ::stat(WithSlash(writeRoot).constData(), &st) == 0 && S_ISDIR(st.st_mode);
    }

    bool list(DestinationFolder& folder, QList<DestinationEntry>& entries) override
    {
        // Reached without following a link below the destination: a link
        // planted there never leads a deletion outside it.
        folder.reset(OpenTargetFolder(target_, folder.path()));
        const int fd = folder.fd() >= 0 ? ::fcntl(folder.fd(), F_DUPFD_CLOEXEC, 0) : -1;
        DIR* dir = fd >= 0 ? ::fdopendir(fd) : nullptr;
        if (!dir) {
            const int err = errno;
            if (fd >= 0)
                ::close(fd);
            if (err == ENOENT || err == ELOOP || err == ENOTDIR)
                return false;
            throw QvError(err, SystemText(err));
        }
        while (const dirent* e = ::readdir(dir)) {
            const char* name = e->d_name;
            if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0)
                continue;
            struct stat st {};
            if (::fstatat(::dirfd(dir), name, &st, AT_SYMLINK_NOFOLLOW) != 0)
                continue;
            const bool isFolder = S_ISDIR(st.st_mode);
            if (!isFolder && IsLeftoverTempAt(::dirfd(dir), name))
                continue;  // a copy in progress, or one a killed run left (the copy removes those)
            entries.append({QByteArray(name), isFolder});
        }
        ::closedir(dir);
        return true;
    }

    bool remove(DestinationFolder& folder, const DestinationEntry& entry) override
    {
        if (entry.isDirectory)
            return RemoveDirectoryTreeAt(folder.fd(), entry.name, true, &run().cancelRequested);
        if (::unlinkat(folder.fd(), entry.name.constData(), 0) != 0 && errno != ENOENT) {
            const int err = errno;
            throw QvError(err, SystemText(err));
        }
        return true;
    }

    // What was written is flushed once more; no handle keeps the
    // destination's disk busy.
    void close() override
    {
        finishFlush();
        SetTargetRoot(target_, {});
    }

    ~LocalDestination() override { finishFlush(); }

private:
    void finishFlush()
    {
        std::vector<BackgroundFlush::Written> lost;
        const int error = flush_.finish(lost);
        notWritten(error, lost);
    }

    // A flush failed (error): the copies written since the last good one
    // may hold other bytes on the disk than they were given. They get a
    // time no source carries, so that no later run takes them for backed
    // up, and the run fails, naming the destination (once).
    void notWritten(int error, const std::vector<BackgroundFlush::Written>& lost)
    {
        if (error == 0 && lost.empty())
            return;
        QByteArray openPath;
        int fd = -1;
        for (const BackgroundFlush::Written& w : lost) {
            if (w.folder != openPath || fd < 0) {
                if (fd >= 0)
                    ::close(fd);
                fd = OpenTargetFolder(target_, w.folder);
                openPath = w.folder;
            }
            if (!w.source.isEmpty())
                run().notDurable(w.source);
            if (fd < 0)
                continue;
            const struct timespec times[2] = {{0, UTIME_OMIT}, kNeverMatchingTime};
            ::utimensat(fd, w.name.constData(), times, AT_SYMLINK_NOFOLLOW);
        }
        if (fd >= 0)
            ::close(fd);
        if (error == 0 || writeBackReported_)
            return;
        writeBackReported_ = true;
        run().writeBackFailed = true;
        fctShowMessage(fctTranslate(QStringLiteral("Die Daten im Ziel %1 konnten nicht vollständig auf den "
                                                   "Datenträger geschrieben werden: %2"),
                                    {QFile::decodeName(root()), SystemText(error)}),
                       Msg::OKOnly | Msg::Critical, {}, run().backupItem);
    }

    TargetRoot target_;
    // What the folder being compared holds, read beside the source walk.
    FolderReader reader_;
    QByteArray readerFolder_;
    // The folder as it was before the reader read it.
    struct ReadState {
        struct stat folder {};
        struct timespec at {};
        bool valid = false;
    } readState_;
    // The folder's names read again for copyIsThere.
    std::unique_ptr<QSet<QByteArray>> present_;
    BackgroundFlush flush_;
    bool writeBackReported_ = false;
    int resolution_ = 0;
    bool subSeconds_ = false;
    dev_t dev_ = 0;
    ino_t ino_ = 0;
    bool known_ = false;
};

class LocalFileSystem : public FileSystem {
public:
    FileSystemCapabilities capabilities(const QString& path) override
    {
        FileSystemCapabilities c;
        c.atomicRename = true;
        c.timeResolution = DestinationTimeResolution(QFile::encodeName(path));
        return c;
    }

    std::unique_ptr<Destination> openDestination(const QByteArray& root, RunControl& run) override
    {
        return std::make_unique<LocalDestination>(root, run);
    }

    void subCopyFile(const QString& source, const QString& destination, bool copyOpenFiles) override
    {
        CopyControl control;
        fctCopyFile(source, destination, copyOpenFiles, control);
    }

    qint64 fctFileLen(const QString& path) override
    {
        const QFileInfo info(path);
        if (!info.exists() || info.isDir())
            throw FileNotFound(QStringLiteral("fctFileLen"));
        return info.size();
    }

    QDateTime fctFileDateTime(const QString& path) override
    {
        const QFileInfo info(path);
        if (!info.exists())
            throw FileNotFound(QStringLiteral("fctFileDateTime"));
        return info.lastModified();
    }

    void subSetFileDateTime(const QString& path, const QDateTime& date) override
    {
        if (!date.isValid())
            return;
        // To the second, as the times are set everywhere else.
        const qint64 seconds = date.toSecsSinceEpoch();
        const struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
        ::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0);
    }

    void subMkDir(const QString& path) override
    {
        if (::mkdir(QFile::encodeName(path).constData(), 0777) == 0)
            return;
        const int error = errno;
        if (error == ENOSPC || error == EDQUOT)
            throw QvError(QvErr::DiskFull, QStringLiteral("Disk full"), QStringLiteral("subMkDir"));
        throw QvError(QvErr::Generic, SystemText(error) + QStringLiteral(": ") + path, QStringLiteral("subMkDir"));
    }

    bool fctDirExists(const QString& path) override { return !path.isEmpty() && QFileInfo(path).isDir(); }

    void subChDir(const QString& path) override
    {
        if (!QDir::setCurrent(path))
            throw QvError(QvErr::PathNotFound, QStringLiteral("Path not found"), QStringLiteral("subChDir"));
    }

    void subRmDir(const QString& path) override
    {
        if (::rmdir(QFile::encodeName(path).constData()) != 0)
            throw QvError(QvErr::PathFileAccess, SystemText(errno) + QStringLiteral(": ") + path, QStringLiteral("subRmDir"));
    }

    void subKill(const QString& path) override { DeleteFileForced(path, true); }

    void subRename(const QString& oldPath, const QString& newPath) override { RenameFile(oldPath, newPath); }

    QList<DirEntry> ListDirectory(const QString& path, bool& cancel) override
    {
        cancel = false;
        QList<DirEntry> out;
        QDir dir(path);
        if (!dir.exists())
            return out;
        const QFileInfoList infos =
            dir.entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
        for (const QFileInfo& info : infos)
            // A link is an entry of its own: never walked into.
            out.append({info.fileName(), info.isDir() && !info.isSymLink()});
        return out;
    }

    QByteArray nativePath(const QByteArray& path) override { return path; }

    bool exists(const QByteArray& path) override
    {
        struct stat st {};
        return ::stat(path.constData(), &st) == 0;
    }

    QByteArray fetch(const QByteArray& path, const std::function<QString()>&) override { return path; }

    QDateTime recordedSourceTime(const QByteArray&) override { return {}; }

    void storeFile(const QByteArray& from, const QByteArray& path, const struct stat&, bool allowSnapshotCopy,
                   CopyControl& control) override
    {
        fctCopyFileNative(from, path, allowSnapshotCopy, control);
    }

    // The existing copy is kept under its versioned name. It is linked there
    // first, so that the plain name keeps the previous copy until the new one
    // replaces it; where the file system has no links it is renamed.
    Version makeVersion(const QByteArray& path, const struct stat* source, const ContentSize& contentSize) override
    {
        struct stat st {};
        if (::lstat(path.constData(), &st) != 0)
            return {};  // no copy yet
        // A copy marked as not backed up (torn while it was written, or lost
        // by a failed flush of the disk) is no state of the file worth
        // keeping: it is replaced, not kept as a version.
        if (st.st_mtim.tv_sec == kNeverMatchingTime.tv_sec && st.st_mtim.tv_nsec == kNeverMatchingTime.tv_nsec)
            return {};
        if (source) {
            const bool subSeconds = DestinationKeepsSubSeconds(path.left(path.lastIndexOf('/') + 1));
            const bool unchanged =
                contentSize ? SameByTimeAndContentSize(*source, st, path, contentSize, kVersionWindow, subSeconds)
                            : SameByTimeAndSize(*source, st, kVersionWindow, subSeconds);
            if (unchanged)
                return {};
        }
        const QString failed = fctTranslate(QStringLiteral("Fehler bei der Versionierung von ")) + QFile::decodeName(path);
        bool retried = false;
        for (VersionNames names(path, ModifiedAt(st));;) {
            const QByteArray& name = names.name();
            if (::link(path.constData(), name.constData()) == 0)
                return {name, {}};
            int err = errno;
            if (err == EPERM || err == EXDEV || err == EOPNOTSUPP || err == ENOSYS || err == EMLINK) {
                // No hard links here: the copy moves to the version name (never
                // replacing an existing entry).
                if (::renameat2(AT_FDCWD, path.constData(), AT_FDCWD, name.constData(), RENAME_NOREPLACE) == 0)
                    return {};
                err = errno;
                if (err == EINVAL || err == ENOSYS) {
                    if (::access(name.constData(), F_OK) != 0 && ::rename(path.constData(), name.constData()) == 0)
                        return {};
                    err = errno == 0 ? EEXIST : errno;
                }
            }
            if (err == EEXIST) {
                names.next();
                continue;
            }
            if (!retried) {
                retried = true;
                continue;
            }
            throw QvError(QvErr::Generic, failed, QStringLiteral("BackItUp"));
        }
    }

    void afterFailedWrite(const QByteArray& path, const Version& version) override
    {
        // The previous copy still stands under the plain name: the version
        // linked to it is not needed.
        if (version.name.isEmpty())
            return;
        struct stat a {}, b {};
        if (::lstat(path.constData(), &a) == 0 && ::lstat(version.name.constData(), &b) == 0 && a.st_ino == b.st_ino
            && a.st_dev == b.st_dev)
            ::unlink(version.name.constData());
    }

    bool sync(const QString& path) override { return SyncFileSystemOf(path); }
};

}  // namespace

FileSystem& LocalFiles()
{
    static LocalFileSystem files;
    return files;
}

int TimeResolutionOfFileSystem(long fileSystemType)
{
    // FAT keeps modification times in steps of two seconds; exFAT is found
    // in the same places and is treated alike.
    constexpr long kMsdos = 0x4d44;
    constexpr long kExfat = 0x2011BAB0;
    return fileSystemType == kMsdos || fileSystemType == kExfat ? 2 : 0;
}

int DestinationTimeResolution(const QByteArray& folder)
{
    struct statfs fs {};
    if (::statfs(folder.constData(), &fs) != 0)
        return 0;
    return TimeResolutionOfFileSystem(long(fs.f_type));
}

bool FileSystemKeepsSubSeconds(long fileSystemType)
{
    switch (static_cast<unsigned long>(fileSystemType) & 0xFFFFFFFFul) {
    case 0xEF53ul:      // ext4 (ext2/3 with small inodes keep whole seconds: their copies have no fraction)
    case 0x58465342ul:  // XFS
    case 0x9123683Eul:  // Btrfs
    case 0x01021994ul:  // tmpfs
    case 0xF2F52010ul:  // F2FS
    case 0x2FC12FC1ul:  // ZFS
        return true;
    default:
        return false;
    }
}

bool DestinationKeepsSubSeconds(const QByteArray& folder)
{
    struct statfs fs {};
    if (::statfs(folder.constData(), &fs) != 0)
        return false;
    return FileSystemKeepsSubSeconds(long(fs.f_type));
}
