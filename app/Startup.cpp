/*
 * Runs the program's start-up. It settles the settings scope from the machine key's "runasservice"
 * value and reads the command line, leaving early for the uninstall and svcinit switches. It then
 * loads the language, the data folder and the automatic backup table, each through step, so that
 * an error asks whether to go on. After that it takes one path: a background start (host or
 * headless), an unattended run of the task, adding an element without a window, or the interactive
 * host. The globals set here (gblnServiceMode, glngSettingsRoot, gsTaskPath and the end flags) are
 * read by the called functions, so the order of the steps matters.
 */
#include "app/Startup.h"

#include "core/AppState.h"
#include "core/Folders.h"
#include "core/Messages.h"
#include "core/QvError.h"
#include "core/Processes.h"
#include "core/Registry.h"
#include "core/RunLock.h"
#include "core/Translate.h"
#include "engine/BackupJob.h"
#include "engine/ElementEdit.h"
#include "scheduler/AutoBackupTable.h"
#include "scheduler/BackgroundInstance.h"
#include "scheduler/LogonStart.h"
#include "storage/AddElement.h"
#include "storage/ProgramTables.h"
#include "storage/TaskDocument.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <cstdio>
#include <functional>
#include <optional>
#include <utility>

namespace {

// The settings moved back to the user: the start at log-on is wanted again.
bool autoStartAfterLoad = false;

// Runs one start-up step. An error asks whether to go on; No ends start-up.
bool step(const std::function<void()>& body)
{
    // A QvError thrown by body becomes a message with its number and description, and only a Yes
    // answer returns true so that the caller goes on; exceptions of other types are not caught
    // here.
    try {
        body();
        return true;
    } catch (const QvError& e) {
        const QString text = fctTranslate(QStringLiteral("Der Fehler ")) + QString::number(e.number())
                             + fctTranslate(QStringLiteral(" ist aufgetreten: ")) + e.description()
                             + QStringLiteral(" \r\n") + fctTranslate(QStringLiteral("Möchten Sie fortfahren?"));
        return fctShowMessage(text, Msg::YesNo | Msg::Critical, {}, {}, {}, Msg::Yes) == Msg::Yes;
    }
}

// Copies source to target through a temporary file in the target's folder,
// so target is either the old file or the whole new one.
bool copyWhole(const QString& source, const QString& target, bool overwrite)
{
    // Without overwrite an existing target is kept and false is returned before anything is
    // copied.
    if (!overwrite && QFileInfo::exists(target))
        return false;
    const QString temp = target + QStringLiteral(".part");
    // A ".part" left over from an interrupted copy is removed first, because QFile::copy does not
    // write over an existing file.
    QFile::remove(temp);
    if (!QFile::copy(source, temp))
        return false;
    // QFile::rename also refuses an existing name, so the old target must go first; between this
    // removal and the rename only the ".part" file holds the data.
    if (overwrite)
        QFile::remove(target);
    // On a failed rename the temporary file is removed, so no ".part" stays behind.
    if (!QFile::rename(temp, target)) {
        QFile::remove(temp);
        return false;
    }
    return true;
}

}  // namespace

void subEnableBackupPrivileges() {}

void subEndProgram()
{
    gblnEnding = true;
}

