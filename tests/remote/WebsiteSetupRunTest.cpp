// Setting up a website element against a real site (pyftpdlib for the web
// space, Apache with PHP, MariaDB): the checks of the wizard and of
// "--element add-website", and a run of what the command added.

#include "app/WebsiteCommand.h"
#include "core/AppState.h"
#include "remote/Ftp.h"
#include "remote/SetupChecks.h"
#include "remote/WebsiteSetup.h"
#include "storage/ProgramTables.h"
#include "storage/TaskDocument.h"

#include "RunFixture.h"
#include "TestSupport.h"
#include "remote/FtpTestServer.h"
#include "remote/WebTestServer.h"

#include <QElapsedTimer>
#include <QRegularExpression>
#include <QFile>
#include <QTcpServer>
#include <QTcpSocket>

#include <gtest/gtest.h>

namespace {

// Runs the website setup against live local servers. The suite starts one FTP server and, when the
// web programs are installed, a web server with PHP and a database seeded with sample data, handed
// the FTP root. Each test writes a small site under public_html and records the file list below
// the FTP root. It then either drives RunAddWebsite with passwords fed as text input or runs the
// setup checks directly as jobs. Tests that add an element reopen the task file, inspect or run
// it, and compare the dump, the copied files and the file list with the originals. The database
// password mixes quotes, a backslash, a dollar sign, a blank and a non-ASCII letter, and its start
// "pa'ss" is what the tests look for in the task file.
const QString kDbPassword = QStringLiteral("pa'ss\"wo\\rd$1 ä");

class WebsiteSetupRunTest : public RunFixture {
protected:
    static void SetUpTestSuite()
    {
        // The FTP server is created even without the web stack, because SetUp skips every test in
        // that case before using either server.
        ftp = new FtpTestServer();
        // Without the needed programs web stays null; SetUp's skip has to come before its
        // assertion on web, which would fail on null.
        if (!WebTestServer::missingPrograms().isEmpty())
            return;
        web = new WebTestServer(ftp->root(), kDbPassword);
        // Seeding runs only after a successful start; a failed start reaches the test through
        // SetUp's assertion and web->error().
        if (web->started())
            web->seedSampleDatabase();
    }
    static void TearDownTestSuite()
    {
        // Deleting a null pointer does nothing, so this also works when the web server was never
        // created; resetting to null leaves no dangling static pointers.
        delete web;
        delete ftp;
        web = nullptr;
        ftp = nullptr;
    }
    void SetUp() override
    {
        if (!WebTestServer::missingPrograms().isEmpty())
            GTEST_SKIP() << "not installed: " << WebTestServer::missingPrograms().toStdString();
        ASSERT_TRUE(ftp->started()) << ftp->error().toStdString();
        ASSERT_TRUE(web && web->started()) << (web ? web->error().toStdString() : std::string());
        ResetFtpConnection();
        // site ends in a slash, so the file paths below are built by appending.
        site = ftp->root() + QStringLiteral("/public_html/");
        QDir().mkpath(site + QStringLiteral("css"));
        WriteWholeFile(site + QStringLiteral("index.php"), "<?php echo 'Hallo'; ?>\n");
        WriteWholeFile(site + QStringLiteral("css/style.css"), "body { color: red; }\n");
        // before is the baseline every test compares with, so any file a check or run leaves on
        // the server shows up as a difference.
        before = filesBelow(ftp->root());
        task = home.file(QStringLiteral("website.qvb"));
        // dest also ends in a slash; the dump and copied file paths are later built by appending
        // Datenbank/ and Dateien/ to it.
        dest = home.file(QStringLiteral("Sicherung/"));
    }
    void TearDown() override { ResetFtpConnection(); }

