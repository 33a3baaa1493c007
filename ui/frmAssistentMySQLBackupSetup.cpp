/*
 * A multi-step wizard that collects what a website element backs up, its FTP and database log-ins
 * and its address, and hands the result back as an option string. Steps 5, 10, 20 and 30 map to
 * four pages. next() first checks the fields of the steps done so far. It then runs a SetupCheck
 * job: the FTP log-in on leaving step 10, and, when the database is chosen, a PHP check chained to
 * a database check on finishing. checkFinished() reads checkKind_ to decide whether to move on,
 * start the next check or finish. While a check runs, isChecking() gates every button.
 */
#include "ui/frmAssistentMySQLBackupSetup.h"
#include "ui_frmAssistentMySQLBackupSetup.h"

#include "core/Messages.h"
#include "core/Translate.h"
#include "core/widgets/TranslateForm.h"
#include "remote/SetupChecks.h"
#include "remote/WebsiteSetup.h"

#include <QFont>
#include <QIcon>
#include <QStyle>

namespace {
// Steps and their pages.
int pageOf(int step)
{
    // Steps 5, 10 and 20 go to pages 0 to 2, and any other step (only 30 is used) goes to page 3.
    // kTitles in SubShowStep is indexed by the same page number, so its four entries must stay in
    // this order.
    switch (step) {
    case 5: return 0;
    case 10: return 1;
    case 20: return 2;
    default: return 3;
    }
}
}  // namespace

frmAssistentMySQLBackupSetup::frmAssistentMySQLBackupSetup(QWidget* parent)
    : QDialog(parent), ui(std::make_unique<Ui::frmAssistentMySQLBackupSetup>())
{
    ui->setupUi(this);
    QFont title = ui->lblTitle->font();
    title.setBold(true);
    // The title font is 1.3 times the form's font, for example 10 pt becomes 13 pt.
    title.setPointSizeF(title.pointSizeF() * 1.3);
    ui->lblTitle->setFont(title);
    ui->imgBand->setPixmap(QIcon::fromTheme(QStringLiteral("applications-internet"),
                                            style()->standardIcon(QStyle::SP_DriveNetIcon))
                               .pixmap(80, 80));
    TranslateForm(this);
    // The busy frame and the error label stay hidden until setBusy() or showError() shows them.
    ui->fraBusy->hide();
    ui->lblError->hide();
    // The results of the checks show once there is one.
    ui->lblFtpResult->hide();
    ui->lblSiteResult->hide();
    ui->txtFTPServername->setPlaceholderText(QStringLiteral("ftp.example.org"));
    ui->txtFTPInitialDirectory->setCurrentText(QString());
    ui->cmbDataBaseServer->setCurrentText(QStringLiteral("localhost"));
    ui->txtURL->setPlaceholderText(QStringLiteral("https://www.example.org/"));

    connect(ui->chkWebsite, &QCheckBox::toggled, this, &frmAssistentMySQLBackupSetup::subArrangeStep);
    connect(ui->chkDatenbank, &QCheckBox::toggled, this, &frmAssistentMySQLBackupSetup::subArrangeStep);
    connect(ui->cmdNext, &QPushButton::clicked, this, &frmAssistentMySQLBackupSetup::next);
    connect(ui->cmdBack, &QPushButton::clicked, this, &frmAssistentMySQLBackupSetup::back);
    connect(ui->cmdCancel, &QPushButton::clicked, this, &frmAssistentMySQLBackupSetup::reject);
    // check_ is created only by the first startCheck(), so the cancel button can be pressed before
    // any check exists.
    connect(ui->cmdCancelTest, &QPushButton::clicked, this, [this] {
        if (check_)
            check_->cancel();
    });
    SubShowStep(5);
    ui->txtFTPServername->setFocus();
}

frmAssistentMySQLBackupSetup::~frmAssistentMySQLBackupSetup() = default;

bool frmAssistentMySQLBackupSetup::isChecking() const
{
    // A null check_ means no check has ever been started.
    return check_ && check_->isRunning();
}

