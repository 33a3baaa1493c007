/*
 * Replaces the bracketed variables of destination and source paths, keeps rotating counters and
 * their month marks in the settings store, asks for input values and remembers them, and frees
 * space by deleting the oldest rotation folder. fctResolveDestinationVariables scans from the
 * first separator, left to right, and hands each bracket to counterValue, generationalText,
 * inputValueOf or fctDateVariable. Generational text is put back and scanned again; any other
 * inserted value is skipped over. RunState carries the per-run state: subStartVariableRun must
 * come first so that each head advances once per run, and subStartVariableElement before each
 * element resets freeUp and generational. Input answers are shared across the process under
 * inputMutex, and DirReadFiles, sorted by QuickSort, gives the free-up its oldest folder.
 */
#include "engine/VariableDestination.h"

#include "core/AppState.h"
#include "core/Messages.h"
#include "core/PathHelpers.h"
#include "core/Registry.h"
#include "core/Translate.h"
#include "engine/Exclusions.h"
#include "engine/RunState.h"
#include "fs/Destinations.h"

#include <QDir>
#include <QHash>
#include <QLocale>
#include <QMutex>

#include <cerrno>
#include <cstring>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

namespace {

// A counter "[a-x]" has no upper limit.
constexpr long kNoLimit = 648192680;
// Environment values longer than this are cut to this length before they are used.
constexpr qsizetype kMaxEnvironmentValue = 32767;

QString varCountersKey()
{
    return SettingsKeyPath(QStringLiteral("varcounters"));
}
QString monthCountersKey()
{
    return SettingsKeyPath(QStringLiteral("monthcounters"));
}

// Value names compare without case in the settings store; so do the heads
// a run remembers.
QString headKey(const QString& head)
{
    // Case folding makes "/Mnt/B/" and "/mnt/b/" one entry in advancedVariableCounters and
    // generationalMonthsStarted, as they are one value name in the store.
    return head.toCaseFolded();
}

// The leading number of a text, as a user would read it: blanks are
// skipped, a sign is taken, digits up to the first other character; 0 when
// there is none.
long Val(const QString& text)
{
    // Blanks between digits are skipped as well, so " - 1 2x" reads -12. The magnitude is capped
    // at 0x7FFFFFFF before the sign is applied, so long digit strings cannot overflow.
    qsizetype i = 0;
    auto skipBlanks = [&] {
        while (i < text.size() && (text[i] == QLatin1Char(' ') || text[i] == QLatin1Char('\t')))
            ++i;
    };
    skipBlanks();
    bool negative = false;
    if (i < text.size() && (text[i] == QLatin1Char('-') || text[i] == QLatin1Char('+'))) {
        negative = text[i] == QLatin1Char('-');
        ++i;
        skipBlanks();
    }
    long long value = 0;
    for (; i < text.size(); ++i) {
        if (text[i] == QLatin1Char(' ') || text[i] == QLatin1Char('\t'))
            continue;
        if (text[i] < QLatin1Char('0') || text[i] > QLatin1Char('9'))
            break;
        value = value * 10 + (text[i].unicode() - '0');
        if (value > 0x7FFFFFFF)
            value = 0x7FFFFFFF;
    }
    return long(negative ? -value : value);
}

// Paths that begin with "[" (remote, volume label) may use "\" as well.
bool isSeparator(const QString& path, QChar c)
{
    return c == QLatin1Char('/') || (c == QLatin1Char('\\') && path.startsWith(QLatin1Char('[')));
}

// Where the scan for variables begins: after the first separator, so that
// "[remote backup]" and a volume label that was not resolved stay.
qsizetype scanStart(const QString& path)
{
    // Example: "[Label]\Sich\[dd]" starts with "[", so the backslash at index 7 counts and
    // scanning starts there. "/mnt/b/[dd]" gives 0. A path without any separator also gives 0.
    for (qsizetype i = 0; i < path.size(); ++i)
        if (isSeparator(path, path[i]))
            return i;
    return 0;
}

// The destination in front of position pos, cut after its last separator.
QString headOf(const QString& path, qsizetype pos)
{
    // Example: "/mnt/b/Sich[1-3]" with pos 11 cuts at index 6 and gives "/mnt/b/". With no
    // separator before pos, the head is "".
    qsizetype cut = pos - 1;
    while (cut >= 0 && !isSeparator(path, path[cut]))
        --cut;
    QString head = path.left(cut + 1);
    if (path.startsWith(QLatin1Char('[')))
        head.replace(QLatin1Char('\\'), QLatin1Char('/'));
    return head;
}

bool backupAdvances(const RunState& run)
{
    // Other run kinds, and runs whose flag is cleared, read counters but never write them.
    return run.runKind == RunKind::Backup && run.gblnIncrementVariableCounter;
}

// The stored counter; `missing` when there is none, 0 when it is no number.
long storedCounter(const QString& head, long missing)
{
    // Callers pass start - step as missing, so the first advance lands exactly on start.
    RegValue value;
    if (!ReadValue(glngSettingsRoot, varCountersKey(), head, &value))
        return missing;
    if (value.type == REG_DWORD)
        return value.dword;
    if (value.type == REG_SZ || value.type == REG_EXPAND_SZ) {
        bool ok = false;
        // A text value is trimmed before conversion: "12 " gives 12, "abc" gives 0.
        const long number = value.text.trimmed().toLong(&ok);
        return ok ? number : 0;
    }
    return 0;
}

// start[-end][;step][/m]
QString counterValue(const QString& text, const QString& head, RunState& run, const QDateTime& now)
{
    const long start = Val(text);
    long end = 0;
    // The first "-" splits off the end: "1-9;2/m" leaves rest "9;2/m", and Val reads 9.
    const qsizetype dash = text.indexOf(QLatin1Char('-'));
    if (dash >= 0) {
        const QString rest = text.mid(dash + 1);
        const long value = Val(rest);
        // "x" up to a step or the monthly mark: no limit.
        qsizetype endOfWord = rest.size();
        for (QChar mark : {QLatin1Char(';'), QLatin1Char('/')}) {
            const qsizetype at = rest.indexOf(mark);
            if (at >= 0 && at < endOfWord)
                endOfWord = at;
        }
        if (value > 0) {
            end = value;
        } else if (rest.left(endOfWord).trimmed().compare(QLatin1String("x"), Qt::CaseInsensitive) == 0) {
            end = kNoLimit;
            // freeUp is set while parsing, whether or not the counter advances.
            run.freeUp = true;
        }
    }
    long step = 1;
    const qsizetype semicolon = text.indexOf(QLatin1Char(';'));
    // Example: "1-9;2/m" gives Val("2/m") = 2. An empty step such as "[1-3;]" gives 0, so the
    // value never moves.
    if (semicolon >= 0)
        step = Val(text.mid(semicolon + 1));
    const bool monthly = text.contains(QLatin1String("/m"), Qt::CaseInsensitive);

    // Trace for "[1-3]" with nothing stored: value starts at 0, advances to 1 and is written;
    // later runs give 2, then 3, then 4 > 3 wraps to 1. Without an end, end is 0, so every advance
    // gives start.
    long value = storedCounter(head, start - step);
    // The first variable with this head in the run advances; any later one with the same head
    // reads the value already written.
    if (backupAdvances(run) && !run.advancedVariableCounters.contains(headKey(head))) {
        value += step;
        // A value past end wraps to start; with a negative step, a value below start wraps to end:
        // "[1-3;-1]" goes 1, then 0 < 1 gives 3.
        if (value > end)
            value = start;
        if (value < start)
            value = end;
        const int month = now.date().month();
        // The default 0 never equals a month 1..12, so a monthly counter without a month mark
        // restarts at start.
        if (monthly && ReadDword(glngSettingsRoot, monthCountersKey(), head, 0) != month)
            value = start;
        WriteDword(glngSettingsRoot, varCountersKey(), head, value);
        if (monthly)
            WriteDword(glngSettingsRoot, monthCountersKey(), head, month);
        run.advancedVariableCounters.insert(headKey(head));
    }
    return QString::number(value);
}

// The text "[GENERATIONALBACKUP]" stands for; evaluated by the caller.
QString generationalText(const QString& head, RunState& run, const QDateTime& now)
{
    // Marks the current element as generational, whichever branch follows.
    run.generational = true;
    const int month = now.date().month();
    const QString key = headKey(head);
    // The daily branch applies only when the month mark is already the current month and this run
    // did not write it. Once this run resets the month, later elements with the same head still
    // get the monthly text.
    const bool monthStarted = ReadDword(glngSettingsRoot, monthCountersKey(), head, 0) == month
                              && !run.generationalMonthsStarted.contains(key);
    if (monthStarted) {
        // The Friday counter's head is the text in front of it, cut after its last separator. When
        // that equals this head, it reads the 0 written at month start, so its first advance gives
        // 1.
        QString text = QStringLiteral("[w] - [dddd]");
        if (now.date().dayOfWeek() == Qt::Friday)
            text += QLatin1Char(' ') + fctTranslate(QStringLiteral("Nr.")) + QStringLiteral(" [1-5/m]");
        return text;
    }
    // The first run of a month backs up the month that has just ended; all
    // elements of this run with the same head go there too.
    if (backupAdvances(run) && !run.generationalMonthsStarted.contains(key)) {
        // The reset to 0 restarts the Friday counter. The month mark sends later runs in this
        // month to the daily branch.
        WriteDword(glngSettingsRoot, varCountersKey(), head, 0);
        WriteDword(glngSettingsRoot, monthCountersKey(), head, month);
        run.generationalMonthsStarted.insert(key);
    }
    // "[mm-1] - [mmmm-1]" is evaluated as the previous month's number and name; a run in March
    // gives "02" and the translated "Februar".
    return fctTranslate(QStringLiteral("Monatssicherungen")) + QStringLiteral("/[mm-1] - [mmmm-1]");
}

// German names, shown in the program's language.
const char* const kWeekdays[] = {QV_TEXT("Montag"),  QV_TEXT("Dienstag"), QV_TEXT("Mittwoch"), QV_TEXT("Donnerstag"),
                                 QV_TEXT("Freitag"), QV_TEXT("Samstag"),  QV_TEXT("Sonntag")};
const char* const kWeekdaysShort[] = {QV_TEXT("Mo"), QV_TEXT("Di"), QV_TEXT("Mi"), QV_TEXT("Do"),
                                      QV_TEXT("Fr"), QV_TEXT("Sa"), QV_TEXT("So")};
const char* const kMonths[] = {QV_TEXT("Januar"),    QV_TEXT("Februar"), QV_TEXT("März"),     QV_TEXT("April"),
                               QV_TEXT("Mai"),       QV_TEXT("Juni"),    QV_TEXT("Juli"),     QV_TEXT("August"),
                               QV_TEXT("September"), QV_TEXT("Oktober"), QV_TEXT("November"), QV_TEXT("Dezember")};
const char* const kMonthsShort[] = {QV_TEXT("Jan"), QV_TEXT("Feb"), QV_TEXT("Mär"), QV_TEXT("Apr"),
                                    QV_TEXT("Mai"), QV_TEXT("Jun"), QV_TEXT("Jul"), QV_TEXT("Aug"),
                                    QV_TEXT("Sep"), QV_TEXT("Okt"), QV_TEXT("Nov"), QV_TEXT("Dez")};

QString name(const char* const* table, int index)
{
    // Indexes are 0-based: callers pass dayOfWeek - 1 or month - 1.
    return fctTranslate(QString::fromUtf8(table[index]));
}

QString twoDigits(int value)
{
    return QStringLiteral("%1").arg(value, 2, 10, QLatin1Char('0'));
}

// The weekday number, 1 for the locale's first day of the week.
int weekdayNumber(const QDate& date)
{
    // With Monday first, Sunday (7) gives (7 - 1 + 7) % 7 + 1 = 7. With Sunday first, Monday gives
    // (1 - 7 + 7) % 7 + 1 = 2.
    const int first = int(QLocale().firstDayOfWeek());
    return (date.dayOfWeek() - first + 7) % 7 + 1;
}

// One token of a date pattern: the letter (lower case) and its count.
QString formatToken(QChar letter, int count, const QDateTime& when)
{
    const QDate date = when.date();
    const QTime time = when.time();
    switch (letter.unicode()) {
    case 'd':
        if (count == 1)
            return QString::number(date.day());
        if (count == 2)
            return twoDigits(date.day());
        // Three letters give the short name and four the long one; tokenLength never passes more
        // than 4.
        return name(count == 3 ? kWeekdaysShort : kWeekdays, date.dayOfWeek() - 1);
    case 'm':
        if (count == 1)
            return QString::number(date.month());
        if (count == 2)
            return twoDigits(date.month());
        return name(count == 3 ? kMonthsShort : kMonths, date.month() - 1);
    case 'y':
        // A single y is the day of the year, not the year.
        if (count == 1)
            return QString::number(date.dayOfYear());
        if (count == 2)
            return twoDigits(date.year() % 100);
        return QString::number(date.year());
    case 'w':
        // w is the weekday number; ww is the ISO week number.
        return QString::number(count == 1 ? weekdayNumber(date) : date.weekNumber());
    case 'q':
        // Example: month 11 gives 10 / 3 + 1 = 4.
        return QString::number((date.month() - 1) / 3 + 1);
    case 'h':
        return count == 1 ? QString::number(time.hour()) : twoDigits(time.hour());
    case 'n':
        return count == 1 ? QString::number(time.minute()) : twoDigits(time.minute());
    case 's':
        return count == 1 ? QString::number(time.second()) : twoDigits(time.second());
    default:
        return {};
    }
}

// The longest token of `run` letters that the letter has.
int tokenLength(QChar letter, int run)
{
    // Longer runs are split greedily: "yyy" becomes yy then y (two-digit year followed by day of
    // year), and "ddddd" becomes dddd then d.
    switch (letter.unicode()) {
    case 'd':
    case 'm':
        return qMin(run, 4);
    case 'y':
        return run >= 4 ? 4 : run >= 2 ? 2 : 1;
    case 'w':
    case 'h':
    case 'n':
    case 's':
        return qMin(run, 2);
    default:
        return 1;
    }
}

bool isPatternLetter(QChar letter)
{
    // Only lower case is checked; callers lower the letter first.
    return QStringView(u"dmywqhns").contains(letter);
}

// Process-wide answers of input boxes.
QMutex inputMutex;
QHash<QString, QString>& inputAnswers()
{
    // Lives for the whole process; every access holds inputMutex.
    static QHash<QString, QString> answers;
    return answers;
}

}  // namespace

