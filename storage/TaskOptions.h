#pragma once
// The data behind the task options, global options, behaviour and exclusion
// list dialogs: which value each task option shows and which one a run uses,
// how the dialogs write them, how task values follow the global ones, the
// reset of the behaviour settings, and the task-wide and global exclusion
// lists. No windows here; the dialogs call these functions.
//
// Everything works on the open task (TaskTable(), mblnChanged) and the
// settings key in glngSettingsRoot; it belongs to the thread that started
// the program. Settings are read and written silently (core/Registry.h).

#include "storage/Recordset.h"

#include <QList>
#include <QString>

// Keys of the task property string.
namespace TaskProperty {
inline constexpr const char* NAP = "NAP";              // 0, 1, 2: archive attribute decides (2: QuickMode)
inline constexpr const char* ANZ = "ANZ";              // 1: keep the archive attribute
inline constexpr const char* LOGMAIL = "LOGMAIL";      // 0, 1, 2: mail the protocol (2: LogFileEmail)
inline constexpr const char* LOGPRINT = "LOGPRINT";    // 0, 1, 2: print the protocol (2: LogFilePrint)
inline constexpr const char* LOGDELETE = "LOGDELETE";  // 1: delete the protocol file after the run
inline constexpr const char* DELDEST = "DELDEST";      // 1: clear the destination before the run
inline constexpr const char* SYNC = "SYNC";            // 1: remove what was deleted at the source
inline constexpr const char* CHK = "CHK";              // 1: verify after the run
inline constexpr const char* IKR = "IKR";              // 1: incremental, else full backup
}  // namespace TaskProperty

// The value of a three-valued property that means "as the global setting".
inline constexpr int kFollowGlobal = 2;

// True for NAP, LOGMAIL and LOGPRINT (any case).
bool IsThreeValuedTaskProperty(const QString& key);
// The value of subkey "Settings" a three-valued property follows: "QuickMode",
// "LogFileEmail", "LogFilePrint"; "" for every other key.
QString GlobalSettingOf(const QString& key);

// What the task options dialog shows for a task without the property: the
// global setting ("0" or "1") for a three-valued property, "0" otherwise.
QString TaskOptionDefaultShown(const QString& key);
// The check box value the dialog shows for the property: the stored value,
// or TaskOptionDefaultShown when missing. Three-valued: 0, 1 or 2; others 0
// or 1. Any other non-zero number shows as 1, text that is no number as 0.
int TaskOptionShown(const QString& key);

// The task options dialog's values: its check boxes and the two commands.
struct TaskOptionValues {
    int nap = 0;        // chkNurArchivBitChecken, 0/1/2
    int anz = 0;        // chkArchivBitNichtRestoren
    int logMail = 0;    // chkProtokollSenden, 0/1/2
    int logPrint = 0;   // chkProtokollDrucken, 0/1/2
    int logDelete = 0;  // chkProtokollDelete
    int delDest = 0;    // chkDeleteDest
    int sync = 0;       // chkRemoveDeletedFiles
    int chk = 0;        // chkVerifyBackup
    QString scriptBefore;  // txtVorherScript: BackupFrom of the property row
    QString scriptAfter;   // txtNachherScript: BackupTo of the property row
};

// Opening the dialog: every value as TaskOptionShown gives it; the commands
// from the property row ("" for a task without one). Leaves the task table's
// cursor on the property row, or at the end of the table when there is none.
TaskOptionValues LoadTaskOptions();

// "&OK" after a change: writes NAP, ANZ, LOGMAIL, LOGPRINT, LOGDELETE,
// DELDEST, SYNC, CHK in this order as the decimal text of each value, then
// the two commands into the property row (created by the first write when
// missing), and marks the task changed. The dialog calls it only when
// something in it was changed.
void StoreTaskOptions(const TaskOptionValues& values);

// "&Email-Adresse...": the address proposed, sOption2 of the property row,
// or the setting LogFileEmailTo when that is empty.
QString TaskEmailAddressProposal();
// "&Email-Adresse..." answered: an empty answer changes nothing and gives
// false. Otherwise LOGMAIL = "1", sOption2 of the property row = address,
// LogFileEmailTo = address when that setting is empty; the task is marked
// changed (this is written at once and stays when the dialog is cancelled).
bool SetTaskEmailAddress(const QString& address);
// "D&rucker..." confirmed: LOGPRINT = "1" at once; the task is marked changed.
void SetTaskPrintProtocol();