void frmAssistentMySQLBackupSetup::subSetSettingString(const QString& settingString)
{
    const WebsiteSettings s = ParseSettingString(settingString);
    ui->chkWebsite->setChecked(s.backupWebsite);
    ui->chkDatenbank->setChecked(s.backupDB);
    ui->txtFTPServername->setText(s.server);
    ui->txtFTPUserName->setText(s.ftpUser);
    ui->txtFTPInitialDirectory->setCurrentText(s.webRoot);
    ui->chkPassiveMode->setChecked(s.passive);
    ui->chkSecureConnectionSSL->setChecked(s.ssl);
    ui->cmbDataBaseServer->setCurrentText(s.databaseServer);
    ui->txtDatabaseName->setText(s.databaseName);
    ui->txtDBUsername->setText(s.databaseUser);
    ui->txtURL->setText(s.url);
    // Stored passwords are kept out of the fields. fields() falls back to them whenever the
    // matching field is empty.
    storedFtpPassword_ = s.ftpPassword;
    ftpCertificate_ = s.ftpCertificate;
    storedDbPassword_ = s.databasePassword;
    const QString set = fctTranslate(QStringLiteral("(gespeichert)"));
    ui->txtFTPPassword->clear();
    ui->txtDBPassword->clear();
    // The placeholder says "(gespeichert)" only when a password is stored, so an empty field reads
    // as "keep the stored one".
    ui->txtFTPPassword->setPlaceholderText(storedFtpPassword_.isEmpty() ? QString() : set);
    ui->txtDBPassword->setPlaceholderText(storedDbPassword_.isEmpty() ? QString() : set);
    subArrangeStep();
}

WebsiteSettings frmAssistentMySQLBackupSetup::fields() const
{
    WebsiteSettings s;
    s.backupWebsite = ui->chkWebsite->isChecked();
    s.backupDB = ui->chkDatenbank->isChecked();
    s.server = ui->txtFTPServername->text();
    s.ftpUser = ui->txtFTPUserName->text();
    // Typing a password replaces the stored one; leaving the field empty keeps it.
    s.ftpPassword = ui->txtFTPPassword->text().isEmpty() ? storedFtpPassword_ : ui->txtFTPPassword->text();
    s.webRoot = ui->txtFTPInitialDirectory->currentText();
    s.passive = ui->chkPassiveMode->isChecked();
    s.ssl = ui->chkSecureConnectionSSL->isChecked();
    s.databaseServer = ui->cmbDataBaseServer->currentText();
    s.databaseName = ui->txtDatabaseName->text();
    s.databaseUser = ui->txtDBUsername->text();
    s.databasePassword = ui->txtDBPassword->text().isEmpty() ? storedDbPassword_ : ui->txtDBPassword->text();
    s.url = ui->txtURL->text();
    // The trusted fingerprint is kept only while SSL is on, so unticking SSL drops it from the
    // option string.
    s.ftpCertificate = s.ssl ? ftpCertificate_ : QString();
    // Every caller gets the normalised values. next() writes the normalised server and web root
    // back into their fields.
    return NormalisedWebsiteSettings(s);
}

QString frmAssistentMySQLBackupSetup::fctGetSettingString() const
{
    // The global qualifier calls the free function of the same name with the settings, not this
    // member again.
    return ::fctGetSettingString(fields());
}

void frmAssistentMySQLBackupSetup::SubShowStep(int step)
{
    step_ = step;
    ui->stkSteps->setCurrentIndex(pageOf(step));
    // QV_TEXT only marks the titles for translation. They are translated when shown.
    static const char* const kTitles[] = {
        QV_TEXT("Was möchten Sie sichern?"), QV_TEXT("FTP Server Login-Informationen eingeben"),
        QV_TEXT("Datenbank Login-Informationen eingeben"), QV_TEXT("Informationen zur Webseite eingeben")};
    ui->lblTitle->setText(fctTranslate(QString::fromUtf8(kTitles[pageOf(step)])));
    // Step 30 is the last page, so Next becomes Finish there.
    ui->cmdNext->setText(step == 30 ? fctTranslate(QStringLiteral("&Fertigstellen"))
                                    : fctTranslate(QStringLiteral(">> &Weiter")));
    ui->lblError->hide();
    switch (step) {
    case 10: ui->txtFTPServername->setFocus(); break;
    case 20: ui->cmbDataBaseServer->setFocus(); break;
    case 30: ui->txtURL->setFocus(); break;
    default: break;
    }
    subArrangeStep();
}

void frmAssistentMySQLBackupSetup::subArrangeStep()
{
    const bool busy = isChecking();
    // Back is disabled on the first step and while a check runs.
    ui->cmdBack->setEnabled(step_ != 5 && !busy);
    bool nextEnabled = !busy;
    // On step 5, at least one of website or database must be ticked before Next is enabled.
    if (step_ == 5)
        nextEnabled = nextEnabled && (ui->chkWebsite->isChecked() || ui->chkDatenbank->isChecked());
    ui->cmdNext->setEnabled(nextEnabled);
}