void subStartVariableRun(RunState& run)
{
    // Clearing both sets lets every head advance, and start a month, once more in the new run.
    run.gblnIncrementVariableCounter = true;
    run.advancedVariableCounters.clear();
    run.generationalMonthsStarted.clear();
}

void subStartVariableElement(RunState& run)
{
    run.freeUp = false;
    run.generational = false;
}

QString fctFormatVariableDate(const QString& pattern, const QDateTime& when)
{
    QString out;
    qsizetype i = 0;
    while (i < pattern.size()) {
        // Letters match in any case, so "YYYY" equals "yyyy". Every other character, including
        // digits and "-", is copied as it is.
        const QChar letter = pattern[i].toLower();
        if (!isPatternLetter(letter)) {
            out += pattern[i++];
            continue;
        }
        int run = 0;
        // Counts the run of one letter, so "mmdd" is split into "mm" and "dd".
        while (i + run < pattern.size() && pattern[i + run].toLower() == letter)
            ++run;
        while (run > 0) {
            const int length = tokenLength(letter, run);
            out += formatToken(letter, length, when);
            run -= length;
            i += length;
        }
    }
    return out;
}

QString fctDateVariable(const QString& text, const QDateTime& now)
{
    // Only the first "-1" counts. When it is absent, or sits at position 0, the whole text is
    // formatted. Anything after it is dropped.
    const qsizetype minusOne = text.indexOf(QLatin1String("-1"));
    if (minusOne <= 0)
        return fctFormatVariableDate(text, now);
    const QString pattern = text.left(minusOne);
    QDateTime earlier;
    // The pattern's last letter picks the unit: "mmmm-1" uses the month before. w and y step back
    // only one day.
    switch (pattern.back().toLower().unicode()) {
    case 'm': earlier = now.addMonths(-1); break;
    case 'q': earlier = now.addMonths(-3); break;
    case 'd':
    case 'w':
    case 'y': earlier = now.addDays(-1); break;
    case 'h': earlier = now.addSecs(-3600); break;
    case 'n': earlier = now.addSecs(-60); break;
    case 's': earlier = now.addSecs(-1); break;
    // Any other last letter returns the pattern text unformatted.
    default: return pattern;
    }
    return fctFormatVariableDate(pattern, earlier);
}

