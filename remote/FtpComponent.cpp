#include "remote/FtpComponent.h"

#include "core/QvError.h"
#include "core/Translate.h"

#include <QDate>
#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>
#include <QStringDecoder>
#include <QTime>
#include <QUrl>

#include <curl/curl.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <sys/socket.h>
#include <cerrno>

#include <cctype>
#include <cstring>
#include <exception>
#include <mutex>
#include <vector>

namespace {

// Error numbers of this component (see the header).
constexpr long ErrInterrupted = QvErr::Interrupted;       // abort()
constexpr long ErrConnAborted = QvErr::ConnectionAborted;  // connection closed by the server
constexpr long ErrConnReset = QvErr::ConnectionReset;      // reset while sending or receiving
constexpr long ErrTimedOut = QvErr::TimedOut;              // time-out, or the connection was refused
constexpr long ErrHostNotFound = QvErr::HostNotFound;
constexpr long ErrLogin = QvErr::LoginRefused;
constexpr long ErrBusy = QvErr::FtpBusy;
constexpr long ErrTlsFailed = QvErr::TlsFailed;
constexpr long ErrCertificate = QvErr::UntrustedCertificate;
constexpr long ErrNotLoggedIn = QvErr::FtpNotLoggedIn;

constexpr qint64 kMaxListing = 256LL * 1024 * 1024;
constexpr qint64 kMaxSize = qint64(1) << 53;

void globalInit()
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// libcurl 7.87 and 7.88 never start TLS on an active-mode data connection
// (fixed in 8.0.0): the transfer waits until the time-out. Secured
// transfers then use passive mode, which works.
bool activeTlsBroken()
{
    const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
    return info && info->version_num >= 0x075700 && info->version_num < 0x080000;
}

QString fromUtf8Strict(const QByteArray& bytes, bool* ok)
{
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(bytes);
    *ok = !decoder.hasError();
    return text;
}

// One command of the control connection and the reply it got.
struct Exchange {
    QByteArray command;  // "" for a reply nobody asked for (greeting, 421)
    QList<QByteArray> lines;
    int code = 0;
    bool done = false;

    QByteArray lastLine() const { return lines.isEmpty() ? QByteArray() : lines.last(); }
    QString text() const
    {
        QByteArrayList all(lines.begin(), lines.end());
        return QString::fromUtf8(all.join("\r\n"));
    }
};

QByteArray hexOf(const unsigned char* bytes, unsigned int length)
{
    return QByteArray(reinterpret_cast<const char*>(bytes), int(length)).toHex();
}

int sslCtxIndex()
{
    static const int index = SSL_CTX_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
    return index;
}

// "?" matches one character, "*" any run; everything else literally.
bool wildcardMatch(const QString& pattern, const QString& name)
{
    qsizetype p = 0, n = 0, starP = -1, starN = 0;
    while (n < name.size()) {
        if (p < pattern.size() && (pattern[p] == u'?' || pattern[p] == name[n])) {
            ++p;
            ++n;
        } else if (p < pattern.size() && pattern[p] == u'*') {
            starP = p++;
            starN = n;
        } else if (starP >= 0) {
            p = starP + 1;
            n = ++starN;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == u'*')
        ++p;
    return p == pattern.size();
}

bool parseSize(const QByteArray& text, qint64* size)
{
    if (text.isEmpty() || text.size() > 18)
        return false;
    for (char c : text)
        if (c < '0' || c > '9')
            return false;
    const qint64 value = text.toLongLong();
    if (value > kMaxSize)
        return false;
    *size = value;
    return true;
}

QDateTime parseMlsdTime(const QByteArray& value)
{
    // YYYYMMDDHHMMSS[.sss], UTC
    if (value.size() < 14)
        return {};
    const QDate date(value.mid(0, 4).toInt(), value.mid(4, 2).toInt(), value.mid(6, 2).toInt());
    const QTime time(value.mid(8, 2).toInt(), value.mid(10, 2).toInt(), value.mid(12, 2).toInt());
    if (!date.isValid() || !time.isValid())
        return {};
    return QDateTime(date, time, Qt::UTC);
}

bool parseMlsdLine(const QByteArray& line, FtpListEntry* entry)
{
    const qsizetype blank = line.indexOf(' ');
    if (blank < 0)
        return false;
    const QByteArray name = line.mid(blank + 1);
    QByteArray type;
    bool haveSize = false;
    qint64 size = 0;
    QDateTime modified;
    for (const QByteArray& fact : line.left(blank).split(';')) {
        const qsizetype eq = fact.indexOf('=');
        if (eq <= 0)
            continue;
        const QByteArray key = fact.left(eq).toLower();
        const QByteArray value = fact.mid(eq + 1);
        if (key == "type") {
            type = value.toLower();
        } else if (key == "size") {
            if (!parseSize(value, &size))
                return false;
            haveSize = true;
        } else if (key == "modify") {
            modified = parseMlsdTime(value);
        }
    }
    if (type == "cdir" || type == "pdir" || type.isEmpty())
        return false;
    bool ok = false;
    entry->Name = fromUtf8Strict(name, &ok);
    if (!ok)
        return false;
    entry->Type = type == "dir" ? QStringLiteral("d") : QStringLiteral("-");
    entry->size = haveSize ? size : 0;
    entry->modified = modified;
    return true;
}

int monthNumber(const QByteArray& name)
{
    static const char* months[] = {"jan", "feb", "mar", "apr", "may", "jun",
                                   "jul", "aug", "sep", "oct", "nov", "dec"};
    const QByteArray lower = name.toLower();
    for (int i = 0; i < 12; ++i)
        if (lower == months[i])
            return i + 1;
    return 0;
}

bool parseUnixLine(const QByteArray& line, FtpListEntry* entry)
{
    // -rw-r--r--   1 owner group   1234 Jan  1 12:00 name with blanks
    // The group may be missing; the name is everything after the single
    // blank behind the time or year.
    static const QRegularExpression re(QStringLiteral(
        "^([-dlcbps])[-rwxsStTl]{9}\\S*\\s+\\d+\\s+(?:\\S+\\s+)?\\S+\\s+(\\S+)\\s+"
        "([A-Za-z]{3})\\s+(\\d{1,2})\\s+(\\d{1,2}:\\d{2}|\\d{4}) (.+)$"));
    // The listing is bytes; the pattern only looks at ASCII, so Latin-1
    // keeps every byte in place for the name taken back below.
    const QRegularExpressionMatch m = re.match(QString::fromLatin1(line));
    if (!m.hasMatch())
        return false;
    qint64 size = 0;
    if (!parseSize(m.captured(2).toLatin1(), &size))
        return false;
    const int month = monthNumber(m.captured(3).toLatin1());
    if (month == 0)
        return false;
    QByteArray name = m.captured(6).toLatin1();
    const QChar kind = m.captured(1).at(0);
    if (kind == u'l') {
        const qsizetype arrow = name.indexOf(" -> ");
        if (arrow > 0)
            name.truncate(arrow);
    }
    bool ok = false;
    entry->Name = fromUtf8Strict(name, &ok);
    if (!ok)
        return false;
    entry->Type = kind == u'd' ? QStringLiteral("d") : QStringLiteral("-");
    entry->size = size;
    const int day = m.captured(4).toInt();
    const QString yearOrTime = m.captured(5);
    QDateTime when;
    if (yearOrTime.contains(u':')) {
        const QDate today = QDate::currentDate();
        QDate date(today.year(), month, day);
        const QTime time = QTime::fromString(yearOrTime.rightJustified(5, u'0'), QStringLiteral("HH:mm"));
        if (date.isValid() && date > today.addDays(1))
            date = date.addYears(-1);
        if (date.isValid() && time.isValid())
            when = QDateTime(date, time, Qt::UTC);
    } else {
        const QDate date(yearOrTime.toInt(), month, day);
        if (date.isValid())
            when = QDateTime(date, QTime(0, 0), Qt::UTC);
    }
    entry->modified = when;
    return true;
}

}  // namespace

bool IsSafeFtpName(const QString& name)
{
    if (name.isEmpty() || name == u"." || name == u"..")
        return false;
    for (QChar c : name) {
        const char16_t u = c.unicode();
        if (u == u'/' || u < 0x20 || (u >= 0x7F && u <= 0x9F))
            return false;
    }
    return true;
}

QList<FtpListEntry> ParseFtpListing(const QByteArray& listing, bool mlsd)
{
    QList<FtpListEntry> entries;
    for (QByteArray line : listing.split('\n')) {
        if (line.endsWith('\r'))
            line.chop(1);
        if (line.isEmpty())
            continue;
        FtpListEntry entry;
        const bool ok = mlsd ? parseMlsdLine(line, &entry) : parseUnixLine(line, &entry);
        if (ok && IsSafeFtpName(entry.Name))
            entries.append(entry);
    }
    return entries;
}

struct FtpComponent::Impl {
    FtpComponent* q = nullptr;
    CURL* curl = nullptr;
    // The transfers run on a multi handle of their own (see run()); it holds
    // the control connection between operations.
    CURLM* multi = nullptr;
    // The control connection's socket as the last operation left it (the
    // handle no longer tells once it left the multi handle).
    curl_socket_t controlSocket = CURL_SOCKET_BAD;
    std::mutex operation;
    std::atomic<bool> busy{false};
    std::atomic<bool> aborted{false};
    std::atomic<int> state{0};
    std::atomic<bool> canResume{false};

