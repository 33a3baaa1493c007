// The task options, exclusion and behaviour dialogs: what a user's clicks
// and typing write, the three-state rule of the check boxes that follow a
// global setting, the exclusion entry's preview and the behaviour reset.

#include "core/AppState.h"
#include "core/Registry.h"
#include "storage/ProgramTables.h"
#include "storage/TaskDocument.h"
#include "ui/frmExcludedFiles.h"
#include "ui/frmTaskOptionen.h"
#include "ui/frmVerhalten.h"

#include <QCheckBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include "TestSupport.h"

namespace {

// Every settings helper reads or writes under this one key.
const QString kSettings = QStringLiteral("Settings");

QString settingText(const char* name)
{
    // Returns "(none)" when the value is missing, so a test can tell an unwritten value from an
    // empty one.
    return ReadText(glngSettingsRoot, SettingsKeyPath(kSettings), QString::fromLatin1(name), QStringLiteral("(none)"));
}
long settingDword(const char* name)
{
    // Returns -1 when the value is missing, as the reset test relies on.
    return ReadDword(glngSettingsRoot, SettingsKeyPath(kSettings), QString::fromLatin1(name), -1);
}
void setDword(const char* name, long value)
{
    WriteDword(glngSettingsRoot, SettingsKeyPath(kSettings), QString::fromLatin1(name), value);
}
void setText(const char* name, const QString& value)
{
    WriteText(glngSettingsRoot, SettingsKeyPath(kSettings), QString::fromLatin1(name), value);
}

template <typename T>
T* child(QWidget* form, const char* name)
{
    // A missing widget is reported with its name as a test failure, but the null pointer is still
    // returned to the caller.
    T* w = form->findChild<T*>(QString::fromLatin1(name));
    EXPECT_NE(w, nullptr) << name;
    return w;
}

// Shown and laid out, so that clicks land where a user's would.
void showNow(QWidget* form)
{
    form->show();
    // Fails the test if the window is not exposed.
    EXPECT_TRUE(QTest::qWaitForWindowExposed(form));
}

void click(QWidget* form, const char* name)
{
    QAbstractButton* button = child<QAbstractButton>(form, name);
    // Check boxes and option buttons take clicks on their box and caption
    // only, not on the empty rest of a wide row.
    const bool box = qobject_cast<QCheckBox*>(button) || qobject_cast<QRadioButton*>(button);
    // A null QPoint makes QTest click the widget's centre. Boxes are clicked 6 pixels from the
    // left at half height instead, which lands on the indicator.
    QTest::mouseClick(button, Qt::LeftButton, {}, box ? QPoint(6, button->height() / 2) : QPoint());
}

// An open task with one element and, when given, a property string.
class OptionsDialogsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        AppendTaskColumns(TaskTable());
        subRsAddNew();
        TaskTable().SetField(QStringLiteral("BackupFrom"), home.file(QStringLiteral("src/")));
        TaskTable().SetField(QStringLiteral("BackupTo"), home.file(QStringLiteral("dst/")));
        // Cleared after the setup writes, so each test sees only the changes its own dialogs make.
        mblnChanged = false;
    }
    // Returns "(none)" when the task has no such property.
    QString property(const char* key) { return fctGetTaskProperty(QString::fromLatin1(key), QStringLiteral("(none)")); }

    TempHome home;
    OpenTaskScope openTask;
    TestInteraction ui;
};

}  // namespace

