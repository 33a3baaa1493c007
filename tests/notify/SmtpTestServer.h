#pragma once
// A real SMTP server for the tests: tests/servers/smtp_server.py (aiosmtpd)
// on 127.0.0.1 and a free port, plain, with TLS from the first byte or with
// STARTTLS, optionally requiring AUTH; stopped when the object goes.

#include <QByteArray>
#include <QList>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

class SmtpTestServer {
public:
    struct Options {
        enum class Tls { None, Implicit, StartTls } tls = Tls::None;
        QString user;  // AUTH required when set
        QString password = QStringLiteral("mail'pass\"1");
        QStringList refuse;  // RCPT TO these addresses gets 550
    };
    explicit SmtpTestServer(const Options& options);
    SmtpTestServer() : SmtpTestServer(Options{}) {}
    ~SmtpTestServer();

    bool started() const { return started_; }
    QString error() const { return error_; }
    int port() const { return port_; }
    // "127.0.0.1:port"
    QString address() const { return QStringLiteral("127.0.0.1:%1").arg(port_); }
    // With TLS: the server's self-signed certificate (trust it through
    // CURL_CA_BUNDLE).
    QString certificateFile() const { return work_.filePath(QStringLiteral("cert.pem")); }

    struct Message {
        QString envelopeFrom;
        QStringList envelopeTo;
        QByteArray raw;  // headers and body as they arrived
        // A header's value (first occurrence, unfolded), "" when missing.
        QByteArray header(const QByteArray& name) const;
        // The body: base64 or quoted-printable undone, raw bytes in the
        // message's charset.
        QByteArray body() const;
    };
    // The messages received so far, oldest first.
    QList<Message> messages() const;

private:
    Options options_;
    QTemporaryDir work_;
    QProcess process_;
    bool started_ = false;
    QString error_;
    int port_ = 0;
};
