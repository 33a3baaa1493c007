#include "scheduler/Scheduler.h"

#include "TestSupport.h"
#include "core/AppState.h"
#include "scheduler/AutoBackupTable.h"
#include "storage/ProgramTables.h"

#include <QDir>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <ctime>
#include <initializer_list>
#include <utility>

namespace {

using Fields = std::initializer_list<std::pair<const char*, QVariant>>;

QDateTime at(int y, int m, int d, int h, int min, int s = 0, int ms = 0)
{
    return QDateTime(QDate(y, m, d), QTime(h, min, s, ms));
}

// Simulated time in Berlin (with its daylight-saving changes), a table of
// rules in a fresh home, and an environment that records what the scheduler
// does.
class SchedulerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        oldTz = qgetenv("TZ");
        qputenv("TZ", "Europe/Berlin");
        ::tzset();
        QDir().mkpath(home.file(QStringLiteral("data")));
        gsAutoBackupFile = home.file(QStringLiteral("data/atb3.dta"));
        AutoBackupTable() = cRecordset();
        AppendAutoBackupColumns(AutoBackupTable());
        gblnServiceMode = false;
        gblnSessionEndBackup = false;
    }
    void TearDown() override
    {
        scheduler.reset();
        AutoBackupTable() = cRecordset();
        gsAutoBackupFile.clear();
        gblnServiceMode = false;
        gblnSessionEndBackup = false;
        qputenv("TZ", oldTz);
        ::tzset();
    }

    qint32 rule(int kind, Fields fields)
    {
        cRecordset& t = AutoBackupTable();
        const qint32 id = AddAutoBackupRule(t);
        t.SetField(QStringLiteral("Modus"), kind);
        t.SetField(QStringLiteral("File"), QStringLiteral("/tasks/rule%1.qvb").arg(id));
        for (const auto& [name, value] : fields)
            t.SetField(QString::fromLatin1(name), value);
        return id;
    }
    QVariant field(qint32 id, const char* name)
    {
        EXPECT_TRUE(FindAutoBackupRule(AutoBackupTable(), id));
        return AutoBackupTable().Fields(QString::fromLatin1(name));
    }

    void make()
    {
        SchedulerEnvironment env;
        env.now = [this] { return clock; };
        env.idleMilliseconds = [this] { return idle; };
        env.networkAlive = [this] { return network; };
        env.webReachable = [this] { return web; };
        env.volumeLabel = [this](const QString&) { return label; };
        env.run = [this](const AutoBackupStart& s) { runs.push_back({s, clock}); };
        env.catchUp = [this](const QList<qint32>& ids) { catchUps.push_back({ids, clock}); };
        env.startIdleWatch = [this] { ++idleWatchStarts; };
        env.busy = [this] { return busy; };
        env.warningCount = [this] { return warnings; };
        env.resetWarnings = [this] { warnings = 0; };
        env.confirmSessionEnd = [this](int) { ++questions; return confirm; };
        env.endSession = [this](int kind) { ended.push_back(kind); };
        scheduler = std::make_unique<AutoBackupScheduler>(env);
    }

    // Ticks from the present simulated time until `until`, every step ms.
    void runUntil(const QDateTime& until, int stepMs = 1000)
    {
        while (clock < until) {
            clock = clock.addMSecs(stepMs);
            scheduler->tick();
        }
    }
    void tickAt(const QDateTime& t)
    {
        clock = t;
        scheduler->tick();
    }

    int runsOf(qint32 id) const
    {
        int n = 0;
        for (const auto& r : runs)
            n += r.first.id == id;
        return n;
    }
    int catchUpsOf(qint32 id) const
    {
        int n = 0;
        for (const auto& c : catchUps)
            n += c.first.count(id);
        return n;
    }

    TempHome home;
    QByteArray oldTz;
    QDateTime clock;
    qint64 idle = 0;
    bool network = false;
    bool web = false;
    QString label;
    bool busy = false;
    long warnings = 0;
    bool confirm = true;
    int questions = 0;
    int idleWatchStarts = 0;
    std::vector<std::pair<AutoBackupStart, QDateTime>> runs;
    std::vector<std::pair<QList<qint32>, QDateTime>> catchUps;
    std::vector<int> ended;
    std::unique_ptr<AutoBackupScheduler> scheduler;
};

