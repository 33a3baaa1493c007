/*
 * Builds plain-text mails and sends them over SMTP with libcurl. MailSettings::load reads the
 * settings table. BuildMailMessage converts the text to the chosen charset with iconv (HZ by
 * hand), writes non-ASCII headers as encoded words and the body as base64. deliver runs one SMTP
 * conversation and notes refused recipients through libcurl's debug callback. Without a server,
 * each recipient's MX hosts, or those of a lookup set by SetMailExchangeLookup, are tried in
 * preference order. subSendEmail reports problems in messages; SendTestMail returns them as text,
 * and MailTestJob runs it on its own thread with a cancel flag.
 */
#include "notify/Mail.h"

#include "core/Messages.h"
#include "core/Scramble.h"
#include "core/SettingsTable.h"
#include "core/Translate.h"

#include <QDateTime>
#include <QLocale>
#include <QMutex>
#include <QTimeZone>
#include <QUuid>

#include <curl/curl.h>
#include <iconv.h>

#include <arpa/nameser.h>
#include <netinet/in.h>
#include <resolv.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>

namespace {

// Holds a display name and a charset name for each entry. settings.encoding indexes this table,
// and load clamps it to kMailCharsetCount.
const MailCharset kCharsets[kMailCharsetCount] = {
    {"Arabic(Windows)", "windows-1256"},
    {"Baltic(ISO)", "iso-8859-4"},
    {"Baltic(Windows)", "windows-1257"},
    {"Central Euporean(ISO)", "iso-8859-2"},
    {"Central Euporean(Windows)", "windows-1250"},
    {"Chinese Simplified(GB18030)", "GB18030"},
    {"Chinese Simplified(GB2312)", "gb2312"},
    {"Chinese Simplified(HZ)", "hz-gb-2312"},
    {"Chinese Traditional(Big5)", "big5"},
    {"Cyrillic(ISO)", "iso-8859-5"},
    {"Cyrillic(KOI8-R)", "koi8-r"},
    {"Cyrillic(KOI8-U)", "koi8-u"},
    {"Cyrillic(Windows)", "windows-1251"},
    {"Greek(ISO)", "iso-8859-7"},
    {"Greek(Windows)", "windows-1253"},
    {"Hebrew(Windows)", "windows-1255"},
    {"Japanese(JIS)", "iso-2022-jp"},
    {"Korean", "ks_c_5601-1987"},
    {"Korean(EUC)", "euc-kr"},
    {"Latin 9(ISO)", "iso-8859-15"},
    {"Thai(Windows)", "windows-874"},
    {"Turkish(ISO)", "iso-8859-9"},
    {"Turkish(Windows)", "windows-1254"},
    {"Unicode(UTF-7)", "utf-7"},
    {"Unicode(UTF-8)", "utf-8"},
    {"Vietnames(Windows)", "windows-1258"},
    {"Western European(ISO)", "iso-8859-1"},
    {"Western European(Windows)", "Windows-1252"},
};

// customLookup may be replaced by SetMailExchangeLookup while another thread runs a lookup, so
// both sides lock lookupMutex.
QMutex lookupMutex;
MailExchangeLookup customLookup;

// The name iconv knows a mail charset by.
QByteArray iconvName(const QString& charset)
{
    const QString c = charset.toLower();
    if (c == QLatin1String("ks_c_5601-1987"))
        return "CP949";
    if (c == QLatin1String("windows-874"))
        return "CP874";
    // Other names go to iconv unchanged; a name it does not know makes iconv_open fail and convert
    // return false.
    return charset.toLatin1();
}

bool convert(const QString& text, const QString& charset, QByteArray* out);

// HZ (RFC 1843): GB2312 in 7 bits, double-byte runs between "~{" and "~}",
// a "~" written "~~". The C library has no converter for it.
bool convertHz(const QString& text, QByteArray* out)
{
    QByteArray gb;
    // Any GB2312 byte of 0xA1 or more leads a two-byte character, and HZ writes both bytes with
    // the high bit cleared. Example: B0 A1 becomes "~{" followed by 0x30 0x21, and a following "a"
    // is written after "~}".
    if (!convert(text, QStringLiteral("GB2312"), &gb))
        return false;
    out->clear();
    bool wide = false;
    for (qsizetype i = 0; i < gb.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(gb[i]);
        if (c >= 0xA1 && i + 1 < gb.size()) {
            if (!wide)
                out->append("~{");
            wide = true;
            out->append(char(c & 0x7F));
            out->append(char(static_cast<unsigned char>(gb[++i]) & 0x7F));
            continue;
        }
        if (wide)
            out->append("~}");
        wide = false;
        if (c == '~')
            out->append("~~");
        else
            out->append(char(c));
    }
    // A run still open at the end is closed, so the text ends in ASCII mode.
    if (wide)
        out->append("~}");
    return true;
}

// text in the charset; false when the system cannot convert to it at all.
// Characters the charset lacks become their nearest form or "?".
bool convert(const QString& text, const QString& charset, QByteArray* out)
{
    if (charset.compare(QLatin1String("hz-gb-2312"), Qt::CaseInsensitive) == 0)
        return convertHz(text, out);
    // "//TRANSLIT" asks the GNU C library's iconv to write characters the charset lacks in a close
    // form.
    const QByteArray target = iconvName(charset) + "//TRANSLIT";
    iconv_t cd = iconv_open(target.constData(), "UTF-8");
    if (cd == iconv_t(-1))
        return false;
    QByteArray in = text.toUtf8();
    out->clear();
    char* inPtr = in.data();
    size_t inLeft = size_t(in.size());
    char buffer[4096];
    // After each call, out receives whatever landed in the 4096-byte buffer. E2BIG only means the
    // buffer filled up, so the loop calls iconv again from where it stopped.
    while (inLeft > 0) {
        char* outPtr = buffer;
        size_t outLeft = sizeof buffer;
        const size_t rc = iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft);
        out->append(buffer, qsizetype(sizeof buffer - outLeft));
        if (rc == size_t(-1)) {
            if (errno == E2BIG)
                continue;
            // A character with no form in the charset: "?" and on.
            out->append('?');
            // On any other error, the UTF-8 sequence at inPtr is skipped whole, its length taken
            // from the lead byte: E2 skips 3 bytes, F0 skips 4. The min keeps a cut sequence at
            // the end from running past the input.
            int skip = 1;
            const unsigned char lead = static_cast<unsigned char>(*inPtr);
            if (lead >= 0xF0)
                skip = 4;
            else if (lead >= 0xE0)
                skip = 3;
            else if (lead >= 0xC0)
                skip = 2;
            skip = int(std::min<size_t>(size_t(skip), inLeft));
            inPtr += skip;
            inLeft -= size_t(skip);
        }
    }
    // Stateful charsets (ISO-2022-JP, UTF-7) end in their initial state.
    char* outPtr = buffer;
    size_t outLeft = sizeof buffer;
    iconv(cd, nullptr, nullptr, &outPtr, &outLeft);
    out->append(buffer, qsizetype(sizeof buffer - outLeft));
    iconv_close(cd);
    return true;
}

