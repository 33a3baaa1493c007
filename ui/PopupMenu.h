#pragma once
// Pop-up menus written as one text, the way the program's windows list
// them: entries separated by ",", each optionally starting with markers —
// "*" the default entry (bold), "^" checked, "#" disabled, "<tag>" the tag
// returned when the entry is chosen — and a caption; the caption "-" is a
// separator. A "¦" in a caption separates the shortcut shown on the right.
// One leading "," is dropped and ",," counts as one ",".

#include <QList>
#include <QString>

class QMenu;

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
