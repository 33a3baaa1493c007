/*
 * Tests the windows around a backup run: text fitting and repaint throttling on the status page,
 * the page filled by a real BackupJob, the cancel, drive-full and pause dialogs, the RunController
 * that runs a backup in a window, and the background status window with its timed pause. The
 * RunWindows fixture gives each test a temporary home, an open empty task and a source folder. In
 * it, element() adds one task row per call, while file() and bigFile() fill the source. Tests
 * needing a run stopped mid-file hook the job's copyProgress signal and call pause or cancel from
 * there. Dialogs are answered through clickWhenShown, set up before the action that opens them.
 */
#include "core/AppState.h"
#include "core/Translate.h"
#include "engine/BackupJob.h"
#include "notify/MessageStore.h"
#include "storage/TaskDocument.h"
#include "ui/RunController.h"
#include "ui/RunDialogs.h"
#include "ui/RunStatusPanel.h"
#include "ui/UiInteraction.h"
#include "ui/frmBackgroundStatus.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <functional>

#include "TestSupport.h"
#include "WindowWaits.h"

namespace {

// The text a label of page shows.
QString shown(const QWidget* page, const char* label)
{
    // A missing label yields a text naming it, so a failed comparison shows which label was absent
    // rather than an empty string.
    auto* l = page->findChild<QLabel*>(QLatin1String(label));
    return l ? l->text() : QStringLiteral("<no %1>").arg(QLatin1String(label));
}

// A settings home, an empty open task, a source folder and elements.
class RunWindows : public ::testing::Test {
protected:
    // src and dst end with "/", so tests append relative names directly and compare shown paths
    // with them.
    RunWindows() : src(home.file(QStringLiteral("src/"))), dst(home.file(QStringLiteral("dst/"))) { QDir().mkpath(src); }

    // Each call adds a new row to the open task and fills its fields, so two calls make two
    // elements.
    void element(const QString& from, const QString& to)
    {
        subRsAddNew();
        TaskTable().SetField(QStringLiteral("BackupFrom"), from);
        TaskTable().SetField(QStringLiteral("BackupTo"), to);
        TaskTable().SetField(QStringLiteral("IncludeSubFolders"), true);
    }
    void file(const QString& rel, const QByteArray& content)
    {
        QDir().mkpath(QFileInfo(src + rel).absolutePath());
        WriteWholeFile(src + rel, content);
    }
    // A file of mb megabytes of varied bytes (no holes), so that its copy
    // takes a while.
    void bigFile(const QString& rel, int mb)
    {
        QFile f(src + rel);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // A 1 MiB chunk with a fixed byte pattern is built once. Only its first byte changes per
        // chunk, set to the chunk's index, so neighbouring megabytes differ and the copy has real
        // data to move.
        QByteArray chunk(1 << 20, '\0');
        for (int i = 0; i < chunk.size(); ++i)
            chunk[i] = char((i * 7919) >> 3);
        for (int i = 0; i < mb; ++i) {
            chunk[0] = char(i);
            // A short write stops the test here rather than leaving a file smaller than the tests
            // expect.
            ASSERT_EQ(f.write(chunk), chunk.size());
        }
    }

    TempHome home;
    OpenTaskScope task;
    QString src, dst;
};

}  // namespace

TEST(RunStatusPanelFit, PathsKeepTheirEndTextsTheirStart)
{
    QLabel probe;
    const QFontMetrics m = probe.fontMetrics();
    const QString path = QStringLiteral("/home/user/Documents/Projects/2024/annual report/final/figures/chart-03.png");
    const QString text = QStringLiteral("Die Sicherung wird durchgeführt und dauert noch eine ganze Weile lang");
    // Half the path's width forces both texts to be shortened.
    const int width = m.horizontalAdvance(path) / 2;
    struct Case { QString in; bool isPath; QString mark; };
    for (const Case& c : {Case{path, true, QStringLiteral("..")}, Case{text, false, QStringLiteral("...")}}) {
        // Paths are cut at their start and marked with "..", other text is cut at its end and
        // marked with "...".
        const QString out = FitStatusText(c.in, m, width, c.isPath);
        EXPECT_LE(m.horizontalAdvance(out), width) << out.toStdString();
        if (c.isPath) {
            EXPECT_TRUE(out.startsWith(c.mark)) << out.toStdString();
            // mid(2) strips the ".." mark, and the rest must be a true end of the input, so
            // nothing was cut from the middle.
            EXPECT_TRUE(c.in.endsWith(out.mid(2))) << out.toStdString();
            EXPECT_TRUE(out.endsWith(QStringLiteral("chart-03.png")));
        } else {
            EXPECT_TRUE(out.endsWith(c.mark)) << out.toStdString();
            // chopped(3) removes "..." and the rest must be a true start of the input.
            EXPECT_TRUE(c.in.startsWith(out.chopped(3))) << out.toStdString();
        }
        // Wide enough: unchanged.
        EXPECT_EQ(FitStatusText(c.in, m, m.horizontalAdvance(c.in), c.isPath), c.in);
    }
}

