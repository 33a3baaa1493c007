/*
 * Shows and stores the program-wide options kept under the "Settings" subkey. The constructor
 * fills the protocol age list, translates the form and loads every value into the widgets, then
 * removes the expert tab, so its widgets still hold values that confirm writes back. Clicks on the
 * quick mode, mail and print boxes are remembered in flags, which confirm passes to
 * FollowGlobalOption and then clears. The password boxes start empty, and confirm stores a new
 * password only when one was typed and both boxes match. OK closes the dialog only when confirm
 * returns true.
 */
#include "ui/frmBackupOptions.h"
#include "ui/frmAssistentFTPZugang.h"
#include "ui_frmBackupOptions.h"

#include "core/AppState.h"
#include "core/Folders.h"
#include "core/Messages.h"
#include "core/Registry.h"
#include "core/Scramble.h"
#include "core/SettingsTable.h"
#include "core/Translate.h"
#include "core/widgets/TranslateForm.h"
#include "storage/TaskDocument.h"
#include "storage/TaskOptions.h"
#include "ui/BrowseFolder.h"
#include "ui/frmEmailOptions.h"
#include "ui/frmExcludedFiles.h"
#include "ui/frmMain.h"
#include "ui/frmVerhalten.h"

#include <QDesktopServices>
#include <QFileInfo>
#include <QKeyEvent>
#include <QPrintDialog>
#include <QPrinter>
#include <QUrl>

namespace {

const QString kSettings = QStringLiteral("Settings");
// Name of the value that holds the scrambled encryption password; load reads it and confirm writes
// it.
const QString kPasswordValue = QStringLiteral("FTPCRT");

// The tab keys, each with the page that shows it.
struct TabKey {
    const char* key;
    const char* page;
};
// selectTab looks entries up by key and currentTabKey by page object name; selectTab compares the
// blank after "protokollierung" away, but currentTabKey returns it.
const TabKey kTabs[] = {
    {"allgemein", "frameTabStrip0"},
    {"experteneinstellungen", "frameTabStrip99"},
    {"encryption", "frameTabStrip2"},
    {"protokollierung ", "frameTabStrip3"},
};
// The days of the protocol age list, in list order.
const int kLogDays[] = {10, 20, 30, 40, 50, 60, 70, 80, 90, 100, 200, 300, 365};

// Reads a number from the "Settings" subkey; the two writers below store into the same subkey
// under glngSettingsRoot.
long dword(const char* name)
{
    return SettingDword(kSettings, QString::fromLatin1(name));
}
void writeDword(const char* name, long value)
{
    WriteDword(glngSettingsRoot, SettingsKeyPath(kSettings), QString::fromLatin1(name), value);
}
void writeText(const char* name, const QString& value)
{
    WriteText(glngSettingsRoot, SettingsKeyPath(kSettings), QString::fromLatin1(name), value);
}

// Tints a box to show a refused entry; an empty style sheet gives it back its normal look.
void markRed(QLineEdit* box, bool red)
{
    box->setStyleSheet(red ? QStringLiteral("QLineEdit { background: #ffb0b0; }") : QString());
}

}  // namespace

