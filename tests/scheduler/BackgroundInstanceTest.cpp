/*
 * Tests the background instance that runs backup rules: a one-off run of a list of rules, a
 * resident instance that answers on the local socket, reloads the table and runs rules that are
 * due, and the question asked before the session ends. The main thread drives Qt events through
 * spinUntil, while onOtherThread runs the blocking socket clients elsewhere, since the instance
 * answers only while the main thread processes events. Each test gets a temporary home with an
 * empty table of the full layout, and TearDown clears the globals the tests set.
 */
#include "scheduler/BackgroundInstance.h"

#include "TestSupport.h"
#include "core/AppState.h"
#include "scheduler/AutoBackupTable.h"
#include "scheduler/BackgroundLink.h"
#include "storage/ProgramTables.h"
#include "storage/TaskDocument.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QEventLoop>
#include <QFileInfo>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>

namespace {

// Processes events until done() or the time is up.
bool spinUntil(const std::function<bool()>& done, int timeoutMs = 60000)
{
    // Returns true once done() holds and false when the time runs out; with a done() that is never
    // true it simply serves events for that long.
    QDeadlineTimer deadline(timeoutMs);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        // Events are handled for at most 20 ms per round, plus a 5 ms sleep, so the loop does not
        // spin on the CPU.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(5);
    }
    return true;
}

// Runs f on another thread while this one serves events.
template <typename F>
auto onOtherThread(F f)
{
    // The thread captures result and finished by reference; the wait() before return keeps both
    // alive until f has returned, and the result type must be default-constructible.
    std::atomic<bool> finished{false};
    decltype(f()) result{};
    std::unique_ptr<QThread> t(QThread::create([&] {
        result = f();
        finished = true;
    }));
    t->start();
    // Even after the 20 s the wait() below blocks until f returns.
    spinUntil([&] { return finished.load(); }, 20000);
    t->wait();
    return result;
}

class BackgroundInstanceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        QDir().mkpath(home.file(QStringLiteral("data")));
        gsAutoBackupFile = home.file(QStringLiteral("data/atb3.dta"));
        AutoBackupTable() = cRecordset();
        AppendAutoBackupColumns(AutoBackupTable());
        gblnUnattended = true;
    }
    void TearDown() override
    {
        AutoBackupTable() = cRecordset();
        TaskTable() = cRecordset();
        gsAutoBackupFile.clear();
        gsTaskPath.clear();
        gblnUnattended = false;
        gblnSessionEndBackup = false;
    }

    // A task file that copies a folder of `files` files into dest.
    QString task(const QString& name, int files, const QString& dest)
    {
        // The source folder gets files f0.txt… with sizes of 1000 + i bytes; EXPECT rather than
        // ASSERT keeps the path as the return value when the task cannot be saved.
        const QString src = home.file(name + QStringLiteral("-src/"));
        QDir().mkpath(src);
        for (int i = 0; i < files; ++i)
            WriteWholeFile(src + QStringLiteral("f%1.txt").arg(i), QByteArray(1000 + i, 'x'));
        const QString path = home.file(name + QStringLiteral(".qvb"));
        EXPECT_TRUE(SaveCopyTask(path, src, dest));
        return path;
    }
    static int filesIn(const QString& dir)
    {
        // Counts plain files only, so a subfolder in the destination is not counted.
        return int(QDir(dir).entryList(QDir::Files | QDir::NoDotAndDotDot).size());
    }

    TempHome home;
};

TEST_F(BackgroundInstanceTest, RunsTheLogOnRulesOneAfterTheOtherAndEndsWhenNotResident)
{
    const QString first = task(QStringLiteral("eins"), 30, home.file(QStringLiteral("dest1/")));
    const QString second = task(QStringLiteral("zwei"), 3, home.file(QStringLiteral("dest2/")));
    const QString missing = home.file(QStringLiteral("fehlt.qvb"));

    BackgroundInstance instance;
    QStringList started;
    QList<QPair<QString, int>> ended;
    bool finished = false;
    int overlapping = 0;
    // A start while more runs have started than ended means the previous run was still going.
    QObject::connect(&instance, &BackgroundInstance::runStarted, [&](const QString& f) {
        if (started.size() > ended.size())
            ++overlapping;
        started << f;
    });
    QObject::connect(&instance, &BackgroundInstance::runFinished,
                     [&](const QString& f, int code) { ended.append({f, code}); });
    QObject::connect(&instance, &BackgroundInstance::finished, [&] { finished = true; });

    // Rules are given as Id, task path and a third value left empty; start(false) runs them in
    // order and then ends instead of staying resident.
    ASSERT_TRUE(instance.start(false, {{1, first, {}}, {2, missing, {}}, {3, second, {}}}));
    EXPECT_TRUE(instance.busy());
    ASSERT_TRUE(spinUntil([&] { return finished; }));
    EXPECT_EQ(started, (QStringList{first, missing, second}));
    ASSERT_EQ(ended.size(), 3);
    EXPECT_EQ(ended[0], qMakePair(first, 0));
    // The missing task does not stop the list: the third rule still runs after it.
    EXPECT_EQ(ended[1], qMakePair(missing, 1));  // a task that cannot be opened is an error
    EXPECT_EQ(ended[2], qMakePair(second, 0));
    EXPECT_EQ(overlapping, 0);
    EXPECT_EQ(filesIn(home.file(QStringLiteral("dest1"))), 30);
    EXPECT_EQ(filesIn(home.file(QStringLiteral("dest2"))), 3);
    EXPECT_FALSE(instance.busy());
    // Not resident: nobody answers the presence test.
    EXPECT_FALSE(BackgroundInstanceAnswers(200));
}

