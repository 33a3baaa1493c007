#pragma once
// The question whether a destination on a removable or fixed volume should
// name the volume by its label instead of its mount point, so a backup
// still finds the volume when it is mounted elsewhere later ("[LABEL]/…").
// The label is shown as the volume has it: renaming a volume needs the
// administrator on this system, so the dialog does not offer it.

#include <QDialog>
#include <QString>

#include <functional>
#include <memory>

namespace Ui {
class frmOptionLaufwerksname;
}

class frmOptionLaufwerksname : public QDialog {
    Q_OBJECT
public:
    explicit frmOptionLaufwerksname(QWidget* parent = nullptr);
    ~frmOptionLaufwerksname() override;
    // Asks for the volume mounted at mountPoint, whose label is label.
    // Returns the label on "Ja", "" on "Nein". A ticked "&Diese Meldung
    // nicht mehr zeigen" stores drivenamechange = 1.
    QString fctShowDialog(const QString& mountPoint, const QString& label);

private:
    std::unique_ptr<Ui::frmOptionLaufwerksname> ui;
};

// After the user picked destination in the element editor or the setup
// wizard: when it lies on a mounted volume with a label and the question
// is not switched off, asks; returns the destination in label form
// ("[LABEL]/rest") on yes, else "". volumes: the mounted volumes (tests
// give their own); ask: shows the dialog (tests answer it).
using VolumeNameQuestion = std::function<QString(QWidget* parent, const QString& mountPoint, const QString& label)>;
QString OfferVolumeName(QWidget* parent, const QString& destination);
void SetVolumeNameQuestion(VolumeNameQuestion question);  // empty: the dialog
