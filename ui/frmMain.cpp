/*
 * Builds the main window around the current task: command actions, a ribbon, an explorer bar and a
 * tab widget whose task page shows the task's elements through ElementListModel. Every command,
 * whether from ribbon, keys, context menu or explorer link, reaches onCommand by its numeric id,
 * which dispatches to the handlers here or to global task functions. A RunController owns the
 * running backup; its signals switch the window between its editing look and its running look, and
 * backupRunning() gates most editing. mblnChanged is the shared "task was changed" flag: list
 * refreshes save and restore it so that redrawing never marks the task dirty. Closing, session end
 * and window placement (kept in twips) are handled at the end.
 */
#include "ui/frmMain.h"
#include "ui/frmBackupOptions.h"
#include "ui/frmTaskOptionen.h"

#include "core/AppState.h"
#include "core/Folders.h"
#include "core/Messages.h"
#include "core/PathHelpers.h"
#include "core/Registry.h"
#include "core/SettingsTable.h"
#include "core/Translate.h"
#include "core/widgets/TranslateForm.h"
#include "engine/BackupJob.h"
#include "storage/AddElement.h"
#include "storage/ProgramTables.h"
#include "ui/BrowseFolder.h"
#include "ui/CommandTable.h"
#include "ui/ElementListModel.h"
#include "ui/PopupMenu.h"
#include "ui/ProtocolPanel.h"
#include "ui/RunController.h"
#include "ui/UiInteraction.h"
#include "ui/frmAbout.h"
#include "ui/frmAssistentBackup.h"
#include "ui/frmBackupHinzufuegen.h"
#include "ui/frmAssistentMySQLBackupSetup.h"
#include "ui/widgets/ExplorerBar.h"
#include "ui/widgets/Ribbon.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMimeData>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPushButton>
#include <QScreen>
#include <QSessionManager>
#include <QShortcut>
#include <QSplitter>
#include <QTabWidget>
#include <QToolButton>
#include <QTreeView>
#include <QVBoxLayout>

namespace {

// Sizes the settings keep, in twips.
constexpr int kMinWidthTwips = 5205;
// Both minimums are converted with TwipsToPixels in readPlacement; at 96 dpi the width becomes
// 5205 * 96 / 1440 = 347 pixels and the height 4395 * 96 / 1440 = 293 pixels.
constexpr int kMinHeightTwips = 4395;

// The commands whose windows this version does not have yet.
void ShowNotYetAvailable()
{
    // Used both by onCommand for several command ids and by openSourceFolder and openBackupFolder
    // for elements whose source or destination is not a plain path.
    fctShowMessage(fctTranslate(QStringLiteral("Diese Funktion ist in dieser Version noch nicht verfügbar.")),
                   Msg::OKOnly | Msg::Information);
}

// The element list's context menu: tag, caption and the key shown beside it.
QString ElementMenuText()
{
    // The whole string goes through fctTranslate, so a translation may change captions and keys
    // but must keep the tags in angle brackets, because onListMenuTag looks up the chosen entry by
    // that tag.
    return fctTranslate(QStringLiteral(
        "<add>Element &hinzufügen...¦Strg+H,<edit>Element &bearbeiten...,-,<delete>Element &entfernen¦Entf,-,"
        "<source>&Quell-Ordner öffnen¦F3,<dest>&Sicherungs-Ordner öffnen¦Strg+K,-,"
        "<activate>&Alle aktivieren/deaktivieren¦Strg+A,-,<settings>Einstellungen für den aktuellen Auftrag...¦F4"));
}

// The commands that change the task's elements, off while a run works.
const int kEditingCommands[] = {15, 16, 10004, 10005, kListEdit, kListToggleAll};

}  // namespace

// The commands are created first because buildRibbon, buildTabs and the rest look actions up by
// id; each action's data holds that id, which the connected lambda hands to onCommand.
frmMain::frmMain(QWidget* parent) : QMainWindow(parent)
{
    setObjectName(QStringLiteral("frmMain"));
    setAccessibleName(QStringLiteral("frmMain"));
    // Every opening of a web address, help page or folder goes through this one member function.
    openUrl_ = [](const QUrl& url) { return QDesktopServices::openUrl(url); };
    commands_ = new CommandActions(this);
    for (QAction* action : commands_->all()) {
        const int id = action->data().toInt();
        connect(action, &QAction::triggered, this, [this, id] { onCommand(id); });
        // The keys work wherever the focus is in this window.
        addAction(action);
    }

    // The ribbon sits above a row holding the explorer bar and the tab widget; the tab widget gets
    // the stretch, so it takes the spare width.
    auto* central = new QWidget(this);
    auto* column = new QVBoxLayout(central);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    ribbon_ = new Ribbon(central);
    ribbon_->setObjectName(QStringLiteral("Ribbon"));
    column->addWidget(ribbon_);
    auto* body = new QHBoxLayout;
    body->setContentsMargins(4, 4, 4, 4);
    explorer_ = new ExplorerBar(central);
    explorer_->setObjectName(QStringLiteral("ExplorerBar"));
    body->addWidget(explorer_);
    TabControl_ = new QTabWidget(central);
    TabControl_->setObjectName(QStringLiteral("TabControl"));
    body->addWidget(TabControl_, 1);
    column->addLayout(body, 1);
    setCentralWidget(central);

    // buildTabs creates model_ and run_, which subRefreshList, subShowStatusTab and backupRunning
    // need later in this constructor.
    buildRibbon();
    buildExplorerBar();
    buildTabs();

    // Escape goes through close(), so it meets the same questions in closeEvent as any other
    // close.
    auto* esc = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    connect(esc, &QShortcut::activated, this, &QWidget::close);

    readPlacement();
    TranslateForm(this);
    subRefreshCaption();
    subRefreshList();
    // The task property IKR holds "1" for incremental backups; a missing value counts as "0", a
    // full backup, overriding the default check set in buildRibbon.
    setIncremental(fctGetTaskProperty(QStringLiteral("IKR"), QStringLiteral("0")) == QLatin1String("1"));
    buildRecentFileMenu(RecentFiles());
    // Hiding the status tab restores rememberedTab_, so the next line puts the task tab in front
    // explicitly.
    subShowStatusTab(true);
    TabControl_->setCurrentIndex(TabTask);
    SetTaskDocumentView(this);
    // At the end of a desktop session sessionEnding may ask to save and cancel the shutdown.
    connect(qApp, &QGuiApplication::commitDataRequest, this, &frmMain::sessionEnding);
}

