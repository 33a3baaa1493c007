#pragma once
// The command line: splitting a command line that arrives as one text, and
// the meaning of its pieces.

#include <QString>
#include <QStringList>

// Splits a command line given as one text. Blanks outside double quotes
// separate pieces; quotes group. Empty pieces at the ends stay in the result
// (the interpreter skips them).
QStringList subRelaxCommandLine(const QString& commandLine);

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

// Interprets the pieces of a command line. Switches are compared without
// case and may also be written with two dashes ("--start"). The first piece
// that is not a switch names the task file (".qvb" appended unless it ends
// so). Without any switch, all pieces joined by blanks, with double quotes
// removed, name the task file, so an unquoted path with blanks still opens.
CommandLineOptions InterpretCommandLine(const QStringList& pieces);

// The task path with ".qvb" appended unless it already ends with ".qvb".
QString WithTaskExtension(const QString& path);

// The text of --help.
QString CommandLineHelp();