TEST_F(SchedulerTest, DailyRuleRunsOnceAtItsMinuteEveryDayAndIsSaved)
{
    const qint32 id = rule(3, {{"Uhrzeit", "08:00"}, {"LastStartedAt", at(2026, 5, 3, 8, 0)}});
    ASSERT_TRUE(subSaveAndActualizeList());
    make();
    clock = at(2026, 5, 4, 7, 0);
    runUntil(at(2026, 5, 7, 7, 0), 20000);
    ASSERT_EQ(runsOf(id), 3);
    for (int day = 0; day < 3; ++day) {
        EXPECT_EQ(runs[day].second.date(), QDate(2026, 5, 4 + day));
        EXPECT_EQ(runs[day].second.time().hour(), 8);
        EXPECT_EQ(runs[day].second.time().minute(), 0);
    }
    EXPECT_TRUE(catchUps.empty());

    // The start was saved: a fresh load sees today's execution day.
    ASSERT_TRUE(LoadRecordSet());
    EXPECT_EQ(field(id, "dExecutionDay").toDateTime().date(), QDate(2026, 5, 6));
}

TEST_F(SchedulerTest, MissedDailyRuleIsOfferedOnceOnlyWhenCatchUpIsOn)
{
    // The computer was off at 08:00 and starts at 10:00.
    const qint32 withCatchUp =
        rule(3, {{"Uhrzeit", "08:00"}, {"Nachholen", true}, {"LastStartedAt", at(2026, 5, 3, 8, 0)},
                 {"dExecutionDay", at(2026, 5, 3, 8, 0)}});
    const qint32 without =
        rule(3, {{"Uhrzeit", "08:00"}, {"Nachholen", false}, {"LastStartedAt", at(2026, 5, 3, 8, 0)}});
    make();
    clock = at(2026, 5, 4, 10, 0);
    runUntil(at(2026, 5, 5, 7, 59), 5000);
    EXPECT_EQ(catchUpsOf(withCatchUp), 1);
    EXPECT_EQ(catchUpsOf(without), 0);
    EXPECT_EQ(runs.size(), 0u);
    EXPECT_EQ(field(withCatchUp, "dNachholenDay").toDateTime().date(), QDate(2026, 5, 4));

    // Both run on time the next day.
    runUntil(at(2026, 5, 5, 8, 1), 5000);
    EXPECT_EQ(runsOf(withCatchUp), 1);
    EXPECT_EQ(runsOf(without), 1);
    EXPECT_EQ(catchUpsOf(withCatchUp), 1);
}

TEST_F(SchedulerTest, DailyRuleLongPastItsLastStartIsOfferedAtItsMinuteInsteadOfRunning)
{
    const qint32 id =
        rule(3, {{"Uhrzeit", "08:00"}, {"Nachholen", true}, {"LastStartedAt", at(2026, 5, 1, 8, 0)}});
    make();
    // The instance starts right at the rule's minute.
    clock = at(2026, 5, 4, 8, 0, 0, 400);
    scheduler->tick();
    runUntil(at(2026, 5, 4, 8, 1, 30));
    EXPECT_EQ(catchUpsOf(id), 1);
    EXPECT_EQ(runsOf(id), 0);
    EXPECT_EQ(field(id, "dExecutionDay").toDateTime().date(), QDate(2026, 5, 4));
}

