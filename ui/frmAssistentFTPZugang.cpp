/*
 * Edits the FTP login in the settings as a small wizard. Step 1 picks between opening a hosted
 * account and entering a login; step 2 only links to the account page and closes, and step 3 holds
 * the login. On "Fertigstellen", finish cleans up and checks the input, then startTest runs the
 * login check on a SetupCheck. testFinished then stores the login, reruns the test with a newly
 * trusted certificate, or asks whether to keep the login anyway. store and reject set lblOK_,
 * which ShowFtpAccountWizard reads after exec, and isTesting blocks navigation while a check runs.
 */
#include "ui/frmAssistentFTPZugang.h"
#include "ui_frmAssistentFTPZugang.h"

#include "core/AppState.h"
#include "core/Messages.h"
#include "core/Registry.h"
#include "core/Scramble.h"
#include "core/SettingsTable.h"
#include "core/Translate.h"
#include "core/widgets/TranslateForm.h"
#include "remote/SetupChecks.h"
#include "remote/WebsiteSetup.h"

#include <QDesktopServices>
#include <QEvent>
#include <QFont>
#include <QIcon>
#include <QStyle>
#include <QUrl>

namespace {
// The settings section that this file reads from and writes to.
const QString kSettings = QStringLiteral("Settings");

// Writes under the settings root, in the key path of the Settings section.
void writeText(const QString& name, const QString& value)
{
    WriteText(glngSettingsRoot, SettingsKeyPath(kSettings), name, value);
}
void writeNumber(const QString& name, long value)
{
    WriteDword(glngSettingsRoot, SettingsKeyPath(kSettings), name, value);
}
}  // namespace