    // Log-in values.
    QString host;
    int port = 21;
    QString user;
    QString password;
    QString account;
    QByteArray baseUrl;  // "ftp://host:port/"
    QString cwd;         // absolute, "/" separated, no trailing "/" except the root
    bool utf8 = false;
    bool mlst = false;
    QByteArray pinned;   // trusted fingerprint of this log-in

    // Settings copied at the start of each operation (securityMode and
    // the pin above: at the log-in, they belong to the session).
    long connectTimeout = 30000;
    long stallSeconds = 60;
    int transferType = 1;
    bool passive = true;
    int securityMode = 0;

    // The certificate the server presented, written on the thread of the
    // operation, read from any thread.
    mutable std::mutex certLock;
    QByteArray certFingerprint;
    QString certSubject;
    bool certUntrusted = false;  // the system's check refused it
    bool certChanged = false;    // it is not the pinned certificate

    // The current perform.
    std::vector<Exchange> exchanges;
    char errorBuffer[CURL_ERROR_SIZE] = {};
    int kind = 0;                // progress kind, 0 for none
    qint64 start = 0;            // offset where the transfer began
    qint64 total = 0;
    qint64 written = 0;          // downloads: bytes written to the local file
    qint64* offset = nullptr;
    QFile* file = nullptr;
    bool truncatePending = false;  // downloads: cut the file at start before the first write
    QByteArray* sink = nullptr;  // listings
    QString localError;
    std::exception_ptr callbackError;
    QElapsedTimer sinceEvent;

    // --- control-connection transcript

    void onDebug(curl_infotype type, const char* data, size_t size)
    {
        if (type == CURLINFO_HEADER_OUT) {
            QByteArray command(data, qsizetype(size));
            while (command.endsWith('\n') || command.endsWith('\r'))
                command.chop(1);
            const QByteArray verb = command.left(command.indexOf(' ')).toUpper();
            if (verb == "PASS" || verb == "ACCT")
                command = verb + " ****";  // never kept
            if (exchanges.size() > 200)
                exchanges.erase(exchanges.begin(), exchanges.begin() + 100);
            exchanges.push_back({command, {}, 0, false});
        } else if (type == CURLINFO_HEADER_IN) {
            const QByteArray chunk(data, qsizetype(size));
            for (QByteArray line : chunk.split('\n')) {
                if (line.endsWith('\r'))
                    line.chop(1);
                if (line.isEmpty())
                    continue;
                if (exchanges.empty() || exchanges.back().done)
                    exchanges.push_back({});
                Exchange& e = exchanges.back();
                if (e.lines.size() < 500)
                    e.lines.append(line.left(2000));
                if (line.size() >= 3 && std::isdigit(uchar(line[0])) && std::isdigit(uchar(line[1]))
                    && std::isdigit(uchar(line[2])) && (line.size() == 3 || line[3] == ' ')) {
                    e.code = line.left(3).toInt();
                    e.done = true;
                }
            }
        }
    }

    const Exchange* replyTo(const QByteArray& command) const
    {
        for (auto it = exchanges.rbegin(); it != exchanges.rend(); ++it)
            if (it->command == command)
                return &*it;
        return nullptr;
    }

    const Exchange* lastNegative() const
    {
        for (auto it = exchanges.rbegin(); it != exchanges.rend(); ++it)
            if (it->done && it->code >= 400)
                return &*it;
        return nullptr;
    }

    // --- TLS

