#pragma once
// The setup wizard "Datensicherung einrichten": the elements of a task, one
// destination for all of them, the options, a name, and what to do at the
// end. Works on the open task (TaskTable(), gsTaskPath) and saves it as a
// task file in the task folder at the name step.

#include <QDialog>
#include <QString>

#include <memory>

namespace Ui {
class frmAssistentBackup;
}
class QTreeWidgetItem;

class frmAssistentBackup : public QDialog {
    Q_OBJECT
public:
    // The destination choices of step 20 (the numbers of optWohin).
    enum Choice { Local = 1, Network = 2, Internet = 3, Disc = 4, Tape = 6 };

    explicit frmAssistentBackup(QWidget* parent = nullptr);
    ~frmAssistentBackup() override;

    int step() const { return step_; }
    QString destination() const { return destination_; }
    // After the wizard ended with "&Fertigstellen" and "&Sicherung gleich
    // jetzt durchführen": the caller runs the task.
    bool startNow() const { return startNow_; }

    // The wizard's add routine: a new element with path as its source, the
    // destination of the first element (else the last one used), shown in
    // the element editor without its destination row unless p_bSilent.
    // Returns the new element's id, 0 when none (p_blnCancel then set when
    // the user cancelled).
    int subAddPathToBackup(const QString& p_sPath, bool& p_blnCancel, bool p_bSilent, int eSpecialSource = 0,
                           const QString& p_sAdditionalSourceInformation = {}, const QString& p_sSettingString = {});
    void subRefreshList();
    void subArrangeStep();
    void SubShowStep(int step);
    void subSetupMySQLBackup();
    // Every auto-backup rule for the task file p_sPathFrom now names
    // p_sPathTo; the file p_sPathFrom is deleted.
    static void subRenameTask(const QString& p_sPathFrom, const QString& p_sPathTo);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void cmdWeiter_Click();
    void cmdZurueck_Click();
    void cmdHinzufuegen_Click();
    void cmdEntfernen_Click();
    void cmdNeu_Click();
    void cmdAuftragOeffnen_Click();
    void editSelected();
    void takeTaskName();
    void setGenerational(bool on);
    bool leaveStep30();
    bool leaveStep40();
    void finish();
    Choice choice() const;
    void setChoice(Choice choice);
    void updateCaption();

    std::unique_ptr<Ui::frmAssistentBackup> ui;
    int step_ = 10;
    QString destination_;
    QString startPath_;
    bool nameChanged_ = false;
    bool startNow_ = false;
    bool refreshing_ = false;
};
