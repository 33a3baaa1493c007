/*
 * Keeps the records of the files a run copied in a temporary file, computes MD5 digests, and
 * compares each backup copy with its source. Each record is a little-endian length header followed
 * by the file's record form; VerificationList appends records during the run and hands them back
 * in order. CheckFile either compares sizes and times without reading the copy, or hashes source
 * and copy at the same time on two threads. In that second case the copy is read from the local
 * disk, downloaded into a private temporary folder, or unpacked from a single-entry archive with
 * one or several candidate passwords. A difference becomes a problem text, which is thrown as
 * kCheckProblem or shown as a message. subVerifyLastBackup replays the list after a run, checks
 * every record, and counts and shows the failures.
 */
#include "engine/Verification.h"

#include "core/Messages.h"
#include "core/PathHelpers.h"
#include "core/QvError.h"
#include "core/Translate.h"
#include "engine/BackupFile.h"
#include "engine/PasswordCandidates.h"
#include "engine/RunState.h"
#include "engine/ZipComponent.h"
#include "fs/FileCopy.h"
#include "fs/FileSystem.h"
#include "fs/LocalFileSystem.h"

#include <QDateTime>
#include <QDir>

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <thread>

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Size of each read() while hashing, so a progress callback fires at most once per 256 KiB read.
constexpr qint64 kHashBlock = 256 * 1024;

// Upper-case hexadecimal form of a digest: the 16 bytes of an MD5 become 32 characters.
QByteArray ToHex(const QByteArray& digest)
{
    return digest.toHex().toUpper();
}

// A private folder in the temporary folder, made when it is first asked
// for ("" when it cannot be made) and removed with what it holds.
class TempFolderGuard {
public:
    TempFolderGuard() = default;
    TempFolderGuard(const TempFolderGuard&) = delete;
    TempFolderGuard& operator=(const TempFolderGuard&) = delete;
    ~TempFolderGuard()
    {
        // The folder holds at most the downloaded copy, and it is removed on every way out of
        // CheckFile, also when that throws.
        if (!path_.isEmpty())
            QDir(path_).removeRecursively();
    }
    const QString& path()
    {
        // Only one attempt is made: after a failed mkdtemp, later calls return "" at once instead
        // of trying again.
        if (!tried_) {
            tried_ = true;
            // mkdtemp replaces the trailing six X in place, so the pattern must be a writable
            // buffer; on success it holds the new folder's name.
            QByteArray pattern = QFile::encodeName(QDir::tempPath() + QStringLiteral("/qvbXXXXXX"));
            if (::mkdtemp(pattern.data()))
                path_ = QFile::decodeName(pattern);
        }
        return path_;
    }

private:
    QString path_;
    bool tried_ = false;
};

// An MD5 computed piece by piece.
class Md5 {
public:
    Md5() : ctx_(EVP_MD_CTX_new(), EVP_MD_CTX_free)
    {
        // A context that cannot be allocated or initialised makes the constructor throw, so every
        // Md5 object that exists is ready for add().
        if (!ctx_ || EVP_DigestInit_ex(ctx_.get(), EVP_md5(), nullptr) != 1)
            throw QvError(QvErr::Generic,
                          QStringLiteral("DLL gab Error aus. Hash-Objekt kann nicht erstellt werden! (CryptCreateHash API)"),
                          QStringLiteral("fctGetHashOfFile"));
    }
    void add(const char* data, qint64 size)
    {
        if (EVP_DigestUpdate(ctx_.get(), data, size_t(size)) != 1)
            throw QvError(QvErr::Generic,
                          QStringLiteral("DLL-Fehler: Daten konnten nicht in den Hash geschrieben werden "
                                         "(CryptHashData API)"),
                          QStringLiteral("fctGetHashOfFile"));
    }
    // Finalises the context: the digest ends this hash, and callers build a new Md5 for the next
    // one.
    QByteArray digest()
    {
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int length = 0;
        if (EVP_DigestFinal_ex(ctx_.get(), digest, &length) != 1)
            throw QvError(QvErr::Generic, QStringLiteral("DLL gab Fehler aus. Hash-Value ungültig!"),
                          QStringLiteral("fctGetHashOfFile"));
        return QByteArray(reinterpret_cast<const char*>(digest), int(length));
    }

private:
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx_;
};

