/*
 * Checks the main window's command table from two sides. The rows from MainWindowCommands are
 * scanned for repeated identifiers, for pictures without a theme icon and for shortcuts that two
 * rows claim. A CommandActions set is then probed to see which actions given keys and identifiers
 * reach.
 */
#include "ui/CommandTable.h"

#include <QAction>
#include <QKeySequence>
#include <QObject>
#include <QSet>

#include <gtest/gtest.h>

// The main window's command identifiers, each present once, with a picture
// that the icon theme can stand in for, and no key that two commands share.
TEST(CommandTable, EveryCommandOnceWithItsPictureAndNoSharedKey)
{
    // Each identifier listed here must appear among the table's rows; the check is only
    // membership, so rows beyond this list do not fail the test.
    const QList<int> identifiers = {1,  3,  4,  5,  6,  7,  8,  10, 11, 12, 13, 14, 15,    16,
                                    17, 18, 19, 21, 22, 23, 24, 25, 27, 28, 29, 30, 88,    89,
                                    91, 92, 93, 94, 95, 96, 97, 98, 99, 10004, 10005};
    QSet<int> seen;
    // Maps each shortcut, in portable text form, to the id of the row that claimed it first, so a
    // second claim can name the first owner in its message.
    QHash<QString, int> keys;
    for (const CommandRow& row : MainWindowCommands()) {
        SCOPED_TRACE(row.id);
        EXPECT_FALSE(seen.contains(row.id)) << "listed twice";
        seen.insert(row.id);
        // A zero first character means the row has no picture, so only rows that name one are
        // looked up in the theme.
        if (*row.picture) {
            EXPECT_FALSE(ThemeIconName(QString::fromLatin1(row.picture)).isEmpty()) << row.picture;
        }
        if (!*row.shortcut)
            continue;
        // One shortcut string may hold several sequences; each is turned into portable text before
        // comparing, so two spellings that parse to the same key still collide.
        for (const QKeySequence& key : QKeySequence::listFromString(QString::fromLatin1(row.shortcut))) {
            const QString text = key.toString(QKeySequence::PortableText);
            // An empty text means the sequence did not parse into a key.
            EXPECT_FALSE(text.isEmpty()) << row.shortcut;
            EXPECT_FALSE(keys.contains(text)) << text.toStdString() << " also belongs to " << keys.value(text);
            keys.insert(text, row.id);
        }
    }
    for (int id : identifiers)
        EXPECT_TRUE(seen.contains(id)) << "missing command " << id;
}

// The window's keys reach the commands they stand for.
TEST(CommandTable, KeysBelongToTheirCommands)
{
    QObject owner;
    CommandActions actions(&owner);
    const struct {
        const char* key;
        int id;
    } cases[] = {
        {"Ctrl+N", 5},       {"Ctrl+O", 6},       {"Ctrl+S", 7},           {"F5", 94},
        {"F12", 11},         {"F4", 14},          {"Ctrl+F5", 88},         {"F6", 27},
        {"F8", 19},          {"F9", 28},          {"F1", 24},              {"Ins", 15},
        {"Ctrl+H", 15},      {"Del", 16},         {"Ctrl+A", kListToggleAll}, {"Ctrl+K", kListDest},
        {"F3", kListSource},
    };
    // One command may have several keys, as Ins and Ctrl+H do; each case only checks that the key
    // is among the action's shortcuts, not that it is the only one.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        QAction* action = actions.action(c.id);
        // ASSERT leaves the whole test when an action is missing, so the cases after it are not
        // run on a null pointer.
        ASSERT_NE(action, nullptr);
        EXPECT_TRUE(action->shortcuts().contains(QKeySequence(QString::fromLatin1(c.key))));
    }
    EXPECT_TRUE(actions.action(99)->isCheckable());
    EXPECT_TRUE(actions.action(93)->isCheckable());
    EXPECT_TRUE(actions.action(30)->isCheckable());
    // The tool tip of one action must equal another action's menu text with its mnemonic
    // ampersands removed.
    EXPECT_EQ(actions.action(92)->toolTip(), actions.action(14)->text().remove(QLatin1Char('&')));
}
