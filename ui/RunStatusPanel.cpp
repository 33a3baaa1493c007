/*
 * Shows a running BackupJob on the status page: source and destination, the current status line,
 * per-element, per-file and total progress bars, and a verify marker. attach connects the job's
 * signals to slots that only store values in members and call changed. changed starts a
 * single-shot timer, so a burst of signals leads to one apply after kRepaintIntervalMs, which
 * writes the stored values into the widgets. Labels too long for their width are shortened by
 * FitStatusText, both in apply and on every resize.
 */
#include "ui/RunStatusPanel.h"

#include "core/Translate.h"
#include "engine/BackupJob.h"
#include "ui/CommandTable.h"

#include <QFontMetrics>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QProgressBar>
#include <QStyle>
#include <QTimer>

// Binary search for the longest head of the text (with "..." after it), or for a path the longest
// tail (with ".." before it), that fits in width pixels. Text that fits, or a width of zero or
// less, comes back unchanged.
QString FitStatusText(const QString& text, const QFontMetrics& metrics, int width, bool isPath)
{
    if (width <= 0 || metrics.horizontalAdvance(text) <= width)
        return text;
    const QString mark = isPath ? QStringLiteral("..") : QStringLiteral("...");
    // The longest part of the text that fits beside the mark.
    qsizetype low = 0, high = text.size();
    while (low < high) {
        // Rounding mid upward makes low = mid always move forward; with low 4 and high 5, mid is 5
        // and not 4, which would repeat forever. Example: for 10 characters, mid 5 fits and low
        // becomes 5, mid 8 is too wide and high becomes 7, then mid 6 is tried.
        const qsizetype mid = (low + high + 1) / 2;
        const QString candidate = isPath ? mark + text.right(mid) : text.left(mid) + mark;
        if (metrics.horizontalAdvance(candidate) <= width)
            low = mid;
        else
            high = mid - 1;
    }
    return isPath ? mark + text.right(low) : text.left(low) + mark;
}

namespace {
QLabel* makeLabel(QWidget* parent, const char* name, const QString& text = {})
{
    auto* label = new QLabel(text, parent);
    label->setObjectName(QLatin1String(name));
    label->setTextFormat(Qt::PlainText);
    return label;
}

QProgressBar* makeBar(QWidget* parent, const char* name, const QString& accessibleName)
{
    auto* bar = new QProgressBar(parent);
    bar->setObjectName(QLatin1String(name));
    bar->setTextVisible(false);
    // A range of 0 to 1 at value 0 shows an empty bar until apply sets the real range.
    bar->setRange(0, 1);
    bar->setValue(0);
    bar->setAccessibleName(accessibleName);
    return bar;
}

// Status texts that name a file or folder keep their end when shortened.
bool looksLikePath(const QString& text)
{
    // A text with a slash that ends in "..." counts as a sentence and is cut at its end; any other
    // text with a slash keeps its end.
    return text.contains(QLatin1Char('/')) && !text.endsWith(QLatin1String("..."));
}
}  // namespace

