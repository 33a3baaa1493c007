/*
 * Runs a backup on a worker thread and turns the run's callbacks into Qt signals on the job's
 * thread. Private is the RunObserver of its BackupRun. Status and progress values are merged per
 * channel under a mutex and emitted at most once every 10 ms. Messages and element events are
 * queued one by one, in order. Questions from the run go through a QuestionGate, which blocks the
 * worker until the owner's thread answers or the gate is detached. When the worker ends it queues
 * runEnded, which sends out every pending channel before finished() is emitted; the free functions
 * connect a job to the message centre or to standard error.
 */
#include "engine/BackupJob.h"

#include "core/AppState.h"
#include "core/Processes.h"
#include "core/Translate.h"
#include "core/StopSignals.h"
#include "engine/BackupRun.h"
#include "notify/MessageStore.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileInfo>
#include <QMutex>
#include <QThread>
#include <QTimer>
#include <QWaitCondition>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <functional>
#include <optional>
#include <unistd.h>

// Errors come first: a run with 3 errors and 5 failed files returns 1, not 2.
int RunResult::exitCode() const
{
    if (errors > 0)
        return 1;
    if (failedFiles > 0 || warnings > 0)
        return 2;
    return 0;
}

namespace {

// The questions of a run. Bound to the run's thread, it hands each question
// to the interaction on the owner's thread and waits for the answer; once
// detached, it answers at once with the question's default, and a question
// still waiting gets its default too. Nothing the owner's thread does can
// then keep the run waiting.
class QuestionGate : public Interaction {
public:
    // The shared state is held by shared_ptr, so a question already queued keeps its mutex and
    // flags alive even if the gate goes first.
    QuestionGate() : s_(std::make_shared<Shared>()) {}

    // interaction null: the process-wide one. Asked on the thread of
    // context. Call on the thread the gate was made on.
    void attach(Interaction* interaction, QObject* context)
    {
        // The questions are delivered to an object of their own, so that
        // neither the owner nor the job may go while one of them is shown.
        auto* asker = new QObject;
        // Objects that live on the context's thread run queued invocations there, so every
        // question is asked on that thread.
        asker->moveToThread(context->thread());
        // Target and asker change under the mutex, so an ask on the worker thread sees either the
        // old pair or the new one, never a mix.
        QMutexLocker lock(&s_->mutex);
        s_->target = interaction;
        if (s_->asker)
            s_->asker->deleteLater();
        s_->asker = asker;
    }
    void detach()
    {
        QMutexLocker lock(&s_->mutex);
        // A waiting ask wakes, sees detached in its loop condition and returns its fallback; a
        // question still queued sees the flag and returns without asking.
        s_->detached = true;
        s_->answered.wakeAll();
    }

    Msg::Answer messageBox(const QString& text, int buttons, const QString& title, Msg::Answer defaultAnswer) override
    {
        // The default is both the fallback when nobody answers and the preset passed to the real
        // dialog.
        return ask<Msg::Answer>(defaultAnswer,
                                [=](Interaction& i) { return i.messageBox(text, buttons, title, defaultAnswer); });
    }
    QString chooseFile(const FileRequest& request) override
    {
        return ask<QString>({}, [=](Interaction& i) { return i.chooseFile(request); });
    }
    CancelAnswer cancelBackupQuestion(const QString& file) override
    {
        return ask<CancelAnswer>(CancelAnswer::FinishThenStop,
                                 [=](Interaction& i) { return i.cancelBackupQuestion(file); });
    }
    DriveFullAnswer driveFullQuestion(const QString& file, const QString& drive) override
    {
        return ask<DriveFullAnswer>(DriveFullAnswer::Stop,
                                    [=](Interaction& i) { return i.driveFullQuestion(file, drive); });
    }
    QString inputBox(const QString& prompt, const QString& title, const QString& preset) override
    {
        return ask<QString>({}, [=](Interaction& i) { return i.inputBox(prompt, title, preset); });
    }
    bool encryptionPasswordNeeded() override
    {
        return ask<bool>(false, [](Interaction& i) { return i.encryptionPasswordNeeded(); });
    }
    bool trustCertificate(const QString& host, const QString& fingerprint, const QString& subject) override
    {
        return ask<bool>(false, [=](Interaction& i) { return i.trustCertificate(host, fingerprint, subject); });
    }
    bool ftpAccountWizard() override
    {
        return ask<bool>(false, [](Interaction& i) { return i.ftpAccountWizard(); });
    }
    // Printing needs nobody to answer: without the owner the process's
    // printer prints.
    QString printProtocol(const QString& protocolPath) override
    {
        // The optional tells "asked, and got a reason" apart from the nullopt fallback; only the
        // fallback prints through the process-wide hook.
        const std::optional<QString> reason = ask<std::optional<QString>>(
            std::nullopt, [=](Interaction& i) { return std::optional<QString>(i.printProtocol(protocolPath)); });
        return reason ? *reason : PrintWithProtocolPrintHook(protocolPath);
    }

private:
    struct Shared {
        ~Shared()
        {
            if (asker)
                asker->deleteLater();
        }
        QMutex mutex;
        QWaitCondition answered;
        bool detached = false;
        Interaction* target = nullptr;
        QObject* asker = nullptr;
    };

