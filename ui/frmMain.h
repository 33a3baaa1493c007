#pragma once
// The main window. For now it shows the open task's name; the ribbon, the
// element list and the run display come with the windows that use them.

#include "storage/TaskDocument.h"

#include <QMainWindow>

class QLabel;

class frmMain : public QMainWindow, public TaskDocumentView {
    Q_OBJECT
public:
    explicit frmMain(QWidget* parent = nullptr);
    ~frmMain() override;
    // Shows the open task (gsTaskPath) in the caption.
    void subRefreshCaption();
    void setTitle(const QString& title) override;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    QLabel* lblTask_ = nullptr;
};
