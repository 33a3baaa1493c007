#include "ui/GuiHost.h"

#include "core/AppState.h"
#include "core/Translate.h"
#include "engine/BackupJob.h"
#include "scheduler/AutoBackupTable.h"
#include "scheduler/BackgroundInstance.h"
#include "scheduler/DesktopNotification.h"
#include "ui/PopupMenu.h"
#include "ui/frmBackgroundStatus.h"
#include "ui/frmBackupNachholen.h"
#include "storage/ProgramTables.h"
#include "ui/frmMain.h"
#include "ui/frmMessages.h"

#include <QApplication>
#include <QMenu>
#include <QPointer>
#include <QProcess>
#include <QSessionManager>
#include <QStyle>
#include <QSystemTrayIcon>
#include <QTimer>

#include <cstdio>

GuiHost::GuiHost() = default;
GuiHost::~GuiHost() = default;

int GuiHost::runInteractive(const CommandLineOptions& options)
{
    // The message centre's window opens itself when the centre asks for it.
    ConnectMessageCentreWindow();
    main_ = std::make_unique<frmMain>();
    main_->show();
    RunNoSilentBackupCheck();
    // A first start, or an empty task: the setup wizard helps with the first
    // backup (once the window is on the screen).
    // "/add" shows the new element in the element editor instead.
    if (options.add)
        QTimer::singleShot(0, main_.get(), [this, options] {
            main_->addFromCommandLine(options.addSource, options.addDestination, options.zip, options.encrypt,
                                      options.direct, options.chk);
        });
    else if (TaskTable().RecordCount() == 0)
        QTimer::singleShot(0, main_.get(), [this] { main_->runSetupWizard(); });
    return QApplication::exec();
}

namespace {

// "Open" of the notification icon: an interactive instance of this program.
void openProgram()
{
    const QString program = QCoreApplication::applicationFilePath();
    if (!QProcess::startDetached(program, {}))
        std::fprintf(stderr, "tessaryn: %s\n",
                     qPrintable(fctTranslate(QStringLiteral("%1 konnte nicht gestartet werden."), {program})));
}

}  // namespace