TEST_F(BackgroundInstanceTest, ResidentInstanceAnswersReloadsAndRunsDueRules)
{
    const QString path = task(QStringLiteral("drei"), 2, home.file(QStringLiteral("dest3/")));
    // A rule every minute whose last start lies a minute and more back.
    cRecordset& t = AutoBackupTable();
    AddAutoBackupRule(t);
    t.SetField(QStringLiteral("Modus"), 5);
    t.SetField(QStringLiteral("Minuten"), 1);
    t.SetField(QStringLiteral("File"), path);
    t.SetField(QStringLiteral("bActive"), false);
    // Off at first, and its last start two minutes back, so it is due as soon as it is switched
    // on.
    t.SetField(QStringLiteral("LastStartedAt"), QDateTime::currentDateTime().addSecs(-120));
    ASSERT_TRUE(subSaveAndActualizeList());

    BackgroundInstance instance;
    int ended = 0;
    QObject::connect(&instance, &BackgroundInstance::runFinished, [&](const QString&, int code) {
        EXPECT_EQ(code, 0);
        ++ended;
    });
    ASSERT_TRUE(instance.start(true));
    // The instance serves the socket through this thread's events, so the blocking client runs on
    // another thread.
    EXPECT_TRUE(onOtherThread([] { return BackgroundInstanceAnswers(); }));
    // A second instance (as another process would) leaves it alone.
    EXPECT_FALSE(onOtherThread([] {
        // The second instance is started on another thread and must fail while the first holds the
        // socket.
        BackgroundInstance second;
        return second.start(true);
    }));
    EXPECT_TRUE(onOtherThread([] { return BackgroundInstanceAnswers(); }));
    // The rule is off: a few ticks, nothing runs.
    spinUntil([] { return false; }, 2500);
    EXPECT_EQ(ended, 0);

    // Another process switches it on and says "reload".
    {
        // The running instance's table is set aside while the file is changed, so the instance
        // learns of the change only through the reload command.
        cRecordset memory = std::move(AutoBackupTable());
        ASSERT_TRUE(LoadRecordSet());
        AutoBackupTable().MoveFirst();
        AutoBackupTable().SetField(QStringLiteral("bActive"), true);
        AutoBackupTable().SetField(QStringLiteral("bChanged"), true);
        ASSERT_TRUE(subSaveAndActualizeList());
        AutoBackupTable() = std::move(memory);
    }
    EXPECT_TRUE(onOtherThread([] { return SendBackgroundCommand(QStringLiteral("reload")); }));
    // The rule runs exactly once after the reload, with exit code 0.
    ASSERT_TRUE(spinUntil([&] { return ended == 1; }, 30000));
    EXPECT_EQ(filesIn(home.file(QStringLiteral("dest3"))), 2);
    instance.stop();
    EXPECT_FALSE(BackgroundInstanceAnswers(200));
}

TEST_F(BackgroundInstanceTest, AsksBeforeEndingTheSessionAfterWarnings)
{
    // The rules before the end of the session left warnings: the user is
    // asked whether the session or the computer may end now.
    const struct {
        int kind;
        QString question;
    } cases[] = {
        {0, QStringLiteral("Möchten Sie die Sitzung jetzt beenden?")},
        {8, QStringLiteral("Möchten Sie den Computer jetzt herunterfahren?")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kind);
        TestInteraction ui(Msg::No);
        BackgroundInstance instance;
        QList<int> ended;
        // One warning is always reported, and endSession only records the kind instead of ending
        // anything.
        SchedulerEnvironment env;
        env.warningCount = [] { return 1L; };
        env.resetWarnings = [] {};
        env.endSession = [&](int kind) { ended << kind; };
        instance.overrideEnvironment(env);
        ASSERT_TRUE(instance.start(false));
        gblnSessionEndBackup = true;
        // With rules pending before the session ends, the instance refuses the end of the session
        // for now.
        EXPECT_FALSE(instance.scheduler().querySessionEnd(c.kind));
        instance.scheduler().tick();  // starts the rules before the end: none
        instance.scheduler().tick();  // they are done: the question
        ASSERT_EQ(ui.calls.size(), 1u);
        EXPECT_EQ(ui.calls[0].text, c.question);
        // The answer No comes from the interaction stub, so endSession is never called.
        EXPECT_TRUE(ended.isEmpty());  // answered No
    }
}

}  // namespace
