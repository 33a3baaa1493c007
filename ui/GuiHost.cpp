#include "ui/GuiHost.h"

#include "core/Messages.h"
#include "core/Translate.h"
#include "ui/frmMain.h"

#include <QApplication>

GuiHost::GuiHost() = default;
GuiHost::~GuiHost() = default;

int GuiHost::runInteractive(const CommandLineOptions&)
{
    main_ = std::make_unique<frmMain>();
    main_->show();
    RunNoSilentBackupCheck();
    return QApplication::exec();
}

int GuiHost::runBackground(const CommandLineOptions&, bool stayResident)
{
    if (!stayResident)
        return 0;
    fctShowMessage(fctTranslate(
                       QStringLiteral("Die automatischen Sicherungen können in dieser Version noch nicht ausgeführt werden.")),
                   Msg::OKOnly | Msg::Critical);
    return 1;
}
