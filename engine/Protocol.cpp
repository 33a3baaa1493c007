/*
 * Writes the text protocol of a backup run and keeps the index "qvb.nfo" of all protocols in a
 * folder. ProtocolFile::open claims a fresh file and writes the header. During the run,
 * subAddFileToList collects per-file lines in run.messageBuffer. subEndProtocol then writes the
 * footer with that buffer, prints and mails when due, appends the index line, and can prune old
 * protocols with subReduceLogs. Dates in the index are date values (days since 30.12.1899). The
 * mail hook is the only state shared between threads, and hookMutex guards it.
 */
#include "engine/Protocol.h"

#include "notify/Mail.h"

#include "core/Encoding.h"
#include "core/Folders.h"
#include "core/Messages.h"
#include "core/PathHelpers.h"
#include "core/QvError.h"
#include "core/SettingsTable.h"
#include "core/Translate.h"
#include "engine/RunState.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QMutex>

#include <climits>
#include <cmath>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace {

// The function-local static is built once, on the first call, so day and month names are German
// whatever the system locale is.
const QLocale& german()
{
    static const QLocale locale(QLocale::German, QLocale::Germany);
    return locale;
}

// Day 0 of date values: 31.12.1899 is 1 and 1.1.1900 is 2.
const QDate kDateZero(1899, 12, 30);
constexpr qint64 kMsecsPerDay = 86400000;

// "ANSI" bytes of lines, each ended by CR LF; each line is encoded on its own
// so that one character outside Windows-1252 makes only its line UTF-8.
QByteArray ansiLines(const QStringList& lines)
{
    QByteArray out;
    for (const QString& line : lines) {
        out += AnsiEncode(line);
        out += "\r\n";
    }
    return out;
}

// Splits at LF and drops one CR per line; the empty piece after a final break is not a line, so
// "a\r\nb\r\n" gives two lines and an empty file gives none.
QStringList decodeLines(const QByteArray& bytes)
{
    QStringList lines;
    const QList<QByteArray> raw = bytes.split('\n');
    for (qsizetype i = 0; i < raw.size(); ++i) {
        QByteArray line = raw[i];
        if (i == raw.size() - 1 && line.isEmpty())
            break;  // after the last line break
        if (line.endsWith('\r'))
            line.chop(1);
        lines << AnsiDecode(line);
    }
    return lines;
}

// Each CR, LF or tab becomes one blank, so the text keeps its length.
QString flatten(QString text)
{
    text.replace(QLatin1Char('\r'), QLatin1Char(' '));
    text.replace(QLatin1Char('\n'), QLatin1Char(' '));
    text.replace(QLatin1Char('\t'), QLatin1Char(' '));
    return text;
}

// The result is true only when every byte was written and closing reported no error.
bool appendBytes(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append))
        return false;
    const bool ok = file.write(bytes) == bytes.size();
    file.close();
    return ok && file.error() == QFileDevice::NoError;
}

// Writes bytes to path completely and on the disk; false (and no file) on
// any failure.
bool writeDurably(const QString& path, const QByteArray& bytes)
{
    // Plain POSIX calls are used so the data can be fsynced before it counts as written.
    const QByteArray name = QFile::encodeName(path);
    const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    qsizetype done = 0;
    bool ok = true;
    // Loops because write may take only part of the bytes; a call interrupted by a signal is
    // retried.
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            ok = false;
            break;
        }
        done += n;
    }
    // fsync and close are placed left of && so they always run, and the descriptor is released
    // even after a failed write.
    ok = ::fsync(fd) == 0 && ok;
    ok = ::close(fd) == 0 && ok;
    if (!ok)
        ::unlink(name.constData());
    return ok;
}

// Syncs the directory entry so that a rename survives a crash; failures are ignored.
void syncFolder(const QString& folder)
{
    const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

QString indexPath(const QString& folder)
{
    return AddBackslash(folder) + QStringLiteral("qvb.nfo");
}

QMutex hookMutex;
ProtocolMailHook mailHook;

}  // namespace

QString ProtocolShortDate(const QDate& date)
{
    return date.toString(QStringLiteral("dd.MM.yyyy"));
}

QString ProtocolLongDate(const QDate& date)
{
    return german().toString(date, QStringLiteral("dddd, d. MMMM yyyy"));
}

