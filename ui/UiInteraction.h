#pragma once
// The Interaction of an interactive process: message boxes on the user
// interface thread. A call from another thread blocks until the user answered.

#include "core/Messages.h"

class UiInteraction : public Interaction {
public:
    int messageBox(const QString& text, int buttons, const QString& title, int defaultAnswer) override;
    QString chooseFile(const FileRequest& request) override;
    int cancelBackupQuestion(const QString& file) override;
    int driveFullQuestion(const QString& file, const QString& drive) override;
    QString inputBox(const QString& prompt, const QString& title, const QString& preset) override;
    bool encryptionPasswordNeeded() override;
    bool trustCertificate(const QString& host, const QString& fingerprint, const QString& subject) override;
};