TEST_F(SchedulerTest, DailyRuleWhoseTickComesLateInTheMinuteStillRunsInsteadOfBeingOffered)
{
    // Yesterday's start at 08:00:00.9; today the machine was busy and the
    // first tick of 08:00 comes at 08:00:01.2, a little more than a day later.
    const qint32 id = rule(3, {{"Uhrzeit", "08:00"}, {"Nachholen", true},
                               {"LastStartedAt", at(2026, 5, 3, 8, 0, 0, 900)},
                               {"dExecutionDay", at(2026, 5, 3, 8, 0, 0, 900)}});
    make();
    tickAt(at(2026, 5, 4, 7, 59, 59, 500));
    tickAt(at(2026, 5, 4, 8, 0, 1, 200));
    EXPECT_EQ(runsOf(id), 1);
    EXPECT_EQ(catchUpsOf(id), 0);
}

TEST_F(SchedulerTest, WeeklyRuleOnWorkdaysRunsMondayToFridayAndIsOverdueOnlyAfterAWeek)
{
    // 2026-05-04 is a Monday.
    const qint32 id = rule(4, {{"Uhrzeit", "08:00"}, {"Wochentag", 8}, {"sWeekdays", "12345"},
                               {"LastStartedAt", at(2026, 5, 1, 8, 0)}});
    const qint32 friday = rule(4, {{"Uhrzeit", "09:30"}, {"Wochentag", 5}, {"LastStartedAt", at(2026, 5, 1, 9, 30)}});
    make();
    clock = at(2026, 5, 3, 12, 0);
    runUntil(at(2026, 5, 17, 12, 0), 30000);
    EXPECT_EQ(runsOf(id), 10);
    for (const auto& r : runs) {
        if (r.first.id == id) {
            EXPECT_LE(r.second.date().dayOfWeek(), 5);
        }
    }
    EXPECT_EQ(runsOf(friday), 2);
    EXPECT_TRUE(catchUps.empty());

    // Off from Monday to Thursday: on Thursday at 10:00 the last start is 6
    // days back, not overdue; on the next Monday at 07:00, 10 days: overdue.
    runs.clear();
    AutoBackupTable() = cRecordset();
    AppendAutoBackupColumns(AutoBackupTable());
    const qint32 late = rule(4, {{"Uhrzeit", "08:00"}, {"Wochentag", 8}, {"sWeekdays", "12345"},
                                 {"LastStartedAt", at(2026, 5, 15, 8, 0)}});
    make();
    tickAt(at(2026, 5, 21, 10, 0));
    EXPECT_EQ(catchUpsOf(late), 0);
    tickAt(at(2026, 5, 25, 7, 0));
    EXPECT_EQ(catchUpsOf(late), 1);
}

TEST_F(SchedulerTest, MonthlyRuleRunsOnItsDayAndCountsTheLongerMonthWhenLate)
{
    const qint32 id = rule(7, {{"Uhrzeit", "08:00"}, {"iOption1", 28}, {"LastStartedAt", at(2026, 1, 28, 8, 0)}});
    make();
    clock = at(2026, 2, 1, 0, 0);
    runUntil(at(2026, 5, 1, 0, 0), 30000);
    ASSERT_EQ(runsOf(id), 3);
    EXPECT_EQ(runs[0].second.date(), QDate(2026, 2, 28));
    EXPECT_EQ(runs[1].second.date(), QDate(2026, 3, 28));
    EXPECT_EQ(runs[2].second.date(), QDate(2026, 4, 28));
    EXPECT_TRUE(catchUps.empty());

    // D days after the last start, D being the previous month's day count or
    // today's day of the month when that is larger: on 31 March a start on
    // 28 February at 08:00 is not overdue at 07:00 (30 days 23 hours, although
    // February has 28 days); one on 27 February is (32 days).
    struct Case {
        QDateTime last, now;
        bool overdue;
    };
    for (const Case& c : {Case{at(2026, 2, 28, 8, 0), at(2026, 3, 31, 7, 0), false},
                          Case{at(2026, 2, 27, 8, 0), at(2026, 3, 31, 9, 0), true},
                          Case{at(2026, 3, 28, 8, 0), at(2026, 4, 27, 9, 0), false},
                          Case{at(2026, 3, 26, 8, 0), at(2026, 4, 27, 9, 0), true}}) {
        AutoBackupTable() = cRecordset();
        AppendAutoBackupColumns(AutoBackupTable());
        catchUps.clear();
        const qint32 r = rule(7, {{"Uhrzeit", "08:00"}, {"iOption1", 28}, {"LastStartedAt", c.last}});
        make();
        tickAt(c.now);
        EXPECT_EQ(catchUpsOf(r), c.overdue ? 1 : 0) << qPrintable(c.last.toString() + " / " + c.now.toString());
    }
}

