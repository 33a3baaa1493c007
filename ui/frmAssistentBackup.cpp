/*
 * Runs the backup setup wizard as numbered steps on a stacked widget: 10 elements, 20 destination
 * kind, 30 folder, 35 options, 40 name, 50 finish. Elements live in the shared TaskTable; every
 * list change writes there, and subRefreshList rebuilds the tree from it, recording the first
 * element's destination in destination_. cmdWeiter_Click validates each step and moves forward,
 * and cmdZurueck_Click walks back. leaveStep30 checks the folder against every element.
 * leaveStep40 writes the choices into every element and saves the task file. finish may create a
 * shortcut and sets startNow_.
 */
#include "ui/frmAssistentBackup.h"
#include "ui_frmAssistentBackup.h"

#include "core/AppState.h"
#include "core/Folders.h"
#include "core/Messages.h"
#include "core/PathHelpers.h"
#include "core/QvError.h"
#include "core/Registry.h"
#include "core/SettingsTable.h"
#include "core/Translate.h"
#include "core/widgets/TranslateForm.h"
#include "engine/ElementEdit.h"
#include "fs/Destinations.h"
#include "scheduler/AutoBackupTable.h"
#include "storage/ProgramTables.h"
#include "storage/TaskDocument.h"
#include "ui/PopupMenu.h"
#include "ui/frmAssistentFTPZugang.h"
#include "ui/frmAssistentMySQLBackupSetup.h"
#include "ui/frmBackupHinzufuegen.h"
#include "ui/frmOptionLaufwerksname.h"
#include "ui/frmTaskOptionen.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QDropEvent>
#include <QFile>
#include <QFileInfo>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMimeData>
#include <QUrl>

namespace {

// Marker in a destination path that turns on generational backup; every search for it here ignores
// case.
const QString kGenerational = QStringLiteral("[generationalbackup]");

QString lastPath()
{
    // The destination last confirmed on step 30, under the 'app' settings key; it is used when no
    // element supplies a destination.
    return SettingText(QStringLiteral("app"), QStringLiteral("lastpath"));
}

void setLastPath(const QString& path)
{
    WriteText(glngSettingsRoot, SettingsKeyPath(QStringLiteral("app")), QStringLiteral("lastpath"), path);
}

// The task name of a task file: its file name without ".qvb".
QString nameOf(const QString& taskPath)
{
    // For example, '.../Daten.QVB' gives 'Daten', because the suffix check ignores case.
    QString name = FileNameOf(taskPath);
    if (name.endsWith(QLatin1String(".qvb"), Qt::CaseInsensitive))
        name.chop(4);
    return name;
}

QString firstElementDestination()
{
    // Returns the destination of the first element id and stops there; a task without elements
    // gives an empty string.
    for (const int id : ElementIds(TaskTable())) {
        ElementValues v;
        ReadElement(TaskTable(), id, &v);
        return v.destination;
    }
    return {};
}

void openHelp(const QString& /*page*/)
{
    // One help page for now; the topic pages come with the manual.
    QDesktopServices::openUrl(QUrl::fromLocalFile(HelpFolder() + QStringLiteral("index.html")));
}

}  // namespace

