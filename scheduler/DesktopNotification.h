#pragma once
// Desktop notifications (the freedesktop notification service on the
// session bus): the background instance tells the user about a run that
// ended with errors or warnings; clicking the notification opens the run's
// protocol.

#include <QDBusConnection>
#include <QHash>
#include <QObject>
#include <QString>

class DesktopNotifier : public QObject {
    Q_OBJECT
public:
    // bus: the session bus, or the bus a test starts.
    explicit DesktopNotifier(QObject* parent = nullptr, QDBusConnection bus = QDBusConnection::sessionBus());

    // Sends a notification without waiting for the desktop; false when
    // there is no session bus. With a protocol, a click (the default
    // action) opens it.
    bool show(const QString& summary, const QString& body, const QString& protocolPath);

    // The text of a background run's end, for show(): "" when the run
    // ended without errors and warnings (nothing to tell).
    static QString SummaryOfRun(const QString& taskFile, int exitCode);

Q_SIGNALS:
    // A notification was clicked: its protocol is being opened.
    void protocolOpened(const QString& protocolPath);

private Q_SLOTS:
    void onActionInvoked(uint id, const QString& action);
    void onClosed(uint id, uint reason);

private:
    QDBusConnection bus_;
    QHash<uint, QString> protocols_;  // notification id -> protocol
};
