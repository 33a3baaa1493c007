/*
 * Implements the element editor dialog and the routines that open it. A caller loads an
 * ElementValues record into the form, sets msOldDestPath, moListView and miBefehl, runs exec(),
 * then reads the record back with StoreFormIntoRecord. An empty source box afterwards means the
 * user closed without saving. subArrangePage works out again which controls are enabled, and their
 * labels, after each edit, choice or drop, while loading_ keeps such changes made by code from
 * counting as user edits. Saving runs ApplyElementRules and CheckElement, asks about unreachable
 * paths, and may move other elements of the task to a changed destination.
 */
#include "ui/frmBackupHinzufuegen.h"
#include "ui_frmBackupHinzufuegen.h"

#include "core/AppState.h"
#include "core/Folders.h"
#include "core/Messages.h"
#include "core/PathHelpers.h"
#include "core/Registry.h"
#include "core/SettingsTable.h"
#include "core/Translate.h"
#include "core/widgets/TranslateForm.h"
#include "fs/Destinations.h"
#include "storage/TaskDocument.h"
#include "ui/BrowseFolder.h"
#include "ui/PopupMenu.h"
#include "ui/frmAssistentFTPZugang.h"
#include "ui/frmAssistentMySQLBackupSetup.h"
#include "ui/frmOptionLaufwerksname.h"

#include <QDesktopServices>
#include <QDropEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QKeyEvent>
#include <QMenu>
#include <QTabBar>
#include <QMimeData>
#include <QUrl>

namespace {

// A function-local static: a chooser set by setChoosers stays in force for every editor and both
// add routines for the rest of the process.
frmBackupHinzufuegen::FolderChooser& folderChooser()
{
    static frmBackupHinzufuegen::FolderChooser chooser = [](QWidget* parent, const QString& prompt,
                                                            const QString& start) {
        return fctBrowseFolder(parent, prompt, start);
    };
    return chooser;
}

frmBackupHinzufuegen::FileChooser& fileChooser()
{
    static frmBackupHinzufuegen::FileChooser chooser = [](QWidget* parent, const QString& start) {
        const QFileInfo info(start);
        // A start path that is a folder is used as is; any other path opens in its parent folder,
        // so "/data/a.txt" starts in "/data".
        return QFileDialog::getOpenFileName(parent, {}, info.isDir() ? start : info.absolutePath(),
                                            QStringLiteral("* (*)"));
    };
    return chooser;
}

QString sourceMenuText()
{
    return fctTranslate(QStringLiteral("*<folder>&Ordner / Laufwerk...,<file>&Datei..."));
}

QString destinationMenuText()
{
    return fctTranslate(QStringLiteral("*<folder>&Ordner / Laufwerk...,<ftp>Remote Backup (FTP)...,"
                                       "#<tape>Tape-Laufwerk"));
}

QString lastPath()
{
    return SettingText(QStringLiteral("app"), QStringLiteral("lastpath"));
}

}  // namespace

void frmBackupHinzufuegen::setChoosers(FolderChooser folder, FileChooser file)
{
    // An empty function leaves the current chooser in place, so a test can replace only one of the
    // two.
    if (folder)
        folderChooser() = std::move(folder);
    if (file)
        fileChooser() = std::move(file);
}

QString frmBackupHinzufuegen::chooseFolder(QWidget* parent, const QString& prompt, const QString& start)
{
    return folderChooser()(parent, prompt, start);
}

QString frmBackupHinzufuegen::chooseFile(QWidget* parent, const QString& start)
{
    return fileChooser()(parent, start);
}

