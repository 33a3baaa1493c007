/*
 * Tests task options, which combine the property string in the row with IdBackup -1 with global
 * values under the Settings key of the settings store. LoadTaskOptions and TaskOptionShown give
 * what the options dialog shows, StoreTaskOptions and the email and printer helpers write it back,
 * EffectiveTaskOptions gives what a run uses, and FollowGlobalOption brings task values in line
 * after a global option changes. Further tests cover ResetBehaviourSettings and the exclusion
 * lists, kept either globally in two "|"-separated values or per task in rows with IdBackup -2.
 * Table-driven tests call SetUp again for each case, which resets the task table and flag but not
 * the settings.
 */
#include "core/AppState.h"
#include "core/QvError.h"
#include "core/Registry.h"
#include "storage/ProgramTables.h"
#include "storage/TaskDocument.h"
#include "storage/TaskOptions.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QDir>

namespace {

// Settings subkey that all global options in these tests are read from and written to.
const QString kSettings = QStringLiteral("Settings");

class TaskOptionsTest : public ::testing::Test {
protected:
    // Only the task table and the changed flag are reset; every global a test depends on is
    // written by that test.
    void SetUp() override
    {
        TaskTable() = cRecordset();
        AppendTaskColumns(TaskTable());
        mblnChanged = false;
    }
    void TearDown() override
    {
        TaskTable() = cRecordset();
        mblnChanged = false;
    }

    static void setGlobal(const char* name, long value)
    {
        WriteDword(glngSettingsRoot, SettingsKeyPath(kSettings), QLatin1String(name), value);
    }
    static void setGlobalText(const char* name, const QString& value)
    {
        WriteText(glngSettingsRoot, SettingsKeyPath(kSettings), QLatin1String(name), value);
    }
    static QString globalText(const char* name)
    {
        return ReadText(glngSettingsRoot, SettingsKeyPath(kSettings), QLatin1String(name), QStringLiteral("<none>"));
    }

    // An element row and, unless props is null, a property row behind it.
    static void makeTask(const char* props, const QString& before = {}, const QString& after = {})
    {
        // Rows are added with AddNew and fixed ids (element 1, property row -1), bypassing the
        // numbering of subRsAddNew.
        cRecordset& t = TaskTable();
        t.AddNew();
        t.SetField(QStringLiteral("IdBackup"), 1);
        t.SetField(QStringLiteral("BackupFrom"), QStringLiteral("/home/anna/Dokumente"));
        if (!props)
            return;
        t.AddNew();
        t.SetField(QStringLiteral("IdBackup"), -1);
        t.SetField(QStringLiteral("sOption1"), QLatin1String(props));
        t.SetField(QStringLiteral("BackupFrom"), before);
        t.SetField(QStringLiteral("BackupTo"), after);
        // The cursor ends on the element row, so the code under test has to find the property row
        // itself.
        t.MoveFirst();
    }

    // A field of the property row; "<no row>" when there is none.
    static QString propertyField(const char* column)
    {
        cRecordset t = TaskTable().Clone();
        for (t.MoveFirst(); !t.Eof(); t.MoveNext())
            if (t.Fields(QStringLiteral("IdBackup")).toInt() == -1)
                return t.Fields(QLatin1String(column)).toString();
        return QStringLiteral("<no row>");
    }

    // Returns BackupFrom of every row with the given id, in table order: 1 for the element, -2 for
    // task-wide exclusions, -101 for the element's own exclusion.
    static QStringList rowsWithId(int id)
    {
        QStringList out;
        cRecordset t = TaskTable().Clone();
        for (t.MoveFirst(); !t.Eof(); t.MoveNext())
            if (t.Fields(QStringLiteral("IdBackup")).toInt() == id)
                out << t.Fields(QStringLiteral("BackupFrom")).toString();
        return out;
    }

