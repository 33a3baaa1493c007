/*
 * Tests a ribbon used as the menu widget of a shown main window, built from plain actions.
 * RibbonWindow sets up two pages holding a split button with its menu, large and small buttons, a
 * label, and an application menu with a recent list. The tests check three behaviours: buttons
 * follow their actions' state and text; a lone Alt shows key tips that switch pages and trigger
 * actions; and the application menu closes once an entry runs. Each test builds its own window, so
 * the current page, shown tips and spies start fresh.
 */
#include "ui/widgets/Ribbon.h"

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QMainWindow>
#include <QKeyEvent>
#include <QMenu>
#include <QSignalSpy>
#include <QTabBar>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

namespace {

// A window with a ribbon of two pages: "Sicherung" (a split start button
// with a menu, a large and two small buttons, a label) and "&Werkzeuge".
struct RibbonWindow {
    QMainWindow window;
    // The ribbon starts without a parent; setMenuWidget hands it to the window, which deletes it.
    Ribbon* ribbon = new Ribbon;
    QAction start{QStringLiteral("&Starten")};
    QAction startNow{QStringLiteral("&Sicherung starten")};
    QAction remove{QStringLiteral("&Entfernen")};
    QAction full{QStringLiteral("&Vollsicherung")};
    QAction changes{QStringLiteral("&Nur Änderungen")};
    QAction clean{QStringLiteral("In Ordnern aufräumen")};
    QAction open{QStringLiteral("&Auftrag öffnen...")};
    QAction close{QStringLiteral("&Schliessen")};
    QAction options{QStringLiteral("&Optionen...")};
    QAction recent{QStringLiteral("1 /home/anna/Fotos.qvb")};
    QMenu startMenu;
    QToolButton* startButton = nullptr;
    QToolButton* removeButton = nullptr;
    QToolButton* fullButton = nullptr;

    RibbonWindow()
    {
        window.setMenuWidget(ribbon);
        window.setCentralWidget(new QLabel(QStringLiteral("Inhalt")));
        // The "&F" of "&File" gives the application button its key tip "F".
        ribbon->applicationButton()->setText(QStringLiteral("&File"));
        // The application menu gets its commands, the recent list's title and its options; the
        // recent entries themselves are set on the next line.
        ribbon->setApplicationMenu({&open, nullptr, &close}, QStringLiteral("Zuletzt verwendet"), {&options});
        ribbon->setRecentActions({&recent});
        startMenu.addAction(&startNow);
        RibbonGroup* g = ribbon->addPage(QStringLiteral("Sicherung"))->addGroup(QStringLiteral("&Sicherung"));
        startButton = g->addSplit(&start, &startMenu);
        removeButton = g->addLarge(&remove);
        g->addLabel(QStringLiteral("Methode:"));
        full.setCheckable(true);
        changes.setCheckable(true);
        fullButton = g->addSmall(&full);
        g->addSmall(&changes);
        ribbon->addPage(QStringLiteral("&Werkzeuge"))->addGroup(QStringLiteral("&Löschen"))->addLarge(&clean);
        // Key tips are attached to actions; the lowercase "s" is expected among the shown tips as
        // "S".
        Ribbon::setKeyTip(&start, QStringLiteral("s"));
        Ribbon::setKeyTip(&clean, QStringLiteral("L"));
        // The window must be shown and exposed before the tests send clicks and key events to its
        // buttons.
        window.resize(800, 400);
        window.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&window));
        window.activateWindow();
    }

    // Collects the texts of the key-tip labels, found by object name, and sorts them so the
    // comparison does not depend on creation order.
    QStringList tips() const
    {
        QStringList shown;
        for (QLabel* l : window.findChildren<QLabel*>(QStringLiteral("ribbonKeyTip")))
            shown << l->text();
        shown.sort();
        return shown;
    }
    // Alt pressed and released alone, as the window system reports it.
    void alt()
    {
        // The press carries AltModifier and the release none, matching a lone Alt tap; both go to
        // a button inside the ribbon.
        QKeyEvent press(QEvent::KeyPress, Qt::Key_Alt, Qt::AltModifier);
        QApplication::sendEvent(removeButton, &press);
        QKeyEvent release(QEvent::KeyRelease, Qt::Key_Alt, Qt::NoModifier);
        QApplication::sendEvent(removeButton, &release);
    }
};

}  // namespace

