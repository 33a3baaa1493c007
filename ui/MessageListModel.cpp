/*
 * Resolves message pictures to icons and exposes a MessageStore's entries as a four-column table.
 * The model keeps its own copy of the store's entries and replaces it whole on every changed or
 * discarded signal, with a model reset around the swap, so views never read the store directly.
 * Both signals are queued, so the copy is taken on the model's thread even when the store changes
 * on another. The picture column shows an icon and gives an accessible name, while the date, text
 * and key columns share their text between the display and accessible roles.
 */
#include "ui/MessageListModel.h"

#include "core/Translate.h"
#include "ui/CommandTable.h"
#include "ui/ProtocolListModel.h"

#include <QApplication>
#include <QHash>
#include <QStyle>

QIcon MessagePictureIcon(const QString& picture)
{
    static const QHash<QString, QString> names = {
        {QStringLiteral("stop"), QStringLiteral("dialog-error")},
        {QStringLiteral("attention"), QStringLiteral("dialog-warning")},
        {QStringLiteral("information"), QStringLiteral("dialog-information")},
        {QStringLiteral("folder"), QStringLiteral("folder")},
    };
    // The program's own theme name for the picture comes first and the freedesktop names below
    // only when it has none; an unknown picture with neither yields a null icon.
    QString name = ThemeIconName(picture);
    if (name.isEmpty())
        name = names.value(picture);
    QIcon icon = name.isEmpty() ? QIcon() : QIcon::fromTheme(name);
    // Without an icon theme the style's own pictures stand in.
    if (icon.isNull() && QApplication::style()) {
        static const QHash<QString, QStyle::StandardPixmap> standard = {
            {QStringLiteral("stop"), QStyle::SP_MessageBoxCritical},
            {QStringLiteral("attention"), QStyle::SP_MessageBoxWarning},
            {QStringLiteral("information"), QStyle::SP_MessageBoxInformation},
            {QStringLiteral("folder"), QStyle::SP_DirIcon},
        };
        if (standard.contains(picture))
            icon = QApplication::style()->standardIcon(standard.value(picture));
    }
    return icon;
}

MessageListModel::MessageListModel(MessageStore& store, QObject* parent) : QAbstractTableModel(parent), store_(store)
{
    // The store may change on a run's thread: the rows are taken again here.
    connect(&store_, &MessageStore::changed, this, &MessageListModel::refresh, Qt::QueuedConnection);
    connect(&store_, &MessageStore::discarded, this, &MessageListModel::refresh, Qt::QueuedConnection);
    // The first copy is taken at once, so the model is filled before any signal arrives.
    rows_ = store_.entries();
}

void MessageListModel::refresh()
{
    beginResetModel();
    rows_ = store_.entries();
    endResetModel();
}

int MessageListModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(rows_.size());
}

int MessageListModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant MessageListModel::data(const QModelIndex& index, int role) const
{
    // Rows beyond the current copy give no data.
    if (!index.isValid() || index.row() >= rows_.size())
        return {};
    const MessageEntry& e = rows_.at(index.row());
    switch (role) {
    case PictureRole: return MessageIconName(e.icon);
    case KeyRole: return e.key;
    case Qt::DecorationRole:
        if (index.column() == ColIcon)
            return MessagePictureIcon(MessageIconName(e.icon));
        return {};
    // An icon without a translated name, and every other column, drops through to the display
    // texts, so the icon column then gives nothing.
    case Qt::AccessibleTextRole:
        if (index.column() == ColIcon) {
            switch (e.icon) {
            case MessageIcon::Stop: return fctTranslate(QStringLiteral("Fehler"));
            case MessageIcon::Attention: return fctTranslate(QStringLiteral("Warnung"));
            case MessageIcon::Information: return fctTranslate(QStringLiteral("Information"));
            }
        }
        [[fallthrough]];
    case Qt::DisplayRole:
        switch (index.column()) {
        case ColDate: return GeneralDateText(e.date);
        case ColText: return e.text;
        case ColKey: return e.key;
        default: return {};
        }
    case Qt::TextAlignmentRole:
        return QVariant::fromValue(Qt::Alignment(Qt::AlignLeft | Qt::AlignTop));
    default: return {};
    }
}

QVariant MessageListModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return {};
    switch (section) {
    case ColDate: return fctTranslate(QStringLiteral("Datum"));
    case ColText: return fctTranslate(QStringLiteral("Mitteilung"));
    default: return QString();
    }
}
