#pragma once
// Printing of protocol files with QPrinter: to the default printer, or, when
// the environment variable TESSARYN_PRINT_PDF names a file, into that PDF
// file (tests, and printing without a printer).

#include <QString>

class QPainter;
class QPrinter;

// Prints the protocol at path in this process ("Courier New" 10 pt, or the
// system's monospace font when it is missing; lines cut into pieces of 90
// characters). Needs a QGuiApplication; may be called on any thread.
// Returns "" when printed, else the reason in words.
QString PrintProtocolFile(const QString& path);
// The same on a printer the caller set up (a print dialog's choice, a PDF
// file). The document name becomes the protocol's file name.
QString PrintProtocolFile(const QString& path, QPrinter& printer);

// subPrintLine: draws the pieces of line at the painter's next lines,
// starting a new page when the page is full. y is the baseline of the next
// line and moves on.
void subPrintLine(QPainter& painter, const QString& line, int pageHeight, int& y);

// Installs the engine's print hook. With a QGuiApplication the protocol is
// printed in this process; otherwise (an unattended run without windows)
// the program prints it in a child process of its own ("--print-protocol"),
// with the offscreen platform when there is no display, so that only a
// run that prints needs a GUI platform.
void RegisterProtocolPrinter();

// The child process's work: "tessaryn --print-protocol FILE". Creates the
// application object, prints, writes the reason of a failure to standard
// output. Returns the exit code (0 printed, 1 not).
int RunPrintProtocolCommand(int argc, char** argv, const QString& path);
