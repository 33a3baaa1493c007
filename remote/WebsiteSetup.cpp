/*
 * Turns WebsiteSettings into the element's option string and back, and checks settings field by
 * field with a reason the user can read. fctGetSettingString stores each field under a fixed key,
 * and both passwords go through ScrambledOptionPassword. ParseSettingString reads the same keys,
 * and OptionPassword undoes the scrambling but lets plain-text passwords through.
 * CheckWebsiteSettings expects the output of NormalisedWebsiteSettings: its fingerprint check
 * takes only lower-case hexadecimal digits without colons.
 */
#include "remote/WebsiteSetup.h"

#include "core/Scramble.h"
#include "core/Translate.h"
#include "storage/TaskDocument.h"

#include <QUrl>

namespace {

// Marks a scrambled password; the scrambled text itself is binary, so it is
// kept as hexadecimal digits (the option string must hold no control
// characters: characters 1 and 2 separate its entries).
const QLatin1String kScrambledPrefix("scrambled:");

QString flag(bool on)
{
    return on ? QStringLiteral("1") : QStringLiteral("0");
}

// Any number other than 0 is on, so " 1 " and "-1" are on; text that is no number gives 0 and is
// off.
bool readFlag(const QString& value)
{
    return value.trimmed().toInt() != 0;
}

// True for any whitespace or control character anywhere in text; "" gives false.
bool hasControlOrBlank(const QString& text)
{
    for (const QChar c : text)
        if (c.isSpace() || c.category() == QChar::Other_Control)
            return true;
    return false;
}

// Only text that toInt reads fully as a number from 1 to 65535 passes. "" and "80a" fail the
// conversion, and "0" and "70000" fail the range; a leading "+" is refused as well.
bool validPort(const QString& text)
{
    bool ok = false;
    const int port = text.toInt(&ok);
    return ok && port >= 1 && port <= 65535 && !text.startsWith(QLatin1Char('+'));
}

}  // namespace

// An empty password stays "", not a bare prefix. The multiplier key "LOCAL" must match the one in
// OptionPassword, or stored passwords no longer read back.
QString ScrambledOptionPassword(const QString& password)
{
    if (password.isEmpty())
        return {};
    const QByteArray bytes = StringToByteArray(fctScrambleText(password, ScrambleMultiplier(QStringLiteral("LOCAL"))));
    return kScrambledPrefix + QString::fromLatin1(bytes.toHex());
}

QString OptionPassword(const QString& stored)
{
    if (!stored.startsWith(kScrambledPrefix))
        return stored;
    const QByteArray hex = stored.mid(kScrambledPrefix.size()).toLatin1();
    const QByteArray bytes = QByteArray::fromHex(hex);
    // fromHex skips characters that are not hex digits, so encoding the bytes again and comparing
    // with the lower-cased input tells whether the whole rest was hex. "scrambled:zz" gives no
    // bytes and comes back as typed, taken for a plain-text password.
    if (bytes.isEmpty() || bytes.toHex() != hex.toLower())
        return stored;  // not ours: a password that only looks like it
    return fctUnscrambleText(ByteArrayToString(bytes), ScrambleMultiplier(QStringLiteral("LOCAL")));
}