    void recordCertificate(X509* cert)
    {
        if (!cert)
            return;
        unsigned char md[EVP_MAX_MD_SIZE];
        unsigned int length = 0;
        QByteArray fingerprint;
        if (X509_digest(cert, EVP_sha256(), md, &length) == 1)
            fingerprint = hexOf(md, length);
        QString subject;
        if (BIO* bio = BIO_new(BIO_s_mem())) {
            X509_NAME_print_ex(bio, X509_get_subject_name(cert), 0, XN_FLAG_RFC2253 & ~ASN1_STRFLGS_ESC_MSB);
            char* bytes = nullptr;
            const long n = BIO_get_mem_data(bio, &bytes);
            subject = QString::fromUtf8(bytes, n);
            BIO_free(bio);
        }
        std::lock_guard lock(certLock);
        certFingerprint = fingerprint;
        certSubject = subject;
    }

    // Replaces OpenSSL's certificate check of a handshake. Pinned: exactly
    // the trusted certificate passes, whatever signed it. Else the usual
    // chain check against the system's authorities (the host name is
    // checked by libcurl afterwards). Either way the presented certificate
    // is recorded so the user can be asked to trust it.
    static int verifyCertificate(X509_STORE_CTX* store, void* arg)
    {
        auto* d = static_cast<Impl*>(arg);
        X509* leaf = X509_STORE_CTX_get0_cert(store);
        d->recordCertificate(leaf);
        if (!d->pinned.isEmpty()) {
            std::lock_guard lock(d->certLock);
            if (!leaf || d->certFingerprint.isEmpty() || d->certFingerprint != d->pinned) {
                d->certChanged = true;
                X509_STORE_CTX_set_error(store, X509_V_ERR_CERT_REJECTED);
                return 0;
            }
            X509_STORE_CTX_set_error(store, X509_V_OK);
            return 1;
        }
        const int ok = X509_verify_cert(store);
        if (ok != 1) {
            std::lock_guard lock(d->certLock);
            d->certUntrusted = true;
        }
        return ok == 1 ? 1 : 0;
    }

    static CURLcode sslContext(CURL*, void* sslctx, void* arg)
    {
        auto* ctx = static_cast<SSL_CTX*>(sslctx);
        SSL_CTX_set_ex_data(ctx, sslCtxIndex(), arg);
        // Peer verification always aborts a handshake that fails the check,
        // also when libcurl's own chain check is off because of a pin.
        SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
        SSL_CTX_set_cert_verify_callback(ctx, &Impl::verifyCertificate, arg);
        return CURLE_OK;
    }

    // --- callbacks

    static int debugCallback(CURL*, curl_infotype type, char* data, size_t size, void* arg)
    {
        static_cast<Impl*>(arg)->onDebug(type, data, size);
        return 0;
    }

    static int xferinfo(void* arg, curl_off_t dltotal, curl_off_t dlnow, curl_off_t, curl_off_t ulnow)
    {
        auto* d = static_cast<Impl*>(arg);
        if (d->aborted.load())
            return 1;
        if (d->kind == 0)
            return 0;
        qint64 done;
        if (d->kind == FtpComponent::Download) {
            done = d->start + d->written;
            if (dltotal > 0)
                d->total = d->start + qint64(dltotal);
            (void)dlnow;
        } else {
            done = d->start + qint64(ulnow);
        }
        if (d->offset)
            *d->offset = done;
        if (d->sinceEvent.isValid() && d->sinceEvent.elapsed() < 10)
            return 0;
        d->sinceEvent.start();
        d->emitProgress(done, d->total);
        return d->aborted.load() || d->callbackError ? 1 : 0;
    }

    void emitProgress(qint64 done, qint64 totalBytes)
    {
        if (!q->progress || callbackError)
            return;
        try {
            q->progress(kind, done, totalBytes);
        } catch (...) {
            callbackError = std::current_exception();
        }
    }

    static size_t discard(char*, size_t size, size_t count, void*) { return size * count; }

    static size_t writeFile(char* data, size_t size, size_t count, void* arg)
    {
        auto* d = static_cast<Impl*>(arg);
        const qint64 n = qint64(size * count);
        if (d->truncatePending) {
            // The old content goes with the first byte that arrives, so a
            // download that fails at once leaves the local file alone.
            if (!d->file->resize(d->start) || !d->file->seek(d->start)) {
                d->localError = d->file->errorString();
                return 0;
            }
            d->truncatePending = false;
        }
        if (d->file->write(data, n) != n) {
            d->localError = d->file->errorString();
            return 0;
        }
        d->written += n;
        return size_t(n);
    }

    static size_t writeListing(char* data, size_t size, size_t count, void* arg)
    {
        auto* d = static_cast<Impl*>(arg);
        const qint64 n = qint64(size * count);
        if (d->sink->size() + n > kMaxListing) {
            d->localError = fctTranslate(QStringLiteral("Das Verzeichnis des FTP-Servers ist zu groß."));
            return 0;
        }
        d->sink->append(data, n);
        return size_t(n);
    }

    static size_t readFile(char* buffer, size_t size, size_t count, void* arg)
    {
        auto* d = static_cast<Impl*>(arg);
        const qint64 n = d->file->read(buffer, qint64(size * count));
        if (n < 0) {
            d->localError = d->file->errorString();
            return CURL_READFUNC_ABORT;
        }
        return size_t(n);
    }

    static int seekFile(void* arg, curl_off_t offset, int origin)
    {
        auto* d = static_cast<Impl*>(arg);
        if (origin != SEEK_SET || offset < 0 || !d->file->seek(qint64(offset)))
            return CURL_SEEKFUNC_FAIL;
        return CURL_SEEKFUNC_OK;
    }

    // --- paths and URLs

    static void checkName(const QString& name)
    {
        for (QChar c : name)
            if (c == u'\r' || c == u'\n' || c == QChar(0))
                throw QvError(QvErr::BadFileName,
                              fctTranslate(QStringLiteral("Ungültiger Name für den FTP-Server: %1"),
                                           {QString(name).replace(u'\r', u' ').replace(u'\n', u' ')}));
    }

    // An absolute path, "/" separated, "." and ".." resolved.
    QString resolve(const QString& name) const
    {
        checkName(name);
        const QString full = name.startsWith(u'/') ? name : cwd + u'/' + name;
        QStringList parts;
        for (const QString& part : full.split(u'/', Qt::SkipEmptyParts)) {
            if (part == u".")
                continue;
            if (part == u"..") {
                if (!parts.isEmpty())
                    parts.removeLast();
                continue;
            }
            parts.append(part);
        }
        return u'/' + parts.join(u'/');
    }