namespace {

// The value of an input variable; false when there is none and nobody can
// be asked (an unattended run).
bool inputVariableValue(const QString& name, QString* result)
{
    const QByteArray envName = name.toLocal8Bit();
    // A name the environment cannot hold skips the environment lookup and the store, but still
    // uses the cache and the dialog.
    const bool storable = !envName.isEmpty() && !envName.contains('=') && !envName.contains('\0');
    if (storable) {
        QString value = qEnvironmentVariable(envName.constData());
        // The value is cut at the first NUL, then to kMaxEnvironmentValue.
        const qsizetype nul = value.indexOf(QChar(0));
        if (nul >= 0)
            value.truncate(nul);
        value.truncate(kMaxEnvironmentValue);
        // An empty environment value counts as unset and falls through to the cache.
        if (!value.isEmpty()) {
            *result = value;
            return true;
        }
    }
    {
        QMutexLocker lock(&inputMutex);
        const auto known = inputAnswers().constFind(name);
        if (known != inputAnswers().constEnd()) {
            *result = known.value();
            return true;
        }
    }
    // No dialog in unattended runs; false lets inputValueOf record the variable as missing.
    if (gblnUnattended) {
        result->clear();
        return false;
    }
    // The dialog runs without holding the mutex so that other threads can still read answers,
    // which means two threads may ask at the same time.
    const QString answer = CurrentInteraction().inputBox(
        fctTranslate(QStringLiteral("Geben Sie einen Wert ein für %1"), {name}),
        fctTranslate(QStringLiteral("%Productname%")), {});
    QMutexLocker lock(&inputMutex);
    // Checks again after the dialog: the first stored answer wins, and a later one is discarded.
    const auto known = inputAnswers().constFind(name);
    if (known != inputAnswers().constEnd()) {
        *result = known.value();  // asked meanwhile on another thread
        return true;
    }
    // Even an empty answer is kept. An empty environment value is ignored on the next lookup, so
    // the cache is what finds it.
    inputAnswers().insert(name, answer);
    if (storable)
        qputenv(envName.constData(), answer.toLocal8Bit());
    *result = answer;
    return true;
}

// The value of the input variable named after "input" in text (the bracket's
// content); a variable without a value is noted in *missing (the first one).
QString inputValueOf(const QString& text, QString* missing)
{
    // mid(6) drops "input" and the one character after it: "input:Kunde" gives "Kunde".
    const QString name = text.mid(6);
    QString value;
    if (!inputVariableValue(name, &value) && missing && missing->isEmpty())
        *missing = QLatin1Char('[') + text + QLatin1Char(']');
    return value;
}

}  // namespace

