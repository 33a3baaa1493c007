#include "engine/RemoveDeleted.h"

#include "core/Messages.h"
#include "core/QvError.h"
#include "core/Translate.h"
#include "engine/BackupFile.h"
#include "engine/SourceWalk.h"
#include "fs/FileSystem.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// What the source holds under a name: 1 yes, 0 surely not, -1 unknown (the
// source cannot be looked at; nothing is removed on a guess).
int SourceHas(int sourceFd, const char* name, bool wantFolder)
{
    struct stat st {};
    if (::fstatat(sourceFd, name, &st, AT_SYMLINK_NOFOLLOW) == 0)
        return wantFolder ? (S_ISDIR(st.st_mode) ? 1 : 0) : 1;
    return errno == ENOENT || errno == ENOTDIR ? 0 : -1;
}

QString Fail(int err)
{
    return QString::fromLocal8Bit(std::strerror(err));
}

// Whether an open folder has no entries: 1 empty, 0 not, -1 unreadable.
int FolderIsEmpty(int folderFd)
{
    const int fd = ::openat(folderFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* dir = fd >= 0 ? ::fdopendir(fd) : nullptr;
    if (!dir) {
        if (fd >= 0)
            ::close(fd);
        return -1;
    }
    int empty = 1;
    errno = 0;
    while (const dirent* e = ::readdir(dir)) {
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) {
            empty = 0;
            break;
        }
    }
    if (empty && errno != 0)
        empty = -1;
    ::closedir(dir);
    return empty;
}

// Everything that keeps an entry of the target folder: the source folder
// of this walk and the folders of the run's other elements whose copies go
// into the same target folder, the names that single-file elements write
// there, and the names on the way to another element's own folder below it.
class Counterparts {
public:
    Counterparts(const RunState& run, int sourceFd, const QByteArray& sourceFolder, const QByteArray& target)
        : fds_{sourceFd}
    {
        for (const RunState::ElementCopies& other : run.elementCopies) {
            if (other.writeRoot.isEmpty())
                continue;
            if (target.startsWith(other.writeRoot)) {
                const QByteArray relative = target.mid(other.writeRoot.size());
                if (!other.folder) {
                    if (relative.isEmpty())
                        files_ << other.source.mid(other.source.lastIndexOf('/') + 1);
                    continue;
                }
                if (!relative.isEmpty() && !other.subfolders)
                    continue;
                const QByteArray folder = other.source + relative;
                if (folder == sourceFolder)
                    continue;
                const int fd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
                if (fd >= 0) {
                    fds_.push_back(fd);
                } else if (errno != ENOENT && errno != ENOTDIR) {
                    failed_ = errno;
                    failedPath_ = folder;
                    return;
                }
            } else if (other.writeRoot.startsWith(target)) {
                const QByteArray rest = other.writeRoot.mid(target.size());
                ways_ << rest.left(rest.indexOf('/'));
            }
        }
    }
    ~Counterparts()
    {
        for (size_t i = 1; i < fds_.size(); ++i)
            ::close(fds_[i]);
    }
    Counterparts(const Counterparts&) = delete;
    Counterparts& operator=(const Counterparts&) = delete;

    // errno and the folder of another element that could not be opened.
    int failed() const { return failed_; }
    QByteArray failedPath() const { return failedPath_; }

    // As SourceHas, over every folder; a packed copy (name + ".zip") counts
    // when the name without ".zip" is there.
    int has(const QByteArray& name, bool wantFolder) const
    {
        int result = hasExactly(name, wantFolder);
        if (result == 0 && !wantFolder && name.size() > 4
            && qstrnicmp(name.constData() + name.size() - 4, ".zip", 4) == 0)
            result = hasExactly(name.left(name.size() - 4), false);
        return result;
    }

private:
    int hasExactly(const QByteArray& name, bool wantFolder) const
    {
        if ((wantFolder ? ways_ : files_).contains(name))
            return 1;
        for (int fd : fds_) {
            const int has = SourceHas(fd, name.constData(), wantFolder);
            if (has != 0)
                return has;
        }
        return 0;
    }

    std::vector<int> fds_;
    QList<QByteArray> files_;
    QList<QByteArray> ways_;
    int failed_ = 0;
    QByteArray failedPath_;
};

