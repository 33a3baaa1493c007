#pragma once
// The Interaction of an interactive process: message boxes and dialogs on
// the user interface thread, belonging to a parent window when one is
// given. A call from another thread blocks until the user answered.

#include "core/Messages.h"

#include <QPointer>
#include <QWidget>

class UiInteraction : public Interaction {
public:
    // parentWindow: the window the dialogs belong to (null: none). Dialogs
    // still open when it goes are closed with it.
    explicit UiInteraction(QWidget* parentWindow = nullptr) : parent_(parentWindow) {}

    Msg::Answer messageBox(const QString& text, int buttons, const QString& title, Msg::Answer defaultAnswer) override;
    QString chooseFile(const FileRequest& request) override;
    CancelAnswer cancelBackupQuestion(const QString& file) override;
    DriveFullAnswer driveFullQuestion(const QString& file, const QString& drive) override;
    QString inputBox(const QString& prompt, const QString& title, const QString& preset) override;
    bool encryptionPasswordNeeded() override;
    bool trustCertificate(const QString& host, const QString& fingerprint, const QString& subject) override;
    bool ftpAccountWizard() override;

private:
    QPointer<QWidget> parent_;
};