    // libcurl takes the path of the URL relative to the log-in folder; the
    // first segment "%2F" makes it absolute. Every other byte outside the
    // unreserved set is percent-encoded, so "#", "?", "%" and blanks stay
    // part of the name.
    QByteArray url(const QString& absolutePath, bool directory) const
    {
        QByteArray result = baseUrl + "%2F";
        const QStringList parts = absolutePath.split(u'/', Qt::SkipEmptyParts);
        for (qsizetype i = 0; i < parts.size(); ++i) {
            if (i > 0)
                result += '/';
            result += QUrl::toPercentEncoding(parts[i]);
        }
        if (directory && !parts.isEmpty())
            result += '/';
        return result;
    }

    // The path as the server sees it in a command.
    QByteArray wire(const QString& absolutePath) const { return absolutePath.toUtf8(); }

    // --- performing

    void prepare(const QByteArray& address)
    {
        curl_easy_reset(curl);  // keeps the connection and the TLS sessions
        exchanges.clear();
        errorBuffer[0] = 0;
        kind = 0;
        start = total = written = 0;
        offset = nullptr;
        file = nullptr;
        truncatePending = false;
        sink = nullptr;
        localError.clear();
        callbackError = nullptr;
        sinceEvent.invalidate();
        {
            std::lock_guard lock(certLock);
            certUntrusted = certChanged = false;
        }

        curl_easy_setopt(curl, CURLOPT_URL, address.constData());
        curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "ftp");
        curl_easy_setopt(curl, CURLOPT_USERNAME, user.toUtf8().constData());
        curl_easy_setopt(curl, CURLOPT_PASSWORD, password.toUtf8().constData());
        if (!account.isEmpty())
            curl_easy_setopt(curl, CURLOPT_FTP_ACCOUNT, account.toUtf8().constData());
        curl_easy_setopt(curl, CURLOPT_FTP_FILEMETHOD, long(CURLFTPMETHOD_NOCWD));
        curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errorBuffer);
        curl_easy_setopt(curl, CURLOPT_TCP_KEEPALIVE, 1L);
        curl_easy_setopt(curl, CURLOPT_MAXCONNECTS, 1L);  // one control connection
        // Nothing of a request without a body of its own ends up anywhere.
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &Impl::discard);
        // libcurl makes header lines ("Content-Length: …") of a size query:
        // they are not for standard output.
        curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, &Impl::discard);
        curl_easy_setopt(curl, CURLOPT_HEADERDATA, nullptr);

        const long timeout = connectTimeout > 0 ? connectTimeout : 30000;
        curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, timeout);
        curl_easy_setopt(curl, CURLOPT_SERVER_RESPONSE_TIMEOUT, (timeout + 999) / 1000);
        curl_easy_setopt(curl, CURLOPT_ACCEPTTIMEOUT_MS, timeout);
        curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
        curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, stallSeconds > 0 ? stallSeconds : 60L);

        if (!passive && !(securityMode != 0 && activeTlsBroken()))
            curl_easy_setopt(curl, CURLOPT_FTPPORT, "-");
        curl_easy_setopt(curl, CURLOPT_FTP_SKIP_PASV_IP, 1L);
        curl_easy_setopt(curl, CURLOPT_FTP_USE_EPSV, 0L);

        if (securityMode != 0) {
            curl_easy_setopt(curl, CURLOPT_USE_SSL, long(CURLUSESSL_ALL));
            curl_easy_setopt(curl, CURLOPT_FTPSSLAUTH, long(CURLFTPAUTH_TLS));
            // A pinned certificate is checked by verifyCertificate alone:
            // the exact certificate is trusted, so its issuer and names
            // do not matter. Without a pin, libcurl checks chain and name.
            const long verify = pinned.isEmpty() ? 1L : 0L;
            curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, verify);
            curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, verify ? 2L : 0L);
            curl_easy_setopt(curl, CURLOPT_SSL_CTX_FUNCTION, &Impl::sslContext);
            curl_easy_setopt(curl, CURLOPT_SSL_CTX_DATA, this);
        }

        // The transcript of the control connection comes through the debug
        // callback; nothing is written to standard error.
        curl_easy_setopt(curl, CURLOPT_VERBOSE, 1L);
        curl_easy_setopt(curl, CURLOPT_DEBUGFUNCTION, &Impl::debugCallback);
        curl_easy_setopt(curl, CURLOPT_DEBUGDATA, this);
        curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &Impl::xferinfo);
        curl_easy_setopt(curl, CURLOPT_XFERINFODATA, this);
    }

    // Runs the prepared request. quotes: commands sent after the log-in,
    // their failures left to the caller (checkReply).
    CURLcode perform(const QList<QByteArray>& quotes = {})
    {
        curl_slist* list = nullptr;
        for (const QByteArray& quote : quotes)
            list = curl_slist_append(list, ("*" + quote).constData());
        if (list)
            curl_easy_setopt(curl, CURLOPT_QUOTE, list);
        const CURLcode rc = run();
        curl_easy_setopt(curl, CURLOPT_QUOTE, nullptr);
        curl_slist_free_all(list);
        if (callbackError)
            std::rethrow_exception(callbackError);
        return rc;
    }

    // curl_easy_perform with a loop of our own. libcurl 7.88 sometimes reads
    // the reply to PASV/EPSV and then waits for its default second before it
    // opens the data connection, as no socket or timer is left to wake it:
    // a second lost for every file. Here nobody waits longer than a
    // millisecond without asking libcurl again.
    CURLcode run()
    {
        if (!multi) {
            multi = curl_multi_init();
            if (!multi)
                return CURLE_OUT_OF_MEMORY;
            curl_multi_setopt(multi, CURLMOPT_MAXCONNECTS, 1L);
        }
        if (curl_multi_add_handle(multi, curl) != CURLM_OK)
            return CURLE_FAILED_INIT;
        CURLcode result = CURLE_OK;
        bool done = false;
        bool lookedAgain = false;
        while (!done) {
            int running = 0;
            const CURLMcode mc = curl_multi_perform(multi, &running);
            if (mc != CURLM_OK) {
                result = CURLE_FAILED_INIT;
                break;
            }
            int queued = 0;
            while (CURLMsg* msg = curl_multi_info_read(multi, &queued)) {
                if (msg->msg == CURLMSG_DONE && msg->easy_handle == curl) {
                    result = msg->data.result;
                    done = true;
                }
            }
            if (done || running == 0) {
                done = true;
                break;
            }
            long timeout = -1;
            curl_multi_timeout(multi, &timeout);
            if (timeout < 0 || timeout > 1)
                timeout = 1;
            if (timeout > 0) {
                // After a round that got something done, libcurl is asked
                // once more at once before anybody waits: the data
                // connection after PASV is opened in that round, where a
                // wait of even a millisecond per file adds up over a site.
                int events = 0;
                curl_multi_poll(multi, nullptr, 0, lookedAgain ? int(timeout) : 0, &events);
                lookedAgain = !lookedAgain && events == 0;
            }
        }
        controlSocket = CURL_SOCKET_BAD;
        if (curl_easy_getinfo(curl, CURLINFO_ACTIVESOCKET, &controlSocket) != CURLE_OK)
            controlSocket = CURL_SOCKET_BAD;
        curl_multi_remove_handle(multi, curl);
        return result;
    }

    // The reply to command must have one of the accepted first digits.
    void checkReply(const QByteArray& command, const char* acceptedFirstDigits)
    {
        const Exchange* e = replyTo(command);
        if (!e || !e->done)
            fail(CURLE_GOT_NOTHING, false);
        const char first = char('0' + e->code / 100);
        if (!strchr(acceptedFirstDigits, first))
            failReply(*e);
    }

    [[noreturn]] void failReply(const Exchange& e)
    {
        if (e.code == 421) {
            state = 3;
            throw QvError(ErrConnAborted, QString::fromUtf8(e.lastLine()), QStringLiteral("FtpComponent"));
        }
        long number = e.code;
        if (e.code == 530)
            number = ErrLogin;
        throw QvError(number, QString::fromUtf8(e.lastLine()), QStringLiteral("FtpComponent"));
    }

    QString curlText(CURLcode rc) const
    {
        // libcurl 7.88 keeps the first message of a transfer, and in active
        // mode that is a meaningless "sa_addr inet_ntop() failed".
        const QString buffered = QString::fromUtf8(errorBuffer);
        if (buffered.isEmpty() || buffered.contains(QStringLiteral("inet_ntop")))
            return QString::fromUtf8(curl_easy_strerror(rc));
        return buffered;
    }

    // Raises the error of a failed perform. loggingIn: the failure belongs to
    // the log-in (the state stays 0).
    [[noreturn]] void fail(CURLcode rc, bool loggingIn)
    {
        const QString source = QStringLiteral("FtpComponent");
        const Exchange* negative = lastNegative();
        auto lost = [&](long number, const QString& text) -> QvError {
            state = loggingIn ? 0 : 3;
            return QvError(number, text, source);
        };

        if (rc == CURLE_ABORTED_BY_CALLBACK && aborted.load())
            throw QvError(ErrInterrupted, fctTranslate(QStringLiteral("Die FTP-Operation wurde abgebrochen.")),
                          source);
        if (!localError.isEmpty())
            throw QvError(QvErr::Generic, localError, source);

        bool untrusted = false, changed = false;
        QByteArray fingerprint;
        {
            std::lock_guard lock(certLock);
            untrusted = certUntrusted;
            changed = certChanged;
            fingerprint = certFingerprint;
        }
        if (changed)
            throw lost(ErrCertificate,
                       fctTranslate(QStringLiteral("Das Zertifikat des FTP-Servers hat sich geändert (SHA-256: %1). "
                                                   "Die Verbindung wurde abgelehnt."),
                                    {QString::fromLatin1(fingerprint)}));
        if (untrusted || rc == CURLE_PEER_FAILED_VERIFICATION)
            throw lost(ErrCertificate,
                       fctTranslate(QStringLiteral("Das Zertifikat des FTP-Servers ist nicht vertrauenswürdig "
                                                   "(SHA-256: %1)."),
                                    {QString::fromLatin1(fingerprint)}));

        if (negative && negative->code == 421)
            throw lost(ErrConnAborted, QString::fromUtf8(negative->lastLine()));

        switch (rc) {
        case CURLE_LOGIN_DENIED:
        case CURLE_FTP_WEIRD_PASS_REPLY:
            state = loggingIn ? 0 : 3;
            throw QvError(ErrLogin,
                          negative ? QString::fromUtf8(negative->lastLine())
                                   : fctTranslate(QStringLiteral("Die Anmeldung am FTP-Server wurde abgelehnt.")),
                          source);
        case CURLE_COULDNT_RESOLVE_HOST:
            throw lost(ErrHostNotFound,
                       fctTranslate(QStringLiteral("Der FTP-Server %1 wurde nicht gefunden."), {host}));
        case CURLE_COULDNT_CONNECT:
            throw lost(ErrTimedOut, fctTranslate(QStringLiteral("Die Verbindung zum FTP-Server %1 wurde abgelehnt "
                                                                "oder ist nicht möglich."),
                                                 {host}) + u' ' + u'(' + curlText(rc) + u')');
        case CURLE_OPERATION_TIMEDOUT:
        case CURLE_FTP_ACCEPT_TIMEOUT:
            throw lost(ErrTimedOut,
                       fctTranslate(QStringLiteral("Zeitüberschreitung bei der Verbindung zum FTP-Server %1."), {host})
                           + u' ' + u'(' + curlText(rc) + u')');
        case CURLE_SEND_ERROR:
        case CURLE_RECV_ERROR:
        case CURLE_GOT_NOTHING:
            throw lost(ErrConnReset, fctTranslate(QStringLiteral("Die Verbindung zum FTP-Server wurde unterbrochen."))
                                         + u' ' + u'(' + curlText(rc) + u')');
        case CURLE_PARTIAL_FILE:
        case CURLE_FTP_WEIRD_SERVER_REPLY:
        case CURLE_FTP_WEIRD_PASV_REPLY:
        case CURLE_FTP_CANT_GET_HOST:
        case CURLE_FTP_PORT_FAILED:
        case CURLE_FTP_ACCEPT_FAILED:
            throw lost(ErrConnAborted, fctTranslate(QStringLiteral("Die Verbindung zum FTP-Server wurde unterbrochen."))
                                           + u' ' + u'(' + curlText(rc) + u')');
        case CURLE_USE_SSL_FAILED:
            throw lost(ErrTlsFailed, fctTranslate(QStringLiteral("Der FTP-Server unterstützt keine verschlüsselte "
                                                                 "Verbindung (AUTH TLS).")));
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_SSL_CACERT_BADFILE:
        case CURLE_SSL_CERTPROBLEM:
        case CURLE_SSL_CIPHER:
        case CURLE_SSL_SHUTDOWN_FAILED:
            throw lost(ErrTlsFailed,
                       fctTranslate(QStringLiteral("Die verschlüsselte Verbindung zum FTP-Server ist fehlgeschlagen: %1"),
                                    {curlText(rc)}));
        default:
            break;
        }
        if (negative) {
            if (loggingIn)
                throw QvError(ErrLogin, QString::fromUtf8(negative->lastLine()), source);
            failReply(*negative);
        }
        throw QvError(QvErr::Generic, fctTranslate(QStringLiteral("FTP-Fehler: %1"), {curlText(rc)}), source);
    }

    void requireLogin() const
    {
        if (state.load() != 5 || !curl)
            throw QvError(ErrNotLoggedIn, fctTranslate(QStringLiteral("Nicht mit dem FTP-Server verbunden.")),
                          QStringLiteral("FtpComponent"));
    }

    // Logged in, on an open control connection.
    void requireSession()
    {
        requireLogin();
        ensureSession();
    }

    // Commands without a data transfer, on the open control connection.
    void quoteOnly(const QList<QByteArray>& commands)
    {
        prepare(url(QStringLiteral("/"), true));
        curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
        const CURLcode rc = perform(commands);
        if (rc != CURLE_OK)
            fail(rc, false);
    }

    // The size of a remote file, -1 when the server gives none.
    qint64 remoteSize(const QString& path)
    {
        prepare(url(path, false));
        curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
        const CURLcode rc = perform();
        if (rc == CURLE_REMOTE_FILE_NOT_FOUND || rc == CURLE_FTP_COULDNT_RETR_FILE)
            return -1;
        if (rc != CURLE_OK)
            fail(rc, false);
        curl_off_t length = -1;
        curl_easy_getinfo(curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
        return length;
    }

    // Log-in on a new control connection (libcurl connects, sends USER,
    // PASS and PWD), then FEAT and the options the server offers.
    // startDirectory: take the server's start folder as the current one.
    void openSession(bool startDirectory)
    {
        prepare(url(QStringLiteral("/"), true));
        curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
        CURLcode rc = perform({"FEAT"});
        if (rc != CURLE_OK)
            fail(rc, startDirectory);
        const char* entry = nullptr;
        curl_easy_getinfo(curl, CURLINFO_FTP_ENTRY_PATH, &entry);
        QString start = entry ? QString::fromUtf8(entry) : QString();
        utf8 = mlst = false;
        bool restStream = false;
        if (const Exchange* feat = replyTo("FEAT"); feat && feat->code / 100 == 2) {
            for (const QByteArray& line : feat->lines) {
                if (!line.startsWith(' '))
                    continue;
                const QByteArray feature = line.trimmed().toUpper();
                if (feature == "UTF8")
                    utf8 = true;
                else if (feature.startsWith("MLST"))
                    mlst = true;
                else if (feature.startsWith("REST STREAM"))
                    restStream = true;
            }
        }
        QList<QByteArray> setup;
        if (utf8)
            setup << "OPTS UTF8 ON";
        if (!restStream)
            setup << "REST 0";
        if (!setup.isEmpty()) {
            prepare(url(QStringLiteral("/"), true));
            curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
            rc = perform(setup);
            if (rc != CURLE_OK)
                fail(rc, startDirectory);
            if (!restStream) {
                const Exchange* rest = replyTo("REST 0");
                restStream = rest && rest->code == 350;
            }
        }
        canResume = restStream;
        if (startDirectory)
            cwd = resolve(start.startsWith(u'/') ? start : u'/' + start);
    }

    // Before an operation of a logged-in component: libcurl closes the
    // control connection after an abort and after some errors, and the
    // server may have closed it while it was idle. libcurl would then log
    // in again on its own, without FEAT and "OPTS UTF8 ON"; so the session
    // is opened again here. A failure leaves the state "lost".
    void ensureSession()
    {
        const curl_socket_t socket = multi ? controlSocket : CURL_SOCKET_BAD;
        bool alive = socket != CURL_SOCKET_BAD;
        if (alive) {
            char byte;
            const ssize_t n = ::recv(socket, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
            if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR))
                alive = false;  // closed by the server
            else if (n > 0 && securityMode == 0)
                alive = false;  // an unasked reply: "421" before closing
        }
        if (alive)
            return;
        try {
            openSession(false);
        } catch (const QvError& e) {
            if (e.number() != ErrInterrupted)
                state = 3;
            throw;
        }
    }

    void dropHandle()
    {
        if (curl) {
            curl_easy_cleanup(curl);
            curl = nullptr;
        }
        if (multi) {
            curl_multi_cleanup(multi);  // closes the connection (QUIT when it is open)
            multi = nullptr;
        }
        controlSocket = CURL_SOCKET_BAD;
    }
};

