/*
 * Decides on each timer tick which automatic backup rules in the shared AutoBackupTable()
 * recordset are due, and passes them to the environment's run callback. tick() polls a change
 * stamp every 12 seconds and reloads rules that another process edited. It then walks every active
 * rule and dispatches it by mode, collecting late time rules for catch-up. Each start's
 * bookkeeping is written to the table and saved at once, merging with a file that changed
 * meanwhile. The table's current row is shared state: helpers position it with FindAutoBackupRule
 * and rewind it with MoveFirst. Medium mounts and session end come in through volumeMounted and
 * querySessionEnd; tick() drives sessionEndProcedure while a log-off is pending.
 */
#include "scheduler/Scheduler.h"

#include "core/AppState.h"
#include "core/Messages.h"
#include "core/QvError.h"
#include "core/Translate.h"
#include "scheduler/AutoBackupTable.h"
#include "storage/ProgramTables.h"

#include <QFileInfo>
#include <QHash>

#include <cstdio>

namespace {

const QString kId = QStringLiteral("Id");
const QString kFile = QStringLiteral("File");
const QString kModus = QStringLiteral("Modus");
const QString kUhrzeit = QStringLiteral("Uhrzeit");
const QString kWochentag = QStringLiteral("Wochentag");
const QString kWhileWorking = QStringLiteral("bWhileWorking");
const QString kMinuten = QStringLiteral("Minuten");
const QString kLastStarted = QStringLiteral("LastStartedAt");
const QString kDay = QStringLiteral("iOption1");
const QString kDrive = QStringLiteral("sOption1");
const QString kExecutionDay = QStringLiteral("dExecutionDay");
const QString kCatchUpDay = QStringLiteral("dNachholenDay");
const QString kDriveName = QStringLiteral("DriveName");
const QString kAdjustPath = QStringLiteral("AdjustPath");
const QString kCatchUp = QStringLiteral("Nachholen");
const QString kChanged = QStringLiteral("bChanged");
const QString kActive = QStringLiteral("bActive");
const QString kConnection = QStringLiteral("bLastConnectionActive");
const QString kWeekdays = QStringLiteral("sWeekdays");

// The zero date: a saved but never set date column reads back as it.
const QDate kZeroDate(1899, 12, 30);

// A date column's value; a null QDateTime for the zero date and for
// anything that is not a date.
QDateTime dateField(const cRecordset& table, const QString& column)
{
    // Accepts a date-time, a date, a number read as an OLE date through FromOleDate, or an ISO
    // date string.
    const QVariant v = table.Fields(column);
    QDateTime d;
    if (v.typeId() == QMetaType::QDateTime)
        d = v.toDateTime();
    else if (v.typeId() == QMetaType::QDate)
        d = v.toDate().startOfDay();
    else if (v.canConvert<double>() && v.typeId() != QMetaType::QString)
        d = FromOleDate(v.toDouble());
    else if (v.typeId() == QMetaType::QString)
        d = QDateTime::fromString(v.toString(), Qt::ISODate);
    // Only midnight of the zero date means "unset"; the zero date with any other time stays valid.
    if (!d.date().isValid() || (d.date() == kZeroDate && d.time() == QTime(0, 0)))
        return {};
    return d;
}

bool boolField(const cRecordset& table, const QString& column)
{
    const QVariant v = table.Fields(column);
    // A string is true for "True" in any case or for non-zero integer text; "False", "0" and other
    // text are false.
    if (v.typeId() == QMetaType::QString)
        return v.toString().compare(QStringLiteral("True"), Qt::CaseInsensitive) == 0 || v.toString().toInt() != 0;
    return v.toBool();
}

int intField(const cRecordset& table, const QString& column)
{
    return table.Fields(column).toInt();
}

// Seconds since midnight of a wall-clock time, and the minute as
// hour * 60 + minute.
int minuteOf(const QTime& t)
{
    // Returns the minute of the day, for example 08:30 -> 510.
    return t.hour() * 60 + t.minute();
}

bool sameDay(const QDateTime& a, const QDateTime& b)
{
    return a.isValid() && b.isValid() && a.date() == b.date();
}

// The present time rounded down to the minute (wall clock), for "more than
// n seconds since the last start": the tick lands somewhere in the second,
// and a rule started at 08:00:00.9 yesterday is not overdue at 08:00:01 today.
qint64 wallMinutesBetween(const QDateTime& from, const QDate& toDate, int toMinute)
{
    // Both ends become Julian day * 1440 + minute of day, so seconds are dropped on both sides;
    // from 08:00:40 yesterday to 08:00 today gives 1440.
    const qint64 a = from.date().toJulianDay() * 1440 + minuteOf(from.time());
    return toDate.toJulianDay() * 1440 + toMinute - a;
}

qint64 wallMinutesBetween(const QDateTime& from, const QDateTime& to)
{
    return wallMinutesBetween(from, to.date(), minuteOf(to.time()));
}

// The rule's time of day, "08:00" or "8:00:00"; invalid when unreadable.
QTime ruleTime(const cRecordset& table)
{
    const QString text = table.Fields(kUhrzeit).toString().trimmed();
    // Formats are tried in order and the first valid parse wins; "8:00" fails "hh:mm" and succeeds
    // with "h:mm".
    for (const char* format : {"hh:mm", "h:mm", "hh:mm:ss", "h:mm:ss"}) {
        const QTime t = QTime::fromString(text, QString::fromLatin1(format));
        if (t.isValid())
            return t;
    }
    return {};
}

QList<qint32> ruleIds(cRecordset& table)
{
    // Ids are collected up front because callers move the table's row with FindAutoBackupRule
    // while they handle each rule.
    QList<qint32> ids;
    cRecordset rows = table.Clone();
    for (rows.MoveFirst(); !rows.Eof(); rows.MoveNext())
        ids << rows.Fields(kId).toInt();
    return ids;
}

void report(const QString& text)
{
    fctShowMessage(text, Msg::OKOnly | Msg::Critical);
}

}  // namespace

