#pragma once
// Start-up of the program: the settings scope, the installer's calls, the
// language, the command line, the task and data folders, and the choice of
// the mode the process lives in.

#include "core/CommandLine.h"
#include "scheduler/Scheduler.h"

#include <QString>
#include <QStringList>

// What start-up hands to the windows of an interactive or background process.
// The executable supplies it; without a display there is none.
class ModeHost {
public:
    virtual ~ModeHost() = default;
    // Interactive start: the main window. Returns the process's exit code
    // when the window ends.
    virtual int runInteractive(const CommandLineOptions& options) = 0;
    // Background start with its notification icon; stayResident tells
    // whether some rule (or /stay, or service mode) keeps the instance alive.
    // The rules that run right after log-on: TakeBackgroundStartRuns().
    virtual int runBackground(const CommandLineOptions& options, bool stayResident) = 0;
};

// The whole start-up sequence; returns the process's exit code. arguments
// are the command-line pieces without the program name. host may be null
// (no display).
int Main(const QStringList& arguments, ModeHost* host);

// The settings scope of the machine key's "runasservice": 1 machine scope,
// 2 move user → machine first, 3 move machine → user first.
void ApplyServiceModeSetting();

// Moves the settings values and "atb3.dta" between the user's and the
// machine's scope. Errors are ignored.
void subMoveSettingsScope(bool toUser);

// Removes the start-up entry of the background instance.
void subUninstallCleanup();

// Nothing to enable on Linux: reading files regardless of their access
// rights needs root or CAP_DAC_READ_SEARCH, which the process has or not.
void subEnableBackupPrivileges();

// Copies an "atb.dta" of an older version to the data folder as "atb3.dta"
// when there is no "atb3.dta" yet; the old file becomes "atb.dta_old".
void MigrateAutoBackupTable(const QString& programFolder, const QString& dataFolder);

// Sets gblnEnding; the caller then leaves with exit code 0.
void subEndProgram();

// The program's own executable file name ("tessaryn").
QString OwnExecutableName();

// At an interactive start: when the user had ended the background instance
// (NoSilentBackup = 1), clear that and ask whether automatic backups should
// run again.
void RunNoSilentBackupCheck();

// The program-wide tables: the open task and the auto-backup rules.
void CreateProgramTables();
// Loads gsAutoBackupFile into the auto-backup table (LoadRecordSet of
// scheduler/AutoBackupTable.h): without a file, the columns and no rows.
void LoadAutoBackupTable();
int AutoBackupRuleCount();
// The background start's pass over the rules; true when some rule keeps the
// background instance resident. runNow receives the rules that run right
// after log-on.
bool ApplyBackgroundStartRules(QList<AutoBackupStart>* runNow = nullptr);
// The rules of the background start that run right after log-on (once).
QList<AutoBackupStart> TakeBackgroundStartRuns();