frmBackupOptions::frmBackupOptions(QWidget* parent) : QDialog(parent), ui_(new Ui::frmBackupOptions)
{
    ui_->setupUi(this);
    // The list is filled before load, which selects an entry by its index.
    for (int days : kLogDays)
        ui_->cmbDeleteLogDays->addItem(fctTranslate(QStringLiteral("%1 Tagen"), {QString::number(days)}));
    TranslateForm(this);
    load();
    // The expert tab is never shown; its values are loaded and written all the same.
    ui_->TabStrip->removeTab(ui_->TabStrip->indexOf(ui_->frameTabStrip99));

    connect(ui_->chkDeleteLogFiles, &QCheckBox::clicked, this, &frmBackupOptions::updateEnabled);
    // Each flag records that the user clicked the box in this session, as opposed to load setting
    // it; confirm hands the flag to FollowGlobalOption.
    connect(ui_->chkProtokollAlsEmailSenden, &QCheckBox::clicked, this, [this] {
        mailClicked_ = true;
        updateEnabled();
    });
    connect(ui_->chkProtokollDrucken, &QCheckBox::clicked, this, [this] {
        printClicked_ = true;
        updateEnabled();
    });
    connect(ui_->chkquickmode, &QCheckBox::clicked, this, [this] { quickModeClicked_ = true; });
    // Either box marks the password as typed; without this flag confirm leaves the stored password
    // alone.
    for (QLineEdit* box : {ui_->txtCryptionPW1, ui_->txtCryptionPW2})
        connect(box, &QLineEdit::textEdited, this, [this] { passwordEdited_ = true; });
    connect(ui_->cmdVerhalten, &QPushButton::clicked, this, [this] {
        frmVerhalten dialog(this);
        dialog.exec();
    });
    connect(ui_->cmdExcludedFiles, &QPushButton::clicked, this, [this] {
        frmExcludedFiles dialog(this);
        dialog.subLoadList(false);
        dialog.exec();
    });
    connect(ui_->cmdFTPEinstellungen, &QPushButton::clicked, this, [this] { ShowFtpAccountWizard(this); });
    connect(ui_->cmdEmailOptionen, &QPushButton::clicked, this, [this] { ShowEmailOptions(this, false); });
    connect(ui_->cmdDrucker, &QPushButton::clicked, this, [this] {
        QPrinter printer;
        QPrintDialog dialog(&printer, this);
        dialog.exec();
    });
    connect(ui_->cmdProtokollPfad, &QPushButton::clicked, this, &frmBackupOptions::chooseLogFolder);
    // Opens the help page with the desktop's handler when the file exists; otherwise a translated
    // message names the path that was looked for.
    connect(ui_->cmdHilfe, &QPushButton::clicked, this, [] {
        const QString page = frmMain::HelpPage();
        if (QFileInfo::exists(page))
            QDesktopServices::openUrl(QUrl::fromLocalFile(page));
        else
            fctShowMessage(fctTranslate(QStringLiteral("Die Hilfe %1 wurde nicht gefunden."), {page}),
                           Msg::OKOnly | Msg::Exclamation);
    });
    // A false confirm keeps the dialog open, for example when the two password boxes differ.
    connect(ui_->cmdOK, &QPushButton::clicked, this, [this] {
        if (confirm())
            accept();
    });
    connect(ui_->cmdCancel, &QPushButton::clicked, this, &QDialog::reject);
}

frmBackupOptions::~frmBackupOptions()
{
    delete ui_;
}

void frmBackupOptions::load()
{
    ui_->chkOhneUnterbruch->setChecked(dword("Ohne Unterbruch") != 0);
    ui_->chkAuchOffeneDateien->setChecked(dword("BackupOpenFiles") != 0);
    ui_->chkquickmode->setChecked(dword("QuickMode") != 0);
    ui_->chkDateitypenDieVersioniertWerdenSollen->setChecked(dword("FTVersioningOn") != 0);
    ui_->txtImmerVersionierendeDateitypen->setText(SettingText(kSettings, QStringLiteral("FTVersioning")));
    ui_->chkDeleteLogFiles->setChecked(dword("LogDeleteFiles") != 0);
    const long days = dword("LogDeleteDays");
    // A stored index outside the list, such as -1 or 13 with thirteen entries, falls back to index
    // 1, which shows "20 Tagen"; a stored 2 shows "30 Tagen".
    ui_->cmbDeleteLogDays->setCurrentIndex(days >= 0 && days < long(std::size(kLogDays)) ? int(days) : 1);
    ui_->chkProtokollEachFile->setChecked(dword("LoggingEachFile") != 0);
    ui_->chkProtokollAlsEmailSenden->setChecked(dword("LogFileEmail") != 0);
    (dword("LogFileEmailAlways") != 0 ? ui_->optMailSendAlways : ui_->optMailSendAtError)->setChecked(true);
    ui_->chkProtokollDrucken->setChecked(dword("LogFilePrint") != 0);
    (dword("LogFilePrintAlways") != 0 ? ui_->optPrintAlways : ui_->optPrintAtError)->setChecked(true);
    ui_->txtProtokollPfad->setText(SettingText(kSettings, QStringLiteral("LogfilePath")));
    // A stored password is never put back into the boxes: they stay empty
    // and say that one is set; typing replaces it.
    const bool stored = !ReadScrambledPassword(kPasswordValue).isEmpty();
    const QString hint = stored ? fctTranslate(QStringLiteral("(Passwort gespeichert)")) : QString();
    ui_->txtCryptionPW1->setPlaceholderText(hint);
    ui_->txtCryptionPW2->setPlaceholderText(hint);
    // The first tab is selected here; subShowOptionPane may select another one afterwards.
    selectTab(QStringLiteral("allgemein"));
    updateEnabled();
    // A new dialog starts with the password counted as not typed.
    passwordEdited_ = false;
}

