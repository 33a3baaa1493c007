/*
 * Implements each Interaction request as a Qt dialog shown on the thread of the application
 * object. Every public method wraps its dialog in onUiThread: on that thread it runs directly, and
 * from any other thread it is posted there with a blocking queued call, so the worker waits for
 * the user's answer. With no application object, the method's fallback comes back. Dialogs are
 * created on the heap with parent_ as their parent and run through execDialog. It watches each one
 * with a QPointer, so a dialog destroyed with its parent during exec yields the fallback and is
 * neither read nor deleted again.
 */
#include "ui/UiInteraction.h"
#include "ui/frmAssistentFTPZugang.h"

#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QFileDialog>
#include <QInputDialog>
#include <QMessageBox>
#include <QPushButton>

#include "core/QvError.h"
#include "core/Scramble.h"
#include "core/Translate.h"
#include "ui/RunDialogs.h"
#include <QMetaObject>
#include <QPointer>
#include <QThread>

namespace {
// Runs body on the user interface thread and waits for its answer; without
// an application the fallback.
template <typename T, typename F>
T onUiThread(F body, T fallback)
{
    // Without a QCoreApplication there is no event loop to show a dialog on, so the caller gets
    // fallback untouched.
    auto* app = QCoreApplication::instance();
    if (!app)
        return fallback;
    // Already on the UI thread: a blocking queued call to its own thread would deadlock, so body
    // runs inline.
    if (QThread::currentThread() == app->thread())
        return body();
    // answer is captured by reference; BlockingQueuedConnection returns only after the lambda has
    // run on the application thread, so answer holds body's result when it is returned.
    T answer = fallback;
    QMetaObject::invokeMethod(
        app, [&] { answer = body(); }, Qt::BlockingQueuedConnection);
    return answer;
}

// Shows a modal dialog made with parent; read takes the answer from it. When
// the parent window goes while the dialog is open, the dialog goes with it
// and the answer is the fallback.
template <typename T, typename D, typename Read>
T execDialog(D* dialog, Read read, T fallback)
{
    // The guard turns null if the dialog is deleted inside exec's nested event loop, as when its
    // parent window closes; then the fallback is returned and nothing is deleted here.
    QPointer<D> guard(dialog);
    const int code = dialog->exec();
    if (!guard)
        return fallback;
    T answer = read(*dialog, code);
    // The finished dialog is deleted here instead of staying a child of parent_, so repeated
    // questions do not pile up hidden dialogs under the window.
    delete dialog;
    return answer;
}

// Maps a Msg flag word onto a QMessageBox: icon bits and button-set bits are masked out
// separately, the default-button bits pick an index into the button list, and the clicked standard
// button is translated back into a Msg::Answer.
Msg::Answer showBox(QWidget* parent, const QString& text, int buttons, const QString& title,
                    Msg::Answer defaultAnswer)
{
    auto* box = new QMessageBox(parent);
    box->setWindowTitle(title);
    box->setText(text);
    switch (buttons & Msg::IconMask) {
    case Msg::Critical: box->setIcon(QMessageBox::Critical); break;
    case Msg::Question: box->setIcon(QMessageBox::Question); break;
    case Msg::Exclamation: box->setIcon(QMessageBox::Warning); break;
    case Msg::Information: box->setIcon(QMessageBox::Information); break;
    default: break;
    }
    // list keeps the buttons in display order, each paired with its Msg answer, so both the
    // default index and the reverse lookup after exec work on the same list.
    struct B { QMessageBox::StandardButton button; Msg::Answer answer; };
    std::vector<B> list;
    switch (buttons & Msg::ButtonMask) {
    case Msg::OKCancel: list = {{QMessageBox::Ok, Msg::OK}, {QMessageBox::Cancel, Msg::Cancel}}; break;
    case Msg::AbortRetryIgnore:
        list = {{QMessageBox::Abort, Msg::Abort}, {QMessageBox::Retry, Msg::Retry}, {QMessageBox::Ignore, Msg::Ignore}};
        break;
    case Msg::YesNoCancel:
        list = {{QMessageBox::Yes, Msg::Yes}, {QMessageBox::No, Msg::No}, {QMessageBox::Cancel, Msg::Cancel}};
        break;
    case Msg::YesNo: list = {{QMessageBox::Yes, Msg::Yes}, {QMessageBox::No, Msg::No}}; break;
    case Msg::RetryCancel: list = {{QMessageBox::Retry, Msg::Retry}, {QMessageBox::Cancel, Msg::Cancel}}; break;
    // Any other button-set value shows a single OK button.
    default: list = {{QMessageBox::Ok, Msg::OK}}; break;
    }
    QMessageBox::StandardButtons all;
    for (const B& b : list)
        all |= b.button;
    box->setStandardButtons(all);
    // DefaultButton3 wins over DefaultButton2. For example, YesNo with DefaultButton3 gives index
    // 2, past its two buttons, so no default button is set.
    int defIndex = (buttons & Msg::DefaultButton3) ? 2 : (buttons & Msg::DefaultButton2) ? 1 : 0;
    if (defIndex < int(list.size()))
        box->setDefaultButton(list[defIndex].button);
    return execDialog<Msg::Answer>(
        box,
        [&](QMessageBox&, int clicked) {
            // exec returns the value of the standard button pressed; a code matching no listed
            // button gives defaultAnswer.
            for (const B& b : list)
                if (b.button == clicked)
                    return b.answer;
            return defaultAnswer;
        },
        defaultAnswer);
}
}  // namespace