frmAssistentBackup::frmAssistentBackup(QWidget* parent)
    : QDialog(parent), ui(std::make_unique<Ui::frmAssistentBackup>())
{
    ui->setupUi(this);
    setObjectName(QStringLiteral("frmAssistentBackup"));
    // Translation runs right after setupUi, so the captions wrapped into links below are already
    // translated.
    TranslateForm(this);
    QFont bold = ui->lblTitle->font();
    bold.setBold(true);
    bold.setPointSizeF(bold.pointSizeF() * 1.3);
    ui->lblTitle->setFont(bold);
    ui->lblWarnung->setStyleSheet(QStringLiteral("color: #c00000"));
    // The label's text is wrapped in a link so that a click fires linkActivated; the href values
    // are not read.
    ui->lblVariablen->setText(QStringLiteral("<a href=\"variables\">%1</a>").arg(ui->lblVariablen->text()));
    ui->lblGenerationenHilfe->setText(
        QStringLiteral("<a href=\"generations\">%1</a>").arg(ui->lblGenerationenHilfe->text()));
    connect(ui->lblVariablen, &QLabel::linkActivated, this, [] { openHelp(QStringLiteral("qshelp_variables.htm")); });
    connect(ui->lblGenerationenHilfe, &QLabel::linkActivated, this,
            [] { openHelp(QStringLiteral("qshelp_generationen_backup.htm")); });

    // Discs and tapes are destinations this version cannot write yet.
    const QString later = fctTranslate(QStringLiteral("Diese Art von Ziel gibt es in dieser Version noch nicht."));
    for (QRadioButton* r : {ui->optWohin_4, ui->optWohin_6}) {
        r->setEnabled(false);
        r->setToolTip(later);
    }
    // Setting up automatic backups needs the schedule editor.
    ui->chkAuto->setEnabled(false);
    ui->chkAuto->setToolTip(fctTranslate(QStringLiteral("Der Zeitplan kommt in einer späteren Version.")));

    connect(ui->cmdWeiter, &QPushButton::clicked, this, &frmAssistentBackup::cmdWeiter_Click);
    connect(ui->cmdZurueck, &QPushButton::clicked, this, &frmAssistentBackup::cmdZurueck_Click);
    connect(ui->cmdAbbrechen, &QPushButton::clicked, this, &QDialog::reject);
    connect(ui->cmdHinzufuegen, &QPushButton::clicked, this, &frmAssistentBackup::cmdHinzufuegen_Click);
    connect(ui->cmdEntfernen, &QPushButton::clicked, this, &frmAssistentBackup::cmdEntfernen_Click);
    connect(ui->cmdNeu, &QPushButton::clicked, this, &frmAssistentBackup::cmdNeu_Click);
    connect(ui->cmdAuftragOeffnen, &QPushButton::clicked, this, &frmAssistentBackup::cmdAuftragOeffnen_Click);
    connect(ui->cmdAuswaehlen, &QPushButton::clicked, this, [this] {
        const QString chosen =
            frmBackupHinzufuegen::chooseFolder(this, fctTranslate(QStringLiteral("Ordner:")), ui->txtZiel->text());
        if (!chosen.isEmpty())
            ui->txtZiel->setText(chosen);
    });
    for (QPushButton* b : {ui->cmdExperten35, ui->cmdExperten50})
        connect(b, &QPushButton::clicked, this, [this] { ShowTaskOptions(this); });
    connect(ui->chkGenerationen, &QCheckBox::toggled, this, &frmAssistentBackup::setGenerational);
    // Typing in the destination keeps the generational box in step with the marker's presence. The
    // blocker stops toggled from reaching setGenerational, which would otherwise strip the marker
    // out of the text being typed.
    connect(ui->txtZiel, &QLineEdit::textChanged, this, [this](const QString& text) {
        const QSignalBlocker block(ui->chkGenerationen);
        ui->chkGenerationen->setChecked(text.contains(kGenerational, Qt::CaseInsensitive));
        ui->lblWarnung->setVisible(ui->chkGenerationen->isChecked());
    });
    // Ticking automatic backup clears and disables "start now"; unticking enables it again.
    connect(ui->chkAuto, &QCheckBox::toggled, this, [this](bool on) {
        if (on)
            ui->chkJetzt->setChecked(false);
        ui->chkJetzt->setEnabled(!on);
    });
    // Only user edits (textEdited, not setText) mark the name as changed; leaveStep40 asks about
    // overwriting or renaming only then.
    connect(ui->txtName, &QLineEdit::textEdited, this, [this] {
        nameChanged_ = true;
        updateCaption();
        subArrangeStep();
    });
    connect(ui->lvwMain, &QTreeWidget::itemChanged, this, [this](QTreeWidgetItem* item) {
        // refreshing_ is set while subRefreshList rebuilds the items; their setCheckState calls
        // would otherwise fire itemChanged and write every element back to the table.
        if (refreshing_)
            return;
        // The box of a line is the element's "Aktiv".
        ElementValues v;
        if (ReadElement(TaskTable(), item->data(0, Qt::UserRole).toInt(), &v)) {
            v.active = item->checkState(0) == Qt::Checked;
            StoreElement(TaskTable(), v);
            mblnChanged = true;
        }
    });
    connect(ui->lvwMain, &QTreeWidget::itemDoubleClicked, this, [this] { editSelected(); });
    ui->lvwMain->installEventFilter(this);
    ui->lvwMain->viewport()->installEventFilter(this);
    for (QRadioButton* r : {ui->optWohin_1, ui->optWohin_2, ui->optWohin_3, ui->optWohin_4, ui->optWohin_6})
        r->installEventFilter(this);
    ui->lvwMain->header()->setSectionsClickable(true);
    // Sorting applies only to the items now in the list; switching it off rebuilds the list in
    // table order.
    connect(ui->lvwMain->header(), &QHeaderView::sectionClicked, this, [this](int column) {
        // A second click on the same column switches the sorting off.
        QHeaderView* header = ui->lvwMain->header();
        if (header->isSortIndicatorShown() && header->sortIndicatorSection() == column) {
            header->setSortIndicatorShown(false);
            subRefreshList();
            return;
        }
        header->setSortIndicatorShown(true);
        header->setSortIndicator(column, Qt::AscendingOrder);
        ui->lvwMain->sortItems(column, Qt::AscendingOrder);
    });

    // Opening: the open task, its name, the destination used before.
    startPath_ = gsTaskPath;
    ui->txtName->setText(nameOf(gsTaskPath));
    subRefreshList();
    // subRefreshList has just set destination_ from the first element; a task without elements
    // starts from the last used path.
    ui->txtZiel->setText(destination_.isEmpty() ? lastPath() : destination_);
    ui->lblWarnung->setVisible(ui->chkGenerationen->isChecked());
    // The opened task's name counts as unchanged, so leaveStep40 asks nothing unless the user
    // edits it.
    nameChanged_ = false;
    // Local is preselected here; Next on step 10 replaces it, based on the destination.
    setChoice(Local);
    SubShowStep(10);
    updateCaption();
}

