/*
 * HttpProbe checks one host: ProbeUrl reduces the entry to an http URL, and libcurl sends an empty
 * POST that ends as soon as the first reply byte arrives. WebCheck runs the probe on a worker
 * thread and keeps its outcome in Shared, which the thread and the caller reach under one mutex,
 * so the caller sees the result of an earlier probe. Each started probe takes the next entry of
 * PingAddress, wrapping to the first. The free fctCheckWebConnection uses one instance that lives
 * until the process exits.
 */
#include "scheduler/WebCheck.h"

#include "core/SettingsTable.h"

#include <QRegularExpression>
#include <QStringList>
#include <QUrl>

#include <condition_variable>
#include <mutex>
#include <thread>

#include <curl/curl.h>

namespace {

// A check closer than this to the previous one returns its result.
constexpr qint64 kCheckSpacingMs = 10000;

size_t takeOneByte(char*, size_t size, size_t count, void* userdata)
{
    if (size * count == 0)
        return 0;
    *static_cast<bool*>(userdata) = true;
    // One byte is all the check wants: ending the transfer here makes
    // libcurl report a write error, which is success for us.
    return 0;
}

int cancelCheck(void* clientp, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    const auto* cancel = static_cast<const std::atomic<bool>*>(clientp);
    // A nonzero return makes libcurl abort the transfer, so cancel takes effect at the next
    // progress call; without a flag nothing aborts.
    return (cancel && cancel->load()) ? 1 : 0;
}

}  // namespace

QString ProbeUrl(const QString& entry)
{
    // Only a host and a port: nothing in the setting may turn the probe
    // into a request for another path, scheme or user.
    static const QRegularExpression form(QStringLiteral("^([^:/?#@\\s\\[\\]\\\\]+)(?::([0-9]{1,5}))?$"));
    // E.g. " host:8080 " matches with host "host" and port "8080"; "user@host", "host/path" and
    // "[::1]" fail because the host part excludes @, /, brackets and blanks.
    const QRegularExpressionMatch m = form.match(entry.trimmed());
    if (!m.hasMatch())
        return {};
    const QByteArray ace = QUrl::toAce(m.captured(1));
    static const QRegularExpression hostChars(QStringLiteral("^[A-Za-z0-9]([A-Za-z0-9.-]*[A-Za-z0-9.])?$"));
    if (ace.isEmpty() || !hostChars.match(QString::fromLatin1(ace)).hasMatch())
        return {};
    int port = 80;
    if (!m.captured(2).isEmpty()) {
        // Five digits can exceed the port range, so "99999" and "0" are refused here.
        port = m.captured(2).toInt();
        if (port < 1 || port > 65535)
            return {};
    }
    return QStringLiteral("http://%1:%2/").arg(QString::fromLatin1(ace)).arg(port);
}

bool HttpProbe(const QString& entry, const WebProbeTimeouts& timeouts, const std::atomic<bool>* cancel)
{
    const QString url = ProbeUrl(entry);
    if (url.isEmpty())
        return false;
    static std::once_flag once;
    // curl_global_init is not thread-safe and probes run on worker threads, so it runs once per
    // process.
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    CURL* curl = curl_easy_init();
    if (!curl)
        return false;
    const QByteArray urlBytes = url.toLatin1();
    bool gotByte = false;
    curl_easy_setopt(curl, CURLOPT_URL, urlBytes.constData());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http");
    curl_easy_setopt(curl, CURLOPT_HTTP_VERSION, long(CURL_HTTP_VERSION_1_0));
    curl_easy_setopt(curl, CURLOPT_POST, 1L);
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, "");
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, 0L);
    curl_easy_setopt(curl, CURLOPT_USERAGENT, "QvbX");
    curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/x-www-form-urlencoded");
    headers = curl_slist_append(headers, "Cache-Control: no-cache");
    headers = curl_slist_append(headers, "Pragma: no-cache");
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    // No CURLOPT_PROXY: libcurl then takes the proxy from the environment
    // (http_proxy, no_proxy), which is the system's proxy setting here.
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(curl, CURLOPT_FRESH_CONNECT, 1L);
    curl_easy_setopt(curl, CURLOPT_FORBID_REUSE, 1L);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, long(timeouts.connectMs));
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, long(timeouts.totalMs));
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, takeOneByte);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &gotByte);
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, cancelCheck);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, cancel);
    // Its return code is ignored: takeOneByte ends every reply with a write error, so only gotByte
    // tells success.
    curl_easy_perform(curl);
    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);
    return gotByte && !(cancel && cancel->load());
}

