/*
 * Backs up a MySQL database that only the web server can reach. Over FTP it makes a folder named
 * by a new GUID in the web root and uploads three files into it: a script that reports the
 * caller's IP address, an .htaccess that lets only that address call scripts, and a dump script
 * that holds the database log-in. It then calls the dump script over HTTP(S) and downloads the
 * dump by FTP. It checks whether a probe file made beside the dump can be fetched over HTTP. Last,
 * it always removes the remote and temporary files. Every step works through the Ftp singleton and
 * its one FtpComponent, whose current directory, transfer type and connection state the steps
 * change in turn. The run attached to that singleton supplies cancellation, both between steps and
 * inside pending HTTP requests.
 */
#include "remote/DatabaseBackup.h"

#include "core/Messages.h"
#include "core/PathHelpers.h"
#include "core/QvError.h"
#include "core/RunControl.h"
#include "core/Translate.h"
#include "remote/Ftp.h"
#include "remote/FtpComponent.h"
#include "remote/RemoteFiles.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QUrl>
#include <QUuid>

#include <curl/curl.h>

namespace {

// The source name attached to errors raised here; BackupMySQLDataBase also rewraps every error it
// rethrows with it.
const char* const kSource = "BackupMySQLDataBase";
// The fixed names uploaded into a server folder. RemoveLeftoverServerFolders deletes them by name
// even when a listing does not show them.
const QStringList kOurFiles = {QStringLiteral("getip.php"), QStringLiteral(".htaccess"),
                               QStringLiteral("readdata.php")};

// A file a call of ours leaves in its server folder: a script, the access
// file, a dump or a probe.
bool isOurFile(const QString& name)
{
    // Dumps and probes have random names, so they are matched by shape. For example,
    // "readdata.php" or a 32-hex ".sql" name counts, while "index.html" does not.
    return kOurFiles.contains(name) || IsServerDumpFileName(name);
}

// Each line gets CR LF, the last one too. An empty QString, as AccessFileText passes when it has
// no address, still yields a lone "\r\n".
QByteArray crlfLines(const QStringList& lines)
{
    QByteArray out;
    for (const QString& l : lines)
        out += l.toUtf8() + "\r\n";
    return out;
}

// The dump script. @HOST@ and the other markers are replaced by the values
// as PHP single-quoted string bodies. Runs on PHP 5.3 and later: the old
// mysql functions serve where mysqli is missing.
const char kReadDataTemplate[] = R"PHP(<?php
@ini_set('display_errors', '0');
@set_time_limit(0);
@ignore_user_abort(true);
echo 'result=';
$dbhost = '@HOST@';
$dbuser = '@USER@';
$dbpwd = '@PASSWORD@';
$dbname = '@NAME@';
$dumpfile = dirname(__FILE__) . '/@DUMP@';
$probefile = dirname(__FILE__) . '/@PROBE@';
$probetext = '@PROBETEXT@';
// "host", "host:port", "host:port:/socket" or "host:/socket"
$parts = explode(':', $dbhost, 3);
$host = $parts[0] === '' ? 'localhost' : $parts[0];
$port = 0;
$socket = '';
if (count($parts) > 1) {
    if (substr($parts[1], 0, 1) === '/') {
        $socket = implode(':', array_slice($parts, 1));
    } else {
        $port = (int)$parts[1];
        if (count($parts) > 2) $socket = $parts[2];
    }
}
$qv_mysqli = function_exists('mysqli_connect');
$qv_link = null;
function qv_connect($host, $port, $socket, $user, $pwd) {
    global $qv_mysqli, $qv_link;
    if ($qv_mysqli) {
        if (function_exists('mysqli_report')) mysqli_report(MYSQLI_REPORT_OFF);
        $qv_link = @mysqli_connect($host, $user, $pwd, '', $port, $socket);
    } else {
        $server = $host;
        if ($socket !== '') $server .= ':' . $socket;
        elseif ($port > 0) $server .= ':' . $port;
        $qv_link = @mysql_connect($server, $user, $pwd);
    }
    return $qv_link ? true : false;
}
function qv_error() {
    global $qv_mysqli, $qv_link;
    return $qv_mysqli ? mysqli_error($qv_link) : mysql_error($qv_link);
}
function qv_errno() {
    global $qv_mysqli, $qv_link;
    return $qv_mysqli ? mysqli_errno($qv_link) : mysql_errno($qv_link);
}
function qv_select_db($name) {
    global $qv_mysqli, $qv_link;
    return $qv_mysqli ? mysqli_select_db($qv_link, $name) : mysql_select_db($name, $qv_link);
}
function qv_charset() {
    global $qv_mysqli, $qv_link;
    foreach (array('utf8mb4', 'utf8') as $cs) {
        if ($qv_mysqli ? @mysqli_set_charset($qv_link, $cs) : @mysql_set_charset($cs, $qv_link)) return $cs;
    }
    return '';
}
function qv_query($sql, $unbuffered) {
    global $qv_mysqli, $qv_link;
    if ($qv_mysqli) return mysqli_query($qv_link, $sql, $unbuffered ? MYSQLI_USE_RESULT : MYSQLI_STORE_RESULT);
    return $unbuffered ? mysql_unbuffered_query($sql, $qv_link) : mysql_query($sql, $qv_link);
}
function qv_row($res) {
    global $qv_mysqli;
    return $qv_mysqli ? mysqli_fetch_row($res) : mysql_fetch_row($res);
}
function qv_free($res) {
    global $qv_mysqli;
    if ($qv_mysqli) mysqli_free_result($res); else mysql_free_result($res);
}
// Per column: true when its values are bytes (binary strings, blobs,
// bits, geometry); they are written as hexadecimal literals.
function qv_binary_columns($res) {
    global $qv_mysqli;
    $binary = array();
    if ($qv_mysqli) {
        $bytes = array(16, 249, 250, 251, 252, 253, 254, 255);
        foreach (mysqli_fetch_fields($res) as $f) {
            $binary[] = in_array($f->type, $bytes) && $f->charsetnr == 63;
        }
    } else {
        $n = mysql_num_fields($res);
        for ($i = 0; $i < $n; $i++) {
            $t = mysql_field_type($res, $i);
            $binary[] = in_array($t, array('blob', 'string', 'geometry', 'bit', 'unknown'))
                && strpos(mysql_field_flags($res, $i), 'binary') !== false;
        }
    }
    return $binary;
}
function qv_escape($value) {
    global $qv_mysqli, $qv_link;
    return $qv_mysqli ? mysqli_real_escape_string($qv_link, $value) : mysql_real_escape_string($value, $qv_link);
}
function qv_name($name) {
    return '`' . str_replace('`', '``', $name) . '`';
}
// The file is made here, readable by this account only. When PHP runs as
// another user than the account that uploaded this script, a file it made
// could not be fetched by FTP: then it is left to the program, which
// uploads an empty file for each name and lets PHP write into it.
function qv_open($file) {
    if (file_exists($file)) return @fopen($file, 'w');
    $old = umask(0077);
    $f = @fopen($file, 'x');
    umask($old);
    if (!$f) return false;
    $stat = fstat($f);
    if ($stat === false || $stat['uid'] !== fileowner(__FILE__)) {
        fclose($f);
        @unlink($file);
        return false;
    }
    @chmod($file, 0600);
    return $f;
}
// The checksum is taken while writing: a file that PHP may only write
// (uploaded by the program) cannot be read back.
$qv_written = true;
$qv_hash = function_exists('hash_init') ? hash_init('md5') : null;
function qv_write($f, $text) {
    global $qv_written, $qv_hash;
    if (fwrite($f, $text) !== strlen($text)) $qv_written = false;
    if ($qv_hash) hash_update($qv_hash, $text);
}
if (!qv_connect($host, $port, $socket, $dbuser, $dbpwd)) die('1');
if (!qv_select_db($dbname)) die(qv_error());
$charset = qv_charset();
$f = qv_open($dumpfile) or die('2');
$probe = qv_open($probefile) or die('2');
$probewritten = fwrite($probe, $probetext) === strlen($probetext);
if (!fclose($probe) || !$probewritten) die('write error');
if ($charset !== '') qv_write($f, "SET NAMES $charset;\n");
qv_write($f, "SET AUTOCOMMIT = 0;\n");
qv_write($f, "SET FOREIGN_KEY_CHECKS=0;\n");
$tables = array();
$views = array();
$list = qv_query('SHOW FULL TABLES', false);
if (!$list) die(qv_error());
while ($cells = qv_row($list)) {
    if (isset($cells[1]) && strtoupper($cells[1]) === 'VIEW') $views[] = $cells[0]; else $tables[] = $cells[0];
}
qv_free($list);
foreach ($tables as $table) {
    $res = qv_query('SHOW CREATE TABLE ' . qv_name($table), false);
    if (!$res) die(qv_error());
    $create = qv_row($res);
    qv_free($res);
    qv_write($f, str_replace("\n", "", $create[1]) . ";\n");
    $data = qv_query('SELECT * FROM ' . qv_name($table), true);
    if (!$data) die(qv_error());
    $binary = qv_binary_columns($data);
    $prefix = 'INSERT INTO ' . qv_name($table) . ' VALUES(';
    while ($row = qv_row($data)) {
        $values = array();
        foreach ($row as $i => $value) {
            if (is_null($value)) $values[] = 'NULL';
            elseif ($binary[$i]) $values[] = $value === '' ? "''" : '0x' . bin2hex($value);
            else $values[] = "'" . qv_escape($value) . "'";
        }
        qv_write($f, $prefix . implode(', ', $values) . ");\n");
    }
    // A connection lost in the middle ends the rows early: never call
    // such a dump complete.
    if (qv_errno() != 0) die(qv_error());
    qv_free($data);
}
foreach ($views as $view) {
    $res = qv_query('SHOW CREATE VIEW ' . qv_name($view), false);
    if (!$res) die(qv_error());
    $create = qv_row($res);
    qv_free($res);
    qv_write($f, str_replace("\n", " ", $create[1]) . ";\n");
}
qv_write($f, "SET FOREIGN_KEY_CHECKS = 1;\n");
qv_write($f, "COMMIT;\n");
qv_write($f, "SET AUTOCOMMIT = 1;\n");
if (!fclose($f) || !$qv_written) die('write error');
echo 'OK';
$md5 = $qv_hash ? hash_final($qv_hash) : md5_file($dumpfile);
echo ';md5=' . $md5;
exit();
?>
)PHP";

