#pragma once
// The download of a website's files by FTP into a fresh temporary folder,
// which the backup run then backs up like any folder and deletes.
//
// The connection is the program's one FTP connection (Ftp::instance()),
// logged in with the element's own values and logged out at the end. While a
// run is set on it (Ftp::setRun), status texts go to the run's status line, the
// run's cancel flags are obeyed and each downloaded file is counted as a
// processed file of the element. Messages go through fctShowMessage.

#include <QString>

// The text from the last "." of name on, dot included; "" without ".".
QString fctExtension(const QString& name);

// Downloads the tree below webRoot ("" or "/": the server's top level) into
// a new folder (system temporary folder + upper-case GUID + "/", readable by
// the user only) and hands it back in localFolder; the folder then belongs
// to the caller. securityMode: 8 FTPS, 0 plain.
// Every file is fetched in binary and must bring the size of the listing
// (or the size the server gives once the file changed since).
// Returns true when the download ran to its end (files that failed are
// reported and missing from the folder); false when the run was cancelled
// meanwhile (the folder is deleted, localFolder stays empty). A failed
// log-in or start is reported and raised as QvError (source
// "fctBackupWebSite"); the folder is deleted then too.
bool fctBackupWebSite(const QString& server, bool passive, int securityMode, const QString& user,
                      const QString& password, QString webRoot, QString& localFolder);

// Downloads one remote directory with its subdirectories into
// localDirectory (created with its parents). The server values serve to log
// in again when the connection was lost. When remoteDirectory cannot be
// entered, the information message is shown and the server's top level is
// downloaded instead. Errors are reported, not raised: a file that fails is
// left out, a subdirectory that fails is skipped.
void subDownloadFolder(QString remoteDirectory, const QString& server, const QString& user,
                       const QString& password, int securityMode, const QString& webRoot, bool passive,
                       const QString& localDirectory);
