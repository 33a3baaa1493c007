/*
 * Reads and writes what the task options, global options, behaviour and exclusion dialogs show, on
 * top of the open task's property string and the "Settings" values under glngSettingsRoot. Dialog
 * values come from TaskOptionShown, which turns stored text into 0, 1 or 2, while
 * EffectiveTaskOptions resolves 2 (kFollowGlobal) against the global settings for a run. The two
 * commands and the mail address live in other columns of the property row, so writes to them rely
 * on fctGetTaskProperty or subSetTaskProperty having just left the task table's cursor on that
 * row. Exclusions are either task rows with IdBackup -2 or "|" lists in ExcludedFiles and
 * DontSayFailuresAbout.
 */
#include "storage/TaskOptions.h"

#include "core/AppState.h"
#include "core/QvError.h"
#include "core/Registry.h"
#include "core/SettingsTable.h"
#include "core/Translate.h"
#include "storage/ProgramTables.h"
#include "storage/TaskDocument.h"

#include <QDir>
#include <QFileInfo>

namespace {

// The subkey read through SettingDword and SettingText and, via SettingsKeyPath, written through
// WriteText and DeleteValue.
const QString kSettings = QStringLiteral("Settings");

// The number a property text holds; ok is false for text that is no number.
int propertyNumber(const QString& text, bool* ok)
{
    // Trimmed first, so " 1 " counts as 1; empty or non-numeric text sets ok to false and gives 0.
    return text.trimmed().toInt(ok);
}

// A stored property as the check box value: 0, 1 and (three-valued) 2.
int checkBoxValue(const QString& text, bool threeValued)
{
    bool ok = false;
    const int n = propertyNumber(text, &ok);
    // Examples: "x" or "0" gives 0, "2" gives 2 only when three-valued, and "2" or "5" on a
    // two-valued key gives 1.
    if (!ok || n == 0)
        return 0;
    if (threeValued && n == kFollowGlobal)
        return kFollowGlobal;
    return 1;
}

// A two-valued property as a run reads it: a non-zero number.
bool propertyOn(cRecordset& table, const QString& key)
{
    bool ok = false;
    // A missing property falls back to "0", so it reads as off.
    const int n = propertyNumber(fctGetTaskProperty(table, key, QStringLiteral("0")), &ok);
    return ok && n != 0;
}

// A property that is exactly 1.
bool propertyIsOne(cRecordset& table, const QString& key)
{
    bool ok = false;
    const int n = propertyNumber(fctGetTaskProperty(table, key, QStringLiteral("0")), &ok);
    // Unlike propertyOn, "2" is false here, so a follow-the-global value never counts as switched
    // on.
    return ok && n == 1;
}

bool sameKey(const QString& a, const char* b)
{
    // Property keys are compared without case, e.g. "nap" matches NAP.
    return a.compare(QLatin1String(b), Qt::CaseInsensitive) == 0;
}

// Moves table (a clone of the task table) to the first property row; false
// when there is none.
bool moveToPropertyRow(cRecordset& table)
{
    // Without the column, Fields could not be read, so this returns false instead of throwing as
    // requireIdColumn does.
    if (!table.Column(QLatin1String(TaskColumn::IdBackup)))
        return false;
    // The first matching row wins, and the cursor is left on it for the caller.
    for (table.MoveFirst(); !table.Eof(); table.MoveNext()) {
        if (table.Fields(QLatin1String(TaskColumn::IdBackup)).toInt() == kPropertyRowId)
            return true;
    }
    return false;
}

bool onPropertyRow(const cRecordset& table)
{
    // Bof and Eof are checked before Fields because the preceding property call may have left the
    // cursor at the end of the table.
    return !table.Bof() && !table.Eof()
        && table.Fields(QLatin1String(TaskColumn::IdBackup)).toInt() == kPropertyRowId;
}

// The task table's IdBackup column, or QvError 8000 as Find raises it.
void requireIdColumn(const cRecordset& table, const QString& source)
{
    // source names the calling routine in the raised error.
    if (!table.Column(QLatin1String(TaskColumn::IdBackup)))
        throw QvError(QvErr::Generic,
                      fctTranslate(QStringLiteral("Unbekannte Spalte: %1"), {QLatin1String(TaskColumn::IdBackup)}),
                      source);
}

// A key of the settings key with everything below it.
void deleteKeyTree(const QString& key)
{
    // Subkeys are removed depth first, so each key is empty by the time DeleteKey reaches it.
    for (const QString& sub : EnumSubkeys(glngSettingsRoot, key))
        deleteKeyTree(key + QLatin1Char('\\') + sub);
    DeleteKey(glngSettingsRoot, key);
}

// The non-empty pieces of a "|" list.
QStringList listPieces(const QString& value)
{
    // SkipEmptyParts drops the empty piece before the leading "|" that SaveExclusionList and
    // AddExclusionPattern write.
    return value.split(QLatin1Char('|'), Qt::SkipEmptyParts);
}

QString listSettingOf(ExclusionTag tag)
{
    return tag == ExclusionTag::DontSay ? QStringLiteral("DontSayFailuresAbout") : QStringLiteral("ExcludedFiles");
}

// DontSayFailuresAbout without its "?…?" prefix. Only the text before the
// first "|" is prefix: a "?" inside a pattern stays.
QString withoutQuestionPrefix(const QString& value)
{
    // Example: "?1?|a?.tmp" has the prefix "?1?", so the result is "|a?.tmp" and the "?" inside
    // the pattern stays; with no "|", everything up to the last "?" goes.
    if (!value.startsWith(QLatin1Char('?')))
        return value;
    const qsizetype bar = value.indexOf(QLatin1Char('|'));
    const QString prefix = bar < 0 ? value : value.left(bar);
    return value.mid(prefix.lastIndexOf(QLatin1Char('?')) + 1);
}

}  // namespace

