#pragma once
// What a website element needs to know, as its option string
// (sConfigString) holds it, and the checks of its settings without a
// screen. The website wizard and "--element add-website" both build the
// option string here, and the backup run reads it back here, so the three
// can never disagree about a key.
//
// The passwords (FTP and database) are kept scrambled in the option string
// like the passwords of the settings key: a task file is copied and mailed
// around, and should not show them to whoever opens it. Option strings of
// earlier versions with passwords in plain text are still read.

#include <QString>

struct WebsiteSettings {
    bool backupWebsite = false;  // the site's files (by FTP)
    bool backupDB = false;       // the database (through the server script)
    QString server;              // sn: FTP host[:port]
    QString ftpUser;             // ftpun
    QString ftpPassword;         // ftppw
    QString webRoot;             // initdir: the site's folder on the FTP server
    bool passive = false;        // pasv
    bool ssl = false;            // ssl: FTPS
    QString databaseServer = QStringLiteral("localhost");  // dbserver, as the site's PHP connects
    QString databaseName;        // db
    QString databaseUser;        // un
    QString databasePassword;    // pw
    QString url;                 // the site's address (http:// or https://)
    // ftpcert: SHA-256 fingerprint (lower-case hex) of the FTPS certificate
    // the user trusts for this site; "" the system's authorities decide.
    QString ftpCertificate;
};

// The option string: entries of character 1, key, character 2 and value,
// in the order of the wizard's fields; "1"/"0" for the switches.
QString fctGetSettingString(const WebsiteSettings& settings);
// The values of an option string; keys that are missing keep the
// defaults, unknown keys are ignored. A switch is on when its value reads
// as a number other than 0.
WebsiteSettings ParseSettingString(const QString& settingString);

// A password as stored in the option string, and back. Reading takes a
// plain-text password (earlier versions) as it is.
QString ScrambledOptionPassword(const QString& password);
QString OptionPassword(const QString& stored);

// The site's name in the element list: the address without "http://www."
// (any case), or "DB auf ADDRESS" when only the database is backed up.
QString WebsiteDisplayName(const WebsiteSettings& settings);
// The address proposed from the FTP server name when none was given:
// without a leading "ftp://", "ftp." and "www.", cut at the port, with
// "http://www." in front.
QString ProposedUrlFromServer(const QString& server);

// Which field a check found wrong.
enum class WebsiteField {
    None, What, Server, Certificate, FtpUser, WebRoot, DatabaseServer, DatabaseName, DatabaseUser, Url,
};
struct WebsiteProblem {
    WebsiteField field = WebsiteField::None;
    QString text;  // translated, one sentence; "" when nothing is wrong
    explicit operator bool() const { return field != WebsiteField::None; }
};

// Host with an optional ":port" (1 … 65535): false with the reason when
// malformed. An "ftp://" in front is not accepted here (the callers remove it).
bool IsValidHostPort(const QString& text, QString* why);
// The database server as PHP takes it: "host", "host:port",
// "host:port:/socket" or "host:/socket".
bool IsValidDatabaseServer(const QString& text, QString* why);
// An address with the scheme http:// or https://, a host and a port in range.
bool IsValidSiteUrl(const QString& text, QString* why);

// The settings as the wizard and the command line take them: the server
// without "ftp://" and blanks, the web root with "/" for "\" and without
// blanks at either end, the database server "localhost" when empty.
WebsiteSettings NormalisedWebsiteSettings(WebsiteSettings settings);
// The first thing wrong with (normalised) settings; nothing is wrong when
// the result is false.
WebsiteProblem CheckWebsiteSettings(const WebsiteSettings& settings);
