/*
 * Tests how a session is ended and how notices of a session ending arrive. RecordingEnder is
 * installed through SetSessionEnder so subExitWindows talks only to fakes that log each logind
 * call and each program run. A table of cases then compares those logs for each kind, session id
 * and logind answer. SessionIdEnv sets or clears XDG_SESSION_ID for one case and restores the old
 * state on scope exit. The monitor tests check that injected ends reach the sessionEnding signal,
 * including when no logind can be reached.
 */
#include "scheduler/SessionEnd.h"

#include "TestSupport.h"
#include "core/AppState.h"

#include <QDBusConnection>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <unistd.h>

namespace {

// Records what subExitWindows asks of logind and which programs it runs.
struct RecordingEnder {
    bool logindAnswers = true;
    QStringList calls;  // "method path args"
    QStringList runs;   // "program args"

    SessionEnder ender()
    {
        SessionEnder e;
        // Each call is logged as method, object path and comma-joined arguments, e.g. "GetSession
        // /org/freedesktop/login1 c7". It hands back a fixed session path as the reply and returns
        // logindAnswers, so a case can make logind fail.
        e.callLogind = [this](const QString& path, const QString&, const QString& method, const QVariantList& args,
                              QVariant* reply) {
            QStringList text;
            for (const QVariant& a : args)
                text << a.toString();
            calls << method + QLatin1Char(' ') + path + QLatin1Char(' ') + text.join(QLatin1Char(','));
            if (reply)
                *reply = QStringLiteral("/org/freedesktop/login1/session/own");
            return logindAnswers;
        };
        // Nothing is started: each program is logged as one space-joined line and reported as
        // successful.
        e.run = [this](const QString& program, const QStringList& arguments) {
            runs << (QStringList{program} + arguments).join(QLatin1Char(' '));
            return true;
        };
        return e;
    }
};

class SessionIdEnv {
public:
    explicit SessionIdEnv(const char* value)
        : had_(qEnvironmentVariableIsSet("XDG_SESSION_ID")), old_(qgetenv("XDG_SESSION_ID"))
    {
        // A null value unsets the variable, so cases without a known session id can be run.
        if (value)
            qputenv("XDG_SESSION_ID", value);
        else
            qunsetenv("XDG_SESSION_ID");
    }
    ~SessionIdEnv()
    {
        if (had_)
            qputenv("XDG_SESSION_ID", old_);
        else
            qunsetenv("XDG_SESSION_ID");
    }

private:
    bool had_;
    QByteArray old_;
};

}  // namespace

TEST(SessionEndTest, ExitWindowsChoosesTheCallForEachKind)
{
    // The process id is the argument the by-process lookup sends when no session id is set.
    const QString pid = QString::number(::getpid());
    const QString session = QStringLiteral("/org/freedesktop/login1/session/own");
    const QString manager = QStringLiteral("/org/freedesktop/login1");
    struct Case {
        int kind;
        const char* sessionId;  // nullptr: not set
        bool logindAnswers;
        QStringList calls;
        QStringList runs;
    };
    // Kind 0 looks up the session and terminates it over logind. If logind fails, only an id that
    // looks like a session id is passed to loginctl, so "--all" falls back to the lookup by
    // process id and runs nothing. Kinds 1 and 8 call PowerOff with false and fall back to
    // systemctl. Kind 2 does nothing.
    const Case cases[] = {
        {0, "c7", true, {"GetSession " + manager + " c7", "Terminate " + session + " "}, {}},
        {0, nullptr, true, {"GetSessionByPID " + manager + " " + pid, "Terminate " + session + " "}, {}},
        {0, "c7", false, {"GetSession " + manager + " c7"}, {"loginctl terminate-session c7"}},
        // Nothing that is not a session id reaches loginctl.
        {0, "--all", false, {"GetSessionByPID " + manager + " " + pid}, {}},
        {0, nullptr, false, {"GetSessionByPID " + manager + " " + pid}, {}},
        {1, nullptr, true, {"PowerOff " + manager + " false"}, {}},
        {8, "c7", true, {"PowerOff " + manager + " false"}, {}},
        {8, nullptr, false, {"PowerOff " + manager + " false"}, {"systemctl poweroff"}},
        {2, "c7", true, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "kind " << c.kind << " session " << (c.sessionId ? c.sessionId : "-")
                                        << " logind " << c.logindAnswers);
        SessionIdEnv env(c.sessionId);
        RecordingEnder recorder;
        recorder.logindAnswers = c.logindAnswers;
        SetSessionEnder(recorder.ender());
        subExitWindows(c.kind);
        // The ender is cleared after each case so no later call reaches the recorder, which is
        // destroyed at the end of the iteration.
        SetSessionEnder({});
        EXPECT_EQ(recorder.calls, c.calls);
        EXPECT_EQ(recorder.runs, c.runs);
    }
}

