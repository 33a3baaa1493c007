#include "engine/SourceWalk.h"

#include "core/AppState.h"
#include "core/ArchiveState.h"
#include "core/Messages.h"
#include "core/QvError.h"
#include "core/Registry.h"
#include "core/SettingsTable.h"
#include "core/Translate.h"
#include "engine/BackupFile.h"
#include "engine/Protocol.h"
#include "engine/RemoveDeleted.h"
#include "engine/RunTexts.h"
#include "engine/VariableDestination.h"
#include "engine/ZipComponent.h"
#include "fs/Destinations.h"
#include "fs/FileSystem.h"
#include "fs/LocalFileSystem.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>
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

// What a packed copy holds: the size stored in the archive; -1 for an
// unreadable archive, which counts as changed.
qint64 PackedSize(const QByteArray& archive)
{
    try {
        ZipComponent zip;
        zip.openArchive(archive);
        return zip.entryCount() >= 1 ? zip.entrySize(0) : -1;
    } catch (const QvError&) {
        return -1;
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
    // A check that cannot compare one file goes on with the others.
    if (!run.checkMode())
        ++run.glngBackupErrors;
    ++run.giAnzFailureFiles;
    fctShowMessage(fctTranslate(run.checkMode() ? QStringLiteral("Konnte nicht überprüft werden:")
                                                : QStringLiteral("Konnte nicht kopiert werden:"))
                       + QStringLiteral("\n") + src
                       + QStringLiteral("\n\n")
                       + fctGetGrund(src, display(dest), error.description(), error.number()),
                   Msg::OKOnly, {}, run.backupItem, {}, Msg::OK, false, 0, std::move(file));
}

// A source file or folder that cannot be read is left out: the message names
// it with the system's reason, and the run ends with a warning, not with an
// error of the destination.
void reportUnreadable(RunState& run, const QByteArray& source, int err, std::shared_ptr<cBackupFile> file = {})
{
    ++run.giAnzFailureFiles;
    const QString src = display(source);
    if (run.exclusions.fctIsDontSayFile(src))
        return;
    fctShowMessage(fctTranslate(QStringLiteral("Kann nicht gelesen werden, nicht gesichert: %1 (%2)"),
                                {src, QString::fromLocal8Bit(std::strerror(err))}),
                   Msg::OKOnly, {}, run.backupItem, {}, Msg::OK, false, 0, std::move(file));
}

// After a failed copy: the reason when it is the source that cannot be
// opened for reading (0 when it can, or is gone).
int UnreadableSource(const QByteArray& source)
{
    const int fd = ::open(source.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) {
        ::close(fd);
        return 0;
    }
    return errno == EACCES || errno == EPERM ? errno : 0;
}

// A name the destination cannot hold (see textNames): left out, said, and
// counted as a file not backed up.
void reportUnnamable(RunState& run, const QByteArray& path)
{
    ++run.giAnzFailureFiles;
    fctShowMessage(fctTranslate(QStringLiteral("Der Name ist kein gültiges UTF-8 und kann im Ziel nicht gespeichert "
                                               "werden; nicht gesichert: %1"),
                                {display(path)}),
                   Msg::OKOnly, {}, run.backupItem);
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
    bool plain() const { return !versioned && !packed && !encrypt; }
};

// In a zip element a file named "x.zip" keeps its name (the user's own
// archive is stored as it is), unless its folder holds "x" too, whose packed
// copy is "x.zip": then it is packed as well, into "x.zip.zip", and so on
// along "x.zip.zip", so that no two files of a folder share one copy.
bool PackedForItsName(const QByteArray& folder, QByteArray name)
{
    while (name.endsWith(".zip")) {
        name.chop(4);
        struct stat st {};
        if (::lstat((folder + name).constData(), &st) != 0 || S_ISDIR(st.st_mode))
            return false;
        if (name.size() < 4 || qstrnicmp(name.constData() + name.size() - 4, ".zip", 4) != 0)
            return true;  // packed, into the name the loop started from
    }
    return false;  // a ".ZIP" of another case is never packed
}

std::shared_ptr<cBackupFile> BackupFileOf(const RunState& run, const QByteArray& source, const QByteArray& dest,
                                          const FileJob& job)
{
    auto file = std::make_shared<cBackupFile>();
    file->setSourcePathNative(source);
    file->setDestPathNative(dest);
    file->Encrypted = job.encrypt;
    file->Zipped = job.zip;
    file->PackedZipName = job.packed;
    file->Versioniert = job.versioned;
    file->CryptionPassword = run.msCryptionPassWord;
    return file;
}

// folder: the destination folder (ensured), destName: the copy's name in it.
bool backItUp(RunState& run, const QByteArray& source, const QByteArray& dest, const struct stat& st,
              const FileJob& job, DestinationFolder& folder, const QByteArray& destName)
{
    bool copiedAgain = false;
    for (;;) {
        try {
            if (run.runKind == RunKind::SizeCount) {
                run.totalSize += st.st_size;
                if (run.observer)
                    run.observer->sizeCounted(run.totalSize);
                return true;
            }
            if (run.checkMode()) {
                // A check writes nothing: the copy is compared with its
                // source (the quick check only looks that it is there),
                // read from its folder's handle, never through a link.
                const QByteArray blockedBy = run.destination->openToRead(folder);
                try {
                    BackupFileOf(run, source, dest, job)->CheckFile(true, false, &run, folder.fd(), blockedBy);
                } catch (const QvError& e) {
                    if (e.number() != kCheckProblem)
                        throw;
                    // A difference is a file of the check that failed, not
                    // an error of the run.
                    ++run.giAnzFailureFiles;
                    fctShowMessage(e.description(), Msg::OKOnly, {}, run.backupItem, {}, Msg::OK, false, 0,
                                   BackupFileOf(run, source, dest, job));
                }
                return true;
            }
            run.wroteSomething = true;
            run.copy.sourceChanged = false;
            if (job.plain() && !(run.verify && run.verifyList)) {
                run.destination->copyFile(folder, source, destName, st, run.backupOpenFiles, run.copy);
                if (!run.keepArchive && run.archive)
                    run.archive->clearArchive(source,
                                              qint64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec,
                                              st.st_size);
                if (run.copy.finishThenStop)
                    run.cancelRequested = true;
            } else {
                // Written by the run itself: the destination still counts
                // it among the data its flushes must bring to the disk.
                run.destination->beforeWrite(folder);
                BackupFileOf(run, source, dest, job)->BackItUp(true, &run);
                run.destination->afterWrite(folder, destName, st.st_size, source);
            }
            run.forgetNotDurable();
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
            if (const int err = run.checkMode() ? 0 : UnreadableSource(source)) {
                reportUnreadable(run, source, err, BackupFileOf(run, source, dest, job));
                return true;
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

bool fctLocalFileIstGleich(const struct stat& source, const QByteArray& dest)
{
    struct stat copy {};
    if (::lstat(dest.constData(), &copy) != 0)
        return false;
    const QByteArray folder = dest.left(dest.lastIndexOf('/') + 1);
    return SameByTimeAndSize(source, copy, DestinationTimeResolution(folder), DestinationKeepsSubSeconds(folder));
}

bool fctLocalFileIstGleich(const QByteArray& source, const QByteArray& dest)
{
    struct stat st {};
    if (::lstat(source.constData(), &st) != 0)
        return false;
    return fctLocalFileIstGleich(st, dest);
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

bool fctBackupPath(RunState& run, const QByteArray& sourceIn, const QByteArray& destRoot, bool isDir,
                   const WalkOptions& options, int depth)
{
    const bool subfolders = options.subfolders;
    const bool absolute = options.absolute;
    const QString& pattern = options.pattern;
    const bool encrypt = options.encrypt;
    const bool zip = options.zip;
    bool versioned = options.versioned;
    if (run.cancelRequested)
        return true;
    run.pausePoint();

    const QByteArray source = isDir ? withSlash(sourceIn) : sourceIn;
    if (!versioned && isDir && !run.versionedSources.isEmpty())
        versioned = run.versionedSources.contains(display(source).toLower());
    const QByteArray sourceFolder = isDir ? source : source.left(source.lastIndexOf('/') + 1);
    const QByteArray target = TargetFolder(sourceFolder, destRoot, absolute);
    Destination& out = *run.destination;
    // A destination that holds names as text (the FTP account) has no name
    // for bytes that are not UTF-8: such files and folders are left out and
    // said, never stored under a changed name that another one could share.
    const bool textNames = out.capabilities().textNames;
    const bool targetNamable = !textNames || target.isValidUtf8();

    // Clear the destination first.
    if (run.runKind == RunKind::Backup && run.deleteDestination && isDir
        && ((absolute && depth == 1) || (!absolute && depth == 0))) {
        if (run.observer)
            run.observer->status(
                fctTranslate(QStringLiteral("Lösche Verzeichnis auf dem Zieldatenträger: %1"), {display(target)}));
        out.removeTree(target);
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
                if (out.isRoot(st))
                    continue;
                const QByteArray subDest = absolute ? withSlash(destRoot) + e->d_name + '/' : destRoot;
                WalkOptions below = options;
                below.subfolders = true;
                below.versioned = versioned;
                if (!fctBackupPath(run, sub, subDest, true, below, depth + 1))
                    return false;
                if (run.cancelRequested)
                    return true;
            }
        }
    }

    bool anyEntry = false;
    DestinationFolder targetFolder(target);
    bool folderReady = false;
    bool folderFailed = false;
    // The files of a folder whose copies were found up to date by
    // comparing: the destination confirms afterwards that those copies are
    // still there (it may have compared from a reading of its folder taken
    // beside the walk).
    const bool comparesFolder = isDir && run.runKind == RunKind::Backup && !run.quickMode && !run.fullBackup;
    // Kept as one run of bytes, each entry a flag ('z' for a packed copy,
    // '-' for a plain one) and the source's name ending in a zero byte, in a
    // buffer the run keeps: a folder of unchanged files costs no allocation.
    // Subfolders were walked before, so no other folder uses it meanwhile.
    std::string& skipped = run.skippedNames;
    skipped.clear();
    auto processFile = [&](const QByteArray& path, const QByteArray& name, const struct stat& st, char kind) -> bool {
        ++run.elementVisited;
        ++run.filesChecked;
        if (run.observer)
            run.observer->progress(run.elementVisited, run.glngCountOfFiles, run.miAnzBackupedFiles);
        if (run.exclusions.anyExclusions()) {
            const QString shown = display(path);
            if (run.exclusions.fctIsExcludedFile(shown) || run.exclusions.fctIsExcludedFile_Current(shown)) {
                ++run.excludedFiles;
                ++run.filesSkipped;
                return true;
            }
        }
        if (kind == 's') {
            // A pipe, socket or device has no content to copy; the backup
            // lacks it, which the run's result says.
            if (run.runKind == RunKind::Backup)
                ++run.giAnzFailureFiles;
            fctShowMessage(fctTranslate(QStringLiteral("Keine normale Datei, nicht gesichert: %1"), {display(path)}),
                           Msg::OKOnly, {}, run.backupItem);
            return true;
        }
        // Packed copies carry ".zip" after the name.
        FileJob job;
        job.versioned = versioned
                        || (!run.globalVersioning.isEmpty()
                            && fctMustBeHistorizisedGlobally(QFile::decodeName(name), run.globalVersioning));
        job.encrypt = encrypt || run.cryptFilesToFTP;
        job.zip = zip;
        const bool nameIsZip = name.size() >= 4 && qstrnicmp(name.constData() + name.size() - 4, ".zip", 4) == 0;
        job.packed = job.encrypt || (zip && (!nameIsZip || PackedForItsName(sourceFolder, name)));
        const QByteArray dest = job.packed ? target + name + ".zip" : target + name;
        const QByteArray& destName = job.packed ? dest.mid(target.size()) : name;
        if (textNames && !dest.isValidUtf8()) {
            if (run.runKind != RunKind::SizeCount)
                reportUnnamable(run, path);
            return true;
        }
        if (run.runKind != RunKind::SizeCount) {
            try {
                out.checkName(destName, path);
            } catch (const QvError& e) {
                reportFailure(run, path, dest, e, BackupFileOf(run, path, dest, job));
                return true;
            }
        }
        bool unchanged;
        if (run.runKind != RunKind::Backup)
            unchanged = false;  // counted or checked, every file
        else if (run.quickMode)
            unchanged = !(run.archive ? run.archive->isArchiveSet(
                                            path, qint64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec,
                                            st.st_size)
                                      : true);
        else if (run.fullBackup)
            unchanged = false;
        else
            unchanged = out.unchanged(targetFolder, destName, st, job.packed ? ContentSize(PackedSize) : ContentSize());
        if (unchanged && !run.fullBackup) {
            ++run.filesSkipped;
            if (comparesFolder) {
                skipped += job.packed ? 'z' : '-';
                skipped.append(name.constData(), size_t(name.size()) + 1);
            }
            return true;
        }
        if (run.runKind == RunKind::Backup && !folderReady) {
            try {
                ValidPathOptions options;
                options.cancelRequested = &run.cancelRequested;
                options.driveFull = [&run](const QString& folder, const QString&) {
                    return fctShowDriveFullMessage(folder, MountPointOf(folder), run);
                };
                run.wroteSomething = true;
                out.ensureFolder(targetFolder, options);
                folderReady = true;
            } catch (const QvError&) {
                folderFailed = true;  // said where it failed
                return false;
            }
        }
        if (run.observer)
            run.observer->status(display(path.mid(run.elementSourceRoot.size())));
        return backItUp(run, path, dest, st, job, targetFolder, destName);
    };

    const bool matchesAll = NameMatchesPattern(QString(), pattern);
    if (isDir) {
        Dir dir(source);
        if (!dir) {
            const int err = errno;
            if ((err == EACCES || err == EPERM) && !run.checkMode()) {
                reportUnreadable(run, source, err);
                return true;
            }
            QvError error(err == ENOENT ? QvErr::FileNotFound : QvErr::AccessDenied, QString::fromLocal8Bit(std::strerror(err)));
            reportFailure(run, source, target, error);
            return true;
        }
        // The files are read in batches: while a batch's source files are
        // stat'ed here, the destination reads what its folder holds.
        if (run.runKind == RunKind::Backup && !run.quickMode && !run.fullBackup)
            out.prepareFolder(targetFolder);
        struct Entry {
            QByteArray name;
            struct stat st;
            char kind;
        };
        constexpr size_t kBatch = 512;
        std::vector<Entry> batch;
        bool more = true;
        while (more && !folderFailed) {
            batch.clear();
            while (batch.size() < kBatch) {
                const dirent* e = dir.next();
                if (!e) {
                    more = false;
                    break;
                }
                anyEntry = true;
                if (run.cancelRequested)
                    return true;
                if (surelyFolder(e))
                    continue;
                Entry entry;
                entry.kind = kindOf(dir, e, &entry.st);
                if (entry.kind == 'd' || entry.kind == '?')
                    continue;
                entry.name = QByteArray(e->d_name);
                if (!matchesAll && !NameMatchesPattern(QFile::decodeName(entry.name), pattern))
                    continue;
                batch.push_back(std::move(entry));
            }
            for (const Entry& entry : batch) {
                if (run.cancelRequested)
                    return true;
                run.pausePoint();
                if (!processFile(source + entry.name, entry.name, entry.st, entry.kind)) {
                    if (folderFailed)
                        break;
                    return false;
                }
            }
        }
        // A copy that is gone since it was compared (deleted meanwhile) is
        // no backup: its file is compared again, and so copied.
        if (!skipped.empty() && !folderFailed && !run.cancelRequested && out.copiesMayBeGone(targetFolder)) {
            // Looked at first, copied after: a copy written now is no answer.
            std::vector<QByteArray> gone;
            for (size_t at = 0; at < skipped.size();) {
                const bool packed = skipped[at] == 'z';
                const QByteArray name(skipped.data() + at + 1);
                at += size_t(name.size()) + 2;
                if (!out.copyIsThere(targetFolder, packed ? name + ".zip" : name))
                    gone.push_back(name);
            }
            skipped.clear();
            for (const QByteArray& name : gone) {
                if (run.cancelRequested)
                    return true;
                struct stat st {};
                if (::lstat((source + name).constData(), &st) != 0)
                    continue;  // the source is gone too
                --run.filesSkipped;
                --run.filesChecked;
                --run.elementVisited;
                const char kind = S_ISREG(st.st_mode) ? 'f' : S_ISLNK(st.st_mode) ? 'l' : 's';
                if (!processFile(source + name, name, st, kind)) {
                    if (folderFailed)
                        break;
                    return false;
                }
            }
        }
        skipped.clear();
    } else {
        struct stat st {};
        if (::lstat(source.constData(), &st) == 0) {
            anyEntry = true;
            const QByteArray name = source.mid(source.lastIndexOf('/') + 1);
            const char kind = S_ISREG(st.st_mode) ? 'f' : S_ISLNK(st.st_mode) ? 'l' : 's';
            // A file stored into its own folder would be copied onto itself.
            struct stat from {};
            if (run.runKind == RunKind::Backup && ::stat(sourceFolder.constData(), &from) == 0
                && out.isFolder(target, from)) {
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
    if (isDir && !anyEntry && run.runKind == RunKind::Backup && !targetNamable) {
        reportUnnamable(run, source);
    } else if (isDir && !anyEntry && run.runKind == RunKind::Backup) {
        run.wroteSomething = true;
        try {
            out.ensureFolder(targetFolder, ValidPathOptions());
        } catch (const QvError&) {
            folderFailed = true;
        }
    }
    if (isDir && run.runKind == RunKind::Backup && (run.removeDeleted || run.generational) && !folderFailed
        && !run.cancelRequested && targetNamable)
        subRemoveDeletedFiles(run, absolute, source, destRoot);
    // A folder gets the source folder's permissions and times once its
    // contents are written (the root the user named keeps its own); with
    // the whole path kept, so do the folders above it.
    if (isDir && run.runKind == RunKind::Backup && !folderFailed && !(absolute && depth == 0)) {
        out.carryFolderAttributes(targetFolder, source);
        if (!absolute && depth == 0) {
            for (qsizetype slash = source.lastIndexOf('/', source.size() - 2); slash > 0;
                 slash = source.lastIndexOf('/', slash - 1)) {
                const QByteArray above = source.left(slash + 1);
                DestinationFolder aboveFolder(TargetFolder(above, destRoot, false));
                out.carryFolderAttributes(aboveFolder, above);
            }
        }
    }
    // Quick mode goes by the archive marks and leaves directory caches as
    // they are.
    if (isDir && run.runKind == RunKind::Backup && !run.quickMode && targetNamable)
        out.finishFolder(targetFolder);
    // A folder that could not be made was reported (once); whether the
    // element goes on is the destination's answer.
    if (folderFailed)
        return out.goesOnAfterFailedFolder(destRoot);
    return true;
}
