/*
 * Pictures the windows of a running backup: the status tab of a run window, the pause, cancel,
 * drive-full and size dialogs, and the background status window with its menu. A BackupJob object
 * is created only so that its signals can be emitted by hand; the status panel and the background
 * window attach to it and show what those signals carry, so no backup actually runs. Dialogs go
 * through saveDialog, which makes them non-modal, pictures them, closes them and deletes them.
 * Waits after emitting signals or opening menus let repaints and popups reach the screen before
 * each picture.
 */
#include "Shots.h"

#include "core/Translate.h"
#include "engine/BackupJob.h"
#include "ui/RunDialogs.h"
#include "ui/RunStatusPanel.h"
#include "ui/frmBackgroundStatus.h"

#include <QApplication>
#include <QDateTime>
#include <QDialog>
#include <QMenu>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>

#include <functional>

namespace {
// Saves a modal dialog: shown as a window of its own, pictured, closed.
void saveDialog(ShotSink& sink, QDialog* dialog, const QString& name)
{
    dialog->setModal(false);
    sink.save(dialog, name);
    // The dialog is deleted here, so callers hand over ownership and must not use the pointer
    // after the call.
    dialog->close();
    delete dialog;
}

// What a run in the middle of its second element says.
void feedRun(BackupJob& job)
{
    // The panel is told that element 2 of 3 is running, with source and target folders, a current
    // file and progress counts of 412 and 1380.
    Q_EMIT job.elementStarted(2, 3);
    Q_EMIT job.elementPaths(QStringLiteral("/home/anna/Dokumente/"),
                            QStringLiteral("/media/anna/BACKUP-DISK/Sicherung/Dokumente/"));
    Q_EMIT job.statusChanged(QStringLiteral("Projekte/2024/Jahresbericht/Abbildungen/umsatz-nach-regionen-und-quartalen.png"));
    Q_EMIT job.progress(412, 1380, 97);
    // 31 << 20 is 31 × 1,048,576 = 32,505,856 bytes, so the copy stands at 31 of 80 MiB.
    Q_EMIT job.copyProgress(31 << 20, 80 << 20);
    Q_EMIT job.fileStatusChanged(QStringLiteral("38 %"));
}
}  // namespace

TESSARYN_SHOTS(RunWindows)
{
    {
        QWidget window;
        window.setWindowTitle(QStringLiteral("Tessaryn"));
        // The layout and the tab widget take window as their parent, and the panel gets its parent
        // through addTab, so all of them are destroyed with window when the block ends.
        auto* layout = new QVBoxLayout(&window);
        auto* tabs = new QTabWidget(&window);
        auto* panel = new RunStatusPanel;
        tabs->addTab(panel, fctTranslate(QStringLiteral("Status")));
        layout->addWidget(tabs);
        window.resize(720, 360);
        // job is declared after window, so it is destroyed first, while the panel attached to it
        // still exists.
        BackupJob job;
        panel->attach(&job);
        feedRun(job);
        // The panel repaints on a timer, so the test waits three repaint intervals for the emitted
        // values to reach the screen before taking the picture.
        QTest::qWait(3 * RunStatusPanel::kRepaintIntervalMs);
        sink.save(&window, QStringLiteral("run-status"));
        // verifying() switches the same panel to its checking state, and the new status text is a
        // path on the backup disk.
        Q_EMIT job.verifying();
        Q_EMIT job.statusChanged(QStringLiteral("/media/anna/BACKUP-DISK/Sicherung/Dokumente/Briefe/an-die-bank.odt"));
        QTest::qWait(3 * RunStatusPanel::kRepaintIntervalMs);
        sink.save(&window, QStringLiteral("run-status-verify"));
    }
    {
        auto* dialog = new frmPauseBackup;
        saveDialog(sink, dialog, QStringLiteral("run-pause"));
    }
    {
        auto* dialog = new frmPauseBackup;
        dialog->show();
        // The menu of the cmdSpaeter button is opened by hand at the button's bottom-left corner,
        // mapped to screen coordinates.
        auto* later = dialog->findChild<QPushButton*>(QStringLiteral("cmdSpaeter"));
        later->menu()->popup(later->mapToGlobal(QPoint(0, later->height())));
        // The wait gives the popup time to appear, so the menu itself can be pictured as a window
        // of its own.
        QTest::qWait(100);
        sink.save(later->menu(), QStringLiteral("run-pause-later-menu"));
        // The menu is closed before the dialog is pictured again and deleted.
        later->menu()->close();
        saveDialog(sink, dialog, QStringLiteral("run-pause-later"));
    }
    saveDialog(sink, new frmBackupBeendenJaNein, QStringLiteral("run-cancel-confirm"));
    saveDialog(sink,
               new frmCancelBackup(QStringLiteral("/media/anna/BACKUP-DISK/Sicherung/Videos/Urlaub 2023/"
                                                  "Strand-und-Berge-in-voller-Aufloesung-Teil-2.mkv")),
               QStringLiteral("run-interrupted-file"));
    saveDialog(sink,
               new frmDriveFull(QStringLiteral("/home/anna/Videos/Urlaub 2023/Strand-und-Berge-Teil-2.mkv"),
                                QStringLiteral("/media/anna/BACKUP-DISK")),
               QStringLiteral("run-drive-full"));
    {
        auto* dialog = new frmCalculateDiskSpace;
        // 3 × 1,073,741,824 + 512 × 1,048,576 = 3,758,096,384 bytes (3.5 GiB); the qint64 cast
        // makes the multiplication 64-bit, since 3 GiB does not fit in an int.
        dialog->setTotal(qint64(3) * 1024 * 1024 * 1024 + 512 * 1024 * 1024);
        saveDialog(sink, dialog, QStringLiteral("run-size"));
    }
    {
        frmBackgroundStatus window;
        BackupJob job;
        window.attach(&job);
        Q_EMIT job.statusChanged(QStringLiteral("/home/anna/Dokumente/Projekte/2024/Jahresbericht/umsatz.ods"));
        Q_EMIT job.progress(412, 1380, 97);
        window.show();
        window.placeAtBottomRight();
        sink.save(&window, QStringLiteral("background-status"));
        const QDateTime now = QDateTime::currentDateTime();
        // setClock gets a function that always returns the same moment, captured here just before
        // the menu opens.
        window.setClock([now] { return now; });
        window.showMenu(window.mapToGlobal(QPoint(20, 20)));
        QTest::qWait(100);
        sink.save(window.menu(), QStringLiteral("background-menu"));
        const QList<QAction*> actions = window.menu()->actions();
        window.menu()->close();
        // The first menu action is triggered after the menu has closed, and the next picture is
        // saved as background-status-paused.
        actions.value(0)->trigger();
        sink.save(&window, QStringLiteral("background-status-paused"));
        // closeByProgram closes the window before it is destroyed at the end of the block.
        window.closeByProgram();
    }
}
