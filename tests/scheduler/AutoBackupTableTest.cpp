/*
 * Tests the table of scheduled backup rules: its byte layout on disk, the round trip of every
 * column, the upgrade of a file with fewer columns, errors on load and save, and how a change
 * reaches a background instance over a local socket. Each test gets a fresh temporary home whose
 * data folder holds the table file. The process starter is replaced by a recorder, so no real
 * program is launched. SetUp and TearDown reset the shared in-memory table, the file path and the
 * announcement state so that no test sees another's leftovers. LinkServerThread hosts the socket
 * server on a thread of its own because the client calls block while they wait for an answer.
 */
#include "scheduler/AutoBackupTable.h"

#include "TestSupport.h"
#include "core/AppState.h"
#include "core/Registry.h"
#include "scheduler/BackgroundLink.h"
#include "storage/ProgramTables.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMetaObject>
#include <QThread>
#include <QtEndian>

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <optional>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

// Three-byte signature passed to SaveFile when a test writes a file itself; the layout test
// expects the same bytes at offset 0 of a file the program saved.
const QString kId = QStringLiteral("qvb");

// One recorded launch: the program the replaced starter was asked to run and the arguments it was
// given.
struct Started {
    QString program;
    QStringList arguments;
};

// A fresh home with gsAutoBackupFile in its data folder and a recording
// starter; restores the globals afterwards.
class AutoBackupTableTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        folder = home.file(QStringLiteral("data"));
        QDir().mkpath(folder);
        // LoadRecordSet and subSaveAndActualizeList read and write the file named by this global,
        // so pointing it into the temporary home keeps every test inside that home.
        gsAutoBackupFile = folder + QStringLiteral("/atb3.dta");
        // AutoBackupTable returns the shared table by reference, so assigning an empty recordset
        // drops the columns and rows of any earlier test.
        AutoBackupTable() = cRecordset();
        // Returning true lets the code under test treat each launch as a success, while the vector
        // keeps program and arguments for the assertions.
        SetAutoBackupStarter([this](const QString& program, const QStringList& arguments) {
            started.push_back({program, arguments});
            return true;
        });
        // Clears the state kept by an earlier announcement, so the one-time start of a background
        // instance can happen again in this test.
        ResetAutoBackupAnnouncement();
    }
    void TearDown() override
    {
        // An empty function takes the recording starter out again before the fixture, and the
        // started vector it captures, are destroyed.
        SetAutoBackupStarter({});
        ResetAutoBackupAnnouncement();
        AutoBackupTable() = cRecordset();
        gsAutoBackupFile.clear();
    }

    // A table with n rules, saved through the program's own save.
    void saveRules(int n)
    {
        // Starting from an empty recordset keeps the columns from being appended a second time
        // when a test has already loaded or saved the table.
        AutoBackupTable() = cRecordset();
        AppendAutoBackupColumns(AutoBackupTable());
        for (int i = 0; i < n; ++i) {
            // AddAutoBackupRule makes the new row current, so SetField writes to it; rule Id i+1
            // gets /tasks/t{i}.qvb, e.g. Id 2 gets t1.qvb.
            AddAutoBackupRule(AutoBackupTable());
            AutoBackupTable().SetField(QStringLiteral("File"), QStringLiteral("/tasks/t%1.qvb").arg(i));
        }
        // ASSERT inside a void helper only returns from the helper, so the calling test keeps
        // running after a failed save unless it checks for fatal failures.
        ASSERT_TRUE(subSaveAndActualizeList());
    }

    TempHome home;
    // Records each message the program shows, with its text and buttons, and gives the answer the
    // test sets.
    TestInteraction ui;
    QString folder;
    std::vector<Started> started;
};

