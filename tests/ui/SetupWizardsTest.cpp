// The FTP account wizard and the website wizard, driven by keys and clicks
// against the real test servers: what they store or hand back for good
// input, and that bad input is said at its field and nothing is written.

#include "core/AppState.h"
#include "core/Registry.h"
#include "core/Scramble.h"
#include "core/SettingsTable.h"
#include "remote/Ftp.h"
#include "remote/WebsiteSetup.h"
#include "ui/frmAssistentFTPZugang.h"
#include "ui/frmAssistentMySQLBackupSetup.h"
#include "ui/frmBackupOptions.h"
#include "ui/frmMessages.h"
#include "ui/frmMain.h"
#include "ui/ElementListModel.h"
#include "storage/TaskDocument.h"
#include "notify/MessageStore.h"

#include "TestSupport.h"
#include "WindowWaits.h"
#include "remote/FtpTestServer.h"
#include "remote/WebTestServer.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTcpServer>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

namespace {

// Section name shared by the raw reads in settingText and settingMissing and by the SettingDword
// checks, so both kinds of read look at the same settings key.
const QString kSettings = QStringLiteral("Settings");

// Answers message boxes with `answer` and the certificate question with
// `trust`, and records both.
class WizardInteraction : public TestInteraction {
public:
    // The answer given here goes to the base class; every message box raised while this object is
    // installed gets the same answer.
    explicit WizardInteraction(int answer) : TestInteraction(answer) {}
    bool trustCertificate(const QString& host, const QString& fingerprint, const QString&) override
    {
        certificateQuestions << host + QLatin1Char(' ') + fingerprint;
        return trust;
    }
    // Off by default, so a certificate is refused unless a test sets this before the wizard asks.
    bool trust = false;
    QStringList certificateQuestions;
};

// Looks a child up by object name. A missing widget is recorded as a non-fatal failure carrying
// its name, and the null result is still returned.
template <typename T = QWidget>
T* child(QWidget* w, const char* name)
{
    T* found = w->findChild<T*>(QString::fromLatin1(name));
    EXPECT_TRUE(found) << name;
    return found;
}

// Clearing first makes the typed text replace anything the wizard prefilled, such as a stored
// host. keyClicks sends real key events, so the wizard's edit handlers run as they would for a
// user. Empty text just leaves the field empty.
void typeInto(QWidget* w, const char* name, const QString& text)
{
    auto* field = child<QLineEdit>(w, name);
    field->clear();
    QTest::keyClicks(field, text);
}

// Clicks the button near its left edge: a check box or option takes a
// click only on its box and caption, not anywhere on its row.
void click(QWidget* w, const char* name)
{
    // Any button type works here, since check boxes, options and push buttons all derive from
    // QAbstractButton.
    QAbstractButton* button = child<QAbstractButton>(w, name);
    const bool box = qobject_cast<QCheckBox*>(button) || qobject_cast<QRadioButton*>(button);
    // A default QPoint makes mouseClick hit the centre. For boxes, x = 6 at half height lands on
    // the indicator near the left edge.
    QTest::mouseClick(button, Qt::LeftButton, {}, box ? QPoint(6, button->height() / 2) : QPoint());
}

// "(none)" is the fallback returned when no text value exists, so callers compare against it to
// detect absence.
QString settingText(const char* name)
{
    return ReadText(glngSettingsRoot, SettingsKeyPath(kSettings), QString::fromLatin1(name), QStringLiteral("(none)"));
}

// A value counts as missing only when both the text read and the number read fall back to their
// defaults. A value stored as either type therefore counts as present.
bool settingMissing(const char* name)
{
    return settingText(name) == QLatin1String("(none)")
           && ReadDword(glngSettingsRoot, SettingsKeyPath(kSettings), QString::fromLatin1(name), -77) == -77;
}

// The FTP wizard on step 3 with host, user and password typed.
struct FtpWizard {
    // Leaves the wizard on step 3 with nothing tested yet. Choosing the existing account on step 1
    // makes Next jump straight to step 3.
    explicit FtpWizard(const QString& host, const QString& user, const QString& password)
    {
        w.show();
        EXPECT_EQ(w.step(), 1);
        click(&w, "optStep1BestehendesVerwenden");
        click(&w, "cmdNext");
        EXPECT_EQ(w.step(), 3);
        typeInto(&w, "txtStep3HostName", host);
        typeInto(&w, "txtStep3BenutzerName", user);
        typeInto(&w, "txtStep3Passwort", password);
    }
    // Clicks "Fertigstellen" and waits until the test has ended.
    void finish()
    {
        // On step 3 Next starts the connection test. This waits up to 30 s for it to end, whatever
        // its outcome.
        click(&w, "cmdNext");
        EXPECT_TRUE(waitUntil([&] { return !w.isTesting(); }, 30000));
    }
    frmAssistentFTPZugang w;
};

}  // namespace

