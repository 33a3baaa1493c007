#pragma once
// Restoring a whole backup folder (a local or network folder, or a folder
// on the FTP account) into a target folder: one walk over the backup through
// the file-system interface, each copy restored by cBackupFile.
//
// The target is opened once; every folder and file below it is reached from
// that handle one name at a time, never through a link, and every file is
// written under a temporary name and then renamed into place. Names that
// would lead out of the target (from an FTP listing or inside an archive),
// links whose target lies outside it, and links or files standing where a
// folder belongs are reported and skipped; the rest is restored.
//
// Files get their content, times and permissions back (an FTP copy its
// time only, the server keeps no permissions), folders theirs once their
// contents are written, links are restored as links. Versions of earlier
// copies stay in the backup, unless asOf asks for the copies current at a
// date. Nothing is ever written to the backup.

#include "core/RunControl.h"
#include "engine/PasswordCandidates.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

struct RestoreOptions {
    // A backup folder, or "[remote backup]/path" on the stored FTP account.
    QString source;
    // The folder the files are restored into; made when missing.
    QString target;
    // Invalid: the newest copies; else the copies current at that time.
    QDateTime asOf;
    // Wildcard patterns (as in exclusions) on the path below the source
    // ("folder/name.txt"); none: everything.
    QStringList only;
    // Existing files in the target are replaced; without it they are kept.
    bool overwrite = false;
    // Tried in turn on encrypted copies.
    PasswordCandidates passwords = PasswordCandidates();
};

// What a restore reports while it runs; called on the restore's thread.
class RestoreObserver {
public:
    virtual ~RestoreObserver() = default;
    // After each file: files and bytes restored so far, the file's path
    // below the target in the file system's bytes (an observer that shows
    // it decodes it when it does: most calls show nothing).
    virtual void progress(qint64 /*files*/, qint64 /*bytes*/, const QByteArray& /*current*/) {}
    // One line per problem: a file not restored and why, a file kept.
    virtual void problem(const QString& /*text*/) {}
};

struct RestoreResult {
    qint64 files = 0;    // files and links restored
    qint64 folders = 0;  // folders restored
    qint64 bytes = 0;
    qint64 failed = 0;   // not restored: errors, unsafe names, wrong passwords
    qint64 kept = 0;     // existing files left as they were (no overwrite)
    bool stopped = false;  // cancelled, or the source or the target could not be opened
    QString stopReason;
    // 1 when stopped, 2 when a file failed or was kept, else 0.
    int exitCode() const;
};

// Runs the restore on the calling thread; control's cancel flag stops it
// between files (and during long copies).
RestoreResult RunRestore(const RestoreOptions& options, RunControl& control, RestoreObserver* observer = nullptr);

// True when a link at depth folders below the target whose target is link
// would point outside the target (an absolute target, or more ".." than
// depth).
bool LinkLeavesTarget(const QByteArray& link, int depth);

// True when link goes back with ".." after a name ("a/../b"). Such a link
// is not restored: the kernel follows the name first, and where the name is
// itself a link ("l2 -> ." beside "l1 -> l2/../x"), ".." climbs from where
// that link leads, which the text does not show. A link whose ".." all come
// first climbs through the real folders that hold it, then only descends:
// each name it passes is a folder of the target or a link that was checked
// the same way, so it stays inside the target.
bool LinkClimbsAfterName(const QByteArray& link);
