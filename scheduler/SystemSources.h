#pragma once
// What the scheduler learns from the system about the network and about the
// user's presence.
//
// Network: QNetworkInformation when a backend loads and knows the state;
// otherwise any interface other than the loopback that is up, running and
// has an address.
//
// Idle time: the session's idle time from its idle service on D-Bus
// (org.freedesktop.ScreenSaver, GNOME's Mutter IdleMonitor); without one,
// the idle time of the user's terminals as `w` computes it (the newest
// access time of the user's own ttys listed in utmp). These services count
// moving the mouse as activity too.

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>

// fctIsNetworkAlive: whether a network connection is alive. Cheap enough to
// be asked once a second (the backend is loaded once).
bool fctIsNetworkAlive();

// One network interface as the fallback sees it.
struct NetworkInterfaceState {
    QString name;
    bool up = false;
    bool running = false;
    bool loopback = false;
    int addresses = 0;
};

// The interfaces of this machine (QNetworkInterface).
QList<NetworkInterfaceState> SystemNetworkInterfaces();

// The fallback: an interface other than the loopback that is up, running
// and has at least one address.
bool AnyInterfaceAlive(const QList<NetworkInterfaceState>& interfaces);

// What QNetworkInformation says, as the decision needs it.
enum class NetworkReachability { NoBackend, Unknown, Disconnected, Local, Site, Online };

// The decision of fctIsNetworkAlive: Local, Site and Online are alive,
// Disconnected is not; without a backend or with Unknown the interfaces
// decide.
bool NetworkAliveFrom(NetworkReachability reachability, const QList<NetworkInterfaceState>& interfaces);

// The backend's view now (loads the default backend at the first call).
NetworkReachability SystemNetworkReachability();

// ---- Idle time ----------------------------------------------------------

// The ttys of user sessions (USER_PROCESS entries) in the utmp file, as
// device paths ("/dev/pts/3").
QStringList UtmpTerminals(const QString& utmpFile = QStringLiteral("/var/run/utmp"));

// The idle time of a set of terminals as `w` computes it: now minus the
// newest access time among those devices owned by uid. -1 when none of
// them can be read.
qint64 TerminalIdleMilliseconds(const QStringList& devices, uint uid, qint64 nowMsSinceEpoch);

// The session's idle time from D-Bus in milliseconds; -1 when no idle
// service answers (no session bus, no such service).
qint64 SessionBusIdleMilliseconds();

class IdleWatch {
public:
    struct Sources {
        // Idle time of the session in ms, -1 when unknown.
        std::function<qint64()> sessionIdle;
        // Idle time of the user's terminals in ms, -1 when unknown.
        std::function<qint64()> terminalIdle;
        // A monotonic clock in ms.
        std::function<qint64()> monotonicMs;
    };
    // The system's sources.
    IdleWatch();
    explicit IdleWatch(Sources sources);

    // subStartIdleWatch: counts now as the last activity.
    void start();
    bool started() const { return started_; }

    // fctIdleMilliseconds: milliseconds since the last user activity, at
    // most the time since start(); -1 when no source can tell.
    qint64 fctIdleMilliseconds() const;

private:
    Sources sources_;
    bool started_ = false;
    qint64 startedAt_ = 0;
};
