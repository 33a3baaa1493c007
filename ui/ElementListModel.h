#pragma once
// The elements of the open task as a list: one row per element row of the
// task table (IdBackup 1 or more), in table order until sorted, with the
// source and the destination and the element's check box. Ticking or
// clearing a box writes Checked into the task table and marks the task as
// changed. A script element ("@…") shows no destination.

#include <QAbstractTableModel>
#include <QString>

#include <vector>

class ElementListModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Column { Source = 0, Destination = 1 };
    // The element's IdBackup.
    static constexpr int IdRole = Qt::UserRole + 1;

    explicit ElementListModel(QObject* parent = nullptr);

    // Reads the rows again from the open task. The changed flag stays.
    void refresh();
    int idAt(int row) const;
    int rowOfId(int id) const;  // -1 when not listed

    // Sorts by column; without sort() the rows keep the table's order.
    void sort(int column, Qt::SortOrder order = Qt::AscendingOrder) override;

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

    // Dropped files are offered to the window (filesDropped); the model
    // itself does not add them.
    QStringList mimeTypes() const override;
    Qt::DropActions supportedDropActions() const override;
    bool canDropMimeData(const QMimeData* data, Qt::DropAction action, int row, int column,
                         const QModelIndex& parent) const override;
    bool dropMimeData(const QMimeData* data, Qt::DropAction action, int row, int column,
                      const QModelIndex& parent) override;

Q_SIGNALS:
    void filesDropped(const QStringList& paths);

private:
    struct Entry {
        int id;
        QString source;
        QString destination;
        bool checked;
    };
    std::vector<Entry> entries_;
};
