/*
 * Tests the task document: the property string in the row with IdBackup -1, numbering of new
 * elements, saving and opening task files, failures on damaged, missing or oversized files, saving
 * through symbolic links, the recent-file list, config-string entries, desktop entries and
 * unreadable old tables. Every test runs against the shared globals TaskTable, gsTaskPath,
 * gsAutoBackupFile and mblnChanged, which the fixture empties before and after each test.
 * TestInteraction collects the messages shown while it exists, so tests can count them, read their
 * text or give the answer a prompt returns. All files are built below the fixture's home folder.
 */
#include "core/AppState.h"
#include "core/Folders.h"
#include "core/Registry.h"
#include "core/ShellLink.h"
#include "storage/ProgramTables.h"
#include "storage/TaskDocument.h"

#include "TestSupport.h"

#include <QDir>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <sys/mount.h>

namespace {
// A fresh, empty task for each test.
class TaskDocument : public ::testing::Test {
protected:
    // Replaces the table with a new recordset before appending the task columns, so columns are
    // not added on top of a previous test's; clearing the path and flag keeps load and save from
    // acting on an earlier task.
    void SetUp() override
    {
        TaskTable() = cRecordset();
        AppendTaskColumns(TaskTable());
        gsTaskPath.clear();
        gsAutoBackupFile.clear();
        mblnChanged = false;
    }
    // The globals are shared with every other fixture in the test program, so they are emptied
    // again on the way out.
    void TearDown() override
    {
        TaskTable() = cRecordset();
        gsTaskPath.clear();
        gsAutoBackupFile.clear();
        mblnChanged = false;
    }
    // Goes through subRsAddNew, so the row gets the next IdBackup and starts ticked, as
    // NewElementsNumberOnFromTheLargestId checks; the two fields are then set on the row the
    // cursor stays on.
    static void addElement(const QString& from, const QString& to)
    {
        subRsAddNew();
        TaskTable().SetField(QStringLiteral("BackupFrom"), from);
        TaskTable().SetField(QStringLiteral("BackupTo"), to);
    }
    // Scans a clone for the first row with IdBackup -1 and returns its sOption1; an empty string
    // means the task has no property row yet.
    static QString propertyString()
    {
        cRecordset t = TaskTable().Clone();
        for (t.MoveFirst(); !t.Eof(); t.MoveNext())
            if (t.Fields(QStringLiteral("IdBackup")).toInt() == -1)
                return t.Fields(QStringLiteral("sOption1")).toString();
        return {};
    }
    // Root folder for every file these tests create, reached through home.file and home.path.
    TempHome home;
};
}  // namespace

// Pairs are kept as "KEY=value;" in the order first written. A lookup ignores case, and a write to
// a key that exists replaces that pair where it stands, spelled as in the new call: writing "chk"
// over "CHK=1;" gives "chk=0;" without moving it behind NAP.
TEST_F(TaskDocument, PropertiesAreFoundWithoutCaseAndReplacedInPlace)
{
    // The first write creates the property row, since the fixture leaves the table without one.
    subSetTaskProperty(QStringLiteral("NAP"), QStringLiteral("1"));
    subSetTaskProperty(QStringLiteral("CHK"), QStringLiteral("1"));
    EXPECT_EQ(propertyString(), QStringLiteral("NAP=1;CHK=1;"));
    EXPECT_EQ(fctGetTaskProperty(QStringLiteral("nap"), QStringLiteral("x")), QStringLiteral("1"));
    subSetTaskProperty(QStringLiteral("chk"), QStringLiteral("0"));
    EXPECT_EQ(propertyString(), QStringLiteral("NAP=1;chk=0;"));
    subSetTaskProperty(QStringLiteral("NAP"), QStringLiteral("2"));
    EXPECT_EQ(propertyString(), QStringLiteral("NAP=2;chk=0;"));
    // Missing keys and empty values give the default.
    EXPECT_EQ(fctGetTaskProperty(QStringLiteral("SYNC"), QStringLiteral("0")), QStringLiteral("0"));
    // The key is written with an empty value, yet reading it still returns the caller's default.
    subSetTaskProperty(QStringLiteral("LOGMAIL"), QString());
    EXPECT_EQ(fctGetTaskProperty(QStringLiteral("LOGMAIL"), QStringLiteral("2")), QStringLiteral("2"));
}

