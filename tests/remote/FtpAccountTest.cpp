// The FTP account: log-in with the stored settings, the base directory on
// the server, the server test, refused log-ins, a missing account and the
// trust of an FTPS certificate.

#include "core/AppState.h"
#include "core/QvError.h"
#include "core/Registry.h"
#include "core/Scramble.h"
#include "core/SettingsTable.h"
#include "engine/RunState.h"
#include "remote/Ftp.h"
#include "remote/RemoteFiles.h"

#include "TestSupport.h"
#include "remote/FtpTestServer.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>

#include <gtest/gtest.h>

namespace {

// Names the settings key that set(), DeleteValue and SettingText all address in these tests;
// account values such as IPNr and FTPSCertificate are read and written under it.
const QString kSettings = QStringLiteral("Settings");

// Adds the two questions the FTP log-in can put to the user. Each certificate question is recorded
// as "host fingerprint" and answered with trust, which starts false, so a certificate is refused
// unless a test sets trust.
class Answers : public TestInteraction {
public:
    using TestInteraction::TestInteraction;
    // The third argument is ignored; the tests compare only host and fingerprint.
    bool trustCertificate(const QString& host, const QString& fingerprint, const QString&) override
    {
        trustAsked << host + QStringLiteral(" ") + fingerprint;
        return trust;
    }
    // With no wizard set, the account wizard counts as cancelled; otherwise the wizard's return
    // value is the answer.
    bool ftpAccountWizard() override { return wizard && wizard(); }
    bool trust = false;
    QStringList trustAsked;
    std::function<bool()> wizard;
};

// Registers itself as the run message sink while it lives and keeps only the entryText of each
// message. The destructor clears the registration unconditionally, even if another sink was
// registered in between.
class Sink : public RunMessageSink {
public:
    Sink() { SetRunMessageSink(this); }
    ~Sink() override { SetRunMessageSink(nullptr); }
    void runMessage(const RunMessage& m) override { texts << m.entryText; }
    QStringList texts;
};


// Every entry below dir (folders with a trailing "/"), sorted.
QStringList Below(const QString& dir)
{
    QStringList out;
    QDirIterator it(dir, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        // mid(dir.size() + 1) drops the directory and its separator, so with dir "/srv" the path
        // "/srv/backup" becomes "backup/" because it is a folder. The sort below makes the result
        // independent of the iterator's order.
        out << path.mid(dir.size() + 1) + (QFileInfo(path).isDir() ? QStringLiteral("/") : QString());
    }
    out.sort();
    return out;
}

// Joins the texts of all recorded interaction calls with "|", so a failed expectation prints every
// message that was shown to the user.
std::string Texts(const Answers& ui)
{
    QStringList texts;
    for (const auto& call : ui.calls)
        texts << call.text;
    return texts.join(QLatin1Char('|')).toStdString();
}

class FtpAccountTest : public ::testing::Test {
protected:
    // The shared Ftp::instance() connection is reset so that no test reuses a session left open by
    // an earlier test.
    void SetUp() override
    {
        ASSERT_TRUE(server.started()) << server.error().toStdString();
        ResetFtpConnection();
    }
    // gblnUnattended is a global that RefusedOrUnreachableLogIns sets; it is cleared here so a
    // failed expectation cannot carry it into later tests.
    void TearDown() override
    {
        ResetFtpConnection();
        gblnUnattended = false;
    }
    // Writes one text value under Settings, overriding the value storeAccount wrote for that name.
    static void set(const char* name, const QString& value)
    {
        WriteText(glngSettingsRoot, SettingsKeyPath(kSettings), QString::fromLatin1(name), value);
    }

    // Members are built in this order and destroyed in reverse, so the temporary home outlives
    // both server and ui.
    TempHome home;
    FtpTestServer server;
    Answers ui;
};

}  // namespace