TEST(FtpAccountWizard, StoresTheAccountOnlyAfterItsTestAndSaysWhatIsWrongAtTheField)
{
    // Each run gets its own server with its own root folder. The credentials below come from its
    // options.
    FtpTestServer server;
    ASSERT_TRUE(server.started()) << server.error().toStdString();
    // Creates the "Konto" folder that the folder cases must find. "fehlt" is never created, so
    // that case meets a missing folder.
    QDir().mkpath(server.root() + QStringLiteral("/Konto"));
    const QString host = QStringLiteral("127.0.0.1:%1").arg(server.port());
    const QString user = server.options().user;
    const QString password = server.options().password;

    struct Case {
        const char* what;
        QString host, password, directory;
        bool encrypt;
        int answer;                 // to every question
        bool stored;
        QString storedDirectory;    // when stored
        // An empty string means no message box may appear at all; see the check below.
        const char* asked;          // part of the question asked ("" none)
    };
    const Case cases[] = {
        {"address pasted, folder in another case", QStringLiteral("ftp://") + host, password, QStringLiteral("KONTO"),
         true, Msg::Yes, true, QStringLiteral("Konto"), ""},
        {"backslashes in the folder", host, password, QStringLiteral("\\Konto\\"), true, Msg::Yes, true,
         QStringLiteral("/Konto/"), ""},
        {"unencrypted, answered No", host, password, {}, false, Msg::No, false, {}, "Warnung!"},
        {"wrong password, answered No", host, QStringLiteral("falsch"), {}, true, Msg::No, false, {},
         "trotzdem verwenden"},
        {"wrong password, kept anyway", host, QStringLiteral("falsch"), {}, true, Msg::Yes, true, {},
         "trotzdem verwenden"},
        {"missing folder, answered No", host, password, QStringLiteral("fehlt"), true, Msg::No, false, {},
         "nicht vorhanden"},
        {"port out of range", QStringLiteral("127.0.0.1:99999"), password, {}, true, Msg::Yes, false, {}, ""},
        {"blank in host", QStringLiteral("127.0.0 .1"), password, {}, true, Msg::Yes, false, {}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh home per case keeps a stored account from one case out of the next case's
        // settingMissing checks.
        TempHome home;
        // A new interaction per case, so ui.calls holds only this case's questions.
        WizardInteraction ui(c.answer);
        FtpWizard wizard(c.host, user, c.password);
        frmAssistentFTPZugang& w = wizard.w;
        // Typed even when empty, which clears the field.
        typeInto(&w, "txtRemoteDirectory", c.directory);
        auto* encrypt = child<QCheckBox>(&w, "chkFTPDateienVerschluesseln");
        EXPECT_TRUE(encrypt->isChecked());  // the default
        if (!c.encrypt)
            click(&w, "chkFTPDateienVerschluesseln");
        // The crypto password frame follows the check box, so it is hidden only in the unencrypted
        // case.
        EXPECT_EQ(child<QWidget>(&w, "fraCryptoPassword")->isVisible(), c.encrypt);
        wizard.finish();

        // All question texts are joined, so the expected fragment may appear in any one of them.
        QString asked;
        for (const auto& call : ui.calls)
            asked += call.text;
        // A non-empty fragment must appear in the questions. An empty one means no question was
        // asked at all.
        if (*c.asked)
            EXPECT_TRUE(asked.contains(QLatin1String(c.asked))) << asked.toStdString();
        else
            EXPECT_TRUE(asked.isEmpty()) << asked.toStdString();
        // Not stored: the result is "CANCEL", the wizard stays open on step 3, and neither host,
        // user nor the "LOCAL" password was written.
        if (!c.stored) {
            EXPECT_EQ(w.lblOK(), QStringLiteral("CANCEL"));
            EXPECT_TRUE(w.isVisible());
            EXPECT_EQ(w.step(), 3);
            EXPECT_TRUE(settingMissing("IPNr"));
            EXPECT_TRUE(settingMissing("UN"));
            EXPECT_TRUE(ReadScrambledPassword(QStringLiteral("LOCAL")).isEmpty());
            // The two input-format cases are picked out by the start of their description, so
            // renaming them changes which checks run.
            if (QString(c.what).startsWith(QLatin1String("port")) || QString(c.what).startsWith(QLatin1String("blank"))) {
                EXPECT_TRUE(ui.calls.empty());  // said at the field, nothing tried
                EXPECT_TRUE(child<QLabel>(&w, "lblError")->isVisible());
                // Focus can only be asserted when the window is active, so an inactive window is
                // accepted.
                EXPECT_TRUE(child<QLineEdit>(&w, "txtStep3HostName")->hasFocus() || !w.isActiveWindow());
            }
            continue;
        }
        EXPECT_EQ(w.lblOK(), QStringLiteral("OK"));
        EXPECT_EQ(settingText("IPNr"), host);
        EXPECT_EQ(settingText("UN"), user);
        EXPECT_EQ(settingText("REMOTEDIRECTORY"), c.storedDirectory);
        // In the "kept anyway" case the wrong password "falsch" is stored as typed.
        EXPECT_EQ(ReadScrambledPassword(QStringLiteral("LOCAL")), c.password);
        EXPECT_EQ(SettingDword(kSettings, QStringLiteral("PassiveFTP")), 1);
        // Every case that reaches this point kept encryption on, so 1 is expected throughout.
        EXPECT_EQ(SettingDword(kSettings, QStringLiteral("EncryptFilesToFTP")), 1);
        EXPECT_TRUE(settingMissing("FTPSAuth"));  // the box was not clicked
    }
}

TEST(FtpAccountWizard, StoredPasswordIsNeverShownAndKeptWhenNotRetyped)
{
    FtpTestServer server;
    ASSERT_TRUE(server.started()) << server.error().toStdString();
    TempHome home;
    WizardInteraction ui(Msg::Yes);
    const QString host = QStringLiteral("127.0.0.1:%1").arg(server.port());
    // An account is stored beforehand so the wizard opens prefilled from it.
    WriteText(glngSettingsRoot, SettingsKeyPath(kSettings), QStringLiteral("IPNr"), host);
    WriteText(glngSettingsRoot, SettingsKeyPath(kSettings), QStringLiteral("UN"), server.options().user);
    StoreScrambledPassword(QStringLiteral("LOCAL"), server.options().password);
    frmAssistentFTPZugang w;
    w.show();
    click(&w, "optStep1BestehendesVerwenden");
    click(&w, "cmdNext");
    auto* password = child<QLineEdit>(&w, "txtStep3Passwort");
    // The stored password is never put into the field; a placeholder stands in for it.
    EXPECT_TRUE(password->text().isEmpty());
    EXPECT_FALSE(password->placeholderText().isEmpty());
    EXPECT_EQ(child<QLineEdit>(&w, "txtStep3HostName")->text(), host);
    // This second Next, now on step 3, starts the test with the password field still empty.
    click(&w, "cmdNext");
    ASSERT_TRUE(waitUntil([&] { return !w.isTesting(); }, 30000));
    EXPECT_EQ(w.lblOK(), QStringLiteral("OK"));
    // The empty field did not overwrite the stored password.
    EXPECT_EQ(ReadScrambledPassword(QStringLiteral("LOCAL")), server.options().password);
    // The stored password logged in: no question was needed.
    EXPECT_TRUE(ui.calls.empty());
}

TEST(FtpAccountWizard, FtpsCertificateIsTrustedOnlyOnAnExplicitYes)
{
    FtpTestServer::Options o;
    o.tls = true;
    FtpTestServer server(o);
    ASSERT_TRUE(server.started()) << server.error().toStdString();
    const QString host = QStringLiteral("127.0.0.1:%1").arg(server.port());
    // Refusal is run first, then acceptance, each in a fresh home so the accepted certificate
    // cannot affect the refused run.
    for (const bool trust : {false, true}) {
        SCOPED_TRACE(trust);
        TempHome home;
        // Answering No to every message box means the run ends without storing anything unless the
        // certificate itself is accepted.
        WizardInteraction ui(Msg::No);  // "use the log-in anyway?": no
        ui.trust = trust;
        FtpWizard wizard(host, o.user, o.password);
        click(&wizard.w, "chkSecureConnectionSSL");
        wizard.finish();
        // Exactly one certificate question per test run.
        ASSERT_EQ(ui.certificateQuestions.size(), 1);
        const QString fingerprint = ui.certificateQuestions.first().section(QLatin1Char(' '), 1);
        // The fingerprint is 64 characters long in both runs.
        EXPECT_EQ(fingerprint.size(), 64);
        EXPECT_TRUE(ui.certificateQuestions.first().startsWith(QStringLiteral("127.0.0.1 ")));
        // A refused certificate stores neither the certificate nor the account and shows the error
        // on the form.
        if (!trust) {
            EXPECT_EQ(wizard.w.lblOK(), QStringLiteral("CANCEL"));
            EXPECT_TRUE(settingMissing("FTPSCertificate"));
            EXPECT_TRUE(settingMissing("IPNr"));
            EXPECT_TRUE(child<QLabel>(&wizard.w, "lblError")->isVisible());
        } else {
            EXPECT_EQ(wizard.w.lblOK(), QStringLiteral("OK"));
            // The stored certificate is the exact fingerprint the user was shown.
            EXPECT_EQ(settingText("FTPSCertificate"), fingerprint);
            EXPECT_EQ(SettingDword(kSettings, QStringLiteral("FTPSAuth")), 8);
            // The program's own log-in accepts that certificate now.
            ResetFtpConnection();
            bool cancel = false;
            long error = 0;
            // cancel and error are output parameters; false and 0 mean the log-in went through.
            Ftp::instance().subLoginToFTP(cancel, error);
            EXPECT_FALSE(cancel);
            EXPECT_EQ(error, 0);
            ResetFtpConnection();
        }
    }
}

TEST(FtpAccountWizard, ATestOfAServerThatDoesNotAnswerCanBeCancelledAndTheWindowStaysUsable)
{
    TempHome home;
    WizardInteraction ui(Msg::No);
    // Listens but never writes a byte, so an FTP client waiting for the greeting hangs until it is
    // cancelled.
    QTcpServer silent;
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost));
    FtpWizard wizard(QStringLiteral("127.0.0.1:%1").arg(silent.serverPort()), QStringLiteral("u"),
                     QStringLiteral("p"));
    frmAssistentFTPZugang& w = wizard.w;
    click(&w, "cmdNext");
    // The test is already running when the click returns.
    ASSERT_TRUE(w.isTesting());
    auto* cancel = child<QPushButton>(&w, "cmdCancelTest");
    EXPECT_TRUE(waitUntil([&] { return cancel->isVisible(); }, 1000));
    // Next stays disabled while a test runs.
    EXPECT_FALSE(child<QPushButton>(&w, "cmdNext")->isEnabled());  // one test at a time
    // The window answers while the server says nothing.
    QTest::qWait(300);
    EXPECT_TRUE(w.isTesting());
    QTest::mouseClick(cancel, Qt::LeftButton);
    // Cancelling ends the test within 3 s and restores Next. Nothing is stored.
    EXPECT_TRUE(waitUntil([&] { return !w.isTesting(); }, 3000));
    EXPECT_FALSE(cancel->isVisible());
    EXPECT_TRUE(child<QPushButton>(&w, "cmdNext")->isEnabled());
    EXPECT_EQ(w.lblOK(), QStringLiteral("CANCEL"));
    EXPECT_TRUE(settingMissing("IPNr"));
}

