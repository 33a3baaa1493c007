#pragma once
// The website setup wizard: what a website element backs up (its files by
// FTP, its database through the server script), the FTP and database
// log-ins and the site's address. It stores nothing itself: it hands back
// the element's option string and the site's display name. Its checks (the
// FTP log-in and web root on leaving the FTP step; with the database, that
// PHP runs and the database is reachable on finishing) run as jobs: the
// window stays usable and a check can be cancelled.

#include <QDialog>
#include <QString>

#include <memory>

namespace Ui {
class frmAssistentMySQLBackupSetup;
}
class SetupCheck;
struct WebsiteSettings;
enum class WebsiteField;

class frmAssistentMySQLBackupSetup : public QDialog {
    Q_OBJECT
public:
    explicit frmAssistentMySQLBackupSetup(QWidget* parent = nullptr);
    ~frmAssistentMySQLBackupSetup() override;

    // Fills the fields from an element's option string. Its passwords are
    // kept, not shown: a field left empty keeps the stored password.
    void subSetSettingString(const QString& settingString);
    // The option string of the fields as they are.
    QString fctGetSettingString() const;

    // The results: "" when cancelled.
    QString msSettingString() const { return msSettingString_; }
    QString displayName() const { return displayName_; }
    int step() const { return step_; }
    bool isChecking() const;

protected:
    void reject() override;

private:
    WebsiteSettings fields() const;
    void SubShowStep(int step);
    void subArrangeStep();
    void next();
    void back();
    void subExecuteWork();
    // The first problem of the fields of steps up to `upToStep`; shown at
    // its field (switching to its step). False when there is one.
    bool fieldsValid(int upToStep);
    void startCheck(int kind);
    void checkFinished();
    void setBusy(bool busy, const QString& text = {});
    void showError(const QString& text, QWidget* field);
    QWidget* widgetOf(WebsiteField field, int* stepOfField) const;

    std::unique_ptr<Ui::frmAssistentMySQLBackupSetup> ui;
    SetupCheck* check_ = nullptr;
    int checkKind_ = 0;  // 1 FTP log-in, 2 PHP, 3 database
    int step_ = 5;
    QString msSettingString_;
    QString displayName_;
    QString storedFtpPassword_, storedDbPassword_;
    QString ftpCertificate_;  // the FTPS certificate the user trusted for this site
};

// Shows the wizard modally, filled from settingString when it is not
// empty; returns the new option string, or "" when it was cancelled.
// displayName (when given) receives the site's name for the element list.
QString ShowWebsiteSetupWizard(QWidget* parent, const QString& settingString, QString* displayName);
