#pragma once
// A restore as a job, for a window: the restore runs on a thread of its
// own with a copy of its options; progress (at most every 10 ms), problems
// and the end arrive as queued signals on the owner's thread, and cancel()
// stops it from any thread after the file in hand.

#include "engine/RestoreRun.h"

#include <QObject>

#include <memory>

class RestoreJob : public QObject {
    Q_OBJECT
public:
    explicit RestoreJob(QObject* parent = nullptr);
    // Cancels the restore and waits for its thread.
    ~RestoreJob() override;
    RestoreJob(const RestoreJob&) = delete;
    RestoreJob& operator=(const RestoreJob&) = delete;

    // False when the job was started before: a job runs once.
    bool start(const RestoreOptions& options);
    void cancel();
    bool isRunning() const;
    // Serves the calling thread's events until finished() was emitted, or
    // msecs (-1: no limit) passed; false then.
    bool waitForFinished(int msecs = -1);
    // Valid once finished() was emitted.
    const RestoreResult& result() const;

Q_SIGNALS:
    void progress(qint64 files, qint64 bytes, const QString& current);
    void problem(const QString& text);
    void finished();

private:
    struct Private;
    std::unique_ptr<Private> d;
};
