// Writes a task file for the benchmarks: one element from SOURCE to
// DESTINATION, files directly below the destination, "only changes" on.
//   make_task TASK SOURCE DESTINATION [--zip] [--encrypt] [--versioned] [KEY=VALUE…]
// KEY=VALUE sets a task property (e.g. CHK=1).

#include "core/AppState.h"
#include "storage/TaskDocument.h"

#include <QCoreApplication>
#include <QStringList>

#include <cstdio>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc < 4) {
        std::fprintf(stderr, "usage: make_task TASK SOURCE DESTINATION [--zip] [--encrypt] [--versioned] [KEY=VALUE...]\n");
        return 2;
    }
    AppendTaskColumns(TaskTable());
    subRsAddNew();
    TaskTable().SetField(QStringLiteral("BackupFrom"), QString::fromLocal8Bit(argv[2]));
    TaskTable().SetField(QStringLiteral("BackupTo"), QString::fromLocal8Bit(argv[3]));
    TaskTable().SetField(QStringLiteral("IncludeSubFolders"), true);
    TaskTable().SetField(QStringLiteral("bPreservePath"), false);
    QStringList properties{QStringLiteral("IKR=1")};
    for (int i = 4; i < argc; ++i) {
        const QString arg = QString::fromLocal8Bit(argv[i]);
        if (arg == QLatin1String("--zip"))
            TaskTable().SetField(QStringLiteral("iZipFormat"), 1);
        else if (arg == QLatin1String("--encrypt"))
            TaskTable().SetField(QStringLiteral("bEncrypted"), true);
        else if (arg == QLatin1String("--versioned"))
            TaskTable().SetField(QStringLiteral("bOption1"), true);
        else if (arg.contains(QLatin1Char('=')))
            properties << arg;
        else {
            std::fprintf(stderr, "make_task: unknown argument %s\n", argv[i]);
            return 2;
        }
    }
    for (const QString& p : properties)
        subSetTaskProperty(p.section(QLatin1Char('='), 0, 0), p.section(QLatin1Char('='), 1));
    return fctSaveTask(QString::fromLocal8Bit(argv[1])) ? 0 : 1;
}