bool IsThreeValuedTaskProperty(const QString& key)
{
    // A key is three-valued exactly when it has a global setting to follow.
    return !GlobalSettingOf(key).isEmpty();
}

QString GlobalSettingOf(const QString& key)
{
    if (sameKey(key, TaskProperty::NAP))
        return QStringLiteral("QuickMode");
    if (sameKey(key, TaskProperty::LOGMAIL))
        return QStringLiteral("LogFileEmail");
    if (sameKey(key, TaskProperty::LOGPRINT))
        return QStringLiteral("LogFilePrint");
    return {};
}

QString TaskOptionDefaultShown(const QString& key)
{
    const QString global = GlobalSettingOf(key);
    if (global.isEmpty())
        return QStringLiteral("0");
    // Only "0" or "1" can come from here, so a task without the property never shows as 2.
    return SettingDword(kSettings, global) != 0 ? QStringLiteral("1") : QStringLiteral("0");
}

int TaskOptionShown(const QString& key)
{
    // Example: NAP missing with QuickMode 1 shows 1; NAP stored as "2" shows 2 whatever QuickMode
    // holds.
    return checkBoxValue(fctGetTaskProperty(key, TaskOptionDefaultShown(key)), IsThreeValuedTaskProperty(key));
}

TaskOptionValues LoadTaskOptions()
{
    TaskOptionValues v;
    // Every TaskOptionShown call moves the task table's cursor, and the last one leaves it on the
    // property row or at the end, which the check below relies on.
    v.delDest = TaskOptionShown(QLatin1String(TaskProperty::DELDEST));
    v.chk = TaskOptionShown(QLatin1String(TaskProperty::CHK));
    v.logMail = TaskOptionShown(QLatin1String(TaskProperty::LOGMAIL));
    v.logPrint = TaskOptionShown(QLatin1String(TaskProperty::LOGPRINT));
    v.logDelete = TaskOptionShown(QLatin1String(TaskProperty::LOGDELETE));
    v.nap = TaskOptionShown(QLatin1String(TaskProperty::NAP));
    v.anz = TaskOptionShown(QLatin1String(TaskProperty::ANZ));
    v.sync = TaskOptionShown(QLatin1String(TaskProperty::SYNC));
    const cRecordset& table = TaskTable();
    // Without a property row the two commands stay "".
    if (onPropertyRow(table)) {
        v.scriptBefore = table.Fields(QLatin1String(TaskColumn::BackupFrom)).toString();
        v.scriptAfter = table.Fields(QLatin1String(TaskColumn::BackupTo)).toString();
    }
    return v;
}

