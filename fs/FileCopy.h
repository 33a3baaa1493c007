#pragma once
// Copying one file to a local or mounted network path (modQS_FileCopy).
//
// The copy is written to a file without a name in the target folder
// (O_TMPFILE) and linked to the destination name only when it is complete;
// an older copy is replaced by linking the new file to a hidden temporary
// name (kCopyTempPrefix + six random characters) and renaming it over the
// old one. So a crash, a kill, a cancel or a full disk never destroys the
// previous good copy, and a killed copy leaves nothing behind. File systems
// without O_TMPFILE (network and FUSE file systems) get a named temporary
// file from the start. Temporary files are readable by their owner only, and
// a named one carries the extended attribute kTempMarkAttribute while it is
// temporary. A temporary name is removed on every failure; one left by a
// killed process is recognised by its name and its mark together and
// removed later. A backed-up file never carries the mark, whatever its name.
//
// The copy gets the source's content, access and modification times to the
// nanosecond (there is no creation time to set), permission bits (with them
// the read-only rule: read-only = no owner write permission), owner and group
// where permitted, and every extended attribute including POSIX ACLs. The
// archive rule: the copy always has the archive attribute set, which on this
// system means it is not recorded in the archive-state store; clearing the
// source's attribute is the walk's business. A symbolic link is recreated as
// a link, never followed.
//
// Durability: the data are not synced file by file; a run calls
// SyncFileSystemOf(destination) once before it reports success.
//
// Errors are QvError with the numbers callers react to:
//   112   the destination is full (ENOSPC, EDQUOT)
//   5     access denied (EACCES, EPERM, EROFS; a folder or special file as source)
//   53    file or folder not found (ENOENT, ENOTDIR)
//   9002  "File is already in use!" (snapshot copies not allowed)
//   21540 "User cancelled" (the file was discarded)
//   8000  any other failure, with the system's text
// Descriptions have the form "Datei konnte nicht kopiert werden. - " +
// number + " (" + system text + ": " + path + ")".

#include <QString>

#include <atomic>
#include <ctime>
#include <functional>

#include <sys/types.h>

// The name prefix of the copy's temporary files.
inline constexpr char kCopyTempPrefix[] = ".qvb-";
// The extended attribute that marks a temporary file of a copy or an archive.
inline constexpr char kTempMarkAttribute[] = "user.tessaryn.partial";
// The modification time of a copy whose source changed while it was read:
// the start of 1970, which no source being backed up carries.
inline constexpr struct timespec kNeverMatchingTime = {0, 0};
// True for a file name (not a path) of the temporary files' form; only the
// mark tells whether such a file is ours (IsLeftoverTempAt).
bool IsCopyTempName(const QString& fileName);
// True when name in the folder dirFd is a temporary file a copy or an
// archive left: its name has the form and it carries the mark.
bool IsLeftoverTempAt(int dirFd, const char* name);
// Removes the temporary files that copies or archives killed before they
// were done left in the folder dirFd (marked, held by nobody); once per
// folder and process, folder (its path with a trailing "/") tells which.
void RemoveLeftoverTempFilesAt(int dirFd, const QByteArray& folder);
// Creates a marked temporary file (mode 0600) in the folder dirFd, name set
// to its name, locked for as long as it is open; -1 with errno on failure.
int CreateMarkedTempAt(int dirFd, QByteArray& name);
// Takes the mark off once the file is complete (before or just after it
// gets its final name).
void UnmarkTempFile(int fd);

// What the run hands to a copy, and what the copy reports back. Lives for one
// run; the copy clears the per-copy outputs when it starts.
struct CopyControl {
    // The run's cancel flag (may be null): tested while data are written; a
    // set flag asks Interaction::cancelBackupQuestion (backup) or aborts
    // (check modes). The copy clears it for answers 0 and 1 and sets it
    // again after the file when the answer was 1.
    std::atomic<bool>* cancelRequested = nullptr;
    bool checkMode = false;
    // Checks happen after the first chunk of a file larger than one chunk
    // (1 to 8 MB) and then about every 10 ms while data are written; a
    // smaller file is written without one. Called at every check; blocks
    // while the run is paused.
    std::function<void()> pausePoint;
    // Bytes written and the source's size; at most every 10 ms while data
    // are written and once when they are complete.
    std::function<void(qint64 done, qint64 total)> progress;
    // Called about once a second while data are written: the place where
    // the run lowers or restores its priority when a user is active
    // (subAdaptPriority); without it, the copy never yields.
    std::function<void()> adaptPriority;

