// The global options and the mail settings: what OK writes, how the open
// task's "as global" options follow a clicked global one, the encryption
// and SMTP passwords (stored scrambled, never shown again), bad input
// refused at its field with nothing written, and the test mail as a job
// against the test SMTP server, finished and cancelled.

#include "core/AppState.h"
#include "core/Registry.h"
#include "core/Scramble.h"
#include "notify/SmtpTestServer.h"
#include "storage/ProgramTables.h"
#include "storage/TaskDocument.h"
#include "ui/frmBackupOptions.h"
#include "ui/frmEmailOptions.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTcpServer>
#include <QTest>

#include <gtest/gtest.h>

#include "TestSupport.h"

namespace {

const QString kSettings = QStringLiteral("Settings");

// Reads a text from the Settings key under glngSettingsRoot. The tests treat "(none)" as "never
// written", as for SMTP after refused input.
QString settingText(const char* name)
{
    return ReadText(glngSettingsRoot, SettingsKeyPath(kSettings), QString::fromLatin1(name), QStringLiteral("(none)"));
}
// The number counterpart; -1 is what the tests would read for a value that was never written.
long settingDword(const char* name)
{
    return ReadDword(glngSettingsRoot, SettingsKeyPath(kSettings), QString::fromLatin1(name), -1);
}
// Seeds a value before a dialog opens, so a test can tell whether OK overwrote it or wrote it back
// unchanged.
void setDword(const char* name, long value)
{
    WriteDword(glngSettingsRoot, SettingsKeyPath(kSettings), QString::fromLatin1(name), value);
}
void setText(const char* name, const QString& value)
{
    WriteText(glngSettingsRoot, SettingsKeyPath(kSettings), QString::fromLatin1(name), value);
}

// Finds a widget by object name. A missing one is reported with its name as a non-fatal failure,
// and nullptr is returned.
template <typename T>
T* child(QWidget* form, const char* name)
{
    T* w = form->findChild<T*>(QString::fromLatin1(name));
    EXPECT_NE(w, nullptr) << name;
    return w;
}

// Waits until the window is exposed, so the mouse clicks and key presses that follow reach mapped
// widgets.
void showNow(QWidget* form)
{
    form->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(form));
}

// Check boxes and radio buttons are clicked 6 pixels from the left edge, halfway down, where the
// indicator is drawn. Other buttons get the null point, which QTest turns into their centre.
void click(QWidget* form, const char* name)
{
    QAbstractButton* button = child<QAbstractButton>(form, name);
    const bool box = qobject_cast<QCheckBox*>(button) || qobject_cast<QRadioButton*>(button);
    QTest::mouseClick(button, Qt::LeftButton, {}, box ? QPoint(6, button->height() / 2) : QPoint());
}

// Selects all and presses Delete, then types key by key, so the line edit changes as it would
// under a user. An empty text leaves the field cleared, which the txtUser case relies on.
void type(QWidget* form, const char* name, const QString& text)
{
    auto* box = child<QLineEdit>(form, name);
    box->selectAll();
    QTest::keyClick(box, Qt::Key_Delete);
    QTest::keyClicks(box, text);
}

// SetUp appends the task columns, adds a new record as the open task and clears mblnChanged, so
// each test can see whether a dialog marked the task changed. ui records the messages shown, read
// back as ui.calls.
class GlobalOptionsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        AppendTaskColumns(TaskTable());
        subRsAddNew();
        mblnChanged = false;
    }
    // A task property, or "(none)" when it is not set, as in the last LOGMAIL case.
    QString property(const char* key) { return fctGetTaskProperty(QString::fromLatin1(key), QStringLiteral("(none)")); }

    TempHome home;
    OpenTaskScope openTask;
    TestInteraction ui;
};

}  // namespace

