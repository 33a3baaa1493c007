/*
 * Two dialogs for exclusion patterns. frmExcludedFiles lists the stored entries of the global
 * list, or of the task list once taskMode_ is set, each with a tick box, and saves them back on
 * OK. Adding goes through frmExcludedElement: the list is saved first, the element dialog checks
 * and stores one pattern, and the list is then reloaded. Each close of the list dialog reports
 * that the don't-say list changed.
 */
#include "ui/frmExcludedFiles.h"
#include "ui_frmExcludedElement.h"
#include "ui_frmExcludedFiles.h"

#include "core/Messages.h"
#include "core/QvError.h"
#include "core/Translate.h"
#include "core/widgets/TranslateForm.h"
#include "storage/ExclusionRows.h"

#include <QDateTime>
#include <QRandomGenerator>

namespace {
// Item data roles for an entry's tag name and for a key made on each load.
constexpr int kTagRole = Qt::UserRole;
constexpr int kKeyRole = Qt::UserRole + 1;
}  // namespace

frmExcludedFiles::frmExcludedFiles(QWidget* parent) : QDialog(parent), ui_(new Ui::frmExcludedFiles)
{
    ui_->setupUi(this);
    TranslateForm(this);
    // Clearing and ticking items while loading emit itemChanged too; loading_ keeps those from
    // counting as a user change.
    connect(ui_->lvwFiles, &QTreeWidget::itemChanged, this, [this] {
        if (!loading_)
            mblnChanged = true;
    });
    connect(ui_->cmdAdd, &QPushButton::clicked, this, &frmExcludedFiles::addEntry);
    connect(ui_->cmdOK, &QPushButton::clicked, this, [this] {
        if (subSaveList())
            accept();
    });
    connect(ui_->cmdCancel, &QPushButton::clicked, this, &QDialog::reject);
    subLoadList(false);
}

frmExcludedFiles::~frmExcludedFiles()
{
    delete ui_;
}

