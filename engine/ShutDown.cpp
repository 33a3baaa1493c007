/*
 * Saves the task, runs the backup and then asks the system to power off, with user questions
 * through fctShowMessage deciding whether each step goes on. subBackupAndShutDown chains
 * PrepareBackupAndShutDown, the run and ShutDownAfterRun; a caller running the backup as a job
 * calls the two halves around its own run. The power-off goes to the PowerControl set by
 * SetPowerControl, or to systemPower when none is set.
 */
#include "engine/ShutDown.h"

#include "core/AppState.h"
#include "core/Messages.h"
#include "core/Translate.h"
#include "engine/BackupRun.h"
#include "storage/TaskDocument.h"

#include <QProcess>

namespace {
PowerControl systemPower;
// Not owned here: an installed control must stay alive while ShutDownAfterRun may use it.
PowerControl* installed = nullptr;
}  // namespace

// QProcess::execute gives -2 when systemctl cannot be started and -1 when it crashes, so both
// count as refused.
bool PowerControl::powerOff()
{
    // logind powers off the machine for the user of an active local session.
    return QProcess::execute(QStringLiteral("systemctl"), {QStringLiteral("poweroff")}) == 0;
}

void SetPowerControl(PowerControl* control)
{
    installed = control;
}

bool PrepareBackupAndShutDown()
{
    if (TaskTable().RecordCount() == 0) {
        fctShowMessage(fctTranslate(QStringLiteral("Sie haben keine Pfade angegeben, die gesichert werden sollen.")),
                       Msg::OKOnly | Msg::Critical);
        return false;
    }
    // No is the default button, so Enter declines the shutdown.
    const int sure = fctShowMessage(
        fctTranslate(QStringLiteral("Sind Sie sicher, dass Sie nach dem erfolgreichen Backup den Computer "
                                    "herunterfahren möchten?"))
            + QStringLiteral("\n\n")
            + fctTranslate(QStringLiteral("Wichtig: Bitte schliessen Sie erst alle offenen Anwendungen und speichern "
                                          "Sie Ihre offenen Dokumente.")),
        Msg::YesNo | Msg::Exclamation, {}, {}, {}, Msg::No);
    if (sure != Msg::Yes)
        return false;
    // Only unsaved changes need this confirmation; Cancel is the default answer.
    if (mblnChanged
        && fctShowMessage(fctTranslate(QStringLiteral("Wenn Sie fortfahren, werden die Änderungen am aktuellen "
                                                      "Auftrag gespeichert.")),
                          Msg::OKCancel | Msg::Information, {}, {}, {}, Msg::Cancel)
               == Msg::Cancel)
        return false;
    // A failed save stops here, so no backup runs.
    return fctSaveTask(gsTaskPath);
}

bool ShutDownAfterRun(int runExitCode)
{
    // Warnings of the run would keep the message centre open: then the user
    // is asked once more.
    if (runExitCode != 0
        && fctShowMessage(fctTranslate(QStringLiteral("Möchten Sie den Computer jetzt herunterfahren?")),
                          Msg::YesNo | Msg::Question, {}, {}, {}, Msg::Yes)
               == Msg::No)
        return false;
    // Set before the power-off request and left set even when the system refuses.
    gblnEnding = true;
    return (installed ? *installed : systemPower).powerOff();
}

bool subBackupAndShutDown(BackupRun& run)
{
    if (!PrepareBackupAndShutDown())
        return false;
    run.subMakeBackupNow(gsTaskPath);
    return ShutDownAfterRun(run.UnattendedExitCode());
}