TEST_F(FtpAccountTest, LogInCreatesTheBaseAndTestsTheServer)
{
    struct Case {
        const char* remoteDirectory;
        const char* base;
    };
    // The base comes from the stored remote directory with its outer slashes or backslashes
    // removed: "/backup/" gives "backup", "\kunde\neu\tief\" keeps its inner backslashes, and an
    // empty directory gives an empty base.
    const Case cases[] = {
        {"/backup/", "backup"},
        {"\\kunde\\neu\\tief\\", "kunde\\neu\\tief"},
        {"", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.remoteDirectory);
        // Removes the top-level folders left by the previous case, so that Below sees only the
        // folders this case's log-in created.
        for (const QString& entry : QDir(server.root()).entryList(QDir::Dirs | QDir::NoDotAndDotDot))
            QDir(server.root() + QStringLiteral("/") + entry).removeRecursively();
        server.storeAccount(QString::fromUtf8(c.remoteDirectory));
        ResetFtpConnection();

        // The server test sends exactly two bytes.
        FtpComponent& component = Ftp::instance().component();
        // The progress callback is wrapped to collect the totals of upload steps and restored
        // straight after the call. Otherwise the component would keep a lambda that captures this
        // iteration's locals.
        const auto original = component.progress;
        QList<qint64> uploadTotals;
        component.progress = [&](int kind, qint64 done, qint64 total) {
            if (kind == FtpComponent::Upload)
                uploadTotals << total;
            original(kind, done, total);
        };
        // Both start at the opposite of a successful result, so the expectations below prove that
        // AllowSureLogin wrote them.
        bool cancel = true;
        long error = -1;
        Ftp::instance().AllowSureLogin(cancel, error);
        component.progress = original;

        EXPECT_FALSE(cancel);
        EXPECT_EQ(error, 0);
        EXPECT_NE(component.state(), 0);
        EXPECT_EQ(Ftp::instance().baseDirectory(), QString::fromUtf8(c.base));
        EXPECT_EQ(Ftp::instance().HostName, QStringLiteral("127.0.0.1"));
        EXPECT_EQ(Ftp::instance().UserName, server.options().user);
        EXPECT_FALSE(uploadTotals.isEmpty());
        for (qint64 total : uploadTotals)
            EXPECT_EQ(total, 2);
        // The base exists, and the test left nothing behind.
        QString expected;
        QString path;
        for (const QString& level : QString::fromUtf8(c.base).split(QLatin1Char('\\'), Qt::SkipEmptyParts)) {
            path += level + QStringLiteral("/");
            expected += (expected.isEmpty() ? QString() : QStringLiteral("|")) + path;
        }
        EXPECT_EQ(Below(server.root()).join(QLatin1Char('|')), expected);
        EXPECT_TRUE(ui.calls.empty()) << Texts(ui);

        // A usable connection is not logged in again.
        Ftp::instance().AllowSureLogin(cancel, error);
        EXPECT_FALSE(cancel);
    }
}

