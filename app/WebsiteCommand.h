#pragma once
// "tessaryn TASK --element add-website DEST ...": adds a website element
// to a task without a screen, with the website wizard's option string and
// its checks. args are the words after "add-website":
//   DEST --url URL --ftp-host HOST[:PORT] --ftp-user USER [--ftp-folder PATH]
//   [--ftps [--ftp-certificate SHA256]] [--db-host HOST[:PORT]] [--db-name NAME] [--db-user USER]
//   [--files-only | --database-only]
// The FTP password, then (when the database is backed up) the database
// password are read from in, one line each. The checks (FTP log-in and web
// root; with the database: PHP runs, database reachable) are printed on
// out, one line each; when one fails, nothing is added.
// Returns 0 when the element was added and the task saved, 1 when a check
// failed or the task could not be opened or saved, 2 on a wrong call; the
// task file is left unchanged on 1 and 2. Errors are one line on err.

#include <QString>
#include <QStringList>
#include <QTextStream>

int RunAddWebsite(const QString& taskPath, const QStringList& args, QTextStream& in, QTextStream& out,
                  QTextStream& err);