frmMain::~frmMain()
{
    // A run still in progress asks nobody any more: it is cancelled and
    // ends without waiting for this window.
    delete std::exchange(run_, nullptr);
    // Undoes the registration made at the end of the constructor.
    SetTaskDocumentView(nullptr);
}

QAction* frmMain::command(int id) const
{
    // Each caller in this window uses the result directly, so id must be one CommandActions knows.
    return commands_->action(id);
}

void frmMain::buildRibbon()
{
    // The same QAction is placed in several spots (menus, quick access, ribbon groups), so
    // enabling, checking or hiding one command changes it everywhere.
    auto a = [this](int id) { return commands_->action(id); };

    ribbon_->applicationButton()->setText(QStringLiteral("&File"));
    ribbon_->applicationButton()->setIcon(QIcon::fromTheme(ThemeIconName(QStringLiteral("shiny-gear"))));
    ribbon_->setApplicationMenu({a(5), a(6), nullptr, a(7), a(8), nullptr, a(1), nullptr, a(94), a(11), nullptr, a(3)},
                                fctTranslate(QStringLiteral("&Zuletzt verwendete Sicherungs-Aufträge")), {a(4)});
    // These three route in onCommand exactly like 5, 6 and 7.
    for (int id : {97, 96, 95})
        ribbon_->addQuickAccess(a(id));

    // The start command's menu, shared by both tabs' split buttons.
    auto* startMenu = new QMenu(this);
    startMenu->addAction(a(94));
    startMenu->addAction(a(11));
    startMenu->addSeparator();
    startMenu->addAction(a(12));
    startMenu->addSeparator();
    startMenu->addAction(a(91));
    Ribbon::setKeyTip(a(10), QStringLiteral("S"));
    Ribbon::setKeyTip(a(94), QStringLiteral("T"));
    // A caption "&Starten" gives the tooltip "Starten (F5)"; setRunLook rebuilds the tooltip the
    // same way whenever the caption changes.
    a(10)->setToolTip(QString(a(10)->text()).remove(QLatin1Char('&')) + QStringLiteral(" (F5)"));

    RibbonPage* backup = ribbon_->addPage(fctTranslate(QStringLiteral("Sicherung")));
    RibbonGroup* run = backup->addGroup(fctTranslate(QStringLiteral("&Sicherung")));
    run->addSplit(a(10), startMenu, true);
    run->addSeparator();
    auto* optionsMenu = new QMenu(this);
    optionsMenu->addAction(a(14));
    optionsMenu->addAction(a(13));
    // Command 98, like 92 below, only triggers command 14 in onCommand.
    run->addSplit(a(98), optionsMenu, false);
    run->addSeparator();
    run->addLabel(fctTranslate(QStringLiteral("Methode:")));
    run->addSmall(a(99));
    run->addSmall(a(93));

    RibbonGroup* task = backup->addGroup(fctTranslate(QStringLiteral("&Auftrag")));
    auto* addMenu = new QMenu(this);
    addMenu->addAction(a(10005));
    addMenu->addSeparator();
    addMenu->addAction(a(10004));
    task->addSplit(a(15), addMenu, true);
    task->addLarge(a(16));
    task->setOptionAction(a(92));

    RibbonPage* tools = ribbon_->addPage(fctTranslate(QStringLiteral("&Werkzeuge")));
    tools->addGroup(fctTranslate(QStringLiteral("&Sicherung")))->addSplit(a(10), startMenu, true);
    RibbonGroup* clean = tools->addGroup(fctTranslate(QStringLiteral("&Löschen")));
    for (int id : {17, 18, 19})
        clean->addLarge(a(id));
    tools->addGroup(fctTranslate(QStringLiteral("Assistent")))->addLarge(a(89));
    RibbonGroup* functions = tools->addGroup(fctTranslate(QStringLiteral("Funktionen")));
    for (int id : {27, 28, 88})
        functions->addLarge(a(id));
    tools->addGroup(fctTranslate(QStringLiteral("Skript")))->addLarge(a(30));
    tools->addGroup(fctTranslate(QStringLiteral("&Optionen")))->addLarge(a(29));

    RibbonPage* help = ribbon_->addPage(fctTranslate(QStringLiteral("&Hilfe")));
    RibbonGroup* internet = help->addGroup(fctTranslate(QStringLiteral("&Internet")));
    // Each Internet command is paired with the setting openAddress reads for it.
    const std::pair<int, const char*> addresses[] = {{21, "SupportUrl"}, {22, "HomepageUrl"}, {23, "UpdateUrl"}};
    for (const auto& [id, setting] : addresses) {
        QToolButton* b = internet->addLarge(a(id));
        // A command without an address is not offered.
        const bool known = !SettingText(QStringLiteral("Settings"), QString::fromLatin1(setting)).trimmed().isEmpty();
        // Both the action and its button are hidden, so the command is offered nowhere when its
        // address is blank.
        a(id)->setVisible(known);
        b->setVisible(known);
    }
    // The group disappears only when all three addresses are blank.
    internet->setVisible(a(21)->isVisible() || a(22)->isVisible() || a(23)->isVisible());
    RibbonGroup* helpGroup = help->addGroup(fctTranslate(QStringLiteral("&Hilfe")));
    helpGroup->addLarge(a(24));
    helpGroup->addLarge(a(25));

    // The scripts come with user scripts.
    a(30)->setEnabled(false);
    a(30)->setToolTip(fctTranslate(QStringLiteral("Das Bearbeiten von Skripten kommt mit den Benutzer-Skripten.")));
    // Full backup is checked by default; the constructor then sets both toggles from the task with
    // setIncremental.
    a(99)->setChecked(true);
}

