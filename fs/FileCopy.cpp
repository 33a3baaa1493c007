#include "fs/FileCopy.h"

#include "core/Messages.h"
#include "core/PathHelpers.h"
#include "core/QvError.h"
#include "core/Translate.h"

#include <QFile>
#include <QRandomGenerator>
#include <QSet>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

constexpr size_t kRangeChunk = size_t(8) << 20;  // per copy_file_range call
constexpr qint64 kFlushStep = qint64(32) << 20;   // written data handed to the disk early
constexpr size_t kBufferSize = size_t(1) << 20;  // read/write buffer
constexpr auto kCheckInterval = std::chrono::milliseconds(10);
constexpr auto kPriorityInterval = std::chrono::seconds(1);

long ErrorNumberOf(int err)
{
    switch (err) {
    case ENOSPC:
    case EDQUOT:
        return QvErr::DiskFullWin;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
        return QvErr::AccessDenied;
    case ENOENT:
    case ENOTDIR:
        return QvErr::FileNotFound;
    default:
        return QvErr::Generic;
    }
}

[[noreturn]] void RaiseWithText(long number, const QString& systemText, const QByteArray& path)
{
    throw QvError(number,
                  fctTranslate(QStringLiteral("Datei konnte nicht kopiert werden.")) + QStringLiteral(" - ")
                      + QString::number(number) + QStringLiteral(" (") + systemText + QStringLiteral(": ")
                      + QFile::decodeName(path) + QStringLiteral(")"),
                  QStringLiteral("fctCopyFile"));
}

[[noreturn]] void Raise(int err, const QByteArray& path)
{
    RaiseWithText(ErrorNumberOf(err), QString::fromLocal8Bit(std::strerror(err)), path);
}

[[noreturn]] void RaiseExists()
{
    throw QvError(QvErr::RestoreTargetExists, QStringLiteral("File exists already!"), QStringLiteral("fctCopyFile"));
}

// Renames tempName to finalName in dirFd; without replace only when the name
// is free. File systems without RENAME_NOREPLACE get a hard link, which
// never replaces either, and the temporary name is removed after it.
void PlaceName(int dirFd, const QByteArray& tempName, const QByteArray& finalName, bool replace,
               const QByteArray& shown)
{
    if (replace) {
        if (::renameat(dirFd, tempName.constData(), dirFd, finalName.constData()) != 0)
            Raise(errno, shown);
        return;
    }
    if (::renameat2(dirFd, tempName.constData(), dirFd, finalName.constData(), RENAME_NOREPLACE) == 0)
        return;
    if (errno == EEXIST)
        RaiseExists();
    if (errno != EINVAL && errno != ENOSYS)
        Raise(errno, shown);
    if (::linkat(dirFd, tempName.constData(), dirFd, finalName.constData(), 0) != 0) {
        if (errno == EEXIST)
            RaiseExists();
        Raise(errno, shown);
    }
    ::unlinkat(dirFd, tempName.constData(), 0);
}

class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    // Closes and reports the result (errno kept on failure).
    bool close()
    {
        const int fd = fd_;
        fd_ = -1;
        return ::close(fd) == 0;
    }

private:
    int fd_;
};

// A temporary name in the target folder: removed unless released.
class TempName {
public:
    TempName() = default;
    ~TempName()
    {
        if (!name_.isEmpty())
            ::unlinkat(dir_, name_.constData(), 0);
    }
    TempName(const TempName&) = delete;
    TempName& operator=(const TempName&) = delete;
    void set(int dir, QByteArray name)
    {
        dir_ = dir;
        name_ = std::move(name);
    }
    const QByteArray& name() const { return name_; }
    bool isEmpty() const { return name_.isEmpty(); }
    void release() { name_.clear(); }

private:
    int dir_ = -1;
    QByteArray name_;
};

