/*
 * Edits program-wide behaviour settings under the "Settings" key: how the message window notifies,
 * ejecting CD and tape drives after a backup, and tape hardware compression. load reads the four
 * values into the boxes. OK stores all four and then accepts, and Cancel writes nothing.
 */
#include "ui/frmVerhalten.h"
#include "ui_frmVerhalten.h"

#include "core/AppState.h"
#include "core/Messages.h"
#include "core/Registry.h"
#include "core/SettingsTable.h"
#include "core/Translate.h"
#include "core/widgets/TranslateForm.h"
#include "storage/TaskOptions.h"

namespace {
const QString kSettings = QStringLiteral("Settings");

void writeDword(const QString& name, long value)
{
    WriteDword(glngSettingsRoot, SettingsKeyPath(kSettings), name, value);
}
}  // namespace

frmVerhalten::frmVerhalten(QWidget* parent) : QDialog(parent), ui_(new Ui::frmVerhalten)
{
    ui_->setupUi(this);
    TranslateForm(this);
    load();
    connect(ui_->cmdReset, &QPushButton::clicked, this, &frmVerhalten::reset);
    connect(ui_->cmdOK, &QPushButton::clicked, this, [this] {
        store();
        accept();
    });
    connect(ui_->cmdCancel, &QPushButton::clicked, this, &QDialog::reject);
}

frmVerhalten::~frmVerhalten()
{
    delete ui_;
}

void frmVerhalten::load()
{
    // This box is inverted: it is ticked when ShowMsgWindowOnlyAtWorseMessages is 0, and store
    // writes 0 for ticked and 1 for unticked.
    ui_->chkImmerBenachrichtigen->setChecked(SettingDword(kSettings, QStringLiteral("ShowMsgWindowOnlyAtWorseMessages")) == 0);
    ui_->chkEjectDriveAfterBackupCD->setChecked(SettingDword(kSettings, QStringLiteral("EjectDriveCD")) != 0);
    ui_->chkEjectDriveAfterBackupTape->setChecked(SettingDword(kSettings, QStringLiteral("EjectDriveTape")) != 0);
    ui_->chkTapeHWCompression->setChecked(SettingDword(kSettings, QStringLiteral("TapeHWCompression")) != 0);
}

void frmVerhalten::store()
{
    writeDword(QStringLiteral("ShowMsgWindowOnlyAtWorseMessages"), ui_->chkImmerBenachrichtigen->isChecked() ? 0 : 1);
    writeDword(QStringLiteral("EjectDriveCD"), ui_->chkEjectDriveAfterBackupCD->isChecked() ? 1 : 0);
    writeDword(QStringLiteral("EjectDriveTape"), ui_->chkEjectDriveAfterBackupTape->isChecked() ? 1 : 0);
    writeDword(QStringLiteral("TapeHWCompression"), ui_->chkTapeHWCompression->isChecked() ? 1 : 0);
}

void frmVerhalten::reset()
{
    // Cancel is the default button, and only OK goes on to the reset.
    if (CurrentInteraction().messageBox(
            fctTranslate(QStringLiteral("Diese Funktion setzt alle Einstellungen von %Productname% zurück!")),
            Msg::OKCancel | Msg::Exclamation, fctTranslate(QStringLiteral("Warnung!")), Msg::Cancel)
        != Msg::OK)
        return;
    // The reset takes effect at once; pressing Cancel in this dialog afterwards does not undo it.
    ResetBehaviourSettings();
    // The dialog shows the defaults now in force.
    load();
}
