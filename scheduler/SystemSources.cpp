/*
 * Reports what the scheduler needs from the running system: whether a network is up and how long
 * the user has been idle. Network state comes from Qt's reachability backend when it gives a
 * definite answer, otherwise from the interface list. Idle time is asked first from idle services
 * on the session bus, then taken from access times of the user's terminal devices listed in utmp.
 * IdleWatch combines these sources and caps the result at the time since its own start.
 */
#include "scheduler/SystemSources.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusReply>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QNetworkInformation>
#include <QNetworkInterface>

#include <cstring>

#include <sys/stat.h>
#include <unistd.h>
#include <utmpx.h>

// ---- Network ------------------------------------------------------------

QList<NetworkInterfaceState> SystemNetworkInterfaces()
{
    QList<NetworkInterfaceState> out;
    for (const QNetworkInterface& i : QNetworkInterface::allInterfaces()) {
        NetworkInterfaceState s;
        s.name = i.name();
        const auto flags = i.flags();
        s.up = flags.testFlag(QNetworkInterface::IsUp);
        s.running = flags.testFlag(QNetworkInterface::IsRunning);
        s.loopback = flags.testFlag(QNetworkInterface::IsLoopBack);
        s.addresses = int(i.addressEntries().size());
        out.append(s);
    }
    return out;
}

bool AnyInterfaceAlive(const QList<NetworkInterfaceState>& interfaces)
{
    for (const NetworkInterfaceState& s : interfaces) {
        // Alive means up, running, not loopback and with at least one address; an empty list gives
        // false.
        if (s.up && s.running && !s.loopback && s.addresses > 0)
            return true;
    }
    return false;
}

bool NetworkAliveFrom(NetworkReachability reachability, const QList<NetworkInterfaceState>& interfaces)
{
    switch (reachability) {
    case NetworkReachability::Local:
    case NetworkReachability::Site:
    case NetworkReachability::Online:
        return true;
    case NetworkReachability::Disconnected:
        return false;
    case NetworkReachability::NoBackend:
    // No backend or an unknown state settles nothing, so the interface list decides.
    case NetworkReachability::Unknown:
        break;
    }
    return AnyInterfaceAlive(interfaces);
}

NetworkReachability SystemNetworkReachability()
{
    // Loaded once: the instance lives as long as the application.
    static QNetworkInformation* info = [] {
        if (!QNetworkInformation::instance())
            QNetworkInformation::loadDefaultBackend();
        return QNetworkInformation::instance();
    }();
    if (!info)
        return NetworkReachability::NoBackend;
    switch (info->reachability()) {
    case QNetworkInformation::Reachability::Disconnected:
        return NetworkReachability::Disconnected;
    case QNetworkInformation::Reachability::Local:
        return NetworkReachability::Local;
    case QNetworkInformation::Reachability::Site:
        return NetworkReachability::Site;
    case QNetworkInformation::Reachability::Online:
        return NetworkReachability::Online;
    case QNetworkInformation::Reachability::Unknown:
        break;
    }
    return NetworkReachability::Unknown;
}

bool fctIsNetworkAlive()
{
    const NetworkReachability r = SystemNetworkReachability();
    // A definite answer settles it without listing interfaces: Local, Site and Online are alive,
    // Disconnected is not.
    if (r != NetworkReachability::NoBackend && r != NetworkReachability::Unknown)
        return NetworkAliveFrom(r, {});
    return AnyInterfaceAlive(SystemNetworkInterfaces());
}

// ---- Idle time ----------------------------------------------------------

QStringList UtmpTerminals(const QString& utmpFile)
{
    QStringList out;
    const QByteArray path = QFile::encodeName(utmpFile);
    // A missing file would make glibc fall back to nothing useful; say so.
    if (!QFile::exists(utmpFile))
        return out;
    // Points the following getutxent calls at utmpFile; a non-zero result means it was not
    // accepted.
    if (utmpxname(path.constData()) != 0)
        return out;
    setutxent();
    while (const utmpx* u = getutxent()) {
        // Only login entries count; every other record type is skipped.
        if (u->ut_type != USER_PROCESS)
            continue;
        // ut_line need not end with a NUL, so its length is bounded by the field's size.
        const QByteArray line(u->ut_line, int(strnlen(u->ut_line, sizeof u->ut_line)));
        // Graphical sessions note their display (":0") here: no device.
        if (line.isEmpty() || line.contains(':') || line.contains(".."))
            continue;
        const QString device = QStringLiteral("/dev/") + QFile::decodeName(line);
        if (!out.contains(device))
            out.append(device);
    }
    endutxent();
    return out;
}

