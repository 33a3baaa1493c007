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
#include <QFileInfo>
#include <QPushButton>
#include <QTimer>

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

// The window goes while its run waits for an answer in one of its dialogs
// (here the password of an encrypted element): the dialog goes with it, the
// run gets the default answer (no password: cancelled) and ends, and
// neither thread waits for the other.
TEST(frmMain, DestroyedWhileTheRunAsksItEndsTheRunWithTheDefaultAnswer)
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
    TaskTable().SetField(QStringLiteral("bEncrypted"), true);
    gsTaskPath.clear();
    gblnUnattended = false;

    auto* window = new frmMain;
    bool asked = false;
    QElapsedTimer sinceGone;
    // Looks for the dialog from inside its own event loop.
    QTimer watch;
    watch.setInterval(20);
    QObject::connect(&watch, &QTimer::timeout, [&] {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->objectName() == QStringLiteral("EncryptionPasswordDialog") && w->isVisible() && window) {
                asked = w->parentWidget() == window;
                sinceGone.start();
                delete window;
                window = nullptr;
                return;
            }
    });
    watch.start();
    window->findChild<QPushButton*>(QStringLiteral("cmdStart"))->click();
    QElapsedTimer clock;
    clock.start();
    while (window && clock.elapsed() < 30000)
        QApplication::processEvents(QEventLoop::AllEvents, 10);
    ASSERT_EQ(window, nullptr);
    EXPECT_TRUE(asked);
    EXPECT_LT(sinceGone.elapsed(), 10000);
    EXPECT_FALSE(QFileInfo::exists(home.filePath(QStringLiteral("dst/a.txt"))));
    TaskTable() = cRecordset();
    mblnChanged = false;
}
