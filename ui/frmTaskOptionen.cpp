/*
 * Edits the open task's options: eight check boxes, three of which can also show a greyed "as the
 * global setting" state, and the commands run before and after the run. load fills the controls
 * from LoadTaskOptions and clears changed_. Clicks, typing, a chosen script and a stored e-mail
 * address set changed_. confirm writes every value through StoreTaskOptions only when changed_ is
 * set. The three helper functions turn a box's states into the stored integers and back.
 */
#include "ui/frmTaskOptionen.h"
#include "ui_frmTaskOptionen.h"

#include "core/Messages.h"
#include "core/Translate.h"
#include "core/widgets/TranslateForm.h"
#include "storage/TaskDocument.h"
#include "storage/TaskOptions.h"
#include "ui/frmExcludedFiles.h"

#include <QPrintDialog>
#include <QPrinter>

void MakeThreeValued(QCheckBox* box)
{
    box->setTristate(true);
    // Qt steps unticked → greyed → ticked; the greyed state is only ever
    // loaded, never clicked into.
    QObject::connect(box, &QCheckBox::clicked, box, [box] {
        if (box->checkState() == Qt::PartiallyChecked)
            box->setCheckState(Qt::Checked);
    });
}

// Greyed maps to kFollowGlobal, ticked to 1, and unticked to 0.
int CheckBoxValue(const QCheckBox* box)
{
    switch (box->checkState()) {
    case Qt::Checked:
        return 1;
    case Qt::PartiallyChecked:
        return kFollowGlobal;
    default:
        return 0;
    }
}

void SetCheckBoxValue(QCheckBox* box, int value)
{
    // Only 1 ticks the box. kFollowGlobal greys it only when the box is three-valued and unticks
    // any other box. Every other value unticks it.
    box->setCheckState(value == 1 ? Qt::Checked : value == kFollowGlobal && box->isTristate() ? Qt::PartiallyChecked
                                                                                               : Qt::Unchecked);
}

frmTaskOptionen::frmTaskOptionen(QWidget* parent) : QDialog(parent), ui_(new Ui::frmTaskOptionen)
{
    ui_->setupUi(this);
    // These three boxes must be made three-valued before load, because SetCheckBoxValue greys only
    // a box that is already tristate.
    MakeThreeValued(ui_->chkProtokollSenden);
    MakeThreeValued(ui_->chkProtokollDrucken);
    MakeThreeValued(ui_->chkNurArchivBitChecken);
    TranslateForm(this);
    load();

    const QList<QCheckBox*> boxes = {ui_->chkDeleteDest,         ui_->chkVerifyBackup,          ui_->chkProtokollSenden,
                                     ui_->chkProtokollDrucken,    ui_->chkProtokollDelete,       ui_->chkNurArchivBitChecken,
                                     ui_->chkArchivBitNichtRestoren, ui_->chkRemoveDeletedFiles};
    // Only clicked counts as a change: setCheckState from code emits no clicked signal, so load
    // leaves changed_ false.
    for (QCheckBox* box : boxes)
        connect(box, &QCheckBox::clicked, this, [this] { changed_ = true; });
    // textEdited fires only when the user types, not on setText, so filling the boxes in load is
    // not a change.
    connect(ui_->txtVorherScript, &QLineEdit::textEdited, this, [this] { changed_ = true; });
    connect(ui_->txtNachherScript, &QLineEdit::textEdited, this, [this] { changed_ = true; });
    connect(ui_->cmdVorherScript, &QPushButton::clicked, this, [this] { chooseScript(ui_->txtVorherScript); });
    connect(ui_->cmdNachherScript, &QPushButton::clicked, this, [this] { chooseScript(ui_->txtNachherScript); });
    connect(ui_->cmdEmailAdresse, &QPushButton::clicked, this, &frmTaskOptionen::askEmailAddress);
    connect(ui_->cmdDrucker, &QPushButton::clicked, this, &frmTaskOptionen::choosePrinter);
    connect(ui_->cmdExcludedFiles, &QPushButton::clicked, this, &frmTaskOptionen::showExclusions);
    connect(ui_->cmdOK, &QPushButton::clicked, this, &frmTaskOptionen::confirm);
    connect(ui_->cmdCancel, &QPushButton::clicked, this, &QDialog::reject);
}

frmTaskOptionen::~frmTaskOptionen()
{
    delete ui_;
}