Msg::Answer UiInteraction::messageBox(const QString& text, int buttons, const QString& title, Msg::Answer defaultAnswer)
{
    return onUiThread<Msg::Answer>([&] { return showBox(parent_, text, buttons, title, defaultAnswer); },
                                   defaultAnswer);
}

namespace {
// "Description (*.x)|*.x|Other (*.*)|*.*" → "Description (*.x);;Other (*.*)".
QString qtFilter(const QString& filter)
{
    // Parts are read in pairs of description and pattern, and a trailing unpaired part is dropped.
    // A description without parentheses gets its pattern appended, with ';' turned into spaces,
    // because Qt separates patterns by spaces. For example, 'Texte|*.txt;*.log' becomes 'Texte
    // (*.txt *.log)'.
    const QStringList parts = filter.split(QLatin1Char('|'));
    QStringList out;
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
        QString description = parts[i];
        if (!description.contains(QLatin1Char('(')))
            description += QStringLiteral(" (") + QString(parts[i + 1]).replace(QLatin1Char(';'), QLatin1Char(' '))
                           + QLatin1Char(')');
        out << description;
    }
    return out.join(QStringLiteral(";;"));
}

QString showFileDialog(QWidget* parent, const Interaction::FileRequest& request)
{
    auto* dialog = new QFileDialog(parent, request.title, request.initialFolder, qtFilter(request.filter));
    // Save requests accept any file name and let Qt append defaultExtension; open requests only
    // accept an existing file.
    dialog->setAcceptMode(request.save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
    dialog->setFileMode(request.save ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
    if (!request.defaultExtension.isEmpty())
        dialog->setDefaultSuffix(request.defaultExtension);
    if (!request.fileName.isEmpty())
        dialog->selectFile(request.fileName);
    return execDialog<QString>(
        dialog,
        [](QFileDialog& d, int code) {
            // Cancel or an empty selection returns an empty string, the same value returned when
            // the dialog vanished, so empty always means no file.
            if (code != QDialog::Accepted || d.selectedFiles().isEmpty())
                return QString();
            return d.selectedFiles().constFirst();
        },
        QString());
}
}  // namespace

QString UiInteraction::chooseFile(const FileRequest& request)
{
    return onUiThread<QString>([&] { return showFileDialog(parent_, request); }, QString());
}

namespace {
// A question with buttons of its own; returns the answer of the button
// pressed, or escapeAnswer when the window was closed.
template <typename T>
T askWithButtons(QWidget* parent, const QString& title, const QString& text, QMessageBox::Icon icon,
                 const std::vector<std::pair<QString, T>>& buttons, int defaultIndex, T escapeAnswer)
{
    auto* box = new QMessageBox(parent);
    box->setWindowTitle(title);
    box->setText(text);
    box->setIcon(icon);
    // made pairs each created button with its answer. The pressed one is found by comparing
    // against clickedButton, so Escape or the window's close button falls through to escapeAnswer.
    std::vector<std::pair<QAbstractButton*, T>> made;
    for (const auto& [caption, answer] : buttons)
        made.emplace_back(box->addButton(caption, QMessageBox::ActionRole), answer);
    // addButton with a caption creates a QPushButton, which the downcast relies on; a defaultIndex
    // outside the list leaves no default button.
    if (defaultIndex >= 0 && defaultIndex < int(made.size()))
        box->setDefaultButton(static_cast<QPushButton*>(made[defaultIndex].first));
    return execDialog<T>(
        box,
        [&](QMessageBox& b, int) {
            for (const auto& [button, answer] : made)
                if (b.clickedButton() == button)
                    return answer;
            return escapeAnswer;
        },
        escapeAnswer);
}
}  // namespace

CancelAnswer UiInteraction::cancelBackupQuestion(const QString& file)
{
    // Without an application, the cancel question answers FinishThenStop and the drive-full
    // question below answers Stop.
    return onUiThread<CancelAnswer>([&] { return frmCancelBackup::ask(file, parent_); }, CancelAnswer::FinishThenStop);
}

DriveFullAnswer UiInteraction::driveFullQuestion(const QString& file, const QString& drive)
{
    return onUiThread<DriveFullAnswer>([&] { return frmDriveFull::ask(file, drive, parent_); }, DriveFullAnswer::Stop);
}

QString UiInteraction::inputBox(const QString& prompt, const QString& title, const QString& preset)
{
    return onUiThread<QString>(
        [&] {
            // Cancel returns an empty string, so an empty entry and a cancelled box look the same
            // to the caller.
            auto* dialog = new QInputDialog(parent_);
            dialog->setWindowTitle(title);
            dialog->setLabelText(prompt);
            dialog->setTextValue(preset);
            dialog->setWindowModality(Qt::ApplicationModal);
            return execDialog<QString>(
                dialog,
                [](QInputDialog& d, int code) { return code == QDialog::Accepted ? d.textValue() : QString(); },
                QString());
        },
        QString());
}

bool UiInteraction::encryptionPasswordNeeded()
{
    return onUiThread<bool>(
        [&] {
            auto* dialog = new QDialog(parent_);
            dialog->setObjectName(QStringLiteral("EncryptionPasswordDialog"));
            dialog->setWindowTitle(fctTranslate(QStringLiteral("Verschlüsselung")));
            dialog->setWindowModality(Qt::ApplicationModal);
            auto* form = new QFormLayout(dialog);
            auto* algorithm = new QLineEdit(QStringLiteral("AES 256 Bit"));
            algorithm->setReadOnly(true);
            form->addRow(fctTranslate(QStringLiteral("Algorithmus:")), algorithm);
            auto* first = new QLineEdit;
            first->setObjectName(QStringLiteral("txtCryptionPW1"));
            first->setEchoMode(QLineEdit::Password);
            auto* second = new QLineEdit;
            second->setObjectName(QStringLiteral("txtCryptionPW2"));
            second->setEchoMode(QLineEdit::Password);
            form->addRow(fctTranslate(QStringLiteral("Passwort für die &Verschlüsselung:")), first);
            form->addRow(fctTranslate(QStringLiteral("Pa&sswortbestätigung:")), second);
            auto* note = new QLabel(fctTranslate(QStringLiteral(
                "Hinweis: Bitte geben Sie oben das Passwort für die Verschlüsselung an, bevor Dateien "
                "gesichert werden!")));
            note->setWordWrap(true);
            note->setStyleSheet(QStringLiteral("color: red"));
            form->addRow(note);
            auto* buttons = new QDialogButtonBox;
            buttons->addButton(fctTranslate(QStringLiteral("&OK")), QDialogButtonBox::AcceptRole);
            buttons->addButton(fctTranslate(QStringLiteral("&Abbrechen")), QDialogButtonBox::RejectRole);
            form->addRow(buttons);
            QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
            // OK closes the dialog only when both entries match; on a mismatch a warning is shown
            // on top and the dialog stays open.
            QObject::connect(buttons, &QDialogButtonBox::accepted, dialog, [dialog, first, second] {
                if (first->text() != second->text()) {
                    QMessageBox::warning(dialog, dialog->windowTitle(),
                                         fctTranslate(QStringLiteral("Die Passwörter stimmen nicht überein.")));
                    return;
                }
                dialog->accept();
            });
            // The read lambda takes the text from first while the dialog still exists; execDialog
            // deletes the dialog, and the line edit with it, only afterwards.
            const QString password = execDialog<QString>(
                dialog, [first](QDialog&, int code) { return code == QDialog::Accepted ? first->text() : QString(); },
                QString());
            // An empty password, Cancel and a vanished dialog all give false, and nothing is
            // stored.
            if (password.isEmpty())
                return false;
            try {
                // The password is stored scrambled under FTPCRT; a QvError while storing also
                // gives false.
                StoreScrambledPassword(QStringLiteral("FTPCRT"), password);
            } catch (const QvError&) {
                return false;
            }
            return true;
        },
        false);
}

bool UiInteraction::trustCertificate(const QString& host, const QString& fingerprint, const QString& subject)
{
    // The fingerprint in pairs, so that it can be compared with what the
    // server's administrator reads out.
    QString pairs;
    // Groups the fingerprint two characters at a time, upper-cased and joined by ':'. For example,
    // 'ab12cd' gives 'AB:12:CD'; an odd length leaves a last group of one character.
    for (qsizetype i = 0; i < fingerprint.size(); i += 2) {
        if (!pairs.isEmpty())
            pairs += QLatin1Char(':');
        pairs += fingerprint.mid(i, 2).toUpper();
    }
    return onUiThread<bool>(
        [&] {
            // Default index 1 makes Cancel the default button, and closing the window gives false,
            // so only a click on the trust button returns true.
            return askWithButtons<bool>(
                parent_, fctTranslate(QStringLiteral("Zertifikat des FTP-Servers")),
                fctTranslate(QStringLiteral("Der FTP-Server %1 weist sich mit einem Zertifikat aus, dem nicht "
                                            "vertraut wird:[newline][newline]%2[newline]SHA-256: "
                                            "%3[newline][newline]Vertrauen Sie diesem Zertifikat nur, wenn "
                                            "Sie den Fingerabdruck beim Betreiber des Servers geprüft haben. "
                                            "Möchten Sie diesem Zertifikat künftig vertrauen?"),
                             {host, subject, pairs}),
                QMessageBox::Warning,
                {{fctTranslate(QStringLiteral("Zertifikat &vertrauen")), true},
                 {fctTranslate(QStringLiteral("&Abbrechen")), false}},
                1, false);
        },
        false);
}

bool UiInteraction::ftpAccountWizard()
{
    // Without an application the wizard is not shown and false is returned.
    return onUiThread<bool>([&] { return ShowFtpAccountWizard(parent_); }, false);
}
