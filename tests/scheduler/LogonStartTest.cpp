/*
 * Tests that the logon autostart entry is written only when rules exist outside service mode, is
 * never overwritten once present, can be deleted and rewritten, and that a failed write is
 * reported once. The fixture sets the product title and an empty rule table with its columns
 * before each test, and restores both afterwards, so only rules added through addRule decide what
 * subUpdateAutoStart does. The entry sits in the autostart folder of a temporary home. Its Exec
 * line is read back the way a desktop session would parse it.
 */
#include "scheduler/LogonStart.h"

#include "TestSupport.h"
#include "core/AppState.h"
#include "core/Folders.h"
#include "core/QvError.h"
#include "core/ShellLink.h"
#include "scheduler/AutoBackupTable.h"
#include "storage/ProgramTables.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThread>

#include <gtest/gtest.h>

namespace {

class LogonStartTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The title is global, so it is saved here for TearDown to restore.
        title = ApplicationTitle();
        SetApplicationTitle(QString::fromLatin1(kProductTitle));
        // A fresh cRecordset drops rules from an earlier test before the columns are appended
        // again.
        AutoBackupTable() = cRecordset();
        AppendAutoBackupColumns(AutoBackupTable());
    }
    void TearDown() override
    {
        // Service mode is global and one test switches it on, so it is reset for the next test.
        gblnServiceMode = false;
        AutoBackupTable() = cRecordset();
        SetApplicationTitle(title);
    }
    void addRule() { AddAutoBackupRule(AutoBackupTable()); }
    // The file name follows the product title set in SetUp, and LogonEntryPath is expected to
    // return exactly this path.
    QString entry() const { return home.file(QStringLiteral("autostart/Quorvane Tessaryn.desktop")); }

    // The Exec line of the entry as the desktop session reads it.
    QStringList execArguments() const
    {
        // The first Exec line that parses wins, and mid(5) strips "Exec=". A missing file or no
        // parsable line gives an empty list, which fails the comparison.
        for (const QByteArray& line : ReadWholeFile(entry()).split('\n'))
            if (line.startsWith("Exec=")) {
                QStringList argv;
                if (ParseDesktopExecLine(QString::fromUtf8(line.mid(5)), &argv))
                    return argv;
            }
        return {};
    }

    TempHome home;
    TestInteraction ui;
    QString title;
};

}  // namespace

TEST_F(LogonStartTest, OneRuleWritesTheEntryThatStartsTheBackgroundInstance)
{
    addRule();
    subUpdateAutoStart();
    ASSERT_EQ(LogonEntryPath(), entry());
    ASSERT_TRUE(QFileInfo::exists(entry()));
    EXPECT_EQ(execArguments(), (QStringList{QCoreApplication::applicationFilePath(), QStringLiteral("/silent")}));
    const QByteArray text = ReadWholeFile(entry());
    EXPECT_TRUE(text.contains("Name=Quorvane Tessaryn\n")) << text.constData();
    EXPECT_TRUE(text.contains("Comment=Startet Quorvane Tessaryn, um automatische Datensicherungen durchzuführen.\n"))
        << text.constData();
    EXPECT_TRUE(ui.calls.empty());
    // The uninstall clean-up knows the name.
    subUninstallCleanup();
    EXPECT_FALSE(QFileInfo::exists(entry()));
}

TEST_F(LogonStartTest, NothingIsWrittenWithoutRulesOrInServiceMode)
{
    subUpdateAutoStart();
    EXPECT_FALSE(QFileInfo::exists(entry()));
    addRule();
    gblnServiceMode = true;
    subUpdateAutoStart();
    EXPECT_FALSE(QFileInfo::exists(entry()));
    EXPECT_FALSE(QDir(home.file(QStringLiteral("autostart"))).exists());
}

TEST_F(LogonStartTest, AnExistingEntryStaysUnchanged)
{
    addRule();
    subUpdateAutoStart();
    const QByteArray first = ReadWholeFile(entry());
    const QDateTime written = QFileInfo(entry()).lastModified();
    // The 20 ms pause means a second write would show as a later modification time.
    QThread::msleep(20);
    subUpdateAutoStart();
    EXPECT_EQ(ReadWholeFile(entry()), first);
    EXPECT_EQ(QFileInfo(entry()).lastModified(), written);
    EXPECT_EQ(QDir(home.file(QStringLiteral("autostart"))).entryList(QDir::Files).size(), 1);

    // An entry the user edited is not replaced either.
    WriteWholeFile(entry(), "[Desktop Entry]\nType=Application\nName=Own\nExec=/usr/bin/true\n");
    // subRegisterLogonTask also leaves an existing entry alone, even one whose content differs
    // from its own.
    subRegisterLogonTask();
    EXPECT_EQ(ReadWholeFile(entry()), QByteArray("[Desktop Entry]\nType=Application\nName=Own\nExec=/usr/bin/true\n"));
}

TEST_F(LogonStartTest, DeleteRemovesTheEntryAndUpdateWritesItAgain)
{
    addRule();
    subUpdateAutoStart();
    ASSERT_TRUE(QFileInfo::exists(entry()));
    // The entry is made read-only to show that deleting it does not depend on write permission on
    // the file.
    QFile(entry()).setPermissions(QFileDevice::ReadOwner);
    subDeleteLogonTask();
    EXPECT_FALSE(QFileInfo::exists(entry()));
    subDeleteLogonTask();  // nothing there: no error
    subUpdateAutoStart();
    EXPECT_TRUE(QFileInfo::exists(entry()));
}

TEST_F(LogonStartTest, AnEntryThatCannotBeWrittenIsReportedOnce)
{
    // A file where the autostart folder should be: neither the entry nor the
    // shortcut can be written.
    WriteWholeFile(home.file(QStringLiteral("autostart")), "not a folder");
    addRule();
    // Direct registration throws, while subUpdateAutoStart reports the same failure as exactly one
    // interaction call and leaves the blocking file as it was.
    EXPECT_THROW(subRegisterLogonTask(), QvError);
    subUpdateAutoStart();
    ASSERT_EQ(ui.calls.size(), 1u);
    EXPECT_TRUE(ui.calls[0].text.startsWith(QStringLiteral("Fehler beim Erstellen der Verknüpfung: Quorvane Tessaryn")))
        << ui.calls[0].text.toStdString();
    EXPECT_EQ(ReadWholeFile(home.file(QStringLiteral("autostart"))), QByteArray("not a folder"));
}