TEST_F(TaskDocument, PropertyRowIsMadeOnFirstWriteAndLeavesTheCursorOnIt)
{
    // One element and no property row, so the read below has to search and fail.
    addElement(QStringLiteral("/a"), QStringLiteral("/b"));
    cRecordset& t = TaskTable();
    // Reading without a property row leaves the cursor behind the last row.
    EXPECT_EQ(fctGetTaskProperty(QStringLiteral("CHK"), QStringLiteral("0")), QStringLiteral("0"));
    // A failed search runs off the end, so the caller must not rely on the cursor still being on
    // an element.
    EXPECT_TRUE(t.Eof());
    EXPECT_EQ(t.RecordCount(), 1);

    // Creating the row appends it behind the element and leaves the cursor on it, which is why
    // IdBackup of the current row is -1.
    subSetTaskProperty(QStringLiteral("CHK"), QStringLiteral("1"));
    EXPECT_EQ(t.RecordCount(), 2);
    EXPECT_EQ(t.Fields(QStringLiteral("IdBackup")).toInt(), -1);
    // The run reads the before/after commands from the row the cursor stands on.
    t.SetField(QStringLiteral("BackupFrom"), QStringLiteral("echo before"));
    // Moving back to the element and reading any key puts the cursor on the property row again, so
    // the next Fields call sees the command set above.
    t.MoveFirst();
    fctGetTaskProperty(QStringLiteral("ANZ"), QStringLiteral("0"));
    EXPECT_EQ(t.Fields(QStringLiteral("BackupFrom")).toString(), QStringLiteral("echo before"));
    // A second write finds the same row.
    subSetTaskProperty(QStringLiteral("SYNC"), QStringLiteral("1"));
    // Still two rows: the write found the existing property row instead of adding one.
    EXPECT_EQ(t.RecordCount(), 2);
}

// The next id is one more than the largest present; the property row's -1 does not count. Ids run
// 1, 2, 3; after deleting 3 the largest is 2, so the new element gets 3 again.
TEST_F(TaskDocument, NewElementsNumberOnFromTheLargestId)
{
    cRecordset& t = TaskTable();
    subSetTaskProperty(QStringLiteral("CHK"), QStringLiteral("1"));  // id -1
    for (int i = 1; i <= 3; ++i) {
        subRsAddNew();
        EXPECT_EQ(t.Fields(QStringLiteral("IdBackup")).toInt(), i);
        EXPECT_TRUE(t.Fields(QStringLiteral("Checked")).toBool());
    }
    t.MoveLast();
    t.Delete();  // element 3
    subRsAddNew();
    EXPECT_EQ(t.Fields(QStringLiteral("IdBackup")).toInt(), 3);
    // The new row is appended last and the cursor stands on it.
    EXPECT_EQ(t.AbsolutePosition(), t.RecordCount());
}