void StoreTaskOptions(const TaskOptionValues& values)
{
    // The first write creates the property row when it is missing, so the commands below have a
    // row to go into.
    const std::pair<const char*, int> ordered[] = {
        {TaskProperty::NAP, values.nap},           {TaskProperty::ANZ, values.anz},
        {TaskProperty::LOGMAIL, values.logMail},   {TaskProperty::LOGPRINT, values.logPrint},
        {TaskProperty::LOGDELETE, values.logDelete}, {TaskProperty::DELDEST, values.delDest},
        {TaskProperty::SYNC, values.sync},         {TaskProperty::CHK, values.chk},
    };
    for (const auto& [key, value] : ordered)
        subSetTaskProperty(QLatin1String(key), QString::number(value));
    // subSetTaskProperty leaves the cursor on the property row.
    cRecordset& table = TaskTable();
    // Guards against a cursor at the end of the table if no property row could be made current.
    if (onPropertyRow(table)) {
        table.SetField(QLatin1String(TaskColumn::BackupFrom), values.scriptBefore);
        table.SetField(QLatin1String(TaskColumn::BackupTo), values.scriptAfter);
    }
    mblnChanged = true;
}

QString TaskEmailAddressProposal()
{
    // A clone is read so that the open task's cursor is not moved.
    cRecordset table = TaskTable().Clone();
    if (moveToPropertyRow(table)) {
        const QString own = table.Fields(QLatin1String(TaskColumn::sOption2)).toString();
        // An empty address on the task falls back to the global LogFileEmailTo.
        if (!own.isEmpty())
            return own;
    }
    return SettingText(kSettings, QStringLiteral("LogFileEmailTo"));
}

bool SetTaskEmailAddress(const QString& address)
{
    if (address.isEmpty())
        return false;
    // Done first because it creates the property row if needed and leaves the cursor on it for the
    // sOption2 write.
    subSetTaskProperty(QLatin1String(TaskProperty::LOGMAIL), QStringLiteral("1"));
    cRecordset& table = TaskTable();
    if (onPropertyRow(table))
        table.SetField(QLatin1String(TaskColumn::sOption2), address);
    // A global address already set is never overwritten.
    if (SettingText(kSettings, QStringLiteral("LogFileEmailTo")).isEmpty())
        WriteText(glngSettingsRoot, SettingsKeyPath(kSettings), QStringLiteral("LogFileEmailTo"), address);
    mblnChanged = true;
    return true;
}

void SetTaskPrintProtocol()
{
    subSetTaskProperty(QLatin1String(TaskProperty::LOGPRINT), QStringLiteral("1"));
    mblnChanged = true;
}

TaskRunOptions EffectiveTaskOptions()
{
    return EffectiveTaskOptions(TaskTable());
}

