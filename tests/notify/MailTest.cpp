// The protocol by email against a real SMTP server (aiosmtpd): plain, with
// STARTTLS and with TLS from the first byte, with and without AUTH, the
// charsets, the address handling and every failure as a message.

#include "notify/Mail.h"

#include "core/AppState.h"
#include "core/Registry.h"
#include "core/Scramble.h"
#include "engine/BackupRun.h"
#include "storage/TaskDocument.h"
#include "storage/TaskOptions.h"

#include "TestSupport.h"
#include "notify/SmtpTestServer.h"

#include <QDir>
#include <QStringDecoder>

#include <gtest/gtest.h>

namespace {

// Writes a text value under the Settings key of the settings root; the tests set the server,
// sender and recipient this way before each send.
void setText(const char* name, const QString& value)
{
    WriteText(glngSettingsRoot, SettingsKeyPath(QStringLiteral("Settings")), QString::fromLatin1(name), value);
}
// Same for numbers: the index into MailCharsets() for MailEncoding, and the 0/1 switches SMTPSSL,
// SMTPAuth, LogFileEmail and LogFileEmailAlways.
void setDword(const char* name, long value)
{
    WriteDword(glngSettingsRoot, SettingsKeyPath(QStringLiteral("Settings")), QString::fromLatin1(name), value);
}

// Turns a received body back into text through the named charset, so the checks compare what a
// reader sees rather than raw bytes.
QString decoded(const QByteArray& bytes, const char* charset)
{
    QStringDecoder decoder(charset);
    return decoder.decode(bytes);
}

// Holds umlauts, an en dash and a check mark; the en dash exists in Windows-1252 but the check
// mark does not, so only the UTF-8 mail is compared with the whole text.
const QString kProtocol = QStringLiteral("Sicherung vom 13.12.2026 04:00: Nächte.qvb\r\n"
                                         "Quelle: /home/jörg/Büro\r\n"
                                         "Anzahl gesicherte Dateien: 3 – fertig ✓");

// The ui member collects every message the code under test shows, in ui.calls, so each failure is
// counted and its text checked instead of waiting on a dialog.
class MailTest : public ::testing::Test {
protected:
    void useServer(const SmtpTestServer& server, const QString& prefix = {})
    {
        ASSERT_TRUE(server.started()) << server.error().toStdString();
        setText("SMTP", prefix + server.address());
        setText("LogFileEmailFrom", QStringLiteral("\"Tessaryn Büro\" <backup@example.org>"));
        setText("LogFileEmailTo", QStringLiteral("admin@example.org"));
    }
    TempHome home;
    TestInteraction ui{Msg::OK};
};

}  // namespace

// SplitSender turns a typed sender into display name and address; SplitRecipients and
// RecipientAddress do the same for the list of recipients.
TEST(MailAddresses, SenderAndRecipientsAreSplitAsTyped)
{
    struct Case {
        const char* typed;
        const char* name;
        const char* address;
    };
    // A bare address gives an empty name; quotes, spaces and a trailing semicolon are stripped; a
    // comma inside double quotes stays part of the name; empty input gives empty name and address.
    for (const Case& c : {Case{"backup@example.org", "", "backup@example.org"},
                          Case{" 'Tessaryn Büro' <backup@example.org>; ", "Tessaryn Büro", "backup@example.org"},
                          Case{"\"Max, der Admin\" <max@example.org>", "Max, der Admin", "max@example.org"},
                          Case{"", "", ""}}) {
        const MailAddress a = SplitSender(QString::fromUtf8(c.typed));
        EXPECT_EQ(a.name, QString::fromUtf8(c.name)) << c.typed;
        EXPECT_EQ(a.address, QString::fromUtf8(c.address)) << c.typed;
    }
    // Commas and semicolons both separate, empty pieces are dropped, and a quoted name containing
    // a comma is kept whole, quotes included.
    EXPECT_EQ(SplitRecipients(QStringLiteral("a@x.org, \"Müller, Hans\" <b@y.org>,, ;c@z.org;")),
              (QStringList{QStringLiteral("a@x.org"), QStringLiteral("\"Müller, Hans\" <b@y.org>"),
                           QStringLiteral("c@z.org")}));
    EXPECT_EQ(RecipientAddress(QStringLiteral("\"Müller, Hans\" <b@y.org>")), QStringLiteral("b@y.org"));
    // The default index names Windows-1252 and index 24 names UTF-8, the value the charset test
    // below sets for MailEncoding.
    EXPECT_EQ(QString::fromLatin1(MailCharsets()[kDefaultMailEncoding].charset), QStringLiteral("Windows-1252"));
    EXPECT_EQ(QString::fromLatin1(MailCharsets()[24].charset), QStringLiteral("utf-8"));
}