// The background instance's side of the link, on its own thread (the
// clients block while they wait for it).
class LinkServerThread {
public:
    // The thread runs before the server moves to it, and listen() runs there through a blocking
    // queued call, so listening is set before the constructor returns. The reload callback counts
    // its calls and returns acceptReload, so a test can make a reload fail.
    LinkServerThread()
    {
        thread_.start();
        server_ = new BackgroundLinkServer([this] {
            ++reloads;
            return acceptReload.load();
        });
        server_->moveToThread(&thread_);
        QMetaObject::invokeMethod(server_, [this] { listening = server_->listen(); }, Qt::BlockingQueuedConnection);
    }
    ~LinkServerThread()
    {
        // The server is deleted on the thread that owns it, and the call blocks until that is
        // done, so quit() and wait() only follow after the socket is closed.
        QMetaObject::invokeMethod(server_, [this] { delete server_; }, Qt::BlockingQueuedConnection);
        thread_.quit();
        thread_.wait();
    }
    // Atomic because the server thread's callback writes these while the test thread reads and
    // sets them.
    std::atomic<int> reloads{0};
    std::atomic<bool> acceptReload{true};
    // Written only inside the blocking call in the constructor, so it is complete when the test
    // reads it.
    bool listening = false;

private:
    QThread thread_;
    BackgroundLinkServer* server_ = nullptr;
};

}  // namespace

TEST_F(AutoBackupTableTest, ColumnsAreWrittenInTheirOrderWithTypesAndWidths)
{
    // With no rules the file holds only the header and the column definitions.
    saveRules(0);
    const QByteArray bytes = ReadWholeFile(gsAutoBackupFile);
    // 211 header bytes plus 23 definitions of 44 bytes each gives 1223 bytes.
    ASSERT_EQ(bytes.size(), 211 + 44 * 23);  // header and columns, no rows
    EXPECT_EQ(bytes.left(3), QByteArray("qvb"));
    // The version is stored as a little-endian float right after the signature, at offset 3.
    EXPECT_EQ(qFromLittleEndian<float>(bytes.constData() + 3), 100.0f);
    struct Expected { const char* name; qint32 size; qint32 type; };
    const Expected expected[] = {
        {"Id", 0, 20},          {"File", 512, 200},        {"Description", 255, 200},
        {"Modus", 0, 16},       {"Stunden", 0, 16},        {"Uhrzeit", 255, 200},
        {"Wochentag", 0, 16},   {"bWhileWorking", 0, 11},  {"Minuten", 0, 3},
        {"LastStartedAt", 0, 7}, {"iOption1", 0, 20},      {"sOption1", 64, 200},
        {"bOption1", 0, 11},    {"bOption2", 0, 11},       {"dExecutionDay", 0, 7},
        {"dNachholenDay", 0, 7}, {"DriveName", 32, 200},   {"AdjustPath", 0, 11},
        {"Nachholen", 0, 11},   {"bChanged", 0, 11},       {"bActive", 0, 11},
        {"bLastConnectionActive", 0, 11}, {"sWeekdays", 7, 200},
    };
    for (int i = 0; i < 23; ++i) {
        // Definition i starts at 211 + 44·i, e.g. File, the second one, at 255: a 36-byte name,
        // then the size as qint32 at 36 and the type as qint32 at 40.
        const char* def = bytes.constData() + 211 + 44 * i;
        SCOPED_TRACE(expected[i].name);
        // trimmed() removes only whitespace, so this comparison holds only when the name field is
        // padded with blanks.
        EXPECT_EQ(QByteArray(def, 36).trimmed(), QByteArray(expected[i].name));
        EXPECT_EQ(qFromLittleEndian<qint32>(def + 36), expected[i].size);
        EXPECT_EQ(qFromLittleEndian<qint32>(def + 40), expected[i].type);
    }
}

