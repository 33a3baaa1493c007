/*
 * Sends each file operation to the local or the FTP implementation, chosen by whether the path
 * begins with the remote marker, and adds helpers built on top of that dispatch. fctDir lists a
 * whole folder on its first call, stores the list under a numeric handle in a mutex-guarded table,
 * and hands out one name per later call until subDirClose drops the handle. subMkDirTree and
 * fctKillTree walk folder levels through those dispatched calls, so they work on either kind of
 * path. The time-and-size rule decides whether a copy still matches its source.
 */
#include "fs/FileSystem.h"

#include "core/PathHelpers.h"
#include "core/QvError.h"
#include "core/Translate.h"
#include "fs/LocalFileSystem.h"

#include <QFile>
#include <QHash>
#include <QMutex>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTime>

#include <unistd.h>

namespace {

const QString kMarker = QStringLiteral("[remote backup]");
// Must equal the length of kMarker: IsRemotePath reads the character at this index as the one
// right after the marker.
constexpr int kMarkerLength = 15;

bool IsSeparator(QChar c)
{
    return c == QLatin1Char('/') || c == QLatin1Char('\\');
}

FileSystem* gRemote = nullptr;

// ---------------------------------------------------- enumeration handles

struct Enumeration {
    QString path;
    int index = 0;  // 1-based index of the entry returned last (0: none yet)
    QList<DirEntry> entries;
};

QMutex gHandlesMutex;
// Local and remote handles share this table, keyed by HandleKey; every access holds gHandlesMutex.
QHash<QString, Enumeration> gHandles;

QString HandleKey(long handle)
{
    return QStringLiteral("k=") + QString::number(handle);
}

// Seconds since midnight followed by a random number below 999, unique
// among the open enumerations. Called with the mutex held.
long NewRemoteHandle()
{
    for (;;) {
        const int seconds = QTime::currentTime().msecsSinceStartOfDay() / 1000;
        const int random = int(QRandomGenerator::global()->bounded(999));
        // The digits are joined as text: 10:00:00 gives 36000, and a random 42 gives 3600042; the
        // largest, 86399 and 998, gives 86399998, eight digits. Different pairs can join to the
        // same number, and 0 only comes from 0 and 0, so the loop rejects both cases and draws
        // again.
        const long handle = (QString::number(seconds) + QString::number(random)).toLong();
        if (handle != 0 && !gHandles.contains(HandleKey(handle)))
            return handle;
    }
}

// Local handles lie above every remote one (at most eight digits).
long NewLocalHandle()
{
    static long next = 0;
    for (;;) {
        // Wraps back to 1 after 0x3FFFFFFF; 1000000000 + 1073741823 still fits a 32-bit long, and
        // every result exceeds the largest remote handle.
        next = next >= 0x3FFFFFFF || next < 1 ? 1 : next + 1;
        const long handle = 1000000000L + next;
        if (!gHandles.contains(HandleKey(handle)))
            return handle;
    }
}

}  // namespace

bool IsRemotePath(const QString& path)
{
    if (!path.startsWith(kMarker, Qt::CaseInsensitive))
        return false;
    // "[remote backup]x" stays local: the marker must end the path or be followed by a separator.
    return path.size() == kMarkerLength || IsSeparator(path.at(kMarkerLength));
}

bool SameModificationTime(const struct stat& source, const struct stat& copy, int resolution, bool subSeconds)
{
    const qint64 apart = qAbs(qint64(source.st_mtim.tv_sec) - qint64(copy.st_mtim.tv_sec));
    // Only differences of 0 or exactly 3600 s reach the fraction check; any other difference is
    // judged by seconds alone, e.g. 100 s against 102 s with resolution 2 counts as the same.
    if (apart != 0 && apart != 3600)
        return apart <= resolution;
    if (subSeconds && copy.st_mtim.tv_nsec != 0)
        return copy.st_mtim.tv_nsec == source.st_mtim.tv_nsec;
    return true;
}

