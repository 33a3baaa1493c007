#pragma once
// The main window. For now it shows the open task's name; the ribbon, the
// element list and the run display come with the windows that use them.

#include <QMainWindow>

class QLabel;

class frmMain : public QMainWindow {
    Q_OBJECT
public:
    explicit frmMain(QWidget* parent = nullptr);
    // Shows the title of the open task (gsTaskPath) in the caption.
    void subRefreshCaption();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    QLabel* lblTask_ = nullptr;
};
