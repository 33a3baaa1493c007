// The background instance with a display: the real program started with
// "/silent", on the offscreen platform (no notification area there, so it
// runs without its icon).

#include "TestSupport.h"
#include "core/AppState.h"
#include "core/Folders.h"
#include "scheduler/AutoBackupTable.h"
#include "scheduler/BackgroundLink.h"
#include "storage/ProgramTables.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QVariantMap>

#include <gtest/gtest.h>

#include <signal.h>

namespace {

QProcessEnvironment backgroundEnvironment(const QString& home)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("TESSARYN_HOME"), home + QStringLiteral("/th"));
    env.insert(QStringLiteral("HOME"), home + QStringLiteral("/user"));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/user/.config"));
    env.insert(QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("/user/.local/share"));
    env.remove(QStringLiteral("DISPLAY"));
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    QDir().mkpath(home + QStringLiteral("/user"));
    return env;
}

// The auto-backup table below the test's home with one log-on rule for
// taskFile; the rows stay in AutoBackupTable() for further rules.
void SaveLogOnRule(const QString& taskFile)
{
    QDir().mkpath(DataFolder());
    gsAutoBackupFile = DataFolder() + QStringLiteral("atb3.dta");
    AutoBackupTable() = cRecordset();
    AppendAutoBackupColumns(AutoBackupTable());
    AddAutoBackupRule(AutoBackupTable());
    AutoBackupTable().SetField(QStringLiteral("Modus"), 2);
    AutoBackupTable().SetField(QStringLiteral("File"), taskFile);
    ASSERT_TRUE(subSaveAndActualizeList());
}

// The environment of a start without a display, settings below home.
QProcessEnvironment HeadlessEnvironment(const QString& home)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("TESSARYN_HOME"), home);
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        env.remove(QString::fromLatin1(name));
    return env;
}

// The part of a desktop's notification service the program uses.
class NotificationService : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    QStringList summaries;

public Q_SLOTS:
    Q_SCRIPTABLE uint Notify(const QString&, uint, const QString&, const QString& summary, const QString&,
                             const QStringList&, const QVariantMap&, int)
    {
        summaries << summary;
        return uint(summaries.size());
    }
};

}  // namespace

