#pragma once
// The catch-up question of the background instance: rules whose time passed
// while the computer was off or the instance was not running. The scheduler
// collects their Ids during a tick and hands them over; the dialog lists one
// line per rule and lets the user run them now, be reminded in an hour, or
// skip them. It is not modal: further overdue rules are added to the open
// dialog.

#include <QDateTime>
#include <QDialog>
#include <QList>

#include <functional>

class QPushButton;
class QTimer;
class QTreeWidget;

class frmBackupNachholen : public QDialog {
    Q_OBJECT
public:
    // Runs the rules of the given Ids at once, in the order given.
    using RunRules = std::function<void(const QList<qint32>& ids)>;

    explicit frmBackupNachholen(RunRules runRules, QWidget* parent = nullptr);
    ~frmBackupNachholen() override;

    // Adds a line for each rule of AutoBackupTable() (key "k" + Id: the task
    // title and the rule's description); a rule that already has a line gets
    // its description appended to that line. Ids without a rule in the table
    // are left out. When the list has lines, the window is shown and brought
    // to the front.
    void addRules(const QList<qint32>& ids);

    // The Ids of the lines, in list order.
    QList<qint32> ruleIds() const;

    // The clock the reminder compares against (tests); empty: the system's.
    void setClock(std::function<QDateTime()> now);
    // When a reminder will show the window again; null while none is set.
    QDateTime remindAt() const { return remindAt_; }
    bool reminderActive() const;

    void reject() override;

private:
    void cmdJetztAusfuehren_Click();
    void cmdSpaeterErinnern_Click();
    void cmdNichtAusfuehren_Click();
    void reminderTick();
    void bringToFront();
    QDateTime now() const;

    RunRules runRules_;
    std::function<QDateTime()> now_;
    QDateTime remindAt_;
    QTreeWidget* lvwNachholen_ = nullptr;
    QPushButton* cmdPlanen_ = nullptr;
    QPushButton* cmdNichtAusfuehren_ = nullptr;
    QPushButton* cmdSpaeterErinnern_ = nullptr;
    QPushButton* cmdJetztAusfuehren_ = nullptr;
    QTimer* reminder_ = nullptr;
};
