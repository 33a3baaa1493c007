#pragma once
// A real FTP server for the tests: tests/servers/ftp_server.py (pyftpdlib)
// started on 127.0.0.1 on a free port, plain or with explicit TLS, serving
// a temporary folder; stopped (and its folder removed) when the object goes.
// Or vsftpd, through tests/servers/vsftpd_server.py.

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

class FtpTestServer {
public:
    struct Options {
        bool tls = false;
        QString user = QStringLiteral("tess");
        QString password = QStringLiteral("ge'heim\"1");
        // When above 0: the first transfer that passes this many bytes (in
        // either direction) has its data and control connections cut, once.
        qint64 cutAfterBytes = 0;
        // With cutAfterBytes: every transfer is cut there, not only the first.
        bool cutEveryTransfer = false;
        // With cutAfterBytes: the server exits at the cut (what reached the
        // file stays), so nothing can be resumed.
        bool goneAfterCut = false;
        // RNTO onto an existing file refused ("553"), or every RNTO ("550").
        bool refuseRenameOver = false;
        bool refuseRename = false;
        // No MLST/MLSD (the listing is LIST); LIST with an option refused.
        bool noMlst = false;
        bool refuseListOptions = false;
        // Commands answered with "421" and a closed connection, once each
        // (e.g. "STOR", "LIST"), to test a server that closes at every step.
        QStringList dropOnCommands;
        // False: "SITE CHMOD" is refused (a host that keeps its modes).
        bool allowChmod = true;
        // A file whose name matches this pattern (shell wildcards) gets
        // its first byte changed on the server just before each download of
        // it (a copy that changed after its checksum was taken).
        QString alterOnDownload;
        // Serve this existing folder instead of a new one (two servers
        // with different behaviour on one web space).
        QString servedFolder;
        // vsftpd (tests/servers/vsftpd_server.py) instead of pyftpdlib:
        // anonymous and read only, the folder as its root, no MLST. Only
        // the served folder applies of the options above; the user is
        // "anonymous", and the log is vsftpd's own.
        bool vsftpd = false;
    };
    explicit FtpTestServer(const Options& options);
    FtpTestServer() : FtpTestServer(Options{}) {}
    ~FtpTestServer();

    // False when the server could not be started (pyftpdlib missing): the
    // test then fails with the reason in error().
    bool started() const { return started_; }
    QString error() const { return error_; }
    int port() const { return port_; }
    QString host() const { return QStringLiteral("127.0.0.1"); }
    // The folder the server serves (the FTP root "/").
    QString root() const { return options_.servedFolder.isEmpty() ? root_.path() : options_.servedFolder; }
    const Options& options() const { return options_; }
    // TLS only: the certificate's SHA-256 fingerprint (lower-case hex).
    QByteArray certificateFingerprint() const { return fingerprint_; }
    // Stores the account settings (IPNr "127.0.0.1:port", UN, LOCAL,
    // FTPSAuth, PassiveFTP, REMOTEDIRECTORY; with TLS also FTPSCertificate,
    // the trusted fingerprint) into the current settings home.
    void storeAccount(const QString& remoteDirectory = {}) const;

    // The server's command log: one line per command, "<session> <COMMAND>
    // <argument>" (PASS shows "****"), plus "<session> CONNECT", "<session>
    // CUT <bytes>" and "<session> DROP <COMMAND>" lines.
    QString logFile() const { return work_.filePath(QStringLiteral("commands.log")); }
    QStringList logLines() const;
    // How many control connections the server has accepted so far.
    int sessionCount() const;

private:
    Options options_;
    QTemporaryDir root_;
    QTemporaryDir work_;
    QProcess process_;
    bool started_ = false;
    QString error_;
    int port_ = 0;
    QByteArray fingerprint_;
};

// Brings the program-wide FTP connection back to a neutral state around a
// test: logged out, no run, no status line, no account wizard, short retry
// delays, an empty directory cache.
void ResetFtpConnection();
