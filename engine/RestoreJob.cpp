/*
 * Runs a restore on a thread of its own and hands its reports back to the job's thread as queued
 * calls. Forwarder is the observer the worker gives to RunRestore: it drops progress reports that
 * come within 10 ms of the last one sent, and posts each remaining report with a QPointer so a job
 * destroyed meanwhile ignores it. The result is posted after the restore returns, so finished()
 * comes after every progress and problem signal. cancel() and the destructor set the shared cancel
 * flag, and the destructor then waits for the thread.
 */
#include "engine/RestoreJob.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QPointer>
#include <QThread>
#include <QTimer>

namespace {

// Passes the restore's reports to the job's thread.
class Forwarder : public RestoreObserver {
public:
    explicit Forwarder(RestoreJob* job) : job_(job) { timer_.start(); }

    void progress(qint64 files, qint64 bytes, const QByteArray& native) override
    {
        // The timer starts at construction: reports at 4 ms and 12 ms send only the second, which
        // restarts the timer.
        if (timer_.elapsed() < 10)
            return;
        timer_.restart();
        // Decoded on the worker thread and captured by value, so the queued call keeps its own
        // copy.
        const QString current = QFile::decodeName(native);
        QPointer<RestoreJob> job = job_;
        QMetaObject::invokeMethod(
            job_, [job, files, bytes, current] {
                if (job)
                    Q_EMIT job->progress(files, bytes, current);
            },
            Qt::QueuedConnection);
    }

    void problem(const QString& text) override
    {
        QPointer<RestoreJob> job = job_;
        QMetaObject::invokeMethod(
            job_, [job, text] {
                if (job)
                    Q_EMIT job->problem(text);
            },
            Qt::QueuedConnection);
    }

private:
    RestoreJob* job_;
    QElapsedTimer timer_;
};

}  // namespace

struct RestoreJob::Private {
    RunControl control;
    std::unique_ptr<QThread> worker;
    RestoreResult result;
    bool finished = false;
};

RestoreJob::RestoreJob(QObject* parent) : QObject(parent), d(std::make_unique<Private>()) {}

RestoreJob::~RestoreJob()
{
    if (d->worker) {
        d->control.cancelRequested = true;
        d->worker->wait();
    }
}

bool RestoreJob::start(const RestoreOptions& options)
{
    if (d->worker)
        return false;
    Private* p = d.get();
    d->worker.reset(QThread::create([this, p, options] {
        Forwarder forward(this);
        const RestoreResult result = RunRestore(options, p->control, &forward);
        // After every report of the restore, on the job's thread.
        QPointer<RestoreJob> job = this;
        QMetaObject::invokeMethod(
            this, [job, p, result] {
                // The job, and Private with it, may be gone by the time this runs; p is touched
                // only after the check.
                if (!job)
                    return;
                p->result = result;
                p->finished = true;
                Q_EMIT job->finished();
            },
            Qt::QueuedConnection);
    }));
    d->worker->start();
    return true;
}

void RestoreJob::cancel()
{
    d->control.cancelRequested = true;
}

bool RestoreJob::isRunning() const
{
    // finished turns true only in the queued call, so this stays true until the owner's thread has
    // handled it, even after the worker returned.
    return d->worker && !d->finished;
}

bool RestoreJob::waitForFinished(int msecs)
{
    // With no worker, nothing would end the loop; returns at once.
    if (d->finished || !d->worker)
        return d->finished;
    QEventLoop loop;
    const QMetaObject::Connection done = connect(this, &RestoreJob::finished, &loop, &QEventLoop::quit);
    QTimer limit;
    if (msecs >= 0) {
        limit.setSingleShot(true);
        connect(&limit, &QTimer::timeout, &loop, &QEventLoop::quit);
        limit.start(msecs);
    }
    loop.exec();
    disconnect(done);
    return d->finished;
}

const RestoreResult& RestoreJob::result() const
{
    return d->result;
}