TEST(BackgroundStart, StaysResidentAloneAndEndsCleanlyOnSigterm)
{
    QTemporaryDir home;
    const QProcessEnvironment env = backgroundEnvironment(home.path());

    // Without a rule that keeps it, the instance has nothing to do.
    {
        QProcess once;
        once.setProcessEnvironment(env);
        once.start(QStringLiteral(TESSARYN_EXE), {QStringLiteral("/silent")});
        ASSERT_TRUE(once.waitForFinished(30000));
        EXPECT_EQ(once.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(once.exitCode(), 0);
    }

    QProcess resident;
    resident.setProcessEnvironment(env);
    resident.start(QStringLiteral(TESSARYN_EXE), {QStringLiteral("/silent"), QStringLiteral("/stay")});
    ASSERT_TRUE(resident.waitForStarted(10000));
    // Give it time to set up its link; it must still be there afterwards.
    EXPECT_FALSE(resident.waitForFinished(3000)) << resident.readAllStandardError().constData();

    // A second background start of the same user finds it and ends at once.
    QProcess second;
    second.setProcessEnvironment(env);
    second.start(QStringLiteral(TESSARYN_EXE), {QStringLiteral("/silent"), QStringLiteral("/stay")});
    ASSERT_TRUE(second.waitForFinished(30000));
    EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.exitCode(), 0);
    EXPECT_NE(resident.state(), QProcess::NotRunning);

    ::kill(pid_t(resident.processId()), SIGTERM);
    const bool ended = resident.waitForFinished(15000);
    if (!ended) {
        resident.kill();
        resident.waitForFinished(5000);
    }
    ASSERT_TRUE(ended);
    EXPECT_EQ(resident.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(resident.exitCode(), 0);
}

// Without a display (a server): the log-on rules run and the process ends;
// with a rule that keeps it, it stays, answers the presence test and ends on
// SIGTERM.
TEST(BackgroundStart, HeadlessRunsLogOnRulesAndServesThePresenceTest)
{
    TempHome home;
    const QString src = home.file(QStringLiteral("quelle/"));
    const QString dest = home.file(QStringLiteral("ziel/"));
    for (int i = 0; i < 3; ++i)
        WriteWholeFile(src + QStringLiteral("d%1.txt").arg(i), QByteArray(100 + i, 'a'));
    const QString taskFile = home.file(QStringLiteral("anmeldung.qvb"));
    ASSERT_TRUE(SaveCopyTask(taskFile, src, dest));

    SaveLogOnRule(taskFile);
    const QProcessEnvironment env = HeadlessEnvironment(home.path());

    QProcess once;
    once.setProcessEnvironment(env);
    once.start(QStringLiteral(TESSARYN_EXE), {QStringLiteral("/silent")});
    ASSERT_TRUE(once.waitForFinished(60000));
    const QByteArray said = once.readAllStandardError();
    EXPECT_EQ(once.exitCode(), 0) << said.constData();
    EXPECT_TRUE(said.contains("anmeldung.qvb")) << said.constData();
    EXPECT_EQ(QDir(dest).entryList(QDir::Files).size(), 3);

    // An interval rule keeps it resident.
    AddAutoBackupRule(AutoBackupTable());
    AutoBackupTable().SetField(QStringLiteral("Modus"), 5);
    AutoBackupTable().SetField(QStringLiteral("Minuten"), 60);
    AutoBackupTable().SetField(QStringLiteral("File"), taskFile);
    ASSERT_TRUE(subSaveAndActualizeList());
    QProcess resident;
    resident.setProcessEnvironment(env);
    resident.start(QStringLiteral(TESSARYN_EXE), {QStringLiteral("/silent")});
    ASSERT_TRUE(resident.waitForStarted(10000));
    QElapsedTimer waited;
    waited.start();
    bool answers = false;
    while (!answers && waited.elapsed() < 20000 && resident.state() == QProcess::Running)
        answers = BackgroundInstanceAnswers(500);
    EXPECT_TRUE(answers) << resident.readAllStandardError().constData();
    ::kill(pid_t(resident.processId()), SIGTERM);
    ASSERT_TRUE(resident.waitForFinished(15000));
    EXPECT_EQ(resident.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(resident.exitCode(), 0);
    EXPECT_FALSE(BackgroundInstanceAnswers(200));
    AutoBackupTable() = cRecordset();
    gsAutoBackupFile.clear();
}

// A background run that goes wrong says so on standard error as /start
// does: its messages and the result with the error count.
TEST(BackgroundStart, HeadlessRunsReportTheirProblems)
{
    TempHome home;
    const QString taskFile = home.file(QStringLiteral("kaputt.qvb"));
    ASSERT_TRUE(SaveCopyTask(taskFile, home.file(QStringLiteral("gibt es nicht/")), home.file(QStringLiteral("ziel/"))));
    SaveLogOnRule(taskFile);
    const QProcessEnvironment env = HeadlessEnvironment(home.path());
    QProcess once;
    once.setProcessEnvironment(env);
    once.start(QStringLiteral(TESSARYN_EXE), {QStringLiteral("/silent")});
    ASSERT_TRUE(once.waitForFinished(60000));
    const QString said = QString::fromUtf8(once.readAllStandardError());
    EXPECT_TRUE(said.contains(QStringLiteral("kann nicht gefunden werden"))) << said.toStdString();
    EXPECT_TRUE(said.contains(QStringLiteral("Die Sicherung kaputt ist abgeschlossen. Anzahl gesicherte Dateien: 0")))
        << said.toStdString();
    EXPECT_TRUE(said.contains(QStringLiteral("Fehler: 1\n"))) << said.toStdString();
    EXPECT_TRUE(said.contains(QStringLiteral("Protokoll: "))) << said.toStdString();
    AutoBackupTable() = cRecordset();
    gsAutoBackupFile.clear();
}

// A background run that fails is told on the desktop: the real program on
// a session bus of the test's own, whose notification service is this test.
TEST(BackgroundStart, ARunWithAnErrorIsToldOnTheDesktop)
{
    const QString daemon = QStandardPaths::findExecutable(QStringLiteral("dbus-daemon"));
    ASSERT_FALSE(daemon.isEmpty()) << "dbus-daemon is installed by scripts/install-deps.sh";
    QProcess bus;
    bus.start(daemon, {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address")});
    ASSERT_TRUE(bus.waitForReadyRead(5000));
    const QString address = QString::fromUtf8(bus.readLine()).trimmed();
    {
        QDBusConnection connection = QDBusConnection::connectToBus(address, QStringLiteral("notification-service"));
        ASSERT_TRUE(connection.isConnected());
        NotificationService service;
        ASSERT_TRUE(connection.registerObject(QStringLiteral("/org/freedesktop/Notifications"), &service,
                                              QDBusConnection::ExportScriptableSlots));
        ASSERT_TRUE(connection.registerService(QStringLiteral("org.freedesktop.Notifications")));

        TempHome home;
        const QString taskFile = home.file(QStringLiteral("kaputt.qvb"));
        ASSERT_TRUE(SaveCopyTask(taskFile, home.file(QStringLiteral("gibt es nicht/")), home.file(QStringLiteral("ziel/"))));
        SaveLogOnRule(taskFile);
        QProcessEnvironment env = backgroundEnvironment(home.path());
        env.insert(QStringLiteral("TESSARYN_HOME"), home.path());
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), address);
        QProcess instance;
        instance.setProcessEnvironment(env);
        instance.start(QStringLiteral(TESSARYN_EXE), {QStringLiteral("/silent"), QStringLiteral("/stay")});
        ASSERT_TRUE(instance.waitForStarted(10000));
        QElapsedTimer clock;
        clock.start();
        while (service.summaries.isEmpty() && clock.elapsed() < 60000 && instance.state() != QProcess::NotRunning)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        ::kill(pid_t(instance.processId()), SIGTERM);
        if (!instance.waitForFinished(15000))
            instance.kill();
        ASSERT_EQ(service.summaries.size(), 1) << instance.readAllStandardError().constData();
        EXPECT_TRUE(service.summaries[0].contains(QStringLiteral("kaputt"))) << service.summaries[0].toStdString();
        EXPECT_TRUE(service.summaries[0].contains(QStringLiteral("Fehlern"))) << service.summaries[0].toStdString();
        AutoBackupTable() = cRecordset();
        gsAutoBackupFile.clear();
    }
    QDBusConnection::disconnectFromBus(QStringLiteral("notification-service"));
    bus.kill();
    bus.waitForFinished(5000);
}

#include "BackgroundStartTest.moc"
