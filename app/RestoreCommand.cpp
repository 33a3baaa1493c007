/*
 * Runs restores from the shell: RunRestoreCommand restores one SOURCE into TARGET, and
 * RunTaskRestoreCommand reads a task and restores each element's destination into TARGET/N. Both
 * parse the same options with parseOptions and hand a list of (source, target) pairs to
 * restoreAll. restoreAll gathers passwords, installs stop signals, runs RunRestore for each pair
 * with a ShellObserver drawing one progress line on a terminal, and prints one summary of the
 * added counts.
 */
#include "app/RestoreCommand.h"

#include "core/StopSignals.h"

#include "core/Translate.h"
#include "engine/RestoreRun.h"
#include "engine/RunState.h"
#include "engine/VariableDestination.h"
#include "fs/Destinations.h"
#include "storage/TaskDocument.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QLocale>

#include <csignal>
#include <optional>

#include <unistd.h>

namespace {

constexpr int kFailed = 1;
constexpr int kWrongCall = 2;
// Has the same value as kWrongCall, so a caller cannot tell a partial restore from a wrong call by
// the exit code alone.
constexpr int kSomeFailed = 2;  // some elements or files were not restored

// Ctrl+C stops the restore after the file in hand.
int wrongCall(QTextStream& err, const QString& reason)
{
    err << "tessaryn --restore: " << reason << Qt::endl;
    return kWrongCall;
}

// The options after the positional words; "" when they are fine, else why not.
QString parseOptions(const QStringList& args, qsizetype from, RestoreOptions& options, bool& passwordStdin)
{
    for (qsizetype i = from; i < args.size(); ++i) {
        const QString& a = args[i];
        if (a == QLatin1String("--overwrite")) {
            options.overwrite = true;
        } else if (a == QLatin1String("--password-stdin")) {
            passwordStdin = true;
        } else if (a == QLatin1String("--only")) {
            // An empty pattern after --only is refused as if the pattern were missing; --only may
            // be given several times.
            if (i + 1 >= args.size() || args[i + 1].isEmpty())
                return QStringLiteral("--only needs a pattern");
            options.only << args[++i];
        } else if (a == QLatin1String("--as-of")) {
            if (i + 1 >= args.size())
                return QStringLiteral("--as-of needs a date, YYYY-MM-DD or YYYY-MM-DDTHH:MM");
            const QString text = args[++i];
            QDateTime when;
            const QDate day = QDate::fromString(text, QStringLiteral("yyyy-MM-dd"));
            // A day alone counts up to 23:59:59 of that day, and a day with a minute counts up to
            // the 59th second of that minute, so copies made during that day or minute are
            // included.
            if (day.isValid()) {
                when = QDateTime(day, QTime(23, 59, 59));
            } else {
                when = QDateTime::fromString(text, QStringLiteral("yyyy-MM-ddTHH:mm"));
                if (when.isValid())
                    when = when.addSecs(59);
            }
            if (!when.isValid())
                return QStringLiteral("not a date: %1 (YYYY-MM-DD or YYYY-MM-DDTHH:MM)").arg(text);
            options.asOf = when;
        } else {
            return QStringLiteral("unknown option: %1").arg(a);
        }
    }
    return {};
}

// Progress on a terminal, problems on standard error.
class ShellObserver : public RestoreObserver {
public:
    explicit ShellObserver(QTextStream& err) : err_(err), terminal_(::isatty(STDERR_FILENO) == 1)
    {
        timer_.start();
    }
    ~ShellObserver() override { clearLine(); }

    void progress(qint64 files, qint64 bytes, const QByteArray& current) override
    {
        // Draws only on a terminal and at most once every 100 ms; other calls return at once.
        if (!terminal_ || timer_.elapsed() < 100)
            return;
        timer_.restart();
        QString name = QFile::decodeName(current);
        name.replace(QLatin1Char('\n'), QLatin1Char('?'));
        // Names longer than 50 characters keep their last 49 characters behind "…", so the line
        // stays 50 characters at most; newlines were already replaced so the line cannot break.
        if (name.size() > 50)
            name = QStringLiteral("…") + name.right(49);
        const QString line = fctTranslate(QStringLiteral("%1 Dateien, %2 – %3"),
                                          {QString::number(files), QLocale::system().formattedDataSize(bytes), name});
        clearLine();
        err_ << '\r' << line << Qt::flush;
        // Remembers the width just drawn, so clearLine can blank exactly that many characters
        // before the next line or a problem.
        shown_ = int(line.size());
    }

    void problem(const QString& text) override
    {
        clearLine();
        err_ << text << Qt::endl;
    }

private:
    void clearLine()
    {
        if (shown_ > 0) {
            err_ << '\r' << QString(shown_, QLatin1Char(' ')) << '\r' << Qt::flush;
            shown_ = 0;
        }
    }

