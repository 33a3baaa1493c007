// Variable destination folders: counters, dates, input values, the
// generational rotation over a simulated year, the free-up of a full drive,
// and a task whose destination rotates through real runs.

#include "core/AppState.h"
#include "core/ArchiveState.h"
#include "core/Registry.h"
#include "core/Translate.h"
#include "engine/BackupRun.h"
#include "engine/VariableDestination.h"
#include "storage/TaskDocument.h"

#include "TestSupport.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QSet>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Local date and time, noon unless given, passed as the clock to each resolve.
QDateTime at(int year, int month, int day, int hour = 12, int minute = 0, int second = 0)
{
    return QDateTime(QDate(year, month, day), QTime(hour, minute, second));
}

// Sets both access and modification time of path to seconds since the epoch; the free-up and
// DirReadFiles tests order folders by these times. An ASSERT here ends only this helper, not the
// calling test.
void setTime(const QString& path, qint64 seconds)
{
    struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0), 0);
}

// A fresh settings store and German weekdays (Monday first) for each test.
class VariableDestination : public ::testing::Test {
protected:
    void SetUp() override
    {
        // QLocale::setDefault changes the locale for the whole process, so the old one is kept for
        // TearDown to put back.
        previousLocale = QLocale();
        QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
        UnloadLanguage();  // no dictionary: the German names
    }
    void TearDown() override
    {
        QLocale::setDefault(previousLocale);
        // gblnUnattended is process-wide and some tests set it; clearing it lets the next test ask
        // for input.
        gblnUnattended = false;
    }
    // One run of the given kind, one element per destination.
    QStringList runOnce(const QStringList& destinations, const QDateTime& now, RunKind kind = RunKind::Backup)
    {
        // The run kind is set before subStartVariableRun, and each destination gets its own
        // subStartVariableElement before it is resolved; the counter tests rely on this order to
        // see a shared counter advance once per run.
        state.runKind = kind;
        subStartVariableRun(state);
        QStringList resolved;
        for (const QString& d : destinations) {
            subStartVariableElement(state);
            resolved << fctResolveDestinationVariables(d, state, now);
        }
        return resolved;
    }
    QString runOnce(const QString& destination, const QDateTime& now, RunKind kind = RunKind::Backup)
    {
        return runOnce(QStringList{destination}, now, kind).constFirst();
    }
    long storedCounter(const QString& head) const
    {
        // Reads the counter stored under head in the varcounters key; -1 stands for no stored
        // value.
        return ReadDword(glngSettingsRoot, SettingsKeyPath(QStringLiteral("varcounters")), head, -1);
    }

    TempHome home;
    TestInteraction ui;
    RunState state;
    QLocale previousLocale;
};

}  // namespace

// The cases show the counter syntax: [a-b] counts from a to b and starts again at a, ;2 is a step,
// /m a counter per month, x an open upper end, and freeup in any case before or after the range;
// an open end or freeup sets state.freeUp. For [2-10;2/m] the runs give 2, 4, 6, 8, 10 and then 2
// again.
TEST_F(VariableDestination, CountersRotateThroughTheirRange)
{
    struct Case {
        const char* destination;
        std::vector<const char*> folders;  // one per run, all in January
        bool freeUp;
    };
    const Case cases[] = {
        {"/b/[1-3]/", {"/b/1/", "/b/2/", "/b/3/", "/b/1/"}, false},
        {"/b/[2-10;2/m]/", {"/b/2/", "/b/4/", "/b/6/", "/b/8/", "/b/10/", "/b/2/"}, false},
        {"/b/[1-x]/", {"/b/1/", "/b/2/", "/b/3/"}, true},
        {"/b/[1-x;2]/", {"/b/1/", "/b/3/", "/b/5/"}, true},
        {"/b/Satz [3-4 freeup]/", {"/b/Satz 3/", "/b/Satz 4/", "/b/Satz 3/"}, true},
        {"/b/[FREEUP 5-6]/", {"/b/5/", "/b/6/", "/b/5/"}, true},
    };
    for (const Case& c : cases) {
        // All cases keep their counter under /b/, so both stores are cleared before each case to
        // start at the bottom of its range.
        DeleteKey(glngSettingsRoot, SettingsKeyPath(QStringLiteral("varcounters")));
        DeleteKey(glngSettingsRoot, SettingsKeyPath(QStringLiteral("monthcounters")));
        // Each run is one day later and all stay in January, so the monthly counter never starts
        // again here.
        int day = 1;
        for (const char* folder : c.folders) {
            EXPECT_EQ(runOnce(QString::fromUtf8(c.destination), at(2024, 1, day++)), QString::fromUtf8(folder))
                << c.destination << " run " << day - 1;
            EXPECT_EQ(state.freeUp, c.freeUp) << c.destination;
            EXPECT_FALSE(state.generational);
        }
    }
    // The counter is kept under the folder in front of the variable.
    EXPECT_EQ(storedCounter(QStringLiteral("/b/")), 5);
}

