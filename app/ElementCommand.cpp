/*
 * Carries out the verbs of "--element" on a task file from the shell. RunElementCommand fills one
 * ElementCall with the task path, the streams and the words after the verb, finds the verb by name
 * in kVerbs and calls its function. add, set and remove call open(true) to take the task's save
 * lock and read the task into the shared TaskTable(), change it through the element editor's
 * functions and end with save(); add and set first pass their values through checkForShell. list
 * opens without the lock. Every error goes out through ElementCall::fail as one line, and the lock
 * stays in lock_ until the ElementCall is destroyed.
 */
#include "app/ElementCommand.h"
#include "app/WebsiteCommand.h"

#include "core/AppState.h"
#include "core/QvError.h"
#include "core/RunLock.h"
#include "engine/ElementEdit.h"
#include "storage/ProgramTables.h"
#include "storage/TaskDocument.h"

#include <QFileInfo>

namespace {

// Exit codes shared by all verbs: 0 success, 1 the task could not be opened, locked or saved, 2 a
// wrong call.
constexpr int kOk = 0;
constexpr int kFailed = 1;
constexpr int kWrongCall = 2;

// Element numbers as "list" shows them: the element's IdBackup.
bool parseNumber(const QString& text, int* id)
{
    // *id is written even when the text is refused; callers use it only on true. "3" gives 3,
    // while "0", "-1" and "x" are refused.
    bool ok = false;
    *id = text.toInt(&ok);
    return ok && *id >= 1;
}

// A local path as the shell user meant it: relative to the current folder.
QString absoluteLocal(const QString& path)
{
    // Only relative paths change. An empty text, one starting with '[' or '@', one starting with
    // "\\.\" and one already starting with '/' come back trimmed but otherwise as given.
    const QString p = path.trimmed();
    if (p.isEmpty() || p.startsWith(QLatin1Char('[')) || p.startsWith(QLatin1Char('@'))
        || p.startsWith(QLatin1String("\\\\.\\")) || p.startsWith(QLatin1Char('/')))
        return p;
    // Resolved against the process's current folder: "docs" typed in /home/u becomes /home/u/docs.
    return QFileInfo(p).absoluteFilePath();
}

// One column for "list": the set switches joined by commas in a fixed order, for example
// "active,zip", or "-" when none is set so the tab-separated line keeps four columns.
QString flagsOf(const ElementValues& v)
{
    QStringList flags;
    if (v.active)
        flags << QStringLiteral("active");
    if (v.includeSubfolders)
        flags << QStringLiteral("subfolders");
    if (v.versioned)
        flags << QStringLiteral("versioned");
    if (v.wholePath)
        flags << QStringLiteral("whole-path");
    if (v.encrypted)
        flags << QStringLiteral("encrypt");
    if (v.zip)
        flags << QStringLiteral("zip");
    if (v.specialSource == kWebsiteSource)
        flags << QStringLiteral("website");
    return flags.isEmpty() ? QStringLiteral("-") : flags.join(QLatin1Char(','));
}

// The editor's save checks without anyone to ask: a source that is not
// there is refused (a shell user cannot answer the question, and an element
// that finds nothing would run "successfully" forever); a missing
// destination is taken, as a run creates it, with a note.
int checkForShell(ElementCall& call, ElementValues& values)
{
    // The order decides which message a shell user sees first: a refusal, then a missing source,
    // then a rule problem; only after all three pass is the missing destination reported, and that
    // one does not stop the call.
    const ElementCheck check = CheckElement(values);
    if (check.refused())
        return call.fail(QString(check.refusal).replace(QStringLiteral("\n\n"), QStringLiteral(" ")), kWrongCall);
    if (!check.inaccessibleSources.isEmpty())
        return call.fail(QStringLiteral("the source %1 does not exist").arg(check.inaccessibleSources.first()),
                         kWrongCall);
    if (const QString problem = ElementRuleProblem(values); !problem.isEmpty())
        return call.fail(problem, kWrongCall);
    if (check.destinationMissing)
        *call.err << "tessaryn --element: note: the destination " << values.destination
                  << " does not exist yet; the first run creates it" << Qt::endl;
    return kOk;
}

int listElements(ElementCall& call)
{
    if (!call.args.isEmpty())
        return call.fail(QStringLiteral("list takes no arguments"), kWrongCall);
    // Opened for reading only, so no save lock is taken and the task file is never written.
    if (const int code = call.open(false))
        return code;
    // Each line is read from the freshly opened table in the order ElementIds returns, and the
    // number printed is the one "set" and "remove" accept.
    cRecordset& table = TaskTable();
    for (const int id : ElementIds(table)) {
        ElementValues v;
        ReadElement(table, id, &v);
        *call.out << id << '\t' << v.source << '\t' << v.destination << '\t' << flagsOf(v) << '\n';
    }
    // Flushes so all lines have reached the stream before the exit code is returned.
    call.out->flush();
    return kOk;
}

int addElement(ElementCall& call)
{
    if (call.args.size() < 2)
        return call.fail(QStringLiteral("add takes SOURCE DEST [--zip] [--encrypt] [--versioned] [--whole-path] "
                                        "[--no-whole-path] [--no-subfolders] [--inactive]"),
                         kWrongCall);
    ElementValues values;
    values.source = absoluteLocal(call.args.at(0));
    values.destination = absoluteLocal(call.args.at(1));
    // The rules are applied before the flags, so a flag given on the command line overrides what
    // the destination rules chose, for example --no-whole-path clears a whole-path set by the
    // rules.
    ApplyElementRules(values);  // what the editor shows for this destination
    for (const QString& flag : call.args.mid(2)) {
        if (flag == QLatin1String("--zip"))
            values.zip = true;
        else if (flag == QLatin1String("--encrypt"))
            values.encrypted = true;
        else if (flag == QLatin1String("--versioned"))
            values.versioned = true;
        else if (flag == QLatin1String("--whole-path"))
            values.wholePath = true;
        else if (flag == QLatin1String("--no-whole-path"))
            values.wholePath = false;
        else if (flag == QLatin1String("--no-subfolders"))
            values.includeSubfolders = false;
        else if (flag == QLatin1String("--inactive"))
            values.active = false;
        else
            return call.fail(QStringLiteral("unknown flag \"%1\" for add").arg(flag), kWrongCall);
    }
    // The checks run before open(), so a refused element neither takes the lock nor touches the
    // task file.
    if (const int code = checkForShell(call, values))
        return code;
    // mayCreate is true only here: adding to a task file that does not exist yet starts a new task
    // at that path.
    if (const int code = call.open(true, true))
        return code;
    StoreElement(TaskTable(), values);
    if (const int code = call.save())
        return code;
    *call.out << values.id << Qt::endl;
    return kOk;
}

int setElement(ElementCall& call)
{
    int id = 0;
    if (call.args.size() != 3)
        return call.fail(QStringLiteral("set takes N FIELD VALUE"), kWrongCall);
    if (!parseNumber(call.args.at(0), &id))
        return call.fail(QStringLiteral("\"%1\" is no element number").arg(call.args.at(0)), kWrongCall);
    const QString field = call.args.at(1).toLower();
    // The task is opened under the lock before the element is read, so the element changed is the
    // one that gets written back.
    if (const int code = call.open(true))
        return code;
    ElementValues values;
    if (!ReadElement(TaskTable(), id, &values))
        return call.fail(QStringLiteral("the task has no element %1").arg(id), kWrongCall);
    QString why;
    QString value = call.args.at(2);
    // A source is made absolute only for an ordinary element; with specialSource set the value is
    // passed on unchanged.
    if (field == QLatin1String("source") && values.specialSource == 0)
        value = absoluteLocal(value);
    if (field == QLatin1String("destination"))
        value = absoluteLocal(value);
    if (!SetElementField(values, field, value, &why))
        return call.fail(why, kWrongCall);
    // A new destination takes the editor's rules along (as the editor
    // unticks what the destination does not allow); a switch set by name
    // must be allowed as it is.
    if (field == QLatin1String("destination"))
        ApplyElementRules(values);
    if (const int code = checkForShell(call, values))
        return code;
    // The whole element is written back after the checks pass; a failing check returns before
    // this, leaving the file as it was.
    StoreElement(TaskTable(), values);
    return call.save();
}

int removeElement(ElementCall& call)
{
    int id = 0;
    if (call.args.size() != 1)
        return call.fail(QStringLiteral("remove takes N"), kWrongCall);
    if (!parseNumber(call.args.at(0), &id))
        return call.fail(QStringLiteral("\"%1\" is no element number").arg(call.args.at(0)), kWrongCall);
    if (const int code = call.open(true))
        return code;
    // RemoveElement returns false when no element has this number; nothing is saved then.
    if (!RemoveElement(TaskTable(), id))
        return call.fail(QStringLiteral("the task has no element %1").arg(id), kWrongCall);
    return call.save();
}

// "add-website": the website wizard's option string and checks
// (app/WebsiteCommand); the passwords come from standard input.
int addWebsite(ElementCall& call)
{
    QString none;
    QTextStream empty(&none);
    // With call.in set, its FILE is wrapped for reading; without it, an empty stream is passed so
    // RunAddWebsite finds no passwords to read.
    QTextStream stream(call.in ? call.in : stdin, QIODevice::ReadOnly);
    return RunAddWebsite(call.taskPath, call.args, call.in ? stream : empty, *call.out, *call.err);
}

// One row of the verb table: the name matched against the first argument and the function run with
// the ElementCall.
struct Verb {
    const char* name;
    ElementVerb run;
};

// The verbs of "--element". "add-website" joins here with the website wizard's
// checks.
const Verb kVerbs[] = {
    {"list", listElements},
    {"add", addElement},
    {"set", setElement},
    {"remove", removeElement},
    {"add-website", addWebsite},
};

}  // namespace