qint64 WallSecondsBetween(const QDateTime& from, const QDateTime& to)
{
    // Wall-clock difference in whole seconds, ignoring UTC offsets: across the change to summer
    // time, 01:59:00 to 03:00:00 gives 3660, not 60.
    const qint64 a = from.date().toJulianDay() * 86400 + from.time().msecsSinceStartOfDay() / 1000;
    const qint64 b = to.date().toJulianDay() * 86400 + to.time().msecsSinceStartOfDay() / 1000;
    return b - a;
}

AutoBackupScheduler::AutoBackupScheduler(SchedulerEnvironment env) : env_(std::move(env))
{
    if (!env_.now)
        env_.now = [] { return QDateTime::currentDateTime(); };
    // Noting the file state here lets the first saveRuleState tell whether another process has
    // saved since.
    noteFileState();
}

void AutoBackupScheduler::noteFileState()
{
    const QFileInfo info(gsAutoBackupFile);
    fileModified_ = info.exists() ? info.lastModified() : QDateTime();
    fileSize_ = info.exists() ? info.size() : -1;
}

void AutoBackupScheduler::checkStamp(const QDateTime& now)
{
    // The first tick only records the current stamp, without reloading, and schedules the first
    // poll 12 seconds later.
    if (firstTick_) {
        nextStampPoll_ = now.addSecs(12);
        lastStamp_ = AutoBackupChangeStamp();
        return;
    }
    // A clock set back by the user would hold the poll off until the clock
    // catches up again.
    if (WallSecondsBetween(now, nextStampPoll_) > 12)
        nextStampPoll_ = now.addSecs(12);
    // The poll runs only once the scheduled time has been reached.
    if (WallSecondsBetween(nextStampPoll_, now) < 0)
        return;
    const QString stamp = AutoBackupChangeStamp();
    if (stamp != lastStamp_) {
        subReloadAutoBackups();
        lastStamp_ = stamp;
    }
    nextStampPoll_ = now.addSecs(12);
}