// The run the FTP singleton is serving, or null when none is attached.
RunControl* currentRun()
{
    return Ftp::instance().run();
}

// Without a run, nothing is ever cancelled. This is polled between steps and by curl's progress
// callback, so a cancel also ends a pending HTTP request.
bool cancelled()
{
    RunControl* run = currentRun();
    return run && run->cancelRequested;
}

// An empty name is skipped; a failed removal is ignored.
void deleteLocal(const QString& file)
{
    if (!file.isEmpty())
        QFile::remove(file);
}

// Returns the path of a new temporary file holding content. The caller keeps the path so that it
// can delete the file later.
QString writeTemp(const QByteArray& content)
{
    const QString file = TempFileName();
    QFile f(file);
    // Opening, writing every byte and flushing must all succeed: a short write counts as failure.
    // The partial file is then removed and the file error text is thrown.
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(content) != content.size() || !f.flush()) {
        const QString why = f.errorString();
        f.remove();
        throw QvError(QvErr::Generic, why, QString::fromLatin1(kSource));
    }
    return file;
}

// The curl write callback; user is the QByteArray given as CURLOPT_WRITEDATA.
size_t collect(char* data, size_t size, size_t count, void* user)
{
    // Returning 0, fewer bytes than offered, makes curl abort the transfer with a write error, so
    // httpGet returns an empty reply with a failure text.
    auto* out = static_cast<QByteArray*>(user);
    // A reply of more than 1 MB is no answer of ours.
    if (out->size() + qsizetype(size * count) > 1024 * 1024)
        return 0;
    out->append(data, qsizetype(size * count));
    return size * count;
}