frmBackupHinzufuegen::frmBackupHinzufuegen(QWidget* parent)
    : QDialog(parent), ui(std::make_unique<Ui::frmBackupHinzufuegen>())
{
    ui->setupUi(this);
    setObjectName(QStringLiteral("frmBackupHinzufügen"));
    // The page of exclusions is not part of the editor: one page only.
    ui->TabStrip->removeTab(ui->TabStrip->indexOf(ui->dateien));
    ui->TabStrip->tabBar()->hide();
    TranslateForm(this);
    // The height is cut to the size hint after translation and after the exclusions page is gone,
    // while the form's width stays.
    resize(width(), sizeHint().height());

    auto* sourceMenu = new QMenu(ui->cmdAddPath_2);
    // The attached menus never show themselves: as one is about to open, it is closed and the
    // custom menu is run, both queued so they happen after the button's own popup handling
    // returns.
    connect(sourceMenu, &QMenu::aboutToShow, this, [this, sourceMenu] {
        // Shown through MenuInt instead, at the button's lower right corner.
        QMetaObject::invokeMethod(sourceMenu, &QMenu::close, Qt::QueuedConnection);
        QMetaObject::invokeMethod(this, [this] { this->sourceMenu(); }, Qt::QueuedConnection);
    });
    ui->cmdAddPath_2->setMenu(sourceMenu);
    auto* destMenu = new QMenu(ui->cmdAddPath_3);
    connect(destMenu, &QMenu::aboutToShow, this, [this, destMenu] {
        QMetaObject::invokeMethod(destMenu, &QMenu::close, Qt::QueuedConnection);
        QMetaObject::invokeMethod(this, [this] { destinationMenu(); }, Qt::QueuedConnection);
    });
    ui->cmdAddPath_3->setMenu(destMenu);

    // A click on the source button's main part and the login button both start the website wizard;
    // folder and file come only from the menu part or F4.
    connect(ui->cmdAddPath_2, &QToolButton::clicked, this, &frmBackupHinzufuegen::sourceMainPart);
    connect(ui->cmdEditLogin, &QPushButton::clicked, this, &frmBackupHinzufuegen::sourceMainPart);
    connect(ui->cmdAddPath_3, &QToolButton::clicked, this, &frmBackupHinzufuegen::destinationMainPart);
    connect(ui->cmdAdd, &QPushButton::clicked, this, &frmBackupHinzufuegen::cmdAdd_Click);
    connect(ui->cmdClose, &QPushButton::clicked, this, &frmBackupHinzufuegen::cmdClose_Click);
    // Up and down save like "&Speichern" with miBefehl set first, which the edit loop reads after
    // exec() to move to the previous or next element; a refused save resets it to 0.
    connect(ui->tlbUp, &QToolButton::clicked, this, [this] {
        miBefehl = 1;
        cmdAdd_Click();
    });
    connect(ui->tlbDown, &QToolButton::clicked, this, [this] {
        miBefehl = 2;
        cmdAdd_Click();
    });
    // Typing in either path box marks a change and arranges the page again at once; the event
    // filter selects the text on focus and takes dropped files.
    for (QLineEdit* box : {ui->txtFields_0, ui->txtFields_1}) {
        connect(box, &QLineEdit::textEdited, this, [this] {
            markChanged();
            subArrangePage();
        });
        box->installEventFilter(this);
        box->setAcceptDrops(true);
    }
    // Toggles made by code inside subArrangePage and LoadRecordIntoForm run under loading_, so
    // only the user's clicks set mblnDataChanged.
    for (QCheckBox* box : {ui->chkFields, ui->chkVersioniertSichern, ui->chkCreateWholePath, ui->chkEncryptFiles,
                           ui->chkZipFiles, ui->chkAktiv})
        connect(box, &QCheckBox::toggled, this, [this] { markChanged(); });
    // Both stay off until subArrangePage finds the element in moListView.
    ui->tlbUp->setEnabled(false);
    ui->tlbDown->setEnabled(false);
}

frmBackupHinzufuegen::~frmBackupHinzufuegen() = default;

void frmBackupHinzufuegen::markChanged()
{
    if (!loading_)
        mblnDataChanged = true;
}

QString frmBackupHinzufuegen::source() const
{
    return ui->txtFields_0->text();
}

void frmBackupHinzufuegen::LoadRecordIntoForm(const ElementValues& v)
{
    // loading_ is raised for the whole fill so the setText and setChecked calls do not mark the
    // form changed; the id sits in lblId and the kind and extra data in text boxes, which
    // StoreFormIntoRecord reads back.
    loading_ = true;
    ui->lblId->setText(QString::number(v.id));
    ui->txtFields_0->setText(v.source);
    ui->txtFields_1->setText(v.destination);
    ui->chkFields->setChecked(v.includeSubfolders);
    ui->chkVersioniertSichern->setChecked(v.versioned);
    ui->chkCreateWholePath->setChecked(v.wholePath);
    ui->chkEncryptFiles->setChecked(v.encrypted);
    ui->chkZipFiles->setChecked(v.zip);
    ui->chkAktiv->setChecked(v.active);
    ui->txtSpecialSource->setText(QString::number(v.specialSource));
    ui->txtAdditionalSourceInformation->setText(v.additionalInfo);
    ui->txtSettingString->setText(v.settingString);
    loading_ = false;
}

