/*
 * Builds the modal dialogs a run shows and turns each button into the answer value the run
 * expects. All share a few helpers: addButton names each button, iconAndText lays out the standard
 * icon beside a wrapped plain-text message, and fittedPath shortens file names. The ask functions
 * run a new dialog through execOwned, which returns a fixed fallback when the parent takes the
 * dialog down while it is open. The Speicher freimachen action of frmDriveFull calls a
 * process-wide hook stored in freeUpSpace and set with setFreeUpSpace.
 */
#include "ui/RunDialogs.h"

#include "core/Translate.h"
#include "core/widgets/TranslateForm.h"
#include "engine/RunTexts.h"
#include "ui/CommandTable.h"
#include "ui/RunStatusPanel.h"

#include <QDesktopServices>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QStyle>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

namespace {
// Adds a button with the given role to the box and gives it an object name, so the button can be
// found by name.
QPushButton* addButton(QDialogButtonBox* box, const char* name, const QString& caption,
                       QDialogButtonBox::ButtonRole role)
{
    QPushButton* b = box->addButton(caption, role);
    b->setObjectName(QLatin1String(name));
    return b;
}

// A row with the icon of kind and the text beside it.
QLabel* iconAndText(QVBoxLayout* layout, QWidget* dialog, QStyle::StandardPixmap icon, const QString& text)
{
    // The label is plain text, so a file name with markup characters is shown as typed. Its
    // minimum width of 360 matches the width fittedPath shortens to.
    auto* row = new QHBoxLayout;
    auto* picture = new QLabel(dialog);
    const int size = dialog->style()->pixelMetric(QStyle::PM_MessageBoxIconSize, nullptr, dialog);
    picture->setPixmap(dialog->style()->standardIcon(icon, nullptr, dialog).pixmap(size, size));
    picture->setAlignment(Qt::AlignTop);
    auto* label = new QLabel(text, dialog);
    label->setObjectName(QStringLiteral("lblMessage"));
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setMinimumWidth(360);
    row->addWidget(picture);
    row->addSpacing(8);
    row->addWidget(label, 1);
    layout->addLayout(row);
    return label;
}

// A path in a dialog's text, shortened the way the status line does.
QString fittedPath(const QWidget* dialog, const QString& path)
{
    // Keeps the end of the path and puts ".." in front once it is wider than 360 pixels in the
    // dialog's font.
    return FitStatusText(path, dialog->fontMetrics(), 360, true);
}

frmDriveFull::FreeUpSpace& freeUpSpace()
{
    // A function-local static holding the hook for the whole process, empty until setFreeUpSpace
    // stores one.
    static frmDriveFull::FreeUpSpace f;
    return f;
}
}  // namespace

// ---- frmPauseBackup ----------------------------------------------------------

frmPauseBackup::frmPauseBackup(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("frmPauseBackup"));
    setWindowTitle(QStringLiteral("Pause"));
    setModal(true);
    auto* layout = new QVBoxLayout(this);
    auto* label = iconAndText(layout, this, QStyle::SP_MessageBoxInformation,
                              QStringLiteral("Die Sicherung ist unterbrochen..."));
    label->setObjectName(QStringLiteral("lblPause"));
    label->setMinimumWidth(280);
    auto* buttons = new QDialogButtonBox(this);
    // Fortfahren is the accept button and Sicherung abbrechen the reject button. Escape or the
    // close box calls QDialog::reject without going through choose, so choice_ keeps its start
    // value Continue.
    QPushButton* goOn = addButton(buttons, "cmdFortfahren", QStringLiteral("&Fortfahren"), QDialogButtonBox::AcceptRole);
    QPushButton* stop =
        addButton(buttons, "cmdAbbrechen", QStringLiteral("Sicherung &abbrechen"), QDialogButtonBox::RejectRole);
    // The timed pauses of the background window, behind one button.
    auto* later = new QPushButton(QStringLiteral("&Später fortfahren"), this);
    later->setObjectName(QStringLiteral("cmdSpaeter"));
    auto* menu = new QMenu(later);
    QAction* two = menu->addAction(QStringLiteral("Backup anhalten für 2 Minuten"));
    QAction* five = menu->addAction(QStringLiteral("Backup anhalten für 5 Minuten"));
    two->setObjectName(QStringLiteral("mnuPause2"));
    five->setObjectName(QStringLiteral("mnuPause5"));
    later->setMenu(menu);
    // The timed pauses are only in the menu of this button, which has no click handler of its own.
    buttons->addButton(later, QDialogButtonBox::ActionRole);
    goOn->setDefault(true);
    goOn->setAutoDefault(true);
    layout->addWidget(buttons);
    connect(goOn, &QPushButton::clicked, this, [this] { choose(Choice::Continue); });
    connect(stop, &QPushButton::clicked, this, [this] { choose(Choice::Cancel); });
    connect(two, &QAction::triggered, this, [this] { choose(Choice::PauseTwoMinutes); });
    connect(five, &QAction::triggered, this, [this] { choose(Choice::PauseFiveMinutes); });
    // The menu actions get their translated texts after TranslateForm has run over the dialog.
    TranslateForm(this);
    two->setText(fctTranslate(QStringLiteral("Backup anhalten für 2 Minuten")));
    five->setText(fctTranslate(QStringLiteral("Backup anhalten für 5 Minuten")));
}