TEST_F(SchedulerTest, IntervalRuleStartsOneTickAfterItsMinutesFromTheStart)
{
    clock = at(2026, 5, 4, 9, 0);
    const qint32 id = rule(5, {{"Minuten", 15}, {"LastStartedAt", clock}});
    make();
    runUntil(at(2026, 5, 4, 9, 15));
    EXPECT_EQ(runsOf(id), 0);
    runUntil(at(2026, 5, 4, 9, 15, 1));
    EXPECT_EQ(runsOf(id), 1);
    runUntil(at(2026, 5, 4, 10, 0));
    EXPECT_EQ(runsOf(id), 3);  // 09:15:01, 09:30:02, 09:45:03

    // A rule that was never started only notes the time.
    const qint32 fresh = rule(5, {{"Minuten", 1}});
    make();
    tickAt(clock.addSecs(1));
    EXPECT_EQ(runsOf(fresh), 0);
    EXPECT_TRUE(field(fresh, "LastStartedAt").toDateTime().isValid());
}

TEST_F(SchedulerTest, InServiceModeOverdueRulesRunAtOnce)
{
    gblnServiceMode = true;
    const qint32 id = rule(3, {{"Uhrzeit", "08:00"}, {"LastStartedAt", at(2026, 5, 3, 8, 0)}});
    make();
    tickAt(at(2026, 5, 4, 10, 0));
    EXPECT_EQ(runsOf(id), 1);
    EXPECT_TRUE(catchUps.empty());
}

TEST_F(SchedulerTest, ConnectionRulesRunOncePerNewConnection)
{
    const qint32 lan = rule(9, {});
    const qint32 internet = rule(10, {});
    make();
    clock = at(2026, 5, 4, 9, 0);
    network = true;
    web = false;  // the local network is up, the Internet not
    runUntil(clock.addSecs(30));
    EXPECT_EQ(runsOf(lan), 1);
    EXPECT_EQ(runsOf(internet), 0);
    EXPECT_FALSE(field(internet, "bLastConnectionActive").toBool());

    web = true;
    runUntil(clock.addSecs(30));
    EXPECT_EQ(runsOf(internet), 1);
    web = false;  // only the network's end resets the rule
    runUntil(clock.addSecs(30));
    EXPECT_TRUE(field(internet, "bLastConnectionActive").toBool());

    network = false;
    runUntil(clock.addSecs(5));
    network = true;
    web = true;
    runUntil(clock.addSecs(5));
    EXPECT_EQ(runsOf(lan), 2);
    EXPECT_EQ(runsOf(internet), 2);
}