void subMoveSettingsScope(bool toUser)
{
    try {
        const Hive source = toUser ? Hive::LocalMachine : Hive::CurrentUser;
        const Hive target = toUser ? Hive::CurrentUser : Hive::LocalMachine;
        // The settings key itself (the empty subkey) and four of its subkeys are copied, each
        // under the same key path in both hives.
        for (const char* sub : {"", "app", "Settings", "hidingmessages", "RecentFiles"}) {
            const QString key = SettingsKeyPath(QString::fromLatin1(sub));
            CopyValues(source, key, target, key);
        }
        // Data folders of both scopes; AppDataFolder follows gblnServiceMode.
        const bool wasService = gblnServiceMode;
        // gblnServiceMode is switched twice to get both scopes' data folders and is then restored,
        // so the caller's mode is unchanged. Example: with toUser true, false gives the user
        // folder as target and true gives the machine folder as source.
        gblnServiceMode = !toUser;
        const QString targetData = DataFolder();
        gblnServiceMode = toUser;
        const QString sourceData = DataFolder();
        gblnServiceMode = wasService;
        QDir().mkpath(targetData);
        // With overwrite false, an "atb3.dta" already in the target scope is kept; the copy's
        // result is not checked.
        copyWhole(sourceData + QStringLiteral("atb3.dta"), targetData + QStringLiteral("atb3.dta"), false);
        if (toUser) {
            // Writing 0 here (or 1 below) replaces the 3 or 2 that asked for the move, so the next
            // start takes the default or case 1 branch and does not move again.
            WriteDword(Hive::LocalMachine, QString::fromLatin1(kMachineKey), QStringLiteral("runasservice"), 0);
            // The start at log-on is set up again once the rules are loaded.
            autoStartAfterLoad = true;
        } else {
            // Leaving the user scope runs subUninstallCleanup before "runasservice" becomes 1.
            subUninstallCleanup();
            WriteDword(Hive::LocalMachine, QString::fromLatin1(kMachineKey), QStringLiteral("runasservice"), 1);
        }
    } catch (...) {
        // Every error is ignored.
    }
}

void ApplyServiceModeSetting()
{
    // A missing value reads as 0 and falls to the default, the user scope. Example: 2 moves the
    // user's settings to the machine, which writes 1, and then selects machine scope. If the move
    // fails before writing, the value stays 2 and the move is tried again on the next start.
    const long mode = ReadDword(Hive::LocalMachine, QString::fromLatin1(kMachineKey), QStringLiteral("runasservice"), 0);
    switch (mode) {
    case 1:
        glngSettingsRoot = Hive::LocalMachine;
        gblnServiceMode = true;
        break;
    case 2:
        subMoveSettingsScope(false);
        glngSettingsRoot = Hive::LocalMachine;
        gblnServiceMode = true;
        break;
    case 3:
        subMoveSettingsScope(true);
        glngSettingsRoot = Hive::CurrentUser;
        gblnServiceMode = false;
        break;
    default:
        glngSettingsRoot = Hive::CurrentUser;
        gblnServiceMode = false;
        break;
    }
}

void MigrateAutoBackupTable(const QString& programFolder, const QString& dataFolder)
{
    const QString current = dataFolder + QStringLiteral("atb3.dta");
    // Migration happens only while "atb3.dta" is missing, so once it has succeeded it does not run
    // again for that data folder.
    if (QFileInfo::exists(current))
        return;
    QString oldFolder = dataFolder;
    // An "atb.dta" in the program folder wins over one in the data folder.
    if (QFileInfo::exists(programFolder + QStringLiteral("atb.dta")))
        oldFolder = programFolder;
    const QString old = oldFolder + QStringLiteral("atb.dta");
    if (!QFileInfo::exists(old))
        return;
    // A failed copy becomes a QvError, which Main's step shows with the question whether to go on.
    if (!copyWhole(old, current, true))
        throw QvError(QvErr::Generic, fctTranslate(QStringLiteral("Datei konnte nicht kopiert werden: %1"), {old}),
                      QStringLiteral("Main"));
    // The old file is renamed rather than deleted, and an earlier "atb.dta_old" is replaced.
    const QString renamed = oldFolder + QStringLiteral("atb.dta_old");
    QFile::remove(renamed);
    QFile::rename(old, renamed);  // a failure is ignored
}

