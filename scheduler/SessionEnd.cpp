/*
 * Ends the user's session through logind, or through loginctl and systemctl when logind does not
 * answer, and relays logind's shut-down notice as sessionEnding. subExitWindows reads the ender
 * set by tests under a lock and fills each empty member from SystemSessionEnder, so one half can
 * be replaced alone. SessionEndMonitor owns a Bus record only between start and stop: start
 * connects to the system bus or a private one, checks that logind is present, subscribes to
 * PrepareForShutdown, and only then lets refresh take the delay inhibitor.
 */
#include "scheduler/SessionEnd.h"

#include "core/AppState.h"
#include "core/Translate.h"

#include <QAtomicInteger>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusUnixFileDescriptor>
#include <QMutex>
#include <QPointer>
#include <QProcess>
#include <QRegularExpression>

#include <unistd.h>

namespace {

const QString kLogindService = QStringLiteral("org.freedesktop.login1");
const QString kLogindPath = QStringLiteral("/org/freedesktop/login1");
const QString kManager = QStringLiteral("org.freedesktop.login1.Manager");
const QString kSession = QStringLiteral("org.freedesktop.login1.Session");
constexpr int kBusTimeoutMs = 5000;
constexpr int kProgramTimeoutMs = 10000;

QMutex enderLock;
SessionEnder currentEnder;

SessionEnder ender()
{
    // The lock is released before SystemSessionEnder is built, so it guards only the copy of
    // currentEnder.
    QMutexLocker lock(&enderLock);
    SessionEnder e = currentEnder;
    lock.unlock();
    const SessionEnder system = SystemSessionEnder();
    if (!e.callLogind)
        e.callLogind = system.callLogind;
    if (!e.run)
        e.run = system.run;
    return e;
}

QDBusMessage callBus(const QDBusConnection& bus, const QString& path, const QString& interface,
                     const QString& method, const QVariantList& args)
{
    QDBusMessage call = QDBusMessage::createMethodCall(kLogindService, path, interface, method);
    call.setArguments(args);
    // Blocks the calling thread for up to kBusTimeoutMs; a timeout comes back as an error message,
    // which callers treat as no answer.
    return bus.call(call, QDBus::Block, kBusTimeoutMs);
}

// The session id from the environment, when it looks like one (logind's ids
// are letters and digits); anything else is not passed on to loginctl.
QString ownSessionId()
{
    const QString id = qEnvironmentVariable("XDG_SESSION_ID");
    // An empty value, one over 64 characters or one with any other character gives an empty id:
    // subExitWindows then looks the session up by process id and skips loginctl.
    static const QRegularExpression valid(QStringLiteral("^[A-Za-z0-9]{1,64}$"));
    return valid.match(id).hasMatch() ? id : QString();
}

}  // namespace

SessionEnder SystemSessionEnder()
{
    SessionEnder e;
    e.callLogind = [](const QString& path, const QString& interface, const QString& method,
                      const QVariantList& args, QVariant* reply) {
        const QDBusConnection bus = QDBusConnection::systemBus();
        // Without a system bus the call counts as unanswered, and subExitWindows turns to its
        // program fallback.
        if (!bus.isConnected())
            return false;
        const QDBusMessage answer = callBus(bus, path, interface, method, args);
        if (answer.type() != QDBusMessage::ReplyMessage)
            return false;
        if (reply) {
            // GetSession and GetSessionByPID answer with an object path; as text it can serve
            // directly as the path of the Terminate call.
            const QVariant first = answer.arguments().value(0);
            // Object paths are handed on as their text.
            *reply = first.userType() == qMetaTypeId<QDBusObjectPath>()
                         ? QVariant(first.value<QDBusObjectPath>().path())
                         : first;
        }
        return true;
    };
    e.run = [](const QString& program, const QStringList& arguments) {
        QProcess process;
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        // Standard output is discarded; standard error goes to this process's own.
        process.setStandardOutputFile(QProcess::nullDevice());
        process.start(program, arguments);
        if (!process.waitForStarted(kProgramTimeoutMs))
            return false;
        // A program still running after kProgramTimeoutMs is killed, given one more second to end,
        // and counts as failed.
        if (!process.waitForFinished(kProgramTimeoutMs)) {
            process.kill();
            process.waitForFinished(1000);
            return false;
        }
        return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
    };
    return e;
}