TEST_F(AutoBackupTableTest, EveryColumnSurvivesSaveAndLoad)
{
    saveRules(0);
    cRecordset& t = AutoBackupTable();
    // On a table with no rows the first Id handed out is 1.
    EXPECT_EQ(AddAutoBackupRule(t), 1);
    const QDate day(2024, 2, 29);
    const QList<QPair<QString, QVariant>> values = {
        {QStringLiteral("File"), QStringLiteral("/home/u/Aufträge/Täglich.qvb")},
        {QStringLiteral("Description"), QStringLiteral("Täglich um 08:00")},
        {QStringLiteral("Modus"), AutoBackupKind::Weekly},
        {QStringLiteral("Stunden"), 200},
        {QStringLiteral("Uhrzeit"), QStringLiteral("08:00")},
        {QStringLiteral("Wochentag"), 8},
        {QStringLiteral("bWhileWorking"), true},
        {QStringLiteral("Minuten"), 1440},
        {QStringLiteral("LastStartedAt"), QDateTime(QDate(2024, 1, 5), QTime(8, 0, 0))},
        {QStringLiteral("iOption1"), 28},
        {QStringLiteral("sOption1"), QStringLiteral("all")},
        {QStringLiteral("bOption1"), true},
        {QStringLiteral("bOption2"), true},
        {QStringLiteral("dExecutionDay"), QDateTime(day, QTime(0, 0))},
        {QStringLiteral("dNachholenDay"), QDateTime(day.addDays(1), QTime(0, 0))},
        {QStringLiteral("DriveName"), QStringLiteral("BACKUP-DISK")},
        {QStringLiteral("AdjustPath"), true},
        {QStringLiteral("Nachholen"), false},
        {QStringLiteral("bChanged"), true},
        {QStringLiteral("bActive"), false},
        {QStringLiteral("bLastConnectionActive"), true},
        {QStringLiteral("sWeekdays"), QStringLiteral("1 3 5 7")},
    };
    // Every value goes to the current row, which is rule 1 until the next AddAutoBackupRule.
    for (const auto& [name, value] : values)
        t.SetField(name, value);
    EXPECT_EQ(AddAutoBackupRule(t), 2);  // a second rule with the defaults
    ASSERT_TRUE(subSaveAndActualizeList());

    // Emptying the table first makes the checks below read only what came back from the file.
    AutoBackupTable() = cRecordset();
    ASSERT_TRUE(LoadRecordSet());
    cRecordset& back = AutoBackupTable();
    ASSERT_EQ(back.RecordCount(), 2);
    // FindAutoBackupRule moves the current row to that Id, and Fields reads from the current row.
    ASSERT_TRUE(FindAutoBackupRule(back, 1));
    for (const auto& [name, value] : values) {
        SCOPED_TRACE(name.toStdString());
        const QVariant got = back.Fields(name);
        // Date-times are compared as QDateTime; everything else by its string form, so the enum
        // value of Modus and the numbers compare as text, and the umlauts in File and Description
        // must survive the file's text encoding.
        if (value.typeId() == QMetaType::QDateTime)
            EXPECT_EQ(got.toDateTime(), value.toDateTime());
        else
            EXPECT_EQ(got.toString(), value.toString());
    }
    ASSERT_TRUE(FindAutoBackupRule(back, 2));
    // The defaults of a new rule: Modus 0, Nachholen and bActive on, bChanged off, no weekdays.
    EXPECT_EQ(back.Fields(QStringLiteral("Modus")).toInt(), 0);
    EXPECT_TRUE(back.Fields(QStringLiteral("Nachholen")).toBool());
    EXPECT_TRUE(back.Fields(QStringLiteral("bActive")).toBool());
    EXPECT_FALSE(back.Fields(QStringLiteral("bChanged")).toBool());
    EXPECT_EQ(back.Fields(QStringLiteral("sWeekdays")).toString(), QString());
    EXPECT_TRUE(ui.calls.empty());
}