TaskRunOptions EffectiveTaskOptions(cRecordset& table)
{
    TaskRunOptions o;
    {
        bool ok = false;
        // The default is kFollowGlobal, so a missing NAP follows QuickMode; "abc" leaves ok false
        // and turns quick mode off, while "1" turns it on whatever QuickMode holds.
        const int nap = propertyNumber(
            fctGetTaskProperty(table, QLatin1String(TaskProperty::NAP), QString::number(kFollowGlobal)), &ok);
        if (ok && nap == kFollowGlobal)
            o.quickMode = SettingDword(kSettings, QStringLiteral("QuickMode")) != 0;
        else
            o.quickMode = ok && nap != 0;
    }
    o.keepArchiveBit = propertyOn(table, QLatin1String(TaskProperty::ANZ));
    const bool taskMail = propertyIsOne(table, QLatin1String(TaskProperty::LOGMAIL));
    const bool taskPrint = propertyIsOne(table, QLatin1String(TaskProperty::LOGPRINT));
    // Example: LOGMAIL "0" with LogFileEmail 1 still sends the protocol; the task can only add,
    // never suppress.
    o.sendProtocol = taskMail || SettingDword(kSettings, QStringLiteral("LogFileEmail")) != 0;
    o.printProtocol = taskPrint || SettingDword(kSettings, QStringLiteral("LogFilePrint")) != 0;
    // Only an explicit "1" forces a protocol, while "2" and a switched-on global setting do not.
    o.forceProtocol = taskMail || taskPrint;
    o.deleteProtocol = propertyOn(table, QLatin1String(TaskProperty::LOGDELETE));
    o.clearDestination = propertyOn(table, QLatin1String(TaskProperty::DELDEST));
    o.removeDeletedFiles = propertyOn(table, QLatin1String(TaskProperty::SYNC));
    o.verify = propertyOn(table, QLatin1String(TaskProperty::CHK));
    // Incremental requires exactly "1", so "2" means a full backup.
    o.incremental = propertyIsOne(table, QLatin1String(TaskProperty::IKR));
    return o;
}

bool FollowGlobalOption(const QString& key, long newGlobalValue, bool clicked)
{
    if (!clicked)
        return false;
    // A missing property reads as "2" and therefore returns false without writing.
    const QString follow = QString::number(kFollowGlobal);
    bool ok = false;
    const int n = propertyNumber(fctGetTaskProperty(key, follow), &ok);
    // Example: task NAP "0" with new global 1 becomes "2"; task NAP "1" with new global 1 is left
    // unchanged.
    if (ok && (n == kFollowGlobal || n == newGlobalValue))
        return false;
    subSetTaskProperty(key, follow);
    mblnChanged = true;
    return true;
}

void ResetBehaviourSettings()
{
    // Each named subkey is removed with everything below it.
    for (const char* sub : {"hidingmessages", "forms", "RecentFiles", "filecounter"})
        deleteKeyTree(SettingsKeyPath(QLatin1String(sub)));
    const QString settings = SettingsKeyPath(kSettings);
    for (const char* name : {"DontSayFailuresAbout", "ShowMsgWindowOnlyAtWorseMessages", "Ohne Unterbruch",
                             "QuickMode", "Width", "WindowState", "Height", "EjectDriveTape", "EjectDriveCD",
                             "TapeHWCompression"})
        DeleteValue(glngSettingsRoot, settings, QLatin1String(name));
    DeleteValue(glngSettingsRoot, SettingsKeyPath(QStringLiteral("last")), QStringLiteral("savepath"));
}

QString ExclusionTagName(ExclusionTag tag)
{
    return tag == ExclusionTag::DontSay ? QStringLiteral("dontsay") : QStringLiteral("excluded");
}

QList<ExclusionEntry> LoadExclusionList(bool taskMode)
{
    QList<ExclusionEntry> entries;
    if (taskMode) {
        // A clone is read, so the open task's cursor stays put; a table without IdBackup throws
        // before the loop.
        cRecordset table = TaskTable().Clone();
        requireIdColumn(table, QStringLiteral("subLoadList"));
        for (table.MoveFirst(); !table.Eof(); table.MoveNext()) {
            if (table.Fields(QLatin1String(TaskColumn::IdBackup)).toInt() == kTaskExclusionRowId)
                entries.append({table.Fields(QLatin1String(TaskColumn::BackupFrom)).toString(),
                                ExclusionTag::Excluded, true});
        }
        return entries;
    }
    for (const QString& piece : listPieces(SettingText(kSettings, listSettingOf(ExclusionTag::Excluded))))
        entries.append({piece, ExclusionTag::Excluded, true});
    const QString dontSay = withoutQuestionPrefix(SettingText(kSettings, listSettingOf(ExclusionTag::DontSay)));
    for (const QString& piece : listPieces(dontSay))
        entries.append({piece, ExclusionTag::DontSay, true});
    return entries;
}

