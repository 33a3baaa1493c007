/*
 * Saves screenshots of the main window: at rest, on each ribbon page, with the application menu
 * open, and on the protocol and status tabs. The task table gets four elements, one of them
 * unchecked, and two runs are written to the protocol index before the protocol tab is shown.
 */
#include "Shots.h"

#include "core/AppState.h"
#include "core/Folders.h"
#include "engine/Protocol.h"
#include "storage/ProgramTables.h"
#include "storage/TaskDocument.h"
#include "ui/frmMain.h"
#include "ui/widgets/Ribbon.h"

#include <QDir>
#include <QLabel>
#include <QTabWidget>
#include <QTest>

namespace {
// subRsAddNew appends a row, and the fields are set on that current row.
void addElement(const QString& from, const QString& to, bool checked)
{
    subRsAddNew();
    TaskTable().SetField(QStringLiteral("BackupFrom"), from);
    TaskTable().SetField(QStringLiteral("BackupTo"), to);
    TaskTable().SetField(QStringLiteral("Checked"), checked);
}
}  // namespace

TESSARYN_SHOTS(MainWindow)
{
    TaskTable() = cRecordset();
    AppendTaskColumns(TaskTable());
    gsTaskPath = QStringLiteral("/home/anna/Quorvane Software/Tessaryn/Backup/Täglich.qvb");
    addElement(QStringLiteral("/home/anna/Dokumente/"), QStringLiteral("/media/anna/USB-Platte/Sicherung/"), true);
    addElement(QStringLiteral("/home/anna/Bilder/"), QStringLiteral("/media/anna/USB-Platte/Sicherung/"), true);
    addElement(QStringLiteral("/home/anna/.thunderbird/profiles.ini"), QStringLiteral("[remote backup]/laptop/"), false);
    addElement(QStringLiteral("@Mail-Export.vbs"), QStringLiteral("/media/anna/USB-Platte/Sicherung/"), true);
    // Cleared after the elements are added, so the window opens on an unchanged task.
    mblnChanged = false;

    frmMain window;
    sink.save(&window, QStringLiteral("main-idle"));
    // Page 0 is in main-idle; later pages are named page + 1, so the names start at 2.
    for (int page = 1; page < window.ribbon()->pageCount(); ++page) {
        window.ribbon()->setCurrentPage(page);
        sink.save(&window, QStringLiteral("main-ribbon-%1").arg(page + 1));
    }
    window.ribbon()->setCurrentPage(0);
    window.ribbon()->showApplicationMenu();
    // Gives the menu 100 ms to appear before it is saved.
    QTest::qWait(100);
    // The menu is a window of its own over the main window: the screen shows both.
    sink.save(window.ribbon()->applicationMenu(), QStringLiteral("main-application-menu"));
    window.ribbon()->applicationMenu()->hide();
    // Two runs in the protocol index of this home.
    QDir().mkpath(ProtocolFolder());
    const QDateTime first(QDate(2024, 5, 6), QTime(9, 0, 1));
    const QDateTime second(QDate(2024, 5, 7), QTime(9, 0, 4));
    // ProtocolResult(0) and ProtocolResult(3) give the two runs different results.
    AppendProtocolIndex(ProtocolFolder(), {ProtocolFolder() + ProtocolFileName(first), QStringLiteral("Täglich"),
                                           DateValueText(first), {}, QStringLiteral("00:02:13"), ProtocolResult(0)});
    AppendProtocolIndex(ProtocolFolder(), {ProtocolFolder() + ProtocolFileName(second), QStringLiteral("Täglich"),
                                           DateValueText(second), {}, QStringLiteral("00:00:41"), ProtocolResult(3)});
    window.tabs()->setCurrentIndex(frmMain::TabProtocol);
    sink.save(&window, QStringLiteral("main-protocol-tab"));
    window.subShowStatusTab(false);
    sink.save(&window, QStringLiteral("main-status-tab"));
}
