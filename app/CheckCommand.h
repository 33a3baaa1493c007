#pragma once
// "tessaryn TASK --check [--full] [--password-stdin]": checks the backup of
// every active element of TASK without a screen, through the same check run
// the check window starts (a BackupJob in a check run kind), and writes
// nothing into the backup. args are the words after "--check":
//   --full             every copy read and compared bit for bit (packed and
//                      encrypted copies opened); without it the quick check:
//                      every copy exists, its size and time match the source
//   --password-stdin   with --full: passwords for encrypted copies, one per
//                      line on passwordInput, tried after the stored and the
//                      empty one
// Every problem is one line on standard error; on a terminal a progress line
// shows the files, the bytes and the file in hand. The summary ends the
// output (err). SIGINT, SIGTERM and SIGHUP stop the check.
// Returns 0 when every copy is sound, 1 when the check failed or was stopped
// (the task or a destination cannot be reached, nothing could be checked),
// 2 when some copies are missing or differ, and 2 on a wrong call (one line
// on err).

#include <QString>
#include <QStringList>
#include <QTextStream>

#include <cstdio>

int RunCheckCommand(const QString& taskPath, const QStringList& args, std::FILE* passwordInput, QTextStream& err);
