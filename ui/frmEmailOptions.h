#pragma once
// "Email-Optionen": where the protocol mail goes and through which server.
// A simple view (one address) and an extended one (sender, recipients,
// character set, SMTP server with log-in and TLS). The password is stored
// scrambled (SMTPPW) and never put back into its field. "Test-Email senden"
// sends a mail with what the fields hold, as a job: the window stays usable
// and the test can be cancelled.

#include <QDialog>

class MailTestJob;
namespace Ui {
class frmEmailOptions;
}

class frmEmailOptions : public QDialog {
    Q_OBJECT
public:
    explicit frmEmailOptions(QWidget* parent = nullptr);
    ~frmEmailOptions() override;

    bool mblnExpanded() const { return expanded_; }
    void setExpanded(bool expanded);
    // Why the fields cannot be stored (translated), "" when they can; the
    // field concerned is marked and gets the focus.
    QString checkFields();
    // A test mail is under way.
    bool testRunning() const { return job_ != nullptr; }

    void reject() override;

Q_SIGNALS:
    // The test mail ended: why is "" when the server took it.
    void testFinished(const QString& why, bool cancelled);

private:
    void load();
    bool save();
    void updateAuth();
    void startTest();
    void endTest(const QString& why, bool cancelled);

    Ui::frmEmailOptions* ui_;
    bool expanded_ = false;
    bool recipientChanged_ = false;
    bool passwordEdited_ = false;
    MailTestJob* job_ = nullptr;
};

// Shows the dialog modally, in the extended view when asked.
void ShowEmailOptions(QWidget* parent, bool extended);
