// Times the main window's opening: writes a task of N elements (folders, a
// few script elements), then opens it as the program does at start-up
// (LoadBackupSet), builds the main window, shows it and waits for the
// first paint. Prints the milliseconds from opening the task to the first
// paint, and the part of it spent before the window is shown.
//   window_open N

#include "core/AppState.h"
#include "core/Translate.h"
#include "storage/ProgramTables.h"
#include "storage/TaskDocument.h"
#include "ui/ElementListModel.h"
#include "ui/IconTheme.h"
#include "ui/frmMain.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QTemporaryDir>

#include <cstdio>

namespace {
class FirstPaint : public QObject {
public:
    bool painted = false;
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint)
            painted = true;
        return false;
    }
};
}  // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    UseFallbackIconTheme();
    const int count = argc > 1 ? QString::fromLocal8Bit(argv[1]).toInt() : 1000;
    QTemporaryDir dir;
    const QString task = dir.filePath(QStringLiteral("bench.qvb"));
    CreateProgramTables();
    SetApplicationTitle(QString::fromLatin1(kProductTitle));
    LoadLanguage();
    AppendTaskColumns(TaskTable());
    for (int i = 0; i < count; ++i) {
        subRsAddNew();
        TaskTable().SetField(QStringLiteral("BackupFrom"),
                             i % 50 == 0 ? QStringLiteral("@Skript%1.vbs").arg(i)
                                         : QStringLiteral("/home/anna/Ordner %1/").arg(i));
        TaskTable().SetField(QStringLiteral("BackupTo"), QStringLiteral("/media/usb/Sicherung %1/").arg(i % 7));
    }
    if (!fctSaveTask(task))
        return 1;
    TaskTable() = cRecordset();

    QElapsedTimer clock;
    clock.start();
    LoadBackupSet(task, false, false, {});
    frmMain window;
    FirstPaint paint;
    window.installEventFilter(&paint);
    const qint64 built = clock.elapsed();
    window.show();
    while (!paint.painted && clock.elapsed() < 10000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    const qint64 shown = clock.elapsed();
    std::printf("%d elements: %lld ms to the first paint (%lld ms to open the task and build the window)\n",
                window.elementModel()->rowCount(), static_cast<long long>(shown), static_cast<long long>(built));
    return paint.painted ? 0 : 1;
}
