#pragma once
// The open backup task: the task table (TaskTable()), the path of its file
// (gsTaskPath) and the unsaved-changes flag (mblnChanged). Opening, saving,
// the task property string, new element rows, the recent-files list and
// the desktop entry that starts a task.
//
// Belongs to the thread that started the program. Dialogs go through the
// Interaction (core/Messages.h); what the main window shows of the document
// goes through a TaskDocumentView.

#include "storage/ProgramTables.h"

#include <QString>
#include <QStringList>

extern bool mblnChanged;  // the open task has unsaved changes

// Columns of the task table, in the order they are appended.
namespace TaskColumn {
inline constexpr const char* IdBackup = "IdBackup";
inline constexpr const char* BackupFrom = "BackupFrom";
inline constexpr const char* BackupTo = "BackupTo";
inline constexpr const char* IncludeSubFolders = "IncludeSubFolders";
inline constexpr const char* Checked = "Checked";
inline constexpr const char* bOption1 = "bOption1";
inline constexpr const char* bOption2 = "bOption2";
inline constexpr const char* sOption1 = "sOption1";
inline constexpr const char* sOption2 = "sOption2";
inline constexpr const char* iOption1 = "iOption1";
inline constexpr const char* iOption2 = "iOption2";
inline constexpr const char* bPreservePath = "bPreservePath";
inline constexpr const char* bEncrypted = "bEncrypted";
inline constexpr const char* iZipFormat = "iZipFormat";
inline constexpr const char* sConfigString = "sConfigString";
inline constexpr const char* sPluginUUID = "sPluginUUID";
}  // namespace TaskColumn

// IdBackup of the property row and of the task-wide exclusion rows; the
// exclusion rows of element n have IdBackup -(n) - 100.
inline constexpr int kPropertyRowId = -1;
inline constexpr int kTaskExclusionRowId = -2;
inline int ElementExclusionRowId(int elementId) { return -elementId - 100; }

// Appends the task table's columns (types, sizes, defaults); columns a file
// already has keep their data.
void AppendTaskColumns(cRecordset& table);

// What the main window shows of the document. Every function has an empty
// default, so a process without windows needs none.
class TaskDocumentView {
public:
    virtual ~TaskDocumentView() = default;
    virtual void refreshTaskList() {}
    virtual void setTitle(const QString& /*title*/) {}
    virtual void setIncremental(bool /*incremental*/) {}
    // The entries "1" … "10" of the recent-files list (empty ones left out).
    virtual void buildRecentFileMenu(const QStringList& /*paths*/) {}
};
void SetTaskDocumentView(TaskDocumentView* view);  // null: none

// The caption of the main window for the open task.
QString TaskWindowTitle();

// Opens the task at path, or starts a new one (newTask). ignoreMissing: a
// missing file gives a new task without a message (unless unattended).
// With an empty path the user is asked for one, starting in initialFolder.
// Returns true when a task file was opened.
bool LoadBackupSet(const QString& path, bool newTask, bool ignoreMissing, const QString& initialFolder);

// A task as a run reads it: a table of its own and the path of its file
// ("" for a task never saved). The run works on it alone, so the windows
// may edit the open task meanwhile.
struct TaskSnapshot {
    cRecordset table;
    QString path;
};
// A copy of the open task (TaskTable(), gsTaskPath), taken on the thread
// the open task belongs to.
TaskSnapshot OpenTaskSnapshot();
// Reads the task file at path into table (with the task columns appended)
// without touching the open task. A missing file is reported unless
// ignoreMissing is set and the program is not unattended; a file that is
// no task file, or cannot be read, is reported too. False in those cases.
bool ReadTaskFile(const QString& path, cRecordset& table, bool ignoreMissing = false);

// Saves the task table to path, or asks for a path when it is "". While the
// new file is written the old one is also kept as path + ".b~k"; the new
// file, with the old one's mode and owner, replaces it in one step, so the
// task never is missing. A task file without write permission for its owner
// is refused. Holds the task's TaskSaveLock. Returns true when saved.
bool fctSaveTask(const QString& path);

// Before the main window closes: asks whether to save unsaved changes.
// Returns false when the end is cancelled.
bool subDoYouWantToSave();

// The task property string (sOption1 of the property row): entries
// key=value; keys compared without case; an empty value counts as missing.
// Both leave the task table's cursor on the property row, or at the end of
// the table when reading finds none.
QString fctGetTaskProperty(const QString& key, const QString& defaultValue);
// The same on another task table (a run's copy).
QString fctGetTaskProperty(cRecordset& table, const QString& key, const QString& defaultValue);
void subSetTaskProperty(const QString& key, const QString& value);

// Appends an element row: IdBackup one more than the largest present (1
// when there is none), Checked true. The new row is current.
void subRsAddNew();

// The recent-files list (subkey RecentFiles, "1" … "4", newest first).
void subAddToRecentFileList(const QString& path);
void subBuildRecentFileMenu();
QStringList RecentFiles();

// Desktop entries. place: 1 autostart folder, 2 desktop, 3 applications
// menu, otherwise folder itself. The entry is folder + title + ".desktop".
bool fctCreateShortcut(const QString& folder, const QString& target, const QString& title,
                       const QString& arguments, int place);
void subCreateDesktopLink();

// Tasks and auto-backup tables of the old persisted-recordset format
// cannot be read here: reports the file as not compatible and returns
// false (kind 1 moves an unreadable auto-backup table aside as ".###").
bool fctImportOldTable(const QString& path, int kind);

// iOption1 of a website element (its files by FTP, its database through
// the server script).
inline constexpr int kWebsiteSource = 7;

// The option string of a website element (sConfigString): entries of
// character 1, key, character 2, value.
QString ConfigStringValue(const QString& config, const QString& key);
QString SetConfigStringValue(const QString& config, const QString& key, const QString& value);