// Keys are added in the order of the list with SetConfigStringValue, starting from an empty
// string. Each listed key is written even with an empty value, while ftpcert is written only when
// a fingerprint is set.
QString fctGetSettingString(const WebsiteSettings& s)
{
    const QList<QPair<QString, QString>> entries = {
        {QStringLiteral("backupWebsite"), flag(s.backupWebsite)},
        {QStringLiteral("backupDB"), flag(s.backupDB)},
        {QStringLiteral("sn"), s.server},
        {QStringLiteral("ftpun"), s.ftpUser},
        {QStringLiteral("ftppw"), ScrambledOptionPassword(s.ftpPassword)},
        {QStringLiteral("initdir"), s.webRoot},
        {QStringLiteral("pasv"), flag(s.passive)},
        {QStringLiteral("ssl"), flag(s.ssl)},
        {QStringLiteral("dbserver"), s.databaseServer},
        {QStringLiteral("db"), s.databaseName},
        {QStringLiteral("un"), s.databaseUser},
        {QStringLiteral("pw"), ScrambledOptionPassword(s.databasePassword)},
        {QStringLiteral("url"), s.url},
    };
    QString result;
    for (const auto& [key, value] : entries)
        result = SetConfigStringValue(result, key, value);
    if (!s.ftpCertificate.isEmpty())
        result = SetConfigStringValue(result, QStringLiteral("ftpcert"), s.ftpCertificate);
    return result;
}

WebsiteSettings ParseSettingString(const QString& text)
{
    WebsiteSettings s;
    auto value = [&](const char* key) { return ConfigStringValue(text, QString::fromLatin1(key)); };
    // True when character 1, key and character 2 occur in any case, even with an empty value. This
    // lets an absent dbserver keep the "localhost" default, while a present one, empty or not, is
    // taken as stored.
    auto has = [&](const char* key) {
        return text.contains(QChar(1) + QString::fromLatin1(key) + QChar(2), Qt::CaseInsensitive);
    };
    s.backupWebsite = readFlag(value("backupWebsite"));
    s.backupDB = readFlag(value("backupDB"));
    s.server = value("sn");
    s.ftpUser = value("ftpun");
    s.ftpPassword = OptionPassword(value("ftppw"));
    s.webRoot = value("initdir");
    s.passive = readFlag(value("pasv"));
    s.ssl = readFlag(value("ssl"));
    if (has("dbserver"))
        s.databaseServer = value("dbserver");
    s.databaseName = value("db");
    s.databaseUser = value("un");
    s.databasePassword = OptionPassword(value("pw"));
    s.url = value("url");
    s.ftpCertificate = value("ftpcert").trimmed();
    return s;
}

QString WebsiteDisplayName(const WebsiteSettings& s)
{
    QString url = s.url;
    url.remove(QStringLiteral("http://www."), Qt::CaseInsensitive);
    if (s.backupDB && !s.backupWebsite)
        return fctTranslate(QStringLiteral("%1 auf %2"), {s.databaseName, url});
    return url;
}

QString ProposedUrlFromServer(const QString& server)
{
    QString host = server.trimmed();
    for (const char* prefix : {"ftp://", "ftp.", "www."})
        if (host.startsWith(QLatin1String(prefix)))
            host = host.mid(qsizetype(qstrlen(prefix)));
    const qsizetype colon = host.indexOf(QLatin1Char(':'));
    if (colon >= 0)
        host = host.left(colon);
    return QStringLiteral("http://www.") + host;
}

// why is filled only on failure and may be null. The host is the text before the first ":", so
// "host:21:22" passes the host check and fails with the port "21:22"; "host:" fails with an empty
// port.
bool IsValidHostPort(const QString& text, QString* why)
{
    const QString t = text.trimmed();
    auto fail = [&](const QString& reason) {
        if (why)
            *why = reason;
        return false;
    };
    if (t.isEmpty())
        return fail(fctTranslate(QStringLiteral("Bitte geben Sie den Namen oder die IP-Adresse des Servers ein.")));
    const qsizetype colon = t.indexOf(QLatin1Char(':'));
    const QString host = colon < 0 ? t : t.left(colon);
    if (host.isEmpty() || hasControlOrBlank(host) || host.contains(QLatin1Char('/')) || host.contains(QLatin1Char('@')))
        return fail(fctTranslate(QStringLiteral("Der Servername \"%1\" ist ungültig."), {t}));
    // Only letters, digits, ".", "-" and "_" pass, so a bracketed address such as "[::1]" is
    // refused.
    for (const QChar c : host)
        if (!(c.isLetterOrNumber() || c == QLatin1Char('.') || c == QLatin1Char('-') || c == QLatin1Char('_')))
            return fail(fctTranslate(QStringLiteral("Der Servername \"%1\" ist ungültig."), {t}));
    if (colon >= 0 && !validPort(t.mid(colon + 1)))
        return fail(fctTranslate(QStringLiteral("Der Port \"%1\" ist ungültig: erlaubt sind die Zahlen 1 bis 65535."),
                                 {t.mid(colon + 1)}));
    return true;
}

