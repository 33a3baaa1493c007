#pragma once
// "Globale Einstellungen": the program-wide options in subkey "Settings"
// (errors at the end, versioned file types, the encryption password, the
// protocol's deletion, mail and print) and the buttons to the behaviour,
// exclusion and mail dialogs. When a global setting that a task option
// follows is clicked, the open task's option is set back to "as global"
// (storage/TaskOptions FollowGlobalOption).

#include <QDialog>

namespace Ui {
class frmBackupOptions;
}

class frmBackupOptions : public QDialog {
    Q_OBJECT
public:
    explicit frmBackupOptions(QWidget* parent = nullptr);
    ~frmBackupOptions() override;

    // Selects the tab with this key: "allgemein", "experteneinstellungen"
    // (not shown), "encryption", "protokollierung " (with its final blank,
    // the plain form is taken too).
    void selectTab(const QString& key);
    QString currentTabKey() const;

    void keyPressEvent(QKeyEvent* event) override;

private:
    void load();
    void updateEnabled();
    bool confirm();
    void chooseLogFolder();

    Ui::frmBackupOptions* ui_;
    bool passwordEdited_ = false;
    bool quickModeClicked_ = false;
    bool mailClicked_ = false;
    bool printClicked_ = false;
};

// Shows the dialog modally with the tab of this key selected ("" for the
// first); true when it was closed with OK.
bool subShowOptionPane(QWidget* parent, const QString& tabKey = {});