void AutoBackupScheduler::tick()
{
    const QDateTime now = env_.now();
    try {
        checkStamp(now);
        // Cleared only after checkStamp succeeded, so a QvError thrown on the first tick leaves
        // the first-tick handling for the next one.
        firstTick_ = false;

        // While a log-off is pending, no rule is checked; each tick advances the session-end
        // procedure instead.
        if (logoffPending_) {
            sessionEndProcedure();
            previousTick_ = now;
            return;
        }

        cRecordset& table = AutoBackupTable();
        QList<qint32> overdue;
        for (const qint32 id : ruleIds(table)) {
            // FindAutoBackupRule positions the table on the rule; missing and inactive rules are
            // skipped.
            if (!FindAutoBackupRule(table, id) || !boolField(table, kActive))
                continue;
            // A start noted in the future (the clock was set back) counts
            // from now on; else interval and catch-up rules would wait until
            // the clock reaches it again.
            const QDateTime last = dateField(table, kLastStarted);
            // The 60-second margin ignores small differences; with a last start at 10:02:00 and
            // now 10:00:30 the gap is 90 > 60, so the start is reset to now.
            if (last.isValid() && WallSecondsBetween(now, last) > 60)
                table.SetField(kLastStarted, now);
            const int kind = intField(table, kModus);
            switch (kind) {
            case AutoBackupKind::Daily:
            case AutoBackupKind::Weekly:
            case AutoBackupKind::Monthly:
                timeRule(id, kind, now, overdue);
                break;
            case AutoBackupKind::Interval:
                intervalRule(id, now);
                break;
            case AutoBackupKind::Idle:
                idleRule(id, now);
                break;
            case AutoBackupKind::LocalNetwork:
            case AutoBackupKind::Internet:
                connectionRule(id, kind);
                break;
            default:
                break;  // 2, 6 and 8 are started elsewhere
            }
            if (env_.processEvents)
                env_.processEvents();
        }
        // Rewinds the shared table after the rules have moved its row.
        table.MoveFirst();
        previousTick_ = now;

        if (!overdue.isEmpty()) {
            // In service mode, or with no catch-up callback, overdue rules start at once;
            // otherwise the callback receives them.
            if (gblnServiceMode || !env_.catchUp)
                runRules(overdue);
            else
                env_.catchUp(overdue);
        }
    } catch (const QvError& e) {
        // previousTick_ advances on error too, so the summer-time check below always compares
        // against the last tick.
        previousTick_ = now;
        if (e.number() == QvErr::ItemNotFound)
            fctShowMessage(fctTranslate(QStringLiteral("Die Autobackup-Definition ist von einer älteren Version. Das "
                                                       "Backup %1 kann nicht durchgeführt werden. Die Datei %2 sollte "
                                                       "erneuert werden."),
                                        {gsTaskPath, gsAutoBackupFile}),
                           Msg::OKOnly | Msg::Critical);
        else
            report(e.description());
    }
}

