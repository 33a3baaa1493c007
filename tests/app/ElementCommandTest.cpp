// Changing a task's elements from a shell: what is written, read back by the
// task reader as a run reads it, and that a refused call leaves the task
// file byte for byte as it was.

#include "app/ElementCommand.h"
#include "core/AppState.h"
#include "core/SettingsTable.h"
#include "core/Registry.h"
#include "storage/TaskDocument.h"

#include "TestSupport.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

namespace {

// Each test starts with a task saved by SaveCopyTask, whose one element copies src/ to dst/. call
// runs the command on whatever path task holds, so a test may point task at another file before
// calling.
class ElementCommandTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        src = home.file(QStringLiteral("src"));
        dst = home.file(QStringLiteral("dst"));
        QDir().mkpath(src + QStringLiteral("/sub"));
        QDir().mkpath(dst);
        task = home.file(QStringLiteral("nacht.qvb"));
        // Both paths are saved with a trailing slash, which is how list later shows element 1.
        ASSERT_TRUE(SaveCopyTask(task, src + QLatin1Char('/'), dst + QLatin1Char('/')));
    }
    int call(const QStringList& args)
    {
        // Both texts are cleared so that each call's output and errors are checked on their own.
        output.clear();
        errors.clear();
        QTextStream out(&output), err(&errors);
        return RunElementCommand(task, args, stdin, out, err);
    }
    // The rows of the task file as a run reads them: id → values.
    QMap<int, QStringList> rows()
    {
        cRecordset table;
        EXPECT_TRUE(ReadTaskFile(task, table));
        QMap<int, QStringList> result;
        for (table.MoveFirst(); !table.Eof(); table.MoveNext()) {
            QStringList values;
            for (const char* c : {TaskColumn::BackupFrom, TaskColumn::BackupTo, TaskColumn::IncludeSubFolders,
                                  TaskColumn::Checked, TaskColumn::bOption1, TaskColumn::bPreservePath,
                                  TaskColumn::bEncrypted, TaskColumn::iZipFormat})
            {
                const QVariant v = table.Fields(QString::fromLatin1(c));
                // Bool columns become 0 or 1 so rows compare as plain strings; other columns go
                // through toString.
                values << (v.typeId() == QMetaType::Bool ? QString::number(v.toBool() ? 1 : 0) : v.toString());
            }
            // Keyed by IdBackup, so exclusion rows sit in the map beside the elements, ordered by
            // id.
            result.insert(table.Fields(QStringLiteral("IdBackup")).toInt(), values);
        }
        return result;
    }
    TempHome home;
    OpenTaskScope scope;
    TestInteraction ui;
    QString src, dst, task, output, errors;
};

TEST_F(ElementCommandTest, AddSetRemoveWriteTheColumnsARunReads)
{
    QDir().mkpath(home.file(QStringLiteral("two")));
    // The new element gets number 2, printed on its own line. The flags turn subfolders and active
    // off and versioned and zip on, while whole path takes its default of on.
    ASSERT_EQ(call({"add", home.file("two"), dst, "--zip", "--versioned", "--no-subfolders", "--inactive"}), 0)
        << errors.toStdString();
    EXPECT_EQ(output.trimmed(), QStringLiteral("2"));
    // Source, destination with its final "/", subfolders, active, versioned,
    // whole path (the editor's default), encrypted, zip.
    EXPECT_EQ(rows().value(2), (QStringList{home.file("two"), dst + "/", "0", "0", "1", "1", "0", "1"}));

    // Switch words are matched without regard to case (on, no, YES). Each call changes one column:
    // active goes from 0 to 1, whole path from 1 to 0 and encrypt from 0 to 1.
    ASSERT_EQ(call({"set", "2", "active", "on"}), 0) << errors.toStdString();
    ASSERT_EQ(call({"set", "2", "whole-path", "no"}), 0) << errors.toStdString();
    ASSERT_EQ(call({"set", "2", "encrypt", "YES"}), 0) << errors.toStdString();
    EXPECT_EQ(rows().value(2), (QStringList{home.file("two"), dst + "/", "0", "1", "1", "0", "1", "1"}));

    ASSERT_EQ(call({"list"}), 0);
    // Each line holds the element number, source, destination and the names of the flags that are
    // on, separated by tabs, with the names joined by commas.
    EXPECT_EQ(output.toStdString(), QStringLiteral("1\t%1/\t%2/\tactive,subfolders\n"
                                                   "2\t%3\t%2/\tactive,versioned,encrypt,zip\n")
                                        .arg(src, dst, home.file("two"))
                                        .toStdString());

    // Removing takes the element's own exclusion rows along, not the others'.
    cRecordset table;
    ASSERT_TRUE(ReadTaskFile(task, table));
    // One exclusion row each for elements 2 and 1 and one for the whole task, written straight
    // into the file.
    for (const int id : {ElementExclusionRowId(2), ElementExclusionRowId(1), kTaskExclusionRowId}) {
        table.AddNew();
        table.SetField(QStringLiteral("IdBackup"), id);
        table.SetField(QStringLiteral("BackupFrom"), QStringLiteral("*.tmp"));
    }
    table.SaveFile(task, QStringLiteral("qvb"), 210.0f);
    ASSERT_EQ(call({"remove", "2"}), 0) << errors.toStdString();
    // QMap sorts its keys, so both remaining exclusion ids are below the element number 1.
    EXPECT_EQ(rows().keys(), (QList<int>{ElementExclusionRowId(1), kTaskExclusionRowId, 1}));
}

