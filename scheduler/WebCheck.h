#pragma once
// The Internet check of the scheduler (rules of kind 10): an HTTP probe
// against the hosts of the setting PingAddress, one host per check, in turn.
//
// The tick asks once a second on the thread of the user interface, so the
// probe never runs there: a check starts the probe on a worker thread and
// answers with the result of the last probe that finished (false before the
// first one). A new probe starts only when at least 10 seconds lie between
// the previous check and now, in either direction (the clock may be set
// back), and no probe is still running.

#include <QDateTime>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>

// The probe: true when the host answered with at least one byte. Runs on a
// worker thread; it must give up by itself after a few seconds, or soon
// after cancel becomes true.
using WebProbe = std::function<bool(const QString& entry, const std::atomic<bool>& cancel)>;

struct WebProbeTimeouts {
    int connectMs = 4000;
    int totalMs = 8000;
};

// The real probe: HTTP/1.0 POST "/" to entry ("host" for port 80, or
// "host:port"), user agent "QvbX", "Content-Type:
// application/x-www-form-urlencoded", empty body, the environment's proxy,
// no cache; reads at most one byte of the reply. False when the entry is no
// host name, the request cannot be made, the time runs out or *cancel
// becomes true.
bool HttpProbe(const QString& entry, const WebProbeTimeouts& timeouts = {}, const std::atomic<bool>* cancel = nullptr);

// The URL the probe sends to ("http://host:port/"); "" when entry is not a
// plain host name or IPv4 address, optionally with a port from 1 to 65535.
QString ProbeUrl(const QString& entry);

class WebCheck {
public:
    // Defaults: the local wall clock and HttpProbe.
    explicit WebCheck(std::function<QDateTime()> clock = {}, WebProbe probe = {});
    ~WebCheck();  // cancels a running probe and waits for it
    WebCheck(const WebCheck&) = delete;
    WebCheck& operator=(const WebCheck&) = delete;

    // fctCheckWebConnection: the result of the last finished probe; starts
    // the next probe (next entry of PingAddress) when the 10-second rule
    // allows.
    bool fctCheckWebConnection();

    // Index of the entry the next probe uses (before wrapping at the end
    // of the list).
    int nextIndex() const { return index_; }
    // Whether a probe runs now.
    bool probing() const;
    // Waits until no probe runs (tests); false when timeoutMs passed first.
    bool waitForProbe(int timeoutMs) const;

private:
    struct Shared;
    void reapWorker();

    std::function<QDateTime()> clock_;
    WebProbe probe_;
    std::unique_ptr<Shared> shared_;
    int index_ = 0;
    QDateTime lastCheck_;
};

// The process's web check (the scheduler of the background instance uses it).
bool fctCheckWebConnection();