QString ProtocolShortTime(const QTime& time)
{
    return time.toString(QStringLiteral("HH:mm"));
}

QString ProtocolLongTime(const QTime& time)
{
    return time.toString(QStringLiteral("HH:mm:ss"));
}

QString ProtocolFileName(const QDateTime& start)
{
    // For a start of 12.03.2011 14:05:33 this gives fctSafeFileName("12.03.2011") + "
    // 14-05-33.txt".
    return fctSafeFileName(ProtocolShortDate(start.date())) + QLatin1Char(' ')
           + start.time().toString(QStringLiteral("HH-mm-ss")) + QStringLiteral(".txt");
}

double DateValue(const QDateTime& dateTime)
{
    // For example, 1.1.1900 12:00 gives 2 + 0.5 = 2.5.
    return double(kDateZero.daysTo(dateTime.date())) + double(dateTime.time().msecsSinceStartOfDay()) / kMsecsPerDay;
}

QDateTime FromDateValue(double value)
{
    // floor keeps the fraction positive for negative values: -0.25 becomes day -1 at 18:00, that
    // is 29.12.1899.
    double days = std::floor(value);
    qint64 seconds = std::llround((value - days) * 86400.0);
    // Rounding can reach a full day: 2.9999999 gives 86400 seconds, so the result is day 3 at
    // 00:00.
    if (seconds >= 86400) {
        days += 1;
        seconds -= 86400;
    }
    return QDateTime(kDateZero.addDays(qint64(days)), QTime(0, 0).addSecs(int(seconds)));
}

QString DateValueText(const QDateTime& dateTime)
{
    // 'g' with 15 digits writes 2.5 as "2.5", and the replace turns it into the index form "2,5".
    QString text = QString::number(DateValue(dateTime), 'g', 15);
    text.replace(QLatin1Char('.'), QLatin1Char(','));
    return text;
}

bool ParseDateValue(const QString& text, double* value)
{
    QString t = text.trimmed();
    // Commas become points and the C locale parses the text, so either separator reads the same on
    // any system.
    t.replace(QLatin1Char(','), QLatin1Char('.'));
    bool ok = false;
    const double v = QLocale::c().toDouble(t, &ok);
    // Only plain decimals: no exponent, no infinities; a span that a date
    // can hold.
    if (!ok || t.contains(QLatin1Char('e'), Qt::CaseInsensitive) || !std::isfinite(v) || std::fabs(v) > 3.0e6)
        return false;
    *value = v;
    return true;
}

QString ProtocolMessageLine(const QTime& time, const QString& text)
{
    // The leading line break puts each message on a line of its own in the message buffer.
    return QStringLiteral("\n>>> ") + ProtocolLongTime(time) + QStringLiteral(": ") + text;
}

bool ProtocolFile::open(const QDateTime& start, const QString& taskPath, const QString& folder)
{
    const QString dir = AddBackslash(folder);
    path_ = dir + ProtocolFileName(start);
    titleLine_ = fctTranslate(QStringLiteral("Sicherung vom %1"),
                              {ProtocolLongDate(start.date()) + QLatin1Char(' ') + ProtocolShortTime(start.time())})
                 + QStringLiteral(": ") + FileNameOf(taskPath);
    // mkpath failures are not checked here; they show up as the open below failing.
    QDir().mkpath(dir);
    // Each run writes a file of its own: when another run took the name (it
    // started in the same second), " (2)", " (3)", ... come before ".txt".
    written_ = false;
    const QString name = ProtocolFileName(start);
    // O_EXCL claims a name atomically, so two runs never get the same file. "12.03.2011
    // 14-05-33.txt" turns into "12.03.2011 14-05-33 (2).txt". After 100 taken names, or any error
    // other than EEXIST, written_ stays false and path_ keeps the first name.
    for (int n = 1; n <= 100; ++n) {
        const QString candidate =
            n == 1 ? dir + name : dir + name.chopped(4) + QStringLiteral(" (%1)").arg(n) + name.right(4);
        const int fd = ::open(QFile::encodeName(candidate).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) {
            ::close(fd);
            path_ = candidate;
            written_ = true;
            break;
        }
        if (errno != EEXIST)
            break;
    }
    if (!written_)
        return false;
    // Header: title line, empty line, start line. If the append fails, the protocol counts as not
    // open from then on.
    written_ = append({titleLine_, QString(),
                       fctTranslate(QStringLiteral("Gestartet : %1"),
                                    {ProtocolShortDate(start.date()) + QLatin1Char(' ')
                                     + ProtocolShortTime(start.time())})});
    return written_;
}

