/*
 * Builds the protocol page: a sortable list over a ProtocolListModel behind a
 * QSortFilterProxyModel, plus open and print buttons and a context menu. The view only knows proxy
 * indexes, so anything taken from the source model, such as the newest row after reload, is mapped
 * through the proxy first. The protocol path is read back through PathRole from whatever row is
 * current. Open, print and the external open all act on the current row and do nothing without
 * one, and updateButtons keeps both buttons in step with that row. Column widths are recomputed
 * after each reload and resize.
 */
#include "ui/ProtocolPanel.h"

#include "core/Translate.h"
#include "core/widgets/TranslateForm.h"
#include "remote/OpenLocation.h"
#include "ui/PopupMenu.h"
#include "ui/ProtocolListModel.h"
#include "ui/frmProtocolView.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QPushButton>
#include <QScrollBar>
#include <QSortFilterProxyModel>
#include <QStyle>
#include <QTreeView>
#include <QVBoxLayout>

ProtocolPanel::ProtocolPanel(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("ProtocolPanel"));
    model_ = new ProtocolListModel(this);
    proxy_ = new QSortFilterProxyModel(this);
    proxy_->setSourceModel(model_);
    // Sorting by this role compares starts as dates instead of their displayed text.
    proxy_->setSortRole(ProtocolListModel::SortRole);
    proxy_->setSortCaseSensitivity(Qt::CaseInsensitive);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    lvProtocol_ = new QTreeView(this);
    lvProtocol_->setObjectName(QStringLiteral("lvProtocol"));
    lvProtocol_->setAccessibleName(fctTranslate(QStringLiteral("Protokolle")));
    lvProtocol_->setModel(proxy_);
    lvProtocol_->setRootIsDecorated(false);
    lvProtocol_->setUniformRowHeights(true);
    lvProtocol_->setAllColumnsShowFocus(true);
    lvProtocol_->setSelectionBehavior(QAbstractItemView::SelectRows);
    lvProtocol_->setSelectionMode(QAbstractItemView::SingleSelection);
    lvProtocol_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    lvProtocol_->setContextMenuPolicy(Qt::CustomContextMenu);
    // A click on a header sorts by that column, each further click turns the
    // order round; until then the list keeps the order of the index.
    lvProtocol_->setSortingEnabled(true);
    // Indicator column -1 means no sort column, so the proxy shows the source order.
    lvProtocol_->header()->setSortIndicator(-1, Qt::AscendingOrder);
    lvProtocol_->header()->setStretchLastSection(true);
    layout->addWidget(lvProtocol_);

    auto* buttons = new QHBoxLayout;
    buttons->setContentsMargins(6, 0, 6, 6);
    cmdOpen_ = new QPushButton(QIcon::fromTheme(QStringLiteral("document-open")), QStringLiteral(QV_TEXT("Protokoll ö&ffnen")),
                               this);
    cmdOpen_->setObjectName(QStringLiteral("cmdOpenProtocol"));
    cmdPrint_ = new QPushButton(QIcon::fromTheme(QStringLiteral("document-print")),
                                QStringLiteral(QV_TEXT("Protokoll &drucken...")), this);
    cmdPrint_->setObjectName(QStringLiteral("cmdPrintProtocol"));
    buttons->addStretch();
    buttons->addWidget(cmdOpen_);
    buttons->addWidget(cmdPrint_);
    layout->addLayout(buttons);

    connect(lvProtocol_, &QAbstractItemView::activated, this, [this] { openSelected(); });
    connect(lvProtocol_, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) { showContextMenu(at); });
    // Only the current index enables the buttons, so they follow keyboard moves as well as clicks.
    connect(lvProtocol_->selectionModel(), &QItemSelectionModel::currentChanged, this, [this] { updateButtons(); });
    connect(cmdOpen_, &QPushButton::clicked, this, [this] { openSelected(); });
    connect(cmdPrint_, &QPushButton::clicked, this, [this] { printSelected(); });
    TranslateForm(this);
    // Run once here so both buttons start disabled while the list is still empty.
    updateButtons();
}

void ProtocolPanel::reload(const QString& folder)
{
    model_->reload(folder);
    fitColumns();
    if (model_->rowCount() > 0) {
        // The newest protocol is the last source row; after sorting it may sit anywhere in the
        // view, hence the mapping.
        const QModelIndex last = proxy_->mapFromSource(model_->index(model_->rowCount() - 1, 0));
        lvProtocol_->setCurrentIndex(last);
        lvProtocol_->scrollTo(last);
    }
    updateButtons();
}

QString ProtocolPanel::selectedProtocol() const
{
    const QModelIndex current = lvProtocol_->currentIndex();
    return current.isValid() ? current.data(ProtocolListModel::PathRole).toString() : QString();
}

QWidget* ProtocolPanel::openSelected()
{
    const QString path = selectedProtocol();
    if (path.isEmpty())
        return nullptr;
    // The view is parented to the top-level window, which owns it.
    auto* view = new frmProtocolView(path, window());
    view->show();
    view->raise();
    view->activateWindow();
    return view;
}

void ProtocolPanel::printSelected()
{
    const QString path = selectedProtocol();
    if (!path.isEmpty())
        PrintProtocolWithDialog(window(), path);
}

void ProtocolPanel::openSelectedExternally()
{
    const QString path = selectedProtocol();
    if (!path.isEmpty())
        subOpenLocation(path);
}

void ProtocolPanel::updateButtons()
{
    const bool any = lvProtocol_->currentIndex().isValid();
    cmdOpen_->setEnabled(any);
    cmdPrint_->setEnabled(any);
}

void ProtocolPanel::showContextMenu(const QPoint& at)
{
    // A click beside the rows opens no menu.
    if (!lvProtocol_->indexAt(at).isValid())
        return;
    const QString items = QStringLiteral("*<open>") + fctTranslate(QStringLiteral("Ö&ffnen"))
                          + QStringLiteral(",<editor>") + fctTranslate(QStringLiteral("Mit &Standardprogramm öffnen"))
                          + QStringLiteral(",-,<print>") + fctTranslate(QStringLiteral("&Drucken..."));
    // The request's point is in viewport coordinates, so the viewport is the menu's parent; an
    // empty choice, from dismissing the menu, matches no branch.
    const QString choice = MenuInt(lvProtocol_->viewport(), items, at);
    if (choice == QLatin1String("open"))
        openSelected();
    else if (choice == QLatin1String("editor"))
        openSelectedExternally();
    else if (choice == QLatin1String("print"))
        printSelected();
}

void ProtocolPanel::fitColumns()
{
    // Each column a quarter of the list, less a vertical scroll bar.
    const int scrollBar = style()->pixelMetric(QStyle::PM_ScrollBarExtent);
    // The view's own width: its viewport is laid out only once it is shown.
    const int inner = lvProtocol_->width() - 2 * lvProtocol_->frameWidth();
    // For example an inner width of 820 and a 20-pixel scroll bar give 200 per column; no column
    // gets less than 80.
    const int width = qMax(80, (inner - scrollBar) / 4);
    // The last column is left out: it stretches to fill what remains.
    for (int column = 0; column < ProtocolListModel::ColumnCount - 1; ++column)
        lvProtocol_->setColumnWidth(column, width);
}

void ProtocolPanel::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    fitColumns();
}
