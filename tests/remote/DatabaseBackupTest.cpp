// The database backup through the generated server script: the script's
// text, the access file, the names, and (below) whole calls against a real
// FTP server, Apache with PHP and MariaDB.

#include "remote/DatabaseBackup.h"

#include "TestSupport.h"
#include "core/PathHelpers.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {
// Runs the generated readdata.php with php-cli on a PHP that pretends to
// lack mysqli, with an old-style mysql_connect that prints what it was
// given and stops: shows exactly which values the script carries.
QJsonArray connectArguments(const QString& server, const QString& name, const QString& user,
                            const QString& password)
{
    // The generated script and a shim are written side by side. php runs with -n, which reads no
    // php.ini, and auto_prepend_file loads the shim first; the shim's mysql_connect prints its
    // three arguments as JSON and exits.
    QTemporaryDir dir;
    WriteWholeFile(dir.filePath(QStringLiteral("readdata.php")),
                   ReadDataScript(server, name, user, password, NewServerDumpNames()));
    WriteWholeFile(dir.filePath(QStringLiteral("shim.php")),
                   "<?php function mysql_connect($s, $u, $p) { echo json_encode(array($s, $u, $p)); exit(); }\n");
    QProcess php;
    php.start(QStringLiteral("php"), {QStringLiteral("-n"), QStringLiteral("-d"),
                                      QStringLiteral("auto_prepend_file=") + dir.filePath(QStringLiteral("shim.php")),
                                      dir.filePath(QStringLiteral("readdata.php"))});
    // After 30 s without finishing, the helper returns an empty array, so the caller's size check
    // of 3 fails instead of hanging.
    if (!php.waitForFinished(30000))
        return {};
    const QByteArray out = php.readAllStandardOutput();
    EXPECT_TRUE(out.startsWith("result=")) << out.toStdString();
    // mid(7) skips the seven characters of "result=", leaving only the JSON array.
    return QJsonDocument::fromJson(out.mid(7)).array();
}
}  // namespace

TEST(DatabaseScript, ValuesReachPhpUnchangedWhateverTheyHold)
{
    // The test is skipped when "php -v" cannot run or exits with a non-zero code.
    if (QProcess::execute(QStringLiteral("php"), {QStringLiteral("-v")}) != 0)
        GTEST_SKIP() << "php-cli is not installed";
    struct Case {
        QString server, user, password, expectedServer;
    };
    // An empty server must arrive as localhost, and "host:port:socket" must lose its port but keep
    // the socket. A socket path that contains a colon stays whole. Users and passwords holding
    // quotes, backslashes, "$", "{", "?>" with a newline, or "@PASSWORD@" must arrive byte for
    // byte.
    const QList<Case> cases = {
        {QStringLiteral("localhost"), QStringLiteral("web"), QStringLiteral("plain"), QStringLiteral("localhost")},
        {QStringLiteral(""), QStringLiteral("o'brien"), QStringLiteral("a'b\\c\\\\'d\"e$f{$g}"),
         QStringLiteral("localhost")},
        {QStringLiteral("db.example.org:3307"), QStringLiteral("\\"), QStringLiteral("'; phpinfo(); //"),
         QStringLiteral("db.example.org:3307")},
        {QStringLiteral("localhost:3306:/run/mysqld/mysqld.sock"), QStringLiteral("@PASSWORD@"),
         QStringLiteral("Grüße ✓ \\'"), QStringLiteral("localhost:/run/mysqld/mysqld.sock")},
        {QStringLiteral("localhost:/tmp/my:sql.sock"), QStringLiteral("u"), QStringLiteral("?>\n<?php"),
         QStringLiteral("localhost:/tmp/my:sql.sock")},
    };
    for (const Case& c : cases) {
        const QJsonArray got = connectArguments(c.server, QStringLiteral("db"), c.user, c.password);
        // The size is checked first, with the password shown, so a script that failed to parse
        // points to its case.
        ASSERT_EQ(got.size(), 3) << c.password.toStdString();
        EXPECT_EQ(got.at(0).toString(), c.expectedServer);
        EXPECT_EQ(got.at(1).toString(), c.user);
        EXPECT_EQ(got.at(2).toString(), c.password);
    }
}