TEST(MailCharsetTable, EveryCharsetOfTheListIsWrittenAsChosen)
{
    const QString text = QStringLiteral("Grüße ~ 你好 Привет");
    // Each charset in the table, even one that cannot hold all of this text, must be the one
    // declared in the header and reported back through used.
    for (int i = 0; i < kMailCharsetCount; ++i) {
        QString used;
        const QByteArray m = BuildMailMessage({QString(), QStringLiteral("a@b.org")}, QStringLiteral("c@d.org"),
                                              text, text, QString::fromLatin1(MailCharsets()[i].charset),
                                              QDateTime::currentDateTime(), &used);
        EXPECT_EQ(used, QString::fromLatin1(MailCharsets()[i].charset)) << MailCharsets()[i].shown;
        EXPECT_TRUE(m.contains("charset=\"" + used.toLatin1() + "\""));
    }
    // HZ by hand: Chinese between "~{" and "~}", "~" doubled.
    QString used;
    const QByteArray hz = BuildMailMessage({QString(), QStringLiteral("a@b.org")}, QStringLiteral("c@d.org"),
                                           QStringLiteral("x"), QStringLiteral("a~你好b"),
                                           QStringLiteral("hz-gb-2312"), QDateTime::currentDateTime(), &used);
    // The body starts after the first blank line, which ends the header; the base64 line breaks
    // are removed before decoding.
    const QByteArray body = QByteArray::fromBase64(hz.mid(hz.indexOf("\r\n\r\n") + 4).replace("\r\n", ""));
    // "a~" becomes "a~~" because the tilde is doubled, "~{" switches into the Chinese bytes, "~}"
    // switches back before "b".
    EXPECT_EQ(body, QByteArray("a~~~{") + QByteArray("\x44\x63\x3a\x43") + QByteArray("~}b"));
}

TEST_F(MailTest, ProtocolArrivesReadableInTheChosenCharset)
{
    SmtpTestServer server;
    useServer(server);
    // Western European (Windows), the default.
    ASSERT_TRUE(subSendEmail(kProtocol, QStringLiteral("Sicherung vom 13.12.2026: Nächte.qvb"))) << ui.calls.size();
    // Unicode (UTF-8), to two recipients of the task.
    setDword("MailEncoding", 24);
    // The third argument replaces the configured recipient; the comma list becomes two envelope
    // recipients and a single To header.
    ASSERT_TRUE(subSendEmail(kProtocol, QStringLiteral("Bericht ✓"), QStringLiteral("a@example.org, b@example.org")));

    const QList<SmtpTestServer::Message> got = server.messages();
    ASSERT_EQ(got.size(), 2);
    const SmtpTestServer::Message& latin = got[0];
    EXPECT_EQ(latin.envelopeFrom, QStringLiteral("backup@example.org"));
    EXPECT_EQ(latin.envelopeTo, QStringList{QStringLiteral("admin@example.org")});
    EXPECT_EQ(latin.header("Content-Type"), "text/plain; charset=\"Windows-1252\"");
    // The subject is an encoded word: base64 of the Windows-1252 bytes, in which ä is the single
    // byte 0xE4.
    EXPECT_EQ(latin.header("Subject"), "=?Windows-1252?B?" + QByteArray("Sicherung vom 13.12.2026: N\xe4" "chte.qvb").toBase64() + "?=");
    EXPECT_TRUE(latin.header("From").endsWith("<backup@example.org>"));
    const QString latinText = decoded(latin.body(), "Windows-1252");
    EXPECT_TRUE(latinText.startsWith(QStringLiteral("Sicherung vom 13.12.2026 04:00: Nächte.qvb\r\nQuelle: /home/jörg/Büro")))
        << latinText.toStdString();
    EXPECT_TRUE(latinText.contains(QStringLiteral("3 – fertig")));  // en dash exists in Windows-1252

    const SmtpTestServer::Message& utf8 = got[1];
    EXPECT_EQ(utf8.envelopeTo, (QStringList{QStringLiteral("a@example.org"), QStringLiteral("b@example.org")}));
    EXPECT_EQ(utf8.header("To"), "a@example.org, b@example.org");
    EXPECT_EQ(utf8.header("Content-Type"), "text/plain; charset=\"utf-8\"");
    EXPECT_EQ(decoded(utf8.body(), "UTF-8"), kProtocol);
    // Neither send showed a message, so both went through without error.
    EXPECT_TRUE(ui.calls.empty());
}