TEST(RunStatusPanelThrottle, ABurstOfSignalsRepaintsAtMostEvery50ms)
{
    RunStatusPanel panel;
    panel.resize(600, 300);
    panel.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&panel));
    BackupJob job;  // never started: the test speaks for it
    panel.attach(&job);
    // Processing events and waiting 100 ms lets the paints from showing and attaching finish
    // before counting begins.
    QApplication::processEvents();
    QTest::qWait(100);

    // Counts the paint events of every widget of the page.
    struct Counter : QObject {
        QHash<QObject*, int> paints;
        bool eventFilter(QObject* o, QEvent* e) override
        {
            if (e->type() == QEvent::Paint)
                ++paints[o];
            return false;
        }
    } counter;
    QList<QWidget*> widgets = panel.findChildren<QWidget*>();
    // findChildren returns only descendants, so the panel itself is added.
    widgets << &panel;
    for (QWidget* w : widgets)
        w->installEventFilter(&counter);

    QElapsedTimer burst;
    burst.start();
    // 10000 rounds of three signals each. Events are processed every 50 rounds, and the 20 sleeps
    // of 25 ms (one per 500 rounds) make the burst last at least 500 ms, long enough to span
    // several repaint intervals.
    for (int i = 1; i <= 10000; ++i) {
        Q_EMIT job.statusChanged(QStringLiteral("/src/folder/file-%1.txt").arg(i));
        Q_EMIT job.progress(i, 10000, i);
        Q_EMIT job.copyProgress(i % 100, 100);
        if (i % 50 == 0)
            QApplication::processEvents();  // the event loop runs between signals, as in a run
        if (i % 500 == 0)
            QTest::qSleep(25);
    }
    // Waiting three intervals lets a last, deferred repaint land and still falls within the
    // measured time.
    QTest::qWait(3 * RunStatusPanel::kRepaintIntervalMs);
    const qint64 elapsed = burst.elapsed();  // everything counted happened in this time
    int most = 0;
    for (auto it = counter.paints.cbegin(); it != counter.paints.cend(); ++it)
        most = std::max(most, it.value());
    EXPECT_GT(most, 0) << "the page never repainted";
    // A widget repainting at most once per interval paints at most elapsed/interval times, and 3
    // more are allowed at the edges; with the 50 ms of the test's name, 600 ms allows 12 + 3 = 15
    // paints.
    EXPECT_LE(most, int(elapsed / RunStatusPanel::kRepaintIntervalMs) + 3) << "in " << elapsed << " ms";
    // The latest values are shown.
    EXPECT_EQ(shown(&panel, "lblDatei"), QStringLiteral("/src/folder/file-10000.txt"));
    EXPECT_EQ(panel.findChild<QProgressBar*>(QStringLiteral("pgEinzeln"))->value(),
              panel.findChild<QProgressBar*>(QStringLiteral("pgEinzeln"))->maximum());
}

