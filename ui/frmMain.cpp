#include "ui/frmMain.h"

#include "core/AppState.h"
#include "core/Registry.h"
#include "core/Translate.h"
#include "core/widgets/TranslateForm.h"

#include "core/Messages.h"
#include "engine/BackupRun.h"

#include <QCloseEvent>
#include <QLabel>
#include <QMessageBox>
#include <QMetaObject>
#include <QPushButton>
#include <QThread>
#include <QVBoxLayout>

namespace {
// Carries the run's status and messages from its worker thread to the
// window, queued.
class WindowObserver : public RunObserver {
public:
    WindowObserver(QLabel* status, QStringList* messages, QObject* window)
        : status_(status), messages_(messages), window_(window) {}
    void status(const QString& text) override
    {
        QLabel* label = status_;
        QMetaObject::invokeMethod(window_, [label, text] { label->setText(text); }, Qt::QueuedConnection);
    }
    void message(const RunMessage& m) override
    {
        QStringList* list = messages_;
        const QString text = m.text;
        QMetaObject::invokeMethod(window_, [list, text] { list->append(text); }, Qt::QueuedConnection);
    }

private:
    QLabel* status_;
    QStringList* messages_;
    QObject* window_;
};
}  // namespace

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
    if (worker_) {
        run_->subCancelBackup();
        worker_->wait();
    }
    SetTaskDocumentView(nullptr);
}

void frmMain::cmdStart_Click()
{
    if (worker_) {
        // The run waits while the pause dialog is open.
        run_->subPauseBackup(QDateTime::currentDateTime().addYears(1));
        QMessageBox box(this);
        box.setWindowTitle(fctTranslate(QStringLiteral("Pause")));
        box.setText(fctTranslate(QStringLiteral("Die Sicherung ist unterbrochen...")));
        QPushButton* goOn = box.addButton(fctTranslate(QStringLiteral("&Fortfahren")), QMessageBox::AcceptRole);
        QPushButton* stop = box.addButton(fctTranslate(QStringLiteral("Sicherung &abbrechen")), QMessageBox::RejectRole);
        box.setDefaultButton(goOn);
        box.exec();
        if (box.clickedButton() == stop)
            run_->subCancelBackup();
        run_->subContinueBackup();
        return;
    }
    messages_.clear();
    auto* observer = new WindowObserver(lblDatei_, &messages_, this);
    run_ = std::make_unique<BackupRun>(observer);
    BackupRun* run = run_.get();
    worker_ = QThread::create([run, observer] {
        run->subMakeBackupNow({});
        delete observer;
    });
    connect(worker_, &QThread::finished, this, [this] { runEnded(); });
    cmdStart_->setText(fctTranslate(QStringLiteral("Unterbrechen")));
    worker_->start();
}

void frmMain::runEnded()
{
    worker_->wait();
    delete worker_;
    worker_ = nullptr;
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
    if (worker_) {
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
