#pragma once
// The seam between start-up and the windows: start-up decides the mode the
// process lives in, the windows module supplies what that mode shows.

#include "core/CommandLineOptions.h"

#include <QList>
#include <QStringList>

struct AutoBackupStart;

// What start-up hands to the windows of an interactive or background process.
// The executable supplies it; without a display there is none.
class ModeHost {
public:
    virtual ~ModeHost() = default;
    // Interactive start: the main window. Returns the process's exit code
    // when the window ends.
    virtual int runInteractive(const CommandLineOptions& options) = 0;
    // Background start with its notification icon; stayResident tells
    // whether some rule (or /stay, or service mode) keeps the instance alive.
    // runNow: the rules that run right after log-on.
    virtual int runBackground(const CommandLineOptions& options, bool stayResident,
                              const QList<AutoBackupStart>& runNow) = 0;
};

// The program's start-up sequence as the windows module receives it from the
// executable: arguments without the program name, and the module's host.
using StartFunction = int (*)(const QStringList& arguments, ModeHost* host);
