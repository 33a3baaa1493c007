#pragma once
// A real web site for the tests: Apache 2.4 with PHP 8 (mod_php, PHP as
// www-data) and a MariaDB server, started by tests/servers/web_stack.py on
// 127.0.0.1 for a given document root (usually an FtpTestServer's root()),
// stopped when the object goes.
//
// The stack takes a few seconds to start, so a suite starts it once:
//
//   class MySiteTest : public ::testing::Test {
//   protected:
//       static void SetUpTestSuite() {
//           ftp = new FtpTestServer();
//           web = new WebTestServer(ftp->root(), QStringLiteral("pa'ss\"wo\\rd$1"));
//       }
//       static void TearDownTestSuite() { delete web; delete ftp; }  // web first
//       void SetUp() override {
//           if (!WebTestServer::missingPrograms().isEmpty())
//               GTEST_SKIP() << "not installed: " << WebTestServer::missingPrograms().toStdString();
//           ASSERT_TRUE(web->started()) << web->error().toStdString();
//       }
//       static FtpTestServer* ftp;
//       static WebTestServer* web;
//   };
//
// Ports (all on 127.0.0.1): httpUrl() serves the document root with PHP,
// httpsUrl() the same over TLS (trust caFile()), redirectUrl() answers every
// request with 301 to the same path on httpsUrl(), noPhpUrl() serves the
// document root with PHP off (scripts come back as their text).
// standardPortsUrl() is "http://<address>/" on a loopback address of the
// stack's own, where port 80 serves http and 443 https (the certificate is
// valid for that address too): a site whose https address follows from
// its http one. accessLog() has a line per request, ending with the
// address and port that took it. Apache
// allows ".htaccess" (AllowOverride All, "Order/Allow" and "Require ip").
// PHP keeps its default limits (30 s, 128 MB).
//
// The database database() belongs to user() with password(), who may log in
// by TCP ("127.0.0.1", mysqlPort()) or by the socket socketPath(); sql()
// and the other helpers work as the database's root over the socket.

#include <QMap>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>

class WebTestServer {
public:
    WebTestServer(const QString& documentRoot, const QString& password,
                  const QString& database = QStringLiteral("tess_site"),
                  const QString& user = QStringLiteral("tess_web"));
    ~WebTestServer();
    WebTestServer(const WebTestServer&) = delete;
    WebTestServer& operator=(const WebTestServer&) = delete;

    // The programs the stack needs that are not installed ("" when all are):
    // the only reason to skip a test that uses this class.
    static QString missingPrograms();

    // False when the stack did not start; error() then says why.
    bool started() const { return started_; }
    QString error() const { return error_; }

    QString documentRoot() const { return documentRoot_; }
    QString httpUrl() const { return url("http", httpPort_); }
    QString httpsUrl() const { return url("https", httpsPort_); }
    QString redirectUrl() const { return url("http", redirectPort_); }
    QString noPhpUrl() const { return url("http", noPhpPort_); }
    QString standardPortsUrl() const { return QStringLiteral("http://%1/").arg(siteAddress_); }
    QString siteAddress() const { return siteAddress_; }
    QString accessLog() const { return apacheAccessLog_; }
    int httpPort() const { return httpPort_; }
    int httpsPort() const { return httpsPort_; }
    // The certificate of the CA that signed the HTTPS server's certificate
    // (valid for 127.0.0.1 and localhost).
    QString caFile() const { return caFile_; }
    QString apacheErrorLog() const { return apacheErrorLog_; }

    int mysqlPort() const { return mysqlPort_; }
    QString socketPath() const { return socketPath_; }
    QString database() const { return database_; }
    QString user() const { return user_; }
    QString password() const { return password_; }

    // Runs SQL (one or more statements) as root over the socket, in
    // database when given; returns the client's output (tab-separated, one
    // line per row, no column names, values raw). On an error the test gets
    // a failure naming the statement and the server's message, lastError()
    // holds that message and the result is "".
    QString sql(const QString& statement, const QString& database = {}) const;
    // The same without a test failure: false with the message in error.
    bool trySql(const QString& statement, const QString& database, QString* output, QString* error) const;
    QString lastError() const { return lastError_; }

    // Creates intoDatabase (utf8mb4) when missing and feeds dumpFile to the
    // command-line client as it stands (binary mode, utf8mb4).
    bool loadDump(const QString& dumpFile, const QString& intoDatabase, QString* error) const;

    // A digest per base table: "<rows> <sha256>" over the column names and
    // types and every row's values (as bytes; NULL distinct from any
    // value), independent of row order. Equal maps mean equal contents.
    QMap<QString, QString> tableChecksums(const QString& database) const;

    // Fills database() with sample tables that a dump must carry unchanged:
    // "texte" (umlauts, 4-byte emoji, quotes, backslashes, line breaks),
    // "nullwerte" (NULL and empty/zero values in several column types),
    // "binaer" (BLOBs with every byte 0..255, NUL, quotes, backslashes),
    // "meine tabelle-2" (a name that needs quoting) and "viele_zeilen"
    // (500 rows). Existing tables of these names are replaced.
    void seedSampleDatabase() const;

private:
    void stop();
    static QString url(const char* scheme, int port);
    bool runClient(const QStringList& arguments, const QByteArray& input, const QString& inputFile,
                   QString* output, QString* error) const;

    QString documentRoot_;
    QString database_;
    QString user_;
    QString password_;
    QTemporaryDir work_;
    QProcess process_;
    bool started_ = false;
    QString error_;
    int httpPort_ = 0;
    int httpsPort_ = 0;
    int redirectPort_ = 0;
    int noPhpPort_ = 0;
    int mysqlPort_ = 0;
    QString socketPath_;
    QString caFile_;
    QString apacheErrorLog_;
    QString apacheAccessLog_;
    QString siteAddress_;
    mutable QString lastError_;
    int lockFd_ = -1;
};
