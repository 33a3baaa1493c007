// Writes a task file for the benchmarks: one element from SOURCE to
// DESTINATION, files directly below the destination, "only changes" on.
//   make_task TASK SOURCE DESTINATION

#include "core/AppState.h"
#include "storage/TaskDocument.h"

#include <QCoreApplication>

#include <cstdio>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 4) {
        std::fprintf(stderr, "usage: make_task TASK SOURCE DESTINATION\n");
        return 2;
    }
    AppendTaskColumns(TaskTable());
    subRsAddNew();
    TaskTable().SetField(QStringLiteral("BackupFrom"), QString::fromLocal8Bit(argv[2]));
    TaskTable().SetField(QStringLiteral("BackupTo"), QString::fromLocal8Bit(argv[3]));
    TaskTable().SetField(QStringLiteral("IncludeSubFolders"), true);
    TaskTable().SetField(QStringLiteral("bPreservePath"), false);
    subSetTaskProperty(QStringLiteral("IKR"), QStringLiteral("1"));
    return fctSaveTask(QString::fromLocal8Bit(argv[1])) ? 0 : 1;
}