TEST(Ribbon, ButtonsFollowTheirActions)
{
    RibbonWindow w;
    QSignalSpy started(&w.start, &QAction::triggered);
    EXPECT_EQ(w.startButton->popupMode(), QToolButton::MenuButtonPopup);
    EXPECT_EQ(w.startButton->menu(), &w.startMenu);
    // The click at (8, 8) hits the face of the split button, away from the menu arrow on its
    // right, so the action runs instead of the menu opening.
    QTest::mouseClick(w.startButton, Qt::LeftButton, {}, QPoint(8, 8));
    EXPECT_EQ(started.count(), 1) << "the face of a split button runs its command";

    w.remove.setEnabled(false);
    EXPECT_FALSE(w.removeButton->isEnabled());
    w.full.setChecked(true);
    EXPECT_TRUE(w.fullButton->isChecked());
    w.remove.setText(QStringLiteral("&Remove"));
    // The button shows the action's new text without "&", and its accessible name matches.
    EXPECT_EQ(w.removeButton->text(), QStringLiteral("Remove"));
    EXPECT_EQ(w.removeButton->accessibleName(), QStringLiteral("Remove"));

    // Group titles and the recent list's title show no "&" marks.
    for (QLabel* label : w.window.findChildren<QLabel*>())
        EXPECT_FALSE(label->text().contains(QLatin1Char('&'))) << label->text().toStdString();
    // Labels inside the application menu are checked as well.
    for (QLabel* label : w.ribbon->applicationMenu()->findChildren<QLabel*>())
        EXPECT_FALSE(label->text().contains(QLatin1Char('&'))) << label->text().toStdString();
}

TEST(Ribbon, AltShowsKeyTipsThatSwitchPagesAndRunCommands)
{
    RibbonWindow w;
    QSignalSpy started(&w.start, &QAction::triggered);
    QSignalSpy cleaned(&w.clean, &QAction::triggered);

    w.alt();
    ASSERT_TRUE(w.ribbon->keyTipsShown());
    // The application button's and the tabs' mnemonics ("Sicherung" has
    // none), and the open page's own tips.
    EXPECT_EQ(w.tips(), (QStringList{"F", "S", "W"}));

    // W is the mnemonic of the "&Werkzeuge" tab, so it switches to page 1 and the tips stay up for
    // that page.
    QTest::keyClick(w.removeButton, Qt::Key_W, Qt::NoModifier);
    EXPECT_EQ(w.ribbon->currentPage(), 1);
    EXPECT_TRUE(w.ribbon->keyTipsShown()) << "the next page's tips follow";
    EXPECT_TRUE(w.tips().contains(QStringLiteral("L")));
    // L, the clean command's tip, runs the command and hides all tips.
    QTest::keyClick(w.removeButton, Qt::Key_L, Qt::NoModifier);
    EXPECT_EQ(cleaned.count(), 1);
    EXPECT_FALSE(w.ribbon->keyTipsShown());

    w.alt();
    // Escape hides the tips without running anything, so the start spy stays at 0.
    QTest::keyClick(w.removeButton, Qt::Key_Escape, Qt::NoModifier);
    EXPECT_FALSE(w.ribbon->keyTipsShown());
    EXPECT_EQ(started.count(), 0);

    // A disabled command is not run by its tip.
    w.ribbon->setCurrentPage(1);
    // With clean disabled, pressing L leaves its count at 1 from before.
    w.clean.setEnabled(false);
    w.alt();
    QTest::keyClick(w.removeButton, Qt::Key_L, Qt::NoModifier);
    EXPECT_EQ(cleaned.count(), 1);

    // A tab without mnemonic leaves its letter to the page's own button.
    w.ribbon->setCurrentPage(0);
    w.alt();
    // S runs start and the page stays 0, since no tab claims S.
    QTest::keyClick(w.removeButton, Qt::Key_S, Qt::NoModifier);
    EXPECT_EQ(started.count(), 1);
    EXPECT_EQ(w.ribbon->currentPage(), 0);
}

TEST(Ribbon, ApplicationMenuRunsACommandOrARecentEntryAndCloses)
{
    RibbonWindow w;
    QSignalSpy opened(&w.recent, &QAction::triggered);
    w.ribbon->showApplicationMenu();
    QWidget* menu = w.ribbon->applicationMenu();
    ASSERT_TRUE(menu->isVisible());
    // "recent1" is the object name of the first recent entry.
    auto* entry = menu->findChild<QToolButton*>(QStringLiteral("recent1"));
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->text(), w.recent.text());
    // A click on the entry runs its action and closes the menu.
    QTest::mouseClick(entry, Qt::LeftButton);
    EXPECT_EQ(opened.count(), 1);
    EXPECT_FALSE(menu->isVisible());

    // Replacing the recent list drops the old entries.
    QAction other(QStringLiteral("1 /srv/web.qvb"));
    // Afterwards only one "recent1" remains among the menu's children, so the old entry's button
    // is gone, not merely hidden.
    w.ribbon->setRecentActions({&other});
    auto entries = menu->findChildren<QToolButton*>(QStringLiteral("recent1"));
    ASSERT_EQ(entries.size(), 1);
    EXPECT_EQ(entries[0]->text(), other.text());
}
