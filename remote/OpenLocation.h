#pragma once
// Opening a place for the user: a web address, a local or network folder, or
// a folder on the FTP account ("[remote backup]…"), which becomes an ftp://
// address of the account's user and host. The system's opener (xdg-open)
// shows it; tests replace the opener.

#include <QString>

#include <functional>

// Opens location (a browser is wanted when browser is set; on this system
// the default handler decides either way). Returns the address handed to
// the opener, "" when nothing was opened (a declined log-in).
QString subOpenLocation(const QString& location, bool browser = false);

// The address of a remote path: "ftp://" + user + "@" + host[:port] + "/" +
// the path below the base folder (kept only when it holds nothing but
// letters, blanks, "$" and separators; else the server's top level).
QString RemoteLocationAddress(const QString& remotePath, const QString& user, const QString& hostAndPort,
                              const QString& remoteDirectory);

// The program that opens addresses; default: xdg-open, detached.
void SetLocationOpener(std::function<bool(const QString& address)> opener);
