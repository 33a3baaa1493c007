#pragma once
// "Programm-Verhalten": the message after a run, ejecting media, tape
// compression, and "&Reset..." of the behaviour settings
// (storage/TaskOptions ResetBehaviourSettings).

#include <QDialog>

namespace Ui {
class frmVerhalten;
}

class frmVerhalten : public QDialog {
    Q_OBJECT
public:
    explicit frmVerhalten(QWidget* parent = nullptr);
    ~frmVerhalten() override;

private:
    void load();
    void store();
    void reset();

    Ui::frmVerhalten* ui_;
};