void frmPauseBackup::choose(Choice choice)
{
    choice_ = choice;
    // Only Cancel ends the dialog as Rejected. The two timed pauses end it as Accepted, just like
    // Continue.
    done(choice == Choice::Cancel ? QDialog::Rejected : QDialog::Accepted);
}

QDateTime frmPauseBackup::continueAt(const QDateTime& now) const
{
    // Worked example: with now at 10:00:00, PauseFiveMinutes gives 10:05:00 and Continue gives
    // 10:00:00. Cancel falls through to an invalid QDateTime.
    switch (choice_) {
    case Choice::Continue: return now;
    case Choice::PauseTwoMinutes: return now.addSecs(2 * 60);
    case Choice::PauseFiveMinutes: return now.addSecs(5 * 60);
    case Choice::Cancel: break;
    }
    return {};
}

// ---- frmBackupBeendenJaNein ----------------------------------------------------

frmBackupBeendenJaNein::frmBackupBeendenJaNein(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("frmBackupBeendenJaNein"));
    setWindowTitle(QStringLiteral("Backup abbrechen"));
    setModal(true);
    auto* layout = new QVBoxLayout(this);
    iconAndText(layout, this, QStyle::SP_MessageBoxCritical,
                QStringLiteral("Sind Sie sicher, dass Sie die Sicherung abbrechen möchten?"));
    auto* buttons = new QDialogButtonBox(this);
    QPushButton* yes = addButton(buttons, "cmdJa", QStringLiteral("&Ja"), QDialogButtonBox::YesRole);
    QPushButton* no = addButton(buttons, "cmdNein", QStringLiteral("&Nein"), QDialogButtonBox::NoRole);
    // No is the default button, so Enter does not confirm the cancel.
    no->setDefault(true);
    layout->addWidget(buttons);
    // The dialog ends with the Msg codes themselves instead of Accepted or Rejected. Escape still
    // ends it with Rejected, which ask maps to No.
    connect(yes, &QPushButton::clicked, this, [this] { done(Msg::Yes); });
    connect(no, &QPushButton::clicked, this, [this] { done(Msg::No); });
    TranslateForm(this);
}

namespace {
// Shows a dialog made with parent modally; when the parent goes while it is
// open, the dialog goes with it and the answer is fallback.
template <typename D, typename T, typename Read>
T execOwned(D* dialog, Read read, T fallback)
{
    // The guard turns null when the parent is destroyed during exec and takes the dialog with it.
    // The dialog must then not be read or deleted, so the fallback is returned.
    QPointer<D> guard(dialog);
    const int code = dialog->exec();
    if (!guard)
        return fallback;
    // The answer is read before the dialog is deleted, because read may use the dialog's members.
    const T answer = read(*dialog, code);
    delete dialog;
    return answer;
}
}  // namespace

