// The user's way through a run in the main window, as real mouse clicks on
// the ribbon: start, watch the status tab, pause and go on, read the
// protocol; then start again and cancel in the middle of a large file.
// ctest runs these under Xvfb as well as offscreen.

#include "core/AppState.h"
#include "engine/BackupJob.h"
#include "storage/ProgramTables.h"
#include "storage/TaskDocument.h"
#include "ui/ProtocolListModel.h"
#include "ui/ProtocolPanel.h"
#include "ui/RunController.h"
#include "ui/frmMessages.h"
#include "ui/frmMain.h"
#include "ui/widgets/Ribbon.h"

#include "TestSupport.h"
#include "WindowWaits.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QLabel>
#include <QPushButton>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <gtest/gtest.h>

#include <functional>

namespace {

class MainWindowJourney : public ::testing::Test {
protected:
    MainWindowJourney() : src(home.file(QStringLiteral("src/"))), dst(home.file(QStringLiteral("dst/")))
    {
        QDir().mkpath(src);
        subRsAddNew();
        TaskTable().SetField(QStringLiteral("BackupFrom"), src);
        TaskTable().SetField(QStringLiteral("BackupTo"), dst);
        TaskTable().SetField(QStringLiteral("IncludeSubFolders"), true);
        TaskTable().SetField(QStringLiteral("Checked"), true);
        gsTaskPath = home.file(QStringLiteral("Reise.qvb"));
        mblnChanged = false;
    }

    void bigFile(const QString& name, int mb)
    {
        QFile f(src + name);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        QByteArray chunk(1 << 20, '\0');
        for (int i = 0; i < chunk.size(); ++i)
            chunk[i] = char((i * 7919) >> 3);
        for (int i = 0; i < mb; ++i) {
            chunk[0] = char(i);
            ASSERT_EQ(f.write(chunk), chunk.size());
        }
    }

    // The ribbon's start button: the large one of the first tab.
    static QToolButton* startButton(frmMain& window)
    {
        for (QToolButton* b : window.ribbon()->findChildren<QToolButton*>())
            if (b->defaultAction() == window.command(10) && b->isVisible())
                return b;
        return nullptr;
    }

    // Holds the next run in the middle of the file named name, so that the
    // test can look at it and the user's click comes during the copy.
    void holdInFile(frmMain& window, const QString& name, bool& held)
    {
        auto* controller = window.findChild<RunController*>();
        ASSERT_NE(controller, nullptr);
        const qint64 size = QFileInfo(src + name).size();
        QObject::connect(controller, &RunController::runStarted, controller, [controller, size, &held] {
            auto* job = controller->findChild<BackupJob*>();
            if (!job)
                return;
            QObject::connect(job, &BackupJob::copyProgress, job, [job, size, &held](qint64 done, qint64 total) {
                if (!held && total == size && done > 0 && done < total) {
                    held = true;
                    job->pause();
                }
            });
        }, Qt::SingleShotConnection);
    }

    TempHome home;
    OpenTaskScope task;
    QString src, dst;
};

}  // namespace

