#pragma once
// "tessaryn TASK --exclude ...": the task's exclusion lists without a screen,
// with the checks and writes of the exclusion dialogs. args are the words
// after "--exclude":
//   list                   the task-wide patterns, one a line
//   add PATTERN            appends a task-wide pattern (an existing folder
//                          gets "/*" appended, as in the dialog)
//   remove PATTERN         removes the task-wide rows holding exactly PATTERN
// With "--element N" anywhere among them the same verbs work on element N's
// exclusions: a file or folder below the element's source, given relative
// to it or as an absolute path inside it; list prints them relative.
// Returns 0 on success, 1 when the task cannot be opened or saved, 2 on a
// wrong call (unknown verb, missing or extra argument, a pattern the dialog
// refuses, an unknown element, adding what is there or removing what is
// not); the task file is left unchanged on 1 and 2. Errors are one line on err.

#include <QString>
#include <QStringList>
#include <QTextStream>

int RunExcludeCommand(const QString& taskPath, const QStringList& args, QTextStream& out, QTextStream& err);
