#include "engine/RestoreRun.h"

#include "core/QvError.h"
#include "core/Translate.h"
#include "engine/BackupFile.h"
#include "engine/Exclusions.h"
#include "fs/BackgroundFlush.h"
#include "fs/FileCopy.h"
#include "fs/FileSystem.h"

#include <QDir>
#include <QFile>
#include <QHash>
#include <QSet>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

int RestoreResult::exitCode() const
{
    if (stopped)
        return 1;
    return failed > 0 || kept > 0 ? 2 : 0;
}

bool LinkLeavesTarget(const QByteArray& link, int depth)
{
    if (link.isEmpty() || link.startsWith('/'))
        return true;
    for (const QByteArray& part : link.split('/')) {
        if (part.isEmpty() || part == ".")
            continue;
        if (part == "..") {
            if (--depth < 0)
                return true;
        } else {
            ++depth;
        }
    }
    return false;
}

bool LinkClimbsAfterName(const QByteArray& link)
{
    bool named = false;
    for (const QByteArray& part : link.split('/')) {
        if (part.isEmpty() || part == ".")
            continue;
        if (part == "..") {
            if (named)
                return true;
        } else {
            named = true;
        }
    }
    return false;
}

namespace {

constexpr char kDirCache[] = "dirinfo~.txt";

QString decode(const QByteArray& bytes)
{
    return QFile::decodeName(bytes);
}

QString SystemText(int err)
{
    return QString::fromLocal8Bit(std::strerror(err));
}

// A folder of the target, opened (and made) when the first thing is
// written into it: with patterns that pick a few files, folders that hold
// none of them are not made.
class TargetFolder {
public:
    TargetFolder(TargetFolder* parent, QByteArray name, QByteArray shown)
        : parent_(parent), name_(std::move(name)), shown_(std::move(shown))
    {
    }
    ~TargetFolder()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    TargetFolder(const TargetFolder&) = delete;
    TargetFolder& operator=(const TargetFolder&) = delete;

    void setFd(int fd) { fd_ = fd; }
    int fd() const { return fd_; }
    const QByteArray& shown() const { return shown_; }
    bool made() const { return made_; }

    // The open folder; -1 with errno when it cannot be made or opened. A
    // link or a file standing at its name gives ELOOP or ENOTDIR: it is
    // never followed or replaced.
    int open()
    {
        if (fd_ >= 0)
            return fd_;
        if (failed_) {
            errno = error_;
            return -1;
        }
        const int parentFd = parent_ ? parent_->open() : -1;
        if (parentFd < 0)
            return fail(parent_ ? errno : EBADF);
        made_ = ::mkdirat(parentFd, name_.constData(), 0700) == 0;
        if (!made_ && errno != EEXIST)
            return fail(errno);
        fd_ = ::openat(parentFd, name_.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd_ < 0) {
            if (errno == ENOTDIR) {
                // openat reports a link at the name as ENOTDIR with O_DIRECTORY.
                struct stat st {};
                if (::fstatat(parentFd, name_.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode))
                    errno = ELOOP;
                else
                    errno = ENOTDIR;
            }
            return fail(errno);
        }
        return fd_;
    }

    // Reported once: a folder that failed, or one below it.
    bool takeReport()
    {
        const bool first = !reported_;
        reported_ = true;
        return first;
    }

private:
    int fail(int err)
    {
        failed_ = true;
        error_ = err;
        errno = err;
        return -1;
    }

    TargetFolder* parent_;
    QByteArray name_;
    QByteArray shown_;
    int fd_ = -1;
    bool made_ = false;
    bool failed_ = false;
    bool reported_ = false;
    int error_ = 0;
};

// A second thread that restores half of a folder's files. Restoring many
// small files is mostly waiting for the file system (making, naming and
// filling each file); two at a time keep it busy while the other waits.
class SecondHand {
public:
    SecondHand() = default;
    SecondHand(const SecondHand&) = delete;
    SecondHand& operator=(const SecondHand&) = delete;
    ~SecondHand()
    {
        {
            std::lock_guard lock(mutex_);
            quit_ = true;
        }
        wake_.notify_all();
        if (thread_.joinable())
            thread_.join();
    }

    // Starts job on the second thread; wait() before job goes out of scope.
    void start(const std::function<void()>& job)
    {
        if (!thread_.joinable())
            thread_ = std::thread([this] { loop(); });
        {
            std::lock_guard lock(mutex_);
            job_ = &job;
            done_ = false;
        }
        wake_.notify_all();
    }

