#include "scheduler/LogonStart.h"

#include "core/AppState.h"
#include "core/Folders.h"
#include "core/QvError.h"
#include "core/ShellLink.h"
#include "core/Translate.h"
#include "storage/ProgramTables.h"
#include "storage/TaskDocument.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>

namespace {

QString ownExecutable()
{
    if (QCoreApplication::instance())
        return QCoreApplication::applicationFilePath();
    return QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget();
}

const QString kSilent = QStringLiteral("/silent");

}  // namespace

QString LogonEntryPath()
{
    return AutostartFolder() + ApplicationTitle() + QStringLiteral(".desktop");
}

void subRegisterLogonTask()
{
    const QString path = LogonEntryPath();
    // An existing entry stays unchanged, whatever it holds. A dangling link
    // counts as existing too: writing would replace the link.
    if (QFileInfo(path).exists() || QFileInfo(path).isSymLink())
        return;
    const QString program = ownExecutable();
    cShellLink link;
    link.FileName = path;
    link.Path = program;
    link.Arguments = kSilent;
    link.WorkingDirectory = QFileInfo(program).absolutePath();
    link.Description =
        fctTranslate(QStringLiteral("Startet %Productname%, um automatische Datensicherungen durchzuführen."));
    link.SaveLink(false);
}

void subUpdateAutoStart()
{
    if (gblnServiceMode || AutoBackupTable().RecordCount() == 0)
        return;
    try {
        subRegisterLogonTask();
        // The start-up shortcut of other systems is this same entry here:
        // there is nothing else to delete.
        return;
    } catch (const QvError&) {
        // Fall back to the start-up shortcut below.
    }
    fctCreateShortcut({}, ownExecutable(), ApplicationTitle(), kSilent, 1);
}

void subDeleteLogonTask()
{
    QFile entry(LogonEntryPath());
    entry.setPermissions(entry.permissions() | QFileDevice::WriteOwner);
    entry.remove();
}

namespace {
// Start-up entries of this and of the older program name.
const char* const kStartupEntryNames[] = {"Quorvane Backup.desktop", "Quorvane Tessaryn.desktop"};
}  // namespace

void subUninstallCleanup()
{
    for (const char* name : kStartupEntryNames) {
        const QString path = AutostartFolder() + QString::fromLatin1(name);
        QFile f(path);
        f.setPermissions(f.permissions() | QFileDevice::WriteOwner);
        f.remove();
    }
}