TEST_F(OptionsDialogsTest, ThreeStateBoxesShowTheGlobalValueAndClicksToggleOnlyBetweenOffAndOn)
{
    struct Case {
        const char* stored;  // LOGMAIL before, "" for none
        long global;         // LogFileEmail
        int clicksOnBox;     // clicks on "&Protokoll senden"
        Qt::CheckState shown;
        const char* written;  // LOGMAIL after OK (another box is clicked too)
    };
    // Example, the third case: LOGMAIL "2" shows greyed; the first click ticks it, the second
    // unticks it, and OK writes "0". Greyed is reached only from a stored "2", never by clicking.
    const Case cases[] = {
        {"2", 1, 0, Qt::PartiallyChecked, "2"},
        {"2", 1, 1, Qt::PartiallyChecked, "1"},  // greyed → ticked
        {"2", 0, 2, Qt::PartiallyChecked, "0"},  // → ticked → unticked
        {"0", 1, 1, Qt::Unchecked, "1"},         // never into the greyed state
        {"0", 1, 2, Qt::Unchecked, "0"},
        {"", 1, 0, Qt::Checked, "1"},  // no property: the global value, stored once confirmed
        {"", 0, 0, Qt::Unchecked, "0"},
        {"1", 0, 0, Qt::Checked, "1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.stored) + " global " + std::to_string(c.global) + " clicks "
                     + std::to_string(c.clicksOnBox));
        // An empty string removes the property, which gives the cases with no stored LOGMAIL.
        subSetTaskProperty(QStringLiteral("LOGMAIL"), QString::fromLatin1(c.stored));
        setDword("LogFileEmail", c.global);
        // A fresh dialog for each case, because it reads the property and the global value when
        // built.
        frmTaskOptionen dialog;
        showNow(&dialog);
        auto* box = child<QCheckBox>(&dialog, "chkProtokollSenden");
        EXPECT_EQ(box->checkState(), c.shown);
        for (int i = 0; i < c.clicksOnBox; ++i) {
            click(&dialog, "chkProtokollSenden");
            EXPECT_NE(box->checkState(), Qt::PartiallyChecked);
        }
        // Clicking a second box makes a change even when clicksOnBox is 0. OK writes nothing
        // without a change, as the next test shows, and that would leave LOGMAIL unchecked.
        click(&dialog, "chkVerifyBackup");
        click(&dialog, "cmdOK");
        EXPECT_EQ(property("LOGMAIL"), QString::fromLatin1(c.written));
        EXPECT_EQ(property("CHK"), QStringLiteral("1"));
        EXPECT_TRUE(mblnChanged);
        // Clears CHK and the changed flag so the next case starts from the same state.
        subSetTaskProperty(QStringLiteral("CHK"), {});
        mblnChanged = false;
    }
}

TEST_F(OptionsDialogsTest, TaskOptionsWriteOnlyWhenChangedAndCancelWritesNothing)
{
    // QuickMode 1 is the global value that a missing NAP property follows.
    setDword("QuickMode", 1);
    {
        frmTaskOptionen dialog;  // OK without a change
        showNow(&dialog);
        // OK with nothing changed writes no property and leaves mblnChanged false.
        click(&dialog, "cmdOK");
    }
    EXPECT_EQ(property("NAP"), QStringLiteral("(none)"));
    EXPECT_FALSE(mblnChanged);
    {
        frmTaskOptionen dialog;  // changes, then Cancel
        showNow(&dialog);
        click(&dialog, "chkDeleteDest");
        QTest::keyClicks(child<QLineEdit>(&dialog, "txtVorherScript"), QStringLiteral("/usr/bin/true"));
        // Cancel discards both a click and the typed script path.
        click(&dialog, "cmdCancel");
    }
    EXPECT_EQ(property("DELDEST"), QStringLiteral("(none)"));
    EXPECT_FALSE(mblnChanged);
    {
        frmTaskOptionen dialog;
        showNow(&dialog);
        click(&dialog, "chkDeleteDest");
        click(&dialog, "chkProtokollDelete");
        QTest::keyClicks(child<QLineEdit>(&dialog, "txtVorherScript"), QStringLiteral("/usr/local/bin/vorher.sh"));
        QTest::keyClicks(child<QLineEdit>(&dialog, "txtNachherScript"), QStringLiteral("/usr/local/bin/nachher.sh"));
        click(&dialog, "cmdOK");
    }
    // Every property is written as shown, the hidden ones included (NAP
    // followed the global QuickMode when it was missing).
    EXPECT_EQ(property("DELDEST"), QStringLiteral("1"));
    EXPECT_EQ(property("LOGDELETE"), QStringLiteral("1"));
    EXPECT_EQ(property("NAP"), QStringLiteral("1"));
    EXPECT_EQ(property("SYNC"), QStringLiteral("0"));
    EXPECT_TRUE(mblnChanged);
    // A new dialog, not shown, reads the stored script paths back into its fields.
    frmTaskOptionen again;
    EXPECT_EQ(child<QLineEdit>(&again, "txtVorherScript")->text(), QStringLiteral("/usr/local/bin/vorher.sh"));
    EXPECT_EQ(child<QLineEdit>(&again, "txtNachherScript")->text(), QStringLiteral("/usr/local/bin/nachher.sh"));
}

