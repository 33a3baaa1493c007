#pragma once
// What the command line asks for, as the start-up and the windows see it.

#include <QString>

struct CommandLineOptions {
    bool stay = false;
    bool add = false;
    bool close = false;
    bool zip = false;
    bool encrypt = false;
    bool chk = false;
    bool direct = false;
    bool edit = false;
    bool start = false;
    bool silent = false;
    bool anySwitch = false;  // some switch was recognised
    bool uninstall = false;  // the whole command line is "/uninstall"
    bool svcinit = false;    // the whole command line is "/svcinit"
    bool help = false;       // --help
    bool version = false;    // --version
    QString addSource;
    QString addDestination;
    QString taskPath;  // as named on the command line, ".qvb" appended; "" when none
};