TEST_F(VariableDestination, UnlimitedCounterGoesOnPastAnyRange)
{
    // A stored 5000 lies far above the 1 the open range starts at, and the next run still goes on
    // to 5001.
    WriteDword(glngSettingsRoot, SettingsKeyPath(QStringLiteral("varcounters")), QStringLiteral("/b/"), 5000);
    EXPECT_EQ(runOnce(QStringLiteral("/b/[1-x]/"), at(2024, 1, 1)), QStringLiteral("/b/5001/"));
}

TEST_F(VariableDestination, MonthlyCounterStartsAgainInANewMonth)
{
    const QString d = QStringLiteral("/b/[2-10;2/m]/");
    // 30 and 31 January give 2 and 4; 1 February starts again at 2 instead of going on to 6.
    EXPECT_EQ(runOnce(d, at(2024, 1, 30)), QStringLiteral("/b/2/"));
    EXPECT_EQ(runOnce(d, at(2024, 1, 31)), QStringLiteral("/b/4/"));
    EXPECT_EQ(runOnce(d, at(2024, 2, 1)), QStringLiteral("/b/2/"));
    EXPECT_EQ(runOnce(d, at(2024, 2, 2)), QStringLiteral("/b/4/"));
}

TEST_F(VariableDestination, ARunAdvancesEachCounterOnceAndCheckRunsNone)
{
    // Both /b/ destinations share one counter and resolve to the same number in a run, so it
    // advances once per run, not per element, while /c/ keeps its own.
    const QStringList task{QStringLiteral("/b/[1-3]/A/"), QStringLiteral("/b/[1-3]/B/"), QStringLiteral("/c/[5-7]/")};
    EXPECT_EQ(runOnce(task, at(2024, 1, 1)),
              (QStringList{QStringLiteral("/b/1/A/"), QStringLiteral("/b/1/B/"), QStringLiteral("/c/5/")}));
    EXPECT_EQ(runOnce(task, at(2024, 1, 2)),
              (QStringList{QStringLiteral("/b/2/A/"), QStringLiteral("/b/2/B/"), QStringLiteral("/c/6/")}));
    // Check runs and size counts show the folder of the last backup.
    for (RunKind kind : {RunKind::FullCheck, RunKind::QuickCheck, RunKind::SizeCount})
        EXPECT_EQ(runOnce(task, at(2024, 1, 3), kind),
                  (QStringList{QStringLiteral("/b/2/A/"), QStringLiteral("/b/2/B/"), QStringLiteral("/c/6/")}));
    EXPECT_EQ(runOnce(task, at(2024, 1, 4)),
              (QStringList{QStringLiteral("/b/3/A/"), QStringLiteral("/b/3/B/"), QStringLiteral("/c/7/")}));
}

TEST_F(VariableDestination, StoredCountersThatAreNoNumberStartAgain)
{
    const QString key = SettingsKeyPath(QStringLiteral("varcounters"));
    // A text in place of a number reads as no counter, and the range starts at 1.
    WriteText(glngSettingsRoot, key, QStringLiteral("/b/"), QStringLiteral("kaputt"));
    EXPECT_EQ(runOnce(QStringLiteral("/b/[1-3]/"), at(2024, 1, 1)), QStringLiteral("/b/1/"));
    // Keys compare without case, as the settings store does.
    EXPECT_EQ(runOnce(QStringLiteral("/B/[1-3]/"), at(2024, 1, 2)), QStringLiteral("/B/2/"));
    // Out of range (the user edited it): back to the start.
    WriteDword(glngSettingsRoot, key, QStringLiteral("/b/"), 99);
    EXPECT_EQ(runOnce(QStringLiteral("/b/[1-3]/"), at(2024, 1, 3)), QStringLiteral("/b/1/"));
}