// Round trip of a task with non-ASCII paths, boolean, integer and config-string fields and a
// property row; opening must restore every value and saving again must give the same bytes.
TEST_F(TaskDocument, SavedTaskOpensUnchanged)
{
    TestInteraction ui;
    addElement(QStringLiteral("/home/me/Dokumente für Jürgen"), QStringLiteral("/mnt/usb/Sicherung"));
    cRecordset& t = TaskTable();
    t.SetField(QStringLiteral("bOption1"), true);
    t.SetField(QStringLiteral("iZipFormat"), 1);
    t.SetField(QStringLiteral("bPreservePath"), false);
    t.SetField(QStringLiteral("sConfigString"),
               SetConfigStringValue(QString(), QStringLiteral("sn"), QStringLiteral("example.org")));
    addElement(QStringLiteral("/srv/www"), QStringLiteral("[remote backup]/www"));
    subSetTaskProperty(QStringLiteral("NAP"), QStringLiteral("2"));
    subSetTaskProperty(QStringLiteral("CHK"), QStringLiteral("1"));
    // The folder does not exist yet, hence the mkpath before saving.
    const QString path = home.file(QStringLiteral("Backup/täglich.qvb"));
    QDir().mkpath(QFileInfo(path).absolutePath());
    ASSERT_TRUE(fctSaveTask(path));
    // A successful save leaves no ".b~k" copy behind and marks the task as unchanged.
    EXPECT_FALSE(QFileInfo::exists(path + QStringLiteral(".b~k")));
    EXPECT_FALSE(mblnChanged);
    const QByteArray written = ReadWholeFile(path);

    // The table is emptied completely, so opening has to rebuild the columns as well as the rows.
    TaskTable() = cRecordset();
    ASSERT_TRUE(LoadBackupSet(path, false, false, {}));
    EXPECT_TRUE(ui.calls.empty());
    EXPECT_EQ(gsTaskPath, path);
    // Two elements plus the property row.
    EXPECT_EQ(t.RecordCount(), 3);
    t.MoveFirst();
    EXPECT_EQ(t.Fields(QStringLiteral("BackupFrom")).toString(), QStringLiteral("/home/me/Dokumente für Jürgen"));
    EXPECT_EQ(t.Fields(QStringLiteral("bOption1")).toBool(), true);
    EXPECT_EQ(t.Fields(QStringLiteral("bPreservePath")).toBool(), false);
    EXPECT_EQ(t.Fields(QStringLiteral("iZipFormat")).toInt(), 1);
    // IdBackup must come back as an int, not some other numeric type.
    EXPECT_EQ(t.Fields(QStringLiteral("IdBackup")).userType(), QMetaType::Int);
    // Stored under "sn", read as "SN": config-string keys ignore case.
    EXPECT_EQ(ConfigStringValue(t.Fields(QStringLiteral("sConfigString")).toString(), QStringLiteral("SN")),
              QStringLiteral("example.org"));
    EXPECT_EQ(propertyString(), QStringLiteral("NAP=2;CHK=1;"));
    // Saving again writes the same bytes, and leaves no ".b~k" behind.
    ASSERT_TRUE(fctSaveTask(gsTaskPath));
    EXPECT_EQ(ReadWholeFile(path), written);
    EXPECT_FALSE(QFileInfo::exists(path + QStringLiteral(".b~k")));
    // The path just saved heads the recent-file list.
    EXPECT_EQ(RecentFiles().value(0), path);
}

// Forty pairs are written: "KEY0=1;" to "KEY9=1;" take 7 characters each and the other thirty take
// 8, so 70 + 240 = 310 characters; after saving and opening only the first 255 remain.
TEST_F(TaskDocument, LongPropertyStringIsCutAtItsColumnWidth)
{
    TestInteraction ui;
    for (int i = 0; i < 40; ++i)
        subSetTaskProperty(QStringLiteral("KEY%1").arg(i), QStringLiteral("1"));
    EXPECT_GT(propertyString().size(), 255);
    const QString path = home.file(QStringLiteral("long.qvb"));
    ASSERT_TRUE(fctSaveTask(path));
    ASSERT_TRUE(LoadBackupSet(path, false, false, {}));
    EXPECT_EQ(propertyString().size(), 255);
}

// A save that fails must leave the last good file byte for byte, report exactly once and leave no
// ".b~k" or other stray file in the folder.
TEST_F(TaskDocument, FailedSaveKeepsThePreviousTaskUnderItsName)
{
    TestInteraction ui;
    addElement(QStringLiteral("/a"), QStringLiteral("/b"));
    const QString path = home.file(QStringLiteral("task.qvb"));
    ASSERT_TRUE(fctSaveTask(path));
    const QByteArray good = ReadWholeFile(path);

    // A column of a type the file format does not know stops the save.
    TaskTable().AppendColumn(QStringLiteral("Broken"), 99, 0);
    EXPECT_FALSE(fctSaveTask(path));
    ASSERT_EQ(ui.calls.size(), 1u);
    EXPECT_EQ(ReadWholeFile(path), good);
    EXPECT_FALSE(QFileInfo::exists(path + QStringLiteral(".b~k")));
    // The only file in the folder is the task itself, so the failed save left nothing behind.
    EXPECT_EQ(QDir(home.path()).entryList(QDir::Files), QStringList{QStringLiteral("task.qvb")});
}

