#pragma once
// Start-up of the program: the settings scope, the installer's calls, the
// language, the command line, the task and data folders, and the choice of
// the mode the process lives in.

#include "app/CommandLine.h"
#include "core/ModeHost.h"
#include "scheduler/Scheduler.h"

#include <QString>
#include <QStringList>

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

// Nothing to enable on Linux: reading files regardless of their access
// rights needs root or CAP_DAC_READ_SEARCH, which the process has or not.
void subEnableBackupPrivileges();

// Copies an "atb.dta" of an older version to the data folder as "atb3.dta"
// when there is no "atb3.dta" yet; the old file becomes "atb.dta_old".
void MigrateAutoBackupTable(const QString& programFolder, const QString& dataFolder);

// Sets gblnEnding; the caller then leaves with exit code 0.
void subEndProgram();