TEST_F(VariableDestination, DatePatterns)
{
    struct Case { const char* pattern; QDateTime when; const char* expected; };
    // 63 is 31 + 29 + 3 in the leap year; with Monday as first day Sunday is weekday 7, and [w ww
    // q y] reads weekday, week, quarter and day of year.
    const QDateTime sunday = at(2024, 3, 3, 14, 5, 9);  // a Sunday, week 9, day 63
    // A trailing -1 steps back one unit of the pattern's last letter: [yyyy-1] on 1 January goes
    // back a day into 2023, [dd-1] on 1 March 2024 reaches 29 February, [hh.nn-1] at 10:00 gives
    // 09.59 and [q-1] in the first quarter gives 4. [mmm-1] on 31 March gives Feb, the month step
    // landing in February.
    const Case cases[] = {
        {"[mm-1] - [mmmm-1]", sunday, "02 - Februar"},
        {"[dd.mm.yyyy]", sunday, "03.03.2024"},
        {"[DD.MM.YYYY]", sunday, "03.03.2024"},
        {"[d.m.yy]", sunday, "3.3.24"},
        {"[ddd dddd]", sunday, "So Sonntag"},
        {"[mmm mmmm]", sunday, "Mär März"},
        {"[w ww q y]", sunday, "7 9 1 63"},
        {"[hh.nn.ss h.n.s]", sunday, "14.05.09 14.5.9"},
        {"[yyyy_mm_dd hh_nn]", at(2024, 12, 31, 7, 3), "2024_12_31 07_03"},
        {"Woche [ww] (KW)", at(2024, 1, 1), "Woche 1 (KW)"},
        // One unit back: month, quarter, day, hour, minute, second.
        {"[mmmm yyyy-1]", at(2024, 1, 15), "Januar 2024"},  // "y" is a day: 14 January
        {"[yyyy-1]", at(2024, 1, 1), "2023"},
        {"[mmmm-1 yyyy]", sunday, "Februar"},  // the pattern ends at "-1"
        {"[dd-1]", at(2024, 3, 1), "29"},
        {"[dddd-1]", at(2024, 3, 4), "Sonntag"},
        {"[q-1]", sunday, "4"},
        {"[hh-1]", at(2024, 3, 3, 0, 30), "23"},
        {"[hh.nn-1]", at(2024, 3, 3, 10, 0), "09.59"},
        {"[ss-1]", at(2024, 3, 3, 10, 0, 0), "59"},
        {"[mmm-1]", at(2024, 3, 31), "Feb"},
        {"[Satz-1]", sunday, "Satz"},  // another last letter: the pattern text itself
        {"[-1]", sunday, "-1"},
    };
    for (const Case& c : cases) {
        const QString destination = QStringLiteral("/b/") + QString::fromUtf8(c.pattern) + QLatin1Char('/');
        EXPECT_EQ(runOnce(destination, c.when), QStringLiteral("/b/") + QString::fromUtf8(c.expected) + QLatin1Char('/'))
            << c.pattern;
    }
}

TEST_F(VariableDestination, WeekdayNumberFollowsTheFirstDayOfTheWeek)
{
    const QDateTime sunday = at(2024, 3, 3);
    // The same Sunday is weekday 7 under German Monday-first weeks and weekday 1 after switching
    // to the US locale, whose week starts on Sunday.
    EXPECT_EQ(fctFormatVariableDate(QStringLiteral("w"), sunday), QStringLiteral("7"));
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    EXPECT_EQ(fctFormatVariableDate(QStringLiteral("w"), sunday), QStringLiteral("1"));
}

TEST_F(VariableDestination, NamesAreShownInTheProgramLanguage)
{
    // The English dictionary is read from the lang folder of the source tree via the LanguageFile
    // setting; the last two lines undo both so later tests get German names again.
    SetLanguageFolderForTests(QStringLiteral(TESSARYN_SOURCE_DIR) + QStringLiteral("/lang/"));
    WriteText(glngSettingsRoot, SettingsKeyPath(), QStringLiteral("LanguageFile"), QStringLiteral("english.txt"));
    UnloadLanguage();
    LoadLanguage();
    EXPECT_EQ(runOnce(QStringLiteral("/b/[dddd ddd mmmm mmm]/"), at(2024, 5, 3)),
              QStringLiteral("/b/Friday Fri May May/"));
    // 1 March 2024 resolves to the month folder for February and 8 March, a Friday, to Friday No.
    // 1, both names taken from the loaded dictionary.
    EXPECT_EQ(runOnce(QStringLiteral("/b/[GENERATIONALBACKUP]/"), at(2024, 3, 1)),
              QStringLiteral("/b/Monthly backups/02 - February/"));
    EXPECT_EQ(runOnce(QStringLiteral("/b/[GENERATIONALBACKUP]/"), at(2024, 3, 8)), QStringLiteral("/b/5 - Friday No. 1/"));
    SetLanguageFolderForTests({});
    UnloadLanguage();
}