// Hashes an open descriptor from its current position to its end. ok stays false until the whole
// file has been read. A read error returns an empty result with ok false, and the caller turns
// that into its own error. A set cancel flag is checked before each block and throws, so ok stays
// false in that case too.
QByteArray HashFd(int fd, const std::atomic<bool>* cancel, bool* ok,
                  const std::function<void(qint64)>& progress = {})
{
    *ok = false;
    Md5 md5;
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    const std::unique_ptr<char[]> buffer(new char[kHashBlock]);
    qint64 done = 0;
    // Example: a 600 KiB file is read as 256, 256 and 88 KiB, and progress receives 262144, 524288
    // and 614400, the running total rather than the block size.
    for (;;) {
        if (cancel && cancel->load())
            throw QvError(QvErr::UserCancelled, QStringLiteral("User cancelled"), QStringLiteral("fctGetHashOfFile"));
        const ssize_t n = ::read(fd, buffer.get(), kHashBlock);
        if (n < 0) {
            // A read interrupted by a signal is retried without counting anything.
            if (errno == EINTR)
                continue;
            return {};
        }
        // A zero-byte read is the end of the file, so an empty file yields the MD5 of no data with
        // ok set.
        if (n == 0)
            break;
        done += n;
        if (progress)
            progress(done);
        md5.add(buffer.get(), n);
    }
    const QByteArray digest = md5.digest();
    *ok = true;
    return digest;
}

// The MD5 of a copy, read as it is (a copy that cannot be opened is
// unreadable); progress gets the bytes read so far. Throws QvError 8000
// when it cannot be read, 21540 when cancelled.
QByteArray HashFileNative(const QByteArray& path, const std::atomic<bool>* cancel,
                          const std::function<void(qint64)>& progress)
{
    // O_NOFOLLOW makes a symbolic link at the path fail to open, so a link is reported as
    // unreadable instead of its target being hashed. Unlike fctGetHashOfFileNative, there is no
    // fallback through a temporary copy.
    const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    // Built once, so that a failed open and a failed read throw the same error.
    const QvError unreadable(QvErr::Generic, QStringLiteral("File could not be read: ") + QFile::decodeName(path),
                             QStringLiteral("CheckFile"));
    if (fd < 0)
        throw unreadable;
    bool ok = false;
    QByteArray digest;
    // The descriptor is closed before any exception, cancellation included, leaves this function.
    try {
        digest = HashFd(fd, cancel, &ok, progress);
    } catch (...) {
        ::close(fd);
        throw;
    }
    ::close(fd);
    if (!ok)
        throw unreadable;
    return digest;
}

}  // namespace

// ---- the list ---------------------------------------------------------------

VerificationList::VerificationList()
{
    // TempFileName may throw. Any failure here only records its reason in failure_, so a list that
    // could not be made still exists but stays closed, and append and forEach do nothing.
    try {
        file_.setFileName(TempFileName(QStringLiteral("qvb")));
        if (!file_.open(QIODevice::ReadWrite | QIODevice::Truncate))
            failure_ = file_.fileName() + QStringLiteral(": ") + file_.errorString();
    } catch (const QvError& e) {
        failure_ = e.description();
    }
}

VerificationList::~VerificationList()
{
    // The temporary file is removed only when a name was ever assigned, so a constructor that
    // failed before naming leaves nothing to delete.
    if (!file_.fileName().isEmpty()) {
        file_.close();
        file_.remove();
    }
}

