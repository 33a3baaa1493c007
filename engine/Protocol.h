#pragma once
// Protocol files of backup runs and their index "qvb.nfo".
//
// One protocol per run with protocol, in ProtocolFolder(): a text file named
// after the start time, opened for appending (a second run in the same
// second appends to it). Text is "ANSI" (core/Encoding.h, per line), lines
// end with CR LF. Dates are written in German formats whatever the system
// locale is: short date "dd.MM.yyyy", long date "Dienstag, 12. März 2024",
// short time "HH:mm", long time "HH:mm:ss".
//
// The index "qvb.nfo" holds one line per protocol, five fields separated by
// tabs: protocol path, task title, start as a date value (days since
// 30.12.1899, time as fraction, decimal comma), duration "hh:mm:ss", result.
//
// Every file operation here ignores its errors: a protocol that cannot be
// written never disturbs the run.

#include "core/Messages.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>

struct RunState;

// German formats of the protocol texts.
QString ProtocolShortDate(const QDate& date);  // 12.03.2011
QString ProtocolLongDate(const QDate& date);   // Samstag, 12. März 2011
QString ProtocolShortTime(const QTime& time);  // 14:05
QString ProtocolLongTime(const QTime& time);   // 14:05:33

// fctSafeFileName(short date) + " " + "hh-mm-ss" + ".txt".
QString ProtocolFileName(const QDateTime& start);

// Date value: days since 30 December 1899 with the time of day as fraction
// (local time, whole milliseconds).
double DateValue(const QDateTime& dateTime);
// The local date and time of a date value, rounded to the second.
QDateTime FromDateValue(double value);
// The index text of a date value: up to 15 significant digits, decimal comma.
QString DateValueText(const QDateTime& dateTime);
// Reads a date value written with a comma or a point; false for anything
// else (blanks around it are allowed).
bool ParseDateValue(const QString& text, double* value);

// A protocol message line: line break, ">>> ", long time, ": ", text.
QString ProtocolMessageLine(const QTime& time, const QString& text);

// The protocol of one run: open + header, footer + close.
class ProtocolFile {
public:
    // Creates the protocol folder (all levels), creates a new file for the
    // run that starts at `start` and writes the header with the file name of
    // taskPath. The file is never shared: when its name is taken, the first
    // free one of "<name> (2).txt" ... "<name> (100).txt" is used. Returns
    // false when the file cannot be written (the run goes on; path() is
    // still the name it would have had).
    bool open(const QDateTime& start, const QString& taskPath, const QString& folder);
    // Footer: end time, errors, files backed up, files checked; then the
    // message buffer (when not empty) followed by an empty line; the buffer
    // is cleared. Appends to the file and closes it.
    void writeFooter(const QDateTime& end, long errors, long backedUp, long checked, QString& messageBuffer);

    const QString& path() const { return path_; }
    bool isOpen() const { return written_; }
    // The header's first line (the subject of the protocol mail).
    const QString& titleLine() const { return titleLine_; }

private:
    bool append(const QStringList& lines);
    QString path_;
    QString titleLine_;
    bool written_ = false;
};

// Reads a protocol file as text (each line decoded by the ANSI rule); the
// lines without their CR LF. Empty list when it cannot be read.
QStringList ReadProtocolLines(const QString& path);

// Per file backed up (called by the walk): with LoggingEachFile and a
// protocol, the protocol line (line break + the path after the source
// folder); for the first 1000 files of the run an entry of the list of
// stored files (file name and destination folder), then its "more" flag.
// file and destination are the file system's bytes; sourceFolderLength is
// the byte length of the element's source folder within file.
void subAddFileToList(RunState& run, const QByteArray& file, qsizetype sourceFolderLength,
                      const QByteArray& destination);
inline constexpr int kStoredFilesListLimit = 1000;

// One line of "qvb.nfo".
struct ProtocolIndexEntry {
    QString protocolPath;  // field 0
    QString taskTitle;     // field 1
    QString startText;     // field 2 as written
    QDateTime start;       // field 2 read; invalid when it is no date value
    QString duration;      // field 3
    QString result;        // field 4
};

// "hh:mm:ss" of whole seconds (hours with at least two digits).
QString ProtocolDuration(qint64 seconds);
// fctTranslate("OK") without errors, else fctTranslate("%1 Fehler", errors).
QString ProtocolResult(long errors);

// Appends one index line to folder + "qvb.nfo".
void AppendProtocolIndex(const QString& folder, const ProtocolIndexEntry& entry);
// The rows of folder + "qvb.nfo" in file order, for the protocol list. A
// missing index gives no rows; a line with fewer than five fields is
// skipped.
QList<ProtocolIndexEntry> ReadProtocolIndex(const QString& folder);

// Age limit in days of LogDeleteDays: 0 … 9 → 10 × value + 10, 10 → 200,
// 11 → 300, 12 → 365, larger values are days.
long ProtocolAgeLimit(long logDeleteDays);
// subReduceLogs: drops the index lines of protocols more than the
// LogDeleteDays limit of day boundaries older than now, deleting their
// protocol files (only files directly in the index's folder). Lines that
// cannot be read stay. The new index is written completely to "qvb~.nfo"
// and then renamed over "qvb.nfo", so the index is never lost; when writing
// fails, the old index stays as it was.
void subReduceLogs(const QString& folder, const QDateTime& now = QDateTime::currentDateTime());

// Printing of the protocol: the run's interaction prints it
// (Interaction::printProtocol), by default with the process's printer
// (SetProtocolPrintHook, core/Messages.h).
// subPrintLine's pieces: the line cut into pieces of 90 characters, each
// without its leading blanks; an empty line is one empty piece.
QStringList ProtocolPrintPieces(const QString& line);
inline constexpr int kProtocolPrintWidth = 90;

// Mail of the protocol: subSendEmail, unless a hook replaces it (tests).
struct ProtocolMail {
    QString text;        // the whole protocol
    QString subject;     // the header's first line
    QString recipients;  // task recipients (sOption2) or LogFileEmailTo
};
using ProtocolMailHook = std::function<void(const ProtocolMail& mail)>;
void SetProtocolMailHook(ProtocolMailHook hook);
// The recipients: taskRecipients when not blank, else LogFileEmailTo.
QString ProtocolMailRecipients(const QString& taskRecipients);
ProtocolMail PrepareProtocolMail(const QString& protocolPath, const QString& subject, const QString& taskRecipients);

// What the end of a run does with its protocol.
struct ProtocolEnd {
    bool print = false;      // LOGPRINT 1 or LogFilePrint
    bool printAlways = true; // LogFilePrintAlways
    bool mail = false;       // LOGMAIL 1 or LogFileEmail
    bool mailAlways = true;  // LogFileEmailAlways
    QString taskRecipients;  // sOption2 of the property row
    QString taskPath;
    QDateTime start;
};
// Reads LogFilePrintAlways and LogFileEmailAlways.
ProtocolEnd ReadProtocolEndOptions(bool print, bool mail);
// Footer and close, print, mail, index line, reduction (LogDeleteFiles).
// Printing or mailing that is due but cannot happen is reported through
// fctShowMessage (no error count).
void subEndProtocol(ProtocolFile& protocol, RunState& run, const ProtocolEnd& end);
