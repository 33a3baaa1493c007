#include "storage/ProgramTables.h"

#include "core/AppState.h"
#include "core/Startup.h"
#include "scheduler/AutoBackupTable.h"

#include <QDateTime>

namespace {
cRecordset& taskTable()
{
    static cRecordset table;
    return table;
}
cRecordset& autoBackupTable()
{
    static cRecordset table;
    return table;
}
}  // namespace

cRecordset& TaskTable()
{
    return taskTable();
}

cRecordset& AutoBackupTable()
{
    return autoBackupTable();
}

void CreateProgramTables()
{
    taskTable() = cRecordset();
    autoBackupTable() = cRecordset();
}

void LoadAutoBackupTable()
{
    LoadRecordSet();
}

int AutoBackupRuleCount()
{
    return autoBackupTable().RecordCount();
}

bool ApplyBackgroundStartRules(QList<AutoBackupStart>* runNow)
{
    bool stay = false;
    cRecordset rules = autoBackupTable().Clone();
    for (rules.MoveFirst(); !rules.Eof(); rules.MoveNext()) {
        switch (rules.Fields(QStringLiteral("modus")).toInt()) {
        case 9:
        case 10:
            rules.SetField(QStringLiteral("bLastConnectionActive"), 0);
            stay = true;
            break;
        case 5:
            rules.SetField(QStringLiteral("LastStartedAt"), QDateTime::currentDateTime());
            stay = true;
            break;
        case 2:
            // Runs its task at once; alone it does not keep the instance.
            if (runNow && rules.Fields(QStringLiteral("bActive")).toBool())
                runNow->append({rules.Fields(QStringLiteral("Id")).toInt(), rules.Fields(QStringLiteral("File")).toString(), {}});
            break;
        case 6:
            gblnSessionEndBackup = true;
            stay = true;
            break;
        default:
            stay = true;
            break;
        }
    }
    return stay;
}
