/*
 * Tests the dialog that asks whether missed scheduled backups should run. The fixture fills the
 * in-memory auto-backup table with two rules, and each dialog gets a recorder that stores every id
 * list handed to it, so nothing actually runs. Each test calls addRules, presses a button or sends
 * a key, and then checks visibility, the listed lines, the finished result and the recorded lists.
 * The reminder test replaces the dialog's clock with a variable it moves forward, then pumps
 * events until the window reappears.
 */
#include "TestSupport.h"

#include "core/AppState.h"
#include "scheduler/AutoBackupTable.h"
#include "storage/ProgramTables.h"
#include "ui/frmBackupNachholen.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QPushButton>
#include <QTreeWidget>

#include <gtest/gtest.h>

namespace {

// Two rules in the in-memory table: 1 "daily" and 2 "weekly".
class CatchUpDialog : public ::testing::Test {
protected:
    void SetUp() override
    {
        SetApplicationTitle(QString::fromLatin1(kProductTitle));
        // The table is replaced with an empty one before the columns are appended, so each test
        // starts with only its own two rules.
        AutoBackupTable() = cRecordset();
        AppendAutoBackupColumns(AutoBackupTable());
        addRule(QStringLiteral("/home/u/Aufträge/daily.qvb"), QStringLiteral("Täglich 08:00"));
        addRule(QStringLiteral("/home/u/Aufträge/weekly.qvb"), QStringLiteral("Montags"));
    }
    // The table is global, so clearing it here keeps these rules out of later tests.
    void TearDown() override { AutoBackupTable() = cRecordset(); }

    static void addRule(const QString& file, const QString& description)
    {
        AddAutoBackupRule(AutoBackupTable());
        AutoBackupTable().SetField(QStringLiteral("File"), file);
        AutoBackupTable().SetField(QStringLiteral("Description"), description);
    }
    static QPushButton* button(QWidget& w, const char* name)
    {
        return w.findChild<QPushButton*>(QString::fromLatin1(name));
    }
    static QStringList line(QWidget& w, int row)
    {
        QTreeWidgetItem* item = w.findChild<QTreeWidget*>(QStringLiteral("lvwNachholen"))->topLevelItem(row);
        // A missing row yields an empty list, so a comparison fails with readable output instead
        // of dereferencing null.
        return item ? QStringList{item->text(0), item->text(1)} : QStringList{};
    }
    // Lets events through until done() holds or ms passed.
    template <typename Done>
    static bool waitFor(Done done, int ms)
    {
        QElapsedTimer clock;
        clock.start();
        // The 20 ms cap on each processEvents call makes the loop re-check done() and the clock
        // often. Calling done() once more on return reports the final state even when the time ran
        // out.
        while (!done() && clock.elapsed() < ms)
            QApplication::processEvents(QEventLoop::AllEvents, 20);
        return done();
    }

    TempHome home_;
    QList<QList<qint32>> runs_;
    // The recorder only appends, so runs_ shows exactly which lists were handed over, and in what
    // order.
    frmBackupNachholen::RunRules recorder_ = [this](const QList<qint32>& ids) { runs_.append(ids); };
};

}  // namespace

TEST_F(CatchUpDialog, ListsEachRuleOnceAndAppendsTheDescriptionOfARepeatedRule)
{
    frmBackupNachholen dialog(recorder_);
    // The title is the one set in SetUp.
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Quorvane Tessaryn"));
    EXPECT_FALSE(dialog.isModal());
    EXPECT_TRUE(button(dialog, "cmdJetztAusfuehren")->isDefault());
    EXPECT_FALSE(button(dialog, "cmdPlanen")->isEnabled());
    EXPECT_FALSE(button(dialog, "cmdPlanen")->toolTip().isEmpty());
    QTreeWidget* list = dialog.findChild<QTreeWidget*>(QStringLiteral("lvwNachholen"));
    EXPECT_EQ(list->headerItem()->text(0), QStringLiteral("Auftrag"));
    EXPECT_EQ(list->headerItem()->text(1), QStringLiteral("Beschreibung"));

    // Nothing to ask: the window stays hidden.
    dialog.addRules({99});
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_TRUE(dialog.ruleIds().isEmpty());

    // Id 99 has no rule and is dropped. The rest keep the order they were passed in, 2 before 1.
    dialog.addRules({2, 99, 1});
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_EQ(dialog.ruleIds(), (QList<qint32>{2, 1}));
    // The first column shows the file name without its folder and without ".qvb".
    EXPECT_EQ(line(dialog, 0), (QStringList{QStringLiteral("weekly"), QStringLiteral("Montags")}));
    EXPECT_EQ(line(dialog, 1), (QStringList{QStringLiteral("daily"), QStringLiteral("Täglich 08:00")}));

    // A later tick while the dialog is open: rule 1 keeps its line.
    dialog.addRules({1});
    // A repeated id adds no second row. Its description is appended to the existing one after ",
    // ".
    EXPECT_EQ(dialog.ruleIds(), (QList<qint32>{2, 1}));
    EXPECT_EQ(line(dialog, 1), (QStringList{QStringLiteral("daily"), QStringLiteral("Täglich 08:00, Täglich 08:00")}));
}