TEST_F(GlobalOptionsTest, OkWritesEveryValueAndAClickedGlobalOptionSetsTheTaskBackToFollowIt)
{
    // The expert tab is hidden (three tabs), so these seeded values can only come back unchanged
    // if OK writes them back as read. They are checked after the loop.
    setText("FTVersioning", QStringLiteral("*.doc ; *.odt"));
    setDword("FTVersioningOn", 1);
    struct Case {
        const char* taskLogMail;  // "" for none
        bool clickMail;           // "&An Email-Adresse senden" clicked (ticked from unticked)
        const char* afterLogMail;
        bool taskChanged;
    };
    // Tracing the first case: the global mail option goes from 0 to 1 when ticked, and the task's
    // "0" differs from it, so LOGMAIL becomes "2" and mblnChanged is set. "1" already matches the
    // new global value. Unclicked leaves "0" alone. An empty property counts as "2", so it stays
    // absent.
    const Case cases[] = {
        {"0", true, "2", true},     // differs from the new global 1: follows it again
        {"1", true, "1", false},    // already as the new global value
        {"0", false, "0", false},   // not clicked: left alone
        {"", true, "(none)", false},  // no property counts as "2"
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.taskLogMail);
        // Reset on every pass because the previous OK wrote both values.
        setDword("LogFileEmail", 0);
        setDword("LogFileEmailAlways", 1);
        subSetTaskProperty(QStringLiteral("LOGMAIL"), QString::fromLatin1(c.taskLogMail));
        mblnChanged = false;
        frmBackupOptions dialog;
        showNow(&dialog);
        auto* tabs = child<QTabWidget>(&dialog, "TabStrip");
        EXPECT_EQ(tabs->count(), 3);  // the expert tab is not shown
        dialog.selectTab(QStringLiteral("protokollierung"));
        // The "always" choice stays disabled until sending the log as mail is ticked.
        EXPECT_FALSE(child<QRadioButton>(&dialog, "optMailSendAlways")->isEnabled());
        if (c.clickMail) {
            click(&dialog, "chkProtokollAlsEmailSenden");
            EXPECT_TRUE(child<QRadioButton>(&dialog, "optMailSendAlways")->isEnabled());
            click(&dialog, "optMailSendAtError");
        }
        // Index 12 is stored as 12, as LogDeleteDays shows.
        child<QComboBox>(&dialog, "cmbDeleteLogDays")->setCurrentIndex(12);
        click(&dialog, "cmdOK");
        EXPECT_EQ(dialog.result(), QDialog::Accepted);
        // Ticking mail and then "at error" writes 1 and 0. Untouched, the seeded 0 and 1 remain.
        EXPECT_EQ(settingDword("LogFileEmail"), c.clickMail ? 1 : 0);
        EXPECT_EQ(settingDword("LogFileEmailAlways"), c.clickMail ? 0 : 1);
        EXPECT_EQ(settingDword("LogDeleteDays"), 12);
        EXPECT_EQ(property("LOGMAIL"), QString::fromLatin1(c.afterLogMail));
        EXPECT_EQ(mblnChanged, c.taskChanged);
    }
    // The hidden expert values went back as they were.
    EXPECT_EQ(settingText("FTVersioning"), QStringLiteral("*.doc ; *.odt"));
    EXPECT_EQ(settingDword("FTVersioningOn"), 1);
}