TEST_F(FtpAccountTest, RefusedOrUnreachableLogIns)
{
    struct Case {
        // Case error 0 means that any non-zero error is accepted. Unattended mode changes only
        // cancel: the refusal is still shown once as a Critical message, but the element is not
        // cancelled.
        bool wrongPassword;  // else: a port that is not a number, so port 21 of the host
        bool unattended;
        long error;
        const char* message;
        bool cancel;
    };
    const Case cases[] = {
        {true, false, 11101, "Login oder Passwort unkorrekt!", true},
        {true, true, 11101, "Login oder Passwort unkorrekt!", false},
        {false, false, 0, "Mit dem FTP-Server kann nicht verbunden werden. (", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        // The account is stored complete, and then one value is spoiled: either the scrambled
        // password or the address.
        server.storeAccount(QStringLiteral("/backup/"));
        if (c.wrongPassword)
            StoreScrambledPassword(QStringLiteral("LOCAL"), QStringLiteral("falsch"));
        else
            set("IPNr", QStringLiteral("127.0.0.1:ftp"));
        // The flag is set only for this one call and cleared right after it.
        gblnUnattended = c.unattended;
        // Cleared so that each case counts only its own message.
        ui.calls.clear();
        ResetFtpConnection();

        bool cancel = false;
        long error = 0;
        Ftp::instance().AllowSureLogin(cancel, error);
        gblnUnattended = false;
        // Against port 21 the error depends on what the host answers there, so only a non-zero
        // error is required.
        if (c.error)
            EXPECT_EQ(error, c.error);
        else
            EXPECT_NE(error, 0);
        EXPECT_EQ(cancel, c.cancel);
        ASSERT_EQ(ui.calls.size(), 1u) << Texts(ui);
        EXPECT_TRUE(ui.calls[0].text.startsWith(QString::fromUtf8(c.message))) << Texts(ui);
        EXPECT_EQ(ui.calls[0].buttons & Msg::IconMask, Msg::Critical);
        // state() % 3 == 0 accepts 0 and 3, the values the component tests show after a failed
        // log-in and after a lost session.
        EXPECT_EQ(Ftp::instance().component().state() % 3, 0);
        // A refused log-in must not have created the base directory.
        EXPECT_FALSE(QFileInfo::exists(server.root() + QStringLiteral("/backup")));
    }
}

TEST_F(FtpAccountTest, MissingAccount)
{
    // During a run the question takes its default, No: the element is cancelled.
    {
        // No account was stored in the temporary home. The sink receives the message, and the user
        // is not asked.
        Sink sink;
        bool cancel = false;
        long error = 0;
        Ftp::instance().AllowSureLogin(cancel, error);
        EXPECT_TRUE(cancel);
        ASSERT_EQ(sink.texts.size(), 1);
        EXPECT_EQ(sink.texts[0], QStringLiteral("Es ist noch kein Remote Backup- oder FTP-Konto definiert. Remote "
                                                "Backup kann nicht durchgeführt werden."));
        EXPECT_TRUE(ui.calls.empty());
    }
    // Outside a run: Yes without a wizard cancels too; a wizard that stores
    // the account and ends with OK lets the log-in go on.
    ui.answer = Msg::Yes;
    bool cancel = false;
    long error = 0;
    // ui.answer is Yes, but no wizard is set, so ftpAccountWizard returns false and the log-in is
    // cancelled.
    Ftp::instance().subLoginToFTP(cancel, error);
    EXPECT_TRUE(cancel);
    int wizardRuns = 0;
    // The wizard stores an account with base "w" and reports OK. wizardRuns shows that it runs
    // exactly once.
    ui.wizard = [&] {
        ++wizardRuns;
        server.storeAccount(QStringLiteral("w"));
        return true;
    };
    // Cleared so that the size check counts only the question asked by this second attempt.
    ui.calls.clear();
    Ftp::instance().subLoginToFTP(cancel, error);
    EXPECT_FALSE(cancel);
    EXPECT_EQ(error, 0);
    EXPECT_EQ(wizardRuns, 1);
    ASSERT_EQ(ui.calls.size(), 1u);
    EXPECT_EQ(ui.calls[0].text, QStringLiteral("Es ist noch kein Remote Backup- oder FTP-Konto definiert. Möchten "
                                                "Sie dies jetzt nachholen?"));
    // The base "w" on the server shows that the log-in went on with the account the wizard stored.
    EXPECT_TRUE(QFileInfo(server.root() + QStringLiteral("/w")).isDir());
}

TEST_F(FtpAccountTest, ExplicitLogInOfWebsiteElements)
{
    QString baseDirectory = QStringLiteral("/site/");
    long error = 0;
    Ftp::instance().subConnectFTP(QStringLiteral(" 127.0.0.1 :") + QString::number(server.port()),
                                  server.options().user, server.options().password, 0, baseDirectory, true, error);
    EXPECT_EQ(error, 0);
    EXPECT_EQ(baseDirectory, QStringLiteral("site"));
    EXPECT_NE(Ftp::instance().component().state() % 3, 0);

    baseDirectory.clear();
    // A wrong password both throws a QvError and sets error to 11101; both results are checked.
    // ADD_FAILURE marks the case where nothing is thrown.
    try {
        Ftp::instance().subConnectFTP(QStringLiteral("127.0.0.1:") + QString::number(server.port()),
                                      server.options().user, QStringLiteral("falsch"), 0, baseDirectory, true, error);
        ADD_FAILURE() << "no error";
    } catch (const QvError& e) {
        EXPECT_EQ(e.number(), 11101);
        EXPECT_TRUE(e.description().startsWith(QLatin1String("Login auf den FTP-Server fehlgeschlagen.")));
    }
    EXPECT_EQ(error, 11101);
    EXPECT_EQ(Ftp::instance().component().state() % 3, 0);
}

// The same account tests run against a TLS server. The account's base is "/sicher/".
class FtpsAccountTest : public ::testing::Test {
protected:
    static FtpTestServer::Options Tls()
    {
        FtpTestServer::Options o;
        o.tls = true;
        return o;
    }
    void SetUp() override
    {
        ASSERT_TRUE(server.started()) << server.error().toStdString();
        server.storeAccount(QStringLiteral("/sicher/"));
        // storeAccount also records the server's certificate fingerprint, so it is deleted here;
        // the first log-in then finds no trusted certificate.
        DeleteValue(glngSettingsRoot, SettingsKeyPath(kSettings), QStringLiteral("FTPSCertificate"));
        ResetFtpConnection();
    }
    void TearDown() override { ResetFtpConnection(); }

    TempHome home;
    FtpTestServer server{Tls()};
    Answers ui;
};

TEST_F(FtpsAccountTest, UntrustedCertificateNeedsTheUsersYes)
{
    // Asserted non-empty so that the later fingerprint comparisons cannot pass on two empty
    // strings.
    const QString fingerprint = QString::fromLatin1(server.certificateFingerprint());
    ASSERT_FALSE(fingerprint.isEmpty());

    // Declined: nothing stored, no connection.
    bool cancel = false;
    long error = 0;
    // trust is still false, so the user declines: the test expects error 12175, one shown message
    // and nothing stored.
    Ftp::instance().AllowSureLogin(cancel, error);
    EXPECT_EQ(error, 12175);
    EXPECT_TRUE(cancel);
    EXPECT_EQ(ui.trustAsked, QStringList{QStringLiteral("127.0.0.1 ") + fingerprint});
    EXPECT_EQ(SettingText(kSettings, QStringLiteral("FTPSCertificate")), QString());
    ASSERT_EQ(ui.calls.size(), 1u) << Texts(ui);

    // During a run nobody is asked.
    RunState run;
    // The RunState lives on the stack, so the run is detached again before it goes out of scope.
    Ftp::instance().setRun(&run);
    ui.trustAsked.clear();
    Ftp::instance().AllowSureLogin(cancel, error);
    Ftp::instance().setRun(nullptr);
    EXPECT_EQ(error, 12175);
    EXPECT_TRUE(ui.trustAsked.isEmpty());

    // Trusted: stored, and the log-in goes through over TLS.
    ui.trust = true;
    // The declined attempts showed messages; clearing them lets the check below demand a silent
    // log-in.
    ui.calls.clear();
    Ftp::instance().AllowSureLogin(cancel, error);
    EXPECT_EQ(error, 0) << Texts(ui);
    EXPECT_FALSE(cancel);
    EXPECT_EQ(SettingText(kSettings, QStringLiteral("FTPSCertificate")), fingerprint);
    EXPECT_TRUE(QFileInfo(server.root() + QStringLiteral("/sicher")).isDir());
    EXPECT_TRUE(ui.calls.empty()) << Texts(ui);

    // The next log-in needs no question.
    ResetFtpConnection();
    ui.trustAsked.clear();
    // The fingerprint stored by the previous Yes is accepted without asking.
    Ftp::instance().AllowSureLogin(cancel, error);
    EXPECT_EQ(error, 0);
    EXPECT_TRUE(ui.trustAsked.isEmpty());
}