TEST_F(RunWindows, TheStatusPageShowsWhatARealRunDoes)
{
    file(QStringLiteral("a.txt"), "alpha");
    file(QStringLiteral("sub/b.txt"), "beta");
    element(src, dst);
    element(src + QStringLiteral("sub/"), home.file(QStringLiteral("dst2/")));
    subSetTaskProperty(QStringLiteral("CHK"), QStringLiteral("1"));  // verify

    RunStatusPanel panel;
    panel.resize(900, 300);
    panel.show();
    BackupJob job;
    UiInteraction ui;
    job.setInteraction(&ui);
    panel.attach(&job);
    // The job runs on its own and is awaited for up to 30 seconds; the panel learns everything
    // through the job's signals.
    ASSERT_TRUE(job.start());
    ASSERT_TRUE(job.waitForFinished(30000));
    // Three repaint intervals let the throttled page show the final values.
    QTest::qWait(3 * RunStatusPanel::kRepaintIntervalMs);

    EXPECT_TRUE(job.result().succeeded);
    EXPECT_EQ(shown(&panel, "lblBackupSource"), fctTranslate(QStringLiteral("Quelle:")));
    EXPECT_EQ(shown(&panel, "lblBackupDest"), fctTranslate(QStringLiteral("Ziel:")));
    // After the run the page still shows the last element's paths and "2 von 2".
    EXPECT_EQ(shown(&panel, "lblBackupFrom"), src + QStringLiteral("sub/"));
    EXPECT_EQ(shown(&panel, "lblBackupTo"), home.file(QStringLiteral("dst2/")));
    EXPECT_EQ(shown(&panel, "lblGesamtStatus"), QStringLiteral("2 von 2 in Arbeit..."));
    EXPECT_EQ(shown(&panel, "lblWhatAreYouDoing"), QStringLiteral("3 Dateien gesichert"));
    auto* total = panel.findChild<QProgressBar*>(QStringLiteral("pgTotal"));
    EXPECT_EQ(total->value(), total->maximum());
    EXPECT_EQ(total->maximum(), 2);
    // The copies were verified.
    EXPECT_TRUE(panel.findChild<QWidget*>(QStringLiteral("picVerify"))->isVisible());
    EXPECT_EQ(shown(&panel, "lblBackupVerify"), QStringLiteral("Überprüfen..."));
    // A narrow page shortens the paths at their start.
    panel.resize(160, 300);
    QApplication::processEvents();
    EXPECT_TRUE(shown(&panel, "lblBackupTo").startsWith(QStringLiteral(".."))) << shown(&panel, "lblBackupTo").toStdString();
    EXPECT_TRUE(shown(&panel, "lblBackupTo").endsWith(QStringLiteral("dst2/")));
}

TEST_F(RunWindows, ACancelDuringALargeFileAsksAndLeavesWhatTheAnswerSays)
{
    bigFile(QStringLiteral("big.bin"), 300);
    element(src, dst);
    // The big file's size lets the progress handler ignore progress reported for any other file.
    const qint64 size = QFileInfo(src + QStringLiteral("big.bin")).size();

    // Finish the file and stop; delete it and stop; go on as if nothing
    // was pressed.
    struct Case { const char* button; bool cancelled; bool bigThere; };
    const Case cases[] = {
        {"cmdZuEnde", true, true},
        {"cmdLoeschen", true, false},
        {"cmdFortfahren", false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.button);
        QDir(dst).removeRecursively();
        BackupJob job;
        UiInteraction ui;
        job.setInteraction(&ui);
        // Halfway into the big file the user cancels.
        bool asked = false;
        // The handler cancels once, only while the big file is partly copied (done < total); asked
        // keeps it from firing again.
        QObject::connect(&job, &BackupJob::copyProgress, &job, [&](qint64 done, qint64 total) {
            if (asked || total != size || done >= total)
                return;
            asked = true;
            job.cancel();
        });
        QString question;
        // Set before the run starts, since the cancel dialog appears while the job is copying; the
        // callback keeps the dialog's message.
        clickWhenShown(QStringLiteral("frmCancelBackup"), QLatin1String(c.button),
                       [&](QWidget* w) { question = shown(w, "lblMessage"); });
        ASSERT_TRUE(job.start());
        ASSERT_TRUE(job.waitForFinished(120000));
        ASSERT_TRUE(asked) << "the copy never reported progress";
        EXPECT_TRUE(question.contains(QStringLiteral("big.bin"))) << question.toStdString();
        EXPECT_EQ(job.result().cancelled, c.cancelled);
        const QFileInfo big(dst + QStringLiteral("big.bin"));
        EXPECT_EQ(big.exists(), c.bigThere);
        if (c.bigThere) {
            EXPECT_EQ(big.size(), size);
        }
        // In each case, succeeded is the reverse of cancelled.
        EXPECT_EQ(job.result().succeeded, !c.cancelled);
        // Nothing half written stays behind.
        for (const QString& name : QDir(dst).entryList(QDir::Files | QDir::Hidden))
            EXPECT_EQ(name, QStringLiteral("big.bin"));
    }
}