// With a colon, only the part before it goes through IsValidHostPort, so a failure there quotes
// that part alone, not the whole text.
bool IsValidDatabaseServer(const QString& text, QString* why)
{
    const QString t = text.trimmed();
    const qsizetype colon = t.indexOf(QLatin1Char(':'));
    if (colon < 0)
        return IsValidHostPort(t, why);
    const QString host = t.left(colon);
    if (!IsValidHostPort(host, why))
        return false;
    const QString rest = t.mid(colon + 1);
    // ":port", ":port:/socket" or ":/socket".
    const qsizetype second = rest.indexOf(QLatin1Char(':'));
    // "3306" gives port 3306 and no socket; "3306:/tmp/s" gives port "3306" and socket "/tmp/s";
    // "/tmp/s" gives the socket alone, whole, even with colons in it.
    const QString port = rest.startsWith(QLatin1Char('/')) ? QString() : second < 0 ? rest : rest.left(second);
    const QString socket = rest.startsWith(QLatin1Char('/')) ? rest : second < 0 ? QString() : rest.mid(second + 1);
    if (!port.isEmpty() && !validPort(port)) {
        if (why)
            *why = fctTranslate(QStringLiteral("Der Port \"%1\" ist ungültig: erlaubt sind die Zahlen 1 bis 65535."),
                                {port});
        return false;
    }
    // Refused here: "host:" with neither port nor socket, a socket not starting with "/" as in
    // "host:3306:tmp", and a socket holding blanks or control characters.
    if ((port.isEmpty() && socket.isEmpty()) || (!socket.isEmpty() && !socket.startsWith(QLatin1Char('/')))
        || hasControlOrBlank(socket)) {
        if (why)
            *why = fctTranslate(QStringLiteral("Der Datenbank-Server \"%1\" ist ungültig (Beispiele: localhost, "
                                               "localhost:3306, localhost:3306:/pfad/zum/socket)."),
                                {t});
        return false;
    }
    return true;
}

bool IsValidSiteUrl(const QString& text, QString* why)
{
    const QString t = text.trimmed();
    auto fail = [&](const QString& reason) {
        if (why)
            *why = reason;
        return false;
    };
    if (t.isEmpty())
        return fail(fctTranslate(QStringLiteral("Bitte geben Sie die Adresse der Webseite ein.")));
    if (!t.startsWith(QLatin1String("http://"), Qt::CaseInsensitive)
        && !t.startsWith(QLatin1String("https://"), Qt::CaseInsensitive))
        return fail(fctTranslate(QStringLiteral("Die Adresse \"%1\" muss mit http:// oder https:// beginnen."), {t}));
    // A port out of range is named as such (QUrl only calls it invalid);
    // 0 is no port anybody can reach.
    const qsizetype hostStart = t.indexOf(QLatin1String("//")) + 2;
    const qsizetype hostEnd = t.indexOf(QLatin1Char('/'), hostStart);
    const QString authority = t.mid(hostStart, hostEnd < 0 ? -1 : hostEnd - hostStart);
    const QString port = authority.section(QLatin1Char(']'), -1).section(QLatin1Char(':'), 1);
    if (authority.section(QLatin1Char(']'), -1).contains(QLatin1Char(':')) && !validPort(port))
        return fail(fctTranslate(QStringLiteral("Der Port \"%1\" ist ungültig: erlaubt sind die Zahlen 1 bis 65535."),
                                 {port}));
    // StrictMode makes QUrl reject badly encoded text. A valid URL must still name a host and
    // carry no user info, query or fragment, and the text must hold no blanks.
    const QUrl url(t, QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty() || hasControlOrBlank(t) || !url.userInfo().isEmpty()
        || url.hasQuery() || url.hasFragment())
        return fail(fctTranslate(QStringLiteral("Die Adresse \"%1\" ist ungültig."), {t}));
    return true;
}

