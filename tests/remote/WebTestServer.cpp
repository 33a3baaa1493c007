/*
 * Starts a local Apache, PHP and MariaDB stack for tests by running a Python script as a child
 * process, then drives the mariadb command-line client against it. The constructor checks for the
 * needed programs and takes an exclusive file lock shared by test processes on the machine. It
 * then launches the script and copies the one JSON line of ports and paths the script returns into
 * the fields; started_ becomes true only when that line parses to a non-empty object. Every SQL
 * helper goes through runClient, which connects as root over the socket path from that line, so
 * all of them need a started stack. The destructor stops the script before closing the lock
 * descriptor, which frees the lock for the next process.
 */
#include "remote/WebTestServer.h"

#include "TestSupport.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <QThread>

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcessEnvironment>
#include <QStandardPaths>

#include <algorithm>

namespace {

// Checked by this absolute path in missingPrograms rather than looked up in a search path.
const char* const kPythonPath = "/usr/bin/python3";

QString stackScript()
{
    // The macro is pasted in front of the relative part at compile time, so the script path does
    // not depend on the working directory.
    return QStringLiteral(TESSARYN_SOURCE_DIR "/tests/servers/web_stack.py");
}

QString findProgram(const QString& name)
{
    // Searches only these system directories, not PATH, so sbin programs such as mariadbd and
    // apache2 are found even when the test's PATH lacks sbin; an empty result means not found.
    return QStandardPaths::findExecutable(
        name, {QStringLiteral("/usr/sbin"), QStringLiteral("/usr/bin"), QStringLiteral("/sbin"), QStringLiteral("/bin")});
}

// 'text' for MariaDB (backslash escapes on, the server's default).
QString sqlString(const QString& text)
{
    QString out = text;
    out.replace(u'\\', QStringLiteral("\\\\")).replace(u'\'', QStringLiteral("\\'"));
    return u'\'' + out + u'\'';
}

// `name`
QString sqlName(const QString& name)
{
    QString out = name;
    // Backticks are doubled, so my`t becomes `my``t`.
    out.replace(u'`', QStringLiteral("``"));
    return u'`' + out + u'`';
}

}  // namespace

QString WebTestServer::missingPrograms()
{
    QStringList missing;
    if (!QFileInfo::exists(QString::fromLatin1(kPythonPath)))
        missing << QString::fromLatin1(kPythonPath);
    // Each missing name is added to the list, which is joined with commas; the result is empty
    // only when everything was found.
    for (const char* name : {"apache2", "mariadbd", "mariadb-install-db", "mariadb", "mariadb-admin", "openssl"})
        if (findProgram(QString::fromLatin1(name)).isEmpty())
            missing << QString::fromLatin1(name);
    // These are fixed file paths, so a PHP module under another file name counts as missing.
    for (const char* file : {"/usr/lib/apache2/modules/libphp8.2.so", "/usr/lib/apache2/modules/mod_ssl.so"})
        if (!QFileInfo::exists(QString::fromLatin1(file)))
            missing << QString::fromLatin1(file);
    return missing.join(QStringLiteral(", "));
}

QString WebTestServer::url(const char* scheme, int port)
{
    return QStringLiteral("%1://127.0.0.1:%2/").arg(QString::fromLatin1(scheme)).arg(port);
}