    // Receives a line for the run's protocol when the copy is done but its
    // times could not be set.
    std::function<void(const QString& line)> journal;

    // The copy takes its name only where nothing has it yet: an existing
    // file, folder or link of that name stays as it is and the copy raises
    // 9816 "File exists already!" (decided at the moment the name is given,
    // so that nothing written meanwhile is replaced).
    bool keepExisting = false;

    // Outputs.
    bool copyAborted = false;     // the user discarded the file (or a check was cancelled)
    bool sourceChanged = false;   // the source changed while it was read: the copy may be torn
    bool finishThenStop = false;  // the user chose to finish the file and stop
    QString currentFile;          // the destination being written
    QString driveFullDrive;       // after error 112: RootOf(destination) for the drive-full question
};

// Copies source to destination (overwriting an existing copy, never writing
// through a link at the destination). With allowSnapshotCopy false a source
// that another process holds a write lock on is refused with 9002 before
// anything is written; with it true the file is copied as it is (a lock on
// this system does not stop reading, so there is no snapshot helper to
// fall back to). Returns true or throws QvError (above).
bool fctCopyFile(const QString& source, const QString& destination, bool allowSnapshotCopy,
                 CopyControl& control);
bool fctCopyFile(const QString& source, const QString& destination, bool allowSnapshotCopy);
// The same with the file system's own bytes, for names that are not valid
// UTF-8 (a QString cannot carry them).
bool fctCopyFileNative(const QByteArray& source, const QByteArray& destination, bool allowSnapshotCopy,
                       CopyControl& control);
// The same into an open folder (destFolderFd): the copy is named destName
// there and nothing is resolved by path below the folder; destination is
// the path shown in messages.
bool fctCopyFileAt(const QByteArray& source, int destFolderFd, const QByteArray& destName,
                   const QByteArray& destination, bool allowSnapshotCopy, CopyControl& control);

// Gives the temporary file tempName in the folder dirFd its final name
// there: over an existing entry of that name with replace, else only when
// the name is free (QvError 9816 otherwise). shown names the file in
// messages. Throws QvError as the copy does.
void PlaceTempFileAt(int dirFd, const QByteArray& tempName, const QByteArray& finalName, bool replace,
                     const QByteArray& shown);
// A new file for writing in the folder dirFd, readable by its owner only:
// without a name (O_TMPFILE) where the file system has them, so that a
// killed process leaves nothing behind; else a marked temporary file whose
// name is set in tempName (the caller removes it on failure). -1 with errno
// on failure.
int OpenNewFileAt(int dirFd, QByteArray& tempName);
// Gives the complete file fd from OpenNewFileAt the name finalName in dirFd,
// as PlaceTempFileAt does; tempName is cleared once the file has its name.
void PlaceNewFileAt(int fd, int dirFd, QByteArray& tempName, const QByteArray& finalName, bool replace,
                    const QByteArray& shown);
// The process's file-creation mask, read without changing it.
mode_t ProcessUmask();
// Owner and group (where permitted), extended attributes and permission bits
// of the open file in given to the open file out; false when in cannot be read.
bool fctCopySecurityFd(int in, int out);

// True when the file exists and another process holds a write lock on it
// (fcntl record lock, open-file-description lock or exclusive flock).
bool fctIsFileInUse(const QString& path);

// Carries owner and group (where permitted), every extended attribute (POSIX
// ACLs included) and the permission bits from source to destination, both
// names of existing files. Failures are ignored; false when nothing could be
// read from the source.
bool fctCopySecurity(const QString& source, const QString& destination);

// Free bytes available to the user on the file system of path. Throws
// QvError 8098 "Error in GetFreeDiskSpace".
double fctGetFreeDiskSpace(const QString& path);

// Tests: true makes every copy use a named temporary file, as on file
// systems without O_TMPFILE.
void SetCopyUsesNamedTempFilesForTests(bool named);

// Flushes the file system that holds path (syncfs). False when path cannot
// be opened or the flush failed (errno kept).
bool SyncFileSystemOf(const QString& path);
