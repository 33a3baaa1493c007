/*
 * Checks how a comma-separated item string becomes menu entries, and how MenuInt shows that menu
 * and reports the choice. ParsePopupMenu reads markers, tags and separators into entries.
 * AddPopupMenuEntries turns those entries into QActions that carry their tags. MenuInt drives a
 * real popup, which Choose operates with key and mouse events once the menu has opened, and it can
 * also answer without showing.
 */
#include "ui/PopupMenu.h"

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QTest>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <vector>

#include <gtest/gtest.h>

TEST(PopupMenu, ParsesMarkersTagsAndSeparators)
{
    struct Case {
        const char* items;
        // caption|tag|flags (d default, c checked, x disabled, s separator) per entry
        QStringList expected;
    };
    const Case cases[] = {
        {"<open>Q öffnen...,<quit>Q &beenden,-,&Menü abbrechen",
         {"Q öffnen...|open|", "Q &beenden|quit|", "-||s", "&Menü abbrechen||"}},
        {",*^#<t>A,#<u>*B", {"A|t|dcx", "B|u|dx"}},
        {"A,,B", {"A||", "B||"}},
        {"^-", {"-||s"}},
        {"Kopieren\u00A6Ctrl+C", {"Kopieren\tCtrl+C||"}},
        {"<a>*<b>C", {"C|b|d"}},
        {"<kein Ende", {"<kein Ende||"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.items);
        QStringList got;
        for (const PopupMenuEntry& e : ParsePopupMenu(QString::fromUtf8(c.items))) {
            QString flags;
            if (e.isDefault) flags += QLatin1Char('d');
            if (e.checked) flags += QLatin1Char('c');
            if (e.disabled) flags += QLatin1Char('x');
            if (e.separator) flags += QLatin1Char('s');
            got << e.caption + QLatin1Char('|') + e.tag + QLatin1Char('|') + flags;
        }
        EXPECT_EQ(got, c.expected);
    }
}

TEST(PopupMenu, ActionsCarryTheirTags)
{
    QMenu menu;
    // Four actions for four items: the separator becomes a separator action, and the disabled
    // default still becomes the menu's default action.
    AddPopupMenuEntries(&menu, ParsePopupMenu(QStringLiteral("<open>Ö&ffnen,-,*#<quit>&Beenden,Abbrechen")));
    const QList<QAction*> actions = menu.actions();
    ASSERT_EQ(actions.size(), 4);
    EXPECT_EQ(actions[0]->data().toString(), QStringLiteral("open"));
    EXPECT_TRUE(actions[0]->isEnabled());
    EXPECT_TRUE(actions[1]->isSeparator());
    EXPECT_EQ(actions[2]->data().toString(), QStringLiteral("quit"));
    EXPECT_FALSE(actions[2]->isEnabled());
    EXPECT_EQ(menu.defaultAction(), actions[2]);
    // An entry without a tag carries an empty string as its data.
    EXPECT_EQ(actions[3]->data().toString(), QString());
    EXPECT_EQ(actions[3]->text(), QStringLiteral("Abbrechen"));
}

namespace {

// Shows the menu of items through MenuInt and, once it is open, lets act
// drive it with real key and mouse events.
QString Choose(const QString& items, const std::function<void(QMenu*)>& act, int* choice)
{
    QWidget owner;
    // The owner is shown so the popup has a visible parent to open over.
    owner.resize(300, 200);
    owner.show();
    bool acted = false;
    // A zero-delay timer fires inside the menu's event loop, once the popup is active. acted
    // records that the menu really opened before act ran.
    QTimer::singleShot(0, [&] {
        if (auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())) {
            acted = true;
            act(menu);
        }
    });
    // MenuInt blocks until the menu closes and returns the chosen entry's tag.
    const QString tag = MenuInt(&owner, items, QPoint(10, 10), choice);
    EXPECT_TRUE(acted) << "the menu was not shown";
    return tag;
}

}  // namespace

TEST(PopupMenu, MenuIntReturnsTheTagAndPositionOfTheChoice)
{
    struct Case {
        const char* items;
        std::function<void(QMenu*)> act;
        const char* tag;
        int choice;
    };
    auto keys = [](std::vector<Qt::Key> list) {
        return [list](QMenu* menu) {
            for (Qt::Key key : list)
                QTest::keyClick(menu, key);
        };
    };
    // Clicks the centre of the entry at that action index, then optionally presses a key. Escape
    // closes the menu when the click did not.
    auto clickOn = [](int entry, Qt::Key then) {
        return [entry, then](QMenu* menu) {
            QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(menu->actions().at(entry)).center());
            if (then != Qt::Key_unknown)
                QTest::keyClick(menu, then);
        };
    };
    // Positions are 1-based and count the separator; 0 means nothing was chosen. In ",<p>p,,^<c>c"
    // the empty items make no actions, so action 1 is "c" at position 2. In "a,-,<x>b" the first
    // Down reaches "a" and the second skips the separator to "b" at 3.
    const Case cases[] = {
        // The separator counts as a position.
        {"a,-,<x>b", keys({Qt::Key_Down, Qt::Key_Down, Qt::Key_Return}), "x", 3},
        {"a,-,<x>b", keys({Qt::Key_Down, Qt::Key_Return}), "", 1},
        {"a,-,<x>b", keys({Qt::Key_Escape}), "", 0},
        {",<p>p,,^<c>c", clickOn(1, Qt::Key_unknown), "c", 2},
        // A disabled entry cannot be chosen.
        {"#<d>weg,<e>da", clickOn(0, Qt::Key_Escape), "", 0},
        {"<a>a,*<d>Vorgabe", clickOn(1, Qt::Key_unknown), "d", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.items);
        int choice = -1;
        EXPECT_EQ(Choose(QString::fromUtf8(c.items), c.act, &choice), QString::fromUtf8(c.tag));
        EXPECT_EQ(choice, c.choice);
    }
}

TEST(PopupMenu, MenuIntMarksCheckedAndDefaultEntriesAndCanAnswerWithoutShowing)
{
    int choice = -1;
    bool checked = false;
    bool bold = false;
    Choose(QStringLiteral("^<c>Eins,*<d>Zwei"),
           [&](QMenu* menu) {
               checked = menu->actions().at(0)->isChecked();
               bold = menu->defaultAction() == menu->actions().at(1) && menu->actions().at(1)->font().bold();
               QTest::keyClick(menu, Qt::Key_Escape);
           },
           &choice);
    EXPECT_TRUE(checked);
    EXPECT_TRUE(bold);

    // Without showing: the default entry counts as chosen.
    EXPECT_EQ(MenuInt(nullptr, QStringLiteral("<a>a,-,*<d>d"), QPoint(), &choice, true), QStringLiteral("d"));
    EXPECT_EQ(choice, 3);
    EXPECT_EQ(MenuInt(nullptr, QStringLiteral("<a>a"), QPoint(), &choice, true), QString());
    EXPECT_EQ(choice, 0);
}