namespace {

class WebsiteWizardTest : public ::testing::Test {
protected:
    // One FTP server and one web server serve the whole suite. The web server is built only when
    // its external programs are installed.
    static void SetUpTestSuite()
    {
        ftp = new FtpTestServer();
        if (WebTestServer::missingPrograms().isEmpty())
            web = new WebTestServer(ftp->root(), QStringLiteral("db'pass"));
    }
    static void TearDownTestSuite()
    {
        delete web;
        delete ftp;
        // Resetting to null keeps a later suite run from seeing freed pointers.
        web = nullptr;
        ftp = nullptr;
    }
    void SetUp() override
    {
        // Without the external programs every test here is skipped rather than failed.
        if (!WebTestServer::missingPrograms().isEmpty())
            GTEST_SKIP() << "not installed: " << WebTestServer::missingPrograms().toStdString();
        ASSERT_TRUE(web && web->started()) << (web ? web->error().toStdString() : std::string());
        // Each test expects public_html to exist in the FTP root.
        QDir().mkpath(ftp->root() + QStringLiteral("/public_html"));
        // Drops any FTP connection left open by an earlier test, so each wizard check connects
        // anew.
        ResetFtpConnection();
    }
    void TearDown() override { ResetFtpConnection(); }

    // Steps 5 and 10 filled in; the web root as typed.
    void throughFtpStep(frmAssistentMySQLBackupSetup& w, bool files, bool database, const QString& webRoot)
    {
        w.show();
        EXPECT_EQ(w.step(), 5);
        // Next is disabled until at least one of website or database is chosen.
        EXPECT_FALSE(child<QPushButton>(&w, "cmdNext")->isEnabled());  // nothing chosen yet
        if (files)
            click(&w, "chkWebsite");
        if (database)
            click(&w, "chkDatenbank");
        click(&w, "cmdNext");
        EXPECT_EQ(w.step(), 10);
        typeInto(&w, "txtFTPServername", QStringLiteral("127.0.0.1:%1").arg(ftp->port()));
        typeInto(&w, "txtFTPUserName", ftp->options().user);
        typeInto(&w, "txtFTPPassword", ftp->options().password);
        auto* root = child<QComboBox>(&w, "txtFTPInitialDirectory");
        // The combo is editable. Its text is cleared before typing so the web root replaces any
        // proposal.
        root->setCurrentText(QString());
        QTest::keyClicks(root, webRoot);
        // This click switches passive mode on, which the option string later shows.
        click(&w, "chkPassiveMode");
        click(&w, "cmdNext");
        EXPECT_TRUE(waitUntil([&] { return !w.isChecking(); }, 30000));
    }

