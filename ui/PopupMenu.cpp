/*
 * Turns the one-text menu form into entries, builds a QMenu from them and runs it. ParsePopupMenu
 * yields one entry per comma-separated item, and AddPopupMenuEntries adds exactly one action per
 * entry, separators included. MenuInt relies on that one-to-one order to map the chosen action
 * back to its entry and tag.
 */
#include "ui/PopupMenu.h"

#include <QAction>
#include <QCursor>
#include <QFont>
#include <QMenu>
#include <QWidget>

QList<PopupMenuEntry> ParsePopupMenu(const QString& items)
{
    QString text = items;
    if (text.startsWith(QLatin1Char(',')))
        text.remove(0, 1);
    while (text.contains(QStringLiteral(",,")))
        text.replace(QStringLiteral(",,"), QStringLiteral(","));
    // Qt shows the text after a tab in a menu caption as the right-aligned shortcut.
    text.replace(QChar(0x00A6), QLatin1Char('\t'));

    QList<PopupMenuEntry> entries;
    // An empty text, or a trailing comma, still yields one entry with an empty caption.
    for (QString caption : text.split(QLatin1Char(','))) {
        PopupMenuEntry entry;
        // Up to four markers, in any order.
        for (int marker = 0; marker < 4 && !caption.isEmpty(); ++marker) {
            const QChar c = caption.at(0);
            if (c == QLatin1Char('*')) {
                entry.isDefault = true;
                caption.remove(0, 1);
            } else if (c == QLatin1Char('^')) {
                entry.checked = true;
                caption.remove(0, 1);
            } else if (c == QLatin1Char('#')) {
                entry.disabled = true;
                caption.remove(0, 1);
            } else if (c == QLatin1Char('<') && caption.indexOf(QLatin1Char('>')) > 0) {
                const qsizetype end = caption.indexOf(QLatin1Char('>'));
                entry.tag = caption.mid(1, end - 1);
                caption.remove(0, end + 1);
            } else {
                break;
            }
        }
        entry.caption = caption;
        // A separator keeps any default or disabled marker but never shows as checked.
        entry.separator = caption == QLatin1String("-");
        if (entry.separator)
            entry.checked = false;
        entries.append(entry);
    }
    return entries;
}

void AddPopupMenuEntries(QMenu* menu, const QList<PopupMenuEntry>& entries)
{
    for (const PopupMenuEntry& entry : entries) {
        if (entry.separator) {
            menu->addSeparator();
            continue;
        }
        QAction* action = menu->addAction(entry.caption);
        action->setData(entry.tag);
        action->setEnabled(!entry.disabled);
        if (entry.checked) {
            action->setCheckable(true);
            action->setChecked(true);
        }
        if (entry.isDefault) {
            QFont bold = action->font();
            bold.setBold(true);
            action->setFont(bold);
            menu->setDefaultAction(action);
        }
    }
}

QString MenuInt(QWidget* parent, const QString& items, const QPoint& at, int* choice, bool returnDefault)
{
    const QList<PopupMenuEntry> entries = ParsePopupMenu(items);
    int chosen = 0;
    if (returnDefault) {
        for (int i = 0; i < entries.size(); ++i) {
            // The first default entry that is not a separator wins; with none, chosen stays 0.
            if (entries.at(i).isDefault && !entries.at(i).separator) {
                chosen = i + 1;
                break;
            }
        }
    } else {
        QMenu menu(parent);
        menu.setObjectName(QStringLiteral("mnuGenericMainMenu"));
        AddPopupMenuEntries(&menu, entries);
        const QPoint global = parent && at.x() >= 0 && at.y() >= 0 ? parent->mapToGlobal(at) : QCursor::pos();
        if (QAction* action = menu.exec(global)) {
            // Separators are actions too, so the action's index plus one is the entry's position:
            // the third action gives choice 3 and the tag of entries[2].
            chosen = int(menu.actions().indexOf(action)) + 1;
        }
    }
    if (choice)
        *choice = chosen;
    return chosen > 0 ? entries.at(chosen - 1).tag : QString();
}