TEST_F(SchedulerTest, IdleRuleRunsWhileTheUserStaysAwayButNotTwiceAtOnce)
{
    const qint32 id = rule(1, {{"Minuten", 10}});
    make();
    clock = at(2026, 5, 4, 9, 0);
    idle = 11 * 60000;
    scheduler->tick();  // the first meeting only starts the watch
    EXPECT_EQ(idleWatchStarts, 1);
    EXPECT_EQ(runsOf(id), 0);
    runUntil(clock.addSecs(5));
    ASSERT_EQ(runsOf(id), 1);
    EXPECT_TRUE(field(id, "bWhileWorking").toBool());

    // Still running 20 minutes later: no second start.
    runUntil(clock.addSecs(20 * 60), 5000);
    EXPECT_EQ(runsOf(id), 1);
    scheduler->runFinished(runs.back().first);
    EXPECT_FALSE(field(id, "bWhileWorking").toBool());
    const QDateTime finished = clock;

    // The user stays away: again Minuten minutes after the end of the run.
    idle = 40 * 60000;
    runUntil(finished.addSecs(9 * 60), 5000);
    EXPECT_EQ(runsOf(id), 1);
    runUntil(finished.addSecs(10 * 60 + 5), 5000);
    EXPECT_EQ(runsOf(id), 2);

    // Activity, or a system that cannot tell, stops it.
    scheduler->runFinished(runs.back().first);
    for (const qint64 value : {qint64(30000), qint64(-1)}) {
        idle = value;
        runUntil(clock.addSecs(30 * 60), 5000);
        EXPECT_EQ(runsOf(id), 2);
    }
}

TEST_F(SchedulerTest, RuleInTheHourThatSummerTimeSkipsRunsOnce)
{
    // 29 March 2026: Berlin's clocks jump from 02:00 to 03:00.
    const qint32 spring = rule(3, {{"Uhrzeit", "02:30"}, {"LastStartedAt", at(2026, 3, 28, 2, 30)}});
    make();
    clock = at(2026, 3, 29, 1, 0);
    runUntil(at(2026, 3, 29, 4, 0));
    ASSERT_EQ(runsOf(spring), 1);
    EXPECT_EQ(runs[0].second.time().hour(), 3);
    EXPECT_TRUE(catchUps.empty());
    // And at 02:30 on the next day as usual; that day is 23 hours long, which
    // does not make the rule overdue.
    runUntil(at(2026, 3, 30, 3, 0), 10000);
    EXPECT_EQ(runsOf(spring), 2);
    EXPECT_TRUE(catchUps.empty());
}

TEST_F(SchedulerTest, RuleInTheHourThatWinterTimeRepeatsRunsOnce)
{
    // 25 October 2026: 03:00 becomes 02:00 again; 02:30 happens twice.
    const qint32 id = rule(3, {{"Uhrzeit", "02:30"}, {"Nachholen", true}, {"LastStartedAt", at(2026, 10, 24, 2, 30)}});
    const qint32 morning = rule(3, {{"Uhrzeit", "08:00"}, {"Nachholen", true}, {"LastStartedAt", at(2026, 10, 24, 8, 0)},
                                    {"dExecutionDay", at(2026, 10, 24, 8, 0)}});
    make();
    clock = at(2026, 10, 25, 1, 0);
    runUntil(at(2026, 10, 25, 9, 0));
    EXPECT_EQ(runsOf(id), 1);
    // A 25-hour day is no reason for a catch-up either.
    EXPECT_EQ(runsOf(morning), 1);
    EXPECT_TRUE(catchUps.empty());
}

TEST_F(SchedulerTest, ClockSetBackByTheUserNeitherRepeatsNorStallsRules)
{
    const qint32 daily = rule(3, {{"Uhrzeit", "08:00"}, {"LastStartedAt", at(2026, 5, 3, 8, 0)}});
    const qint32 interval = rule(5, {{"Minuten", 15}, {"LastStartedAt", at(2026, 5, 4, 7, 50)}});
    make();
    clock = at(2026, 5, 4, 7, 59);
    runUntil(at(2026, 5, 4, 8, 6));
    EXPECT_EQ(runsOf(daily), 1);
    EXPECT_EQ(runsOf(interval), 1);

    // Back by ten minutes: 08:00 comes again, the rule does not run twice.
    clock = at(2026, 5, 4, 7, 56);
    runUntil(at(2026, 5, 4, 8, 3));
    EXPECT_EQ(runsOf(daily), 1);

    // Back by a whole day: the interval rule goes on every 15 minutes instead
    // of waiting until the clock reaches its last start again.
    clock = at(2026, 5, 3, 8, 3);
    const int before = runsOf(interval);
    runUntil(at(2026, 5, 3, 8, 34), 5000);
    EXPECT_EQ(runsOf(interval), before + 2);
}

