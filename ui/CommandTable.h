#pragma once
// The main window's commands: one row per command identifier, from which
// each QAction is made once. The ribbon, the menus, the keyboard and the
// notification icon's menu all use these actions, so that a command is
// enabled, checked, translated and given its picture in one place.

#include <QHash>
#include <QObject>
#include <QString>

#include <vector>

class QAction;

struct CommandRow {
    int id;
    const char* caption;   // German source text ("" for none)
    const char* tip;       // "" : the caption
    const char* picture;   // the picture's name ("" for none)
    const char* shortcut;  // a key sequence in portable text ("" for none)
    bool checkable;
};

// Identifiers of the element list's own commands (context menu and keys).
// Adding, removing and the task's settings are the ribbon's commands 15,
// 16 and 14.
enum ListCommand : int {
    kListEdit = 20001,
    kListSource,
    kListDest,
    kListToggleAll,
};

// Every command of the main window, in the order of the table.
const std::vector<CommandRow>& MainWindowCommands();

// The freedesktop icon name that stands in for a picture name ("play" ->
// "media-playback-start"); "" when the picture is unknown.
QString ThemeIconName(const QString& picture);

// The actions made from the table, owned by parent.
class CommandActions {
public:
    explicit CommandActions(QObject* parent);
    QAction* action(int id) const { return actions_.value(id); }
    const QHash<int, QAction*>& all() const { return actions_; }
    // Captions and tips again in the current language.
    void retranslate();

private:
    QHash<int, QAction*> actions_;
};
