// Changing a task's options from a shell: what is stored, what is refused,
// and that a refused call leaves the task file as it was.

#include "core/AppState.h"
#include "core/Registry.h"
#include "core/SettingsTable.h"
#include "storage/ProgramTables.h"
#include "app/TaskCommand.h"
#include "storage/TaskDocument.h"

#include "TestSupport.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

namespace {

class TaskCommandTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        task = home.file(QStringLiteral("nacht.qvb"));
        ASSERT_TRUE(SaveCopyTask(task, home.file(QStringLiteral("src/")), home.file(QStringLiteral("dst/"))));
    }
    int call(const QStringList& args)
    {
        output.clear();
        errors.clear();
        QTextStream out(&output), err(&errors);
        return RunTaskCommand(task, args, out, err);
    }
    // name → value of "--task list".
    QMap<QString, QString> listed()
    {
        EXPECT_EQ(call({"list"}), 0) << errors.toStdString();
        QMap<QString, QString> values;
        for (const QString& line : output.split(QLatin1Char('\n'), Qt::SkipEmptyParts))
            values.insert(line.section(QLatin1Char('\t'), 0, 0), line.section(QLatin1Char('\t'), 1, 1));
        return values;
    }
    QString stored(const QString& key)
    {
        TaskTable() = cRecordset();
        TaskTable().OpenFile(task, QString::fromLatin1(kTableFileId), kTaskFileVersion);
        return fctGetTaskProperty(key, QStringLiteral("(none)"));
    }

    TempHome home;
    OpenTaskScope openTask;
    TestInteraction ui;
    QString task, output, errors;
};

}  // namespace

TEST_F(TaskCommandTest, ListShowsEveryOptionAndSetStoresIt)
{
    const QMap<QString, QString> before = listed();
    EXPECT_EQ(before.keys(), (QStringList{"AFTER", "ANZ", "BEFORE", "CHK", "DELDEST", "IKR", "LOGDELETE", "LOGMAIL",
                                          "LOGPRINT", "MAILTO", "NAP", "SYNC"}));
    EXPECT_EQ(before.value("IKR"), "0");  // a task made by /add copies everything on every run
    EXPECT_TRUE(output.contains(QStringLiteral("only what changed"))) << output.toStdString();

    EXPECT_EQ(call({"set", "IKR", "1"}), 0) << errors.toStdString();
    EXPECT_EQ(call({"set", "sync", "1"}), 0) << errors.toStdString();  // names in any case
    EXPECT_EQ(call({"set", "NAP", "2"}), 0) << errors.toStdString();
    EXPECT_EQ(stored("IKR"), "1");
    EXPECT_EQ(stored("SYNC"), "1");
    EXPECT_EQ(stored("NAP"), "2");
    EXPECT_EQ(listed().value("IKR"), "1");

    // A three-valued option that follows the setting shows the setting's value.
    WriteDword(glngSettingsRoot, SettingsKeyPath(QStringLiteral("Settings")), QStringLiteral("QuickMode"), 1);
    EXPECT_EQ(listed().value("NAP"), "2");
    EXPECT_EQ(call({"unset", "NAP"}), 0);
    EXPECT_EQ(stored("NAP"), "(none)");
    EXPECT_EQ(listed().value("NAP"), "1");

    // The element itself is untouched by all this.
    TaskTable() = cRecordset();
    TaskTable().OpenFile(task, QString::fromLatin1(kTableFileId), kTaskFileVersion);
    TaskTable().Find(QStringLiteral("IdBackup = 1"));
    ASSERT_FALSE(TaskTable().Eof());
    EXPECT_EQ(TaskTable().Fields(QStringLiteral("BackupTo")).toString(), home.file(QStringLiteral("dst/")));
}

TEST_F(TaskCommandTest, AddressAndCommandsGoToThePropertyRow)
{
    EXPECT_EQ(call({"set", "MAILTO", "admin@example.org"}), 0) << errors.toStdString();
    EXPECT_EQ(call({"set", "BEFORE", "mount /mnt/usb"}), 0) << errors.toStdString();
    EXPECT_EQ(call({"set", "AFTER", "umount /mnt/usb"}), 0) << errors.toStdString();
    const QMap<QString, QString> values = listed();
    EXPECT_EQ(values.value("MAILTO"), "admin@example.org");
    EXPECT_EQ(values.value("LOGMAIL"), "1");  // as the dialog's address button does
    EXPECT_EQ(values.value("BEFORE"), "mount /mnt/usb");
    EXPECT_EQ(values.value("AFTER"), "umount /mnt/usb");
    EXPECT_EQ(call({"unset", "BEFORE"}), 0);
    EXPECT_EQ(listed().value("BEFORE"), "");
    EXPECT_EQ(listed().value("AFTER"), "umount /mnt/usb");
}

TEST_F(TaskCommandTest, WrongCallsChangeNothing)
{
    const QByteArray original = ReadWholeFile(task);
    const QList<QStringList> calls = {
        {},
        {"show"},
        {"set", "IKR"},
        {"set", "IKR", "1", "2"},
        {"unset"},
        {"set", "FOO", "1"},
        {"set", "IKR", "2"},
        {"set", "SYNC", "yes"},
        {"set", "NAP", "3"},
        {"set", "LOGMAIL", "-1"},
        {"set", "MAILTO", "not an address"},
        {"set", "MAILTO", "@example.org"},
        {"set", "BEFORE", "rm -rf /\nreboot"},
    };
    for (const QStringList& args : calls) {
        SCOPED_TRACE(args.join(QLatin1Char(' ')).toStdString());
        EXPECT_EQ(call(args), 2);
        EXPECT_EQ(errors.count(QLatin1Char('\n')), 1) << errors.toStdString();
        EXPECT_EQ(ReadWholeFile(task), original);
    }

    task = home.file(QStringLiteral("missing.qvb"));
    EXPECT_EQ(call({"set", "IKR", "1"}), 1);
    EXPECT_FALSE(QFile::exists(task));
}