QString fctInputVariableValue(const QString& name)
{
    QString value;
    // The success flag is dropped; a variable without a value yields "".
    inputVariableValue(name, &value);
    return value;
}

QString fctResolveSourceVariables(const QString& p_sSource, QString* missingInput)
{
    QString source = p_sSource;
    // Unlike destinations, a source is scanned from its first character.
    qsizetype open = source.indexOf(QLatin1Char('['));
    while (open >= 0) {
        const qsizetype close = source.indexOf(QLatin1Char(']'), open + 1);
        if (close < 0)
            break;
        const QString text = source.mid(open + 1, close - open - 1);
        // Non-input brackets are stepped over whole. An inserted value is skipped too, so an
        // answer such as "[x]" stays literal.
        qsizetype next = close + 1;
        if (text.startsWith(QLatin1String("input"), Qt::CaseInsensitive)) {
            const QString value = inputValueOf(text, missingInput);
            source.replace(open, close - open + 1, value);
            next = open + value.size();
        }
        open = source.indexOf(QLatin1Char('['), next);
    }
    return source;
}

QString fctResolveDestinationVariables(const QString& p_sDestination, RunState& run, const QDateTime& now,
                                       QString* missingInput)
{
    QString dest = p_sDestination;
    qsizetype open = dest.indexOf(QLatin1Char('['), scanStart(dest));
    while (open >= 0) {
        const qsizetype close = dest.indexOf(QLatin1Char(']'), open + 1);
        if (close < 0)
            break;
        QString text = dest.mid(open + 1, close - open - 1);
        // Example: "1-3 freeup" becomes "1-3". A bracket holding only "freeup" has no blank, so it
        // is not matched.
        if (text.contains(QLatin1String(" freeup"), Qt::CaseInsensitive)
            || text.contains(QLatin1String("freeup "), Qt::CaseInsensitive)) {
            run.freeUp = true;
            text.remove(QLatin1String(" freeup"), Qt::CaseInsensitive);
            text.remove(QLatin1String("freeup "), Qt::CaseInsensitive);
        }
        if (text.compare(QLatin1String("remote backup"), Qt::CaseInsensitive) == 0) {
            open = dest.indexOf(QLatin1Char('['), close + 1);
            continue;
        }
        // The head is cut from dest as already resolved, so in "/b/[yyyy]/[1-3]" each year value
        // gets its own counter.
        const QString head = headOf(dest, open);
        if (text.compare(QLatin1String("GENERATIONALBACKUP"), Qt::CaseInsensitive) == 0) {
            // The rotation text is evaluated in its turn.
            dest.replace(open, close - open + 1, generationalText(head, run, now));
            // Scanning restarts at open, so the inserted rotation text is evaluated; its variables
            // share this head unless it contains a separator.
            open = dest.indexOf(QLatin1Char('['), open);
            continue;
        }
        QString value;
        // A leading positive number makes a counter. "[0-3]" falls through to the date branch,
        // which copies it unchanged.
        if (Val(text) > 0)
            value = counterValue(text, head, run, now);
        else if (text.startsWith(QLatin1String("input"), Qt::CaseInsensitive))
            value = inputValueOf(text, missingInput);
        else
            value = fctDateVariable(text, now);
        dest.replace(open, close - open + 1, value);
        open = dest.indexOf(QLatin1Char('['), open + value.size());
    }
    return dest;
}