namespace {
// One operation at a time: a second caller gets 12011.
class OperationGuard {
public:
    OperationGuard(std::mutex& m, std::atomic<bool>& busy, std::atomic<bool>& aborted) : m_(m), busy_(busy)
    {
        if (!m_.try_lock())
            throw QvError(ErrBusy, fctTranslate(QStringLiteral("Es läuft bereits eine FTP-Operation.")),
                          QStringLiteral("FtpComponent"));
        busy_ = true;
        aborted = false;
    }
    ~OperationGuard()
    {
        busy_ = false;
        m_.unlock();
    }
    OperationGuard(const OperationGuard&) = delete;
    OperationGuard& operator=(const OperationGuard&) = delete;

private:
    std::mutex& m_;
    std::atomic<bool>& busy_;
};
}  // namespace

#define FTP_OPERATION                                           \
    OperationGuard guard(d->operation, d->busy, d->aborted);    \
    d->connectTimeout = connectTimeout;                         \
    d->stallSeconds = stallSeconds;                             \
    d->transferType = transferType;                             \
    d->passive = passive;

FtpComponent::FtpComponent() : d(std::make_unique<Impl>())
{
    globalInit();
    d->q = this;
}

FtpComponent::~FtpComponent()
{
    std::lock_guard lock(d->operation);
    d->dropHandle();
}