ElementValues frmBackupHinzufuegen::StoreFormIntoRecord() const
{
    ElementValues v;
    // Text that is not a number, such as an empty label, reads back as 0 through toInt.
    v.id = ui->lblId->text().toInt();
    v.source = ui->txtFields_0->text();
    v.destination = ui->txtFields_1->text();
    v.includeSubfolders = ui->chkFields->isChecked();
    v.versioned = ui->chkVersioniertSichern->isChecked();
    v.wholePath = ui->chkCreateWholePath->isChecked();
    v.encrypted = ui->chkEncryptFiles->isChecked();
    v.zip = ui->chkZipFiles->isChecked();
    v.active = ui->chkAktiv->isChecked();
    v.specialSource = ui->txtSpecialSource->text().toInt();
    v.additionalInfo = ui->txtAdditionalSourceInformation->text();
    v.settingString = ui->txtSettingString->text();
    return v;
}

void frmBackupHinzufuegen::setDestinationRowVisible(bool visible)
{
    // destinationShown_ also decides whether the destination is checked on save, gets the focus
    // and is remembered as lastpath.
    destinationShown_ = visible;
    ui->lblDest->setVisible(visible);
    ui->txtFields_1->setVisible(visible);
    ui->cmdAddPath_3->setVisible(visible);
}

void frmBackupHinzufuegen::subArrangePage()
{
    // loading_ is saved and restored rather than cleared, so a call from inside another guarded
    // block stays guarded; the forced setChecked calls below never count as user edits.
    const bool wasLoading = std::exchange(loading_, true);
    const ElementValues v = StoreFormIntoRecord();
    // The folder a source names ("/data/*.doc" names /data).
    QString folder = v.source.trimmed();
    const QString name = FileNameOf(folder);
    // Only a wildcard in the last part makes the parent the folder; a plain path is tested as it
    // is.
    if (name.contains(QLatin1Char('*')) || name.contains(QLatin1Char('?')))
        folder = FolderOf(folder);
    // Subfolders apply only to an ordinary source (specialSource 0) whose folder exists now; an
    // empty, missing or file path disables the box.
    const bool isFolder = v.specialSource == 0 && !folder.isEmpty() && QFileInfo(folder).isDir();
    ui->chkFields->setEnabled(isFolder);
    ui->chkVersioniertSichern->setText(isFolder ? fctTranslate(QStringLiteral("&Dateien historisiert sichern"))
                                                : fctTranslate(QStringLiteral("&Datei historisiert sichern")));
    // 2., 3. What the destination and kind allow.
    const bool versions = VersionsAllowed(v);
    ui->chkVersioniertSichern->setEnabled(versions);
    if (!versions)
        ui->chkVersioniertSichern->setChecked(false);
    const bool wholePath = WholePathAllowed(v);
    ui->chkCreateWholePath->setEnabled(wholePath);
    if (!wholePath)
        ui->chkCreateWholePath->setChecked(false);
    // A website shows its display name; other special sources do not
    // exist on this system.
    // Encryption to FTP follows the setting.
    const int forced = ForcedEncryption(v);
    ui->chkEncryptFiles->setEnabled(forced < 0);
    if (forced >= 0)
        ui->chkEncryptFiles->setChecked(forced == 1);
    ui->chkZipFiles->setEnabled(true);
    // "up" and "down" for an element of the caller's list.
    const int index = moListView.indexOf(v.id);
    // With moListView [7, 3, 9]: id 3 (index 1) enables both, id 7 disables up, id 9 disables
    // down; an id not in the list, or an id of 0 or less, disables both.
    ui->tlbUp->setEnabled(v.id > 0 && index > 0);
    ui->tlbDown->setEnabled(v.id > 0 && index >= 0 && index < moListView.size() - 1);
    ui->cmdEditLogin->setVisible(true);
    loading_ = wasLoading;
}

