#pragma once
// The two program-wide tables: the open task's elements and the auto-backup
// rules. Both live for the whole process and are replaced, not edited in
// place, when a file is opened. They belong to the thread that started the
// program.

#include "storage/Recordset.h"

cRecordset& TaskTable();
cRecordset& AutoBackupTable();
// Replaces both by empty tables.
void CreateProgramTables();

// Identification and versions of the two table files.
inline constexpr const char* kTableFileId = "qvb";
inline constexpr float kTaskFileVersion = 210.0f;
inline constexpr float kAutoBackupFileVersion = 100.0f;
