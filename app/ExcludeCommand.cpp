/*
 * Carries out "--exclude" on a task file: one function parses the arguments, opens the task into
 * the shared TaskTable(), then lists, adds or removes either task-wide patterns or one element's
 * exclusions. Argument errors are found before the file is touched. add and remove take the task's
 * save lock before reading and keep it through fctSaveTask, while list reads without the lock.
 * Every error goes out through say as one line with its exit code.
 */
#include "app/ExcludeCommand.h"

#include "core/AppState.h"
#include "core/QvError.h"
#include "core/RunLock.h"
#include "storage/ExclusionRows.h"
#include "storage/ProgramTables.h"
#include "storage/TaskDocument.h"
#include "storage/TaskOptions.h"

#include <QFileInfo>

#include <optional>

namespace {

constexpr int kOk = 0;
constexpr int kFailed = 1;
constexpr int kWrongCall = 2;

// Writes one error line with the command's prefix and hands back the exit code, so each check can
// return say(...) directly.
int say(QTextStream& err, const QString& reason, int code)
{
    err << "tessaryn --exclude: " << reason << Qt::endl;
    return code;
}

}  // namespace

int RunExcludeCommand(const QString& taskPath, const QStringList& givenArgs, QTextStream& out, QTextStream& err)
{
    QStringList args = givenArgs;
    int element = 0;
    // "--element N" may stand anywhere; the flag and its number are removed from args, so the
    // remaining words start with the verb.
    if (const qsizetype at = args.indexOf(QStringLiteral("--element")); at >= 0) {
        bool ok = false;
        // A missing number gives an empty value, which toInt refuses, so "--element" at the end is
        // a wrong call.
        element = args.value(at + 1).toInt(&ok);
        if (!ok || element <= 0)
            return say(err, QStringLiteral("--element takes an element number (1, 2, ...), not \"%1\"").arg(args.value(at + 1)),
                       kWrongCall);
        args.remove(at, 2);
    }
    const QString verb = args.value(0);
    // The count includes the verb: list expects 1 word, add and remove expect 2 ("add *.tmp"); any
    // other verb gives -1.
    const int wanted = verb == QLatin1String("list") ? 1 : (verb == QLatin1String("add") || verb == QLatin1String("remove")) ? 2 : -1;
    if (wanted < 0)
        return say(err, QStringLiteral("expected list, add PATTERN or remove PATTERN"), kWrongCall);
    if (args.size() != wanted)
        return say(err, QStringLiteral("%1 takes %2 argument(s)").arg(verb).arg(wanted - 1), kWrongCall);
    const QString pattern = args.value(1);
    // Only task-wide patterns are checked here; an element's pattern is checked later by
    // ElementExclusionKey, once the task is open and the element's source is known.
    if (verb == QLatin1String("add") && element == 0) {
        const QString why = ExclusionPatternProblem(pattern);
        if (!why.isEmpty())
            return say(err, why, kWrongCall);
    }
    if (taskPath.isEmpty())
        return say(err, QStringLiteral("no task file given"), kWrongCall);
    if (!QFileInfo(taskPath).isFile())
        return say(err, QStringLiteral("the task file %1 does not exist").arg(taskPath), kFailed);

    // Held from reading the task to writing it back, so that a change made
    // by another process in between is not overwritten.
    std::optional<TaskSaveLock> lock;
    // list takes no lock; add and remove hold it until the function returns, since the optional
    // lives to the end of the scope.
    if (verb != QLatin1String("list")) {
        lock.emplace(taskPath);
        if (!lock->acquired())
            return say(err, lock->refusal(), kFailed);
    }
    TaskTable() = cRecordset();
    try {
        TaskTable().OpenFile(taskPath, QString::fromLatin1(kTableFileId), kTaskFileVersion);
    } catch (const QvError& e) {
        return say(err, QStringLiteral("the task file %1 cannot be opened: %2").arg(taskPath, e.description()), kFailed);
    }
    gsTaskPath = taskPath;
    // The element is looked up only after the task is read, so an unknown number gives 2 rather
    // than 1.
    if (element > 0 && !ElementExists(element))
        return say(err, QStringLiteral("the task has no element %1").arg(element), kWrongCall);

    if (verb == QLatin1String("list")) {
        if (element > 0) {
            for (const QString& key : ElementExclusionKeys(element))
                out << (key.startsWith(QLatin1Char('*')) ? key.mid(1) : key) << '\n';
        } else {
            for (const QString& p : TaskExclusionPatterns())
                out << p << '\n';
        }
        out.flush();
        return kOk;
    }

    try {
        if (element > 0) {
            QString why;
            // An empty key means the path is not below the element's source; why then holds the
            // reason.
            const QString key = ElementExclusionKey(element, pattern, &why);
            if (key.isEmpty())
                return say(err, why, kWrongCall);
            if (verb == QLatin1String("add") && !AddElementExclusion(element, key))
                return say(err, QStringLiteral("element %1 already excludes %2").arg(element).arg(key.mid(1)), kWrongCall);
            if (verb == QLatin1String("remove") && RemoveElementExclusion(element, key) == 0)
                return say(err, QStringLiteral("element %1 does not exclude %2").arg(element).arg(key.mid(1)), kWrongCall);
        } else if (verb == QLatin1String("add")) {
            // Task-wide duplicates are checked by exact text, so "*.tmp" and "*.TMP" count as two
            // patterns.
            if (TaskExclusionPatterns().contains(pattern))
                return say(err, QStringLiteral("the task already excludes %1").arg(pattern), kWrongCall);
            AddExclusionPattern(pattern, true, ExclusionTag::Excluded);
        } else if (RemoveTaskExclusion(pattern) == 0) {
            return say(err, QStringLiteral("the task does not exclude %1").arg(pattern), kWrongCall);
        }
    } catch (const QvError& e) {
        // An error thrown while changing the table ends with 1 before the save, so the task file
        // on disk stays as it was.
        return say(err, e.description(), kFailed);
    }
    if (!fctSaveTask(taskPath))
        return say(err, QStringLiteral("the task file %1 could not be saved").arg(taskPath), kFailed);
    return kOk;
}