WebsiteSettings NormalisedWebsiteSettings(WebsiteSettings s)
{
    s.server = s.server.trimmed();
    if (s.server.startsWith(QLatin1String("ftp://"), Qt::CaseInsensitive))
        s.server = s.server.mid(6);
    if (s.server.endsWith(QLatin1Char('/')))
        s.server.chop(1);
    s.ftpUser = s.ftpUser.trimmed();
    s.webRoot = s.webRoot.trimmed();
    s.webRoot.replace(QLatin1Char('\\'), QLatin1Char('/'));
    s.databaseServer = s.databaseServer.trimmed();
    if (s.databaseServer.isEmpty())
        s.databaseServer = QStringLiteral("localhost");
    s.databaseName = s.databaseName.trimmed();
    s.databaseUser = s.databaseUser.trimmed();
    s.url = s.url.trimmed();
    // A fingerprint as tools show it: "AB:CD:…" is taken too.
    s.ftpCertificate = s.ftpCertificate.trimmed().remove(QLatin1Char(':')).toLower();
    return s;
}

// Checks follow the order of the fields and the first problem is returned, so correcting one field
// can bring up the next. Server and FTP user are required even when only the database is backed
// up.
WebsiteProblem CheckWebsiteSettings(const WebsiteSettings& s)
{
    QString why;
    if (!s.backupWebsite && !s.backupDB)
        return {WebsiteField::What, fctTranslate(QStringLiteral("Bitte wählen Sie, was gesichert werden soll."))};
    if (!IsValidHostPort(s.server, &why))
        return {WebsiteField::Server, why};
    if (s.ftpUser.isEmpty())
        return {WebsiteField::FtpUser, fctTranslate(QStringLiteral("Bitte geben Sie den FTP-Benutzernamen ein."))};
    // The fingerprint must be 64 characters that survive fromHex followed by toHex. Since toHex
    // writes lower case, an upper-case digit fails unless the settings were normalised first.
    if (!s.ftpCertificate.isEmpty()
        && (s.ftpCertificate.size() != 64
            || QByteArray::fromHex(s.ftpCertificate.toLatin1()).toHex() != s.ftpCertificate.toLatin1()))
        return {WebsiteField::Certificate,
                fctTranslate(QStringLiteral("Der SHA-256-Fingerabdruck \"%1\" ist ungültig (64 Hexadezimalziffern)."),
                             {s.ftpCertificate})};
    for (const QChar c : s.webRoot)
        if (c.category() == QChar::Other_Control)
            return {WebsiteField::WebRoot,
                    fctTranslate(QStringLiteral("Das Web-Stammverzeichnis enthält unzulässige Zeichen."))};
    if (s.backupDB) {
        if (!IsValidDatabaseServer(s.databaseServer, &why))
            return {WebsiteField::DatabaseServer, why};
        if (s.databaseName.isEmpty())
            return {WebsiteField::DatabaseName,
                    fctTranslate(QStringLiteral("Bitte geben Sie den Namen der Datenbank ein."))};
        if (s.databaseUser.isEmpty())
            return {WebsiteField::DatabaseUser,
                    fctTranslate(QStringLiteral("Bitte geben Sie den Benutzernamen der Datenbank ein."))};
    }
    if (!IsValidSiteUrl(s.url, &why))
        return {WebsiteField::Url, why};
    return {};
}