// Each problem field maps to its widget and the step that shows it. An unknown field keeps the
// current step and returns null, so the error shows without switching page or moving focus.
QWidget* frmAssistentMySQLBackupSetup::widgetOf(WebsiteField field, int* stepOfField) const
{
    switch (field) {
    case WebsiteField::What: *stepOfField = 5; return ui->chkWebsite;
    case WebsiteField::Server: *stepOfField = 10; return ui->txtFTPServername;
    case WebsiteField::Certificate: *stepOfField = 10; return ui->chkSecureConnectionSSL;
    case WebsiteField::FtpUser: *stepOfField = 10; return ui->txtFTPUserName;
    case WebsiteField::WebRoot: *stepOfField = 10; return ui->txtFTPInitialDirectory;
    case WebsiteField::DatabaseServer: *stepOfField = 20; return ui->cmbDataBaseServer;
    case WebsiteField::DatabaseName: *stepOfField = 20; return ui->txtDatabaseName;
    case WebsiteField::DatabaseUser: *stepOfField = 20; return ui->txtDBUsername;
    case WebsiteField::Url: *stepOfField = 30; return ui->txtURL;
    default: *stepOfField = step_; return nullptr;
    }
}

void frmAssistentMySQLBackupSetup::showError(const QString& text, QWidget* field)
{
    ui->lblError->setText(text);
    // An empty text hides the label. next() relies on this to clear an old error.
    ui->lblError->setVisible(!text.isEmpty());
    if (field)
        field->setFocus();
}

bool frmAssistentMySQLBackupSetup::fieldsValid(int upToStep)
{
    // Later steps get dummy values so that CheckWebsiteSettings reports only problems from the
    // steps done so far. For example, fieldsValid(10) fills the URL and the database fields, while
    // fieldsValid(20) fills only the URL.
    WebsiteSettings s = fields();
    // Fields of later steps are not looked at yet.
    if (upToStep < 30)
        s.url = QStringLiteral("http://example.org/");
    if (upToStep < 20) {
        s.databaseName = s.databaseUser = QStringLiteral("-");
        s.databaseServer = QStringLiteral("localhost");
    }
    const WebsiteProblem problem = CheckWebsiteSettings(s);
    if (!problem)
        return true;
    int step = step_;
    QWidget* field = widgetOf(problem.field, &step);
    // The page changes only when the problem belongs to another step. For example, a missing
    // server found on step 30 jumps back to step 10.
    if (step != step_)
        SubShowStep(step);
    showError(problem.text, field);
    return false;
}

void frmAssistentMySQLBackupSetup::next()
{
    if (isChecking())
        return;
    // Any error left from an earlier attempt is cleared before the new check.
    showError({}, nullptr);
    switch (step_) {
    case 5:
        SubShowStep(10);
        break;
    case 10: {
        // What users paste: an address instead of a host, Windows separators.
        const WebsiteSettings s = fields();
        // The user sees the cleaned-up server and web root before the check runs with them.
        ui->txtFTPServername->setText(s.server);
        ui->txtFTPInitialDirectory->setCurrentText(s.webRoot);
        if (!fieldsValid(10))
            return;
        // A URL is proposed from the server name only when the user has not entered one.
        if (ui->txtURL->text().trimmed().isEmpty())
            ui->txtURL->setText(ProposedUrlFromServer(s.server));
        // The FTP check's result decides in checkFinished() whether the wizard moves on.
        startCheck(1);
        break;
    }
    case 20:
        // The database step has no job of its own. Its fields are only validated.
        if (fieldsValid(20))
            SubShowStep(30);
        break;
    default:
        if (!fieldsValid(30))
            return;
        // With the database, the PHP check (kind 2) runs first and chains to the database check
        // (kind 3). A website-only element finishes at once.
        if (ui->chkDatenbank->isChecked())
            startCheck(2);
        else
            subExecuteWork();
        break;
    }
}

void frmAssistentMySQLBackupSetup::back()
{
    if (isChecking())
        return;
    switch (step_) {
    case 10: SubShowStep(5); break;
    case 20: SubShowStep(10); break;
    // Back from step 30 skips the database step when no database is chosen, mirroring the forward
    // jump in checkFinished().
    case 30: SubShowStep(ui->chkDatenbank->isChecked() ? 20 : 10); break;
    default: break;
    }
}

