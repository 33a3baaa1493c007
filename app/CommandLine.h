#pragma once
// The command line: splitting a command line that arrives as one text, and
// the meaning of its pieces.

#include "core/CommandLineOptions.h"

#include <QString>
#include <QStringList>

// Splits a command line given as one text. Blanks outside double quotes
// separate pieces; quotes group. Empty pieces at the ends stay in the result
// (the interpreter skips them).
QStringList subRelaxCommandLine(const QString& commandLine);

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