TEST_F(ElementCommandTest, WrongCallsNameTheFaultAndLeaveTheTaskAsItWas)
{
    QDir().mkpath(home.file("src/sub/deeper"));
    const QString missing = home.file("nowhere");
    struct Case {
        QStringList args;
        const char* says;
    };
    // Each case pairs a call with a piece of its single error line. German text comes from the
    // path rules: empty path, equal paths (compared without regard to case or trailing slash),
    // destination inside the source, unknown drive name, and what FTP or tape destinations forbid.
    // English text covers call syntax, element numbers and missing sources.
    const QList<Case> cases = {
        {{}, "expected list, add, set, remove"},
        {{"move", "1"}, "expected list"},
        {{"list", "x"}, "list takes no arguments"},
        {{"add", src}, "add takes SOURCE DEST"},
        {{"add", src, dst, "--fast"}, "unknown flag \"--fast\""},
        {{"add", src, ""}, "Bitte füllen Sie beide Pfade aus!"},
        {{"add", dst, dst.toUpper()}, "Zwei gleiche Pfade"},
        {{"add", src, src + "/sub/deeper"}, "Das Ziel liegt im Quell-Ordner"},
        {{"add", missing, dst}, "does not exist"},
        {{"add", src, "[NO-SUCH-STICK]/x"}, "kein Datenträger mit dem Namen NO-SUCH-STICK"},
        {{"add", src, "[remote backup]", "--versioned"}, "Historisierte Dateien"},
        {{"add", src, "\\\\.\\tape0", "--whole-path"}, "Auf Tape"},
        {{"set", "1", "zip"}, "set takes N FIELD VALUE"},
        {{"set", "0", "zip", "on"}, "\"0\" is no element number"},
        {{"set", "9", "zip", "on"}, "the task has no element 9"},
        {{"set", "1", "colour", "red"}, "unknown field \"colour\""},
        {{"set", "1", "zip", "maybe"}, "zip takes on/off"},
        {{"set", "1", "destination", src.toUpper() + "/"}, "Zwei gleiche Pfade"},
        {{"set", "1", "destination", src}, "Zwei gleiche Pfade"},
        {{"set", "1", "source", missing}, "does not exist"},
        {{"set", "1", "destination", "relative/dir"}, "Das Ziel liegt im Quell-Ordner"},
        {{"remove"}, "remove takes N"},
        {{"remove", "4"}, "the task has no element 4"},
    };
    // A relative destination is taken from the current folder: inside the
    // source it is refused like any other.
    const QString before = QDir::currentPath();
    QDir::setCurrent(src);
    // Every refused call must leave these bytes in place.
    const QByteArray original = ReadWholeFile(task);
    for (const Case& c : cases) {
        EXPECT_EQ(call(c.args), 2) << c.args.join(' ').toStdString();
        // Every error line starts with the command's prefix.
        EXPECT_TRUE(errors.startsWith("tessaryn --element: ")) << errors.toStdString();
        EXPECT_TRUE(errors.contains(QString::fromUtf8(c.says))) << c.args.join(' ').toStdString() << ": "
                                                                 << errors.toStdString();
        EXPECT_EQ(errors.count('\n'), 1) << errors.toStdString();
        EXPECT_EQ(ReadWholeFile(task), original) << c.args.join(' ').toStdString();
    }
    // Restores the working folder changed above, so later tests are not affected.
    QDir::setCurrent(before);
}

TEST_F(ElementCommandTest, AMissingDestinationIsTakenWithANoteAndAMissingTaskIsMade)
{
    // Neither the task file nor the destination exists. add creates the task and accepts the
    // missing destination with only a note on the error stream.
    task = home.file("neu.qvb");
    const QString later = home.file("later/backup");
    ASSERT_EQ(call({"add", src, later}), 0) << errors.toStdString();
    EXPECT_TRUE(errors.contains("does not exist yet")) << errors.toStdString();
    // The destination that does not exist yet is stored as given, without the trailing slash an
    // existing one gets in the first test.
    EXPECT_EQ(rows().value(1).mid(0, 2), (QStringList{src, later}));
    // Without a task file the other verbs refuse (nothing to list or change).
    task = home.file("none.qvb");
    // A missing task file gives exit 1, not 2, and the refusal does not create it.
    EXPECT_EQ(call({"list"}), 1);
    EXPECT_EQ(call({"remove", "1"}), 1);
    EXPECT_FALSE(QFile::exists(task));
}

TEST_F(ElementCommandTest, AnFtpDestinationTakesTheEncryptionSetting)
{
    // With EncryptFilesToFTP off, an FTP element is stored unencrypted (index 6 of a row), and
    // asking for --encrypt is refused.
    WriteDword(glngSettingsRoot, SettingsKeyPath(QStringLiteral("Settings")), QStringLiteral("EncryptFilesToFTP"), 0);
    ASSERT_EQ(call({"add", src, "[Remote Backup]"}), 0) << errors.toStdString();
    EXPECT_EQ(rows().value(2).at(6), "0");
    EXPECT_EQ(call({"add", src, "[Remote Backup]", "--encrypt"}), 2);
    EXPECT_TRUE(errors.contains("nie verschlüsselt")) << errors.toStdString();
    // Moving an element to FTP unticks what FTP does not allow.
    ASSERT_EQ(call({"set", "1", "versioned", "on"}), 0) << errors.toStdString();
    ASSERT_EQ(call({"set", "1", "destination", "[Remote Backup]/site"}), 0) << errors.toStdString();
    // The destination is stored as given. Versioned, whole path and encrypt are cleared, while
    // subfolders and active stay on.
    EXPECT_EQ(rows().value(1).mid(1), (QStringList{"[Remote Backup]/site", "1", "1", "0", "0", "0", "0"}));
}

}  // namespace
