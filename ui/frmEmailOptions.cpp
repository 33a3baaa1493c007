/*
 * Edits the settings of the protocol mail and sends test mails. load puts the stored recipients
 * into both the simple address box and the extended recipient box, and setExpanded copies between
 * them when the view switches, so the visible box holds the current recipients. checkFields
 * validates the visible fields in a fixed order; save and startTest both call it first. A test
 * runs as a MailTestJob held in job_: endTest releases it, and reject and the destructor stop one
 * still running.
 */
#include "ui/frmEmailOptions.h"
#include "ui_frmEmailOptions.h"

#include "core/AppState.h"
#include "core/Registry.h"
#include "core/Scramble.h"
#include "core/SettingsTable.h"
#include "core/Translate.h"
#include "core/widgets/TranslateForm.h"
#include "notify/Mail.h"
#include "storage/TaskDocument.h"
#include "storage/TaskOptions.h"

namespace {

const QString kSettings = QStringLiteral("Settings");
// Name of the value holding the scrambled SMTP password.
const QString kPasswordValue = QStringLiteral("SMTPPW");

void writeText(const char* name, const QString& value)
{
    WriteText(glngSettingsRoot, SettingsKeyPath(kSettings), QString::fromLatin1(name), value);
}
void writeDword(const char* name, long value)
{
    WriteDword(glngSettingsRoot, SettingsKeyPath(kSettings), QString::fromLatin1(name), value);
}

void markRed(QLineEdit* box, bool red)
{
    box->setStyleSheet(red ? QStringLiteral("QLineEdit { background: #ffb0b0; }") : QString());
}

}  // namespace

frmEmailOptions::frmEmailOptions(QWidget* parent) : QDialog(parent), ui_(new Ui::frmEmailOptions)
{
    ui_->setupUi(this);
    // The charset list is filled before load, which selects its entry by the stored index.
    for (int i = 0; i < kMailCharsetCount; ++i)
        ui_->lstCharset->addItem(QString::fromLatin1(MailCharsets()[i].shown));
    TranslateForm(this);
    load();
    connect(ui_->chkAuth, &QCheckBox::toggled, this, &frmEmailOptions::updateAuth);
    // Typing in either recipient box marks the recipient as changed, which lets save clear a
    // differing task recipient.
    for (QLineEdit* box : {ui_->txtEmail, ui_->textTo})
        connect(box, &QLineEdit::textEdited, this, [this] { recipientChanged_ = true; });
    connect(ui_->txtPassword, &QLineEdit::textEdited, this, [this] { passwordEdited_ = true; });
    connect(ui_->cmdExtended, &QPushButton::clicked, this, [this] { setExpanded(!expanded_); });
    connect(ui_->cmdTestMail, &QPushButton::clicked, this, &frmEmailOptions::startTest);
    // Cancelling only asks the running job to stop; without a job the button does nothing.
    connect(ui_->cmdCancelTest, &QPushButton::clicked, this, [this] {
        if (job_)
            job_->cancel();
    });
    connect(ui_->cmdOK, &QPushButton::clicked, this, [this] {
        if (save())
            accept();
    });
    connect(ui_->cmdCancel, &QPushButton::clicked, this, &frmEmailOptions::reject);
}

frmEmailOptions::~frmEmailOptions()
{
    delete job_;  // cancels a test still under way and waits for its thread
    delete ui_;
}

void frmEmailOptions::load()
{
    const MailSettings m = MailSettings::load();
    ui_->textFrom->setText(m.from);
    ui_->textTo->setText(m.to);
    // Both recipient boxes get the same stored value, so either view starts in step.
    ui_->txtEmail->setText(m.to);
    ui_->txtSMTP->setText(m.server);
    ui_->txtUser->setText(m.user);
    // The stored password is never shown: the field says that one is set.
    ui_->txtPassword->clear();
    ui_->txtPassword->setPlaceholderText(m.password.isEmpty() ? QString()
                                                              : fctTranslate(QStringLiteral("(Passwort gespeichert)")));
    ui_->chkAuth->setChecked(m.auth);
    ui_->chkSSL->setChecked(m.ssl);
    ui_->lstCharset->setCurrentIndex(m.encoding);
    updateAuth();
    // The flags are cleared after the fields are set, so save later reacts only to what the user
    // typed.
    recipientChanged_ = false;
    passwordEdited_ = false;
    ui_->lblProblem->clear();
    // When the extended view was open, as on reject, this copies textTo into txtEmail before the
    // simple view is shown.
    setExpanded(false);
}

