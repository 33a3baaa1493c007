/*
 * A small stay-on-top tool window that follows one BackupJob. It shows the job's status text, a
 * percent bar and, during a pause, the time left with a button to resume. attach() wires the job's
 * status, progress and finished signals to the label and bar, and any earlier job is disconnected
 * first. A mouse release anywhere on the window opens a menu that pauses the run for 2 or 5
 * minutes or cancels it. A one-second timer counts the pause down through updatePause(). A user's
 * close only hides the window; closeByProgram() really closes it.
 */
#include "ui/frmBackgroundStatus.h"

#include "core/Translate.h"
#include "core/widgets/TranslateForm.h"
#include "engine/BackupJob.h"
#include "ui/PopupMenu.h"
#include "ui/RunDialogs.h"
#include "ui/RunStatusPanel.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>

// Qt::Tool together with WA_ShowWithoutActivating keeps the window from taking focus away from the
// user's work.
frmBackgroundStatus::frmBackgroundStatus(QWidget* parent) : QWidget(parent, Qt::Tool | Qt::WindowStaysOnTopHint)
{
    setObjectName(QStringLiteral("frmSilentBackup"));
    setWindowTitle(QStringLiteral("%Productname%"));
    setAttribute(Qt::WA_ShowWithoutActivating);
    auto* layout = new QVBoxLayout(this);
    lblSilentBackup_ = new QLabel(this);
    lblSilentBackup_->setObjectName(QStringLiteral("lblSilentBackup"));
    lblSilentBackup_->setTextFormat(Qt::PlainText);
    // An Ignored horizontal policy stops a long status from widening the fixed-width window.
    // FitStatusText shortens it instead.
    lblSilentBackup_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    ProgressBar_ = new QProgressBar(this);
    ProgressBar_->setObjectName(QStringLiteral("ProgressBar"));
    ProgressBar_->setTextVisible(false);
    ProgressBar_->setRange(0, 100);
    ProgressBar_->setValue(0);
    ProgressBar_->setAccessibleName(QStringLiteral("Fortschritt der Sicherung"));
    layout->addWidget(lblSilentBackup_);
    layout->addWidget(ProgressBar_);

    picBackupPausiert_ = new QWidget(this);
    picBackupPausiert_->setObjectName(QStringLiteral("picBackupPausiert"));
    auto* pauseRow = new QHBoxLayout(picBackupPausiert_);
    pauseRow->setContentsMargins(0, 0, 0, 0);
    lblBackupPausiert_ = new QLabel(picBackupPausiert_);
    lblBackupPausiert_->setObjectName(QStringLiteral("lblBackupPausiert"));
    lblBackupPausiert_->setWordWrap(true);
    cmdFortfahren_ = new QPushButton(QStringLiteral("Fortfahren"), picBackupPausiert_);
    cmdFortfahren_->setObjectName(QStringLiteral("cmdFortfahren"));
    pauseRow->addWidget(lblBackupPausiert_, 1);
    pauseRow->addWidget(cmdFortfahren_);
    layout->addWidget(picBackupPausiert_);
    picBackupPausiert_->hide();

    // A release of either mouse button over the window, its label or its
    // bar opens the menu.
    lblSilentBackup_->installEventFilter(this);
    ProgressBar_->installEventFilter(this);

    menu_ = new QMenu(this);
    menu_->setObjectName(QStringLiteral("subFormKontextMenu"));
    AddPopupMenuEntries(menu_, ParsePopupMenu(fctTranslate(
                                   QStringLiteral("Backup anhalten für 2 Minuten,Backup anhalten für 5 Minuten,-,Backup abbrechen"))));
    // The indices follow the entries of the translated menu string: 0 and 1 pause, 2 is the "-"
    // separator and 3 cancels.
    const QList<QAction*> actions = menu_->actions();
    connect(actions.value(0), &QAction::triggered, this, [this] { pauseFor(2); });
    connect(actions.value(1), &QAction::triggered, this, [this] { pauseFor(5); });
    cancelSeparator_ = actions.value(2);
    cancelAction_ = actions.value(3);
    connect(cancelAction_, &QAction::triggered, this, &frmBackgroundStatus::askCancel);

    pauseTimer_ = new QTimer(this);
    pauseTimer_->setInterval(1000);
    connect(pauseTimer_, &QTimer::timeout, this, &frmBackgroundStatus::updatePause);
    connect(cmdFortfahren_, &QPushButton::clicked, this, [this] {
        // The pause ends at the run's next look at the clock.
        pausedUntil_ = now();
        if (job_)
            job_->resume();
        updatePause();
    });

    TranslateForm(this);
    setWindowTitle(fctTranslate(QStringLiteral("%Productname%")));
    status_ = fctTranslate(QStringLiteral("Sicherung wird durchgeführt..."));
    lblSilentBackup_->setText(status_);
    // The width is at least 360 pixels or 52 widths of 'x', whichever is larger. For example, an
    // 8-pixel 'x' gives 416.
    const int width = qMax(360, fontMetrics().horizontalAdvance(QLatin1Char('x')) * 52);
    setFixedWidth(width);
}

frmBackgroundStatus::~frmBackgroundStatus() = default;

void frmBackgroundStatus::setClock(std::function<QDateTime()> now)
{
    clock_ = std::move(now);
}

QDateTime frmBackgroundStatus::now() const
{
    return clock_ ? clock_() : QDateTime::currentDateTime();
}

