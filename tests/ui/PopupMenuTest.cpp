#include "ui/PopupMenu.h"

#include <QAction>
#include <QMenu>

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
    AddPopupMenuEntries(&menu, ParsePopupMenu(QStringLiteral("<open>Ö&ffnen,-,*#<quit>&Beenden,Abbrechen")));
    const QList<QAction*> actions = menu.actions();
    ASSERT_EQ(actions.size(), 4);
    EXPECT_EQ(actions[0]->data().toString(), QStringLiteral("open"));
    EXPECT_TRUE(actions[0]->isEnabled());
    EXPECT_TRUE(actions[1]->isSeparator());
    EXPECT_EQ(actions[2]->data().toString(), QStringLiteral("quit"));
    EXPECT_FALSE(actions[2]->isEnabled());
    EXPECT_EQ(menu.defaultAction(), actions[2]);
    EXPECT_EQ(actions[3]->data().toString(), QString());
    EXPECT_EQ(actions[3]->text(), QStringLiteral("Abbrechen"));
}