void frmBackupHinzufuegen::focusField(ElementCheck::Field field)
{
    ui->TabStrip->setCurrentWidget(ui->allgemein);
    // The destination box is chosen only while its row is shown; otherwise the source box takes
    // the focus.
    QLineEdit* box = field == ElementCheck::Field::Destination && destinationShown_ ? ui->txtFields_1 : ui->txtFields_0;
    box->setFocus();
    box->selectAll();
}

void frmBackupHinzufuegen::cmdAdd_Click()
{
    // Nothing changed: as "S&chliessen".
    if (!mblnDataChanged) {
        // Closing clears the source box, so the caller stores nothing; if up or down was pressed,
        // miBefehl stays set and the loop still moves on.
        cmdClose_Click();
        return;
    }
    ElementValues v = StoreFormIntoRecord();
    // The rules work on a copy before the check; the adjusted paths go back into the boxes only
    // once every question has passed.
    ApplyElementRules(v);
    const ElementCheck check = CheckElement(v, destinationShown_);
    // A refusal keeps the dialog open with the named field focused; miBefehl goes back to 0 so a
    // later save does not jump to another element.
    if (check.refused()) {
        fctShowMessage(check.refusal, Msg::OKOnly | Msg::Exclamation, QStringLiteral("Backup"));
        focusField(check.field);
        miBefehl = 0;
        return;
    }
    // Each unreachable source is asked about in turn with Cancel as default; only OK goes on to
    // the next one or to the destination check.
    for (const QString& path : check.inaccessibleSources) {
        if (fctShowMessage(fctTranslate(QStringLiteral("Dieser Pfad ist nicht zugreifbar:")) + QStringLiteral("\n\n") + path,
                           Msg::OKCancel | Msg::Critical, QStringLiteral("Backup"), {}, {}, Msg::Cancel)
            != Msg::OK) {
            focusField(ElementCheck::Field::Source);
            miBefehl = 0;
            return;
        }
    }
    // The default is No: only an explicit Yes keeps a destination that does not exist yet.
    if (check.destinationMissing) {
        const QString gap = QStringLiteral("\n\n");
        if (fctShowMessage(fctTranslate(QStringLiteral("Dieser Pfad ist nicht zugreifbar: %1Möchten Sie diesen Pfad "
                                                       "trotzdem verwenden? Bei der Durchführung der Sicherung wird "
                                                       "%Productname% versuchen, den Pfad zu erstellen!"),
                                        {gap + v.destination + gap}),
                           Msg::YesNo | Msg::Exclamation, QStringLiteral("Backup"), {}, {}, Msg::No)
            != Msg::Yes) {
            focusField(ElementCheck::Field::Destination);
            miBefehl = 0;
            return;
        }
    }
    // The checked values (trimmed, a folder with its final "/") go back
    // into the boxes, where the caller reads them.
    loading_ = true;
    ui->txtFields_0->setText(v.source);
    ui->txtFields_1->setText(v.destination);
    loading_ = false;

    mblnChanged = true;
    // Only with the destination row shown; the wizard's shared destination is not remembered as
    // lastpath.
    if (destinationShown_)
        WriteText(glngSettingsRoot, SettingsKeyPath(QStringLiteral("app")), QStringLiteral("lastpath"), v.destination);
    // The editor is hidden before the follow-up question is asked, and accept() comes only after
    // it.
    hide();
    // The other elements that went to the old destination may follow.
    if (destinationShown_ && !msOldDestPath.isEmpty() && msOldDestPath != v.destination && v.id > 0
        && !ElementsWithDestination(TaskTable(), msOldDestPath, v.id).isEmpty()) {
        if (fctShowMessage(fctTranslate(QStringLiteral("Der Zielpfad wurde geändert. Sollen die restlichen Einträge im "
                                                       "Auftrag, die auf \"%1\" verweisen, ebenfalls auf \"%2\" "
                                                       "gesetzt werden?"),
                                        {msOldDestPath, v.destination}),
                           Msg::YesNo | Msg::Question, {}, {}, {}, Msg::No)
            == Msg::Yes)
            MoveDestinations(TaskTable(), msOldDestPath, v.destination, v.id);
    }
    accept();
}

void frmBackupHinzufuegen::cmdClose_Click()
{
    // The cleared source box is the cancel signal that callers read through source().
    ui->txtFields_0->clear();
    hide();
    QDialog::reject();
}

