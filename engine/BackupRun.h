#pragma once
// A run of a backup task: options, the command before and after, the
// elements in list order, the result message. The run works on the thread
// that calls it (a BackupJob starts it on a worker thread of its own) and on
// a task of its own; cancel and pause come from any thread through its
// RunState.

#include "core/Messages.h"
#include "engine/RunState.h"
#include "storage/TaskDocument.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

struct RunResult;

class BackupRun : public RunMessageSink {
public:
    explicit BackupRun(RunObserver* observer = nullptr);
    ~BackupRun() override;

    // subMakeBackupNow: runs the task at taskPath, which the run reads into
    // a table of its own, or with "" a copy of the open task taken now (on
    // the thread the open task belongs to). A call while a run is in
    // progress is queued when unattended, refused with a message otherwise.
    // runKind SizeCount adds up sizes instead.
    void subMakeBackupNow(const QString& taskPath, RunKind kind = RunKind::Backup);
    // Runs a copy of a task taken before (a job takes it when it starts).
    void runTask(TaskSnapshot task, RunKind kind = RunKind::Backup);

    bool gblnBackupRunning() const { return running_; }
    bool lastRunSucceeded() const { return succeeded_; }
    bool gblnLastRunCancelled() const { return lastCancelled_; }
    // The counts, the protocol and the exit code of the last run.
    RunResult result() const;
    // 1 when the run had errors, 2 when only files failed or it warned,
    // else 0.
    int UnattendedExitCode() const;

    void subCancelBackup();
    // Pauses between files and folders until the given time.
    void subPauseBackup(const QDateTime& until);
    void subContinueBackup();

    RunState& state() { return state_; }
    const RunState& state() const { return state_; }

    void runMessage(const RunMessage& message) override;

private:
    // taskFile by value: a caller may pass gsTaskPath itself.
    void makeBackup(QString taskFile, std::optional<TaskSnapshot> task, RunKind kind);
    void subStartBackup();
    void subMakeBackup(int idBackup);
    // The options of one element of the task.
    struct ElementOptions {
        bool subfolders = true;
        bool versioned = false;
        bool preservePath = false;  // copies keep the source's whole path
        bool encrypt = false;
        bool zip = false;
        // A large folder's file count is kept for the next run's progress
        // (not for temporary folders).
        bool rememberCount = true;
    };
    // One source into one destination: log-in or destination checks, the
    // walk.
    void backupPathInto(int idBackup, const QString& source, const QString& dest, const ElementOptions& options);
    // A website element: the database dump through the server script and
    // the site's files by FTP, each backed up from a temporary copy
    // (options.versioned, encrypt and zip apply to both).
    void backupWebsiteElement(int idBackup, const QString& dest, const ElementOptions& options);
    // With wait: the text that says how the command failed ("" when it
    // ended with exit code 0).
    QString runCommand(const QString& commandLine, bool wait);
    void status(const QString& text);

    RunState state_;
    TaskSnapshot task_;
    RunObserver* observer_;
    bool running_ = false;
    bool succeeded_ = false;
    bool lastCancelled_ = false;
    QStringList queue_;
    QStringList destinationsWritten_;
};

// Flushes the file system of a destination before a run reports success
// (syncfs): false when what was written may not be on the disk, errno
// telling why. Tests replace it; an empty function restores the real one.
using DestinationSync = std::function<bool(const QString& destination)>;
void SetDestinationSync(DestinationSync sync);

// FormatSize of the size a task would need (size calculation).
QString CalculateDiskSpace(const QString& taskPath);
