/*
 * Shows a protocol file read-only in a non-modal window that deletes itself when closed, and
 * prints it. The constructor reads the file's lines once; printing goes back to the path, so it
 * prints the file as it is then, not the text on screen. A print failure comes back as text and is
 * also shown in a warning box.
 */
#include "ui/frmProtocolView.h"

#include "core/PathHelpers.h"
#include "core/Translate.h"
#include "core/widgets/TranslateForm.h"
#include "engine/Protocol.h"
#include "ui/ProtocolPrinter.h"

#include <QFile>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPrintDialog>
#include <QPrinter>
#include <QPushButton>
#include <QVBoxLayout>

QString PrintProtocolWithDialog(QWidget* parent, const QString& path)
{
    QString reason;
    // When the variable is set and non-empty, no dialog appears and the path is printed at once,
    // so a run without a user can still print.
    if (!qEnvironmentVariableIsEmpty("TESSARYN_PRINT_PDF")) {
        reason = PrintProtocolFile(path);
    } else {
        QPrinter printer(QPrinter::HighResolution);
        QPrintDialog dialog(&printer, parent);
        dialog.setWindowTitle(fctTranslate(QStringLiteral("Protokoll drucken")));
        // Cancelling returns "", the same as success, so callers cannot tell the two apart from
        // the result.
        if (dialog.exec() != QDialog::Accepted)
            return {};
        reason = PrintProtocolFile(path, printer);
    }
    if (!reason.isEmpty()) {
        // The box opens non-modally and deletes itself on close, so this function returns the
        // reason before the user dismisses the box.
        auto* box = new QMessageBox(QMessageBox::Warning, fctTranslate(QStringLiteral("%Productname%")), reason,
                                    QMessageBox::Ok, parent);
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->open();
    }
    return reason;
}

frmProtocolView::frmProtocolView(const QString& protocolPath, QWidget* parent)
    : QDialog(parent), path_(protocolPath)
{
    setObjectName(QStringLiteral("frmProtocolView"));
    setAttribute(Qt::WA_DeleteOnClose);
    setModal(false);
    auto* layout = new QVBoxLayout(this);
    txtProtocol_ = new QPlainTextEdit(this);
    txtProtocol_->setObjectName(QStringLiteral("txtProtocol"));
    txtProtocol_->setReadOnly(true);
    txtProtocol_->setLineWrapMode(QPlainTextEdit::NoWrap);
    txtProtocol_->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    txtProtocol_->setAccessibleName(fctTranslate(QStringLiteral("Protokoll")));
    // A missing file shows a translated note in place of the text; text() then returns that note.
    if (QFile::exists(protocolPath)) {
        txtProtocol_->setPlainText(ReadProtocolLines(protocolPath).join(QLatin1Char('\n')));
    } else {
        txtProtocol_->setPlainText(fctTranslate(QStringLiteral("Das Protokoll %1 ist nicht mehr vorhanden."),
                                                {protocolPath}));
    }
    layout->addWidget(txtProtocol_);

    auto* buttons = new QHBoxLayout;
    cmdPrint_ = new QPushButton(QStringLiteral(QV_TEXT("&Drucken...")), this);
    cmdPrint_->setObjectName(QStringLiteral("cmdPrint"));
    cmdPrint_->setIcon(QIcon::fromTheme(QStringLiteral("document-print")));
    // Print is enabled only when the file existed at construction, and that check is not repeated
    // later.
    cmdPrint_->setEnabled(QFile::exists(protocolPath));
    // Without auto-default, Enter goes to Close, the default button.
    cmdPrint_->setAutoDefault(false);
    cmdClose_ = new QPushButton(QStringLiteral(QV_TEXT("&Schliessen")), this);
    cmdClose_->setObjectName(QStringLiteral("cmdClose"));
    cmdClose_->setDefault(true);
    buttons->addStretch();
    buttons->addWidget(cmdPrint_);
    buttons->addWidget(cmdClose_);
    layout->addLayout(buttons);

    connect(cmdPrint_, &QPushButton::clicked, this, [this] { printProtocol(); });
    // Close goes through QDialog::close, and WA_DeleteOnClose then deletes the window, so pointers
    // to it must not be used after it closes.
    connect(cmdClose_, &QPushButton::clicked, this, &QDialog::close);
    TranslateForm(this);
    // After the form's captions: the file name is no text to translate.
    setWindowTitle(fctTranslate(QStringLiteral("Protokoll")) + QStringLiteral(" - ") + FileNameOf(protocolPath));
    resize(760, 520);
}

QString frmProtocolView::text() const
{
    return txtProtocol_->toPlainText();
}

QString frmProtocolView::printProtocol()
{
    return PrintProtocolWithDialog(this, path_);
}