TEST(RunDialogAnswers, TheDriveFullDialogMapsEachWayOut)
{
    UiInteraction ui;
    int freeUpCalls = 0;
    bool freeUpResult = false;
    frmDriveFull::setFreeUpSpace([&](QWidget*, const QString& drive) {
        ++freeUpCalls;
        EXPECT_EQ(drive, QStringLiteral("/media/usb"));
        return freeUpResult;
    });
    struct Case { const char* name; std::function<void(QWidget*)> act; DriveFullAnswer answer; int freeUps; };
    // Returns a callback that clicks the named button of the dialog it is given.
    auto click = [](const char* button) {
        return [button](QWidget* w) { QTest::mouseClick(w->findChild<QPushButton*>(QLatin1String(button)), Qt::LeftButton); };
    };
    // Escape counts as Skip, while Enter on the focused widget gives the default, Retry.
    const Case cases[] = {
        {"retry", click("cmdRetry"), DriveFullAnswer::Retry, 0},
        {"stop", click("cmdBeenden"), DriveFullAnswer::Stop, 0},
        {"escape", [](QWidget* w) { QTest::keyClick(w, Qt::Key_Escape); }, DriveFullAnswer::Skip, 0},
        {"enter takes the default", [](QWidget* w) { QTest::keyClick(w->focusWidget() ? w->focusWidget() : w, Qt::Key_Return); },
         DriveFullAnswer::Retry, 0},
        // Making room that ends with OK tries the file again; otherwise the
        // dialog stays and waits for another answer.
        {"free up, OK", [&](QWidget* w) {
             freeUpResult = true;
             click("cmdFreeUp")(w);
         }, DriveFullAnswer::Retry, 1},
        {"free up, cancelled", [&](QWidget* w) {
             freeUpResult = false;
             click("cmdFreeUp")(w);
             EXPECT_TRUE(w->isVisible());
             click("cmdBeenden")(w);
         }, DriveFullAnswer::Stop, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        freeUpCalls = 0;
        QString text;
        // No button name is given here; each case's act gives the answer after the message is
        // read.
        clickWhenShown(QStringLiteral("frmDriveFull"), QString(), [&](QWidget* w) {
            text = shown(w, "lblMessage");
            c.act(w);
        });
        // The dialog is answered by the callback above while this call waits, and the call returns
        // the answer mapped from it.
        EXPECT_EQ(ui.driveFullQuestion(QStringLiteral("/home/u/big.iso"), QStringLiteral("/media/usb")), c.answer);
        EXPECT_EQ(freeUpCalls, c.freeUps);
        EXPECT_TRUE(text.contains(QStringLiteral("/home/u/big.iso")) && text.contains(QStringLiteral("/media/usb")))
            << text.toStdString();
    }
    frmDriveFull::setFreeUpSpace({});
}

TEST_F(RunWindows, ClosingTheWindowDuringARunNeverHangs)
{
    bigFile(QStringLiteral("big.bin"), 300);
    element(src, dst);
    QWidget window;
    window.show();
    // The controller is a child of the window and is deleted with it.
    auto* controller = new RunController(&window);
    // The run is paused in the middle of the big file when the window closes.
    bool held = false;
    // runStarted is where the job first exists as the controller's child; the handler pauses it
    // once, partway into the big file.
    QObject::connect(controller, &RunController::runStarted, [&] {
        auto* job = controller->findChild<BackupJob*>();
        ASSERT_NE(job, nullptr);
        QObject::connect(job, &BackupJob::copyProgress, job, [job, &held](qint64 done, qint64 total) {
            if (!held && done > 0 && done < total) {
                held = true;
                job->pause();
            }
        });
    });
    bool ended = false;
    QObject::connect(controller, &RunController::runEnded, [&] { ended = true; });
    controller->startOrPause();
    ASSERT_TRUE(controller->running());
    ASSERT_TRUE(waitUntil([&] { return held; }, 20000));
    // The extra 100 ms lets the paused state settle before closing is tried.
    QTest::qWait(100);

    QElapsedTimer t;
    t.start();
    // cancelForClose must return within 5 seconds even with the job paused; false means the window
    // closes later by itself.
    const bool closed = controller->cancelForClose();
    EXPECT_LT(t.elapsed(), 5000);
    if (!closed) {
        // Then the window closes by itself once the run has finished the file.
        EXPECT_TRUE(waitUntil([&] { return !window.isVisible(); }, 120000));
    }
    // In either case the run must end and the controller report it no longer running.
    EXPECT_TRUE(waitUntil([&] { return ended; }, 120000));
    EXPECT_FALSE(controller->running());
}

TEST_F(RunWindows, TheBackgroundWindowPausesForTwoMinutesAndCancelsOnlyWhenConfirmed)
{
    file(QStringLiteral("a.txt"), "alpha");
    element(src, dst);
    frmBackgroundStatus window;
    QDateTime clock = QDateTime::currentDateTime();
    bool fixedClock = true;
    // An injected clock makes the pause's end and the remaining-time text exact while fixedClock
    // is true.
    window.setClock([&] { return fixedClock ? clock : QDateTime::currentDateTime(); });
    BackupJob job;
    window.attach(&job);
    window.show();
    // The right edge must lie within 20 px of the available area's and the bottom within 60 px,
    // allowing for the frame.
    window.placeAtBottomRight();
    const QRect area = window.screen()->availableGeometry();
    EXPECT_LE(window.frameGeometry().right(), area.right() + 1);
    EXPECT_GE(window.frameGeometry().right(), area.right() - 20);
    EXPECT_GE(window.frameGeometry().bottom(), area.bottom() - 60);

    // Opens the menu with a right click on the label and clicks the entry at index, at the centre
    // of its geometry.
    auto chooseFromMenu = [&](int index) {
        QTest::mouseClick(window.findChild<QLabel*>(QStringLiteral("lblSilentBackup")), Qt::RightButton);
        ASSERT_TRUE(window.menu()->isVisible());
        QAction* action = window.menu()->actions().value(index);
        ASSERT_NE(action, nullptr);
        QTest::mouseClick(window.menu(), Qt::LeftButton, {}, window.menu()->actionGeometry(action).center());
    };
    auto pauseText = [&] { return shown(&window, "lblBackupPausiert"); };
    auto panel = [&] { return window.findChild<QWidget*>(QStringLiteral("picBackupPausiert")); };

    // Before the run: the menu has no cancel entry.
    QTest::mouseClick(window.findChild<QLabel*>(QStringLiteral("lblSilentBackup")), Qt::LeftButton);
    ASSERT_TRUE(window.menu()->isVisible());
    EXPECT_FALSE(window.menu()->actions().value(3)->isVisible());
    window.menu()->close();

    chooseFromMenu(0);
    // Entry 0 pauses until 120 seconds after the clock's time.
    EXPECT_EQ(window.pausedUntil(), clock.addSecs(120));
    EXPECT_TRUE(panel()->isVisible());
    EXPECT_EQ(pauseText(), QStringLiteral("Die Sicherung ist unterbrochen für 3 Minuten"));
    // Moving the clock 70 seconds on leaves 50 seconds, which the text must show within 3 seconds
    // without any further action.
    clock = clock.addSecs(70);
    EXPECT_TRUE(waitUntil([&] { return pauseText() == QStringLiteral("Die Sicherung ist unterbrochen für 50 Sekunden"); },
                          3000))
        << pauseText().toStdString();

    // The job rests: it starts, but does not get to its first file.
    fixedClock = false;
    chooseFromMenu(0);  // two minutes from the real now
    ASSERT_TRUE(job.start());
    // After 800 ms the paused job has neither finished nor copied a.txt.
    QTest::qWait(800);
    EXPECT_FALSE(job.isFinished());
    EXPECT_FALSE(QFileInfo::exists(dst + QStringLiteral("a.txt")));

    // Cancelling asks first: "No" leaves the run alone, "Yes" cancels it.
    clickWhenShown(QStringLiteral("frmBackupBeendenJaNein"), QStringLiteral("cmdNein"));
    // Entry 3 asks first; answered "No", the job keeps waiting and the pause panel stays.
    chooseFromMenu(3);
    QTest::qWait(300);
    EXPECT_FALSE(job.isFinished());
    EXPECT_TRUE(panel()->isVisible());

    clickWhenShown(QStringLiteral("frmBackupBeendenJaNein"), QStringLiteral("cmdJa"));
    // Answered "Yes", the job ends cancelled without having copied a.txt.
    chooseFromMenu(3);
    ASSERT_TRUE(job.waitForFinished(20000));
    EXPECT_TRUE(job.result().cancelled);
    EXPECT_FALSE(QFileInfo::exists(dst + QStringLiteral("a.txt")));
}

TEST_F(RunWindows, FortfahrenEndsTheBackgroundPause)
{
    file(QStringLiteral("a.txt"), "alpha");
    element(src, dst);
    frmBackgroundStatus window;
    BackupJob job;
    window.attach(&job);
    window.show();
    QTest::mouseClick(window.findChild<QLabel*>(QStringLiteral("lblSilentBackup")), Qt::LeftButton);
    QTest::mouseClick(window.menu(), Qt::LeftButton, {},
                      window.menu()->actionGeometry(window.menu()->actions().value(1)).center());
    // Entry 1 pauses for more than four minutes from now.
    EXPECT_GT(window.pausedUntil(), QDateTime::currentDateTime().addSecs(4 * 60));
    ASSERT_TRUE(job.start());
    QTest::qWait(500);
    EXPECT_FALSE(job.isFinished());
    // Fortfahren ends the pause; the job then copies a.txt, succeeds, and the pause panel hides.
    QTest::mouseClick(window.findChild<QPushButton*>(QStringLiteral("cmdFortfahren")), Qt::LeftButton);
    ASSERT_TRUE(job.waitForFinished(20000));
    EXPECT_TRUE(job.result().succeeded);
    EXPECT_TRUE(QFileInfo::exists(dst + QStringLiteral("a.txt")));
    EXPECT_FALSE(window.findChild<QWidget*>(QStringLiteral("picBackupPausiert"))->isVisible());
}

TEST_F(RunWindows, AWindowRunsPausesContinuesAndEndsABackup)
{
    bigFile(QStringLiteral("big.bin"), 120);
    file(QStringLiteral("small.txt"), "small");
    element(src, dst);
    // The task's file name supplies the name "Mein Auftrag" in the closing message checked at the
    // end.
    gsTaskPath = home.file(QStringLiteral("Mein Auftrag.qvb"));

    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* tabs = new QTabWidget(&window);
    layout->addWidget(tabs);
    auto* controller = new RunController(&window);
    // The status page sits in a tab of the shown window, so its labels and progress bars become
    // visible.
    tabs->addTab(controller->statusPanel(), QStringLiteral("Status"));
    window.resize(800, 400);
    window.show();
    QWidget* page = controller->statusPanel();

    bool started = false;
    RunResult result;
    bool ended = false;
    QObject::connect(controller, &RunController::runStarted, [&] { started = true; });
    QObject::connect(controller, &RunController::runEnded, [&](const RunResult& r) {
        result = r;
        ended = true;
    });
    // The test holds the run in the middle of the big file until it has
    // looked at the page; the user's pause comes while the run is held.
    bool held = false;
    // A second handler on runStarted hooks the job to pause it once mid-file; it holds the run
    // until the test has looked at the page.
    QObject::connect(controller, &RunController::runStarted, [&] {
        auto* job = controller->findChild<BackupJob*>();
        ASSERT_NE(job, nullptr);
        QObject::connect(job, &BackupJob::copyProgress, job, [job, &held](qint64 done, qint64 total) {
            if (!held && done > 0 && done < total) {
                held = true;
                job->pause();
            }
        });
    });
    // Messages are counted first, so only entries added by this run are searched.
    const int messagesBefore = MessageCentre().rowCount();
    controller->startOrPause();
    // started is already true here, so startOrPause emits runStarted before returning.
    EXPECT_TRUE(started);
    EXPECT_TRUE(controller->running());
    ASSERT_TRUE(waitUntil([&] { return held; }, 20000));

    // The page shows the element and the file in hand; then the user pauses.
    ASSERT_TRUE(waitUntil([&] { return shown(page, "lblBackupFrom") == src
                                       && page->findChild<QProgressBar*>(QStringLiteral("pgFile"))->isVisible(); },
                          20000))
        << shown(page, "lblBackupFrom").toStdString();
    EXPECT_EQ(shown(page, "lblBackupTo"), dst);
    qint64 copied = -1;
    bool stillDuringPause = false;
    QString pauseText;
    auto* job = controller->findChild<BackupJob*>();
    ASSERT_NE(job, nullptr);
    // Records the latest copied amount; it must not change while the pause dialog is open.
    QObject::connect(job, &BackupJob::copyProgress, [&](qint64 done, qint64) { copied = done; });
    clickWhenShown(QStringLiteral("frmPauseBackup"), QStringLiteral("cmdFortfahren"), [&](QWidget* w) {
        pauseText = w->windowTitle() + QLatin1Char('|') + shown(w, "lblPause");
        // The run rests while the dialog is open.
        QTest::qWait(300);
        const qint64 at = copied;
        QTest::qWait(500);
        // copied is compared across 500 ms with the dialog open, and the run must not have ended
        // in that time.
        stillDuringPause = at == copied && !ended;
    });
    // A second startOrPause during a run opens the pause dialog; after Fortfahren the run goes on
    // to its end.
    controller->startOrPause();
    EXPECT_EQ(pauseText, QStringLiteral("Pause|Die Sicherung ist unterbrochen..."));
    EXPECT_TRUE(stillDuringPause);

    ASSERT_TRUE(waitUntil([&] { return ended; }, 120000));
    EXPECT_FALSE(controller->running());
    EXPECT_TRUE(result.succeeded);
    // Both files count: big.bin and small.txt.
    EXPECT_EQ(result.filesBackedUp, 2);
    EXPECT_EQ(QFileInfo(dst + QStringLiteral("big.bin")).size(), QFileInfo(src + QStringLiteral("big.bin")).size());
    // The result message is in the message centre.
    bool said = false;
    const QList<MessageEntry> entries = MessageCentre().entries();
    for (int i = messagesBefore; i < entries.size(); ++i)
        said = said || entries[i].text.contains(QStringLiteral("Die Sicherung Mein Auftrag ist abgeschlossen."));
    EXPECT_TRUE(said);
}

TEST_F(RunWindows, TheSizeCountShowsItsTotalAndReportsIt)
{
    // 1536 bytes is 1.5 KB, which the closing message shows as "2 KB".
    file(QStringLiteral("a.bin"), QByteArray(1536, 'a'));
    element(src, dst);
    QWidget window;
    window.show();
    auto* controller = new RunController(&window);
    RunResult result;
    bool ended = false;
    QObject::connect(controller, &RunController::runEnded, [&](const RunResult& r) {
        result = r;
        ended = true;
    });
    const int before = MessageCentre().rowCount();
    // calculateSize shows frmCalculateDiskSpace while it counts, copies nothing, and the window
    // closes after runEnded.
    controller->calculateSize();
    EXPECT_NE(visibleWindow(QStringLiteral("frmCalculateDiskSpace")), nullptr);
    ASSERT_TRUE(waitUntil([&] { return ended; }, 20000));
    EXPECT_EQ(result.totalSize, 1536);
    EXPECT_FALSE(QFileInfo::exists(dst + QStringLiteral("a.bin")));
    EXPECT_TRUE(waitUntil([] { return !visibleWindow(QStringLiteral("frmCalculateDiskSpace")); }, 2000));
    const QList<MessageEntry> entries = MessageCentre().entries();
    ASSERT_GT(entries.size(), before);
    EXPECT_EQ(entries.last().text, QStringLiteral("Die Sicherung benötigt 2 KB an Speicherplatz."));
}