TEST_F(GlobalOptionsTest, EncryptionPasswordIsStoredScrambledNeverShownAndAMismatchKeepsTheDialogOpen)
{
    // The old password is checked after each OK: a refused OK must leave it, and an OK with
    // untouched boxes must keep the newest one.
    StoreScrambledPassword(QStringLiteral("FTPCRT"), QStringLiteral("alt-geheim"));
    frmBackupOptions dialog;
    showNow(&dialog);
    dialog.selectTab(QStringLiteral("encryption"));
    auto* first = child<QLineEdit>(&dialog, "txtCryptionPW1");
    // An empty box with a placeholder is expected, never the stored text.
    EXPECT_TRUE(first->text().isEmpty());  // never the stored password
    EXPECT_FALSE(first->placeholderText().isEmpty());
    type(&dialog, "txtCryptionPW1", QStringLiteral("neu-1"));
    type(&dialog, "txtCryptionPW2", QStringLiteral("neu-2"));
    dialog.selectTab(QStringLiteral("protokollierung"));
    // Changed on another tab, so the test can show that other values are already written when the
    // password check refuses.
    click(&dialog, "chkProtokollEachFile");
    click(&dialog, "cmdOK");
    // On a mismatch the dialog stays open, switches back to the encryption tab, shows exactly one
    // message and styles the first box.
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_EQ(dialog.currentTabKey(), QStringLiteral("encryption"));
    ASSERT_EQ(ui.calls.size(), 1u);
    EXPECT_TRUE(ui.calls[0].text.contains(QStringLiteral("Passwort-Bestätigung")));
    EXPECT_FALSE(first->styleSheet().isEmpty());  // marked red
    EXPECT_EQ(ReadScrambledPassword(QStringLiteral("FTPCRT")), QStringLiteral("alt-geheim"));
    EXPECT_EQ(settingDword("LoggingEachFile"), 1);  // written before the password check

    type(&dialog, "txtCryptionPW2", QStringLiteral("neu-1"));
    click(&dialog, "cmdOK");
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_EQ(ReadScrambledPassword(QStringLiteral("FTPCRT")), QStringLiteral("neu-1"));
    // The stored bytes exist but do not contain the plain text, so the value is held scrambled.
    const QByteArray raw = ReadBinary(glngSettingsRoot, SettingsKeyPath(kSettings), QStringLiteral("FTPCRT"));
    EXPECT_FALSE(raw.isEmpty());
    EXPECT_FALSE(raw.contains("neu-1"));

    frmBackupOptions again;  // untouched boxes keep the stored password
    showNow(&again);
    click(&again, "cmdOK");
    EXPECT_EQ(ReadScrambledPassword(QStringLiteral("FTPCRT")), QStringLiteral("neu-1"));
}

// Every case ticks authentication with user "backup" and then writes one bad text. The dialog must
// stay open, name the problem in lblProblem, style that field and write nothing.
TEST_F(GlobalOptionsTest, MailSettingsRefuseBadInputAtTheFieldAndStoreGoodInput)
{
    setText("LogFileEmailTo", QStringLiteral("alt@example.org"));
    struct Case {
        const char* field;
        QString text;
        const char* problem;  // a piece of the message; "" for accepted
    };
    // One bad address in a comma list refuses the whole field. Ports 0, 70000 and "abc" all get
    // the message naming 65535. A scheme or a space makes the host invalid. The empty txtUser
    // clears the user while authentication is ticked.
    const Case cases[] = {
        {"textTo", "kein-at", "keine gültige Email-Adresse"},
        {"textTo", "a@example.org, b example.org", "keine gültige Email-Adresse"},
        {"textFrom", "Backup <kaputt>", "keine gültige Email-Adresse"},
        {"txtSMTP", "mail.example.org:0", "65535"},
        {"txtSMTP", "mail.example.org:70000", "65535"},
        {"txtSMTP", "mail.example.org:abc", "65535"},
        {"txtSMTP", "http://mail.example.org", "nicht gültig"},
        {"txtSMTP", "mail example.org", "nicht gültig"},
        {"txtUser", "", "Benutzernamen"},  // authentication without a user
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.field) + " " + c.text.toStdString());
        frmEmailOptions dialog;
        showNow(&dialog);
        dialog.setExpanded(true);
        click(&dialog, "chkAuth");
        type(&dialog, "txtUser", QStringLiteral("backup"));
        type(&dialog, c.field, c.text);
        click(&dialog, "cmdOK");
        EXPECT_TRUE(dialog.isVisible());
        EXPECT_TRUE(child<QLabel>(&dialog, "lblProblem")->text().contains(QString::fromUtf8(c.problem)))
            << child<QLabel>(&dialog, "lblProblem")->text().toStdString();
        EXPECT_FALSE(child<QLineEdit>(&dialog, c.field)->styleSheet().isEmpty());
        EXPECT_EQ(settingText("LogFileEmailTo"), QStringLiteral("alt@example.org"));
        // SMTP was never seeded, so "(none)" proves that no refused OK wrote it.
        EXPECT_EQ(settingText("SMTP"), QStringLiteral("(none)"));
    }

    frmEmailOptions dialog;
    showNow(&dialog);
    dialog.setExpanded(true);
    // A quoted display name before the address is accepted in the sender field.
    type(&dialog, "textFrom", QStringLiteral("\"Tessaryn\" <backup@example.org>"));
    type(&dialog, "textTo", QStringLiteral("a@example.org, b@example.org"));
    type(&dialog, "txtSMTP", QStringLiteral("smtp.example.org:587"));
    click(&dialog, "chkAuth");
    type(&dialog, "txtUser", QStringLiteral("backup"));
    type(&dialog, "txtPassword", QStringLiteral("smtp-geheim"));
    click(&dialog, "chkSSL");
    click(&dialog, "cmdOK");
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_EQ(settingText("LogFileEmailTo"), QStringLiteral("a@example.org, b@example.org"));
    EXPECT_EQ(settingText("SMTP"), QStringLiteral("smtp.example.org:587"));
    EXPECT_EQ(settingDword("SMTPAuth"), 1);
    EXPECT_EQ(settingDword("SMTPSSL"), 1);
    EXPECT_EQ(ReadScrambledPassword(QStringLiteral("SMTPPW")), QStringLiteral("smtp-geheim"));
    EXPECT_FALSE(ReadBinary(glngSettingsRoot, SettingsKeyPath(kSettings), QStringLiteral("SMTPPW")).contains("smtp-geheim"));

    // Never shown; the password box is only read, to see that it starts empty with a placeholder.
    frmEmailOptions again;
    again.setExpanded(true);
    EXPECT_TRUE(child<QLineEdit>(&again, "txtPassword")->text().isEmpty());
    EXPECT_FALSE(child<QLineEdit>(&again, "txtPassword")->placeholderText().isEmpty());
}