void frmMain::buildExplorerBar()
{
    // Explorer links are their own actions, owned by the bar, so they have no keys and are not
    // disabled by setRunLook's loop; runExplorerItem guards them instead.
    struct Item {
        const char* caption;
        const char* picture;
        int command;
        bool bold;
    };
    const auto addItems = [this](ExplorerGroup* group, std::initializer_list<Item> items) {
        for (const Item& item : items) {
            auto* action = new QAction(fctTranslate(QString::fromUtf8(item.caption)), explorer_);
            action->setIcon(QIcon::fromTheme(ThemeIconName(QString::fromLatin1(item.picture))));
            const int command = item.command;
            connect(action, &QAction::triggered, this, [this, command] { runExplorerItem(command); });
            group->addLink(action, item.bold);
        }
    };
    // Only 89 runs the setup wizard; 27, 28, 19 and 88 end in ShowNotYetAvailable in onCommand.
    addItems(explorer_->addGroup(fctTranslate(QStringLiteral("Sicherung"))),
             {{QV_TEXT("Einrichten"), "start", 89, true},
              {QV_TEXT("Planen"), "schedule", 27, false},
              {QV_TEXT("Prüfen"), "check", 28, false},
              {QV_TEXT("Aufräumen"), "cleanup", 19, false}});
    addItems(explorer_->addGroup(fctTranslate(QStringLiteral("Wiederherstellung"))),
             {{QV_TEXT("Daten wiederherstellen"), "restore", 88, false}});
}

void frmMain::buildTabs()
{
    // The pages are added in the order task, status, protocol, scripts; TabTask, TabStatus,
    // TabProtocol and TabScripts used elsewhere refer to these positions.
    auto* taskPage = new QWidget;
    taskPage->setObjectName(QStringLiteral("taskPage"));
    auto* taskLayout = new QVBoxLayout(taskPage);
    auto* label = new QLabel(fctTranslate(QStringLiteral("&Das wird gesichert:")), taskPage);
    label->setObjectName(QStringLiteral("lblTask"));
    taskLayout->addWidget(label);
    lvwMain_ = new QTreeView(taskPage);
    lvwMain_->setObjectName(QStringLiteral("lvwMain"));
    lvwMain_->setAccessibleName(fctTranslate(QStringLiteral("Das wird gesichert:")));
    // The buddy lets the label's mnemonic move the focus into the list.
    label->setBuddy(lvwMain_);
    model_ = new ElementListModel(this);
    lvwMain_->setModel(model_);
    lvwMain_->setRootIsDecorated(false);
    lvwMain_->setUniformRowHeights(true);
    lvwMain_->setAllColumnsShowFocus(true);
    lvwMain_->setSelectionMode(QAbstractItemView::SingleSelection);
    lvwMain_->setSelectionBehavior(QAbstractItemView::SelectRows);
    lvwMain_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // Drops are only accepted on the view; what they carry is checked and handled in eventFilter
    // on the viewport.
    lvwMain_->setDragDropMode(QAbstractItemView::DropOnly);
    lvwMain_->setAcceptDrops(true);
    lvwMain_->setDropIndicatorShown(false);
    lvwMain_->setContextMenuPolicy(Qt::DefaultContextMenu);
    lvwMain_->header()->setSectionsClickable(true);
    lvwMain_->header()->setStretchLastSection(true);
    lvwMain_->header()->setSectionResizeMode(QHeaderView::Interactive);
    lvwMain_->header()->setDefaultSectionSize(260);
    // Each click flips sortDescending_ whatever column is clicked, so changing column does not
    // restart at ascending; the selected element is found again by id after the rows move.
    connect(lvwMain_->header(), &QHeaderView::sectionClicked, this, [this](int column) {
        const int id = selectedId();
        sortDescending_ = !sortDescending_;
        const Qt::SortOrder order = sortDescending_ ? Qt::DescendingOrder : Qt::AscendingOrder;
        lvwMain_->header()->setSortIndicatorShown(true);
        lvwMain_->header()->setSortIndicator(column, order);
        model_->sort(column, order);
        selectId(id);
    });
    // Queued, so the files are added after the drop event has returned.
    connect(model_, &ElementListModel::filesDropped, this, &frmMain::addDroppedFiles, Qt::QueuedConnection);
    // The view itself gets the key and context-menu events, its viewport the mouse and drag
    // events; eventFilter tells them apart.
    lvwMain_->installEventFilter(this);
    lvwMain_->viewport()->installEventFilter(this);
    taskLayout->addWidget(lvwMain_, 1);
    TabControl_->addTab(taskPage, fctTranslate(QStringLiteral("Auftrag")));

    statusPage_ = new QWidget;
    statusPage_->setObjectName(QStringLiteral("statusPage"));
    // replacePageContent works on page->layout(), so each page must own a layout before content is
    // set.
    new QVBoxLayout(statusPage_);
    TabControl_->addTab(statusPage_, fctTranslate(QStringLiteral("Status")));

    protocolPage_ = new QWidget;
    protocolPage_->setObjectName(QStringLiteral("protocolPage"));
    new QVBoxLayout(protocolPage_);
    TabControl_->addTab(protocolPage_, fctTranslate(QStringLiteral("Protokoll")));

    auto* scriptPage = new QWidget;
    scriptPage->setObjectName(QStringLiteral("scriptPage"));
    TabControl_->addTab(scriptPage, fctTranslate(QStringLiteral("Skripte")));
    // Stays hidden until command 30 is checked in toggleScripts.
    TabControl_->setTabVisible(TabScripts, false);

    // The run: started, shown on the status page, paused and cancelled
    // through the controller, which owns the run's dialogs.
    run_ = new RunController(this);
    // The status page shows the controller's panel; setRunLook brings this tab forward while a run
    // works.
    setStatusPage(run_->statusPanel());
    connect(run_, &RunController::runStarted, this, [this] { setRunLook(true); });
    // The texts collected here are cleared only when a new run, or size calculation, starts.
    connect(run_, &RunController::runMessage, this, [this](const RunMessage& m) { messages_.append(m.text); });
    connect(run_, &RunController::runEnded, this, [this] { runEnded(); });

    // The protocols of past runs, read again whenever the tab is chosen.
    auto* protocols = new ProtocolPanel;
    setProtocolPage(protocols);
    // Emitted from the currentChanged handler below each time the protocol tab becomes current.
    connect(this, &frmMain::protocolTabSelected, protocols, [protocols] { protocols->reload(); });

    connect(TabControl_, &QTabWidget::currentChanged, this, [this](int index) {
        if (index == TabProtocol)
            Q_EMIT protocolTabSelected();
    });
}