WebTestServer::WebTestServer(const QString& documentRoot, const QString& password, const QString& database,
                             const QString& user)
    : documentRoot_(documentRoot), database_(database), user_(user), password_(password)
{
    // Every early return below leaves started_ false with error_ saying why.
    if (!work_.isValid()) {
        error_ = QStringLiteral("no temporary folder");
        return;
    }
    const QString missing = missingPrograms();
    if (!missing.isEmpty()) {
        error_ = QStringLiteral("not installed: ") + missing;
        return;
    }
    // One stack at a time on this machine: test processes that run side by
    // side would otherwise start several MariaDB and Apache servers at once
    // and starve each other. Waits up to four minutes for the others.
    lockFd_ = ::open("/tmp/tessaryn-web-stack.lock", O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    // When the lock file cannot be opened, the stack starts without waiting for others.
    if (lockFd_ >= 0) {
        QDeadlineTimer lockDeadline(240000);
        // A non-blocking attempt polled every 100 ms lets the deadline be checked; the lock is
        // held until lockFd_ is closed in the destructor.
        while (::flock(lockFd_, LOCK_EX | LOCK_NB) != 0) {
            if (lockDeadline.hasExpired()) {
                error_ = QStringLiteral("another test's web stack did not end within four minutes");
                return;
            }
            QThread::msleep(100);
        }
    }
    // One line of JSON once every server answers (a few seconds).
    QString startError;
    // The password reaches the script only through an environment variable, never on its command
    // line; startError receives any failure StartTestServer reports.
    const QByteArray line = StartTestServer(
        process_,
        {stackScript(), QStringLiteral("--work"), work_.path(), QStringLiteral("--docroot"), documentRoot_,
         QStringLiteral("--database"), database_, QStringLiteral("--user"), user_, QStringLiteral("--time-limit"),
         QStringLiteral("1800")},
        {{QStringLiteral("WEB_TEST_DB_PASSWORD"), password_}}, 120000, &startError);
    // Output that is empty or not a JSON object yields an empty object, which counts as a failed
    // start.
    const QJsonObject info = QJsonDocument::fromJson(line).object();
    if (info.isEmpty()) {
        // A script that is still running is asked to end before the message is built; startError,
        // when set, takes precedence over the script's stderr.
        if (process_.state() == QProcess::Running) {
            process_.terminate();
            process_.waitForFinished(30000);
        }
        error_ = startError.isEmpty() ? QStringLiteral("web_stack.py did not start: ") +
                                            QString::fromLocal8Bit(process_.readAllStandardError()).trimmed()
                                      : startError;
        return;
    }
    // Keys missing from the line leave 0 or an empty string.
    mysqlPort_ = info.value(QStringLiteral("mysql_port")).toInt();
    socketPath_ = info.value(QStringLiteral("socket")).toString();
    httpPort_ = info.value(QStringLiteral("http_port")).toInt();
    httpsPort_ = info.value(QStringLiteral("https_port")).toInt();
    redirectPort_ = info.value(QStringLiteral("redirect_port")).toInt();
    noPhpPort_ = info.value(QStringLiteral("nophp_port")).toInt();
    caFile_ = info.value(QStringLiteral("ca_file")).toString();
    apacheErrorLog_ = info.value(QStringLiteral("apache_error_log")).toString();
    apacheAccessLog_ = info.value(QStringLiteral("apache_access_log")).toString();
    siteAddress_ = info.value(QStringLiteral("site_address")).toString();
    started_ = true;
}

WebTestServer::~WebTestServer()
{
    // The stack is stopped before the lock is released, so the next process cannot start its
    // servers while these still run.
    stop();
    if (lockFd_ >= 0)
        ::close(lockFd_);  // releases the lock
}

void WebTestServer::stop()
{
    // Returns at once when the script never started or has already ended, so calling stop again
    // does nothing.
    if (process_.state() == QProcess::NotRunning)
        return;
    // A closed stdin stops the stack; SIGTERM does the same; a killed
    // script still takes its servers along (they get SIGTERM on its death).
    process_.closeWriteChannel();
    if (process_.waitForFinished(30000))
        return;
    // The same shutdown is tried three ways: closed stdin with up to 30 s, then SIGTERM with 30 s,
    // then SIGKILL with 5 s.
    process_.terminate();
    if (process_.waitForFinished(30000))
        return;
    process_.kill();
    process_.waitForFinished(5000);
}

// Stdin comes from inputFile when it is non-empty, otherwise from input. error must not be null,
// while output may be. The --batch, --raw and --skip-column-names options give tab-separated lines
// with unescaped values, and --no-defaults keeps option files out.
bool WebTestServer::runClient(const QStringList& arguments, const QByteArray& input, const QString& inputFile,
                              QString* output, QString* error) const
{
    QProcess p;
    if (!inputFile.isEmpty())
        p.setStandardInputFile(inputFile);
    p.start(findProgram(QStringLiteral("mariadb")),
            QStringList{QStringLiteral("--no-defaults"), QStringLiteral("--socket=") + socketPath_,
                        QStringLiteral("--user=root"), QStringLiteral("--default-character-set=utf8mb4"),
                        QStringLiteral("--batch"), QStringLiteral("--raw"), QStringLiteral("--skip-column-names")} +
                arguments);
    if (!p.waitForStarted(10000)) {
        *error = QStringLiteral("mariadb: ") + p.errorString();
        return false;
    }
    // Closing the write channel sends end-of-file; without it the client would keep waiting for
    // more statements until the 300 s limit.
    if (inputFile.isEmpty()) {
        p.write(input);
        p.closeWriteChannel();
    }
    if (!p.waitForFinished(300000)) {
        p.kill();
        p.waitForFinished(5000);
        *error = QStringLiteral("mariadb did not finish within 300 s");
        return false;
    }
    const QString out = QString::fromUtf8(p.readAllStandardOutput());
    // A crash or a non-zero exit fails. The message is stderr, or the exit code when stderr is
    // empty, and output is written only on success.
    if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        *error = QString::fromUtf8(p.readAllStandardError()).trimmed();
        if (error->isEmpty())
            *error = QStringLiteral("mariadb exited with %1").arg(p.exitCode());
        return false;
    }
    if (output)
        *output = out;
    return true;
}

