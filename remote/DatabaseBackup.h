#pragma once
// The backup of a website's MySQL database without a database client: a
// small PHP script goes up by FTP into a fresh folder below the web root,
// the folder is closed to everyone but this machine, the script is called
// over HTTP(S) and writes a dump into the folder, the dump comes down by
// FTP, and everything put on the server is removed again.
//
// The dump's name is random and known only to the script; the dump is
// readable by the FTP account alone where the host allows it. A site given
// as http:// is called over https:// where it answers there. Whether the
// web server obeys the access file is tried with a probe made like the
// dump: the result says so, and the run warns.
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
// The names of the files the dump script writes in the server folder. They
// are new for every call and travel only inside the script (like the
// database password): the dump's name is never part of an address or a
// reply, so that nobody who learns the folder's name can ask for the dump.
struct ServerDumpNames {
    QString dump;       // the dump
    QString probe;      // made like the dump, fetched over HTTP afterwards
    QString probeText;  // what the script writes into the probe
};
// Random names of the form "<32 lower-case hex digits>.sql" and a random text.
ServerDumpNames NewServerDumpNames();
// True for a file name made by NewServerDumpNames, or the fixed dump name
// of earlier versions ("localhost.sql").
bool IsServerDumpFileName(const QString& name);

// readdata.php: dumps the database into names.dump beside itself and writes
// names.probeText into names.probe; answers "result=OK;md5=<md5 of the
// dump>", "result=1" (no connection), "result=2" (the files cannot be
// written) or "result=<error text>". The script makes the two files itself,
// readable by its own account only, when it runs as the account that
// uploaded it; else, or when it may not create files there, it answers "2"
// unless both files exist already (uploaded empty by the program), which it
// then writes into. Uses mysqli, or the old mysql functions on a PHP without
// mysqli. The server value may be "host", "host:port", "host:port:/socket"
// or "host:/socket".
QByteArray ReadDataScript(const QString& databaseServer, const QString& databaseName, const QString& databaseUser,
                          const QString& databasePassword, const ServerDumpNames& names);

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

// The https address tried before the site address url: url itself when it
// is https; for an http address (or one without a scheme) the same address
// as https, its port dropped when it is 80; "" for an http address with
// another port (which https port belongs to it is unknown).
QString HttpsAddressFor(const QString& url);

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

// The whole database backup. The scripts are called at the https address
// of the site first (HttpsAddressFor, only at the folder below the site
// address; certificate checked, or unchecked when the system does not trust
// it: the user asked for no check with http://), then at the site address
// as given, below it and the parts of the web root. Raises QvError on
// failure (source "BackupMySQLDataBase"): 2030 the database refused the log-in, 2031 the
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
    // The server handed out a file made like the dump, in its folder, over
    // HTTP: it does not protect the folder (it ignores ".htaccess").
    bool readableOverHttp = false;
};
bool BackupMySQLDataBase(const DatabaseBackupRequest& request, QString& webRoot, DatabaseBackupResult& result);

// True when the MD5 of the dump file equals md5 (hexadecimal, any case).
bool DumpMatchesChecksum(const QString& dumpFile, const QString& md5);

inline constexpr long kErrDatabaseLogin = QvErr::DatabaseLogin;
inline constexpr long kErrDumpNotWritable = QvErr::DumpNotWritable;
inline constexpr long kErrDumpFailed = QvErr::DumpFailed;