// curl calls this while a transfer runs, including the long wait for the dump script's answer. A
// nonzero return aborts curl_easy_perform.
int progressCheck(void*, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    return cancelled() ? 1 : 0;
}

// How a script is called: an address the user gave as https, or the
// plain address, has its certificate checked; see siteAddresses.
struct HttpCall {
    // When true, both peer and host verification are on. It is set false only after the https
    // attempt failed certificate verification.
    bool checkCertificate = true;
    // In seconds. The https attempt lowers it to 10.
    long connectTimeout = 30;
};
// Declared here because httpGet is defined after fctHttpGet, in a second anonymous namespace.
QString httpGet(const QString& address, const HttpCall& how, QString* failure, int* curlCode = nullptr);

// Runs a best-effort step and swallows only QvError, so clean-up and optional server commands
// cannot abort the caller. Other exceptions still propagate.
void ignoreErrors(const std::function<void()>& step)
{
    try {
        step();
    } catch (const QvError&) {
    }
}

}  // namespace

// Backslashes are doubled before quotes are escaped. In the other order, the backslash added
// before a quote would be doubled too. Example: a'b\c becomes a\'b\\c. Line breaks stay as they
// are, which PHP single quotes keep literally.
QString PhpSingleQuoted(const QString& value)
{
    QString out = value;
    out.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
    out.replace(QLatin1Char('\''), QStringLiteral("\\'"));
    return out;
}

// The reply has the form "ipaddress=<caller's address>;", which askAddress cuts out between
// "ipaddress=" and ";".
QByteArray GetIpScript()
{
    return crlfLines({QStringLiteral("<?php"), QStringLiteral("echo 'ipaddress='.$_SERVER['REMOTE_ADDR'].';';"),
                      QStringLiteral("?>")});
}

// Writes rules both for servers with mod_authz_core and for the older Order/Allow syntax. For a
// valid address a, the lines are "Require ip a" and "Allow from a". For anything else, the first
// block denies all and the second has no Allow line, so no one is let in. The .sql block denies
// every HTTP client either way.
QByteArray AccessFileText(const QString& clientAddress)
{
    // Trimmed before the check, so a reply with surrounding spaces still counts.
    const QString a = clientAddress.trimmed();
    const bool known = IsIpAddress(a);
    return crlfLines({QStringLiteral("<IfModule mod_authz_core.c>"),
                      known ? QStringLiteral("Require ip ") + a : QStringLiteral("Require all denied"),
                      QStringLiteral("</IfModule>"), QStringLiteral("<IfModule !mod_authz_core.c>"),
                      QStringLiteral("Order deny,allow"), QStringLiteral("Deny from all"),
                      known ? QStringLiteral("Allow from ") + a : QString(), QStringLiteral("</IfModule>"),
                      // The dump comes down by FTP: over HTTP nobody may fetch
                      // it, this machine neither (so that the probe made like
                      // it shows whether the server obeys this file).
                      QStringLiteral("<FilesMatch \"\\.sql$\">"), QStringLiteral("<IfModule mod_authz_core.c>"),
                      QStringLiteral("Require all denied"), QStringLiteral("</IfModule>"),
                      QStringLiteral("<IfModule !mod_authz_core.c>"), QStringLiteral("Order allow,deny"),
                      QStringLiteral("Deny from all"), QStringLiteral("</IfModule>"), QStringLiteral("</FilesMatch>")});
}

// Each random part is 128 bits from the system generator, written as 32 lowercase hex digits. With
// ".sql" appended, this is exactly the shape IsServerDumpFileName recognizes, so leftovers are
// found again. The probe name is redrawn until it differs from the dump name.
ServerDumpNames NewServerDumpNames()
{
    auto randomHex = [] {
        quint32 words[4];
        QRandomGenerator::system()->fillRange(words);
        // 16 bytes become 32 lowercase hex characters.
        return QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(words), sizeof words).toHex());
    };
    ServerDumpNames names;
    names.dump = randomHex() + QStringLiteral(".sql");
    do
        names.probe = randomHex() + QStringLiteral(".sql");
    while (names.probe == names.dump);
    names.probeText = randomHex();
    return names;
}

// Only lowercase hex matches, as NewServerDumpNames produces; "localhost.sql" is accepted as well.
bool IsServerDumpFileName(const QString& name)
{
    static const QRegularExpression shape(QStringLiteral("^[0-9a-f]{32}\\.sql$"));
    return name == QLatin1String("localhost.sql") || shape.match(name).hasMatch();
}

