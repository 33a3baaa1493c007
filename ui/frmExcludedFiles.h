#pragma once
// The exclusion lists: "Ausgeschlossene Dateien und -Typen" shows either the
// global lists (ExcludedFiles, DontSayFailuresAbout) or the open task's
// task-wide patterns; "Ausgeschlossenes Element" adds one pattern. The
// stored forms are storage/TaskOptions (LoadExclusionList, SaveExclusionList,
// AddExclusionPattern).

#include "storage/TaskOptions.h"

#include <QDialog>

namespace Ui {
class frmExcludedFiles;
class frmExcludedElement;
}

class frmExcludedFiles : public QDialog {
    Q_OBJECT
public:
    explicit frmExcludedFiles(QWidget* parent = nullptr);
    ~frmExcludedFiles() override;

    // Fills the list; taskOption true switches to task mode, false keeps the
    // mode (global after loading). A failure is shown as "subLoadList: ...".
    void subLoadList(bool taskOption);
    // Stores the list (unticked entries are removed); false after a failure,
    // shown as "subSaveList: ...".
    bool subSaveList();
    bool taskMode() const { return taskMode_; }
    // The list as shown.
    QList<ExclusionEntry> entries() const;

    bool mblnChanged = false;  // the list was changed

    void done(int result) override;

private:
    void addEntry();

    Ui::frmExcludedFiles* ui_;
    bool taskMode_ = false;
    bool loading_ = false;
};

class frmExcludedElement : public QDialog {
    Q_OBJECT
public:
    explicit frmExcludedElement(QWidget* parent = nullptr);
    ~frmExcludedElement() override;

    // Task mode: only "excluded" patterns, added as task rows. Set before
    // showing (setTaskOptions applies it to the options).
    void setTaskOptions(bool taskOptions);
    bool mblnTaskOptions = false;
    // What "&Hinzufügen" stored ("" until then).
    QString added() const { return added_; }
    // The preview under the field: the pattern as it will be stored, or why
    // it cannot be.
    QString preview() const;

private:
    void updatePreview();
    void add();

    Ui::frmExcludedElement* ui_;
    QString added_;
};
