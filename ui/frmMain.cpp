#include "ui/frmMain.h"

#include "core/AppState.h"
#include "core/Registry.h"
#include "core/Translate.h"
#include "core/widgets/TranslateForm.h"

#include <QCloseEvent>
#include <QLabel>
#include <QVBoxLayout>

frmMain::frmMain(QWidget* parent) : QMainWindow(parent)
{
    setObjectName(QStringLiteral("frmMain"));
    auto* central = new QWidget(this);
    auto* layout = new QVBoxLayout(central);
    lblTask_ = new QLabel(central);
    lblTask_->setObjectName(QStringLiteral("lblTask"));
    layout->addWidget(lblTask_);
    layout->addStretch();
    setCentralWidget(central);
    resize(800, 600);
    TranslateForm(this);
    subRefreshCaption();
    SetTaskDocumentView(this);
}

frmMain::~frmMain()
{
    SetTaskDocumentView(nullptr);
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
    if (!subDoYouWantToSave()) {
        event->ignore();
        return;
    }
    gblnEnding = true;
    WriteText(glngSettingsRoot, SettingsKeyPath(QStringLiteral("app")), QStringLiteral("lastfile"), gsTaskPath);
    event->accept();
}
