// The desktop notification of a background run that went wrong, against a
// notification service of our own on a private session bus.

#include "remote/OpenLocation.h"
#include "scheduler/DesktopNotification.h"

#include "TestSupport.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QElapsedTimer>
#include <QProcess>
#include <QStandardPaths>
#include <QThread>
#include <QVariantMap>

#include <gtest/gtest.h>

namespace {

// The part of a notification server the program uses: Notify, and the
// ActionInvoked signal a click sends.
class NotificationServer : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    // One Notify call as received: application name, summary, body and action list.
    struct Shown {
        QString app, summary, body;
        QStringList actions;
    };
    QList<Shown> shown;

public Q_SLOTS:
    // Only this slot is exported, since the object is registered with ExportScriptableSlots; it
    // returns the list size as the id, so the first notification gets id 1.
    Q_SCRIPTABLE uint Notify(const QString& app, uint, const QString&, const QString& summary, const QString& body,
                             const QStringList& actions, const QVariantMap&, int)
    {
        shown.append({app, summary, body, actions});
        return uint(shown.size());
    }
};

// A dbus-daemon of its own for the test's lifetime.
class PrivateBus {
public:
    // If dbus-daemon is missing or prints no address within 5 s, the address stays empty and the
    // test is skipped.
    PrivateBus()
    {
        const QString daemon = QStandardPaths::findExecutable(QStringLiteral("dbus-daemon"));
        if (daemon.isEmpty())
            return;
        process_.start(daemon, {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address")});
        if (!process_.waitForReadyRead(5000))
            return;
        // With --print-address the first output line is the bus address to connect to.
        address_ = QString::fromUtf8(process_.readLine()).trimmed();
    }
    ~PrivateBus()
    {
        process_.kill();
        process_.waitForFinished(5000);
    }
    QString address() const { return address_; }

private:
    QProcess process_;
    QString address_;
};

// Serves events for up to 5 s and then checks done() once more, so a condition met on the last
// round still counts.
bool waitFor(const std::function<bool()>& done)
{
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < 5000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(5);
    }
    return done();
}

}  // namespace

TEST(DesktopNotification, ARunWithProblemsIsShownAndAClickOpensItsProtocol)
{
    TempHome home;
    PrivateBus bus;
    if (bus.address().isEmpty())
        GTEST_SKIP() << "no dbus-daemon";
    // Two named connections to the same bus act as separate peers: one owns the notification
    // service, the other is the notifier's.
    QDBusConnection serverSide = QDBusConnection::connectToBus(bus.address(), QStringLiteral("notify-server"));
    QDBusConnection clientSide = QDBusConnection::connectToBus(bus.address(), QStringLiteral("notify-client"));
    ASSERT_TRUE(serverSide.isConnected() && clientSide.isConnected());
    NotificationServer server;
    ASSERT_TRUE(serverSide.registerObject(QStringLiteral("/org/freedesktop/Notifications"), &server,
                                          QDBusConnection::ExportScriptableSlots));
    // Claiming the well-known name routes the notifier's Notify calls to the server object.
    ASSERT_TRUE(serverSide.registerService(QStringLiteral("org.freedesktop.Notifications")));

    QStringList opened;
    // The opener records addresses instead of opening them; it is cleared again after the block.
    SetLocationOpener([&](const QString& address) {
        opened << address;
        return true;
    });
    {
        DesktopNotifier notifier(nullptr, clientSide);
        // Nothing to tell after a run without problems.
        EXPECT_EQ(DesktopNotifier::SummaryOfRun(QStringLiteral("/srv/nacht.qvb"), 0), QString());
        const QString summary = DesktopNotifier::SummaryOfRun(QStringLiteral("/srv/nacht.qvb"), 1);
        EXPECT_TRUE(summary.contains(QStringLiteral("nacht"))) << summary.toStdString();
        const QString protocol = home.file(QStringLiteral("LOG/13.12.2026 04-00-00.txt"));
        ASSERT_TRUE(notifier.show(summary, QStringLiteral("Ein Klick öffnet das Protokoll."), protocol));
        ASSERT_TRUE(waitFor([&] { return !server.shown.isEmpty(); }));
        QCoreApplication::processEvents();  // the answer with its id
        ASSERT_EQ(server.shown.size(), 1);
        EXPECT_EQ(server.shown[0].summary, summary);
        EXPECT_TRUE(server.shown[0].actions.contains(QStringLiteral("default")));

        // Another notification's click, then ours.
        QString reported;
        QObject::connect(&notifier, &DesktopNotifier::protocolOpened, [&](const QString& p) { reported = p; });
        // A click on id 7, which is not the notifier's, must be ignored; only the click on id 1
        // reports and opens the protocol, so the opener is called once.
        for (uint id : {uint(7), uint(1)}) {
            QDBusMessage click = QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/Notifications"),
                                                            QStringLiteral("org.freedesktop.Notifications"),
                                                            QStringLiteral("ActionInvoked"));
            click << id << QStringLiteral("default");
            ASSERT_TRUE(serverSide.send(click));
        }
        EXPECT_TRUE(waitFor([&] { return !reported.isEmpty(); }));
        EXPECT_EQ(reported, protocol);
        EXPECT_EQ(opened.size(), 1);
    }
    SetLocationOpener(nullptr);
    QDBusConnection::disconnectFromBus(QStringLiteral("notify-server"));
    QDBusConnection::disconnectFromBus(QStringLiteral("notify-client"));

    // No bus at all: show() says so instead of hanging.
    QDBusConnection nowhere = QDBusConnection::connectToBus(QStringLiteral("unix:path=/nonexistent/bus"),
                                                            QStringLiteral("notify-none"));
    DesktopNotifier lonely(nullptr, nowhere);
    EXPECT_FALSE(lonely.show(QStringLiteral("x"), QString(), QString()));
    QDBusConnection::disconnectFromBus(QStringLiteral("notify-none"));
}

#include "DesktopNotificationTest.moc"
