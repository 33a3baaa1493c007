#pragma once
// Pop-up menus written as one text, the way the program's windows list
// them: entries separated by ",", each optionally starting with markers —
// "*" the default entry (bold), "^" checked, "#" disabled, "<tag>" the tag
// returned when the entry is chosen — and a caption; the caption "-" is a
// separator. A "¦" in a caption separates the shortcut shown on the right.
// One leading "," is dropped and ",," counts as one ",".

#include <QList>
#include <QPoint>
#include <QString>

class QMenu;
class QWidget;

struct PopupMenuEntry {
    QString caption;       // with its "&" accelerator; "-" for a separator
    QString tag;
    bool separator = false;
    bool isDefault = false;
    bool checked = false;
    bool disabled = false;
};

QList<PopupMenuEntry> ParsePopupMenu(const QString& items);

// Appends the entries to menu. Each entry's action carries its tag as data()
// (a QString, "" without tag); separators get no tag.
void AddPopupMenuEntries(QMenu* menu, const QList<PopupMenuEntry>& entries);

// Shows the menu of items and waits for the user's choice. at is a point of
// parent where the menu opens; with a negative coordinate (or no parent) it
// opens at the mouse pointer. Returns the tag of the chosen entry, "" when
// it has none or nothing was chosen. choice, when given, receives the
// position of the chosen entry counted from 1, separators included (0 for
// none). With returnDefault the menu is not shown and the default entry
// counts as chosen.
QString MenuInt(QWidget* parent, const QString& items, const QPoint& at = QPoint(-1, -1), int* choice = nullptr,
                bool returnDefault = false);