bool fctOptionFreeUpDeleteDirectories(RunState& run)
{
    // Uses the destination as written, with variables, so the whole rotation can be matched.
    QString path = run.msCurrentDestPathO;
    if (!path.startsWith(QLatin1Char('/')))
        return false;  // remote and unresolved destinations have no local folders to free
    // Trailing slashes are removed so that the last folder stays a name.
    while (path.size() > 1 && path.endsWith(QLatin1Char('/')))
        path.chop(1);

    // Every variable becomes "*"; the path ends with the first folder that has one.
    qsizetype open = path.indexOf(QLatin1Char('['), scanStart(path));
    while (open >= 0) {
        const qsizetype close = path.indexOf(QLatin1Char(']'), open + 1);
        if (close < 0)
            break;
        path.replace(open, close - open + 1, QStringLiteral("*"));
        open = path.indexOf(QLatin1Char('['), open + 1);
    }
    // Takes the first "*", so a literal "*" in the path also marks the rotation folder.
    const qsizetype star = path.indexOf(QLatin1Char('*'));
    if (star < 0)
        return false;
    const qsizetype slash = path.indexOf(QLatin1Char('/'), star);
    if (slash >= 0)
        path.truncate(slash);
    // parent is listed, and like is the wildcard that names of the rotation must match.
    const QString parent = FolderOf(path);
    const QString like = FileNameOf(path);
    if (parent.isEmpty())
        return false;

    // cleanPath on both sides makes "a//b/" and "a/b" compare equal.
    const QString current = QDir::cleanPath(run.msCurrentDestPath);
    const QStringList oldestFirst = DirReadFiles(parent, like, &run.cancelRequested);
    for (const QString& name : oldestFirst) {
        const QString candidate = QDir::cleanPath(parent + QLatin1Char('/') + name);
        // Never the folder being written, nor one that holds it.
        if (current == candidate || current.startsWith(candidate + QLatin1Char('/')))
            continue;
        if (run.observer)
            run.observer->status(fctTranslate(QStringLiteral("Lösche Verzeichnis auf dem Zieldatenträger: %1"), {name}));
        // Only the first eligible folder in oldest-first order is tried. Its deletion result is
        // returned, and a failure does not move on to the next folder.
        return RemoveDirectoryTree(candidate, true, &run.cancelRequested);
    }
    return false;
}