QByteArray RandomSuffix()
{
    static const char kChars[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    QByteArray s(6, '\0');
    for (char& c : s)
        c = kChars[QRandomGenerator::global()->bounded(int(sizeof kChars - 1))];
    return s;
}

bool HeldWriteLock(int fd)
{
    // A read lock conflicts exactly with write locks of others (record and
    // open-file-description locks alike).
    struct flock probe {};
    probe.l_type = F_RDLCK;
    probe.l_whence = SEEK_SET;
    if (::fcntl(fd, F_OFD_GETLK, &probe) == 0 && probe.l_type != F_UNLCK)
        return true;
    if (::flock(fd, LOCK_SH | LOCK_NB) != 0)
        return errno == EWOULDBLOCK;
    ::flock(fd, LOCK_UN);
    return false;
}

void CopyExtendedAttributes(int in, int out)
{
    ssize_t listSize = ::flistxattr(in, nullptr, 0);
    if (listSize <= 0)
        return;
    std::vector<char> names(size_t(listSize) + 1);
    listSize = ::flistxattr(in, names.data(), names.size());
    if (listSize <= 0)
        return;
    std::vector<char> value;
    for (const char* name = names.data(); name < names.data() + listSize; name += std::strlen(name) + 1) {
        if (std::strcmp(name, kTempMarkAttribute) == 0)
            continue;  // a file that is itself a leftover temporary copy
        const ssize_t size = ::fgetxattr(in, name, nullptr, 0);
        if (size < 0)
            continue;
        value.resize(size_t(size) + 1);
        const ssize_t got = ::fgetxattr(in, name, value.data(), value.size());
        if (got < 0)
            continue;
        // Not supported or not permitted (ENOTSUP, EPERM): left out.
        ::fsetxattr(out, name, value.data(), size_t(got), 0);
    }
}

void CopySecurityFds(int in, int out, const struct stat& st)
{
    if (::fchown(out, st.st_uid, st.st_gid) != 0 && errno == EPERM)
        (void)::fchown(out, uid_t(-1), st.st_gid);  // at least the group, when we are a member
    CopyExtendedAttributes(in, out);
    // After the owner (a change of owner clears set-id bits) and after the
    // ACLs (the mode and the ACL mask must agree with the source's).
    ::fchmod(out, st.st_mode & 07777);
}

int OpenSource(const QByteArray& path)
{
    int fd = ::open(path.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOATIME);
    if (fd < 0 && errno == EPERM)  // O_NOATIME needs ownership
        fd = ::open(path.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    return fd;
}

// One read/write buffer per thread, allocated once and never cleared.
char* Buffer()
{
    thread_local const std::unique_ptr<char[]> buffer = std::make_unique_for_overwrite<char[]>(kBufferSize);
    return buffer.get();
}

class DataCopier {
public:
    DataCopier(CopyControl& control, const QString& destination) : c_(control), destination_(destination) {}

    void run(int in, int out, const struct stat& st, const QByteArray& source, const QByteArray& destination)
    {
        const qint64 total = qint64(st.st_size);
        const auto start = Clock::now();
        lastCheck_ = start;
        lastPriority_ = start;
        flushed_ = 0;
        // Fewer blocks than the size needs: the file has holes, which the
        // copy keeps instead of writing them out as zeros.
        if (total > 0 && qint64(st.st_blocks) * 512 < total && runSparse(in, out, total, source, destination))
            return;
        qint64 done = 0;
        bool useRange = true;
        for (;;) {
            ssize_t n = 0;
            bool atExpectedEnd = false;
            if (useRange) {
                n = ::copy_file_range(in, nullptr, out, nullptr, kRangeChunk, 0);
                if (n < 0) {
                    const int err = errno;
                    if (err == EINTR)
                        continue;
                    if (err == EXDEV || err == ENOSYS || err == EINVAL || err == EOPNOTSUPP || err == EBADF) {
                        useRange = false;
                        continue;
                    }
                    Raise(err, err == ENOSPC || err == EDQUOT || err == EFBIG ? destination : source);
                }
                if (n == 0) {
                    // End of file, or a file system that reports no size
                    // (/proc): read() decides.
                    useRange = false;
                    continue;
                }
                // Exactly the size the file had when it was opened: done. A
                // file that grew or shrank since then has a new modification
                // time, which the caller compares after the copy. Past that
                // size (it grew during the copy), read() decides.
                if (done + n == total)
                    atExpectedEnd = true;
                else if (done + n > total)
                    useRange = false;
            } else {
                n = readSome(in, source);
                if (n == 0)
                    break;
                writeAll(out, n, destination);
            }
            // The first check comes after the first chunk of a file that
            // needs more than one, the others every 10 ms.
            const bool firstChunk = done == 0;
            done += n;
            // Large files start going to the disk while the copy goes on, so
            // that the sync at the end of the run has little left to wait for.
            if (done - flushed_ >= kFlushStep) {
                ::sync_file_range(out, flushed_, done - flushed_, SYNC_FILE_RANGE_WRITE);
                flushed_ = done;
            }
            const auto now = Clock::now();
            if ((firstChunk && done < total) || now - lastCheck_ >= kCheckInterval) {
                lastCheck_ = now;
                check(done, total, now);
            }
            if (atExpectedEnd)
                break;
        }
        if (c_.progress)
            c_.progress(done, total);
    }

private:
    // Copies the data of [0, total) region by region as the source's
    // holes divide it and leaves the holes unwritten; the copy gets the
    // size total. False, with nothing written, where the file system cannot
    // tell holes (the plain copy then goes on); a file that changes
    // meanwhile is told by its times afterwards, as with the plain copy.
    bool runSparse(int in, int out, qint64 total, const QByteArray& source, const QByteArray& destination)
    {
        qint64 done = 0;
        bool useRange = true;
        for (off_t at = 0; at < total;) {
            off_t data = ::lseek(in, at, SEEK_DATA);
            if (data < 0) {
                if (errno == ENXIO)
                    break;  // only a hole up to the end
                if (at == 0 && (errno == EINVAL || errno == EOPNOTSUPP))
                    return false;
                Raise(errno, source);
            }
            if (data >= total)
                break;
            off_t hole = ::lseek(in, data, SEEK_HOLE);
            if (hole < 0)
                Raise(errno, source);
            if (hole > total)
                hole = total;
            done += qint64(data - at);  // the hole counts as copied
            for (off_t from = data; from < hole;) {
                const size_t want = size_t(qMin<qint64>(qint64(hole - from), qint64(kRangeChunk)));
                ssize_t n = -1;
                if (useRange) {
                    off_t inAt = from, outAt = from;
                    n = ::copy_file_range(in, &inAt, out, &outAt, want, 0);
                    if (n < 0) {
                        const int err = errno;
                        if (err == EINTR)
                            continue;
                        if (err != EXDEV && err != ENOSYS && err != EINVAL && err != EOPNOTSUPP && err != EBADF)
                            Raise(err, err == ENOSPC || err == EDQUOT || err == EFBIG ? destination : source);
                        useRange = false;
                        continue;
                    }
                } else {
                    n = ::pread(in, Buffer(), qMin(want, kBufferSize), from);
                    if (n < 0) {
                        if (errno == EINTR)
                            continue;
                        Raise(errno, source);
                    }
                    writeAllAt(out, n, from, destination);
                }
                if (n == 0)
                    break;  // shrunk meanwhile: the times tell it
                from += n;
                const bool firstChunk = done == 0;
                done += n;
                step(out, done, total, firstChunk);
            }
            at = hole;
        }
        // A hole at the end is kept by the size alone.
        if (::ftruncate(out, total) != 0)
            Raise(errno, destination);
        done = total;
        if (c_.progress)
            c_.progress(done, total);
        return true;
    }

    // Hands written data to the disk early and checks the run between
    // chunks (see run()).
    void step(int out, qint64 done, qint64 total, bool firstChunk)
    {
        if (done - flushed_ >= kFlushStep) {
            ::sync_file_range(out, 0, 0, SYNC_FILE_RANGE_WRITE);
            flushed_ = done;
        }
        const auto now = Clock::now();
        if ((firstChunk && done < total) || now - lastCheck_ >= kCheckInterval) {
            lastCheck_ = now;
            check(done, total, now);
        }
    }

    void writeAllAt(int out, ssize_t n, off_t at, const QByteArray& destination)
    {
        const char* p = Buffer();
        while (n > 0) {
            const ssize_t w = ::pwrite(out, p, size_t(n), at);
            if (w < 0) {
                if (errno == EINTR)
                    continue;
                Raise(errno, destination);
            }
            p += w;
            n -= w;
            at += w;
        }
    }

    ssize_t readSome(int in, const QByteArray& source)
    {
        for (;;) {
            const ssize_t n = ::read(in, Buffer(), kBufferSize);
            if (n >= 0)
                return n;
            if (errno != EINTR)
                Raise(errno, source);
        }
    }

    void writeAll(int out, ssize_t n, const QByteArray& destination)
    {
        const char* p = Buffer();
        while (n > 0) {
            const ssize_t w = ::write(out, p, size_t(n));
            if (w < 0) {
                if (errno == EINTR)
                    continue;
                Raise(errno, destination);
            }
            p += w;
            n -= w;
        }
    }

    void check(qint64 done, qint64 total, Clock::time_point now)
    {
        if (c_.progress)
            c_.progress(done, total);
        if (c_.adaptPriority && now - lastPriority_ >= kPriorityInterval) {
            lastPriority_ = now;
            c_.adaptPriority();
        }
        if (c_.pausePoint)
            c_.pausePoint();
        if (!c_.cancelRequested || !c_.cancelRequested->load())
            return;
        if (c_.checkMode)
            abort();
        switch (CurrentInteraction().cancelBackupQuestion(destination_)) {
        case CancelAnswer::GoOn:
            c_.cancelRequested->store(false);
            break;
        case CancelAnswer::Discard:
            abort();
        case CancelAnswer::FinishThenStop:
            c_.cancelRequested->store(false);
            c_.finishThenStop = true;
            break;
        }
    }

    [[noreturn]] void abort()
    {
        c_.copyAborted = true;
        throw QvError(QvErr::UserCancelled, QStringLiteral("User cancelled"), QStringLiteral("fctCopyFile"));
    }

    qint64 flushed_ = 0;
    CopyControl& c_;
    QString destination_;
    Clock::time_point lastCheck_;
    Clock::time_point lastPriority_;
};

std::atomic<bool> gNamedTempOnly{false};

bool ProcFdAvailable()
{
    static const bool available = ::access("/proc/self/fd", F_OK) == 0;
    return available;
}

bool IsTempFileName(const char* name)
{
    return std::strlen(name) == sizeof kCopyTempPrefix - 1 + 6
           && std::strncmp(name, kCopyTempPrefix, sizeof kCopyTempPrefix - 1) == 0;
}

// Removes the temporary copy files in the folder that no copy holds any
// more, once per folder and process. Only files that carry the temporary
// mark are touched, so a backed-up file that happens to have such a name is
// safe. A file is only removed while this process holds its lock and the
// name still refers to it.
void RemoveStaleTempFiles(int dirFd, const QByteArray& folder)
{
    static std::mutex mutex;
    static QSet<QByteArray> cleaned;
    {
        const std::lock_guard<std::mutex> lock(mutex);
        if (cleaned.contains(folder))
            return;
        cleaned.insert(folder);
    }
    const int listFd = ::openat(dirFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listFd < 0)
        return;
    DIR* dir = ::fdopendir(listFd);
    if (!dir) {
        ::close(listFd);
        return;
    }
    while (const dirent* e = ::readdir(dir)) {
        if (!IsTempFileName(e->d_name) || (e->d_type != DT_REG && e->d_type != DT_UNKNOWN))
            continue;
        Fd file(::openat(::dirfd(dir), e->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        struct stat held {};
        if (file.get() < 0 || ::fstat(file.get(), &held) != 0 || !S_ISREG(held.st_mode))
            continue;
        if (::fgetxattr(file.get(), kTempMarkAttribute, nullptr, 0) < 0)
            continue;  // not one of ours
        if (::flock(file.get(), LOCK_EX | LOCK_NB) != 0)
            continue;  // a copy is writing it, or the file system cannot tell
        struct stat named {};
        if (::fstatat(::dirfd(dir), e->d_name, &named, AT_SYMLINK_NOFOLLOW) == 0 && named.st_ino == held.st_ino
            && named.st_dev == held.st_dev)
            ::unlinkat(::dirfd(dir), e->d_name, 0);
    }
    ::closedir(dir);
}

void MarkTemp(int fd)
{
    static const char kYes = '1';
    // Not supported (some network file systems): the file stays unmarked,
    // and a leftover of a killed copy is then left alone.
    ::fsetxattr(fd, kTempMarkAttribute, &kYes, 1, 0);
}

void UnmarkTemp(int fd)
{
    ::fremovexattr(fd, kTempMarkAttribute);
}

// Links a new name for the open file fd (through /proc/self/fd) in the
// folder dirFd, prefix + random; the name is kept in named.
void LinkUnderTempName(int fd, int dirFd, const QByteArray& shownDest, TempName& named)
{
    const QByteArray self = "/proc/self/fd/" + QByteArray::number(fd);
    for (int attempt = 0;; ++attempt) {
        const QByteArray name = kCopyTempPrefix + RandomSuffix();
        if (::linkat(AT_FDCWD, self.constData(), dirFd, name.constData(), AT_SYMLINK_FOLLOW) == 0) {
            named.set(dirFd, name);
            return;
        }
        if (errno != EEXIST || attempt >= 100)
            Raise(errno, shownDest);
    }
}

// The file a copy is written to, in the folder dirFd: a file without a name
// (O_TMPFILE; a crash leaves nothing behind) where the file system has them,
// else a new marked file kCopyTempPrefix + XXXXXX whose name is kept in
// named. Both are readable by their owner only until the copy's own
// permissions are set.
//
// A copy in progress holds a lock on its file for as long as the file is
// open; a marked temporary file that nobody holds was left by a copy that
// was killed and is removed the first time this process writes into its
// folder.
int OpenTarget(int dirFd, const QByteArray& shownDest, TempName& named)
{
    RemoveStaleTempFiles(dirFd, shownDest.left(shownDest.lastIndexOf('/') + 1));
    if (!gNamedTempOnly && ProcFdAvailable()) {
        // Nobody else can open a file without a name: it is locked once it
        // gets one (LinkAnonymous).
        const int fd = ::openat(dirFd, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
        if (fd >= 0)
            return fd;
        if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL && errno != ENOSYS)
            Raise(errno, shownDest);
    }
    QByteArray name;
    const int fd = CreateMarkedTempAt(dirFd, name);
    if (fd < 0)
        Raise(errno, shownDest);
    ::flock(fd, LOCK_EX | LOCK_NB);
    named.set(dirFd, name);
    return fd;
}

// Gives the unnamed file fd the name destName when that is free (true), else
// a marked temporary name in named for the caller to rename over the old copy.
bool LinkAnonymous(int fd, int dirFd, const QByteArray& destName, const QByteArray& shownDest, TempName& named,
                   bool keepExisting)
{
    const QByteArray self = "/proc/self/fd/" + QByteArray::number(fd);
    if (::linkat(AT_FDCWD, self.constData(), dirFd, destName.constData(), AT_SYMLINK_FOLLOW) == 0)
        return true;
    if (errno == EEXIST && keepExisting)
        RaiseExists();
    if (errno != EEXIST)
        Raise(errno, shownDest);
    ::flock(fd, LOCK_EX | LOCK_NB);
    MarkTemp(fd);
    LinkUnderTempName(fd, dirFd, shownDest, named);
    return false;
}

void CopyLink(const QByteArray& source, int dirFd, const QByteArray& destName, const QByteArray& shownDest,
              const struct stat& st, bool keepExisting)
{
    std::vector<char> target(size_t(st.st_size > 0 ? st.st_size : 255) + 1);
    ssize_t length = 0;
    for (;;) {
        length = ::readlink(source.constData(), target.data(), target.size());
        if (length < 0)
            Raise(errno, source);
        if (size_t(length) < target.size())
            break;
        target.resize(target.size() * 2);
    }
    target[size_t(length)] = '\0';

    TempName temp;
    for (int attempt = 0;; ++attempt) {
        const QByteArray name = kCopyTempPrefix + RandomSuffix();
        if (::symlinkat(target.data(), dirFd, name.constData()) == 0) {
            temp.set(dirFd, name);
            break;
        }
        if (errno != EEXIST || attempt >= 100)
            Raise(errno, shownDest);
    }
    (void)::fchownat(dirFd, temp.name().constData(), st.st_uid, st.st_gid, AT_SYMLINK_NOFOLLOW);
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    ::utimensat(dirFd, temp.name().constData(), times, AT_SYMLINK_NOFOLLOW);
    PlaceName(dirFd, temp.name(), destName, !keepExisting, shownDest);
    temp.release();
}

// True when the source file changed while it was read: its size, its
// modification time or its change time differ from before.
bool ChangedSince(int fd, const struct stat& before)
{
    struct stat after {};
    if (::fstat(fd, &after) != 0)
        return true;
    return after.st_size != before.st_size || after.st_mtim.tv_sec != before.st_mtim.tv_sec
           || after.st_mtim.tv_nsec != before.st_mtim.tv_nsec || after.st_ctim.tv_sec != before.st_ctim.tv_sec
           || after.st_ctim.tv_nsec != before.st_ctim.tv_nsec;
}

}  // namespace

bool IsCopyTempName(const QString& fileName)
{
    return fileName.size() == int(sizeof kCopyTempPrefix - 1) + 6
           && fileName.startsWith(QLatin1String(kCopyTempPrefix));
}

namespace {

// The source is open as in.
void CopyRegularFile(Fd& in, const QByteArray& src, int dirFd, const QByteArray& destName, const QByteArray& dst,
                     const QString& destination, bool allowSnapshotCopy, CopyControl& control)
{
    struct stat st {};
    if (::fstat(in.get(), &st) != 0)
        Raise(errno, src);
    if (S_ISDIR(st.st_mode))
        Raise(EISDIR, src);
    if (!S_ISREG(st.st_mode))
        RaiseWithText(5, fctTranslate(QStringLiteral("Keine gewöhnliche Datei")), src);
    if (!allowSnapshotCopy && HeldWriteLock(in.get()))
        throw QvError(QvErr::FileInUse, QStringLiteral("File is already in use!"), QStringLiteral("fctCopyFile"));
    if (st.st_size >= off_t(kBufferSize))
        ::posix_fadvise(in.get(), 0, 0, POSIX_FADV_SEQUENTIAL);

    TempName named;
    Fd out(OpenTarget(dirFd, dst, named));
    DataCopier(control, destination).run(in.get(), out.get(), st, src, dst);

    CopySecurityFds(in.get(), out.get(), st);
    // A file written to while it was read gives a copy that may be torn: it
    // gets a time no source carries, so that the next run copies it again.
    struct timespec times[2] = {st.st_atim, st.st_mtim};
    if (ChangedSince(in.get(), st)) {
        control.sourceChanged = true;
        times[1] = kNeverMatchingTime;
    }
    if (::futimens(out.get(), times) != 0 && control.journal)
        control.journal(QStringLiteral("\tQS_FileCopy: 8231, Cant access destination file, cant write file time: ")
                        + destination);
    if (!named.isEmpty()) {
        UnmarkTemp(out.get());
        if (!out.close())  // network file systems report late write errors here
            Raise(errno, dst);
    } else if (LinkAnonymous(out.get(), dirFd, destName, dst, named, control.keepExisting)) {
        return;  // a new file
    }
    PlaceName(dirFd, named.name(), destName, !control.keepExisting, dst);
    named.release();
    if (out.get() >= 0)
        UnmarkTemp(out.get());
}

}  // namespace

void SetCopyUsesNamedTempFilesForTests(bool named)
{
    gNamedTempOnly = named;
}

bool fctCopyFile(const QString& source, const QString& destination, bool allowSnapshotCopy,
                 CopyControl& control)
{
    return fctCopyFileNative(QFile::encodeName(LongPath(source)), QFile::encodeName(LongPath(destination)),
                             allowSnapshotCopy, control);
}

bool fctCopyFileNative(const QByteArray& src, const QByteArray& dst, bool allowSnapshotCopy, CopyControl& control)
{
    const qsizetype slash = dst.lastIndexOf('/');
    const QByteArray folder = slash < 0 ? QByteArray(".") : slash == 0 ? QByteArray("/") : dst.left(slash);
    Fd dir(::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() < 0) {
        const int err = errno;
        control.copyAborted = false;
        control.finishThenStop = false;
        control.sourceChanged = false;
        control.currentFile = QFile::decodeName(dst);
        control.driveFullDrive.clear();
        Raise(err, dst);
    }
    return fctCopyFileAt(src, dir.get(), dst.mid(slash + 1), dst, allowSnapshotCopy, control);
}

bool fctCopyFileAt(const QByteArray& src, int destFolderFd, const QByteArray& destName, const QByteArray& dst,
                   bool allowSnapshotCopy, CopyControl& control)
{
    const QString destination = QFile::decodeName(dst);
    control.copyAborted = false;
    control.finishThenStop = false;
    control.sourceChanged = false;
    control.currentFile = destination;
    control.driveFullDrive.clear();

    // The answer "finish, then stop" stops the run whatever becomes of this file.
    struct StopAfter {
        CopyControl& c;
        ~StopAfter()
        {
            if (c.finishThenStop && c.cancelRequested)
                c.cancelRequested->store(true);
        }
    } stopAfter{control};

    try {
        // Opened without following a link: a link is refused (ELOOP) and
        // copied as a link.
        Fd in(OpenSource(src));
        if (in.get() < 0) {
            const int err = errno;
            struct stat st {};
            if (err == ELOOP && ::lstat(src.constData(), &st) == 0 && S_ISLNK(st.st_mode)) {
                CopyLink(src, destFolderFd, destName, dst, st, control.keepExisting);
                return true;
            }
            Raise(err, src);
        }
        CopyRegularFile(in, src, destFolderFd, destName, dst, destination, allowSnapshotCopy, control);
    } catch (const QvError& e) {
        if (e.number() == QvErr::DiskFullWin)
            control.driveFullDrive = RootOf(destination);
        throw;
    }
    return true;
}

int CreateMarkedTempAt(int dirFd, QByteArray& name)
{
    for (int attempt = 0; attempt < 100; ++attempt) {
        name = QByteArray(kCopyTempPrefix) + RandomSuffix();
        const int fd = ::openat(dirFd, name.constData(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0) {
            ::flock(fd, LOCK_EX | LOCK_NB);  // held while it is written: no clean-up takes it
            MarkTemp(fd);
            return fd;
        }
        if (errno != EEXIST)
            return -1;
    }
    errno = EEXIST;
    return -1;
}

void UnmarkTempFile(int fd)
{
    UnmarkTemp(fd);
}

void RemoveLeftoverTempFilesAt(int dirFd, const QByteArray& folder)
{
    RemoveStaleTempFiles(dirFd, folder);
}

bool IsLeftoverTempAt(int dirFd, const char* name)
{
    if (!IsTempFileName(name))
        return false;
    char value = 0;
    return ::lgetxattr(QByteArray("/proc/self/fd/" + QByteArray::number(dirFd) + '/' + name).constData(),
                      kTempMarkAttribute, &value, 1)
           >= 0;
}

bool fctCopyFile(const QString& source, const QString& destination, bool allowSnapshotCopy)
{
    CopyControl control;
    return fctCopyFile(source, destination, allowSnapshotCopy, control);
}

bool fctIsFileInUse(const QString& path)
{
    Fd fd(::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    return fd.get() >= 0 && HeldWriteLock(fd.get());
}

bool fctCopySecurity(const QString& source, const QString& destination)
{
    Fd in(::open(QFile::encodeName(source).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    struct stat st {};
    if (in.get() < 0 || ::fstat(in.get(), &st) != 0)
        return false;
    Fd out(::open(QFile::encodeName(destination).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (out.get() >= 0)
        CopySecurityFds(in.get(), out.get(), st);
    return true;
}

mode_t ProcessUmask()
{
    static const mode_t mask = [] {
        QFile status(QStringLiteral("/proc/self/status"));
        if (status.open(QIODevice::ReadOnly))
            while (!status.atEnd()) {
                const QByteArray line = status.readLine();
                if (line.startsWith("Umask:"))
                    return mode_t(line.mid(6).trimmed().toUInt(nullptr, 8));
            }
        return mode_t(022);
    }();
    return mask;
}

bool fctCopySecurityFd(int in, int out)
{
    struct stat st {};
    if (::fstat(in, &st) != 0)
        return false;
    CopySecurityFds(in, out, st);
    return true;
}

void PlaceTempFileAt(int dirFd, const QByteArray& tempName, const QByteArray& finalName, bool replace,
                     const QByteArray& shown)
{
    PlaceName(dirFd, tempName, finalName, replace, shown);
}

int OpenNewFileAt(int dirFd, QByteArray& tempName)
{
    tempName.clear();
    if (!gNamedTempOnly && ProcFdAvailable()) {
        const int fd = ::openat(dirFd, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
        if (fd >= 0 || (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL && errno != ENOSYS))
            return fd;
    }
    return CreateMarkedTempAt(dirFd, tempName);
}

void PlaceNewFileAt(int fd, int dirFd, QByteArray& tempName, const QByteArray& finalName, bool replace,
                    const QByteArray& shown)
{
    if (tempName.isEmpty()) {
        const QByteArray self = "/proc/self/fd/" + QByteArray::number(fd);
        if (::linkat(AT_FDCWD, self.constData(), dirFd, finalName.constData(), AT_SYMLINK_FOLLOW) == 0)
            return;
        if (errno != EEXIST)
            Raise(errno, shown);
        if (!replace)
            RaiseExists();
        TempName named;
        LinkUnderTempName(fd, dirFd, shown, named);
        tempName = named.name();
        named.release();
    }
    UnmarkTemp(fd);
    PlaceName(dirFd, tempName, finalName, replace, shown);
    tempName.clear();
}

double fctGetFreeDiskSpace(const QString& path)
{
    struct statvfs vfs {};
    if (::statvfs(QFile::encodeName(path).constData(), &vfs) != 0)
        throw QvError(QvErr::FreeSpaceUnknown, QStringLiteral("Error in GetFreeDiskSpace"), QStringLiteral("fctGetFreeDiskSpace"));
    return double(vfs.f_bavail) * double(vfs.f_frsize);
}

bool SyncFileSystemOf(const QString& path)
{
    Fd fd(::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    return fd.get() >= 0 && ::syncfs(fd.get()) == 0;
}