TEST_F(CatchUpDialog, RunNowHandsOverTheRulesInListOrderAndCloses)
{
    frmBackupNachholen dialog(recorder_);
    QList<int> finished;
    QObject::connect(&dialog, &QDialog::finished, [&finished](int r) { finished.append(r); });
    dialog.addRules({2, 1});
    button(dialog, "cmdJetztAusfuehren")->click();
    // All listed ids are handed over in one call, as one list.
    EXPECT_EQ(runs_, (QList<QList<qint32>>{{2, 1}}));
    EXPECT_FALSE(dialog.isVisible());
    ASSERT_EQ(finished.size(), 1);
    EXPECT_EQ(finished.at(0), int(QDialog::Accepted));
}

TEST_F(CatchUpDialog, RuleAddedWhileTheRunsAreHandedOverStaysAsked)
{
    frmBackupNachholen* dialog = nullptr;
    frmBackupNachholen window([&](const QList<qint32>& ids) {
        runs_.append(ids);
        // This goes through the pointer set on the next statement, which must happen before the
        // button is clicked.
        dialog->addRules({1});  // a tick comes in during the hand-over
    });
    dialog = &window;
    QList<int> finished;
    QObject::connect(&window, &QDialog::finished, [&finished](int r) { finished.append(r); });
    window.addRules({2});
    button(window, "cmdJetztAusfuehren")->click();
    EXPECT_EQ(runs_, (QList<QList<qint32>>{{2}}));
    // Only the rule added during the hand-over is left. Because of it the dialog stays open and
    // does not emit finished.
    EXPECT_EQ(window.ruleIds(), (QList<qint32>{1}));
    EXPECT_TRUE(window.isVisible());
    EXPECT_EQ(finished.size(), 0);
}

TEST_F(CatchUpDialog, DoNotRunClosesWithoutRunning)
{
    const std::vector<std::pair<const char*, std::function<void(frmBackupNachholen&)>>> ways = {
        {"button", [](frmBackupNachholen& d) { button(d, "cmdNichtAusfuehren")->click(); }},
        {"Escape", [](frmBackupNachholen& d) {
             QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
             QApplication::sendEvent(&d, &escape);
         }},
        {"close box", [](frmBackupNachholen& d) { d.close(); }},
    };
    // Each way gets a fresh dialog, so one close does not affect the next.
    for (const auto& [name, act] : ways) {
        SCOPED_TRACE(name);
        frmBackupNachholen dialog(recorder_);
        QList<int> finished;
        QObject::connect(&dialog, &QDialog::finished, [&finished](int r) { finished.append(r); });
        dialog.addRules({1});
        act(dialog);
        EXPECT_FALSE(dialog.isVisible());
        ASSERT_EQ(finished.size(), 1);
        EXPECT_EQ(finished.at(0), int(QDialog::Rejected));
        // Declining does not schedule a reminder.
        EXPECT_FALSE(dialog.reminderActive());
    }
    EXPECT_TRUE(runs_.isEmpty());
}

TEST_F(CatchUpDialog, RemindLaterShowsTheDialogAgainAfterAnHour)
{
    // A fixed start makes remindAt exactly 10:00.
    QDateTime now = QDateTime(QDate(2024, 3, 4), QTime(9, 0));
    frmBackupNachholen dialog(recorder_);
    dialog.setClock([&now] { return now; });
    QList<int> finished;
    QObject::connect(&dialog, &QDialog::finished, [&finished](int r) { finished.append(r); });
    dialog.addRules({1, 2});
    button(dialog, "cmdSpaeterErinnern")->click();
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_TRUE(dialog.reminderActive());
    EXPECT_EQ(dialog.remindAt(), now.addSecs(3600));

    // Not yet: a tick of the reminder passes and the window stays hidden.
    now = now.addSecs(3599);
    EXPECT_FALSE(waitFor([&] { return dialog.isVisible(); }, 1300));

    // At exactly remindAt the rule is due, and the dialog shows again.
    now = now.addSecs(1);
    EXPECT_TRUE(waitFor([&] { return dialog.isVisible(); }, 2500));
    EXPECT_FALSE(dialog.reminderActive());
    // The reminder keeps the same rules in the same order and has run nothing.
    EXPECT_EQ(dialog.ruleIds(), (QList<qint32>{1, 2}));
    EXPECT_EQ(finished.size(), 0);
    EXPECT_TRUE(runs_.isEmpty());
}
