#pragma once
// The small progress window of the background instance while it runs a
// task: the status line, a bar, and while the run rests the pause panel
// with the time left and "Fortfahren". A click on it opens the menu that
// pauses the run for 2 or 5 minutes or cancels it (after asking). Its close
// box only hides it.

#include <QDateTime>
#include <QPointer>
#include <QWidget>

#include <functional>

class BackupJob;
class QLabel;
class QMenu;
class QProgressBar;
class QPushButton;
class QTimer;

class frmBackgroundStatus : public QWidget {
    Q_OBJECT
public:
    explicit frmBackgroundStatus(QWidget* parent = nullptr);
    ~frmBackgroundStatus() override;

    // Follows job (null: none); the run's menu entries act on it.
    void attach(BackupJob* job);
    // At the bottom right of the screen's free area.
    void placeAtBottomRight();
    // Closes for good (the close box only hides).
    void closeByProgram();

    // The end of the pause the window asked for (invalid: none).
    QDateTime pausedUntil() const { return pausedUntil_; }
    // The status text and the progress in percent, for the notification
    // icon's tip.
    QString statusText() const { return status_; }
    int percent() const;
    // The clock of the pause (tests); empty: the system's.
    void setClock(std::function<QDateTime()> now);

    // The menu at the given screen position (a mouse release opens it).
    void showMenu(const QPoint& globalPos);
    QMenu* menu() const { return menu_; }

Q_SIGNALS:
    // The status text or the progress changed.
    void progressChanged();

protected:
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    QDateTime now() const;
    void pauseFor(int minutes);
    void updatePause();
    void askCancel();
    void showStatus();

    QLabel* lblSilentBackup_;
    QProgressBar* ProgressBar_;
    QWidget* picBackupPausiert_;
    QLabel* lblBackupPausiert_;
    QPushButton* cmdFortfahren_;
    QMenu* menu_;
    QAction* cancelSeparator_;
    QAction* cancelAction_;
    QTimer* pauseTimer_;
    QPointer<BackupJob> job_;
    QDateTime pausedUntil_;
    QString status_;
    qint64 done_ = 0, expected_ = 0;
    std::function<QDateTime()> clock_;
    bool closing_ = false;
};
