#pragma once
// Variable destination folders: the texts in "[...]" of a destination that a
// run replaces before it backs up an element: counters that rotate through
// a range, dates, input values, the generational rotation, and the free-up
// of a full destination drive that deletes the oldest rotation folder.
//
// Counters live in the settings key: "varcounters" holds the value and
// "monthcounters" the month (1..12) it was last written in, both under the
// counter's head: the destination in front of the variable, cut after its
// last "/" (so two variables in one folder name share one counter, and so do
// two tasks with the same folder in front of the variable).

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <atomic>

struct RunState;

// Start of a run: counters may advance once in it.
void subStartVariableRun(RunState& run);
// Start of an element: clears the free-up and the generational flag.
void subStartVariableElement(RunState& run);

// Resolves the variables of a destination (after volume-name resolution),
// left to right, at the time `now`:
//   "... freeup" / "freeup ..."   sets run.freeUp; the rest is evaluated
//   "[remote backup]"            kept
//   "[GENERATIONALBACKUP]"       sets run.generational; the daily, Friday
//                                and monthly rotation text, then evaluated
//   start[-end][;step][/m]       a counter ("[1-x]": no limit, sets freeUp)
//   "[input:Name]"               fctInputVariableValue("Name")
//   anything else                a date pattern (fctFormatVariableDate),
//                                "-1" in it: one unit earlier
// Brackets before the destination's first separator (an unresolved volume
// label, the remote marker) are not variables. A value inserted is never
// evaluated again. Counters advance only in a backup run while
// run.gblnIncrementVariableCounter is set, each head once per run.
// An input variable that has no value in an unattended run gives "", and
// missingInput (when given and still empty) receives it as written, e.g.
// "[input:Kunde]": the caller must not use the result then.
QString fctResolveDestinationVariables(const QString& p_sDestination, RunState& run, const QDateTime& now,
                                       QString* missingInput = nullptr);

// The input variables ("[input...]", any case) of a source; every other
// bracketed text stays as it is. missingInput as above.
QString fctResolveSourceVariables(const QString& p_sSource, QString* missingInput = nullptr);

// The value of an input variable: the environment variable `name`; when that
// is empty and the name was not asked before in this process, the user is
// asked "Geben Sie einen Wert ein für %1" and the answer (even "") is kept
// in the process environment. Unattended: the environment, else "".
QString fctInputVariableValue(const QString& name);

// A date pattern with the letters d dd ddd dddd (day, weekday names), w
// (weekday number, from the locale's first day of the week), ww (ISO week),
// m mm mmm mmmm (month, month names), q (quarter), y (day of the year), yy
// yyyy (year), h hh n nn s ss (time), in any case; other characters are
// copied. Names are German, passed through fctTranslate.
QString fctFormatVariableDate(const QString& pattern, const QDateTime& when);

// The date variable `text`: with "-1" after its first character, the
// pattern in front of it applied to one unit earlier, the unit chosen by
// the pattern's last letter (m month, q quarter, d w y day, h hour, n
// minute, s second); with another last letter, the pattern text itself.
QString fctDateVariable(const QString& text, const QDateTime& now);

// The free-up of a full destination: deletes the oldest folder of the
// rotation that run.msCurrentDestPathO names (oldest by modification time),
// never run.msCurrentDestPath nor a folder that contains it. Shows the
// status "Lösche Verzeichnis auf dem Zieldatenträger: %1"; a cancel stops
// the deletion. True when a folder was deleted. One call deletes one folder.
bool fctOptionFreeUpDeleteDirectories(RunState& run);

// The part of p_sPath in front of its first variable, cut after the last
// separator before it; p_blnRetChanged tells whether anything was cut. A
// path without a variable, a "[remote backup]" path, and a path whose first
// "[" has no separator before it are returned as they are.
QString fctPathRemoveVariabledDirectory(const QString& p_sPath, bool& p_blnRetChanged);

// The rotation folders of the generational clean-up.
// In-place quicksort of vSort[lngStart..lngEnd] (middle element as pivot,
// binary comparison of the UTF-16 code units).
void QuickSort(QStringList& vSort, qsizetype lngStart, qsizetype lngEnd);

// Names of the sub-folders of sDirectory (not symbolic links) whose names
// match p_sLike under the wildcard rules, oldest modification time first
// (equal times: by name). A raised cancel flag ends the scan with what it
// has; a folder that cannot be read gives the message "DirReadFiles: " +
// folder, the error text and number, and what was read.
QStringList DirReadFiles(const QString& sDirectory, const QString& p_sLike,
                         const std::atomic<bool>* cancelRequested = nullptr);
