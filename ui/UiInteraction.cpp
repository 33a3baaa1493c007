#include "ui/UiInteraction.h"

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
#include <QMetaObject>
#include <QThread>

namespace {
int showBox(const QString& text, int buttons, const QString& title, int defaultAnswer)
{
    QMessageBox box;
    box.setWindowTitle(title);
    box.setText(text);
    switch (buttons & Msg::IconMask) {
    case Msg::Critical: box.setIcon(QMessageBox::Critical); break;
    case Msg::Question: box.setIcon(QMessageBox::Question); break;
    case Msg::Exclamation: box.setIcon(QMessageBox::Warning); break;
    case Msg::Information: box.setIcon(QMessageBox::Information); break;
    default: break;
    }
    struct B { QMessageBox::StandardButton button; int answer; };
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
    default: list = {{QMessageBox::Ok, Msg::OK}}; break;
    }
    QMessageBox::StandardButtons all;
    for (const B& b : list)
        all |= b.button;
    box.setStandardButtons(all);
    int defIndex = (buttons & Msg::DefaultButton3) ? 2 : (buttons & Msg::DefaultButton2) ? 1 : 0;
    if (defIndex < int(list.size()))
        box.setDefaultButton(list[defIndex].button);
    const int clicked = box.exec();
    for (const B& b : list)
        if (b.button == clicked)
            return b.answer;
    return defaultAnswer;
}
}  // namespace

int UiInteraction::messageBox(const QString& text, int buttons, const QString& title, int defaultAnswer)
{
    auto* app = QCoreApplication::instance();
    if (!app)
        return defaultAnswer;
    if (QThread::currentThread() == app->thread())
        return showBox(text, buttons, title, defaultAnswer);
    int answer = defaultAnswer;
    QMetaObject::invokeMethod(
        app, [&] { answer = showBox(text, buttons, title, defaultAnswer); }, Qt::BlockingQueuedConnection);
    return answer;
}