QString fctPathRemoveVariabledDirectory(const QString& p_sPath, bool& p_blnRetChanged)
{
    p_blnRetChanged = false;
    const qsizetype open = p_sPath.indexOf(QLatin1Char('['));
    if (open < 0 || p_sPath.mid(open).startsWith(QLatin1String("[remote backup]"), Qt::CaseInsensitive)
        || p_sPath.indexOf(QLatin1Char(']'), open + 1) < 0)
        return p_sPath;
    qsizetype cut = open - 1;
    while (cut >= 0 && !isSeparator(p_sPath, p_sPath[cut]))
        --cut;
    if (cut < 0)
        return p_sPath;
    p_blnRetChanged = true;
    // The trailing separator is kept: "/mnt/b/Sich[1-3]/x" gives "/mnt/b/".
    return p_sPath.left(cut + 1);
}

void QuickSort(QStringList& vSort, qsizetype lngStart, qsizetype lngEnd)
{
    // Recursion on the smaller part, loop on the larger: the depth stays
    // logarithmic whatever the order of the input.
    while (lngStart < lngEnd) {
        // Computing the middle this way cannot overflow.
        const QString pivot = vSort[lngStart + (lngEnd - lngStart) / 2];
        qsizetype low = lngStart, high = lngEnd;
        // Both scans stop at elements equal to the pivot, and the pivot lies in the range, so
        // neither scan can run past its end.
        while (low <= high) {
            while (QString::compare(vSort[low], pivot, Qt::CaseSensitive) < 0)
                ++low;
            while (QString::compare(vSort[high], pivot, Qt::CaseSensitive) > 0)
                --high;
            if (low <= high) {
                vSort.swapItemsAt(low, high);
                ++low;
                --high;
            }
        }
        // Recursing on the smaller side and looping on the larger keeps the stack depth
        // logarithmic.
        if (high - lngStart < lngEnd - low) {
            QuickSort(vSort, lngStart, high);
            lngStart = low;
        } else {
            QuickSort(vSort, low, lngEnd);
            lngEnd = high;
        }
    }
}

