/*
 * Takes two kinds of flock locks on files in the data folder's runlocks folder, each named by a
 * hash of the task file's canonical path. RunLock tries once, and when it wins, it writes its
 * process id so that a refused run can name it. TaskSaveLock polls until a deadline and nests
 * within one thread through the thread-local heldSaveLocks count, so only the outermost holder
 * owns a descriptor. Either lock is released by closing its descriptor in the destructor.
 */
#include "core/RunLock.h"

#include "core/Folders.h"
#include "core/Translate.h"

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QThread>

#include <cerrno>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace {

// canonicalFilePath is empty for a file that does not exist, so a task not yet on disk falls back
// to its cleaned absolute path and still gets a stable key.
QString canonicalTaskPath(const QString& taskPath)
{
    const QFileInfo info(taskPath);
    const QString canonical = info.canonicalFilePath();
    return canonical.isEmpty() ? QDir::cleanPath(info.absoluteFilePath()) : canonical;
}

// The process id the holder wrote in its first line; 0 when there is none
// (yet: the holder writes it right after it took the lock).
// The locks of task files this thread holds, with how deep each is nested.
thread_local QHash<QString, int> heldSaveLocks;

// Retries up to 10 times, 20 ms apart (about 200 ms), because the holder may have taken the lock
// but not yet written its id; pread at offset 0 leaves the file position alone, and at most 31
// bytes are read.
qint64 readHolder(int fd)
{
    for (int attempt = 0; attempt < 10; ++attempt) {
        char buffer[32] = {};
        const ssize_t n = ::pread(fd, buffer, sizeof buffer - 1, 0);
        if (n > 0) {
            const QByteArray line = QByteArray(buffer, int(n)).split('\n').value(0);
            bool ok = false;
            const qint64 pid = line.toLongLong(&ok);
            if (ok && pid > 0)
                return pid;
        }
        QThread::msleep(20);
    }
    return 0;
}

}  // namespace

QString RunLock::LockFile(const QString& taskPath)
{
    const QByteArray key = QFile::encodeName(canonicalTaskPath(taskPath));
    // The SHA-256 in hex is cut to its first 32 characters, so the file name has a fixed length
    // however long the path is.
    const QByteArray hash = QCryptographicHash::hash(key, QCryptographicHash::Sha256).toHex().left(32);
    return DataFolder() + QStringLiteral("runlocks/") + QString::fromLatin1(hash) + QStringLiteral(".lock");
}

RunLock::RunLock(const QString& taskPath)
{
    // An empty path succeeds without a file; fd_ stays -1, so the destructor does nothing.
    if (taskPath.isEmpty()) {
        acquired_ = true;
        return;
    }
    const QString file = LockFile(taskPath);
    QDir().mkpath(QFileInfo(file).absolutePath());
    // O_CLOEXEC keeps a started child from inheriting the descriptor and with it the lock;
    // O_NOFOLLOW refuses a symbolic link at the lock path.
    fd_ = ::open(QFile::encodeName(file).constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd_ < 0) {
        refusal_ = fctTranslate(QStringLiteral("Die Sperrdatei %1 des Auftrages %2 kann nicht angelegt werden: %3"),
                                {file, taskPath, qt_error_string(errno)});
        return;
    }
    // LOCK_NB never waits; only an interrupted call is repeated.
    int rc;
    do
        rc = ::flock(fd_, LOCK_EX | LOCK_NB);
    while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        const int err = errno;
        // EWOULDBLOCK means another open description holds the lock, whether in this process or
        // another one.
        if (err == EWOULDBLOCK) {
            holder_ = readHolder(fd_);
            refusal_ = holder_ > 0
                           ? fctTranslate(QStringLiteral("Der Auftrag %1 wird bereits gesichert (Prozess %2); "
                                                         "diese Sicherung wurde nicht gestartet."),
                                          {taskPath, QString::number(holder_)})
                           : fctTranslate(QStringLiteral("Der Auftrag %1 wird bereits von einem anderen Prozess "
                                                         "gesichert; diese Sicherung wurde nicht gestartet."),
                                          {taskPath});
        } else {
            refusal_ = fctTranslate(QStringLiteral("Die Sperrdatei %1 des Auftrages %2 kann nicht angelegt werden: %3"),
                                    {file, taskPath, qt_error_string(err)});
        }
        ::close(fd_);
        // Reset so that the destructor does not close the descriptor a second time.
        fd_ = -1;
        return;
    }
    acquired_ = true;
    // Who holds it, for the message of a run refused meanwhile.
    const QByteArray line = QByteArray::number(qint64(::getpid())) + '\n'
                            + QFile::encodeName(canonicalTaskPath(taskPath)) + '\n';
    // Truncated first so that a shorter id does not leave digits of a longer old one behind; a
    // failed write keeps the lock, and a refused run then reports holder 0.
    if (::ftruncate(fd_, 0) == 0)
        (void)::pwrite(fd_, line.constData(), size_t(line.size()), 0);
}