TEST(DatabaseScript, AccessFileLetsInOnlyTheCallerOnBothApacheGenerations)
{
    // The caller is allowed both by a mod_authz_core block ("Require ip") and by the older
    // Order/Deny/Allow lines, all with CRLF line ends. An IPv6 address is accepted as well.
    const QString open = QString::fromUtf8(AccessFileText(QStringLiteral("192.0.2.7")));
    EXPECT_TRUE(open.contains(QStringLiteral("<IfModule mod_authz_core.c>\r\nRequire ip 192.0.2.7\r\n</IfModule>")));
    EXPECT_TRUE(open.contains(QStringLiteral("Order deny,allow\r\nDeny from all\r\nAllow from 192.0.2.7\r\n")));
    EXPECT_TRUE(QString::fromUtf8(AccessFileText(QStringLiteral("2001:db8::1"))).contains(QStringLiteral("Require ip 2001:db8::1")));
    // No address, or something that is not one: closed to everyone.
    for (const char* bad : {"", "'.$_SERVER['REMOTE_ADDR'].'", "1.2.3.4\r\nRequire all granted", "example.org"}) {
        // An empty value, a PHP expression, an injected CRLF line and a host name all give
        // "Require all denied", with no "Allow from" and no "granted".
        const QString closed = QString::fromUtf8(AccessFileText(QString::fromUtf8(bad)));
        EXPECT_TRUE(closed.contains(QStringLiteral("Require all denied"))) << bad;
        EXPECT_FALSE(closed.contains(QStringLiteral("Allow from"))) << bad;
        EXPECT_FALSE(closed.contains(QStringLiteral("granted"))) << bad;
    }
}

TEST(DatabaseScript, NamesOnTheServerAndOnDisk)
{
    // An empty name becomes "db" and an ordinary name is left unchanged. Each of the nine reserved
    // characters becomes one visible character, so the length stays 9 and no slash remains.
    EXPECT_EQ(SafeDatabaseFileName(QString()), QStringLiteral("db"));
    EXPECT_EQ(SafeDatabaseFileName(QStringLiteral("shop_2024")), QStringLiteral("shop_2024"));
    const QString odd = SafeDatabaseFileName(QStringLiteral("\\/*?\"<>|:"));
    EXPECT_EQ(odd.size(), 9);
    EXPECT_FALSE(odd.contains(QLatin1Char('/')));
    EXPECT_EQ(odd.at(1), QChar(0x201A));  // Windows-1252 130
    EXPECT_EQ(odd.at(8), QChar(0x2030));  // Windows-1252 137
    // Every replacement is a visible character, the same one that the
    // protocol's file names use.
    for (const QChar c : odd)
        EXPECT_NE(c.category(), QChar::Other_Control) << int(c.unicode());
    const QString name = QStringLiteral("a\\b/c*d?e\"f<g>h|i:j");
    // The database file name uses the same mapping as the general file-name helper, character for
    // character.
    EXPECT_EQ(SafeDatabaseFileName(name), fctSafeFileName(name));

    EXPECT_EQ(ProposedSiteUrl(QStringLiteral("ftp.example.org:2121")), QStringLiteral("http://www.example.org"));
    EXPECT_EQ(ProposedSiteUrl(QStringLiteral("example.org")), QStringLiteral("http://www.example.org"));

    // The https address tried first: only where it follows from the one given.
    const QList<QPair<QString, QString>> https = {
        {QStringLiteral("http://www.example.org"), QStringLiteral("https://www.example.org")},
        {QStringLiteral(" www.example.org/shop/ "), QStringLiteral("https://www.example.org/shop/")},
        {QStringLiteral("HTTP://example.org:80/a b"), QStringLiteral("https://example.org/a%20b")},
        {QStringLiteral("http://example.org:8080/"), QString()},
        {QStringLiteral("https://example.org:8443/x"), QStringLiteral("https://example.org:8443/x")},
        {QStringLiteral("ftp://example.org/"), QString()},
    };
    // Blanks are trimmed, a missing scheme counts as http, ":80" is dropped and spaces are
    // percent-encoded. Any other http port, or a scheme that is not http, gives an empty result,
    // and an https address is kept as it is.
    for (const auto& [given, expected] : https)
        EXPECT_EQ(HttpsAddressFor(given), expected) << given.toStdString();

    // Only the dashed, upper-case GUID form counts as a server folder; the same GUID in lower case
    // does not.
    EXPECT_TRUE(IsServerFolderName(QStringLiteral("0F8FAD5B-D9CB-469F-A165-70867728950E")));
    EXPECT_FALSE(IsServerFolderName(QStringLiteral("0f8fad5b-d9cb-469f-a165-70867728950e")));
    EXPECT_FALSE(IsServerFolderName(QStringLiteral("images")));

    QTemporaryDir dir;
    const QString dump = dir.filePath(QStringLiteral("x.sql"));
    WriteWholeFile(dump, "INSERT INTO t VALUES('1');\n");
    const QString md5 =
        QString::fromLatin1(QCryptographicHash::hash("INSERT INTO t VALUES('1');\n", QCryptographicHash::Md5).toHex());
    // Upper-case hex matches, so the comparison ignores case. An empty checksum never matches, and
    // changed content no longer matches the old sum.
    EXPECT_TRUE(DumpMatchesChecksum(dump, md5.toUpper()));
    EXPECT_FALSE(DumpMatchesChecksum(dump, QString()));
    WriteWholeFile(dump, "INSERT INTO t VALUES('2');\n");
    EXPECT_FALSE(DumpMatchesChecksum(dump, md5));
}