QByteArray ReadDataScript(const QString& databaseServer, const QString& databaseName, const QString& databaseUser,
                          const QString& databasePassword, const ServerDumpNames& names)
{
    // Lines of the script end with CR LF; the values go in afterwards, so
    // that a line break inside one stays as it is.
    QString text = QString::fromUtf8(kReadDataTemplate);
    // The template's LF becomes CR LF before substitution. Values inserted afterwards keep their
    // own line breaks untouched.
    text.replace(QStringLiteral("\n"), QStringLiteral("\r\n"));
    // One pass over the markers, so that a value holding a marker's text
    // is never replaced again.
    static const QRegularExpression marker(QStringLiteral("@(HOST|USER|PASSWORD|NAME|DUMP|PROBE|PROBETEXT)@"));
    // The output is built piecewise from the original text, never from replaced text.
    QString out;
    qsizetype last = 0;
    auto it = marker.globalMatch(text);
    while (it.hasNext()) {
        const QRegularExpressionMatch m = it.next();
        // Copies the text between the end of the previous marker and the start of this one.
        out += text.mid(last, m.capturedStart() - last);
        const QString which = m.captured(1);
        // A blank host becomes "localhost", and a host with spaces is trimmed. The final branch is
        // NAME, the one marker not tested.
        const QString value =
            which == QLatin1String("HOST")
                ? (databaseServer.trimmed().isEmpty() ? QStringLiteral("localhost") : databaseServer.trimmed())
            : which == QLatin1String("USER")      ? databaseUser
            : which == QLatin1String("PASSWORD")  ? databasePassword
            : which == QLatin1String("DUMP")      ? names.dump
            : which == QLatin1String("PROBE")     ? names.probe
            : which == QLatin1String("PROBETEXT") ? names.probeText
                                                  : databaseName;
        // Every value, names and probe text included, is escaped for a PHP single-quoted string.
        out += PhpSingleQuoted(value);
        last = m.capturedEnd();
    }
    // The tail after the last marker.
    out += text.mid(last);
    return out.toUtf8();
}

// Returns false for a blank checksum or an unreadable file. Otherwise it compares the file's MD5
// in hex with md5, trimmed and case-insensitively, so an uppercase reply still matches.
bool DumpMatchesChecksum(const QString& dumpFile, const QString& md5)
{
    QFile f(dumpFile);
    if (md5.trimmed().isEmpty() || !f.open(QIODevice::ReadOnly))
        return false;
    QCryptographicHash hash(QCryptographicHash::Md5);
    // Reads the whole file; a read failure counts as a mismatch.
    if (!hash.addData(&f))
        return false;
    return QString::fromLatin1(hash.result().toHex()).compare(md5.trimmed(), Qt::CaseInsensitive) == 0;
}

// 45 characters is the longest textual IPv6 form with an IPv4 tail. The character filter runs
// before QHostAddress, so host names and scoped IPv6 with "%" are rejected even where QHostAddress
// would parse them.
bool IsIpAddress(const QString& text)
{
    if (text.isEmpty() || text.size() > 45)
        return false;
    static const QRegularExpression shape(QStringLiteral("^[0-9A-Fa-f:.]+$"));
    if (!shape.match(text).hasMatch())
        return false;
    QHostAddress address;
    return address.setAddress(text);
}

// Only the uppercase, brace-less GUID form matches, which is how BackupMySQLDataBase names its
// folders; a lowercase GUID does not.
bool IsServerFolderName(const QString& name)
{
    static const QRegularExpression guid(
        QStringLiteral("^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$"));
    return guid.match(name).hasMatch();
}

// An empty name gives "db"; any other name goes through fctSafeFileName.
QString SafeDatabaseFileName(const QString& databaseName)
{
    if (databaseName.isEmpty())
        return QStringLiteral("db");
    return fctSafeFileName(databaseName);
}

QString ProposedSiteUrl(const QString& ftpServer)
{
    QString host = ftpServer.trimmed().section(QLatin1Char(':'), 0, 0);
    if (host.startsWith(QLatin1String("ftp."), Qt::CaseInsensitive))
        host = host.mid(4);
    return QStringLiteral("http://www.") + host;
}

QString HttpsAddressFor(const QString& url)
{
    QString text = url.trimmed();
    if (!text.contains(QLatin1String("://")))
        text = QStringLiteral("http://") + text;
    QUrl address(text);
    if (!address.isValid() || address.host().isEmpty())
        return {};
    const QString scheme = address.scheme().toLower();
    if (scheme == QLatin1String("https"))
        return text;
    if (scheme != QLatin1String("http"))
        return {};
    if (address.port() != -1 && address.port() != 80)
        return {};
    address.setScheme(QStringLiteral("https"));
    address.setPort(-1);
    return address.toString(QUrl::FullyEncoded);
}

// Uses the default HttpCall: certificate checked, 30-second connection timeout.
QString fctHttpGet(const QString& address, QString* failure)
{
    return httpGet(address, HttpCall{}, failure);
}

namespace {

// Returns the body on success and clears failure. On a curl error or an HTTP status of 400 or
// more, it returns empty and sets failure, with the address appended. curlCode receives the
// CURLcode even on success.
QString httpGet(const QString& address, const HttpCall& how, QString* failure, int* curlCode)
{
    QString url = address.trimmed();
    // An address without a scheme is taken as http.
    if (!url.contains(QLatin1String("://")))
        url = QStringLiteral("http://") + url;
    QByteArray body;
    // Without a handle, failure names the failing call and nothing is sent.
    CURL* curl = curl_easy_init();
    if (!curl) {
        if (failure)
            *failure = QStringLiteral("curl_easy_init");
        return {};
    }
    char errors[CURL_ERROR_SIZE] = {};
    const QByteArray urlBytes = url.toUtf8();
    curl_easy_setopt(curl, CURLOPT_URL, urlBytes.constData());
    // Both the request and any of up to five redirects are limited to http and https.
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 5L);
    curl_easy_setopt(curl, CURLOPT_USERAGENT, "QvbX");
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, how.checkCertificate ? 1L : 0L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, how.checkCertificate ? 2L : 0L);
    // The CURL_CA_BUNDLE environment variable, when set, names the certificate file used for
    // checks.
    const QByteArray caBundle = qgetenv("CURL_CA_BUNDLE");
    if (!caBundle.isEmpty())
        curl_easy_setopt(curl, CURLOPT_CAINFO, caBundle.constData());
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, how.connectTimeout);
    // The dump script answers only when the dump is written: a large
    // database takes a while. A cancel of the run ends the wait.
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, 4L * 3600L);
    // The transfer-info callback is only called with progress switched on. Without it, a cancel
    // could not end the long wait.
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, progressCheck);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errors);
    // Keeps curl from using signals for its timeouts, which matters when requests run outside the
    // main thread.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_slist* headers = curl_slist_append(nullptr, "Cache-Control: no-cache");
    headers = curl_slist_append(headers, "Pragma: no-cache");
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    // The status must be read before curl_easy_cleanup frees the handle.
    const CURLcode rc = curl_easy_perform(curl);
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);
    if (curlCode)
        *curlCode = int(rc);
    // curl's own error text is preferred; when it is empty, the generic text for the code is used.
    if (rc != CURLE_OK) {
        if (failure)
            *failure = QString::fromUtf8(errors[0] ? errors : curl_easy_strerror(rc)) + QStringLiteral(" (") + url
                       + QLatin1Char(')');
        return {};
    }
    // Redirects are already followed, so the status checked is the final one.
    if (status >= 400) {
        if (failure)
            *failure = QStringLiteral("HTTP %1 (%2)").arg(status).arg(url);
        return {};
    }
    if (failure)
        failure->clear();
    // The body is decoded as UTF-8.
    return QString::fromUtf8(body);
}

}  // namespace