frmAssistentFTPZugang::frmAssistentFTPZugang(QWidget* parent)
    : QDialog(parent), ui(std::make_unique<Ui::frmAssistentFTPZugang>())
{
    ui->setupUi(this);
    QFont title = ui->lblTitle->font();
    title.setBold(true);
    // The title font is 1.3 times the form's size, e.g. 9 pt becomes 11.7 pt.
    title.setPointSizeF(title.pointSizeF() * 1.3);
    ui->lblTitle->setFont(title);
    ui->imgBand->setPixmap(QIcon::fromTheme(QStringLiteral("network-server"),
                                            style()->standardIcon(QStyle::SP_DriveNetIcon))
                               .pixmap(80, 80));
    TranslateForm(this);
    ui->fraBusy->hide();
    ui->lblError->hide();

    // The page where a hosted account is opened; without one, only an own
    // server can be chosen.
    const QString accountUrl = SettingText(kSettings, QStringLiteral("AccountUrl")).trimmed();
    // With no account page configured, step 2 cannot be reached, because Next on step 1 then
    // always leads to step 3.
    if (accountUrl.isEmpty()) {
        ui->optStep1NeuesEroeffnen->setEnabled(false);
        ui->optStep1BestehendesVerwenden->setChecked(true);
    } else {
        // The URL is HTML-escaped for both the href and the visible text; the click is opened by
        // the linkActivated handler below.
        ui->txtStep2WebPage->setText(QStringLiteral("<a href=\"%1\">%1</a>").arg(accountUrl.toHtmlEscaped()));
    }
    connect(ui->txtStep2WebPage, &QLabel::linkActivated, this,
            [](const QString& link) { QDesktopServices::openUrl(QUrl(link)); });
    // Needed for the double click handled in eventFilter.
    ui->optStep1NeuesEroeffnen->installEventFilter(this);
    ui->optStep1BestehendesVerwenden->installEventFilter(this);

    // Step 3 from the settings. The stored password is never shown: the
    // field says that one is set, and stays empty unless a new one is typed.
    ui->txtStep3HostName->setText(SettingText(kSettings, QStringLiteral("IPNr")));
    ui->txtStep3BenutzerName->setText(SettingText(kSettings, QStringLiteral("UN")));
    ui->chkPassiveMode->setChecked(SettingDword(kSettings, QStringLiteral("PassiveFTP")) != 0);
    ui->txtRemoteDirectory->setText(SettingText(kSettings, QStringLiteral("REMOTEDIRECTORY")));
    // Only records whether a password exists; startTest and store use this flag to decide whether
    // an empty field means "keep the stored one".
    passwordStored_ = !ReadScrambledPassword(QStringLiteral("LOCAL")).isEmpty();
    if (passwordStored_)
        ui->txtStep3Passwort->setPlaceholderText(fctTranslate(QStringLiteral("(gespeichert)")));
    ui->chkFTPDateienVerschluesseln->setChecked(SettingDword(kSettings, QStringLiteral("EncryptFilesToFTP")) != 0);
    ui->chkSecureConnectionSSL->setChecked(SettingDword(kSettings, QStringLiteral("FTPSAuth")) != 0);
    refreshCryptoPassword();
    // Cleared after loading, so the flag marks only a user click on the SSL box. store writes
    // FTPSAuth only then; otherwise any stored non-zero value stays as it was.
    secureChanged_ = false;

    connect(ui->chkSecureConnectionSSL, &QCheckBox::clicked, this, [this] { secureChanged_ = true; });
    // Host and user name decide whether Next is enabled on step 3, so each edit re-runs
    // subArrangeStep.
    connect(ui->txtStep3HostName, &QLineEdit::textChanged, this, &frmAssistentFTPZugang::subArrangeStep);
    connect(ui->txtStep3BenutzerName, &QLineEdit::textChanged, this, &frmAssistentFTPZugang::subArrangeStep);
    connect(ui->chkFTPDateienVerschluesseln, &QCheckBox::toggled, this, &frmAssistentFTPZugang::subArrangeStep);
    connect(ui->cmdNext, &QPushButton::clicked, this, &frmAssistentFTPZugang::next);
    connect(ui->cmdBack, &QPushButton::clicked, this, &frmAssistentFTPZugang::back);
    connect(ui->cmdCancel, &QPushButton::clicked, this, &frmAssistentFTPZugang::reject);
    connect(ui->cmdCancelTest, &QPushButton::clicked, this, [this] {
        if (test_)
            test_->cancel();
    });
    // After the password dialog, the placeholder is refreshed to show whether a password is now
    // set.
    connect(ui->cmdChangeCryptoPassword, &QPushButton::clicked, this, [this] {
        CurrentInteraction().encryptionPasswordNeeded();
        refreshCryptoPassword();
    });
    SubShowStep(1);
}

frmAssistentFTPZugang::~frmAssistentFTPZugang() = default;

bool frmAssistentFTPZugang::isTesting() const
{
    return test_ && test_->isRunning();
}

void frmAssistentFTPZugang::refreshCryptoPassword()
{
    // Shown as set or not, never in clear.
    const bool set = !ReadScrambledPassword(QStringLiteral("FTPCRT")).isEmpty();
    // The field is emptied each time, so a typed value never stays after a refresh.
    ui->txtStep3CryptionPW1->clear();
    ui->txtStep3CryptionPW1->setPlaceholderText(set ? fctTranslate(QStringLiteral("(gespeichert)"))
                                                    : fctTranslate(QStringLiteral("(nicht gesetzt)")));
}

bool frmAssistentFTPZugang::eventFilter(QObject* watched, QEvent* event)
{
    // A double click on either option acts as ">> Weiter".
    if (event->type() == QEvent::MouseButtonDblClick
        && (watched == ui->optStep1NeuesEroeffnen || watched == ui->optStep1BestehendesVerwenden)) {
        // The option is checked first so that next() reads the double-clicked choice; returning
        // true consumes the event.
        static_cast<QRadioButton*>(watched)->setChecked(true);
        next();
        return true;
    }
    return QDialog::eventFilter(watched, event);
}