    static FtpTestServer* ftp;
    static WebTestServer* web;
    // A member, so every test gets its own home and settings.
    TempHome home;
};

FtpTestServer* WebsiteWizardTest::ftp = nullptr;
WebTestServer* WebsiteWizardTest::web = nullptr;

}  // namespace

TEST_F(WebsiteWizardTest, BuildsTheOptionStringAfterItsChecksPassed)
{
    WizardInteraction ui(Msg::No);
    frmAssistentMySQLBackupSetup w;
    // The web root is typed as "Public_HTML" while the server folder is "public_html".
    throughFtpStep(w, true, true, QStringLiteral("Public_HTML"));
    // Step 20 follows the FTP step only when the checks passed. On failure the error text is
    // printed.
    ASSERT_EQ(w.step(), 20) << child<QLabel>(&w, "lblError")->text().toStdString();
    // The folder in the server's spelling; an address proposed.
    EXPECT_EQ(child<QComboBox>(&w, "txtFTPInitialDirectory")->currentText(), QStringLiteral("public_html"));
    EXPECT_EQ(child<QLineEdit>(&w, "txtURL")->text(), QStringLiteral("http://www.127.0.0.1"));
    auto* server = child<QComboBox>(&w, "cmbDataBaseServer");
    EXPECT_EQ(server->currentText(), QStringLiteral("localhost"));
    server->setCurrentText(QString());
    // The database server field takes host, port and socket separated by colons, e.g.
    // "localhost:3306:" followed by the socket path.
    QTest::keyClicks(server, QStringLiteral("localhost:%1:%2").arg(web->mysqlPort()).arg(web->socketPath()));
    typeInto(&w, "txtDatabaseName", web->database());
    typeInto(&w, "txtDBUsername", web->user());
    typeInto(&w, "txtDBPassword", QStringLiteral("db'pass"));
    click(&w, "cmdNext");
    ASSERT_EQ(w.step(), 30);

    // A wrong address is said at its field; nothing is handed back.
    typeInto(&w, "txtURL", QStringLiteral("www.example.org"));
    click(&w, "cmdNext");
    EXPECT_FALSE(w.isChecking());
    EXPECT_TRUE(child<QLabel>(&w, "lblError")->isVisible());
    EXPECT_TRUE(w.isVisible());
    EXPECT_TRUE(w.msSettingString().isEmpty());

    // The address of the web root as served by the test web server.
    typeInto(&w, "txtURL", web->httpUrl() + QStringLiteral("public_html/"));
    click(&w, "cmdNext");
    // The wizard closes itself once the final check succeeds; this allows up to 60 s.
    ASSERT_TRUE(waitUntil([&] { return !w.isVisible(); }, 60000)) << child<QLabel>(&w, "lblError")->text().toStdString();
    EXPECT_EQ(w.result(), QDialog::Accepted);
    EXPECT_TRUE(ui.calls.empty()) << ui.calls.front().text.toStdString();
    const WebsiteSettings s = ParseSettingString(w.msSettingString());
    // Both parts are chosen and SSL is off.
    EXPECT_TRUE(s.backupWebsite && s.backupDB && s.passive && !s.ssl);  // passive: ticked above
    EXPECT_EQ(s.server, QStringLiteral("127.0.0.1:%1").arg(ftp->port()));
    EXPECT_EQ(s.ftpPassword, ftp->options().password);
    EXPECT_EQ(s.webRoot, QStringLiteral("public_html"));
    EXPECT_EQ(s.databaseName, web->database());
    EXPECT_EQ(s.databasePassword, QStringLiteral("db'pass"));
    // The option string carries the database password, but never in plain text.
    EXPECT_FALSE(w.msSettingString().contains(QStringLiteral("db'pass")));
    EXPECT_EQ(w.displayName(), (web->httpUrl() + QStringLiteral("public_html/")));
    // public_html is empty afterwards, so the checks removed whatever they placed there.
    EXPECT_EQ(QDir(ftp->root() + QStringLiteral("/public_html")).entryList(QDir::NoDotAndDotDot | QDir::AllEntries),
              QStringList());
}

