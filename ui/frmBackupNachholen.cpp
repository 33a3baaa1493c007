/*
 * Lists automatic-backup rules whose time was missed and lets the user run them now, be reminded
 * later or skip them. addRules fills one line per rule id from the rule table and brings the
 * non-modal window to the front; ruleIds reads the ids back in line order. "Jetzt ausführen" hands
 * those ids to the callback given to the constructor. "Später erinnern" hides the window and
 * starts a one-second timer that shows it again once the clock passes a point an hour ahead.
 * Rejecting drops any pending reminder, and setClock can replace the clock.
 */
#include "ui/frmBackupNachholen.h"

#include "core/PathHelpers.h"
#include "core/Translate.h"
#include "core/widgets/TranslateForm.h"
#include "scheduler/AutoBackupTable.h"
#include "storage/ProgramTables.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace {
// The item roles of a line: the rule's Id (the line's tag) and its key.
constexpr int kIdRole = Qt::UserRole;
// The key "k" plus the id finds a rule's existing line when addRules is called for it again.
constexpr int kKeyRole = Qt::UserRole + 1;
// "Später erinnern" shows the window again after this time.
constexpr qint64 kRemindAfterSeconds = 60 * 60;
}  // namespace

frmBackupNachholen::frmBackupNachholen(RunRules runRules, QWidget* parent)
    : QDialog(parent), runRules_(std::move(runRules))
{
    setObjectName(QStringLiteral("frmBackupNachholen"));
    setWindowTitle(QStringLiteral(QV_TEXT("%Productname%")));
    setModal(false);

    auto* layout = new QVBoxLayout(this);
    auto* text = new QLabel(
        QStringLiteral(QV_TEXT("Ein Zeitpunkt der Datensicherung wurde verpasst. Möchten Sie die Datensicherung nachholen?")),
        this);
    text->setObjectName(QStringLiteral("lblNachholen"));
    text->setWordWrap(true);
    layout->addWidget(text);

    lvwNachholen_ = new QTreeWidget(this);
    lvwNachholen_->setObjectName(QStringLiteral("lvwNachholen"));
    lvwNachholen_->setRootIsDecorated(false);
    lvwNachholen_->setSelectionMode(QAbstractItemView::NoSelection);
    lvwNachholen_->setHeaderLabels({QStringLiteral(QV_TEXT("Auftrag")), QStringLiteral(QV_TEXT("Beschreibung"))});
    lvwNachholen_->header()->setStretchLastSection(true);
    lvwNachholen_->setColumnWidth(0, 200);
    layout->addWidget(lvwNachholen_);

    auto* buttons = new QHBoxLayout;
    cmdPlanen_ = new QPushButton(QStringLiteral(QV_TEXT("&Planen...")), this);
    cmdPlanen_->setObjectName(QStringLiteral("cmdPlanen"));
    // The list window of the rules is not part of this version yet.
    cmdPlanen_->setEnabled(false);
    cmdPlanen_->setToolTip(
        QStringLiteral(QV_TEXT("Die Liste der automatischen Sicherungen ist in dieser Version noch nicht verfügbar.")));
    cmdNichtAusfuehren_ = new QPushButton(QStringLiteral(QV_TEXT("&Nicht ausführen")), this);
    cmdNichtAusfuehren_->setObjectName(QStringLiteral("cmdNichtAusfuehren"));
    cmdSpaeterErinnern_ = new QPushButton(QStringLiteral(QV_TEXT("&Später erinnern")), this);
    cmdSpaeterErinnern_->setObjectName(QStringLiteral("cmdSpaeterErinnern"));
    cmdJetztAusfuehren_ = new QPushButton(QStringLiteral(QV_TEXT("&Jetzt ausführen")), this);
    cmdJetztAusfuehren_->setObjectName(QStringLiteral("cmdJetztAusfuehren"));
    for (QPushButton* b : {cmdPlanen_, cmdNichtAusfuehren_, cmdSpaeterErinnern_})
        b->setAutoDefault(false);
    // Only "&Jetzt ausführen" is the default button, so Enter runs the rules.
    cmdJetztAusfuehren_->setDefault(true);
    buttons->addWidget(cmdPlanen_);
    buttons->addStretch();
    buttons->addWidget(cmdNichtAusfuehren_);
    buttons->addWidget(cmdSpaeterErinnern_);
    buttons->addWidget(cmdJetztAusfuehren_);
    layout->addLayout(buttons);

    reminder_ = new QTimer(this);
    // The timer does not measure the hour itself: each tick compares now() with remindAt_.
    reminder_->setInterval(1000);
    connect(reminder_, &QTimer::timeout, this, [this] { reminderTick(); });
    connect(cmdJetztAusfuehren_, &QPushButton::clicked, this, [this] { cmdJetztAusfuehren_Click(); });
    connect(cmdSpaeterErinnern_, &QPushButton::clicked, this, [this] { cmdSpaeterErinnern_Click(); });
    // Escape and the close box reject, which is "Nicht ausführen" too.
    connect(cmdNichtAusfuehren_, &QPushButton::clicked, this, [this] { cmdNichtAusfuehren_Click(); });

    resize(560, 300);
    TranslateForm(this);
}