void VerificationList::append(const cBackupFile& file)
{
    // An append to a closed list is dropped; the constructor has already recorded why.
    if (!file_.isOpen())
        return;
    const QByteArray data = file.GetObjectAsString();
    // The stored length is one less than the record's size, and forEach adds the 1 back. Example:
    // a 300-byte record stores 299, written as the bytes 0x2B 0x01 0x00 0x00.
    const quint32 length = quint32(data.size() - 1);
    char head[4];
    for (int i = 0; i < 4; ++i)
        head[i] = char((length >> (8 * i)) & 0xFF);
    // forEach leaves the position wherever it stopped reading, so each append first moves to the
    // end instead of overwriting records.
    file_.seek(file_.size());
    // Once a write has failed, nothing more is written and failure_ keeps the first reason;
    // subVerifyLastBackup refuses to check a list with a failure.
    if (failure_.isEmpty() && (file_.write(head, 4) != 4 || file_.write(data) != data.size()))
        failure_ = file_.fileName() + QStringLiteral(": ") + file_.errorString();
}

bool VerificationList::forEach(const std::function<bool(const QByteArray&, qint64)>& visit)
{
    // An unopened list counts as read to the end, with no records.
    if (!file_.isOpen())
        return true;
    // Buffered appends are flushed so that size() and the reads below see every record.
    file_.flush();
    file_.seek(0);
    while (!file_.atEnd()) {
        char head[4];
        if (file_.read(head, 4) != 4)
            return false;
        quint32 length = 0;
        for (int i = 0; i < 4; ++i)
            length |= quint32(quint8(head[i])) << (8 * i);
        const qint64 size = qint64(length) + 1;
        // A length that reaches past the end of the file marks a truncated or damaged list, and it
        // keeps the read below from asking for bytes that do not exist.
        if (size > file_.size() - file_.pos())
            return false;
        const QByteArray record = file_.read(size);
        if (record.size() != size)
            return false;
        // Stopping at visit's request ends the loop but still returns true; only damage makes the
        // result false.
        if (!visit(record, file_.pos()))
            break;
    }
    return true;
}

// ---- MD5 --------------------------------------------------------------------

QByteArray cCreateMD5Hash::fctGetHashOfFile(const QString& fileName, bool hex, const std::atomic<bool>* cancel)
{
    // Converts the name to the file system's bytes and hashes through the byte-path version.
    return fctGetHashOfFileNative(QFile::encodeName(fileName), hex, cancel);
}

QByteArray cCreateMD5Hash::fctGetHashOfFileNative(const QByteArray& fileName, bool hex,
                                                   const std::atomic<bool>* cancel)
{
    const QString shown = QFile::decodeName(fileName);
    const QvError unreadable(QvErr::Generic, QStringLiteral("File could not be read: ") + shown,
                             QStringLiteral("fctGetHashOfFile"));
    // Unlike HashFileNative, this open follows links.
    int fd = ::open(fileName.constData(), O_RDONLY | O_CLOEXEC);
    QString temp;
    // When the file itself cannot be opened, it is copied to a temporary name and the copy is
    // hashed. Any QvError from the copy, or a copy that still cannot be opened, ends in the same
    // unreadable error.
    if (fd < 0) {
        // Read from a copy where the file itself cannot be opened.
        try {
            temp = TempFileName(QStringLiteral("qvb"));
            CopyControl control;
            fctCopyFileNative(fileName, QFile::encodeName(temp), true, control);
            fd = ::open(QFile::encodeName(temp).constData(), O_RDONLY | O_CLOEXEC);
        } catch (const QvError&) {
            fd = -1;
        }
        if (fd < 0) {
            // The temporary copy is deleted on every way out: here, after hashing, and when
            // hashing throws.
            DeleteTempFile(temp);
            throw unreadable;
        }
    }
    bool ok = false;
    QByteArray digest;
    try {
        digest = HashFd(fd, cancel, &ok);
    } catch (...) {
        ::close(fd);
        DeleteTempFile(temp);
        throw;
    }
    ::close(fd);
    DeleteTempFile(temp);
    if (!ok)
        throw unreadable;
    // hex turns the 16 raw bytes into 32 upper-case digits.
    return hex ? ToHex(digest) : digest;
}

// ---- the check of one copy --------------------------------------------------

