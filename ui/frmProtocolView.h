#pragma once
// A protocol, read-only, with buttons to print it and to close the window.
// Not modal; it deletes itself when closed.

#include <QDialog>

class QPlainTextEdit;
class QPushButton;

class frmProtocolView : public QDialog {
    Q_OBJECT
public:
    explicit frmProtocolView(const QString& protocolPath, QWidget* parent = nullptr);

    QString protocolPath() const { return path_; }
    QString text() const;

    // Prints the protocol: with TESSARYN_PRINT_PDF into that PDF file,
    // otherwise on the printer the user picks in the print dialog. Returns
    // "" when printed or cancelled, else why not (also shown to the user).
    QString printProtocol();

private:
    QString path_;
    QPlainTextEdit* txtProtocol_ = nullptr;
    QPushButton* cmdPrint_ = nullptr;
    QPushButton* cmdClose_ = nullptr;
};

// Prints the protocol at path (see frmProtocolView::printProtocol); parent
// owns the print dialog and the message about a failure.
QString PrintProtocolWithDialog(QWidget* parent, const QString& path);
