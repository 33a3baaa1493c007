// The web stack the site tests run against: Apache with PHP as www-data on
// four ports, MariaDB with the site's account, and the SQL helpers.

#include "remote/WebTestServer.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <curl/curl.h>

#include <QDir>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <memory>

namespace {

// The result of one request: status stays 0 when no HTTP response arrived, such as when TLS
// verification fails, and result holds libcurl's own outcome.
struct Reply {
    long status = 0;
    QByteArray body;
    QString location;
    CURLcode result = CURLE_OK;
};

// libcurl write callback that appends each chunk to the QByteArray passed as WRITEDATA; returning
// the full size*count tells libcurl every byte was taken, and any other value would abort the
// transfer.
size_t collect(char* data, size_t size, size_t count, void* target)
{
    static_cast<QByteArray*>(target)->append(data, qsizetype(size * count));
    return size * count;
}

// One GET without following redirects; HTTPS trusts caFile when given, else
// the system's CAs.
Reply get(const QString& url, const QString& caFile = {})
{
    Reply reply;
    CURL* curl = curl_easy_init();
    // Both byte arrays stay alive until curl_easy_cleanup, so the pointers handed to
    // curl_easy_setopt remain valid during curl_easy_perform.
    const QByteArray address = url.toUtf8();
    const QByteArray ca = caFile.toLocal8Bit();
    curl_easy_setopt(curl, CURLOPT_URL, address.constData());
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &reply.body);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, 30L);
    // Bypasses any proxy from the environment so requests to the local test server go straight to
    // it.
    curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
    if (!caFile.isEmpty())
        curl_easy_setopt(curl, CURLOPT_CAINFO, ca.constData());
    reply.result = curl_easy_perform(curl);
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &reply.status);
    char* location = nullptr;
    // Without CURLOPT_FOLLOWLOCATION the 301 is not followed, and REDIRECT_URL reports where it
    // would have led; location stays empty when there is none.
    if (curl_easy_getinfo(curl, CURLINFO_REDIRECT_URL, &location) == CURLE_OK && location)
        reply.location = QString::fromUtf8(location);
    curl_easy_cleanup(curl);
    return reply;
}

// A single-quoted PHP string.
QString phpString(const QString& text)
{
    QString out = text;
    out.replace(u'\\', QStringLiteral("\\\\")).replace(u'\'', QStringLiteral("\\'"));
    return u'\'' + out + u'\'';
}

class WebTestServerTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // With programs missing, no server is built and web stays null; SetUp then skips every
        // test before web is used.
        if (!WebTestServer::missingPrograms().isEmpty())
            return;
        root = new QTemporaryDir();  // mode 700, like the FTP server's root
        // The password holds a single quote, a double quote, a backslash, a dollar sign and a
        // space, so every place it is quoted, such as phpString in the database test, must cope
        // with them.
        web = new WebTestServer(root->path(), QStringLiteral("ge'h\"ei\\m$1 ok"));
    }
    static void TearDownTestSuite()
    {
        delete web;
        delete root;
        web = nullptr;
        root = nullptr;
    }
    void SetUp() override
    {
        const QString missing = WebTestServer::missingPrograms();
        if (!missing.isEmpty())
            GTEST_SKIP() << "Apache/PHP/MariaDB not installed: " << missing.toStdString();
        // A server that failed to start fails each test with its error text instead of letting
        // requests time out.
        ASSERT_TRUE(web->started()) << web->error().toStdString();
    }
    // Paths inside the temporary directory, which the server publishes as its document root; files
    // written here are fetched through the URLs below.
    static QString file(const QString& relative) { return root->filePath(relative); }

    static QTemporaryDir* root;
    static WebTestServer* web;
};

QTemporaryDir* WebTestServerTest::root = nullptr;
WebTestServer* WebTestServerTest::web = nullptr;

