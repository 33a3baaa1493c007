#pragma once
// The backup of a website's MySQL database without a database client: a
// small PHP script goes up by FTP into a fresh folder below the web root,
// the folder is closed to everyone but this machine, the script is called
// over HTTP(S) and writes a dump into the folder, the dump comes down by
// FTP, and everything put on the server is removed again.
//
// Server folder names are a fresh GUID per call, so nobody can guess them;
// folders of that shape that hold only our files are leftovers of an
// earlier call (a killed program) and are removed by the next call.

#include "core/QvError.h"
#include <QByteArray>
#include <QString>
#include <QStringList>

// The value as the body of a PHP single-quoted string: backslashes and
// single quotes escaped, nothing else changed.
QString PhpSingleQuoted(const QString& value);

// The generated files, lines ended with CR LF.
QByteArray GetIpScript();
// The access file: only clientAddress may reach the folder, on Apache 2.4
// ("Require ip") as on 2.2 ("Order/Deny/Allow"), each inside its module
// check. An empty or malformed address closes the folder to everyone.
QByteArray AccessFileText(const QString& clientAddress);
// readdata.php: dumps the database into "localhost.sql" beside itself and
// answers "result=OK;md5=<md5 of the dump>", "result=1" (no connection),
// "result=2" (the dump cannot be written) or "result=<error text>". Uses
// mysqli, or the old mysql functions on a PHP without mysqli. The server
// value may be "host", "host:port", "host:port:/socket" or "host:/socket".
QByteArray ReadDataScript(const QString& databaseServer, const QString& databaseName, const QString& databaseUser,
                          const QString& databasePassword);

// True for an IPv4 or IPv6 address in text form.
bool IsIpAddress(const QString& text);
// True for a name made like our server folders (an upper-case GUID).
bool IsServerFolderName(const QString& name);
// The database name made safe for a file name as fctSafeFileName makes it
// ("\", "/", "*", "?", '"', "<", ">", "|", ":" replaced by visible
// characters); "db" when empty. Without the ".sql".
QString SafeDatabaseFileName(const QString& databaseName);
// The site address proposed for an FTP server name "ftp.example.org[:port]":
// "http://www.example.org" (the server name without a leading "ftp." and
// without its port).
QString ProposedSiteUrl(const QString& ftpServer);

// An HTTP(S) GET: redirects followed (http and https only), certificates
// checked (the system's authorities, or the bundle named by the
// environment variable CURL_CA_BUNDLE), user agent "QvbX". An address
// without a scheme is taken as "http://". Returns the reply body ("" on
// failure); *failure (when given) receives a reason in words when the
// request failed or the server answered with an error status.
QString fctHttpGet(const QString& address, QString* failure = nullptr);
// base address + "/" + script name requested; the whole reply (empty key)
// or the value after key + "=" up to the next ";" (key without regard to
// case; "" when absent).
QString fctCallScript(const QString& baseAddress, const QString& scriptName, const QString& key,
                      QString* failure = nullptr);

// Uploads localFile as serverFolder + "/" + name with the FTP component.
void subUploadScript(const QString& localFile, QString serverFolder, const QString& name);
// Deletes every file of the server folder; errors are ignored.
void subKillRemoteFiles(const QString& serverFolder);
// Removes leftovers of earlier calls in the current directory's listing
// below webRoot: folders named like ours that hold only our files.
// Returns how many were removed; errors are ignored.
int RemoveLeftoverServerFolders(const QString& webRoot);

// The whole database backup. Raises QvError on failure (source
// "BackupMySQLDataBase"): 2030 the database refused the log-in, 2031 the
// web server cannot write the dump, -2147219405 any other reply. A cancel
// of the run returns false without an error. webRoot may come back
// replaced (the server's start directory, or "" when it was not found).
struct DatabaseBackupRequest {
    // The FTP account of the site.
    QString server;  // host[:port]
    bool passive = true;
    int securityMode = 0;
    QString ftpUser;
    QString ftpPassword;
    // The database, as the site's PHP reaches it.
    QString databaseServer;
    QString databaseName;
    QString databaseUser;
    QString databasePassword;
    QString url;  // the web address of the web root
};
struct DatabaseBackupResult {
    QString md5;       // of the dump, as the server computed it
    QString dumpFile;  // the local copy of the dump
};
bool BackupMySQLDataBase(const DatabaseBackupRequest& request, QString& webRoot, DatabaseBackupResult& result);

// True when the MD5 of the dump file equals md5 (hexadecimal, any case).
bool DumpMatchesChecksum(const QString& dumpFile, const QString& md5);

inline constexpr long kErrDatabaseLogin = QvErr::DatabaseLogin;
inline constexpr long kErrDumpNotWritable = QvErr::DumpNotWritable;
inline constexpr long kErrDumpFailed = QvErr::DumpFailed;