// The task options as a run uses them (read at its start). Leaves the task
// table's cursor on the property row, or at the end of the table when there
// is none, as the protocol mail relies on.
struct TaskRunOptions {
    bool quickMode = false;         // NAP 1; NAP 2 or missing: QuickMode ≠ 0; unreadable: off
    bool keepArchiveBit = false;    // ANZ ≠ 0
    bool sendProtocol = false;      // LOGMAIL 1, or LogFileEmail ≠ 0 (whatever LOGMAIL holds)
    bool printProtocol = false;     // LOGPRINT 1, or LogFilePrint ≠ 0 (whatever LOGPRINT holds)
    bool forceProtocol = false;     // LOGMAIL or LOGPRINT 1: a protocol is written even without Journaling
    bool deleteProtocol = false;    // LOGDELETE ≠ 0
    bool clearDestination = false;  // DELDEST ≠ 0 (the run adds: backups only)
    bool removeDeletedFiles = false;  // SYNC ≠ 0
    bool verify = false;            // CHK ≠ 0
    bool incremental = false;       // IKR 1
};
TaskRunOptions EffectiveTaskOptions();
// The same from another task table (a run's copy), whose cursor it moves.
TaskRunOptions EffectiveTaskOptions(cRecordset& table);

// Global options dialog, "&OK", after the global setting of a three-valued
// property has been written as newGlobalValue. When the user clicked its
// check box: a task value that is not "2" and differs from newGlobalValue
// becomes "2" and the task is marked changed; a task without the property
// counts as "2" and is left alone. Returns true when the task was changed.
bool FollowGlobalOption(const QString& key, long newGlobalValue, bool clicked);

// Behaviour dialog, "&Reset..." confirmed: deletes the subkeys hidingmessages,
// forms, RecentFiles and filecounter of the settings key (with everything
// below them), the values DontSayFailuresAbout, ShowMsgWindowOnlyAtWorseMessages,
// "Ohne Unterbruch", QuickMode, Width, WindowState, Height, EjectDriveTape,
// EjectDriveCD and TapeHWCompression of "Settings" and savepath of "last".
// Every other value is kept.
void ResetBehaviourSettings();

// One entry of the exclusion list.
enum class ExclusionTag { Excluded, DontSay };
struct ExclusionEntry {
    QString text;  // the pattern
    ExclusionTag tag = ExclusionTag::Excluded;
    bool ticked = true;
    bool operator==(const ExclusionEntry&) const = default;
};
// "excluded" / "dontsay", the tags the list gives its entries.
QString ExclusionTagName(ExclusionTag tag);

// The list of the exclusion dialog. Task mode: one entry per task row with
// IdBackup -2 (its BackupFrom), in table order. Global mode: the non-empty
// pieces of ExcludedFiles (split at "|"), then those of DontSayFailuresAbout
// (tagged DontSay). A DontSayFailuresAbout that begins with "?" carries a
// prefix up to its last "?" before the first "|", which is dropped. All
// entries ticked. Throws QvError when the task table cannot be read.
QList<ExclusionEntry> LoadExclusionList(bool taskMode);

// Stores the list; unticked entries are thereby removed. Task mode: every
// row with IdBackup -2 is deleted, then one is appended per ticked Excluded
// entry (DontSay entries are ignored; the global lists are not touched).
// Global mode: ExcludedFiles = "|" + text of every ticked Excluded entry, in
// list order; DontSayFailuresAbout likewise from the DontSay entries. Throws
// QvError when the task table cannot be changed.
void SaveExclusionList(const QList<ExclusionEntry>& entries, bool taskMode);

// Entry dialog, "&Hinzufügen": an absolute path naming an existing folder
// gets "/*" appended ("*" when it ends with "/"). Task mode appends a task
// row with IdBackup -2 (tag is ignored); global mode appends "|" + the
// pattern to ExcludedFiles or DontSayFailuresAbout, without looking for
// duplicates. The task's changed mark is left to the list dialog. Returns
// the pattern as stored, or "" when text is empty (nothing is added).
// Throws QvError when the task table has no IdBackup column.
QString AddExclusionPattern(const QString& text, bool taskMode, ExclusionTag tag);
// The pattern as AddExclusionPattern stores text (the entry dialog shows it
// before it is added).
QString StoredExclusionPattern(const QString& text);

// Why address is not one mail address (translated), or "": it needs an "@"
// after its first character and before its last, and no blank or control
// character.
QString MailAddressProblem(const QString& address);
