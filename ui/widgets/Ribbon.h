#pragma once
// A ribbon: a row of tabs over pages of titled groups of buttons, with an
// application button (its menu and a list of recent entries beside it) and
// a quick-access bar. It knows actions only: every button is bound to a
// QAction, so that a command is enabled, checked, translated and given a
// picture in one place, and the same action serves menus and keys.
//
// Pressing and releasing Alt shows key tips: the tabs' mnemonics and, on the
// open page, the key tip of each button whose action has one
// (Ribbon::setKeyTip). Typing a tip triggers its action; Esc hides them.

#include <QHash>
#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>

class QAction;
class QBoxLayout;
class QGridLayout;
class QHBoxLayout;
class QLabel;
class QMenu;
class QStackedWidget;
class QTabBar;
class QToolButton;

class RibbonGroup : public QWidget {
    Q_OBJECT
public:
    RibbonGroup(const QString& title, QWidget* parent = nullptr);

    QString title() const;
    void setTitle(const QString& title);
    // The small button in the group's corner (e.g. the group's settings).
    QToolButton* setOptionAction(QAction* action);

    // A large button: picture above, caption below.
    QToolButton* addLarge(QAction* action);
    // A small button: picture beside its caption; three stack in a column.
    QToolButton* addSmall(QAction* action);
    // A split button: pressing its face triggers action, its arrow opens
    // menu. Large or small.
    QToolButton* addSplit(QAction* action, QMenu* menu, bool large = true);
    // A caption of its own in the small column (e.g. "Methode:").
    QLabel* addLabel(const QString& text);
    void addSeparator();

    QList<QToolButton*> buttons() const;

private:
    QToolButton* makeButton(QAction* action, bool large);
    void placeSmall(QWidget* widget);

    QHBoxLayout* row_ = nullptr;
    QString caption_;
    QLabel* title_ = nullptr;
    QToolButton* option_ = nullptr;
    QGridLayout* column_ = nullptr;  // the small column being filled
    int columnRows_ = 0;
};

class RibbonPage : public QWidget {
    Q_OBJECT
public:
    explicit RibbonPage(QWidget* parent = nullptr);
    RibbonGroup* addGroup(const QString& title);
    QList<RibbonGroup*> groups() const { return groups_; }

private:
    QHBoxLayout* row_ = nullptr;
    QList<RibbonGroup*> groups_;
};

class Ribbon : public QWidget {
    Q_OBJECT
public:
    explicit Ribbon(QWidget* parent = nullptr);
    ~Ribbon() override;

    // The application button and what it opens: the menu's actions (a null
    // entry is a separator), the list of recent entries beside them under
    // recentTitle, and the buttons along the bottom (e.g. "Options...").
    QToolButton* applicationButton() const { return appButton_; }
    void setApplicationMenu(const QList<QAction*>& actions, const QString& recentTitle,
                            const QList<QAction*>& bottom = {});
    void setRecentActions(const QList<QAction*>& actions);
    // Shows the application menu (as a click on the button does).
    void showApplicationMenu();
    QWidget* applicationMenu() const;

    QToolButton* addQuickAccess(QAction* action);

    RibbonPage* addPage(const QString& title);
    int pageCount() const;
    RibbonPage* page(int index) const;
    void setPageTitle(int index, const QString& title);
    int currentPage() const;
    void setCurrentPage(int index);
    QTabBar* tabBar() const { return tabs_; }

    // The key tip shown for action's buttons while Alt's tips are up.
    static void setKeyTip(QAction* action, const QString& tip);
    static QString keyTip(const QAction* action);
    bool keyTipsShown() const { return !tipLabels_.isEmpty(); }
    void showKeyTips();
    void hideKeyTips();

Q_SIGNALS:
    void currentPageChanged(int index);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    bool keyTipKey(int key, const QString& text);
    void fitPages();

    QToolButton* appButton_ = nullptr;
    QHBoxLayout* quick_ = nullptr;
    QTabBar* tabs_ = nullptr;
    QStackedWidget* pages_ = nullptr;
    class QScrollArea* pageScroll_ = nullptr;
    class ApplicationMenu* appMenu_ = nullptr;
    bool altAlone_ = false;
    QList<QPointer<QLabel>> tipLabels_;
    QHash<QString, QPointer<QObject>> tipTargets_;  // tip (upper case) -> button or tab index holder
    QHash<QString, int> tipTabs_;
};
