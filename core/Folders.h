#pragma once
// The program's folders. With the environment variable TESSARYN_HOME set to a
// folder H, everything lives below H and nothing outside it is read or
// written:
//   user hive            H/config/registry.sqlite
//   machine hive         H/machine/registry.sqlite
//   application data     H/appdata/
//   all-users data       H/common/
//   desktop, autostart   H/desktop/, H/autostart/
// Without it: ~/.config/Quorvane Software/Tessaryn/registry.sqlite,
// /var/lib/tessaryn/registry.sqlite, ~/.local/share/, /var/lib/tessaryn/, the
// XDG desktop folder and ~/.config/autostart/.
// Folder results end with "/".

#include "core/AppState.h"

#include <QString>

QString TessarynHome();  // "" when TESSARYN_HOME is not set

QString RegistryFile(Hive hive);
QString AppDataFolder();        // user's, or all-users' in service mode
QString CommonAppDataFolder();  // always the all-users one
QString DataFolder();           // AppDataFolder() + "Quorvane Software/Tessaryn/"
QString ProtocolFolder();       // setting LogfilePath, default DataFolder() + "LOG/"
QString TaskFolder();           // DataFolder() + "Backup/"
QString TapeIndexFolder();      // AppDataFolder() + "Quorvane Software/TapeIndex/"
QString ScriptFolder();         // CommonAppDataFolder() + "Quorvane Software/Scripts/"
QString DesktopFolder();
QString AutostartFolder();

// The program's data folder, <prefix>/share/tessaryn/ beside the executable's
// <prefix>/bin/ (a build folder has the same layout). Holds the language
// files in lang/.
QString ProgramFolder();
QString LangFolder();  // ProgramFolder() + "lang/"
QString HelpFolder();  // ProgramFolder() + "help/"