void frmEmailOptions::updateAuth()
{
    const bool on = ui_->chkAuth->isChecked();
    for (QWidget* w : {static_cast<QWidget*>(ui_->txtUser), static_cast<QWidget*>(ui_->txtPassword),
                       static_cast<QWidget*>(ui_->lblUser), static_cast<QWidget*>(ui_->lblPassword)})
        w->setEnabled(on);
}

// Copies only when the view really changes: opening the extended view puts the simple address into
// textTo and into an empty sender, so "a@x" with no sender gives textTo "a@x" and textFrom "a@x";
// closing it copies textTo back into txtEmail.
void frmEmailOptions::setExpanded(bool expanded)
{
    if (expanded && !expanded_) {
        ui_->textTo->setText(ui_->txtEmail->text());
        if (ui_->textFrom->text().trimmed().isEmpty())
            ui_->textFrom->setText(ui_->txtEmail->text());
    } else if (!expanded && expanded_) {
        ui_->txtEmail->setText(ui_->textTo->text());
    }
    expanded_ = expanded;
    ui_->fraSimple->setVisible(!expanded);
    ui_->fraExtended->setVisible(expanded);
    ui_->cmdExtended->setText(expanded ? QStringLiteral("<<< ") + fctTranslate(QStringLiteral("&Erweitert"))
                                       : fctTranslate(QStringLiteral("&Erweitert")) + QStringLiteral(" >>>"));
}

// Checks in this order and stops at the first problem: each recipient of the visible box, the
// sender (extended view only, and only when filled), the server, and a user name when log-in is
// on; old marks are cleared first so only the current problem stays red.
QString frmEmailOptions::checkFields()
{
    for (QLineEdit* box : {ui_->txtEmail, ui_->textTo, ui_->textFrom, ui_->txtSMTP, ui_->txtUser})
        markRed(box, false);
    auto refuse = [this](QLineEdit* box, const QString& why) {
        markRed(box, true);
        box->setFocus();
        ui_->lblProblem->setText(why);
        return why;
    };
    QLineEdit* recipientBox = expanded_ ? ui_->textTo : ui_->txtEmail;
    for (const QString& r : SplitRecipients(recipientBox->text())) {
        const QString why = MailAddressProblem(RecipientAddress(r));
        if (!why.isEmpty())
            return refuse(recipientBox, why);
    }
    if (expanded_) {
        const QString from = ui_->textFrom->text().trimmed();
        if (!from.isEmpty()) {
            const QString why = MailAddressProblem(SplitSender(from).address);
            if (!why.isEmpty())
                return refuse(ui_->textFrom, why);
        }
    }
    const QString serverWhy = MailServerProblem(ui_->txtSMTP->text());
    if (!serverWhy.isEmpty())
        return refuse(ui_->txtSMTP, serverWhy);
    if (ui_->chkAuth->isChecked() && ui_->txtUser->text().trimmed().isEmpty())
        return refuse(ui_->txtUser, fctTranslate(QStringLiteral("Bitte geben Sie einen Benutzernamen an.")));
    ui_->lblProblem->clear();
    return {};
}

bool frmEmailOptions::save()
{
    // In the simple view the extended fields are filled from the one address, so what is stored
    // always comes from textTo and textFrom.
    if (!expanded_) {
        ui_->textTo->setText(ui_->txtEmail->text());
        if (ui_->textFrom->text().trimmed().isEmpty())
            ui_->textFrom->setText(ui_->txtEmail->text());
    }
    if (!checkFields().isEmpty())
        return false;
    const QString to = ui_->textTo->text().trimmed();
    writeText("LogFileEmailFrom", ui_->textFrom->text().trimmed());
    writeText("LogFileEmailTo", to);
    if (recipientChanged_) {
        // A task recipient that differs from the new one gives way to it.
        fctGetTaskProperty(QLatin1String(TaskProperty::LOGMAIL), {});  // to the property row
        cRecordset& table = TaskTable();
        const QString column = QString::fromLatin1(TaskColumn::sOption2);
        // The column is cleared only when the table is on a row, has the column and that row is
        // the property row, and only when the task recipient is set and differs from the new one.
        if (!table.Bof() && !table.Eof() && table.Column(column)
            && table.Fields(QString::fromLatin1(TaskColumn::IdBackup)).toInt() == kPropertyRowId) {
            const QString taskRecipient = table.Fields(column).toString();
            if (!taskRecipient.isEmpty() && taskRecipient != to) {
                table.SetField(column, QString());
                mblnChanged = true;
            }
        }
    }
    writeText("SMTP", ui_->txtSMTP->text().trimmed());
    writeText("SMTPUser", ui_->txtUser->text());
    // An untouched or empty password field keeps the stored password.
    if (passwordEdited_ && !ui_->txtPassword->text().isEmpty())
        StoreScrambledPassword(kPasswordValue, ui_->txtPassword->text());
    writeDword("MailEncoding", ui_->lstCharset->currentIndex());
    writeDword("SMTPAuth", ui_->chkAuth->isChecked() ? 1 : 0);
    writeDword("SMTPSSL", ui_->chkSSL->isChecked() ? 1 : 0);
    recipientChanged_ = passwordEdited_ = false;
    return true;
}