TEST(SessionEndTest, InjectedSessionEndReachesTheHandler)
{
    SessionEndMonitor monitor;
    QList<int> kinds;
    QObject::connect(&monitor, &SessionEndMonitor::sessionEnding, [&](int kind) { kinds << kind; });
    monitor.inject(SessionEndKind::LogOff);
    monitor.inject(SessionEndKind::PowerOff);
    EXPECT_EQ(kinds, (QList<int>{0, 8}));
    // The monitor was never started, so it holds no inhibitor; injected ends are delivered anyway.
    EXPECT_FALSE(monitor.holdsInhibitor());
}

// Without logind the monitor reports false and still passes injected ends:
// once with no bus at all, once with a bus of our own where logind is absent.
TEST(SessionEndTest, MonitorWithoutLogindStartsNothingAndStillInjects)
{
    // A socket path that does not exist stands for having no bus at all.
    QStringList addresses{QStringLiteral("unix:path=/nonexistent/tessaryn-no-bus")};

    // A private bus on a socket in a temporary folder.
    QProcess daemon;
    QTemporaryDir dir;
    const QString program = QStandardPaths::findExecutable(QStringLiteral("dbus-daemon"));
    ASSERT_FALSE(program.isEmpty()) << "dbus-daemon is missing (scripts/install-deps.sh)";
    const QString config = dir.filePath(QStringLiteral("bus.conf"));
    // The configuration listens on a socket in the temporary folder and allows everything, so the
    // monitor can connect but finds no logind on that bus.
    WriteWholeFile(config, QStringLiteral("<busconfig><type>session</type><listen>unix:dir=%1</listen>"
                                          "<auth>EXTERNAL</auth><policy context=\"default\">"
                                          "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
                                          "<allow own=\"*\"/>"
                                          "</policy></busconfig>\n")
                               .arg(dir.path())
                               .toUtf8());
    daemon.start(program, {QStringLiteral("--config-file=") + config, QStringLiteral("--nofork"),
                           QStringLiteral("--print-address=1")});
    ASSERT_TRUE(daemon.waitForStarted(5000));
    ASSERT_TRUE(daemon.waitForReadyRead(5000)) << daemon.readAllStandardError().constData();
    const QString privateBus = QString::fromUtf8(daemon.readLine().trimmed());
    {
        // The probe proves the private bus is reachable, so a later false from start() points to
        // logind being absent rather than to no bus. It is disconnected by name afterwards.
        QDBusConnection probe = QDBusConnection::connectToBus(privateBus, QStringLiteral("session-end-probe"));
        EXPECT_TRUE(probe.isConnected()) << privateBus.toStdString();
    }
    QDBusConnection::disconnectFromBus(QStringLiteral("session-end-probe"));
    addresses << privateBus;

    // The global flag is set only for the loop and cleared after it, so later tests see it off.
    gblnSessionEndBackup = true;
    for (const QString& address : addresses) {
        SCOPED_TRACE(address.toStdString());
        SessionEndMonitor monitor(nullptr, address);
        int ended = -1;
        QObject::connect(&monitor, &SessionEndMonitor::sessionEnding, [&](int kind) { ended = kind; });
        // start() fails on both addresses, yet the injected LogOff still arrives as kind 0.
        EXPECT_FALSE(monitor.start());
        EXPECT_FALSE(monitor.running());
        EXPECT_FALSE(monitor.holdsInhibitor());
        monitor.refresh();
        monitor.inject(SessionEndKind::LogOff);
        EXPECT_EQ(ended, 0);
        monitor.stop();
    }
    gblnSessionEndBackup = false;
    daemon.terminate();
    // The daemon is asked to terminate first and is killed only if it has not stopped within 5
    // seconds.
    if (!daemon.waitForFinished(5000)) {
        daemon.kill();
        daemon.waitForFinished(2000);
    }
}
