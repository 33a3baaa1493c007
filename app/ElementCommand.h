#pragma once
// "tessaryn TASK --element ...": lists and changes a task's elements without
// a screen, with the checks and writes of the element editor
// (engine/ElementEdit). args are the words after "--element":
//   list                       one line per element: number, source,
//                              destination, flags (tab-separated)
//   add SOURCE DEST [FLAGS]    --zip --encrypt --versioned --whole-path
//                              --no-whole-path --no-subfolders --inactive
//   set N FIELD VALUE          source, destination, subfolders, versioned,
//                              whole-path, encrypt, zip, active
//   remove N                   the element and its own exclusions
// N is the element's number as "list" shows it.
// Returns 0 on success, 1 when the task cannot be opened or saved, 2 on a
// wrong call; the task file is left unchanged on 1 and 2. Errors are one
// line on err.

#include <QString>
#include <QStringList>
#include <QTextStream>

#include <cstdio>
#include <memory>

// One call of "--element": what each verb gets. Verbs that change the task
// call open(true), change TaskTable() and end with save().
struct ElementCall {
    QString taskPath;
    QStringList args;  // after the verb
    FILE* in = nullptr;
    QTextStream* out = nullptr;
    QTextStream* err = nullptr;

    // One line on err, "tessaryn --element: " + reason; returns code.
    int fail(const QString& reason, int code) const;
    // Reads the task into TaskTable() (forWriting: under the task's save
    // lock, held until the call ends; a missing file gives a new task when
    // mayCreate). 0, or the exit code after the error line.
    int open(bool forWriting, bool mayCreate = false);
    int save();

private:
    struct Lock;
    std::shared_ptr<Lock> lock_;
};

// The verbs, each a function of an ElementCall. Adding a verb is one line
// in the table in ElementCommand.cpp.
using ElementVerb = int (*)(ElementCall& call);

int RunElementCommand(const QString& taskPath, const QStringList& args, FILE* in, QTextStream& out,
                      QTextStream& err);