// A source folder that is empty while its copy would lose entries: an
// unmounted disk leaves its mount folder empty, so nothing is removed and
// the user hears why.
void WarnEmptySource(RunState& run, const QByteArray& sourceFolder)
{
    ++run.warnings;
    fctShowMessage(fctTranslate(QStringLiteral("Die Quelle %1 ist leer; im Ziel wurden keine Dateien entfernt."),
                                {QFile::decodeName(sourceFolder)}),
                   Msg::OKOnly, {}, run.backupItem);
}

}  // namespace

void subRemoveDeletedFiles(RunState& run, bool storeToAbsolute, const QByteArray& sourceFolderIn,
                           const QByteArray& destRoot)
{
    if (run.observer)
        run.observer->status(fctTranslate(QStringLiteral(
            "Suchen und entfernen von Dateien, die auf dem Originaldatenträger nicht mehr vorhanden sind.")));
    QByteArray sourceFolder = sourceFolderIn;
    if (!sourceFolder.endsWith('/'))
        sourceFolder += '/';
    const QByteArray target = TargetFolder(sourceFolder, destRoot, storeToAbsolute);

    auto report = [&](long number, const QString& text) {
        fctShowMessage(QStringLiteral("subRemoveDeletedFiles: [") + QString::number(number) + QStringLiteral("] ")
                           + text,
                       Msg::OKOnly | Msg::Critical, {}, run.backupItem);
    };

    // The source folder must be readable: a source that went away (an
    // unmounted disk, a lost network share) never empties its backup.
    const int sourceFd = ::open(sourceFolder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (sourceFd < 0) {
        report(errno, Fail(errno) + QStringLiteral(": ") + QFile::decodeName(sourceFolder));
        return;
    }
    const int sourceEmpty = FolderIsEmpty(sourceFd);
    if (sourceEmpty < 0) {
        report(errno, Fail(errno) + QStringLiteral(": ") + QFile::decodeName(sourceFolder));
        ::close(sourceFd);
        return;
    }
    const Counterparts sources(run, sourceFd, sourceFolder, target);
    if (sources.failed() != 0) {
        report(sources.failed(), Fail(sources.failed()) + QStringLiteral(": ") + QFile::decodeName(sources.failedPath()));
        ::close(sourceFd);
        return;
    }
    // The folder is listed through the destination, which never follows a
    // link below its root (so a link planted there never leads a deletion
    // outside it) and leaves out copies in progress and cache files.
    std::unique_ptr<Destination> own;
    Destination* out = run.destination.get();
    if (!out) {
        own = FileSystemFor(destRoot).openDestination(destRoot, run);
        out = own.get();
    }
    DestinationFolder folder(target);
    QList<DestinationEntry> entries;
    try {
        if (!out->list(folder, entries)) {
            ::close(sourceFd);
            return;
        }
    } catch (const QvError& e) {
        report(e.number(), e.description() + QStringLiteral(": ") + QFile::decodeName(target));
        ::close(sourceFd);
        return;
    }
    // First what is to go, then, unless an empty source would take it all,
    // the removal.
    QList<DestinationEntry> deleted;
    bool failed = false;
    for (const DestinationEntry& entry : entries) {
        if (run.cancelRequested)
            break;
        if (entry.refused)
            continue;  // not ours to judge: such a name is never touched
        const int has = sources.has(entry.name, entry.isDirectory);
        if (has < 0) {
            report(errno, Fail(errno) + QStringLiteral(": ") + QFile::decodeName(sourceFolder + entry.name));
            failed = true;
            break;
        }
        if (has == 0 && (entry.isDirectory || !fctIsHistorisizedItem_WithoutCheck(QFile::decodeName(entry.name))))
            deleted.append(entry);
    }
    if (!failed && !run.cancelRequested && sourceEmpty == 1 && !deleted.isEmpty()) {
        WarnEmptySource(run, sourceFolder);
        failed = true;
    }
    for (const DestinationEntry& entry : deleted) {
        if (failed || run.cancelRequested)
            break;
        const QString path = QFile::decodeName(target + entry.name);
        try {
            if (!out->remove(folder, entry) && !run.cancelRequested) {
                report(QvErr::Generic, path);
                break;
            }
        } catch (const QvError& e) {
            report(e.number(), e.description() + QStringLiteral(": ") + path);
            break;
        }
    }
    ::close(sourceFd);
}