// Wraps the task's save lock so the header needs only a forward declaration; lock_ holds it for as
// long as the ElementCall lives.
struct ElementCall::Lock {
    explicit Lock(const QString& path) : lock(path) {}
    TaskSaveLock lock;
};

int ElementCall::fail(const QString& reason, int code) const
{
    *err << "tessaryn --element: " << reason << Qt::endl;
    return code;
}

// Checks in order: no path gives 2; a missing file gives 1 unless mayCreate; a missing file whose
// folder is also missing gives 1.
int ElementCall::open(bool forWriting, bool mayCreate)
{
    if (taskPath.isEmpty())
        return fail(QStringLiteral("no task file given"), kWrongCall);
    const bool exists = QFileInfo(taskPath).isFile();
    if (!exists && !mayCreate)
        return fail(QStringLiteral("the task file %1 does not exist").arg(taskPath), kFailed);
    if (!exists && !QFileInfo(QFileInfo(taskPath).absolutePath()).isDir())
        return fail(QStringLiteral("the folder of the task file %1 does not exist").arg(taskPath), kFailed);
    // Held from reading the task to writing it back: a change made by
    // another process in between would otherwise be overwritten.
    if (forWriting) {
        // A failed lock also returns before TaskTable() is touched, so nothing of the task is
        // read.
        lock_ = std::make_shared<Lock>(taskPath);
        if (!lock_->lock.acquired())
            return fail(lock_->lock.refusal(), kFailed);
    }
    // The table is emptied first, so a new task (exists false) starts with no rows and an opened
    // one holds only what was read from the file.
    TaskTable() = cRecordset();
    if (exists) {
        try {
            TaskTable().OpenFile(taskPath, QString::fromLatin1(kTableFileId), kTaskFileVersion);
        } catch (const QvError& e) {
            return fail(QStringLiteral("the task file %1 cannot be opened: %2").arg(taskPath, e.description()), kFailed);
        }
    }
    // Runs for a file just read and for a new table alike.
    AppendTaskColumns(TaskTable());
    // The global task path is set only after opening succeeds.
    gsTaskPath = taskPath;
    return kOk;
}

int ElementCall::save()
{
    // The task is marked changed before fctSaveTask writes it to the same path open() read.
    mblnChanged = true;
    if (!fctSaveTask(taskPath))
        return fail(QStringLiteral("the task file %1 could not be saved").arg(taskPath), kFailed);
    return kOk;
}

int RunElementCommand(const QString& taskPath, const QStringList& args, FILE* in, QTextStream& out, QTextStream& err)
{
    ElementCall call;
    call.taskPath = taskPath;
    // The verb itself is cut off, so each verb sees only its own arguments in call.args.
    call.args = args.mid(1);
    call.in = in;
    call.out = &out;
    call.err = &err;
    // An empty args gives an empty verb, which matches no table entry and ends in the "expected
    // ..." error.
    const QString verb = args.value(0);
    QStringList names;
    for (const Verb& v : kVerbs) {
        if (verb == QLatin1String(v.name))
            return v.run(call);
        names << QLatin1String(v.name);
    }
    // The message lists every verb in table order, for example "expected list, add, set, remove,
    // add-website".
    return call.fail(QStringLiteral("expected %1").arg(names.join(QStringLiteral(", "))), kWrongCall);
}