frmAssistentBackup::~frmAssistentBackup() = default;

void frmAssistentBackup::updateCaption()
{
    const QString name = ui->txtName->text().trimmed();
    const QString title = fctTranslate(QStringLiteral("Datensicherung einrichten"));
    setWindowTitle(name.isEmpty() ? title : title + QStringLiteral(" - ") + name);
}

frmAssistentBackup::Choice frmAssistentBackup::choice() const
{
    if (ui->optWohin_2->isChecked())
        return Network;
    if (ui->optWohin_3->isChecked())
        return Internet;
    if (ui->optWohin_4->isChecked())
        return Disc;
    if (ui->optWohin_6->isChecked())
        return Tape;
    return Local;
}

void frmAssistentBackup::setChoice(Choice choice)
{
    switch (choice) {
    case Network:
        ui->optWohin_2->setChecked(true);
        break;
    case Internet:
        ui->optWohin_3->setChecked(true);
        break;
    case Disc:
        ui->optWohin_4->setChecked(true);
        break;
    case Tape:
        ui->optWohin_6->setChecked(true);
        break;
    default:
        ui->optWohin_1->setChecked(true);
        break;
    }
}

void frmAssistentBackup::subRefreshList()
{
    refreshing_ = true;
    // The selection is remembered by element id, because every item is recreated; 0 is used when
    // nothing is selected, and a vanished id falls back to the first line.
    const int selected = ui->lvwMain->currentItem() ? ui->lvwMain->currentItem()->data(0, Qt::UserRole).toInt() : 0;
    ui->lvwMain->clear();
    bool first = true;
    QTreeWidgetItem* again = nullptr;
    for (const int id : ElementIds(TaskTable())) {
        ElementValues v;
        ReadElement(TaskTable(), id, &v);
        auto* item = new QTreeWidgetItem(ui->lvwMain, {v.source});
        item->setData(0, Qt::UserRole, id);
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        item->setCheckState(0, v.active ? Qt::Checked : Qt::Unchecked);
        // destination_ follows the first element in table order, whatever the sorting of the view.
        if (first)
            destination_ = v.destination;
        first = false;
        if (id == selected)
            again = item;
    }
    if (!again && ui->lvwMain->topLevelItemCount() > 0)
        again = ui->lvwMain->topLevelItem(0);
    ui->lvwMain->setCurrentItem(again);
    refreshing_ = false;
    subArrangeStep();
}

void frmAssistentBackup::subArrangeStep()
{
    // Next needs at least one element on step 10 and a non-blank name on step 40; Back is disabled
    // only on step 10.
    const bool hasElements = ui->lvwMain->topLevelItemCount() > 0;
    ui->cmdZurueck->setEnabled(step_ != 10);
    switch (step_) {
    case 10:
        ui->cmdWeiter->setEnabled(hasElements);
        ui->cmdEntfernen->setEnabled(hasElements);
        ui->cmdNeu->setEnabled(hasElements);
        break;
    case 40:
        ui->cmdWeiter->setEnabled(!ui->txtName->text().trimmed().isEmpty());
        break;
    default:
        ui->cmdWeiter->setEnabled(true);
        break;
    }
}

