#pragma once
// Processes by executable name, read from /proc.

#include <QList>
#include <QString>

// Process ids of the current user's processes whose executable file name
// equals name (compared without case), the calling process excluded.
QList<qint64> FindProcessesByName(const QString& name);
// Asks each of them to end (SIGTERM); returns how many were signalled.
int EndProcessesByName(const QString& name);

// The process helpers of the background operation. pid 0 is this process.
//
// Priorities on Linux are per thread: each helper applies to every thread
// of the process (those in /proc/PID/task when it is called; threads made
// later inherit the value of the thread that starts them).
// - Background: nice 19 and the idle I/O class (ioprio_set).
// - Normal: nice 0 and the best-effort I/O class, level 4. An unprivileged
//   process may not lower its nice value again: then the nice value stays
//   as it is and only the I/O class changes.
// The setting BackgroundMode has no further meaning here: both helpers always
// set CPU and I/O priority together, which is what the background processing
// mode of other systems does. Errors are ignored.
void subSetBackgroundPriority(qint64 pid);
void subSetNormalPriority(qint64 pid);

// Processes of any user whose executable file name equals name (compared
// without case), this process included; zombies and kernel threads have no
// name and never match.
int fctCountProcesses(const QString& name);
// Ends every matching process with subKillProcess, this process excepted
// (ending itself in the middle of the walk would leave the others running).
// All of them are asked first, so the grace period runs once.
void subKillProcesses(const QString& name);
// Ends a process: SIGTERM, and SIGKILL when it is still there after a grace
// period of kKillGraceMs. A process ended by a signal has no exit code of
// its own. pid 0 (or this process's id) ends this process at once with
// exit code 1, without any clean-up. Negative ids (process groups) are
// refused. Errors are ignored.
void subKillProcess(qint64 pid);
inline constexpr int kKillGraceMs = 2000;

// The program's own executable file name ("tessaryn").
QString OwnExecutableName();