void frmBackgroundStatus::attach(BackupJob* job)
{
    // The old job's signals are cut from this window so they cannot update it any more.
    if (job_)
        job_->disconnect(this);
    job_ = job;
    // Progress and any pause are reset for the new job.
    done_ = expected_ = 0;
    pausedUntil_ = {};
    updatePause();
    if (!job)
        return;
    status_ = fctTranslate(QStringLiteral("Sicherung wird durchgeführt..."));
    showStatus();
    connect(job, &BackupJob::statusChanged, this, [this](const QString& text) {
        status_ = text;
        showStatus();
    });
    connect(job, &BackupJob::progress, this, [this](qint64 done, qint64 expected, qint64) {
        done_ = done;
        expected_ = expected;
        const int value = percent();
        // The bar changes, and progressChanged is emitted, only when the whole percent changes.
        if (ProgressBar_->value() != value) {
            ProgressBar_->setValue(value);
            Q_EMIT progressChanged();
        }
    });
    connect(job, &BackupJob::finished, this, [this] {
        // Clearing job_ hides the cancel entry and ends any pause row.
        job_ = nullptr;
        pausedUntil_ = {};
        updatePause();
    });
}

void frmBackgroundStatus::showStatus()
{
    // A status is treated as a path when it contains '/' and does not end in "...". For example,
    // "Kopiere /home/a/b.txt" counts as a path, while "Sicherung wird durchgeführt..." does not.
    const bool isPath = status_.contains(QLatin1Char('/')) && !status_.endsWith(QLatin1String("..."));
    lblSilentBackup_->setText(
        FitStatusText(status_, lblSilentBackup_->fontMetrics(), lblSilentBackup_->contentsRect().width(), isPath));
    Q_EMIT progressChanged();
}

void frmBackgroundStatus::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // A new width needs the status refitted.
    showStatus();
}

int frmBackgroundStatus::percent() const
{
    // An unknown or zero total gives 0 and avoids a division by zero. done is capped at the total:
    // 150 of 100 gives 100, and 37 of 200 gives 18.
    if (expected_ <= 0)
        return 0;
    return int(std::min<qint64>(done_, expected_) * 100 / expected_);
}

void frmBackgroundStatus::placeAtBottomRight()
{
    QScreen* screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen();
    if (!screen)
        return;
    // adjustSize() runs first so the position is computed from the size that fits the content.
    adjustSize();
    // The free area leaves out the panels of the desktop.
    const QRect area = screen->availableGeometry();
    const QSize size = frameGeometry().size().expandedTo(sizeHint());
    // The frame size includes the title bar. The +1 is needed because right() is left + width − 1.
    // For example, with an area from 0 to 1919 and a width of 400, x is 1520.
    move(area.right() - size.width() + 1, area.bottom() - size.height() + 1);
}

void frmBackgroundStatus::closeByProgram()
{
    closing_ = true;
    close();
}

void frmBackgroundStatus::closeEvent(QCloseEvent* event)
{
    if (closing_) {
        event->accept();
        return;
    }
    // The window is hidden while the run goes on.
    event->ignore();
    hide();
}

bool frmBackgroundStatus::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::MouseButtonRelease) {
        // Any button counts. Returning true keeps the child from handling the release.
        showMenu(static_cast<QMouseEvent*>(event)->globalPosition().toPoint());
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

void frmBackgroundStatus::mouseReleaseEvent(QMouseEvent* event)
{
    showMenu(event->globalPosition().toPoint());
}

void frmBackgroundStatus::showMenu(const QPoint& globalPos)
{
    // Cancelling is offered while a run is in progress.
    const bool running = job_ && job_->isRunning();
    cancelSeparator_->setVisible(running);
    cancelAction_->setVisible(running);
    menu_->popup(globalPos);
}

void frmBackgroundStatus::pauseFor(int minutes)
{
    // For example, 2 minutes puts the end 120 seconds from now.
    pausedUntil_ = now().addSecs(qint64(minutes) * 60);
    if (job_)
        job_->pause(pausedUntil_);
    updatePause();
}

void frmBackgroundStatus::updatePause()
{
    const QDateTime current = now();
    // A pause that is unset or already past is cleared, its timer is stopped and its row is
    // hidden.
    if (!pausedUntil_.isValid() || current >= pausedUntil_) {
        pausedUntil_ = {};
        pauseTimer_->stop();
        if (!picBackupPausiert_->isHidden()) {
            picBackupPausiert_->hide();
            adjustSize();
        }
        return;
    }
    const qint64 seconds = current.secsTo(pausedUntil_);
    // Up to 60 seconds the time is shown in seconds. Above that it is shown as whole minutes plus
    // one, for example 150 s is shown as 3 minutes.
    lblBackupPausiert_->setText(
        seconds <= 60 ? fctTranslate(QStringLiteral("Die Sicherung ist unterbrochen für %1 Sekunden"),
                                     {QString::number(seconds)})
                      : fctTranslate(QStringLiteral("Die Sicherung ist unterbrochen für %1 Minuten"),
                                     {QString::number(seconds / 60 + 1)}));
    if (picBackupPausiert_->isHidden()) {
        picBackupPausiert_->show();
        adjustSize();
    }
    // The timer is started only once. Each tick comes back here until the pause ends.
    if (!pauseTimer_->isActive())
        pauseTimer_->start();
}

void frmBackgroundStatus::askCancel()
{
    // Nothing happens unless the user confirms the cancel.
    if (frmBackupBeendenJaNein::ask(this) != Msg::Yes)
        return;
    if (job_) {
        // The job is cancelled first and then resumed, so a paused run is released with the cancel
        // already set.
        job_->cancel();
        job_->resume();
    }
}
