#pragma once
// The main window. For now it shows the open task, starts its backup as a
// job and shows the run's status; the ribbon and the element list come with
// the windows that use them.

#include "storage/TaskDocument.h"

#include <QMainWindow>
#include <QStringList>

#include <memory>

class BackupJob;
class QLabel;
class QPushButton;
class UiInteraction;

class frmMain : public QMainWindow, public TaskDocumentView {
    Q_OBJECT
public:
    explicit frmMain(QWidget* parent = nullptr);
    ~frmMain() override;
    // Shows the open task (gsTaskPath) in the caption.
    void subRefreshCaption();
    void setTitle(const QString& title) override;

    // The start command: starts a backup of the open task, or, while one
    // runs, pauses it and asks whether to go on or cancel.
    void cmdStart_Click();
    bool backupRunning() const { return job_ != nullptr; }
    // The messages of the last run, as the window received them.
    const QStringList& lastRunMessages() const { return messages_; }

Q_SIGNALS:
    void backupFinished();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void runEnded();

    QLabel* lblTask_ = nullptr;
    QLabel* lblDatei_ = nullptr;
    QPushButton* cmdStart_ = nullptr;
    // The run's questions come to this window's dialogs.
    std::unique_ptr<UiInteraction> interaction_;
    std::unique_ptr<BackupJob> job_;
    QStringList messages_;
};