bool SameByTimeAndSize(const struct stat& source, const struct stat& copy, int resolution, bool subSeconds)
{
    return source.st_size == copy.st_size && SameModificationTime(source, copy, resolution, subSeconds);
}

void DestinationFolder::reset(int fd, bool opened)
{
    // Closes the handle held before, so reusing a DestinationFolder or destroying it never leaks a
    // descriptor.
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = fd;
    opened_ = opened;
}

// --------------------------------------------------------- dispatching

void SetRemoteFileSystem(FileSystem* fileSystem)
{
    gRemote = fileSystem;
}

FileSystem& FileSystemFor(const QString& path)
{
    if (!IsRemotePath(path))
        return LocalFiles();
    if (!gRemote)
        throw QvError(QvErr::Generic, QStringLiteral("No FTP file system: ") + path, QStringLiteral("FileSystemFor"));
    return *gRemote;
}

FileSystem& FileSystemFor(const QByteArray& path)
{
    // The marker begins with "[": no decoding for the common local path.
    if (!path.startsWith('['))
        return LocalFiles();
    // Only a path starting with "[" can be remote, so local paths skip decoding.
    return FileSystemFor(QFile::decodeName(path));
}

void subCopyFile(const QString& source, const QString& destination, bool copyOpenFiles)
{
    // Dispatched by the destination: a local source copied to the FTP account goes to the remote
    // implementation.
    FileSystemFor(destination).subCopyFile(source, destination, copyOpenFiles);
}

qint64 fctFileLen(const QString& path)
{
    return FileSystemFor(path).fctFileLen(path);
}

bool IsExistsFile(const QString& path)
{
    try {
        // Any QvError counts as "does not exist", not only a missing file.
        fctFileLen(path);
        return true;
    } catch (const QvError&) {
        return false;
    }
}

QDateTime fctFileDateTime(const QString& path)
{
    return FileSystemFor(path).fctFileDateTime(path);
}

void subSetFileDateTime(const QString& path, const QDateTime& date)
{
    FileSystemFor(path).subSetFileDateTime(path, date);
}

void subMkDir(const QString& path)
{
    FileSystemFor(path).subMkDir(path);
}

void subMkDirTree(const QString& path)
{
    const bool remote = IsRemotePath(path);
    QString full = path;
    if (full.isEmpty() || !IsSeparator(full.back()))
        full += remote ? QLatin1Char('\\') : QLatin1Char('/');

    QString head;
    QString remainder = full;
    if (!remote && full.startsWith(QLatin1String("\\\\"))) {
        // "\\server\share\": the share is the fixed head.
        const int shareEnd = full.indexOf(QLatin1Char('\\'), full.indexOf(QLatin1Char('\\'), 2) + 1);
        if (shareEnd < 0)
            return;
        head = full.left(shareEnd + 1);
        remainder = full.mid(shareEnd + 1);
    } else if (!remote && full.startsWith(QLatin1Char('/'))) {
        head = QStringLiteral("/");
    }
    const QChar separator = remote ? QLatin1Char('\\') : QLatin1Char('/');
    // Remote parts split on either separator, local parts only on "/".
    const QStringList parts = remote ? remainder.split(QRegularExpression(QStringLiteral("[/\\\\]")))
                                     : remainder.split(QLatin1Char('/'));
    for (const QString& part : parts) {
        if (part.isEmpty())
            continue;
        head += part + separator;
        if (fctDirExists(head))
            continue;
        bool failed = false;
        try {
            subMkDir(head);
        } catch (const QvError&) {
            failed = true;
        }
        // Checked again after a failed make, so a folder that appeared meanwhile is no error.
        if (failed || !fctDirExists(head))
            throw QvError(QvErr::NotCompatible,
                          fctTranslate(QStringLiteral("Verzeichnis konnte nicht erstellt werden:"))
                              + QStringLiteral("\r\n\r\n") + full,
                          QStringLiteral("subMkDirTree"));
    }
}

bool fctDirExists(const QString& path)
{
    return FileSystemFor(path).fctDirExists(path);
}