namespace {
// Puts content alone into page.
void replacePageContent(QWidget* page, QWidget* content)
{
    // Old widgets are deleted later rather than at once, so a widget still inside one of its own
    // events is not destroyed under itself; a null content leaves the page empty.
    QLayout* layout = page->layout();
    while (QLayoutItem* item = layout->takeAt(0)) {
        if (QWidget* w = item->widget())
            w->deleteLater();
        delete item;
    }
    layout->setContentsMargins(0, 0, 0, 0);
    if (content)
        layout->addWidget(content);
}
}  // namespace

void frmMain::setStatusPage(QWidget* content)
{
    replacePageContent(statusPage_, content);
}

bool frmMain::backupRunning() const
{
    // run_ is null before buildTabs and during destruction, and then no run is counted as busy.
    return run_ && run_->running();
}

void frmMain::setProtocolPage(QWidget* content)
{
    replacePageContent(protocolPage_, content);
}

void frmMain::subShowStatusTab(bool hide)
{
    // true shows the task and protocol tabs again and goes back to the tab remembered when the run
    // began.
    if (hide) {
        TabControl_->setTabVisible(TabTask, true);
        TabControl_->setTabVisible(TabProtocol, true);
        TabControl_->setTabVisible(TabStatus, false);
        TabControl_->setCurrentIndex(rememberedTab_);
    } else {
        // The status tab is shown and made current before the others are hidden, so the current
        // tab is never one being hidden.
        rememberedTab_ = TabControl_->currentIndex();
        TabControl_->setTabVisible(TabStatus, true);
        TabControl_->setCurrentIndex(TabStatus);
        TabControl_->setTabVisible(TabTask, false);
        TabControl_->setTabVisible(TabProtocol, false);
    }
}

void frmMain::setTitle(const QString& title)
{
    setWindowTitle(title);
}

void frmMain::subRefreshCaption()
{
    setTitle(TaskWindowTitle());
}

void frmMain::setIncremental(bool incremental)
{
    // Only the toggles change here; unlike setFullBackup, IKR is not written and mblnChanged is
    // left alone.
    command(99)->setChecked(!incremental);
    command(93)->setChecked(incremental);
}

void frmMain::buildRecentFileMenu(const QStringList& paths)
{
    // The previous recent-file actions are deleted before the new ones are made.
    qDeleteAll(recent_);
    recent_.clear();
    for (int i = 0; i < paths.size(); ++i) {
        // The first path gets the caption "&1 " plus its task title and data 1000000; onCommand
        // returns at once for data of 999999 or more, so these actions work only through their own
        // lambda.
        auto* action = new QAction(QStringLiteral("&%1 %2").arg(i + 1).arg(fctTaskTitle(paths[i])), this);
        action->setData(999999 + i + 1);
        action->setToolTip(paths[i]);
        const QString path = paths[i];
        // The path is captured by copy; while a run is busy the choice does nothing.
        connect(action, &QAction::triggered, this, [this, path] {
            if (!backupRunning())
                LoadBackupSet(path, false, false, {});
        });
        recent_.append(action);
    }
    ribbon_->setRecentActions(recent_);
}

void frmMain::subRefreshList()
{
    // The selection and mblnChanged are kept around the refresh, so redrawing alone never marks
    // the task changed or loses the selected element.
    const int id = selectedId();
    const bool changed = mblnChanged;
    model_->refresh();
    // The model is rebuilt unsorted, so a sort the user chose in the header is applied again.
    if (lvwMain_->header()->isSortIndicatorShown())
        model_->sort(lvwMain_->header()->sortIndicatorSection(), lvwMain_->header()->sortIndicatorOrder());
    selectId(id);
    // If the old element is gone, or nothing was selected, the first row becomes selected.
    if (selectedId() == 0 && model_->rowCount() > 0)
        selectId(model_->idAt(0));
    mblnChanged = changed;
}

int frmMain::selectedId() const
{
    const QModelIndexList rows = lvwMain_->selectionModel()->selectedRows();
    // 0 stands for "no selection"; every caller treats 0 that way.
    return rows.isEmpty() ? 0 : model_->idAt(rows.first().row());
}

