#include "engine/SourceWalk.h"

#include "core/AppState.h"
#include "core/ArchiveState.h"
#include "core/Messages.h"
#include "core/QvError.h"
#include "core/Registry.h"
#include "core/SettingsTable.h"
#include "core/Translate.h"
#include "engine/BackupFile.h"
#include "engine/Destinations.h"
#include "engine/Protocol.h"
#include "engine/RemoveDeleted.h"
#include "engine/RunTexts.h"
#include "engine/TargetFolders.h"
#include "engine/VariableDestination.h"
#include "engine/ZipComponent.h"
#include "remote/Ftp.h"
#include "remote/RemoteFiles.h"

#include <QFile>

#include <cerrno>
#include <optional>
#include <cstring>
#include <memory>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

namespace {

QString display(const QByteArray& path)
{
    return QFile::decodeName(path);
}

QByteArray withSlash(QByteArray path)
{
    if (!path.endsWith('/'))
        path += '/';
    return path;
}

// An open directory, closed when it goes out of scope.
class Dir {
public:
    explicit Dir(const QByteArray& path) : dir_(::opendir(path.constData())) {}
    ~Dir()
    {
        if (dir_)
            ::closedir(dir_);
    }
    Dir(const Dir&) = delete;
    Dir& operator=(const Dir&) = delete;
    explicit operator bool() const { return dir_ != nullptr; }
    // The next entry other than "." and ".."; null at the end.
    const dirent* next()
    {
        while (const dirent* e = ::readdir(dir_)) {
            if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
                return e;
        }
        return nullptr;
    }
    void rewind() { ::rewinddir(dir_); }
    int fd() const { return ::dirfd(dir_); }

private:
    DIR* dir_;
};

// The entry's kind without following a link: 'd' folder, 'f' regular file,
// 'l' link, 's' anything else; '?' when it vanished.
char kindOf(const Dir& dir, const dirent* e, struct stat* st)
{
    if (::fstatat(dir.fd(), e->d_name, st, AT_SYMLINK_NOFOLLOW) != 0)
        return '?';
    if (S_ISDIR(st->st_mode))
        return 'd';
    if (S_ISREG(st->st_mode))
        return 'f';
    if (S_ISLNK(st->st_mode))
        return 'l';
    return 's';
}

QString fileCounterKey()
{
    return SettingsKeyPath(QStringLiteral("filecounter"));
}

// Whole seconds of a modification time.
qint64 seconds(const struct stat& st)
{
    return qint64(st.st_mtim.tv_sec);
}

// Whether the directory entry is surely not a folder (or surely one), from
// the type the file system reports with the name; unknown types are stat'ed.
bool surelyNoFolder(const dirent* e)
{
    return e->d_type != DT_UNKNOWN && e->d_type != DT_DIR;
}
bool surelyFolder(const dirent* e)
{
    return e->d_type == DT_DIR;
}

// The destination folder of one source folder, opened once (never through
// a link below the destination root) so that each copy is compared by its
// name alone and written into it; a missing folder holds no copies.
class DestFolder {
public:
    explicit DestFolder(int fd) : fd_(fd) {}
    ~DestFolder()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    DestFolder(const DestFolder&) = delete;
    DestFolder& operator=(const DestFolder&) = delete;
    bool exists() const { return fd_ >= 0; }
    int fd() const { return fd_; }
    bool stat(const char* name, struct stat* st) const
    {
        return fd_ >= 0 && ::fstatat(fd_, name, st, AT_SYMLINK_NOFOLLOW) == 0;
    }

private:
    int fd_;
};

// The time-and-size rule for a packed copy: within the destination's time
// resolution, the size stored in the archive decides; an unreadable archive
// counts as changed.
bool samePackedByTimeAndSize(const struct stat& source, const struct stat& copy, const QByteArray& archive,
                             int resolution)
{
    const qint64 apart = qAbs(qint64(source.st_mtim.tv_sec) - qint64(copy.st_mtim.tv_sec));
    if (apart == 0 || apart == 3600)
        return true;
    if (apart > resolution)
        return false;
    try {
        ZipComponent zip;
        zip.openArchive(QFile::decodeName(archive));
        return zip.entryCount() >= 1 && zip.entrySize(0) == qint64(source.st_size);
    } catch (const QvError&) {
        return false;
    }
}

// file: the file as the walk handed it to BackItUp, so that the message
// centre can offer it again (none for a folder).
void reportFailure(RunState& run, const QByteArray& source, const QByteArray& dest, const QvError& error,
                   std::shared_ptr<cBackupFile> file = {})
{
    const QString src = display(source);
    if (run.exclusions.fctIsDontSayFile(src)) {
        ++run.giAnzFailureFiles;
        return;
    }
    ++run.glngBackupErrors;
    ++run.giAnzFailureFiles;
    fctShowMessage(fctTranslate(QStringLiteral("Konnte nicht kopiert werden:")) + QStringLiteral("\n") + src
                       + QStringLiteral("\n\n")
                       + fctGetGrund(src, display(dest), error.description(), error.number()),
                   Msg::OKOnly, {}, run.backupItem, {}, Msg::OK, false, 0, std::move(file));
}

// The full-destination question: retry, stop the run or skip the file.
// Each showing counts one failed file. Without anybody to ask (an
// unattended or background run) the run stops; a stop is one error of the
// run, and its reason is the full disk, not a user's cancel.
DriveFullAnswer fctShowDriveFullMessage(const QString& file, const QString& drive, RunState& run)
{
    ++run.giAnzFailureFiles;
    const QString full = fctTranslate(QStringLiteral("Der Datenträger %1 ist voll."), {drive});
    const QString stopped = full + QStringLiteral(" - ") + fctTranslate(QStringLiteral("Der Pfad wurde nicht weiter gesichert."));
    DriveFullAnswer answer;
    if (gblnSilentStart || gblnUnattended) {
        fctShowMessage(stopped, Msg::OKOnly | Msg::Critical, {}, run.backupItem, {}, Msg::OK, true);  // counts
        answer = DriveFullAnswer::Stop;
    } else {
        run.messageBuffer += QStringLiteral("\n") + stopped;
        answer = CurrentInteraction().driveFullQuestion(file, drive);
        if (answer == DriveFullAnswer::Stop)
            ++run.glngBackupErrors;
    }
    if (answer == DriveFullAnswer::Stop) {
        run.stopReason = full;
        run.cancelRequested = true;
    }
    return answer;
}

// The copy of one file with the retry loop. Returns false when the walk
// must stop (drive full answered with stop).
// How one file is stored: plainly (the fast path) or through cBackupFile
// (versions, packing, encryption, the verification list).
struct FileJob {
    bool versioned = false;
    bool encrypt = false;
    bool zip = false;
    bool packed = false;
    bool remote = false;
    bool plain() const { return !versioned && !packed && !encrypt && !remote; }
};

std::shared_ptr<cBackupFile> BackupFileOf(const RunState& run, const QByteArray& source, const QByteArray& dest,
                                          const FileJob& job)
{
    auto file = std::make_shared<cBackupFile>();
    file->setSourcePathNative(source);
    file->setDestPathNative(dest);
    file->Encrypted = job.encrypt;
    file->Zipped = job.zip;
    file->Versioniert = job.versioned;
    file->CryptionPassword = run.msCryptionPassWord;
    file->RemoteBackupFTP = job.remote;
    return file;
}

// The FTP connection's own retry rules: an operation that still runs
// (12011) is waited for; "not logged in" (503) is retried after a second,
// the second time after a new log-in, the third time it counts as failed.
bool RetryRemote(long number, int& retries503)
{
    FtpComponent& ftp = Ftp::instance().component();
    auto waitIdle = [&ftp] {
        for (int i = 0; i < 6000 && ftp.busy(); ++i)
            ::usleep(10000);
    };
    if (number == 12011) {
        waitIdle();
        return true;
    }
    if (number == 503 && retries503 < 2) {
        ++retries503;
        ::usleep(1000000);
        waitIdle();
        if (retries503 == 2) {
            try {
                ftp.logout();
                bool cancel = false;
                long error = 0;
                Ftp::instance().AllowSureLogin(cancel, error);
            } catch (const QvError&) {
                // The retry itself reports what still fails.
            }
        }
        return true;
    }
    return false;
}

// folderFd: the open target folder (-1: reached by path), destName: the
// copy's name in it.
bool backItUp(RunState& run, const QByteArray& source, const QByteArray& dest, const struct stat& st,
              const FileJob& job, int folderFd, const QByteArray& destName)
{
    int ftpRetries = 0;
    bool copiedAgain = false;
    for (;;) {
        try {
            if (run.runKind == RunKind::SizeCount) {
                run.totalSize += st.st_size;
                return true;
            }
            run.wroteSomething = true;
            run.copy.sourceChanged = false;
            if (job.plain() && !(run.verify && run.verifyList)) {
                if (folderFd >= 0)
                    fctCopyFileAt(source, folderFd, destName, dest, run.backupOpenFiles, run.copy);
                else
                    fctCopyFileNative(source, dest, run.backupOpenFiles, run.copy);
                if (!run.keepArchive && run.archive)
                    run.archive->clearArchive(source,
                                              qint64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec,
                                              st.st_size);
                if (run.copy.finishThenStop)
                    run.cancelRequested = true;
            } else {
                BackupFileOf(run, source, dest, job)->BackItUp(true, &run);
            }
            if (run.copy.sourceChanged && !run.cancelRequested) {
                // Written to while it was read: a plain copy is made once
                // more at once; a file that keeps changing (or a packed one)
                // is kept as it is, with a time that makes the next run copy
                // it again, and is reported.
                if (!copiedAgain && job.plain()) {
                    copiedAgain = true;
                    continue;
                }
                ++run.giAnzFailureFiles;
                fctShowMessage(fctTranslate(QStringLiteral("%1 wurde während der Sicherung geändert; die Kopie ist "
                                                           "vielleicht unvollständig und wird beim nächsten Lauf "
                                                           "erneut gesichert."),
                                            {display(source)}),
                               Msg::OKOnly, {}, run.backupItem);
            }
            ++run.miAnzBackupedFiles;
            subAddFileToList(run, source, run.elementSourceRoot.size(), dest);
            return true;
        } catch (const QvError& e) {
            if (e.number() == QvErr::UserCancelled)
                return true;
            if (job.remote && !run.cancelRequested && RetryRemote(e.number(), ftpRetries))
                continue;
            if (e.number() == QvErr::DiskFull || e.number() == QvErr::DiskFullWin) {
                // Rotating destinations make room by deleting their oldest folder.
                if (run.freeUp && !run.cancelRequested && fctOptionFreeUpDeleteDirectories(run))
                    continue;
                // The mount point that holds the destination is the disk that is full.
                if (run.driveFullDrive.isEmpty())
                    run.driveFullDrive = MountPointOf(display(dest));
                const DriveFullAnswer answer = fctShowDriveFullMessage(display(source), run.driveFullDrive, run);
                if (answer == DriveFullAnswer::Retry)
                    continue;
                return answer != DriveFullAnswer::Stop;
            }
            reportFailure(run, source, dest, e, BackupFileOf(run, source, dest, job));
            return true;
        }
    }
}

}  // namespace

