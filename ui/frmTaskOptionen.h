#pragma once
// The options of the open task ("Einstellungen für den aktuellen Auftrag"):
// commands before and after the run, clearing the destination, verifying,
// the protocol's mail, print and deletion. What the check boxes show and
// how they are written is storage/TaskOptions; this window only shows it.

#include <QDialog>

class QCheckBox;
class QLineEdit;
namespace Ui {
class frmTaskOptionen;
}

class frmTaskOptionen : public QDialog {
    Q_OBJECT
public:
    explicit frmTaskOptionen(QWidget* parent = nullptr);
    ~frmTaskOptionen() override;

    // Something was changed since the dialog opened.
    bool changed() const { return changed_; }

private:
    void load();
    void chooseScript(QLineEdit* box);
    void askEmailAddress();
    void choosePrinter();
    void showExclusions();
    void confirm();

    Ui::frmTaskOptionen* ui_;
    bool changed_ = false;
};

// Shows the dialog modally for the open task.
void ShowTaskOptions(QWidget* parent);

// A check box whose third (greyed) state stands for "as the global setting":
// a click toggles only between unticked and ticked. The value is 0, 1 or 2.
void MakeThreeValued(QCheckBox* box);
int CheckBoxValue(const QCheckBox* box);
void SetCheckBoxValue(QCheckBox* box, int value);