TEST_F(OptionsDialogsTest, EmailAddressButtonStoresAGoodAddressAtOnceAndRefusesABadOne)
{
    // Starts with no recipient, so a recipient appears only if the button stores one.
    setText("LogFileEmailTo", QString());
    struct Case {
        const char* answer;
        const char* logMail;   // after the button, before OK/Cancel
        const char* recipient; // LogFileEmailTo
        bool complaint;
    };
    // An empty answer stands for a cancelled prompt. An answer without "@", or with a space before
    // it, is refused with one complaint. A good address sets LOGMAIL to "1" and the recipient at
    // once.
    const Case cases[] = {
        {"", "(none)", "", false},  // cancelled: nothing
        {"kein-at", "(none)", "", true},
        {"zwei teile@x.de", "(none)", "", true},
        {"admin@example.org", "1", "admin@example.org", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answer);
        // Each case starts with no recorded calls and one queued answer for the address prompt.
        ui.calls.clear();
        ui.inputAnswers = {QString::fromLatin1(c.answer)};
        frmTaskOptionen dialog;
        showNow(&dialog);
        click(&dialog, "cmdEmailAdresse");
        // A refused address adds exactly one call to ui, the complaint.
        EXPECT_EQ(ui.calls.size(), c.complaint ? 1u : 0u);
        click(&dialog, "cmdCancel");  // what the button wrote stays
        EXPECT_EQ(property("LOGMAIL"), QString::fromLatin1(c.logMail));
        EXPECT_EQ(settingText("LogFileEmailTo"), QString::fromLatin1(c.recipient));
    }
}

TEST_F(OptionsDialogsTest, ExclusionListUntickedEntriesGoOnOkAndStayOnCancel)
{
    // Two excluded patterns follow a leading "|". The text before the first "|" of the don't-say
    // list is not an entry, which gives three rows in all.
    setText("ExcludedFiles", QStringLiteral("|*.tmp|*.bak"));
    setText("DontSayFailuresAbout", QStringLiteral("?x?|/proc/*"));
    for (const char* button : {"cmdCancel", "cmdOK"}) {
        frmExcludedFiles dialog;
        showNow(&dialog);
        auto* list = child<QTreeWidget>(&dialog, "lvwFiles");
        ASSERT_EQ(list->topLevelItemCount(), 3);
        EXPECT_TRUE(list->topLevelItem(0)->font(0).bold());    // excluded: bold
        EXPECT_FALSE(list->topLevelItem(2)->font(0).bold());   // don't-say: plain
        // Setting the check state directly must also mark the dialog changed.
        list->topLevelItem(1)->setCheckState(0, Qt::Unchecked);
        EXPECT_TRUE(dialog.mblnChanged);
        click(&dialog, button);
    }
    EXPECT_EQ(settingText("ExcludedFiles"), QStringLiteral("|*.tmp"));
    EXPECT_EQ(settingText("DontSayFailuresAbout"), QStringLiteral("|/proc/*"));
}

