/*
 * Formats dates for the lists and shows the protocol index of a folder as a four-column table.
 * reload replaces the remembered folder and the rows read from its index within one model reset;
 * every other member only reads those rows. Views may sort through SortRole, which gives the start
 * as a date value and the other columns as their text.
 */
#include "ui/ProtocolListModel.h"

#include "core/Folders.h"
#include "core/Translate.h"
#include "engine/Protocol.h"


QString GeneralDateText(const QDateTime& dateTime)
{
    if (!dateTime.isValid())
        return {};
    // The protocols' own form, the same in every language and locale.
    return ProtocolShortDate(dateTime.date()) + QLatin1Char(' ') + ProtocolLongTime(dateTime.time());
}

ProtocolListModel::ProtocolListModel(QObject* parent) : QAbstractTableModel(parent) {}

void ProtocolListModel::reload(const QString& folder)
{
    beginResetModel();
    // The folder is resolved once here, so folder() reports the one actually read, never "".
    folder_ = folder.isEmpty() ? ProtocolFolder() : folder;
    rows_ = ReadProtocolIndex(folder_);
    endResetModel();
}

QString ProtocolListModel::protocolPath(int row) const
{
    // Out-of-range rows, negative ones included, give "" rather than failing.
    return row >= 0 && row < rows_.size() ? rows_.at(row).protocolPath : QString();
}

int ProtocolListModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(rows_.size());
}

int ProtocolListModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant ProtocolListModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= rows_.size())
        return {};
    const ProtocolIndexEntry& e = rows_.at(index.row());
    if (role == PathRole)
        return e.protocolPath;
    // Tool tips repeat the display text, so a cut-off cell can be read in full.
    if (role == Qt::DisplayRole || role == Qt::ToolTipRole || role == SortRole) {
        switch (index.column()) {
        case ColTask: return e.taskTitle;
        case ColStart:
            // A start that is no date value shows as written.
            if (role == SortRole)
                return e.start.isValid() ? QVariant(e.start) : QVariant(QDateTime());
            return e.start.isValid() ? GeneralDateText(e.start) : e.startText;
        case ColDuration: return e.duration;
        case ColResult: return e.result;
        default: break;
        }
    }
    return {};
}

QVariant ProtocolListModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return {};
    switch (section) {
    case ColTask: return fctTranslate(QStringLiteral("Sicherung"));
    case ColStart: return fctTranslate(QStringLiteral("Startzeit"));
    case ColDuration: return fctTranslate(QStringLiteral("Dauer"));
    case ColResult: return fctTranslate(QStringLiteral("Resultat"));
    default: return {};
    }
}
