#include "engine/RemoveDeleted.h"

#include "core/Messages.h"
#include "core/QvError.h"
#include "core/Translate.h"
#include "engine/BackupFile.h"
#include "engine/Destinations.h"
#include "engine/FileCopy.h"
#include "engine/SourceWalk.h"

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
    DIR* dir = ::opendir(target.constData());
    if (!dir) {
        const int err = errno;
        ::close(sourceFd);
        if (err != ENOENT)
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
            if (!RemoveDirectoryTree(QFile::decodeName(target + entry), true, &run.cancelRequested)
                && !run.cancelRequested) {
                report(QvErr::Generic, QFile::decodeName(target + entry));
                break;
            }
            continue;
        }
        if (IsCopyTempName(QFile::decodeName(entry)))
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