void frmAssistentBackup::SubShowStep(int step)
{
    step_ = step;
    struct Page {
        int step;
        QWidget* page;
        const char* title;
    };
    // Titles are translated each time a step is shown. A step number without an entry here leaves
    // the current page and title as they are.
    const Page pages[] = {
        {10, ui->page10, QV_TEXT("Welche Daten sichern?")},
        {20, ui->page20, QV_TEXT("Ziel der Sicherung auswählen")},
        {30, ui->page30, QV_TEXT("Ziel der Sicherung auswählen")},
        {35, ui->page35, QV_TEXT("Optionen festlegen")},
        {40, ui->page40, QV_TEXT("Geben Sie der Sicherung einen Namen")},
        {50, ui->page50, QV_TEXT("Die Sicherung ist eingerichtet")},
    };
    for (const Page& p : pages)
        if (p.step == step) {
            ui->stkSteps->setCurrentWidget(p.page);
            ui->lblTitle->setText(fctTranslate(QString::fromUtf8(p.title)));
        }
    ui->cmdWeiter->setText(step == 50 ? fctTranslate(QStringLiteral("&Fertigstellen"))
                                      : fctTranslate(QStringLiteral(">> &Weiter")));
    // The expert button on the finish page is shown only for FTP destinations.
    ui->cmdExperten50->setVisible(choice() == Internet);
    subArrangeStep();
    switch (step) {
    case 10:
        if (ui->lvwMain->topLevelItemCount() == 0)
            ui->cmdHinzufuegen->setFocus();
        else
            ui->cmdWeiter->setFocus();
        break;
    case 20:
        (ui->optWohin_1->isChecked() ? ui->optWohin_1 : ui->optWohin_2)->setFocus();
        break;
    case 30:
        ui->txtZiel->setFocus();
        break;
    case 40:
        ui->txtName->setFocus();
        ui->txtName->selectAll();
        break;
    default:
        ui->cmdWeiter->setFocus();
        break;
    }
}

void frmAssistentBackup::cmdWeiter_Click()
{
    switch (step_) {
    case 10: {
        // The destination kind is preselected from the first element's destination: remote first,
        // then tape, then a path starting with '//' or two backslashes as network, otherwise
        // local. For example, '\\server\share' gives Network.
        const QString d = destination_.trimmed();
        if (IsRemoteDestination(d))
            setChoice(Internet);
        else if (IsTapeDestination(d))
            setChoice(Tape);
        else if (d.startsWith(QLatin1String("//")) || d.startsWith(QLatin1String("\\\\")))
            setChoice(Network);
        else
            setChoice(Local);
        // Destinations this version cannot write are not preselected.
        if (!ui->optWohin_4->isEnabled() && choice() == Disc)
            setChoice(Local);
        if (!ui->optWohin_6->isEnabled() && choice() == Tape)
            setChoice(Local);
        SubShowStep(20);
        break;
    }
    case 20:
        switch (choice()) {
        case Local:
        case Network: {
            ui->cmdAuswaehlen->setEnabled(true);
            const QString d = ui->txtZiel->text();
            // A remote or tape destination left in the field is cleared, because step 30 expects a
            // folder path.
            if (IsRemoteDestination(d) || IsTapeDestination(d))
                ui->txtZiel->clear();
            ui->fraMehr->setVisible(true);
            ui->lblZiel->setText(choice() == Network
                                     ? fctTranslate(QStringLiteral("Zielpfad in der Form \\\\Servername\\Freigabename:"))
                                     : fctTranslate(QStringLiteral("&Ziel-Ordner:")));
            SubShowStep(30);
            break;
        }
        case Internet:
            // The FTP account wizard sets up "[Remote Backup]".
            if (ShowFtpAccountWizard(this)) {
                destination_ = QStringLiteral("[Remote Backup]");
                SubShowStep(40);
            }
            break;
        default:
            break;
        }
        break;
    case 30:
        if (leaveStep30())
            SubShowStep(35);
        break;
    case 35:
        SubShowStep(40);
        break;
    case 40:
        if (leaveStep40())
            SubShowStep(50);
        break;
    case 50:
        finish();
        break;
    default:
        break;
    }
}

