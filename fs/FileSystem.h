#pragma once
// File operations on paths of either kind: a path beginning with
// "[remote backup]" (any case, then "\" or "/") lies on the FTP account
// (remote/RemoteFiles.h), every other path is local (fs/LocalFileSystem.h).
// One interface, one implementation per kind, chosen by the path
// (FileSystemFor); the free functions below dispatch. Callers ask an
// implementation what it can do (FileSystemCapabilities), never which kind
// of path they hold.
//
// A run writes each element through a Destination: the element's root
// folder on one file system and what the walk needs there (on a local disk
// the root's open handle, from which every folder below it is reached
// without following a link; on the FTP account the log-in and each
// folder's directory cache).

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>

#include <sys/stat.h>

class RunControl;
struct CopyControl;
struct ValidPathOptions;

// What an implementation can do.
struct FileSystemCapabilities {
    // The times of the copies are kept in a cache file per folder
    // (Destination::finishFolder writes it back), not by the copies.
    bool directoryCache = false;
    // A complete copy takes the place of the previous one in one step: a
    // reader sees the old copy or the new one, never neither.
    bool atomicRename = false;
    // Seconds by which a copy's time may differ from its source's and still
    // count as the same time, where the sizes decide (FAT keeps times in
    // steps of 2 s); 0: the same to the second.
    int timeResolution = 0;
    // A transfer that was cut short continues where it stopped.
    bool resumableTransfers = false;
    // Names are held as text (UTF-8), not as the local file system's bytes:
    // a local name that is not valid UTF-8 has no copy name here.
    bool textNames = false;
};

// True for a path on the FTP account ("[remote backup]" alone or followed
// by "\" or "/").
bool IsRemotePath(const QString& path);

struct DirEntry {
    QString name;
    bool isDirectory = false;
};

// The time rule between a source file and its copy, in whole seconds: equal
// → the same; exactly 3600 s apart (daylight saving on a file system that
// keeps local times) → the same; apart by no more than resolution (the
// destination's time resolution) → the same; otherwise changed. Where the
// destination keeps fractions of a second (subSeconds), a copy got its
// source's fraction exactly, so a copy whose fraction differs is changed
// too; a copy without a fraction was stamped to the second (or by a file
// system without fractions) and is compared by its seconds.
bool SameModificationTime(const struct stat& source, const struct stat& copy, int resolution, bool subSeconds);
// The change rule for a copy that holds the source's data as it is: a
// different size is always a change; equal sizes leave it to the times.
bool SameByTimeAndSize(const struct stat& source, const struct stat& copy, int resolution, bool subSeconds = false);

// For a copy whose file is not the source's data (a packed copy): the size
// of what it holds, read from the file at copyPath; -1 when unreadable.
using ContentSize = std::function<qint64(const QByteArray& copyPath)>;

// A folder below a destination's root (trailing "/"), held while the walk
// handles the files of one source folder; on a local disk it carries the
// folder's open handle once the destination has opened it.
class DestinationFolder {
public:
    explicit DestinationFolder(QByteArray path) : path_(std::move(path)) {}
    ~DestinationFolder() { reset(-1, false); }
    DestinationFolder(const DestinationFolder&) = delete;
    DestinationFolder& operator=(const DestinationFolder&) = delete;

    const QByteArray& path() const { return path_; }
    // The open handle; -1 before it was opened, or when the folder is missing.
    int fd() const { return fd_; }
    bool opened() const { return opened_; }
    // Takes fd (closing the handle before it); opened says whether an open
    // was tried.
    void reset(int fd, bool opened = true);

private:
    QByteArray path_;
    int fd_ = -1;
    bool opened_ = false;
};

// An entry of a destination folder, in the file system's bytes.
struct DestinationEntry {
    QByteArray name;
    bool isDirectory = false;
    // A name this file system cannot hand on safely (on the FTP account: one
    // with a folder separator or a control character). Listed so that the
    // caller can say so; never opened, copied or removed.
    bool refused = false;
};

// One element's destination. Paths are the file system's bytes; folders end
// with "/". Messages name the run's task; the run's cancel flag stops long
// removals. Made by FileSystem::openDestination.
class Destination {
public:
    virtual ~Destination() = default;
    Destination(const Destination&) = delete;
    Destination& operator=(const Destination&) = delete;

    const QByteArray& root() const { return root_; }
    RunControl& run() const { return run_; }
    virtual FileSystemCapabilities capabilities() const = 0;

