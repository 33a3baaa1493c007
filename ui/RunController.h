#pragma once
// Runs the open task for the main window: starts it as a BackupJob, shows
// it on the status page, answers its questions with the window's dialogs,
// offers pause and cancel, backs up and shuts down, counts the size a
// backup needs, and reports the end. The window keeps its commands; this
// object keeps the run.

#include <QObject>
#include <QPointer>

#include <memory>

class BackupJob;
class QDialog;
class QWidget;
class RunStatusPanel;
class UiInteraction;
class frmCalculateDiskSpace;
struct RunMessage;
struct RunResult;

class RunController : public QObject {
    Q_OBJECT
public:
    // The dialogs belong to window.
    explicit RunController(QWidget* window);
    ~RunController() override;

    // The page for the window's "Status" tab.
    QWidget* statusPanel();
    bool running() const;

    // Without a run: starts a backup of the open task. During a run: pauses
    // it and asks whether to go on, to cancel, or to go on later.
    void startOrPause();
    // Saves the task, backs it up and powers the computer off.
    void startAndShutDown();
    // Counts the size a backup of the open task needs and reports it.
    void calculateSize();
    // The window closes during a run: the run is cancelled, its questions
    // get their defaults, and the run is waited for a few seconds. True
    // when it ended; otherwise the window closes itself once it has.
    bool cancelForClose();

Q_SIGNALS:
    void runStarted();
    // Every message of the run, in order.
    void runMessage(const RunMessage& message);
    void runEnded(const RunResult& result);

private:
    enum class Purpose { Backup, ShutDown, SizeCount };
    bool refuseSecondRun();
    void start(Purpose purpose);
    void ended(const RunResult& result);

    QPointer<QWidget> window_;
    QPointer<RunStatusPanel> panel_;
    std::unique_ptr<UiInteraction> interaction_;
    BackupJob* job_ = nullptr;
    Purpose purpose_ = Purpose::Backup;
    QPointer<QDialog> pauseDialog_;
    QPointer<frmCalculateDiskSpace> sizeDialog_;
    bool closeWhenEnded_ = false;
};
