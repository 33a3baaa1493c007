#pragma once
// The "Status" page of the main window while a run is in progress: the
// source and destination of the element, the status line, the file status,
// the bars of the element, the file and the run, and the verification
// display. It follows a BackupJob through its signals; however fast they
// come, the page changes at most once every 50 ms, always to the latest
// values.

#include <QString>
#include <QWidget>

class BackupJob;
class QFontMetrics;
class QLabel;
class QProgressBar;
class QTimer;

// Fits text into width with the given font: a path keeps its end and gets
// ".." in front, other text keeps its start and gets "..." at the end.
QString FitStatusText(const QString& text, const QFontMetrics& metrics, int width, bool isPath);

class RunStatusPanel : public QWidget {
    Q_OBJECT
public:
    explicit RunStatusPanel(QWidget* parent = nullptr);
    ~RunStatusPanel() override;

    // Clears the page and follows job until it ends (null: follows none).
    void attach(BackupJob* job);

    // The texts as the page holds them now (unfitted), for the windows
    // that show the same run.
    QString source() const { return source_; }
    QString destination() const { return destination_; }
    QString status() const { return status_; }

    static constexpr int kRepaintIntervalMs = 50;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void clear();
    void changed();
    void apply();
    void applyTexts();

    QLabel* lblBackupSource_;
    QLabel* lblBackupFrom_;
    QLabel* lblBackupDest_;
    QLabel* lblBackupTo_;
    QLabel* lblDatei_;
    QLabel* lblFileStatus_;
    QLabel* lblWhatAreYouDoing_;
    QLabel* lblGesamtStatus_;
    QProgressBar* pgEinzeln_;
    QProgressBar* pgFile_;
    QProgressBar* pgTotal_;
    QWidget* picVerify_;
    QLabel* lblBackupVerify_;
    QTimer* repaint_;
    QMetaObject::Connection connections_[12];

    // The latest values; the widgets show them at the next repaint.
    QString source_, destination_, status_, fileStatus_;
    int element_ = 0, elements_ = 0;
    qint64 done_ = 0, expected_ = 0, backedUp_ = 0;
    // The element bar when more files came than were counted: it moves one
    // step at a time and starts again at 1.
    qint64 overflowStep_ = 0, lastDone_ = 0;
    qint64 fileDone_ = 0, fileTotal_ = 0;
    bool verifying_ = false;
    bool ended_ = false;
};
