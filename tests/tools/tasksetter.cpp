// tasksetter TASK NAME PREFIX N [GOFILE]
// Sets the option NAME of the task file TASK N times, as
// "tessaryn TASK --task set NAME PREFIX<i>" does, i from 0. Before each set
// it reads the task and checks that NAME still holds the value it set last:
// another writer that read the task before that set and wrote it back after
// it would have lost it. Prints each lost value and a failed set on
// standard error and stops at a failed set; exit 0 when every set succeeded
// and nothing was lost, 1 otherwise. With GOFILE, waits (at most 20 s) until that file exists before
// it starts, so that two setters begin together.

#include "app/TaskCommand.h"
#include "core/AppState.h"
#include "storage/ProgramTables.h"
#include "storage/TaskDocument.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QString>
#include <QTextStream>
#include <QThread>

#include <cstdio>

namespace {

// The text NAME shows in "--task list"; "(unreadable)" when the task cannot
// be read.
QString shownValue(const QString& task, const QString& name)
{
    QString out, err;
    QTextStream o(&out), e(&err);
    if (RunTaskCommand(task, {QStringLiteral("list")}, o, e) != 0)
        return QStringLiteral("(unreadable)");
    for (const QString& line : out.split(QLatin1Char('\n')))
        if (line.section(QLatin1Char('\t'), 0, 0) == name)
            return line.section(QLatin1Char('\t'), 1, 1);
    return QStringLiteral("(missing)");
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc < 5) {
        std::fprintf(stderr, "usage: tasksetter TASK NAME PREFIX N [GOFILE]\n");
        return 2;
    }
    const QString task = QString::fromLocal8Bit(argv[1]);
    const QString name = QString::fromLocal8Bit(argv[2]);
    const QString prefix = QString::fromLocal8Bit(argv[3]);
    const int n = QString::fromLocal8Bit(argv[4]).toInt();
    if (argc > 5) {
        const QString go = QString::fromLocal8Bit(argv[5]);
        for (int waited = 0; !QFileInfo::exists(go); waited += 5) {
            if (waited > 20000)
                return 3;
            QThread::msleep(5);
        }
    }
    gblnUnattended = true;
    int failures = 0;
    QString last;
    for (int i = 0; i < n; ++i) {
        if (!last.isEmpty()) {
            const QString now = shownValue(task, name);
            if (now != last) {
                std::fprintf(stderr, "tasksetter: %s is \"%s\", not \"%s\" as set\n", qPrintable(name),
                             qPrintable(now), qPrintable(last));
                ++failures;
            }
        }
        const QString value = prefix + QString::number(i);
        QString out, err;
        QTextStream o(&out), e(&err);
        const int code = RunTaskCommand(task, {QStringLiteral("set"), name, value}, o, e);
        e.flush();
        if (code != 0) {
            std::fprintf(stderr, "tasksetter: set %s %s gave %d: %s\n", qPrintable(name), qPrintable(value), code,
                         qPrintable(err));
            return 1;
        }
        last = value;
    }
    return failures == 0 ? 0 : 1;
}
