/*
 * Implements the --task command. It checks the verb, the argument count, the option name and, for
 * set, the value before the file is touched. For set and unset it then takes the task's save lock,
 * loads the task into the shared task table and stores or clears one option; list prints every
 * option instead. Check-box options go through subSetTaskProperty and TaskOptionShown, while
 * MAILTO, BEFORE and AFTER are text columns of the task's property row, reached through the row
 * helpers. TaskTable() and gsTaskPath are globals shared with those helpers, so they are set
 * before any option is read or written.
 */
#include "app/TaskCommand.h"

#include "core/AppState.h"
#include "core/QvError.h"
#include "core/RunLock.h"
#include "storage/ProgramTables.h"
#include "storage/TaskDocument.h"
#include "storage/TaskOptions.h"

#include <QFileInfo>

#include <optional>

namespace {

constexpr int kOk = 0;
constexpr int kFailed = 1;
constexpr int kWrongCall = 2;

// The kind decides both the check in valid and where a value is stored: a task property, or a
// column of the property row.
enum class Kind { TwoValued, ThreeValued, Address, Command };

// One row of the option table: the name, matched without regard to case and printed by list; its
// kind; and the text that list prints as its meaning.
struct Option {
    const char* name;
    Kind kind;
    const char* meaning;
};

// In the order the options dialog shows them, the run's own switch first.
const Option kOptions[] = {
    {TaskProperty::IKR, Kind::TwoValued, "1: back up only what changed since the last run; 0: every file on every run"},
    {TaskProperty::SYNC, Kind::TwoValued, "1: remove from the backup what was deleted at the source"},
    {TaskProperty::CHK, Kind::TwoValued, "1: verify the backup after the run"},
    {TaskProperty::DELDEST, Kind::TwoValued, "1: clear the destination before the run"},
    {TaskProperty::NAP, Kind::ThreeValued, "1: choose the files by their archive state; 2: as the setting Settings/QuickMode"},
    {TaskProperty::ANZ, Kind::TwoValued, "1: keep the archive state of backed-up files"},
    {TaskProperty::LOGMAIL, Kind::ThreeValued, "1: mail the protocol; 2: as the setting Settings/LogFileEmail"},
    {TaskProperty::LOGPRINT, Kind::ThreeValued, "1: print the protocol; 2: as the setting Settings/LogFilePrint"},
    {TaskProperty::LOGDELETE, Kind::TwoValued, "1: delete the protocol file after the run"},
    {"MAILTO", Kind::Address, "the protocol mail's recipient (setting it switches LOGMAIL to 1)"},
    {"BEFORE", Kind::Command, "command run before the backup (the backup waits for it)"},
    {"AFTER", Kind::Command, "command started after the backup"},
};

const Option* findOption(const QString& name)
{
    // Linear search without regard to case; it returns a pointer into the static kOptions, or null
    // when no name matches.
    for (const Option& o : kOptions)
        if (name.compare(QLatin1String(o.name), Qt::CaseInsensitive) == 0)
            return &o;
    return nullptr;
}

QString optionNames()
{
    QStringList names;
    for (const Option& o : kOptions)
        names << QLatin1String(o.name);
    return names.join(QStringLiteral(", "));
}

int say(QTextStream& err, const QString& reason, int code)
{
    // Qt::endl flushes, so the line is written even if the process ends right after; returning
    // code lets callers write "return say(...)".
    err << "tessaryn --task: " << reason << Qt::endl;
    return code;
}

// The property row's text column (sOption2, BackupFrom, BackupTo); "" when
// the task has no property row.
const char* columnOf(const Option& o)
{
    // Called only for Address and Command options: MAILTO uses sOption2, BEFORE uses BackupFrom,
    // and AFTER (any other name) uses BackupTo.
    if (o.kind == Kind::Address)
        return TaskColumn::sOption2;
    return QLatin1String(o.name) == QLatin1String("BEFORE") ? TaskColumn::BackupFrom : TaskColumn::BackupTo;
}

bool onPropertyRow()
{
    cRecordset& table = TaskTable();
    // True only when the cursor is on a real row whose IdBackup is kPropertyRowId; otherwise the
    // text helpers treat the option as having no value.
    return !table.Bof() && !table.Eof()
           && table.Fields(QString::fromLatin1(TaskColumn::IdBackup)).toInt() == kPropertyRowId;
}

QString rowText(const Option& o)
{
    fctGetTaskProperty(QLatin1String(TaskProperty::IKR), {});  // moves to the property row
    // Without a property row an empty string comes back, which list prints as an empty value.
    return onPropertyRow() ? TaskTable().Fields(QString::fromLatin1(columnOf(o))).toString() : QString();
}

void setRowText(const Option& o, const QString& value)
{
    fctGetTaskProperty(QLatin1String(TaskProperty::IKR), {});
    if (!onPropertyRow())  // the first write makes the property row
        subSetTaskProperty(QLatin1String(TaskProperty::IKR), fctGetTaskProperty(QLatin1String(TaskProperty::IKR), {}));
    // SetField writes to the table's current row, so this relies on the property row being current
    // after the lookup or the creation above.
    TaskTable().SetField(QString::fromLatin1(columnOf(o)), value);
}

QString shownValue(const Option& o)
{
    // Text options print their stored column; the others print the number TaskOptionShown gives
    // for the name.
    if (o.kind == Kind::Address || o.kind == Kind::Command)
        return rowText(o);
    return QString::number(TaskOptionShown(QLatin1String(o.name)));
}

// The checks of the dialog: a check box holds 0 or 1, a three-state one
// also 2; an address has an "@" and no blank; a command is one line.
bool valid(const Option& o, const QString& value, QString* why)
{
    switch (o.kind) {
    case Kind::TwoValued:
    case Kind::ThreeValued: {
        // The match is exact, so "01", " 1" or "true" are refused. Example: NAP 3 gives "NAP takes
        // 0, 1, 2, not "3"".
        const QStringList allowed = o.kind == Kind::TwoValued ? QStringList{"0", "1"} : QStringList{"0", "1", "2"};
        if (allowed.contains(value))
            return true;
        *why = QStringLiteral("%1 takes %2, not \"%3\"").arg(QLatin1String(o.name), allowed.join(QStringLiteral(", ")), value);
        return false;
    }
    case Kind::Address:
        // MailAddressProblem returns the reason as text; an empty result means the address passes.
        if (MailAddressProblem(value).isEmpty())
            return true;
        *why = QStringLiteral("MAILTO takes one mail address, not \"%1\"").arg(value);
        return false;
    case Kind::Command:
        // Line feed, carriage return and NUL are refused; an empty command passes.
        for (const QChar c : value)
            if (c == QLatin1Char('\n') || c == QLatin1Char('\r') || c == QChar(0)) {
                *why = QStringLiteral("%1 takes one line").arg(QLatin1String(o.name));
                return false;
            }
        return true;
    }
    return false;
}

}  // namespace