TEST_F(MailTest, TlsAndAuthentication)
{
    SmtpTestServer::Options startTls;
    startTls.tls = SmtpTestServer::Options::Tls::StartTls;
    startTls.user = QStringLiteral("sender");
    SmtpTestServer server(startTls);
    useServer(server);
    setDword("SMTPSSL", 1);
    setDword("SMTPAuth", 1);
    setText("SMTPUser", QStringLiteral("sender"));
    // The password is stored scrambled under SMTPPW and must match the one the STARTTLS server
    // expects for user "sender".
    StoreScrambledPassword(QStringLiteral("SMTPPW"), startTls.password);

    // The server's certificate is not trusted: refused, reported.
    EXPECT_FALSE(subSendEmail(kProtocol, QStringLiteral("eins")));
    // The first send fails at the certificate check, shows one message naming the recipient, and
    // reaches no mailbox.
    ASSERT_EQ(ui.calls.size(), 1u);
    EXPECT_TRUE(ui.calls[0].text.startsWith(QStringLiteral("Fehler beim senden der Email an 'admin@example.org': ")));
    EXPECT_TRUE(server.messages().isEmpty());

    // CURL_CA_BUNDLE is the variable curl reads for its CA file; with the server's own certificate
    // there, the TLS handshake succeeds.
    qputenv("CURL_CA_BUNDLE", QFile::encodeName(server.certificateFile()));
    EXPECT_TRUE(subSendEmail(kProtocol, QStringLiteral("zwei")));
    // A wrong password makes AUTH fail, which shows the second message; "drei" never arrives.
    StoreScrambledPassword(QStringLiteral("SMTPPW"), QStringLiteral("falsch"));
    EXPECT_FALSE(subSendEmail(kProtocol, QStringLiteral("drei")));
    EXPECT_EQ(ui.calls.size(), 2u);

    // TLS from the first byte, named by the scheme.
    SmtpTestServer::Options implicit;
    implicit.tls = SmtpTestServer::Options::Tls::Implicit;
    SmtpTestServer smtps(implicit);
    qputenv("CURL_CA_BUNDLE", QFile::encodeName(smtps.certificateFile()));
    // This server has no user, so AUTH is switched off; the smtps scheme alone asks for TLS from
    // the first byte.
    useServer(smtps, QStringLiteral("smtps://"));
    setDword("SMTPAuth", 0);
    EXPECT_TRUE(subSendEmail(kProtocol, QStringLiteral("vier")));
    // Unset here so the CA file does not carry over into later tests.
    qunsetenv("CURL_CA_BUNDLE");

    // Of the three sends to the STARTTLS server only "zwei" arrived: "eins" failed on the
    // certificate and "drei" on the password.
    ASSERT_EQ(server.messages().size(), 1);
    EXPECT_EQ(server.messages()[0].header("Subject"), "zwei");
    ASSERT_EQ(smtps.messages().size(), 1);
    EXPECT_EQ(smtps.messages()[0].header("Subject"), "vier");
}

TEST_F(MailTest, FailuresBecomeMessagesOfTheEmailType)
{
    SmtpTestServer::Options refusing;
    // The server answers RCPT for this address with a refusal; the check at 499 looks for its 550
    // code in the message shown.
    refusing.refuse = QStringList{QStringLiteral("nobody@example.org")};
    SmtpTestServer server(refusing);
    useServer(server);
    EXPECT_FALSE(subSendEmail(kProtocol, QStringLiteral("x"), QStringLiteral("nobody@example.org")));
    ASSERT_EQ(ui.calls.size(), 1u);
    EXPECT_TRUE(ui.calls[0].text.startsWith(QStringLiteral("Fehler beim senden der Email an 'nobody@example.org': ")));
    EXPECT_TRUE(ui.calls[0].text.contains(QStringLiteral("550"))) << ui.calls[0].text.toStdString();

    // One refused recipient among others: the others get the message, the
    // refused one is named.
    EXPECT_FALSE(subSendEmail(kProtocol, QStringLiteral("drei"),
                              QStringLiteral("a@example.org, nobody@example.org, b@example.org")));
    // One refused recipient fails the whole send and shows one message naming only it, yet the
    // other two still get the mail.
    ASSERT_EQ(ui.calls.size(), 2u);
    EXPECT_TRUE(ui.calls[1].text.contains(QStringLiteral("abgelehnt: nobody@example.org (550"))) << ui.calls[1].text.toStdString();
    EXPECT_FALSE(ui.calls[1].text.contains(QStringLiteral("a@example.org"))) << ui.calls[1].text.toStdString();
    ASSERT_EQ(server.messages().size(), 1);
    EXPECT_EQ(server.messages()[0].envelopeTo, (QStringList{"a@example.org", "b@example.org"}));

    // Nothing is expected to answer on port 1 of the loopback address, so the connection fails and
    // the message names the configured recipient; the server's count stays at one.
    setText("SMTP", QStringLiteral("127.0.0.1:1"));
    EXPECT_FALSE(subSendEmail(kProtocol, QStringLiteral("x")));
    ASSERT_EQ(ui.calls.size(), 3u);
    EXPECT_TRUE(ui.calls[2].text.startsWith(QStringLiteral("Fehler beim senden der Email an 'admin@example.org': ")));
    EXPECT_EQ(server.messages().size(), 1);
}