int frmBackupBeendenJaNein::ask(QWidget* parent)
{
    // Every result code other than Msg::Yes, including a plain Rejected from Escape, becomes
    // Msg::No.
    return execOwned<frmBackupBeendenJaNein, int>(
        new frmBackupBeendenJaNein(parent), [](frmBackupBeendenJaNein&, int code) { return code == Msg::Yes ? int(Msg::Yes) : int(Msg::No); },
        int(Msg::No));
}

// ---- frmCancelBackup -----------------------------------------------------------

frmCancelBackup::frmCancelBackup(const QString& file, QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("frmCancelBackup"));
    setWindowTitle(QStringLiteral("Backup abbrechen"));
    setModal(true);
    // TranslateForm runs before any child widget exists here. The texts added below are translated
    // one by one with fctTranslate.
    TranslateForm(this);
    auto* layout = new QVBoxLayout(this);
    iconAndText(layout, this, QStyle::SP_MessageBoxQuestion,
                fctTranslate(QStringLiteral("Die Datei [newline][newline]%1[newline][newline] ist noch nicht zu Ende "
                                            "geschrieben. Möchten Sie die Datei löschen, oder zu Ende schreiben?"),
                             {fittedPath(this, file)}));
    auto* buttons = new QDialogButtonBox(this);
    QPushButton* finish = addButton(buttons, "cmdZuEnde", fctTranslate(QStringLiteral("&Zu Ende schreiben")),
                                    QDialogButtonBox::AcceptRole);
    QPushButton* remove =
        addButton(buttons, "cmdLoeschen", fctTranslate(QStringLiteral("Datei &löschen")), QDialogButtonBox::DestructiveRole);
    QPushButton* goOn =
        addButton(buttons, "cmdFortfahren", fctTranslate(QStringLiteral("&Fortfahren")), QDialogButtonBox::RejectRole);
    // FinishThenStop is the default and has the focus, and it is also the fallback of ask. A stray
    // Enter and a lost parent therefore both let the file be written to its end.
    finish->setDefault(true);
    finish->setFocus();
    layout->addWidget(buttons);
    connect(finish, &QPushButton::clicked, this, [this] {
        answer_ = CancelAnswer::FinishThenStop;
        accept();
    });
    connect(remove, &QPushButton::clicked, this, [this] {
        answer_ = CancelAnswer::Discard;
        accept();
    });
    // Fortfahren goes through the overridden reject, like Escape and the close box, so all three
    // answer GoOn.
    connect(goOn, &QPushButton::clicked, this, &frmCancelBackup::reject);
}

void frmCancelBackup::reject()
{
    answer_ = CancelAnswer::GoOn;
    QDialog::reject();
}

CancelAnswer frmCancelBackup::ask(const QString& file, QWidget* parent)
{
    // The exit code is ignored; the answer is whatever the button handler or reject stored in
    // answer_.
    return execOwned<frmCancelBackup, CancelAnswer>(
        new frmCancelBackup(file, parent), [](frmCancelBackup& d, int) { return d.answer(); },
        CancelAnswer::FinishThenStop);
}

// ---- frmDriveFull --------------------------------------------------------------

void frmDriveFull::setFreeUpSpace(FreeUpSpace freeUp)
{
    // Replaces the hook for every frmDriveFull created afterwards. An empty function brings back
    // the file-manager behaviour.
    freeUpSpace() = std::move(freeUp);
}

