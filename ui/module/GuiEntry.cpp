// The entry points of the windows module (libtessaryn-gui.so), called by
// the executable when it needs a window or prints a protocol.

#include "ui/module/GuiEntry.h"

#include "core/Messages.h"
#include "ui/GuiHost.h"
#include "ui/IconTheme.h"
#include "ui/ProtocolPrinter.h"
#include "ui/UiInteraction.h"

#include <QApplication>
#include <QIcon>

#include <type_traits>

extern "C" Q_DECL_EXPORT int tessaryn_gui_run(int argc, char** argv, const QStringList& arguments,
                                               StartFunction start)
{
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(true);
    // The installed desktop entry and icon (tessaryn.desktop, icon "tessaryn"):
    // desktops match the windows to them by this name.
    QGuiApplication::setDesktopFileName(QStringLiteral("tessaryn"));
    UseFallbackIconTheme();
    if (QIcon::hasThemeIcon(QStringLiteral("tessaryn")))
        QApplication::setWindowIcon(QIcon::fromTheme(QStringLiteral("tessaryn")));
    RegisterProtocolPrinter();
    UiInteraction interaction;
    SetInteraction(&interaction);
    GuiHost host;
    const int code = start(arguments, &host);
    SetInteraction(nullptr);
    return code;
}

extern "C" Q_DECL_EXPORT int tessaryn_gui_print_protocol(int argc, char** argv, const QString& path)
{
    return RunPrintProtocolCommand(argc, argv, path);
}

// The signatures the executable expects.
static_assert(std::is_same_v<decltype(&tessaryn_gui_run), GuiRunFunction>);
static_assert(std::is_same_v<decltype(&tessaryn_gui_print_protocol), GuiPrintFunction>);