void SaveExclusionList(const QList<ExclusionEntry>& entries, bool taskMode)
{
    if (taskMode) {
        cRecordset& table = TaskTable();
        const QString id = QLatin1String(TaskColumn::IdBackup);
        requireIdColumn(table, QStringLiteral("subSaveList"));
        // Delete makes the next row current, so MoveNext is called only when nothing was deleted;
        // otherwise every row after a deleted one would be skipped.
        table.MoveFirst();
        while (!table.Eof()) {
            if (table.Fields(id).toInt() == kTaskExclusionRowId)
                table.Delete();  // the next row becomes current
            else
                table.MoveNext();
        }
        // Unticked and DontSay entries are dropped here, which is how they leave the task list.
        for (const ExclusionEntry& e : entries) {
            if (!e.ticked || e.tag != ExclusionTag::Excluded)
                continue;
            table.AddNew();
            table.SetField(id, kTaskExclusionRowId);
            table.SetField(QLatin1String(TaskColumn::BackupFrom), e.text);
        }
        return;
    }
    // Each piece gets a leading "|", e.g. entries a and b give "|a|b" and an empty list gives "".
    // A "?" prefix read earlier is not written back.
    QString excluded;
    QString dontSay;
    for (const ExclusionEntry& e : entries) {
        if (!e.ticked)
            continue;
        (e.tag == ExclusionTag::DontSay ? dontSay : excluded) += QLatin1Char('|') + e.text;
    }
    const QString settings = SettingsKeyPath(kSettings);
    WriteText(glngSettingsRoot, settings, listSettingOf(ExclusionTag::Excluded), excluded);
    WriteText(glngSettingsRoot, settings, listSettingOf(ExclusionTag::DontSay), dontSay);
}

QString StoredExclusionPattern(const QString& text)
{
    QString pattern = text;
    if (QDir::isAbsolutePath(pattern) && QFileInfo(pattern).isDir())
        pattern += pattern.endsWith(QLatin1Char('/')) ? QStringLiteral("*") : QStringLiteral("/*");
    return pattern;
}

QString MailAddressProblem(const QString& address)
{
    bool plain = !address.isEmpty();
    for (const QChar c : address)
        if (c.isSpace() || c.category() == QChar::Other_Control)
            plain = false;
    // Examples: "a@b" passes, "@b" fails because "@" is first, "a@" fails, and "a b@c" fails
    // because of the blank.
    if (plain && address.indexOf(QLatin1Char('@')) > 0 && !address.endsWith(QLatin1Char('@')))
        return {};
    return fctTranslate(QStringLiteral("\"%1\" ist keine gültige Email-Adresse."), {address});
}

QString AddExclusionPattern(const QString& text, bool taskMode, ExclusionTag tag)
{
    if (text.isEmpty())
        return {};
    const QString pattern = StoredExclusionPattern(text);
    if (taskMode) {
        cRecordset& table = TaskTable();
        // Throws before AddNew, so no half-filled row is left behind.
        requireIdColumn(table, QStringLiteral("AddExclusionPattern"));
        table.AddNew();
        table.SetField(QLatin1String(TaskColumn::IdBackup), kTaskExclusionRowId);
        table.SetField(QLatin1String(TaskColumn::BackupFrom), pattern);
        return pattern;
    }
    const QString name = listSettingOf(tag);
    // No duplicate check is made, and an empty setting becomes "|pattern".
    WriteText(glngSettingsRoot, SettingsKeyPath(kSettings), name,
              SettingText(kSettings, name) + QLatin1Char('|') + pattern);
    return pattern;
}