void frmMain::selectId(int id)
{
    const int row = model_->rowOfId(id);
    // An id not in the model, such as 0, leaves nothing selected.
    if (row < 0) {
        lvwMain_->clearSelection();
        return;
    }
    const QModelIndex index = model_->index(row, ElementListModel::Source);
    lvwMain_->selectionModel()->setCurrentIndex(
        index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    lvwMain_->scrollTo(index);
}

void frmMain::onCommand(int id)
{
    // Recent-file actions carry ids from 999999 up and are handled where they are made.
    if (id >= 999999)
        return;
    switch (id) {
    case 1:
    case 91:
        subCreateDesktopLink();
        break;
    case 3:
        close();
        break;
    case 5:
    case 97:
        if (!backupRunning())
            LoadBackupSet({}, true, false, {});
        break;
    case 6:
    case 96:
        if (!backupRunning())
            LoadBackupSet({}, false, false, {});
        break;
    case 7:
    case 95:
        fctSaveTask(gsTaskPath);
        break;
    case 8:
        fctSaveTask({});
        break;
    case 10:
        startOrPause();
        break;
    case 94:
        // F5 starts, but never a second run.
        if (!backupRunning())
            startOrPause();
        break;
    case 11:
        startAndShutDown();
        break;
    case 12:
        calculateSize();
        break;
    case 15:
        addElement();
        break;
    case 16:
        removeElement();
        break;
    case 21:
        openAddress(QStringLiteral("SupportUrl"));
        break;
    case 22:
        openAddress(QStringLiteral("HomepageUrl"));
        break;
    case 23:
        openAddress(QStringLiteral("UpdateUrl"));
        break;
    case 24:
        openHelp();
        break;
    case 25:
        ShowAboutWindow(this);
        break;
    case 30:
        toggleScripts();
        break;
    case 93:
        setFullBackup(false);
        break;
    case 99:
        setFullBackup(true);
        break;
    case kListEdit:
        editElement();
        break;
    case kListSource:
        openSourceFolder();
        break;
    case kListDest:
        openBackupFolder();
        break;
    case kListToggleAll:
        toggleAll();
        break;
    case 92:
    case 98:
        // Options on the ribbon and the task group behave exactly like command 14.
        command(14)->trigger();
        break;
    case 89:
        runSetupWizard();
        break;
    case 14:
        ShowTaskOptions(this);
        break;
    case 4:
    case 13:
    case 29:
        subShowOptionPane(this);
        break;
    // The wizards, the schedule, the restore, the check, the clean-up, the
    // formatting of discs and tapes, and the website, database and script
    // elements.
    case 17:
    case 18:
    case 19:
    case 27:
    case 28:
    case 88:
    // 10004 is also one of kEditingCommands, disabled while a run works.
    case 10004:
        ShowNotYetAvailable();
        break;
    case 10005:
        subSetupMySQLBackup();
        break;
    default:
        break;
    }
}

void frmMain::subSetupMySQLBackup()
{
    // The wizard hands back the element's option string and the site's
    // name; the element is added with them silently.
    if (backupRunning())
        return;
    QString displayName;
    // An empty option string means the wizard produced no element, so nothing is added.
    const QString settings = ShowWebsiteSetupWizard(this, QString(), &displayName);
    if (settings.isEmpty())
        return;
    // The destination last used; without one the user picks a folder, so
    // that no element without a destination is made.
    QString destination = SettingText(QStringLiteral("app"), QStringLiteral("lastpath")).trimmed();
    if (destination.isEmpty())
        destination = fctBrowseFolder(this, fctTranslate(QStringLiteral("Wohin soll die Webseite gesichert werden?")));
    if (destination.isEmpty())
        return;
    bool cancelled = false;
    AddElementOptions options;
    options.specialSource = kWebsiteSource;
    // cancelled reports whether the add was given up; then the wizard's option string is not
    // stored.
    subAddPathToBackup(displayName, destination, cancelled, options);
    if (cancelled)
        return;
    // The option string goes into sConfigString of the task table's current row.
    TaskTable().SetField(QString::fromLatin1(TaskColumn::sConfigString), settings);
    // The add marks the task changed as it sees fit; only the refresh is kept from changing the
    // flag.
    const bool changed = mblnChanged;
    subRefreshList();
    mblnChanged = changed;
}

void frmMain::runExplorerItem(int command)
{
    // The bar is off while the command works, so a second click cannot start another; it comes
    // back on only if no run was started.
    explorer_->setEnabled(false);
    onCommand(command);
    explorer_->setEnabled(!backupRunning());
    // The setup wizard may change the task, so the list is read again.
    if (command == 89)
        subRefreshList();
}

void frmMain::setFullBackup(bool full)
{
    // The toggles are radio buttons: choosing one never clears it.
    command(99)->setChecked(full);
    command(93)->setChecked(!full);
    // IKR "0" is a full backup, "1" incremental; choosing the state already stored returns without
    // marking the task changed.
    const QString value = full ? QStringLiteral("0") : QStringLiteral("1");
    if (fctGetTaskProperty(QStringLiteral("IKR"), QStringLiteral("0")) == value)
        return;
    subSetTaskProperty(QStringLiteral("IKR"), value);
    mblnChanged = true;
}

void frmMain::toggleScripts()
{
    // Off until user scripts exist (the command is disabled).
    TabControl_->setTabVisible(TabScripts, command(30)->isChecked());
    if (!command(30)->isChecked())
        TabControl_->setCurrentIndex(TabTask);
}

void frmMain::openAddress(const QString& settingName)
{
    const QString address = SettingText(QStringLiteral("Settings"), settingName).trimmed();
    // A blank setting does nothing; the Internet commands for blank settings are hidden anyway.
    if (address.isEmpty())
        return;
    // fromUserInput turns a bare host name without a scheme into a web address.
    openUrl_(QUrl::fromUserInput(address));
}

QString frmMain::HelpPage()
{
    // Only a language file named english.txt, in any letter case, selects the English page; every
    // other one gets index.html.
    const bool english =
        SettingText({}, QStringLiteral("LanguageFile")).compare(QLatin1String("english.txt"), Qt::CaseInsensitive) == 0;
    return HelpFolder() + (english ? QStringLiteral("index.en.html") : QStringLiteral("index.html"));
}

void frmMain::openHelp()
{
    const QString page = HelpPage();
    if (!QFileInfo::exists(page)) {
        fctShowMessage(fctTranslate(QStringLiteral("Die Hilfe %1 wurde nicht gefunden."), {page}),
                       Msg::OKOnly | Msg::Exclamation);
        return;
    }
    openUrl_(QUrl::fromLocalFile(page));
}

void frmMain::runSetupWizard()
{
    // The wizard runs modally; caption and list are read again afterwards because it may have
    // changed or replaced the task.
    frmAssistentBackup wizard(this);
    wizard.exec();
    const bool changed = mblnChanged;
    subRefreshCaption();
    subRefreshList();
    mblnChanged = changed;
    // The wizard's request to start at once is ignored while a run is already busy.
    if (wizard.startNow() && !backupRunning())
        startOrPause();
}

void frmMain::addFromCommandLine(const QString& source, const QString& destination, bool zip, bool encrypt,
                                 bool direct, bool chk)
{
    bool cancelled = false;
    // The element gets the source, destination and the zip, encrypt and direct choices from the
    // command line; CHK is then set on the task when asked.
    const int id = subAddPathToBackup(this, source, destination, cancelled, false, zip, encrypt, direct);
    if (chk)
        subSetTaskProperty(QStringLiteral("CHK"), QStringLiteral("1"));
    const bool changed = mblnChanged;
    subRefreshList();
    mblnChanged = changed;
    // A positive id means an element was added and it is selected after the refresh.
    if (id > 0)
        selectId(id);
}

void frmMain::addElement()
{
    bool cancelled = false;
    const int id = subAddPathToBackup(this, QString(), cancelled, false);
    const bool changed = mblnChanged;
    subRefreshList();
    mblnChanged = changed;
    if (id > 0)
        selectId(id);
}

void frmMain::editElement()
{
    const int id = selectedId();
    if (id == 0)
        return;
    // The lambda hands the loop the element ids in the list's current row order, sorting included;
    // the loop returns the id last edited, which is selected afterwards.
    const int last = EditElementLoop(this, id, [this] {
        QList<int> ids;
        for (int row = 0; row < model_->rowCount(); ++row)
            ids << model_->idAt(row);
        return ids;
    }, true);
    const bool changed = mblnChanged;
    subRefreshList();
    mblnChanged = changed;
    selectId(last);
}

void frmMain::removeElement()
{
    const int id = selectedId();
    if (id == 0)
        return;
    // The row is kept so that after the removal the selection can stay at the same position.
    const int row = model_->rowOfId(id);
    const QString text = model_->data(model_->index(row, ElementListModel::Source)).toString();
    // The question defaults to No, so Enter alone never removes anything.
    if (CurrentInteraction().messageBox(
            fctTranslate(QStringLiteral("Möchten Sie den Eintrag %1 aus dem Auftrag entfernen?"), {text}),
            Msg::YesNo | Msg::Exclamation, fctTranslate(QStringLiteral("Eintrag entfernen")), Msg::No)
        != Msg::Yes)
        return;
    cRecordset& table = TaskTable();
    const QString idColumn = QString::fromLatin1(TaskColumn::IdBackup);
    // Rows belonging to the element and rows of its exclusion entries are removed together.
    const int exclusions = ElementExclusionRowId(id);
    table.MoveFirst();
    while (!table.Eof()) {
        const int rowId = table.Fields(idColumn).toInt();
        // After Delete no MoveNext is called; the loop goes on from wherever Delete leaves the
        // cursor.
        if (rowId == id || rowId == exclusions)
            table.Delete();
        else
            table.MoveNext();
    }
    // The flag is set true and then kept through the refresh below, so it stays true.
    mblnChanged = true;
    const bool changed = mblnChanged;
    model_->refresh();
    if (lvwMain_->header()->isSortIndicatorShown())
        model_->sort(lvwMain_->header()->sortIndicatorSection(), lvwMain_->header()->sortIndicatorOrder());
    // Removing the last of three rows (row 2) selects row qMin(2, 1) = 1; otherwise the row that
    // moved into the removed position.
    if (model_->rowCount() > 0)
        selectId(model_->idAt(qMin(row, model_->rowCount() - 1)));
    mblnChanged = changed;
}

void frmMain::toggleAll()
{
    const int id = selectedId();
    // With the selected element checked, all are unchecked; with it unchecked, all are checked;
    // with nothing selected state stays false and all are unchecked.
    bool state = false;
    if (id != 0)
        state = model_->data(model_->index(model_->rowOfId(id), ElementListModel::Source), Qt::CheckStateRole)
                    .toInt() != Qt::Checked;
    for (int row = 0; row < model_->rowCount(); ++row)
        model_->setData(model_->index(row, ElementListModel::Source), state ? Qt::Checked : Qt::Unchecked,
                        Qt::CheckStateRole);
    selectId(id);
}

void frmMain::openSourceFolder()
{
    const int id = selectedId();
    if (id == 0)
        return;
    const QString source = model_->data(model_->index(model_->rowOfId(id), ElementListModel::Source)).toString();
    // Sources starting with '@' or '[' are not file-system paths and cannot be opened as folders.
    if (source.startsWith(QLatin1Char('@')) || source.startsWith(QLatin1Char('['))) {
        ShowNotYetAvailable();
        return;
    }
    const QFileInfo info(source);
    // A folder is opened itself; for a file its containing folder is opened.
    openUrl_(QUrl::fromLocalFile(info.isDir() ? info.absoluteFilePath() : info.absolutePath()));
}

void frmMain::openBackupFolder()
{
    const int id = selectedId();
    if (id == 0)
        return;
    const QString dest = model_->data(model_->index(model_->rowOfId(id), ElementListModel::Destination)).toString();
    if (dest.isEmpty() || dest.startsWith(QLatin1Char('[')) || dest.startsWith(QLatin1String("\\\\.\\"))) {
        ShowNotYetAvailable();
        return;
    }
    const QFileInfo info(dest);
    openUrl_(QUrl::fromLocalFile(info.isDir() ? info.absoluteFilePath() : info.absolutePath()));
}

void frmMain::addDroppedFiles(const QStringList& paths)
{
    if (backupRunning())
        return;
    // The first file with the editor shown, the others as it was saved.
    bool first = true;
    for (const QString& path : paths) {
        bool cancelled = false;
        // The last argument is false only for the first path, so only that one shows the editor;
        // cancelling stops the remaining paths.
        subAddPathToBackup(this, path, cancelled, !first);
        if (cancelled)
            break;
        first = false;
    }
    const bool changed = mblnChanged;
    subRefreshList();
    mblnChanged = changed;
}

void frmMain::showListMenu(const QPoint& globalPos)
{
    QMenu menu(this);
    menu.setObjectName(QStringLiteral("lvwMainMenu"));
    AddPopupMenuEntries(&menu, ParsePopupMenu(ElementMenuText()));
    // A closed menu returns null and nothing happens; otherwise the entry's data is its tag.
    if (QAction* chosen = menu.exec(globalPos))
        onListMenuTag(chosen->data().toString());
}

void frmMain::onListMenuTag(const QString& tag)
{
    static const QHash<QString, int> commands = {
        {QStringLiteral("add"), 15},          {QStringLiteral("edit"), kListEdit},
        {QStringLiteral("delete"), 16},       {QStringLiteral("source"), kListSource},
        {QStringLiteral("dest"), kListDest},  {QStringLiteral("activate"), kListToggleAll},
        {QStringLiteral("settings"), 14},
    };
    // An unknown tag gives 0, and a disabled command, for example add or remove during a run, is
    // not triggered.
    const int id = commands.value(tag);
    if (id && command(id)->isEnabled())
        command(id)->trigger();
}

bool frmMain::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == lvwMain_->viewport()) {
        // Files dropped here are added, never moved: whatever action the
        // other program proposes, the drop is a copy, so it never deletes
        // the originals afterwards (a drag that cannot copy is refused).
        if (event->type() == QEvent::DragEnter || event->type() == QEvent::DragMove || event->type() == QEvent::Drop) {
            // The cast is sound because the three event types checked are all drag or drop events.
            auto* drop = static_cast<QDropEvent*>(event);
            QStringList paths;
            if (drop->mimeData()->hasUrls())
                for (const QUrl& url : drop->mimeData()->urls())
                    if (url.isLocalFile())
                        paths << url.toLocalFile();
            // Drags without local files, during a run, or that only offer moves or links are
            // refused, and the event is consumed either way.
            if (paths.isEmpty() || backupRunning() || !(drop->possibleActions() & Qt::CopyAction)) {
                drop->ignore();
                return true;
            }
            drop->setDropAction(Qt::CopyAction);
            drop->accept();
            // Only the final drop adds files, queued so the source program's drag finishes before
            // any editor opens.
            if (event->type() == QEvent::Drop)
                QMetaObject::invokeMethod(this, [this, paths] { addDroppedFiles(paths); }, Qt::QueuedConnection);
            return true;
        }
        if (event->type() == QEvent::MouseButtonPress) {
            auto* mouse = static_cast<QMouseEvent*>(event);
            const QModelIndex index = lvwMain_->indexAt(mouse->position().toPoint());
            // A click on empty space clears selection and current row; a left click is consumed, a
            // right click passes on so the context menu still opens.
            if (!index.isValid()) {
                lvwMain_->clearSelection();
                lvwMain_->setCurrentIndex({});
                return mouse->button() != Qt::RightButton;
            }
        } else if (event->type() == QEvent::MouseButtonDblClick) {
            auto* mouse = static_cast<QMouseEvent*>(event);
            if (mouse->button() == Qt::LeftButton) {
                const QModelIndex index = lvwMain_->indexAt(mouse->position().toPoint());
                if (index.isValid())
                    selectId(model_->idAt(index.row()));
                // Double-clicking empty space adds an element; on a row it edits it, if editing is
                // enabled.
                if (selectedId() == 0)
                    command(15)->trigger();
                else if (command(kListEdit)->isEnabled())
                    command(kListEdit)->trigger();
                return true;
            }
        }
    } else if (watched == lvwMain_) {
        if (event->type() == QEvent::ContextMenu) {
            auto* menuEvent = static_cast<QContextMenuEvent*>(event);
            // The event's position is relative to the view, while indexAt expects viewport
            // coordinates, hence the mapping.
            const QModelIndex index = lvwMain_->indexAt(lvwMain_->viewport()->mapFrom(lvwMain_, menuEvent->pos()));
            if (index.isValid())
                selectId(model_->idAt(index.row()));
            showListMenu(menuEvent->globalPos());
            return true;
        }
        if (event->type() == QEvent::KeyPress) {
            auto* key = static_cast<QKeyEvent*>(event);
            // Enter edits the selected element and is always consumed, even when editing is off.
            if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) && key->modifiers() == Qt::NoModifier) {
                if (command(kListEdit)->isEnabled())
                    command(kListEdit)->trigger();
                return true;
            }
            // Space flips the selected element's check mark; during a run it is consumed and does
            // nothing.
            if (key->key() == Qt::Key_Space && key->modifiers() == Qt::NoModifier) {
                const int id = selectedId();
                if (id != 0 && !backupRunning()) {
                    const QModelIndex index = model_->index(model_->rowOfId(id), ElementListModel::Source);
                    const bool checked = model_->data(index, Qt::CheckStateRole).toInt() == Qt::Checked;
                    model_->setData(index, checked ? Qt::Unchecked : Qt::Checked, Qt::CheckStateRole);
                }
                return true;
            }
        }
    }
    return QMainWindow::eventFilter(watched, event);
}

