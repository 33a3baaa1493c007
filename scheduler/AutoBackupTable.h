#pragma once
// The auto-backup table: one row per rule that runs a saved task file at
// certain times or on certain events. Kept in memory as AutoBackupTable()
// (storage/ProgramTables.h) and on disk as gsAutoBackupFile ("atb3.dta",
// table file "qvb", version 100).
//
// Whoever changes rules (the list window, the schedule editor) works on the
// freshly loaded table, saves the whole table after each change, moves the
// change stamp and announces the change to the background instance.

#include "storage/Recordset.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>

struct AutoBackupStart;

// Kinds of rule (column Modus).
namespace AutoBackupKind {
inline constexpr int Idle = 1;             // idle for Minuten minutes
inline constexpr int AfterLogon = 2;       // right after the user logs on
inline constexpr int Daily = 3;            // daily at Uhrzeit
inline constexpr int Weekly = 4;           // on Wochentag / sWeekdays at Uhrzeit
inline constexpr int Interval = 5;         // every Minuten minutes
inline constexpr int BeforeLogoff = 6;     // before log-off or shut-down
inline constexpr int Monthly = 7;          // on day iOption1 at Uhrzeit
inline constexpr int MediumInserted = 8;   // a medium appears in drive sOption1
inline constexpr int LocalNetwork = 9;     // the local network becomes available
inline constexpr int Internet = 10;        // the Internet becomes reachable
}  // namespace AutoBackupKind

// One column of the table as the program defines it.
struct AutoBackupColumn {
    const char* name;
    qint32 type;
    qint32 width;
    QVariant defaultValue;
};
// The columns in their order.
const std::vector<AutoBackupColumn>& AutoBackupColumns();
// Appends every column (types, widths, defaults); columns the table has keep
// their fields, missing ones get their default in every row.
void AppendAutoBackupColumns(cRecordset& table);

// Replaces AutoBackupTable() by the content of gsAutoBackupFile:
// - no file: the columns and no rows;
// - not a table file of this kind (8027): the import of old tables is tried;
//   when it fails too (it moves the file aside), the columns and no rows;
// - any other error: "Fehler beim Ladevorgang der automatischen
//   Datensicherungen! (<error>)" (critical) and the columns without rows;
//   returns false. A later save first keeps the unreadable file as
//   gsAutoBackupFile + ".###".
bool LoadRecordSet();

// Saves AutoBackupTable() to gsAutoBackupFile (identification "qvb",
// version 100), loads it again and makes sure that the background instance
// starts at the next log-on (subUpdateAutoStart). The file is replaced whole or not at all:
// the new table goes to a new file beside it, synced, and renamed over the
// old one. A failure shows "Fehler beim Speichern von: <path> (<error>) ..."
// (information) and returns false; the old file is then untouched.
bool subSaveAndActualizeList();

// Writes the present date and time as the change stamp: value
// "autobackupdt" (REG_BINARY, one byte per character) under the settings key
// of the machine hive. Errors are ignored; returns whether the stamp now
// reads back as written (an ordinary user often cannot write that hive).
bool subAutoBackupSetChangeDate();
// The change stamp as text; "" when missing.
QString AutoBackupChangeStamp();

// Tells the background instance about a change (after a rule was deleted,
// switched on or off, or saved in the editor). Nothing happens in service
// mode or in the background instance itself. When no background instance
// answers the presence test and this process has not started one yet, it
// starts this program with "/silent /stay", waits a second and tests again.
// When the change stamp could not be written (stampWritten false), a running
// instance is sent "reload" instead, so that it still sees the change.
void AnnounceAutoBackupChange(bool stampWritten);
// subAutoBackupSetChangeDate followed by AnnounceAutoBackupChange.
void subAutoBackupSetChangeDateAndAnnounce();

// Adds a row with every column's default and Id = largest Id + 1 (1 for an
// empty table), makes it current and returns the Id. Nothing is saved.
qint32 AddAutoBackupRule(cRecordset& table);
// The row of rule id made current; false (cursor at the end) when missing.
bool FindAutoBackupRule(cRecordset& table, qint32 id);

// Switches rule id of AutoBackupTable() on or off, saves, moves the change
// stamp and announces the change. False when the rule is missing or the save
// failed.
bool SetAutoBackupRuleActive(qint32 id, bool active);
// Deletes rule id of AutoBackupTable(), saves, moves the change stamp and
// announces the change. A missing rule shows "Fehler beim Finden des
// Eintrages. Objekt kann nicht gelöscht werden." (critical) and returns false.
bool DeleteAutoBackupRule(qint32 id);
// Starts rule id's task now as a separate process: this program with
// "/start" and the rule's task file, detached. False when the rule is missing,
// has no task file or the start failed.
bool StartAutoBackupRule(qint32 id);

// How processes of this program are started (detached). Tests replace it to
// record the calls; an empty starter restores QProcess::startDetached.
using AutoBackupStarter = std::function<bool(const QString& program, const QStringList& arguments)>;
void SetAutoBackupStarter(AutoBackupStarter starter);
// Forgets that this process started a background instance (tests).
void ResetAutoBackupAnnouncement();

// The rules in memory: loading (LoadRecordSet; without a file, the columns
// and no rows) and their count.
void LoadAutoBackupTable();
int AutoBackupRuleCount();
// The background start's pass over the rules; true when some rule keeps the
// background instance resident. runNow receives the rules that run right
// after log-on.
bool ApplyBackgroundStartRules(QList<AutoBackupStart>* runNow = nullptr);

// At an interactive start: when the user had ended the background instance
// (NoSilentBackup = 1), clear that and ask whether automatic backups should
// run again.
void RunNoSilentBackupCheck();