// A slash is added to the base when missing. An empty key returns the whole reply. Otherwise the
// value is cut between "key=" and ";", the format GetIpScript and the dump script use.
QString fctCallScript(const QString& baseAddress, const QString& scriptName, const QString& key, QString* failure)
{
    QString base = baseAddress;
    if (!base.endsWith(QLatin1Char('/')))
        base += QLatin1Char('/');
    const QString reply = fctHttpGet(base + scriptName, failure);
    if (key.isEmpty())
        return reply;
    return ExtractBetween(reply, key + QLatin1Char('='), QStringLiteral(";"), 1);
}

// serverFolder is taken by value so that a missing slash can be added. The upload starts at offset
// 0.
void subUploadScript(const QString& localFile, QString serverFolder, const QString& name)
{
    if (!serverFolder.endsWith(QLatin1Char('/')))
        serverFolder += QLatin1Char('/');
    qint64 offset = 0;
    Ftp::instance().component().upload(serverFolder + name, localFile, offset);
}

// Deletes every plain file ("-") in the folder, reached from "/" by absolute path. Subfolders are
// untouched. A failed listing and each failed deletion are both ignored.
void subKillRemoteFiles(const QString& serverFolder)
{
    FtpComponent& c = Ftp::instance().component();
    QString folder = serverFolder;
    if (!folder.endsWith(QLatin1Char('/')))
        folder += QLatin1Char('/');
    ignoreErrors([&] {
        c.setCurrentDirectory(QStringLiteral("/"));
        c.setCurrentDirectory(folder);
        for (const FtpListEntry& e : c.list()) {
            if (e.Type == QLatin1String("-"))
                ignoreErrors([&] { c.deleteFile(folder + e.Name); });
        }
    });
}

// Removes GUID-named folders in the web root that hold only files left by this code, and returns
// how many were removed. The result is 0 when the web root cannot be entered or listed.
int RemoveLeftoverServerFolders(const QString& webRoot)
{
    FtpComponent& c = Ftp::instance().component();
    // "htdocs" becomes "/htdocs/"; an empty web root becomes "/".
    const QString parent = QLatin1Char('/') + webRoot + (webRoot.isEmpty() ? QString() : QStringLiteral("/"));
    int removed = 0;
    QList<FtpListEntry> entries;
    try {
        c.setCurrentDirectory(QStringLiteral("/"));
        c.setCurrentDirectory(parent);
        entries = c.list();
    } catch (const QvError&) {
        return 0;
    }
    // Only directories named like a GUID are considered.
    for (const FtpListEntry& e : entries) {
        if (e.Type != QLatin1String("d") || !IsServerFolderName(e.Name))
            continue;
        // The folder is entered and listed by absolute path. If that fails, the folder is skipped
        // and the scan goes on.
        const QString folder = parent + e.Name + QLatin1Char('/');
        QList<FtpListEntry> inside;
        try {
            c.setCurrentDirectory(folder);
            inside = c.list();
            c.setCurrentDirectory(parent);
        } catch (const QvError&) {
            continue;
        }
        // Ours only when it holds nothing but our files, and a script.
        bool ours = false, foreign = false;
        // A folder qualifies only when every entry is a plain file with one of our names and at
        // least one ".php" is among them. Any subfolder or foreign file leaves the folder alone,
        // and so does an empty one.
        for (const FtpListEntry& f : inside) {
            if (f.Type != QLatin1String("-") || !isOurFile(f.Name))
                foreign = true;
            else if (f.Name.endsWith(QLatin1String(".php")))
                ours = true;
        }
        if (!ours || foreign)
            continue;
        // The listing may hide ".htaccess": our names go by name.
        QStringList names = kOurFiles;
        // Our fixed names plus the listed ones, each deleted once.
        for (const FtpListEntry& f : inside)
            if (!names.contains(f.Name))
                names << f.Name;
        for (const QString& name : names)
            ignoreErrors([&] { c.deleteFile(folder + name); });
        // removed is counted only when removeDirectory returned without an error.
        ignoreErrors([&] {
            c.removeDirectory(folder);
            ++removed;
        });
    }
    return removed;
}

