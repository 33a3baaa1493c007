#include "engine/RemoveDeleted.h"

#include "core/Messages.h"
#include "core/QvError.h"
#include "core/Translate.h"
#include "engine/BackupFile.h"
#include "engine/Destinations.h"
#include "engine/FileCopy.h"
#include "engine/SourceWalk.h"
#include "engine/TargetFolders.h"
#include "remote/RemoteFiles.h"

#include <QFile>

#include <cerrno>
#include <cstring>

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

// The same for a folder on the FTP account. Its directory cache file is
// never touched (listings leave it out); a removed copy is forgotten by the
// cache, so that the file is uploaded again should it come back.
template <typename Report>
void RemoveDeletedRemote(RunState& run, int sourceFd, const QByteArray& sourceFolder, const QString& target,
                         const Report& report)
{
    bool cancel = false;
    QList<DirEntry> entries;
    try {
        entries = FileSystemFor(target).ListDirectory(target, cancel);
    } catch (const QvError& e) {
        if (e.number() != 8000 && !e.description().startsWith(QLatin1String("550")))
            report(e.number(), e.description() + QStringLiteral(": ") + target);
        return;
    }
    if (cancel)
        return;
    for (const DirEntry& entry : entries) {
        if (run.cancelRequested)
            break;
        const QByteArray name = QFile::encodeName(entry.name);
        if (entry.isDirectory) {
            const int has = SourceHas(sourceFd, name.constData(), true);
            if (has < 0) {
                report(errno, Fail(errno) + QStringLiteral(": ") + QFile::decodeName(sourceFolder + name));
                break;
            }
            if (has > 0)
                continue;
            if (!fctKillTree(target + entry.name + QLatin1Char('/'), true) && !run.cancelRequested) {
                report(QvErr::Generic, target + entry.name);
                break;
            }
            continue;
        }
        int has = SourceHas(sourceFd, name.constData(), false);
        if (has == 0 && name.size() > 4 && qstrnicmp(name.constData() + name.size() - 4, ".zip", 4) == 0)
            has = SourceHas(sourceFd, name.left(name.size() - 4).constData(), false);
        if (has < 0) {
            report(errno, Fail(errno) + QStringLiteral(": ") + QFile::decodeName(sourceFolder + name));
            break;
        }
        if (has > 0 || fctIsHistorisizedItem_WithoutCheck(entry.name))
            continue;
        try {
            subKill(target + entry.name);
            CurrentFileTree().SetFileDateTime(target + entry.name, QDateTime());
        } catch (const QvError& e) {
            report(e.number(), e.description() + QStringLiteral(": ") + target + entry.name);
            break;
        }
    }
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
    if (run.remoteDestination) {
        RemoveDeletedRemote(run, sourceFd, sourceFolder, QFile::decodeName(target), report);
        ::close(sourceFd);
        return;
    }
    // The target folder is reached without following a link below the
    // destination: a link planted there never leads a deletion outside it.
    const int targetFd = OpenTargetFolder(run, target);
    DIR* dir = targetFd >= 0 ? ::fdopendir(targetFd) : nullptr;
    if (!dir) {
        const int err = errno;
        if (targetFd >= 0)
            ::close(targetFd);
        ::close(sourceFd);
        if (err != ENOENT && err != ELOOP && err != ENOTDIR)
            report(err, Fail(err) + QStringLiteral(": ") + QFile::decodeName(target));
        return;
    }
    while (const dirent* e = ::readdir(dir)) {
        if (run.cancelRequested)
            break;
        const char* name = e->d_name;
        if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0)
            continue;
        struct stat st {};
        if (::fstatat(::dirfd(dir), name, &st, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        const QByteArray entry(name);
        if (S_ISDIR(st.st_mode)) {
            const int has = SourceHas(sourceFd, name, true);
            if (has != 0) {
                if (has < 0) {
                    report(errno, Fail(errno) + QStringLiteral(": ") + QFile::decodeName(sourceFolder + entry));
                    break;
                }
                continue;
            }
            if (!RemoveDirectoryTreeAt(::dirfd(dir), entry, true, &run.cancelRequested) && !run.cancelRequested) {
                report(QvErr::Generic, QFile::decodeName(target + entry));
                break;
            }
            continue;
        }
        if (IsLeftoverTempAt(::dirfd(dir), name))
            continue;  // a copy in progress, or one a killed run left (the copy removes those)
        int has = SourceHas(sourceFd, name, false);
        if (has == 0 && entry.size() > 4 && qstrnicmp(entry.constData() + entry.size() - 4, ".zip", 4) == 0)
            has = SourceHas(sourceFd, entry.left(entry.size() - 4).constData(), false);
        if (has < 0) {
            report(errno, Fail(errno) + QStringLiteral(": ") + QFile::decodeName(sourceFolder + entry));
            break;
        }
        if (has > 0 || fctIsHistorisizedItem_WithoutCheck(QFile::decodeName(entry)))
            continue;
        if (::unlinkat(::dirfd(dir), name, 0) != 0 && errno != ENOENT) {
            const int err = errno;
            report(err, Fail(err) + QStringLiteral(": ") + QFile::decodeName(target + entry));
            break;
        }
    }
    ::closedir(dir);
    ::close(sourceFd);
}