bool isAscii(const QString& text)
{
    // Only printable ASCII passes: a tab or any other control character makes the value an encoded
    // word.
    return std::all_of(text.begin(), text.end(), [](QChar c) { return c.unicode() >= 0x20 && c.unicode() < 0x7F; });
}

// One header value on one line: line breaks never reach the header.
QString oneLine(const QString& value)
{
    QString v = value;
    // A value such as "a\r\nBcc: x" becomes "a  Bcc: x", on one line.
    v.replace(QLatin1Char('\r'), QLatin1Char(' '));
    v.replace(QLatin1Char('\n'), QLatin1Char(' '));
    return v.trimmed();
}

// An encoded word (RFC 2047) when the text is not plain ASCII.
QByteArray headerText(const QString& text, const QString& charset)
{
    const QString value = oneLine(text);
    if (isAscii(value))
        return value.toLatin1();
    QByteArray bytes;
    QString cs = charset;
    // If the system cannot convert to the charset, the bytes are UTF-8 and the word names utf-8,
    // so the label matches the bytes.
    if (!convert(value, cs, &bytes)) {
        cs = QStringLiteral("utf-8");
        bytes = value.toUtf8();
    }
    // Encoded words of at most 75 characters: pieces of 45 bytes (whole
    // characters for UTF-8).
    QByteArray out;
    const bool utf8 = cs.compare(QLatin1String("utf-8"), Qt::CaseInsensitive) == 0;
    qsizetype pos = 0;
    while (pos < bytes.size()) {
        // 45 bytes make 60 base64 characters, so a word labelled utf-8 is 72 characters long. For
        // UTF-8 the cut moves back over continuation bytes: a three-byte character at bytes 44 to
        // 46 makes the piece 44 bytes long, and the next piece starts with it.
        qsizetype len = std::min<qsizetype>(45, bytes.size() - pos);
        if (utf8)
            while (pos + len < bytes.size() && (static_cast<unsigned char>(bytes[pos + len]) & 0xC0) == 0x80)
                --len;
        if (!out.isEmpty())
            out += "\r\n ";
        out += "=?" + cs.toLatin1() + "?B?" + bytes.mid(pos, len).toBase64() + "?=";
        pos += len;
    }
    return out;
}

