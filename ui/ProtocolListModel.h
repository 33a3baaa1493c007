#pragma once
// The protocol list of the main window as a model: one row per line of the
// protocol folder's index "qvb.nfo", in the order of the file (newest last).
// Columns: the backup (task title), its start, its duration and its result.

#include "engine/Protocol.h"

#include <QAbstractTableModel>
#include <QList>

class ProtocolListModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Column { ColTask, ColStart, ColDuration, ColResult, ColumnCount };
    // The protocol file of a row (every column).
    static constexpr int PathRole = Qt::UserRole + 1;
    // What a column sorts by: the start as a date and time, else the text.
    static constexpr int SortRole = Qt::UserRole + 2;

    explicit ProtocolListModel(QObject* parent = nullptr);

    // Reads the index of folder again ("" = the protocol folder of the
    // settings). A missing index gives an empty list.
    void reload(const QString& folder = {});
    QString folder() const { return folder_; }

    QString protocolPath(int row) const;
    const QList<ProtocolIndexEntry>& entries() const { return rows_; }

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

private:
    QString folder_;
    QList<ProtocolIndexEntry> rows_;
};

// A date and time as the lists show it: the short date of the system's
// locale and the time with seconds.
QString GeneralDateText(const QDateTime& dateTime);