bool FtpComponent::busy() const { return d->busy.load(); }
int FtpComponent::state() const { return d->state.load(); }
bool FtpComponent::canResume() const { return d->canResume.load(); }

QByteArray FtpComponent::certificateFingerprint() const
{
    std::lock_guard lock(d->certLock);
    return d->certFingerprint;
}

QString FtpComponent::certificateSubject() const
{
    std::lock_guard lock(d->certLock);
    return d->certSubject;
}

void FtpComponent::login(const QString& host, const QString& user, const QString& password)
{
    login(host, user, password, QString(), 0);
}

void FtpComponent::login(const QString& host, const QString& user, const QString& password,
                         const QString& account, int port)
{
    FTP_OPERATION
    // A new handle: no connection and no TLS session of an earlier log-in
    // (with other settings or another pinned certificate) is reused.
    d->dropHandle();
    d->state = 0;
    d->canResume = false;
    d->utf8 = d->mlst = false;
    d->cwd.clear();
    {
        std::lock_guard lock(d->certLock);
        d->certFingerprint.clear();
        d->certSubject.clear();
    }

    QString name = host.trimmed();
    int portNumber = port;
    if (portNumber <= 0) {
        portNumber = 21;
        // "host:port" or "[IPv6]:port"; a bare IPv6 address has no port.
        const qsizetype colon = name.lastIndexOf(u':');
        const bool bracketed = name.startsWith(u'[') && colon > 0 && name.at(colon - 1) == u']';
        if (colon > 0 && (name.count(u':') == 1 || bracketed)) {
            bool ok = false;
            const int p = name.mid(colon + 1).toInt(&ok);
            if (ok && p > 0 && p < 65536) {
                portNumber = p;
                name.truncate(colon);
            }
        }
    }
    if (name.startsWith(u'[') && name.endsWith(u']'))
        name = name.mid(1, name.size() - 2);
    static const QRegularExpression badHost(QStringLiteral("[\\s/\\\\@?#%\\[\\]\\x00-\\x1f]"));
    if (name.isEmpty() || name.contains(badHost) || portNumber > 65535)
        throw QvError(ErrHostNotFound, fctTranslate(QStringLiteral("Der FTP-Server %1 wurde nicht gefunden."), {host}),
                      QStringLiteral("FtpComponent"));
    const QString urlHost = name.contains(u':') ? u'[' + name + u']' : name;

    d->host = name;
    d->port = portNumber;
    d->user = user;
    d->password = password;
    d->account = account;
    d->securityMode = securityMode;
    d->pinned = trustedFingerprint.toLower();
    d->pinned.replace(":", "");
    d->baseUrl = "ftp://" + QUrl::toAce(urlHost) + ':' + QByteArray::number(portNumber) + '/';
    if (QUrl::toAce(urlHost).isEmpty())
        d->baseUrl = "ftp://" + urlHost.toUtf8() + ':' + QByteArray::number(portNumber) + '/';

    d->curl = curl_easy_init();
    if (!d->curl)
        throw QvError(QvErr::Generic, fctTranslate(QStringLiteral("FTP-Fehler: %1"), {QStringLiteral("curl_easy_init")}),
                      QStringLiteral("FtpComponent"));

    try {
        d->openSession(true);
        d->state = 5;
    } catch (...) {
        d->state = 0;
        d->dropHandle();
        throw;
    }
}