TEST_F(SchedulerTest, ReloadKeepsStartsInMemoryExceptForRulesTheEditorChanged)
{
    const qint32 kept = rule(5, {{"Minuten", 15}, {"LastStartedAt", at(2026, 5, 4, 6, 0)}});
    const qint32 edited = rule(5, {{"Minuten", 15}, {"LastStartedAt", at(2026, 5, 4, 6, 0)}});
    ASSERT_TRUE(subSaveAndActualizeList());
    make();
    // In memory the scheduler moved both rules on.
    for (const qint32 id : {kept, edited}) {
        FindAutoBackupRule(AutoBackupTable(), id);
        AutoBackupTable().SetField(QStringLiteral("LastStartedAt"), at(2026, 5, 4, 9, 0));
    }
    // Meanwhile the editor saved `edited` with a new reference time.
    {
        cRecordset memory = std::move(AutoBackupTable());
        ASSERT_TRUE(LoadRecordSet());
        FindAutoBackupRule(AutoBackupTable(), edited);
        AutoBackupTable().SetField(QStringLiteral("LastStartedAt"), at(2026, 5, 4, 12, 0));
        AutoBackupTable().SetField(QStringLiteral("bChanged"), true);
        ASSERT_TRUE(subSaveAndActualizeList());
        AutoBackupTable() = std::move(memory);
    }
    ASSERT_TRUE(scheduler->subReloadAutoBackups());
    EXPECT_EQ(field(kept, "LastStartedAt").toDateTime(), at(2026, 5, 4, 9, 0));
    EXPECT_EQ(field(edited, "LastStartedAt").toDateTime(), at(2026, 5, 4, 12, 0));
    EXPECT_FALSE(field(edited, "bChanged").toBool());
}

TEST_F(SchedulerTest, StartSavedByTheSchedulerKeepsARuleAnotherProcessAddedMeanwhile)
{
    const qint32 daily = rule(3, {{"Uhrzeit", "08:00"}, {"LastStartedAt", at(2026, 5, 3, 8, 0)}});
    ASSERT_TRUE(subSaveAndActualizeList());
    make();
    tickAt(at(2026, 5, 4, 7, 59, 58));

    // The list window of another process adds a rule at 07:59:59.
    {
        cRecordset memory = std::move(AutoBackupTable());
        ASSERT_TRUE(LoadRecordSet());
        rule(5, {{"Minuten", 30}, {"Description", "neu"}});
        ASSERT_TRUE(subSaveAndActualizeList());
        AutoBackupTable() = std::move(memory);
    }
    tickAt(at(2026, 5, 4, 8, 0, 0, 300));
    EXPECT_EQ(runsOf(daily), 1);

    ASSERT_TRUE(LoadRecordSet());
    EXPECT_EQ(AutoBackupTable().RecordCount(), 2);
    EXPECT_EQ(field(daily, "dExecutionDay").toDateTime().date(), QDate(2026, 5, 4));
}

TEST_F(SchedulerTest, ChangeStampMakesTheSchedulerReloadAtItsNextPoll)
{
    const qint32 id = rule(5, {{"Minuten", 5}, {"LastStartedAt", at(2026, 5, 4, 9, 0)}, {"bActive", false}});
    ASSERT_TRUE(subSaveAndActualizeList());
    make();
    clock = at(2026, 5, 4, 9, 0);
    scheduler->tick();

    // Another process switches the rule on and moves the stamp.
    {
        cRecordset memory = std::move(AutoBackupTable());
        ASSERT_TRUE(LoadRecordSet());
        FindAutoBackupRule(AutoBackupTable(), id);
        AutoBackupTable().SetField(QStringLiteral("bActive"), true);
        ASSERT_TRUE(subSaveAndActualizeList());
        AutoBackupTable() = std::move(memory);
    }
    if (!subAutoBackupSetChangeDate())
        GTEST_SKIP() << "the machine hive cannot take the stamp here";
    runUntil(clock.addSecs(11));
    EXPECT_FALSE(field(id, "bActive").toBool());  // not before the poll
    runUntil(clock.addSecs(2));
    EXPECT_TRUE(field(id, "bActive").toBool());
    runUntil(at(2026, 5, 4, 9, 5, 2));
    EXPECT_EQ(runsOf(id), 1);
}

