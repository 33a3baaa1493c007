#pragma once
// Processes by executable name, read from /proc.

#include <QList>
#include <QString>

// Process ids of the current user's processes whose executable file name
// equals name (compared without case), the calling process excluded.
QList<qint64> FindProcessesByName(const QString& name);
// Asks each of them to end (SIGTERM); returns how many were signalled.
int EndProcessesByName(const QString& name);