    // Until the job ended; what it threw is thrown here.
    void wait()
    {
        std::unique_lock lock(mutex_);
        finished_.wait(lock, [this] { return done_; });
        if (thrown_)
            std::rethrow_exception(std::exchange(thrown_, nullptr));
    }

private:
    void loop()
    {
        std::unique_lock lock(mutex_);
        for (;;) {
            wake_.wait(lock, [this] { return quit_ || job_ != nullptr; });
            if (quit_)
                return;
            const std::function<void()>* job = std::exchange(job_, nullptr);
            lock.unlock();
            std::exception_ptr thrown;
            try {
                (*job)();
            } catch (...) {
                thrown = std::current_exception();
            }
            lock.lock();
            thrown_ = thrown;
            done_ = true;
            finished_.notify_all();
        }
    }

    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable finished_;
    const std::function<void()>* job_ = nullptr;
    std::exception_ptr thrown_;
    bool done_ = true;
    bool quit_ = false;
};

class Restorer {
public:
    Restorer(const RestoreOptions& options, RunControl& control, RestoreObserver* observer)
        : o_(options), control_(control), observer_(observer)
    {
        for (const QString& pattern : options.only)
            only_.emplace_back(pattern);
    }

    RestoreResult run()
    {
        const QString target = o_.target;
        if (target.isEmpty())
            return stop(fctTranslate(QStringLiteral("Es wurde kein Zielordner angegeben.")));
        QByteArray targetPath = QFile::encodeName(target);
        // The folder the user named may be reached through a link; nothing
        // below it is.
        QDir().mkpath(target);
        const int rootFd = ::open(targetPath.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (rootFd < 0)
            return stop(fctTranslate(QStringLiteral("Der Zielordner %1 kann nicht geöffnet werden: %2"),
                                     {target, SystemText(errno)}));
        if (!targetPath.endsWith('/'))
            targetPath += '/';
        TargetFolder root(nullptr, {}, targetPath);
        root.setFd(rootFd);
        struct stat targetStat {};
        if (::fstat(rootFd, &targetStat) == 0) {
            targetDev_ = targetStat.st_dev;
            targetIno_ = targetStat.st_ino;
        }

        QString source = o_.source;
        remote_ = IsRemotePath(source);
        if (remote_)
            source.replace(QLatin1Char('\\'), QLatin1Char('/'));
        if (!source.endsWith(QLatin1Char('/')))
            source += QLatin1Char('/');
        if (!remote_) {
            struct stat st {};
            if (::stat(QFile::encodeName(source).constData(), &st) != 0 || !S_ISDIR(st.st_mode))
                return stop(fctTranslate(QStringLiteral("Die Sicherung %1 wurde nicht gefunden."), {o_.source}));
        }
        FileSystem& files = FileSystemFor(source);
        destination_ = files.openDestination(QFile::encodeName(source), control_);
        DestinationFolder top(destination_->root());
        walk(top, root, {}, 0, true);
        destination_->close();
        // Every flush of the restored data counts, not only the last one.
        std::vector<BackgroundFlush::Written> lost;
        int flushError = 0;
        {
            std::lock_guard lock(mutex_);
            flushError = flush_.finish(lost);
        }
        if (flushError != 0)
            return stop(fctTranslate(QStringLiteral("Die wiederhergestellten Daten konnten nicht vollständig auf %1 "
                                                    "geschrieben werden: %2"),
                                     {target, SystemText(flushError)}));
        // What was restored is on the disk before the restore says so.
        if ((result_.files > 0 || result_.folders > 0) && !SyncFileSystemOf(target)) {
            const int err = errno;
            return stop(fctTranslate(QStringLiteral("Die wiederhergestellten Daten konnten nicht vollständig auf %1 "
                                                    "geschrieben werden: %2"),
                                     {target, SystemText(err)}));
        }
        return result_;
    }

private:
    RestoreResult stop(const QString& reason)
    {
        std::lock_guard lock(mutex_);
        result_.stopped = true;
        result_.stopReason = reason;
        if (observer_)
            observer_->problem(reason);
        return result_;
    }

    void problem(const QString& text)
    {
        std::lock_guard lock(mutex_);
        if (observer_)
            observer_->problem(text);
    }

    void notRestored(const QString& path, const QString& why)
    {
        std::lock_guard lock(mutex_);
        ++result_.failed;
        problem(fctTranslate(QStringLiteral("%1 wurde nicht wiederhergestellt: %2"), {path, why}));
    }

    bool cancelled()
    {
        control_.pausePoint();
        std::lock_guard lock(mutex_);
        if (control_.cancelRequested && !result_.stopped) {
            result_.stopped = true;
            result_.stopReason = fctTranslate(QStringLiteral("Die Wiederherstellung wurde abgebrochen."));
            problem(result_.stopReason);
        }
        return result_.stopped;
    }

    // Why a name of the backup cannot be restored as it is; "" when it can.
    QString unsafeName(const QByteArray& name) const
    {
        if (name.isEmpty() || name == "." || name == ".." || name.contains('/') || name.contains('\0'))
            return fctTranslate(QStringLiteral("der Name führt aus dem Zielordner heraus."));
        if (remote_) {
            // A remote path separates its folders with "\" too; a name the
            // listing could not decode would be written under another name.
            if (name.contains('\\'))
                return fctTranslate(QStringLiteral("der Name führt aus dem Zielordner heraus."));
            if (decode(name).contains(QChar(QChar::ReplacementCharacter)))
                return fctTranslate(QStringLiteral("der Name ist kein gültiges UTF-8."));
        }
        return {};
    }

    bool picked(const QString& relative) const
    {
        if (only_.empty())
            return true;
        const QString lowered = relative.toLower();
        for (const WildcardPattern& pattern : only_)
            if (pattern.matchesLowered(lowered))
                return true;
        return false;
    }

    // The copy's name without ".zip" for a packed copy: the name the file
    // gets back, which --only patterns name.
    static QByteArray plainName(const QByteArray& name)
    {
        return name.toLower().endsWith(".zip") ? name.left(name.size() - 4) : name;
    }

    void walk(DestinationFolder& from, TargetFolder& into, const QByteArray& relative, int depth, bool top)
    {
        QList<DestinationEntry> entries;
        bool listed = false;
        try {
            listed = destination_->list(from, entries);
        } catch (const QvError& e) {
            if (top) {
                stop(fctTranslate(QStringLiteral("Die Sicherung %1 kann nicht gelesen werden: %2"),
                                  {o_.source, e.description()}));
                return;
            }
            notRestored(decode(relative), e.description());
            return;
        }
        if (!listed) {
            if (top)
                stop(fctTranslate(QStringLiteral("Die Sicherung %1 wurde nicht gefunden."), {o_.source}));
            else
                notRestored(decode(relative), fctTranslate(QStringLiteral("der Ordner kann nicht gelesen werden.")));
            return;
        }
        // Every folder is made, also an empty one, unless patterns pick files.
        if (only_.empty() && into.open() < 0) {
            folderFailed(into);
            return;
        }
        const int fromFd = from.fd();  // a local folder's handle, -1 on the FTP account

        // Names the backup's file system would not hand on: said, and left.
        for (const DestinationEntry& entry : entries)
            if (entry.refused) {
                const QString why = unsafeName(entry.name);
                notRestored(decode(relative + entry.name),
                            why.isEmpty() ? fctTranslate(QStringLiteral("der Name kann vom Server nicht sicher gelesen "
                                                                        "werden."))
                                          : why);
            }

        QList<QByteArray> names;
        for (const DestinationEntry& entry : entries)
            if (!entry.isDirectory && !entry.refused && !skipped(entry.name))
                names << entry.name;
        const std::vector<FolderCopy> fileNames = chosenCopies(from, fromFd, names);

        if (fromFd >= 0 && only_.empty() && fileNames.size() >= kSharedFrom) {
            // A local folder's files, shared with the second thread; the
            // target folder is open already.
            std::atomic<size_t> next{0};
            const std::function<void()> share = [&] {
                for (size_t i = next++; i < fileNames.size() && !cancelled(); i = next++)
                    restoreFile(from, fromFd, into, relative, depth, fileNames[i]);
            };
            secondHand_.start(share);
            try {
                share();
            } catch (...) {
                secondHand_.wait();
                throw;
            }
            secondHand_.wait();
            if (cancelled())
                return;
        } else {
            for (const FolderCopy& copy : fileNames) {
                if (cancelled())
                    return;
                restoreFile(from, fromFd, into, relative, depth, copy);
            }
        }

        for (const DestinationEntry& entry : entries) {
            if (!entry.isDirectory)
                continue;
            if (cancelled())
                return;
            const QByteArray childRelative = relative + entry.name + '/';
            const QString why = unsafeName(entry.name);
            if (!why.isEmpty()) {
                notRestored(decode(relative + entry.name), why);
                continue;
            }
            if (fromFd >= 0 && isTarget(fromFd, entry.name))
                continue;  // a target inside the backup is not restored into itself
            DestinationFolder child(from.path() + entry.name + '/');
            TargetFolder childTarget(&into, entry.name, into.shown() + entry.name + '/');
            walk(child, childTarget, childRelative, depth + 1, false);
            if (childTarget.fd() >= 0) {
                // Once its contents are written: the folder's permissions,
                // owner and times from the backup's folder.
                struct stat st {};
                if (fromFd >= 0 && ::fstatat(fromFd, entry.name.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0
                    && S_ISDIR(st.st_mode)) {
                    if (::geteuid() == 0)
                        (void)::fchown(childTarget.fd(), st.st_uid, st.st_gid);
                    ::fchmod(childTarget.fd(), st.st_mode & 07777);
                    const struct timespec times[2] = {st.st_atim, st.st_mtim};
                    ::futimens(childTarget.fd(), times);
                } else if (childTarget.made()) {
                    // The FTP account keeps no folder permissions: a new
                    // folder is made as any other.
                    ::fchmod(childTarget.fd(), 0777 & ~ProcessUmask());
                }
                ++result_.folders;
            }
            if (result_.stopped)
                return;
        }
    }

    // Each file comes back once, under the name its copies stand for: of
    // the copies that stand for one name (a version and its copy, a plain
    // and a packed copy of the file), the newest, with a date the newest on
    // or before it. So the two threads never write one name.
    std::vector<FolderCopy> chosenCopies(DestinationFolder& from, int fromFd, const QList<QByteArray>& names) const
    {
        const QList<FolderCopy> copies = ReadFolderCopies(from.path(), names);
        const bool asOf = o_.asOf.isValid();
        bool alone = !asOf;
        for (const FolderCopy& copy : copies)
            alone = alone && !copy.version && copy.standsFor == copy.copyName;
        if (alone)
            return {copies.begin(), copies.end()};  // each copy is the only one of its name

        QHash<QByteArray, QList<const FolderCopy*>> byName;
        std::vector<QByteArray> order;
        for (const FolderCopy& copy : copies) {
            QList<const FolderCopy*>& group = byName[copy.standsFor];
            if (group.isEmpty())
                order.push_back(copy.standsFor);
            group.append(&copy);
        }
        std::vector<FolderCopy> chosenOnes;
        for (const QByteArray& name : order) {
            const QList<const FolderCopy*>& group = byName[name];
            const FolderCopy* chosen = nullptr;
            QDateTime chosenTime;
            for (const FolderCopy* copy : group) {
                if (copy->version && !asOf)
                    continue;  // versions stay in the backup
                // A link has no versions: it is restored as it is.
                struct stat st {};
                if ((group.size() == 1 && !asOf)
                    || (asOf && fromFd >= 0 && ::fstatat(fromFd, copy->name.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0
                        && S_ISLNK(st.st_mode))) {
                    chosen = copy;
                    break;
                }
                const QDateTime time = copy->version ? copy->time : CopyTime(from.path() + copy->name);
                if (asOf && (!time.isValid() || time > o_.asOf))
                    continue;
                if (!chosen || time > chosenTime) {
                    chosen = copy;
                    chosenTime = time;
                }
            }
            if (chosen)
                chosenOnes.push_back(*chosen);
        }
        return chosenOnes;
    }

    bool isTarget(int folderFd, const QByteArray& name) const
    {
        struct stat st {};
        return ::fstatat(folderFd, name.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0 && st.st_dev == targetDev_
               && st.st_ino == targetIno_;
    }

    // The program's own files in a backup folder.
    static bool skipped(const QByteArray& name)
    {
        return name == kDirCache || IsCopyTempName(decode(name));
    }

    void folderFailed(TargetFolder& into)
    {
        const int err = errno;
        std::lock_guard lock(mutex_);
        if (!into.takeReport()) {
            ++result_.failed;
            return;
        }
        const QString shown = decode(into.shown());
        if (err == ELOOP || err == ENOTDIR)
            notRestored(shown, fctTranslate(QStringLiteral("im Ziel steht eine Verknüpfung oder Datei, wo ein Ordner "
                                                           "hingehört.")));
        else
            notRestored(shown, SystemText(err));
        if (err == ENOSPC || err == EDQUOT)
            stop(fctTranslate(QStringLiteral("Das Ziel ist voll.")));
    }

    void restoreFile(DestinationFolder& from, int fromFd, TargetFolder& into, const QByteArray& relative, int depth,
                     const FolderCopy& copy)
    {
        const QByteArray& name = copy.name;
        // Made only for a message: most files need none.
        const auto shownCopy = [&] { return decode(relative + name); };
        const QString why = unsafeName(name);
        if (!why.isEmpty()) {
            notRestored(shownCopy(), why);
            return;
        }
        if (!only_.empty() && !picked(decode(relative + plainName(copy.copyName)))
            && !picked(decode(relative + copy.copyName)))
            return;
        if (fromFd >= 0) {
            struct stat st {};
            if (::fstatat(fromFd, name.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) {
                QByteArray link(st.st_size > 0 ? st.st_size + 1 : 4096, '\0');
                const ssize_t length = ::readlinkat(fromFd, name.constData(), link.data(), size_t(link.size()));
                link.resize(length > 0 ? length : 0);
                if (length <= 0 || LinkLeavesTarget(link, depth)) {
                    notRestored(shownCopy(),
                                fctTranslate(QStringLiteral("die Verknüpfung zeigt aus dem Zielordner heraus (%1)."),
                                             {decode(link)}));
                    return;
                }
                // The text alone decides, whatever the other links of the
                // backup or the target are and in whichever order the two
                // threads restore them.
                if (LinkClimbsAfterName(link)) {
                    notRestored(shownCopy(), fctTranslate(QStringLiteral("die Verknüpfung geht nach einem Namen mit "
                                                                       "\"..\" zurück und kann so aus dem "
                                                                       "Zielordner herausführen (%1)."),
                                                        {decode(link)}));
                    return;
                }
            }
        }
        const int targetFd = into.open();
        if (targetFd < 0) {
            folderFailed(into);
            return;
        }
        cBackupFile file;
        file.RemoteBackupFTP = remote_;
        file.setDestPathNative(from.path() + name);
        try {
            qint64 bytes = 0;
            QString note;
            // The copy was chosen above (also as of the date).
            const QByteArray written = file.RestoreAt(targetFd, into.shown(), o_.passwords, o_.overwrite, false, {},
                                                      &bytes, &note, &control_.cancelRequested);
            if (written.isEmpty())
                return;  // no copy was current at that date
            std::lock_guard lock(mutex_);
            if (!note.isEmpty()) {
                ++result_.failed;
                problem(note);
            }
            ++result_.files;
            result_.bytes += bytes;
            flush_.wrote(bytes, targetFd);
            if (observer_)
                observer_->progress(result_.files, result_.bytes, relative + written);
        } catch (const QvError& e) {
            std::lock_guard lock(mutex_);
            switch (e.number()) {
            case QvErr::RestoreTargetExists:
                ++result_.kept;
                problem(fctTranslate(QStringLiteral("%1 existiert bereits im Ziel und wurde behalten."),
                                     {decode(into.shown()) + file.msFileName}));
                break;
            case QvErr::WrongArchivePassword:
                notRestored(shownCopy(), fctTranslate(QStringLiteral("falsches Passwort.")));
                break;
            case QvErr::UserCancelled:
                control_.cancelRequested = true;
                cancelled();
                break;
            default:
                notRestored(shownCopy(), e.description().isEmpty() ? QString::number(e.number()) : e.description());
                if (e.number() == QvErr::DiskFullWin || e.number() == QvErr::DiskFull)
                    stop(fctTranslate(QStringLiteral("Das Ziel ist voll.")));
            }
        }
    }

    const RestoreOptions& o_;
    RunControl& control_;
    RestoreObserver* observer_;
    std::vector<WildcardPattern> only_;
    std::unique_ptr<Destination> destination_;
    bool remote_ = false;
    dev_t targetDev_ = 0;
    ino_t targetIno_ = 0;
    RestoreResult result_;
    // Restored data go to the disk while the restore goes on.
    BackgroundFlush flush_;
    // A folder with this many files shares them with the second thread.
    static constexpr size_t kSharedFrom = 8;
    // Guards result_, the observer and the flush while two threads restore.
    std::recursive_mutex mutex_;
    SecondHand secondHand_;
};

}  // namespace

RestoreResult RunRestore(const RestoreOptions& options, RunControl& control, RestoreObserver* observer)
{
    return Restorer(options, control, observer).run();
}
