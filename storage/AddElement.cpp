/*
 * Builds one element row of the open task from a source and a destination: both are normalized,
 * the destination may override encryption and path keeping, and the row is appended to TaskTable()
 * with fixed defaults before the task is marked changed. A QvError raised on the way is shown as a
 * message and reported through cancelled.
 */
#include "storage/AddElement.h"

#include "core/Messages.h"
#include "core/QvError.h"
#include "core/SettingsTable.h"
#include "core/Translate.h"
#include "storage/TaskDocument.h"

#include <QFileInfo>

namespace {
// A local path as the user meant it: relative paths are taken from the
// current folder. Remote ("[…]"), script ("@…") and device paths stay.
QString absoluteLocal(const QString& path)
{
    const QString p = path.trimmed();
    // The literal "\\\\.\\" is the device prefix \\.\, and paths starting with "/" are absolute
    // already, so neither is resolved.
    if (p.isEmpty() || p.startsWith(QLatin1Char('[')) || p.startsWith(QLatin1Char('@'))
        || p.startsWith(QLatin1String("\\\\.\\")) || p.startsWith(QLatin1Char('/')))
        return p;
    // Resolved against the current folder, e.g. "docs" in /home/u becomes "/home/u/docs".
    return QFileInfo(p).absoluteFilePath();
}
}  // namespace

void subAddPathToBackup(const QString& source, const QString& destination, bool& cancelled,
                        const AddElementOptions& options)
{
    const int specialSource = options.specialSource;
    cancelled = false;
    try {
        // A special source (iOption1 not 0) is only trimmed, never resolved.
        const QString from = specialSource == 0 ? absoluteLocal(source) : source.trimmed();
        const QString to = absoluteLocal(destination);
        // Only an empty source cancels.
        if (from.isEmpty()) {
            cancelled = true;
            return;
        }
        bool preservePath = !options.direct;
        bool encrypted = options.encrypt;
        // For a remote backup destination the setting replaces the encrypt option in both
        // directions.
        if (to.startsWith(QLatin1String("[remote backup]"), Qt::CaseInsensitive))
            encrypted = SettingDword(QStringLiteral("Settings"), QStringLiteral("EncryptFilesToFTP")) != 0;
        if (to.startsWith(QLatin1String("\\\\.\\tape"), Qt::CaseInsensitive))
            preservePath = false;

        cRecordset& table = TaskTable();
        AppendTaskColumns(table);
        subRsAddNew();
        using namespace TaskColumn;
        table.SetField(QString::fromLatin1(BackupFrom), from);
        table.SetField(QString::fromLatin1(BackupTo), to);
        table.SetField(QString::fromLatin1(IncludeSubFolders), 1);
        table.SetField(QString::fromLatin1(Checked), 1);
        table.SetField(QString::fromLatin1(bOption1), 0);
        table.SetField(QString::fromLatin1(bPreservePath), preservePath ? 1 : 0);
        table.SetField(QString::fromLatin1(bEncrypted), encrypted ? 1 : 0);
        table.SetField(QString::fromLatin1(iZipFormat), options.zip ? 1 : 0);
        table.SetField(QString::fromLatin1(iOption1), specialSource);
        table.SetField(QString::fromLatin1(sOption1), options.additionalInfo);
        table.SetField(QString::fromLatin1(sConfigString), QString());
        mblnChanged = true;
    } catch (const QvError& e) {
        fctShowMessage(QStringLiteral("subAddPathToBackup:") + e.description(), Msg::OKOnly | Msg::Critical);
        cancelled = true;
    }
}