TEST_F(GlobalOptionsTest, TestMailIsSentAsAJobAndCanBeCancelledWhileTheServerIsSilent)
{
    SmtpTestServer server;
    ASSERT_TRUE(server.started()) << server.error().toStdString();
    {
        frmEmailOptions dialog;
        showNow(&dialog);
        dialog.setExpanded(true);
        type(&dialog, "textFrom", QStringLiteral("backup@example.org"));
        type(&dialog, "textTo", QStringLiteral("admin@example.org"));
        type(&dialog, "txtSMTP", server.address());
        // testFinished carries an error text (empty on success) and, as read below, a cancelled
        // flag as its second argument.
        QSignalSpy finished(&dialog, &frmEmailOptions::testFinished);
        click(&dialog, "cmdTestMail");
        EXPECT_TRUE(dialog.testRunning());
        EXPECT_TRUE(child<QProgressBar>(&dialog, "prgTest")->isVisible());
        // Up to 20 s for the job; the spy's wait runs the event loop meanwhile.
        ASSERT_TRUE(finished.wait(20000));
        EXPECT_EQ(finished.at(0).at(0).toString(), QString());
        EXPECT_FALSE(child<QProgressBar>(&dialog, "prgTest")->isVisible());
        // Exactly one message arrived, with the envelope recipient from textTo.
        const auto got = server.messages();
        ASSERT_EQ(got.size(), 1);
        EXPECT_EQ(got[0].envelopeTo, QStringList{QStringLiteral("admin@example.org")});
        // Testing stores nothing.
        EXPECT_EQ(settingText("SMTP"), QStringLiteral("(none)"));
    }
    // A server that takes the connection and never answers: the window
    // stays responsive and the test ends when cancelled.
    QTcpServer silent;
    // It accepts connections but never sends an SMTP greeting.
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost));
    frmEmailOptions dialog;
    showNow(&dialog);
    dialog.setExpanded(true);
    type(&dialog, "textTo", QStringLiteral("admin@example.org"));
    type(&dialog, "txtSMTP", QStringLiteral("127.0.0.1:%1").arg(silent.serverPort()));
    QSignalSpy finished(&dialog, &frmEmailOptions::testFinished);
    click(&dialog, "cmdTestMail");
    // The spy's wait keeps the event loop running, so a timeout here means the job is still
    // waiting, not that the window is blocked.
    EXPECT_FALSE(finished.wait(1500));  // still waiting for the greeting, the window keeps working
    EXPECT_TRUE(child<QPushButton>(&dialog, "cmdCancelTest")->isVisible());
    click(&dialog, "cmdCancelTest");
    ASSERT_TRUE(finished.wait(5000));
    // The second argument is true for a cancelled test.
    EXPECT_TRUE(finished.at(0).at(1).toBool());
    EXPECT_FALSE(dialog.testRunning());
}