int GuiHost::runBackground(const CommandLineOptions&, bool stayResident, const QList<AutoBackupStart>& runNow)
{
    if (!stayResident && runNow.isEmpty())
        return 0;
    // The catch-up question and other windows come and go; the instance lives
    // until it is ended.
    QApplication::setQuitOnLastWindowClosed(false);

    BackgroundInstance instance;
    QPointer<frmBackupNachholen> catchUp;
    QObject::connect(&instance, &BackgroundInstance::catchUpRequested, &instance, [&](const QList<qint32>& ids) {
        if (!catchUp) {
            auto* dialog = new frmBackupNachholen([&instance](const QList<qint32>& run) { instance.scheduler().runRules(run); });
            // A closed question is gone: later overdue rules open a new one.
            QObject::connect(dialog, &QDialog::finished, dialog, [&catchUp, dialog] {
                if (catchUp == dialog)
                    catchUp = nullptr;
                dialog->deleteLater();
            });
            catchUp = dialog;
        }
        catchUp->addRules(ids);
    });
    QObject::connect(&instance, &BackgroundInstance::finished, qApp, &QCoreApplication::quit, Qt::QueuedConnection);

    // A run that ended with errors or warnings is told on the desktop; a
    // click on the notification opens its protocol.
    DesktopNotifier notifier;
    QObject::connect(&instance, &BackgroundInstance::runFinished, &notifier,
                     [&notifier](const QString& taskFile, int exitCode, const QString& protocolPath) {
                         const QString summary = DesktopNotifier::SummaryOfRun(taskFile, exitCode);
                         if (summary.isEmpty())
                             return;
                         notifier.show(summary,
                                       protocolPath.isEmpty()
                                           ? QString()
                                           : fctTranslate(QStringLiteral("Ein Klick öffnet das Protokoll.")),
                                       protocolPath);
                     });
    // Beside the protocol, the click shows the run's messages.
    QObject::connect(&notifier, &DesktopNotifier::protocolOpened, &notifier, [] { ShowMessageCentre(); });

    // A session end waits for the rules that run before log-off: the
    // scheduler runs them at its next tick and then ends the session itself.
    QObject::connect(qApp, &QGuiApplication::commitDataRequest, &instance, [&instance](QSessionManager& manager) {
        if (!instance.scheduler().querySessionEnd(0) && manager.allowsInteraction())
            manager.cancel();
    });

    // SIGTERM and SIGINT end the instance as its own quit does, so that a
    // run in progress is cancelled cleanly.
    const QuitOnTerminationSignal quitOnSignal;

    std::unique_ptr<QSystemTrayIcon> tray;
    QMenu menu;
    QIcon idleIcon = QApplication::windowIcon();
    if (idleIcon.isNull())
        idleIcon = QApplication::style()->standardIcon(QStyle::SP_DriveHDIcon);
    const QIcon busyIcon = QIcon::fromTheme(QStringLiteral("view-refresh"), idleIcon);

    // While a task runs: the small progress window at the bottom right
    // (not for a service instance started silently), and the notification
    // icon's tip with the progress.
    std::unique_ptr<frmBackgroundStatus> status;
    auto showProgress = [&] {
        if (!tray || !status)
            return;
        tray->setToolTip(ApplicationTitle() + QLatin1Char('\n') + status->statusText() + QStringLiteral(" (")
                         + QString::number(status->percent()) + QStringLiteral(" %)"));
    };
    // The tip follows once a second.
    QTimer tipTimer;
    tipTimer.setInterval(1000);
    QObject::connect(&tipTimer, &QTimer::timeout, &instance, showProgress);
    QObject::connect(&instance, &BackgroundInstance::jobStarted, &instance, [&](BackupJob* job) {
        if (!status)
            status = std::make_unique<frmBackgroundStatus>();
        tipTimer.start();
        status->attach(job);
        // The message centre's list of the files this run backed up.
        QObject::connect(job, &BackupJob::finished, &instance,
                         [](const RunResult& result) { SetStoredFilesOfLastRun(result); });
        if (!(gblnServiceMode && gblnSilentStart)) {
            status->show();
            status->placeAtBottomRight();
        }
        if (tray)
            tray->setIcon(busyIcon);
        showProgress();
    });
    QObject::connect(&instance, &BackgroundInstance::runFinished, &instance, [&] {
        if (instance.busy())
            return;  // the next task of the queue follows
        tipTimer.stop();
        if (status)
            status->hide();
        if (tray) {
            tray->setIcon(idleIcon);
            tray->setToolTip(ApplicationTitle());
        }
    });

    int code = 0;
    if (instance.start(stayResident, runNow)) {
        if (QSystemTrayIcon::isSystemTrayAvailable()) {
            tray = std::make_unique<QSystemTrayIcon>(idleIcon);
            tray->setToolTip(ApplicationTitle());
            AddPopupMenuEntries(&menu, ParsePopupMenu(fctTranslate(QStringLiteral(
                                           "<open>%Productname% ö&ffnen...,<quit>%Productname% &beenden,-,&Menü abbrechen"))));
            QObject::connect(&menu, &QMenu::triggered, &instance, [&instance](QAction* action) {
                const QString tag = action->data().toString();
                if (tag == QLatin1String("open"))
                    openProgram();
                else if (tag == QLatin1String("quit"))
                    instance.quitByUser();
            });
            tray->setContextMenu(&menu);
            QObject::connect(tray.get(), &QSystemTrayIcon::activated, &instance,
                             [](QSystemTrayIcon::ActivationReason reason) {
                                 if (reason == QSystemTrayIcon::DoubleClick)
                                     openProgram();
                             });
            tray->show();
        }
        code = QApplication::exec();
    }
    if (tray)
        tray->hide();
    if (status)
        status->closeByProgram();
    delete catchUp.data();
    instance.stop();
    return code;
}