frmBackupNachholen::~frmBackupNachholen() = default;

void frmBackupNachholen::addRules(const QList<qint32>& ids)
{
    // A cursor of its own: the scheduler may be walking the table.
    cRecordset rules = AutoBackupTable().Clone();
    const QIcon icon = style()->standardIcon(QStyle::SP_BrowserReload);
    for (const qint32 id : ids) {
        // Ids with no rule in the table are skipped.
        if (!FindAutoBackupRule(rules, id))
            continue;
        const QString key = QStringLiteral("k") + QString::number(id);
        QTreeWidgetItem* line = nullptr;
        for (int i = 0; i < lvwNachholen_->topLevelItemCount() && !line; ++i) {
            if (lvwNachholen_->topLevelItem(i)->data(0, kKeyRole).toString() == key)
                line = lvwNachholen_->topLevelItem(i);
        }
        // An id already listed keeps its line and its task title; the rule's description is
        // appended to the shown text after a comma.
        if (!line) {
            line = new QTreeWidgetItem(lvwNachholen_);
            line->setData(0, kKeyRole, key);
            line->setText(0, fctTaskTitle(rules.Fields(QStringLiteral("File")).toString()));
            line->setIcon(0, icon);
        }
        line->setData(0, kIdRole, id);
        const QString description = rules.Fields(QStringLiteral("Description")).toString();
        const QString shown = line->text(1);
        line->setText(1, shown.isEmpty() ? description : shown + QStringLiteral(", ") + description);
    }
    // The window comes up whenever any line is listed, even if this call found no rule.
    if (lvwNachholen_->topLevelItemCount() > 0)
        bringToFront();
}

QList<qint32> frmBackupNachholen::ruleIds() const
{
    QList<qint32> ids;
    for (int i = 0; i < lvwNachholen_->topLevelItemCount(); ++i)
        ids.append(lvwNachholen_->topLevelItem(i)->data(0, kIdRole).toInt());
    return ids;
}

void frmBackupNachholen::setClock(std::function<QDateTime()> now)
{
    now_ = std::move(now);
}

bool frmBackupNachholen::reminderActive() const
{
    return reminder_->isActive();
}

QDateTime frmBackupNachholen::now() const
{
    // An empty clock function falls back to the system time.
    return now_ ? now_() : QDateTime::currentDateTime();
}

void frmBackupNachholen::bringToFront()
{
    // A minimized window is restored, any other one shown, and then raised and activated.
    if (isMinimized())
        showNormal();
    else
        show();
    raise();
    activateWindow();
}

void frmBackupNachholen::cmdJetztAusfuehren_Click()
{
    hide();
    reminder_->stop();
    // An invalid remindAt_ makes every later tick return at once.
    remindAt_ = {};
    // The lines are taken before the runs start: rules that a tick adds
    // while they are handed over get lines of their own and keep the window
    // open instead of being closed away unasked.
    const QList<qint32> ids = ruleIds();
    lvwNachholen_->clear();
    if (runRules_)
        runRules_(ids);
    // Closes as accepted only when no line came in while the rules were handed over.
    if (lvwNachholen_->topLevelItemCount() == 0)
        done(QDialog::Accepted);
}

void frmBackupNachholen::cmdSpaeterErinnern_Click()
{
    // One hour after the current clock: 10:15 gives 11:15.
    remindAt_ = now().addSecs(kRemindAfterSeconds);
    reminder_->start();
    hide();
}

void frmBackupNachholen::cmdNichtAusfuehren_Click()
{
    reject();
}

void frmBackupNachholen::reject()
{
    // A pending reminder is dropped so the window does not come back after being rejected.
    reminder_->stop();
    remindAt_ = {};
    QDialog::reject();
}

void frmBackupNachholen::reminderTick()
{
    // Returns until the clock reaches remindAt_; the first tick at or past it stops the timer and
    // shows the window once.
    if (!remindAt_.isValid() || now() < remindAt_)
        return;
    reminder_->stop();
    remindAt_ = {};
    bringToFront();
}