    // Before the element is walked: the log-in on the FTP account; on a
    // local disk the check that the root is a full path on a disk that is
    // there. False, once the user was told why, when nothing can be
    // written; error is then the number of a failed log-in (0 otherwise).
    // element: the element's number for the messages.
    virtual bool connect(int element, long& error) = 0;
    // Makes the root and every level above it that is missing. False, once
    // the user was told why, when it cannot be made.
    virtual bool makeRoot(const ValidPathOptions& options) = 0;
    // Whether a local folder (its stat data) is the root, or the folder
    // target below it: a destination inside the source is never walked
    // into itself, a file is never copied onto itself.
    virtual bool isRoot(const struct stat& folder) const = 0;
    virtual bool isFolder(const QByteArray& target, const struct stat& folder) = 0;

    // Raises QvError 52 for a name that no copy can have in this
    // destination; source is the file named in the message.
    virtual void checkName(const QByteArray& name, const QByteArray& source) = 0;
    // True when the copy name in folder is up to date for a source with
    // these stat data. contentSize is given for packed copies. Any failure
    // counts as changed.
    virtual bool unchanged(DestinationFolder& folder, const QByteArray& name, const struct stat& source,
                           const ContentSize& contentSize = {}) = 0;
    // Before the files of folder are compared: a destination may start
    // reading what the folder holds, so that unchanged() finds it ready.
    virtual void prepareFolder(DestinationFolder&) {}
    // Opens folder to read the copies in it (a check) unless it was opened
    // before, never following a link below the root. Returns the path of
    // the link or file that stands where a folder on the way belongs, ""
    // when none does (the folder may still be missing: its fd is then -1).
    // Where copies are no local files nothing is opened.
    virtual QByteArray openToRead(DestinationFolder&) { return {}; }
    // After the files of folder were compared: whether copies that
    // unchanged() found up to date may be gone since (a destination that
    // answered from a reading taken earlier cannot tell otherwise; a copy
    // deleted after the reading is no backup). If so, the caller asks
    // copyIsThere for each of them.
    virtual bool copiesMayBeGone(DestinationFolder&) { return false; }
    virtual bool copyIsThere(DestinationFolder&, const QByteArray& /*name*/) { return true; }
    // Makes sure that folder exists as a real folder (and, on a local disk,
    // opens it). Throws QvError once the user was told why it cannot be.
    virtual void ensureFolder(DestinationFolder& folder, const ValidPathOptions& options) = 0;
    // Copies source (st: its stat data) as name into folder (ensured
    // before). control serves local copies; transfers obey the run.
    // Throws QvError as fctCopyFile does, or the transfer's error.
    virtual void copyFile(DestinationFolder& folder, const QByteArray& source, const QByteArray& name,
                          const struct stat& st, bool allowSnapshotCopy, CopyControl& control) = 0;
    // Around a copy that the run writes itself (a packed, encrypted or
    // versioned one) as name into folder: the destination treats it as one
    // of its own copies, so that a failed flush of the disk covers it too.
    virtual void beforeWrite(DestinationFolder&) {}
    virtual void afterWrite(DestinationFolder&, const QByteArray& /*name*/, qint64 /*bytes*/,
                            const QByteArray& /*source*/)
    {
    }
    // Removes folder with everything in it, never following a link; true
    // when it is gone. A cancel of the run stops it.
    virtual bool removeTree(const QByteArray& folder) = 0;
    // Gives folder the permissions, owner and times of sourceFolder once
    // its contents are written (local disks; nothing on the FTP account).
    virtual void carryFolderAttributes(DestinationFolder& folder, const QByteArray& sourceFolder) = 0;
    // The walk has left folder: the FTP account gets the folder's
    // directory cache back; nothing on a local disk.
    virtual void finishFolder(DestinationFolder& folder) = 0;
    // After a folder below writeRoot could not be made (and was reported):
    // whether the element can go on.
    virtual bool goesOnAfterFailedFolder(const QByteArray& writeRoot) = 0;

    // The entries of folder without "." and "..", without the temporary
    // files of copies in progress and without cache files. False when there
    // is nothing to list (a missing folder, a declined log-in); throws
    // QvError for a folder that cannot be read.
    virtual bool list(DestinationFolder& folder, QList<DestinationEntry>& entries) = 0;
    // Removes an entry that list gave (a folder with its contents). Throws
    // QvError for a file that cannot be removed; false for a folder that
    // could not be removed completely.
    virtual bool remove(DestinationFolder& folder, const DestinationEntry& entry) = 0;

    // The element's walk is over: a walk that stopped before the end of its
    // folders still sends their directory caches to the FTP account; a
    // local disk is no longer held open.
    virtual void close() = 0;

protected:
    Destination(QByteArray root, RunControl& run) : root_(std::move(root)), run_(run) {}

private:
    QByteArray root_;
    RunControl& run_;
};

class FileSystem {
public:
    virtual ~FileSystem() = default;

    // What the file system that holds path can do.
    virtual FileSystemCapabilities capabilities(const QString& path) = 0;
    // The destination of an element with this root (trailing "/").
    virtual std::unique_ptr<Destination> openDestination(const QByteArray& root, RunControl& run) = 0;

