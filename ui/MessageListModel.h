#pragma once
// The message centre's grid as a model over MessageCentre() (or another
// store): one row per message, newest last. Columns: the picture, the date,
// the message text and the message key (hidden in the window).

#include "notify/MessageStore.h"

#include <QAbstractTableModel>
#include <QIcon>

class MessageListModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Column { ColIcon, ColDate, ColText, ColKey, ColumnCount };
    // "stop", "attention" or "information" (every column).
    static constexpr int PictureRole = Qt::UserRole + 1;
    // The message key (every column).
    static constexpr int KeyRole = Qt::UserRole + 2;

    explicit MessageListModel(MessageStore& store, QObject* parent = nullptr);

    // Takes the store's rows again (connected to its changed signal).
    void refresh();
    const QList<MessageEntry>& entries() const { return rows_; }
    MessageStore& store() const { return store_; }

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

private:
    MessageStore& store_;
    QList<MessageEntry> rows_;
};

// The theme icon of a message picture ("stop", "attention", "information",
// "folder"): through ThemeIconName, else the freedesktop dialog icons.
QIcon MessagePictureIcon(const QString& picture);