QString trimChars(const QString& text, const QString& set)
{
    // Removes characters of set from both ends, so separators and quotes go along with spaces.
    qsizetype b = 0, e = text.size();
    while (b < e && set.contains(text.at(b)))
        ++b;
    while (e > b && set.contains(text.at(e - 1)))
        --e;
    return text.mid(b, e - b);
}

QStringList lookupMailHosts(const QString& domain)
{
    {
        QMutexLocker lock(&lookupMutex);
        // A lookup set by SetMailExchangeLookup takes the place of DNS and is called while the
        // lock is held.
        if (customLookup)
            return customLookup(domain);
    }
    QStringList hosts;
    unsigned char answer[NS_PACKETSZ * 4];
    const QByteArray name = domain.toLatin1();
    // Asks DNS for the domain's MX records. A failed query gives len <= 0, which leads to the
    // domain fallback below.
    const int len = res_query(name.constData(), ns_c_in, ns_t_mx, answer, sizeof answer);
    if (len > 0) {
        ns_msg msg;
        if (ns_initparse(answer, len, &msg) == 0) {
            QList<QPair<int, QString>> found;
            for (int i = 0; i < ns_msg_count(msg, ns_s_an); ++i) {
                ns_rr rr;
                // An MX record's data is a 16-bit preference followed by the compressed host name,
                // so fewer than 3 bytes cannot hold both.
                if (ns_parserr(&msg, ns_s_an, i, &rr) != 0 || ns_rr_type(rr) != ns_t_mx || ns_rr_rdlen(rr) < 3)
                    continue;
                const int preference = ns_get16(ns_rr_rdata(rr));
                char host[NS_MAXDNAME];
                if (ns_name_uncompress(ns_msg_base(msg), ns_msg_end(msg), ns_rr_rdata(rr) + 2, host, sizeof host) < 0)
                    continue;
                found.append({preference, QString::fromLatin1(host)});
            }
            // Lower preference comes first, and the stable sort keeps hosts with equal preference
            // in answer order: (20 a, 10 b, 10 c) gives b, c, a.
            std::stable_sort(found.begin(), found.end(),
                             [](const auto& a, const auto& b) { return a.first < b.first; });
            for (const auto& f : found)
                hosts << f.second;
        }
    }
    if (hosts.isEmpty())
        hosts << domain;  // no MX record: the domain itself takes mail
    return hosts;
}

struct Upload {
    // The message and the read position for readMessage; the pointed-to message must outlive
    // curl_easy_perform.
    const QByteArray* data;
    qsizetype pos = 0;
};

size_t readMessage(char* buffer, size_t size, size_t count, void* user)
{
    auto* u = static_cast<Upload*>(user);
    // Copies at most size * count bytes; at the end it returns 0, which tells libcurl the message
    // is complete.
    const qsizetype n = std::min<qsizetype>(qsizetype(size * count), u->data->size() - u->pos);
    memcpy(buffer, u->data->constData() + u->pos, size_t(n));
    u->pos += n;
    return size_t(n);
}

// The recipients the server refused during one conversation: each RCPT
// command is answered before the next is sent, so an answer of 400 or more
// belongs to the last RCPT seen.
struct RecipientWatch {
    QString pending;
    QStringList refused;  // "address (server's answer)"

    static int Callback(CURL*, curl_infotype type, char* data, size_t size, void* self)
    {
        auto* watch = static_cast<RecipientWatch*>(self);
        const QByteArray line = QByteArray(data, qsizetype(size)).trimmed();
        // With VERBOSE on, libcurl passes the SMTP commands it sends as HEADER_OUT and the
        // server's lines as HEADER_IN. The address after "RCPT TO:" is kept without its angle
        // brackets.
        if (type == CURLINFO_HEADER_OUT && line.startsWith("RCPT TO:")) {
            watch->pending = QString::fromUtf8(line.mid(8)).remove(QLatin1Char('<')).remove(QLatin1Char('>')).trimmed();
        } else if (type == CURLINFO_HEADER_IN && !watch->pending.isEmpty() && line.size() >= 3
                   && (line.size() == 3 || line.at(3) == ' ')) {  // the last line of an answer
            // In a multi-line answer every line but the last has "-" after the code, so only a
            // line with a space or nothing at index 3 ends the answer. A 4xx or 5xx code refuses
            // the recipient: "550 no such user" adds "x@y (550 no such user)".
            if (line.at(0) == '4' || line.at(0) == '5')
                watch->refused << watch->pending + QStringLiteral(" (") + QString::fromUtf8(line) + QLatin1Char(')');
            // Any final answer clears pending, so later answers, such as the one to DATA, are not
            // tied to a recipient.
            watch->pending.clear();
        }
        return 0;
    }
};

