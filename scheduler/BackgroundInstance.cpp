#include "scheduler/BackgroundInstance.h"

#include "core/AppState.h"
#include "core/Messages.h"
#include "core/QvError.h"
#include "core/Registry.h"
#include "scheduler/LogonStart.h"
#include "core/Translate.h"
#include "engine/BackupJob.h"
#include "fs/Destinations.h"
#include "notify/MessageStore.h"
#include "scheduler/AutoBackupTable.h"
#include "scheduler/BackgroundLink.h"
#include "scheduler/SessionEnd.h"
#include "scheduler/SystemSources.h"
#include "scheduler/VolumeWatcher.h"
#include "scheduler/WebCheck.h"
#include "storage/ProgramTables.h"
#include "storage/TaskDocument.h"

#include <QCoreApplication>
#include <QMetaMethod>
#include <QMutex>
#include <QMutexLocker>
#include <QTimer>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <deque>

// The runs of the instance: one task after the other, each a job. A task
// that becomes due while another runs waits in the queue.
struct BackgroundInstance::Runs {
    mutable QMutex mutex;
    std::deque<AutoBackupStart> queue;  // guarded by mutex
    bool active = false;                // guarded by mutex
    QString current;                    // guarded by mutex
    std::unique_ptr<BackupJob> job;     // the run in progress (this thread only)
};

namespace {

std::atomic<bool> stopRequested{false};

void requestStop(int)
{
    stopRequested = true;
}

void say(const QString& text)
{
    std::fprintf(stderr, "tessaryn: %s\n", text.toLocal8Bit().constData());
}

// The task of a rule that moves its destinations to the medium with the
// rule's label: read from its file, its destinations moved. False when it
// cannot be read or moved (said).
bool RetargetedTask(const AutoBackupStart& s, TaskSnapshot& task)
{
    try {
        if (!ReadTaskFile(s.file, task.table))
            return false;
        task.path = s.file;
        subAdjustDestPath(s.retargetTo, task.table);
        return true;
    } catch (const QvError& e) {
        fctShowMessage(e.description(), Msg::OKOnly | Msg::Critical);
        return false;
    }
}

}  // namespace

BackgroundInstance::BackgroundInstance(QObject* parent) : QObject(parent), runs_(std::make_unique<Runs>()) {}

BackgroundInstance::~BackgroundInstance()
{
    stop();
}

void BackgroundInstance::overrideEnvironment(const SchedulerEnvironment& env)
{
    overrides_ = env;
}

bool BackgroundInstance::busy() const
{
    QMutexLocker lock(&runs_->mutex);
    return runs_->active || !runs_->queue.empty();
}

QString BackgroundInstance::currentTask() const
{
    QMutexLocker lock(&runs_->mutex);
    return runs_->current;
}

void BackgroundInstance::cancelRun()
{
    if (runs_->job)
        runs_->job->cancel();
}

void BackgroundInstance::pauseRun(const QDateTime& until)
{
    if (runs_->job)
        runs_->job->pause(until);
}