void frmMain::startOrPause()
{
    // Messages are cleared only when a run is about to start, not when this call pauses a running
    // one.
    if (!backupRunning())
        messages_.clear();
    run_->startOrPause();
}

void frmMain::startAndShutDown()
{
    if (!backupRunning())
        messages_.clear();
    run_->startAndShutDown();
}

void frmMain::calculateSize()
{
    if (!backupRunning())
        messages_.clear();
    run_->calculateSize();
}

void frmMain::setRunLook(bool running)
{
    QAction* start = command(10);
    start->setText(fctTranslate(running ? QStringLiteral("Unterbrechen") : QStringLiteral("&Starten")));
    start->setIcon(QIcon::fromTheme(ThemeIconName(running ? QStringLiteral("pause") : QStringLiteral("play"))));
    // While running the tooltip has no "(F5)", as command 94 does not act during a run.
    start->setToolTip(QString(start->text()).remove(QLatin1Char('&')) + (running ? QString() : QStringLiteral(" (F5)")));
    explorer_->setEnabled(!running);
    for (int id : kEditingCommands)
        command(id)->setEnabled(!running);
    lvwMain_->setEnabled(!running);
    // The status tab is shown while running, and the remembered tab is restored when the run ends.
    subShowStatusTab(!running);
}

void frmMain::runEnded()
{
    setRunLook(false);
    // The look is restored before backupFinished is emitted, so receivers see the editing state.
    Q_EMIT backupFinished();
}