TEST_F(VariableDestination, MarkersLabelsAndInsertedValuesAreNoVariables)
{
    // The inserted value is itself a bracketed counter, and the case expects it kept as text, not
    // resolved again.
    qputenv("QVTEST_BRACKETS", "[1-3]");
    struct Case { const char* destination; const char* expected; };
    // A leading [remote backup] head in any case and a [USBSTICK] label stay as they are while the
    // variables after them resolve; an unclosed [yyyy is kept as text.
    const Case cases[] = {
        {"[remote backup]/site/[1-3]/", "[remote backup]/site/1/"},
        {"[REMOTE BACKUP]\\site\\[yyyy]\\", "[REMOTE BACKUP]\\site\\2024\\"},
        {"[USBSTICK]/Backup/[yyyy]/", "[USBSTICK]/Backup/2024/"},
        {"/b/[input:QVTEST_BRACKETS]/", "/b/[1-3]/"},
        {"/b/[yyyy/", "/b/[yyyy/"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(runOnce(QString::fromUtf8(c.destination), at(2024, 1, 1)), QString::fromUtf8(c.expected))
            << c.destination;
    // Remote heads take either separator: one counter.
    EXPECT_EQ(runOnce(QStringLiteral("[remote backup]\\site\\[1-3]\\"), at(2024, 1, 2)),
              QStringLiteral("[remote backup]\\site\\2\\"));
    qunsetenv("QVTEST_BRACKETS");
}

TEST_F(VariableDestination, InputVariablesComeFromTheEnvironmentOrAreAskedOncePerProcess)
{
    // QVTEST_SET comes from the environment without a prompt; QVTEST_ASK is unset, so the first
    // answer, Kunde 7, is used and stored in the environment, and the second, empty answer is left
    // for QVTEST_EMPTY. [Alt] is no input variable and stays as written.
    qputenv("QVTEST_SET", "Meier");
    ui.inputAnswers = QStringList{QStringLiteral("Kunde 7"), QString()};
    EXPECT_EQ(fctResolveSourceVariables(QStringLiteral("/data/[input:QVTEST_SET]/[Alt]/[INPUT=QVTEST_ASK]/")),
              QStringLiteral("/data/Meier/[Alt]/Kunde 7/"));
    // Later elements (and destinations) get the answer without asking.
    EXPECT_EQ(runOnce(QStringLiteral("/b/[input:QVTEST_ASK]/[1-3]/"), at(2024, 1, 1)), QStringLiteral("/b/Kunde 7/1/"));
    ASSERT_EQ(ui.inputPrompts.size(), 1u);
    EXPECT_EQ(ui.inputPrompts[0], QStringLiteral("Geben Sie einen Wert ein für QVTEST_ASK"));
    EXPECT_EQ(qEnvironmentVariable("QVTEST_ASK"), QStringLiteral("Kunde 7"));

    // An empty answer counts as an answer.
    EXPECT_EQ(fctInputVariableValue(QStringLiteral("QVTEST_EMPTY")), QString());
    // The second read of QVTEST_EMPTY asks nothing, so two prompts have been made in all.
    EXPECT_EQ(fctInputVariableValue(QStringLiteral("QVTEST_EMPTY")), QString());
    EXPECT_EQ(ui.inputPrompts.size(), 2u);

    // Nobody to ask: empty.
    gblnUnattended = true;
    EXPECT_EQ(fctInputVariableValue(QStringLiteral("QVTEST_UNATTENDED")), QString());
    EXPECT_EQ(ui.inputPrompts.size(), 2u);
    // The environment outlives the test, so both variables are unset, QVTEST_ASK having been set
    // by the answer.
    qunsetenv("QVTEST_SET");
    qunsetenv("QVTEST_ASK");
}

TEST_F(VariableDestination, GenerationalRotationOverAYear)
{
    // 2022: 1 January is a Saturday, 1 March a Tuesday.
    const QString dest = QStringLiteral("/b/Gen/[GENERATIONALBACKUP]/");
    // Resolves every day of 2022 at 20:00 in order on the same state, keeping the part after
    // /b/Gen/, whose 7 characters mid(7) skips.
    QMap<QDate, QString> folderOf;
    QSet<QString> folders;
    for (QDate day(2022, 1, 1); day.year() == 2022; day = day.addDays(1)) {
        const QString resolved = runOnce(dest, QDateTime(day, QTime(20, 0)));
        ASSERT_TRUE(state.generational);
        EXPECT_FALSE(state.freeUp);
        ASSERT_TRUE(resolved.startsWith(QStringLiteral("/b/Gen/")));
        folderOf[day] = resolved.mid(7);
        folders.insert(resolved.mid(7));
    }
    // Twenty-three folders in all: six plain weekdays, five numbered Fridays and twelve month
    // folders with two-digit numbers.
    QSet<QString> expected{QStringLiteral("1 - Montag/"),  QStringLiteral("2 - Dienstag/"),
                           QStringLiteral("3 - Mittwoch/"), QStringLiteral("4 - Donnerstag/"),
                           QStringLiteral("6 - Samstag/"),  QStringLiteral("7 - Sonntag/")};
    for (int n = 1; n <= 5; ++n)
        expected.insert(QStringLiteral("5 - Freitag Nr. %1/").arg(n));
    const char* const months[] = {"Januar", "Februar", "März",     "April",   "Mai",      "Juni",
                                  "Juli",   "August",  "September", "Oktober", "November", "Dezember"};
    for (int m = 1; m <= 12; ++m)
        expected.insert(QStringLiteral("Monatssicherungen/%1 - %2/").arg(m, 2, 10, QLatin1Char('0')).arg(QString::fromUtf8(months[m - 1])));
    EXPECT_EQ(folders, expected);

    struct Day { QDate date; const char* folder; };
    // The first of each month goes to the folder of the month before, even on a Saturday (1
    // January, into December) or a Friday (1 April). Fridays are numbered within the month: 7
    // January is No. 1, 28 January No. 4, 30 September No. 5, and 8 April, the Friday after that
    // month folder, No. 1.
    const Day days[] = {
        {QDate(2022, 1, 1), "Monatssicherungen/12 - Dezember/"},
        {QDate(2022, 1, 3), "1 - Montag/"},
        {QDate(2022, 1, 7), "5 - Freitag Nr. 1/"},
        {QDate(2022, 1, 28), "5 - Freitag Nr. 4/"},
        {QDate(2022, 3, 1), "Monatssicherungen/02 - Februar/"},
        {QDate(2022, 3, 2), "3 - Mittwoch/"},
        {QDate(2022, 3, 4), "5 - Freitag Nr. 1/"},
        {QDate(2022, 4, 1), "Monatssicherungen/03 - März/"},  // a Friday, first run of April
        {QDate(2022, 4, 8), "5 - Freitag Nr. 1/"},
        {QDate(2022, 9, 2), "5 - Freitag Nr. 1/"},
        {QDate(2022, 9, 30), "5 - Freitag Nr. 5/"},
        {QDate(2022, 12, 31), "6 - Samstag/"},
    };
    for (const Day& d : days)
        EXPECT_EQ(folderOf.value(d.date), QString::fromUtf8(d.folder)) << d.date.toString(Qt::ISODate).toStdString();
}

TEST_F(VariableDestination, GenerationalRunsAgreeWithinARunAndCheckRunsChangeNothing)
{
    const QStringList task{QStringLiteral("/b/[GENERATIONALBACKUP]/A/"), QStringLiteral("/b/[GENERATIONALBACKUP]/B/")};
    // A check run on the first of the month shows the month folder and marks nothing.
    EXPECT_EQ(runOnce(task, at(2022, 3, 1), RunKind::QuickCheck).constFirst(),
              QStringLiteral("/b/Monatssicherungen/02 - Februar/A/"));
    // The backup run on the same day still goes to the month folder, and both elements of the run
    // get it.
    EXPECT_EQ(runOnce(task, at(2022, 3, 1)),
              (QStringList{QStringLiteral("/b/Monatssicherungen/02 - Februar/A/"),
                           QStringLiteral("/b/Monatssicherungen/02 - Februar/B/")}));
    EXPECT_EQ(runOnce(task, at(2022, 3, 4)),
              (QStringList{QStringLiteral("/b/5 - Freitag Nr. 1/A/"), QStringLiteral("/b/5 - Freitag Nr. 1/B/")}));
    // A full check later on 4 March shows Friday No. 1 and leaves the count alone, so the run on
    // 11 March is No. 2.
    EXPECT_EQ(runOnce(task, at(2022, 3, 4, 21), RunKind::FullCheck).constFirst(),
              QStringLiteral("/b/5 - Freitag Nr. 1/A/"));
    EXPECT_EQ(runOnce(task, at(2022, 3, 11)).constFirst(), QStringLiteral("/b/5 - Freitag Nr. 2/A/"));
}

TEST_F(VariableDestination, PathInFrontOfTheFirstVariable)
{
    struct Case { const char* path; const char* expected; bool changed; };
    // The function returns the path up to the folder in front of the first variable; a path with
    // no variable, an unclosed bracket or only a remote or label head comes back unchanged.
    const Case cases[] = {
        {"/b/Gen/[GENERATIONALBACKUP]/x/", "/b/Gen/", true},
        {"/b/Satz [1-3]/", "/b/", true},
        {"/b/plain/", "/b/plain/", false},
        {"/b/[offen/", "/b/[offen/", false},
        {"[remote backup]/site/[1-3]/", "[remote backup]/site/[1-3]/", false},
        {"[STICK]\\Backup\\", "[STICK]\\Backup\\", false},
    };
    for (const Case& c : cases) {
        // changed starts at the opposite of the expected value, so each case shows the function
        // wrote the flag.
        bool changed = !c.changed;
        EXPECT_EQ(fctPathRemoveVariabledDirectory(QString::fromUtf8(c.path), changed), QString::fromUtf8(c.expected))
            << c.path;
        EXPECT_EQ(changed, c.changed) << c.path;
    }
}

TEST_F(VariableDestination, FreeUpDeletesTheOldestRotationFolderButNeverTheCurrentOne)
{
    const QString base = home.file(QStringLiteral("disk/Backup"));
    // Oldest first: 2, Monatssicherungen (holds the current folder), 1, 3.
    const struct { const char* name; qint64 time; } made[] = {
        {"2", 1000}, {"Monatssicherungen", 2000}, {"1", 3000}, {"3", 4000}};
    // Each folder gets a file two levels down before its time is set, since adding an entry
    // changes a folder's modification time.
    for (const auto& m : made) {
        const QString folder = base + QLatin1Char('/') + QString::fromUtf8(m.name);
        WriteWholeFile(folder + QStringLiteral("/sub/file"), "data");
        setTime(folder, m.time);
    }
    QDir().mkpath(base + QStringLiteral("/Monatssicherungen/02 - Februar"));
    // mkpath added 02 - Februar and so changed the folder's time; it is set back to 2000.
    setTime(base + QStringLiteral("/Monatssicherungen"), 2000);

    // The current destination lies in 2, the oldest folder, so 2 is skipped and Monatssicherungen,
    // the next oldest, is deleted.
    state.msCurrentDestPathO = base + QStringLiteral("/[1-x]/Daten/");
    state.msCurrentDestPath = base + QStringLiteral("/2/Daten/");
    EXPECT_TRUE(fctOptionFreeUpDeleteDirectories(state));
    EXPECT_TRUE(QFileInfo::exists(base + QStringLiteral("/2/sub/file")));
    EXPECT_FALSE(QFileInfo::exists(base + QStringLiteral("/Monatssicherungen")));

    // The rotation: a month folder being written keeps its parent.
    WriteWholeFile(base + QStringLiteral("/Monatssicherungen/02 - Februar/file"), "data");
    // Monatssicherungen is now the oldest, at 500, but the current path lies inside it, so 2 goes
    // instead.
    setTime(base + QStringLiteral("/Monatssicherungen"), 500);
    state.msCurrentDestPathO = base + QStringLiteral("/[GENERATIONALBACKUP]/");
    state.msCurrentDestPath = base + QStringLiteral("/Monatssicherungen/02 - Februar/");
    EXPECT_TRUE(fctOptionFreeUpDeleteDirectories(state));
    EXPECT_TRUE(QFileInfo::exists(base + QStringLiteral("/Monatssicherungen/02 - Februar/file")));
    EXPECT_FALSE(QFileInfo::exists(base + QStringLiteral("/2")));

    // Only the current folder left besides it: nothing more to free.
    EXPECT_TRUE(fctOptionFreeUpDeleteDirectories(state));  // "1"
    EXPECT_TRUE(fctOptionFreeUpDeleteDirectories(state));  // "3"
    EXPECT_FALSE(fctOptionFreeUpDeleteDirectories(state));
    EXPECT_EQ(QDir(base).entryList(QDir::Dirs | QDir::NoDotAndDotDot), QStringList{QStringLiteral("Monatssicherungen")});

    // No variable, or a remote destination: nothing to free.
    state.msCurrentDestPathO = base + QStringLiteral("/");
    EXPECT_FALSE(fctOptionFreeUpDeleteDirectories(state));
    state.msCurrentDestPathO = QStringLiteral("[remote backup]/[1-x]/");
    EXPECT_FALSE(fctOptionFreeUpDeleteDirectories(state));
}

TEST_F(VariableDestination, FreeUpMakesRoomOnAFullDisk)
{
    const QString disk = home.file(QStringLiteral("disk"));
    // A 512 KiB tmpfs gives a disk that can really fill; without the right to mount, the test is
    // skipped.
    TmpfsMount tmpfs(disk, "size=512k");
    if (!tmpfs.mounted())
        GTEST_SKIP() << "cannot mount a tmpfs here";
    // Three 100 KiB sets, Satz 1 the oldest at 1000 seconds.
    for (int n = 1; n <= 3; ++n) {
        WriteWholeFile(disk + QStringLiteral("/Satz %1/old").arg(n), QByteArray(100 * 1024, 'o'));
        setTime(disk + QStringLiteral("/Satz %1").arg(n), 1000 * n);
    }
    // Fill the disk in the current folder until a write fails.
    const QString current = disk + QStringLiteral("/Satz 3/");
    QFile fill(current + QStringLiteral("fill"));
    ASSERT_TRUE(fill.open(QIODevice::WriteOnly));
    const QByteArray block(4096, 'f');
    // QFile buffers writes, so each block is flushed to meet the full disk at once; the loop ends
    // on the first short write or failed flush.
    while (fill.write(block) == block.size() && fill.flush()) {
    }
    fill.close();
    QFile more(current + QStringLiteral("more"));
    ASSERT_TRUE(more.open(QIODevice::WriteOnly));
    // A further 64 KiB must fail, proving the disk is full before free-up runs.
    ASSERT_FALSE(more.write(QByteArray(64 * 1024, 'm')) == 64 * 1024 && more.flush());
    more.close();

    state.msCurrentDestPathO = disk + QStringLiteral("/Satz [1-x]/");
    state.msCurrentDestPath = current;
    // Free-up removes the oldest set, Satz 1, and stops: Satz 2 is still there, and the 100 KiB
    // freed takes the 64 KiB write.
    ASSERT_TRUE(fctOptionFreeUpDeleteDirectories(state));
    EXPECT_FALSE(QFileInfo::exists(disk + QStringLiteral("/Satz 1")));
    EXPECT_TRUE(QFileInfo::exists(disk + QStringLiteral("/Satz 2/old")));
    QFile retry(current + QStringLiteral("more"));
    ASSERT_TRUE(retry.open(QIODevice::WriteOnly | QIODevice::Truncate));
    EXPECT_EQ(retry.write(QByteArray(64 * 1024, 'm')), 64 * 1024);
    EXPECT_TRUE(retry.flush());
}

namespace {

class VariableDestinationRun : public ::testing::Test {
protected:
    void SetUp() override
    {
        src = home.file(QStringLiteral("src/"));
        dst = home.file(QStringLiteral("dst/"));
        WriteWholeFile(src + QStringLiteral("a.txt"), "v0");
    }
    void TearDown() override { UnloadLanguage(); }
    // Appends a task element via subRsAddNew and sets its source, destination and subfolder flag.
    static void element(const QString& from, const QString& to)
    {
        subRsAddNew();
        TaskTable().SetField(QStringLiteral("BackupFrom"), from);
        TaskTable().SetField(QStringLiteral("BackupTo"), to);
        TaskTable().SetField(QStringLiteral("IncludeSubFolders"), true);
    }

    TempHome home;
    OpenTaskScope openTask;
    TestInteraction ui;
    QString src, dst;
};

}  // namespace

TEST_F(VariableDestinationRun, DestinationRotatesOverFourRuns)
{
    element(src, dst + QStringLiteral("[1-3]/"));
    BackupRun run;
    // Four runs on one BackupRun: run n writes vn to folder (n - 1) % 3 + 1, so runs 1 to 4 land
    // in 1, 2, 3 and 1 again, the fourth replacing v1 with v4.
    for (int n = 1; n <= 4; ++n) {
        WriteWholeFile(src + QStringLiteral("a.txt"), QByteArray("v") + QByteArray::number(n));
        // Each version gets its own modification time, 100 seconds apart.
        setTime(src + QStringLiteral("a.txt"), 1600000000 + n * 100);
        run.subMakeBackupNow({});
        EXPECT_TRUE(run.lastRunSucceeded());
        const QString folder = QString::number((n - 1) % 3 + 1);
        EXPECT_EQ(ReadWholeFile(dst + folder + QStringLiteral("/a.txt")), QByteArray("v") + QByteArray::number(n))
            << "run " << n;
        // msCurrentDestPathO keeps the destination as written, while msCurrentDestPath holds the
        // folder this run resolved it to.
        EXPECT_EQ(run.state().msCurrentDestPathO, dst + QStringLiteral("[1-3]/"));
        EXPECT_EQ(run.state().msCurrentDestPath, dst + folder + QLatin1Char('/'));
    }
    EXPECT_EQ(QDir(dst).entryList(QDir::Dirs | QDir::NoDotAndDotDot),
              (QStringList{QStringLiteral("1"), QStringLiteral("2"), QStringLiteral("3")}));
}

TEST_F(VariableDestinationRun, GenerationalTaskWithAnInputSourceRunsOnItsClock)
{
    WriteWholeFile(src + QStringLiteral("Kunde 7/k.txt"), "kunde");
    element(src + QStringLiteral("[input:QVTEST_RUN]/"), dst + QStringLiteral("[GENERATIONALBACKUP]/"));
    ui.inputAnswers = QStringList{QStringLiteral("Kunde 7")};
    BackupRun run;
    QDateTime now = at(2022, 3, 1, 20);
    // variableClock replaces the real time for resolving variables, and the lambda reads now by
    // reference, so setting now before a run moves that run's date.
    run.state().variableClock = [&now] { return now; };
    run.subMakeBackupNow({});
    EXPECT_TRUE(run.state().generational);
    EXPECT_EQ(ReadWholeFile(dst + QStringLiteral("Monatssicherungen/02 - Februar/k.txt")), QByteArray("kunde"));
    now = at(2022, 3, 4, 20);
    run.subMakeBackupNow({});
    EXPECT_EQ(ReadWholeFile(dst + QStringLiteral("5 - Freitag Nr. 1/k.txt")), QByteArray("kunde"));
    // The source input was asked on the first run only; the second run took it from the
    // environment where the answer was stored.
    EXPECT_EQ(ui.inputPrompts.size(), 1u);
    qunsetenv("QVTEST_RUN");
}

TEST_F(VariableDestinationRun, UnattendedElementWithoutAnInputValueIsAnErrorAndWritesNothing)
{
    // A destination and a source whose input variable nobody set; the third
    // element has none and runs.
    WriteWholeFile(src + QStringLiteral("Kunde/k.txt"), "kunde");
    // Both variables are cleared so no value set earlier in the process fills them.
    qunsetenv("QVTEST_NOBODY");
    qunsetenv("QVTEST_NOSOURCE");
    element(src, dst + QStringLiteral("[input:QVTEST_NOBODY]/x/"));
    element(src + QStringLiteral("[input:QVTEST_NOSOURCE]"), dst + QStringLiteral("quelle/"));
    element(src, dst + QStringLiteral("ok/"));
    struct Messages : RunObserver {
        void message(const RunMessage& m) override { texts << m.text; }
        QStringList texts;
    } observer;
    // Sets the unattended flag and clears it when the scope ends, also when an assertion leaves
    // the test early.
    struct Unattended {
        Unattended() { gblnUnattended = true; }
        ~Unattended() { gblnUnattended = false; }
    } unattended;
    BackupRun run(&observer);
    run.subMakeBackupNow({});

    // Nobody is asked; the two elements with unset variables fail, and only the third writes,
    // under ok/.
    EXPECT_EQ(run.UnattendedExitCode(), 1);
    EXPECT_TRUE(ui.inputPrompts.empty());
    QStringList written;
    for (QDirIterator it(dst, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDirIterator::Subdirectories);
         it.hasNext();)
        written << it.next().mid(dst.size());
    written.sort();
    EXPECT_EQ(written, (QStringList{QStringLiteral("ok"), QStringLiteral("ok/Kunde"), QStringLiteral("ok/Kunde/k.txt"),
                                    QStringLiteral("ok/a.txt")}));
    // Each unresolved variable is named in exactly one message; the full message list is printed
    // on failure.
    for (const char* variable : {"[input:QVTEST_NOBODY]", "[input:QVTEST_NOSOURCE]"})
        EXPECT_EQ(observer.texts.filter(QLatin1String(variable)).size(), 1) << variable << "\n"
                                                                             << qPrintable(observer.texts.join('\n'));
}

// DirReadFiles returns sub-folders matching the pattern without regard to case, oldest
// modification time first; the plain file and the symbolic link named Backup_* are left out, and
// Backup_0b and Backup_1, sharing one time, come out in that order.
TEST(DirReadFiles, MatchingSubFoldersOldestFirst)
{
    TempHome home;
    const QString base = home.file(QStringLiteral("gen"));
    const struct {
        const char* name;
        time_t modified;
    } folders[] = {
        {"Backup_3", 1700000300}, {"Backup_1", 1700000100}, {"backup_2", 1700000200},
        {"Backup_0b", 1700000100}, {"Other", 1600000000},
    };
    for (const auto& f : folders)
        ASSERT_TRUE(QDir().mkpath(base + "/" + f.name));
    WriteWholeFile(base + "/Backup_file", "not a folder");
    ASSERT_EQ(::symlink(QFile::encodeName(base + "/Other").constData(),
                        QFile::encodeName(base + "/Backup_link").constData()),
              0);
    for (const auto& f : folders)
        setTime(base + "/" + f.name, f.modified);

    EXPECT_EQ(DirReadFiles(base, QStringLiteral("backup_*")),
              (QStringList{"Backup_0b", "Backup_1", "backup_2", "Backup_3"}));
    // A trailing slash on the folder is accepted, and Other, with the oldest time, leads the full
    // list.
    EXPECT_EQ(DirReadFiles(base + "/", QStringLiteral("*")).first(), QStringLiteral("Other"));
    EXPECT_TRUE(DirReadFiles(home.file("missing"), QStringLiteral("*")).isEmpty());
}

// QuickSort sorts the inclusive index range from lo to hi in place.
TEST(QuickSort, SortsAnyOrderInPlace)
{
    QStringList sorted;
    // 2000 five-digit zero-padded numbers, so text order equals numeric order; the reversed list
    // must come back sorted.
    for (int i = 0; i < 2000; ++i)
        sorted << QStringLiteral("%1").arg(i, 5, 10, QLatin1Char('0'));
    QStringList descending(sorted.rbegin(), sorted.rend());
    QuickSort(descending, 0, descending.size() - 1);
    EXPECT_EQ(descending, sorted);

    // Binary order goes by UTF-16 code units: the empty string first, then B (0x42), a (0x61), b
    // and ä (0xE4), duplicates kept.
    QStringList mixed{"b", "B", "a", "b", "", "ä"};
    QuickSort(mixed, 0, mixed.size() - 1);
    EXPECT_EQ(mixed, (QStringList{"", "B", "a", "b", "b", "ä"}));  // binary order
    QStringList part{"c", "b", "a", "0"};
    // Sorting indices 0 to 2 leaves the 0 at index 3 where it was.
    QuickSort(part, 0, 2);
    EXPECT_EQ(part, (QStringList{"a", "b", "c", "0"}));
}
