#pragma once
// The windows live in a module of their own (libtessaryn-gui.so) that the
// program loads only when it shows a window or prints. An unattended run or
// a settings command never loads Qt's GUI libraries, which saves most of
// the start-up time of a short run.

#include "ui/module/GuiEntry.h"

#include <QString>
#include <QStringList>

// Where the module is looked for: beside the executable, then in
// ../lib/tessaryn/ (where both the build folder and an install keep it).
QStringList GuiModuleCandidates(const QString& executableDir);

// Loads the module and returns the named entry point, or nullptr with the
// reason in *why.
void* LoadGuiFunction(const char* symbol, QString* why);

// The folder of the running executable (from /proc/self/exe; works before
// an application object exists).
QString ExecutableDir();
