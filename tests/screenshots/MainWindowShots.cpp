#include "Shots.h"

#include "ui/frmMain.h"

TESSARYN_SHOTS(MainWindow)
{
    frmMain window;
    sink.save(&window, QStringLiteral("main-idle"));
}
