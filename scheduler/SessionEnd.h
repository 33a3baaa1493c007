#pragma once
// The end of the user's session: ending it on request (subExitWindows) and
// hearing that it ends (SessionEndMonitor).
//
// Both talk to systemd-logind (org.freedesktop.login1) on the system bus.
// Where there is no system bus or no logind, subExitWindows falls back to
// loginctl / systemctl, and the monitor hears only what is injected (the
// windows module injects Qt's session-management request).

#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantList>

#include <functional>

// Kinds of session end.
namespace SessionEndKind {
inline constexpr int LogOff = 0;
inline constexpr int ShutDown = 1;
inline constexpr int PowerOff = 8;
}  // namespace SessionEndKind

// What subExitWindows uses to reach the system. Tests replace it so that
// nothing ever ends their session or powers off the machine.
struct SessionEnder {
    // Calls method of logind's interface on objectPath with args; true when
    // it was answered without error. The reply's first argument goes to
    // *reply when reply is not null.
    std::function<bool(const QString& objectPath, const QString& interface, const QString& method,
                       const QVariantList& args, QVariant* reply)>
        callLogind;
    // Runs program with the arguments (no shell); true when it ended with 0.
    std::function<bool(const QString& program, const QStringList& arguments)> run;
};
// The system's ender: logind on the system bus (5 s per call) and QProcess
// (10 s per program).
SessionEnder SystemSessionEnder();
// Replaces the ender subExitWindows uses; an ender with empty members
// restores the system's.
void SetSessionEnder(SessionEnder ender);

// Ends the session: kind 0 logs off (logind's Session.Terminate for this
// process's session: $XDG_SESSION_ID, else GetSessionByPID), 1 and 8 power
// off (Manager.PowerOff without interaction). When logind does not answer:
// "loginctl terminate-session <id>" (only with a known session id) or
// "systemctl poweroff". Other kinds do nothing. Errors are ignored.
void subExitWindows(int kind);

// The log-off / shut-down hook of the background instance. It emits
// sessionEnding(kind) (0 log off, 8 power off) when the session ends:
// - logind's PrepareForShutdown(true) gives 8. While gblnSessionEndBackup
//   is set (see refresh), the monitor holds a delay inhibitor ("shutdown",
//   who "Quorvane Tessaryn", mode "delay") so that the handler runs before
//   the system goes down; the inhibitor is released when the handlers have
//   returned, or, when a handler called holdInhibitor(), at releaseInhibitor().
//   logind lets a delay inhibitor hold the shut-down only for its
//   InhibitDelayMaxSec (5 s unless configured).
// - inject(kind): Qt's session management (the windows module) and tests.
// Lives on the thread that created it.
class SessionEndMonitor : public QObject {
    Q_OBJECT
public:
    // busAddress: "" for the system bus; tests give a private bus.
    explicit SessionEndMonitor(QObject* parent = nullptr, const QString& busAddress = {});
    ~SessionEndMonitor() override;

    // Connects to logind's signal and takes the inhibitor when
    // gblnSessionEndBackup is set. False when there is no bus or no logind
    // on it: then only inject() works, and nothing else fails.
    bool start();
    // Releases the inhibitor and stops listening.
    void stop();
    bool running() const { return running_; }

    // Takes or releases the inhibitor after gblnSessionEndBackup changed
    // (rules reloaded). Nothing happens while not running.
    void refresh();
    bool holdsInhibitor() const;

    // Called from a sessionEnding handler: keep the inhibitor beyond the
    // handler, until releaseInhibitor() (the backups before the session end
    // are running).
    void holdInhibitor() { holdRequested_ = true; }
    void releaseInhibitor();

    // The session ends with kind (0 log off, 8 power off): emits
    // sessionEnding as the system's own notice would.
    void inject(int kind);

Q_SIGNALS:
    void sessionEnding(int kind);

private Q_SLOTS:
    void onPrepareForShutdown(bool starting);

private:
    bool takeInhibitor();

    struct Bus;
    Bus* bus_ = nullptr;
    QString busAddress_;
    bool running_ = false;
    bool holdRequested_ = false;
    bool inHandler_ = false;
};
