/*
 * Keeps the automatic backup rules as the shared table AutoBackupTable() and as the file
 * gsAutoBackupFile, and tells a background instance of the program about changes. A change runs in
 * this order: FindAutoBackupRule puts the shared table's cursor on the row, and the row is
 * changed. Then subSaveAndActualizeList saves, reloads and updates the start at log-on, and
 * subAutoBackupSetChangeDateAndAnnounce writes a time stamp and makes sure a background instance
 * runs. A file that failed to load is copied aside before the next save replaces it.
 */
#include "scheduler/AutoBackupTable.h"

#include "core/AppState.h"
#include "core/Messages.h"
#include "core/QvError.h"
#include "core/Registry.h"
#include "core/Scramble.h"
#include "core/Translate.h"
#include "scheduler/BackgroundLink.h"
#include "scheduler/LogonStart.h"
#include "scheduler/Scheduler.h"
#include "storage/ProgramTables.h"
#include "storage/TaskDocument.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QThread>

namespace {

const QString kStampValue = QStringLiteral("autobackupdt");

// Empty until SetAutoBackupStarter fills it; while empty, startDetached uses
// QProcess::startDetached.
AutoBackupStarter& starter()
{
    static AutoBackupStarter instance;
    return instance;
}

bool startDetached(const QString& program, const QStringList& arguments)
{
    if (starter())
        return starter()(program, arguments);
    return QProcess::startDetached(program, arguments);
}

// This process started a background instance already.
bool startedBackgroundInstance = false;

// The file whose last load failed with an error other than "not a table
// file"; it is kept aside before a save replaces it.
QString unreadableFile;

QString ownExecutable()
{
    if (QCoreApplication::instance())
        return QCoreApplication::applicationFilePath();
    return QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget();
}

QString idCriteria(qint32 id)
{
    return QStringLiteral("Id=") + QString::number(id);
}

// Keeps a file that could not be read before it is replaced, so that a
// save after a failed load never destroys rules that are only unreadable for
// the moment (a newer version, an I/O error).
void keepUnreadableFile(const QString& path)
{
    // Acts only when path is the file LoadRecordSet could not read and that file still exists. The
    // old copy is removed first because QFile::copy does not overwrite. The marker is cleared only
    // after a successful copy, so a failed copy is tried again at the next save.
    if (unreadableFile.isEmpty() || QFileInfo(unreadableFile) != QFileInfo(path) || !QFileInfo::exists(path))
        return;
    const QString aside = path + QStringLiteral(".###");
    QFile::remove(aside);
    if (QFile::copy(path, aside))
        unreadableFile.clear();
}

}  // namespace

const std::vector<AutoBackupColumn>& AutoBackupColumns()
{
    using namespace FieldType;
    // Each entry is name, type, width for text, and default. New rows take these defaults, so a
    // new rule starts active and with Nachholen on.
    static const std::vector<AutoBackupColumn> columns = {
        {"Id", Integer, 0, qint32(0)},
        {"File", Text, 512, QString()},
        {"Description", Text, 255, QString()},
        {"Modus", Byte, 0, qint16(0)},
        {"Stunden", Byte, 0, qint16(0)},
        {"Uhrzeit", Text, 255, QString()},
        {"Wochentag", Byte, 0, qint16(0)},
        {"bWhileWorking", Boolean, 0, false},
        {"Minuten", SmallInt, 0, qint16(0)},
        {"LastStartedAt", Date, 0, QVariant()},
        {"iOption1", Integer, 0, qint32(0)},
        {"sOption1", Text, 64, QString()},
        {"bOption1", Boolean, 0, false},
        {"bOption2", Boolean, 0, false},
        {"dExecutionDay", Date, 0, QVariant()},
        {"dNachholenDay", Date, 0, QVariant()},
        {"DriveName", Text, 32, QString()},
        {"AdjustPath", Boolean, 0, false},
        {"Nachholen", Boolean, 0, true},
        {"bChanged", Boolean, 0, false},
        {"bActive", Boolean, 0, true},
        {"bLastConnectionActive", Boolean, 0, false},
        {"sWeekdays", Text, 7, QString()},
    };
    return columns;
}

void AppendAutoBackupColumns(cRecordset& table)
{
    for (const AutoBackupColumn& c : AutoBackupColumns())
        table.AppendColumn(QString::fromLatin1(c.name), c.type, c.width, c.defaultValue);
}

