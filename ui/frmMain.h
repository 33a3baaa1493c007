#pragma once
// The main window: the ribbon with every command of the program, the
// explorer bar, and the tabs with the open task's elements, the run's
// status, the protocols and the scripts. It remembers its size and state
// and the open task when it closes.

#include "storage/TaskDocument.h"

#include <QMainWindow>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <memory>

class BackupJob;
class RunController;
class CommandActions;
class ElementListModel;
class ExplorerBar;
class QAction;
class QLabel;
class QSessionManager;
class QTabWidget;
class QTreeView;
class Ribbon;
class UiInteraction;

class frmMain : public QMainWindow, public TaskDocumentView {
    Q_OBJECT
public:
    // Tabs, in their order.
    enum Tab { TabTask = 0, TabStatus = 1, TabProtocol = 2, TabScripts = 3 };

    explicit frmMain(QWidget* parent = nullptr);
    ~frmMain() override;

    // TaskDocumentView
    void refreshTaskList() override { subRefreshList(); }
    void setTitle(const QString& title) override;
    void setIncremental(bool incremental) override;
    void buildRecentFileMenu(const QStringList& paths) override;

    // Shows the open task (gsTaskPath) in the caption.
    void subRefreshCaption();
    // The setup wizard over this window; afterwards the list shows the
    // task it made, and that task runs when the wizard's last page said so.
    void runSetupWizard();
    // "/add SOURCE DEST" without "/close": the element editor for the new
    // element over this window; with chk the task verifies after each run.
    void addFromCommandLine(const QString& source, const QString& destination, bool zip, bool encrypt, bool direct,
                            bool chk);
    // The element list again from the task table; the selection stays.
    void subRefreshList();
    // Adds a website element through the website setup wizard.
    void subSetupMySQLBackup();
    // hide: the tabs of an idle window (task, protocol) and the tab selected
    // before the run; otherwise only the status tab.
    void subShowStatusTab(bool hide);
    // The content of the status and protocol tabs.
    void setStatusPage(QWidget* content);
    void setProtocolPage(QWidget* content);

    QAction* command(int id) const;
    Ribbon* ribbon() const { return ribbon_; }
    ExplorerBar* explorerBar() const { return explorer_; }
    QTabWidget* tabs() const { return TabControl_; }
    QTreeView* elementList() const { return lvwMain_; }
    ElementListModel* elementModel() const { return model_; }

    bool backupRunning() const;
    // The messages of the last run, as the window received them.
    const QStringList& lastRunMessages() const { return messages_; }

    // The program ends the window itself (not the user): in an unattended
    // instance only this closes it.
    void closeByProgram();

    // How web addresses and help pages are opened (QDesktopServices unless
    // replaced, e.g. by tests).
    using UrlOpener = std::function<bool(const QUrl&)>;
    void setUrlOpener(UrlOpener opener) { openUrl_ = std::move(opener); }
    // The help page in the language in use.
    static QString HelpPage();

    // Twips as the settings keep sizes: 1440 to the inch.
    static int PixelsToTwips(int pixels, double dpi);
    static int TwipsToPixels(int twips, double dpi);

Q_SIGNALS:
    void backupFinished();
    void protocolTabSelected();

protected:
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void buildRibbon();
    void buildExplorerBar();
    void buildTabs();
    void readPlacement();
    void writePlacement();
    double dpi() const;

    void onCommand(int id);
    void onListMenuTag(const QString& tag);
    void showListMenu(const QPoint& globalPos);
    void setFullBackup(bool full);
    void toggleScripts();
    void openAddress(const QString& settingName);
    void openHelp();
    void addElement();
    void editElement();
    void removeElement();
    void toggleAll();
    void openSourceFolder();
    void openBackupFolder();
    void addDroppedFiles(const QStringList& paths);
    int selectedId() const;
    void selectId(int id);
    void runExplorerItem(int command);
    void sessionEnding(QSessionManager& manager);

    // The start commands.
    void startOrPause();
    void startAndShutDown();
    void calculateSize();
    void setRunLook(bool running);
    void runEnded();

    CommandActions* commands_ = nullptr;
    Ribbon* ribbon_ = nullptr;
    ExplorerBar* explorer_ = nullptr;
    QTabWidget* TabControl_ = nullptr;
    QWidget* statusPage_ = nullptr;
    QWidget* protocolPage_ = nullptr;
    QTreeView* lvwMain_ = nullptr;
    ElementListModel* model_ = nullptr;
    QList<QAction*> recent_;
    int rememberedTab_ = TabTask;
    bool sortDescending_ = false;  // the next header click sorts ascending
    bool closingByProgram_ = false;
    UrlOpener openUrl_;
    // The run's questions come to this window's dialogs.
    RunController* run_ = nullptr;
    QStringList messages_;
};