TEST_F(AutoBackupTableTest, FileOfAnOlderLayoutGainsTheMissingColumnsWithDefaults)
{
    // A file in an older layout with only four of the columns and two rows, Ids 3 and 7, written
    // with the same signature and version as the program uses.
    cRecordset old;
    old.AppendColumn(QStringLiteral("Id"), FieldType::Integer);
    old.AppendColumn(QStringLiteral("File"), FieldType::Text, 512);
    old.AppendColumn(QStringLiteral("Modus"), FieldType::Byte);
    old.AppendColumn(QStringLiteral("Uhrzeit"), FieldType::Text, 255);
    for (int id : {3, 7}) {
        old.AddNew();
        old.SetField(QStringLiteral("Id"), id);
        old.SetField(QStringLiteral("File"), QStringLiteral("/t/%1.qvb").arg(id));
        old.SetField(QStringLiteral("Modus"), AutoBackupKind::Daily);
        old.SetField(QStringLiteral("Uhrzeit"), QStringLiteral("12:15"));
    }
    old.SaveFile(gsAutoBackupFile, kId, 100.0f);

    ASSERT_TRUE(LoadRecordSet());
    cRecordset& t = AutoBackupTable();
    // The 19 missing columns are appended to the 4 read from the file, in the program's column
    // order, so sWeekdays comes last at index 22.
    ASSERT_EQ(t.ColumnCount(), 23);
    EXPECT_EQ(t.Column(22)->Name, QStringLiteral("sWeekdays"));
    ASSERT_EQ(t.RecordCount(), 2);
    for (t.MoveFirst(); !t.Eof(); t.MoveNext()) {
        EXPECT_EQ(t.Fields(QStringLiteral("Uhrzeit")).toString(), QStringLiteral("12:15"));
        // The added columns get the same defaults as a new rule; the values read from the file
        // stay as they were.
        EXPECT_EQ(t.Fields(QStringLiteral("bLastConnectionActive")), QVariant(false));
        EXPECT_EQ(t.Fields(QStringLiteral("sWeekdays")), QVariant(QString()));
        EXPECT_EQ(t.Fields(QStringLiteral("Nachholen")), QVariant(true));
        EXPECT_EQ(t.Fields(QStringLiteral("bActive")), QVariant(true));
        EXPECT_EQ(t.Fields(QStringLiteral("Minuten")).toInt(), 0);
    }
    // The next rule follows the largest Id, not the count.
    EXPECT_EQ(AddAutoBackupRule(t), 8);
    // Saved again, the file has the whole layout.
    ASSERT_TRUE(subSaveAndActualizeList());
    // The header keeps the number of columns as a qint32 at offset 207; after this save it is 23,
    // not the 4 of the old file.
    EXPECT_EQ(qFromLittleEndian<qint32>(ReadWholeFile(gsAutoBackupFile).constData() + 207), 23);
}

TEST_F(AutoBackupTableTest, MissingFileGivesTheColumnsAndNoRows)
{
    // A column and a row left in memory must be replaced when the load finds no file at all.
    AutoBackupTable().AppendColumn(QStringLiteral("left over"), FieldType::Integer);
    AutoBackupTable().AddNew();
    ASSERT_TRUE(LoadRecordSet());
    EXPECT_EQ(AutoBackupTable().ColumnCount(), 23);
    EXPECT_EQ(AutoBackupTable().RecordCount(), 0);
    // A missing file is not an error: the load succeeds with the full layout, no rows and no
    // message.
    EXPECT_TRUE(ui.calls.empty());
}

TEST_F(AutoBackupTableTest, FileOfAnotherKindGoesToTheImportThenTheTableStartsEmpty)
{
    saveRules(2);
    // Only the signature differs; the 300 zero bytes make the file longer than the 211-byte
    // header.
    WriteWholeFile(gsAutoBackupFile, QByteArray("xyz") + QByteArray(300, '\0'));
    // A file of another kind is passed to the import and the load still reports success, with one
    // message shown.
    EXPECT_TRUE(LoadRecordSet());
    EXPECT_EQ(AutoBackupTable().ColumnCount(), 23);
    EXPECT_EQ(AutoBackupTable().RecordCount(), 0);
    ASSERT_EQ(ui.calls.size(), 1u);
    EXPECT_TRUE(ui.calls[0].text.startsWith(QStringLiteral("Datei nicht kompatibel")));
    // The import keeps the file aside.
    EXPECT_FALSE(QFileInfo::exists(gsAutoBackupFile));
    // The file is moved aside under the same name with ".###" appended.
    EXPECT_TRUE(ReadWholeFile(gsAutoBackupFile + QStringLiteral(".###")).startsWith("xyz"));
}

