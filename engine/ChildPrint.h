#pragma once
// Headless printing: the protocol print hook of a process without windows
// prints in a child process of this executable ("--print-protocol"), with
// the offscreen platform when there is no display, so that only a run that
// prints loads the windows module.

#include <QString>

void RegisterChildProtocolPrinter();
QString PrintProtocolInChild(const QString& path);