// Each case starts from a task with one element. Opening must fail, give an empty table that still
// has the task columns, clear the task path and report unless the file is missing and missing
// files are to be ignored.
TEST_F(TaskDocument, BadOrMissingTaskFilesGiveANewEmptyTask)
{
    // messages is the number of reports expected; write says whether bytes are put on disk before
    // opening.
    struct Case { const char* name; QByteArray bytes; bool write; bool ignoreMissing; size_t messages; };
    const Case cases[] = {
        {"missing, ignored", {}, false, true, 0},
        {"missing, reported", {}, false, false, 1},
        {"not a table file", "hello, world", true, false, 1},
        {"empty file", "", true, false, 1},
        {"cut header", QByteArray("qvb\0\0", 5), true, false, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestInteraction ui;
        addElement(QStringLiteral("/old"), QStringLiteral("/dest"));
        mblnChanged = false;
        const QString path = home.file(QStringLiteral("bad.qvb"));
        // Removes the previous case's file, so the missing cases really find none.
        QFile::remove(path);
        if (c.write)
            WriteWholeFile(path, c.bytes);
        EXPECT_FALSE(LoadBackupSet(path, false, c.ignoreMissing, {}));
        EXPECT_EQ(ui.calls.size(), c.messages);
        EXPECT_EQ(gsTaskPath, QString());
        EXPECT_EQ(TaskTable().RecordCount(), 0);
        // At least 16 columns: the columns are set up again even when opening fails.
        EXPECT_GE(TaskTable().ColumnCount(), 16);
        // The file itself is left as it was.
        if (c.write) {
            EXPECT_EQ(ReadWholeFile(path), c.bytes);
        }
    }
}

// A file cut by 700 bytes and a complete file with one extra byte must each be refused with one
// message that names the path and contains the word checked below; the table stays empty, the path
// stays cleared and the bytes on disk stay as they were.
TEST_F(TaskDocument, CutTaskFileIsReportedAsDamagedAndNotOpened)
{
    const QString path = home.file(QStringLiteral("Kunden.qvb"));
    {
        // Messages from writing the good file go to this scope, not to the counts below.
        TestInteraction quiet;
        addElement(QStringLiteral("/home/u/Briefe"), QStringLiteral("/backup"));
        addElement(QStringLiteral("/home/u/Rechnungen"), QStringLiteral("/backup"));
        ASSERT_TRUE(fctSaveTask(path));
    }
    const QByteArray whole = ReadWholeFile(path);
    // Cut within the second element, and a whole file with a stray byte.
    for (const QByteArray& bytes : {whole.left(whole.size() - 700), whole + QByteArray("\n")}) {
        // The size tells the two variants apart in a failure report.
        SCOPED_TRACE(bytes.size());
        WriteWholeFile(path, bytes);
        TestInteraction ui;
        EXPECT_FALSE(LoadBackupSet(path, false, false, {}));
        ASSERT_EQ(ui.calls.size(), 1u);
        EXPECT_TRUE(ui.calls[0].text.contains(path)) << qPrintable(ui.calls[0].text);
        EXPECT_TRUE(ui.calls[0].text.contains(QStringLiteral("beschädigt"))) << qPrintable(ui.calls[0].text);
        EXPECT_EQ(TaskTable().RecordCount(), 0);
        EXPECT_EQ(gsTaskPath, QString());
        EXPECT_EQ(ReadWholeFile(path), bytes);
    }
}

TEST_F(TaskDocument, SavingThroughALinkWritesTheFileItPointsTo)
{
    TestInteraction ui;
    // Links/daily.qvb -> task.qvb -> ../Echt/task.qvb (relative links).
    QDir().mkpath(home.file(QStringLiteral("Echt")));
    QDir().mkpath(home.file(QStringLiteral("Links")));
    const QString real = home.file(QStringLiteral("Echt/task.qvb"));
    const QString middle = home.file(QStringLiteral("Links/task.qvb"));
    const QString link = home.file(QStringLiteral("Links/daily.qvb"));
    addElement(QStringLiteral("/a"), QStringLiteral("/b"));
    ASSERT_TRUE(fctSaveTask(real));
    // Relative link targets resolve from the link's own folder: Links/task.qvb -> ../Echt/task.qvb
    // gives Echt/task.qvb.
    ASSERT_TRUE(QFile::link(QStringLiteral("../Echt/task.qvb"), middle));
    ASSERT_TRUE(QFile::link(QStringLiteral("task.qvb"), link));

    ASSERT_TRUE(LoadBackupSet(link, false, false, {}));
    addElement(QStringLiteral("/c"), QStringLiteral("/d"));
    // After opening through the link gs TaskPath is the link itself, so this save goes through
    // both links.
    ASSERT_TRUE(fctSaveTask(gsTaskPath));
    EXPECT_TRUE(ui.calls.empty());
    EXPECT_EQ(gsTaskPath, link);
    // Both links are still links pointing where they did; saving did not replace either with a
    // plain file.
    EXPECT_EQ(QFileInfo(link).symLinkTarget(), middle);
    EXPECT_TRUE(QFileInfo(middle).isSymLink());
    EXPECT_EQ(QFileInfo(middle).symLinkTarget(), real);
    // Nothing else in either folder: no backup copy, no temporary file.
    EXPECT_EQ(QDir(home.file(QStringLiteral("Links"))).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
              (QStringList{QStringLiteral("daily.qvb"), QStringLiteral("task.qvb")}));
    EXPECT_EQ(QDir(home.file(QStringLiteral("Echt"))).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
              QStringList{QStringLiteral("task.qvb")});

    // Opening the real file shows both elements, proving the save reached it.
    TaskTable() = cRecordset();
    ASSERT_TRUE(LoadBackupSet(real, false, false, {}));
    EXPECT_EQ(TaskTable().RecordCount(), 2);
}

// With unsaved changes, opening another task first asks: Cancel keeps everything and fails, Yes
// saves under the current path and then opens.
TEST_F(TaskDocument, UnsavedChangesAreOfferedForSavingBeforeAnotherTaskOpens)
{
    const QString first = home.file(QStringLiteral("first.qvb"));
    {
        TestInteraction quiet;
        // Saving gives the task its path, which is where the Yes answer later writes the added
        // element.
        ASSERT_TRUE(fctSaveTask(first));
    }
    addElement(QStringLiteral("/x"), QStringLiteral("/y"));
    mblnChanged = true;
    {
        TestInteraction ui(Msg::Cancel);
        // An empty path with the second flag set asks about unsaved changes; Cancel makes the call
        // fail.
        EXPECT_FALSE(LoadBackupSet({}, true, false, {}));
        EXPECT_EQ(ui.calls.size(), 1u);
        EXPECT_EQ(TaskTable().RecordCount(), 1);  // cancelled: nothing changed
    }
    {
        TestInteraction ui(Msg::Yes);
        // After saving on Yes the new task is empty.
        EXPECT_TRUE(LoadBackupSet({}, true, false, {}));
        EXPECT_EQ(TaskTable().RecordCount(), 0);
    }
    ASSERT_TRUE(LoadBackupSet(first, false, false, {}));
    // The element added before the prompt was written into the first file.
    EXPECT_EQ(TaskTable().RecordCount(), 1);  // saved on Yes
}

TEST_F(TaskDocument, OpenAddsMissingColumnsAndReadsWindowsUmlauts)
{
    // A task as an older version wrote it: no sPluginUUID, and a source
    // path in Windows-1252.
    cRecordset old;
    old.AppendColumn(QStringLiteral("IdBackup"), 20, 0);
    old.AppendColumn(QStringLiteral("BackupFrom"), 200, 255);
    old.AddNew();
    old.SetField(QStringLiteral("IdBackup"), 1);
    old.SetField(QStringLiteral("BackupFrom"), QStringLiteral("C:\\Bücher"));
    QByteArray bytes = old.SaveBytes(QStringLiteral("qvb"), 210.0f);
    // Checks that the file really holds the single-byte form of the path, so opening has to
    // convert it.
    ASSERT_TRUE(bytes.contains("C:\\B\xFC" "cher"));
    const QString path = home.file(QStringLiteral("old.qvb"));
    WriteWholeFile(path, bytes);

    ASSERT_TRUE(LoadBackupSet(path, false, false, {}));
    cRecordset& t = TaskTable();
    t.MoveFirst();
    // Column names are looked up without case.
    EXPECT_EQ(t.Fields(QStringLiteral("backupfrom")).toString(), QStringLiteral("C:\\Bücher"));
    ASSERT_NE(t.Column(QStringLiteral("sPluginUUID")), nullptr);
    EXPECT_EQ(t.Fields(QStringLiteral("sPluginUUID")).toString(), QString());
    // The added column takes the value the task columns give new rows.
    EXPECT_TRUE(t.Fields(QStringLiteral("bPreservePath")).toBool());  // the column's default
}

// The list holds at most four paths, newest first; adding a path that is already listed moves it
// to the front instead of adding it twice.
TEST_F(TaskDocument, RecentFilesKeepFourNewestFirstWithoutDuplicates)
{
    const QStringList paths = {QStringLiteral("/t/a.qvb"), QStringLiteral("/t/b.qvb"), QStringLiteral("/t/c.qvb"),
                               QStringLiteral("/t/d.qvb"), QStringLiteral("/t/e.qvb")};
    for (const QString& p : paths)
        subAddToRecentFileList(p);
    // Five paths added: the first one dropped off the end.
    EXPECT_EQ(RecentFiles(), (QStringList{paths[4], paths[3], paths[2], paths[1]}));
    subAddToRecentFileList(paths[2]);
    EXPECT_EQ(RecentFiles(), (QStringList{paths[2], paths[4], paths[3], paths[1]}));
    // Adding the path already in front leaves the order unchanged.
    subAddToRecentFileList(paths[2]);
    EXPECT_EQ(RecentFiles(), (QStringList{paths[2], paths[4], paths[3], paths[1]}));
    // An empty path leaves the list at four entries.
    subAddToRecentFileList(QString());
    EXPECT_EQ(RecentFiles().size(), 4);
}

TEST_F(TaskDocument, ConfigStringEntries)
{
    QString config;
    config = SetConfigStringValue(config, QStringLiteral("sn"), QStringLiteral("ftp.example.org"));
    config = SetConfigStringValue(config, QStringLiteral("pasv"), QStringLiteral("1"));
    // Each entry is written as \x01, the key, \x02 and the value, in the order first set.
    EXPECT_EQ(config, QStringLiteral("\x01sn\x02" "ftp.example.org\x01pasv\x02" "1"));
    EXPECT_EQ(ConfigStringValue(config, QStringLiteral("SN")), QStringLiteral("ftp.example.org"));
    EXPECT_EQ(ConfigStringValue(config, QStringLiteral("pasv")), QStringLiteral("1"));
    // A key that is absent gives an empty string.
    EXPECT_EQ(ConfigStringValue(config, QStringLiteral("db")), QString());
    config = SetConfigStringValue(config, QStringLiteral("SN"), QStringLiteral("other"));
    EXPECT_EQ(ConfigStringValue(config, QStringLiteral("sn")), QStringLiteral("other"));
    EXPECT_EQ(ConfigStringValue(config, QStringLiteral("pasv")), QStringLiteral("1"));
    // Marker characters in a value cannot start a false entry.
    config = SetConfigStringValue(config, QStringLiteral("un"), QStringLiteral("a\x01pasv\x02" "0"));
    EXPECT_EQ(ConfigStringValue(config, QStringLiteral("pasv")), QStringLiteral("1"));
}

TEST_F(TaskDocument, DesktopEntryStartsTheTask)
{
    TestInteraction ui;
    // Without a task path the call only reports, once.
    subCreateDesktopLink();
    ASSERT_EQ(ui.calls.size(), 1u);  // "save the task first"
    gsTaskPath = home.file(QStringLiteral("Backup/Mein Auftrag.qvb"));
    subCreateDesktopLink();
    cShellLink link;
    // The entry is named after the task file without its suffix, plus ".desktop", in the desktop
    // folder.
    link.FileName = DesktopFolder() + QStringLiteral("Mein Auftrag.desktop");
    ASSERT_NO_THROW(link.LoadLink());
    // The path is quoted after "/start", so the space in the file name stays part of one argument.
    EXPECT_EQ(link.Arguments, QStringLiteral("/start \"") + gsTaskPath + QLatin1Char('"'));
    EXPECT_TRUE(QFileInfo(link.Path).isExecutable());
}

// An unreadable auto-backup table is renamed with ".###" appended and reported; an unreadable task
// file is reported but left where it is.
TEST_F(TaskDocument, UnreadableAutoBackupTableIsMovedAside)
{
    TestInteraction ui;
    gsAutoBackupFile = home.file(QStringLiteral("atb3.dta"));
    WriteWholeFile(gsAutoBackupFile, "garbage");
    EXPECT_FALSE(fctImportOldTable(gsAutoBackupFile, 1));
    EXPECT_FALSE(QFileInfo::exists(gsAutoBackupFile));
    EXPECT_EQ(ReadWholeFile(gsAutoBackupFile + QStringLiteral(".###")), QByteArray("garbage"));
    // A task file is reported but stays where it is.
    const QString task = home.file(QStringLiteral("t.qvb"));
    WriteWholeFile(task, "garbage");
    EXPECT_FALSE(fctImportOldTable(task, 2));
    EXPECT_TRUE(QFileInfo::exists(task));
    // One report for each of the two failed imports.
    EXPECT_EQ(ui.calls.size(), 2u);
}


// Saving onto a nearly full disk must fail with one report and keep the previous task file intact,
// leaving no temporary or backup file.
TEST_F(TaskDocument, FullDiskDuringSaveKeepsThePreviousTask)
{
    // A small file system of its own; needs the right to mount (root).
    const QString disk = home.file(QStringLiteral("disk"));
    QDir().mkpath(disk);
    TmpfsMount tmpfs(disk, "size=64k");
    // Without the right to mount the test is skipped rather than failed.
    if (!tmpfs.mounted())
        GTEST_SKIP() << "cannot mount a tmpfs here";

    TestInteraction ui;
    addElement(QStringLiteral("/a"), QStringLiteral("/b"));
    const QString path = disk + QStringLiteral("/task.qvb");
    ASSERT_TRUE(fctSaveTask(path));
    const QByteArray good = ReadWholeFile(path);

    // Fill the disk, then make the task too big for what is left.
    WriteWholeFile(disk + QStringLiteral("/filler"), QByteArray(40 * 1024, 'x'));
    for (int i = 0; i < 60; ++i)
        addElement(QStringLiteral("/source/%1").arg(i), QStringLiteral("/destination/%1").arg(i));
    EXPECT_FALSE(fctSaveTask(path));
    EXPECT_EQ(ui.calls.size(), 1u);
    EXPECT_EQ(ReadWholeFile(path), good);
    QStringList left = QDir(disk).entryList(QDir::Files);
    left.sort();
    // Only the filler and the old task remain: the failed save cleaned up after itself.
    EXPECT_EQ(left, (QStringList{QStringLiteral("filler"), QStringLiteral("task.qvb")}));
}
