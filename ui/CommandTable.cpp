/*
 * Defines the main window's commands as one static table and turns each row into a QAction.
 * MainWindowCommands holds the rows. The CommandActions constructor walks them once and gives each
 * action its id as data, its checkability, a theme icon looked up through ThemeIconName and its
 * shortcuts. It then calls retranslate, which walks the same table again and finds each action by
 * its id to set its text and tips. The ids in the table are distinct, so each row gets exactly one
 * action in the hash.
 */
#include "ui/CommandTable.h"

#include "core/Translate.h"

#include <QAction>
#include <QIcon>
#include <QKeySequence>

// Built on the first call and kept for the program's life, with rows in a fixed order; caption and
// tip are read as UTF-8 text, while picture and shortcut are read as Latin-1.
const std::vector<CommandRow>& MainWindowCommands()
{
    // Several "; "-separated key sequences give one command several keys.
    static const std::vector<CommandRow> table = {
        {1, "&Verknüpfung auf Desktop erstellen", "", "", "", false},
        {3, "&Schliessen", "", "", "", false},
        {4, "&Optionen...", "", "", "", false},
        {5, "&Neu", "", "New", "Ctrl+N", false},
        {6, "&Auftrag öffnen...", "", "Open", "Ctrl+O", false},
        {7, "&Auftrag speichern", "", "Save", "Ctrl+S", false},
        {8, "Auftrag speichern &unter...", "", "", "", false},
        {10, "&Starten", "", "play", "", false},
        {11, "Sicherung starten und PC &herunterfahren", "", "", "F12", false},
        {12, "Speicherplatz berechnen", "", "", "", false},
        {13, "Globale Einstellungen", "", "GeneralOptionsSm", "", false},
        {14, "Einstellungen für diesen Auftrag", "", "TaskOptionsSm", "F4", false},
        {15, "Hinzufügen", "", "plus", "Ctrl+H; Ins", false},
        {16, "&Entfernen", "", "minus", "Del", false},
        {17, "CD formatieren", "", "DeleteCD", "", false},
        {18, "Tape formatieren", "", "DeleteTape", "", false},
        {19, "In Ordnern aufräumen", "", "DeleteFolder", "F8", false},
        {21, "&Support", "", "Support", "", false},
        {22, "Homepage %Productname%", "", "Homepage", "", false},
        {23, "&Update", "", "Update", "", false},
        {24, "&Online-Hilfe", "", "Help", "F1", false},
        {25, "&Info über %Productname%", "", "Info", "", false},
        {27, "Planen", "", "Schedule", "F6", false},
        {28, "Datensicherung überprüfen", "", "Check", "F9", false},
        {29, "Globale Einstellungen", "", "GlobalOptions", "", false},
        {30, "Skripte bearbeiten", "", "VbScript", "", true},
        {88, "Daten wiederherstellen", "", "Restore", "Ctrl+F5", false},
        {89, "Sicherung einrichten", "", "Wizard", "", false},
        {91, "&Verknüpfung auf Desktop erstellen", "", "", "", false},
        {92, "", "Einstellungen für diesen Auftrag", "", "", false},
        {93, "&Nur Änderungen", "", "", "", true},
        {94, "&Sicherung starten", "", "playSm", "F5", false},
        {95, "&Sicherungs-Auftrag speichern", "", "SaveSm", "", false},
        {96, "&Sicherungs-Auftrag öffnen...", "", "OpenSm", "", false},
        {97, "&Neu", "", "NewSm", "", false},
        {98, "&Optionen", "", "options", "", false},
        {99, "&Vollsicherung", "", "", "", true},
        {10004, "Skript...", "", "VbScriptSm", "", false},
        {10005, "MySQL-Datenbank...", "", "", "", false},
        {kListEdit, "Element &bearbeiten...", "", "", "", false},
        {kListSource, "&Quell-Ordner öffnen", "", "", "F3", false},
        {kListDest, "&Sicherungs-Ordner öffnen", "", "", "Ctrl+K", false},
        {kListToggleAll, "&Alle aktivieren/deaktivieren", "", "", "Ctrl+A", false},
    };
    return table;
}

