// Website elements against a real site: pyftpdlib serving the web space,
// Apache with PHP 8 on the same folder, MariaDB behind it. The database
// comes down through the generated script; the site's files by FTP.

#include "app/RestoreCommand.h"
#include "core/AppState.h"
#include "core/QvError.h"
#include "engine/BackupRun.h"
#include "remote/DatabaseBackup.h"
#include "remote/Ftp.h"
#include "storage/TaskDocument.h"

#include "RunFixture.h"
#include "TestSupport.h"
#include "remote/FtpTestServer.h"
#include "remote/WebTestServer.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTextStream>
#include <QThread>
#include <QUuid>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

// Exercises the website backup element end to end against a live web space: FTP servers share one
// folder, Apache with PHP serves it, and MariaDB holds a seeded sample database. Suite setup
// starts these servers once and seeds the database. Each test's SetUp writes a small site and
// records the files below the FTP root as "before". Tests either run a whole backup task built by
// addWebsiteElement or call BackupMySQLDataBase through dumpDatabase, then compare dumps by
// loading them into fresh databases and checking that the web space ends as "before". The database
// password mixes single and double quotes, a backslash, a dollar sign, a space and a non-ASCII
// letter, and every dump call and generated script carries it.
const QString kDbPassword = QStringLiteral("pa'ss\"wo\\rd$1 ä");

