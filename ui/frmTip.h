#pragma once
// Tips the user can switch off for good: "Diese Meldung nicht mehr zeigen"
// sets the DWORD of the tip's name under the settings subkey
// "hidingmessages" to 1, and a tip whose value is non-zero is never shown
// again.

#include <QDialog>

class QCheckBox;
class QLabel;

class frmTip : public QDialog {
    Q_OBJECT
public:
    frmTip(const QString& text, const QString& messageName, const QString& title, QWidget* parent = nullptr);
    QString messageName() const { return msMessageName_; }
    QCheckBox* dontShowAgain() const { return chkDontShow_; }

    void done(int result) override;

private:
    QString msMessageName_;
    QLabel* lblTitle_ = nullptr;
    QLabel* lblText_ = nullptr;
    QCheckBox* chkDontShow_ = nullptr;
};

// Whether the tip of this name was switched off.
bool UserTipHidden(const QString& messageName);
// Shows the tip (title "" keeps "Beachten Sie...") and returns when the
// user closed it; returns at once when the tip was switched off.
void QS_ShowUserTip(const QString& text, const QString& messageName, const QString& title = {},
                    QWidget* parent = nullptr);
