#pragma once
// The scheduler of the background instance: once a second it looks at every
// active rule of AutoBackupTable() and decides whether its task runs now,
// is offered for catch-up, or waits. Around the tick stand the change-stamp
// poll (reload when another process edited the rules), the idle watch
// (kind 1), the connection checks (kinds 9 and 10), the volume watcher
// (kind 8) and the session end (kind 6).
//
// Everything the scheduler learns from the system comes through
// SchedulerEnvironment, so that tests drive days and months of simulated
// time in milliseconds. The scheduler itself never runs a backup: it hands
// the task to env.run, which starts it or queues it behind a running one.

#include <QDateTime>
#include <QList>
#include <QSet>
#include <QString>

#include <functional>

// One start of a rule's task.
struct AutoBackupStart {
    qint32 id = 0;          // the rule
    QString file;           // the task file
    // Kind 8 with AdjustPath: the mount point the task's destinations are
    // moved to before the run; "" otherwise.
    QString retargetTo;
};

struct SchedulerEnvironment {
    // The local wall-clock time.
    std::function<QDateTime()> now;
    // Milliseconds since the last user activity; a negative value means that
    // the system cannot tell (then idle rules never run).
    std::function<qint64()> idleMilliseconds;
    // Whether a network connection is alive (fctIsNetworkAlive).
    std::function<bool()> networkAlive;
    // Whether the Internet answers (fctCheckWebConnection); may return the
    // result of an earlier probe.
    std::function<bool()> webReachable;
    // The volume label of a mounted file system ("" when it has none).
    std::function<QString(const QString& mountPoint)> volumeLabel;
    // Starts the task now, or queues it behind a run in progress. Returns
    // when the task has been handed over (the run itself may go on).
    std::function<void(const AutoBackupStart&)> run;
    // Overdue rules of this tick (their Ids, in table order) for the
    // catch-up question. Empty: the rules run at once.
    std::function<void(const QList<qint32>&)> catchUp;
    // Starts watching for user activity (the first idle rule met).
    std::function<void()> startIdleWatch;
    // Whether a task started by the scheduler is still running or queued
    // (the session-end procedure waits for them).
    std::function<bool()> busy;
    // The message centre's warning count (read and reset by the session-end
    // procedure); empty: none.
    std::function<long()> warningCount;
    std::function<void()> resetWarnings;
    // Called by the session-end procedure when the kind-6 rules ran with
    // warnings: Yes (true) ends the session, No keeps it.
    std::function<bool(int kind)> confirmSessionEnd;
    // Ends the session: 0 log off, 8 power off.
    std::function<void(int kind)> endSession;
    // Called after the rules were loaded again.
    std::function<void()> afterReload;
    // Lets pending events through during a long tick (optional).
    std::function<void()> processEvents;
};

class AutoBackupScheduler {
public:
    explicit AutoBackupScheduler(SchedulerEnvironment env);

    // One tick of TimerAutoBackup.
    void tick();

    // subReloadAutoBackups: loads the table file again; rules not marked
    // bChanged keep their in-memory LastStartedAt. False when loading failed
    // (the table then is as far as it was read).
    bool subReloadAutoBackups();

    // A volume appeared at mountPoint: runs the kind-8 rules that match it.
    void volumeMounted(const QString& mountPoint);

    // The session is about to end (0 log off, 8 power off). Returns true
    // when it may end now; false when rules of kind 6 must run first: the
    // next tick runs them and then ends the session itself.
    bool querySessionEnd(int kind);
    bool sessionEndPending() const { return logoffPending_; }

    // Rows of kind 8 exist (the volume watcher is needed).
    bool hasMediumRules() const;

    // The rule Ids of the current catch-up list run at once, in list order
    // (the catch-up question's "Jetzt ausführen").
    void runRules(const QList<qint32>& ids);

    // The run of a start made by this scheduler ended: rules of kinds 1 and
    // 8 may start again, and note the end as their last start.
    void runFinished(const AutoBackupStart& start);

private:
    void checkStamp(const QDateTime& now);
    void timeRule(qint32 id, int kind, const QDateTime& now, QList<qint32>& overdue);
    void intervalRule(qint32 id, const QDateTime& now);
    void idleRule(qint32 id, const QDateTime& now);
    void connectionRule(qint32 id, int kind);
    void sessionEndProcedure();
    void start(qint32 id, const QString& retargetTo = {});
    // Saves the start of rule id. When another process changed the file
    // since this one read it, the file is read first (keeping the in-memory
    // state), so that its changes are never overwritten.
    void saveRuleState(qint32 id);
    void noteFileState();

    SchedulerEnvironment env_;
    QDateTime previousTick_;
    QDateTime nextStampPoll_;
    QString lastStamp_;
    bool firstTick_ = true;
    bool idleWatchStarted_ = false;
    bool logoffPending_ = false;
    int logoffKind_ = 0;
    bool logoffRunsStarted_ = false;
    QDateTime fileModified_;
    qint64 fileSize_ = -1;
    QSet<qint32> working_;   // kinds 1 and 8 with a run in progress
};

// Days between two local times as a calendar would count them: the wall
// clock's seconds, without regard to daylight-saving changes (a day from
// 08:00 to 08:00 is 86400 seconds, also on the night the clock moves).
qint64 WallSecondsBetween(const QDateTime& from, const QDateTime& to);
