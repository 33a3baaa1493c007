/*
 * Starts a local FTP server as a child process for the tests and writes its account into the
 * program's settings. The constructor picks one of two helper scripts and turns the options into
 * command-line flags. With TLS it first has openssl make a self-signed certificate and keeps its
 * SHA-256 fingerprint. It then reads the port the script prints, and started() and error() report
 * the outcome. storeAccount() writes host, port, user, password and TLS values, logLines() and
 * sessionCount() read the command log in the work folder, and ResetFtpConnection() returns the
 * shared Ftp instance to a neutral state between tests.
 */
#include "remote/FtpTestServer.h"

#include "TestSupport.h"

#include "remote/Ftp.h"
#include "remote/RemoteFiles.h"

#include "core/AppState.h"
#include "core/Registry.h"
#include "core/Scramble.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QProcessEnvironment>

namespace {

// The path is fixed at build time through TESSARYN_SOURCE_DIR, so the script always runs from the
// source tree.
QString serverScript()
{
    return QStringLiteral(TESSARYN_SOURCE_DIR "/tests/servers/ftp_server.py");
}

// Runs a short helper program; false (with its output in error) on failure.
bool runTool(const QString& program, const QStringList& arguments, QByteArray* output, QString* error)
{
    QProcess p;
    p.start(program, arguments);
    // A timeout after 30 seconds, a crash and a non-zero exit code all count as failure; the error
    // text joins the tool's standard error with QProcess's own error string.
    if (!p.waitForFinished(30000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        *error = program + QStringLiteral(": ") + QString::fromLocal8Bit(p.readAllStandardError()) + p.errorString();
        // The process is killed and given two more seconds, so a hanging tool does not outlive the
        // call.
        p.kill();
        p.waitForFinished(2000);
        return false;
    }
    // output may be null when the caller needs nothing from standard output; error is always
    // written on failure, so it must not be null.
    if (output)
        *output = p.readAllStandardOutput();
    return true;
}

}  // namespace

FtpTestServer::FtpTestServer(const Options& options) : options_(options)
{
    // Both temporary folders must exist before anything starts; otherwise started_ stays false and
    // error_ gives the reason.
    if (!root_.isValid() || !work_.isValid()) {
        error_ = QStringLiteral("no temporary folder");
        return;
    }
    if (options_.vsftpd) {
        // In vsftpd mode the user and password given in Options are overwritten, so storeAccount()
        // later writes these anonymous credentials instead.
        options_.user = QStringLiteral("anonymous");
        options_.password = QStringLiteral("tester@example.org");
        const QByteArray line = StartTestServer(
            process_,
            {QStringLiteral(TESSARYN_SOURCE_DIR "/tests/servers/vsftpd_server.py"), QStringLiteral("--root"), root(),
             QStringLiteral("--log"), logFile(), QStringLiteral("--time-limit"), QStringLiteral("600")},
            {}, 15000, &error_);
        bool ok = false;
        // The first line StartTestServer returns must be a positive number; anything else leaves
        // started_ false. An error StartTestServer already reported is kept in preference to the
        // generic message.
        port_ = line.toInt(&ok);
        started_ = ok && port_ > 0;
        if (!started_ && error_.isEmpty())
            error_ = QStringLiteral("vsftpd_server.py did not report a port: ") + QString::fromLatin1(line);
        return;
    }
    // For the other script the user goes on the command line, while the password travels in the
    // FTP_TEST_PASSWORD environment variable below, so its quote characters need no shell quoting.
    QStringList arguments{serverScript(),         QStringLiteral("--root"), root(),
                          QStringLiteral("--user"), options_.user,          QStringLiteral("--log"),
                          logFile(),              QStringLiteral("--time-limit"), QStringLiteral("600")};
    if (options_.tls) {
        // Certificate and key are written to work_, not to the served root, so they never show up
        // in the server's listings.
        const QString cert = work_.filePath(QStringLiteral("cert.pem"));
        const QString key = work_.filePath(QStringLiteral("key.pem"));
        if (!runTool(QStringLiteral("openssl"),
                     {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"), QStringLiteral("ec"),
                      QStringLiteral("-pkeyopt"), QStringLiteral("ec_paramgen_curve:prime256v1"),
                      QStringLiteral("-nodes"), QStringLiteral("-keyout"), key, QStringLiteral("-out"), cert,
                      QStringLiteral("-days"), QStringLiteral("30"), QStringLiteral("-subj"),
                      QStringLiteral("/CN=localhost"), QStringLiteral("-addext"),
                      QStringLiteral("subjectAltName=DNS:localhost,IP:127.0.0.1")},
                     nullptr, &error_))
            return;
        // The second openssl call prints the SHA-256 fingerprint. The text after its first '=' is
        // trimmed, stripped of colons and lower-cased, so "...=AB:CD:EF" becomes "abcdef", the
        // form storeAccount() stores as trusted.
        QByteArray out;
        if (!runTool(QStringLiteral("openssl"),
                     {QStringLiteral("x509"), QStringLiteral("-in"), cert, QStringLiteral("-noout"),
                      QStringLiteral("-fingerprint"), QStringLiteral("-sha256")},
                     &out, &error_))
            return;
        // "sha256 Fingerprint=AB:CD:..."
        fingerprint_ = out.mid(out.indexOf('=') + 1).trimmed().replace(":", "").toLower();
        arguments << QStringLiteral("--cert") << cert << QStringLiteral("--key") << key;
    }
    // Each behaviour option adds its flag only when it differs from its default. allowChmod works
    // the other way round: --no-chmod is sent when it is false. Every entry of dropOnCommands adds
    // its own --drop-on pair.
    if (options_.cutAfterBytes > 0)
        arguments << QStringLiteral("--cut-after") << QString::number(options_.cutAfterBytes);
    if (options_.cutEveryTransfer)
        arguments << QStringLiteral("--cut-every");
    if (options_.goneAfterCut)
        arguments << QStringLiteral("--gone-after-cut");
    if (options_.refuseRenameOver)
        arguments << QStringLiteral("--refuse-rename-over");
    if (options_.refuseRename)
        arguments << QStringLiteral("--refuse-rename");
    if (options_.noMlst)
        arguments << QStringLiteral("--no-mlst");
    if (options_.refuseListOptions)
        arguments << QStringLiteral("--refuse-list-options");
    if (!options_.allowChmod)
        arguments << QStringLiteral("--no-chmod");
    if (!options_.alterOnDownload.isEmpty())
        arguments << QStringLiteral("--alter-on-retr") << options_.alterOnDownload;
    for (const QString& command : options_.dropOnCommands)
        arguments << QStringLiteral("--drop-on") << command;

    // The server prints its port as the first line once it listens.
    const QByteArray line =
        StartTestServer(process_, arguments, {{QStringLiteral("FTP_TEST_PASSWORD"), options_.password}}, 10000, &error_);
    bool ok = false;
    port_ = line.toInt(&ok);
    // A missing or non-positive port leaves started_ false, and the server gets 10 seconds to
    // report it, against 15 for the vsftpd script.
    if (!ok || port_ <= 0) {
        if (error_.isEmpty())
            error_ = QStringLiteral("ftp_server.py did not report a port: ") + QString::fromLatin1(line);
        return;
    }
    started_ = true;
}

FtpTestServer::~FtpTestServer()
{
    // Only a running process is stopped. vsftpd is first asked to end by closing its standard
    // input and given 10 seconds. If that fails, or for the other script, the process is killed.
    // Because process_ is declared after root_ and work_, it is destroyed before them, so the
    // folders go only after the server.
    if (process_.state() != QProcess::NotRunning) {
        if (options_.vsftpd) {
            // Its script stops vsftpd once its standard input closes.
            process_.closeWriteChannel();
            if (process_.waitForFinished(10000))
                return;
        }
        process_.kill();
        process_.waitForFinished(5000);
    }
}

void FtpTestServer::storeAccount(const QString& remoteDirectory) const
{
    const QString key = SettingsKeyPath(QStringLiteral("Settings"));
    WriteText(glngSettingsRoot, key, QStringLiteral("IPNr"), QStringLiteral("127.0.0.1:%1").arg(port_));
    WriteText(glngSettingsRoot, key, QStringLiteral("UN"), options_.user);
    // The password is stored through StoreScrambledPassword under the name LOCAL, not as plain
    // text in the key.
    StoreScrambledPassword(QStringLiteral("LOCAL"), options_.password);
    WriteDword(glngSettingsRoot, key, QStringLiteral("FTPSAuth"), options_.tls ? 8 : 0);
    WriteDword(glngSettingsRoot, key, QStringLiteral("PassiveFTP"), -1);
    WriteText(glngSettingsRoot, key, QStringLiteral("REMOTEDIRECTORY"), remoteDirectory);
    // Without TLS any FTPSCertificate value from an earlier account is deleted, so a previous
    // server's fingerprint is not carried over.
    if (options_.tls)
        WriteText(glngSettingsRoot, key, QStringLiteral("FTPSCertificate"), QString::fromLatin1(fingerprint_));
    else
        DeleteValue(glngSettingsRoot, key, QStringLiteral("FTPSCertificate"));
}

QStringList FtpTestServer::logLines() const
{
    QFile f(logFile());
    // A log that does not exist yet or cannot be opened gives an empty list, and sessionCount()
    // then returns 0.
    if (!f.open(QIODevice::ReadOnly))
        return {};
    // Empty parts are skipped, so the log's final newline adds no empty entry.
    return QString::fromUtf8(f.readAll()).split(u'\n', Qt::SkipEmptyParts);
}

int FtpTestServer::sessionCount() const
{
    int n = 0;
    // Each line ending in " CONNECT" counts as one accepted control connection.
    for (const QString& line : logLines())
        if (line.endsWith(QStringLiteral(" CONNECT")))
            ++n;
    return n;
}

void ResetFtpConnection()
{
    Ftp& ftp = Ftp::instance();
    // The session is logged out before the run and callbacks are cleared. ResetFileTree() drops
    // directory caches read from an earlier server, so a new server's folders are read afresh.
    ftp.component().logout();
    ftp.setRun(nullptr);
    ftp.statusLabel = {};
    ftp.transferProgress = {};
    ftp.setRetryDelay(50);
    ResetFileTree();
}