    TempHome home;
};

TEST_F(TaskOptionsTest, DialogShowsStoredValuesOrTheGlobalOnesAndTheCommands)
{
    setGlobal("QuickMode", 1);
    setGlobal("LogFileEmail", 1);
    setGlobal("LogFilePrint", 1);
    // LOGPRINT=2 is kept as greyed; ANZ=1; SYNC holds no number; NAP and
    // LOGMAIL are missing (LOGMAIL= empty counts as missing).
    makeTask("LOGPRINT=2;ANZ=1;SYNC=abc;LOGMAIL=;CHK=7;", QStringLiteral("/usr/local/bin/vorher.sh"),
             QStringLiteral("/usr/local/bin/nachher.sh"));

    // Trace: NAP is missing and LOGMAIL is empty, so both show the globals (1); LOGPRINT=2 shows
    // 2; SYNC=abc is not a number and shows 0; CHK=7 shows 1; LOGDELETE and DELDEST are missing
    // and show 0 whatever the globals hold. The commands come from BackupFrom and BackupTo of the
    // property row.
    const TaskOptionValues v = LoadTaskOptions();
    EXPECT_EQ(v.nap, 1);       // global QuickMode
    EXPECT_EQ(v.logMail, 1);   // global LogFileEmail
    EXPECT_EQ(v.logPrint, 2);  // stored "2"
    EXPECT_EQ(v.anz, 1);
    EXPECT_EQ(v.sync, 0);
    EXPECT_EQ(v.chk, 1);  // any other non-zero number shows ticked
    EXPECT_EQ(v.logDelete, 0);
    EXPECT_EQ(v.delDest, 0);
    EXPECT_EQ(v.scriptBefore, QStringLiteral("/usr/local/bin/vorher.sh"));
    EXPECT_EQ(v.scriptAfter, QStringLiteral("/usr/local/bin/nachher.sh"));

    // Global values off: two-valued properties never show the global ones.
    setGlobal("QuickMode", 0);
    // NAP is still missing, so the shown value follows the global read now, which has just changed
    // to 0; keys match regardless of case.
    EXPECT_EQ(TaskOptionShown(QStringLiteral("nap")), 0);
    // DELDEST stays "0" while LogMail shows "1" because LogFileEmail is still set.
    EXPECT_EQ(TaskOptionDefaultShown(QStringLiteral("DELDEST")), QStringLiteral("0"));
    EXPECT_EQ(TaskOptionDefaultShown(QStringLiteral("LogMail")), QStringLiteral("1"));
}

// With no property row every three-valued option shows its global and both commands are empty.
TEST_F(TaskOptionsTest, TaskWithoutPropertyRowShowsGlobalsAndNoCommands)
{
    setGlobal("LogFilePrint", 1);
    makeTask(nullptr);
    const TaskOptionValues v = LoadTaskOptions();
    EXPECT_EQ(v.logPrint, 1);
    EXPECT_EQ(v.logMail, 0);
    EXPECT_TRUE(v.scriptBefore.isEmpty());
    EXPECT_TRUE(v.scriptAfter.isEmpty());
    EXPECT_EQ(propertyField("sOption1"), QStringLiteral("<no row>"));  // reading creates nothing
}

// StoreTaskOptions creates the missing property row, writes all eight keys in a fixed order, puts
// the commands into BackupFrom and BackupTo of that row and sets the changed flag.
TEST_F(TaskOptionsTest, OkWritesAllEightInOrderWithTheCommandsAndMarksTheTask)
{
    makeTask(nullptr);
    TaskOptionValues v;
    v.nap = 2;
    v.anz = 1;
    v.logMail = 0;
    v.logPrint = 1;
    v.logDelete = 1;
    v.delDest = 0;
    v.sync = 1;
    v.chk = 1;
    v.scriptBefore = QStringLiteral("mount /media/anna/USB");
    v.scriptAfter = QStringLiteral("umount /media/anna/USB");
    StoreTaskOptions(v);

    EXPECT_EQ(propertyField("sOption1"),
              QStringLiteral("NAP=2;ANZ=1;LOGMAIL=0;LOGPRINT=1;LOGDELETE=1;DELDEST=0;SYNC=1;CHK=1;"));
    EXPECT_EQ(propertyField("BackupFrom"), v.scriptBefore);
    EXPECT_EQ(propertyField("BackupTo"), v.scriptAfter);
    EXPECT_TRUE(mblnChanged);
    EXPECT_EQ(rowsWithId(1), QStringList{QStringLiteral("/home/anna/Dokumente")});  // the element is untouched

    // Loading again gives back what was stored.
    const TaskOptionValues back = LoadTaskOptions();
    EXPECT_EQ(back.nap, 2);
    EXPECT_EQ(back.logPrint, 1);
    EXPECT_EQ(back.sync, 1);
    EXPECT_EQ(back.scriptBefore, v.scriptBefore);
    EXPECT_EQ(back.scriptAfter, v.scriptAfter);
}

// A stored 2 survives a round trip through the dialog values. Keys already present (IKR, LOGMAIL)
// keep their places; the remaining seven are appended in the fixed order.
TEST_F(TaskOptionsTest, GreyedLogMailSurvivesOkAfterAnotherChange)
{
    setGlobal("LogFileEmail", 1);
    makeTask("IKR=1;LOGMAIL=2;");
    TaskOptionValues v = LoadTaskOptions();
    ASSERT_EQ(v.logMail, 2);
    v.chk = 1;
    StoreTaskOptions(v);
    EXPECT_EQ(propertyField("sOption1"),
              QStringLiteral("IKR=1;LOGMAIL=2;NAP=0;ANZ=0;LOGPRINT=0;LOGDELETE=0;DELDEST=0;SYNC=0;CHK=1;"));
}

// A missing LOGMAIL shows the global 1; storing writes that 1 explicitly, so the task stops
// depending on the global.
TEST_F(TaskOptionsTest, MissingLogMailShowsTheGlobalValueAndIsStoredOnceConfirmed)
{
    setGlobal("LogFileEmail", 1);
    makeTask("CHK=1;");
    TaskOptionValues v = LoadTaskOptions();
    ASSERT_EQ(v.logMail, 1);
    v.sync = 1;
    StoreTaskOptions(v);
    // The text after "LOGMAIL=" starts with "1;".
    EXPECT_EQ(propertyField("sOption1").section(QStringLiteral("LOGMAIL="), 1).left(2), QStringLiteral("1;"));

    // Switching the global off afterwards no longer changes what the task shows.
    setGlobal("LogFileEmail", 0);
    EXPECT_EQ(TaskOptionShown(QStringLiteral("LOGMAIL")), 1);
}

// An empty answer changes nothing and returns false. A non-empty one sets LOGMAIL=1 and stores the
// address in sOption2 of the property row, created if needed; the global recipient is set only
// when none exists. The proposal is the task's recipient, else the global one.
TEST_F(TaskOptionsTest, EmailAddressAnswer)
{
    makeTask(nullptr);
    EXPECT_EQ(TaskEmailAddressProposal(), QString());

    // An empty answer changes nothing at all.
    EXPECT_FALSE(SetTaskEmailAddress(QString()));
    EXPECT_EQ(propertyField("sOption1"), QStringLiteral("<no row>"));
    EXPECT_EQ(globalText("LogFileEmailTo"), QStringLiteral("<none>"));
    EXPECT_FALSE(mblnChanged);

    // The first address also becomes the global recipient.
    EXPECT_TRUE(SetTaskEmailAddress(QStringLiteral("anna@example.org")));
    // The property row was created just for this write, so it holds only LOGMAIL.
    EXPECT_EQ(propertyField("sOption1"), QStringLiteral("LOGMAIL=1;"));
    EXPECT_EQ(propertyField("sOption2"), QStringLiteral("anna@example.org"));
    EXPECT_EQ(globalText("LogFileEmailTo"), QStringLiteral("anna@example.org"));
    EXPECT_TRUE(mblnChanged);  // written into the task at once, so it must be saved
    EXPECT_EQ(TaskEmailAddressProposal(), QStringLiteral("anna@example.org"));

    // A later one replaces the task's recipient only.
    EXPECT_TRUE(SetTaskEmailAddress(QStringLiteral("it@example.org")));
    EXPECT_EQ(propertyField("sOption2"), QStringLiteral("it@example.org"));
    // The second address replaced only the task's recipient; the global one stays the first
    // address.
    EXPECT_EQ(globalText("LogFileEmailTo"), QStringLiteral("anna@example.org"));

    // Without a task recipient the global one is proposed.
    TaskTable() = cRecordset();
    AppendTaskColumns(TaskTable());
    makeTask("LOGMAIL=0;");
    EXPECT_EQ(TaskEmailAddressProposal(), QStringLiteral("anna@example.org"));
    // An empty answer keeps LOGMAIL=0.
    EXPECT_FALSE(SetTaskEmailAddress(QString()));
    EXPECT_EQ(propertyField("sOption1"), QStringLiteral("LOGMAIL=0;"));
}

// Confirming the printer turns LOGPRINT from 0 to 1 and marks the task changed.
TEST_F(TaskOptionsTest, PrinterConfirmedSetsLogPrint)
{
    makeTask("LOGPRINT=0;");
    SetTaskPrintProtocol();
    EXPECT_EQ(propertyField("sOption1"), QStringLiteral("LOGPRINT=1;"));
    EXPECT_TRUE(mblnChanged);
}

TEST_F(TaskOptionsTest, RunUsesTaskValuesAndTheGlobalOnesAsTheTablesSay)
{
    struct Case {
        const char* props;  // null: no property row
        long quickMode, logFileEmail, logFilePrint;
        TaskRunOptions expected;
    };
    // Builds the expected log-related fields; the six two-valued fields stay at their defaults,
    // which the all-zero case expects as off.
    auto opts = [](bool quick, bool send, bool print, bool force) {
        TaskRunOptions o;
        o.quickMode = quick;
        o.sendProtocol = send;
        o.printProtocol = print;
        o.forceProtocol = force;
        return o;
    };
    // Expected result when every two-valued key is on: all six fields true and the four log fields
    // at their defaults.
    TaskRunOptions allTwoValued;
    allTwoValued.keepArchiveBit = allTwoValued.deleteProtocol = allTwoValued.clearDestination = true;
    allTwoValued.removeDeletedFiles = allTwoValued.verify = allTwoValued.incremental = true;
    const Case cases[] = {
        // NAP missing or 2 follows QuickMode; 0 and 1 decide themselves; unreadable is off.
        {nullptr, 0, 0, 0, opts(false, false, false, false)},
        {nullptr, 1, 0, 0, opts(true, false, false, false)},
        {"NAP=2;", 1, 0, 0, opts(true, false, false, false)},
        {"NAP=0;", 1, 0, 0, opts(false, false, false, false)},
        {"NAP=1;", 0, 0, 0, opts(true, false, false, false)},
        {"NAP=x;", 1, 0, 0, opts(false, false, false, false)},
        // LOGMAIL / LOGPRINT 1 send or print and force a protocol; the global 1
        // sends or prints whatever the task holds, without forcing one.
        {"LOGMAIL=1;", 0, 0, 0, opts(false, true, false, true)},
        {"LOGMAIL=0;LOGPRINT=0;", 0, 1, 1, opts(false, true, true, false)},
        {"LOGMAIL=2;LOGPRINT=2;", 0, 0, 0, opts(false, false, false, false)},
        {"LOGMAIL=2;LOGPRINT=1;", 0, 1, 0, opts(false, true, true, true)},
        // Two-valued: non-zero is on (IKR only when 1).
        {"ANZ=1;LOGDELETE=1;DELDEST=-1;SYNC=1;CHK=1;IKR=1;", 0, 0, 0, allTwoValued},
        {"ANZ=0;LOGDELETE=0;DELDEST=0;SYNC=0;CHK=0;IKR=0;", 0, 0, 0, TaskRunOptions{}},
    };
    for (const Case& c : cases) {
        // Restarts the task table and flag for each case; the three globals are rewritten right
        // after.
        SetUp();
        setGlobal("QuickMode", c.quickMode);
        setGlobal("LogFileEmail", c.logFileEmail);
        setGlobal("LogFilePrint", c.logFilePrint);
        makeTask(c.props);
        const TaskRunOptions o = EffectiveTaskOptions();
        // A missing property row is labelled "(none)" in failure messages.
        const char* label = c.props ? c.props : "(none)";
        EXPECT_EQ(o.quickMode, c.expected.quickMode) << label;
        EXPECT_EQ(o.sendProtocol, c.expected.sendProtocol) << label;
        EXPECT_EQ(o.printProtocol, c.expected.printProtocol) << label;
        EXPECT_EQ(o.forceProtocol, c.expected.forceProtocol) << label;
        EXPECT_EQ(o.keepArchiveBit, c.expected.keepArchiveBit) << label;
        EXPECT_EQ(o.deleteProtocol, c.expected.deleteProtocol) << label;
        EXPECT_EQ(o.clearDestination, c.expected.clearDestination) << label;
        EXPECT_EQ(o.removeDeletedFiles, c.expected.removeDeletedFiles) << label;
        EXPECT_EQ(o.verify, c.expected.verify) << label;
        EXPECT_EQ(o.incremental, c.expected.incremental) << label;
    }
}

TEST_F(TaskOptionsTest, RunLeavesTheCursorOnThePropertyRowForTheMailRecipient)
{
    makeTask("LOGMAIL=1;");
    TaskTable().MoveFirst();
    // Even when started from the element row, the run leaves the cursor on the property row, so
    // the mail recipient can be read from the current row.
    EffectiveTaskOptions();
    ASSERT_FALSE(TaskTable().Eof());
    EXPECT_EQ(TaskTable().Fields(QStringLiteral("IdBackup")).toInt(), -1);
}

// When a global option is clicked, a task value that differs from the new global becomes 2 and one
// that matches stays; nothing changes when it is not clicked. The return value and mblnChanged
// both say whether the string changed. Trace: LOGMAIL=0 with a new global 1 becomes 2, LOGMAIL=1
// stays, and a missing LOGPRINT already counts as 2, so no key is added.
TEST_F(TaskOptionsTest, TaskValuesFollowAChangedGlobalOption)
{
    struct Case {
        const char* props;
        const char* key;
        long newGlobal;
        bool clicked;
        const char* expectedProps;
        bool changed;
    };
    const Case cases[] = {
        {"LOGMAIL=0;", "LOGMAIL", 1, true, "LOGMAIL=2;", true},   // overridden off, global ticked
        {"LOGMAIL=1;", "LOGMAIL", 1, true, "LOGMAIL=1;", false},  // same as the new global
        {"LOGMAIL=1;", "LOGMAIL", 0, true, "LOGMAIL=2;", true},
        {"LOGMAIL=2;", "LOGMAIL", 0, true, "LOGMAIL=2;", false},
        {"LOGMAIL=0;", "LOGMAIL", 1, false, "LOGMAIL=0;", false},  // not clicked
        {"NAP=1;CHK=1;", "NAP", 0, true, "NAP=2;CHK=1;", true},
        {"LOGPRINT=0;", "LOGPRINT", 1, true, "LOGPRINT=2;", true},
        {"CHK=1;", "LOGPRINT", 1, true, "CHK=1;", false},  // missing counts as "2"
    };
    for (const Case& c : cases) {
        SetUp();
        makeTask(c.props);
        EXPECT_EQ(FollowGlobalOption(QLatin1String(c.key), c.newGlobal, c.clicked), c.changed) << c.props;
        EXPECT_EQ(propertyField("sOption1"), QLatin1String(c.expectedProps)) << c.props;
        EXPECT_EQ(mblnChanged, c.changed) << c.props;
    }

    // A task without a property row stays without one.
    SetUp();
    makeTask(nullptr);
    EXPECT_FALSE(FollowGlobalOption(QStringLiteral("LOGMAIL"), 1, true));
    EXPECT_EQ(propertyField("sOption1"), QStringLiteral("<no row>"));
    EXPECT_FALSE(mblnChanged);
}

// Deletes the listed values under Settings, "savepath" under last and the whole keys
// hidingmessages, forms, RecentFiles and filecounter, including anything below them; every other
// value, binary values and the value at the root key stay.
TEST_F(TaskOptionsTest, ResetDeletesTheListedSettingsAndKeepsEveryOther)
{
    const QString settings = SettingsKeyPath(kSettings);
    const QStringList reset = {"DontSayFailuresAbout", "ShowMsgWindowOnlyAtWorseMessages", "Ohne Unterbruch",
                               "QuickMode", "Width", "WindowState", "Height", "EjectDriveTape", "EjectDriveCD",
                               "TapeHWCompression"};
    for (const QString& name : reset)
        WriteDword(glngSettingsRoot, settings, name, 7);
    WriteText(glngSettingsRoot, SettingsKeyPath("last"), "savepath", "/home/anna/Aufträge");
    WriteText(glngSettingsRoot, SettingsKeyPath("last"), "other", "bleibt");
    WriteDword(glngSettingsRoot, SettingsKeyPath("hidingmessages"), "drivenamechange", 1);
    WriteDword(glngSettingsRoot, SettingsKeyPath("forms"), "frmMain.maximized", 1);
    WriteText(glngSettingsRoot, SettingsKeyPath("RecentFiles"), "1", "/home/anna/a.qvb");
    WriteDword(glngSettingsRoot, SettingsKeyPath("filecounter"), "/home/anna", 12);
    // A key two levels below filecounter, to show that deleting filecounter takes nested keys with
    // it.
    WriteDword(glngSettingsRoot, SettingsKeyPath("filecounter\\nested\\deeper"), "x", 1);  // subkeys below

    const QStringList kept = {"ExcludedFiles", "IPNr", "UN", "REMOTEDIRECTORY", "LogFileEmail",
                              "LogFileEmailAlways", "LogFileEmailTo", "LogFilePrint", "LogFilePrintAlways",
                              "LogfilePath", "LogDeleteDays", "LogDeleteFiles", "LoggingEachFile", "Journaling"};
    for (const QString& name : kept)
        WriteText(glngSettingsRoot, settings, name, name + QStringLiteral("-wert"));
    WriteBinary(glngSettingsRoot, settings, "FTPCRT", QByteArray("\x01\x02\x03", 3));
    WriteBinary(glngSettingsRoot, settings, "LOCAL", QByteArray("\x04\x05", 2));
    WriteText(glngSettingsRoot, SettingsKeyPath(), "LanguageFile", "english.txt");

    ResetBehaviourSettings();

    for (const QString& name : reset)
        EXPECT_EQ(ReadDword(glngSettingsRoot, settings, name, -99), -99) << qPrintable(name);
    EXPECT_EQ(ReadText(glngSettingsRoot, SettingsKeyPath("last"), "savepath", "<none>"), "<none>");
    for (const char* sub : {"hidingmessages", "forms", "RecentFiles", "filecounter", "filecounter\\nested"})
        EXPECT_FALSE(KeyExists(glngSettingsRoot, SettingsKeyPath(QLatin1String(sub)))) << sub;

    for (const QString& name : kept)
        EXPECT_EQ(ReadText(glngSettingsRoot, settings, name), name + QStringLiteral("-wert")) << qPrintable(name);
    EXPECT_EQ(ReadBinary(glngSettingsRoot, settings, "FTPCRT"), QByteArray("\x01\x02\x03", 3));
    EXPECT_EQ(ReadBinary(glngSettingsRoot, settings, "LOCAL"), QByteArray("\x04\x05", 2));
    EXPECT_EQ(ReadText(glngSettingsRoot, SettingsKeyPath("last"), "other"), "bleibt");
    EXPECT_EQ(ReadText(glngSettingsRoot, SettingsKeyPath(), "LanguageFile"), "english.txt");
}

// ExcludedFiles entries come first, then DontSayFailuresAbout entries, each split at "|" with
// empty pieces dropped and every entry ticked. The text before the first bar of ExcludedFiles is
// kept as an entry, while the "?alt?" prefix of the other list is not.
TEST_F(TaskOptionsTest, GlobalListsLoadFromBothValues)
{
    setGlobalText("ExcludedFiles", QStringLiteral("vorne|/swapfile||*.tmp|"));
    setGlobalText("DontSayFailuresAbout", QStringLiteral("?alt?|/home/anna/.cache/*|/var/log/syslog"));
    const QList<ExclusionEntry> expected = {
        {"vorne", ExclusionTag::Excluded, true},
        {"/swapfile", ExclusionTag::Excluded, true},
        {"*.tmp", ExclusionTag::Excluded, true},
        {"/home/anna/.cache/*", ExclusionTag::DontSay, true},
        {"/var/log/syslog", ExclusionTag::DontSay, true},
    };
    EXPECT_EQ(LoadExclusionList(false), expected);
    EXPECT_EQ(ExclusionTagName(ExclusionTag::DontSay), QStringLiteral("dontsay"));
    EXPECT_EQ(ExclusionTagName(ExclusionTag::Excluded), QStringLiteral("excluded"));
}

// When the don't-say text starts with "?", everything up to the last "?" before the first "|" (or
// before the end, if there is no bar) is dropped. "?x?y?|/d" gives just "/d", while a "?" after
// the first bar belongs to a pattern and stays.
TEST_F(TaskOptionsTest, QuestionPrefixOfTheDontSayListIsDroppedOnlyBeforeTheFirstBar)
{
    struct Case {
        const char* stored;
        QStringList texts;
    };
    const Case cases[] = {
        {"?v2?|/a|/b", {"/a", "/b"}},
        {"?|/home/anna/bild?.png|/c", {"/home/anna/bild?.png", "/c"}},  // "?" in a pattern stays
        {"?x?y?|/d", {"/d"}},
        {"?ohne-liste?rest", {"rest"}},
        {"|/e?|/f", {"/e?", "/f"}},  // no prefix
    };
    for (const Case& c : cases) {
        // Empty ExcludedFiles, so every entry read comes from the don't-say list.
        setGlobalText("ExcludedFiles", QString());
        setGlobalText("DontSayFailuresAbout", QLatin1String(c.stored));
        QStringList texts;
        for (const ExclusionEntry& e : LoadExclusionList(false)) {
            EXPECT_EQ(e.tag, ExclusionTag::DontSay);
            texts << e.text;
        }
        EXPECT_EQ(texts, c.texts) << c.stored;
    }
}

// Saving writes each list as "|" plus its ticked entries in their loaded order, without the "?"
// prefix; with none ticked both values become empty.
TEST_F(TaskOptionsTest, GlobalSaveDropsUntickedEntriesAndKeepsOrder)
{
    setGlobalText("ExcludedFiles", QStringLiteral("|/a|/b|/c"));
    setGlobalText("DontSayFailuresAbout", QStringLiteral("?v?|/x|/y"));
    QList<ExclusionEntry> entries = LoadExclusionList(false);
    ASSERT_EQ(entries.size(), 5);
    // Entries 0 to 2 are /a, /b and /c from ExcludedFiles; 3 and 4 are /x and /y.
    entries[1].ticked = false;  // /b
    entries[3].ticked = false;  // /x
    SaveExclusionList(entries, false);
    EXPECT_EQ(globalText("ExcludedFiles"), QStringLiteral("|/a|/c"));
    EXPECT_EQ(globalText("DontSayFailuresAbout"), QStringLiteral("|/y"));

    // Nothing ticked: both lists become empty.
    for (ExclusionEntry& e : entries)
        e.ticked = false;
    SaveExclusionList(entries, false);
    EXPECT_EQ(globalText("ExcludedFiles"), QString());
    EXPECT_EQ(globalText("DontSayFailuresAbout"), QString());
}

// In task mode only rows with IdBackup -2 are listed, in table order and tagged Excluded. Saving
// rewrites those rows alone and leaves element rows, -101 rows, the property string and both
// global values as they were.
TEST_F(TaskOptionsTest, TaskModeUsesOnlyTheTaskWideRows)
{
    setGlobalText("ExcludedFiles", QStringLiteral("|/global"));
    makeTask("CHK=1;");
    cRecordset& t = TaskTable();
    for (const auto& [id, from] : std::initializer_list<std::pair<int, const char*>>{
             {-2, "*.bak"}, {-101, "/home/anna/Dokumente/tmp"}, {-2, "/home/anna/.thumbnails/*"}, {-2, "*.iso"}}) {
        t.AddNew();
        t.SetField("IdBackup", id);
        t.SetField("BackupFrom", QString::fromUtf8(from));
    }

    QList<ExclusionEntry> entries = LoadExclusionList(true);
    const QList<ExclusionEntry> expected = {
        {"*.bak", ExclusionTag::Excluded, true},
        {"/home/anna/.thumbnails/*", ExclusionTag::Excluded, true},
        {"*.iso", ExclusionTag::Excluded, true},
    };
    ASSERT_EQ(entries, expected);

    entries[0].ticked = false;
    // A don't-say entry saved in task mode does not become a -2 row, as the next check shows.
    entries.append({"/dontsay/ignored", ExclusionTag::DontSay, true});
    SaveExclusionList(entries, true);
    EXPECT_EQ(rowsWithId(-2), (QStringList{"/home/anna/.thumbnails/*", "*.iso"}));
    EXPECT_EQ(rowsWithId(-101), QStringList{"/home/anna/Dokumente/tmp"});  // element exclusions stay
    EXPECT_EQ(rowsWithId(1), QStringList{"/home/anna/Dokumente"});
    EXPECT_EQ(propertyField("sOption1"), QStringLiteral("CHK=1;"));
    EXPECT_EQ(globalText("ExcludedFiles"), QStringLiteral("|/global"));  // global list untouched
    EXPECT_EQ(globalText("DontSayFailuresAbout"), QStringLiteral("<none>"));
}

TEST_F(TaskOptionsTest, TaskModeWithoutIdColumnReportsAnError)
{
    // A table with no columns at all, so there is no IdBackup column.
    TaskTable() = cRecordset();
    EXPECT_THROW(LoadExclusionList(true), QvError);
    EXPECT_THROW(SaveExclusionList({}, true), QvError);
    EXPECT_THROW(AddExclusionPattern(QStringLiteral("*.tmp"), true, ExclusionTag::Excluded), QvError);
}

TEST_F(TaskOptionsTest, AddingAPatternMakesFoldersIntoFolderPatterns)
{
    const QString folder = home.file(QStringLiteral("Temp"));
    ASSERT_TRUE(QDir().mkpath(folder));

    setGlobalText("ExcludedFiles", QStringLiteral("|*.tmp"));
    EXPECT_EQ(AddExclusionPattern(folder, false, ExclusionTag::Excluded), folder + QStringLiteral("/*"));
    EXPECT_EQ(globalText("ExcludedFiles"), QStringLiteral("|*.tmp|") + folder + QStringLiteral("/*"));
    // A trailing separator gets only "*"; no duplicate check.
    EXPECT_EQ(AddExclusionPattern(folder + QLatin1Char('/'), false, ExclusionTag::Excluded),
              folder + QStringLiteral("/*"));
    EXPECT_EQ(globalText("ExcludedFiles"),
              QStringLiteral("|*.tmp|") + folder + QStringLiteral("/*|") + folder + QStringLiteral("/*"));

    // Patterns and missing paths stay as typed; the don't-say list keeps its prefix.
    setGlobalText("DontSayFailuresAbout", QStringLiteral("?v?|/a"));
    EXPECT_EQ(AddExclusionPattern(QStringLiteral("*.log"), false, ExclusionTag::DontSay), QStringLiteral("*.log"));
    // Appending leaves the "?v?" prefix of the don't-say list in place.
    EXPECT_EQ(globalText("DontSayFailuresAbout"), QStringLiteral("?v?|/a|*.log"));
    EXPECT_EQ(AddExclusionPattern(folder + QStringLiteral("/fehlt"), false, ExclusionTag::Excluded),
              folder + QStringLiteral("/fehlt"));

    // Empty text adds nothing.
    const QString before = globalText("ExcludedFiles");
    EXPECT_EQ(AddExclusionPattern(QString(), false, ExclusionTag::Excluded), QString());
    EXPECT_EQ(globalText("ExcludedFiles"), before);
}

// In task mode each pattern becomes a new -2 row whatever its tag, a don't-say folder included;
// neither global value is created.
TEST_F(TaskOptionsTest, AddingInTaskModeAppendsATaskWideRow)
{
    const QString folder = home.file(QStringLiteral("Cache"));
    ASSERT_TRUE(QDir().mkpath(folder));
    makeTask("CHK=1;");
    EXPECT_EQ(AddExclusionPattern(folder, true, ExclusionTag::DontSay), folder + QStringLiteral("/*"));
    EXPECT_EQ(AddExclusionPattern(QStringLiteral("*.part"), true, ExclusionTag::Excluded), QStringLiteral("*.part"));
    EXPECT_EQ(rowsWithId(-2), (QStringList{folder + QStringLiteral("/*"), QStringLiteral("*.part")}));
    EXPECT_EQ(globalText("ExcludedFiles"), QStringLiteral("<none>"));
    EXPECT_EQ(globalText("DontSayFailuresAbout"), QStringLiteral("<none>"));
    EXPECT_EQ(LoadExclusionList(true).size(), 2);
}

}  // namespace