TEST_F(MailTest, WithoutAServerEachRecipientGoesToItsDomainsMailHost)
{
    SmtpTestServer server;
    ASSERT_TRUE(server.started()) << server.error().toStdString();
    // With no server set, each recipient is sent to the mail host that the lookup returns for its
    // domain.
    setText("SMTP", QString());
    setText("LogFileEmailFrom", QString());  // the recipients become the sender
    setDword("SMTPSSL", 1);                   // no server: no TLS either
    // bad.example resolves to an unreachable port and good.example to the test server, so one
    // delivery fails and one succeeds.
    SetMailExchangeLookup([&](const QString& domain) {
        return domain == QLatin1String("good.example") ? QStringList{server.address()}
                                                       : QStringList{QStringLiteral("127.0.0.1:1")};
    });
    const bool all = subSendEmail(kProtocol, QStringLiteral("einzeln"),
                                  QStringLiteral("lost@bad.example, found@good.example"));
    // Reset before any assertion so that a failing check cannot leave the lookup replaced for
    // later tests.
    SetMailExchangeLookup(nullptr);
    EXPECT_FALSE(all);
    ASSERT_EQ(ui.calls.size(), 1u);
    // This path reports in its own English wording, one message per recipient that could not be
    // reached.
    EXPECT_TRUE(ui.calls[0].text.startsWith(QStringLiteral("Failed to delivery LOG to lost@bad.example: ")));
    const QList<SmtpTestServer::Message> got = server.messages();
    ASSERT_EQ(got.size(), 1);
    EXPECT_EQ(got[0].envelopeTo, QStringList{QStringLiteral("found@good.example")});
    // With no sender set, the first typed recipient is used as sender, even for the mail to the
    // other recipient.
    EXPECT_EQ(got[0].envelopeFrom, QStringLiteral("lost@bad.example"));
}

TEST_F(MailTest, RunMailsItsProtocolToTheTaskRecipients)
{
    SmtpTestServer server;
    useServer(server);
    // Mailing is on, but only for runs that report errors.
    setDword("LogFileEmail", 1);
    setDword("LogFileEmailAlways", 0);  // only runs with errors
    const QString src = home.file(QStringLiteral("Quelle/"));
    QDir().mkpath(src);
    WriteWholeFile(src + QStringLiteral("Grüße.txt"), "hallo");
    OpenTaskScope openTask;
    gsTaskPath = home.file(QStringLiteral("Nächte.qvb"));
    // The task's own address replaces the configured recipient, as the envelope at 569 shows.
    ASSERT_TRUE(SetTaskEmailAddress(QStringLiteral("task@example.org")));
    // Adds a row to the task table with source, target and subfolders on.
    auto element = [](const QString& from, const QString& to) {
        subRsAddNew();
        TaskTable().SetField(QStringLiteral("BackupFrom"), from);
        TaskTable().SetField(QStringLiteral("BackupTo"), to);
        TaskTable().SetField(QStringLiteral("IncludeSubFolders"), true);
    };
    element(src, home.file(QStringLiteral("Ziel/")));
    BackupRun quiet;
    quiet.subMakeBackupNow({});
    // The first run copies an existing folder without error, so nothing is mailed.
    EXPECT_TRUE(server.messages().isEmpty());  // no errors, not "always"

    // The second row's source folder does not exist, which puts an error into the run's protocol.
    element(home.file(QStringLiteral("fehlt")), home.file(QStringLiteral("Ziel2/")));
    BackupRun failing;
    failing.subMakeBackupNow({});
    const QList<SmtpTestServer::Message> got = server.messages();
    ASSERT_EQ(got.size(), 1);
    EXPECT_EQ(got[0].envelopeTo, QStringList{QStringLiteral("task@example.org")});
    // No MailEncoding was set, so the protocol arrives in the default Windows-1252.
    const QString text = decoded(got[0].body(), "Windows-1252");
    EXPECT_TRUE(text.startsWith(QStringLiteral("Sicherung vom "))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("Nächte.qvb")));
    EXPECT_TRUE(text.contains(QStringLiteral("fehlt")));
}