void frmBackupHinzufuegen::reject()
{
    // Escape and the close box come through here, so they cancel like "S&chliessen".
    cmdClose_Click();
}

void frmBackupHinzufuegen::sourceMainPart()
{
    // The website wizard edits the element's option string; a string it
    // hands back replaces the element's.
    QString displayName;
    const QString settings = ShowWebsiteSetupWizard(this, ui->txtSettingString->text(), &displayName);
    // An empty result keeps the current option string and leaves the form unchanged.
    if (settings.isEmpty())
        return;
    ui->txtSettingString->setText(settings);
    markChanged();
}

void frmBackupHinzufuegen::sourceMenu()
{
    // The button's lower-right corner in its parent, mapped into dialog coordinates for MenuInt.
    const QPoint corner(ui->cmdAddPath_2->x() + ui->cmdAddPath_2->width(),
                        ui->cmdAddPath_2->y() + ui->cmdAddPath_2->height());
    const QString tag = MenuInt(this, sourceMenuText(), ui->cmdAddPath_2->parentWidget()->mapTo(this, corner));
    QString chosen;
    if (tag == QLatin1String("folder"))
        chosen = folderChooser()(this,
                                 fctTranslate(QStringLiteral(
                                     "Wählen Sie den Ordner aus, den Sie der Sicherung hinzufügen möchten:")),
                                 ui->txtFields_0->text());
    else if (tag == QLatin1String("file"))
        chosen = fileChooser()(this, ui->txtFields_0->text());
    // An empty result, from a cancelled chooser or a dismissed menu, leaves the form as it was.
    if (chosen.isEmpty())
        return;
    ui->txtFields_0->setText(chosen);
    // A picked path makes the element an ordinary path: kind 0 and no extra source data.
    ui->txtSpecialSource->setText(QStringLiteral("0"));
    ui->txtAdditionalSourceInformation->clear();
    markChanged();
    subArrangePage();
}

void frmBackupHinzufuegen::destinationMainPart()
{
    QString start = ui->txtFields_1->text().trimmed();
    subCheckLWName(start);
    const QString chosen = folderChooser()(
        this, fctTranslate(QStringLiteral("Wählen Sie den Ort aus, wohin Sie die Dateien sichern möchten:")), start);
    // The button's main part passes true so a volume name can be offered; the menu's folder entry
    // passes false.
    if (!chosen.isEmpty())
        setDestination(chosen, true);
}

void frmBackupHinzufuegen::destinationMenu()
{
    const QPoint corner(ui->cmdAddPath_3->x() + ui->cmdAddPath_3->width(),
                        ui->cmdAddPath_3->y() + ui->cmdAddPath_3->height());
    // Built here rather than by MenuInt: the tape entry explains why it is off.
    QMenu menu(this);
    menu.setObjectName(QStringLiteral("mnuDestination"));
    menu.setToolTipsVisible(true);
    AddPopupMenuEntries(&menu, ParsePopupMenu(destinationMenuText()));
    for (QAction* action : menu.actions())
        if (action->data().toString() == QLatin1String("tape"))
            action->setToolTip(fctTranslate(QStringLiteral("Diese Art von Ziel gibt es in dieser Version noch nicht.")));
    // exec() takes global coordinates and returns null when dismissed, which gives an empty tag
    // and no action.
    const QAction* chosen = menu.exec(ui->cmdAddPath_3->parentWidget()->mapToGlobal(corner));
    const QString tag = chosen ? chosen->data().toString() : QString();
    if (tag == QLatin1String("folder")) {
        QString start = ui->txtFields_1->text().trimmed();
        subCheckLWName(start);
        const QString picked = folderChooser()(
            this, fctTranslate(QStringLiteral("Wählen Sie den Ort aus, wohin Sie die Dateien sichern möchten:")),
            start);
        if (!picked.isEmpty())
            setDestination(picked, false);
    } else if (tag == QLatin1String("ftp")) {
        // The FTP account wizard sets up "[Remote Backup]".
        if (ShowFtpAccountWizard(this))
            setDestination(QStringLiteral("[Remote Backup]"), false);
    }
}

void frmBackupHinzufuegen::setDestination(const QString& destination, bool offerVolumeName)
{
    QString dest = destination;
    if (offerVolumeName) {
        const QString named = OfferVolumeName(this, dest);
        // An empty answer keeps the path as chosen.
        if (!named.isEmpty())
            dest = named;
    }
    ui->txtFields_1->setText(dest);
    markChanged();
    subArrangePage();
}