// The shared table is replaced only at the end. The function returns false only when an existing
// file fails for a reason other than an older format. The shared table is then empty and the file
// is remembered, so the next save first keeps a copy.
bool LoadRecordSet()
{
    cRecordset& table = AutoBackupTable();
    const QString path = gsAutoBackupFile;
    if (path.isEmpty() || !QFileInfo::exists(path)) {
        table = cRecordset();
        AppendAutoBackupColumns(table);
        return true;
    }
    cRecordset loaded;
    bool ok = true;
    try {
        loaded.OpenFile(path, QString::fromLatin1(kTableFileId), kAutoBackupFileVersion);
    } catch (const QvError& e) {
        // When the import fails as well, control falls through to an empty table and the result
        // stays true.
        if (e.number() == QvErr::NotCompatible) {
            // The import fills the auto-backup table itself when it succeeds;
            // when it fails it moves the file aside.
            if (fctImportOldTable(path, 1)) {
                AppendAutoBackupColumns(AutoBackupTable());
                AutoBackupTable().MoveFirst();
                return true;
            }
        } else {
            unreadableFile = path;
            fctShowMessage(fctTranslate(QStringLiteral("Fehler beim Ladevorgang der automatischen Datensicherungen!"))
                               + QStringLiteral(" (") + e.description() + QStringLiteral(")"),
                           Msg::OKOnly | Msg::Critical);
            ok = false;
        }
        loaded = cRecordset();
    }
    if (ok && QFileInfo(unreadableFile) == QFileInfo(path))
        unreadableFile.clear();
    AppendAutoBackupColumns(loaded);
    loaded.MoveFirst();
    table = std::move(loaded);
    return ok;
}

// After a successful save the table is loaded from the file again, which leaves its cursor on the
// first row, so callers must find a row again. On failure the table is not reloaded and the log-on
// start is not updated.
bool subSaveAndActualizeList()
{
    const QString path = gsAutoBackupFile;
    try {
        keepUnreadableFile(path);
        AutoBackupTable().SaveFile(path, QString::fromLatin1(kTableFileId), kAutoBackupFileVersion);
    } catch (const QvError& e) {
        fctShowMessage(fctTranslate(QStringLiteral("Fehler beim Speichern von:")) + QStringLiteral(" ") + path
                           + QStringLiteral("\n\n(") + e.description() + QStringLiteral(")\n\n")
                           + fctTranslate(QStringLiteral("Möglicherweise müssen Sie Administrator-Rechte haben, um "
                                                         "geplante Sicherungen speichern zu können!")),
                       Msg::OKOnly | Msg::Information);
        return false;
    }
    LoadRecordSet();
    // The background instance starts at the next log-on as long as rules exist.
    subUpdateAutoStart();
    return true;
}

// Reads the stamp back and gives true only when the same bytes come back; a write that did not
// take, or any exception, gives false.
bool subAutoBackupSetChangeDate()
{
    try {
        const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("dd.MM.yyyy hh:mm:ss.zzz"));
        const QByteArray bytes = StringToByteArray(stamp);
        WriteBinary(Hive::LocalMachine, QString::fromLatin1(kSettingsKey), kStampValue, bytes);
        return ReadBinary(Hive::LocalMachine, QString::fromLatin1(kSettingsKey), kStampValue) == bytes;
    } catch (...) {
        return false;
    }
}

QString AutoBackupChangeStamp()
{
    const QByteArray bytes = ReadBinary(Hive::LocalMachine, QString::fromLatin1(kSettingsKey), kStampValue);
    return bytes.isEmpty() ? QString() : ByteArrayToString(bytes);
}

// Nothing happens in service mode or at a silent start. An instance is started only when none
// answers and this process has not yet started one successfully; ResetAutoBackupAnnouncement
// clears that mark. After a start it waits one second and asks again.
void AnnounceAutoBackupChange(bool stampWritten)
{
    if (gblnServiceMode || gblnSilentStart)
        return;
    try {
        bool running = BackgroundInstanceAnswers();
        if (!running && !startedBackgroundInstance) {
            startedBackgroundInstance =
                startDetached(ownExecutable(), {QStringLiteral("/silent"), QStringLiteral("/stay")});
            QThread::msleep(1000);
            running = BackgroundInstanceAnswers();
        }
        // "reload" is sent only when the stamp could not be written.
        if (running && !stampWritten)
            SendBackgroundCommand(QStringLiteral("reload"));
    } catch (...) {
        // Errors of the announcement are ignored.
    }
}

void subAutoBackupSetChangeDateAndAnnounce()
{
    AnnounceAutoBackupChange(subAutoBackupSetChangeDate());
}

// The highest Id is sought on a clone, so the table's cursor is not moved before AddNew. Ids 3 and
// 7 give 8, an empty table gives 1, and the Id of a deleted top rule is handed out again. Nothing
// is saved here.
qint32 AddAutoBackupRule(cRecordset& table)
{
    qint32 largest = 0;
    cRecordset rows = table.Clone();
    for (rows.MoveFirst(); !rows.Eof(); rows.MoveNext())
        largest = qMax(largest, rows.Fields(QStringLiteral("Id")).toInt());
    const qint32 id = largest + 1;
    table.AddNew();
    for (int i = 0; i < table.ColumnCount(); ++i) {
        const cRecordsetColumn* column = table.Column(i);
        table.SetField(column->Name, table.ColumnDefaultValue(column->Name));
    }
    table.SetField(QStringLiteral("Id"), id);
    return id;
}

