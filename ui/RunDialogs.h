#pragma once
// The dialogs of a run: the pause, the question before a cancel, the file a
// cancel interrupted, the full destination and the size count. Each maps
// its buttons to the typed answer the run expects.

#include "core/Messages.h"

#include <QDateTime>
#include <QDialog>

#include <functional>

class QLabel;
class QPushButton;
class QToolButton;

// "Pause": the run waits while it is open. Besides going on and cancelling,
// the user may let the run rest for 2 or 5 minutes; it then goes on by
// itself.
class frmPauseBackup : public QDialog {
    Q_OBJECT
public:
    enum class Choice { Continue, Cancel, PauseTwoMinutes, PauseFiveMinutes };
    explicit frmPauseBackup(QWidget* parent = nullptr);
    Choice choice() const { return choice_; }
    // When the run is to go on after the choice: now for Continue, the
    // timed choices' end for those; invalid for Cancel.
    QDateTime continueAt(const QDateTime& now) const;

private:
    void choose(Choice choice);
    Choice choice_ = Choice::Continue;
};

// "Backup abbrechen": the confirmation before a run is cancelled. Its
// result is Msg::Yes (6) or Msg::No (7; also when closed).
class frmBackupBeendenJaNein : public QDialog {
    Q_OBJECT
public:
    explicit frmBackupBeendenJaNein(QWidget* parent = nullptr);
    // Shows the dialog modally and returns 6 or 7.
    static int ask(QWidget* parent);
};

// The question about a file that a cancel interrupted while it was
// written. Escape or the close box: the run goes on.
class frmCancelBackup : public QDialog {
    Q_OBJECT
public:
    frmCancelBackup(const QString& file, QWidget* parent = nullptr);
    CancelAnswer answer() const { return answer_; }
    static CancelAnswer ask(const QString& file, QWidget* parent);

protected:
    void reject() override;

private:
    CancelAnswer answer_ = CancelAnswer::GoOn;
};

// "Datenträger voll". "Speicher freimachen" lets the user make room; when
// that ends with OK the file is tried again, otherwise the dialog stays.
// Closing the window skips the file.
class frmDriveFull : public QDialog {
    Q_OBJECT
public:
    // Makes room on drive; true when the user finished with OK.
    using FreeUpSpace = std::function<bool(QWidget* parent, const QString& drive)>;
    // Process-wide; empty: the drive's folder opens in the file manager and
    // the dialog stays.
    static void setFreeUpSpace(FreeUpSpace freeUp);

    frmDriveFull(const QString& file, const QString& drive, QWidget* parent = nullptr);
    DriveFullAnswer answer() const { return answer_; }
    static DriveFullAnswer ask(const QString& file, const QString& drive, QWidget* parent);

protected:
    void reject() override;

private:
    QString drive_;
    DriveFullAnswer answer_ = DriveFullAnswer::Skip;
};

// "Speicherplatz berechnen": the running total of a size count;
// "Schliessen" cancels the count.
class frmCalculateDiskSpace : public QDialog {
    Q_OBJECT
public:
    explicit frmCalculateDiskSpace(QWidget* parent = nullptr);
    void setTotal(qint64 bytes);

private:
    QLabel* lblSize_;
};
