#pragma once
// The start of the background instance at log-on. On Linux the log-on start
// is an XDG autostart entry: AutostartFolder() + the application title +
// ".desktop", starting this program with "/silent". The desktop session reads
// it at the next log-on; nothing is started now.

#include <QString>

// The path of the log-on entry.
QString LogonEntryPath();

// Makes sure that the background instance starts at the next log-on: does
// nothing in service mode or when AutoBackupTable() has no rows; otherwise
// subRegisterLogonTask, and when that fails the start-up shortcut through
// fctCreateShortcut (place 1), which reports its own failure to the user.
// Nothing is removed when the last rule is gone: the instance then starts,
// finds no rule and ends. Never throws.
void subUpdateAutoStart();

// Writes the log-on entry unless it exists (an existing entry stays as it
// is): Exec = this program's executable with "/silent", Comment = "Startet
// %Productname%, um automatische Datensicherungen durchzuführen." (translated).
// Throws the QvError of cShellLink::SaveLink when it cannot be written.
void subRegisterLogonTask();

// Deletes the log-on entry; errors are ignored.
void subDeleteLogonTask();

// Removes the start-up entry of the background instance.
void subUninstallCleanup();