    QTextStream& err_;
    bool terminal_;
    QElapsedTimer timer_;
    int shown_ = 0;
};

// Restores each (source, target) in turn and prints one summary.
int restoreAll(const QList<QPair<QString, QString>>& jobs, RestoreOptions options, bool passwordStdin,
               std::FILE* in, QTextStream& out, QTextStream& err)
{
    // Passwords from the settings come first; with --password-stdin every line of the input is
    // added to them.
    PasswordCandidates passwords = PasswordCandidates::fromSettings();
    if (passwordStdin)
        passwords.addLines(in);
    options.passwords = passwords;

    RunControl control;
    // Ctrl-C, a hang-up or a polite kill stops the restore between files.
    std::optional<StopSignals> stopSignals(std::in_place, &control.cancelRequested);

    RestoreResult total;
    {
        ShellObserver observer(err);
        for (const auto& job : jobs) {
            options.source = job.first;
            options.target = job.second;
            const RestoreResult r = RunRestore(options, control, &observer);
            total.files += r.files;
            total.folders += r.folders;
            total.bytes += r.bytes;
            // Counts are summed over all pairs, so the summary covers every element together.
            total.failed += r.failed;
            total.kept += r.kept;
            // A pair stopped without a cancel request is recorded, but the loop goes on; only
            // Ctrl+C or another stop signal ends it early.
            if (r.stopped) {
                total.stopped = true;
                if (control.cancelRequested)
                    break;
            }
        }
    }
    // The signal handlers are removed before the summary, so a signal while printing no longer
    // only sets the cancel flag.
    stopSignals.reset();

    out << fctTranslate(QStringLiteral("Wiederhergestellt: %1 Dateien, %2 Ordner, %3 Bytes. Nicht wiederhergestellt: "
                                       "%4. Behalten, weil schon vorhanden: %5."),
                        {QString::number(total.files), QString::number(total.folders), QString::number(total.bytes),
                         QString::number(total.failed), QString::number(total.kept)})
        << Qt::endl;
    return total.exitCode();
}

}  // namespace

int RunRestoreCommand(const QStringList& args, std::FILE* in, QTextStream& out, QTextStream& err)
{
    // Both SOURCE and TARGET must be given before any option and must not start with "--".
    if (args.size() < 2 || args[0].startsWith(QLatin1String("--")) || args[1].startsWith(QLatin1String("--")))
        return wrongCall(err, QStringLiteral("usage: tessaryn --restore SOURCE TARGET [OPTIONS] (see --help)"));
    RestoreOptions options;
    bool passwordStdin = false;
    const QString why = parseOptions(args, 2, options, passwordStdin);
    if (!why.isEmpty())
        return wrongCall(err, why);
    return restoreAll({{args[0], args[1]}}, options, passwordStdin, in, out, err);
}

int RunTaskRestoreCommand(const QString& taskPath, const QStringList& args, std::FILE* in, QTextStream& out,
                          QTextStream& err)
{
    if (args.isEmpty() || args[0].startsWith(QLatin1String("--")))
        return wrongCall(err, QStringLiteral("usage: tessaryn TASK --restore TARGET [OPTIONS] (see --help)"));
    RestoreOptions options;
    bool passwordStdin = false;
    const QString why = parseOptions(args, 1, options, passwordStdin);
    if (!why.isEmpty())
        return wrongCall(err, why);

    cRecordset table;
    if (!QFileInfo::exists(taskPath) || !ReadTaskFile(taskPath, table, false)) {
        err << fctTranslate(QStringLiteral("Die Aufgabe %1 kann nicht geöffnet werden."), {taskPath}) << Qt::endl;
        return kFailed;
    }
    QString target = args[0];
    // Each element gets its own folder: target "out" and element 3 give "out/3".
    if (!target.endsWith(QLatin1Char('/')))
        target += QLatin1Char('/');
    QList<QPair<QString, QString>> jobs;
    QStringList seen;
    const QString id = QString::fromLatin1(TaskColumn::IdBackup);
    // Where the copies are: the volume label, the counters (as the last
    // backup left them) and the dates (of --as-of, else of now) resolved
    // as a check does.
    RunState resolving;
    resolving.runKind = RunKind::QuickCheck;
    const QDateTime when = options.asOf.isValid() ? options.asOf : QDateTime::currentDateTime();
    bool unresolved = false;
    for (table.MoveFirst(); !table.Eof(); table.MoveNext()) {
        const int element = table.Fields(id).toInt();
        QString dest = table.Fields(QString::fromLatin1(TaskColumn::BackupTo)).toString().trimmed();
        // Rows without an element number of 1 or more, or without a destination, are skipped
        // silently.
        if (element < 1 || dest.isEmpty())
            continue;
        subCheckLWName(dest);
        QString missingInput;
        // Variables in the destination are resolved for the time of --as-of when given, else for
        // now.
        dest = fctResolveDestinationVariables(dest, resolving, when, &missingInput);
        if (!missingInput.isEmpty()) {
            err << fctTranslate(QStringLiteral("Die Variable %1 hat keinen Wert (die Umgebungsvariable ihres Namens ist "
                                               "nicht gesetzt); das Element #%2 wurde nicht wiederhergestellt."),
                                {missingInput, QString::number(element)})
                << Qt::endl;
            // The element is reported and skipped, but the other elements are still restored.
            unresolved = true;
            continue;
        }
        // Two elements whose destinations differ only in spelling, like "/mnt/b/" and "/mnt/b",
        // are restored once, into the folder of the first.
        const QString key = QDir::cleanPath(dest);
        if (seen.contains(key))
            continue;
        seen << key;
        jobs.append({dest, target + QString::number(element)});
    }
    if (jobs.isEmpty()) {
        // When elements were skipped for unresolved variables, their messages already explain the
        // empty list, so no second message is printed.
        if (!unresolved)
            err << fctTranslate(QStringLiteral("Die Aufgabe %1 hat kein Element mit einem Ziel."), {taskPath})
                << Qt::endl;
        return kFailed;
    }
    const int code = restoreAll(jobs, options, passwordStdin, in, out, err);
    // A restore that succeeded but left elements unresolved still reports 2, so the shell sees
    // that not everything was restored.
    return unresolved && code == 0 ? kSomeFailed : code;
}