// Unlike runClient, error may be null here because the message goes to a local first. With an
// empty database no default database is selected, so statements must name one.
bool WebTestServer::trySql(const QString& statement, const QString& database, QString* output, QString* error) const
{
    QStringList arguments;
    if (!database.isEmpty())
        arguments << QStringLiteral("--database=") + database;
    QString message;
    const bool ok = runClient(arguments, statement.toUtf8(), {}, output, &message);
    if (error)
        *error = message;
    return ok;
}

// Because the method is const, the failure is recorded in the mutable lastError_. The gtest
// failure is non-fatal and shows at most 500 characters of the statement. An empty result can mean
// either an error or no rows; lastError() tells them apart.
QString WebTestServer::sql(const QString& statement, const QString& database) const
{
    QString output;
    QString error;
    if (!trySql(statement, database, &output, &error)) {
        lastError_ = error;
        ADD_FAILURE() << "SQL failed: " << error.toStdString() << "\nstatement: " << statement.left(500).toStdString();
        return {};
    }
    lastError_.clear();
    return output;
}

// The second client run happens only if the database could be created. --binary-mode passes the
// dump's bytes, such as NUL, without the client's usual input handling.
bool WebTestServer::loadDump(const QString& dumpFile, const QString& intoDatabase, QString* error) const
{
    QString message;
    if (!QFileInfo(dumpFile).isFile()) {
        message = QStringLiteral("no dump file: ") + dumpFile;
    } else if (runClient({}, QStringLiteral("CREATE DATABASE IF NOT EXISTS %1 CHARACTER SET utf8mb4 COLLATE utf8mb4_unicode_ci;")
                                 .arg(sqlName(intoDatabase))
                                 .toUtf8(),
                         {}, nullptr, &message) &&
               runClient({QStringLiteral("--binary-mode"), QStringLiteral("--database=") + intoDatabase}, {}, dumpFile,
                         nullptr, &message)) {
        return true;
    }
    if (error)
        *error = message;
    return false;
}

// Queries go through sql, so errors become test failures and empty results. Each value becomes the
// hex of its bytes, with NULL shown as N, which no hex output can equal. A row (1, NULL) reads
// "31,N". The column names and types are hashed first, so a type change alters the digest. Each
// entry looks like "2 <64 hex digits>".
QMap<QString, QString> WebTestServer::tableChecksums(const QString& database) const
{
    QMap<QString, QString> sums;
    const QString tables =
        sql(QStringLiteral("SELECT TABLE_NAME FROM information_schema.TABLES WHERE TABLE_SCHEMA = %1 "
                           "AND TABLE_TYPE = 'BASE TABLE' ORDER BY TABLE_NAME")
                .arg(sqlString(database)));
    for (const QString& table : tables.split(u'\n', Qt::SkipEmptyParts)) {
        const QString columns =
            sql(QStringLiteral("SELECT COLUMN_NAME, COLUMN_TYPE FROM information_schema.COLUMNS WHERE "
                               "TABLE_SCHEMA = %1 AND TABLE_NAME = %2 ORDER BY ORDINAL_POSITION")
                    .arg(sqlString(database), sqlString(table)));
        QStringList values;
        for (const QString& column : columns.split(u'\n', Qt::SkipEmptyParts))
            values << QStringLiteral("IFNULL(HEX(CAST(%1 AS BINARY)), 'N')").arg(sqlName(column.section(u'\t', 0, 0)));
        // A table without columns gets no entry in the map.
        if (values.isEmpty())
            continue;
        // Each row as the hex of its values' bytes: no separator or NULL
        // can be mistaken for data.
        QStringList rows = sql(QStringLiteral("SELECT CONCAT_WS(',', %1) FROM %2")
                                   .arg(values.join(QStringLiteral(", ")), sqlName(table)),
                               database)
                               .split(u'\n', Qt::SkipEmptyParts);
        // Sorting makes the digest independent of the order in which the server returns rows.
        std::sort(rows.begin(), rows.end());
        QCryptographicHash hash(QCryptographicHash::Sha256);
        hash.addData(columns.toUtf8());
        for (const QString& row : rows)
            hash.addData(row.toLatin1() + '\n');
        sums.insert(table, QStringLiteral("%1 %2").arg(rows.size()).arg(QString::fromLatin1(hash.result().toHex())));
    }
    return sums;
}

