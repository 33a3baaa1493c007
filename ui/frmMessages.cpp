/*
 * Shows the messages of a MessageStore in a non-modal dialog and acts on the message in the
 * current row. MessageListModel feeds the table, and after every model reset the newest row
 * becomes current. The store then decides, through rowButtons(), which buttons of that row appear.
 * A retry runs the store's subBackUpAgain on a worker thread and reports the files that failed in
 * the status label; two smaller dialogs end notifications about files and list the files stored by
 * the last run. That list lives in mutex-guarded globals apart from any window. Only one window
 * exists at a time: gWindow holds it, MessageCentreWindow makes it on demand, and
 * ConnectMessageCentreWindow lets the store's first show request create it.
 */
#include "ui/frmMessages.h"
#include "ui/frmEmailOptions.h"
#include "ui/frmAssistentFTPZugang.h"

#include "core/AppState.h"
#include "core/Messages.h"
#include "core/PathHelpers.h"
#include "core/Registry.h"
#include "core/SettingsTable.h"
#include "core/Translate.h"
#include "core/widgets/TranslateForm.h"
#include "engine/BackupJob.h"
#include "engine/Protocol.h"
#include "remote/OpenLocation.h"
#include "ui/MessageListModel.h"
#include "ui/PopupMenu.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMessageBox>
#include <QMutex>
#include <QPushButton>
#include <QScreen>
#include <QTableView>
#include <QThread>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <memory>

namespace {

// Each read or write of the two values below holds this mutex, but only for that single access.
QMutex gStoredFilesMutex;
StoredFileList gStoredFiles;
// True when the run stored more files than gStoredFiles holds; frmStoredFiles then adds a hint
// naming kStoredFilesListLimit.
bool gStoredFilesMore = false;

const QString kSettings = QStringLiteral("Settings");
// Holds 1 or 0; the checkbox writes it on every toggle and showEvent reads it back.
const QString kOnlyWorse = QStringLiteral("ShowMsgWindowOnlyAtWorseMessages");

// Row buttons start hidden and are never auto-default, so Enter keeps going to cmdClose_, the only
// default button; placeRowButtons decides which of them show.
QPushButton* RowButton(QWidget* parent, const char* name, const char* caption)
{
    auto* button = new QPushButton(QString::fromUtf8(caption), parent);
    button->setObjectName(QString::fromLatin1(name));
    button->setAutoDefault(false);
    button->hide();
    return button;
}

// A message box that does not wait: it deletes itself when closed.
QMessageBox* OpenBox(QWidget* parent, QMessageBox::Icon icon, const QString& text)
{
    // open() returns at once instead of running an event loop, and WA_DeleteOnClose frees the box;
    // the pointer is returned only so callers can reach the box while it is open.
    auto* box = new QMessageBox(icon, fctTranslate(QStringLiteral("%Productname%")), text, QMessageBox::Ok, parent);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
    return box;
}

// QPointer turns null once the window object is destroyed, which lets MessageCentreWindow and
// ConnectMessageCentreWindow notice that a new one is needed.
QPointer<frmMessages> gWindow;

}  // namespace

// Replaces the list and its flag together under a single lock.
void SetStoredFilesOfLastRun(const StoredFileList& files, bool more)
{
    QMutexLocker lock(&gStoredFilesMutex);
    gStoredFiles = files;
    gStoredFilesMore = more;
}

// Copies each name and folder pair of the run's storedFiles into a StoredFileList and passes
// storedFilesMore through unchanged.
void SetStoredFilesOfLastRun(const RunResult& result)
{
    StoredFileList stored;
    for (const auto& [name, folder] : result.storedFiles)
        stored.append({name, folder});
    SetStoredFilesOfLastRun(stored, result.storedFilesMore);
}

// Returns a copy made under the lock, so the caller keeps using it after the lock is released.
StoredFileList StoredFilesOfLastRun()
{
    QMutexLocker lock(&gStoredFilesMutex);
    return gStoredFiles;
}

bool StoredFilesOfLastRunMore()
{
    QMutexLocker lock(&gStoredFilesMutex);
    return gStoredFilesMore;
}