TEST_F(WebTestServerTest, ServesPhpOnEveryPortAndReachesTheDatabase)
{
    WriteWholeFile(file(QStringLiteral("info.php")),
                   "<?php echo 'php=' . PHP_MAJOR_VERSION . ';user=' . posix_getpwuid(posix_geteuid())['name'] . ';'; ?>");
    // PHP must be major version 8 and the script must run under the www-data account.
    const QByteArray expected = "php=8;user=www-data;";

    EXPECT_EQ(get(web->httpUrl() + QStringLiteral("info.php")).body, expected);
    const Reply tls = get(web->httpsUrl() + QStringLiteral("info.php"), web->caFile());
    EXPECT_EQ(tls.result, CURLE_OK) << curl_easy_strerror(tls.result);
    EXPECT_EQ(tls.body, expected);
    // With the system's CAs only, the certificate is not trusted.
    EXPECT_EQ(get(web->httpsUrl() + QStringLiteral("info.php")).result, CURLE_PEER_FAILED_VERIFICATION);

    // The redirect port must answer with a 301 to the same path and query on the HTTPS URL, not
    // serve the page.
    const Reply moved = get(web->redirectUrl() + QStringLiteral("sub/info.php?a=1&b=2"));
    EXPECT_EQ(moved.status, 301);
    EXPECT_EQ(moved.location, web->httpsUrl() + QStringLiteral("sub/info.php?a=1&b=2"));

    // The port without PHP returns the script's source text unchanged.
    const Reply source = get(web->noPhpUrl() + QStringLiteral("info.php"));
    EXPECT_EQ(source.status, 200);
    EXPECT_TRUE(source.body.startsWith("<?php echo")) << source.body.constData();

    // The site's account, by TCP and by socket; a wrong password is refused.
    const QString db = QStringLiteral(R"PHP(<?php
mysqli_report(MYSQLI_REPORT_ERROR | MYSQLI_REPORT_STRICT);
function probe($host, $password, $port, $socket) {
    try {
        $c = new mysqli($host, %1, $password, %2, $port, $socket);
        return $c->query('SELECT DATABASE()')->fetch_row()[0];
    } catch (mysqli_sql_exception $e) {
        return 'Fehler ' . $e->getCode();
    }
}
echo 'tcp=' . probe('127.0.0.1', %3, %4, null);
echo ';socket=' . probe('localhost', %3, 0, %5);
echo ';falsch=' . probe('127.0.0.1', %3 . 'x', %4, null) . ';';
?>)PHP")
                           .arg(phpString(web->user()), phpString(web->database()), phpString(web->password()))
                           .arg(web->mysqlPort())
                           .arg(phpString(web->socketPath()));
    // The first arg call fills %1 to %3 and the next two fill the lowest markers left, %4 with the
    // port and %5 with the socket. MariaDB reports a refused login as error 1045.
    WriteWholeFile(file(QStringLiteral("db.php")), db.toUtf8());
    EXPECT_EQ(QString::fromUtf8(get(web->httpUrl() + QStringLiteral("db.php")).body),
              QStringLiteral("tcp=%1;socket=%1;falsch=Fehler 1045;").arg(web->database()));

    // ".htaccess" rules, new and old style.
    ASSERT_TRUE(QDir(root->path()).mkpath(QStringLiteral("geschuetzt")));
    WriteWholeFile(file(QStringLiteral("geschuetzt/info.php")), "<?php echo 'drin'; ?>");
    const struct {
        const char* rules;
        long status;
    } cases[] = {
        {"Require ip 10.9.9.9\n", 403},
        {"Require ip 127.0.0.1\n", 200},
        {"Order deny,allow\r\nDeny from all\r\nAllow from 10.9.9.9\r\n", 403},
        {"Order deny,allow\r\nDeny from all\r\nAllow from 127.0.0.1\r\n", 200},
    };
    // Each case overwrites the same .htaccess, so every case is judged alone.
    for (const auto& c : cases) {
        WriteWholeFile(file(QStringLiteral("geschuetzt/.htaccess")), c.rules);
        EXPECT_EQ(get(web->httpUrl() + QStringLiteral("geschuetzt/info.php")).status, c.status) << c.rules;
    }
}