void frmEmailOptions::startTest()
{
    // Only one test runs at a time.
    if (job_)
        return;
    ui_->lblTestResult->clear();
    if (!checkFields().isEmpty())
        return;
    MailSettings m;
    m.to = (expanded_ ? ui_->textTo : ui_->txtEmail)->text().trimmed();
    // An empty recipient is refused here: the box is marked and the reason shown, but the focus
    // stays where it is.
    if (m.to.isEmpty()) {
        markRed(expanded_ ? ui_->textTo : ui_->txtEmail, true);
        ui_->lblProblem->setText(fctTranslate(QStringLiteral("Es ist keine Email-Adresse angegeben.")));
        return;
    }
    // In the simple view, or with an empty sender, the stored sender is used.
    m.from = expanded_ ? ui_->textFrom->text().trimmed() : QString();
    if (m.from.isEmpty())
        m.from = MailSettings::load().from;
    m.server = ui_->txtSMTP->text().trimmed();
    m.user = ui_->txtUser->text();
    // The test uses a newly typed password even before it is saved, and otherwise the stored one.
    m.password = passwordEdited_ ? ui_->txtPassword->text() : ReadScrambledPassword(kPasswordValue);
    m.auth = ui_->chkAuth->isChecked();
    m.ssl = ui_->chkSSL->isChecked();
    m.encoding = ui_->lstCharset->currentIndex();
    job_ = new MailTestJob(m, fctTranslate(QStringLiteral("%Productname%: Test-Email")),
                           fctTranslate(QStringLiteral("Diese Email wurde zum Test der Email-Optionen gesendet.")));
    connect(job_, &MailTestJob::finished, this, &frmEmailOptions::endTest);
    // While the job runs the test button is off and the progress bar and cancel button are shown;
    // endTest reverses all three.
    ui_->cmdTestMail->setEnabled(false);
    ui_->prgTest->setVisible(true);
    ui_->cmdCancelTest->setVisible(true);
    ui_->lblTestResult->setText(fctTranslate(QStringLiteral("Test-Email wird gesendet...")));
    job_->start();
}

void frmEmailOptions::endTest(const QString& why, bool cancelled)
{
    // deleteLater, since endTest runs from the job's own finished signal; job_ is cleared at once
    // so a new test can start.
    job_->deleteLater();
    job_ = nullptr;
    ui_->cmdTestMail->setEnabled(true);
    ui_->prgTest->setVisible(false);
    ui_->cmdCancelTest->setVisible(false);
    if (cancelled)
        ui_->lblTestResult->setText(fctTranslate(QStringLiteral("Der Test wurde abgebrochen.")));
    else if (why.isEmpty())
        ui_->lblTestResult->setText(fctTranslate(QStringLiteral("Die Test-Email wurde gesendet.")));
    else
        ui_->lblTestResult->setText(fctTranslate(QStringLiteral("Die Test-Email wurde nicht gesendet: %1"), {why}));
    // Emitted after the result text is set, so receivers see the dialog in its final state.
    Q_EMIT testFinished(why, cancelled);
}

void frmEmailOptions::reject()
{
    // A running test is asked to stop before the fields are reloaded and the dialog closes.
    if (job_)
        job_->cancel();
    load();  // the fields show what is stored again
    QDialog::reject();
}

void ShowEmailOptions(QWidget* parent, bool extended)
{
    frmEmailOptions dialog(parent);
    // The constructor left the simple view; asking for the extended one copies the address over as
    // setExpanded does.
    dialog.setExpanded(extended);
    dialog.exec();
}