TEST_F(WebsiteWizardTest, FailedCheckKeepsTheWizardOpenUnlessTheUserKeepsTheSettings)
{
    // No first, then Yes, to the single question about the failed check.
    for (const int answer : {int(Msg::No), int(Msg::Yes)}) {
        SCOPED_TRACE(answer);
        WizardInteraction ui(answer);
        frmAssistentMySQLBackupSetup w;
        throughFtpStep(w, true, false, QStringLiteral("gibt_es_nicht"));
        // The only question names the missing folder.
        ASSERT_EQ(ui.calls.size(), 1u);
        EXPECT_TRUE(ui.calls.front().text.contains(QStringLiteral("gibt_es_nicht"))) << ui.calls.front().text.toStdString();
        // Yes keeps the settings and moves on to step 30. No stays on the FTP step.
        EXPECT_EQ(w.step(), answer == Msg::Yes ? 30 : 10);
        if (answer == Msg::No)
            continue;
        // Files only: no database step, no script on finishing.
        click(&w, "cmdNext");
        ASSERT_TRUE(waitUntil([&] { return !w.isVisible(); }, 10000));
        const WebsiteSettings s = ParseSettingString(w.msSettingString());
        EXPECT_TRUE(s.backupWebsite);
        EXPECT_FALSE(s.backupDB);
        EXPECT_EQ(s.webRoot, QStringLiteral("gibt_es_nicht"));
        EXPECT_EQ(w.displayName(), QStringLiteral("127.0.0.1"));
    }
}