void frmBackupHinzufuegen::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // The source box gets the focus when it is empty or the destination row is hidden; otherwise
    // the destination does.
    QLineEdit* box = ui->txtFields_0->text().isEmpty() || !destinationShown_ ? ui->txtFields_0 : ui->txtFields_1;
    box->setFocus();
    box->selectAll();
}

void frmBackupHinzufuegen::keyPressEvent(QKeyEvent* event)
{
    // F4 opens the source or destination menu for whichever of their button or box has the focus;
    // on other controls it falls through.
    if (event->key() == Qt::Key_F4) {
        QWidget* at = focusWidget();
        if (at == ui->cmdAddPath_2 || at == ui->txtFields_0) {
            sourceMenu();
            return;
        }
        if (at == ui->cmdAddPath_3 || at == ui->txtFields_1) {
            destinationMenu();
            return;
        }
    }
    if (event->key() == Qt::Key_F1) {
        // F1 opens the local help index in the default browser.
        const QString page = HelpFolder() + QStringLiteral("index.html");
        QDesktopServices::openUrl(QUrl::fromLocalFile(page));
        return;
    }
    // Everything else, Escape included, goes to QDialog, whose Escape handling ends in reject().
    QDialog::keyPressEvent(event);
}

bool frmBackupHinzufuegen::eventFilter(QObject* watched, QEvent* event)
{
    auto* box = qobject_cast<QLineEdit*>(watched);
    if (!box)
        return QDialog::eventFilter(watched, event);
    switch (event->type()) {
    case QEvent::FocusIn:
        // Queued so the selection is made after the focus change has been handled.
        QMetaObject::invokeMethod(box, &QLineEdit::selectAll, Qt::QueuedConnection);
        break;
    case QEvent::DragEnter: {
        auto* drag = static_cast<QDragEnterEvent*>(event);
        // Only drags that carry URLs are accepted; others go on to QDialog's handling.
        if (drag->mimeData()->hasUrls()) {
            drag->setDropAction(Qt::CopyAction);
            drag->accept();
            return true;
        }
        break;
    }
    case QEvent::Drop: {
        // The first dropped file's path goes into the box.
        auto* drop = static_cast<QDropEvent*>(event);
        const QList<QUrl> urls = drop->mimeData()->urls();
        // Only the first URL counts, and only if it is a local file; otherwise the drop is left to
        // QDialog.
        if (!urls.isEmpty() && urls.first().isLocalFile()) {
            box->setText(urls.first().toLocalFile());
            markChanged();
            subArrangePage();
            drop->setDropAction(Qt::CopyAction);
            drop->accept();
            return true;
        }
        break;
    }
    default:
        break;
    }
    return QDialog::eventFilter(watched, event);
}

// --- Callers ---------------------------------------------------------------

int EditElementLoop(QWidget* parent, int id, const std::function<QList<int>()>& order, bool showDestination)
{
    // last starts as id, so it is still returned when the first element cannot be read or is a
    // script.
    int last = id;
    while (id > 0) {
        ElementValues values;
        // An element that can no longer be read ends the loop.
        if (!ReadElement(TaskTable(), id, &values))
            break;
        if (showDestination && values.source.startsWith(QLatin1Char('@')))
            break;  // user scripts are edited in the script editor
        last = id;
        frmBackupHinzufuegen editor(parent);
        editor.setWindowTitle(fctTranslate(QStringLiteral("Element bearbeiten")));
        editor.setDestinationRowVisible(showDestination);
        editor.LoadRecordIntoForm(values);
        editor.msOldDestPath = values.destination;
        // order() is asked before each showing for up and down, and again afterwards to find the
        // neighbour, since the caller's list may change in between.
        editor.moListView = order();
        editor.subArrangePage();
        editor.miBefehl = 0;
        editor.mblnDataChanged = false;
        editor.exec();
        // An empty source means the editor was closed without saving; the stored element then
        // stays as it was.
        if (!editor.source().isEmpty()) {
            ElementValues changed = editor.StoreFormIntoRecord();
            StoreElement(TaskTable(), changed);
        }
        const QList<int> ids = order();
        const int index = ids.indexOf(id);
        // With ids [4, 8, 2] and id 8: miBefehl 2 goes on to 2 and miBefehl 1 back to 4; at either
        // end, with 0, or when id has left the list, id becomes 0 and the loop ends.
        if (editor.miBefehl == 2 && index >= 0 && index + 1 < ids.size())
            id = ids.at(index + 1);
        else if (editor.miBefehl == 1 && index > 0)
            id = ids.at(index - 1);
        else
            id = 0;
    }
    return last;
}