// One SMTP conversation. "" when the server accepted the message for at
// least one recipient, else the reason in words. The recipients it refused
// are added to *refused; the others get the message.
int stopWhenCancelled(void* flag, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    // A nonzero return makes libcurl abort the transfer.
    return static_cast<const std::atomic_bool*>(flag)->load() ? 1 : 0;
}

QString deliver(const QString& server, bool ssl, bool auth, const QString& user, const QString& password,
                const QString& from, const QStringList& to, const QByteArray& message, QStringList* refused = nullptr,
                const std::atomic_bool* cancel = nullptr)
{
    QString host = server.trimmed();
    // "smtps://host:port" asks for TLS from the first byte on any port,
    // "smtp://" is the same as no scheme.
    bool forceImplicit = false;
    if (host.startsWith(QLatin1String("smtps://"), Qt::CaseInsensitive)) {
        forceImplicit = true;
        ssl = true;
        host = host.mid(8);
    } else if (host.startsWith(QLatin1String("smtp://"), Qt::CaseInsensitive)) {
        host = host.mid(7);
    }
    while (host.endsWith(QLatin1Char('/')))
        host.chop(1);
    int port = 0;
    const qsizetype colon = host.lastIndexOf(QLatin1Char(':'));
    // A host containing "]" is left whole, so no port is taken from an IPv6 address in brackets.
    // Example: "mail.example.org:587" gives port 587.
    if (colon > 0 && !host.contains(QLatin1Char(']'), Qt::CaseSensitive)) {
        bool ok = false;
        port = host.mid(colon + 1).toInt(&ok);
        if (!ok || port <= 0 || port > 65535)
            return fctTranslate(QStringLiteral("Der SMTP-Server %1 ist nicht gültig."), {server});
        host = host.left(colon);
    }
    if (port == 0)
        port = ssl ? 465 : 25;
    const bool implicitTls = forceImplicit || (ssl && port == 465);
    const QByteArray url = (implicitTls ? QByteArray("smtps://") : QByteArray("smtp://")) + host.toUtf8() + ':'
                           + QByteArray::number(port);

    CURL* curl = curl_easy_init();
    if (!curl)
        return QStringLiteral("curl_easy_init");
    char errors[CURL_ERROR_SIZE] = {};
    const QByteArray mailFrom = '<' + from.toUtf8() + '>';
    // libcurl uses errors, the rcpt list and upload while curl_easy_perform runs, so they live in
    // this frame, and the list is freed only after the call.
    curl_slist* rcpt = nullptr;
    for (const QString& r : to)
        rcpt = curl_slist_append(rcpt, ('<' + r.toUtf8() + '>').constData());
    const QByteArray userBytes = user.toUtf8();
    const QByteArray passwordBytes = password.toUtf8();
    const QByteArray caBundle = qgetenv("CURL_CA_BUNDLE");
    Upload upload{&message};

    curl_easy_setopt(curl, CURLOPT_URL, url.constData());
    // Only SMTP and SMTPS are allowed, so a server string cannot lead libcurl into another
    // protocol.
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "smtp,smtps");
    if (ssl && !implicitTls)
        curl_easy_setopt(curl, CURLOPT_USE_SSL, long(CURLUSESSL_ALL));
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    // The CURL_CA_BUNDLE environment variable names the certificate file to check the server
    // against; without it libcurl uses its default.
    if (!caBundle.isEmpty())
        curl_easy_setopt(curl, CURLOPT_CAINFO, caBundle.constData());
    if (auth) {
        curl_easy_setopt(curl, CURLOPT_USERNAME, userBytes.constData());
        curl_easy_setopt(curl, CURLOPT_PASSWORD, passwordBytes.constData());
    }
    curl_easy_setopt(curl, CURLOPT_MAIL_FROM, mailFrom.constData());
    curl_easy_setopt(curl, CURLOPT_MAIL_RCPT, rcpt);
    curl_easy_setopt(curl, CURLOPT_READFUNCTION, readMessage);
    curl_easy_setopt(curl, CURLOPT_READDATA, &upload);
    curl_easy_setopt(curl, CURLOPT_UPLOAD, 1L);
    // 30 s to connect, a stop after 60 s below 1 byte per second, and 600 s for the whole
    // conversation. NOSIGNAL keeps libcurl from using signals for its timeouts, which matters on
    // worker threads such as MailTestJob's.
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, 30L);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, 60L);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, 600L);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errors);
    // One refused recipient does not stop the message to the others.
    curl_easy_setopt(curl, CURLOPT_MAIL_RCPT_ALLLOWFAILS, 1L);
    RecipientWatch watch;
    curl_easy_setopt(curl, CURLOPT_DEBUGFUNCTION, &RecipientWatch::Callback);
    curl_easy_setopt(curl, CURLOPT_DEBUGDATA, &watch);
    // The debug function is only called in verbose mode, so RecipientWatch depends on this option.
    curl_easy_setopt(curl, CURLOPT_VERBOSE, 1L);
    if (cancel) {
        // Asked about every second at least, also while connecting.
        curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &stopWhenCancelled);
        curl_easy_setopt(curl, CURLOPT_XFERINFODATA, const_cast<std::atomic_bool*>(cancel));
        curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    }
    const CURLcode rc = curl_easy_perform(curl);
    // Refused recipients are handed over even when the conversation failed later.
    if (refused)
        *refused << watch.refused;
    long response = 0;
    // The server's last reply code is read before the handle is cleaned up.
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &response);
    curl_slist_free_all(rcpt);
    curl_easy_cleanup(curl);
    if (rc == CURLE_OK)
        return {};
    // libcurl's detailed text comes first, then its generic one. The server's code is appended
    // unless the text contains it already: "Login denied" with 535 gives "Login denied (535)".
    QString why = QString::fromUtf8(errors[0] ? errors : curl_easy_strerror(rc));
    if (response >= 400 && !why.contains(QString::number(response)))
        why += QStringLiteral(" (%1)").arg(response);
    return why;
}

}  // namespace

