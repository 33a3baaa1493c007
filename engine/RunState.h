#pragma once
// The state of one backup run: options read at its start, flags that the
// user and the lower parts raise, counters and the current element. Owned
// by the run and handed to the walk; the flags (core/RunControl.h) are
// atomic because the user interface sets them from another thread.

#include "core/Messages.h"
#include "core/RunControl.h"
#include "engine/Exclusions.h"
#include "engine/PasswordCandidates.h"
#include "engine/Verification.h"
#include "fs/FileCopy.h"
#include "fs/FileSystem.h"

#include <string>
#include <vector>
#include <QByteArray>

#include <sys/stat.h>
#include <sys/types.h>
#include <QDateTime>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>
#include <memory>

#include "core/ArchiveState.h"


// What a run reports while it works. Called on the run's thread, as often
// as things change (a job passes them on to its owner at most every 10 ms).
class RunObserver {
public:
    virtual ~RunObserver() = default;
    virtual void status(const QString& /*text*/) {}
    // The file status line: the percentage of a long transfer ("" clears it).
    virtual void fileStatus(const QString& /*text*/) {}
    // Files processed of the element and its advance count, files backed up.
    virtual void progress(qint64 /*done*/, qint64 /*expected*/, qint64 /*backedUp*/) {}
    // Bytes of the file being copied, sent by FTP or packed, of its size.
    virtual void copyProgress(qint64 /*done*/, qint64 /*total*/) {}
    virtual void ftpProgress(qint64 /*done*/, qint64 /*total*/) {}
    virtual void zipProgress(qint64 /*done*/, qint64 /*total*/) {}
    // A check run: the bytes of the copies compared so far in the run.
    virtual void bytesChecked(qint64 /*total*/) {}
    // A size count: the bytes the backup would copy, counted so far.
    virtual void sizeCounted(qint64 /*total*/) {}
    // Element number of count (from 1) begins; then, once its paths are
    // known, the source and the destination it backs up (variables
    // resolved).
    virtual void elementStarted(int /*number*/, int /*count*/) {}
    virtual void elementPaths(const QString& /*source*/, const QString& /*destination*/) {}
    // The copies written by the run are read back and compared now.
    virtual void verifying() {}
    // A message of fctShowMessage during the run: the owner of the run puts
    // it into the message centre.
    virtual void message(const RunMessage& /*message*/) {}
};

struct RunState : RunControl {
    // Options of the run.
    bool errorsAtEnd = true;     // Ohne Unterbruch
    bool backupOpenFiles = true;
    bool quickMode = false;      // archive-bit rule
    bool deleteDestination = false;
    bool removeDeleted = false;
    bool fullBackup = false;
    bool keepArchive = false;
    bool verify = false;
    bool protocol = false;

    // Counters.
    long glngBackupErrors = 0;
    long giAnzFailureFiles = 0;
    long miAnzBackupedFiles = 0;
    long filesChecked = 0;
    long filesSkipped = 0;
    long excludedFiles = 0;
    long activeElements = 0;
    long warnings = 0;  // said to the user, nothing lost: the run ends with exit code 2
    qint64 totalSize = 0;  // size count
    bool wroteSomething = false;  // a file or folder was written: sync at the end
    QString messageBuffer;

    // Protocol (engine/Protocol.h).
    bool loggingEachFile = false;  // LoggingEachFile, only with protocol
    QString protocolPath;          // the run's protocol file; "" without protocol
    // The list of stored files of the message centre: the first 1000 files
    // of the run; storedFilesMore once a further file was backed up.
    struct StoredFile {
        QString fileName;
        QString destinationFolder;
    };
    QList<StoredFile> storedFiles;
    bool storedFilesMore = false;

    // Current element.
    int elementId = 0;
    long elementVisited = 0;
    long glngCountOfFiles = 0;
    QString msCurrentDestPathO;
    QString msCurrentDestPath;
    QByteArray elementSourceRoot;  // the file system's bytes, trailing "/" for folders
    QString driveFullDrive;     // remembered after the first drive-full question
    // Why the run stopped when it was not the user's cancel (a full disk, a
    // missing password): the protocol's last line; the cause was counted
    // as an error where it was reported.
    QString stopReason;

    // Variable destination folders. gblnIncrementVariableCounter is set at
    // the start of each run: while it is set, a backup run advances each
    // counter (keyed by its head) once, however many elements use it.
    bool gblnIncrementVariableCounter = true;
    QSet<QString> advancedVariableCounters;   // heads advanced in this run
    QSet<QString> generationalMonthsStarted;  // heads whose month backup this run began
    // Per element, cleared at its start: a full drive deletes the oldest
    // rotation folder (fctOptionFreeUpDeleteDirectories); deleted files are
    // removed from the destination.
    bool freeUp = false;
    bool generational = false;
    // The element's destination lies on the FTP account and every file sent
    // there is encrypted ("EncryptFilesToFTP").
    bool cryptFilesToFTP = false;
    // The clock of the date and rotation variables; empty: the system clock.
    std::function<QDateTime()> variableClock;
    QString msCryptionPassWord;  // the per-file encryption password of the run
    // A check run opens encrypted copies with these: the stored password,
    // the empty one, then checkPasswords, which the caller gives before the
    // run starts.
    QStringList checkPasswords;
    PasswordCandidates passwords;
    // A check run: the elements whose copies were walked, the bytes of the
    // copies compared.
    long checkedElements = 0;
    qint64 checkedBytes = 0;
    std::unique_ptr<VerificationList> verifyList;  // backup runs with the verify flag
    // Sources of versioned elements (lower case, trailing "/"): their
    // folders are backed up versioned by every element of the task.
    QStringList versionedSources;
    // The file types versioned in every element ("FTVersioning", lower
    // case; empty when "FTVersioningOn" is off).
    QStringList globalVersioning;

    Exclusions exclusions;
    std::unique_ptr<ArchiveState> archive;
    CopyControl copy;
    RunObserver* observer = nullptr;
    // Sources whose copies a failed flush of the destination lost. Their
    // archive records are dropped by forgetNotDurable, after the copy in
    // hand was recorded (it may be one of them).
    std::vector<QByteArray> lostCopies;
    // The walk's list of the files of a folder found unchanged (kept
    // between folders so that its room is reused).
    std::string skippedNames;
    void notDurable(const QByteArray& source) override { lostCopies.push_back(source); }
    void forgetNotDurable()
    {
        if (archive)
            for (const QByteArray& source : lostCopies)
                archive->setArchive(source);
        lostCopies.clear();
    }

    // The run control's status and progress go to the observer.
    void status(const QString& text) override
    {
        if (observer)
            observer->status(text);
    }
    void fileHandled() override
    {
        ++elementVisited;
        if (observer)
            observer->progress(elementVisited, glngCountOfFiles, miAnzBackupedFiles);
    }

    // The element's destination while it is backed up (fs/FileSystem.h).
    std::unique_ptr<Destination> destination;

    // The copies that each element of the run writes, so that the removal
    // of deleted files never takes what another element backs up into the
    // same folder. plannedDest: the destination as the task names it;
    // source and writeRoot stay empty until they are known (a destination
    // with variables is known once an element with that text has run).
    struct ElementCopies {
        int id = 0;
        QString plannedSource;
        QString plannedDest;
        bool preservePath = false;
        bool subfolders = true;
        QByteArray source;     // a folder (trailing "/") or one file
        QByteArray writeRoot;  // the folder that receives the files of source's folder
        bool folder = true;
    };
    QList<ElementCopies> elementCopies;
};