// Builds the table, the row bar, the bottom bar and an F9 action, then wires them. The translated
// retry caption is saved so it can be restored after "Bitte warten...". Finally storeChanged
// selects the newest row.
frmMessages::frmMessages(MessageStore& store, QWidget* parent) : QDialog(parent), store_(store)
{
    setObjectName(QStringLiteral("frmAutoBackupMessages"));
    setModal(false);
    setSizeGripEnabled(true);
    setWindowFlag(Qt::WindowMinimizeButtonHint, true);
    setWindowFlag(Qt::WindowMaximizeButtonHint, true);
    setWindowTitle(QStringLiteral(QV_TEXT("%Productname% - Mitteilungsfenster")));

    model_ = new MessageListModel(store_, this);
    auto* layout = new QVBoxLayout(this);

    Grid_ = new QTableView(this);
    Grid_->setObjectName(QStringLiteral("Grid"));
    Grid_->setAccessibleName(fctTranslate(QStringLiteral("Mitteilungen")));
    Grid_->setModel(model_);
    Grid_->setSelectionBehavior(QAbstractItemView::SelectRows);
    Grid_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    Grid_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    Grid_->setWordWrap(true);
    Grid_->setShowGrid(false);
    Grid_->setAlternatingRowColors(true);
    Grid_->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    Grid_->setContextMenuPolicy(Qt::CustomContextMenu);
    Grid_->verticalHeader()->hide();
    // Rows grow to fit the wrapped message text.
    Grid_->verticalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    // The icon column stays fixed at 34 pixels for the 22-pixel icons, the date fits its content,
    // the text takes the remaining width, and the key column is hidden.
    Grid_->horizontalHeader()->setSectionResizeMode(MessageListModel::ColIcon, QHeaderView::Fixed);
    Grid_->horizontalHeader()->setSectionResizeMode(MessageListModel::ColDate, QHeaderView::ResizeToContents);
    Grid_->horizontalHeader()->setSectionResizeMode(MessageListModel::ColText, QHeaderView::Stretch);
    Grid_->horizontalHeader()->setHighlightSections(false);
    Grid_->setIconSize(QSize(22, 22));
    Grid_->setColumnWidth(MessageListModel::ColIcon, 34);
    Grid_->setColumnHidden(MessageListModel::ColKey, true);
    layout->addWidget(Grid_, 1);

    // The buttons of the current row, at its right.
    auto* rowBar = new QHBoxLayout;
    lblStatus_ = new QLabel(this);
    lblStatus_->setObjectName(QStringLiteral("lblStatus"));
    lblStatus_->setWordWrap(true);
    rowBar->addWidget(lblStatus_, 1);
    cmdRetry_ = RowButton(this, "cmdRetry", QV_TEXT("&Wiederholen"));
    cmdRetry_->setIcon(QIcon::fromTheme(QStringLiteral("view-refresh")));
    cmdDontNotify_ = RowButton(this, "cmdDontNotify", QV_TEXT("&Benachrichtigung aufheben..."));
    cmdOpenTask_ = RowButton(this, "cmdOpenTask", QV_TEXT("&Auftrag öffnen..."));
    cmdEmailOptions_ = RowButton(this, "cmdEmailOptions", QV_TEXT("&Email-Optionen..."));
    cmdFtpWizard_ = RowButton(this, "cmdFtpWizard", QV_TEXT("&Einrichten..."));
    cmdStoredFiles_ = RowButton(this, "cmdStoredFiles", QV_TEXT("&Welche Dateien wurden gesichert?"));
    for (QPushButton* b : rowButtons())
        rowBar->addWidget(b);
    layout->addLayout(rowBar);

    auto* bottom = new QHBoxLayout;
    chkOnlyWorse_ = new QCheckBox(QStringLiteral(QV_TEXT("&Dieses Fenster nur anzeigen, wenn Warnungen enthalten sind")),
                                  this);
    chkOnlyWorse_->setObjectName(QStringLiteral("chkOnlyWorse"));
    cmdStop_ = new QPushButton(QStringLiteral(QV_TEXT("S&top...")), this);
    cmdStop_->setObjectName(QStringLiteral("cmdStop"));
    cmdStop_->setIcon(QIcon::fromTheme(QStringLiteral("process-stop")));
    cmdStop_->setAutoDefault(false);
    // Hidden until setStopHandler or showEvent finds a handler and giRunKind() is 0.
    cmdStop_->hide();
    cmdClose_ = new QPushButton(QStringLiteral(QV_TEXT("&Schliessen")), this);
    cmdClose_->setObjectName(QStringLiteral("cmdClose"));
    cmdClose_->setDefault(true);
    bottom->addWidget(chkOnlyWorse_);
    bottom->addStretch();
    bottom->addWidget(cmdStop_);
    bottom->addWidget(cmdClose_);
    layout->addLayout(bottom);

    // F9 opens the list of stored files anywhere in this window, even while cmdStoredFiles_ is
    // hidden.
    auto* storedFilesKey = new QAction(this);
    storedFilesKey->setShortcut(Qt::Key_F9);
    storedFilesKey->setShortcutContext(Qt::WindowShortcut);
    addAction(storedFilesKey);

    // Every model reset makes the newest message current and re-places the row buttons.
    connect(model_, &QAbstractItemModel::modelReset, this, &frmMessages::storeChanged);
    // Queued, so these slots run later in this window's thread, after the store's emitting call
    // has returned.
    connect(&store_, &MessageStore::discarded, this, &frmMessages::storeDiscarded, Qt::QueuedConnection);
    connect(&store_, &MessageStore::showRequested, this, &frmMessages::showNow, Qt::QueuedConnection);
    connect(Grid_->selectionModel(), &QItemSelectionModel::currentRowChanged, this, &frmMessages::placeRowButtons);
    connect(Grid_, &QWidget::customContextMenuRequested, this, &frmMessages::showContextMenu);
    connect(cmdRetry_, &QPushButton::clicked, this, &frmMessages::backUpAgain);
    connect(cmdDontNotify_, &QPushButton::clicked, this, [this] { openDontNotify(); });
    // Acts on the current row only, passing -1 when the table has no current index.
    connect(cmdOpenTask_, &QPushButton::clicked, this, [this] { store_.subOpenTask(currentRow()); });
    connect(cmdEmailOptions_, &QPushButton::clicked, this, &frmMessages::emailOptionsRequested);
    // A mail that failed: the mail settings in their extended view.
    connect(this, &frmMessages::emailOptionsRequested, this, [this] { ShowEmailOptions(this, true); });
    connect(cmdFtpWizard_, &QPushButton::clicked, this, &frmMessages::ftpWizardRequested);
    connect(this, &frmMessages::ftpWizardRequested, this, [this] { ShowFtpAccountWizard(this); });
    connect(cmdStoredFiles_, &QPushButton::clicked, this, [this] { showStoredFiles(); });
    connect(storedFilesKey, &QAction::triggered, this, [this] { showStoredFiles(); });
    connect(cmdStop_, &QPushButton::clicked, this, &frmMessages::askStop);
    connect(cmdClose_, &QPushButton::clicked, this, &QDialog::close);
    // Writes the setting on every user toggle; showEvent blocks this signal while it loads the
    // value, so loading never writes it back.
    connect(chkOnlyWorse_, &QCheckBox::toggled, this, [](bool on) {
        WriteDword(glngSettingsRoot, SettingsKeyPath(kSettings), kOnlyWorse, on ? 1 : 0);
    });

    TranslateForm(this);
    retryCaption_ = cmdRetry_->text();
    resize(820, 420);
    storeChanged();
}

