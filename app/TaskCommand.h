#pragma once
// "tessaryn TASK --task ...": reads and changes a task's options without a
// screen, with the same rules as the task options dialog. args are the
// words after "--task":
//   list                 every option: name, value, what it means (tab-separated)
//   set NAME VALUE       stores VALUE (checked as the dialog checks it)
//   unset NAME           removes the option; the default applies again
// Names (any case): IKR, SYNC, CHK, DELDEST, NAP, ANZ, LOGMAIL, LOGPRINT,
// LOGDELETE, MAILTO (the protocol mail's recipient), BEFORE and AFTER (the
// commands run before and after the backup).
// Returns 0 on success, 1 when the task cannot be opened or saved, 2 on a
// wrong call (unknown name, a value the option does not take, a missing
// argument); the task file is left unchanged on 1 and 2. Errors are one
// line on err.

#include <QString>
#include <QStringList>
#include <QTextStream>

int RunTaskCommand(const QString& taskPath, const QStringList& args, QTextStream& out, QTextStream& err);
