/*
 * Holds the task and auto-backup tables as function-local statics built on first use; the
 * accessors return references, and CreateProgramTables move-assigns fresh empty tables over them.
 */
#include "storage/ProgramTables.h"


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
