/*
 * Defines the program-wide globals declared in the header with their start values, and keeps the
 * application title behind a mutex so any thread may read or replace it.
 */
#include "core/AppState.h"

#include <QMutex>

Hive glngSettingsRoot = Hive::CurrentUser;
bool gblnServiceMode = false;
bool gblnSilentStart = false;
bool gblnUnattended = false;
bool gblnEnding = false;
bool gblnSessionEndBackup = false;
QString gsTaskPath;
QString gsAutoBackupFile;

namespace {
QMutex titleMutex;
// A function-local static is built on first use, so the title exists even when called during other
// files' static initialisation.
QString& titleRef()
{
    static QString title = QString::fromLatin1(kBuiltInTitle);
    return title;
}
}  // namespace

QString ApplicationTitle()
{
    QMutexLocker lock(&titleMutex);
    return titleRef();
}

void SetApplicationTitle(const QString& title)
{
    QMutexLocker lock(&titleMutex);
    titleRef() = title;
}
