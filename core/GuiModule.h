#pragma once
// The windows live in a module of their own (libtessaryn-gui.so) that the
// program loads only when it shows a window or prints. An unattended run or
// a settings command never loads Qt's GUI libraries, which saves most of
// the start-up time of a short run.

#include <QString>
#include <QStringList>

// Entry points the module exports (C names, so that dlsym finds them).
using GuiRunFunction = int (*)(int argc, char** argv, const QStringList& arguments);
using GuiPrintFunction = int (*)(int argc, char** argv, const QString& path);
inline constexpr char kGuiRunSymbol[] = "tessaryn_gui_run";
inline constexpr char kGuiPrintSymbol[] = "tessaryn_gui_print_protocol";
inline constexpr char kGuiModuleName[] = "libtessaryn-gui.so";

// Where the module is looked for: beside the executable (a build folder),
// then in ../lib/tessaryn/ (an installed program).
QStringList GuiModuleCandidates(const QString& executableDir);

// Loads the module and returns the named entry point, or nullptr with the
// reason in *why.
void* LoadGuiFunction(const char* symbol, QString* why);

// The folder of the running executable (from /proc/self/exe; works before
// an application object exists).
QString ExecutableDir();

// Headless printing: the engine's print hook prints in a child process
// ("--print-protocol"), with the offscreen platform when there is no
// display, so that only a run that prints loads the GUI module.
void RegisterChildProtocolPrinter();
QString PrintProtocolInChild(const QString& path);