const MailCharset* MailCharsets()
{
    return kCharsets;
}

MailAddress SplitSender(const QString& sender)
{
    static const QString set = QStringLiteral(" ,;<>\"'");
    MailAddress a;
    const qsizetype lt = sender.indexOf(QLatin1Char('<'));
    if (lt >= 0) {
        a.name = trimChars(sender.left(lt), set);
        a.address = trimChars(sender.mid(lt), set);
    } else {
        a.address = trimChars(sender, set);
    }
    return a;
}

QStringList SplitRecipients(const QString& recipients)
{
    static const QString set = QStringLiteral(" ,;");
    QStringList parts;
    QString current;
    bool quoted = false;
    // Commas inside double quotes do not split, so "\"Doe, Ann\" <a@x>, b@y" gives two entries.
    // Semicolons do not split here, but load turns them into commas.
    for (QChar c : recipients) {
        if (c == QLatin1Char('"'))
            quoted = !quoted;
        if (c == QLatin1Char(',') && !quoted) {
            parts << current;
            current.clear();
        } else {
            current += c;
        }
    }
    parts << current;
    QStringList out;
    for (const QString& p : parts) {
        const QString t = trimChars(p, set);
        if (!t.isEmpty())
            out << t;
    }
    return out;
}

QString RecipientAddress(const QString& recipient)
{
    return SplitSender(recipient).address;
}

MailSettings MailSettings::load()
{
    const QString s = QStringLiteral("Settings");
    MailSettings m;
    m.from = SettingText(s, QStringLiteral("LogFileEmailFrom")).trimmed();
    // Semicolons become commas, since SplitRecipients splits only at commas.
    m.to = SettingText(s, QStringLiteral("LogFileEmailTo")).trimmed().replace(QLatin1Char(';'), QLatin1Char(','));
    m.server = SettingText(s, QStringLiteral("SMTP")).trimmed();
    m.user = SettingText(s, QStringLiteral("SMTPUser"));
    m.password = ReadScrambledPassword(QStringLiteral("SMTPPW"));
    m.auth = SettingDword(s, QStringLiteral("SMTPAuth")) != 0;
    m.ssl = SettingDword(s, QStringLiteral("SMTPSSL")) != 0;
    m.encoding = int(SettingDword(s, QStringLiteral("MailEncoding")));
    // Clamping keeps the index into kCharsets valid for callers that use these settings.
    if (m.encoding < 0 || m.encoding >= kMailCharsetCount)
        m.encoding = kDefaultMailEncoding;
    return m;
}