void AutoBackupScheduler::timeRule(qint32 id, int kind, const QDateTime& now, QList<qint32>& overdue)
{
    cRecordset& table = AutoBackupTable();
    // A rule never started gets now as its first start, so catch-up counts from today instead of
    // from the zero date.
    QDateTime last = dateField(table, kLastStarted);
    if (!last.isValid()) {
        table.SetField(kLastStarted, now);
        last = now;
    }
    const QTime at = ruleTime(table);
    // A rule whose time cannot be read never runs.
    if (!at.isValid())
        return;

    // The minute matches; or the change to summer time skipped the rule's
    // minute between the previous tick and this one (a rule at 02:30 on the
    // night the clock jumps from 02:00 to 03:00 runs at 03:00, once).
    bool minute = minuteOf(now.time()) == minuteOf(at);
    // For example: previous tick 01:59 at +1h, now 03:00 at +2h, rule at 02:30; 119 < 150 <= 180,
    // so the rule counts as due.
    if (!minute && sameDay(previousTick_, now) && previousTick_.offsetFromUtc() < now.offsetFromUtc()
        && minuteOf(previousTick_.time()) < minuteOf(at) && minuteOf(at) <= minuteOf(now.time()))
        minute = true;

    const int weekday = now.date().dayOfWeek();
    bool due = false;
    if (kind == AutoBackupKind::Daily) {
        due = minute;
    } else if (kind == AutoBackupKind::Weekly) {
        const int day = intField(table, kWochentag);
        // Wochentag 1 to 7 follows Qt's dayOfWeek (Monday = 1); other values use sWeekdays as a
        // digit list, so "135" runs on Monday, Wednesday and Friday.
        if (day >= 1 && day <= 7)
            due = weekday == day && minute;
        else
            due = table.Fields(kWeekdays).toString().contains(QChar(u'0' + weekday)) && minute;
    } else {
        // A day number the month lacks, such as 31 in April, never matches that month.
        due = now.date().day() == intField(table, kDay) && minute;
    }

    bool late = false;
    // Catch-up is considered at most once a day: a catch-up day of today blocks it.
    if (boolField(table, kCatchUp) && !sameDay(dateField(table, kCatchUpDay), now)) {
        // Counted to the rule's own minute when it is due: a minute skipped
        // by the change to summer time runs a little later, not late.
        const qint64 sinceLast = wallMinutesBetween(last, now.date(), due ? minuteOf(at) : minuteOf(now.time())) * 60;
        if (kind == AutoBackupKind::Daily) {
            // A daily rule also counts as late whenever now is at or past its time outside its
            // minute; the execution-day check below stops this once it has run today.
            late = (now.time().msecsSinceStartOfDay() / 1000 >= at.msecsSinceStartOfDay() / 1000 && !minute)
                   || sinceLast > 86400;
        } else if (kind == AutoBackupKind::Weekly) {
            late = sinceLast > 604800;
        } else {
            const QDate previousMonth = now.date().addMonths(-1);
            // The monthly limit is the longer of the previous month's length and today's day
            // number; on 15 March in a common year, max(28, 15) = 28 days.
            const qint64 days = qMax(previousMonth.daysInMonth(), now.date().day());
            late = sinceLast > days * 86400;
        }
    }
    // A run already made today blocks both due and late starts, so a minute reached by two ticks
    // starts the rule once.
    if ((!due && !late) || sameDay(dateField(table, kExecutionDay), now))
        return;

    table.SetField(kLastStarted, now);
    // A catch-up sets only the catch-up day, so a due run can still follow on the same day.
    if (due)
        table.SetField(kExecutionDay, now);
    else
        table.SetField(kCatchUpDay, now);
    // In service mode a late rule starts at once instead of being collected.
    if (late && !gblnServiceMode)
        overdue << id;
    else
        start(id);
    saveRuleState(id);
}

void AutoBackupScheduler::intervalRule(qint32 id, const QDateTime& now)
{
    cRecordset& table = AutoBackupTable();
    const QDateTime last = dateField(table, kLastStarted);
    // Kept waiting until Minuten minutes have passed; with 30 and a last start at 09:00, the rule
    // starts at the first tick after 09:30.
    if (last.isValid() && last.addSecs(qint64(intField(table, kMinuten)) * 60) >= now)
        return;
    table.SetField(kLastStarted, now);
    // A rule with no recorded start only notes now, so its first run comes one interval later.
    if (last.isValid())
        start(id);
}

void AutoBackupScheduler::idleRule(qint32 id, const QDateTime& now)
{
    // The first idle rule starts the idle watch and waits; idle rules are checked from the next
    // tick on.
    if (!idleWatchStarted_) {
        idleWatchStarted_ = true;
        if (env_.startIdleWatch)
            env_.startIdleWatch();
        return;
    }
    cRecordset& table = AutoBackupTable();
    const qint64 minutes = intField(table, kMinuten);
    const qint64 idle = env_.idleMilliseconds ? env_.idleMilliseconds() : -1;
    // Unknown idle time (-1) never starts a rule; idle time must exceed Minuten minutes, and a
    // rule still running is skipped until runFinished removes it.
    if (idle < 0 || idle <= 60000 * minutes || working_.contains(id))
        return;
    const QDateTime last = dateField(table, kLastStarted);
    // At least Minuten minutes must also have passed since the last start or the last end.
    if (last.isValid() && wallMinutesBetween(last, now) < minutes)
        return;
    working_.insert(id);
    table.SetField(kWhileWorking, true);
    table.SetField(kLastStarted, now);
    start(id);
}