void subChDir(const QString& path)
{
    FileSystemFor(path).subChDir(path);
}

void subRmDir(const QString& path)
{
    FileSystemFor(path).subRmDir(path);
}

void subKill(const QString& path)
{
    FileSystemFor(path).subKill(path);
}

void subRename(const QString& oldPath, const QString& newPath)
{
    FileSystemFor(newPath).subRename(oldPath, newPath);
}

QString fctDir(long& handle, int mode, bool& cancel, bool& isDirectory, const QString& path)
{
    cancel = false;
    isDirectory = false;
    // The whole listing is taken once; later calls read this snapshot, not the folder. A failed or
    // declined listing leaves handle 0 and returns "".
    if (!path.isEmpty()) {
        const bool remote = IsRemotePath(path);
        QString folder = path;
        if (!IsSeparator(folder.back()))
            folder += remote ? QLatin1Char('\\') : QLatin1Char('/');
        Enumeration e;
        e.path = folder;
        try {
            e.entries = FileSystemFor(folder).ListAllEntries(folder, cancel);
        } catch (const QvError&) {
            handle = 0;
            return {};
        }
        if (cancel) {
            handle = 0;
            return {};
        }
        // Locked only after the listing, so a slow folder does not hold up other enumerations;
        // this lock ends with the block before the next one is taken.
        QMutexLocker lock(&gHandlesMutex);
        handle = remote ? NewRemoteHandle() : NewLocalHandle();
        gHandles.insert(HandleKey(handle), e);
    }
    QMutexLocker lock(&gHandlesMutex);
    auto it = gHandles.find(HandleKey(handle));
    if (handle == 0 || it == gHandles.end())
        return {};
    Enumeration& e = it.value();
    // Resumes after the entry returned last; entries of the other kind passed over on the way are
    // not revisited, even if a later call changes mode.
    for (int i = e.index + 1; i <= e.entries.size(); ++i) {
        const DirEntry& entry = e.entries.at(i - 1);
        if ((mode == 1 && !entry.isDirectory) || (mode == 2 && entry.isDirectory))
            continue;
        e.index = i;
        isDirectory = entry.isDirectory;
        return entry.name;
    }
    // At the end the handle stays registered but returns "" at once until subDirClose removes it.
    e.index = int(e.entries.size());
    return {};
}

void subDirClose(long handle)
{
    QMutexLocker lock(&gHandlesMutex);
    gHandles.remove(HandleKey(handle));
}

bool fctKillTree(const QString& path, bool cancelAllowed, const std::atomic<bool>* cancelRequested)
{
    const QString folder = AddBackslash(path);
    auto cancelled = [cancelAllowed, cancelRequested] {
        return cancelAllowed && cancelRequested && cancelRequested->load();
    };
    if (cancelled())
        return false;
    long handle = 0;
    bool cancel = false;
    bool isDirectory = false;
    bool ok = true;
    QString name = fctDir(handle, 3, cancel, isDirectory, folder);
    while (!name.isEmpty()) {
        if (isDirectory) {
            // "." and ".." are skipped in case the listing holds them; a failed entry clears ok
            // but the walk goes on.
            if (name != QLatin1String(".") && name != QLatin1String("..")
                && !fctKillTree(folder + name, cancelAllowed, cancelRequested))
                ok = false;
        } else {
            try {
                subKill(folder + name);
            } catch (const QvError&) {
                ok = false;
            }
        }
        // A cancel is tested after each entry, and the handle is closed before returning.
        if (cancelled()) {
            subDirClose(handle);
            return false;
        }
        name = fctDir(handle, 3, cancel, isDirectory);
    }
    subDirClose(handle);
    // Here cancel means a declined log-in from fctDir; the folder is then left in place.
    if (cancel)
        return false;
    try {
        // The folder goes only after its entries; if it cannot be removed the result is false even
        // when every entry went.
        subRmDir(folder);
    } catch (const QvError&) {
        return false;
    }
    return ok;
}
