#pragma once
// The windows module (libtessaryn-gui.so) as the executable sees it: the
// names and signatures of its entry points.

#include "core/ModeHost.h"

#include <QString>
#include <QStringList>

// Entry points the module exports (C names, so that dlsym finds them).
// The run entry receives the program's start-up sequence, which it calls with
// the module's host once the application object exists.
using GuiRunFunction = int (*)(int argc, char** argv, const QStringList& arguments, StartFunction start);
using GuiPrintFunction = int (*)(int argc, char** argv, const QString& path);
inline constexpr char kGuiRunSymbol[] = "tessaryn_gui_run";
inline constexpr char kGuiPrintSymbol[] = "tessaryn_gui_print_protocol";
inline constexpr char kGuiModuleName[] = "libtessaryn-gui.so";