// Returns true with fetched.dumpFile set once the dump has been downloaded. On a cancel it returns
// false without an error. Any other failure is thrown after clean-up. webRoot is normalized in
// place and cleared when it cannot be entered, so the caller sees the root that was actually used.
bool BackupMySQLDataBase(const DatabaseBackupRequest& request, QString& webRoot, DatabaseBackupResult& fetched)
{
    const QString& server = request.server;
    const bool passive = request.passive;
    const int securityMode = request.securityMode;
    const QString& ftpUser = request.ftpUser;
    const QString& ftpPassword = request.ftpPassword;
    const QString& databaseServer = request.databaseServer;
    const QString& databaseName = request.databaseName;
    const QString& databaseUser = request.databaseUser;
    const QString& databasePassword = request.databasePassword;
    const QString& url = request.url;
    QString& md5 = fetched.md5;
    QString& dumpFile = fetched.dumpFile;
    Ftp& ftp = Ftp::instance();
    FtpComponent& c = ftp.component();
    // Both are cleared first. md5 is filled as soon as the dump reply arrives, so it can hold a
    // value even when a later step fails.
    md5.clear();
    dumpFile.clear();
    // Uppercase without braces, as IsServerFolderName expects, so a folder left by a killed run is
    // recognized by the next call.
    const QString guid = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    QString folder;  // F, once formed
    QStringList localFiles;
    QString localDumpFolder;
    bool result = false;
    // Tells a real error apart from a cancel; only a real error is rethrown after clean-up.
    bool failed = false;
    QvError recorded(0, QString());

    // Used at the start, before the download and in clean-up. Any nonzero error from subConnectFTP
    // becomes a QvError carrying that code.
    auto connect = [&] {
        long error = 0;
        ftp.subConnectFTP(server, ftpUser, ftpPassword, securityMode, webRoot, passive, error);
        if (error != 0)
            throw QvError(error, fctTranslate(QStringLiteral("Mit dem FTP-Server kann nicht verbunden werden. Der "
                                                             "FTP-Server ist nicht erreichbar.")),
                          QString::fromLatin1(kSource));
    };

    // Only step 3 changes how an error is reported. It is set right before makeDirectory, so a
    // failure there is reported as a folder that cannot be created.
    int step = 0;
    try {
        // Connect; the web root without slashes at either end.
        connect();
        // The scripts go up with transferType 0; the empty files and the dump travel with 1.
        c.transferType = 0;
        // Example: "/www/" becomes "www". Only one trailing slash is chopped, but every leading
        // one is removed.
        if (webRoot.endsWith(QLatin1Char('/')))
            webRoot.chop(1);
        while (webRoot.startsWith(QLatin1Char('/')))
            webRoot.remove(0, 1);
        // Into the web root; one that cannot be entered leaves the server's root.
        c.setCurrentDirectory(QStringLiteral("/"));
        // A web root that cannot be entered is cleared, and work continues from the server's root.
        if (!webRoot.isEmpty()) {
            try {
                c.setCurrentDirectory(QLatin1Char('/') + webRoot);
            } catch (const QvError&) {
                webRoot.clear();
                c.setCurrentDirectory(QStringLiteral("/"));
            }
        }
        // Leftovers of calls that never cleaned up (a killed program).
        RemoveLeftoverServerFolders(webRoot);
        // Goes back to the web root, because removing leftovers changed the current directory.
        c.setCurrentDirectory(webRoot.isEmpty() ? QStringLiteral("/") : QLatin1Char('/') + webRoot);
        // A folder of our own for the scripts, named by a new GUID.
        step = 3;
        // Made relative to the current directory, which is the web root.
        c.makeDirectory(guid);
        // The absolute path used for every later upload, chmod and deletion. The clean-up also
        // tests it, through the GUID, to see whether a folder exists.
        folder = QLatin1Char('/') + webRoot + QLatin1Char('/') + guid + QLatin1Char('/');
        step = 4;
        // The scripts' address is the site address plus that folder, which the
        // web server may read. An http address is tried as https first: the
        // folder's name then does not travel in the clear.
        ignoreErrors([&] { c.command(QStringLiteral("SITE chmod 755 ") + folder); });
        // The script that tells our address goes up first (a run cancelled
        // meanwhile stops before anything goes up).
        if (cancelled())
            throw QvError(QvErr::UserCancelled, QString());
        // The local copy's path is kept so that clean-up can delete it.
        localFiles << writeTemp(GetIpScript());
        subUploadScript(localFiles.last(), folder, QStringLiteral("getip.php"));
        // Ask for our address; when the site address does not reach the folder,
        // try it below each part of the web root.
        QString failure;
        // A server that hands back the script's text runs no PHP: the
        // script with the database password never goes up there.
        bool textCameBack = false;
        // Shared by every later request. The settings that reached the folder (https, maybe an
        // unchecked certificate, the shorter timeout) are reused for the dump call and the probe.
        HttpCall how;
        // Any reply that contains "<?php" marks that the server returned script text. Only a valid
        // IP address counts as an answer.
        auto askAddress = [&](const QString& base) {
            const QString reply = httpGet(base + QStringLiteral("getip.php"), how, &failure);
            textCameBack = textCameBack || reply.contains(QLatin1String("<?php"));
            const QString found = ExtractBetween(reply, QStringLiteral("ipaddress="), QStringLiteral(";"), 1).trimmed();
            return IsIpAddress(found) ? found : QString();
        };
        // The folder's address below a site address, or below it and the last
        // parts of the web root.
        auto folderAddresses = [&](QString site) {
            // The site address always ends with a slash before candidates are built.
            if (!site.endsWith(QLatin1Char('/')))
                site += QLatin1Char('/');
            // The first candidate is site/GUID/. For web root "a/b/c", the next ones are
            // site/c/GUID/, site/b/c/GUID/ and site/a/b/c/GUID/.
            QStringList out{site + guid + QLatin1Char('/')};
            const QStringList parts = webRoot.split(QLatin1Char('/'), Qt::SkipEmptyParts);
            for (qsizetype i = parts.size() - 1; i >= 0; --i) {
                QString candidate = site;
                for (qsizetype j = i; j < parts.size(); ++j)
                    candidate += parts.at(j) + QLatin1Char('/');
                out << candidate + guid + QLatin1Char('/');
            }
            return out;
        };
        const QString given = url.trimmed();
        const QString secure = HttpsAddressFor(given);
        QString address;
        // The default script address is the first plain candidate, used even when no candidate
        // answers.
        QString scriptAddress = folderAddresses(given).constFirst();
        // https is tried only when it gives a different address, so not for an address already
        // given as https or one that cannot be converted.
        if (!secure.isEmpty() && secure != given) {
            // Tried quickly: a host whose https port is filtered would else
            // hold every run for the full connection timeout.
            how.connectTimeout = 10;
            int code = 0;
            const QString base = folderAddresses(secure).constFirst();
            QString reply = httpGet(base + QStringLiteral("getip.php"), how, &failure, &code);
            // Only a certificate verification failure leads to a second try without checks; other
            // errors fall through to the plain addresses.
            if (code == CURLE_PEER_FAILED_VERIFICATION) {
                // The user gave an address without a certificate check; a
                // certificate the system does not trust (self-signed, or the
                // host's own name) still keeps the folder's name from
                // anyone who only listens.
                how.checkCertificate = false;
                reply = httpGet(base + QStringLiteral("getip.php"), how, &failure);
            }
            const QString found = ExtractBetween(reply, QStringLiteral("ipaddress="), QStringLiteral(";"), 1).trimmed();
            // A valid address fixes both the caller's address and the https base for every later
            // call.
            if (IsIpAddress(found)) {
                address = found;
                scriptAddress = base;
            } else {
                // On failure the defaults return, so the plain attempts get the full timeout and
                // certificate checks.
                how = HttpCall{};
            }
        }
        // Candidates are tried in order; the loop stops at the first that returns an address.
        for (const QString& candidate : folderAddresses(given)) {
            if (!address.isEmpty())
                break;
            const QString found = askAddress(candidate);
            if (!found.isEmpty()) {
                address = found;
                scriptAddress = candidate;
            }
        }
        // No address, and the script's source came back: the server runs no PHP. The run stops
        // before the script with the password is uploaded.
        if (address.isEmpty() && textCameBack)
            throw QvError(kErrDumpFailed,
                          fctTranslate(QStringLiteral("Beim Auslesen der Daten aus der MySQL-Datenbank "
                                                      "ist der folgende Fehler aufgetreten: %1"),
                                       {fctTranslate(QStringLiteral("Der Webserver führt kein PHP aus."))}));
        // Without any sign of missing PHP, the user only gets a message and the run goes on. With
        // an empty address, AccessFileText writes rules that let no one in.
        if (address.isEmpty())
            fctShowMessage(fctTranslate(QStringLiteral("Überprüfen Sie das FTP Web-Stammverzeichnis (Ihre "
                                                       "Eingabe: %1) sowie die URL (Ihre Eingabe: %2). Etwas davon "
                                                       "scheint falsch eingegeben zu sein."),
                                        {webRoot, url}),
                           Msg::OKOnly | Msg::Information);
        address = address.trimmed();
        // The .htaccess that lets only this address call the scripts.
        localFiles << writeTemp(AccessFileText(address));
        c.transferType = 0;
        subUploadScript(localFiles.last(), folder, QStringLiteral(".htaccess"));
        // The dump script with the database log-in and the files' names.
        const ServerDumpNames names = NewServerDumpNames();
        // The names drawn just before are baked into the script, so the dump and probe files can
        // be fetched under those names later.
        localFiles << writeTemp(ReadDataScript(databaseServer, databaseName, databaseUser, databasePassword, names));
        c.transferType = 0;
        subUploadScript(localFiles.last(), folder, QStringLiteral("readdata.php"));
        // The last cancel check before the long dump call.
        if (cancelled())
            throw QvError(QvErr::UserCancelled, QString());
        // Run the dump. The script makes its files itself where it can
        // (readable by the account only); where it cannot (PHP runs as
        // another user than the FTP account), empty files go up for it to
        // write into, open to its group first, then to others, never to
        // reading by anyone but the account.
        auto callScript = [&] { return httpGet(scriptAddress + QStringLiteral("readdata.php"), how, &failure); };
        // The script prints "result=" followed by "OK;md5=<hash>" or by the text it died with.
        auto outcomeOf = [](const QString& reply) {
            return ExtractBetween(reply, QStringLiteral("result="), QStringLiteral(";"), 1);
        };
        QString reply = callScript();
        // A result of "2" means the script could not open its files itself. After a cancel it is
        // not retried.
        const bool uploadedForPhp = outcomeOf(reply) == QLatin1String("2") && !cancelled();
        if (uploadedForPhp) {
            // One empty temporary file is uploaded under both the dump name and the probe name,
            // for PHP to write into.
            localFiles << writeTemp(QByteArray());
            c.transferType = 1;
            subUploadScript(localFiles.last(), folder, names.dump);
            subUploadScript(localFiles.last(), folder, names.probe);
            // Group write is tried first, then write for others. It stops as soon as the result is
            // no longer "2". A final "2" is reported below as the missing write permission.
            for (const char* mode : {"620", "602"}) {
                if (cancelled())
                    throw QvError(QvErr::UserCancelled, QString());
                for (const QString& name : {names.dump, names.probe})
                    ignoreErrors([&] {
                        c.command(QStringLiteral("SITE chmod ") + QLatin1String(mode) + QLatin1Char(' ') + folder
                                  + name);
                    });
                reply = callScript();
                if (outcomeOf(reply) != QLatin1String("2"))
                    break;
            }
        }
        // Kept for the caller to compare against the downloaded file with DumpMatchesChecksum.
        md5 = ExtractBetween(reply, QStringLiteral("md5="), QStringLiteral(";"), 1).trimmed();
        const QString outcome = outcomeOf(reply);
        // Any result but "ok" says why the dump failed.
        if (outcome.trimmed().toLower() != QLatin1String("ok")) {
            // A cancelled call returns an empty reply, which is reported as a cancel, not a
            // failure.
            if (cancelled())
                throw QvError(QvErr::UserCancelled, QString());
            // "1" is what the script prints when it cannot connect to the database.
            if (outcome == QLatin1String("1"))
                throw QvError(kErrDatabaseLogin, fctTranslate(QStringLiteral("Login auf die Datenbank fehlgeschlagen. "
                                                                             "Stellen Sie sicher, dass die "
                                                                             "Datenbank-Logindaten korrekt sind!")));
            // "2" is what the script prints when it cannot open the dump or probe file.
            if (outcome == QLatin1String("2"))
                throw QvError(kErrDumpNotWritable, fctTranslate(QStringLiteral("Der PHP-Server hat keine Berechtigung "
                                                                               "zum Schreiben der Sicherungs-Datei.")));
            // Otherwise the text is the MySQL error or "write error" from the script. It is
            // replaced when the reply shows PHP source, or when nothing came back and curl gave a
            // reason.
            QString why = outcome;
            if (reply.contains(QLatin1String("<?php")))
                why = fctTranslate(QStringLiteral("Der Webserver führt kein PHP aus."));
            else if (reply.isEmpty() && !failure.isEmpty())
                why = failure;
            throw QvError(kErrDumpFailed, fctTranslate(QStringLiteral("Beim Auslesen der Daten aus der MySQL-Datenbank "
                                                                      "ist der folgende Fehler aufgetreten: %1"),
                                                       {why}));
        }
        // The last point at which a cancel stops the run before the download.
        if (cancelled())
            throw QvError(QvErr::UserCancelled, QString());
        // Fetch the dump, connecting again when the connection dropped meanwhile.
        if (c.state() == 0 || c.state() == 3)
            connect();
        // PHP has written: its right to write ends (the probe stays like the dump).
        if (uploadedForPhp) {
            // Once PHP has written, the modes opened for it are closed again.
            for (const QString& name : {names.dump, names.probe})
                ignoreErrors([&] { c.command(QStringLiteral("SITE chmod 600 ") + folder + name); });
        }
        // A local folder per GUID under the temporary path. It is removed in clean-up unless the
        // backup succeeded.
        localDumpFolder = QDir::tempPath() + QLatin1Char('/') + guid;
        const QString temp = TempFileName(QStringLiteral("qvb"), localDumpFolder);
        c.setCurrentDirectory(QStringLiteral("/"));
        c.transferType = 1;
        // Set only while the download runs, and cleared on both the success path and the error
        // path.
        ftp.mstrDestFile = folder + names.dump;
        qint64 offset = 0;
        try {
            c.download(folder + names.dump, temp, offset);
        } catch (...) {
            ftp.mstrDestFile.clear();
            QFile::remove(temp);
            throw;
        }
        ftp.mstrDestFile.clear();
        // Keep it under the database's name.
        const QString target = localDumpFolder + QLatin1Char('/') + SafeDatabaseFileName(databaseName)
                               + QStringLiteral(".sql");
        // An older dump of the same name in this folder is replaced.
        QFile::remove(target);
        if (!QFile::rename(temp, target)) {
            QFile::remove(temp);
            throw QvError(QvErr::Generic, fctTranslate(QStringLiteral("Die Datei %1 kann nicht angelegt werden."),
                                                       {target}));
        }
        // The backup counts as done before the probe check, so the probe can never fail it.
        dumpFile = target;
        result = true;
        // The probe lies beside the dump and was made like it: when it
        // comes back over HTTP, anybody who knew the dump's name could have
        // fetched the database while the run lasted.
        QString probeFailure;
        // Uses the same connection settings as the dump call. readableOverHttp is true only when
        // exactly the probe text came back.
        const QString probed = httpGet(scriptAddress + names.probe, how, &probeFailure);
        fetched.readableOverHttp = probed == names.probeText;
    } catch (const QvError& e) {
        // A cancel leaves failed false, so the call returns false after clean-up instead of
        // throwing.
        if (e.number() != QvErr::UserCancelled) {
            failed = true;
            // For step 3, the message names the folder path webRoot/GUID instead of the server's
            // text. Every other error keeps its text and gets this file's source.
            recorded = step == 3 ? QvError(e.number(),
                                           fctTranslate(QStringLiteral("Ordner kann nicht erstellt werden: %1"),
                                                        {webRoot + QLatin1Char('/') + guid}),
                                           QString::fromLatin1(kSource))
                                 : QvError(e.number(), e.description(), QString::fromLatin1(kSource));
        }
    }

    // Clean-up, always.
    c.transferType = 1;
    // Reconnecting is best effort; if it fails, the remote clean-up below fails quietly too.
    ignoreErrors([&] {
        if (c.state() == 0 || c.state() == 3)
            connect();
    });
    // Only after the folder was made does folder contain the GUID, so no remote deletion is tried
    // when creating it failed.
    if (folder.contains(guid)) {
        // The .htaccess is deleted again by name, since a listing may hide it. The folder is then
        // removed from "/".
        subKillRemoteFiles(folder);
        ignoreErrors([&] { c.deleteFile(folder + QStringLiteral(".htaccess")); });
        ignoreErrors([&] {
            c.setCurrentDirectory(QStringLiteral("/"));
            c.removeDirectory(folder);
        });
    }
    // Temporary scripts and empty files are always deleted.
    for (const QString& f : localFiles)
        deleteLocal(f);
    // The local dump folder is kept only when the backup succeeded.
    if (!result && !localDumpFolder.isEmpty())
        QDir(localDumpFolder).removeRecursively();
    // A failed log-out is ignored.
    ignoreErrors([&] { c.logout(); });
    // The error is thrown only after every clean-up step has run.
    if (failed)
        throw recorded;
    return result;
}