void frmAssistentMySQLBackupSetup::startCheck(int kind)
{
    // checkFinished() reads checkKind_ to pick the result label and the next move.
    checkKind_ = kind;
    const WebsiteSettings s = fields();
    // A single SetupCheck is reused for every check and connected only once.
    if (!check_) {
        check_ = new SetupCheck(this);
        connect(check_, &SetupCheck::finished, this, &frmAssistentMySQLBackupSetup::checkFinished);
    }
    switch (kind) {
    case 1: {
        // The log-in data is copied out of the widgets and captured by value, so the job never
        // reads the form.
        FtpLoginCheck login;
        login.host = s.server;
        login.user = s.ftpUser;
        login.password = s.ftpPassword;
        login.directory = s.webRoot;
        login.passive = s.passive;
        login.secure = s.ssl;
        // This is the stored fingerprint as Latin-1 bytes. It is empty when SSL is off, because
        // fields() drops it.
        login.trustedFingerprint = s.ftpCertificate.toLatin1();
        check_->start([login](SetupCheckControl& c) { return TestFtpLogin(login, c); });
        setBusy(true, fctTranslate(QStringLiteral("Verbindung wird getestet...")));
        break;
    }
    case 2:
        check_->start([s](SetupCheckControl& c) { return CheckPhpRuns(s, c); });
        setBusy(true, fctTranslate(QStringLiteral("Es wird geprüft, ob PHP auf der Webseite ausgeführt wird...")));
        break;
    // Any other kind is the database check, kind 3.
    default:
        check_->start([s](SetupCheckControl& c) { return CheckDatabaseReachable(s, c); });
        setBusy(true, fctTranslate(QStringLiteral("Die Verbindung zur Datenbank wird geprüft...")));
        break;
    }
}

void frmAssistentMySQLBackupSetup::setBusy(bool busy, const QString& text)
{
    ui->lblBusy->setText(text);
    ui->fraBusy->setVisible(busy);
    // Disabling the pages keeps the fields fixed while the check uses them. Next and Back follow
    // through subArrangeStep().
    ui->stkSteps->setEnabled(!busy);
    if (busy)
        ui->cmdCancelTest->setFocus();
    subArrangeStep();
    if (busy)
        setCursor(Qt::BusyCursor);
    else
        unsetCursor();
}