void SetSessionEnder(SessionEnder e)
{
    QMutexLocker lock(&enderLock);
    currentEnder = std::move(e);
}

void subExitWindows(int kind)
{
    const SessionEnder e = ender();
    if (kind == SessionEndKind::LogOff) {
        const QString id = ownSessionId();
        QVariant path;
        const bool found =
            id.isEmpty()
                ? e.callLogind(kLogindPath, kManager, QStringLiteral("GetSessionByPID"),
                               {QVariant::fromValue(quint32(::getpid()))}, &path)
                : e.callLogind(kLogindPath, kManager, QStringLiteral("GetSession"), {id}, &path);
        // Both the lookup and Terminate must succeed; any failure falls through to loginctl.
        if (found && !path.toString().isEmpty()
            && e.callLogind(path.toString(), kSession, QStringLiteral("Terminate"), {}, nullptr))
            return;
        // Without a valid session id loginctl is not tried, so the log-off does nothing; the
        // program's result is ignored.
        if (!id.isEmpty())
            e.run(QStringLiteral("loginctl"), {QStringLiteral("terminate-session"), id});
        return;
    }
    if (kind == SessionEndKind::ShutDown || kind == SessionEndKind::PowerOff) {
        // The false argument is logind's interactive flag: no authentication prompt is requested;
        // when the call is not answered, systemctl is run instead.
        if (e.callLogind(kLogindPath, kManager, QStringLiteral("PowerOff"), {false}, nullptr))
            return;
        e.run(QStringLiteral("systemctl"), {QStringLiteral("poweroff")});
    }
}

// ---------------------------------------------------------------------------

struct SessionEndMonitor::Bus {
    QDBusConnection connection{QString()};
    QString privateName;  // set for a connection of our own
    // Closing the last copy of this descriptor ends the inhibition, so assigning an empty one
    // releases it.
    QDBusUnixFileDescriptor inhibitor;
};

namespace {
// Gives each private connection its own name, so disconnectFromBus closes only this monitor's.
QAtomicInteger<int> privateBusCounter;
}

SessionEndMonitor::SessionEndMonitor(QObject* parent, const QString& busAddress)
    : QObject(parent), busAddress_(busAddress)
{
}

SessionEndMonitor::~SessionEndMonitor()
{
    stop();
}

bool SessionEndMonitor::start()
{
    if (running_)
        return true;
    auto* bus = new Bus;
    if (busAddress_.isEmpty()) {
        bus->connection = QDBusConnection::systemBus();
    } else {
        bus->privateName = QStringLiteral("tessaryn-session-end-%1").arg(privateBusCounter.fetchAndAddRelaxed(1));
        bus->connection = QDBusConnection::connectToBus(busAddress_, bus->privateName);
    }
    bool ok = bus->connection.isConnected();
    if (ok) {
        // Asks the bus daemon whether logind owns its name; without logind the monitor does not
        // subscribe at all.
        const QDBusMessage owner = bus->connection.call(
            QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
                                           QStringLiteral("org.freedesktop.DBus"), QStringLiteral("NameHasOwner"))
                << kLogindService,
            QDBus::Block, kBusTimeoutMs);
        ok = owner.type() == QDBusMessage::ReplyMessage && owner.arguments().value(0).toBool();
    }
    if (ok)
        ok = bus->connection.connect(kLogindService, kLogindPath, kManager, QStringLiteral("PrepareForShutdown"),
                                     this, SLOT(onPrepareForShutdown(bool)));
    if (!ok) {
        // A private connection is closed by name; for the system bus only the handle is dropped.
        if (!bus->privateName.isEmpty()) {
            bus->connection = QDBusConnection(QString());
            QDBusConnection::disconnectFromBus(bus->privateName);
        }
        delete bus;
        return false;
    }
    bus_ = bus;
    running_ = true;
    // bus_ must be set first, since takeInhibitor works through it.
    refresh();
    return true;
}

