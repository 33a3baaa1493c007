#pragma once
// A backup run as a job: the one way the program starts a run on a thread
// of its own. The job takes its own copy of the task when it starts, so the
// windows may edit the open task while it runs. Whoever owns it (a window,
// the unattended start, the background instance) watches it through its
// signals, which arrive on the owner's thread, pauses or cancels it from any
// thread, answers its questions through the Interaction it gives it, and
// reads its RunResult at the end.

#include "core/Messages.h"
#include "core/RunControl.h"
#include "storage/TaskDocument.h"

#include <QDateTime>
#include <QMetaType>
#include <QObject>
#include <QPair>
#include <QString>
#include <QStringList>

#include <memory>

class MessageStore;

// The end of a run as its owner sees it.
struct RunResult {
    long filesBackedUp = 0;
    long failedFiles = 0;  // files not backed up (also those on the don't-say list)
    long errors = 0;
    long warnings = 0;     // said to the user, nothing lost
    qint64 totalSize = 0;  // a size count's total
    // Files looked at (a backup: those not skipped as unchanged) and, in a
    // check, the bytes of the sources whose copies were compared.
    long filesChecked = 0;
    qint64 bytesChecked = 0;
    QString protocolPath;  // "" without a protocol
    // The first files the run backed up (name and destination folder), for
    // the message centre's list; storedFilesMore when there were more.
    QList<QPair<QString, QString>> storedFiles;
    bool storedFilesMore = false;
    bool succeeded = false;
    bool cancelled = false;
    // The exit code of an unattended run: 1 when the run had errors, 2 when
    // only files failed or it warned, else 0.
    int exitCode() const;
};
Q_DECLARE_METATYPE(RunResult)
Q_DECLARE_METATYPE(RunMessage)

class BackupJob : public QObject {
    Q_OBJECT
public:
    explicit BackupJob(QObject* parent = nullptr);
    // Detaches the interaction, cancels the run and waits for its thread.
    ~BackupJob() override;
    BackupJob(const BackupJob&) = delete;
    BackupJob& operator=(const BackupJob&) = delete;

    // Where the run's questions go: to interaction, asked on the thread of
    // owner, the window whose dialogs they are; without owner on the job's
    // own thread. The run waits for the answer, so that thread must serve
    // its events. Until this is called the process-wide interaction
    // answers, asked on the job's thread. When owner is destroyed the
    // interaction is detached.
    void setInteraction(Interaction* interaction, QObject* owner = nullptr);
    // From now on the run asks nobody: a question it waits on, and every
    // later one, gets its default answer at once. Any thread.
    void detachInteraction();

    // Starts the run on a thread of its own: of the task file at taskPath
    // (the run reads it and reports when it cannot), or with "" of a copy of
    // the open task taken now. Call on the thread the open task belongs to.
    // False when the job was started before: a job runs once.
    bool start(const QString& taskPath = {}, RunKind kind = RunKind::Backup);
    // Starts the run of a task copied before (a task read from its file
    // with its destinations moved).
    bool start(TaskSnapshot task, RunKind kind = RunKind::Backup);

    RunKind kind() const;
    // The passwords a check tries on encrypted copies after the stored and
    // the empty one. Call before start; they are never shown.
    void setCheckPasswords(const QStringList& passwords);
    // Started and its end not yet reported.
    bool isRunning() const;
    bool isFinished() const;

    // Pauses the run between files and folders until the given time, or
    // with an invalid time until resume(). Any thread.
    void pause(const QDateTime& until = {});
    void resume();
    // The user's cancel: the run stops after the file or folder in hand (a
    // half-written file is asked about first). Any thread.
    void cancel();

    // Serves the calling thread's events until finished() was emitted, or
    // msecs (-1: no limit) passed; false then. On the job's thread.
    bool waitForFinished(int msecs = -1);

    // Valid once finished() was emitted.
    const RunResult& result() const;

Q_SIGNALS:
    // In start(), before the run begins.
    void started();
    // The status line and the file status line (a transfer's percentage).
    void statusChanged(const QString& text);
    void fileStatusChanged(const QString& text);
    // Files processed of the element, the files it is expected to have, and
    // files backed up in the run.
    void progress(qint64 done, qint64 expected, qint64 backedUp);
    // Bytes of the file being copied, sent by FTP or packed, of its size.
    void copyProgress(qint64 done, qint64 total);
    void ftpProgress(qint64 done, qint64 total);
    void zipProgress(qint64 done, qint64 total);
    // A check run: the bytes of the copies compared so far.
    void bytesChecked(qint64 total);
    // A size count: the bytes counted so far.
    void sizeCounted(qint64 total);
    // Element number of count (from 1) begins; its source and destination
    // once they are known; the copies of the run are being verified.
    void elementStarted(int number, int count);
    void elementPaths(const QString& source, const QString& destination);
    void verifying();
    // Every message of the run, in order: the owner puts it into the message
    // centre (FeedMessageCentre).
    void message(const RunMessage& message);
    // The end. Every status and progress signal comes before it.
    void finished(const RunResult& result);

private:
    struct Private;
    std::unique_ptr<Private> d;
};

// The owner's side of the message centre: when the job starts, the warning
// count begins again and the centre learns the kind of run; every message
// of the job becomes a row; at its end the centre's run kind goes back to 0.
void FeedMessageCentre(BackupJob& job, MessageStore& centre);
void FeedMessageCentre(BackupJob& job);  // the process's message centre

// For a run without windows: every message of the job on standard error,
// and on a terminal a progress line.
void ReportOnConsole(BackupJob& job);
// The end of such a run on standard error: the error count and where the
// protocol is.
void PrintRunEnd(const RunResult& result);

// The unattended run of "/start": no window; messages go to standard error,
// and a terminal shows a progress line; SIGINT, SIGTERM and SIGHUP cancel
// it. Returns the exit code.
int RunUnattended(const QString& taskPath);
