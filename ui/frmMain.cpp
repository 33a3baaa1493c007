#include "ui/frmMain.h"

#include "core/AppState.h"
#include "core/Registry.h"
#include "core/Translate.h"
#include "core/widgets/TranslateForm.h"

#include "core/Messages.h"
#include "engine/BackupJob.h"
#include "ui/UiInteraction.h"

#include <QCloseEvent>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

frmMain::frmMain(QWidget* parent) : QMainWindow(parent)
{
    setObjectName(QStringLiteral("frmMain"));
    auto* central = new QWidget(this);
    auto* layout = new QVBoxLayout(central);
    lblTask_ = new QLabel(central);
    lblTask_->setObjectName(QStringLiteral("lblTask"));
    layout->addWidget(lblTask_);
    cmdStart_ = new QPushButton(QStringLiteral("&Starten"), central);
    cmdStart_->setObjectName(QStringLiteral("cmdStart"));
    layout->addWidget(cmdStart_);
    lblDatei_ = new QLabel(central);
    lblDatei_->setObjectName(QStringLiteral("lblDatei"));
    layout->addWidget(lblDatei_);
    layout->addStretch();
    connect(cmdStart_, &QPushButton::clicked, this, [this] { cmdStart_Click(); });
    setCentralWidget(central);
    resize(800, 600);
    TranslateForm(this);
    subRefreshCaption();
    SetTaskDocumentView(this);
}

frmMain::~frmMain()
{
    // A run still in progress asks nobody any more: it is cancelled and
    // ends without waiting for this window.
    job_.reset();
    SetTaskDocumentView(nullptr);
}

void frmMain::cmdStart_Click()
{
    if (job_) {
        // The run waits while the pause dialog is open.
        job_->pause();
        QMessageBox box(this);
        box.setWindowTitle(fctTranslate(QStringLiteral("Pause")));
        box.setText(fctTranslate(QStringLiteral("Die Sicherung ist unterbrochen...")));
        QPushButton* goOn = box.addButton(fctTranslate(QStringLiteral("&Fortfahren")), QMessageBox::AcceptRole);
        QPushButton* stop = box.addButton(fctTranslate(QStringLiteral("Sicherung &abbrechen")), QMessageBox::RejectRole);
        box.setDefaultButton(goOn);
        box.exec();
        if (!job_)
            return;
        if (box.clickedButton() == stop)
            job_->cancel();
        job_->resume();
        return;
    }
    messages_.clear();
    if (!interaction_)
        interaction_ = std::make_unique<UiInteraction>(this);
    job_ = std::make_unique<BackupJob>();
    job_->setInteraction(interaction_.get(), this);
    FeedMessageCentre(*job_);
    connect(job_.get(), &BackupJob::statusChanged, lblDatei_, &QLabel::setText);
    connect(job_.get(), &BackupJob::message, this, [this](const RunMessage& m) { messages_.append(m.text); });
    connect(job_.get(), &BackupJob::finished, this, [this] { runEnded(); });
    cmdStart_->setText(fctTranslate(QStringLiteral("Unterbrechen")));
    job_->start();
}

void frmMain::runEnded()
{
    // Deleted later: this is called from the job's own signal.
    job_.release()->deleteLater();
    cmdStart_->setText(fctTranslate(QStringLiteral("&Starten")));
    lblDatei_->setText(messages_.isEmpty() ? QString() : messages_.constLast());
    Q_EMIT backupFinished();
}

void frmMain::setTitle(const QString& title)
{
    setWindowTitle(title);
    lblTask_->setText(gsTaskPath.isEmpty() ? fctTranslate(QStringLiteral("(Ungespeicherter Auftrag)")) : gsTaskPath);
}

void frmMain::subRefreshCaption()
{
    setTitle(TaskWindowTitle());
}

void frmMain::closeEvent(QCloseEvent* event)
{
    if (job_) {
        // The window stays while a backup runs.
        event->ignore();
        return;
    }
    if (!subDoYouWantToSave()) {
        event->ignore();
        return;
    }
    gblnEnding = true;
    WriteText(glngSettingsRoot, SettingsKeyPath(QStringLiteral("app")), QStringLiteral("lastfile"), gsTaskPath);
    event->accept();
}
