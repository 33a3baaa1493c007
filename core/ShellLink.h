#pragma once
// Shortcuts as freedesktop desktop entries (".desktop" files): the desktop,
// the autostart folder and the applications menu read them.
//
// Written keys of the group [Desktop Entry]:
//   Type=Application
//   Name     base name of FileName (Description when that is empty)
//   Comment  Description
//   Exec     Path and the arguments of Arguments, quoted by the Exec rules
//            of the freedesktop desktop-entry format ("%" written as "%%")
//   Path     WorkingDirectory
//   Icon     IconPath
//   X-Tessaryn-RelativePath, X-Tessaryn-IconNumber, X-Tessaryn-Hotkey,
//   X-Tessaryn-HotkeyModifiers, X-Tessaryn-StartupWindowState
// The file is not made executable: autostart and menu entries work without
// it. A desktop shell may still ask before it starts a launcher on the
// desktop that is not executable or not marked trusted.
// Autostart only picks up names ending in ".desktop": callers choose such
// file names.

#include <QString>
#include <QStringList>

class cShellLink {
public:
    QString FileName;          // path of the desktop entry
    QString Path;              // program
    QString Arguments;         // command line: blanks separate, "…" groups (see SplitCommandLine)
    QString WorkingDirectory;
    QString RelativePath;
    QString Description;
    QString IconPath;
    int IconNumber = 0;
    int Hotkey = 0;            // key code
    int HotkeyModifiers = 0;   // HotkeyModifier bits
    int StartupWindowState = 1;  // 1 normal, 3 maximized, 7 minimized

    // Writes FileName atomically, creating its folder when missing.
    // Throws QvError 52 (source "cShellLink.SaveLink") when FileName is
    // empty, 58 when the file exists and overwrite is false, 75 when it
    // cannot be written.
    void SaveLink(bool overwrite);
    // Reads every property from FileName (source "cShellLink.LoadLink").
    // Throws QvError 53 when it is missing, 75 when it cannot be read, 8027
    // when it is not a desktop entry.
    void LoadLink();

    // The modifier keys of HotkeyModifiers: "Strg", "Umschalt", "Alt"
    // (translated) joined by " + "; "" without modifiers.
    QString ModifiersDescription() const;
};

namespace HotkeyModifier {
inline constexpr int Shift = 0x01;
inline constexpr int Control = 0x02;
inline constexpr int Alt = 0x04;
}  // namespace HotkeyModifier

// Folder ids with the values Windows gives them.
namespace ShellFolder {
inline constexpr int Desktop = 0x0000;
inline constexpr int Programs = 0x0002;
inline constexpr int Startup = 0x0007;
inline constexpr int DesktopDirectory = 0x0010;
inline constexpr int AppData = 0x001A;
inline constexpr int CommonAppData = 0x0023;
}  // namespace ShellFolder

// The folder of a ShellFolder id, without a trailing "/": desktop, autostart,
// applications menu, application data folders; "" for other ids.
QString GetSystemFolderPath(int folderId);

// Exec line of a desktop entry (before the value escapes of the file):
// every argument that holds a reserved character is put in double quotes
// with "\" before each ", `, $ and \; "%" becomes "%%".
QString DesktopExecLine(const QString& program, const QStringList& arguments);
// The argument vector of an Exec line (program first); "%%" becomes "%",
// other field codes stay. False for an unterminated quote.
bool ParseDesktopExecLine(const QString& exec, QStringList* argv);

// A command line split into arguments: blanks and tabs separate, double
// quotes group, and backslashes count only before a double quote
// (2n backslashes + " give n backslashes and a grouping quote, 2n+1 give n
// backslashes and a literal "), as Windows programs read their command line.
QStringList SplitCommandLine(const QString& commandLine);
// The inverse: arguments with blanks, tabs or quotes (and empty ones) are
// quoted so that SplitCommandLine gives them back.
QString JoinCommandLine(const QStringList& arguments);