TEST_F(AutoBackupTableTest, OtherLoadErrorsAreReportedAndASaveKeepsTheUnreadableFile)
{
    struct Case {
        const char* what;
        std::function<void(const QString&)> damage;
        const char* errorText;
    };
    // Two damages: a header version of 200 instead of 100 at offset 3, and a folder in place of
    // the file.
    const Case cases[] = {
        {"newer version refused",
         [](const QString& path) {
             QByteArray bytes = ReadWholeFile(path);
             qToLittleEndian<float>(200.0f, bytes.data() + 3);
             WriteWholeFile(path, bytes);
         },
         "unbekannten Version"},
        {"a folder in its place",
         [](const QString& path) {
             QFile::remove(path);
             QDir().mkpath(path);
         },
         nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts clean: the folder of the second case and any copy moved aside by an
        // earlier run are removed.
        QDir(gsAutoBackupFile).removeRecursively();
        QFile::remove(gsAutoBackupFile + QStringLiteral(".###"));
        saveRules(2);
        const QByteArray before = ReadWholeFile(gsAutoBackupFile);
        c.damage(gsAutoBackupFile);
        // Messages from saveRules are dropped so that only those of this load count; the last one
        // must be the load error, after the question about the newer version.
        ui.calls.clear();
        ui.answer = Msg::No;  // to the version question
        EXPECT_FALSE(LoadRecordSet());
        ASSERT_FALSE(ui.calls.empty());
        const TestInteraction::Call shown = ui.calls.back();
        EXPECT_TRUE(shown.text.startsWith(
            QStringLiteral("Fehler beim Ladevorgang der automatischen Datensicherungen! (")))
            << shown.text.toStdString();
        // A folder where the file should be gives no known error text, so only the prefix is
        // checked there.
        if (c.errorText) {
            EXPECT_TRUE(shown.text.contains(QLatin1String(c.errorText)));
        }
        EXPECT_EQ(shown.buttons & Msg::IconMask, int(Msg::Critical));
        EXPECT_EQ(AutoBackupTable().ColumnCount(), 23);
        EXPECT_EQ(AutoBackupTable().RecordCount(), 0);
        // Only the version case leaves a file there; with a folder in its place there is nothing
        // to keep.
        if (QFileInfo(gsAutoBackupFile).isFile()) {
            // A rule added now must not wipe the rules that could not be read.
            AddAutoBackupRule(AutoBackupTable());
            ASSERT_TRUE(subSaveAndActualizeList());
            const QByteArray aside = ReadWholeFile(gsAutoBackupFile + QStringLiteral(".###"));
            // mid(7) skips the signature (3 bytes) and the 4-byte version, which the damage
            // changed to 200; from offset 7 on, the copy moved aside must match the file as it was
            // before.
            EXPECT_EQ(aside.mid(7), before.mid(7));
        }
    }
}

TEST_F(AutoBackupTableTest, SaveThatFailsHalfWayKeepsTheOldTable)
{
    const QString disk = home.file(QStringLiteral("small"));
    // A 64 KB filesystem; 103 rules of over 1 KB each do not fit, so the save runs out of space
    // partway.
    TmpfsMount tmpfs(disk, "size=64k");
    const bool full = tmpfs.mounted();
    gsAutoBackupFile = disk + QStringLiteral("/atb3.dta");
    QDir().mkpath(disk);
    saveRules(3);
    const QByteArray before = ReadWholeFile(gsAutoBackupFile);

    // More rules than the disk holds (each row is over 1 KB); without root
    // the folder is made read-only instead.
    for (int i = 0; i < 100; ++i)
        AddAutoBackupRule(AutoBackupTable());
    // Without the mount the folder is made read-only instead; root ignores permission bits, so the
    // save would not fail and the test is skipped.
    if (!full) {
        if (::geteuid() == 0)
            GTEST_SKIP() << "needs a tmpfs mount";
        QFile::setPermissions(disk, QFile::ReadOwner | QFile::ExeOwner);
    }
    EXPECT_FALSE(subSaveAndActualizeList());
    // Write access comes back so the temporary home can be removed afterwards.
    if (!full)
        QFile::setPermissions(disk, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

    ASSERT_EQ(ui.calls.size(), 1u);
    const QString& text = ui.calls[0].text;
    EXPECT_TRUE(text.startsWith(QStringLiteral("Fehler beim Speichern von: ") + gsAutoBackupFile + QStringLiteral("\n\n(")));
    EXPECT_TRUE(text.endsWith(QStringLiteral(")\n\nMöglicherweise müssen Sie Administrator-Rechte haben, um geplante "
                                             "Sicherungen speichern zu können!")));
    // The save error is shown with an Information icon, naming the path and holding the error text
    // in parentheses.
    EXPECT_EQ(ui.calls[0].buttons & Msg::IconMask, int(Msg::Information));
    // The failed save leaves the old file byte for byte.
    EXPECT_EQ(ReadWholeFile(gsAutoBackupFile), before);
    // No temporary or partial file may stay beside the table.
    EXPECT_EQ(QDir(disk).entryList(QDir::Files), QStringList{QStringLiteral("atb3.dta")});
    ASSERT_TRUE(LoadRecordSet());
    EXPECT_EQ(AutoBackupTable().RecordCount(), 3);
}

TEST_F(AutoBackupTableTest, SwitchingAndDeletingSaveAndMoveTheStamp)
{
    saveRules(3);
    // Switching a rule saves the table at once and sets the change stamp, which must parse with
    // millisecond precision.
    ASSERT_TRUE(SetAutoBackupRuleActive(2, false));
    const QString stamp = AutoBackupChangeStamp();
    EXPECT_TRUE(QDateTime::fromString(stamp, QStringLiteral("dd.MM.yyyy hh:mm:ss.zzz")).isValid())
        << stamp.toStdString();
    AutoBackupTable() = cRecordset();
    ASSERT_TRUE(LoadRecordSet());
    ASSERT_TRUE(FindAutoBackupRule(AutoBackupTable(), 2));
    EXPECT_FALSE(AutoBackupTable().Fields(QStringLiteral("bActive")).toBool());

    // The stamp has millisecond resolution; waiting 5 ms makes the stamp of the next change
    // differ.
    QThread::msleep(5);
    ASSERT_TRUE(DeleteAutoBackupRule(3));
    EXPECT_NE(AutoBackupChangeStamp(), stamp);
    AutoBackupTable() = cRecordset();
    ASSERT_TRUE(LoadRecordSet());
    EXPECT_EQ(AutoBackupTable().RecordCount(), 2);
    EXPECT_FALSE(FindAutoBackupRule(AutoBackupTable(), 3));
    EXPECT_TRUE(ui.calls.empty());

    // Deleting a rule that is gone says so and changes nothing.
    const QByteArray before = ReadWholeFile(gsAutoBackupFile);
    // A missing Id makes delete return false with one message and no write; switching a missing
    // rule also returns false.
    EXPECT_FALSE(DeleteAutoBackupRule(3));
    ASSERT_EQ(ui.calls.size(), 1u);
    EXPECT_EQ(ui.calls[0].text,
              QStringLiteral("Fehler beim Finden des Eintrages. Objekt kann nicht gelöscht werden."));
    EXPECT_EQ(ReadWholeFile(gsAutoBackupFile), before);
    EXPECT_FALSE(SetAutoBackupRuleActive(3, true));
}

TEST_F(AutoBackupTableTest, WithoutABackgroundInstanceOneIsStartedOnce)
{
    saveRules(1);
    // Nobody listens on the socket, so a change has to start a background instance.
    ASSERT_FALSE(BackgroundInstanceAnswers(200));
    ASSERT_TRUE(SetAutoBackupRuleActive(1, false));
    ASSERT_TRUE(SetAutoBackupRuleActive(1, true));
    // Two changes in a row start only one instance, with the arguments /silent /stay.
    ASSERT_EQ(started.size(), 1u);
    EXPECT_TRUE(QFileInfo(started[0].program).isExecutable());
    EXPECT_EQ(started[0].arguments, (QStringList{QStringLiteral("/silent"), QStringLiteral("/stay")}));

    // The background instance itself never starts another.
    ResetAutoBackupAnnouncement();
    started.clear();
    // With gblnSilentStart set the process counts as the background instance itself and must start
    // nothing; the flag is cleared right after so later code is unaffected.
    gblnSilentStart = true;
    AnnounceAutoBackupChange(true);
    gblnSilentStart = false;
    EXPECT_TRUE(started.empty());
}

TEST_F(AutoBackupTableTest, PresenceTestAndReloadOverTheLocalSocket)
{
    saveRules(1);
    // Held in an optional so the server can be destroyed before the last presence test.
    std::optional<LinkServerThread> server;
    server.emplace();
    ASSERT_TRUE(server->listening);
    EXPECT_TRUE(BackgroundInstanceAnswers());
    const QFileInfo socket(BackgroundLinkPath());
    // The socket file must not be readable or writable by group or others.
    EXPECT_EQ(socket.permissions() & (QFile::ReadOther | QFile::WriteOther | QFile::ReadGroup | QFile::WriteGroup),
              QFile::Permissions());

    // A second background instance does not take the socket over.
    {
        BackgroundLinkServer second([] { return true; });
        // listen() fails for a second server while the first is alive, and the first keeps
        // answering afterwards.
        EXPECT_FALSE(second.listen());
    }
    EXPECT_TRUE(BackgroundInstanceAnswers());

    // Commands: "reload" in any case runs the reload; a failed reload is
    // refused; any other command is accepted without effect.
    EXPECT_TRUE(SendBackgroundCommand(QStringLiteral("RELOAD")));
    // Upper-case RELOAD runs the reload callback once; the status command below leaves the count
    // at 1.
    EXPECT_EQ(server->reloads, 1);
    EXPECT_TRUE(SendBackgroundCommand(QStringLiteral("status")));
    EXPECT_EQ(server->reloads, 1);
    server->acceptReload = false;
    // When the reload callback returns false, the command reports failure.
    EXPECT_FALSE(SendBackgroundCommand(QStringLiteral("reload")));
    server->acceptReload = true;
    server->reloads = 0;

    // The machine hive is writable here: the stamp tells the background
    // instance, nothing is sent.
    ASSERT_TRUE(SetAutoBackupRuleActive(1, false));
    EXPECT_FALSE(AutoBackupChangeStamp().isEmpty());
    EXPECT_EQ(server->reloads, 0);
    EXPECT_TRUE(started.empty());

    // Without write access to the machine hive the change goes as "reload".
    const QString machine = home.file(QStringLiteral("machine"));
    QDir(machine).removeRecursively();
    // A plain file where the machine folder should be makes the hive unwritable, so the stamp
    // stays empty and the change is sent as one reload instead.
    WriteWholeFile(machine, "not a folder");
    ASSERT_TRUE(SetAutoBackupRuleActive(1, true));
    EXPECT_TRUE(AutoBackupChangeStamp().isEmpty());
    EXPECT_EQ(server->reloads, 1);
    EXPECT_TRUE(started.empty());

    // Once the server is gone the presence test fails again.
    server.reset();
    EXPECT_FALSE(BackgroundInstanceAnswers(200));
}

TEST_F(AutoBackupTableTest, SocketLeftByADeadInstanceIsReplaced)
{
    // A socket file bound once and never unlinked, as a crash leaves it.
    const QByteArray path = QFile::encodeName(BackgroundLinkPath());
    // Binding creates the socket file and close() does not remove it, which leaves a file that no
    // process accepts on.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    // The path must be strictly shorter than sun_path, so a zero byte from the zero-initialised
    // address still ends it.
    ASSERT_LT(size_t(path.size()), sizeof address.sun_path);
    memcpy(address.sun_path, path.constData(), size_t(path.size()));
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ::close(fd);
    ASSERT_TRUE(QFileInfo::exists(QFile::decodeName(path)));

    // The stale file does not count as a running instance.
    EXPECT_FALSE(BackgroundInstanceAnswers(200));
    // The new server has to replace the stale file to listen and answer.
    LinkServerThread server;
    EXPECT_TRUE(server.listening);
    EXPECT_TRUE(BackgroundInstanceAnswers());
}

TEST_F(AutoBackupTableTest, StartingARuleRunsItsTaskInANewProcess)
{
    saveRules(2);
    // Rule Id 2 holds /tasks/t1.qvb, since saveRules numbers the files from 0 and the Ids from 1;
    // it is started with /start and that path.
    ASSERT_TRUE(StartAutoBackupRule(2));
    ASSERT_EQ(started.size(), 1u);
    EXPECT_TRUE(QFileInfo(started[0].program).isExecutable());
    EXPECT_EQ(started[0].arguments, (QStringList{QStringLiteral("/start"), QStringLiteral("/tasks/t1.qvb")}));
    // An unknown Id returns false and launches nothing.
    EXPECT_FALSE(StartAutoBackupRule(9));
    EXPECT_EQ(started.size(), 1u);
}
