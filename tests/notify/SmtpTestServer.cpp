/*
 * Starts a Python SMTP script as a child process in a temporary work folder and reads back the
 * messages it saves there. When TLS is asked for, the constructor first makes a self-signed
 * certificate with openssl, then starts the script and reads the port it reports. Any failure in
 * the constructor sets error_ and leaves started_ false, so callers check started() before they
 * use port() or address(). messages() parses each saved .eml file into envelope fields and raw
 * bytes, and Message::header and Message::body read from those raw bytes.
 */
#include "notify/SmtpTestServer.h"

#include "TestSupport.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcessEnvironment>

SmtpTestServer::SmtpTestServer(const Options& options) : options_(options)
{
    // Without the temporary folder there is nowhere to put the output or the certificate, so the
    // server is never started.
    if (!work_.isValid()) {
        error_ = QStringLiteral("no temporary folder");
        return;
    }
    // The folder must exist before the script starts, because it is passed as --out and messages()
    // later lists it.
    QDir().mkpath(work_.filePath(QStringLiteral("out")));
    QStringList arguments{QStringLiteral(TESSARYN_SOURCE_DIR "/tests/servers/smtp_server.py"), QStringLiteral("--out"),
                          work_.filePath(QStringLiteral("out")), QStringLiteral("--time-limit"),
                          QStringLiteral("600")};
    // The key and the certificate are both written into the temporary folder, so they are removed
    // along with it.
    if (options_.tls != Options::Tls::None) {
        const QString key = work_.filePath(QStringLiteral("key.pem"));
        QProcess openssl;
        openssl.start(QStringLiteral("openssl"),
                      {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"), QStringLiteral("ec"),
                       QStringLiteral("-pkeyopt"), QStringLiteral("ec_paramgen_curve:prime256v1"),
                       QStringLiteral("-nodes"), QStringLiteral("-keyout"), key, QStringLiteral("-out"),
                       certificateFile(), QStringLiteral("-days"), QStringLiteral("30"), QStringLiteral("-subj"),
                       QStringLiteral("/CN=localhost"), QStringLiteral("-addext"),
                       QStringLiteral("subjectAltName=DNS:localhost,IP:127.0.0.1")});
        // If openssl fails or takes longer than 30 s, its stderr becomes the error and the server
        // is not started.
        if (!openssl.waitForFinished(30000) || openssl.exitCode() != 0) {
            error_ = QStringLiteral("openssl: ") + QString::fromLocal8Bit(openssl.readAllStandardError());
            return;
        }
        // Only Implicit and StartTls reach this point, so every value other than Implicit is sent
        // as "starttls".
        arguments << QStringLiteral("--tls")
                  << (options_.tls == Options::Tls::Implicit ? QStringLiteral("implicit") : QStringLiteral("starttls"))
                  << QStringLiteral("--cert") << certificateFile() << QStringLiteral("--key") << key;
    }
    if (!options_.user.isEmpty())
        arguments << QStringLiteral("--user") << options_.user;
    for (const QString& r : options_.refuse)
        arguments << QStringLiteral("--refuse") << r;

    // The password reaches the script through the SMTP_TEST_PASSWORD environment variable, not as
    // an argument. The line returned here must be the port number, and the wait is up to 15 s.
    const QByteArray line = StartTestServer(process_, arguments,
                                            {{QStringLiteral("SMTP_TEST_PASSWORD"), options_.password}}, 15000, &error_);
    bool ok = false;
    port_ = line.toInt(&ok);
    // A line that is not a number, or a port of 0, counts as failure. An error already set by
    // StartTestServer is kept, and otherwise the line itself is quoted in the error.
    if (!ok || port_ <= 0) {
        if (error_.isEmpty())
            error_ = QStringLiteral("smtp_server.py did not report a port: ") + QString::fromLatin1(line);
        return;
    }
    started_ = true;
}

SmtpTestServer::~SmtpTestServer()
{
    // Closing the script's stdin comes first, giving it up to 5 s to end by itself; only then is
    // it killed and waited for again.
    if (process_.state() != QProcess::NotRunning) {
        process_.closeWriteChannel();
        if (!process_.waitForFinished(5000)) {
            process_.kill();
            process_.waitForFinished(5000);
        }
    }
}

QList<SmtpTestServer::Message> SmtpTestServer::messages() const
{
    QList<Message> out;
    QDir dir(work_.filePath(QStringLiteral("out")));
    // Files are read in name order, and a file that cannot be opened is skipped.
    for (const QString& name : dir.entryList({QStringLiteral("*.eml")}, QDir::Files, QDir::Name)) {
        QFile f(dir.filePath(name));
        if (!f.open(QIODevice::ReadOnly))
            continue;
        Message m;
        QByteArray all = f.readAll();
        // Leading "X-Envelope-" lines, each ending in CRLF, are stripped one by one until the real
        // headers begin. "X-Envelope-From:" fills envelopeFrom, and any other such line adds to
        // envelopeTo; for example, "X-Envelope-To: a@b" adds "a@b".
        while (all.startsWith("X-Envelope-")) {
            const qsizetype end = all.indexOf("\r\n");
            const QByteArray line = all.left(end);
            all = all.mid(end + 2);
            const QString value = QString::fromUtf8(line.mid(line.indexOf(':') + 1).trimmed());
            if (line.startsWith("X-Envelope-From:"))
                m.envelopeFrom = value;
            else
                m.envelopeTo << value;
        }
        m.raw = all;
        out << m;
    }
    return out;
}

QByteArray SmtpTestServer::Message::header(const QByteArray& name) const
{
    // The header block is everything before the first blank line. Splitting on LF and trimming
    // each line also removes the trailing CR.
    const qsizetype headEnd = raw.indexOf("\r\n\r\n");
    const QByteArray head = raw.left(headEnd);
    const QList<QByteArray> lines = head.split('\n');
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const QByteArray line = lines[i].trimmed();
        if (!line.toLower().startsWith(name.toLower() + ':'))
            continue;
        QByteArray value = line.mid(name.size() + 1).trimmed();
        // Folded lines that start with a space or tab are joined with one space, so "Subject: a"
        // followed by " b" gives "a b". The name match is case-insensitive, and a header that is
        // missing gives an empty value.
        for (qsizetype j = i + 1; j < lines.size() && (lines[j].startsWith(' ') || lines[j].startsWith('\t')); ++j)
            value += ' ' + lines[j].trimmed();
        return value;
    }
    return {};
}

QByteArray SmtpTestServer::Message::body() const
{
    const qsizetype headEnd = raw.indexOf("\r\n\r\n");
    QByteArray b = raw.mid(headEnd + 4);
    // CRLFs are removed before base64 decoding, and any other encoding returns the bytes after the
    // blank line as they are.
    if (header("Content-Transfer-Encoding").trimmed().toLower() == "base64")
        return QByteArray::fromBase64(b.replace("\r\n", ""));
    return b;
}