// PHP's built-in web server on port 80 of a loopback address of its own, for
// a document root: a host that ignores ".htaccess" (as nginx does) and runs
// PHP as the account that owns the files. A router logs every request as a
// line of JSON: method, uri, the files of the requested folder with their
// modes ("600") at that moment, and for a script its whole reply. Nothing
// answers on port 443 there.
class PhpBuiltInServer {
public:
    // Writes the router script first, because every server attempt loads it from the same
    // temporary folder, and the log it appends to lives there too.
    explicit PhpBuiltInServer(const QString& documentRoot)
    {
        WriteWholeFile(work_.filePath(QStringLiteral("router.php")), R"PHP(<?php
$log = __DIR__ . '/requests.log';
$path = parse_url($_SERVER['REQUEST_URI'], PHP_URL_PATH);
$file = $_SERVER['DOCUMENT_ROOT'] . $path;
$dir = is_dir($file) ? $file : dirname($file);
$files = array();
foreach ((array)@scandir($dir) as $n) {
    if ($n === '.' || $n === '..') continue;
    $files[$n] = sprintf('%o', fileperms("$dir/$n") & 0777);
}
$qvr_entry = array('method' => $_SERVER['REQUEST_METHOD'], 'uri' => $_SERVER['REQUEST_URI'], 'files' => $files);
if (substr($path, -4) === '.php' && is_file($file)) {
    ob_start(function ($out) use ($qvr_entry, $log) {
        $qvr_entry['reply'] = $out;
        file_put_contents($log, json_encode($qvr_entry) . "
", FILE_APPEND | LOCK_EX);
        return $out;
    });
    chdir(dirname($file));
    include $file;
    return true;
}
file_put_contents($log, json_encode($qvr_entry) . "
", FILE_APPEND | LOCK_EX);
return false;
)PHP");
        // Each try picks a fresh 127.x.y.z address and stops at the first one that accepts
        // connections, giving up after 20 tries. The first and last parts come from 1..254 and the
        // middle part from 0..255.
        for (int attempt = 0; attempt < 20 && !started_; ++attempt) {
            address_ = QStringLiteral("127.%1.%2.%3")
                           .arg(QRandomGenerator::global()->bounded(1, 255))
                           .arg(QRandomGenerator::global()->bounded(0, 256))
                           .arg(QRandomGenerator::global()->bounded(1, 255));
            // Merging the channels lets error() carry whatever php printed when an attempt failed.
            process_.setProcessChannelMode(QProcess::MergedChannels);
            process_.start(QStringLiteral("php"),
                           {QStringLiteral("-S"), address_ + QStringLiteral(":80"), QStringLiteral("-t"), documentRoot,
                            work_.filePath(QStringLiteral("router.php"))});
            // If php cannot even be launched, another address would not help, so the loop ends
            // with started_ still false.
            if (!process_.waitForStarted(10000))
                break;
            // Ready when it answers; gone when the address was taken.
            for (int i = 0; i < 100 && process_.state() == QProcess::Running; ++i) {
                // Probes for up to about 100 × (connect wait + 50 ms), and stops early once the
                // process exits, which is what a taken address looks like.
                QTcpSocket probe;
                probe.connectToHost(address_, 80);
                if (probe.waitForConnected(100)) {
                    started_ = true;
                    break;
                }
                QThread::msleep(50);
            }
            // Keeps the failed attempt's output before killing it, so the last failure's text is
            // what error() reports.
            if (!started_) {
                error_ = QString::fromLocal8Bit(process_.readAll());
                process_.kill();
                process_.waitForFinished(5000);
            }
        }
    }
    // Kills and reaps php so no server outlives the test that made it.
    ~PhpBuiltInServer()
    {
        process_.kill();
        process_.waitForFinished(5000);
    }
    bool started() const { return started_; }
    QString error() const { return error_; }
    QString url() const { return QStringLiteral("http://%1/").arg(address_); }
    // Reads the router's log of one JSON object per line. Blank lines, such as the one after the
    // final newline, are skipped. A line that is not valid JSON becomes an empty object.
    QList<QJsonObject> requests() const
    {
        QList<QJsonObject> out;
        for (const QByteArray& line : ReadWholeFile(work_.filePath(QStringLiteral("requests.log"))).split('\n'))
            if (!line.isEmpty())
                out << QJsonDocument::fromJson(line).object();
        return out;
    }

private:
    // Holds router.php and requests.log; it is outside the document root, so the log is never
    // served.
    QTemporaryDir work_;
    QProcess process_;
    QString address_;
    QString error_;
    bool started_ = false;
};

// The names of the dumps an FTP server handed out ("RETR"), in order.
QStringList dumpsFetched(const QStringList& ftpLog)
{
    // A log line such as "RETR public_html/x/0a1b.sql" yields "0a1b.sql". The lazy prefix lets the
    // capture start just after the last slash or space, and lines that do not end in ".sql" are
    // ignored.
    QStringList names;
    static const QRegularExpression retr(QStringLiteral("RETR .*?([^/ ]+\\.sql)$"));
    for (const QString& line : ftpLog) {
        const QRegularExpressionMatch m = retr.match(line);
        if (m.hasMatch())
            names << m.captured(1);
    }
    return names;
}

class WebsiteRunTest : public RunFixture {
protected:
    // Both FTP servers are made even when the web programs are missing; SetUp then skips every
    // test. The database is seeded once here, so tests that add restored databases leave the
    // original untouched.
    static void SetUpTestSuite()
    {
        // Default options; its root is the web space every other server and check uses.
        FtpTestServer::Options plain;
        ftp = new FtpTestServer(plain);
        // The same web space through a server that keeps its modes.
        FtpTestServer::Options noChmod;
        noChmod.allowChmod = false;
        noChmod.servedFolder = ftp->root();
        // Serves the same folder as ftp, so anything it leaves behind shows up in
        // filesBelow(ftp->root()).
        ftpNoChmod = new FtpTestServer(noChmod);
        if (!WebTestServer::missingPrograms().isEmpty())
            return;
        web = new WebTestServer(ftp->root(), kDbPassword);
        if (web->started())
            web->seedSampleDatabase();
    }
    // Deletes in reverse order of creation; all three pointers are reset so a later suite sees no
    // dangling servers.
    static void TearDownTestSuite()
    {
        delete web;
        delete ftpNoChmod;
        delete ftp;
        web = nullptr;
        ftp = ftpNoChmod = nullptr;
    }
    // Skips the test rather than failing when a needed program is absent; a server that did not
    // start fails it with that server's error text.
    void SetUp() override
    {
        if (!WebTestServer::missingPrograms().isEmpty())
            GTEST_SKIP() << "not installed: " << WebTestServer::missingPrograms().toStdString();
        ASSERT_TRUE(ftp->started()) << ftp->error().toStdString();
        ASSERT_TRUE(web && web->started()) << (web ? web->error().toStdString() : std::string());
        // Called in both SetUp and TearDown so no FTP session carries over from one test to the
        // next.
        ResetFtpConnection();
        site = ftp->root() + QStringLiteral("/public_html/");
        QDir().mkpath(site + QStringLiteral("css"));
        WriteWholeFile(site + QStringLiteral("index.php"), "<?php echo 'Hallo'; ?>\n");
        WriteWholeFile(site + QStringLiteral("css/style.css"), "body { color: red; }\n");
        // Fills 5000 bytes with i*7 truncated to char, so the copy check covers bytes that are not
        // text, including zeros.
        QByteArray png(5000, '\0');
        for (int i = 0; i < png.size(); ++i)
            png[i] = char(i * 7);
        WriteWholeFile(site + QStringLiteral("logo.png"), png);
        // Taken after the site files exist; tests compare against it to show that dump scripts,
        // dumps and folders were all removed from the server.
        before = filesBelow(ftp->root());
    }
    void TearDown() override { ResetFtpConnection(); }

    // ok is the call's return value; error and text come from a caught QvError and stay 0 and
    // empty without one; md5 and dump come from the result; webRoot is the value after the call.
    struct Call {
        bool ok = false;
        long error = 0;
        QString text, md5, dump, webRoot;
    };
    // The server addresses are built from the running test servers' ports; url and webRoot vary
    // per test, and password lets a test force a failed database login.
    Call dumpDatabase(const FtpTestServer& server, const WebTestServer& site, const QString& url,
                      const QString& webRoot = QStringLiteral("public_html"),
                      const QString& password = kDbPassword)
    {
        Call c;
        c.webRoot = webRoot;
        // Catching QvError turns a thrown failure into numbers the tests can compare, instead of
        // aborting the test body.
        try {
            DatabaseBackupRequest request;
            request.server = QStringLiteral("127.0.0.1:%1").arg(server.port());
            request.ftpUser = server.options().user;
            request.ftpPassword = server.options().password;
            request.databaseServer = QStringLiteral("127.0.0.1:%1").arg(site.mysqlPort());
            request.databaseName = site.database();
            request.databaseUser = site.user();
            request.databasePassword = password;
            request.url = url;
            DatabaseBackupResult result;
            // c.webRoot is passed to the call itself; AddressAndWebRootMistakes expects it to come
            // back empty when the given folder does not exist on the server.
            c.ok = BackupMySQLDataBase(request, c.webRoot, result);
            c.md5 = result.md5;
            c.dump = result.dumpFile;
        } catch (const QvError& e) {
            c.error = e.number();
            c.text = e.description();
        }
        return c;
    }
    // Loads the dump into a new database named restoredName and requires the same per-table
    // checksums as the seeded one. Requiring at least 5 tables stops two empty maps from counting
    // as a match.
    void expectDumpEqualsDatabase(const QString& dumpFile, const QString& restoredName)
    {
        QString why;
        ASSERT_TRUE(web->loadDump(dumpFile, restoredName, &why)) << why.toStdString();
        const QMap<QString, QString> original = web->tableChecksums(web->database());
        EXPECT_GE(original.size(), 5);
        EXPECT_EQ(web->tableChecksums(restoredName), original);
    }

    // A task of one website element (verification on) into dest.
    void addWebsiteElement(const FtpTestServer& server, const QString& dest, bool database, bool files)
    {
        // CHK set to "1" turns on verification, which
        // DumpThatDiffersFromTheServersChecksumIsReported relies on to catch an altered download.
        newTask();
        property(QStringLiteral("CHK"), QStringLiteral("1"));
        QString config;
        // The dbserver value has the form "localhost:port:socket", the same form the script tests
        // pass to ReadDataScript. The url points at the public_html folder of the Apache site.
        const QList<QPair<QString, QString>> values = {
            {QStringLiteral("sn"), QStringLiteral("127.0.0.1:%1").arg(server.port())},
            {QStringLiteral("ftpun"), server.options().user},
            {QStringLiteral("ftppw"), server.options().password},
            {QStringLiteral("initdir"), QStringLiteral("public_html/")},
            {QStringLiteral("pasv"), QStringLiteral("1")},
            {QStringLiteral("ssl"), QStringLiteral("0")},
            {QStringLiteral("dbserver"),
             QStringLiteral("localhost:%1:%2").arg(web->mysqlPort()).arg(web->socketPath())},
            {QStringLiteral("db"), web->database()},
            {QStringLiteral("un"), web->user()},
            {QStringLiteral("pw"), kDbPassword},
            {QStringLiteral("url"), web->httpUrl() + QStringLiteral("public_html")},
            {QStringLiteral("backupDB"), database ? QStringLiteral("1") : QStringLiteral("0")},
            {QStringLiteral("backupWebsite"), files ? QStringLiteral("1") : QStringLiteral("0")},
        };
        // Each SetConfigStringValue call returns the whole string with one more key set, so the
        // values build up one by one.
        for (const auto& [key, value] : values)
            config = SetConfigStringValue(config, key, value);
        // Adds a new row and fills it; BackupFrom, the website-source option and the config string
        // mark the row as a website element.
        subRsAddNew();
        cRecordset& t = TaskTable();
        t.SetField(QStringLiteral("BackupFrom"), QStringLiteral("Webseite"));
        t.SetField(QStringLiteral("BackupTo"), dest);
        t.SetField(QStringLiteral("IncludeSubFolders"), true);
        t.SetField(QString::fromLatin1(TaskColumn::iOption1), kWebsiteSource);
        t.SetField(QString::fromLatin1(TaskColumn::sConfigString), config);
    }

    static FtpTestServer* ftp;
    static FtpTestServer* ftpNoChmod;
    static WebTestServer* web;
    QString site;
    QStringList before;
};

// Static storage for the suite-wide servers; they stay null until SetUpTestSuite runs and again
// after TearDownTestSuite.
FtpTestServer* WebsiteRunTest::ftp = nullptr;
FtpTestServer* WebsiteRunTest::ftpNoChmod = nullptr;
WebTestServer* WebsiteRunTest::web = nullptr;

}  // namespace

TEST_F(WebsiteRunTest, ElementRunBacksUpDatabaseAndFilesAndLeavesNothingOnTheServer)
{
    // With both parts chosen, the run puts the dump under Datenbank/<database>.sql and the site
    // under Dateien/ below dest.
    const QString dest = home.file(QStringLiteral("Sicherung/"));
    addWebsiteElement(*ftp, dest, true, true);
    BackupRun& r = run();
    EXPECT_EQ(r.state().glngBackupErrors, 0) << recorder.said();

    const QString dump = dest + QStringLiteral("Datenbank/") + web->database() + QStringLiteral(".sql");
    ASSERT_TRUE(QFile::exists(dump)) << filesBelow(dest).join(QLatin1Char(' ')).toStdString();
    // The dump has to begin with the charset line, so its text loads back as utf8mb4.
    EXPECT_TRUE(ReadWholeFile(dump).startsWith("SET NAMES utf8mb4;\n"));
    EXPECT_EQ(ReadWholeFile(dest + QStringLiteral("Dateien/logo.png")), ReadWholeFile(site + QStringLiteral("logo.png")));
    EXPECT_EQ(ReadWholeFile(dest + QStringLiteral("Dateien/css/style.css")),
              ReadWholeFile(site + QStringLiteral("css/style.css")));
    expectDumpEqualsDatabase(dump, QStringLiteral("restored_run"));
    // Nothing of ours on the server, nothing left in the temporary folder.
    EXPECT_EQ(filesBelow(ftp->root()), before);
}

// The run happens twice, and the second run has to produce exactly the same list. A copy stored
// under a temporary folder's name would add a second Dateien or Datenbank tree.
TEST_F(WebsiteRunTest, KeepWholePathStillStoresTheSiteRelativeToItsDestination)
{
    // The dump and the site come from temporary folders with new names each
    // run: stored below those names, every run would add another copy.
    const QString dest = home.file(QStringLiteral("Sicherung/"));
    addWebsiteElement(*ftp, dest, true, true);
    // Set after addWebsiteElement, on the row it just added.
    TaskTable().SetField(QStringLiteral("bPreservePath"), true);
    const QString db = web->database();
    const QStringList expected{QStringLiteral("Dateien"),
                               QStringLiteral("Dateien/css"),
                               QStringLiteral("Dateien/css/style.css"),
                               QStringLiteral("Dateien/index.php"),
                               QStringLiteral("Dateien/logo.png"),
                               QStringLiteral("Datenbank"),
                               QStringLiteral("Datenbank/") + db + QStringLiteral(".sql")};
    for (int i = 1; i <= 2; ++i) {
        SCOPED_TRACE(i);
        BackupRun& r = run();
        EXPECT_EQ(r.state().glngBackupErrors, 0) << recorder.said();
        EXPECT_EQ(filesBelow(dest).join(QLatin1Char(',')).toStdString(), expected.join(QLatin1Char(',')).toStdString());
    }
}

// The environment variable is set only around this one call and removed before any assertion, so a
// failed ASSERT cannot leave it set for later tests.
TEST_F(WebsiteRunTest, DumpOverHttpsAfterARedirectWithTheCertificateChecked)
{
    qputenv("CURL_CA_BUNDLE", web->caFile().toLocal8Bit());
    // The redirect URL makes the call follow a redirect to the https site before the certificate
    // is checked.
    const Call good = dumpDatabase(*ftp, *web, web->redirectUrl() + QStringLiteral("public_html/"));
    qunsetenv("CURL_CA_BUNDLE");
    ASSERT_TRUE(good.ok) << good.text.toStdString();
    EXPECT_TRUE(DumpMatchesChecksum(good.dump, good.md5));
    expectDumpEqualsDatabase(good.dump, QStringLiteral("restored_https"));
    // The downloaded dump's local folder is left to the caller, so the test removes it.
    QDir(QFileInfo(good.dump).absolutePath()).removeRecursively();

    // Without trusting the test authority the certificate is refused.
    const Call refused = dumpDatabase(*ftp, *web, web->httpsUrl() + QStringLiteral("public_html/"));
    EXPECT_FALSE(refused.ok);
    EXPECT_EQ(refused.error, kErrDumpFailed) << refused.text.toStdString();
    EXPECT_TRUE(refused.text.contains(QStringLiteral("certificate"), Qt::CaseInsensitive)) << refused.text.toStdString();
    EXPECT_EQ(filesBelow(ftp->root()), before);
}

// Each failure has its own error number and German message, and none of them may leave files on
// the server.
TEST_F(WebsiteRunTest, FailuresCarryTheirNumbersAndCleanUp)
{
    const Call password = dumpDatabase(*ftp, *web, web->httpUrl() + QStringLiteral("public_html"),
                                       QStringLiteral("public_html"), QStringLiteral("falsch"));
    EXPECT_EQ(password.error, kErrDatabaseLogin) << password.text.toStdString();
    EXPECT_TRUE(password.text.startsWith(QStringLiteral("Login auf die Datenbank fehlgeschlagen.")));

    // An address where PHP is not run fails with the dump error and the "kein PHP" text.
    const Call noPhp = dumpDatabase(*ftp, *web, web->noPhpUrl() + QStringLiteral("public_html"));
    EXPECT_EQ(noPhp.error, kErrDumpFailed) << noPhp.text.toStdString();
    EXPECT_TRUE(noPhp.text.contains(QStringLiteral("kein PHP"))) << noPhp.text.toStdString();
    EXPECT_EQ(filesBelow(ftp->root()), before);

    // A host that refuses to open the dump file for the web server.
    ASSERT_TRUE(ftpNoChmod->started()) << ftpNoChmod->error().toStdString();
    const Call locked = dumpDatabase(*ftpNoChmod, *web, web->httpUrl() + QStringLiteral("public_html"));
    EXPECT_EQ(locked.error, kErrDumpNotWritable) << locked.text.toStdString();
    EXPECT_EQ(filesBelow(ftp->root()), before);
}

// ui.calls records the messages shown to the user; an empty list means the case succeeded without
// asking or informing.
TEST_F(WebsiteRunTest, AddressAndWebRootMistakes)
{
    // The site's top is the document root, the web root two levels down:
    // the script is found by the search along the web root.
    QDir().mkpath(ftp->root() + QStringLiteral("/www/site"));
    // The URL is the document root itself while the web root is www/site, so the script has to be
    // found by the search along the web root.
    const Call searched = dumpDatabase(*ftp, *web, web->httpUrl(), QStringLiteral("www/site"));
    EXPECT_TRUE(searched.ok) << searched.text.toStdString();
    EXPECT_TRUE(ui.calls.empty());
    QDir(QFileInfo(searched.dump).absolutePath()).removeRecursively();

    // A web root that does not exist: the server's top is used.
    const Call top = dumpDatabase(*ftp, *web, web->httpUrl(), QStringLiteral("gibt/es/nicht"));
    EXPECT_TRUE(top.ok) << top.text.toStdString();
    EXPECT_EQ(top.webRoot, QString());
    QDir(QFileInfo(top.dump).absolutePath()).removeRecursively();

    // An address that leads nowhere: the information message, then the
    // failure of the call.
    const Call lost = dumpDatabase(*ftp, *web, web->httpUrl() + QStringLiteral("falsch/"));
    EXPECT_FALSE(lost.ok);
    ASSERT_FALSE(ui.calls.empty());
    EXPECT_TRUE(ui.calls.back().text.startsWith(QStringLiteral("Überprüfen Sie das FTP Web-Stammverzeichnis")));
    EXPECT_EQ(lost.error, kErrDumpFailed);
    // The www folder was made by this test, so it is removed before comparing with "before".
    QDir(ftp->root() + QStringLiteral("/www")).removeRecursively();
    EXPECT_EQ(filesBelow(ftp->root()), before);
}

TEST_F(WebsiteRunTest, LeftoversOfAnEarlierCallAreRemovedAndForeignFoldersKept)
{
    // Both folders get upper-case UUID names beside the site. "ours" holds only the four names a
    // call leaves behind; "foreign" also holds a file of the user's. After the call, the first
    // must be gone and the second must still hold notes.txt.
    const QString ours = site + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper() + QLatin1Char('/');
    const QString foreign = site + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper() + QLatin1Char('/');
    QDir().mkpath(ours);
    QDir().mkpath(foreign);
    for (const char* name : {"getip.php", "readdata.php", ".htaccess", "localhost.sql"})
        WriteWholeFile(ours + QString::fromLatin1(name), "x");
    WriteWholeFile(foreign + QStringLiteral("readdata.php"), "x");
    WriteWholeFile(foreign + QStringLiteral("notes.txt"), "the user's");

    const Call c = dumpDatabase(*ftp, *web, web->httpUrl() + QStringLiteral("public_html"));
    EXPECT_TRUE(c.ok) << c.text.toStdString();
    QDir(QFileInfo(c.dump).absolutePath()).removeRecursively();
    EXPECT_FALSE(QFileInfo::exists(ours));
    EXPECT_TRUE(QFileInfo::exists(foreign + QStringLiteral("notes.txt")));
    QDir(foreign).removeRecursively();
}

// -n ignores php.ini, so only the extensions loaded with -d exist. Disabling mysqli_connect keeps
// the script from taking its mysqli path. auto_prepend_file defines the mysql_* functions from
// shim.php before readdata.php runs.
TEST_F(WebsiteRunTest, OldMysqlFunctionsWriteTheSameDump)
{
    // A PHP without mysqli: the script falls back to the mysql functions.
    // PHP 8 has none, so they are provided here on top of mysqli, which
    // the script itself is not allowed to see.
    QTemporaryDir dir;
    // Fresh names per call; the dump is then looked for under names.dump in the script's folder.
    const ServerDumpNames names = NewServerDumpNames();
    WriteWholeFile(dir.filePath(QStringLiteral("readdata.php")),
                   ReadDataScript(QStringLiteral("localhost:%1:%2").arg(web->mysqlPort()).arg(web->socketPath()),
                                  web->database(), web->user(), kDbPassword, names));
    // Each mysql_* function maps onto mysqli and keeps the last link for calls without one.
    // mysql_connect splits the server at its first colon: "host:3306" gives port 3306 and
    // "host:/path" gives a socket. A failed connect returns false, as the old API did.
    WriteWholeFile(dir.filePath(QStringLiteral("shim.php")), R"PHP(<?php
mysqli_report(MYSQLI_REPORT_OFF);
$qvs_last = null;
function qvs_link($l) { global $qvs_last; return $l ? $l : $qvs_last; }
function mysql_connect($server, $user, $pwd) {
    global $qvs_last;
    $host = $server; $port = 0; $socket = null;
    $p = strpos($server, ':');
    if ($p !== false) {
        $host = substr($server, 0, $p);
        $rest = substr($server, $p + 1);
        if (substr($rest, 0, 1) === '/') $socket = $rest; else $port = (int)$rest;
    }
    $m = @new mysqli($host, $user, $pwd, '', $port, $socket);
    if ($m->connect_errno) return false;
    $qvs_last = $m;
    return $m;
}
function mysql_select_db($db, $l = null) { return qvs_link($l)->select_db($db); }
function mysql_set_charset($cs, $l = null) { return qvs_link($l)->set_charset($cs); }
function mysql_query($sql, $l = null) { return qvs_link($l)->query($sql); }
function mysql_unbuffered_query($sql, $l = null) { return qvs_link($l)->query($sql, MYSQLI_USE_RESULT); }
function mysql_fetch_row($r) { $row = $r->fetch_row(); return $row === null ? false : $row; }
function mysql_free_result($r) { $r->free(); return true; }
function mysql_error($l = null) { $l = qvs_link($l); return $l ? $l->error : ''; }
function mysql_errno($l = null) { $l = qvs_link($l); return $l ? $l->errno : 0; }
function mysql_num_fields($r) { return $r->field_count; }
function mysql_field_type($r, $i) {
    $t = $r->fetch_field_direct($i)->type;
    if (in_array($t, array(249, 250, 251, 252))) return 'blob';
    if (in_array($t, array(253, 254))) return 'string';
    if ($t == 16) return 'bit';
    if ($t == 255) return 'geometry';
    return 'int';
}
function mysql_field_flags($r, $i) { return $r->fetch_field_direct($i)->charsetnr == 63 ? 'binary' : ''; }
function mysql_real_escape_string($v, $l = null) { return qvs_link($l)->real_escape_string($v); }
)PHP");
    QProcess php;
    php.setWorkingDirectory(dir.path());
    php.start(QStringLiteral("php"),
              {QStringLiteral("-n"), QStringLiteral("-d"), QStringLiteral("extension=mysqlnd"), QStringLiteral("-d"),
               QStringLiteral("extension=mysqli"), QStringLiteral("-d"),
               QStringLiteral("disable_functions=mysqli_connect"), QStringLiteral("-d"),
               QStringLiteral("auto_prepend_file=") + dir.filePath(QStringLiteral("shim.php")),
               dir.filePath(QStringLiteral("readdata.php"))});
    // Allows up to 60 s for the dump. A timeout fails the test before the output is read.
    ASSERT_TRUE(php.waitForFinished(60000));
    const QString reply = QString::fromUtf8(php.readAllStandardOutput());
    // The reply is "result=OK;md5=" followed by the checksum; the prefix is 14 characters, hence
    // mid(14) below.
    ASSERT_TRUE(reply.startsWith(QStringLiteral("result=OK;md5="))) << reply.toStdString()
                                                                    << php.readAllStandardError().toStdString();
    const QString dump = dir.filePath(names.dump);
    EXPECT_TRUE(DumpMatchesChecksum(dump, reply.mid(14)));
    expectDumpEqualsDatabase(dump, QStringLiteral("restored_old"));
}

TEST_F(WebsiteRunTest, DumpThatDiffersFromTheServersChecksumIsReported)
{
    // This third FTP server serves the same folder but changes *.sql files as they are downloaded,
    // so the local copy cannot match the checksum the script reported.
    FtpTestServer::Options altering;
    altering.servedFolder = ftp->root();
    altering.alterOnDownload = QStringLiteral("*.sql");
    FtpTestServer alteringServer(altering);
    ASSERT_TRUE(alteringServer.started()) << alteringServer.error().toStdString();
    const QString dest = home.file(QStringLiteral("Sicherung/"));
    addWebsiteElement(alteringServer, dest, true, false);
    BackupRun& r = run();
    const QString said = recorder.texts().join(QLatin1Char('|'));
    // The verification failure has to count as exactly one error. Its protocol line names the
    // local dump path and, after "Server: localhost:", the database server.
    EXPECT_EQ(r.state().glngBackupErrors, 1) << "one failure, one error: " << said.toStdString();
    EXPECT_TRUE(said.contains(QStringLiteral("Verifizierung fehlgeschlagen: ") + dest + web->database()
                              + QStringLiteral(".sql (Server: localhost:")))
        << said.toStdString();
    // The copy is kept (it is what the server had), and only the database
    // was asked for: no subfolders.
    EXPECT_TRUE(QFile::exists(dest + web->database() + QStringLiteral(".sql")));
    EXPECT_FALSE(QFileInfo::exists(dest + QStringLiteral("Dateien")));
    EXPECT_EQ(filesBelow(ftp->root()), before);
}

// A failed dump and a failed download of the site's files are each one
// error of the run, not two.
TEST_F(WebsiteRunTest, EachFailureOfAnElementIsOneError)
{
    // Each case breaks one password: the database password when only the database is backed up, or
    // the FTP password when only the files are.
    struct Case {
        const char* name;
        bool database;
        const char* key;
        const char* value;
    };
    const Case cases[] = {{"database login refused", true, "pw", "falsch"},
                          {"site's FTP login refused", false, "ftppw", "falsch"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString dest = home.file(QStringLiteral("Sicherung/"));
        addWebsiteElement(*ftp, dest, c.database, !c.database);
        // Finds the row with IdBackup = 1 and overwrites one key in that row's config string.
        TaskTable().MoveFirst();
        TaskTable().Find(QStringLiteral("IdBackup = 1"));
        const QString column = QString::fromLatin1(TaskColumn::sConfigString);
        TaskTable().SetField(column, SetConfigStringValue(TaskTable().Fields(column).toString(),
                                                          QString::fromLatin1(c.key), QString::fromLatin1(c.value)));
        BackupRun& r = run();
        EXPECT_EQ(r.state().glngBackupErrors, 1) << recorder.said();
        // One error of the run gives unattended exit code 1.
        EXPECT_EQ(r.UnattendedExitCode(), 1);
        EXPECT_EQ(filesBelow(ftp->root()), before);
    }
}

// Cancellation is requested before the call starts. The call has to return false without a QvError
// (error stays 0), without a local dump, without a message, and without leftovers on the server.
TEST_F(WebsiteRunTest, CancelledDumpCleansUpWithoutAnError)
{
    RunState state;
    state.cancelRequested = true;
    Ftp::instance().setRun(&state);
    const Call c = dumpDatabase(*ftp, *web, web->httpUrl() + QStringLiteral("public_html"));
    // Detaches the run state again so later tests' FTP calls are not cancelled.
    Ftp::instance().setRun(nullptr);
    EXPECT_FALSE(c.ok);
    EXPECT_EQ(c.error, 0) << c.text.toStdString();
    EXPECT_TRUE(c.dump.isEmpty());
    EXPECT_TRUE(ui.calls.empty());
    EXPECT_EQ(filesBelow(ftp->root()), before);
}

TEST_F(WebsiteRunTest, TheTaskRestoreBringsBackTheSiteAndADumpThatLoads)
{
    const QString dest = home.file(QStringLiteral("Sicherung/"));
    addWebsiteElement(*ftp, dest, true, true);
    BackupRun& r = run();
    ASSERT_EQ(r.state().glngBackupErrors, 0) << recorder.said();
    // The task is saved to a file because RunTaskRestoreCommand works from a task file rather than
    // from the in-memory table.
    const QString taskFile = home.file(QStringLiteral("webseite.qvb"));
    ASSERT_TRUE(fctSaveTask(taskFile));

    QString out, err;
    QTextStream outStream(&out), errStream(&err);
    const QString target = home.file(QStringLiteral("zurück"));
    // Exit code 0 and the restored site files under target/1/Dateien have to match the originals.
    // The restored dump under target/1/Datenbank has to load into a database equal to the seeded
    // one.
    EXPECT_EQ(RunTaskRestoreCommand(taskFile, {target}, stdin, outStream, errStream), 0) << err.toStdString();
    for (const QString& name : {QStringLiteral("index.php"), QStringLiteral("css/style.css"), QStringLiteral("logo.png")})
        EXPECT_EQ(ReadWholeFile(target + QStringLiteral("/1/Dateien/") + name), ReadWholeFile(site + name))
            << name.toStdString();
    expectDumpEqualsDatabase(target + QStringLiteral("/1/Datenbank/") + web->database() + QStringLiteral(".sql"),
                             QStringLiteral("restored_from_backup"));
}

// The dump lies in the web space while the run lasts. Its name is new every
// run and travels only inside the script; it is readable by the account
// alone; and a server that would hand it out over HTTP (one that ignores
// ".htaccess") is named in the protocol, a warning of the run.
TEST_F(WebsiteRunTest, TheDumpHasANameOnlyTheProgramKnowsAndAnOpenFolderIsWarnedAbout)
{
    // Serves the same FTP root as Apache, so both cases see the same uploaded scripts.
    PhpBuiltInServer builtIn(ftp->root());
    ASSERT_TRUE(builtIn.started()) << builtIn.error().toStdString();
    struct Case {
        const char* name;
        QString url;
        bool ignoresAccessFile;
        // PHP runs as the FTP account (makes the dump itself) or as
        // another user (writes into the file uploaded for it).
        bool phpIsTheAccount;
    };
    // The built-in server case expects the .htaccess warning and exit code 2; the Apache case
    // expects neither and runs PHP as www-data, so files have to be uploaded for it.
    const Case cases[] = {
        {"PHP's built-in server: no .htaccess, PHP as the account", builtIn.url() + QStringLiteral("public_html"), true,
         true},
        {"Apache obeying .htaccess, PHP as www-data", web->httpUrl() + QStringLiteral("public_html"), false, false},
    };
    // A dump name is 32 lower-case hex digits followed by ".sql".
    static const QRegularExpression randomName(QStringLiteral("^[0-9a-f]{32}\\.sql$"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QStringList names;
        // Two runs per case, so the two dump names can be compared at the end of the case.
        for (int i = 0; i < 2; ++i) {
            // Only FTP log lines written after this point belong to this run.
            const qsizetype ftpLinesBefore = ftp->logLines().size();
            const QString dest = home.file(QStringLiteral("Sicherung%1/").arg(i));
            addWebsiteElement(*ftp, dest, true, false);
            const QString column = QString::fromLatin1(TaskColumn::sConfigString);
            TaskTable().SetField(
                column, SetConfigStringValue(TaskTable().Fields(column).toString(), QStringLiteral("url"), c.url));
            BackupRun& r = run();
            EXPECT_EQ(r.state().glngBackupErrors, 0) << recorder.said();
            const QStringList warned = recorder.filter(QStringLiteral("beachtet die Zugriffssperre (.htaccess)"));
            EXPECT_EQ(warned.size(), c.ignoresAccessFile ? 1 : 0) << recorder.said();
            // The warning alone turns the unattended exit code into 2, while the error count stays
            // 0.
            EXPECT_EQ(r.UnattendedExitCode(), c.ignoresAccessFile ? 2 : 0) << recorder.said();
            expectDumpEqualsDatabase(dest + web->database() + QStringLiteral(".sql"),
                                     QStringLiteral("restored_named_%1_%2").arg(int(&c - cases)).arg(i));

            // Exactly one RETR of a .sql file per run; its name is then the dump name the other
            // checks look for.
            const QStringList ftpLines = ftp->logLines().mid(ftpLinesBefore);
            const QStringList fetched = dumpsFetched(ftpLines);
            ASSERT_EQ(fetched.size(), 1) << ftpLines.join(QLatin1Char('\n')).toStdString();
            const QString dump = fetched.first();
            EXPECT_TRUE(randomName.match(dump).hasMatch()) << dump.toStdString();
            names << dump;
            // Never open to reading by anybody but the account; uploaded
            // only where PHP could not make it.
            bool uploaded = false;
            QStringList modes;
            for (const QString& line : ftpLines) {
                // section(' ', 1) drops the log line's first field and keeps the FTP command with
                // its arguments.
                const QString command = line.section(QLatin1Char(' '), 1);
                if (command.startsWith(QStringLiteral("STOR")) && command.endsWith(dump))
                    uploaded = true;
                // In "SITE CHMOD 620 name" the mode is the third word. Masking with 044 tests the
                // group and other read bits; 620 and 602 both give 0.
                if (command.startsWith(QStringLiteral("SITE CHMOD"), Qt::CaseInsensitive) && command.endsWith(dump)) {
                    modes << command.section(QLatin1Char(' '), 2, 2);
                    EXPECT_EQ(modes.last().toInt(nullptr, 8) & 044, 0) << line.toStdString();
                }
            }
            EXPECT_EQ(uploaded, !c.phpIsTheAccount);
            // PHP as www-data is neither the account (root) nor in its
            // group; once it has written, it may no longer.
            EXPECT_EQ(modes.join(QLatin1Char(',')), c.phpIsTheAccount ? QString() : QStringLiteral("620,602,600"))
                << ftpLines.join(QLatin1Char('\n')).toStdString();
            // The name is in no address asked for and in no reply.
            if (c.ignoresAccessFile) {
                // The router records each request's folder listing. Every listing that contains
                // the dump has to show each .sql file as 600, and at least one such listing must
                // exist.
                bool probed = false;
                for (const QJsonObject& request : builtIn.requests()) {
                    const QString uri = request.value(QStringLiteral("uri")).toString();
                    EXPECT_FALSE(uri.contains(dump)) << uri.toStdString();
                    EXPECT_FALSE(request.value(QStringLiteral("reply")).toString().contains(dump));
                    // The files made beside the scripts, as the probe found them.
                    const QJsonObject files = request.value(QStringLiteral("files")).toObject();
                    if (!files.contains(dump))
                        continue;
                    probed = true;
                    for (auto it = files.begin(); it != files.end(); ++it) {
                        if (it.key().endsWith(QStringLiteral(".sql"))) {
                            EXPECT_EQ(it.value().toString(), QStringLiteral("600")) << it.key().toStdString();
                        }
                    }
                }
                EXPECT_TRUE(probed);
            } else {
                // For Apache, the name may not appear anywhere in its access log.
                for (const QString& line : QString::fromUtf8(ReadWholeFile(web->accessLog())).split(u'\n'))
                    EXPECT_FALSE(line.contains(dump)) << line.toStdString();
            }
        }
        // The two runs' dump names have to differ.
        EXPECT_NE(names.value(0), names.value(1));
        EXPECT_EQ(filesBelow(ftp->root()), before);
    }
}

// The dump script on hosts where PHP runs as another user than the FTP
// account (here: root owns the folder and the script, PHP runs as
// www-data). A file PHP made itself there would belong to PHP's user and
// could not be fetched by the account: the script leaves it to the
// program. Into a file uploaded for it, which it may write but not read, it
// writes the dump and still gives the right checksum.
TEST_F(WebsiteRunTest, DumpScriptMakesItsFilesOnlyAsTheAccountElseWritesTheUploadedOnes)
{
    // uploadedMode 0 means nothing is uploaded; mode is the octal text each of the two files has
    // to show afterwards.
    struct Case {
        const char* name;
        bool asWebServerUser;
        int folderMode;
        int uploadedMode;  // 0: nothing uploaded
        bool dumped;
        QString mode;  // of the dump afterwards
    };
    const Case cases[] = {
        {"PHP as the account", false, 0755, 0, true, QStringLiteral("600")},
        {"PHP as another user, folder closed to it", true, 0755, 0, false, {}},
        {"PHP as another user, folder open to it", true, 0777, 0, false, {}},
        {"PHP as another user, files uploaded for it", true, 0755, 0602, true, QStringLiteral("602")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Below /tmp, which www-data may pass through.
        QTemporaryDir dir(QStringLiteral("/tmp/tess-dump-XXXXXX"));
        ASSERT_TRUE(dir.isValid());
        // 0755 lets other users read and enter the folder but not create files in it, while 0777
        // lets them create files too; the cases check the script's own choice in both.
        ASSERT_EQ(::chmod(QFile::encodeName(dir.path()).constData(), mode_t(c.folderMode)), 0);
        const ServerDumpNames names = NewServerDumpNames();
        const QString script = dir.filePath(QStringLiteral("readdata.php"));
        WriteWholeFile(script,
                       ReadDataScript(QStringLiteral("localhost:%1:%2").arg(web->mysqlPort()).arg(web->socketPath()),
                                      web->database(), web->user(), kDbPassword, names));
        // 0644 lets www-data read the script.
        ASSERT_EQ(::chmod(QFile::encodeName(script).constData(), 0644), 0);
        // When the case uploads files, both the dump and the probe file are made empty with that
        // mode, ready for the script to write into.
        for (const QString& name : {names.dump, names.probe}) {
            if (c.uploadedMode == 0)
                continue;
            WriteWholeFile(dir.filePath(name), QByteArray());
            ASSERT_EQ(::chmod(QFile::encodeName(dir.filePath(name)).constData(), mode_t(c.uploadedMode)), 0);
        }
        QStringList arguments{script};
        QString program = QStringLiteral("php");
        // setpriv switches the real and effective user and group to www-data and drops
        // supplementary groups, so PHP has only the rights others have.
        if (c.asWebServerUser) {
            program = QStringLiteral("setpriv");
            arguments = QStringList{QStringLiteral("--reuid=www-data"), QStringLiteral("--regid=www-data"),
                                    QStringLiteral("--clear-groups"), QStringLiteral("php")}
                        + arguments;
        }
        QProcess php;
        php.setWorkingDirectory(dir.path());
        php.start(program, arguments);
        ASSERT_TRUE(php.waitForFinished(60000));
        const QString reply = QString::fromUtf8(php.readAllStandardOutput());
        // The dump name may never appear in the script's reply.
        EXPECT_FALSE(reply.contains(names.dump)) << reply.toStdString();
        // The listing includes hidden files and excludes the script itself, so any file PHP left
        // behind shows up here.
        QStringList made = QDir(dir.path()).entryList(QDir::Files | QDir::Hidden);
        made.removeOne(QStringLiteral("readdata.php"));
        // Without uploaded files, PHP as another user has to refuse with "result=2" and create
        // nothing, even in the folder open to everyone.
        if (!c.dumped) {
            EXPECT_EQ(reply, QStringLiteral("result=2")) << php.readAllStandardError().toStdString();
            EXPECT_EQ(made, QStringList()) << "nothing of PHP's user is left behind";
            continue;
        }
        ASSERT_TRUE(reply.startsWith(QStringLiteral("result=OK;md5="))) << reply.toStdString();
        const QString dump = dir.filePath(names.dump);
        EXPECT_TRUE(DumpMatchesChecksum(dump, reply.mid(14)));
        // The probe file has to contain exactly names.probeText.
        EXPECT_EQ(ReadWholeFile(dir.filePath(names.probe)), names.probeText.toLatin1());
        for (const QString& name : {names.dump, names.probe}) {
            struct stat st {};
            ASSERT_EQ(::stat(QFile::encodeName(dir.filePath(name)).constData(), &st), 0);
            // A mode of 0602 stays 602 after the write, which shows the script wrote into the
            // uploaded file rather than replacing it.
            EXPECT_EQ(QString::number(st.st_mode & 0777, 8), c.mode) << name.toStdString();
        }
        expectDumpEqualsDatabase(dump, QStringLiteral("restored_script_%1").arg(int(&c - cases)));
    }
}

// A site given as http:// whose https address answers is called over https,
// the certificate checked where the system trusts it and used unchecked
// where it does not (self-signed: the folder's name still travels
// encrypted). An https address the user gave is always checked (see
// DumpOverHttpsAfterARedirectWithTheCertificateChecked); where nothing
// answers on https, the site is called over http (the built-in server in
// TheDumpHasANameOnlyTheProgramKnowsAndAnOpenFolderIsWarnedAbout).
TEST_F(WebsiteRunTest, AnHttpSiteIsCalledOverHttpsWhereItAnswersThere)
{
    // The environment variable is set only in the first pass and removed after each call, so the
    // second pass has no CA file.
    for (const bool trusted : {true, false}) {
        SCOPED_TRACE(trusted ? "trusted certificate" : "certificate the system does not trust");
        if (trusted)
            qputenv("CURL_CA_BUNDLE", web->caFile().toLocal8Bit());
        // Remembers the access log's size so only the lines of this call are checked.
        const qsizetype logBefore = ReadWholeFile(web->accessLog()).size();
        const Call call = dumpDatabase(*ftp, *web, web->standardPortsUrl() + QStringLiteral("public_html"));
        qunsetenv("CURL_CA_BUNDLE");
        ASSERT_TRUE(call.ok) << call.text.toStdString();
        EXPECT_TRUE(DumpMatchesChecksum(call.dump, call.md5));
        QDir(QFileInfo(call.dump).absolutePath()).removeRecursively();
        // Every request for the server folder went to port 443.
        int scripts = 0;
        for (const QString& line : QString::fromUtf8(ReadWholeFile(web->accessLog()).mid(logBefore)).split(u'\n')) {
            // Lines containing ".php " are the requests for the scripts.
            if (!line.contains(QStringLiteral(".php ")))
                continue;
            ++scripts;
            // Each script request has to end with the site address and port 443, with or without
            // the CA file.
            EXPECT_TRUE(line.endsWith(web->siteAddress() + QStringLiteral(":443"))) << line.toStdString();
        }
        // At least two script requests are expected, so a check that skipped every line cannot
        // pass.
        EXPECT_GE(scripts, 2);
        EXPECT_EQ(filesBelow(ftp->root()), before);
    }
}