    // Posts the question to the asker's thread and sleeps on the condition, which releases the
    // mutex while it waits. It returns the fallback at once when detached, when there is no asker,
    // or when posting fails. The answer lives in a shared_ptr, so an answer that comes after a
    // detach is stored there and dropped.
    template <typename T>
    T ask(T fallback, std::function<T(Interaction&)> question)
    {
        struct Answer {
            bool given = false;
            T value;
        };
        auto answer = std::make_shared<Answer>();
        std::shared_ptr<Shared> s = s_;
        QMutexLocker lock(&s->mutex);
        if (s->detached || !s->asker)
            return fallback;
        const bool posted = QMetaObject::invokeMethod(
            s->asker,
            [s, answer, question] {
                // The mutex is released before the question runs, so a dialog that stays open does
                // not block attach, detach or other asks.
                Interaction* target;
                {
                    QMutexLocker l(&s->mutex);
                    if (s->detached)
                        return;
                    target = s->target;
                }
                // With no target set, the process-wide interaction answers.
                T value = question(target ? *target : CurrentInteraction());
                QMutexLocker l(&s->mutex);
                answer->value = std::move(value);
                answer->given = true;
                s->answered.wakeAll();
            },
            Qt::QueuedConnection);
        while (posted && !answer->given && !s->detached)
            s->answered.wait(&s->mutex);
        return answer->given ? answer->value : fallback;
    }

    std::shared_ptr<Shared> s_;
};

// What the run reports, by channel. The run's thread keeps the latest value
// of each channel and posts a delivery only when none is pending; the
// owner's thread emits at most one signal per channel every 10 ms, always
// with the latest value.
enum Channel {
    StatusChannel,
    FileStatusChannel,
    ProgressChannel,
    CopyChannel,
    FtpChannel,
    ZipChannel,
    CheckedChannel,
    SizeChannel,
    ChannelCount
};

// The two text channels use text; the numeric ones use a, b and c in signal order, and unused
// fields stay 0.
struct ChannelValue {
    QString text;
    qint64 a = 0, b = 0, c = 0;
};

// 10 ms in nanoseconds, the unit of QElapsedTimer::nsecsElapsed.
constexpr qint64 kChannelIntervalNs = 10'000'000;

}  // namespace

struct BackupJob::Private : RunObserver {
    // Private itself is the observer handed to the run, so every callback of the run lands in the
    // methods below.
    explicit Private(BackupJob* job) : q(job), run(this) {}

