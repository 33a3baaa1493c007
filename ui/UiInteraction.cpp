#include "ui/UiInteraction.h"

#include <QApplication>
#include <QFileDialog>
#include <QMessageBox>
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