QByteArray BuildMailMessage(const MailAddress& sender, const QString& recipients, const QString& subject,
                            const QString& text, const QString& charset, const QDateTime& date, QString* charsetUsed)
{
    QString body = text;
    // CRLF turns into LF first, so it is not doubled; then a lone CR turns into LF, and every LF
    // into CRLF.
    body.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    body.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    body.replace(QLatin1Char('\n'), QStringLiteral("\r\n"));
    QString cs = charset;
    QByteArray bodyBytes;
    if (!convert(body, cs, &bodyBytes)) {
        cs = QStringLiteral("utf-8");
        bodyBytes = body.toUtf8();
    }
    if (charsetUsed)
        *charsetUsed = cs;

    const QDateTime local = date.toLocalTime();
    // The zone is written from the offset in minutes: 7200 s gives "+0200", and -19800 s gives
    // "-0530".
    const int offset = local.offsetFromUtc() / 60;
    const QString zone = QStringLiteral("%1%2%3")
                             .arg(offset < 0 ? QLatin1Char('-') : QLatin1Char('+'))
                             .arg(qAbs(offset) / 60, 2, 10, QLatin1Char('0'))
                             .arg(qAbs(offset) % 60, 2, 10, QLatin1Char('0'));
    QByteArray m;
    // QLocale::c() gives the English day and month names that mail dates use, whatever the user's
    // language.
    m += "Date: " + QLocale::c().toString(local, QStringLiteral("ddd, dd MMM yyyy hh:mm:ss ")).toLatin1()
         + zone.toLatin1() + "\r\n";
    m += "From: ";
    if (!sender.name.isEmpty()) {
        QByteArray name = headerText(sender.name, cs);
        // A plain ASCII name is quoted, with quotes and backslashes removed so it cannot end the
        // quoted string early. Any other name stands as an encoded word, unquoted.
        if (isAscii(sender.name))
            name = '"' + name.replace('"', "").replace('\\', "") + '"';
        m += name + ' ';
    }
    m += '<' + oneLine(sender.address).toUtf8() + ">\r\n";
    m += "To: " + headerText(recipients, cs) + "\r\n";
    m += "Subject: " + headerText(subject, cs) + "\r\n";
    // A new random UUID gives each message its own Message-ID.
    m += "Message-ID: <" + QUuid::createUuid().toString(QUuid::WithoutBraces).toLatin1() + "@tessaryn>\r\n";
    m += "MIME-Version: 1.0\r\n";
    m += "Content-Type: text/plain; charset=\"" + cs.toLatin1() + "\"\r\n";
    m += "Content-Transfer-Encoding: base64\r\n";
    m += "X-Mailer: Tessaryn\r\n\r\n";
    // The body goes out as base64 in lines of 76 characters, the MIME line limit.
    const QByteArray encoded = bodyBytes.toBase64();
    for (qsizetype i = 0; i < encoded.size(); i += 76)
        m += encoded.mid(i, 76) + "\r\n";
    return m;
}

void SetMailExchangeLookup(MailExchangeLookup lookup)
{
    QMutexLocker lock(&lookupMutex);
    // An empty lookup tests false in lookupMailHosts, which then asks DNS again.
    customLookup = std::move(lookup);
}