void AutoBackupScheduler::connectionRule(qint32 id, int kind)
{
    cRecordset& table = AutoBackupTable();
    const bool alive = env_.networkAlive && env_.networkAlive();
    // A noted connection starts nothing until it drops, so each new appearance of the network
    // starts the rule once.
    if (boolField(table, kConnection)) {
        if (!alive)
            table.SetField(kConnection, false);  // the web check never clears it
        return;
    }
    if (!alive)
        return;
    // An Internet rule also needs the web check; when it fails, nothing is noted and the next tick
    // tries again.
    if (kind == AutoBackupKind::Internet && !(env_.webReachable && env_.webReachable()))
        return;
    // Noted before the task is handed over: the run goes on while the ticks
    // continue, and a connection counts once.
    table.SetField(kConnection, true);
    start(id);
}

void AutoBackupScheduler::start(qint32 id, const QString& retargetTo)
{
    cRecordset& table = AutoBackupTable();
    AutoBackupStart s;
    s.id = id;
    // Reads the task file from the current row, so the caller must have positioned the table on
    // the rule.
    s.file = table.Fields(kFile).toString();
    s.retargetTo = retargetTo;
    if (env_.run)
        env_.run(s);
}

void AutoBackupScheduler::runRules(const QList<qint32>& ids)
{
    cRecordset& table = AutoBackupTable();
    for (const qint32 id : ids)
        if (FindAutoBackupRule(table, id))
            start(id);
    table.MoveFirst();
}

void AutoBackupScheduler::runFinished(const AutoBackupStart& s)
{
    // Only idle and medium runs are registered in working_; for them the flag is cleared and the
    // last start becomes the end time, so idle waits count from the run's end.
    if (!working_.remove(s.id))
        return;
    cRecordset& table = AutoBackupTable();
    if (FindAutoBackupRule(table, s.id)) {
        table.SetField(kWhileWorking, false);
        table.SetField(kLastStarted, env_.now());
    }
    table.MoveFirst();
}

void AutoBackupScheduler::saveRuleState(qint32 id)
{
    cRecordset& table = AutoBackupTable();
    // These values are read before a possible reload replaces the row, then written back into the
    // reloaded row.
    const QVariant last = table.Fields(kLastStarted);
    const QVariant execution = table.Fields(kExecutionDay);
    const QVariant catchUp = table.Fields(kCatchUpDay);
    const QFileInfo info(gsAutoBackupFile);
    // A changed size or modification time against the last noted state means another process has
    // saved the file.
    if (info.exists() && (info.lastModified() != fileModified_ || info.size() != fileSize_)) {
        // Another process saved rules since this one read them.
        if (!subReloadAutoBackups() || !FindAutoBackupRule(table, id)) {
            table.MoveFirst();
            return;
        }
        table.SetField(kLastStarted, last);
        table.SetField(kExecutionDay, execution);
        table.SetField(kCatchUpDay, catchUp);
    }
    try {
        table.SaveFile(gsAutoBackupFile, QString::fromLatin1(kTableFileId), kAutoBackupFileVersion);
        noteFileState();
    } catch (const QvError& e) {
        // The start is kept in memory; a later start saves it again.
        std::fprintf(stderr, "tessaryn: %s\n", qPrintable(e.description()));
    }
    // Leaves the table positioned on the rule again after the save.
    FindAutoBackupRule(table, id);
}

bool AutoBackupScheduler::subReloadAutoBackups()
{
    cRecordset& table = AutoBackupTable();
    struct Kept {
        QVariant lastStarted;
        QVariant connection;
    };
    QHash<qint32, Kept> kept;
    {
        // Last start and connection flag are remembered by id before LoadRecordSet replaces the
        // table.
        cRecordset rows = table.Clone();
        for (rows.MoveFirst(); !rows.Eof(); rows.MoveNext())
            kept.insert(rows.Fields(kId).toInt(), {rows.Fields(kLastStarted), rows.Fields(kConnection)});
    }
    if (!LoadRecordSet())
        return false;
    noteFileState();
    cRecordset& fresh = AutoBackupTable();
    for (fresh.MoveFirst(); !fresh.Eof(); fresh.MoveNext()) {
        const qint32 id = fresh.Fields(kId).toInt();
        // A rule flagged by the editor keeps the file's values; clearing the flag makes the next
        // reload merge it normally.
        if (boolField(fresh, kChanged)) {
            fresh.SetField(kChanged, false);  // the editor's values stand
            continue;
        }
        const auto it = kept.constFind(id);
        if (it == kept.constEnd())
            continue;  // a new rule keeps the file's values
        fresh.SetField(kLastStarted, it->lastStarted);
        // Whether a connection was present is this process's own
        // knowledge; the file's value may be from another day.
        fresh.SetField(kConnection, it->connection);
        // A rule still running keeps its in-progress flag until runFinished clears it.
        if (working_.contains(id))
            fresh.SetField(kWhileWorking, true);
    }
    fresh.MoveFirst();
    if (env_.afterReload)
        env_.afterReload();
    return true;
}

