#pragma once
// One backup run of a task at a time. A run holds a lock (flock) on a small
// file in the user's data folder whose name is made from the canonical path
// of the task file, so every way of naming the task (a link, a relative
// path) meets the same lock; the task file itself is not used because a
// save replaces it. The kernel releases the lock when the holder ends in
// any way, so a killed run never blocks the next one. The lock belongs to
// one open file description: two RunLocks exclude each other within one
// process as they do between processes. The holder writes its process id
// into the file for the message of the run it refuses.

#include <QString>

class RunLock {
public:
    // Tries (without waiting) to take the lock of the task file taskPath.
    // An empty taskPath (a task never saved) takes nothing and succeeds.
    explicit RunLock(const QString& taskPath);
    // Releases the lock.
    ~RunLock();
    RunLock(const RunLock&) = delete;
    RunLock& operator=(const RunLock&) = delete;

    bool acquired() const { return acquired_; }
    // When refused: the process id of the run that holds the lock, 0 when it
    // could not be read.
    qint64 holder() const { return holder_; }
    // When refused: the message for the user, naming the task and the run
    // that holds it, or why the lock could not be taken.
    const QString& refusal() const { return refusal_; }

    // The lock file of a task: DataFolder() + "runlocks/" + a hash of the
    // task file's canonical path + ".lock".
    static QString LockFile(const QString& taskPath);

private:
    int fd_ = -1;
    bool acquired_ = false;
    qint64 holder_ = 0;
    QString refusal_;
};

// One writer of a task file at a time. A save holds it while it replaces the
// file; a change from a shell (--task set, /add … /close) holds it from
// reading the task to writing it back, so that of two changes at once none is
// lost. It is not the run's lock: a run holds that for as long as it lasts,
// while a task may be changed during a run. Its file is RunLock::LockFile
// with ".save" before ".lock". Writers hold it for a moment, so it waits for
// another one (at most waitMs). Within one thread it nests: a save inside a
// held change passes at once.
class TaskSaveLock {
public:
    explicit TaskSaveLock(const QString& taskPath, int waitMs = 60000);
    ~TaskSaveLock();
    TaskSaveLock(const TaskSaveLock&) = delete;
    TaskSaveLock& operator=(const TaskSaveLock&) = delete;

    bool acquired() const { return acquired_; }
    // When not acquired: why, naming the task, for the user.
    const QString& refusal() const { return refusal_; }

    static QString LockFile(const QString& taskPath);

private:
    QString file_;
    int fd_ = -1;
    bool acquired_ = false;
    QString refusal_;
};