bool subSendEmail(const QString& text, const QString& subject, const QString& recipients)
{
    try {
        // The recipients: the given ones, else the setting; the sender.
        const MailSettings settings = MailSettings::load();
        // The given recipients win over the setting. With no sender set, the first of the
        // recipients sends.
        QString to = recipients.trimmed().isEmpty() ? settings.to : recipients.trimmed();
        QString from = settings.from.isEmpty() ? to : settings.from;
        const MailAddress sender = SplitSender(from.contains(QLatin1Char(',')) && settings.from.isEmpty()
                                                   ? SplitRecipients(from).value(0)
                                                   : from);
        const QStringList list = SplitRecipients(to);
        if (list.isEmpty()) {
            fctShowMessage(fctTranslate(QStringLiteral("Fehler beim senden der Email an '%1': %2"),
                                        {to, fctTranslate(QStringLiteral("Es ist keine Email-Adresse angegeben."))}),
                           Msg::OKOnly, {}, {}, {}, Msg::OK, false, 1);
            return false;
        }
        // TLS needs a libcurl built with it.
        if (!settings.server.isEmpty() && settings.ssl
            && !(curl_version_info(CURLVERSION_NOW)->features & CURL_VERSION_SSL)) {
            fctShowMessage(QStringLiteral("Failed to load SSL Mail library!"), Msg::OKOnly | Msg::Exclamation);
            return false;
        }
        // The message in the chosen charset.
        const QString charset = QString::fromLatin1(kCharsets[settings.encoding].charset);
        QStringList addresses;
        for (const QString& r : list)
            addresses << RecipientAddress(r);

        if (settings.server.isEmpty()) {
            // No server: each recipient's own mail host, one by one.
            bool all = true;
            for (int i = 0; i < list.size(); ++i) {
                const QString address = addresses.at(i);
                // The domain is the text after the '@'; an address without one is reported as
                // invalid.
                const QString domain = address.section(QLatin1Char('@'), 1);
                QString why;
                if (domain.isEmpty()) {
                    why = fctTranslate(QStringLiteral("Die Email-Adresse %1 ist nicht gültig."), {address});
                } else {
                    // Each recipient gets a message of its own, with only its own entry in To.
                    const QByteArray message =
                        BuildMailMessage(sender, list.at(i), subject, text, charset, QDateTime::currentDateTime());
                    why = fctTranslate(QStringLiteral("Für %1 ist kein Mail-Server zu finden. Geben Sie unter "
                                                      "\"Erweitert\" einen SMTP-Server an."),
                                       {domain});
                    // Hosts are tried in preference order until one accepts the mail; if none
                    // does, the last host's reason is reported.
                    for (const QString& host : lookupMailHosts(domain)) {
                        // Direct delivery uses plain SMTP on port 25, without a login.
                        why = deliver(host, false, false, {}, {}, sender.address, {address}, message);
                        if (why.isEmpty())
                            break;
                    }
                }
                if (!why.isEmpty()) {
                    all = false;
                    // With several recipients, each failure gets a message naming that recipient;
                    // with one recipient, the general error is shown.
                    if (list.size() > 1)
                        fctShowMessage(QStringLiteral("Failed to delivery LOG to ") + list.at(i) + QStringLiteral(": ")
                                           + why,
                                       Msg::OKOnly, {}, {}, {}, Msg::OK, false, 1);
                    else
                        fctShowMessage(fctTranslate(QStringLiteral("Fehler beim senden der Email an '%1': %2"),
                                                    {to, why}),
                                       Msg::OKOnly, {}, {}, {}, Msg::OK, false, 1);
                }
            }
            // True only when every recipient got the message.
            return all;
        }
        // With a server: one message to every recipient; those it refuses
        // are named, the others get it.
        const QByteArray message = BuildMailMessage(sender, to, subject, text, charset, QDateTime::currentDateTime());
        QStringList refused;
        const QString why = deliver(settings.server, settings.ssl, settings.auth, settings.user, settings.password,
                                    sender.address, addresses, message, &refused);
        if (why.isEmpty() && refused.isEmpty())
            return true;
        if (why.isEmpty()) {
            fctShowMessage(fctTranslate(QStringLiteral("Die Email wurde nicht an alle Empfänger gesendet; abgelehnt: %1"),
                                        {refused.join(QStringLiteral(", "))}),
                           Msg::OKOnly, {}, {}, {}, Msg::OK, false, 1);
            return false;
        }
        fctShowMessage(fctTranslate(QStringLiteral("Fehler beim senden der Email an '%1': %2"), {to, why}),
                       Msg::OKOnly, {}, {}, {}, Msg::OK, false, 1);
        return false;
    } catch (...) {
        fctShowMessage(fctTranslate(QStringLiteral("Fehler beim senden der Email an '%1': %2"),
                                    {recipients, QStringLiteral("?")}),
                       Msg::OKOnly, {}, {}, {}, Msg::OK, false, 1);
        return false;
    }
}

QString MailServerProblem(const QString& server)
{
    QString host = server.trimmed();
    if (host.isEmpty())
        return {};
    if (host.startsWith(QLatin1String("smtps://"), Qt::CaseInsensitive))
        host = host.mid(8);
    else if (host.startsWith(QLatin1String("smtp://"), Qt::CaseInsensitive))
        host = host.mid(7);
    // Checks the server string the way deliver reads it: "" when the string is empty or
    // acceptable, else the reason. "user@host" and "a b" are invalid, and "host:0" gets the port
    // message.
    const QString bad = fctTranslate(QStringLiteral("Der SMTP-Server %1 ist nicht gültig."), {server});
    if (host.isEmpty() || host.contains(QLatin1String("://")))
        return bad;
    for (const QChar c : host)
        if (c.isSpace() || c.category() == QChar::Other_Control || c == QLatin1Char('/') || c == QLatin1Char('@'))
            return bad;
    const qsizetype colon = host.lastIndexOf(QLatin1Char(':'));
    if (colon >= 0 && !host.contains(QLatin1Char(']'))) {
        bool ok = false;
        const int port = host.mid(colon + 1).toInt(&ok);
        // A colon at index 0 means a port with no host, as in ":25".
        if (colon == 0 || !ok || port <= 0 || port > 65535)
            return fctTranslate(QStringLiteral("Der Port von %1 muss zwischen 1 und 65535 liegen."), {server});
    }
    return {};
}