bool frmAssistentBackup::leaveStep30()
{
    QString dest = ui->txtZiel->text().trimmed();
    QString base = dest;
    // The marker is removed before checking so that CheckElement sees the plain folder; for
    // example, 'D:/Sich/[generationalbackup]' is checked as 'D:/Sich/'.
    const int gen = base.indexOf(kGenerational, 0, Qt::CaseInsensitive);
    if (gen >= 0)
        base.remove(gen, kGenerational.size());
    // The destination is checked as the element editor checks it, against
    // every element's source: an element whose backup would land in its own
    // source, or a destination that is empty or relative, stops here.
    bool askedMissing = false;
    for (const int id : ElementIds(TaskTable())) {
        ElementValues v;
        ReadElement(TaskTable(), id, &v);
        v.destination = base;
        const ElementCheck check = CheckElement(v, true);
        if (check.refused()) {
            fctShowMessage(check.refusal, Msg::OKOnly | Msg::Exclamation, QStringLiteral("Backup"));
            ui->txtZiel->setFocus();
            ui->txtZiel->selectAll();
            return false;
        }
        // The question about a missing path is asked once, for the first element reporting it; any
        // answer but Yes stays on step 30.
        if (check.destinationMissing && !askedMissing) {
            askedMissing = true;
            const QString gap = QStringLiteral("\n\n");
            if (fctShowMessage(fctTranslate(QStringLiteral("Dieser Pfad ist nicht zugreifbar: %1Möchten Sie diesen Pfad "
                                                           "trotzdem verwenden? Bei der Durchführung der Sicherung "
                                                           "wird %Productname% versuchen, den Pfad zu erstellen!"),
                                            {gap + v.destination + gap}),
                               Msg::YesNo | Msg::Exclamation, QStringLiteral("Backup"), {}, {}, Msg::No)
                != Msg::Yes) {
                ui->txtZiel->setFocus();
                ui->txtZiel->selectAll();
                return false;
            }
        }
        if (gen < 0)
            dest = v.destination;  // an existing folder with its final "/"
    }
    if (ui->chkGenerationen->isChecked() && !dest.contains(kGenerational, Qt::CaseInsensitive)) {
        // After a separator, unless the last folder holds variables
        // ("Sicherung vom [dd.mm.yyyy]" gets the marker right behind them).
        dest = dest.trimmed();
        // indexOf from position 1 looks for a '[' after the first character. For example,
        // 'D:/Sich' becomes 'D:/Sich/[generationalbackup]', while 'D:/Sich [dd.mm.yyyy]' becomes
        // 'D:/Sich [dd.mm.yyyy][generationalbackup]'.
        if (dest.indexOf(QLatin1Char('['), 1) < 0 && !dest.endsWith(QLatin1Char('/')))
            dest += QLatin1Char('/');
        dest += kGenerational;
    }
    ui->txtZiel->setText(dest);
    // Encryption and zip stay ticked when an element has them.
    for (const int id : ElementIds(TaskTable())) {
        ElementValues v;
        ReadElement(TaskTable(), id, &v);
        if (v.encrypted)
            ui->chkVerschluesseln->setChecked(true);
        if (v.zip)
            ui->chkZippen->setChecked(true);
    }
    // A non-empty result from OfferVolumeName replaces dest, both in the field and in what is
    // stored.
    const QString named = OfferVolumeName(this, dest);
    if (!named.isEmpty()) {
        dest = named;
        ui->txtZiel->setText(dest);
    }
    // Only a destination that passed every check becomes the last path and destination_.
    setLastPath(dest);
    destination_ = dest;
    return true;
}