TEST_F(SchedulerTest, InsertedMediumRunsMatchingRulesAndMovesDestinationsWhenAsked)
{
    const qint32 any = rule(8, {{"sOption1", "all"}});
    const qint32 labelled = rule(8, {{"sOption1", "all"}, {"DriveName", "BACKUP"}, {"AdjustPath", true}});
    const qint32 otherDrive = rule(8, {{"sOption1", "/media/other"}});
    const qint32 off = rule(8, {{"sOption1", "all"}, {"bActive", false}});
    make();
    clock = at(2026, 5, 4, 9, 0);
    label = QStringLiteral("backup");
    scheduler->volumeMounted(QStringLiteral("/media/stick"));
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_EQ(runs[0].first.id, any);
    EXPECT_TRUE(runs[0].first.retargetTo.isEmpty());
    EXPECT_EQ(runs[1].first.id, labelled);
    EXPECT_EQ(runs[1].first.retargetTo, QStringLiteral("/media/stick"));
    EXPECT_EQ(runsOf(otherDrive) + runsOf(off), 0);

    // A second volume while the first runs: the running rules wait; a label
    // that differs does not match.
    label = QStringLiteral("FOTOS");
    scheduler->volumeMounted(QStringLiteral("/media/other"));
    EXPECT_EQ(runsOf(otherDrive), 1);
    EXPECT_EQ(runsOf(any), 1);
    scheduler->runFinished(runs[0].first);
    scheduler->volumeMounted(QStringLiteral("/media/third"));
    EXPECT_EQ(runsOf(any), 2);
    EXPECT_EQ(runsOf(labelled), 1);
}

TEST_F(SchedulerTest, SessionEndWaitsForTheRulesBeforeLogOffAndAsksAfterWarnings)
{
    const qint32 first = rule(6, {});
    const qint32 off = rule(6, {{"bActive", false}});
    const qint32 second = rule(6, {});
    make();
    clock = at(2026, 5, 4, 17, 0);
    EXPECT_TRUE(scheduler->querySessionEnd(0));  // no rule of that kind known: the session may end

    gblnSessionEndBackup = true;
    warnings = 3;  // from earlier runs: not counted
    EXPECT_FALSE(scheduler->querySessionEnd(8));
    busy = true;
    runUntil(clock.addSecs(1));
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_EQ(runs[0].first.id, first);
    EXPECT_EQ(runs[1].first.id, second);
    EXPECT_EQ(runsOf(off), 0);
    EXPECT_EQ(warnings, 0);
    runUntil(clock.addSecs(30));
    EXPECT_TRUE(ended.empty());  // still running
    busy = false;
    runUntil(clock.addSecs(1));
    ASSERT_EQ(ended, std::vector<int>{8});
    EXPECT_EQ(questions, 0);
    EXPECT_FALSE(gblnSessionEndBackup);
    EXPECT_EQ(runs.size(), 2u);

    // With warnings the user is asked; No keeps the session and the rules do
    // not run again at the next tick.
    gblnSessionEndBackup = true;
    ended.clear();
    EXPECT_FALSE(scheduler->querySessionEnd(0));
    runUntil(clock.addSecs(1));
    warnings = 1;
    confirm = false;
    runUntil(clock.addSecs(5));
    EXPECT_EQ(questions, 1);
    EXPECT_TRUE(ended.empty());
    EXPECT_FALSE(scheduler->sessionEndPending());
    EXPECT_EQ(runs.size(), 4u);
    EXPECT_TRUE(gblnSessionEndBackup);
}

}  // namespace