namespace {
// "Description (*.x)|*.x|Other (*.*)|*.*" → "Description (*.x);;Other (*.*)".
QString qtFilter(const QString& filter)
{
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

QString showFileDialog(const Interaction::FileRequest& request)
{
    QFileDialog dialog(nullptr, request.title, request.initialFolder, qtFilter(request.filter));
    dialog.setAcceptMode(request.save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
    dialog.setFileMode(request.save ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
    if (!request.defaultExtension.isEmpty())
        dialog.setDefaultSuffix(request.defaultExtension);
    if (!request.fileName.isEmpty())
        dialog.selectFile(request.fileName);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return {};
    return dialog.selectedFiles().constFirst();
}
}  // namespace

QString UiInteraction::chooseFile(const FileRequest& request)
{
    auto* app = QCoreApplication::instance();
    if (!app)
        return {};
    if (QThread::currentThread() == app->thread())
        return showFileDialog(request);
    QString chosen;
    QMetaObject::invokeMethod(
        app, [&] { chosen = showFileDialog(request); }, Qt::BlockingQueuedConnection);
    return chosen;
}

namespace {
// Runs body on the user interface thread and waits for its answer.
template <typename F>
int onUiThread(F body, int fallback)
{
    auto* app = QCoreApplication::instance();
    if (!app)
        return fallback;
    if (QThread::currentThread() == app->thread())
        return body();
    int answer = fallback;
    QMetaObject::invokeMethod(
        app, [&] { answer = body(); }, Qt::BlockingQueuedConnection);
    return answer;
}

// A question with buttons of its own; returns the answer of the button
// pressed, or escapeAnswer when the window was closed.
int askWithButtons(const QString& title, const QString& text, QMessageBox::Icon icon,
                   const std::vector<std::pair<QString, int>>& buttons, int defaultIndex, int escapeAnswer)
{
    QMessageBox box;
    box.setWindowTitle(title);
    box.setText(text);
    box.setIcon(icon);
    std::vector<std::pair<QAbstractButton*, int>> made;
    for (const auto& [caption, answer] : buttons)
        made.emplace_back(box.addButton(caption, QMessageBox::ActionRole), answer);
    if (defaultIndex >= 0 && defaultIndex < int(made.size()))
        box.setDefaultButton(static_cast<QPushButton*>(made[defaultIndex].first));
    box.exec();
    for (const auto& [button, answer] : made)
        if (box.clickedButton() == button)
            return answer;
    return escapeAnswer;
}
}  // namespace

int UiInteraction::cancelBackupQuestion(const QString& file)
{
    return onUiThread(
        [&] {
            return askWithButtons(
                fctTranslate(QStringLiteral("Backup abbrechen")),
                fctTranslate(QStringLiteral("Die Datei [newline][newline]%1[newline][newline] ist noch nicht zu Ende "
                                            "geschrieben. Möchten Sie die Datei löschen, oder zu Ende schreiben?"),
                             {file}),
                QMessageBox::Question,
                {{fctTranslate(QStringLiteral("&Zu Ende schreiben")), 1},
                 {fctTranslate(QStringLiteral("Datei &löschen")), 2},
                 {fctTranslate(QStringLiteral("&Fortfahren")), 0}},
                0, 0);
        },
        1);
}

int UiInteraction::driveFullQuestion(const QString& file, const QString& drive)
{
    return onUiThread(
        [&] {
            return askWithButtons(
                fctTranslate(QStringLiteral("Datenträger voll")),
                QStringLiteral("Datei: \n\n") + file + QStringLiteral("\n\n")
                    + fctTranslate(QStringLiteral("Der Datenträger %1 ist voll."), {drive}),
                QMessageBox::Warning,
                {{fctTranslate(QStringLiteral("&Wiederholen")), 1}, {fctTranslate(QStringLiteral("&Beenden")), 2}}, 0,
                0);
        },
        2);
}

QString UiInteraction::inputBox(const QString& prompt, const QString& title, const QString& preset)
{
    auto* app = QCoreApplication::instance();
    if (!app)
        return {};
    auto ask = [&] {
        QInputDialog dialog;
        dialog.setWindowTitle(title);
        dialog.setLabelText(prompt);
        dialog.setTextValue(preset);
        dialog.setWindowModality(Qt::ApplicationModal);
        return dialog.exec() == QDialog::Accepted ? dialog.textValue() : QString();
    };
    if (QThread::currentThread() == app->thread())
        return ask();
    QString answer;
    QMetaObject::invokeMethod(
        app, [&] { answer = ask(); }, Qt::BlockingQueuedConnection);
    return answer;
}

bool UiInteraction::encryptionPasswordNeeded()
{
    return onUiThread(
               [] {
                   QDialog dialog;
                   dialog.setObjectName(QStringLiteral("EncryptionPasswordDialog"));
                   dialog.setWindowTitle(fctTranslate(QStringLiteral("Verschlüsselung")));
                   dialog.setWindowModality(Qt::ApplicationModal);
                   auto* form = new QFormLayout(&dialog);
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
                   QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
                   QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, [&] {
                       if (first->text() != second->text()) {
                           QMessageBox::warning(&dialog, dialog.windowTitle(),
                                                fctTranslate(QStringLiteral("Die Passwörter stimmen nicht überein.")));
                           return;
                       }
                       dialog.accept();
                   });
                   if (dialog.exec() != QDialog::Accepted || first->text().isEmpty())
                       return 0;
                   try {
                       StoreScrambledPassword(QStringLiteral("FTPCRT"), first->text());
                   } catch (const QvError&) {
                       return 0;
                   }
                   return 1;
               },
               0)
           != 0;
}

bool UiInteraction::trustCertificate(const QString& host, const QString& fingerprint, const QString& subject)
{
    // The fingerprint in pairs, so that it can be compared with what the
    // server's administrator reads out.
    QString pairs;
    for (qsizetype i = 0; i < fingerprint.size(); i += 2) {
        if (!pairs.isEmpty())
            pairs += QLatin1Char(':');
        pairs += fingerprint.mid(i, 2).toUpper();
    }
    return onUiThread(
               [&] {
                   return askWithButtons(
                       fctTranslate(QStringLiteral("Zertifikat des FTP-Servers")),
                       fctTranslate(QStringLiteral("Der FTP-Server %1 weist sich mit einem Zertifikat aus, dem nicht "
                                                   "vertraut wird:[newline][newline]%2[newline]SHA-256: "
                                                   "%3[newline][newline]Vertrauen Sie diesem Zertifikat nur, wenn "
                                                   "Sie den Fingerabdruck beim Betreiber des Servers geprüft haben. "
                                                   "Möchten Sie diesem Zertifikat künftig vertrauen?"),
                                    {host, subject, pairs}),
                       QMessageBox::Warning,
                       {{fctTranslate(QStringLiteral("Zertifikat &vertrauen")), 1},
                        {fctTranslate(QStringLiteral("&Abbrechen")), 0}},
                       1, 0);
               },
               0)
           == 1;
}