// The option buttons and the age list follow their check boxes; called by load and by user clicks
// on those boxes.
void frmBackupOptions::updateEnabled()
{
    const bool mail = ui_->chkProtokollAlsEmailSenden->isChecked();
    ui_->optMailSendAlways->setEnabled(mail);
    ui_->optMailSendAtError->setEnabled(mail);
    const bool print = ui_->chkProtokollDrucken->isChecked();
    ui_->optPrintAlways->setEnabled(print);
    ui_->optPrintAtError->setEnabled(print);
    ui_->cmbDeleteLogDays->setEnabled(ui_->chkDeleteLogFiles->isChecked());
}

void frmBackupOptions::selectTab(const QString& key)
{
    for (const TabKey& t : kTabs) {
        // Both sides are trimmed, so "protokollierung" and "protokollierung " select the same tab;
        // a key that matches no entry changes nothing.
        if (QString::fromLatin1(t.key).trimmed() != key.trimmed())
            continue;
        // The expert page is no longer in the tab widget, so indexOf gives -1 for it and the
        // current tab stays.
        const int index = ui_->TabStrip->indexOf(findChild<QWidget*>(QString::fromLatin1(t.page)));
        if (index >= 0)
            ui_->TabStrip->setCurrentIndex(index);
        // Asking for the encryption tab also puts the cursor into the first password box.
        if (key.trimmed() == QLatin1String("encryption"))
            ui_->txtCryptionPW1->setFocus();
    }
}

QString frmBackupOptions::currentTabKey() const
{
    const QWidget* page = ui_->TabStrip->currentWidget();
    // Gives the table key of the shown page, trailing blank included, or an empty string when the
    // page is not in the table.
    for (const TabKey& t : kTabs)
        if (page && page->objectName() == QLatin1String(t.page))
            return QString::fromLatin1(t.key);
    return {};
}

void frmBackupOptions::keyPressEvent(QKeyEvent* event)
{
    // Ctrl+Tab and Ctrl+Shift+Tab go round the tabs.
    const int count = ui_->TabStrip->count();
    // count > 0 keeps the modulo below from dividing by zero.
    if ((event->modifiers() & Qt::ControlModifier) && count > 0
        && (event->key() == Qt::Key_Tab || event->key() == Qt::Key_Backtab)) {
        const bool back = event->key() == Qt::Key_Backtab || (event->modifiers() & Qt::ShiftModifier);
        // Adding count - 1 steps back one tab without a negative remainder: with three tabs, back
        // from index 0 gives (0 + 2) % 3 = 2, and forward from 2 gives 3 % 3 = 0.
        ui_->TabStrip->setCurrentIndex((ui_->TabStrip->currentIndex() + (back ? count - 1 : 1)) % count);
        return;
    }
    // All other keys get the dialog's default handling.
    QDialog::keyPressEvent(event);
}

