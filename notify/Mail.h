#pragma once
// The protocol by email: the stored mail settings, the character sets, the
// sender and recipient handling and subSendEmail, on libcurl's SMTP.
//
// Settings (subkey "Settings"): LogFileEmailFrom, LogFileEmailTo, SMTP
// ("host" or "host:port"; without a port 25, or 465 with SMTPSSL, which then
// means TLS from the first byte; SMTPSSL with another port means STARTTLS,
// required; "smtps://host:port" means TLS from the first byte on any port),
// SMTPUser, SMTPPW (scrambled), SMTPAuth, SMTPSSL, MailEncoding.
// Certificates are always checked (the system's authorities, or the file
// named by the environment variable CURL_CA_BUNDLE).

#include <QByteArray>
#include <QDateTime>
#include <QObject>
#include <QThread>
#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>

struct MailCharset {
    const char* shown;
    const char* charset;
};
// The 28 character sets of the list, in list order (index = MailEncoding).
const MailCharset* MailCharsets();
inline constexpr int kMailCharsetCount = 28;
inline constexpr int kDefaultMailEncoding = 27;  // "Western European(Windows)"

struct MailAddress {
    QString name;
    QString address;
};
// "Name <addr>" or a plain address; both parts trimmed of " ,;<>\"'".
MailAddress SplitSender(const QString& sender);
// The recipients split at "," outside double quotes, each trimmed of " ,;";
// empty parts dropped.
QStringList SplitRecipients(const QString& recipients);
// The address of one recipient as typed ("Name <a@b>" gives "a@b").
QString RecipientAddress(const QString& recipient);

// The settings subSendEmail works with.
struct MailSettings {
    QString from;
    QString to;
    QString server;
    QString user;
    QString password;
    bool auth = false;
    bool ssl = false;
    int encoding = kDefaultMailEncoding;
    static MailSettings load();
};

// The message as it goes over the wire: headers and a plain-text body in
// the charset (RFC 2047 for non-ASCII header texts, base64 body).
// charsetUsed receives the charset named in the message: the chosen one,
// or "utf-8" when the system cannot convert to it.
QByteArray BuildMailMessage(const MailAddress& sender, const QString& recipients, const QString& subject,
                            const QString& text, const QString& charset, const QDateTime& date,
                            QString* charsetUsed = nullptr);

// Where a mail without a configured server goes for one domain: the mail
// hosts of the domain in order of preference ("host" or "host:port").
// The default asks the DNS for MX records (then the domain itself).
// Replaceable for tests; an empty function restores the default.
using MailExchangeLookup = std::function<QStringList(const QString& domain)>;
void SetMailExchangeLookup(MailExchangeLookup lookup);

// Sends one plain-text message; an empty recipients argument means the
// stored LogFileEmailTo. Never raises: every failure becomes a message
// (type 1, so the message centre offers the email options). Returns true
// when every recipient's mail was accepted.
bool subSendEmail(const QString& text, const QString& subject, const QString& recipients = {});

// Why server (the SMTP field: "host", "host:port", optionally with
// "smtp://" or "smtps://") cannot be used, translated; "" when it can or is
// empty (then each recipient's own mail host is asked).
QString MailServerProblem(const QString& server);

// Sends one message with the given settings (not the stored ones) and no
// message box: "" when it was accepted, else the reason in words. cancel,
// when given, stops the conversation within about a second.
QString SendTestMail(const MailSettings& settings, const QString& subject, const QString& text,
                     const std::atomic_bool* cancel = nullptr);

// A test mail as a job: SendTestMail on a worker thread of its own. Its end
// arrives as finished on the thread that owns the job; cancel() may be
// called at any time, and destroying the job cancels and waits for it.
class MailTestJob : public QObject {
    Q_OBJECT
public:
    MailTestJob(const MailSettings& settings, const QString& subject, const QString& text, QObject* parent = nullptr);
    ~MailTestJob() override;
    void start();
    void cancel();
Q_SIGNALS:
    // why: "" when the server took the mail; cancelled: stopped by cancel().
    void finished(const QString& why, bool cancelled);

private:
    MailSettings settings_;
    QString subject_, text_;
    std::atomic_bool cancelled_{false};
    QThread* thread_ = nullptr;
};