TEST_F(MainWindowJourney, StartWatchPauseGoOnAndReadTheProtocol)
{
    bigFile(QStringLiteral("film.bin"), 120);
    WriteWholeFile(src + QStringLiteral("brief.txt"), "Lieber Hans");

    frmMain window;
    window.resize(900, 650);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    bool ended = false;
    QObject::connect(&window, &frmMain::backupFinished, [&] { ended = true; });
    bool held = false;
    holdInFile(window, QStringLiteral("film.bin"), held);

    QToolButton* start = startButton(window);
    ASSERT_NE(start, nullptr);
    QTest::mouseClick(start, Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return held; }, 30000));

    // The status tab alone, with the element and the file in hand.
    EXPECT_EQ(window.tabs()->currentIndex(), int(frmMain::TabStatus));
    EXPECT_FALSE(window.tabs()->isTabVisible(frmMain::TabTask));
    auto* from = window.findChild<QLabel*>(QStringLiteral("lblBackupFrom"));
    ASSERT_NE(from, nullptr);
    EXPECT_TRUE(waitUntil([&] { return from->text() == src; }, 5000)) << from->text().toStdString();
    EXPECT_EQ(start->text(), QStringLiteral("Unterbrechen"));
    // The message centre can stop this run while it lasts.
    auto* stop = MessageCentreWindow()->findChild<QPushButton*>(QStringLiteral("cmdStop"));
    ASSERT_NE(stop, nullptr);
    EXPECT_TRUE(stop->isVisibleTo(MessageCentreWindow()));

    // The same button pauses; "Fortfahren" lets the run go on to its end.
    clickWhenShown(QStringLiteral("frmPauseBackup"), QStringLiteral("cmdFortfahren"));
    QTest::mouseClick(start, Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return ended; }, 120000));
    EXPECT_FALSE(window.backupRunning());
    EXPECT_EQ(QFileInfo(dst + QStringLiteral("film.bin")).size(), QFileInfo(src + QStringLiteral("film.bin")).size());
    EXPECT_EQ(ReadWholeFile(dst + QStringLiteral("brief.txt")), QByteArray("Lieber Hans"));
    EXPECT_FALSE(stop->isVisibleTo(MessageCentreWindow()));
    // The message centre lists the files the run backed up.
    QStringList stored;
    for (const RunState::StoredFile& f : StoredFilesOfLastRun())
        stored << f.fileName;
    stored.sort();
    EXPECT_EQ(stored, (QStringList{QStringLiteral("brief.txt"), QStringLiteral("film.bin")}));

    // Back on the element list; the protocol tab lists this run.
    EXPECT_TRUE(window.tabs()->isTabVisible(frmMain::TabTask));
    EXPECT_FALSE(window.tabs()->isTabVisible(frmMain::TabStatus));
    QTest::mouseClick(window.tabs()->tabBar(), Qt::LeftButton, {},
                      window.tabs()->tabBar()->tabRect(frmMain::TabProtocol).center());
    auto* protocols = window.findChild<ProtocolPanel*>();
    ASSERT_NE(protocols, nullptr);
    ASSERT_EQ(protocols->model()->rowCount(), 1);
    EXPECT_TRUE(QFileInfo::exists(protocols->selectedProtocol())) << protocols->selectedProtocol().toStdString();
    EXPECT_TRUE(ReadWholeFile(protocols->selectedProtocol()).contains("Reise"));
}

TEST_F(MainWindowJourney, ACancelDuringALargeFileLeavesWhatTheAnswerSays)
{
    bigFile(QStringLiteral("film.bin"), 150);
    const qint64 size = QFileInfo(src + QStringLiteral("film.bin")).size();
    // Finish the file and stop; delete it and stop; go on after all.
    const struct {
        const char* button;
        bool copyThere;
        bool cancelled;
    } cases[] = {{"cmdZuEnde", true, true}, {"cmdLoeschen", false, true}, {"cmdFortfahren", true, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.button);
        QDir(dst).removeRecursively();
        frmMain window;
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        bool ended = false;
        RunResult result;
        QObject::connect(window.findChild<RunController*>(), &RunController::runEnded, [&](const RunResult& r) {
            result = r;
            ended = true;
        });
        bool held = false;
        holdInFile(window, QStringLiteral("film.bin"), held);
        QToolButton* start = startButton(window);
        ASSERT_NE(start, nullptr);
        QTest::mouseClick(start, Qt::LeftButton);
        ASSERT_TRUE(waitUntil([&] { return held; }, 30000));

        // Pause, cancel, and answer the question about the half-copied file.
        clickWhenShown(QStringLiteral("frmPauseBackup"), QStringLiteral("cmdAbbrechen"));
        clickWhenShown(QStringLiteral("frmCancelBackup"), QLatin1String(c.button));
        QTest::mouseClick(start, Qt::LeftButton);
        ASSERT_TRUE(waitUntil([&] { return ended; }, 120000));
        EXPECT_FALSE(window.backupRunning());
        EXPECT_EQ(result.cancelled, c.cancelled);
        const QFileInfo copy(dst + QStringLiteral("film.bin"));
        EXPECT_EQ(copy.exists(), c.copyThere);
        if (c.copyThere) {
            EXPECT_EQ(copy.size(), size);
        }
        // Nothing half written stays behind.
        for (const QString& name : QDir(dst).entryList(QDir::Files | QDir::Hidden))
            EXPECT_EQ(name, QStringLiteral("film.bin"));
        EXPECT_EQ(window.command(10)->text(), QStringLiteral("&Starten"));
    }
}