// The worker holds a raw pointer to this heap object, so the destructor must join the worker
// before unique_ptr frees it.
struct WebCheck::Shared {
    mutable std::mutex mutex;
    mutable std::condition_variable finished;
    bool running = false;
    bool result = false;
    std::atomic<bool> cancel{false};
    std::thread worker;
};

WebCheck::WebCheck(std::function<QDateTime()> clock, WebProbe probe)
    : clock_(std::move(clock)), probe_(std::move(probe)), shared_(std::make_unique<Shared>())
{
    if (!clock_)
        clock_ = [] { return QDateTime::currentDateTime(); };
    if (!probe_)
        probe_ = [](const QString& entry, const std::atomic<bool>& cancel) { return HttpProbe(entry, {}, &cancel); };
}

WebCheck::~WebCheck()
{
    shared_->cancel = true;
    if (shared_->worker.joinable())
        shared_->worker.join();
}

bool WebCheck::probing() const
{
    std::lock_guard lock(shared_->mutex);
    return shared_->running;
}

bool WebCheck::waitForProbe(int timeoutMs) const
{
    std::unique_lock lock(shared_->mutex);
    return shared_->finished.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return !shared_->running; });
}

void WebCheck::reapWorker()
{
    // Joining only a finished thread keeps this call from blocking; worker must not be joinable
    // when a new thread is assigned to it, or std::terminate is called.
    if (shared_->worker.joinable() && !probing())
        shared_->worker.join();
}

bool WebCheck::fctCheckWebConnection()
{
    reapWorker();
    bool result;
    {
        std::lock_guard lock(shared_->mutex);
        result = shared_->result;
        if (shared_->running)
            return result;
    }
    const QDateTime now = clock_();
    // qAbs lets a clock set back count too: with the last check at 12:00:00, both 12:00:05 and
    // 11:59:55 return the old result, while 11:00:00 starts a probe.
    if (lastCheck_.isValid() && qAbs(lastCheck_.msecsTo(now)) < kCheckSpacingMs)
        return result;
    lastCheck_ = now;

    const QStringList entries = SettingText(QString(), QStringLiteral("PingAddress")).split(QLatin1Char(','));
    // An empty setting splits into one empty entry; with "a, b" the probes use "a", then "b", then
    // index_ 2 wraps back to "a".
    if (index_ < 0 || index_ >= entries.size())
        index_ = 0;
    const QString entry = entries.at(index_).trimmed();
    ++index_;
    if (entry.isEmpty()) {
        // No host to ask: the request cannot be made.
        std::lock_guard lock(shared_->mutex);
        shared_->result = false;
        return false;
    }

    {
        std::lock_guard lock(shared_->mutex);
        shared_->running = true;
    }
    Shared* shared = shared_.get();
    // The lambda copies probe and entry and touches only Shared, so later changes to the members
    // do not reach the running thread.
    shared_->worker = std::thread([shared, probe = probe_, entry] {
        bool ok = false;
        try {
            ok = probe(entry, shared->cancel);
        } catch (...) {
            ok = false;
        }
        {
            std::lock_guard lock(shared->mutex);
            shared->result = ok;
            shared->running = false;
        }
        shared->finished.notify_all();
    });
    // Answers with the result from before this probe; its own outcome shows on a later call.
    return result;
}

bool fctCheckWebConnection()
{
    // Constructed at the first call; its destructor at process exit cancels and joins a running
    // probe.
    static WebCheck check;
    return check.fctCheckWebConnection();
}