void frmExcludedFiles::subLoadList(bool taskOption)
{
    // Once set, task mode stays on: a later call with false reloads the task list, as addEntry
    // does.
    if (taskOption)
        taskMode_ = true;
    // The current entry is remembered by its text and selected again after the reload.
    const QString selected = ui_->lvwFiles->currentItem() ? ui_->lvwFiles->currentItem()->text(0) : QString();
    loading_ = true;
    ui_->lvwFiles->clear();
    try {
        for (const ExclusionEntry& e : LoadExclusionList(taskMode_)) {
            auto* item = new QTreeWidgetItem(ui_->lvwFiles, {e.text});
            item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
            item->setCheckState(0, e.ticked ? Qt::Checked : Qt::Unchecked);
            item->setData(0, kTagRole, ExclusionTagName(e.tag));
            // The key joins the pattern, the load time to the millisecond and a random number, so
            // it differs between loads even for the same pattern.
            item->setData(0, kKeyRole,
                          QStringLiteral("pattern=%1;id=%2%3")
                              .arg(e.text, QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMddhhmmsszzz")))
                              .arg(QRandomGenerator::global()->generate()));
            // Excluded entries are drawn bold and red; don't-say entries keep the normal look.
            if (e.tag == ExclusionTag::Excluded) {
                QFont bold = item->font(0);
                bold.setBold(true);
                item->setFont(0, bold);
                item->setForeground(0, QColor(Qt::red));
            }
            if (e.text == selected)
                ui_->lvwFiles->setCurrentItem(item);
        }
    } catch (const QvError& e) {
        // A load error is reported with the rows added before it left in place; loading_ is reset
        // either way.
        fctShowMessage(QStringLiteral("subLoadList: ") + e.description(), Msg::OKOnly | Msg::Critical);
    }
    loading_ = false;
}

QList<ExclusionEntry> frmExcludedFiles::entries() const
{
    QList<ExclusionEntry> list;
    for (int i = 0; i < ui_->lvwFiles->topLevelItemCount(); ++i) {
        const QTreeWidgetItem* item = ui_->lvwFiles->topLevelItem(i);
        // Any tag name other than the don't-say one is saved as Excluded.
        const ExclusionTag tag = item->data(0, kTagRole).toString() == ExclusionTagName(ExclusionTag::DontSay)
                                     ? ExclusionTag::DontSay
                                     : ExclusionTag::Excluded;
        list.append({item->text(0), tag, item->checkState(0) == Qt::Checked});
    }
    return list;
}

bool frmExcludedFiles::subSaveList()
{
    try {
        SaveExclusionList(entries(), taskMode_);
        return true;
    } catch (const QvError& e) {
        fctShowMessage(QStringLiteral("subSaveList: ") + e.description(), Msg::OKOnly | Msg::Critical);
        return false;
    }
}

void frmExcludedFiles::addEntry()
{
    // Saving first keeps ticks set in the list through the reload below; if saving fails, nothing
    // is added.
    if (!subSaveList())
        return;
    frmExcludedElement dialog(this);
    dialog.setTaskOptions(taskMode_);
    dialog.exec();
    // Only in the task list does an added pattern mark the open task as changed.
    if (!dialog.added().isEmpty() && taskMode_)
        mblnChanged = true;
    subLoadList(false);
}

// done runs for OK, Cancel and closing the window, so the notice goes out even when nothing was
// saved.
void frmExcludedFiles::done(int result)
{
    // The run builds its don't-say list again from what is stored now.
    DontSayListChanged();
    QDialog::done(result);
}

frmExcludedElement::frmExcludedElement(QWidget* parent) : QDialog(parent), ui_(new Ui::frmExcludedElement)
{
    ui_->setupUi(this);
    TranslateForm(this);
    connect(ui_->txtPattern, &QLineEdit::textChanged, this, &frmExcludedElement::updatePreview);
    connect(ui_->cmdAdd, &QPushButton::clicked, this, &frmExcludedElement::add);
    connect(ui_->cmdClose, &QPushButton::clicked, this, &QDialog::reject);
    updatePreview();
}

frmExcludedElement::~frmExcludedElement()
{
    delete ui_;
}

void frmExcludedElement::setTaskOptions(bool taskOptions)
{
    // The task list holds only excluded entries, so the don't-say option is disabled and the
    // exclude option checked.
    mblnTaskOptions = taskOptions;
    ui_->optDontSayFailures->setEnabled(!taskOptions);
    if (taskOptions)
        ui_->optExludeFile->setChecked(true);
}

QString frmExcludedElement::preview() const
{
    return ui_->lblPreview->text();
}

void frmExcludedElement::updatePreview()
{
    const QString text = ui_->txtPattern->text();
    // Empty input shows nothing instead of a problem; otherwise the label shows the problem in red
    // or, in dark green, the form the pattern is stored in.
    const QString why = text.isEmpty() ? QString() : ExclusionPatternProblem(text);
    QPalette palette = ui_->lblPreview->palette();
    palette.setColor(QPalette::WindowText, why.isEmpty() ? QColor(Qt::darkGreen) : QColor(Qt::red));
    ui_->lblPreview->setPalette(palette);
    if (!why.isEmpty())
        ui_->lblPreview->setText(why);
    else if (text.isEmpty())
        ui_->lblPreview->setText(QString());
    else
        ui_->lblPreview->setText(fctTranslate(QStringLiteral("Wird gespeichert als: %1"), {StoredExclusionPattern(text)}));
}

void frmExcludedElement::add()
{
    const QString text = ui_->txtPattern->text();
    const QString why = ExclusionPatternProblem(text);
    if (!why.isEmpty()) {
        // updatePreview colours the label but clears its text for empty input, so the problem is
        // set again afterwards.
        updatePreview();
        ui_->lblPreview->setText(why);
        ui_->txtPattern->setFocus();
        return;
    }
    // The don't-say tag is chosen only outside the task list.
    const ExclusionTag tag = ui_->optDontSayFailures->isChecked() && !mblnTaskOptions ? ExclusionTag::DontSay
                                                                                        : ExclusionTag::Excluded;
    try {
        // added_ keeps what AddExclusionPattern returned; on an error the message is shown and the
        // dialog stays open.
        added_ = AddExclusionPattern(text, mblnTaskOptions, tag);
    } catch (const QvError& e) {
        fctShowMessage(e.description(), Msg::OKOnly | Msg::Critical);
        return;
    }
    accept();
}