frmDriveFull::frmDriveFull(const QString& file, const QString& drive, QWidget* parent) : QDialog(parent), drive_(drive)
{
    setObjectName(QStringLiteral("frmDriveFull"));
    setWindowTitle(QStringLiteral("Datenträger voll"));
    setModal(true);
    TranslateForm(this);
    auto* layout = new QVBoxLayout(this);
    iconAndText(layout, this, QStyle::SP_MessageBoxWarning,
                fctTranslate(QStringLiteral("Datei:")) + QStringLiteral(" \n\n") + fittedPath(this, file)
                    + QStringLiteral("\n\n") + fctTranslate(QStringLiteral("Der Datenträger %1 ist voll."), {drive}));
    auto* buttons = new QDialogButtonBox(this);
    QPushButton* retry =
        addButton(buttons, "cmdRetry", fctTranslate(QStringLiteral("&Wiederholen")), QDialogButtonBox::AcceptRole);
    QPushButton* freeUp = addButton(buttons, "cmdFreeUp", fctTranslate(QStringLiteral("&Speicher freimachen")),
                                    QDialogButtonBox::ActionRole);
    QPushButton* stop =
        addButton(buttons, "cmdBeenden", fctTranslate(QStringLiteral("&Beenden")), QDialogButtonBox::DestructiveRole);
    // Retry is the default. Both Retry and Beenden end the dialog through accept, so only answer_
    // tells them apart.
    retry->setDefault(true);
    retry->setFocus();
    layout->addWidget(buttons);
    connect(retry, &QPushButton::clicked, this, [this] {
        answer_ = DriveFullAnswer::Retry;
        accept();
    });
    connect(stop, &QPushButton::clicked, this, [this] {
        answer_ = DriveFullAnswer::Stop;
        accept();
    });
    connect(freeUp, &QPushButton::clicked, this, [this] {
        // With a hook, the dialog closes with Retry only when the hook returns true; on false it
        // stays open. Without a hook, the drive opens as a local folder in the desktop's file
        // manager and the dialog stays open too.
        if (freeUpSpace()) {
            if (freeUpSpace()(this, drive_)) {
                answer_ = DriveFullAnswer::Retry;
                accept();
            }
            return;
        }
        QDesktopServices::openUrl(QUrl::fromLocalFile(drive_));
    });
}

void frmDriveFull::reject()
{
    // Escape and the close box skip the file, while a lost parent makes ask answer Stop.
    answer_ = DriveFullAnswer::Skip;
    QDialog::reject();
}

DriveFullAnswer frmDriveFull::ask(const QString& file, const QString& drive, QWidget* parent)
{
    return execOwned<frmDriveFull, DriveFullAnswer>(
        new frmDriveFull(file, drive, parent), [](frmDriveFull& d, int) { return d.answer(); }, DriveFullAnswer::Stop);
}

// ---- frmCalculateDiskSpace -----------------------------------------------------

frmCalculateDiskSpace::frmCalculateDiskSpace(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("frmCalculateDiskSpace"));
    setWindowTitle(QStringLiteral("Speicherplatz berechnen"));
    auto* layout = new QVBoxLayout(this);
    auto* row = new QHBoxLayout;
    auto* caption = new QLabel(QStringLiteral("Berechneter Speicherplatz:"), this);
    caption->setObjectName(QStringLiteral("lblCaption"));
    lblSize_ = new QLabel(this);
    lblSize_->setObjectName(QStringLiteral("lblSize"));
    // The label's minimum width is that of "0000.00 GB" in the dialog's font, so it does not
    // shrink to fit a short value such as the first total.
    lblSize_->setMinimumWidth(fontMetrics().horizontalAdvance(QStringLiteral("0000.00 GB")));
    QFont bold = lblSize_->font();
    bold.setBold(true);
    lblSize_->setFont(bold);
    lblSize_->setAccessibleName(QStringLiteral("Berechneter Speicherplatz:"));
    row->addWidget(caption);
    row->addWidget(lblSize_, 1);
    layout->addLayout(row);
    auto* buttons = new QDialogButtonBox(this);
    // The only button rejects the dialog. Any code watching QDialog::rejected sees Schliessen,
    // Escape and the close box alike.
    QPushButton* close = addButton(buttons, "cmdSchliessen", QStringLiteral("&Schliessen"), QDialogButtonBox::RejectRole);
    connect(close, &QPushButton::clicked, this, &QDialog::reject);
    layout->addWidget(buttons);
    TranslateForm(this);
    // The accessible name is copied from the caption after TranslateForm, so both carry the
    // caption's current text.
    lblSize_->setAccessibleName(caption->text());
    // Shows the size of zero bytes until the first setTotal arrives.
    setTotal(0);
}

void frmCalculateDiskSpace::setTotal(qint64 bytes)
{
    lblSize_->setText(FormatSize(bytes));
}