void SessionEndMonitor::stop()
{
    if (!bus_)
        return;
    bus_->inhibitor = QDBusUnixFileDescriptor();
    bus_->connection.disconnect(kLogindService, kLogindPath, kManager, QStringLiteral("PrepareForShutdown"), this,
                                SLOT(onPrepareForShutdown(bool)));
    const QString name = bus_->privateName;
    delete bus_;
    bus_ = nullptr;
    // The name is read before the record is deleted, and the private connection is closed after
    // the record's handle to it is gone.
    if (!name.isEmpty())
        QDBusConnection::disconnectFromBus(name);
    running_ = false;
    holdRequested_ = false;
}

bool SessionEndMonitor::holdsInhibitor() const
{
    return bus_ && bus_->inhibitor.isValid();
}

bool SessionEndMonitor::takeInhibitor()
{
    if (!bus_)
        return false;
    if (bus_->inhibitor.isValid())
        return true;
    // logind's what, who, why and mode arguments; "delay" postpones the shut-down until the
    // descriptor is closed or logind's delay limit runs out.
    const QDBusMessage reply = callBus(
        bus_->connection, kLogindPath, kManager, QStringLiteral("Inhibit"),
        {QStringLiteral("shutdown"), QString::fromLatin1(kProductTitle),
         fctTranslate(QStringLiteral("Automatische Datensicherung vor dem Herunterfahren")), QStringLiteral("delay")});
    if (reply.type() != QDBusMessage::ReplyMessage)
        return false;
    bus_->inhibitor = reply.arguments().value(0).value<QDBusUnixFileDescriptor>();
    return bus_->inhibitor.isValid();
}

void SessionEndMonitor::refresh()
{
    // While handlers run or a hold is requested, the inhibitor stays as it is, whatever
    // gblnSessionEndBackup now says.
    if (!running_ || inHandler_ || holdRequested_)
        return;
    if (gblnSessionEndBackup)
        takeInhibitor();
    else if (bus_)
        bus_->inhibitor = QDBusUnixFileDescriptor();
}

void SessionEndMonitor::releaseInhibitor()
{
    // Clearing the hold lets a later refresh take a new inhibitor if gblnSessionEndBackup is still
    // set.
    holdRequested_ = false;
    if (bus_)
        bus_->inhibitor = QDBusUnixFileDescriptor();
}

void SessionEndMonitor::inject(int kind)
{
    // Emitted directly, without the inhibitor handling of onPrepareForShutdown.
    Q_EMIT sessionEnding(kind);
}

void SessionEndMonitor::onPrepareForShutdown(bool starting)
{
    if (!starting) {
        // The shut-down was called off: be ready for the next one.
        holdRequested_ = false;
        // Takes the inhibitor again, or keeps one still held, when gblnSessionEndBackup is set.
        refresh();
        return;
    }
    // A handler may delete the monitor (the instance ends): its inhibitor
    // goes with it then.
    const QPointer<SessionEndMonitor> self(this);
    // Makes refresh calls from the handlers leave the inhibitor alone.
    inHandler_ = true;
    Q_EMIT sessionEnding(SessionEndKind::PowerOff);
    if (!self)
        return;
    inHandler_ = false;
    // Without a hold the inhibitor goes now and logind proceeds; with one, releaseInhibitor does
    // it later.
    if (!holdRequested_)
        releaseInhibitor();
}