namespace {

void runUninstall()
{
    // Order: cleanup, then the processes carrying the program's executable name are ended, then in
    // service mode the helper's -Uninstall is started when it is executable and the helper's
    // processes are ended, and last the end flag is set.
    subUninstallCleanup();
    EndProcessesByName(OwnExecutableName());
    if (gblnServiceMode) {
        const QString helper = ProgramFolder() + QStringLiteral("tools/qvbackupsvc");
        if (QFileInfo(helper).isExecutable())
            QProcess::startDetached(helper, {QStringLiteral("-Uninstall")});
        EndProcessesByName(QStringLiteral("qvbackupsvc"));
    }
    subEndProgram();
}

QString absoluteTaskPath(const QString& path)
{
    // Empty paths and bracketed paths (volume label or remote forms) are returned unchanged, since
    // QFileInfo would resolve them against the working directory.
    if (path.isEmpty() || path.startsWith(QLatin1Char('[')))
        return path;
    return QFileInfo(path).absoluteFilePath();
}

}  // namespace

int Main(const QStringList& arguments, ModeHost* host)
{
    gsTaskPath.clear();
    subEnableBackupPrivileges();
    // This runs before the command line is read, because glngSettingsRoot (used for "lastfile"
    // below) and DataFolder depend on it.
    ApplyServiceModeSetting();
    gblnSilentStart = false;

    const CommandLineOptions options = InterpretCommandLine(arguments);
    // Uninstall and svcinit return before the language and the tables are loaded.
    if (options.uninstall) {
        runUninstall();
        return 0;
    }
    if (options.svcinit)
        return 0;

    SetApplicationTitle(QString::fromLatin1(kProductTitle));
    CreateProgramTables();
    gblnEnding = false;
    gblnSessionEndBackup = false;

    if (!step([] { LoadLanguage(); }))
        return 1;

    if (options.silent) {
        gblnSilentStart = true;
        gblnUnattended = true;
    }
    gsTaskPath = absoluteTaskPath(options.taskPath);
    // namedTaskPath keeps only a path given on the command line; the adding path below uses it to
    // tell a named task from the last one used.
    const QString namedTaskPath = gsTaskPath;
    if (gsTaskPath.isEmpty())
        gsTaskPath = ReadText(glngSettingsRoot, SettingsKeyPath(QStringLiteral("app")), QStringLiteral("lastfile"), {});

    bool goOn = step([] {
        const QString data = DataFolder();
        if (!QDir().mkpath(data))
            throw QvError(QvErr::NotCompatible,
                          fctTranslate(QStringLiteral("Der Ordner %1 konnte nicht erstellt werden."), {data}),
                          QStringLiteral("Main"));
        gsAutoBackupFile = data + QStringLiteral("atb3.dta");
    });
    // Each later step runs only when the earlier ones went on; a No answer leaves with 1 before
    // anything more is loaded.
    goOn = goOn && step([] { MigrateAutoBackupTable(ProgramFolder(), DataFolder()); });
    goOn = goOn && step([] { LoadAutoBackupTable(); });
    if (!goOn)
        return 1;
    // std::exchange clears the flag while reading it, so subUpdateAutoStart runs once, and only
    // after the table has been loaded.
    if (std::exchange(autoStartAfterLoad, false))
        subUpdateAutoStart();

    if (options.silent) {
        // The process stays resident when asked to, in service mode, or when the background start
        // rules say so; runNow collects the starts those rules hand back.
        bool stayResident = options.stay || gblnServiceMode;
        QList<AutoBackupStart> runNow;
        stayResident = ApplyBackgroundStartRules(&runNow) || stayResident;
        if (host)
            return host->runBackground(options, stayResident, runNow);
        return RunBackgroundHeadless(stayResident, runNow);
    }
    if (options.start) {
        gblnUnattended = true;
        return RunUnattended(gsTaskPath);
    }

    // Adding without a window needs both paths; the task is not touched.
    if (options.add && options.close && (options.addSource.isEmpty() || options.addDestination.isEmpty())) {
        fctShowMessage(options.addSource.isEmpty()
                           ? fctTranslate(QStringLiteral("Es wurde kein Element hinzugefügt: die Quelle fehlt."))
                           : fctTranslate(QStringLiteral("Es wurde kein Element hinzugefügt: das Ziel fehlt (%1 /add "
                                                         "QUELLE ZIEL /close)."),
                                          {OwnExecutableName()}),
                       Msg::OKOnly | Msg::Critical);
        return 2;
    }

    // What the element editor refuses is refused here too: an element that
    // backs up into itself, or into a volume that is not there. A source not
    // there (yet) is taken, as before.
    if (options.add && options.close) {
        ElementValues element;
        // The source is made absolute; the destination is made absolute only when it is neither
        // bracketed nor a tape destination, otherwise it is left as given.
        element.source = QFileInfo(options.addSource.trimmed()).absoluteFilePath();
        element.destination = options.addDestination.trimmed();
        if (!element.destination.startsWith(QLatin1Char('[')) && !IsTapeDestination(element.destination))
            element.destination = QFileInfo(element.destination).absoluteFilePath();
        const ElementCheck check = CheckElement(element);
        if (check.refused()) {
            // Blank lines in the refusal become spaces, so the message follows the prefix on one
            // line.
            fctShowMessage(fctTranslate(QStringLiteral("Es wurde kein Element hinzugefügt:")) + QLatin1Char(' ')
                               + QString(check.refusal).replace(QStringLiteral("\n\n"), QStringLiteral(" ")),
                           Msg::OKOnly | Msg::Critical);
            return 2;
        }
    }

    // Adding holds the task's save lock from reading the task to writing it
    // back, so that a change made meanwhile by another process is not lost.
    std::optional<TaskSaveLock> addLock;
    // The lock is taken only for a task named on the command line. It is released when addLock
    // goes out of scope at any return below.
    if (options.add && options.close && !namedTaskPath.isEmpty()) {
        addLock.emplace(namedTaskPath);
        if (!addLock->acquired()) {
            fctShowMessage(addLock->refusal(), Msg::OKOnly | Msg::Critical);
            return 1;
        }
    }

    // Every other start opens the named task, or the last one; a missing
    // file gives a new task without a message.
    const bool opened = LoadBackupSet(gsTaskPath, gsTaskPath.isEmpty(), true, {});
    if (options.add && options.close) {
        // A task file that exists but could not be read is never replaced
        // by a new task holding only the added element.
        if (!opened && !namedTaskPath.isEmpty() && QFileInfo::exists(namedTaskPath)) {
            subEndProgram();
            return 1;
        }
        bool cancelled = false;
        AddElementOptions add;
        add.zip = options.zip;
        add.encrypt = options.encrypt;
        add.direct = options.direct;
        subAddPathToBackup(options.addSource, options.addDestination, cancelled, add);
        if (options.chk)
            subSetTaskProperty(QStringLiteral("CHK"), QStringLiteral("1"));
        // The save goes to the path given on the command line, replacing the last-used path that
        // may have been loaded.
        gsTaskPath = namedTaskPath;
        const bool saved = fctSaveTask(gsTaskPath);
        subEndProgram();
        if (cancelled)
            fctShowMessage(fctTranslate(QStringLiteral("Es wurde kein Element hinzugefügt: die Quelle fehlt.")),
                           Msg::OKOnly | Msg::Critical);
        // Exit code 0 needs both a successful save and a source that was found; a cancelled add
        // still gives 1 even when the save worked.
        return saved && !cancelled ? 0 : 1;
    }
    // Without a display host only the modes above can run, so the call is refused with 2.
    if (!host) {
        fctShowMessage(fctTranslate(QStringLiteral("Für das Hauptfenster wird eine Anzeige benötigt. Ohne Anzeige "
                                                   "arbeitet %1 mit /start, /silent oder --config (siehe --help)."),
                                    {OwnExecutableName()}),
                       Msg::OKOnly | Msg::Critical);
        return 2;
    }
    return host->runInteractive(options);
}
