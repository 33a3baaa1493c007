/*
 * Saves screenshots of the element editor for a new and an edited element, the volume-name dialog
 * and each setup wizard step. Every scene first resets the task table and adds its columns, then
 * adds two elements through StoreElement.
 */
#include "Shots.h"

#include "core/AppState.h"
#include "engine/ElementEdit.h"
#include "storage/ProgramTables.h"
#include "storage/TaskDocument.h"
#include "ui/frmAssistentBackup.h"
#include "ui/frmBackupHinzufuegen.h"
#include "ui/frmOptionLaufwerksname.h"

#include <QCheckBox>
#include <QLineEdit>

namespace {
// Stores an element with only source and destination set and returns v.id as it stands after
// StoreElement.
int addElement(const QString& from, const QString& to)
{
    ElementValues v;
    v.source = from;
    v.destination = to;
    StoreElement(TaskTable(), v);
    return v.id;
}
}  // namespace

TESSARYN_SHOTS(ElementEditor)
{
    // The table is replaced before its columns are added, and both come before any element is
    // stored.
    TaskTable() = cRecordset();
    AppendTaskColumns(TaskTable());
    const int a = addElement(QStringLiteral("/home/anna/Dokumente/"), QStringLiteral("/media/anna/USB-Platte/Sicherung/"));
    const int b = addElement(QStringLiteral("/home/anna/Bilder/"), QStringLiteral("/media/anna/USB-Platte/Sicherung/"));
    {
        frmBackupHinzufuegen editor;
        editor.setWindowTitle(QStringLiteral("Element hinzufügen"));
        ElementValues v;
        v.source = QStringLiteral("/home/anna/Musik/");
        v.destination = QStringLiteral("/media/anna/USB-Platte/Sicherung/");
        // The new element is only loaded into the form, never stored.
        editor.LoadRecordIntoForm(v);
        editor.subArrangePage();
        sink.save(&editor, QStringLiteral("element-editor-new"));
    }
    {
        frmBackupHinzufuegen editor;
        editor.setWindowTitle(QStringLiteral("Element bearbeiten"));
        ElementValues v;
        // The second element is read back and its destination changed in the form only, not in the
        // table.
        ReadElement(TaskTable(), b, &v);
        v.destination = QStringLiteral("[remote backup]/laptop/");
        editor.LoadRecordIntoForm(v);
        editor.moListView = {a, b};
        editor.subArrangePage();
        sink.save(&editor, QStringLiteral("element-editor-edit-ftp"));
    }
    {
        frmOptionLaufwerksname dialog;
        // The text as the dialog fills it before it asks.
        QMetaObject::invokeMethod(&dialog, [&] { sink.save(&dialog, QStringLiteral("volume-name")); dialog.reject(); },
                                  Qt::QueuedConnection);
        dialog.fctShowDialog(QStringLiteral("/media/anna/USB-Platte"), QStringLiteral("USB-Platte"));
    }
}

TESSARYN_SHOTS(SetupWizard)
{
    TaskTable() = cRecordset();
    AppendTaskColumns(TaskTable());
    gsTaskPath = QStringLiteral("/home/anna/Quorvane Software/Tessaryn/Backup/Täglich.qvb");
    addElement(QStringLiteral("/home/anna/Dokumente/"), QStringLiteral("/media/anna/USB-Platte/Sicherung/"));
    addElement(QStringLiteral("/home/anna/Bilder/"), QStringLiteral("/media/anna/USB-Platte/Sicherung/"));
    // Cleared after the elements are added, so the wizard starts from an unchanged task.
    mblnChanged = false;
    frmAssistentBackup wizard;
    for (const int step : {10, 20, 30, 35, 40, 50}) {
        wizard.SubShowStep(step);
        // Step 30 is saved with chkGenerationen checked.
        if (step == 30)
            wizard.findChild<QCheckBox*>(QStringLiteral("chkGenerationen"))->setChecked(true);
        sink.save(&wizard, QStringLiteral("setup-wizard-%1").arg(step));
    }
}
