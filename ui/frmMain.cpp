#include "ui/frmMain.h"

#include "core/AppState.h"
#include "core/Registry.h"
#include "core/Translate.h"
#include "core/widgets/TranslateForm.h"

#include <QCloseEvent>
#include <QFileInfo>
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
}

void frmMain::subRefreshCaption()
{
    const QString product = fctTranslate(QStringLiteral("%Productname%"));
    if (gsTaskPath.isEmpty()) {
        setWindowTitle(product);
        lblTask_->setText(fctTranslate(QStringLiteral("Neuer Auftrag")));
    } else {
        QString title = QFileInfo(gsTaskPath).fileName();
        if (title.size() >= 4 && title.at(title.size() - 4) == QLatin1Char('.'))
            title.chop(4);
        setWindowTitle(product + QStringLiteral(" - ") + title);
        lblTask_->setText(gsTaskPath);
    }
}

void frmMain::closeEvent(QCloseEvent* event)
{
    gblnEnding = true;
    WriteText(glngSettingsRoot, SettingsKeyPath(QStringLiteral("app")), QStringLiteral("lastfile"), gsTaskPath);
    event->accept();
}