bool BackgroundInstance::start(bool stayResident, const QList<AutoBackupStart>& runNow)
{
    stayResident_ = stayResident;
    gblnUnattended = true;

    SchedulerEnvironment env;
    env.now = [] { return QDateTime::currentDateTime(); };
    idle_ = std::make_unique<IdleWatch>();
    env.startIdleWatch = [this] { idle_->start(); };
    env.idleMilliseconds = [this] { return idle_->fctIdleMilliseconds(); };
    env.networkAlive = [] { return fctIsNetworkAlive(); };
    env.webReachable = [] { return fctCheckWebConnection(); };
    env.volumeLabel = [](const QString& mountPoint) { return VolumeLabel(mountPoint); };
    env.run = [this](const AutoBackupStart& s) {
        QMutexLocker lock(&runs_->mutex);
        runs_->queue.push_back(s);
        if (runs_->active)
            return;
        runs_->active = true;
        // The run starts from the event loop, not inside the tick.
        QMetaObject::invokeMethod(this, [this] { startNextRun(); }, Qt::QueuedConnection);
    };
    env.busy = [this] { return busy(); };
    env.catchUp = [this](const QList<qint32>& ids) {
        if (isSignalConnected(QMetaMethod::fromSignal(&BackgroundInstance::catchUpRequested)))
            Q_EMIT catchUpRequested(ids);
        else
            scheduler_->runRules(ids);  // nobody to ask: missed runs are made up at once
    };
    env.warningCount = [] { return MessageCentre().mlngAnzahlWarnungen(); };
    env.resetWarnings = [] { MessageCentre().setAnzahlWarnungen(0); };
    env.confirmSessionEnd = [](int kind) {
        const QString question = kind == 8
                                     ? fctTranslate(QStringLiteral("Möchten Sie den Computer jetzt herunterfahren?"))
                                     : fctTranslate(QStringLiteral("Möchten Sie die Sitzung jetzt beenden?"));
        return fctShowMessage(question, Msg::YesNo | Msg::Question, {}, {}, {}, Msg::Yes) == Msg::Yes;
    };
    env.afterReload = [this] { followRules(); };
    env.endSession = [this](int kind) {
        if (sessionEnd_)
            sessionEnd_->releaseInhibitor();
        subExitWindows(kind);
        Q_EMIT finished();
    };

    // What the caller replaced.
    const SchedulerEnvironment& o = overrides_;
    if (o.now) env.now = o.now;
    if (o.idleMilliseconds) env.idleMilliseconds = o.idleMilliseconds;
    if (o.networkAlive) env.networkAlive = o.networkAlive;
    if (o.webReachable) env.webReachable = o.webReachable;
    if (o.volumeLabel) env.volumeLabel = o.volumeLabel;
    if (o.run) env.run = o.run;
    if (o.catchUp) env.catchUp = o.catchUp;
    if (o.startIdleWatch) env.startIdleWatch = o.startIdleWatch;
    if (o.busy) env.busy = o.busy;
    if (o.warningCount) env.warningCount = o.warningCount;
    if (o.resetWarnings) env.resetWarnings = o.resetWarnings;
    if (o.confirmSessionEnd) env.confirmSessionEnd = o.confirmSessionEnd;
    if (o.endSession) env.endSession = o.endSession;
    if (o.processEvents) env.processEvents = o.processEvents;
    if (o.afterReload) env.afterReload = o.afterReload;
    scheduler_ = std::make_unique<AutoBackupScheduler>(env);

    if (stayResident) {
        link_ = std::make_unique<BackgroundLinkServer>([this] {
            return scheduler_->subReloadAutoBackups();
        });
        if (!link_->listen()) {
            link_.reset();
            say(fctTranslate(QStringLiteral("Die automatischen Sicherungen werden bereits von einem anderen Prozess "
                                            "ausgeführt.")));
            return false;
        }
        timer_ = new QTimer(this);
        timer_->setInterval(1000);
        connect(timer_, &QTimer::timeout, this, [this] { scheduler_->tick(); });
        timer_->start();

        // The end of the session: the rules that run before it hold it.
        sessionEnd_ = std::make_unique<SessionEndMonitor>();
        connect(sessionEnd_.get(), &SessionEndMonitor::sessionEnding, this, [this](int kind) {
            if (!scheduler_->querySessionEnd(kind))
                sessionEnd_->holdInhibitor();
        });
        sessionEnd_->start();
        followRules();
    }
    for (const AutoBackupStart& s : runNow)
        env.run(s);
    if (!stayResident && !busy())
        QTimer::singleShot(0, this, [this] { Q_EMIT finished(); });
    return true;
}

void BackgroundInstance::followRules()
{
    bool beforeLogoff = false;
    cRecordset rows = AutoBackupTable().Clone();
    for (rows.MoveFirst(); !rows.Eof(); rows.MoveNext())
        if (rows.Fields(QStringLiteral("Modus")).toInt() == AutoBackupKind::BeforeLogoff)
            beforeLogoff = true;
    gblnSessionEndBackup = beforeLogoff;
    if (sessionEnd_)
        sessionEnd_->refresh();

    // Media rules need the volume watcher.
    if (scheduler_->hasMediumRules() && !volumes_) {
        volumes_ = std::make_unique<VolumeWatcher>();
        connect(volumes_.get(), &VolumeWatcher::volumeMounted, this,
                [this](const QString& mountPoint) { scheduler_->volumeMounted(mountPoint); });
        volumes_->start();
    }
}