void frmTaskOptionen::load()
{
    const TaskOptionValues v = LoadTaskOptions();
    SetCheckBoxValue(ui_->chkNurArchivBitChecken, v.nap);
    SetCheckBoxValue(ui_->chkArchivBitNichtRestoren, v.anz);
    SetCheckBoxValue(ui_->chkProtokollSenden, v.logMail);
    SetCheckBoxValue(ui_->chkProtokollDrucken, v.logPrint);
    SetCheckBoxValue(ui_->chkProtokollDelete, v.logDelete);
    SetCheckBoxValue(ui_->chkDeleteDest, v.delDest);
    SetCheckBoxValue(ui_->chkRemoveDeletedFiles, v.sync);
    SetCheckBoxValue(ui_->chkVerifyBackup, v.chk);
    ui_->txtVorherScript->setText(v.scriptBefore);
    ui_->txtNachherScript->setText(v.scriptAfter);
    changed_ = false;
}

void frmTaskOptionen::chooseScript(QLineEdit* box)
{
    Interaction::FileRequest request;
    request.title = fctTranslate(QStringLiteral("Script ausführen"));
    // The filter is given as pairs of description and pattern, separated by "|".
    request.filter = fctTranslate(QStringLiteral("Script-Dateien")) + QStringLiteral(" (*.sh, *.py, *.pl)|*.sh;*.py;*.pl|")
                     + fctTranslate(QStringLiteral("Alle Dateien")) + QStringLiteral(" (*)|*");
    const QString file = CurrentInteraction().chooseFile(request);
    // An empty result, as on cancel, leaves the box and changed_ as they were.
    if (file.isEmpty())
        return;
    box->setText(file);
    // setText emits no textEdited, so the change is marked here.
    changed_ = true;
}

void frmTaskOptionen::askEmailAddress()
{
    const QString answer = CurrentInteraction()
                               .inputBox(fctTranslate(QStringLiteral("Email-Adresse")) + QLatin1Char(':'),
                                         fctTranslate(QStringLiteral("An Email-Adresse senden")),
                                         TaskEmailAddressProposal())
                               .trimmed();
    // A cancelled or blank answer does nothing.
    if (answer.isEmpty())
        return;
    const QString why = MailAddressProblem(answer);
    if (!why.isEmpty()) {
        fctShowMessage(why, Msg::OKOnly | Msg::Exclamation);
        return;
    }
    // Sending is ticked only when the address was stored. setCheckState emits no clicked signal,
    // so changed_ is set by hand.
    if (SetTaskEmailAddress(answer)) {
        ui_->chkProtokollSenden->setCheckState(Qt::Checked);
        changed_ = true;
    }
}

void frmTaskOptionen::choosePrinter()
{
    QPrinter printer;
    QPrintDialog dialog(&printer, this);
    // A cancelled print dialog leaves everything as it was; otherwise the task is set to print its
    // protocol and the box is ticked.
    if (dialog.exec() != QDialog::Accepted)
        return;
    SetTaskPrintProtocol();
    ui_->chkProtokollDrucken->setCheckState(Qt::Checked);
}

void frmTaskOptionen::showExclusions()
{
    frmExcludedFiles dialog(this);
    // The exclusion list is loaded into the dialog before it runs modally.
    dialog.subLoadList(true);
    dialog.exec();
    if (dialog.mblnChanged)
        mblnChanged = true;
}

void frmTaskOptionen::confirm()
{
    // Without a change nothing is written, but the dialog still closes as accepted. With a change,
    // all eight box values and both commands are written together, not only the edited ones.
    if (changed_) {
        TaskOptionValues v;
        v.nap = CheckBoxValue(ui_->chkNurArchivBitChecken);
        v.anz = CheckBoxValue(ui_->chkArchivBitNichtRestoren);
        v.logMail = CheckBoxValue(ui_->chkProtokollSenden);
        v.logPrint = CheckBoxValue(ui_->chkProtokollDrucken);
        v.logDelete = CheckBoxValue(ui_->chkProtokollDelete);
        v.delDest = CheckBoxValue(ui_->chkDeleteDest);
        v.sync = CheckBoxValue(ui_->chkRemoveDeletedFiles);
        v.chk = CheckBoxValue(ui_->chkVerifyBackup);
        v.scriptBefore = ui_->txtVorherScript->text();
        v.scriptAfter = ui_->txtNachherScript->text();
        StoreTaskOptions(v);
    }
    accept();
}

void ShowTaskOptions(QWidget* parent)
{
    // The dialog lives on the stack and runs modally, so this returns only after OK or Cancel
    // closed it.
    frmTaskOptionen dialog(parent);
    dialog.exec();
}