void frmAssistentFTPZugang::SubShowStep(int step)
{
    step_ = step;
    // Steps are numbered 1 to 3, while the stack and kTitles count from 0, so step 3 is index 2.
    ui->stkSteps->setCurrentIndex(step - 1);
    static const char* const kTitles[] = {QV_TEXT("Online-Sicherung einrichten"), QV_TEXT("Ein neues Konto eröffnen"),
                                          QV_TEXT("Login-Daten eingeben")};
    ui->lblTitle->setText(fctTranslate(QString::fromUtf8(kTitles[step - 1])));
    ui->lblError->hide();
    switch (step) {
    case 1:
        ui->cmdNext->setText(fctTranslate(QStringLiteral(">> &Weiter")));
        break;
    case 2:
        ui->cmdNext->setText(fctTranslate(QStringLiteral("&Schliessen")));
        break;
    default:
        ui->cmdNext->setText(fctTranslate(QStringLiteral("&Fertigstellen")));
        ui->txtStep3HostName->setFocus();
        break;
    }
    subArrangeStep();
}

void frmAssistentFTPZugang::subArrangeStep()
{
    const bool busy = isTesting();
    // Back and Next are both locked while a test runs, so neither can start a second test or move
    // away.
    ui->cmdBack->setEnabled(step_ != 1 && !busy);
    bool nextEnabled = !busy;
    // The password is not required, because an empty field can stand for the stored one.
    if (step_ == 3)
        nextEnabled = nextEnabled && !ui->txtStep3HostName->text().trimmed().isEmpty()
                      && !ui->txtStep3BenutzerName->text().trimmed().isEmpty();
    ui->cmdNext->setEnabled(nextEnabled);
    // The encryption password row is shown only while file encryption is ticked.
    ui->fraCryptoPassword->setVisible(ui->chkFTPDateienVerschluesseln->isChecked());
}

void frmAssistentFTPZugang::next()
{
    // Guards paths that bypass the disabled button, such as a double click on an option.
    if (isTesting())
        return;
    switch (step_) {
    case 1:
        SubShowStep(ui->optStep1NeuesEroeffnen->isChecked() ? 2 : 3);
        break;
    case 2:
        reject();  // the account is opened on the web page; nothing is stored
        break;
    default:
        finish();
        break;
    }
}

void frmAssistentFTPZugang::back()
{
    // Both step 2 and step 3 go back to step 1.
    if (step_ != 1 && !isTesting())
        SubShowStep(1);
}

void frmAssistentFTPZugang::showError(const QString& text, QWidget* field)
{
    // An empty text hides the error line, which is how finish clears it.
    ui->lblError->setText(text);
    ui->lblError->setVisible(!text.isEmpty());
    if (field)
        field->setFocus();
}

void frmAssistentFTPZugang::finish()
{
    showError({}, nullptr);
    // Without encryption, only an explicit Yes goes on; the default button is No.
    if (!ui->chkFTPDateienVerschluesseln->isChecked()
        && CurrentInteraction().messageBox(
               fctTranslate(QStringLiteral("Warnung! Wenn Sie Daten unverschlüsselt auf dem Server ablegen, könnte ein "
                                           "Fremder auf Ihre Daten zugreifen. Die Übertragung erfolgt dann ebenfalls "
                                           "unverschlüsselt. Möchten Sie wirklich fortfahren?")),
               Msg::YesNo | Msg::Exclamation, fctTranslate(QStringLiteral("Datenschutzwarnung")), Msg::No)
               != Msg::Yes) {
        ui->chkFTPDateienVerschluesseln->setFocus();
        return;
    }
    // What users paste: an address instead of a host, Windows separators.
    QString host = ui->txtStep3HostName->text().trimmed();
    if (host.startsWith(QLatin1String("ftp://"), Qt::CaseInsensitive))
        host = host.mid(6);
    if (host.endsWith(QLatin1Char('/')))
        host.chop(1);
    // Written back so that the user sees the cleaned value and startTest reads it from the field.
    ui->txtStep3HostName->setText(host);
    QString directory = ui->txtRemoteDirectory->text().trimmed();
    // "daten\\neu" becomes "daten/neu".
    directory.replace(QLatin1Char('\\'), QLatin1Char('/'));
    ui->txtRemoteDirectory->setText(directory);
    QString why;
    // IsValidHostPort fills why with the text shown in the error line.
    if (!IsValidHostPort(host, &why)) {
        showError(why, ui->txtStep3HostName);
        return;
    }
    // A control character in either the directory or the user name is rejected; focus goes to the
    // directory field in both cases.
    for (const QChar c : directory + ui->txtStep3BenutzerName->text())
        if (c.category() == QChar::Other_Control) {
            showError(fctTranslate(QStringLiteral("Das Initialverzeichnis oder der Benutzername enthält unzulässige "
                                                  "Zeichen.")),
                      ui->txtRemoteDirectory);
            return;
        }
    startTest();
}