    // On the run's thread.
    void status(const QString& text) override { post(StatusChannel, {text}); }
    void fileStatus(const QString& text) override { post(FileStatusChannel, {text}); }
    void progress(qint64 done, qint64 expected, qint64 backedUp) override
    {
        post(ProgressChannel, {{}, done, expected, backedUp});
    }
    void copyProgress(qint64 done, qint64 total) override { post(CopyChannel, {{}, done, total}); }
    void ftpProgress(qint64 done, qint64 total) override { post(FtpChannel, {{}, done, total}); }
    void zipProgress(qint64 done, qint64 total) override { post(ZipChannel, {{}, done, total}); }
    void bytesChecked(qint64 total) override { post(CheckedChannel, {{}, total}); }
    void sizeCounted(qint64 total) override { post(SizeChannel, {{}, total}); }
    // Messages are never merged: each one is queued by itself, so the owner gets all of them in
    // order.
    void message(const RunMessage& m) override
    {
        BackupJob* job = q;
        QMetaObject::invokeMethod(job, [job, m] { Q_EMIT job->message(m); }, Qt::QueuedConnection);
    }
    // Rare and in order: passed on as they come.
    void elementStarted(int number, int count) override
    {
        BackupJob* job = q;
        QMetaObject::invokeMethod(job, [job, number, count] { Q_EMIT job->elementStarted(number, count); },
                                  Qt::QueuedConnection);
    }
    void elementPaths(const QString& source, const QString& destination) override
    {
        BackupJob* job = q;
        QMetaObject::invokeMethod(
            job, [job, source, destination] { Q_EMIT job->elementPaths(source, destination); }, Qt::QueuedConnection);
    }
    void verifying() override
    {
        BackupJob* job = q;
        QMetaObject::invokeMethod(job, [job] { Q_EMIT job->verifying(); }, Qt::QueuedConnection);
    }

    // Example: three progress posts arrive before the owner's thread runs deliver. The first sets
    // pending and queues deliver. The second and third only overwrite latest. The single deliver
    // then emits the third value, and pending stays true until emitChannel clears it.
    void post(Channel channel, ChannelValue value)
    {
        bool deliver;
        {
            QMutexLocker lock(&channelMutex);
            latest[channel] = std::move(value);
            deliver = !pending[channel];
            pending[channel] = true;
        }
        if (deliver) {
            BackupJob* job = q;
            QMetaObject::invokeMethod(job, [job, channel] { job->d->deliver(channel); }, Qt::QueuedConnection);
        }
    }