RunStatusPanel::RunStatusPanel(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("Status"));
    lblBackupSource_ = makeLabel(this, "lblBackupSource", fctTranslate(QStringLiteral("Quelle:")));
    lblBackupFrom_ = makeLabel(this, "lblBackupFrom");
    lblBackupDest_ = makeLabel(this, "lblBackupDest", fctTranslate(QStringLiteral("Ziel:")));
    lblBackupTo_ = makeLabel(this, "lblBackupTo");
    lblDatei_ = makeLabel(this, "lblDatei");
    lblFileStatus_ = makeLabel(this, "lblFileStatus");
    lblWhatAreYouDoing_ = makeLabel(this, "lblWhatAreYouDoing");
    lblGesamtStatus_ = makeLabel(this, "lblGesamtStatus");
    lblFileStatus_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    lblWhatAreYouDoing_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    // Ignored width lets these labels become narrower than their text instead of widening the
    // panel; FitStatusText shortens the text to the width they get.
    for (QLabel* l : {lblBackupFrom_, lblBackupTo_, lblDatei_})
        l->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    QFont bold = lblBackupSource_->font();
    bold.setBold(true);
    lblBackupSource_->setFont(bold);
    lblBackupDest_->setFont(bold);
    lblBackupFrom_->setAccessibleName(fctTranslate(QStringLiteral("Quelle:")));
    lblBackupTo_->setAccessibleName(fctTranslate(QStringLiteral("Ziel:")));

    pgEinzeln_ = makeBar(this, "pgEinzeln", fctTranslate(QStringLiteral("Fortschritt des Elements")));
    pgFile_ = makeBar(this, "pgFile", fctTranslate(QStringLiteral("Fortschritt der Datei")));
    pgTotal_ = makeBar(this, "pgTotal", fctTranslate(QStringLiteral("Fortschritt der Sicherung")));
    // The file bar is about half as tall as a normal bar.
    pgFile_->setMaximumHeight(pgFile_->sizeHint().height() / 2 + 2);

    picVerify_ = new QWidget(this);
    picVerify_->setObjectName(QStringLiteral("picVerify"));
    auto* verifyRow = new QHBoxLayout(picVerify_);
    verifyRow->setContentsMargins(0, 0, 0, 0);
    auto* verifyIcon = new QLabel(picVerify_);
    verifyIcon->setPixmap(QIcon::fromTheme(ThemeIconName(QStringLiteral("Check")),
                                           style()->standardIcon(QStyle::SP_DialogApplyButton))
                              .pixmap(22, 22));
    lblBackupVerify_ = makeLabel(picVerify_, "lblBackupVerify", fctTranslate(QStringLiteral("Überprüfen...")));
    verifyRow->addWidget(verifyIcon);
    verifyRow->addWidget(lblBackupVerify_, 1);
    picVerify_->hide();

    auto* grid = new QGridLayout(this);
    grid->setColumnStretch(1, 1);
    grid->addWidget(lblBackupSource_, 0, 0);
    grid->addWidget(lblBackupFrom_, 0, 1, 1, 2);
    grid->addWidget(lblBackupDest_, 1, 0);
    grid->addWidget(lblBackupTo_, 1, 1, 1, 2);
    grid->setRowMinimumHeight(2, 12);
    grid->addWidget(lblDatei_, 3, 0, 1, 3);
    grid->addWidget(pgEinzeln_, 4, 0, 1, 3);
    grid->addWidget(pgFile_, 5, 0, 1, 3);
    grid->addWidget(lblFileStatus_, 6, 0, 1, 3);
    grid->setRowMinimumHeight(7, 12);
    grid->addWidget(lblGesamtStatus_, 8, 0, 1, 2);
    grid->addWidget(lblWhatAreYouDoing_, 8, 2);
    grid->addWidget(pgTotal_, 9, 0, 1, 3);
    grid->addWidget(picVerify_, 10, 0, 1, 3);
    grid->setRowStretch(11, 1);

    repaint_ = new QTimer(this);
    // Single-shot and only started when idle, so the interval counts from the first change after
    // the last repaint and not from the latest one.
    repaint_->setSingleShot(true);
    repaint_->setInterval(kRepaintIntervalMs);
    connect(repaint_, &QTimer::timeout, this, &RunStatusPanel::apply);
    clear();
    // Fills the widgets at once from the cleared values instead of waiting for the timer.
    apply();
}

RunStatusPanel::~RunStatusPanel() = default;

void RunStatusPanel::clear()
{
    source_.clear();
    destination_.clear();
    status_.clear();
    fileStatus_.clear();
    element_ = elements_ = 0;
    done_ = expected_ = backedUp_ = 0;
    overflowStep_ = lastDone_ = 0;
    fileDone_ = fileTotal_ = 0;
    verifying_ = false;
    ended_ = false;
}

void RunStatusPanel::attach(BackupJob* job)
{
    // Cuts every connection to the previous job, so its late signals do not change the values
    // shown for the new one.
    for (QMetaObject::Connection& c : connections_)
        disconnect(c);
    clear();
    changed();
    // With a null job the panel stays cleared, and the pending repaint shows it empty.
    if (!job)
        return;
    int i = 0;
    // Each connection takes the next slot of connections_, so the next attach can cut them all.
    connections_[i++] = connect(job, &BackupJob::statusChanged, this, [this](const QString& text) {
        status_ = text;
        changed();
    });
    connections_[i++] = connect(job, &BackupJob::fileStatusChanged, this, [this](const QString& text) {
        fileStatus_ = text;
        changed();
    });
    connections_[i++] = connect(job, &BackupJob::progress, this, [this](qint64 done, qint64 expected, qint64 backedUp) {
        // Counts one step each time done is past expected and differs from the last value.
        // Example: with expected 50, done 51 sets overflowStep_ to 1, a repeated 51 adds nothing,
        // and 52 makes it 2.
        if (done > expected && done != lastDone_)
            ++overflowStep_;
        lastDone_ = done;
        done_ = done;
        expected_ = expected;
        backedUp_ = backedUp;
        changed();
    });
    auto fileProgress = [this](qint64 done, qint64 total) {
        fileDone_ = done;
        fileTotal_ = total;
        changed();
    };
    connections_[i++] = connect(job, &BackupJob::copyProgress, this, fileProgress);
    connections_[i++] = connect(job, &BackupJob::ftpProgress, this, fileProgress);
    connections_[i++] = connect(job, &BackupJob::zipProgress, this, fileProgress);
    connections_[i++] = connect(job, &BackupJob::elementStarted, this, [this](int number, int count) {
        element_ = number;
        elements_ = count;
        // A new element starts its own bars from zero.
        done_ = expected_ = 0;
        overflowStep_ = lastDone_ = 0;
        fileDone_ = fileTotal_ = 0;
        changed();
    });
    connections_[i++] = connect(job, &BackupJob::elementPaths, this, [this](const QString& from, const QString& to) {
        source_ = from;
        // The destination starts with a capital letter.
        destination_ = to.isEmpty() ? to : to.left(1).toUpper() + to.mid(1);
        changed();
    });
    connections_[i++] = connect(job, &BackupJob::verifying, this, [this] {
        verifying_ = true;
        changed();
    });
    connections_[i++] = connect(job, &BackupJob::finished, this, [this] {
        ended_ = true;
        // Clearing the file values hides the file bar once the run has ended.
        fileDone_ = fileTotal_ = 0;
        changed();
    });
}

