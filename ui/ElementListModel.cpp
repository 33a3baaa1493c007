/*
 * Presents the open task's element rows as a two-column, checkable table model over a cached
 * vector read from TaskTable(). refresh rebuilds the cache inside a model reset. sort reorders
 * only the cache and remaps persistent indexes by element id. setData writes the check state into
 * the task table row found by IdBackup, then updates the cache and sets mblnChanged. Dropped local
 * files are not inserted; they are handed on through filesDropped.
 */
#include "ui/ElementListModel.h"

#include "core/QvError.h"
#include "core/Translate.h"
#include "storage/ProgramTables.h"
#include "storage/TaskDocument.h"

#include <QMimeData>
#include <QUrl>

#include <algorithm>

namespace {
// Column names of the task table, converted once for the field reads and the Find criterion below.
const QString kId = QString::fromLatin1(TaskColumn::IdBackup);
const QString kFrom = QString::fromLatin1(TaskColumn::BackupFrom);
const QString kTo = QString::fromLatin1(TaskColumn::BackupTo);
const QString kChecked = QString::fromLatin1(TaskColumn::Checked);

// True only when the drop carries at least one local file URL; a drop of remote URLs alone is
// refused.
bool hasFiles(const QMimeData* data)
{
    if (!data || !data->hasUrls())
        return false;
    for (const QUrl& url : data->urls())
        if (url.isLocalFile())
            return true;
    return false;
}
}  // namespace

ElementListModel::ElementListModel(QObject* parent) : QAbstractTableModel(parent) {}

// The reset brackets the whole read, so views drop all their indexes; endResetModel still runs
// after a read error because the exception is caught inside.
void ElementListModel::refresh()
{
    beginResetModel();
    entries_.clear();
    cRecordset& table = TaskTable();
    try {
        for (table.MoveFirst(); !table.Eof(); table.MoveNext()) {
            const int id = table.Fields(kId).toInt();
            // Only element rows are listed; a row whose IdBackup is 0 or less, or does not read as
            // a number, is skipped.
            if (id <= 0)
                continue;
            const QString from = table.Fields(kFrom).toString();
            // A source starting with "@" is a script element and is listed with an empty
            // destination, whatever the table holds.
            entries_.push_back({id, from,
                                from.startsWith(QLatin1Char('@')) ? QString() : table.Fields(kTo).toString(),
                                table.Fields(kChecked).toBool()});
        }
    } catch (const QvError&) {
        // A row that cannot be read ends the list there.
    }
    endResetModel();
}

int ElementListModel::idAt(int row) const
{
    // A row out of range gives 0, and no listed entry has that id, because refresh skips ids of 0
    // or less.
    return row >= 0 && row < int(entries_.size()) ? entries_[size_t(row)].id : 0;
}

int ElementListModel::rowOfId(int id) const
{
    for (size_t i = 0; i < entries_.size(); ++i)
        if (entries_[i].id == id)
            return int(i);
    return -1;
}

void ElementListModel::sort(int column, Qt::SortOrder order)
{
    Q_EMIT layoutAboutToBeChanged();
    // Persistent indexes are remembered by element id before the reorder, because their row
    // numbers change with it.
    const QModelIndexList before = persistentIndexList();
    std::vector<int> ids;
    for (const QModelIndex& index : before)
        ids.push_back(idAt(index.row()));
    // stable_sort keeps the table order among entries that compare equal ignoring case; any column
    // other than Destination sorts by source.
    std::stable_sort(entries_.begin(), entries_.end(), [&](const Entry& a, const Entry& b) {
        const QString& x = column == Destination ? a.destination : a.source;
        const QString& y = column == Destination ? b.destination : b.source;
        const int c = x.compare(y, Qt::CaseInsensitive);
        return order == Qt::AscendingOrder ? c < 0 : c > 0;
    });
    for (qsizetype i = 0; i < before.size(); ++i) {
        const int row = rowOfId(ids[size_t(i)]);
        // An index whose row held no entry maps to id 0, finds no row and becomes invalid.
        changePersistentIndex(before[i], row < 0 ? QModelIndex() : index(row, before[i].column()));
    }
    Q_EMIT layoutChanged();
}

int ElementListModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(entries_.size());
}

int ElementListModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : 2;
}

QVariant ElementListModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= int(entries_.size()))
        return {};
    const Entry& e = entries_[size_t(index.row())];
    switch (role) {
    case Qt::DisplayRole:
    case Qt::ToolTipRole:
        // The tooltip shows the same text as the cell.
        return index.column() == Source ? e.source : e.destination;
    case Qt::CheckStateRole:
        if (index.column() == Source)
            return e.checked ? Qt::Checked : Qt::Unchecked;
        return {};
    case IdRole:
        return e.id;
    default:
        return {};
    }
}

bool ElementListModel::setData(const QModelIndex& index, const QVariant& value, int role)
{
    if (role != Qt::CheckStateRole || !index.isValid() || index.column() != Source
        || index.row() >= int(entries_.size()))
        return false;
    Entry& e = entries_[size_t(index.row())];
    // Only Qt::Checked ticks the box; Qt::PartiallyChecked and any other value count as cleared.
    const bool checked = value.toInt() == Qt::Checked;
    cRecordset& table = TaskTable();
    try {
        table.MoveFirst();
        // The criterion is the id column's name, "=" and the number, e.g. "=7" after the name for
        // element 7.
        table.Find(kId + QStringLiteral("=") + QString::number(e.id));
        if (table.Eof())
            return false;
        table.SetField(kChecked, checked);
    } catch (const QvError&) {
        return false;
    }
    // The cache and the changed flag change only after the table was written, so a failed find or
    // write leaves both as they were.
    e.checked = checked;
    mblnChanged = true;
    Q_EMIT dataChanged(index, index, {Qt::CheckStateRole});
    return true;
}

Qt::ItemFlags ElementListModel::flags(const QModelIndex& index) const
{
    // The invalid index stands for the view's empty space, so files can also be dropped below the
    // last row.
    if (!index.isValid())
        return Qt::ItemIsDropEnabled;
    Qt::ItemFlags f = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    if (index.column() == Source)
        f |= Qt::ItemIsUserCheckable;
    return f;
}

QVariant ElementListModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return {};
    // Any section other than Source gets the heading "Ziel".
    return section == Source ? fctTranslate(QStringLiteral("Quelle")) : fctTranslate(QStringLiteral("Ziel"));
}

QStringList ElementListModel::mimeTypes() const
{
    return {QStringLiteral("text/uri-list")};
}

Qt::DropActions ElementListModel::supportedDropActions() const
{
    return Qt::CopyAction;
}

// Action, row, column and parent are ignored, so a drop is accepted anywhere as long as it holds a
// local file.
bool ElementListModel::canDropMimeData(const QMimeData* data, Qt::DropAction, int, int, const QModelIndex&) const
{
    return hasFiles(data);
}

bool ElementListModel::dropMimeData(const QMimeData* data, Qt::DropAction, int, int, const QModelIndex&)
{
    if (!hasFiles(data))
        return false;
    QStringList paths;
    for (const QUrl& url : data->urls())
        if (url.isLocalFile())
            paths << url.toLocalFile();
    // Non-local URLs are left out of the list that goes with the signal.
    Q_EMIT filesDropped(paths);
    return true;
}
