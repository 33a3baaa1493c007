#pragma once
// The background instance ("/silent"): the scheduler with its one-second
// timer, the watchers around it, the local-socket link that answers the
// presence test and "reload", and the runs of the rules' tasks, one after
// the other, each a job. The windows module adds the notification
// icon and the catch-up question on top of it; without a display the
// instance runs headless and reports on standard error.

#include "scheduler/Scheduler.h"

#include <QObject>
#include <QString>

#include <functional>
#include <memory>

#include <csignal>

class BackgroundLinkServer;
class BackupJob;
struct RunResult;
class SessionEndMonitor;
class IdleWatch;
class VolumeWatcher;
class QTimer;

class BackgroundInstance : public QObject {
    Q_OBJECT
public:
    explicit BackgroundInstance(QObject* parent = nullptr);
    ~BackgroundInstance() override;

    // Replaces parts of the environment before start() (tests, the windows
    // module). Members left empty keep the system's sources.
    void overrideEnvironment(const SchedulerEnvironment& env);

    // Starts the link server, the scheduler timer and the watchers, and
    // hands runNow (the rules that run right after log-on) to the runs.
    // Without stayResident only runNow is carried out, and finished() comes
    // when the last of them ended. False (with a message on standard error)
    // when another background instance of this user already answers: this
    // one then has nothing to do.
    bool start(bool stayResident, const QList<AutoBackupStart>& runNow = {});
    // Stops the timer, the watchers and the link; waits for a run to end
    // after asking it to cancel.
    void stop();

    AutoBackupScheduler& scheduler() { return *scheduler_; }

    // Runs in progress or queued.
    bool busy() const;
    QString currentTask() const;
    // Cancels the run in progress (the queue is kept); pauses it until the
    // given time.
    void cancelRun();
    void pauseRun(const QDateTime& until);

    // The notification icon's "quit": removes the start at log-on, notes
    // NoSilentBackup = 1, stops and asks the event loop to end.
    void quitByUser();

Q_SIGNALS:
    void runStarted(const QString& taskFile);
    // The job of the run about to start, for whoever shows its progress;
    // it is deleted after its finished().
    void jobStarted(BackupJob* job);
    // exitCode as of an unattended run: 0 ok, 1 errors, 2 failed files;
    // protocolPath: the run's protocol ("" without one).
    void runFinished(const QString& taskFile, int exitCode, const QString& protocolPath);
    // Overdue rules for the catch-up question; unconnected, they run at once.
    void catchUpRequested(const QList<qint32>& ids);
    // The instance ends (quit, session end): the event loop should stop.
    void finished();

private:
    struct Runs;
    std::unique_ptr<Runs> runs_;
    std::unique_ptr<AutoBackupScheduler> scheduler_;
    std::unique_ptr<BackgroundLinkServer> link_;
    std::unique_ptr<SessionEndMonitor> sessionEnd_;
    std::unique_ptr<IdleWatch> idle_;
    std::unique_ptr<VolumeWatcher> volumes_;
    SchedulerEnvironment overrides_;
    QTimer* timer_ = nullptr;
    bool stayResident_ = false;
    void startNextRun();
    void jobEnded(const AutoBackupStart& start, const RunResult& result);
    void runEnded(const AutoBackupStart& start, int exitCode, const QString& protocolPath);
    // After a reload: the volume watcher and the session-end hook follow
    // the rules that exist now.
    void followRules();
};

// For its lifetime, SIGTERM and SIGINT end the event loop of the thread that
// made it (QCoreApplication::quit), so that the instance stops cleanly and a
// run in progress is cancelled instead of being killed.
class QuitOnTerminationSignal {
public:
    QuitOnTerminationSignal();
    ~QuitOnTerminationSignal();
    QuitOnTerminationSignal(const QuitOnTerminationSignal&) = delete;
    QuitOnTerminationSignal& operator=(const QuitOnTerminationSignal&) = delete;

private:
    struct sigaction oldInt_ {};
    struct sigaction oldTerm_ {};
    std::unique_ptr<QTimer> watch_;
};

// The headless background start: runs the instance in the calling thread's
// event loop until it ends (SIGTERM/SIGINT end it too). Returns the exit
// code.
int RunBackgroundHeadless(bool stayResident, const QList<AutoBackupStart>& runNow);