frmMessages::~frmMessages() = default;

// Gives the order in which the buttons sit in the row bar, and the set that placeRowButtons hides
// before it shows any.
QList<QPushButton*> frmMessages::rowButtons() const
{
    return {cmdRetry_, cmdDontNotify_, cmdOpenTask_, cmdEmailOptions_, cmdFtpWizard_, cmdStoredFiles_};
}

// Returns -1 when the table has no current index.
int frmMessages::currentRow() const
{
    const QModelIndex current = Grid_->currentIndex();
    return current.isValid() ? current.row() : -1;
}

// Ignores rows out of range, so storeChanged on an empty model (row 0 - 1 = -1) changes nothing.
// Otherwise the whole row becomes the only selection and scrolls into view.
void frmMessages::selectRow(int row)
{
    if (row < 0 || row >= model_->rowCount())
        return;
    const QModelIndex index = model_->index(row, MessageListModel::ColText);
    Grid_->selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    Grid_->scrollTo(index);
}

void frmMessages::storeChanged()
{
    // The newest message is the current row.
    selectRow(model_->rowCount() - 1);
    placeRowButtons();
}

// hide() rather than close(), so closeEvent and store_.close() do not run again for a store that
// has already discarded its messages.
void frmMessages::storeDiscarded()
{
    lblStatus_->clear();
    hide();
}

