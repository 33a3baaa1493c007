#pragma once
// The element editor (form "frmBackupHinzufügen"): one element of the open
// task, its source, destination and switches. The checks of "&Speichern"
// and the writes into the task are those of engine/ElementEdit, shared with
// "tessaryn TASK --element". Also here: the edit loop the main window and
// the setup wizard run around the editor, and the main window's add routine.

#include "engine/ElementEdit.h"

#include <QDialog>
#include <QList>
#include <QString>

#include <functional>
#include <memory>

namespace Ui {
class frmBackupHinzufuegen;
}

class frmBackupHinzufuegen : public QDialog {
    Q_OBJECT
public:
    explicit frmBackupHinzufuegen(QWidget* parent = nullptr);
    ~frmBackupHinzufuegen() override;

    // Set and read by the callers (reset before each showing).
    QString msOldDestPath;        // the destination when the editor was opened
    int miBefehl = 0;             // after closing: 0 done, 1 previous element, 2 next one
    bool mblnDataChanged = false;  // something was changed in the editor
    // The ids of the caller's element list in its order, for "up" and "down".
    QList<int> moListView;

    // The binding to the element row.
    void LoadRecordIntoForm(const ElementValues& values);
    ElementValues StoreFormIntoRecord() const;
    // The wizard sets one destination for all elements and hides the row.
    void setDestinationRowVisible(bool visible);
    bool destinationRowVisible() const { return destinationShown_; }
    // Enables and labels the controls for the current source, destination
    // and kind.
    void subArrangePage();
    // The source box; empty after "S&chliessen" (the caller's "cancelled").
    QString source() const;

    // Choosers the buttons use; tests replace them. A folder chooser gets
    // the prompt and the folder to start in, a file chooser the folder to
    // start in; both return "" when cancelled.
    using FolderChooser = std::function<QString(QWidget* parent, const QString& prompt, const QString& start)>;
    using FileChooser = std::function<QString(QWidget* parent, const QString& start)>;
    static void setChoosers(FolderChooser folder, FileChooser file);
    static QString chooseFolder(QWidget* parent, const QString& prompt, const QString& start);
    static QString chooseFile(QWidget* parent, const QString& start);

protected:
    void showEvent(QShowEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void reject() override;

private:
    void cmdAdd_Click();
    void cmdClose_Click();
    void sourceMainPart();
    void sourceMenu();
    void destinationMainPart();
    void destinationMenu();
    void setDestination(const QString& destination, bool offerVolumeName);
    void markChanged();
    void focusField(ElementCheck::Field field);

    std::unique_ptr<Ui::frmBackupHinzufuegen> ui;
    bool destinationShown_ = true;
    bool loading_ = false;
};

// The edit loop: edits element id of the open task, then the previous or
// next one of the list as "up" and "down" ask, until the editor is closed.
// order gives the ids of the caller's list in its order (asked again for
// each round); showDestination is false in the setup wizard. The main
// window does not edit user-script elements ("@…"). Returns the id of the
// element edited last (for the caller to select).
int EditElementLoop(QWidget* parent, int id, const std::function<QList<int>()>& order, bool showDestination);

// The main window's add routine: a new element with the source path and
// the destination last used (setting app/lastpath), active, an ordinary
// path. Shown: the editor opens and the user may change or cancel; silent:
// checked as the editor's save checks it and stored without questions (a
// refused element is reported and not stored; without a destination the
// user is asked for a folder once). p_blnCancel is set when nothing was
// added. Returns the new element's id, 0 when none.
int subAddPathToBackup(QWidget* parent, const QString& p_sPath, bool& p_blnCancel, bool p_bSilent);

// The add routine of the command line ("/add SOURCE DEST" without
// "/close"): a new element with both paths, the whole source path kept
// unless direct, zip and encryption as given; the editor is shown unless
// p_bSilent, and the user may change or cancel. Returns the new element's
// id, 0 when none (p_blnCancel set when cancelled).
int subAddPathToBackup(QWidget* parent, const QString& p_sPathFrom, const QString& p_sPathTo, bool& p_blnCancel,
                       bool p_bSilent, bool zip, bool encrypt, bool direct);