qint64 TerminalIdleMilliseconds(const QStringList& devices, uint uid, qint64 nowMsSinceEpoch)
{
    qint64 newest = -1;
    for (const QString& device : devices) {
        struct stat st {};
        if (::stat(QFile::encodeName(device).constData(), &st) != 0)
            continue;
        // Devices owned by another user are ignored.
        if (st.st_uid != uid)
            continue;
        // Access time in milliseconds since the epoch: 12 s and 345678901 ns give 12345.
        const qint64 accessed = qint64(st.st_atim.tv_sec) * 1000 + st.st_atim.tv_nsec / 1000000;
        newest = qMax(newest, accessed);
    }
    if (newest < 0)
        return -1;
    // The newest access decides; an access time later than now gives 0 instead of a negative idle
    // time.
    return qMax<qint64>(0, nowMsSinceEpoch - newest);
}

namespace {

// One idle service on the session bus. A service that is missing is asked
// again only after a minute, so a session without it costs one failed
// call a minute.
struct BusIdleSource {
    const char* service;
    const char* path;
    const char* interface;
    const char* method;
    QElapsedTimer failedAt;

    qint64 query(QDBusConnection& bus)
    {
        // For a minute after a failure the service is skipped and -1 returned without a call.
        if (failedAt.isValid() && failedAt.elapsed() < 60000)
            return -1;
        QDBusMessage call = QDBusMessage::createMethodCall(QLatin1String(service), QLatin1String(path),
                                                           QLatin1String(interface), QLatin1String(method));
        const QDBusMessage reply = bus.call(call, QDBus::Block, 300);
        if (reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty()) {
            bool ok = false;
            const qint64 ms = reply.arguments().first().toLongLong(&ok);
            // A reply whose first argument is not a non-negative number counts as a failure and
            // starts the minute's pause.
            if (ok && ms >= 0) {
                failedAt.invalidate();
                return ms;
            }
        }
        failedAt.start();
        return -1;
    }
};

}  // namespace

qint64 SessionBusIdleMilliseconds()
{
    // Asked in this order, the first answer wins; the array is static so each failure time lasts
    // between calls.
    static BusIdleSource sources[] = {
        {"org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver", "org.freedesktop.ScreenSaver",
         "GetSessionIdleTime", {}},
        {"org.gnome.Mutter.IdleMonitor", "/org/gnome/Mutter/IdleMonitor/Core", "org.gnome.Mutter.IdleMonitor",
         "GetIdletime", {}},
    };
    // Without an address libdbus would try to launch a bus of its own:
    // only a bus the session already has counts.
    if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS")) {
        // Without DBUS_SESSION_BUS_ADDRESS, a bus socket under XDG_RUNTIME_DIR must exist;
        // otherwise no bus is asked.
        const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
        if (runtime.isEmpty() || !QFile::exists(runtime + QStringLiteral("/bus")))
            return -1;
    }
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return -1;
    for (BusIdleSource& s : sources) {
        const qint64 ms = s.query(bus);
        if (ms >= 0)
            return ms;
    }
    return -1;
}

IdleWatch::IdleWatch()
    : IdleWatch(Sources{
          &SessionBusIdleMilliseconds,
          [] {
              return TerminalIdleMilliseconds(UtmpTerminals(), uint(::getuid()),
                                              QDateTime::currentMSecsSinceEpoch());
          },
          [] {
              // One clock, started on its first use, serves every IdleWatch built by this
              // constructor.
              static QElapsedTimer clock = [] {
                  QElapsedTimer t;
                  t.start();
                  return t;
              }();
              return clock.elapsed();
          }})
{
}

IdleWatch::IdleWatch(Sources sources) : sources_(std::move(sources)) {}

void IdleWatch::start()
{
    // Without a monotonic source the start is noted as 0, and fctIdleMilliseconds then applies no
    // cap.
    startedAt_ = sources_.monotonicMs ? sources_.monotonicMs() : 0;
    started_ = true;
}

qint64 IdleWatch::fctIdleMilliseconds() const
{
    // Terminals are consulted only when the session bus gives no answer.
    qint64 idle = sources_.sessionIdle ? sources_.sessionIdle() : -1;
    if (idle < 0 && sources_.terminalIdle)
        idle = sources_.terminalIdle();
    if (idle < 0)
        return -1;
    // The start of the watch counts as activity.
    if (started_ && sources_.monotonicMs)
        idle = qMin(idle, qMax<qint64>(0, sources_.monotonicMs() - startedAt_));
    return idle;
}