void FtpComponent::logout()
{
    FTP_OPERATION
    d->dropHandle();
    d->state = 0;
    d->cwd.clear();
}

void FtpComponent::abort()
{
    d->aborted = true;
}

void FtpComponent::reset()
{
    // The aborted transfer's connection was closed by libcurl; the next
    // operation opens a new one with the same log-in.
    d->aborted = false;
}

QString FtpComponent::currentDirectory()
{
    FTP_OPERATION
    d->requireLogin();
    return d->cwd;
}

void FtpComponent::setCurrentDirectory(const QString& directory)
{
    FTP_OPERATION
    d->requireSession();
    const QString path = d->resolve(directory);
    // Transfers name absolute paths: going back to the root the session is
    // already in costs a round trip and tells nothing.
    if (path == QLatin1String("/") && d->cwd == path)
        return;
    const QByteArray command = "CWD " + d->wire(path);
    d->quoteOnly({command});
    d->checkReply(command, "2");
    d->cwd = path;
}

QList<FtpListEntry> FtpComponent::list(const QString& pattern)
{
    FTP_OPERATION
    d->requireSession();
    QString directory = d->cwd;
    QString namePattern;
    if (!pattern.isEmpty()) {
        const QString path = d->resolve(pattern);
        const qsizetype slash = path.lastIndexOf(u'/');
        directory = slash <= 0 ? QStringLiteral("/") : path.left(slash);
        namePattern = path.mid(slash + 1);
    }

    // The Unix listing asks for hidden entries too ("LIST -a"): servers
    // such as vsftpd leave ".htaccess" and the like out otherwise. A
    // server that takes "-a" for a name and refuses gets a plain "LIST".
    bool allEntries = true;
    auto listWith = [&](bool mlsd, QByteArray* body) -> CURLcode {
        body->clear();
        d->prepare(d->url(directory, true));
        curl_easy_setopt(d->curl, CURLOPT_CUSTOMREQUEST, mlsd ? "MLSD" : allEntries ? "LIST -a" : "LIST");
        curl_easy_setopt(d->curl, CURLOPT_WRITEFUNCTION, &Impl::writeListing);
        curl_easy_setopt(d->curl, CURLOPT_WRITEDATA, d.get());
        d->sink = body;
        return d->perform();
    };

    QByteArray body;
    bool mlsd = d->mlst;
    CURLcode rc = listWith(mlsd, &body);
    if (rc != CURLE_OK && mlsd && d->localError.isEmpty() && !d->aborted) {
        // A server that announces MLST but refuses MLSD: the Unix listing.
        const Exchange* e = d->replyTo("MLSD " + d->wire(directory));
        if (e && (e->code == 500 || e->code == 501 || e->code == 502 || e->code == 504)) {
            mlsd = false;
            rc = listWith(false, &body);
        }
    }
    if (rc != CURLE_OK && !mlsd && d->localError.isEmpty() && !d->aborted) {
        const Exchange* e = d->replyTo("LIST -a " + d->wire(directory));
        if (!e)
            e = d->replyTo("LIST -a");
        if (e && e->code >= 500 && e->code < 600) {
            allEntries = false;
            rc = listWith(false, &body);
        }
    }
    if (rc != CURLE_OK)
        d->fail(rc, false);

    QList<FtpListEntry> entries = ParseFtpListing(body, mlsd);
    if (!namePattern.isEmpty()) {
        QList<FtpListEntry> matching;
        for (const FtpListEntry& e : entries)
            if (wildcardMatch(namePattern, e.Name))
                matching.append(e);
        entries = matching;
    }
    return entries;
}