bool frmAssistentBackup::leaveStep40()
{
    cRecordset& table = TaskTable();
    // Every element gets the wizard's destination, is made active and takes the encryption and zip
    // boxes, with ApplyElementRules run before storing. This happens before the folder check
    // below, so a failure there leaves the table changed but the task unsaved.
    for (const int id : ElementIds(table)) {
        ElementValues v;
        ReadElement(table, id, &v);
        v.destination = destination_;
        v.active = true;
        v.encrypted = ui->chkVerschluesseln->isChecked();
        v.zip = ui->chkZippen->isChecked();
        ApplyElementRules(v);
        StoreElement(table, v);
    }
    mblnChanged = true;
    const QString folder = TaskFolder();
    try {
        IsValidPath(folder);
    } catch (const QvError& e) {
        fctShowMessage(e.description(), Msg::OKOnly | Msg::Critical);
        return false;
    }
    const QString path = folder + fctSafeFileName(ui->txtName->text().trimmed()) + QStringLiteral(".qvb");
    // The overwrite and rename questions come only after the user edited the name; declining the
    // overwrite stays on step 40.
    if (nameChanged_) {
        if (QFileInfo::exists(path)
            && fctShowMessage(fctTranslate(QStringLiteral(
                                  "Ein Sicherungs-Auftrag mit diesem Namen existiert bereits! Überschreiben?")),
                              Msg::YesNo | Msg::Exclamation, {}, {}, {}, Msg::No)
                   != Msg::Yes)
            return false;
        // Yes renames: subRenameTask points the schedule rules at the new path and removes the old
        // file. No leaves the old task in place and saves a new one beside it.
        if (!startPath_.isEmpty() && QFileInfo::exists(startPath_) && startPath_ != path
            && fctShowMessage(fctTranslate(QStringLiteral("Möchten Sie den bestehenden Auftrag umbenennen? Drücken Sie "
                                                          "Nein, um einen neuen Auftrag anzulegen.")),
                              Msg::YesNo | Msg::Question, {}, {}, {}, Msg::No)
                   == Msg::Yes)
            subRenameTask(startPath_, path);
    }
    // gsTaskPath is set before saving; a failed save stays on step 40 with gsTaskPath already
    // pointing at the new path.
    gsTaskPath = path;
    if (!fctSaveTask(path))
        return false;
    startPath_ = path;
    nameChanged_ = false;
    return true;
}

void frmAssistentBackup::finish()
{
    // The shortcut starts this program with '/start' followed by the quoted task path.
    if (ui->chkDesktop->isChecked())
        fctCreateShortcut({}, QCoreApplication::applicationFilePath(), fctTaskTitle(gsTaskPath),
                          QStringLiteral("/start \"") + gsTaskPath + QLatin1Char('"'), 2);
    // "Start now" counts only when automatic backup is not ticked.
    startNow_ = ui->chkJetzt->isChecked() && !ui->chkAuto->isChecked();
    accept();
}

void frmAssistentBackup::cmdZurueck_Click()
{
    switch (step_) {
    case 20:
        SubShowStep(10);
        break;
    case 22:
    case 30:
        SubShowStep(20);
        break;
    case 35:
        // Back from step 35 returns to the page that led there: 20 for FTP, 22 for disc, otherwise
        // 30.
        SubShowStep(choice() == Internet ? 20 : choice() == Disc ? 22 : 30);
        break;
    case 40:
        // FTP reached step 40 straight from step 20, so Back skips the folder and option pages.
        SubShowStep(choice() == Internet ? 20 : 35);
        break;
    case 50:
        SubShowStep(40);
        break;
    default:
        break;
    }
}

void frmAssistentBackup::setGenerational(bool on)
{
    // Ticking only shows the warning; leaveStep30 adds the marker. Unticking strips the marker
    // from the text, with the line edit's signals blocked so that its textChanged handler does not
    // run.
    ui->lblWarnung->setVisible(on);
    QString dest = ui->txtZiel->text();
    const int at = dest.indexOf(kGenerational, 0, Qt::CaseInsensitive);
    if (!on && at >= 0) {
        dest.remove(at, kGenerational.size());
        const QSignalBlocker block(ui->txtZiel);
        ui->txtZiel->setText(dest);
    }
}

int frmAssistentBackup::subAddPathToBackup(const QString& p_sPath, bool& p_blnCancel, bool p_bSilent,
                                           int eSpecialSource, const QString& p_sAdditionalSourceInformation,
                                           const QString& p_sSettingString)
{
    p_blnCancel = false;
    ElementValues values;
    values.source = p_sPath;
    // The new element takes the first element's destination, or the last used path when the task
    // has none.
    values.destination = firstElementDestination();
    if (values.destination.isEmpty())
        values.destination = lastPath();
    values.specialSource = eSpecialSource;
    values.additionalInfo = p_sAdditionalSourceInformation;
    values.settingString = p_sSettingString;
    ApplyElementRules(values);
    int id = 0;
    // Silent adds store the element directly. Otherwise the element editor opens with its
    // destination row hidden, and an empty source after it closes counts as cancelled.
    if (p_bSilent) {
        StoreElement(TaskTable(), values);
        id = values.id;
    } else {
        frmBackupHinzufuegen editor(this);
        editor.setWindowTitle(fctTranslate(QStringLiteral("Element hinzufügen")));
        editor.setDestinationRowVisible(false);
        editor.LoadRecordIntoForm(values);
        editor.msOldDestPath = values.destination;
        editor.subArrangePage();
        // A preset path marks the editor's data as changed from the start.
        editor.mblnDataChanged = !p_sPath.isEmpty();
        editor.exec();
        if (editor.source().isEmpty()) {
            p_blnCancel = true;
        } else {
            ElementValues stored = editor.StoreFormIntoRecord();
            StoreElement(TaskTable(), stored);
            id = stored.id;
        }
    }
    // id stays 0 when cancelled, so mblnChanged is set only when an element was stored.
    if (id > 0)
        mblnChanged = true;
    subRefreshList();
    return id;
}

