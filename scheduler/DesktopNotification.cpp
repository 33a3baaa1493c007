/*
 * Shows desktop notifications through the freedesktop notification service on the given D-Bus
 * connection, and turns a click into opening a run's protocol. show() calls Notify asynchronously.
 * When the service replies with an id, the id is stored with the protocol path. The ActionInvoked
 * and NotificationClosed signals, subscribed in the constructor, look that id up and remove it, so
 * a protocol opens at most once and closed notifications leave no entry.
 */
#include "scheduler/DesktopNotification.h"

#include "core/AppState.h"
#include "core/PathHelpers.h"
#include "core/Translate.h"
#include "remote/OpenLocation.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QVariantMap>

namespace {
const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
const QString kInterface = QStringLiteral("org.freedesktop.Notifications");
}  // namespace

DesktopNotifier::DesktopNotifier(QObject* parent, QDBusConnection bus) : QObject(parent), bus_(std::move(bus))
{
    // The subscription covers every notification of the service; ids that protocols_ does not hold
    // are ignored in the slots.
    bus_.connect(kService, kPath, kInterface, QStringLiteral("ActionInvoked"), this,
                SLOT(onActionInvoked(uint, QString)));
    bus_.connect(kService, kPath, kInterface, QStringLiteral("NotificationClosed"), this, SLOT(onClosed(uint, uint)));
}

bool DesktopNotifier::show(const QString& summary, const QString& body, const QString& protocolPath)
{
    if (!bus_.isConnected())
        return false;
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("Notify"));
    QStringList actions;
    if (!protocolPath.isEmpty())
        actions << QStringLiteral("default") << fctTranslate(QStringLiteral("Protokoll öffnen"));
    QVariantMap hints;
    hints.insert(QStringLiteral("urgency"), QVariant::fromValue(uchar(1)));
    hints.insert(QStringLiteral("desktop-entry"), QStringLiteral("tessaryn"));
    // Notify takes: application name, replaces-id 0 (a new notification), icon, summary, body,
    // actions, hints, and an expiry of -1 (the server's default).
    call << ApplicationTitle() << uint(0) << QStringLiteral("dialog-warning") << summary << body << actions << hints
         << int(-1);
    // Asynchronous: the instance never waits on the desktop. The id the
    // service gives ties a later click to the protocol.
    auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(call, 5000), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, protocolPath](QDBusPendingCallWatcher* w) {
        const QDBusPendingReply<uint> reply = *w;
        // A failed call or an empty protocol path stores nothing.
        if (!reply.isError() && !protocolPath.isEmpty())
            protocols_.insert(reply.value(), protocolPath);
        w->deleteLater();
    });
    return true;
}

QString DesktopNotifier::SummaryOfRun(const QString& taskFile, int exitCode)
{
    const QString title = fctTaskTitle(taskFile);
    // Exit code 1 means errors and 2 means not every file was saved; any other code gives "",
    // which tells the caller not to notify.
    if (exitCode == 1)
        return fctTranslate(QStringLiteral("Die automatische Sicherung %1 ist mit Fehlern beendet worden."), {title});
    if (exitCode == 2)
        return fctTranslate(QStringLiteral("Die automatische Sicherung %1 hat nicht alle Dateien gesichert."), {title});
    return {};
}

void DesktopNotifier::onActionInvoked(uint id, const QString& action)
{
    const auto it = protocols_.constFind(id);
    // Opens only for the default action of a notification this object still knows.
    if (it == protocols_.constEnd() || action != QLatin1String("default"))
        return;
    const QString protocol = it.value();
    protocols_.erase(it);
    subOpenLocation(protocol);
    Q_EMIT protocolOpened(protocol);
}

void DesktopNotifier::onClosed(uint id, uint)
{
    protocols_.remove(id);
}