void FtpComponent::upload(const QString& remoteName, const QString& localFile, qint64& offset)
{
    FTP_OPERATION
    d->requireSession();
    const QString path = d->resolve(remoteName);
    QFile file(localFile);
    if (!file.open(QIODevice::ReadOnly))
        throw QvError(QvErr::Generic,
                      fctTranslate(QStringLiteral("Die Datei %1 kann nicht gelesen werden: %2"),
                                   {localFile, file.errorString()}),
                      QStringLiteral("FtpComponent"));
    const qint64 size = file.size();

    // A resumed upload continues after what the server really holds: bytes
    // that were on their way when the connection broke never arrived, so
    // the offset of the progress can be ahead of the remote file.
    qint64 start = 0;
    if (offset > 0) {
        const qint64 remote = d->remoteSize(path);
        if (remote > 0 && remote <= size)
            start = remote;
    }
    offset = start;

    d->prepare(d->url(path, false));
    d->file = &file;
    d->kind = Upload;
    d->start = start;
    d->total = size;
    d->offset = &offset;
    curl_easy_setopt(d->curl, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(d->curl, CURLOPT_READFUNCTION, &Impl::readFile);
    curl_easy_setopt(d->curl, CURLOPT_READDATA, d.get());
    curl_easy_setopt(d->curl, CURLOPT_SEEKFUNCTION, &Impl::seekFile);
    curl_easy_setopt(d->curl, CURLOPT_SEEKDATA, d.get());
    curl_easy_setopt(d->curl, CURLOPT_INFILESIZE_LARGE, curl_off_t(size));
    if (start > 0)
        curl_easy_setopt(d->curl, CURLOPT_RESUME_FROM_LARGE, curl_off_t(start));
    if (transferType == 0)
        curl_easy_setopt(d->curl, CURLOPT_TRANSFERTEXT, 1L);
    const CURLcode rc = d->perform();
    if (rc != CURLE_OK)
        d->fail(rc, false);
    if (d->callbackError)
        std::rethrow_exception(d->callbackError);
    if (transferType != 0) {
        // The server's "transfer complete" is not taken on trust: a TLS
        // data connection can lose its tail when the server still had
        // something to say as the client closed (a TLS 1.3 session ticket
        // makes the closing side reset the connection). What the server
        // holds must be the whole file; else the caller resumes.
        const qint64 remote = d->remoteSize(path);
        d->kind = Upload;  // the size query is no transfer of its own
        d->total = size;
        if (remote >= 0 && remote != size) {
            offset = qMin(remote, size);
            throw QvError(ErrConnAborted,
                          fctTranslate(QStringLiteral("Die Datei %1 wurde nicht vollständig übertragen (%2 von %3 "
                                                      "Bytes)."),
                                       {path, QString::number(remote), QString::number(size)}),
                          QStringLiteral("FtpComponent"));
        }
    }
    offset = size;
    d->emitProgress(size, size);
    if (d->callbackError)
        std::rethrow_exception(d->callbackError);
}

void FtpComponent::download(const QString& remoteName, const QString& localFile, qint64& offset)
{
    FTP_OPERATION
    d->requireSession();
    const QString path = d->resolve(remoteName);
    QFile file(localFile);
    qint64 start = 0;
    bool opened;
    bool truncate = false;
    if (offset > 0 && file.exists()) {
        // Continue after the bytes that reached the file.
        start = qMin(offset, file.size());
        opened = file.open(QIODevice::ReadWrite) && file.resize(start) && file.seek(start);
    } else {
        opened = file.open(QIODevice::ReadWrite);  // emptied when data arrives
        truncate = true;
    }
    if (!opened)
        throw QvError(QvErr::Generic,
                      fctTranslate(QStringLiteral("Die Datei %1 kann nicht geschrieben werden: %2"),
                                   {localFile, file.errorString()}),
                      QStringLiteral("FtpComponent"));
    offset = start;

    auto attempt = [&]() -> CURLcode {
        d->prepare(d->url(path, false));
        d->file = &file;
        d->kind = Download;
        d->start = start;
        d->offset = &offset;
        d->truncatePending = truncate;
        curl_easy_setopt(d->curl, CURLOPT_WRITEFUNCTION, &Impl::writeFile);
        curl_easy_setopt(d->curl, CURLOPT_WRITEDATA, d.get());
        if (!sizeBeforeDownload && start == 0)
            curl_easy_setopt(d->curl, CURLOPT_IGNORE_CONTENT_LENGTH, 1L);
        if (start > 0)
            curl_easy_setopt(d->curl, CURLOPT_RESUME_FROM_LARGE, curl_off_t(start));
        if (transferType == 0)
            curl_easy_setopt(d->curl, CURLOPT_TRANSFERTEXT, 1L);
        return d->perform();
    };
    CURLcode rc = attempt();
    if (rc == CURLE_BAD_DOWNLOAD_RESUME && start > 0) {
        // The remote file is now shorter than the part we hold: start over.
        start = 0;
        truncate = true;
        rc = attempt();
    }
    if (rc == CURLE_OK && d->truncatePending && !(file.resize(start) && file.seek(start)))
        rc = CURLE_WRITE_ERROR;  // an empty remote file empties the local one
    const bool flushed = file.flush();
    offset = start + d->written;
    if (rc != CURLE_OK) {
        if (d->localError.isEmpty() && rc == CURLE_WRITE_ERROR)
            d->localError = file.errorString();
        d->fail(rc, false);
    }
    if (!flushed)
        throw QvError(QvErr::Generic,
                      fctTranslate(QStringLiteral("Die Datei %1 kann nicht geschrieben werden: %2"),
                                   {localFile, file.errorString()}),
                      QStringLiteral("FtpComponent"));
    file.close();
    d->emitProgress(offset, offset);
    if (d->callbackError)
        std::rethrow_exception(d->callbackError);
}

qint64 FtpComponent::size(const QString& remoteName)
{
    FTP_OPERATION
    d->requireSession();
    return d->remoteSize(d->resolve(remoteName));
}

void FtpComponent::deleteFile(const QString& remoteName)
{
    FTP_OPERATION
    d->requireSession();
    const QByteArray command = "DELE " + d->wire(d->resolve(remoteName));
    d->quoteOnly({command});
    d->checkReply(command, "2");
}

void FtpComponent::rename(const QString& oldName, const QString& newName)
{
    FTP_OPERATION
    d->requireSession();
    const QByteArray from = "RNFR " + d->wire(d->resolve(oldName));
    const QByteArray to = "RNTO " + d->wire(d->resolve(newName));
    d->quoteOnly({from, to});
    d->checkReply(from, "3");
    d->checkReply(to, "2");
}

void FtpComponent::makeDirectory(const QString& name)
{
    FTP_OPERATION
    d->requireSession();
    const QByteArray command = "MKD " + d->wire(d->resolve(name));
    d->quoteOnly({command});
    d->checkReply(command, "2");
}

void FtpComponent::removeDirectory(const QString& name)
{
    FTP_OPERATION
    d->requireSession();
    const QByteArray command = "RMD " + d->wire(d->resolve(name));
    d->quoteOnly({command});
    d->checkReply(command, "2");
}

QString FtpComponent::command(const QString& raw)
{
    FTP_OPERATION
    d->requireSession();
    Impl::checkName(raw);
    const QByteArray command = raw.trimmed().toUtf8();
    d->quoteOnly({command});
    d->checkReply(command, "123");
    return d->replyTo(command)->text();
}