    // The destination comes first, then each option followed by its value, then extra. Tests edit
    // the list by position: index 2 is the URL value, and the only entry equal to public_html is
    // the FTP folder value, since the URL has a prefix and a trailing slash. The database host
    // joins host, port and socket path with colons.
    QStringList args(const QStringList& extra = {}) const
    {
        return QStringList{dest,
                           "--url",
                           web->httpUrl() + QStringLiteral("public_html/"),
                           "--ftp-host",
                           QStringLiteral("127.0.0.1:%1").arg(ftp->port()),
                           "--ftp-user",
                           ftp->options().user,
                           "--ftp-folder",
                           "public_html",
                           "--db-host",
                           QStringLiteral("localhost:%1:%2").arg(web->mysqlPort()).arg(web->socketPath()),
                           "--db-name",
                           web->database(),
                           "--db-user",
                           web->user()}
               + extra;
    }
    // The FTP password and the database password go in as the first and second line of input.
    // output and errors are cleared first, so each call's text is checked alone. The returned exit
    // code is 0 when the element was added and 1 after a failed check in the tests below.
    int addWebsite(const QStringList& a, const QString& ftpPassword, const QString& dbPassword = kDbPassword)
    {
        QString input = ftpPassword + QLatin1Char('\n') + dbPassword + QLatin1Char('\n');
        output.clear();
        errors.clear();
        QTextStream in(&input), out(&output), err(&errors);
        const int code = RunAddWebsite(task, a, in, out, err);
        ResetFtpConnection();
        return code;
    }
    // The same site as args() but as a settings value, with both parts chosen and passive mode on,
    // for calling the checks directly.
    WebsiteSettings settings() const
    {
        WebsiteSettings s;
        s.backupWebsite = s.backupDB = true;
        s.server = QStringLiteral("127.0.0.1:%1").arg(ftp->port());
        s.ftpUser = ftp->options().user;
        s.ftpPassword = ftp->options().password;
        s.webRoot = QStringLiteral("public_html");
        s.passive = true;
        s.databaseServer = QStringLiteral("localhost:%1:%2").arg(web->mysqlPort()).arg(web->socketPath());
        s.databaseName = web->database();
        s.databaseUser = web->user();
        s.databasePassword = kDbPassword;
        s.url = web->httpUrl() + QStringLiteral("public_html/");
        return s;
    }

    static FtpTestServer* ftp;
    static WebTestServer* web;
    QString site, task, dest, output, errors;
    QStringList before;
};

FtpTestServer* WebsiteSetupRunTest::ftp = nullptr;
WebTestServer* WebsiteSetupRunTest::web = nullptr;

}  // namespace

TEST_F(WebsiteSetupRunTest, AddedElementRunsAndBringsBackTheFilesAndALoadableDump)
{
    ASSERT_EQ(addWebsite(args(), ftp->options().password), 0) << errors.toStdString() << output.toStdString();
    EXPECT_TRUE(output.contains(QStringLiteral("FTP log-in: ok"))) << output.toStdString();
    EXPECT_TRUE(output.contains(QStringLiteral("PHP runs: ok"))) << output.toStdString();
    EXPECT_TRUE(output.contains(QStringLiteral("Database reachable: ok"))) << output.toStdString();
    // The checks left nothing on the server; the passwords are not readable
    // in the task file.
    EXPECT_EQ(filesBelow(ftp->root()), before);
    const QByteArray file = ReadWholeFile(task);
    EXPECT_FALSE(file.contains(ftp->options().password.toUtf8()));
    EXPECT_FALSE(file.contains("pa'ss"));

    // The task as a run reads it: one website element.
    TaskTable() = cRecordset();
    TaskTable().OpenFile(task, QString::fromLatin1(kTableFileId), kTaskFileVersion);
    setTaskPath(task);
    // The first element has IdBackup 1; iOption1 holds its source kind and BackupTo the
    // destination exactly as given on the command line.
    TaskTable().Find(QStringLiteral("IdBackup = 1"));
    ASSERT_FALSE(TaskTable().Eof());
    EXPECT_EQ(TaskTable().Fields(QString::fromLatin1(TaskColumn::iOption1)).toInt(), kWebsiteSource);
    EXPECT_EQ(TaskTable().Fields(QString::fromLatin1(TaskColumn::BackupTo)).toString(), dest);

    BackupRun& r = run();
    // A run of the added element must end with zero backup errors; the recorder's text is printed
    // on failure.
    EXPECT_EQ(r.state().glngBackupErrors, 0) << recorder.said();
    // The run puts the dump, named after the database, under Datenbank below the destination, and
    // the site's files under Dateien.
    const QString dump = dest + QStringLiteral("Datenbank/") + web->database() + QStringLiteral(".sql");
    ASSERT_TRUE(QFile::exists(dump)) << filesBelow(dest).join(QLatin1Char(' ')).toStdString();
    QString why;
    // Loading the dump into a second database and comparing per-table checksums with the seeded
    // one shows that the dump restores the same data.
    ASSERT_TRUE(web->loadDump(dump, QStringLiteral("restored_cli"), &why)) << why.toStdString();
    EXPECT_EQ(web->tableChecksums(QStringLiteral("restored_cli")), web->tableChecksums(web->database()));
    EXPECT_EQ(ReadWholeFile(dest + QStringLiteral("Dateien/css/style.css")),
              ReadWholeFile(site + QStringLiteral("css/style.css")));
    EXPECT_EQ(filesBelow(ftp->root()), before);
}