// Closing the descriptor releases the flock.
RunLock::~RunLock()
{
    if (fd_ >= 0) {
        // Emptied first: a refused run that reads now finds no stale id.
        if (acquired_)
            (void)::ftruncate(fd_, 0);
        ::close(fd_);
    }
}

QString TaskSaveLock::LockFile(const QString& taskPath)
{
    QString file = RunLock::LockFile(taskPath);
    // The ".save" goes in before the final ".lock" (5 characters): "x.lock" becomes "x.save.lock".
    file.insert(file.size() - 5, QStringLiteral(".save"));
    return file;
}

TaskSaveLock::TaskSaveLock(const QString& taskPath, int waitMs)
{
    if (taskPath.isEmpty()) {
        acquired_ = true;
        return;
    }
    file_ = LockFile(taskPath);
    auto held = heldSaveLocks.find(file_);
    // Already held by this thread: only the count rises, and this object keeps fd_ at -1 and opens
    // nothing.
    if (held != heldSaveLocks.end()) {
        ++held.value();
        acquired_ = true;
        return;
    }
    QDir().mkpath(QFileInfo(file_).absolutePath());
    fd_ = ::open(QFile::encodeName(file_).constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd_ < 0) {
        refusal_ = fctTranslate(QStringLiteral("Die Sperrdatei %1 des Auftrages %2 kann nicht angelegt werden: %3"),
                                {file_, taskPath, qt_error_string(errno)});
        return;
    }
    // Polled rather than blocking, so that the wait has an end even when
    // the holder hangs (a task on a network share that stopped answering).
    const QDeadlineTimer deadline(waitMs);
    for (;;) {
        if (::flock(fd_, LOCK_EX | LOCK_NB) == 0)
            break;
        const int err = errno;
        if (err == EINTR)
            continue;
        if (err != EWOULDBLOCK || deadline.hasExpired()) {
            refusal_ = err == EWOULDBLOCK
                           ? fctTranslate(QStringLiteral("Der Auftrag %1 wird gerade von einem anderen Prozess "
                                                         "gespeichert; er wurde nicht geändert."),
                                          {taskPath})
                           : fctTranslate(QStringLiteral("Die Sperrdatei %1 des Auftrages %2 kann nicht angelegt "
                                                         "werden: %3"),
                                          {file_, taskPath, qt_error_string(err)});
            ::close(fd_);
            fd_ = -1;
            return;
        }
        // Waits 2 ms between tries while the lock is busy.
        QThread::msleep(2);
    }
    acquired_ = true;
    // The count is registered only once the flock is held, so a refused lock never appears in
    // heldSaveLocks.
    heldSaveLocks.insert(file_, 1);
}

// A refused lock and an empty path release nothing; a nested lock only lowers the count, and the
// destructor that brings it to 0 removes the entry and closes the descriptor.
TaskSaveLock::~TaskSaveLock()
{
    if (!acquired_ || file_.isEmpty())
        return;
    auto held = heldSaveLocks.find(file_);
    if (held != heldSaveLocks.end() && --held.value() > 0)
        return;
    heldSaveLocks.remove(file_);
    if (fd_ >= 0)
        ::close(fd_);
}