void frmMessages::showNow()
{
    // The store may have asked before its rows arrived here.
    model_->refresh();
    // Clears only the minimized flag, so a window that was maximized before it was minimized comes
    // back maximized.
    if (isMinimized())
        setWindowState(windowState() & ~Qt::WindowMinimized);
    show();
    raise();
    activateWindow();
    placeRowButtons();
}

// Reloads the checkbox from the settings each time the window shows, and shows the stop button
// only when a handler exists and giRunKind() is 0.
void frmMessages::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    const QSignalBlocker blocker(chkOnlyWorse_);
    chkOnlyWorse_->setChecked(SettingDword(kSettings, kOnlyWorse) != 0);
    cmdStop_->setVisible(stop_ && store_.giRunKind() == 0);
}

// Hides all six buttons, then shows one per RowAction the store returns for the current row. While
// a retry runs, Retry stays visible and disabled even if the new row offers no Retry, so "Bitte
// warten..." stays on screen.
void frmMessages::placeRowButtons()
{
    const QList<RowAction> actions = store_.rowButtons(currentRow());
    for (QPushButton* b : rowButtons())
        b->hide();
    for (const RowAction& action : actions) {
        QPushButton* button = nullptr;
        switch (action.kind) {
        case RowAction::Retry: button = cmdRetry_; break;
        case RowAction::DontNotify: button = cmdDontNotify_; break;
        case RowAction::OpenTask: button = cmdOpenTask_; break;
        case RowAction::EmailOptions: button = cmdEmailOptions_; break;
        case RowAction::FtpWizard: button = cmdFtpWizard_; break;
        case RowAction::StoredFiles: button = cmdStoredFiles_; break;
        }
        button->setEnabled(action.enabled && !(button == cmdRetry_ && retryRunning_));
        button->show();
    }
    if (retryRunning_)
        cmdRetry_->show();
}

// Spans from the lowest to the highest selected row: with rows 2 and 5 selected, first is 2 and
// last is 5, so rows 3 and 4 are included. With no selection both take the current row, and they
// are -1 when that is missing too.
void frmMessages::selectedRange(int* first, int* last) const
{
    *first = -1;
    *last = -1;
    for (const QModelIndex& index : Grid_->selectionModel()->selectedRows()) {
        if (*first < 0 || index.row() < *first)
            *first = index.row();
        if (index.row() > *last)
            *last = index.row();
    }
    if (*first < 0)
        *first = *last = currentRow();
}

void frmMessages::backUpAgain()
{
    // Ignored while this window's retry runs or while a backup runs.
    if (retryRunning_ || BackupIsRunning())
        return;
    int first = 0;
    int last = 0;
    selectedRange(&first, &last);
    if (first < 0)
        return;
    // The flag is set before the thread starts, so a second click or an F9-triggered row change
    // cannot start a second retry.
    retryRunning_ = true;
    cmdRetry_->setText(fctTranslate(QStringLiteral("Bitte warten...")));
    cmdRetry_->setEnabled(false);
    lblStatus_->clear();

    // Copying and checking take as long as the file is big: on a thread of
    // their own; the store is safe to use from there.
    auto results = std::make_shared<QList<MessageStore::RetryResult>>();
    MessageStore* store = &store_;
    // The shared_ptr keeps the results alive for both the worker lambda, which fills them, and the
    // finished handler, which reads them only after the thread has ended.
    QThread* thread = QThread::create([store, results, first, last] { *results = store->subBackUpAgain(first, last); });
    // With this window as context, the handler runs in the window's thread. It deletes the thread
    // later, restores the caption, and lists one line for each result whose done() is false.
    connect(thread, &QThread::finished, this, [this, thread, results] {
        thread->deleteLater();
        retryRunning_ = false;
        cmdRetry_->setText(retryCaption_);
        model_->refresh();
        QStringList failed;
        for (const MessageStore::RetryResult& r : *results)
            if (!r.done())
                failed << fctTranslate(QStringLiteral("Die Datei %1 wurde nicht gesichert: %2"),
                                       {r.sourcePath, r.error});
        // An empty list clears the label after a fully successful retry.
        lblStatus_->setText(failed.join(QLatin1Char('\n')));
        placeRowButtons();
        Q_EMIT retryFinished(*results);
    });
    thread->start();
}