TEST_F(WebsiteSetupRunTest, FailedChecksSayWhichAndAddNothing)
{
    struct Case {
        const char* what;
        QStringList args;
        QString ftpPassword;
        QString dbPassword;
        const char* failed;
    };
    // Only the FTP folder value changes; indexOf finds it as the one entry equal to public_html.
    QStringList wrongFolder = args();
    wrongFolder[wrongFolder.indexOf(QStringLiteral("public_html"))] = QStringLiteral("nicht_da");
    QStringList noPhp = args();
    // Index 2 is the value after --url; only the server part changes to one without PHP, and the
    // path stays public_html/.
    noPhp[2] = web->noPhpUrl() + QStringLiteral("public_html/");
    // Each case breaks one value and names the check line that must say FAILED; a missing web root
    // is reported by the FTP log-in check.
    const Case cases[] = {
        {"wrong FTP password", args(), QStringLiteral("falsch"), kDbPassword, "FTP log-in: FAILED"},
        {"missing web root", wrongFolder, ftp->options().password, kDbPassword, "FTP log-in: FAILED"},
        {"no PHP at the address", noPhp, ftp->options().password, kDbPassword, "PHP runs: FAILED"},
        {"wrong database password", args(), ftp->options().password, QStringLiteral("falsch"),
         "Database reachable: FAILED"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(addWebsite(c.args, c.ftpPassword, c.dbPassword), 1) << output.toStdString();
        EXPECT_TRUE(output.contains(QLatin1String(c.failed))) << output.toStdString();
        // A failed check writes exactly one line to the error stream.
        EXPECT_EQ(errors.count(QLatin1Char('\n')), 1) << errors.toStdString();
        // On failure no task file is created, and no file the checks sent up remains on the
        // server.
        EXPECT_FALSE(QFile::exists(task));
        EXPECT_EQ(filesBelow(ftp->root()), before);
    }
}

TEST_F(WebsiteSetupRunTest, FtpsSiteIsAddedOnlyWithTheFingerprintTheAdminCheckedAndItsRunUsesIt)
{
    // A second FTP server, with TLS, serves the same folder, so it lists the site written in
    // SetUp.
    FtpTestServer::Options o;
    o.tls = true;
    o.servedFolder = ftp->root();
    FtpTestServer tls(o);
    ASSERT_TRUE(tls.started()) << tls.error().toStdString();
    QStringList a = args({"--ftps"});
    // Only the host value moves to the TLS server's port; the URL and database remain those of the
    // suite's servers.
    a[a.indexOf(QStringLiteral("--ftp-host")) + 1] = QStringLiteral("127.0.0.1:%1").arg(tls.port());

    // Unknown certificate: said with its fingerprint, nothing added.
    ASSERT_EQ(addWebsite(a, o.password), 1) << output.toStdString();
    // The refusal prints the certificate's SHA-256 fingerprint as 64 lower-case hex digits; the
    // capture is reused below to trust it.
    const QRegularExpression sha(QStringLiteral("SHA-256 ([0-9a-f]{64})"));
    const QRegularExpressionMatch m = sha.match(output);
    ASSERT_TRUE(m.hasMatch()) << output.toStdString();
    EXPECT_FALSE(QFile::exists(task));
    // Another certificate than the server's is refused too.
    ASSERT_EQ(addWebsite(a + QStringList{"--ftp-certificate", QString(64, QLatin1Char('a'))}, o.password), 1);
    EXPECT_FALSE(QFile::exists(task));

    // The fingerprint as tools show it (upper case, colons).
    QString shown;
    // Rebuilds the fingerprint as 32 upper-case pairs joined by colons, e.g. ab12cd... becomes
    // AB:12:CD:...; the command must accept this form too.
    for (int i = 0; i < 64; i += 2)
        shown += (i ? QStringLiteral(":") : QString()) + m.captured(1).mid(i, 2).toUpper();
    ASSERT_EQ(addWebsite(a + QStringList{"--ftp-certificate", shown}, o.password), 0)
        << errors.toStdString() << output.toStdString();
    TaskTable() = cRecordset();
    TaskTable().OpenFile(task, QString::fromLatin1(kTableFileId), kTaskFileVersion);
    setTaskPath(task);
    TaskTable().Find(QStringLiteral("IdBackup = 1"));
    const WebsiteSettings s =
        ParseSettingString(TaskTable().Fields(QString::fromLatin1(TaskColumn::sConfigString)).toString());
    // The stored fingerprint is the lower-case form without colons, whatever form was typed, and
    // --ftps sets ssl.
    EXPECT_EQ(s.ftpCertificate, m.captured(1));
    EXPECT_TRUE(s.ssl);

    BackupRun& r = run();
    EXPECT_EQ(r.state().glngBackupErrors, 0) << recorder.said();
    EXPECT_TRUE(QFile::exists(dest + QStringLiteral("Datenbank/") + web->database() + QStringLiteral(".sql")));
    EXPECT_EQ(ReadWholeFile(dest + QStringLiteral("Dateien/index.php")), ReadWholeFile(site + QStringLiteral("index.php")));
    // After the run no certificate is left on the shared Ftp instance, so the trust applies to
    // this element only.
    EXPECT_TRUE(Ftp::instance().elementCertificate.isEmpty());  // for that element only
    EXPECT_EQ(filesBelow(ftp->root()), before);
}

TEST_F(WebsiteSetupRunTest, WebRootTypedInAnotherCaseIsStoredInTheServersSpelling)
{
    QStringList a = args({"--files-only"});
    // The folder is typed in a different case from the server's.
    a[a.indexOf(QStringLiteral("public_html"))] = QStringLiteral("Public_HTML");
    // The database password line is empty, since --files-only needs no database.
    ASSERT_EQ(addWebsite(a, ftp->options().password, QString()), 0) << errors.toStdString() << output.toStdString();
    EXPECT_FALSE(output.contains(QStringLiteral("PHP runs")));  // files only: no script goes up
    TaskTable() = cRecordset();
    TaskTable().OpenFile(task, QString::fromLatin1(kTableFileId), kTaskFileVersion);
    TaskTable().Find(QStringLiteral("IdBackup = 1"));
    const WebsiteSettings s = ParseSettingString(TaskTable().Fields(QString::fromLatin1(TaskColumn::sConfigString)).toString());
    // The stored web root takes the server's spelling, not the typed one.
    EXPECT_EQ(s.webRoot, QStringLiteral("public_html"));
    EXPECT_TRUE(s.backupWebsite);
    EXPECT_FALSE(s.backupDB);
    // The FTP password comes back through ParseSettingString unchanged.
    EXPECT_EQ(s.ftpPassword, ftp->options().password);
}

TEST_F(WebsiteSetupRunTest, ChecksAsJobsAnswerAndCleanUp)
{
    SetupCheck php;
    const WebsiteSettings s = settings();
    // start runs the given function as a job with a control and returns false while a job is still
    // running, which is why the second call is refused.
    ASSERT_TRUE(php.start([s](SetupCheckControl& c) { return CheckPhpRuns(s, c); }));
    EXPECT_FALSE(php.start([s](SetupCheckControl& c) { return CheckPhpRuns(s, c); }));  // one at a time
    // Waits up to 60 seconds and returns true only if the job ended within that time.
    ASSERT_TRUE(php.waitForFinished(60000));
    EXPECT_TRUE(php.result().ok()) << php.result().text.toStdString();

    SetupCheck db;
    WebsiteSettings wrongUser = s;
    wrongUser.databaseUser = QStringLiteral("niemand");
    // A database user that does not exist must give Failed with a text that mentions
    // Datenbank-Logindaten.
    db.start([wrongUser](SetupCheckControl& c) { return CheckDatabaseReachable(wrongUser, c); });
    ASSERT_TRUE(db.waitForFinished(60000));
    EXPECT_EQ(int(db.result().status), int(SetupCheckStatus::Failed));
    EXPECT_TRUE(db.result().text.contains(QStringLiteral("Datenbank-Logindaten"))) << db.result().text.toStdString();
    // The PHP check sends a script up; the unchanged file list shows it was removed again.
    EXPECT_EQ(filesBelow(ftp->root()), before);
}

// Needs no web stack: the log-in test against a server that never answers,
// and against FTPS with a certificate nobody trusts yet.
TEST(SetupChecks, ACancelEndsALogInTestAtOnceWhileTheServerDoesNotAnswer)
{
    // Listens but never answers, so the log-in test waits for a greeting that never comes.
    QTcpServer silent;
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost));
    FtpLoginCheck check;
    check.host = QStringLiteral("127.0.0.1:%1").arg(silent.serverPort());
    check.user = QStringLiteral("u");
    SetupCheck job;
    job.start([check](SetupCheckControl& c) { return TestFtpLogin(check, c); });
    // Still running after half a second shows that the check is blocked on the silent server.
    EXPECT_FALSE(job.waitForFinished(500));  // the server says nothing
    QElapsedTimer t;
    t.start();
    // The job must end within 3 seconds of the cancel, and its status must be Cancelled rather
    // than Failed.
    job.cancel();
    ASSERT_TRUE(job.waitForFinished(5000));
    EXPECT_LT(t.elapsed(), 3000);
    EXPECT_EQ(int(job.result().status), int(SetupCheckStatus::Cancelled));
}