QString SendTestMail(const MailSettings& settings, const QString& subject, const QString& text,
                     const std::atomic_bool* cancel)
{
    const QString to = settings.to.trimmed();
    // As in subSendEmail, the first recipient sends when no sender is set.
    const QString from = settings.from.isEmpty() ? SplitRecipients(to).value(0) : settings.from;
    const MailAddress sender = SplitSender(from);
    const QStringList list = SplitRecipients(to);
    if (list.isEmpty())
        return fctTranslate(QStringLiteral("Es ist keine Email-Adresse angegeben."));
    // These settings are used as passed in and did not necessarily go through load, so the index
    // is checked again.
    const int encoding = settings.encoding >= 0 && settings.encoding < kMailCharsetCount ? settings.encoding
                                                                                         : kDefaultMailEncoding;
    const QString charset = QString::fromLatin1(kCharsets[encoding].charset);
    QStringList addresses;
    for (const QString& r : list)
        addresses << RecipientAddress(r);
    if (!settings.server.isEmpty()) {
        const QByteArray message = BuildMailMessage(sender, to, subject, text, charset, QDateTime::currentDateTime());
        QStringList refused;
        const QString why = deliver(settings.server, settings.ssl, settings.auth, settings.user, settings.password,
                                    sender.address, addresses, message, &refused, cancel);
        if (!why.isEmpty())
            return why;
        if (!refused.isEmpty())
            return fctTranslate(QStringLiteral("Die Email wurde nicht an alle Empfänger gesendet; abgelehnt: %1"),
                                {refused.join(QStringLiteral(", "))});
        return {};
    }
    QStringList failures;
    for (int i = 0; i < list.size(); ++i) {
        const QString domain = addresses.at(i).section(QLatin1Char('@'), 1);
        QString why = fctTranslate(QStringLiteral("Für %1 ist kein Mail-Server zu finden. Geben Sie unter "
                                                  "\"Erweitert\" einen SMTP-Server an."),
                                   {domain});
        const QByteArray message =
            BuildMailMessage(sender, list.at(i), subject, text, charset, QDateTime::currentDateTime());
        // An empty domain gives no hosts, so the "no mail server" text stands. The cancel flag is
        // checked before each host and is also passed to deliver.
        for (const QString& host : domain.isEmpty() ? QStringList() : lookupMailHosts(domain)) {
            if (cancel && cancel->load())
                break;
            why = deliver(host, false, false, {}, {}, sender.address, {addresses.at(i)}, message, nullptr, cancel);
            if (why.isEmpty())
                break;
        }
        if (!why.isEmpty())
            failures << list.at(i) + QStringLiteral(": ") + why;
    }
    // One line for each recipient that failed; "" means every one was delivered.
    return failures.join(QLatin1Char('\n'));
}

MailTestJob::MailTestJob(const MailSettings& settings, const QString& subject, const QString& text, QObject* parent)
    : QObject(parent), settings_(settings), subject_(subject), text_(text)
{
}

MailTestJob::~MailTestJob()
{
    // Cancels and waits, so the thread, whose function uses this object's members, has ended
    // before they are destroyed.
    cancel();
    if (thread_) {
        thread_->wait();
        delete thread_;
    }
}

void MailTestJob::start()
{
    // A job runs once; further calls do nothing.
    if (thread_)
        return;
    // SendTestMail runs on the new thread; the result goes back through the event loop of the
    // thread the job lives on.
    thread_ = QThread::create([this] {
        const QString why = SendTestMail(settings_, subject_, text_, &cancelled_);
        // Queued: the owner hears of the end on its own thread.
        QMetaObject::invokeMethod(this, [this, why] { Q_EMIT finished(cancelled_.load() ? QString() : why, cancelled_.load()); },
                                  Qt::QueuedConnection);
    });
    thread_->start();
}

void MailTestJob::cancel()
{
    // Only sets the flag. deliver's progress callback and SendTestMail's host loop read it, and a
    // cancelled job reports an empty reason with cancelled set.
    cancelled_ = true;
}