    virtual void subCopyFile(const QString& source, const QString& destination, bool copyOpenFiles) = 0;
    virtual qint64 fctFileLen(const QString& path) = 0;                    // 8000 "File not found"
    virtual QDateTime fctFileDateTime(const QString& path) = 0;            // remote: the cache's stamp
    virtual void subSetFileDateTime(const QString& path, const QDateTime& date) = 0;  // remote: the cache
    virtual void subMkDir(const QString& path) = 0;
    virtual bool fctDirExists(const QString& path) = 0;
    virtual void subChDir(const QString& path) = 0;
    virtual void subRmDir(const QString& path) = 0;
    virtual void subKill(const QString& path) = 0;
    virtual void subRename(const QString& oldPath, const QString& newPath) = 0;
    // The entries of a folder without "." and ".." (and without
    // "dirinfo~.txt" for remote folders). cancel: the log-in was declined.
    virtual QList<DirEntry> ListDirectory(const QString& path, bool& cancel) = 0;
    // The same with every entry the folder holds, cache files too (fctDir,
    // fctKillTree); throws QvError when the folder cannot be listed.
    virtual QList<DirEntry> ListAllEntries(const QString& path, bool& cancel) { return ListDirectory(path, cancel); }

    // The copies of single files (paths in the file system's bytes).
    //
    // The path the system's own calls reach the copy by: path itself on a
    // local disk, "" where the copy is no local file.
    virtual QByteArray nativePath(const QByteArray& path) = 0;
    // Whether a copy exists at path.
    virtual bool exists(const QByteArray& path) = 0;
    // A local file with the contents of path: path itself on a local disk,
    // else a download into localFile() (which may throw).
    virtual QByteArray fetch(const QByteArray& path, const std::function<QString()>& localFile) = 0;
    // The time the source had when the copy at path was written, where it
    // is kept apart from the copy (the FTP account's directory cache);
    // invalid when the copy's own time tells it, or nothing does.
    virtual QDateTime recordedSourceTime(const QByteArray& path) = 0;
    // Writes the local file from as the copy at path. source: the stat data
    // of the file being backed up (from itself, or the archive packed from
    // it). Local copies use control; transfers obey the run. Throws QvError.
    virtual void storeFile(const QByteArray& from, const QByteArray& path, const struct stat& source,
                           bool allowSnapshotCopy, CopyControl& control) = 0;

    // Versions. makeVersion keeps the copy at path under its versioned
    // name (see engine/BackupFile.h) unless it is up to date for the source
    // (source may be null when the source's data are unknown; contentSize
    // for packed copies). Throws QvError 8000 "Fehler bei der Versionierung
    // von " + path. afterFailedWrite undoes what a write that failed
    // leaves: the version goes back where it was kept apart from the copy.
    struct Version {
        QByteArray name;  // "" when none was made
        QDateTime previousTime;
    };
    virtual Version makeVersion(const QByteArray& path, const struct stat* source, const ContentSize& contentSize) = 0;
    virtual void afterFailedWrite(const QByteArray& path, const Version& version) = 0;

    // Makes what was written below path durable before a run reports
    // success; false (errno set) when that failed.
    virtual bool sync(const QString& path) = 0;
};

// The implementation for path; QvError 8000 for a remote path when no FTP
// implementation is linked in.
FileSystem& FileSystemFor(const QString& path);
FileSystem& FileSystemFor(const QByteArray& path);
// Installed by the FTP implementation for "[remote backup]" paths.
void SetRemoteFileSystem(FileSystem* fileSystem);

// Dispatching helpers with the names the rest of the program uses.
void subCopyFile(const QString& source, const QString& destination, bool copyOpenFiles);
qint64 fctFileLen(const QString& path);
bool IsExistsFile(const QString& path);
QDateTime fctFileDateTime(const QString& path);
void subSetFileDateTime(const QString& path, const QDateTime& date);
void subMkDir(const QString& path);
void subMkDirTree(const QString& path);  // 8027 "Verzeichnis konnte nicht erstellt werden:" …
bool fctDirExists(const QString& path);
void subChDir(const QString& path);
void subRmDir(const QString& path);
void subKill(const QString& path);
void subRename(const QString& oldPath, const QString& newPath);
// Enumeration with handles: mode 1 directories, 2 files, 3 both. The first
// call passes the path and handle 0; later calls an empty path and the
// handle. "" ends it.
QString fctDir(long& handle, int mode, bool& cancel, bool& isDirectory, const QString& path = {});
void subDirClose(long handle);
// Removes the folder with everything in it; with cancelAllowed a raised
// cancelRequested stops it (false then).
bool fctKillTree(const QString& path, bool cancelAllowed, const std::atomic<bool>* cancelRequested = nullptr);