// Offers every row that has a file and pre-checks the rows in the selected span. Rows without a
// file are skipped, and nullptr is returned when no row has one.
QDialog* frmMessages::openDontNotify()
{
    int first = 0;
    int last = 0;
    selectedRange(&first, &last);
    QList<frmBenachrichtigungAufheben::Line> lines;
    const QList<MessageEntry>& rows = model_->entries();
    for (int row = 0; row < rows.size(); ++row)
        if (const MessageFile* file = rows.at(row).file())
            lines.append({file->SourcePath(), row >= first && row <= last});
    if (lines.isEmpty())
        return nullptr;
    auto* dialog = new frmBenachrichtigungAufheben(store_, lines, this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    // Only on accept, that is after the store has taken the list, the rows are reloaded and the
    // buttons that act on the file are hidden.
    connect(dialog, &QDialog::accepted, this, [this] {
        model_->refresh();
        cmdRetry_->hide();
        cmdDontNotify_->hide();
    });
    dialog->open();
    return dialog;
}

// Reads the list and its flag with two separate lock holds; an empty list gets a non-modal notice
// instead of the dialog.
QDialog* frmMessages::showStoredFiles()
{
    const StoredFileList files = StoredFilesOfLastRun();
    if (files.isEmpty()) {
        return OpenBox(this, QMessageBox::Information, fctTranslate(QStringLiteral("Es wurden keine Dateien gesichert!")));
    }
    auto* dialog = new frmStoredFiles(files, StoredFilesOfLastRunMore(), this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->open();
    return dialog;
}

// An empty function hides the stop button; a set one shows it only when giRunKind() is 0.
void frmMessages::setStopHandler(std::function<void()> stop)
{
    stop_ = std::move(stop);
    cmdStop_->setVisible(stop_ && store_.giRunKind() == 0);
}

// Asks without blocking: Yes is the default and Escape means No.
void frmMessages::askStop()
{
    if (!stop_)
        return;
    auto* box = new QMessageBox(QMessageBox::Question, fctTranslate(QStringLiteral("Backup abbrechen")),
                                fctTranslate(QStringLiteral("Sind Sie sicher, dass Sie die Sicherung abbrechen möchten?")),
                                QMessageBox::NoButton, this);
    box->setObjectName(QStringLiteral("frmBackupBeendenJaNein"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    QPushButton* yes = box->addButton(fctTranslate(QStringLiteral("&Ja")), QMessageBox::YesRole);
    QPushButton* no = box->addButton(fctTranslate(QStringLiteral("&Nein")), QMessageBox::NoRole);
    box->setDefaultButton(yes);
    box->setEscapeButton(no);
    connect(box, &QMessageBox::buttonClicked, this, [this, yes](QAbstractButton* clicked) {
        // stop_ is checked again because the handler can be replaced or cleared while the question
        // is open.
        if (clicked != yes || !stop_)
            return;
        stop_();
        cmdStop_->hide();
    });
    box->open();
}

// Offers a menu only for rows that carry a file. MenuInt takes comma-separated "<tag>caption"
// items and returns the chosen tag; each choice opens the folder that contains that path.
void frmMessages::showContextMenu(const QPoint& at)
{
    const QModelIndex index = Grid_->indexAt(at);
    if (!index.isValid() || index.row() >= model_->entries().size())
        return;
    const MessageFile* file = model_->entries().at(index.row()).file();
    if (!file)
        return;
    const QString source = file->SourcePath();
    const QString dest = file->DestPath();
    const QString items = QStringLiteral("<source>") + fctTranslate(QStringLiteral("&Quell-Ordner öffnen"))
                          + QStringLiteral(",<dest>") + fctTranslate(QStringLiteral("&Sicherungs-Ordner öffnen"));
    const QString choice = MenuInt(Grid_->viewport(), items, at);
    if (choice == QLatin1String("source"))
        subOpenLocation(QFileInfo(source).absolutePath());
    else if (choice == QLatin1String("dest"))
        subOpenLocation(QFileInfo(dest).absolutePath());
}

// The store closes first; the model reloads only when the store discarded its rows, and a kept
// store shows the same rows next time.
void frmMessages::closeEvent(QCloseEvent* event)
{
    // Without mblnDoNotUnload closing discards the messages.
    store_.close();
    if (!store_.mblnDoNotUnload())
        model_->refresh();
    lblStatus_->clear();
    event->accept();
    QDialog::closeEvent(event);
}

// Each path becomes a checkable line, and lines marked checked start both checked and selected.
frmBenachrichtigungAufheben::frmBenachrichtigungAufheben(MessageStore& store, const QList<Line>& lines,
                                                         QWidget* parent)
    : QDialog(parent), store_(store)
{
    setObjectName(QStringLiteral("frmBenachrichtigungAufheben"));
    setWindowTitle(QStringLiteral(QV_TEXT("Benachrichtigungen aufheben")));
    auto* layout = new QVBoxLayout(this);
    auto* text = new QLabel(QStringLiteral(QV_TEXT(
                                "Über Dateien, die Sie hier auswählen, werden Sie zukünftig nicht mehr benachrichtigt, "
                                "wenn diese fehlerhaft kopiert wurden, bzw. nicht kopiert wurden.")),
                            this);
    text->setObjectName(QStringLiteral("lblText"));
    text->setWordWrap(true);
    layout->addWidget(text);

    lvwFiles_ = new QTreeWidget(this);
    lvwFiles_->setObjectName(QStringLiteral("lvwFiles"));
    lvwFiles_->setAccessibleName(fctTranslate(QStringLiteral("Dateien")));
    lvwFiles_->setRootIsDecorated(false);
    lvwFiles_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    lvwFiles_->setHeaderLabels({QStringLiteral(QV_TEXT("Datei"))});
    for (const Line& line : lines) {
        auto* item = new QTreeWidgetItem(lvwFiles_, {line.file});
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        item->setCheckState(0, line.checked ? Qt::Checked : Qt::Unchecked);
        item->setSelected(line.checked);
    }
    layout->addWidget(lvwFiles_);

    auto* buttons = new QHBoxLayout;
    auto* cmdAll = new QPushButton(QStringLiteral(QV_TEXT("&Alle auswählen")), this);
    cmdAll->setObjectName(QStringLiteral("cmdAll"));
    cmdAll->setAutoDefault(false);
    auto* cmdCancel = new QPushButton(QStringLiteral(QV_TEXT("Abbre&chen")), this);
    cmdCancel->setObjectName(QStringLiteral("cmdCancel"));
    cmdCancel->setAutoDefault(false);
    auto* cmdOk = new QPushButton(QStringLiteral(QV_TEXT("&Benachrichtigung über diese Dateien aufheben")), this);
    cmdOk->setObjectName(QStringLiteral("cmdOK"));
    cmdOk->setDefault(true);
    buttons->addWidget(cmdAll);
    buttons->addStretch();
    buttons->addWidget(cmdCancel);
    buttons->addWidget(cmdOk);
    layout->addLayout(buttons);

    // Checks every line and never unchecks one; unchecking is left to the user.
    connect(cmdAll, &QPushButton::clicked, this, [this] {
        for (int i = 0; i < lvwFiles_->topLevelItemCount(); ++i)
            lvwFiles_->topLevelItem(i)->setCheckState(0, Qt::Checked);
    });
    connect(cmdCancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(cmdOk, &QPushButton::clicked, this, [this] {
        // When the list cannot be written the store says so; the dialog stays.
        if (store_.subDontNotify(checkedFiles()))
            accept();
    });
    TranslateForm(this);
    resize(620, 360);
}

// Collects the checked lines; selection alone does not count.
QStringList frmBenachrichtigungAufheben::checkedFiles() const
{
    QStringList files;
    for (int i = 0; i < lvwFiles_->topLevelItemCount(); ++i)
        if (lvwFiles_->topLevelItem(i)->checkState(0) == Qt::Checked)
            files << lvwFiles_->topLevelItem(i)->text(0);
    return files;
}

// One line per stored file, with its name and destination folder and a folder icon in the second
// column.
frmStoredFiles::frmStoredFiles(const StoredFileList& files, bool more, QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("frmStoredFiles"));
    setWindowTitle(QStringLiteral(QV_TEXT("Dateien, die gesichert wurden")));
    auto* layout = new QVBoxLayout(this);
    auto* text = new QLabel(QStringLiteral(QV_TEXT("Folgende Dateien wurden gesichert:")), this);
    text->setObjectName(QStringLiteral("lblText"));
    layout->addWidget(text);
    lvwFiles_ = new QTreeWidget(this);
    lvwFiles_->setObjectName(QStringLiteral("lvwFiles"));
    lvwFiles_->setAccessibleName(fctTranslate(QStringLiteral("Dateien")));
    lvwFiles_->setRootIsDecorated(false);
    lvwFiles_->setHeaderLabels({QStringLiteral(QV_TEXT("Datei")), QStringLiteral(QV_TEXT("Ordner"))});
    lvwFiles_->setContextMenuPolicy(Qt::CustomContextMenu);
    const QIcon folder = MessagePictureIcon(QStringLiteral("folder"));
    for (const RunState::StoredFile& file : files) {
        auto* item = new QTreeWidgetItem(lvwFiles_, {file.fileName, file.destinationFolder});
        item->setIcon(1, folder);
    }
    lvwFiles_->setColumnWidth(0, 220);
    layout->addWidget(lvwFiles_);
    // Only when the run stored more files than the list could hold.
    if (more) {
        auto* hint = new QLabel(fctTranslate(QStringLiteral("Hinweis: Es wurden noch mehr Dateien gesichert, die hier "
                                                            "nicht angezeigt werden. Diese Liste beschränkt sich auf "
                                                            "%1 Dateien."),
                                             {QString::number(kStoredFilesListLimit)}),
                                this);
        hint->setObjectName(QStringLiteral("lblMore"));
        hint->setWordWrap(true);
        layout->addWidget(hint);
    }
    auto* buttons = new QHBoxLayout;
    auto* cmdClose = new QPushButton(QStringLiteral(QV_TEXT("&Schliessen")), this);
    cmdClose->setObjectName(QStringLiteral("cmdClose"));
    cmdClose->setDefault(true);
    buttons->addStretch();
    buttons->addWidget(cmdClose);
    layout->addLayout(buttons);
    connect(cmdClose, &QPushButton::clicked, this, &QDialog::accept);
    // The menu appears only over an item, and its single entry opens the folder of the current
    // item.
    connect(lvwFiles_, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        if (!lvwFiles_->itemAt(at))
            return;
        if (MenuInt(lvwFiles_->viewport(), QStringLiteral("<open>") + fctTranslate(QStringLiteral("Ordner öffnen...")),
                    at)
            == QLatin1String("open"))
            openFolder();
    });
    // Double-click or Enter on a line opens its folder.
    connect(lvwFiles_, &QTreeWidget::itemActivated, this, [this] { openFolder(); });
    TranslateForm(this);
    resize(640, 400);
}

// Does nothing without a current item.
void frmStoredFiles::openFolder()
{
    const QTreeWidgetItem* item = lvwFiles_->currentItem();
    if (!item)
        return;
    QString folder = item->text(1);
    // A folder on the FTP account opens as its address; a local one that is
    // gone opens as its parent.
    if (!folder.startsWith(QLatin1String("[remote backup]"), Qt::CaseInsensitive) && !QFileInfo(folder).isDir())
        folder = QFileInfo(folder).absolutePath();
    subOpenLocation(folder);
}

// Creates the window without a parent, over the MessageCentre() store, on the first call and again
// after the previous window has been destroyed.
frmMessages* MessageCentreWindow()
{
    if (!gWindow)
        gWindow = new frmMessages(MessageCentre());
    return gWindow;
}

// Only a freshly created window is centred over the parent's top-level window; an existing one
// keeps its place and is just shown, restored and raised.
void ShowMessageCentre(QWidget* parent)
{
    const bool fresh = !gWindow;
    frmMessages* window = MessageCentreWindow();
    if (fresh && parent) {
        QRect frame = window->frameGeometry();
        frame.moveCenter(parent->window()->frameGeometry().center());
        window->move(frame.topLeft());
    }
    window->showNow();
}

// The static flag limits this to a single connection per process, and nothing is done before the
// QApplication exists.
void ConnectMessageCentreWindow()
{
    static bool connected = false;
    if (connected || !qApp)
        return;
    connected = true;
    // The first request creates the window; from then on it listens itself.
    QObject::connect(&MessageCentre(), &MessageStore::showRequested, qApp, [] {
        // Acts only while no window exists; from then on the window's own queued connection
        // handles show requests.
        if (!gWindow)
            ShowMessageCentre();
    }, Qt::QueuedConnection);
}