bool ProtocolFile::append(const QStringList& lines)
{
    return appendBytes(path_, ansiLines(lines));
}

// Each append opens and closes the file again, so nothing stays open between calls.
void ProtocolFile::writeFooter(const QDateTime& end, long errors, long backedUp, long checked, QString& messageBuffer)
{
    QStringList lines;
    lines << fctTranslate(QStringLiteral("Beendet   : %1"),
                          {ProtocolShortDate(end.date()) + QLatin1Char(' ') + ProtocolShortTime(end.time())})
          << QString()
          << fctTranslate(QStringLiteral("Fehler: %1"), {errors > 0 ? QString::number(errors)
                                                                    : fctTranslate(QStringLiteral("Keine"))})
          << QString()
          << fctTranslate(QStringLiteral("Anzahl gesicherte Dateien:")) + QLatin1Char(' ') + QString::number(backedUp)
          << fctTranslate(QStringLiteral("Anzahl geprüfte Dateien:")) + QLatin1Char(' ') + QString::number(checked);
    if (!messageBuffer.isEmpty()) {
        // The buffer is one line whose own line breaks structure it.
        QString buffer = messageBuffer;
        buffer.replace(QLatin1String("\r\n"), QLatin1String("\n"));
        lines << buffer.split(QLatin1Char('\n')) << QString();
    }
    // The buffer is cleared even when the protocol could not be written.
    messageBuffer.clear();
    if (written_)
        written_ = append(lines);
}

QStringList ReadProtocolLines(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return decodeLines(file.readAll());
}

// The relative part is cut from the raw bytes before decoding: "/src/a/b.txt" with length 5 gives
// "a/b.txt". A length of 0, or one not shorter than the path, falls back to the file name.
void subAddFileToList(RunState& run, const QByteArray& file, qsizetype sourceFolderLength,
                      const QByteArray& destination)
{
    const QString path = QFile::decodeName(file);
    if (run.protocol && run.loggingEachFile) {
        QString relative = sourceFolderLength > 0 && sourceFolderLength < file.size()
                               ? QFile::decodeName(file.mid(sourceFolderLength))
                               : FileNameOf(path);
        // A name with a line break must not make a line of its own.
        run.messageBuffer += QLatin1Char('\n') + flatten(relative);
    }
    // After 1000 entries only the flag is set, which bounds the memory of long runs.
    if (run.storedFiles.size() < kStoredFilesListLimit)
        run.storedFiles.append({FileNameOf(path), FolderOf(QFile::decodeName(destination))});
    else
        run.storedFilesMore = true;
}

// Negative spans count as 0; 3725 gives "01:02:05", and hours above 99 take more digits.
QString ProtocolDuration(qint64 seconds)
{
    if (seconds < 0)
        seconds = 0;
    return QStringLiteral("%1:%2:%3")
        .arg(seconds / 3600, 2, 10, QLatin1Char('0'))
        .arg((seconds / 60) % 60, 2, 10, QLatin1Char('0'))
        .arg(seconds % 60, 2, 10, QLatin1Char('0'));
}

QString ProtocolResult(long errors)
{
    return errors > 0 ? fctTranslate(QStringLiteral("%1 Fehler"), {QString::number(errors)})
                      : fctTranslate(QStringLiteral("OK"));
}

void AppendProtocolIndex(const QString& folder, const ProtocolIndexEntry& entry)
{
    // A tab inside a field would shift the fields of the line.
    const QString line = flatten(entry.protocolPath) + QLatin1Char('\t') + flatten(entry.taskTitle) + QLatin1Char('\t')
                         + flatten(entry.startText) + QLatin1Char('\t') + flatten(entry.duration) + QLatin1Char('\t')
                         + flatten(entry.result);
    QDir().mkpath(folder);
    // The index is created when missing; a failed append is ignored.
    appendBytes(indexPath(folder), ansiLines({line}));
}