void frmMain::closeByProgram()
{
    // The flag is set only while close() runs, which lets closeEvent accept in unattended mode.
    closingByProgram_ = true;
    close();
    closingByProgram_ = false;
}

void frmMain::sessionEnding(QSessionManager& manager)
{
    // The session's end asks as a close by the user would; without a user to
    // ask, the task stays as it is.
    if (gblnUnattended || !manager.allowsInteraction())
        return;
    // Declining to save here cancels the session's end.
    if (!subDoYouWantToSave())
        manager.cancel();
}

void frmMain::closeEvent(QCloseEvent* event)
{
    if (gblnUnattended) {
        // Nobody works in this window: only the program ends it.
        if (!closingByProgram_) {
            event->ignore();
            return;
        }
    } else {
        if (backupRunning()) {
            const int answer = CurrentInteraction().messageBox(
                fctTranslate(QStringLiteral("Die Sicherung ist noch nicht abgeschlossen. Möchten Sie die Sicherung "
                                            "wirklich abbrechen und das Programm beenden?")),
                Msg::YesNo | Msg::Exclamation, fctTranslate(QStringLiteral("%Productname%")), Msg::No);
            if (answer != Msg::Yes) {
                event->ignore();
                return;
            }
            // When the run cannot stop at once the close is refused for now.
            if (!run_->cancelForClose()) {
                // The run still finishes the file in hand; the window closes
                // once it has ended.
                event->ignore();
                return;
            }
        }
        // A refused save question keeps the window open.
        if (!subDoYouWantToSave()) {
            event->ignore();
            return;
        }
    }
    gblnEnding = true;
    // The task path is stored as lastfile only when a task has a path.
    if (!gsTaskPath.isEmpty())
        WriteText(glngSettingsRoot, SettingsKeyPath(QStringLiteral("app")), QStringLiteral("lastfile"), gsTaskPath);
    writePlacement();
    event->accept();
}