bool AutoBackupScheduler::hasMediumRules() const
{
    cRecordset rows = AutoBackupTable().Clone();
    for (rows.MoveFirst(); !rows.Eof(); rows.MoveNext())
        if (rows.Fields(kModus).toInt() == AutoBackupKind::MediumInserted)
            return true;
    return false;
}

void AutoBackupScheduler::volumeMounted(const QString& mountPoint)
{
    try {
        cRecordset& table = AutoBackupTable();
        const QString mount = QFileInfo(mountPoint).absoluteFilePath();
        for (const qint32 id : ruleIds(table)) {
            if (!FindAutoBackupRule(table, id) || intField(table, kModus) != AutoBackupKind::MediumInserted
                || !boolField(table, kActive))
                continue;
            const QString drive = table.Fields(kDrive).toString().trimmed();
            // "all" in any case matches every mount; an empty drive matches none.
            const bool anyDrive = drive.compare(QStringLiteral("all"), Qt::CaseInsensitive) == 0;
            if (!anyDrive && (drive.isEmpty() || QFileInfo(drive).absoluteFilePath() != mount))
                continue;
            const QString label = table.Fields(kDriveName).toString();
            QString retarget;
            if (!label.isEmpty()) {
                // Without a volumeLabel callback the label read is empty, so a rule with a label
                // never starts; the path is retargeted only for a matching label with AdjustPath
                // set.
                const QString present = env_.volumeLabel ? env_.volumeLabel(mount) : QString();
                if (present.compare(label, Qt::CaseInsensitive) != 0)
                    continue;
                if (boolField(table, kAdjustPath))
                    retarget = mount;
            }
            // A rule whose run is still going is not started a second time.
            if (working_.contains(id))
                continue;
            working_.insert(id);
            table.SetField(kWhileWorking, true);
            start(id, retarget);
        }
        table.MoveFirst();
    } catch (const QvError& e) {
        fctShowMessage(QStringLiteral("DeviceChangeHandler: ") + e.description(), Msg::OKOnly | Msg::Critical);
    }
}

bool AutoBackupScheduler::querySessionEnd(int kind)
{
    // The kind is kept for the later confirmation and the endSession callback.
    logoffKind_ = kind;
    if (!gblnSessionEndBackup)
        return true;
    // Refusing the end leaves the log-off pending; the following ticks start the log-off rules and
    // end the session once they are done.
    logoffPending_ = true;
    return false;
}

void AutoBackupScheduler::sessionEndProcedure()
{
    // The first call starts every active BeforeLogoff rule and returns; later calls wait until
    // busy() is false.
    if (!logoffRunsStarted_) {
        if (env_.resetWarnings)
            env_.resetWarnings();
        cRecordset& table = AutoBackupTable();
        for (const qint32 id : ruleIds(table))
            if (FindAutoBackupRule(table, id) && boolField(table, kActive)
                && intField(table, kModus) == AutoBackupKind::BeforeLogoff)
                start(id);
        table.MoveFirst();
        logoffRunsStarted_ = true;
        return;
    }
    // The runs go on on their own thread; the session ends once they are done.
    if (env_.busy && env_.busy())
        return;
    logoffRunsStarted_ = false;
    const long warnings = env_.warningCount ? env_.warningCount() : 0;
    // When runs left warnings and the user refuses, the log-off is dropped, but
    // gblnSessionEndBackup stays set, so the next query runs the procedure again.
    if (warnings >= 1 && env_.confirmSessionEnd && !env_.confirmSessionEnd(logoffKind_)) {
        logoffPending_ = false;
        return;
    }
    logoffPending_ = false;
    // Cleared so that the session-end query set off by endSession returns true at once.
    gblnSessionEndBackup = false;
    if (env_.endSession)
        env_.endSession(logoffKind_);
}
