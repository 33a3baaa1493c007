/*
 * Asks whether a backup destination should name its volume by label instead of by mount point, and
 * turns a yes into the label form of the destination. OfferVolumeName finds the volume mounted at
 * the destination's root, then asks either through a question set by SetVolumeNameQuestion or,
 * when none is set, through this dialog. fctShowDialog runs the dialog modally and returns the
 * trimmed name on "Ja".
 */
#include "ui/frmOptionLaufwerksname.h"
#include "ui_frmOptionLaufwerksname.h"

#include "core/AppState.h"
#include "core/Messages.h"
#include "core/PathHelpers.h"
#include "core/Registry.h"
#include "core/Translate.h"
#include "core/widgets/TranslateForm.h"
#include "fs/Destinations.h"

#include <QDir>

namespace {
// One function-local static holds the replacement question and stays empty until
// SetVolumeNameQuestion sets it; while it is empty, OfferVolumeName falls back to the dialog.
VolumeNameQuestion& question()
{
    static VolumeNameQuestion q;
    return q;
}
}  // namespace

frmOptionLaufwerksname::frmOptionLaufwerksname(QWidget* parent)
    : QDialog(parent), ui(std::make_unique<Ui::frmOptionLaufwerksname>())
{
    ui->setupUi(this);
    TranslateForm(this);
    // A blank name keeps the dialog open: the user is told and the name box turns red, so accept
    // only runs with a name.
    connect(ui->cmdYes, &QPushButton::clicked, this, [this] {
        if (ui->txtName->text().trimmed().isEmpty()) {
            fctShowMessage(fctTranslate(QStringLiteral("Bitte geben Sie einen Namen an!")), Msg::OKOnly | Msg::Exclamation);
            ui->txtName->setStyleSheet(QStringLiteral("background-color: #ffc0c0"));
            return;
        }
        accept();
    });
    connect(ui->cmdNo, &QPushButton::clicked, this, &QDialog::reject);
}

frmOptionLaufwerksname::~frmOptionLaufwerksname() = default;

QString frmOptionLaufwerksname::fctShowDialog(const QString& mountPoint, const QString& label)
{
    ui->lblText->setText(fctTranslate(
        QStringLiteral("Wenn %Productname% auf den Namen des Datenträgers achtet, anstatt auf den Laufwerksbuchstaben "
                       "%1, dann läuft die Sicherung auch dann noch problemlos, wenn in Ihrem System später einmal die "
                       "Laufwerksbuchstaben ändern werden.[newline][newline]Soll auf den Namen des Datenträgers "
                       "geachtet werden?"),
        {mountPoint}));
    ui->txtName->setText(label);
    const bool yes = exec() == QDialog::Accepted;
    // The checkbox is stored whatever the answer, so ticking it and pressing "Nein" also switches
    // the question off.
    if (ui->chkDontShow->isChecked())
        WriteDword(glngSettingsRoot, SettingsKeyPath(QStringLiteral("hidingmessages")), QStringLiteral("drivenamechange"),
                   1);
    return yes ? ui->txtName->text().trimmed() : QString();
}

void SetVolumeNameQuestion(VolumeNameQuestion q)
{
    question() = std::move(q);
}

QString OfferVolumeName(QWidget* parent, const QString& destination)
{
    const QString root = RootOf(QDir::cleanPath(destination));
    // A destination with no root, or on "/", is never offered, and nothing is asked while the
    // question is switched off.
    if (root.isEmpty() || root == QLatin1String("/") || !fctAskForVolumeName())
        return {};
    QString label;
    // Every mounted volume is checked, and the last one whose cleaned mount point equals the root
    // gives the label; e.g. root "/media/usb" with the volume ("BACKUP", "/media/usb") yields
    // "BACKUP".
    for (const auto& [name, mountPoint] : MountedVolumes())
        if (QDir::cleanPath(mountPoint) == root)
            label = name;
    if (label.isEmpty())
        return {};
    QString answer;
    if (question()) {
        answer = question()(parent, root, label);
    } else {
        frmOptionLaufwerksname dialog(parent);
        answer = dialog.fctShowDialog(root, label);
    }
    // An empty answer (no, or a question returning "") gives ""; otherwise the destination is
    // rewritten around the root and the answered name.
    return answer.isEmpty() ? QString() : fctVolumeNameDestination(destination, root, answer);
}