TEST_F(WebsiteWizardTest, AnOptionStringIsShownAgainWithoutItsPasswords)
{
    WebsiteSettings s;
    s.backupDB = true;
    s.server = QStringLiteral("ftp.example.org");
    s.ftpUser = QStringLiteral("web1");
    s.ftpPassword = QStringLiteral("geheim");
    s.databaseName = QStringLiteral("shop");
    s.databaseUser = QStringLiteral("shop");
    s.databasePassword = QStringLiteral("dbgeheim");
    s.url = QStringLiteral("http://www.example.org");
    frmAssistentMySQLBackupSetup w;
    // The free function fctGetSettingString builds the option string from s, and the wizard loads
    // it.
    w.subSetSettingString(fctGetSettingString(s));
    EXPECT_TRUE(child<QCheckBox>(&w, "chkDatenbank")->isChecked());
    // Loaded passwords are never shown in their fields.
    EXPECT_TRUE(child<QLineEdit>(&w, "txtFTPPassword")->text().isEmpty());
    EXPECT_TRUE(child<QLineEdit>(&w, "txtDBPassword")->text().isEmpty());
    // Reading back with both fields empty still returns the loaded passwords, so untouched fields
    // keep them.
    const WebsiteSettings back = ParseSettingString(w.fctGetSettingString());
    EXPECT_EQ(back.ftpPassword, QStringLiteral("geheim"));
    EXPECT_EQ(back.databasePassword, QStringLiteral("dbgeheim"));
    EXPECT_EQ(back.url, s.url);
    // The display name joins the database name, "auf" and the host "example.org".
    EXPECT_EQ(WebsiteDisplayName(back), QStringLiteral("shop auf example.org"));
}

