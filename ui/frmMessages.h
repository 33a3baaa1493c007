#pragma once
// The message centre's window (frmAutoBackupMessages): the messages of the
// store MessageCentre() as a grid with picture, date and text, the buttons
// of the current row (back a file up again, stop being told about it, open
// the task, the e-mail or FTP settings, the list of files backed up), the
// option to show the window only for warnings, and the close button.
//
// The window follows the store: it shows itself when the store asks for it
// (showRequested) and empties and hides itself when the store discards its
// messages. Backing a file up again runs on a thread of its own.
//
// Two small windows belong to it: frmBenachrichtigungAufheben (put files on
// the don't-say list) and frmStoredFiles (the files the last run backed up).

#include "engine/RunState.h"
#include "notify/MessageStore.h"

#include <QDialog>
#include <QList>
#include <QPointer>

#include <functional>

class MessageListModel;
struct RunResult;
class QCheckBox;
class QLabel;
class QPushButton;
class QTableView;
class QTreeWidget;

using StoredFileList = QList<RunState::StoredFile>;

// The files the last run backed up, for "Welche Dateien wurden gesichert?":
// set by whoever owns the run when it ends (more: there were further files
// beyond the list's limit).
void SetStoredFilesOfLastRun(const StoredFileList& files, bool more);
// The same from the result of a run that ended.
void SetStoredFilesOfLastRun(const RunResult& result);
StoredFileList StoredFilesOfLastRun();
bool StoredFilesOfLastRunMore();

class frmMessages : public QDialog {
    Q_OBJECT
public:
    explicit frmMessages(MessageStore& store = MessageCentre(), QWidget* parent = nullptr);
    ~frmMessages() override;

    // Shows the window now: restored when minimized, in front, the newest
    // message selected.
    void showNow();

    // "S&top...": shown while a handler is set (a backup is running); after
    // the user confirms, the handler stops the run. Cleared ({}) by the
    // run's owner when the run ends.
    void setStopHandler(std::function<void()> stop);

    // The current row of the grid (-1 with none) and the buttons it shows.
    int currentRow() const;
    void selectRow(int row);
    QList<QPushButton*> rowButtons() const;
    QTableView* grid() const { return Grid_; }
    MessageListModel* model() const { return model_; }
    // Whether a retry is running on its thread.
    bool retryRunning() const { return retryRunning_; }

    // The buttons' actions (the buttons call them; the main window may too).
    void backUpAgain();
    QDialog* openDontNotify();
    QDialog* showStoredFiles();
    void askStop();

Q_SIGNALS:
    // The e-mail options and the FTP account wizard belong to other windows.
    void emailOptionsRequested();
    void ftpWizardRequested();
    // A retry finished: per file its source and the error ("" when done).
    void retryFinished(const QList<MessageStore::RetryResult>& results);

protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void placeRowButtons();
    void storeChanged();
    void storeDiscarded();
    void showContextMenu(const QPoint& at);
    void selectedRange(int* first, int* last) const;

    MessageStore& store_;
    MessageListModel* model_ = nullptr;
    QTableView* Grid_ = nullptr;
    QLabel* lblStatus_ = nullptr;
    QPushButton* cmdRetry_ = nullptr;
    QPushButton* cmdDontNotify_ = nullptr;
    QPushButton* cmdOpenTask_ = nullptr;
    QPushButton* cmdEmailOptions_ = nullptr;
    QPushButton* cmdFtpWizard_ = nullptr;
    QPushButton* cmdStoredFiles_ = nullptr;
    QCheckBox* chkOnlyWorse_ = nullptr;
    QPushButton* cmdStop_ = nullptr;
    QPushButton* cmdClose_ = nullptr;
    std::function<void()> stop_;
    bool retryRunning_ = false;
    QString retryCaption_;
};

// The dialog that puts files on the don't-say list: one checkable line per
// file; confirming appends the checked files through the store and closes,
// unless the list cannot be written.
class frmBenachrichtigungAufheben : public QDialog {
    Q_OBJECT
public:
    struct Line {
        QString file;
        bool checked = false;
    };
    frmBenachrichtigungAufheben(MessageStore& store, const QList<Line>& lines, QWidget* parent = nullptr);
    QStringList checkedFiles() const;
    QTreeWidget* list() const { return lvwFiles_; }

private:
    MessageStore& store_;
    QTreeWidget* lvwFiles_ = nullptr;
};

// The files the last run backed up, with the folder of each copy.
class frmStoredFiles : public QDialog {
    Q_OBJECT
public:
    frmStoredFiles(const StoredFileList& files, bool more, QWidget* parent = nullptr);
    QTreeWidget* list() const { return lvwFiles_; }
    // Opens the folder of the current line (or its parent when the folder
    // is gone).
    void openFolder();

private:
    QTreeWidget* lvwFiles_ = nullptr;
};

// Shows the process's message-centre window (created on first use, without
// owner; parent only places it the first time).
void ShowMessageCentre(QWidget* parent = nullptr);
// The window of ShowMessageCentre, created when missing.
frmMessages* MessageCentreWindow();
// Lets the store's show requests open the window: call once when the
// program's windows start.
void ConnectMessageCentreWindow();