// Keys are case-sensitive, so "Check" and "check" are separate entries, and several names may
// share one icon, as play and playSm do; a name not listed, including an empty one, gives an empty
// string through QHash::value.
QString ThemeIconName(const QString& picture)
{
    static const QHash<QString, QString> names = {
        {QStringLiteral("play"), QStringLiteral("media-playback-start")},
        {QStringLiteral("playSm"), QStringLiteral("media-playback-start")},
        {QStringLiteral("pause"), QStringLiteral("media-playback-pause")},
        {QStringLiteral("New"), QStringLiteral("document-new")},
        {QStringLiteral("NewSm"), QStringLiteral("document-new")},
        {QStringLiteral("Open"), QStringLiteral("document-open")},
        {QStringLiteral("OpenSm"), QStringLiteral("document-open")},
        {QStringLiteral("Save"), QStringLiteral("document-save")},
        {QStringLiteral("SaveSm"), QStringLiteral("document-save")},
        {QStringLiteral("GeneralOptionsSm"), QStringLiteral("configure")},
        {QStringLiteral("GlobalOptions"), QStringLiteral("configure")},
        {QStringLiteral("options"), QStringLiteral("configure")},
        {QStringLiteral("TaskOptionsSm"), QStringLiteral("document-properties")},
        {QStringLiteral("plus"), QStringLiteral("list-add")},
        {QStringLiteral("minus"), QStringLiteral("list-remove")},
        {QStringLiteral("VbScript"), QStringLiteral("text-x-script")},
        {QStringLiteral("VbScriptSm"), QStringLiteral("text-x-script")},
        {QStringLiteral("DeleteCD"), QStringLiteral("media-optical")},
        {QStringLiteral("DeleteTape"), QStringLiteral("drive-removable-media")},
        {QStringLiteral("DeleteFolder"), QStringLiteral("edit-clear-all")},
        {QStringLiteral("Support"), QStringLiteral("help-contents")},
        {QStringLiteral("Homepage"), QStringLiteral("go-home")},
        {QStringLiteral("Update"), QStringLiteral("system-software-update")},
        {QStringLiteral("Help"), QStringLiteral("help-contents")},
        {QStringLiteral("Info"), QStringLiteral("help-about")},
        {QStringLiteral("Schedule"), QStringLiteral("view-calendar")},
        {QStringLiteral("Check"), QStringLiteral("checkmark")},
        {QStringLiteral("Restore"), QStringLiteral("document-revert")},
        {QStringLiteral("Wizard"), QStringLiteral("tools-wizard")},
        {QStringLiteral("shiny-gear"), QStringLiteral("application-menu")},
        {QStringLiteral("start"), QStringLiteral("media-playback-start")},
        {QStringLiteral("schedule"), QStringLiteral("view-calendar")},
        {QStringLiteral("check"), QStringLiteral("checkmark")},
        {QStringLiteral("cleanup"), QStringLiteral("edit-clear-all")},
        {QStringLiteral("restore"), QStringLiteral("document-revert")},
    };
    return names.value(picture);
}

// The actions are parented to parent, not to this object, so they are deleted with parent rather
// than with CommandActions.
CommandActions::CommandActions(QObject* parent)
{
    for (const CommandRow& row : MainWindowCommands()) {
        auto* action = new QAction(parent);
        action->setData(row.id);
        action->setCheckable(row.checkable);
        // A row whose picture has no theme name gets no icon; QIcon::fromTheme can still give an
        // empty icon when the current theme lacks that name.
        const QString icon = ThemeIconName(QString::fromLatin1(row.picture));
        if (!icon.isEmpty())
            action->setIcon(QIcon::fromTheme(icon));
        // listFromString splits on "; ", so "Ctrl+H; Ins" gives the action two keys; an empty
        // shortcut leaves the action without any.
        if (*row.shortcut)
            action->setShortcuts(QKeySequence::listFromString(QString::fromLatin1(row.shortcut)));
        actions_.insert(row.id, action);
    }
    // Text is set only in retranslate, so the constructor ends by giving every action its caption
    // and tips in the current language.
    retranslate();
}

void CommandActions::retranslate()
{
    for (const CommandRow& row : MainWindowCommands()) {
        // The constructor inserted every row's id, so this lookup finds an action for each row of
        // the same static table.
        QAction* action = actions_.value(row.id);
        // Row 92 has an empty caption, so its action shows no text but still gets its own
        // translated tip.
        const QString caption = *row.caption ? fctTranslate(QString::fromUtf8(row.caption)) : QString();
        // A row without a tip of its own uses the translated caption with its mnemonic markers
        // removed, e.g. "&Neu" becomes "Neu"; the hover tip and the status tip get the same text.
        const QString tip = *row.tip ? fctTranslate(QString::fromUtf8(row.tip)) : QString(caption).remove(QLatin1Char('&'));
        action->setText(caption);
        action->setToolTip(tip);
        action->setStatusTip(tip);
    }
}