void frmAssistentFTPZugang::startTest()
{
    // These copies are what store writes later, so the saved values match the values tested.
    testedHost_ = ui->txtStep3HostName->text().trimmed();
    testedDirectory_ = ui->txtRemoteDirectory->text();
    testedPassword_ = ui->txtStep3Passwort->text();
    FtpLoginCheck check;
    check.host = testedHost_;
    check.user = ui->txtStep3BenutzerName->text().trimmed();
    // An empty field with a stored password tests the stored one; otherwise the typed text is
    // used, even if it is empty.
    check.password = testedPassword_.isEmpty() && passwordStored_ ? ReadScrambledPassword(QStringLiteral("LOCAL"))
                                                                   : testedPassword_;
    check.directory = testedDirectory_;
    check.passive = ui->chkPassiveMode->isChecked();
    // The box as ticked: a secured connection is tested secured.
    check.secure = ui->chkSecureConnectionSSL->isChecked();
    // A fingerprint accepted during this session takes precedence over the one in the settings.
    check.trustedFingerprint = !trustedNow_.isEmpty()
                                   ? trustedNow_
                                   : SettingText(kSettings, QStringLiteral("FTPSCertificate")).trimmed().toLatin1();
    // One SetupCheck is created when first needed and then reused, so finished is connected only
    // once.
    if (!test_) {
        test_ = new SetupCheck(this);
        connect(test_, &SetupCheck::finished, this, &frmAssistentFTPZugang::testFinished);
    }
    // check is captured by value; control is the handle through which cmdCancelTest and reject
    // cancel the check.
    test_->start([check](SetupCheckControl& control) { return TestFtpLogin(check, control); });
    // setBusy runs subArrangeStep, which reads isTesting to lock the buttons.
    setBusy(true);
}

void frmAssistentFTPZugang::setBusy(bool busy)
{
    ui->lblBusy->setText(fctTranslate(QStringLiteral("Verbindung wird getestet...")));
    ui->fraBusy->setVisible(busy);
    // The step pages are disabled, so the tested fields cannot change during the check.
    ui->stkSteps->setEnabled(!busy);
    if (busy)
        ui->cmdCancelTest->setFocus();
    subArrangeStep();
    if (busy)
        setCursor(Qt::BusyCursor);
    else
        unsetCursor();
}

