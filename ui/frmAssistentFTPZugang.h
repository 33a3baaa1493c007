#pragma once
// The FTP account wizard: the one account behind every "[remote backup]"
// destination. It tests the log-in and the base folder (as a job: the
// window stays usable and the test can be cancelled) before it stores
// anything in the settings key; an FTPS certificate the system does not
// trust is stored as trusted only when the user says so.

#include <QDialog>
#include <QString>

#include <memory>

namespace Ui {
class frmAssistentFTPZugang;
}
class SetupCheck;
struct SetupCheckResult;

class frmAssistentFTPZugang : public QDialog {
    Q_OBJECT
public:
    explicit frmAssistentFTPZugang(QWidget* parent = nullptr);
    ~frmAssistentFTPZugang() override;

    // "OK" after a successful finish, else "CANCEL".
    QString lblOK() const { return lblOK_; }
    int step() const { return step_; }
    bool isTesting() const;

protected:
    void reject() override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void SubShowStep(int step);
    void subArrangeStep();
    void next();
    void back();
    void finish();
    void startTest();
    void testFinished();
    void store(const QString& directory);
    void setBusy(bool busy);
    void showError(const QString& text, QWidget* field);
    void refreshCryptoPassword();

    std::unique_ptr<Ui::frmAssistentFTPZugang> ui;
    SetupCheck* test_ = nullptr;
    int step_ = 1;
    QString lblOK_ = QStringLiteral("CANCEL");
    bool secureChanged_ = false;  // the secured-connection box was clicked
    bool passwordStored_ = false;  // LOCAL holds a password
    QByteArray trustedNow_;        // a certificate the user trusted in this wizard
    // What the running test was started with.
    QString testedHost_, testedDirectory_, testedPassword_;
};

// Shows the wizard modally; true when it was finished with OK (the account
// is stored).
bool ShowFtpAccountWizard(QWidget* parent);
