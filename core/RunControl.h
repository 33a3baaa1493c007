#pragma once
// What the parts below the engine need of the run they work for: whether
// to stop or wait, what kind of run it is, and where status and progress
// go. A transfer, a download of a website or a database and the file
// systems obey it; the engine's run state derives from it.

#include <QDateTime>
#include <QMutex>
#include <QString>

#include <atomic>

// giRunKind
enum class RunKind : int { Backup = 0, FullCheck = 1, QuickCheck = 2, SizeCount = 3 };

class RunControl {
public:
    virtual ~RunControl() = default;

    RunKind runKind = RunKind::Backup;
    // A check or a size count: a cancel stops a transfer at once, without
    // the question whether to finish the file.
    bool checkMode() const { return runKind != RunKind::Backup; }

    // Flags (set from any thread).
    std::atomic<bool> cancelRequested{false};
    std::atomic<bool> pauseRequested{false};
    QMutex pauseMutex;
    QDateTime pauseUntil;  // guarded by pauseMutex
    // The user answered a cancel during a transfer with "finish this file,
    // then stop": set by the transfer, which raises cancelRequested again
    // once the file is complete.
    std::atomic<bool> finishThenStop{false};
    // Data the run wrote did not reach the disk (a flush of a destination
    // failed; said where it was found): the run has not succeeded.
    std::atomic<bool> writeBackFailed{false};

    // A copy of source was written and did not reach the disk (a failed
    // flush): it must not count as backed up. Called on the run's thread.
    virtual void notDurable(const QByteArray& /*source*/) {}
    // The task file of the run, named in its messages.
    QString backupItem;

    // Blocks while a pause is in force (until pauseUntil, or until a
    // cancel). Called before each folder and file, and while data are
    // transferred.
    void pausePoint();

    // The run's status line. Called on the run's thread.
    virtual void status(const QString& /*text*/) {}
    // One more file of the element was handled (a file of a website
    // download): the element's progress moves on.
    virtual void fileHandled() {}
};