void RunStatusPanel::changed()
{
    // The timer is not restarted while it runs, so changes in between reach the next apply
    // together.
    if (!repaint_->isActive())
        repaint_->start();
}

void RunStatusPanel::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // Shortening depends on the labels' width, so it is redone right away instead of waiting for
    // the timer.
    applyTexts();
}

void RunStatusPanel::applyTexts()
{
    auto fit = [](QLabel* label, const QString& text, bool isPath) {
        const QString shown = FitStatusText(text, label->fontMetrics(), label->contentsRect().width(), isPath);
        if (label->text() != shown)
            label->setText(shown);
        // The tooltip shows the full text only while the label shows a shortened one.
        label->setToolTip(shown != text ? text : QString());
    };
    fit(lblBackupFrom_, source_, true);
    fit(lblBackupTo_, destination_, true);
    fit(lblDatei_, status_, looksLikePath(status_));
}

void RunStatusPanel::apply()
{
    applyTexts();
    auto setText = [](QLabel* label, const QString& text) {
        if (label->text() != text)
            label->setText(text);
    };
    auto setBar = [](QProgressBar* bar, int maximum, int value) {
        if (bar->maximum() != maximum)
            bar->setRange(0, maximum);
        if (bar->value() != value)
            bar->setValue(value);
    };
    setText(lblFileStatus_, fileStatus_);
    setText(lblWhatAreYouDoing_, backedUp_ > 0 ? fctTranslate(QStringLiteral("%1 Dateien gesichert"),
                                                              {QString::number(backedUp_)})
                                               : QString());
    setText(lblGesamtStatus_, elements_ > 0 ? fctTranslate(QStringLiteral("%1 von %2 in Arbeit..."),
                                                           {QString::number(element_), QString::number(elements_)})
                                            : QString());

    // The element bar: files handled of those counted in advance; past the
    // count it moves on by one and starts again at 1.
    if (expected_ <= 0) {
        // No count yet: the bar is empty during the run and full once it has ended.
        setBar(pgEinzeln_, 1, ended_ ? 1 : 0);
    } else if (done_ <= expected_) {
        // The scale is capped at 10000 so range and value fit in an int. Example: expected 200000
        // and done 50000 give a range of 10000 and a value of 2500.
        const int scale = int(std::min<qint64>(expected_, 10000));
        setBar(pgEinzeln_, scale, int(done_ * scale / expected_));
    } else {
        const int scale = int(std::min<qint64>(expected_, 10000));
        // Past the count the value cycles from 1 upward. Example: with expected 50 and
        // overflowStep_ 1, the bar shows 2 of 50.
        setBar(pgEinzeln_, scale, int(overflowStep_ % scale) + 1);
    }
    // The file bar is shown only while a file with a known size is unfinished; it is in tenths of
    // a percent, so 300 of 1200 bytes gives 250 of 1000.
    const bool fileRunning = fileTotal_ > 0 && fileDone_ < fileTotal_;
    pgFile_->setVisible(fileRunning);
    if (fileRunning)
        setBar(pgFile_, 1000, int(fileDone_ * 1000 / fileTotal_));
    // The run's bar counts elements.
    if (elements_ > 0)
        setBar(pgTotal_, elements_, ended_ ? elements_ : std::max(0, element_ - 1));
    else
        setBar(pgTotal_, 1, ended_ ? 1 : 0);
    // Nothing in the panel resets verifying_ except clear, so the marker stays visible until the
    // next attach.
    picVerify_->setVisible(verifying_);
}