void frmAssistentBackup::subSetupMySQLBackup()
{
    // The website wizard builds the element's option string; the element
    // is added silently under the site's name.
    QString displayName;
    const QString settings = ShowWebsiteSetupWizard(this, QString(), &displayName);
    if (settings.isEmpty())
        return;
    bool cancelled = false;
    // The element is stored as kWebsiteSource with the wizard's settings string; its source, shown
    // in the list, is the site's display name.
    subAddPathToBackup(displayName, cancelled, true, kWebsiteSource, {}, settings);
}

void frmAssistentBackup::subRenameTask(const QString& p_sPathFrom, const QString& p_sPathTo)
{
    // The schedule table is loaded first so that the rules being rewritten are current; paths are
    // compared without regard to case.
    LoadRecordSet();
    cRecordset& rules = AutoBackupTable();
    bool changed = false;
    for (rules.MoveFirst(); !rules.Eof(); rules.MoveNext())
        if (rules.Fields(QStringLiteral("File")).toString().compare(p_sPathFrom, Qt::CaseInsensitive) == 0) {
            rules.SetField(QStringLiteral("File"), p_sPathTo);
            changed = true;
        }
    if (changed && !subSaveAndActualizeList())
        return;  // the rules still name the old file: keep it
    QFile::remove(p_sPathFrom);
}

void frmAssistentBackup::cmdHinzufuegen_Click()
{
    // MenuInt returns the tag of the chosen entry, with the menu opened just below the button. The
    // web entry runs its own wizard and leaves path empty.
    const QString tag = MenuInt(this, fctTranslate(QStringLiteral(
                                          "*<folder>&Ordner hinzufügen...,<file>&Datei hinzufügen...,-,"
                                          "<web>Webseite hinzufügen...")),
                                ui->cmdHinzufuegen->mapTo(this, QPoint(0, ui->cmdHinzufuegen->height())));
    QString path;
    if (tag == QLatin1String("folder"))
        path = frmBackupHinzufuegen::chooseFolder(
            this, fctTranslate(QStringLiteral("Wählen Sie den Ordner aus, den Sie der Sicherung hinzufügen möchten:")),
            {});
    else if (tag == QLatin1String("file"))
        path = frmBackupHinzufuegen::chooseFile(this, {});
    else if (tag == QLatin1String("web"))
        subSetupMySQLBackup();
    // Web additions and a cancelled chooser both end here, with an empty path.
    if (path.isEmpty())
        return;
    bool cancelled = false;
    subAddPathToBackup(path, cancelled, false);
}

void frmAssistentBackup::cmdEntfernen_Click()
{
    QTreeWidgetItem* item = ui->lvwMain->currentItem();
    if (!item)
        return;
    // The row is taken before the refresh so that the selection can land on the line that moved up
    // into it, or on the last line.
    const int row = ui->lvwMain->indexOfTopLevelItem(item);
    RemoveElement(TaskTable(), item->data(0, Qt::UserRole).toInt());
    mblnChanged = true;
    subRefreshList();
    // Removing the last element leads to cmdNeu_Click, which starts an empty task after offering
    // to save changes.
    if (ui->lvwMain->topLevelItemCount() == 0) {
        cmdNeu_Click();
        return;
    }
    ui->lvwMain->setCurrentItem(ui->lvwMain->topLevelItem(qMin(row, ui->lvwMain->topLevelItemCount() - 1)));
}