bool FindAutoBackupRule(cRecordset& table, qint32 id)
{
    // Without an Id column the cursor is put past the last row and no rule is found.
    if (!table.Column(QStringLiteral("Id"))) {
        table.SetAbsolutePosition(table.RecordCount() + 1);
        return false;
    }
    // On success the cursor stays on the found row, where SetField and Delete act.
    table.MoveFirst();
    table.Find(idCriteria(id));
    return !table.Eof();
}

// Works on the shared table, not a clone, so the change reaches the table that is saved. The stamp
// and announcement follow only a successful save.
bool SetAutoBackupRuleActive(qint32 id, bool active)
{
    cRecordset& table = AutoBackupTable();
    if (!FindAutoBackupRule(table, id))
        return false;
    table.SetField(QStringLiteral("bActive"), active);
    if (!subSaveAndActualizeList())
        return false;
    subAutoBackupSetChangeDateAndAnnounce();
    return true;
}

bool DeleteAutoBackupRule(qint32 id)
{
    cRecordset& table = AutoBackupTable();
    if (!FindAutoBackupRule(table, id)) {
        fctShowMessage(fctTranslate(QStringLiteral("Fehler beim Finden des Eintrages. Objekt kann nicht gelöscht "
                                                   "werden.")),
                       Msg::OKOnly | Msg::Critical);
        return false;
    }
    table.Delete();
    if (!subSaveAndActualizeList())
        return false;
    subAutoBackupSetChangeDateAndAnnounce();
    return true;
}

// A clone keeps the shared cursor in place. The result says only whether a detached process of
// this program could be started with "/start" and the rule's file.
bool StartAutoBackupRule(qint32 id)
{
    cRecordset rules = AutoBackupTable().Clone();
    if (!FindAutoBackupRule(rules, id))
        return false;
    const QString file = rules.Fields(QStringLiteral("File")).toString();
    if (file.trimmed().isEmpty())
        return false;
    return startDetached(ownExecutable(), {QStringLiteral("/start"), file});
}

void SetAutoBackupStarter(AutoBackupStarter starterFunction)
{
    starter() = std::move(starterFunction);
}

void ResetAutoBackupAnnouncement()
{
    startedBackgroundInstance = false;
}

void LoadAutoBackupTable()
{
    LoadRecordSet();
}

int AutoBackupRuleCount()
{
    return AutoBackupTable().RecordCount();
}

// All rules count, active or not. Only after-log-on rules are filtered by bActive, and they are
// reported through runNow, which may be null. Returns true when any rule of another kind exists,
// so a table of only after-log-on rules, or an empty table, gives false.
bool ApplyBackgroundStartRules(QList<AutoBackupStart>* runNow)
{
    bool stay = false;
    cRecordset rules = AutoBackupTable().Clone();
    for (rules.MoveFirst(); !rules.Eof(); rules.MoveNext()) {
        switch (rules.Fields(QStringLiteral("Modus")).toInt()) {
        case AutoBackupKind::LocalNetwork:
        case AutoBackupKind::Internet:
            rules.SetField(QStringLiteral("bLastConnectionActive"), 0);
            stay = true;
            break;
        case AutoBackupKind::Interval:
            rules.SetField(QStringLiteral("LastStartedAt"), QDateTime::currentDateTime());
            stay = true;
            break;
        case AutoBackupKind::AfterLogon:
            // Runs its task at once; alone it does not keep the instance.
            if (runNow && rules.Fields(QStringLiteral("bActive")).toBool())
                runNow->append({rules.Fields(QStringLiteral("Id")).toInt(), rules.Fields(QStringLiteral("File")).toString(), {}});
            break;
        case AutoBackupKind::BeforeLogoff:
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

// Acts only when NoSilentBackup is 1, and resets it to 0 before anything else. The question
// therefore comes at most once, and not at all without rules. Yes updates the log-on start and
// announces with stampWritten true, which starts a background instance when needed but sends it no
// reload.
void RunNoSilentBackupCheck()
{
    try {
        const QString key = SettingsKeyPath();
        if (ReadDword(glngSettingsRoot, key, QStringLiteral("NoSilentBackup"), 0) != 1)
            return;
        WriteDword(glngSettingsRoot, key, QStringLiteral("NoSilentBackup"), 0);
        if (AutoBackupRuleCount() < 1)
            return;
        const int answer =
            fctShowMessage(fctTranslate(QStringLiteral("Die automatischen Sicherungen sind ausgeschaltet. Sollen die "
                                                       "automatischen Sicherungen wieder eingeschalten werden?")),
                           Msg::YesNo | Msg::Exclamation, {}, {}, {}, Msg::No);
        if (answer != Msg::Yes)
            return;
        subUpdateAutoStart();
        // Finds the background instance, or starts one with "/silent /stay".
        AnnounceAutoBackupChange(true);
    } catch (...) {
        // Errors in this block are ignored.
    }
}