TEST(FtpAccountWizard, TheMessageCentresSetUpButtonOpensIt)
{
    TempHome home;
    // Written before the window is built.
    WriteDword(glngSettingsRoot, SettingsKeyPath(kSettings), QStringLiteral("ShowMsgWindowOnlyAtWorseMessages"), 0);
    MessageStore store;
    frmMessages window(store);
    // The message carries kMessageFtpWizard, the tag the set-up button depends on.
    store.subAddMessage(QDateTime::currentDateTime(),
                        QStringLiteral("Es ist noch kein Remote Backup- oder FTP-Konto definiert."),
                        MessageIcon::Attention, {}, false, 0, kMessageFtpWizard);
    // Lets the window pick up the new message before a row is selected.
    QCoreApplication::processEvents();
    window.selectRow(0);
    auto* button = child<QPushButton>(&window, "cmdFtpWizard");
    // The set-up button shows for this message once its row is selected.
    ASSERT_TRUE(button->isVisibleTo(&window));
    QString opened;
    // Fires inside the modal loop the click opens, records which dialog is on top and closes it.
    // The check after the click relies on the click returning only once that dialog has closed.
    QTimer::singleShot(200, [&] {
        if (QWidget* w = QApplication::activeModalWidget()) {
            opened = w->objectName();
            w->close();
        }
    });
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_EQ(opened, QStringLiteral("frmAssistentFTPZugang"));
    // Closing the wizard without finishing stores no account.
    EXPECT_TRUE(settingMissing("IPNr"));  // closed: nothing stored
}

TEST_F(WebsiteWizardTest, AnFtpsCertificateIsTrustedForTheSiteOnlyOnAnExplicitYes)
{
    FtpTestServer::Options o;
    o.tls = true;
    // Serves the same folder as the suite's FTP server, so public_html exists here too.
    o.servedFolder = ftp->root();
    FtpTestServer tls(o);
    ASSERT_TRUE(tls.started()) << tls.error().toStdString();
    for (const bool trust : {false, true}) {
        SCOPED_TRACE(trust);
        WizardInteraction ui(Msg::No);
        ui.trust = trust;
        frmAssistentMySQLBackupSetup w;
        w.show();
        click(&w, "chkWebsite");
        click(&w, "cmdNext");
        typeInto(&w, "txtFTPServername", QStringLiteral("127.0.0.1:%1").arg(tls.port()));
        typeInto(&w, "txtFTPUserName", o.user);
        typeInto(&w, "txtFTPPassword", o.password);
        QTest::keyClicks(child<QComboBox>(&w, "txtFTPInitialDirectory"), QStringLiteral("public_html"));
        click(&w, "chkSecureConnectionSSL");
        click(&w, "cmdNext");
        // Waits for both the single certificate question and the end of the check.
        ASSERT_TRUE(waitUntil([&] { return ui.certificateQuestions.size() == 1 && !w.isChecking(); }, 30000));
        if (!trust) {
            // Refusing keeps the wizard on the FTP step, shows the error and adds no certificate
            // to the settings.
            EXPECT_EQ(w.step(), 10);
            EXPECT_TRUE(child<QLabel>(&w, "lblError")->isVisible());
            EXPECT_TRUE(ParseSettingString(w.fctGetSettingString()).ftpCertificate.isEmpty());
            continue;
        }
        ASSERT_EQ(w.step(), 30) << child<QLabel>(&w, "lblError")->text().toStdString();
        click(&w, "cmdNext");  // files only: nothing more to check
        ASSERT_TRUE(waitUntil([&] { return !w.isVisible(); }, 5000));
        const WebsiteSettings s = ParseSettingString(w.msSettingString());
        EXPECT_TRUE(s.ssl);
        // The certificate in the option string is the fingerprint the user accepted.
        EXPECT_EQ(s.ftpCertificate, ui.certificateQuestions.first().section(QLatin1Char(' '), 1));
        EXPECT_EQ(s.ftpCertificate.size(), 64);
    }
}