QList<ProtocolIndexEntry> ReadProtocolIndex(const QString& folder)
{
    QList<ProtocolIndexEntry> rows;
    for (const QString& line : ReadProtocolLines(indexPath(folder))) {
        // Fields after the fifth are ignored, and start stays an invalid QDateTime when field 2 is
        // no date value.
        const QStringList f = line.split(QLatin1Char('\t'));
        if (f.size() < 5)
            continue;
        ProtocolIndexEntry e;
        e.protocolPath = f[0];
        e.taskTitle = f[1];
        e.startText = f[2];
        double value = 0;
        if (ParseDateValue(f[2], &value))
            e.start = FromDateValue(value);
        e.duration = f[3];
        e.result = f[4];
        rows << e;
    }
    return rows;
}

long ProtocolAgeLimit(long logDeleteDays)
{
    if (logDeleteDays < 0)
        return LONG_MAX;  // a DWORD is unsigned: a huge number of days
    // For example, 3 gives 40 days.
    if (logDeleteDays <= 9)
        return 10 * logDeleteDays + 10;
    switch (logDeleteDays) {
    case 10: return 200;
    case 11: return 300;
    case 12: return 365;
    default: return logDeleteDays;
    }
}

// A missing or unreadable index leaves everything as it is. The lines are handled as raw bytes, so
// kept lines are copied byte for byte.
void subReduceLogs(const QString& folder, const QDateTime& now)
{
    const long limit = ProtocolAgeLimit(SettingDword(QStringLiteral("Settings"), QStringLiteral("LogDeleteDays")));
    const QString dir = QDir::cleanPath(folder);
    const QString index = indexPath(folder);
    QFile file(index);
    if (!file.open(QIODevice::ReadOnly))
        return;
    const QByteArray bytes = file.readAll();
    file.close();

    QByteArray kept;
    bool dropped = false;
    const QList<QByteArray> raw = bytes.split('\n');
    for (qsizetype i = 0; i < raw.size(); ++i) {
        QByteArray line = raw[i];
        if (line.endsWith('\r'))
            line.chop(1);
        // Empty lines are kept, but not the piece after the final break, so each pass does not add
        // an empty line.
        if (line.isEmpty()) {
            if (i < raw.size() - 1)
                kept += "\r\n";  // keep the file as it was, but for the dropped lines
            continue;
        }
        const QStringList f = AnsiDecode(line).split(QLatin1Char('\t'));
        double value = 0;
        // A line with fewer than three fields or without a date value is always kept.
        if (f.size() >= 3 && ParseDateValue(f[2], &value)) {
            // llabs makes a start in the future count by its distance as well: a limit of 40 drops
            // a line dated 41 days ahead too.
            const qint64 age = std::llabs(FromDateValue(value).date().daysTo(now.date()));
            if (age > limit) {
                // Only protocols of this folder: a line naming another file
                // never deletes it.
                const QFileInfo protocol(f[0]);
                // The protocol is deleted only when its folder is exactly the index folder and its
                // name ends in ".txt".
                if (QDir::cleanPath(protocol.absolutePath()) == dir
                    && protocol.fileName().endsWith(QLatin1String(".txt"), Qt::CaseInsensitive)) {
                    try {
                        DeleteFileForced(protocol.absoluteFilePath(), true);
                    } catch (const QvError&) {
                        // A protocol that cannot be deleted loses its line all the same.
                    }
                }
                dropped = true;
                continue;
            }
        }
        kept += line + "\r\n";
    }
    // When no line was dropped, the index file is not touched.
    if (!dropped)
        return;
    const QString replacement = AddBackslash(folder) + QStringLiteral("qvb~.nfo");
    if (!writeDurably(replacement, kept))
        return;  // the old index stays
    // rename replaces the old index in one step, so a reader sees either the whole old index or
    // the whole new one.
    if (::rename(QFile::encodeName(replacement).constData(), QFile::encodeName(index).constData()) != 0) {
        ::unlink(QFile::encodeName(replacement).constData());
        return;
    }
    syncFolder(folder);
}

QStringList ProtocolPrintPieces(const QString& line)
{
    QStringList pieces;
    qsizetype at = 0;
    // do-while, so an empty line still yields one empty piece; a 200-character line gives pieces
    // starting at 0, 90 and 180.
    do {
        QString piece = line.mid(at, kProtocolPrintWidth);
        qsizetype blanks = 0;
        while (blanks < piece.size() && piece.at(blanks) == QLatin1Char(' '))
            ++blanks;
        pieces << piece.mid(blanks);
        at += kProtocolPrintWidth;
    } while (at < line.size());
    return pieces;
}