TEST_F(WebTestServerTest, SampleDatabaseSurvivesADumpAndTheDigestSeesChanges)
{
    web->seedSampleDatabase();
    // Map of table name to digest for the database; as a QMap its keys come back sorted, which the
    // list below relies on.
    const QMap<QString, QString> original = web->tableChecksums(web->database());
    ASSERT_EQ(original.keys(), (QStringList{QStringLiteral("binaer"), QStringLiteral("meine tabelle-2"),
                                            QStringLiteral("nullwerte"), QStringLiteral("texte"),
                                            QStringLiteral("viele_zeilen")}));
    EXPECT_TRUE(original.value(QStringLiteral("viele_zeilen")).startsWith(QStringLiteral("500 ")));
    QByteArray allBytes;
    // All 256 byte values in order, compared as upper-case hex because SQL HEX() returns upper
    // case.
    for (int i = 0; i < 256; ++i)
        allBytes.append(char(i));
    EXPECT_EQ(web->sql(QStringLiteral("SELECT HEX(daten) FROM binaer WHERE id = 1"), web->database()).trimmed(),
              QString::fromLatin1(allBytes.toHex().toUpper()));
    EXPECT_EQ(web->sql(QStringLiteral("SELECT inhalt FROM texte WHERE id IN (2, 5) ORDER BY id"), web->database()),
              QStringLiteral("Lachen 😀, Party 🎉, Flagge 🇩🇪, Notenschlüssel 𝄞\n"
                             "C:\\Programme\\Tessaryn\\ und \\\\server\\freigabe, \\' und \\\" und am Ende\\\n"));

    // A dump with raw bytes (no hex), loaded into a second database.
    QTemporaryDir work;
    // The dump goes to a file in a temporary directory removed at the end of the test.
    const QString dump = work.filePath(QStringLiteral("dump.sql"));
    QProcess dumper;
    dumper.setStandardOutputFile(dump);
    // The dump connects as root over the server's socket, with --no-defaults so that no option
    // files on the machine change it.
    dumper.start(QStandardPaths::findExecutable(QStringLiteral("mariadb-dump")),
                 {QStringLiteral("--no-defaults"), QStringLiteral("--socket=") + web->socketPath(),
                  QStringLiteral("--user=root"), QStringLiteral("--default-character-set=utf8mb4"), web->database()});
    // Waits at most 60 seconds; a timeout or a nonzero exit fails with the tool's error output.
    ASSERT_TRUE(dumper.waitForFinished(60000) && dumper.exitCode() == 0) << dumper.readAllStandardError().constData();
    QString error;
    ASSERT_TRUE(web->loadDump(dump, QStringLiteral("kopie"), &error)) << error.toStdString();
    // Equal maps mean every table of the copy matches the original.
    EXPECT_EQ(web->tableChecksums(QStringLiteral("kopie")), original);

    // Each change shows in its table's digest only.
    const struct {
        // The statement that alters exactly one table of the copy.
        const char* statement;
        // The name of the table whose digest must change.
        const char* table;
    } changes[] = {
        {"UPDATE nullwerte SET name = 'NULL' WHERE id = 1", "nullwerte"},   // NULL became the text
        {"UPDATE binaer SET daten = CONCAT(daten, 0x00) WHERE id = 1", "binaer"},  // a trailing NUL
        {"UPDATE texte SET inhalt = 'Grüsse aus Köln: ä ö ü ß Ä Ö Ü ẞ' WHERE id = 1", "texte"},
    };
    for (const auto& c : changes) {
        // Reloading the dump before each change makes every change start from the original
        // contents rather than from the previous change.
        ASSERT_TRUE(web->loadDump(dump, QStringLiteral("kopie"), &error)) << error.toStdString();
        web->sql(QString::fromUtf8(c.statement), QStringLiteral("kopie"));
        const QMap<QString, QString> changed = web->tableChecksums(QStringLiteral("kopie"));
        // For each table, the digest must differ from the original exactly when it is the changed
        // table.
        for (auto it = original.begin(); it != original.end(); ++it)
            EXPECT_EQ(changed.value(it.key()) == it.value(), it.key() != QLatin1String(c.table))
                << c.statement << " / " << it.key().toStdString();
    }

    // A broken dump fails with the server's message.
    WriteWholeFile(dump, "CREATE TABLE x (;\n");
    // A dump with a syntax error must make loadDump return false and pass on the server's message
    // in error.
    EXPECT_FALSE(web->loadDump(dump, QStringLiteral("kopie"), &error));
    EXPECT_TRUE(error.contains(QStringLiteral("SQL syntax"))) << error.toStdString();
}

}  // namespace
