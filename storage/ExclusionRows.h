#pragma once
// Changing the exclusion rows of the open task one pattern at a time: the
// checks the exclusion dialogs and "--exclude" share, and the rows they
// write. Task-wide rows have IdBackup -2 and hold a wildcard pattern; the
// rows of element N have IdBackup -(N) - 100 and hold "*" + a path below the
// element's source (matched as a whole, without wildcards).
//
// Works on TaskTable(); belongs to the thread that opened the task.

#include <QString>
#include <QStringList>

// Why a task-wide or global pattern cannot be stored (translated), or "".
// Refused: empty or blank text, a "|" (it separates the stored global
// lists), line breaks and other control characters.
QString ExclusionPatternProblem(const QString& text);

// The task-wide patterns in table order.
QStringList TaskExclusionPatterns();
// Removes every task-wide row holding exactly pattern; the number removed.
int RemoveTaskExclusion(const QString& pattern);

// The element row with this id exists (IdBackup > 0).
bool ElementExists(int elementId);
// The element's source folder ("" when there is no such element).
QString ElementSource(int elementId);
// The stored keys of the element's exclusions, in table order.
QStringList ElementExclusionKeys(int elementId);
// The key for path, a path relative to the element's source or an absolute
// path below it: "*" + the relative path with "/" separators, without a
// trailing one. Sets *problem (translated) and returns "" when path is
// empty, outside the source, the source itself, climbs with "..", or holds
// wildcards or control characters.
QString ElementExclusionKey(int elementId, const QString& path, QString* problem);
// Appends a row for key; false (nothing written) when the element already
// has it (compared as the run compares keys: without case, "\" = "/").
bool AddElementExclusion(int elementId, const QString& key);
// Removes the element's rows with this key (compared as above); the number removed.
int RemoveElementExclusion(int elementId, const QString& key);