QStringList DirReadFiles(const QString& sDirectory, const QString& p_sLike,
                         const std::atomic<bool>* cancelRequested)
{
    QStringList texts;
    const WildcardPattern like(p_sLike);
    const QByteArray path = QFile::encodeName(AddBackslash(sDirectory));
    DIR* dir = ::opendir(path.constData());
    if (!dir) {
        const int error = errno;
        // A missing folder gives an empty list without a message; other errors show the message
        // and also return empty.
        if (error != ENOENT)
            fctShowMessage(QStringLiteral("DirReadFiles: %1\r\n%2. (%3) Position: 1")
                               .arg(sDirectory, QString::fromLocal8Bit(std::strerror(error)))
                               .arg(error));
        return {};
    }
    // fstatat relative to the open directory avoids building a full path for each entry.
    const int dirFd = ::dirfd(dir);
    while (dirent* entry = ::readdir(dir)) {
        if (cancelRequested && cancelRequested->load())
            break;
        const char* name = entry->d_name;
        if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0)
            continue;
        struct stat st {};
        // AT_SYMLINK_NOFOLLOW makes a link to a folder count as a non-folder, so links are
        // skipped, as are entries whose stat fails.
        if (::fstatat(dirFd, name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode))
            continue;
        const QString folderName = QFile::decodeName(name);
        if (!like.matches(folderName))
            continue;
        // UTC keeps the order right across daylight-saving changes.
        const QString stamp = QDateTime::fromSecsSinceEpoch(st.st_mtim.tv_sec, Qt::UTC)
                                  .toString(QStringLiteral("yyyyMMdd HHmmss"));
        texts << stamp + folderName;
    }
    ::closedir(dir);
    QuickSort(texts, 0, texts.size() - 1);
    for (QString& text : texts)
        text = text.mid(15);
    return texts;
}
