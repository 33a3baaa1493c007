#pragma once
// Restoring from a shell:
//   tessaryn --restore SOURCE TARGET [OPTIONS]
//       restores the backup folder SOURCE (a local or network folder, or
//       "[remote backup]/path" on the stored FTP account) into TARGET;
//   tessaryn TASK --restore TARGET [OPTIONS]
//       restores the destination of every element of TASK, each into
//       TARGET/N, N being the element's number (elements sharing a
//       destination: once, under the first one's number).
// OPTIONS:
//   --as-of YYYY-MM-DD[THH:MM]  the copies as they were at the end of that day
//                               (or minute), versions included
//   --only PATTERN              only files whose path below the source
//                               matches (repeatable; wildcards as in exclusions)
//   --overwrite                 replace files that exist in the target
//   --password-stdin            further passwords to try, one per line
// Progress goes to standard error on a terminal only, every problem to
// standard error, the summary to standard output. Returns 0 when everything
// was restored, 1 when the restore failed or stopped, 2 when some files were
// not restored (or kept because they existed) and on a wrong call (one
// line on err).

#include <QString>
#include <QStringList>
#include <QTextStream>

#include <cstdio>

// args: the words after "--restore"; passwords are read from in.
int RunRestoreCommand(const QStringList& args, std::FILE* in, QTextStream& out, QTextStream& err);
int RunTaskRestoreCommand(const QString& taskPath, const QStringList& args, std::FILE* in, QTextStream& out,
                          QTextStream& err);
