#pragma once
// Program-wide state that start-up establishes and that lives for the whole
// process. The run's own state (counters, flags) is not here: it belongs to
// the run object.

#include <QString>
#include <QStringList>

enum class Hive { CurrentUser, LocalMachine };

extern Hive glngSettingsRoot;        // hive of the settings key
extern bool gblnServiceMode;         // service-started background instance: all-users data folder
extern bool gblnSilentStart;         // started with /silent
extern bool gblnUnattended;          // /silent or /start: nobody works in the main window
extern bool gblnEnding;              // the process is ending
extern bool gblnSessionEndBackup;    // an automatic backup runs at log-off or shut-down
extern QString gsTaskPath;           // path of the open task file; "" = new, unsaved task
extern QString gsAutoBackupFile;     // data folder + "atb3.dta"

// The application title: "Quorvane Backup" until start-up sets "Quorvane Tessaryn".
QString ApplicationTitle();
void SetApplicationTitle(const QString& title);
inline constexpr const char* kBuiltInTitle = "Quorvane Backup";
inline constexpr const char* kProductTitle = "Quorvane Tessaryn";