void frmBackupOptions::chooseLogFolder()
{
    // The browser starts at the current path; an empty result leaves the path as it was.
    const QString folder = fctBrowseFolder(this, fctTranslate(QStringLiteral("Ordner:")), ui_->txtProtokollPfad->text());
    if (!folder.isEmpty())
        ui_->txtProtokollPfad->setText(folder);
}

// Writes every option first and checks the passwords last; on a mismatch the other options are
// already stored and the click flags cleared, while the dialog stays open with both boxes marked
// and the encryption tab shown.
bool frmBackupOptions::confirm()
{
    const long quickMode = ui_->chkquickmode->isChecked() ? 1 : 0;
    writeDword("QuickMode", quickMode);
    // FollowGlobalOption gets the new value and whether the box was clicked; a true result means
    // the open task's option changed, so mblnChanged is set.
    if (FollowGlobalOption(QLatin1String(TaskProperty::NAP), quickMode, quickModeClicked_))
        mblnChanged = true;
    writeDword("Ohne Unterbruch", ui_->chkOhneUnterbruch->isChecked() ? 1 : 0);
    writeDword("BackupOpenFiles", ui_->chkAuchOffeneDateien->isChecked() ? 1 : 0);
    writeText("FTVersioning", ui_->txtImmerVersionierendeDateitypen->text());
    writeDword("FTVersioningOn", ui_->chkDateitypenDieVersioniertWerdenSollen->isChecked() ? 1 : 0);
    writeText("LogfilePath", ui_->txtProtokollPfad->text());
    // The list index is stored, not the number of days; load reads it back as an index.
    writeDword("LogDeleteDays", ui_->cmbDeleteLogDays->currentIndex());
    writeDword("LogDeleteFiles", ui_->chkDeleteLogFiles->isChecked() ? 1 : 0);
    writeDword("LoggingEachFile", ui_->chkProtokollEachFile->isChecked() ? 1 : 0);
    const long mail = ui_->chkProtokollAlsEmailSenden->isChecked() ? 1 : 0;
    writeDword("LogFileEmail", mail);
    writeDword("LogFileEmailAlways", ui_->optMailSendAlways->isChecked() ? 1 : 0);
    if (FollowGlobalOption(QLatin1String(TaskProperty::LOGMAIL), mail, mailClicked_))
        mblnChanged = true;
    const long print = ui_->chkProtokollDrucken->isChecked() ? 1 : 0;
    writeDword("LogFilePrint", print);
    writeDword("LogFilePrintAlways", ui_->optPrintAlways->isChecked() ? 1 : 0);
    if (FollowGlobalOption(QLatin1String(TaskProperty::LOGPRINT), print, printClicked_))
        mblnChanged = true;
    // Cleared so that a second confirm in the same dialog does not reset task options again for
    // boxes not clicked since.
    quickModeClicked_ = mailClicked_ = printClicked_ = false;

    const QString first = ui_->txtCryptionPW1->text();
    // Two empty boxes match, so OK without typing a password passes this check.
    if (first != ui_->txtCryptionPW2->text()) {
        markRed(ui_->txtCryptionPW1, true);
        markRed(ui_->txtCryptionPW2, true);
        selectTab(QStringLiteral("encryption"));
        fctShowMessage(fctTranslate(QStringLiteral("Das Passwort stimmt nicht mit der Passwort-Bestätigung überein.")),
                       Msg::OKOnly | Msg::Critical);
        ui_->txtCryptionPW1->setFocus();
        return false;
    }
    markRed(ui_->txtCryptionPW1, false);
    markRed(ui_->txtCryptionPW2, false);
    // Boxes left empty keep the stored password.
    if (passwordEdited_ && !first.isEmpty())
        StoreScrambledPassword(kPasswordValue, first);
    passwordEdited_ = false;
    return true;
}

// Without a key the dialog opens on the "allgemein" tab that load selected.
bool subShowOptionPane(QWidget* parent, const QString& tabKey)
{
    frmBackupOptions dialog(parent);
    if (!tabKey.isEmpty())
        dialog.selectTab(tabKey);
    return dialog.exec() == QDialog::Accepted;
}