void frmAssistentMySQLBackupSetup::checkFinished()
{
    setBusy(false);
    const SetupCheckResult& r = check_->result();
    // Only the FTP check reports in its own label. The PHP and database checks share the site
    // label.
    QLabel* result = checkKind_ == 1 ? ui->lblFtpResult : ui->lblSiteResult;
    result->show();
    // A cancelled check leaves the wizard on its current step with a message.
    if (r.status == SetupCheckStatus::Cancelled) {
        showError(fctTranslate(QStringLiteral("Die Prüfung wurde abgebrochen.")), nullptr);
        return;
    }
    if (r.ok()) {
        if (checkKind_ == 1) {
            // A found directory replaces the typed one, so the server's spelling is stored.
            if (!r.directory.isEmpty())
                ui->txtFTPInitialDirectory->setCurrentText(r.directory);  // the server's spelling
            // An empty web root: the usual folder found on the server is
            // proposed, and the user sees it before going on.
            if (r.directory.isEmpty() && !r.webRootCandidates.isEmpty()) {
                ui->txtFTPInitialDirectory->setCurrentText(r.webRootCandidates.constFirst());
                result->setText(fctTranslate(QStringLiteral("Auf dem Server wurde das Web-Stammverzeichnis '%1' "
                                                            "gefunden. Bitte prüfen Sie es und klicken Sie auf "
                                                            "Weiter."),
                                             {r.webRootCandidates.constFirst()}));
                ui->txtFTPInitialDirectory->setFocus();
                // The wizard stays on step 10. The next click on Next reruns the FTP check with
                // the proposed folder.
                return;
            }
            result->setText(r.text);
            SubShowStep(ui->chkDatenbank->isChecked() ? 20 : 30);
        } else if (checkKind_ == 2) {
            result->setText(r.text);
            // A passed PHP check goes straight on to the database check.
            startCheck(3);
        } else {
            // The database result is appended under the PHP result, and the wizard finishes.
            result->setText(result->text() + QLatin1Char('\n') + r.text);
            subExecuteWork();
        }
        return;
    }
    // A certificate nobody trusts yet: trusted for this site only on an
    // explicit yes, and the log-in tried again with it.
    if (r.status == SetupCheckStatus::UntrustedCertificate && !r.fingerprint.isEmpty()) {
        // The port is cut off for the trust question, for example "ftp.example.org:2121" becomes
        // "ftp.example.org".
        const QString host = fields().server.section(QLatin1Char(':'), 0, 0);
        if (CurrentInteraction().trustCertificate(host, QString::fromLatin1(r.fingerprint), r.subject)) {
            // The accepted fingerprint is kept, and the same check runs again. fields() now passes
            // it on because SSL is on.
            ftpCertificate_ = QString::fromLatin1(r.fingerprint);
            startCheck(checkKind_);
        } else {
            result->setText(r.text);
            showError(r.text, ui->chkSecureConnectionSSL);
        }
        return;
    }
    // Failed: the reason at the step's field; the user may keep the
    // settings anyway (a server that is down today).
    QString text = r.text;
    if (r.status == SetupCheckStatus::UntrustedCertificate && !r.fingerprint.isEmpty())
        text += QStringLiteral("\nSHA-256: ") + QString::fromLatin1(r.fingerprint);
    result->setText(text);
    // No is the default, so pressing Enter does not keep failing settings.
    const bool keep = CurrentInteraction().messageBox(
                          text + QStringLiteral("\n\n")
                              + fctTranslate(QStringLiteral("Möchten Sie die Einstellungen trotzdem verwenden?")),
                          Msg::YesNo | Msg::Exclamation, {}, Msg::No)
                      == Msg::Yes;
    if (!keep) {
        QWidget* field = ui->txtURL;
        // For the FTP check, the field depends on the failure: a missing directory focuses the web
        // root, a refused log-in focuses the password, and anything else focuses the server. The
        // site checks focus the URL.
        if (checkKind_ == 1)
            field = r.status == SetupCheckStatus::DirectoryMissing ? static_cast<QWidget*>(ui->txtFTPInitialDirectory)
                    : r.status == SetupCheckStatus::LoginRefused  ? static_cast<QWidget*>(ui->txtFTPPassword)
                                                                  : static_cast<QWidget*>(ui->txtFTPServername);
        else if (checkKind_ == 3)
            field = ui->chkDatenbank->isChecked() ? static_cast<QWidget*>(ui->txtURL) : nullptr;
        showError(r.text, field);
        return;
    }
    // Kept despite a failure, the FTP step still moves on, and a failed site check still finishes.
    if (checkKind_ == 1)
        SubShowStep(ui->chkDatenbank->isChecked() ? 20 : 30);
    else
        subExecuteWork();
}

void frmAssistentMySQLBackupSetup::subExecuteWork()
{
    const WebsiteSettings s = fields();
    // The results are set just before accept(). A cancelled wizard never reaches here, so its
    // results stay empty.
    msSettingString_ = ::fctGetSettingString(s);
    displayName_ = WebsiteDisplayName(s);
    accept();
}

void frmAssistentMySQLBackupSetup::reject()
{
    // While a check works, closing is confirmed first. The window goes at
    // once; the cancelled check ends on its own thread and cleans up the
    // server behind it.
    if (isChecking()) {
        // No keeps the wizard open with the check still running.
        if (CurrentInteraction().messageBox(
                fctTranslate(QStringLiteral("Sind Sie sicher, dass Sie den Assistenten abbrechen möchten?")),
                Msg::YesNo | Msg::Exclamation, {}, Msg::No)
            != Msg::Yes)
            return;
        check_->cancel();
    }
    // The option string is cleared so the caller reads a cancel as "".
    msSettingString_.clear();
    QDialog::reject();
}

QString ShowWebsiteSetupWizard(QWidget* parent, const QString& settingString, QString* displayName)
{
    // The wizard lives on the stack for this one call. exec() blocks until it is finished or
    // cancelled.
    frmAssistentMySQLBackupSetup wizard(parent);
    if (!settingString.isEmpty())
        wizard.subSetSettingString(settingString);
    wizard.exec();
    // displayName_ is set only by subExecuteWork(), so a cancelled wizard reports an empty name.
    if (displayName)
        *displayName = wizard.displayName();
    return wizard.msSettingString();
}