namespace {

// Whole seconds apart that still count as the same time: the resolution of
// the place that keeps the time, or an hour more (daylight saving on a
// file system that keeps local times).
bool SameSecond(qint64 a, qint64 b, int resolution)
{
    // Example: with resolution 2, the times 1000 and 4601 are 3601 apart, and 3601 − 3600 = 1 ≤ 2,
    // so they count as the same. The times 1000 and 1003 are 3 apart and do not.
    const qint64 apart = qAbs(a - b);
    return apart <= resolution || qAbs(apart - 3600) <= resolution;
}

QString ShownTime(qint64 seconds)
{
    // Shown in local time, to the second.
    return QDateTime::fromSecsSinceEpoch(seconds).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

QString SizeProblem(const QString& dest, qint64 source, qint64 copy)
{
    return fctTranslate(QStringLiteral("Die Größe der Kopie weicht ab (Quelle %2 Bytes, Kopie %3 Bytes): \n%1"),
                        {dest, QString::number(source), QString::number(copy)});
}

QString TimeProblem(const QString& dest, qint64 source, qint64 copy)
{
    return fctTranslate(QStringLiteral("Die Änderungszeit der Kopie weicht ab (Quelle %2, Kopie %3): \n%1"),
                        {dest, ShownTime(source), ShownTime(copy)});
}

QString DamagedArchive(const QString& dest)
{
    return fctTranslate(QStringLiteral("Das Archiv ist beschädigt oder unvollständig: \n%1"), {dest});
}

// Whether the archive's only entry is the source file (named fileName):
// by the name's bytes, which a name that is not valid UTF-8 keeps, or as
// text without regard to case.
bool EntryIsSource(const ZipComponent& zip, const QByteArray& source, const QString& fileName)
{
    // Only an archive with exactly one entry can match. The byte comparison uses the text after
    // the source path's last slash; for example, "/home/u/a.txt" is compared with "a.txt".
    return zip.entryCount() == 1
           && (zip.entryNameNative(0) == source.mid(source.lastIndexOf('/') + 1)
               || fctSameFileName(zip.entryName(0), fileName));
}

QByteArray LinkTarget(const QByteArray& path)
{
    // readlink writes no terminating NUL, so only the n bytes it reports are kept; a failed
    // readlink gives an empty target.
    QByteArray target(4096, '\0');
    const ssize_t n = ::readlink(path.constData(), target.data(), size_t(target.size()));
    return n < 0 ? QByteArray() : target.left(int(n));
}

// Whether a copy that is no local file is there. Only an answer that the
// file is not found says it is missing: an error that says nothing about it
// (a lost connection) is thrown, so that the check reports it as what it is.
bool CopyIsThere(FileSystem& files, const QByteArray& path)
{
    try {
        // The length is asked for only as an existence probe, and its value is discarded.
        files.fctFileLen(QFile::decodeName(path));
        return true;
    } catch (const QvError& e) {
        // QvErr::Generic, FileNotFound and a description beginning with "550" count as not there;
        // every other error leaves CheckFile unchanged.
        if (e.number() == QvErr::Generic || e.number() == QvErr::FileNotFound
            || e.description().startsWith(QLatin1String("550")))
            return false;
        throw;
    }
}

}  // namespace

// Compares the copy with its source and reports a difference either as kCheckProblem (fireError)
// or as a message. When folderFd is not negative, it is an open handle of the copy's folder. A
// non-empty blockedBy names what stands where a folder of the destination path belongs.
void cBackupFile::CheckFile(bool fireError, bool fromMainWindow, RunState* run, int folderFd,
                            const QByteArray& blockedBy)
{
    // The run's cancel flag is passed to the hashing so a cancel stops long reads; without a run,
    // nothing cancels them.
    const std::atomic<bool>* cancel = run ? &run->cancelRequested : nullptr;
    if (run && run->observer) {
        if (fromMainWindow)
            run->observer->status(DestPath());
        else
            run->observer->status(fctTranslate(QStringLiteral("Überprüfen: %1"), {DestPath()}));
    }
    // A check from the main window is always full, and a run chooses by its runKind. When neither
    // applies, only the presence of the copy and links are checked.
    const bool full = fromMainWindow || (run && run->runKind == RunKind::FullCheck);
    const bool quick = !fromMainWindow && run && run->runKind == RunKind::QuickCheck;
    // A packed copy is recognised by the .zip ending of its destination path, in any case.
    const bool isZip = DestPath().endsWith(QLatin1String(".zip"), Qt::CaseInsensitive);

    QString problem;
    // The file system that serves the destination. Its nativePath below gives an empty local path
    // for a copy that is no local file; CopyIsThere and fetch handle that case.
    FileSystem& files = FileSystemFor(destNative());
    // A copy on a local disk is looked at itself, never through a link: a
    // link where a file's copy belongs is no copy of it.
    QByteArray local = files.nativePath(destNative());
    struct stat copySt {};
    bool linkChecked = false;
    // A blocked path is a problem by itself; because problem is then set, nothing else about the
    // copy is examined.
    if (!blockedBy.isEmpty()) {
        problem = fctTranslate(QStringLiteral("Im Ziel steht eine Verknüpfung oder Datei, wo ein Ordner hingehört "
                                              "(%2); die Kopie wurde nicht überprüft: \n%1"),
                               {DestPath(), QFile::decodeName(blockedBy)});
    } else if (!local.isEmpty()) {
        // Through the folder's handle no link on the way is followed.
        if (folderFd >= 0)
            local = "/proc/self/fd/" + QByteArray::number(folderFd) + local.mid(local.lastIndexOf('/'));
        // Example: local "/mnt/b/x/f.txt" with folderFd 7 becomes "/proc/self/fd/7/f.txt", so only
        // the last name is looked up below the opened folder. lstat describes a link itself, not
        // its target.
        if (::lstat(local.constData(), &copySt) != 0) {
            problem = fctTranslate(QStringLiteral("Datei fehlt: \n%1"), {DestPath()});
        } else if (!S_ISREG(copySt.st_mode)) {
            struct stat srcLink {};
            const bool bothLinks = S_ISLNK(copySt.st_mode) && ::lstat(sourceNative().constData(), &srcLink) == 0
                                   && S_ISLNK(srcLink.st_mode);
            if (!bothLinks || LinkTarget(local) != LinkTarget(sourceNative()))
                problem = fctTranslate(QStringLiteral("Datei ist unterschiedlich: \n%1"), {DestPath()});
            linkChecked = true;
        }
    } else if (!CopyIsThere(files, destNative())) {
        problem = fctTranslate(QStringLiteral("Datei fehlt: \n%1"), {DestPath()});
    }

    struct stat sourceSt {};
    // stat follows links, so sourceSt describes what the source points to. Its size also feeds the
    // run's byte count at the end.
    const bool sourceKnown = ::stat(sourceNative().constData(), &sourceSt) == 0;
    if (problem.isEmpty() && !linkChecked && quick) {
        // Sizes and times, without reading the copy: a packed copy's archive
        // tells its entry's; the FTP account's directory cache the time of
        // the source when it was sent.
        if (!sourceKnown)
            throw QvError(QvErr::Generic, QStringLiteral("File could not be read: ") + SourcePath(),
                          QStringLiteral("CheckFile"));
        // Whole seconds of the source's time are compared; sub-seconds matter only where the
        // destination keeps them.
        const qint64 sourceTime = qint64(sourceSt.st_mtim.tv_sec);
        if (!local.isEmpty()) {
            // A packed copy's own size and time are those of the archive, so its entry's are
            // compared instead, with a fixed tolerance of two seconds.
            if (isZip && packed()) {
                ZipComponent zip;
                try {
                    zip.openArchive(local);
                } catch (const QvError&) {
                    problem = DamagedArchive(DestPath());
                }
                // When EntryIsSource is false, the archive holds something else or more than the
                // source, and the copy is reported as different.
                if (problem.isEmpty() && EntryIsSource(zip, sourceNative(), msFileName)) {
                    // entryModified gives -1 when the archive keeps no time for the entry, and
                    // then only the size is compared.
                    const qint64 entryTime = zip.entryModified(0);
                    if (zip.entrySize(0) != qint64(sourceSt.st_size))
                        problem = SizeProblem(DestPath(), sourceSt.st_size, zip.entrySize(0));
                    else if (entryTime >= 0 && !SameSecond(sourceTime, entryTime, 2))
                        problem = TimeProblem(DestPath(), sourceTime, entryTime);
                } else if (problem.isEmpty()) {
                    problem = fctTranslate(QStringLiteral("Datei ist unterschiedlich: \n%1"), {DestPath()});
                }
            } else {
                // The folder, with its trailing slash, for the destination's time queries;
                // "/mnt/b/x/f.txt" gives "/mnt/b/x/".
                const QByteArray folder = local.left(local.lastIndexOf('/') + 1);
                const int resolution = DestinationTimeResolution(folder);
                // Uses copySt from the lstat above, so the copy is never opened in this branch.
                if (copySt.st_size != sourceSt.st_size)
                    problem = SizeProblem(DestPath(), sourceSt.st_size, copySt.st_size);
                else if (!SameSecond(sourceTime, qint64(copySt.st_mtim.tv_sec), resolution)
                         || (DestinationKeepsSubSeconds(folder)
                             && !SameModificationTime(sourceSt, copySt, resolution, true)))
                    problem = TimeProblem(DestPath(), sourceTime, qint64(copySt.st_mtim.tv_sec));
            }
        } else {
            const QString dest = QFile::decodeName(destNative());
            // The remote size of a packed copy is that of the archive, so sizes are compared only
            // for unpacked copies.
            if (!isZip || !packed()) {
                const qint64 size = files.fctFileLen(dest);
                if (size != qint64(sourceSt.st_size))
                    problem = SizeProblem(DestPath(), sourceSt.st_size, size);
            }
            if (problem.isEmpty()) {
                // A remote copy's time is the source time recorded when it was sent. It is
                // compared with tolerance 0, so it must have equal seconds or be exactly one hour
                // apart.
                const QDateTime recorded = files.recordedSourceTime(destNative());
                if (!recorded.isValid())
                    problem = fctTranslate(QStringLiteral("Für die Kopie ist keine Änderungszeit verzeichnet: \n%1"),
                                           {DestPath()});
                else if (!SameSecond(sourceTime, recorded.toSecsSinceEpoch(), 0))
                    problem = TimeProblem(DestPath(), sourceTime, recorded.toSecsSinceEpoch());
            }
        }
    } else if (problem.isEmpty() && !linkChecked && full) {
        // The guard lives until CheckFile returns, so a downloaded copy stays readable during the
        // hashing and is removed afterwards.
        TempFolderGuard temp;
        // A copy that is no local file (on the FTP account) is compared as
        // it is downloaded.
        QByteArray readable = !local.isEmpty() ? local : files.fetch(destNative(), [&] {
            // fetch calls this to get a download path. The private folder is made on the first
            // call, and a folder that cannot be made ends the check with a read error.
            if (temp.path().isEmpty())
                throw QvError(QvErr::Generic, QStringLiteral("File could not be read: ") + DestPath(),
                              QStringLiteral("CheckFile"));
            return temp.path() + QStringLiteral("/qvb.dl");
        });
        // A packed copy's entry is hashed as it is read from the archive.
        ZipComponent zip;
        // Stays empty unless a single matching entry is found; when empty, the readable file
        // itself is hashed.
        std::function<QByteArray(const std::function<void(qint64)>&)> hashCopy;
        if (isZip) {
            // So that the run's cancel also stops reading inside the archive.
            if (run)
                zip.setCancelFlag(&run->cancelRequested);
            bool single = false;
            try {
                zip.openArchive(readable);
                single = EntryIsSource(zip, sourceNative(), msFileName);
            } catch (const QvError&) {
                // A packed copy must be an archive; another file with this
                // name is compared as it is.
                if (packed())
                    problem = DamagedArchive(DestPath());
            }
            // A check run tries the stored, the empty and the user's
            // passwords; the check of one copy (after a run) its own.
            const bool candidates = run && !fromMainWindow && run->checkMode() && !run->passwords.all().isEmpty();
            // The run's passwords are tried only in a check run not started from the main window,
            // and only when the run holds some; otherwise the copy's own CryptionPassword is the
            // only candidate.
            if (single) {
                // An encrypted entry with no password to try is reported at once as
                // kPasswordMissing rather than as a wrong password.
                if (!candidates && CryptionPassword.isEmpty() && zip.entryEncrypted(0))
                    throw QvError(kPasswordMissing, QStringLiteral("Password is missing for file ") + DestPath(),
                                  QStringLiteral("CheckFile"));
                // The entry is read as it is unpacked, nothing is written.
                const PasswordCandidates tried = candidates ? run->passwords : PasswordCandidates({CryptionPassword});
                hashCopy = [&, tried](const std::function<void(qint64)>& progress) {
                    QByteArray digest;
                    tried.tryEach([&](const QString& password) {
                        // A fresh Md5 and byte count for each password tried, so bytes read under
                        // a wrong password never enter the next attempt. digest is assigned only
                        // after readEntry returned without throwing.
                        Md5 md5;
                        qint64 done = 0;
                        zip.readEntry(0, password, [&](const char* data, qint64 size) {
                            md5.add(data, size);
                            done += size;
                            progress(done);
                        });
                        digest = md5.digest();
                    });
                    return digest;
                };
            }
        }
        if (problem.isEmpty()) {
            // Source and copy are read at the same time.
            QByteArray sourceDigest;
            std::exception_ptr sourceError;
            // The source is hashed on a second thread while this thread reads the copy. Exceptions
            // are caught inside the thread, since one escaping it would end the program.
            std::thread sourceHash([&] {
                try {
                    sourceDigest = cCreateMD5Hash().fctGetHashOfFileNative(sourceNative(), false, cancel);
                } catch (...) {
                    sourceError = std::current_exception();
                }
            });
            QByteArray copyDigest;
            std::exception_ptr copyError;
            // Progress during this copy's read is added to the run's total from before it, so the
            // observer sees one growing figure.
            const qint64 before = run ? run->checkedBytes : 0;
            const std::function<void(qint64)> progress = [&](qint64 done) {
                if (run && run->observer)
                    run->observer->bytesChecked(before + done);
            };
            try {
                // With hashCopy, the archive entry is hashed as it is unpacked; otherwise the
                // whole readable file, local or downloaded, is hashed.
                copyDigest = hashCopy ? hashCopy(progress) : HashFileNative(readable, cancel, progress);
            } catch (const QvError& e) {
                // Both kinds of cancel become one UserCancelled, held back until the source thread
                // has finished. Wrong passwords, damaged archives and other read errors become
                // problem texts instead.
                if (e.number() == QvErr::UserCancelled || e.number() == QvErr::ZipAborted)
                    copyError = std::make_exception_ptr(
                        QvError(QvErr::UserCancelled, QStringLiteral("User cancelled"), QStringLiteral("CheckFile")));
                else if (e.number() == QvErr::WrongArchivePassword)
                    problem = fctTranslate(QStringLiteral("Das angegebene Passwort ist für diese Datei ungültig: \n%1"),
                                           {DestPath()});
                else if (e.number() == QvErr::NotCompatible)
                    problem = DamagedArchive(DestPath());
                else
                    problem = fctTranslate(QStringLiteral("Die Kopie kann nicht gelesen werden: \n%1"), {DestPath()});
            } catch (...) {
                // Any other exception is also held until after the join.
                copyError = std::current_exception();
            }
            // The thread must be joined before anything is rethrown: its lambda uses this frame's
            // locals, and destroying a joinable std::thread ends the program.
            sourceHash.join();
            // A source error is thrown even when the copy already produced a problem text or an
            // error of its own.
            if (sourceError)
                std::rethrow_exception(sourceError);
            if (copyError)
                std::rethrow_exception(copyError);
            // Raw 16-byte digests are compared.
            if (problem.isEmpty() && sourceDigest != copyDigest)
                problem = fctTranslate(QStringLiteral("Datei ist unterschiedlich: \n%1"), {DestPath()});
        }
    }
    // Each copy adds its source's size, also when the check ended early with a problem or looked
    // only at sizes and times.
    if (run && sourceKnown) {
        run->checkedBytes += qint64(sourceSt.st_size);
        if (run->observer)
            run->observer->bytesChecked(run->checkedBytes);
    }

    // A problem found while a cancel is requested is dropped without a report.
    if (problem.isEmpty() || (run && run->cancelRequested))
        return;
    // With fireError, the caller receives the problem (subVerifyLastBackup does so). Otherwise it
    // is shown here with a copy of this record attached.
    if (fireError)
        throw QvError(kCheckProblem, problem, QStringLiteral("CheckFile"));
    fctShowMessage(problem, Msg::OKOnly, {}, run ? run->backupItem : QString(), {}, Msg::OK, false, 0,
                   std::make_shared<cBackupFile>(*this));
}

// ---- after a run ------------------------------------------------------------

void subVerifyLastBackup(RunState& run)
{
    // Runs only when the run kept a list.
    if (!run.verifyList)
        return;
    if (run.observer) {
        run.observer->verifying();
        run.observer->status(fctTranslate(QStringLiteral("Überprüfen...")));
    }
    // Reports that the verification could not be done, both for a list that could not be written
    // and for one that cannot be read to its end.
    auto listLost = [&](const QString& why) {
        fctShowMessage(fctTranslate(QStringLiteral("Die Sicherung konnte nicht überprüft werden: die Liste der "
                                                   "gesicherten Dateien ist nicht lesbar (%1)."),
                                    {why}),
                       Msg::OKOnly | Msg::Critical, {}, run.backupItem);
    };
    // A list with a recorded failure lacks records, so nothing is checked rather than only part of
    // the run.
    if (!run.verifyList->failure().isEmpty()) {
        listLost(run.verifyList->failure());
        return;
    }
    // The list file's size in bytes; the positions given by forEach are measured against it for
    // progress.
    const qint64 total = run.verifyList->size();
    const bool whole = run.verifyList->forEach([&](const QByteArray& record, qint64 position) {
        if (run.cancelRequested)
            return false;
        cBackupFile file;
        // A record that cannot be turned back into a file is skipped, not counted as a failure.
        if (!file.SetObjectFromString(record))
            return true;
        try {
            // With fireError and fromMainWindow both true, every copy gets the full content check
            // with its own password, and a problem comes back as a QvError instead of a message.
            file.CheckFile(true, true, &run);
        } catch (const QvError& e) {
            // On cancel, the walk stops without counting this file.
            if (e.number() == QvErr::UserCancelled || run.cancelRequested)
                return false;
            // Files for which fctIsDontSayFile holds are neither shown nor counted as failures.
            if (!run.exclusions.fctIsDontSayFile(file.SourcePath())) {
                fctShowMessage(e.description(), Msg::OKOnly, {}, run.backupItem, {}, Msg::OK, false, 0,
                               std::make_shared<cBackupFile>(file));
                ++run.giAnzFailureFiles;
                ++run.glngBackupErrors;
            }
        }
        // Example: after a record that ends at byte 5000 of a 20000-byte list, the observer gets
        // 2500 of 10000.
        if (run.observer && total > 0)
            run.observer->progress(position * 10000 / total, 10000, run.miAnzBackupedFiles);
        // Returning false stops forEach as soon as a cancel is seen after this file.
        return !run.cancelRequested;
    });
    // forEach returns false only for a damaged list; stopping on cancel is not reported.
    if (!whole)
        listLost(run.verifyList->fileName());
}