bool NameMatchesPattern(const QString& name, const QString& pattern)
{
    if (pattern.isEmpty() || pattern == QLatin1String("*.*") || pattern == QLatin1String("*"))
        return true;
    return fctLike(name, pattern);
}

QByteArray TargetFolder(const QByteArray& sourceFolder, const QByteArray& destRoot, bool absolute)
{
    const QByteArray root = withSlash(destRoot);
    if (absolute)
        return root;
    QByteArray relative = sourceFolder;
    while (relative.startsWith('/'))
        relative.remove(0, 1);
    return root + relative;
}

bool SameByTimeAndSize(const struct stat& source, const struct stat& copy, int resolution)
{
    const qint64 apart = qAbs(seconds(source) - seconds(copy));
    if (apart == 0 || apart == 3600)
        return true;
    if (apart > resolution)
        return false;
    return source.st_size == copy.st_size;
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

bool fctLocalFileIstGleich(const struct stat& source, const QByteArray& dest)
{
    struct stat copy {};
    if (::lstat(dest.constData(), &copy) != 0)
        return false;
    return SameByTimeAndSize(source, copy, DestinationTimeResolution(dest.left(dest.lastIndexOf('/') + 1)));
}

bool fctLocalFileIstGleich(const QByteArray& source, const QByteArray& dest)
{
    struct stat st {};
    if (::lstat(source.constData(), &st) != 0)
        return false;
    return fctLocalFileIstGleich(st, dest);
}

bool fctFTPFileIstGleich(const struct stat& source, const QString& dest)
{
    try {
        return DayCountIsSameSecond(CurrentFileTree().GetFileDayCount(dest), source.st_mtim.tv_sec);
    } catch (...) {
        return false;
    }
}

long fctCountOfSubFiles(const QByteArray& directory, bool subfolders, bool countingFolders,
                        const std::atomic<bool>* cancel, const QString& pattern, bool allowSavedValue)
{
    const QString name = display(withSlash(directory));
    if (allowSavedValue) {
        const long saved = ReadDword(glngSettingsRoot, fileCounterKey(), name, 0);
        if (saved != 0)
            return saved;
    }
    long count = 0;
    Dir dir(withSlash(directory));
    if (!dir)
        return 0;
    while (const dirent* e = dir.next()) {
        if (cancel && cancel->load())
            return count;
        struct stat st {};
        const char kind = kindOf(dir, e, &st);
        if (kind == 'd') {
            if (countingFolders)
                ++count;
            if (subfolders)
                count += fctCountOfSubFiles(withSlash(directory) + e->d_name, true, countingFolders, cancel,
                                            pattern, false);
        } else if (kind != '?') {
            if (NameMatchesPattern(QFile::decodeName(e->d_name), pattern))
                ++count;
        }
    }
    if (allowSavedValue && count > 1000)
        WriteDword(glngSettingsRoot, fileCounterKey(), name, count);
    return count;
}

bool fctBackupPath(RunState& run, const QByteArray& sourceIn, const QByteArray& destRoot, bool subfolders,
                   bool versioned, bool isDir, bool absolute, const QString& pattern, bool encrypt, bool zip,
                   int depth)
{
    if (run.cancelRequested)
        return true;
    run.pausePoint();

    const QByteArray source = isDir ? withSlash(sourceIn) : sourceIn;
    if (!versioned && isDir && !run.versionedSources.isEmpty())
        versioned = run.versionedSources.contains(display(source).toLower());
    const QByteArray sourceFolder = isDir ? source : source.left(source.lastIndexOf('/') + 1);
    const QByteArray target = TargetFolder(sourceFolder, destRoot, absolute);

    const bool local = !run.remoteDestination && run.runKind != RunKind::SizeCount;
    if (depth == 0 && local)
        SetTargetRoot(run, destRoot);

    // Clear the destination first.
    if (run.runKind == RunKind::Backup && run.deleteDestination && isDir
        && ((absolute && depth == 1) || (!absolute && depth == 0))) {
        if (run.observer)
            run.observer->status(
                fctTranslate(QStringLiteral("Lösche Verzeichnis auf dem Zieldatenträger: %1"), {display(target)}));
        if (run.remoteDestination)
            fctKillTree(display(target), true);
        else
            RemoveTargetTree(run, target);
    }

    if (run.exclusions.anyExclusions()) {
        const QString shown = display(source);
        if (run.exclusions.fctIsExcludedFile(shown) || run.exclusions.fctIsExcludedFile_Current(shown))
            return true;
    }

    if (subfolders && isDir) {
        Dir dir(source);
        if (dir) {
            while (const dirent* e = dir.next()) {
                struct stat st {};
                if (surelyNoFolder(e) || kindOf(dir, e, &st) != 'd')
                    continue;
                const QByteArray sub = source + e->d_name + '/';
                if (run.isDestinationFolder(st))
                    continue;
                const QByteArray subDest = absolute ? withSlash(destRoot) + e->d_name + '/' : destRoot;
                if (!fctBackupPath(run, sub, subDest, true, versioned, true, absolute, pattern, encrypt, zip,
                                   depth + 1))
                    return false;
                if (run.cancelRequested)
                    return true;
            }
        }
    }

    bool anyEntry = false;
    std::optional<DestFolder> destFolder;
    bool folderReady = false;
    bool folderFailed = false;
    auto processFile = [&](const QByteArray& path, const QByteArray& name, const struct stat& st, char kind) -> bool {
        ++run.elementVisited;
        ++run.filesChecked;
        if (run.observer)
            run.observer->progress(run.elementVisited, run.glngCountOfFiles, run.miAnzBackupedFiles);
        if (kind == 's') {
            fctShowMessage(fctTranslate(QStringLiteral("Keine normale Datei, nicht gesichert: %1"), {display(path)}),
                           Msg::OKOnly, {}, run.backupItem);
            return true;
        }
        if (run.exclusions.anyExclusions()) {
            const QString shown = display(path);
            if (run.exclusions.fctIsExcludedFile(shown) || run.exclusions.fctIsExcludedFile_Current(shown)) {
                ++run.excludedFiles;
                ++run.filesSkipped;
                return true;
            }
        }
        // Packed copies carry ".zip" after the name.
        FileJob job;
        job.versioned = versioned
                        || (!run.globalVersioning.isEmpty()
                            && fctMustBeHistorizisedGlobally(QFile::decodeName(name), run.globalVersioning));
        job.encrypt = encrypt || (run.remoteDestination && run.cryptFilesToFTP);
        job.zip = zip;
        job.remote = run.remoteDestination;
        const bool nameIsZip = name.size() >= 4 && qstrnicmp(name.constData() + name.size() - 4, ".zip", 4) == 0;
        job.packed = job.encrypt || (zip && !nameIsZip);
        const QByteArray dest = job.packed ? target + name + ".zip" : target + name;
        const QByteArray& destName = job.packed ? dest.mid(target.size()) : name;
        if (run.remoteDestination && run.runKind != RunKind::SizeCount
            && QFile::decodeName(destName).compare(QLatin1String(kDirCacheName), Qt::CaseInsensitive) == 0) {
            // The folder's directory cache has this name on the server: the
            // copy would be overwritten by it.
            reportFailure(run, path, dest,
                          QvError(QvErr::BadFileName,
                                  fctTranslate(QStringLiteral("Ungültiger Name für den FTP-Server: %1"),
                                               {display(path)})),
                          BackupFileOf(run, path, dest, job));
            return true;
        }
        bool unchanged;
        if (run.runKind == RunKind::SizeCount)
            unchanged = false;
        else if (run.quickMode)
            unchanged = !(run.archive ? run.archive->isArchiveSet(
                                            path, qint64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec,
                                            st.st_size)
                                      : true);
        else if (run.fullBackup)
            unchanged = false;
        else if (run.remoteDestination)
            unchanged = fctFTPFileIstGleich(st, display(dest));
        else {
            if (!destFolder)
                destFolder.emplace(OpenTargetFolder(run, target));
            struct stat copy {};
            unchanged = destFolder->stat(destName.constData(), &copy)
                        && (job.packed ? samePackedByTimeAndSize(st, copy, dest, run.destTimeResolution)
                                       : SameByTimeAndSize(st, copy, run.destTimeResolution));
        }
        if (unchanged && !run.fullBackup) {
            ++run.filesSkipped;
            return true;
        }
        if (run.runKind != RunKind::SizeCount && !folderReady) {
            try {
                ValidPathOptions options;
                options.cancelRequested = &run.cancelRequested;
                options.driveFull = [&run](const QString& folder, const QString&) {
                    return fctShowDriveFullMessage(folder, MountPointOf(folder), run);
                };
                run.wroteSomething = true;
                if (run.remoteDestination) {
                    subMkDirTree(display(target));
                } else {
                    const int fd = EnsureTargetFolder(run, target, options);
                    destFolder.reset();
                    destFolder.emplace(fd);
                }
                folderReady = true;
            } catch (const QvError& e) {
                if (run.remoteDestination && !run.cancelRequested) {
                    // The local folder check reports itself; the server's refusal is said
                    // here, and the message counts as the error.
                    fctShowMessage(e.description(), Msg::OKOnly | Msg::Critical, {}, run.backupItem);
                }
                folderFailed = true;
                return false;
            }
        }
        if (run.observer)
            run.observer->status(display(path.mid(run.elementSourceRoot.size())));
        return backItUp(run, path, dest, st, job, destFolder ? destFolder->fd() : -1, destName);
    };

    const bool matchesAll = NameMatchesPattern(QString(), pattern);
    if (isDir) {
        Dir dir(source);
        if (!dir) {
            QvError error(errno == ENOENT ? 53 : 5, QString::fromLocal8Bit(std::strerror(errno)));
            reportFailure(run, source, target, error);
            return true;
        }
        while (const dirent* e = dir.next()) {
            anyEntry = true;
            if (run.cancelRequested)
                return true;
            run.pausePoint();
            if (surelyFolder(e))
                continue;
            struct stat st {};
            const char kind = kindOf(dir, e, &st);
            if (kind == 'd' || kind == '?')
                continue;
            const QByteArray name(e->d_name);
            if (!matchesAll && !NameMatchesPattern(QFile::decodeName(name), pattern))
                continue;
            if (!processFile(source + name, name, st, kind)) {
                if (folderFailed)
                    break;
                return false;
            }
        }
    } else {
        struct stat st {};
        if (::lstat(source.constData(), &st) == 0) {
            anyEntry = true;
            const QByteArray name = source.mid(source.lastIndexOf('/') + 1);
            const char kind = S_ISREG(st.st_mode) ? 'f' : S_ISLNK(st.st_mode) ? 'l' : 's';
            // A file stored into its own folder would be copied onto itself.
            struct stat from {}, into {};
            if (run.runKind == RunKind::Backup && !run.remoteDestination
                && ::stat(sourceFolder.constData(), &from) == 0 && ::stat(target.constData(), &into) == 0
                && from.st_dev == into.st_dev && from.st_ino == into.st_ino) {
                fctShowMessage(fctTranslate(QStringLiteral("Quelle:")) + QLatin1Char(' ') + display(source)
                                   + QLatin1Char('\n') + fctTranslate(QStringLiteral("Ziel:")) + QLatin1Char(' ')
                                   + display(target) + QLatin1Char('\n')
                                   + fctTranslate(QStringLiteral("Zwei gleiche Pfade werden nicht unterstützt! Sie "
                                                                 "müssen das Backup an einem anderen Ort speichern!")),
                               Msg::OKOnly | Msg::Critical, {}, run.backupItem);
                return true;
            }
            if (!processFile(source, name, st, kind) && !folderFailed)
                return false;
        }
    }

    // Empty source folders appear in the destination.
    if (isDir && !anyEntry && run.runKind != RunKind::SizeCount) {
        run.wroteSomething = true;
        try {
            if (run.remoteDestination) {
                subMkDirTree(display(target));
            } else {
                destFolder.reset();
                destFolder.emplace(EnsureTargetFolder(run, target, ValidPathOptions()));
            }
        } catch (const QvError&) {
            folderFailed = true;
        }
    }
    if (isDir && run.runKind == RunKind::Backup && (run.removeDeleted || run.generational) && !folderFailed
        && !run.cancelRequested)
        subRemoveDeletedFiles(run, absolute, source, destRoot);
    // A folder gets the source folder's permissions and times once its
    // contents are written (the root the user named keeps its own); with
    // the whole path kept, so do the folders above it.
    if (isDir && local && run.runKind == RunKind::Backup && !folderFailed && !(absolute && depth == 0)) {
        const int fd = destFolder && destFolder->exists() ? ::fcntl(destFolder->fd(), F_DUPFD_CLOEXEC, 0)
                                                          : OpenTargetFolder(run, target);
        struct stat sourceStat {};
        if (fd >= 0 && ::stat(source.constData(), &sourceStat) == 0)
            ApplyFolderAttributes(fd, sourceStat);
        if (fd >= 0)
            ::close(fd);
        if (!absolute && depth == 0) {
            for (qsizetype slash = source.lastIndexOf('/', source.size() - 2); slash > 0;
                 slash = source.lastIndexOf('/', slash - 1)) {
                const QByteArray above = source.left(slash + 1);
                const int aboveFd = OpenTargetFolder(run, TargetFolder(above, destRoot, false));
                struct stat aboveStat {};
                if (aboveFd >= 0 && ::stat(above.constData(), &aboveStat) == 0)
                    ApplyFolderAttributes(aboveFd, aboveStat);
                if (aboveFd >= 0)
                    ::close(aboveFd);
            }
        }
    }
    // The folder's directory cache goes back to the server as it is left.
    if (run.remoteDestination && isDir && run.runKind == RunKind::Backup && !run.quickMode)
        CurrentFileTree().UploadPath(display(target));
    // A folder that could not be made was reported (once); the element goes
    // on only while the folder it writes into is still there.
    if (folderFailed) {
        if (run.remoteDestination)
            return true;
        struct stat root {};
        return !run.cancelRequested && ::stat(withSlash(destRoot).constData(), &root) == 0 && S_ISDIR(root.st_mode);
    }
    return true;
}
