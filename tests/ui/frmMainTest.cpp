#include "core/AppState.h"
#include "core/Registry.h"
#include "ui/frmMain.h"

#include <QCloseEvent>
#include <QTemporaryDir>

#include <gtest/gtest.h>

TEST(frmMain, CaptionNamesTheTaskAndClosingRemembersIt)
{
    QTemporaryDir home;
    qputenv("TESSARYN_HOME", home.path().toUtf8());
    SetApplicationTitle(QString::fromLatin1(kProductTitle));
    gsTaskPath = home.filePath(QStringLiteral("Backup/daily.qvb"));
    {
        frmMain window;
        EXPECT_EQ(window.windowTitle(), QStringLiteral("Quorvane Tessaryn - daily"));
        window.show();
        window.close();
    }
    EXPECT_EQ(ReadText(glngSettingsRoot, SettingsKeyPath(QStringLiteral("app")), QStringLiteral("lastfile")), gsTaskPath);

    gsTaskPath.clear();
    frmMain fresh;
    EXPECT_EQ(fresh.windowTitle(), QStringLiteral("Quorvane Tessaryn - (Ungespeicherter Auftrag)"));
    gblnEnding = false;
}

#include "storage/TaskDocument.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QPushButton>

TEST(frmMain, StartRunsTheBackupOnAWorkerThreadAndShowsTheResult)
{
    QTemporaryDir home;
    qputenv("TESSARYN_HOME", home.path().toUtf8());
    const QString src = home.filePath(QStringLiteral("src/"));
    QDir().mkpath(src);
    {
        QFile f(src + QStringLiteral("a.txt"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("alpha");
    }
    TaskTable() = cRecordset();
    AppendTaskColumns(TaskTable());
    subRsAddNew();
    TaskTable().SetField(QStringLiteral("BackupFrom"), src);
    TaskTable().SetField(QStringLiteral("BackupTo"), home.filePath(QStringLiteral("dst/")));
    TaskTable().SetField(QStringLiteral("IncludeSubFolders"), true);
    gsTaskPath.clear();

    frmMain window;
    bool finished = false;
    QObject::connect(&window, &frmMain::backupFinished, [&] { finished = true; });
    window.findChild<QPushButton*>(QStringLiteral("cmdStart"))->click();
    EXPECT_TRUE(window.backupRunning());
    QElapsedTimer clock;
    clock.start();
    while (!finished && clock.elapsed() < 30000)
        QApplication::processEvents(QEventLoop::AllEvents, 10);
    ASSERT_TRUE(finished);
    EXPECT_FALSE(window.backupRunning());
    QFile copy(home.filePath(QStringLiteral("dst/a.txt")));
    ASSERT_TRUE(copy.open(QIODevice::ReadOnly));
    EXPECT_EQ(copy.readAll(), QByteArray("alpha"));
    ASSERT_FALSE(window.lastRunMessages().isEmpty());
    EXPECT_TRUE(window.lastRunMessages().constLast().contains(QStringLiteral("abgeschlossen")));
    TaskTable() = cRecordset();
    mblnChanged = false;
}