TEST_F(OptionsDialogsTest, ExclusionEntryPreviewsWhatIsStoredAndRefusesBadPatterns)
{
    const QString folder = home.file(QStringLiteral("Temp"));
    ASSERT_TRUE(QDir().mkpath(folder));
    setText("ExcludedFiles", QStringLiteral("|*.tmp"));
    struct Case {
        QString typed;
        bool dontSay;
        QString preview;  // a piece of it
        QString excluded, dontSayList;  // stored afterwards
    };
    // The cases build on each other: each accepted pattern appends to the lists. Empty, blank and
    // "|"-holding input is refused, and for those the preview explains the pattern rule or quotes
    // the "|".
    const Case cases[] = {
        {"", false, "Dateimuster", "|*.tmp", "(none)"},
        {"   ", false, "Dateimuster", "|*.tmp", "(none)"},
        {"*.a|*.b", false, "\"|\"", "|*.tmp", "(none)"},
        {"*.log", false, "*.log", "|*.tmp|*.log", "(none)"},
        {folder, false, folder + "/*", "|*.tmp|*.log|" + folder + "/*", "(none)"},
        {"*.lock", true, "*.lock", "|*.tmp|*.log|" + folder + "/*", "|*.lock"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed.toStdString());
        frmExcludedElement entry;
        showNow(&entry);
        QTest::keyClicks(child<QLineEdit>(&entry, "txtPattern"), c.typed);
        if (c.dontSay)
            click(&entry, "optDontSayFailures");
        click(&entry, "cmdAdd");
        EXPECT_TRUE(entry.preview().contains(c.preview)) << entry.preview().toStdString();
        // A refused entry leaves the window open with added() empty; an accepted one closes it.
        EXPECT_EQ(entry.isVisible(), entry.added().isEmpty());  // refused: stays open
        EXPECT_EQ(settingText("ExcludedFiles"), c.excluded);
        EXPECT_EQ(settingText("DontSayFailuresAbout"), c.dontSayList);
    }
    // Task mode: task rows only; the don't-say option is not offered.
    frmExcludedElement entry;
    // Task mode must be set before the window is shown.
    entry.setTaskOptions(true);
    showNow(&entry);
    EXPECT_FALSE(child<QRadioButton>(&entry, "optDontSayFailures")->isEnabled());
    QTest::keyClicks(child<QLineEdit>(&entry, "txtPattern"), QStringLiteral("*.iso"));
    click(&entry, "cmdAdd");
    // LoadExclusionList(true) returns the task's own rows only. The global ExcludedFiles stays as
    // the loop left it.
    EXPECT_EQ(LoadExclusionList(true), (QList<ExclusionEntry>{{"*.iso", ExclusionTag::Excluded, true}}));
    EXPECT_EQ(settingText("ExcludedFiles"), "|*.tmp|*.log|" + folder + "/*");
}

TEST_F(OptionsDialogsTest, BehaviourResetRestoresDefaultsAndKeepsEverythingElse)
{
    setDword("EjectDriveCD", 0);
    setDword("ShowMsgWindowOnlyAtWorseMessages", 1);
    setDword("QuickMode", 1);
    setDword("LogFileEmail", 1);
    setText("ExcludedFiles", QStringLiteral("|*.tmp"));
    // The reset's confirmation is answered Cancel first, then OK, so both outcomes are checked.
    for (int answer : {int(Msg::Cancel), int(Msg::OK)}) {
        ui.answer = answer;
        frmVerhalten dialog;
        showNow(&dialog);
        EXPECT_FALSE(child<QCheckBox>(&dialog, "chkEjectDriveAfterBackupCD")->isChecked());
        // The notification box shows the inverse of ShowMsgWindowOnlyAtWorseMessages, which is 1
        // here.
        EXPECT_FALSE(child<QCheckBox>(&dialog, "chkImmerBenachrichtigen")->isChecked());
        click(&dialog, "cmdReset");
        const bool reset = answer == Msg::OK;
        EXPECT_EQ(child<QCheckBox>(&dialog, "chkEjectDriveAfterBackupCD")->isChecked(), reset);
        EXPECT_EQ(child<QCheckBox>(&dialog, "chkImmerBenachrichtigen")->isChecked(), reset);
        // An accepted reset removes QuickMode, which reads back as the missing value -1. A refused
        // reset keeps 1.
        EXPECT_EQ(settingDword("QuickMode"), reset ? -1 : 1);
        // Cancel after an accepted reset does not undo what the reset already wrote.
        click(&dialog, "cmdCancel");
    }
    // The reset leaves LogFileEmail and the exclusion list alone.
    EXPECT_EQ(settingDword("LogFileEmail"), 1);
    EXPECT_EQ(settingText("ExcludedFiles"), QStringLiteral("|*.tmp"));

    frmVerhalten dialog;  // OK writes the boxes; the notification box inverted
    showNow(&dialog);
    click(&dialog, "chkImmerBenachrichtigen");
    click(&dialog, "chkTapeHWCompression");
    click(&dialog, "cmdOK");
    // After the reset the notification box starts ticked, so the click unticks it and OK writes 1.
    // EjectDriveCD is written as its reset default, 1.
    EXPECT_EQ(settingDword("ShowMsgWindowOnlyAtWorseMessages"), 1);
    EXPECT_EQ(settingDword("TapeHWCompression"), 1);
    EXPECT_EQ(settingDword("EjectDriveCD"), 1);
}