void frmAssistentFTPZugang::testFinished()
{
    // The form is unlocked before any message box or error is shown.
    setBusy(false);
    const SetupCheckResult& r = test_->result();
    Interaction& ask = CurrentInteraction();
    switch (r.status) {
    case SetupCheckStatus::Ok:
        // The directory reported by the check is stored, and it may differ from the one typed.
        store(r.directory);
        return;
    case SetupCheckStatus::Cancelled:
        showError(fctTranslate(QStringLiteral("Der Test wurde abgebrochen.")), ui->txtStep3HostName);
        return;
    case SetupCheckStatus::UntrustedCertificate: {
        QString host;
        // Only the host before the first colon is shown in the trust prompt, e.g. "myhost:2121"
        // becomes "myhost".
        host = testedHost_.section(QLatin1Char(':'), 0, 0);
        // If the user accepts, the fingerprint is kept in trustedNow_ and the test runs again;
        // store saves it later as FTPSCertificate.
        if (!r.fingerprint.isEmpty()
            && ask.trustCertificate(host, QString::fromLatin1(r.fingerprint), r.subject)) {
            trustedNow_ = r.fingerprint;
            startTest();
            return;
        }
        showError(r.text, ui->chkSecureConnectionSSL);
        return;
    }
    case SetupCheckStatus::DirectoryMissing:
        // With Yes, the typed directory is stored even though it does not exist yet.
        if (ask.messageBox(fctTranslate(QStringLiteral("Das Verzeichnis '%1' ist auf dem Remote-Server nicht vorhanden. "
                                                       "Möchten Sie das Login trotzdem verwenden? Wenn Sie 'Ja' wählen, "
                                                       "wird das Verzeichnis beim Ausführen der Sicherung erstellt."),
                                        {testedDirectory_}),
                           Msg::YesNo | Msg::Critical, {}, Msg::No)
            == Msg::Yes)
            store(testedDirectory_);
        else
            showError(r.text, ui->txtRemoteDirectory);
        return;
    default:
        // Any other failure can still be kept with Yes; on No, a refused login puts focus on the
        // password and other failures on the host.
        if (ask.messageBox(r.text + QStringLiteral("\n\n")
                               + fctTranslate(QStringLiteral("Auf den Server kann derzeit mit diesen Login-Informationen "
                                                             "nicht zugegriffen werden. Möchten Sie das Login trotzdem "
                                                             "verwenden?")),
                           Msg::YesNo | Msg::Critical, {}, Msg::No)
            == Msg::Yes)
            store(testedDirectory_);
        else
            showError(r.text, r.status == SetupCheckStatus::LoginRefused ? ui->txtStep3Passwort : ui->txtStep3HostName);
        return;
    }
}

void frmAssistentFTPZugang::store(const QString& directory)
{
    ui->txtRemoteDirectory->setText(directory);
    writeText(QStringLiteral("IPNr"), testedHost_);
    writeText(QStringLiteral("UN"), ui->txtStep3BenutzerName->text().trimmed());
    writeText(QStringLiteral("REMOTEDIRECTORY"), directory);
    writeNumber(QStringLiteral("PassiveFTP"), ui->chkPassiveMode->isChecked() ? 1 : 0);
    // A password typed replaces the stored one; an empty field keeps it.
    if (!testedPassword_.isEmpty() || !passwordStored_)
        StoreScrambledPassword(QStringLiteral("LOCAL"), testedPassword_);
    writeNumber(QStringLiteral("EncryptFilesToFTP"), ui->chkFTPDateienVerschluesseln->isChecked() ? 1 : 0);
    if (secureChanged_)
        writeNumber(QStringLiteral("FTPSAuth"), ui->chkSecureConnectionSSL->isChecked() ? 8 : 0);
    if (!trustedNow_.isEmpty())
        writeText(QStringLiteral("FTPSCertificate"), QString::fromLatin1(trustedNow_));
    // "OK" is the only value that makes ShowFtpAccountWizard return true.
    lblOK_ = QStringLiteral("OK");
    accept();
}

void frmAssistentFTPZugang::reject()
{
    // A test still running is cancelled; its thread ends on its own.
    if (test_)
        test_->cancel();
    lblOK_ = QStringLiteral("CANCEL");
    QDialog::reject();
}

// Runs the wizard modally and returns true only when store saved the login.
bool ShowFtpAccountWizard(QWidget* parent)
{
    frmAssistentFTPZugang wizard(parent);
    wizard.exec();
    return wizard.lblOK() == QLatin1String("OK");
}