TEST_F(WebsiteWizardTest, TheMainWindowAddsTheSiteTheWizardDescribes)
{
    OpenTaskScope openTask;
    WizardInteraction ui(Msg::No);
    const QString dest = home.file(QStringLiteral("Sicherung/"));
    // This stored path becomes the new element's destination, as checked in column 1 below.
    WriteText(glngSettingsRoot, SettingsKeyPath(QStringLiteral("app")), QStringLiteral("lastpath"), dest);
    frmMain window;
    window.show();
    // Drives the wizard step by step while it is shown modally.
    QTimer driver;
    driver.setInterval(50);
    QObject::connect(&driver, &QTimer::timeout, [&] {
        auto* w = qobject_cast<frmAssistentMySQLBackupSetup*>(QApplication::activeModalWidget());
        // Waits while no wizard is on top or while a check is running.
        if (!w || w->isChecking())
            return;
        if (w->step() == 5) {
            click(w, "chkWebsite");
            click(w, "cmdNext");
        } else if (w->step() == 10 && child<QLineEdit>(w, "txtFTPUserName")->text().isEmpty()) {
            typeInto(w, "txtFTPServername", QStringLiteral("127.0.0.1:%1").arg(ftp->port()));
            typeInto(w, "txtFTPUserName", ftp->options().user);
            typeInto(w, "txtFTPPassword", ftp->options().password);
            QTest::keyClicks(child<QComboBox>(w, "txtFTPInitialDirectory"), QStringLiteral("public_html"));
            click(w, "cmdNext");
        } else if (w->step() == 30) {
            // On step 30, with files only, Next finishes without a further check.
            typeInto(w, "txtURL", QStringLiteral("https://www.example.org/"));
            click(w, "cmdNext");
        } else {
            w->close();  // stuck: the test fails below
        }
    });
    driver.start();
    // Returns only after the modal wizard has closed, so the driver has to be running before this
    // call.
    window.command(10005)->trigger();
    driver.stop();
    ASSERT_EQ(window.elementModel()->rowCount(), 1);
    EXPECT_EQ(window.elementModel()->index(0, 0).data().toString(), QStringLiteral("https://www.example.org/"));
    EXPECT_EQ(window.elementModel()->index(0, 1).data().toString(), dest);
    // Skips rows whose IdBackup is below 1 and takes the first row at 1 or above.
    TaskTable().MoveFirst();
    while (!TaskTable().Eof() && TaskTable().Fields(QStringLiteral("IdBackup")).toInt() < 1)
        TaskTable().MoveNext();
    ASSERT_FALSE(TaskTable().Eof());
    EXPECT_EQ(TaskTable().Fields(QStringLiteral("iOption1")).toInt(), 7);
    // The element's stored option string still yields the FTP password.
    const WebsiteSettings s = ParseSettingString(TaskTable().Fields(QStringLiteral("sConfigString")).toString());
    EXPECT_EQ(s.ftpPassword, ftp->options().password);
    EXPECT_EQ(s.webRoot, QStringLiteral("public_html"));
    EXPECT_TRUE(s.backupWebsite);
    EXPECT_FALSE(s.backupDB);
    window.close();
}

TEST(FtpAccountWizard, TheGlobalOptionsFtpButtonOpensIt)
{
    TempHome home;
    frmBackupOptions options;
    options.show();
    QString opened;
    QTimer::singleShot(200, [&] {
        if (QWidget* w = QApplication::activeModalWidget()) {
            opened = w->objectName();
            w->close();
        }
    });
    // A programmatic click with no mouse event; the timer above records and closes the dialog it
    // opens.
    child<QPushButton>(&options, "cmdFTPEinstellungen")->click();
    EXPECT_EQ(opened, QStringLiteral("frmAssistentFTPZugang"));
}