// allHex is the 512-digit hex of bytes 0..255. It fills every %1 in the text, and row 5 repeats it
// 64 times for 16384 bytes. seq_1_to_500 is a table of MariaDB's Sequence engine yielding 1..500,
// so those rows need no literal values.
void WebTestServer::seedSampleDatabase() const
{
    QByteArray allBytes;
    for (int i = 0; i < 256; ++i)
        allBytes.append(char(i));
    const QString allHex = QString::fromLatin1(allBytes.toHex());

    // Backslashes below are SQL escapes: '\\' is one backslash, '\n' a line
    // break, '' a single quote.
    const QString statements = QStringLiteral(R"SQL(
DROP TABLE IF EXISTS `texte`, `nullwerte`, `binaer`, `meine tabelle-2`, `viele_zeilen`;

CREATE TABLE `texte` (
  `id` INT NOT NULL PRIMARY KEY,
  `titel` VARCHAR(200) NOT NULL,
  `inhalt` TEXT NULL
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;
INSERT INTO `texte` VALUES
  (1, 'Umlaute', 'Grüße aus Köln: ä ö ü ß Ä Ö Ü ẞ'),
  (2, 'Emoji', 'Lachen 😀, Party 🎉, Flagge 🇩🇪, Notenschlüssel 𝄞'),
  (3, 'Einfache Anführungszeichen', 'O''Brien sagt: ''Hallo'''),
  (4, 'Doppelte Anführungszeichen', 'Er sagte "Guten Tag" und ""ging""'),
  (5, 'Backslashes', 'C:\\Programme\\Tessaryn\\ und \\\\server\\freigabe, \\'' und \\" und am Ende\\'),
  (6, 'Zeilen', 'Zeile 1\nZeile 2\r\nZeile 3\tmit Tab\n'),
  (7, 'SQL im Text', '''); DROP TABLE `texte`; -- /* `x` */ %s ?'),
  (8, 'PHP im Text', '$dbpwd = ''geheim''; ${x} {$y} <?php echo 1; ?>'),
  (9, 'Leer', ''),
  (10, 'Null', NULL);

CREATE TABLE `nullwerte` (
  `id` INT NOT NULL PRIMARY KEY,
  `zahl` INT NULL,
  `betrag` DECIMAL(10,2) NULL,
  `wert` DOUBLE NULL,
  `zeitpunkt` DATETIME NULL,
  `datum` DATE NULL,
  `name` VARCHAR(50) NULL,
  `notiz` TEXT NULL,
  `daten` BLOB NULL
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;
INSERT INTO `nullwerte` VALUES
  (1, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL),
  (2, 0, 0.00, 0, '2024-02-29 23:59:59', '2024-02-29', '', '', ''),
  (3, -7, -12345.67, 3.5, NULL, '1999-12-31', 'NULL', 'null', NULL),
  (4, 2147483647, 99999999.99, -0.25, '2000-01-01 00:00:00', NULL, NULL, 'Text', 0x00);

CREATE TABLE `binaer` (
  `id` INT NOT NULL PRIMARY KEY,
  `daten` LONGBLOB NULL,
  `kurz` VARBINARY(16) NULL
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;
INSERT INTO `binaer` VALUES
  (1, UNHEX('%1'), 0x00),
  (2, 0x00, 0x27225C),
  (3, 0x27225C0A0D1A0009, NULL),
  (4, '', ''),
  (5, UNHEX(REPEAT('%1', 64)), 0xFF00FF);

CREATE TABLE `meine tabelle-2` (
  `id` INT NOT NULL PRIMARY KEY,
  `spalte mit leerzeichen` VARCHAR(50) NULL,
  `größe` INT NULL
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;
INSERT INTO `meine tabelle-2` VALUES (1, 'eins', 10), (2, NULL, NULL), (3, 'dr''ei', 30);

CREATE TABLE `viele_zeilen` (
  `id` INT NOT NULL PRIMARY KEY,
  `text` VARCHAR(100) NOT NULL,
  `zahl` BIGINT NOT NULL,
  `anteil` DECIMAL(12,4) NULL
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;
INSERT INTO `viele_zeilen`
  SELECT seq, CONCAT('Zeile ', seq, ' – äöü'), seq * seq * 1000003, IF(seq % 10 = 0, NULL, seq / 7)
  FROM seq_1_to_500;
)SQL")
                                    .arg(allHex);
    // Runs in database_. Because the tables are dropped first, seeding can be repeated, and any
    // error becomes a test failure through sql.
    sql(statements, database_);
}