void BackgroundInstance::startNextRun()
{
    // The queue was filled when the run was asked for, or checked at the
    // end of the last one; only stop() may have emptied it meanwhile.
    AutoBackupStart next;
    {
        QMutexLocker lock(&runs_->mutex);
        if (runs_->queue.empty()) {
            runs_->active = false;
            return;
        }
        next = runs_->queue.front();
        runs_->queue.pop_front();
        runs_->current = next.file;
    }
    Q_EMIT runStarted(next.file);

    auto job = std::make_unique<BackupJob>();
    // Every message of a run goes to standard error, as with /start.
    ReportOnConsole(*job);
    FeedMessageCentre(*job);
    connect(job.get(), &BackupJob::finished, this, [this, next](const RunResult& r) { jobEnded(next, r); });
    if (next.retargetTo.isEmpty()) {
        Q_EMIT jobStarted(job.get());
        job->start(next.file);
    } else {
        TaskSnapshot task;
        if (!RetargetedTask(next, task)) {
            RunResult failed;
            failed.errors = 1;
            QMetaObject::invokeMethod(this, [this, next, failed] { jobEnded(next, failed); }, Qt::QueuedConnection);
            return;
        }
        Q_EMIT jobStarted(job.get());
        job->start(std::move(task));
    }
    runs_->job = std::move(job);
}

void BackgroundInstance::jobEnded(const AutoBackupStart& s, const RunResult& result)
{
    if (runs_->job)
        runs_->job.release()->deleteLater();  // its own signal called this
    PrintRunEnd(result);
    // Idle again before the end is announced, so that whoever hears of it
    // sees busy() false after the last task.
    bool more;
    {
        QMutexLocker lock(&runs_->mutex);
        more = !runs_->queue.empty();
        if (!more) {
            runs_->active = false;
            runs_->current.clear();
        }
    }
    runEnded(s, result.exitCode(), result.protocolPath);
    if (more)
        startNextRun();
}

void BackgroundInstance::runEnded(const AutoBackupStart& s, int exitCode, const QString& protocolPath)
{
    if (scheduler_)
        scheduler_->runFinished(s);
    Q_EMIT runFinished(s.file, exitCode, protocolPath);
    if (!stayResident_ && !busy())
        Q_EMIT finished();
}

void BackgroundInstance::stop()
{
    if (timer_)
        timer_->stop();
    if (link_) {
        link_->close();
        link_.reset();
    }
    if (sessionEnd_) {
        sessionEnd_->stop();
        sessionEnd_.reset();
    }
    if (volumes_) {
        volumes_->stop();
        volumes_.reset();
    }
    {
        QMutexLocker lock(&runs_->mutex);
        runs_->queue.clear();
    }
    // The run in progress is cancelled and waited for; nobody is left to
    // answer its questions.
    runs_->job.reset();
    QMutexLocker lock(&runs_->mutex);
    runs_->active = false;
    runs_->current.clear();
}

void BackgroundInstance::quitByUser()
{
    // The user ended the automatic backups: no start at the next log-on,
    // and the next interactive start offers to switch them on again.
    subUninstallCleanup();
    WriteDword(glngSettingsRoot, SettingsKeyPath(), QStringLiteral("NoSilentBackup"), 1);
    stop();
    Q_EMIT finished();
}

QuitOnTerminationSignal::QuitOnTerminationSignal()
{
    stopRequested = false;
    struct sigaction action {};
    action.sa_handler = requestStop;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGINT, &action, &oldInt_);
    ::sigaction(SIGTERM, &action, &oldTerm_);
    watch_ = std::make_unique<QTimer>();
    watch_->setInterval(100);
    QObject::connect(watch_.get(), &QTimer::timeout, [] {
        if (stopRequested)
            QCoreApplication::quit();
    });
    watch_->start();
}

QuitOnTerminationSignal::~QuitOnTerminationSignal()
{
    watch_.reset();
    ::sigaction(SIGINT, &oldInt_, nullptr);
    ::sigaction(SIGTERM, &oldTerm_, nullptr);
}

int RunBackgroundHeadless(bool stayResident, const QList<AutoBackupStart>& runNow)
{
    BackgroundInstance instance;
    QObject::connect(&instance, &BackgroundInstance::finished, QCoreApplication::instance(),
                     &QCoreApplication::quit, Qt::QueuedConnection);
    QObject::connect(&instance, &BackgroundInstance::runStarted, [](const QString& file) {
        say(fctTranslate(QStringLiteral("Automatische Datensicherung: %1"), {file}));
    });

    const QuitOnTerminationSignal quitOnSignal;

    int code = 0;
    if (instance.start(stayResident, runNow))
        code = QCoreApplication::exec();
    instance.stop();
    return code;
}
