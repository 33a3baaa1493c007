#include "ui/RunController.h"

#include "core/AppState.h"
#include "core/Messages.h"
#include "core/Translate.h"
#include "engine/BackupJob.h"
#include "engine/RunTexts.h"
#include "engine/ShutDown.h"
#include "notify/MessageStore.h"
#include "ui/RunDialogs.h"
#include "ui/RunStatusPanel.h"
#include "ui/UiInteraction.h"
#include "ui/frmMessages.h"

#include <QApplication>
#include <QCursor>
#include <QDateTime>
#include <QEventLoop>
#include <QTimer>
#include <QWidget>

namespace {
// How long a closing window waits for a cancelled run.
constexpr int kCloseWaitMs = 3000;
}  // namespace

RunController::RunController(QWidget* window)
    : QObject(window), window_(window), panel_(new RunStatusPanel), interaction_(std::make_unique<UiInteraction>(window))
{
    setObjectName(QStringLiteral("RunController"));
}

RunController::~RunController()
{
    if (job_) {
        // Nobody answers any more: the run is cancelled and its thread ends.
        job_->detachInteraction();
        job_->cancel();
        job_->resume();
        delete job_;
    }
    // A page that no window took is ours.
    if (panel_ && !panel_->parent())
        delete panel_;
}

QWidget* RunController::statusPanel()
{
    return panel_;
}

bool RunController::running() const
{
    return job_ != nullptr;
}

bool RunController::refuseSecondRun()
{
    if (!job_)
        return false;
    fctShowMessage(fctTranslate(QStringLiteral("Es wird bereits eine Sicherung durchgeführt!")), Msg::OKOnly);
    return true;
}

void RunController::startOrPause()
{
    if (!job_) {
        start(Purpose::Backup);
        return;
    }
    if (pauseDialog_)
        return;
    // The run waits while the dialog is open.
    QPointer<BackupJob> job = job_;
    job->pause();
    auto* dialog = new frmPauseBackup(window_);
    pauseDialog_ = dialog;
    QPointer<frmPauseBackup> guard(dialog);
    dialog->exec();
    if (!guard) {
        if (job)
            job->resume();
        return;
    }
    const frmPauseBackup::Choice choice = dialog->choice();
    const QDateTime until = dialog->continueAt(QDateTime::currentDateTime());
    delete dialog;
    if (!job)
        return;
    if (choice == frmPauseBackup::Choice::Cancel) {
        job->cancel();
        job->resume();
    } else if (choice == frmPauseBackup::Choice::Continue) {
        job->resume();
    } else {
        job->pause(until);
    }
}

void RunController::startAndShutDown()
{
    if (refuseSecondRun())
        return;
    if (!PrepareBackupAndShutDown())
        return;
    start(Purpose::ShutDown);
}

void RunController::calculateSize()
{
    if (refuseSecondRun())
        return;
    start(Purpose::SizeCount);
}

void RunController::start(Purpose purpose)
{
    purpose_ = purpose;
    closeWhenEnded_ = false;
    job_ = new BackupJob(this);
    job_->setObjectName(QStringLiteral("BackupJob"));
    job_->setInteraction(interaction_.get(), window_ ? static_cast<QObject*>(window_.data()) : this);
    if (purpose == Purpose::SizeCount) {
        // The result goes into the message centre while the centre still
        // knows the run as a size count.
        connect(job_, &BackupJob::finished, this, [this](const RunResult& r) {
            if (r.cancelled)
                return;
            RunMessage m;
            m.time = QDateTime::currentDateTime();
            m.text = m.entryText
                = fctTranslate(QStringLiteral("Die Sicherung benötigt %1 an Speicherplatz."), {FormatSize(r.totalSize)});
            m.symbol = RunMessage::Symbol::Information;
            m.backupItem = gsTaskPath;
            MessageCentre().addRunMessage(m);
        });
        auto* dialog = new frmCalculateDiskSpace(window_);
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        dialog->setWindowModality(Qt::WindowModal);
        sizeDialog_ = dialog;
        connect(job_, &BackupJob::sizeCounted, dialog, &frmCalculateDiskSpace::setTotal);
        QPointer<BackupJob> job = job_;
        connect(dialog, &QDialog::rejected, this, [job] {
            if (job)
                job->cancel();
        });
        QApplication::setOverrideCursor(Qt::WaitCursor);
        dialog->show();
    }
    FeedMessageCentre(*job_);
    connect(job_, &BackupJob::message, this, &RunController::runMessage);
    // The message centre's stop button cancels this run, once confirmed.
    MessageCentreWindow()->setStopHandler([job = QPointer<BackupJob>(job_)] {
        if (job)
            job->cancel();
    });
    panel_->attach(job_);
    connect(job_, &BackupJob::finished, this, &RunController::ended);
    const bool sizeCount = purpose == Purpose::SizeCount;
    job_->start(purpose == Purpose::ShutDown ? gsTaskPath : QString(), sizeCount ? RunKind::SizeCount : RunKind::Backup);
    Q_EMIT runStarted();
}

void RunController::ended(const RunResult& result)
{
    BackupJob* job = job_;
    job_ = nullptr;
    // "Welche Dateien wurden gesichert?" of the message centre.
    if (purpose_ != Purpose::SizeCount)
        SetStoredFilesOfLastRun(result);
    if (frmMessages* centre = MessageCentreWindow())
        centre->setStopHandler({});
    // Called from the job's own signal.
    job->deleteLater();
    if (pauseDialog_)
        pauseDialog_->reject();
    if (purpose_ == Purpose::SizeCount) {
        QApplication::restoreOverrideCursor();
        if (sizeDialog_) {
            // Closed by the program: no cancel.
            sizeDialog_->disconnect(this);
            sizeDialog_->close();
        }
    }
    Q_EMIT runEnded(result);
    if (closeWhenEnded_) {
        closeWhenEnded_ = false;
        if (window_)
            window_->close();
        return;
    }
    if (purpose_ == Purpose::ShutDown)
        ShutDownAfterRun(result.exitCode());
}

bool RunController::cancelForClose()
{
    if (!job_)
        return true;
    QPointer<BackupJob> job = job_;
    // A question on screen, and every later one, gets its default answer.
    job->detachInteraction();
    if (pauseDialog_)
        pauseDialog_->reject();
    job->cancel();
    job->resume();
    // The job is deleted soon after its end: the wait watches this object.
    QEventLoop loop;
    connect(this, &RunController::runEnded, &loop, &QEventLoop::quit);
    QTimer::singleShot(kCloseWaitMs, &loop, &QEventLoop::quit);
    if (job_)
        loop.exec();
    if (!job_)
        return true;
    // Still finishing a file: the window closes once the run has ended.
    closeWhenEnded_ = true;
    return false;
}