    // On the owner's thread.
    void deliver(Channel channel)
    {
        // An armed timer will call deliver again, so this call would add nothing.
        if (timerArmed[channel])
            return;
        // A timer that never started means the channel never emitted, so the interval counts as
        // passed and the first value goes out at once.
        const qint64 since = lastEmit[channel].isValid() ? lastEmit[channel].nsecsElapsed() : kChannelIntervalNs;
        if (since >= kChannelIntervalNs) {
            emitChannel(channel);
            return;
        }
        timerArmed[channel] = true;
        // Rounds the rest of the interval up to whole ms: 3,500,000 ns passed gives (6,500,000 +
        // 999,999) / 1,000,000 = 7 ms, never less than the interval needs.
        const int wait = int((kChannelIntervalNs - since + 999'999) / 1'000'000);
        // The timer's context is the job, so the timer is dropped if the job is destroyed first.
        QTimer::singleShot(wait, Qt::PreciseTimer, q, [this, channel] {
            timerArmed[channel] = false;
            deliver(channel);
        });
    }

    void emitChannel(Channel channel)
    {
        ChannelValue v;
        {
            QMutexLocker lock(&channelMutex);
            // A channel already emitted has nothing pending; runEnded calls deliver on every
            // channel, and this stops it from emitting stale values again.
            if (!pending[channel])
                return;
            v = latest[channel];
            pending[channel] = false;
        }
        // The clock restarts before the emit, so a deliver caused by a slot connected to this
        // signal still waits out the interval.
        lastEmit[channel].start();
        switch (channel) {
        case StatusChannel: Q_EMIT q->statusChanged(v.text); break;
        case FileStatusChannel: Q_EMIT q->fileStatusChanged(v.text); break;
        case ProgressChannel: Q_EMIT q->progress(v.a, v.b, v.c); break;
        case CopyChannel: Q_EMIT q->copyProgress(v.a, v.b); break;
        case FtpChannel: Q_EMIT q->ftpProgress(v.a, v.b); break;
        case ZipChannel: Q_EMIT q->zipProgress(v.a, v.b); break;
        case CheckedChannel: Q_EMIT q->bytesChecked(v.a); break;
        case SizeChannel: Q_EMIT q->sizeCounted(v.a); break;
        case ChannelCount: break;
        }
        // While ending, any emission may have cleared the last pending channel.
        if (ending)
            finishWhenDelivered();
    }

    // The run's thread is done: the last values go out (each channel keeps
    // its 10 ms), then the end.
    void runEnded(const RunResult& r)
    {
        // ending is set before the channels are delivered, so channels that are held back by their
        // timers still finish the job when they emit later.
        result = r;
        ending = true;
        for (int c = 0; c < ChannelCount; ++c)
            deliver(Channel(c));
        finishWhenDelivered();
    }

    void finishWhenDelivered()
    {
        // Called from runEnded and from each later emission, so this flag stops finished() from
        // being emitted twice.
        if (finished)
            return;
        {
            QMutexLocker lock(&channelMutex);
            for (bool p : pending)
                if (p)
                    return;
        }
        finished = true;
        // The worker's lambda queued runEnded as its last step; joining here means the thread has
        // ended by the time finished() is seen.
        if (worker)
            worker->wait();
        Q_EMIT q->finished(result);
    }

    bool startRun(const QString& taskFile, std::optional<TaskSnapshot> snapshot, RunKind runKind)
    {
        // worker is never reset, so a second start on the same job returns false.
        if (worker)
            return false;
        kind = runKind;
        file = taskFile;
        task = std::move(snapshot);
        // Emitted on the caller's thread before the thread exists, so its slots run before any
        // message of the run.
        Q_EMIT q->started();
        worker.reset(QThread::create([this] {
            // While this object lives, the gate answers the run's questions on this thread.
            const ThreadInteraction bound(&gate);
            if (task)
                run.runTask(std::move(*task), kind);
            else
                run.subMakeBackupNow(file, kind);
            const RunResult r = run.result();
            BackupJob* job = q;
            // The result is copied into the queued call, so runEnded reads it on the owner's
            // thread without touching the run.
            QMetaObject::invokeMethod(job, [job, r] { job->d->runEnded(r); }, Qt::QueuedConnection);
        }));
        worker->setObjectName(QStringLiteral("BackupJob"));
        worker->start();
        return true;
    }

    BackupJob* q;
    QuestionGate gate;
    BackupRun run;
    std::unique_ptr<QThread> worker;
    RunKind kind = RunKind::Backup;
    QString file;
    std::optional<TaskSnapshot> task;
    RunResult result;
    // ending and finished are touched only on the owner's thread.
    bool ending = false;
    bool finished = false;
    // The connection to the current owner's destroyed signal; it is replaced on each
    // setInteraction.
    QMetaObject::Connection ownerGone;

    // The mutex guards latest and pending, which both threads use.
    QMutex channelMutex;
    ChannelValue latest[ChannelCount];
    bool pending[ChannelCount] = {};
    // The owner's thread only.
    QElapsedTimer lastEmit[ChannelCount];
    bool timerArmed[ChannelCount] = {};
};

// Until setInteraction, the gate asks the process-wide interaction on the job's own thread.
BackupJob::BackupJob(QObject* parent) : QObject(parent), d(std::make_unique<Private>(this))
{
    qRegisterMetaType<RunResult>();
    qRegisterMetaType<RunMessage>();
    d->gate.attach(nullptr, this);
}

BackupJob::~BackupJob()
{
    // Detaching first frees a run that waits on a question; otherwise the wait below could wait on
    // an ask that never returns.
    detachInteraction();
    if (d->worker) {
        d->run.subCancelBackup();
        d->worker->wait();
    }
}

void BackupJob::setInteraction(Interaction* interaction, QObject* owner)
{
    // Drops the old owner's link, so its later destruction cannot detach the new interaction.
    QObject::disconnect(d->ownerGone);
    d->gate.attach(interaction, owner ? owner : this);
    if (owner && owner != this) {
        QuestionGate* gate = &d->gate;
        // A direct connection detaches at once, on whichever thread destroys the owner, before its
        // interaction can be asked again.
        d->ownerGone = connect(owner, &QObject::destroyed, this, [gate] { gate->detach(); }, Qt::DirectConnection);
    }
}

void BackupJob::detachInteraction()
{
    d->gate.detach();
}

bool BackupJob::start(const QString& taskPath, RunKind kind)
{
    if (taskPath.isEmpty())
        return d->startRun({}, OpenTaskSnapshot(), kind);
    return d->startRun(taskPath, std::nullopt, kind);
}

bool BackupJob::start(TaskSnapshot task, RunKind kind)
{
    return d->startRun({}, std::move(task), kind);
}

void BackupJob::setCheckPasswords(const QStringList& passwords)
{
    d->run.state().checkPasswords = passwords;
}

RunKind BackupJob::kind() const
{
    return d->kind;
}

bool BackupJob::isRunning() const
{
    return d->worker && !d->finished;
}

bool BackupJob::isFinished() const
{
    return d->finished;
}

void BackupJob::pause(const QDateTime& until)
{
    // Without an end the pause lasts until resume().
    d->run.subPauseBackup(until.isValid() ? until : QDateTime::currentDateTime().addYears(100));
}

void BackupJob::resume()
{
    d->run.subContinueBackup();
}

void BackupJob::cancel()
{
    d->run.subCancelBackup();
}

bool BackupJob::waitForFinished(int msecs)
{
    // Not started gives false, and already finished gives true, without spinning a loop.
    if (d->finished || !d->worker)
        return d->finished;
    // The nested loop also serves the queued deliveries and timers that lead to finished().
    QEventLoop loop;
    const QMetaObject::Connection done = connect(this, &BackupJob::finished, &loop, &QEventLoop::quit);
    QTimer limit;
    // A negative msecs arms no timer, so only finished() ends the wait.
    if (msecs >= 0) {
        limit.setSingleShot(true);
        connect(&limit, &QTimer::timeout, &loop, &QEventLoop::quit);
        limit.start(msecs);
    }
    loop.exec();
    disconnect(done);
    return d->finished;
}

const RunResult& BackupJob::result() const
{
    return d->result;
}

void FeedMessageCentre(BackupJob& job, MessageStore& centre)
{
    BackupJob* j = &job;
    // kind() is already set: startRun stores it before emitting started.
    QObject::connect(j, &BackupJob::started, j, [j, &centre] {
        centre.setAnzahlWarnungen(0);
        centre.setRunKind(int(j->kind()));
    });
    QObject::connect(j, &BackupJob::message, j, [&centre](const RunMessage& m) { centre.addRunMessage(m); });
    // The centre is captured by reference and must outlive the job; the connections go away when
    // the job does.
    QObject::connect(j, &BackupJob::finished, j, [&centre] { centre.setRunKind(0); });
}

void FeedMessageCentre(BackupJob& job)
{
    FeedMessageCentre(job, MessageCentre());
}

namespace {
// Messages of a run without windows go to standard error; a terminal also
// sees a progress line.
class ConsoleReport : public QObject {
public:
    // Whether stderr is a terminal is checked once; off a terminal only messages and no progress
    // line are printed.
    explicit ConsoleReport(BackupJob* job) : QObject(job), tty_(::isatty(STDERR_FILENO) == 1)
    {
        connect(job, &BackupJob::statusChanged, this, [this](const QString& text) {
            if (!tty_)
                return;
            status_ = text;
            draw();
        });
        connect(job, &BackupJob::progress, this, [this](qint64 done, qint64 expected, qint64 backedUp) {
            if (!tty_)
                return;
            done_ = done;
            expected_ = expected;
            backedUp_ = backedUp;
            const qint64 now = QDateTime::currentMSecsSinceEpoch();
            // Progress redraws the line at most every 100 ms; a status change redraws it at once.
            if (now - lastDraw_ >= 100)
                draw();
        });
        connect(job, &BackupJob::message, this, [this](const RunMessage& m) {
            // Clears the progress line first, so the message starts at the left edge.
            endLine();
            const char* kind = m.symbol == RunMessage::Symbol::Stop          ? "error"
                               : m.symbol == RunMessage::Symbol::Information ? "info"
                                                                              : "warning";
            std::fprintf(stderr, "tessaryn: %s: %s\n", kind, qPrintable(m.text));
        });
        connect(job, &BackupJob::finished, this, [this] { endLine(); });
    }
    ~ConsoleReport() override { endLine(); }

private:
    void draw()
    {
        lastDraw_ = QDateTime::currentMSecsSinceEpoch();
        // Expected is shown as at least done: done 12 with expected 10 shows 12/12.
        QString line = QStringLiteral("%1/%2, %3 ").arg(done_).arg(expected_ > done_ ? expected_ : done_).arg(backedUp_)
                       + fctTranslate(QStringLiteral("gesichert")) + QStringLiteral(" - ") + status_;
        // Long lines keep 97 characters plus "...", 100 in all.
        if (line.size() > 100)
            line = line.left(97) + QStringLiteral("...");
        // Carriage return plus erase-to-end-of-line, so each draw overwrites the one before.
        std::fprintf(stderr, "\r\033[K%s", qPrintable(line));
        drawn_ = true;
    }
    void endLine()
    {
        if (drawn_)
            std::fputs("\r\033[K", stderr);
        drawn_ = false;
    }
    bool tty_;
    bool drawn_ = false;
    QString status_;
    qint64 done_ = 0, expected_ = 0, backedUp_ = 0, lastDraw_ = 0;
};

}  // namespace

void ReportOnConsole(BackupJob& job)
{
    // The job is the report's parent and deletes it; its destructor clears the line.
    new ConsoleReport(&job);
}

void PrintRunEnd(const RunResult& r)
{
    QString line = fctTranslate(QStringLiteral("Fehler: %1"),
                                {r.errors > 0 ? QString::number(r.errors) : fctTranslate(QStringLiteral("Keine"))});
    // Failed files and warnings are added into one number: 2 failed files and 1 warning print 3.
    if (r.failedFiles > 0 || r.warnings > 0)
        line += QStringLiteral(", ")
                + fctTranslate(QStringLiteral("nicht gesicherte Dateien und Warnungen: %1"),
                               {QString::number(r.failedFiles + r.warnings)});
    std::fprintf(stderr, "tessaryn: %s\n", qPrintable(line));
    // Where the protocol is (unless the task deletes it after the run).
    if (!r.protocolPath.isEmpty() && QFileInfo::exists(r.protocolPath))
        std::fprintf(stderr, "tessaryn: %s\n",
                     qPrintable(fctTranslate(QStringLiteral("Protokoll: %1"), {r.protocolPath})));
}

int RunUnattended(const QString& taskPathIn)
{
    const QString taskPath = taskPathIn;
    if (taskPath.isEmpty()) {
        // Nothing named and no last task: there is nothing to back up, and
        // that is no success.
        fctShowMessage(fctTranslate(QStringLiteral("Es ist kein Auftrag angegeben: %1 AUFTRAG /start"),
                                    {OwnExecutableName()}),
                       Msg::OKOnly | Msg::Critical);
        return 1;
    }
    // The job lives on this thread, whose events waitForFinished serves.
    BackupJob job;
    ReportOnConsole(job);
    FeedMessageCentre(job);

    // Ctrl-C, a hang-up or a polite kill ends the run as a cancel: the file
    // being written is finished, the run stops and reports it.
    const StopSignals stopSignals(&job, [&job] { job.cancel(); });

    job.start(taskPath);
    // No limit: returns only once finished() has been emitted.
    job.waitForFinished();

    PrintRunEnd(job.result());
    // Read after finished(), when the result is valid.
    return job.result().exitCode();
}