void SetProtocolMailHook(ProtocolMailHook hook)
{
    QMutexLocker lock(&hookMutex);
    // Readers copy the hook under the same mutex, so a replacement never races with a copy.
    mailHook = std::move(hook);
}

QString ProtocolMailRecipients(const QString& taskRecipients)
{
    // Blank task recipients count as none; both sources come back trimmed.
    if (!taskRecipients.trimmed().isEmpty())
        return taskRecipients.trimmed();
    return SettingText(QStringLiteral("Settings"), QStringLiteral("LogFileEmailTo")).trimmed();
}

ProtocolMail PrepareProtocolMail(const QString& protocolPath, const QString& subject, const QString& taskRecipients)
{
    ProtocolMail mail;
    mail.text = ReadProtocolLines(protocolPath).join(QStringLiteral("\r\n"));
    mail.subject = subject;
    mail.recipients = ProtocolMailRecipients(taskRecipients);
    return mail;
}

ProtocolEnd ReadProtocolEndOptions(bool print, bool mail)
{
    ProtocolEnd end;
    end.print = print;
    end.mail = mail;
    end.printAlways = SettingDword(QStringLiteral("Settings"), QStringLiteral("LogFilePrintAlways")) != 0;
    end.mailAlways = SettingDword(QStringLiteral("Settings"), QStringLiteral("LogFileEmailAlways")) != 0;
    return end;
}

void subEndProtocol(ProtocolFile& protocol, RunState& run, const ProtocolEnd& end)
{
    const QDateTime now = QDateTime::currentDateTime();
    // The footer is written first, so printing and mailing see the complete protocol. Files
    // checked means checked minus skipped.
    protocol.writeFooter(now, run.glngBackupErrors, run.miAnzBackupedFiles, run.filesChecked - run.filesSkipped,
                         run.messageBuffer);
    const QString folder = FolderOf(protocol.path());
    if (protocol.isOpen()) {
        const long errors = run.glngBackupErrors;
        if (end.print && (errors > 0 || end.printAlways)) {
            const QString reason = CurrentInteraction().printProtocol(protocol.path());
            if (!reason.isEmpty())
                fctShowMessage(fctTranslate(QStringLiteral("Das Protokoll %1 konnte nicht gedruckt werden: %2"),
                                            {protocol.path(), reason}),
                               Msg::OKOnly, {}, run.backupItem);
        }
        if (end.mail && (errors > 0 || end.mailAlways)) {
            // The hook is copied under the lock and called after it is released, so a slow send
            // does not block SetProtocolMailHook.
            ProtocolMailHook hook;
            {
                QMutexLocker lock(&hookMutex);
                hook = mailHook;
            }
            const ProtocolMail mail = PrepareProtocolMail(protocol.path(), protocol.titleLine(), end.taskRecipients);
            QString reason;
            if (!hook)
                hook = [](const ProtocolMail& m) { subSendEmail(m.text, m.subject, m.recipients); };
            // Without any recipient nothing is sent, and the user is told instead.
            if (mail.recipients.isEmpty())
                reason = fctTranslate(QStringLiteral("Es ist keine Email-Adresse angegeben."));
            if (reason.isEmpty())
                hook(mail);
            else  // message type 1: the message centre offers the email options
                fctShowMessage(fctTranslate(QStringLiteral("Das Protokoll %1 konnte nicht per Email versendet "
                                                           "werden: %2"),
                                            {protocol.path(), reason}),
                               Msg::OKOnly, {}, run.backupItem, {}, Msg::OK, false, 1);
        }
        // An index line is written only for a protocol that was actually written.
        ProtocolIndexEntry entry;
        entry.protocolPath = protocol.path();
        entry.taskTitle = fctTaskTitle(end.taskPath);
        entry.startText = DateValueText(end.start);
        entry.duration = ProtocolDuration(end.start.secsTo(now));
        entry.result = ProtocolResult(errors);
        AppendProtocolIndex(folder, entry);
    }
    // Pruning runs even when this run's protocol could not be written.
    if (SettingDword(QStringLiteral("Settings"), QStringLiteral("LogDeleteFiles")) != 0)
        subReduceLogs(folder, now);
}