void frmAssistentBackup::cmdNeu_Click()
{
    // Unsaved changes are offered for saving first; Cancel keeps the task.
    if (!LoadBackupSet({}, true, false, {}))
        return;
    // The new task has no file yet, so leaveStep40 will not offer to rename.
    startPath_.clear();
    ui->txtName->clear();
    nameChanged_ = false;
    destination_.clear();
    subRefreshList();
    updateCaption();
}

void frmAssistentBackup::cmdAuftragOeffnen_Click()
{
    // Opens a task from the task folder; Cancel or failure changes nothing in the wizard.
    if (!LoadBackupSet({}, false, false, TaskFolder()))
        return;
    takeTaskName();
    // The destination field follows the opened task's first element when it has one.
    const QString first = firstElementDestination();
    if (!first.isEmpty())
        ui->txtZiel->setText(first);
    subRefreshList();
}

void frmAssistentBackup::takeTaskName()
{
    startPath_ = gsTaskPath;
    ui->txtName->setText(nameOf(gsTaskPath));
    nameChanged_ = false;
    updateCaption();
}

void frmAssistentBackup::editSelected()
{
    QTreeWidgetItem* item = ui->lvwMain->currentItem();
    if (!item)
        return;
    // The callback hands over the element ids in the order the list shows them, sorted or not.
    EditElementLoop(this, item->data(0, Qt::UserRole).toInt(), [this] {
        QList<int> ids;
        for (int i = 0; i < ui->lvwMain->topLevelItemCount(); ++i)
            ids << ui->lvwMain->topLevelItem(i)->data(0, Qt::UserRole).toInt();
        return ids;
    }, false);
    // The list is rebuilt afterwards, because the editor may have changed any element.
    subRefreshList();
}

void frmAssistentBackup::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // The current step is re-applied once the dialog is visible, so focus and buttons are set on
    // real widgets.
    SubShowStep(step_);
}

void frmAssistentBackup::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_F1) {
        openHelp(step_ == 30 ? QStringLiteral("qshelp_generationen_backup.htm")
                             : QStringLiteral("qshelp_backupassistent.htm"));
        return;
    }
    // On step 20, Home and End jump to the first or last destination choice; when that choice is
    // disabled, the internet choice is taken instead.
    if (step_ == 20 && (event->key() == Qt::Key_Home || event->key() == Qt::Key_End)) {
        QRadioButton* target = event->key() == Qt::Key_Home ? ui->optWohin_1 : ui->optWohin_6;
        if (!target->isEnabled())
            target = ui->optWohin_3;
        target->setChecked(true);
        target->setFocus();
        return;
    }
    QDialog::keyPressEvent(event);
}

bool frmAssistentBackup::eventFilter(QObject* watched, QEvent* event)
{
    // Delete removes the selected element and Enter edits it; both keys are consumed here.
    if (watched == ui->lvwMain && event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Delete) {
            cmdEntfernen_Click();
            return true;
        }
        if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
            editSelected();
            return true;
        }
    }
    // Drag enter and drag move must be accepted too, or no drop follows; only local files offered
    // with a copy action are taken.
    if (watched == ui->lvwMain->viewport()
        && (event->type() == QEvent::DragEnter || event->type() == QEvent::DragMove || event->type() == QEvent::Drop)) {
        // Dropped files are added one by one, silently; never moved.
        auto* drop = static_cast<QDropEvent*>(event);
        QStringList paths;
        if (drop->mimeData()->hasUrls())
            for (const QUrl& url : drop->mimeData()->urls())
                if (url.isLocalFile())
                    paths << url.toLocalFile();
        if (paths.isEmpty() || !(drop->possibleActions() & Qt::CopyAction)) {
            drop->ignore();
            return true;
        }
        drop->setDropAction(Qt::CopyAction);
        drop->accept();
        // The elements are added through the event loop after the drop event has been handled,
        // each silently, stopping if an add reports cancel.
        if (event->type() == QEvent::Drop)
            QMetaObject::invokeMethod(this, [this, paths] {
                for (const QString& path : paths) {
                    bool cancelled = false;
                    subAddPathToBackup(path, cancelled, true);
                    if (cancelled)
                        break;
                }
            }, Qt::QueuedConnection);
        return true;
    }
    // A double click on an enabled destination choice selects it and acts as Next.
    if (event->type() == QEvent::MouseButtonDblClick) {
        // A double click on a destination choice takes it and goes on.
        if (auto* radio = qobject_cast<QRadioButton*>(watched); radio && radio->isEnabled()) {
            radio->setChecked(true);
            cmdWeiter_Click();
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}