double frmMain::dpi() const
{
    const QScreen* s = screen() ? screen() : QGuiApplication::primaryScreen();
    // Without any screen 96 dpi is assumed.
    return s ? s->logicalDotsPerInch() : 96.0;
}

int frmMain::PixelsToTwips(int pixels, double dpi)
{
    // 1440 twips make an inch: 800 pixels at 96 dpi give 12000 twips, at 144 dpi 8000; a dpi of
    // zero or less counts as 96.
    return qRound(pixels * 1440.0 / (dpi > 0 ? dpi : 96.0));
}

int frmMain::TwipsToPixels(int twips, double dpi)
{
    // The inverse: 12000 twips at 120 dpi give 1000 pixels.
    return qRound(twips * (dpi > 0 ? dpi : 96.0) / 1440.0);
}

void frmMain::readPlacement()
{
    const double d = dpi();
    const QSize minimum(TwipsToPixels(kMinWidthTwips, d), TwipsToPixels(kMinHeightTwips, d));
    setMinimumSize(minimum);
    const int width = int(SettingDword(QStringLiteral("Settings"), QStringLiteral("Width")));
    const int height = int(SettingDword(QStringLiteral("Settings"), QStringLiteral("Height")));
    // A stored size below the minimum, zero included, is raised to it by expandedTo.
    resize(QSize(TwipsToPixels(width, d), TwipsToPixels(height, d)).expandedTo(minimum));
    // A window closed minimised opens in its normal state.
    if (SettingDword(QStringLiteral("Settings"), QStringLiteral("WindowState")) == 2)
        setWindowState(Qt::WindowMaximized);
}

void frmMain::writePlacement()
{
    const QString key = SettingsKeyPath(QStringLiteral("Settings"));
    // When minimised, WindowState is not written, so the previous value stays stored.
    if (!isMinimized())
        WriteDword(glngSettingsRoot, key, QStringLiteral("WindowState"), isMaximized() ? 2 : 0);
    QSize normal = size();
    // For a maximised or minimised window the stored size is the normal one it restores to, so the
    // next start opens at that size.
    if ((isMaximized() || isMinimized()) && normalGeometry().isValid())
        normal = normalGeometry().size();
    const double d = dpi();
    WriteDword(glngSettingsRoot, key, QStringLiteral("Width"), PixelsToTwips(normal.width(), d));
    WriteDword(glngSettingsRoot, key, QStringLiteral("Height"), PixelsToTwips(normal.height(), d));
}