int RunTaskCommand(const QString& taskPath, const QStringList& args, QTextStream& out, QTextStream& err)
{
    const QString verb = args.value(0);
    // wanted counts the words including the verb: list 1, unset 2, set 3. Example: "set CHK" has 2
    // words and is refused with "set takes 2 argument(s)".
    const int wanted = verb == QLatin1String("list") ? 1 : verb == QLatin1String("set") ? 3 : verb == QLatin1String("unset") ? 2 : -1;
    if (wanted < 0)
        return say(err, QStringLiteral("expected list, set NAME VALUE or unset NAME"), kWrongCall);
    if (args.size() != wanted)
        return say(err, QStringLiteral("%1 takes %2 argument(s)").arg(verb).arg(wanted - 1), kWrongCall);
    const Option* option = nullptr;
    // The name and the value are checked before the file is looked at, so a wrong call gives 2
    // without reading the task.
    if (wanted > 1) {
        option = findOption(args.at(1));
        if (!option)
            return say(err, QStringLiteral("unknown option \"%1\"; known: %2").arg(args.at(1), optionNames()), kWrongCall);
        QString why;
        if (verb == QLatin1String("set") && !valid(*option, args.at(2), &why))
            return say(err, why, kWrongCall);
    }
    if (taskPath.isEmpty())
        return say(err, QStringLiteral("no task file given"), kWrongCall);
    // Only an existing regular file is accepted; a missing one gives exit code 1.
    if (!QFileInfo(taskPath).isFile())
        return say(err, QStringLiteral("the task file %1 does not exist").arg(taskPath), kFailed);

    // Held from reading the task to writing it back: a change made by
    // another process in between would otherwise be overwritten.
    std::optional<TaskSaveLock> lock;
    // list only reads, so it takes no lock.
    if (verb != QLatin1String("list")) {
        lock.emplace(taskPath);
        if (!lock->acquired())
            return say(err, lock->refusal(), kFailed);
    }

    // The shared table is emptied first, so no rows of an earlier task remain when opening fails.
    TaskTable() = cRecordset();
    try {
        TaskTable().OpenFile(taskPath, QString::fromLatin1(kTableFileId), kTaskFileVersion);
    } catch (const QvError& e) {
        return say(err, QStringLiteral("the task file %1 cannot be opened: %2").arg(taskPath, e.description()), kFailed);
    }
    // gsTaskPath is set to match the loaded table, so the global names the task now open.
    gsTaskPath = taskPath;

    if (verb == QLatin1String("list")) {
        for (const Option& o : kOptions)
            out << o.name << '\t' << shownValue(o) << '\t' << o.meaning << '\n';
        out.flush();
        return kOk;
    }

    // unset passes an empty value to the same stores below, which clears the option.
    const QString value = verb == QLatin1String("set") ? args.at(2) : QString();
    switch (option->kind) {
    case Kind::Address:
        // Clearing the address empties the column directly and leaves LOGMAIL as it is.
        if (value.isEmpty())
            setRowText(*option, {});
        else
            SetTaskEmailAddress(value);  // as the dialog's button: LOGMAIL becomes 1
        break;
    case Kind::Command:
        setRowText(*option, value);
        break;
    default:
        subSetTaskProperty(QLatin1String(option->name), value);
        break;
    }
    // The lock is released when lock goes out of scope, after the save has been attempted.
    if (!fctSaveTask(taskPath))
        return say(err, QStringLiteral("the task file %1 could not be saved").arg(taskPath), kFailed);
    return kOk;
}