int subAddPathToBackup(QWidget* parent, const QString& p_sPath, bool& p_blnCancel, bool p_bSilent)
{
    // Only a cancelled chooser or editor sets p_blnCancel; a refused element returns 0 with it
    // still false.
    p_blnCancel = false;
    ElementValues values;
    values.source = p_sPath;
    values.destination = lastPath();
    values.active = true;
    values.specialSource = 0;
    if (p_bSilent) {
        // Never an element that cannot run: without a destination the user
        // picks one, and it is remembered for the files that follow.
        if (values.destination.trimmed().isEmpty()) {
            // The chooser starts with no folder, and an empty answer cancels the whole add.
            values.destination = frmBackupHinzufuegen::chooseFolder(
                parent, fctTranslate(QStringLiteral("Wählen Sie den Ort aus, wohin Sie die Dateien sichern möchten:")),
                {});
            if (values.destination.isEmpty()) {
                p_blnCancel = true;
                return 0;
            }
        }
        ApplyElementRules(values);
        const ElementCheck check = CheckElement(values);
        if (check.refused()) {
            fctShowMessage(check.refusal + QStringLiteral("\n\n") + p_sPath, Msg::OKOnly | Msg::Exclamation,
                           QStringLiteral("Backup"));
            return 0;
        }
        // lastpath is written only once the element has passed the check, just before it is
        // stored.
        WriteText(glngSettingsRoot, SettingsKeyPath(QStringLiteral("app")), QStringLiteral("lastpath"),
                  values.destination);
        StoreElement(TaskTable(), values);
        mblnChanged = true;
        return values.id;
    }
    frmBackupHinzufuegen editor(parent);
    editor.setWindowTitle(fctTranslate(QStringLiteral("Element hinzufügen")));
    editor.LoadRecordIntoForm(values);
    editor.msOldDestPath = values.destination;
    editor.subArrangePage();
    editor.miBefehl = 0;
    // A path handed in counts as a change: "&Speichern" adds it.
    editor.mblnDataChanged = !p_sPath.isEmpty();
    editor.exec();
    // The editor cleared the source box on close, so nothing is stored.
    if (editor.source().isEmpty()) {
        p_blnCancel = true;
        return 0;
    }
    ElementValues stored = editor.StoreFormIntoRecord();
    StoreElement(TaskTable(), stored);
    mblnChanged = true;
    return stored.id;
}

int subAddPathToBackup(QWidget* parent, const QString& p_sPathFrom, const QString& p_sPathTo, bool& p_blnCancel,
                       bool p_bSilent, bool zip, bool encrypt, bool direct)
{
    p_blnCancel = false;
    ElementValues values;
    values.source = p_sPathFrom;
    values.destination = p_sPathTo;
    // direct turns off keeping the whole source path.
    values.wholePath = !direct;
    values.zip = zip;
    values.encrypted = encrypt;
    // The rules are applied before either branch, so the editor also opens with the adjusted
    // values.
    ApplyElementRules(values);
    // The silent branch stores without the CheckElement step and without asking, unlike the other
    // overload.
    if (p_bSilent) {
        StoreElement(TaskTable(), values);
        mblnChanged = true;
        return values.id;
    }
    frmBackupHinzufuegen editor(parent);
    editor.setWindowTitle(fctTranslate(QStringLiteral("Element hinzufügen")));
    editor.LoadRecordIntoForm(values);
    editor.msOldDestPath = values.destination;
    editor.subArrangePage();
    editor.miBefehl = 0;
    editor.mblnDataChanged = !p_sPathFrom.isEmpty();
    editor.exec();
    if (editor.source().isEmpty()) {
        p_blnCancel = true;
        return 0;
    }
    ElementValues stored = editor.StoreFormIntoRecord();
    StoreElement(TaskTable(), stored);
    mblnChanged = true;
    return stored.id;
}