TEST(SetupChecks, UnknownCertificateIsReportedWithItsFingerprintAndAcceptedOnlyWhenTrusted)
{
    FtpTestServer::Options o;
    o.tls = true;
    FtpTestServer server(o);
    ASSERT_TRUE(server.started()) << server.error().toStdString();
    FtpLoginCheck check;
    check.host = QStringLiteral("127.0.0.1:%1").arg(server.port());
    check.user = o.user;
    check.password = o.password;
    check.secure = true;
    // TestFtpLogin is called directly on this thread with a control that is never cancelled.
    SetupCheckControl control;
    const SetupCheckResult first = TestFtpLogin(check, control);
    // Against an unknown certificate the status is UntrustedCertificate, and the result carries
    // the certificate's 64-character fingerprint.
    ASSERT_EQ(int(first.status), int(SetupCheckStatus::UntrustedCertificate)) << first.text.toStdString();
    EXPECT_EQ(first.fingerprint.size(), 64);

    // Trusting exactly that fingerprint lets the same log-in pass.
    check.trustedFingerprint = first.fingerprint;
    const SetupCheckResult trusted = TestFtpLogin(check, control);
    EXPECT_TRUE(trusted.ok()) << trusted.text.toStdString();

    check.trustedFingerprint = QByteArray(64, 'a');  // another certificate
    // A fingerprint that does not match is reported as UntrustedCertificate again, not as a plain
    // failure.
    EXPECT_EQ(int(TestFtpLogin(check, control).status), int(SetupCheckStatus::UntrustedCertificate));
}
