#include "core/AppState.h"
#include "core/Registry.h"
#include "storage/TaskDocument.h"
#include "ui/frmMain.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QPushButton>
#include <QTimer>

#include <gtest/gtest.h>

#include "TestSupport.h"

namespace {
// A fresh settings home and an empty open task for each test.
class frmMainTest : public ::testing::Test {
protected:
    // A source folder with a.txt, and an element backing it up into dst/.
    void elementWithOneFile(bool encrypted = false)
    {
        const QString src = home.file(QStringLiteral("src/"));
        QDir().mkpath(src);
        WriteWholeFile(src + QStringLiteral("a.txt"), "alpha");
        subRsAddNew();
        TaskTable().SetField(QStringLiteral("BackupFrom"), src);
        TaskTable().SetField(QStringLiteral("BackupTo"), home.file(QStringLiteral("dst/")));
        TaskTable().SetField(QStringLiteral("IncludeSubFolders"), true);
        TaskTable().SetField(QStringLiteral("bEncrypted"), encrypted);
    }

    TempHome home;
    OpenTaskScope task;
    // Closing a window marks the program as ending; the next test starts
    // with the flag as it was.
    struct KeepEnding {
        bool was = gblnEnding;
        ~KeepEnding() { gblnEnding = was; }
    } ending;
};
}  // namespace

TEST_F(frmMainTest, CaptionNamesTheTaskAndClosingRemembersIt)
{
    SetApplicationTitle(QString::fromLatin1(kProductTitle));
    gsTaskPath = home.file(QStringLiteral("Backup/daily.qvb"));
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
}

TEST_F(frmMainTest, StartRunsTheBackupOnAWorkerThreadAndShowsTheResult)
{
    elementWithOneFile();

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
    QFile copy(home.file(QStringLiteral("dst/a.txt")));
    ASSERT_TRUE(copy.open(QIODevice::ReadOnly));
    EXPECT_EQ(copy.readAll(), QByteArray("alpha"));
    ASSERT_FALSE(window.lastRunMessages().isEmpty());
    EXPECT_TRUE(window.lastRunMessages().constLast().contains(QStringLiteral("abgeschlossen")));
}

// The window goes while its run waits for an answer in one of its dialogs
// (here the password of an encrypted element): the dialog goes with it, the
// run gets the default answer (no password: cancelled) and ends, and
// neither thread waits for the other.
TEST_F(frmMainTest, DestroyedWhileTheRunAsksItEndsTheRunWithTheDefaultAnswer)
{
    elementWithOneFile(true);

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
    EXPECT_FALSE(QFileInfo::exists(home.file(QStringLiteral("dst/a.txt"))));
}
