/*
 * Builds a ribbon toolbar from QActions. Ribbon drives a QStackedWidget of RibbonPage widgets from
 * its tab bar and shows it inside a horizontal-only scroll area, whose height fitPages keeps equal
 * to the shown page. Each page lays out RibbonGroup widgets in a row split by lines; a group puts
 * large buttons straight into its row and small buttons or labels into grid columns of three. The
 * application button opens an ApplicationMenu pop-up. An application-wide event filter turns a
 * lone Alt press and release into key-tip labels, and the shared tables tipLabels_, tipTargets_
 * and tipTabs_ are filled by showKeyTips, read by keyTipKey and cleared together by hideKeyTips.
 */
#include "ui/widgets/Ribbon.h"

#include <algorithm>

#include <QAction>
#include <QApplication>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QStyle>
#include <QTabBar>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// Icon edge lengths in pixels: large buttons and menu commands use 32, small, quick-access, recent
// and bottom buttons use 16.
constexpr int kLargeIcon = 32;
constexpr int kSmallIcon = 16;
// Name of the dynamic property on a QAction that holds its key tip; setKeyTip writes it and keyTip
// reads it.
constexpr char kKeyTip[] = "ribbonKeyTip";

// A sunken separator line, vertical between groups and columns, horizontal between menu entries.
QFrame* line(Qt::Orientation orientation, QWidget* parent)
{
    auto* f = new QFrame(parent);
    f->setFrameShape(orientation == Qt::Vertical ? QFrame::VLine : QFrame::HLine);
    f->setFrameShadow(QFrame::Sunken);
    return f;
}

// The mnemonic of a caption ("&Werkzeuge" -> "W"); "" without one, so
// that a button's key tip is not taken by a tab that has none.
QString mnemonicOf(const QString& caption)
{
    // The loop stops one character before the end, so a trailing '&' yields nothing, and "&&"
    // skips both characters: "Save && &Close" gives "C".
    for (qsizetype i = 0; i + 1 < caption.size(); ++i) {
        if (caption[i] == QLatin1Char('&')) {
            if (caption[i + 1] != QLatin1Char('&'))
                return caption.mid(i + 1, 1).toUpper();
            ++i;
        }
    }
    return {};
}

// A caption as a label shows it: "&" marks dropped, "&&" as "&".
QString shownText(const QString& caption)
{
    // An '&' with a character after it is skipped and that character kept, so "&&" becomes "&" and
    // "&Datei" becomes "Datei"; a lone trailing '&' is shown as is.
    QString text;
    for (qsizetype i = 0; i < caption.size(); ++i) {
        if (caption[i] == QLatin1Char('&') && i + 1 < caption.size())
            ++i;
        text += caption[i];
    }
    return text;
}

// A large button's caption on at most two lines, broken at the blank that
// makes the longer line shortest; short captions stay on one.
QString twoLines(const QString& caption)
{
    // The trailing "..." is dropped before measuring, and captions of ten characters or fewer are
    // returned on one line.
    QString text = shownText(caption);
    if (text.endsWith(QLatin1String("...")))
        text.chop(3);
    if (text.size() <= 10)
        return text;
    // Each blank is tried as the break and costs the longer of the two halves: "Sicherung starten"
    // (17 characters) has its blank at 9, costing max(9, 7) = 9, giving "Sicherung\nstarten".
    // Starting bestLength at the full length means any blank beats no break; without a blank the
    // caption stays on one line.
    qsizetype best = -1;
    qsizetype bestLength = text.size();
    for (qsizetype i = text.indexOf(QLatin1Char(' ')); i >= 0; i = text.indexOf(QLatin1Char(' '), i + 1)) {
        const qsizetype longer = std::max(i, text.size() - i - 1);
        if (longer < bestLength) {
            bestLength = longer;
            best = i;
        }
    }
    if (best >= 0)
        text[best] = QLatin1Char('\n');
    return text;
}

// A large-icon command for the application menu; triggering it closes popup, so choosing an entry
// dismisses the menu.
QToolButton* menuButton(QAction* action, QWidget* parent, QWidget* popup)
{
    auto* b = new QToolButton(parent);
    b->setDefaultAction(action);
    b->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    b->setAutoRaise(true);
    b->setIconSize(QSize(kLargeIcon, kLargeIcon));
    QObject::connect(b, &QToolButton::triggered, popup, &QWidget::close);
    return b;
}

}  // namespace

// The application button's pop-up: commands on the left, recent entries on
// the right, further buttons along the bottom.
class ApplicationMenu : public QFrame {
public:
    // As a Qt::Popup frame it closes when clicked outside. bottom_ starts with a stretch that
    // pushes its buttons to the right; setCommands keeps that stretch at index 0.
    explicit ApplicationMenu(QWidget* parent) : QFrame(parent, Qt::Popup)
    {
        setFrameShape(QFrame::StyledPanel);
        setObjectName(QStringLiteral("ribbonApplicationMenu"));
        auto* outer = new QVBoxLayout(this);
        auto* columns = new QHBoxLayout;
        commands_ = new QVBoxLayout;
        commands_->setSpacing(0);
        auto* right = new QVBoxLayout;
        recentTitle_ = new QLabel(this);
        QFont bold = recentTitle_->font();
        bold.setBold(true);
        recentTitle_->setFont(bold);
        recent_ = new QVBoxLayout;
        recent_->setSpacing(0);
        right->addWidget(recentTitle_);
        right->addWidget(line(Qt::Horizontal, this));
        right->addLayout(recent_);
        right->addStretch(1);
        columns->addLayout(commands_);
        columns->addWidget(line(Qt::Vertical, this));
        columns->addLayout(right, 1);
        bottom_ = new QHBoxLayout;
        bottom_->addStretch(1);
        outer->addLayout(columns);
        outer->addLayout(bottom_);
        setMinimumWidth(520);
    }

    // Each call rebuilds the command column and the bottom row, so calling it again replaces the
    // entries instead of adding to them.
    void setCommands(const QList<QAction*>& actions, const QString& recentTitle, const QList<QAction*>& bottom)
    {
        clear(commands_);
        for (QAction* a : actions) {
            if (a)
                commands_->addWidget(menuButton(a, this, this), 0, Qt::AlignLeft);
            else
                commands_->addWidget(line(Qt::Horizontal, this));
        }
        commands_->addStretch(1);
        recentTitle_->setText(shownText(recentTitle));
        // The title's minimum width is its text width plus 8 pixels, so a narrow right column does
        // not cut the bold title.
        recentTitle_->setMinimumWidth(recentTitle_->fontMetrics().horizontalAdvance(recentTitle_->text()) + 8);
        // Removes earlier bottom buttons while leaving the stretch at index 0 in place.
        while (bottom_->count() > 1)
            delete bottom_->takeAt(1)->widget();
        for (QAction* a : bottom) {
            auto* b = new QToolButton(this);
            b->setDefaultAction(a);
            b->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
            b->setIconSize(QSize(kSmallIcon, kSmallIcon));
            QObject::connect(b, &QToolButton::triggered, this, &QWidget::close);
            bottom_->addWidget(b);
        }
    }

    // Replaces the recent list. Unlike setCommands, every entry must be non-null. Buttons are
    // named recent1, recent2, ... in list order and show text only, so their accessible name is
    // set from the action text.
    void setRecent(const QList<QAction*>& actions)
    {
        clear(recent_);
        int n = 0;
        for (QAction* a : actions) {
            QToolButton* b = menuButton(a, this, this);
            b->setIconSize(QSize(kSmallIcon, kSmallIcon));
            b->setToolButtonStyle(Qt::ToolButtonTextOnly);
            b->setAccessibleName(a->text());
            b->setObjectName(QStringLiteral("recent%1").arg(++n));
            recent_->addWidget(b, 0, Qt::AlignLeft);
        }
    }

private:
    // Empties layout from the front; stretches have no widget, and deleting that null widget does
    // nothing.
    static void clear(QBoxLayout* layout)
    {
        while (QLayoutItem* item = layout->takeAt(0)) {
            delete item->widget();
            delete item;
        }
    }

    QVBoxLayout* commands_;
    QVBoxLayout* recent_;
    QHBoxLayout* bottom_;
    QLabel* recentTitle_;
};

// The group is a vertical pair: row_, with stretch factor 1, holds buttons, separators and small
// columns, and a foot row below holds the centred title. caption_ keeps the text with its '&'
// marks, so title() returns exactly what was set.
RibbonGroup::RibbonGroup(const QString& title, QWidget* parent) : QWidget(parent)
{
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(4, 2, 4, 0);
    outer->setSpacing(1);
    row_ = new QHBoxLayout;
    row_->setSpacing(2);
    outer->addLayout(row_, 1);
    auto* foot = new QHBoxLayout;
    caption_ = title;
    title_ = new QLabel(shownText(title), this);
    title_->setAlignment(Qt::AlignCenter);
    // The title is drawn in the palette's placeholder colour, set apart from the button captions
    // above it.
    title_->setForegroundRole(QPalette::PlaceholderText);
    foot->addWidget(title_, 1);
    outer->addLayout(foot);
    // The accessible name removes every '&', so unlike shownText a "&&" leaves no '&' at all.
    setAccessibleName(QString(title).remove(QLatin1Char('&')));
}

QString RibbonGroup::title() const
{
    return caption_;
}

void RibbonGroup::setTitle(const QString& title)
{
    caption_ = title;
    title_->setText(shownText(title));
    setAccessibleName(QString(title).remove(QLatin1Char('&')));
}

// The button is created on the first call only; later calls rebind the same button to the new
// action.
QToolButton* RibbonGroup::setOptionAction(QAction* action)
{
    if (!option_) {
        option_ = new QToolButton(this);
        option_->setAutoRaise(true);
        option_->setToolButtonStyle(Qt::ToolButtonIconOnly);
        option_->setIconSize(QSize(10, 10));
        option_->setArrowType(Qt::NoArrow);
        // Item 1 of the group's vertical layout is the foot row built in the constructor, so the
        // button lands right of the title.
        static_cast<QHBoxLayout*>(static_cast<QVBoxLayout*>(layout())->itemAt(1)->layout())->addWidget(option_);
    }
    option_->setDefaultAction(action);
    // An action without a picture gets the style's title-bar restore icon, so the button is not
    // blank.
    if (action->icon().isNull())
        option_->setIcon(style()->standardIcon(QStyle::SP_TitleBarNormalButton));
    // A button with a picture only is named by its caption or, without
    // one, by its tip.
    QToolButton* b = option_;
    const auto name = [b, action] {
        const QString caption = shownText(action->text());
        b->setAccessibleName(caption.isEmpty() ? action->toolTip() : caption);
    };
    name();
    // The name is recomputed whenever action changes; the connection ends when b is destroyed.
    QObject::connect(action, &QAction::changed, b, name);
    return option_;
}

QToolButton* RibbonGroup::makeButton(QAction* action, bool large)
{
    auto* b = new QToolButton(this);
    b->setDefaultAction(action);
    b->setAutoRaise(true);
    // With TabFocus the button is reached by Tab but does not take focus when clicked.
    b->setFocusPolicy(Qt::TabFocus);
    if (large) {
        b->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
        b->setIconSize(QSize(kLargeIcon, kLargeIcon));
        // Large buttons grow to the row's full height, while small ones keep a fixed height so
        // three fit in a column.
        b->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Expanding);
        // A tool button shows the action's icon text; under a large
        // picture a long caption takes two lines, also after the language
        // changed the caption. The button is never narrower than that
        // caption (an explicit minimum width overrides the size hint, and a
        // squeezed button draws its caption cut in the middle: "Sic…ng").
        const auto wrap = [action, b] {
            const QString wrapped = twoLines(action->text());
            // Setting the icon text emits changed, which reruns this lambda; on that second run
            // the wrapped text already matches, so the comparison ends the loop.
            if (action->iconText() != wrapped)
                action->setIconText(wrapped);
            // 56 pixels is the floor for short captions: a button captioned "Neu" stays 56 wide,
            // while a wrapped two-line caption takes its own larger hint.
            b->setMinimumWidth(std::max(56, b->sizeHint().width()));
        };
        wrap();
        QObject::connect(action, &QAction::changed, b, wrap);
    } else {
        b->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        b->setIconSize(QSize(kSmallIcon, kSmallIcon));
        b->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    }
    // For buttons of both sizes the accessible name follows the action text with every '&'
    // removed, now and after each change.
    b->setAccessibleName(QString(action->text()).remove(QLatin1Char('&')));
    QObject::connect(action, &QAction::changed, b,
                     [b, action] { b->setAccessibleName(QString(action->text()).remove(QLatin1Char('&'))); });
    return b;
}

// Small widgets fill a grid column from the top. The first one after addLarge or addSeparator
// cleared column_, or a fourth in a column, opens a new column at the end of row_: five addSmall
// calls give columns of three and two.
void RibbonGroup::placeSmall(QWidget* widget)
{
    if (!column_ || columnRows_ >= 3) {
        column_ = new QGridLayout;
        column_->setSpacing(0);
        column_->setContentsMargins(0, 0, 0, 0);
        row_->addLayout(column_);
        columnRows_ = 0;
    }
    column_->addWidget(widget, columnRows_++, 0, Qt::AlignLeft | Qt::AlignTop);
}

QToolButton* RibbonGroup::addLarge(QAction* action)
{
    // Ends the current small column, so a small widget added after this large button starts a new
    // column to its right.
    column_ = nullptr;
    QToolButton* b = makeButton(action, true);
    row_->addWidget(b);
    return b;
}

QToolButton* RibbonGroup::addSmall(QAction* action)
{
    QToolButton* b = makeButton(action, false);
    placeSmall(b);
    return b;
}

QToolButton* RibbonGroup::addSplit(QAction* action, QMenu* menu, bool large)
{
    QToolButton* b = large ? addLarge(action) : addSmall(action);
    b->setMenu(menu);
    b->setPopupMode(QToolButton::MenuButtonPopup);
    if (large)  // the menu arrow takes room too
        b->setMinimumWidth(std::max(56, b->sizeHint().width()));
    return b;
}

QLabel* RibbonGroup::addLabel(const QString& text)
{
    auto* label = new QLabel(text, this);
    label->setContentsMargins(4, 0, 4, 0);
    placeSmall(label);
    return label;
}

void RibbonGroup::addSeparator()
{
    column_ = nullptr;
    row_->addWidget(line(Qt::Vertical, this));
}

QList<QToolButton*> RibbonGroup::buttons() const
{
    QList<QToolButton*> list;
    // Every button from makeButton is a direct child of the group, even those inside small
    // columns, because layouts reparent their widgets to the group. The corner option button is
    // left out.
    for (QToolButton* b : findChildren<QToolButton*>(QString(), Qt::FindDirectChildrenOnly)) {
        if (b != option_)
            list << b;
    }
    return list;
}

// The trailing stretch keeps groups packed to the left; addGroup inserts before it.
RibbonPage::RibbonPage(QWidget* parent) : QWidget(parent)
{
    row_ = new QHBoxLayout(this);
    row_->setContentsMargins(2, 2, 2, 2);
    row_->setSpacing(0);
    row_->addStretch(1);
}

RibbonGroup* RibbonPage::addGroup(const QString& title)
{
    // Each group after the first is preceded by a vertical line; the first gets none.
    if (!groups_.isEmpty())
        row_->insertWidget(row_->count() - 1, line(Qt::Vertical, this));
    auto* group = new RibbonGroup(title, this);
    row_->insertWidget(row_->count() - 1, group);
    groups_ << group;
    return group;
}

Ribbon::Ribbon(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("Ribbon"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);

    auto* top = new QHBoxLayout;
    top->setSpacing(2);
    appButton_ = new QToolButton(this);
    appButton_->setObjectName(QStringLiteral("ribbonApplicationButton"));
    appButton_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    appButton_->setAutoRaise(false);
    appButton_->setFocusPolicy(Qt::TabFocus);
    top->addWidget(appButton_);
    quick_ = new QHBoxLayout;
    quick_->setSpacing(0);
    top->addLayout(quick_);
    tabs_ = new QTabBar(this);
    tabs_->setDrawBase(false);
    tabs_->setExpanding(false);
    tabs_->setFocusPolicy(Qt::TabFocus);
    top->addWidget(tabs_, 1);
    outer->addLayout(top);

    pages_ = new QStackedWidget(this);
    pages_->setFrameShape(QFrame::StyledPanel);
    // The stack and the scroll area are fixed in height; fitPages sets the exact value.
    pages_->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    // A window narrower than a page scrolls the page sideways instead of
    // squeezing its buttons, whose captions would then be cut.
    pageScroll_ = new QScrollArea(this);
    pageScroll_->setObjectName(QStringLiteral("ribbonPageScroll"));
    pageScroll_->setFrameShape(QFrame::NoFrame);
    pageScroll_->setWidgetResizable(true);
    pageScroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    pageScroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    pageScroll_->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    pageScroll_->setWidget(pages_);
    outer->addWidget(pageScroll_);

    appMenu_ = new ApplicationMenu(this);
    connect(appButton_, &QToolButton::clicked, this, &Ribbon::showApplicationMenu);
    connect(tabs_, &QTabBar::currentChanged, this, [this](int index) {
        pages_->setCurrentIndex(index);
        // Only the page shown counts for the room the ribbon needs.
        for (int i = 0; i < pages_->count(); ++i)
            pages_->widget(i)->setSizePolicy(i == index ? QSizePolicy::Preferred : QSizePolicy::Ignored,
                                             QSizePolicy::Preferred);
        // adjustSize recomputes the stack's size after the policy swap, before fitPages measures
        // it.
        pages_->adjustSize();
        fitPages();
        Q_EMIT currentPageChanged(index);
    });
    // The filter watches the whole application, so Alt and tip keys are seen whichever child has
    // focus; eventFilter narrows this to the ribbon's own window, and the destructor removes the
    // filter.
    qApp->installEventFilter(this);
}

// The page is narrow when its minimum width exceeds the ribbon's width; then the horizontal scroll
// bar appears and its height is added. For example, a 60-pixel page with a 12-pixel bar needs 72
// while narrow and 60 otherwise.
void Ribbon::fitPages()
{
    // Room for the pages, and for the scroll bar while they need it.
    const bool narrow = pages_->minimumSizeHint().width() > width();
    const int height = pages_->sizeHint().height()
                       + (narrow ? pageScroll_->horizontalScrollBar()->sizeHint().height() : 0);
    // The height is set only when the current or minimum height differs, so repeated resize and
    // show events change nothing.
    if (pageScroll_->height() != height || pageScroll_->minimumHeight() != height)
        pageScroll_->setFixedHeight(height);
}

void Ribbon::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    fitPages();
}

void Ribbon::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    fitPages();
}

Ribbon::~Ribbon()
{
    qApp->removeEventFilter(this);
}

void Ribbon::setApplicationMenu(const QList<QAction*>& actions, const QString& recentTitle,
                                const QList<QAction*>& bottom)
{
    appMenu_->setCommands(actions, recentTitle, bottom);
}

void Ribbon::setRecentActions(const QList<QAction*>& actions)
{
    appMenu_->setRecent(actions);
}

// Any key tips are hidden first, then the menu is sized and placed at the application button's
// lower left corner in screen coordinates.
void Ribbon::showApplicationMenu()
{
    hideKeyTips();
    appMenu_->adjustSize();
    appMenu_->move(appButton_->mapToGlobal(QPoint(0, appButton_->height())));
    appMenu_->show();
}

QWidget* Ribbon::applicationMenu() const
{
    return appMenu_;
}

QToolButton* Ribbon::addQuickAccess(QAction* action)
{
    auto* b = new QToolButton(this);
    b->setDefaultAction(action);
    b->setAutoRaise(true);
    b->setToolButtonStyle(Qt::ToolButtonIconOnly);
    b->setIconSize(QSize(kSmallIcon, kSmallIcon));
    b->setFocusPolicy(Qt::TabFocus);
    b->setAccessibleName(QString(action->text()).remove(QLatin1Char('&')));
    quick_->addWidget(b);
    return b;
}

// Pages and tabs are appended together, so a tab index is its page index. Every page after the
// first starts with an Ignored policy, so only page 0 counts for the size until the tab handler
// swaps policies.
RibbonPage* Ribbon::addPage(const QString& title)
{
    auto* page = new RibbonPage(pages_);
    if (pages_->count() > 0)
        page->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    pages_->addWidget(page);
    tabs_->addTab(title);
    return page;
}

int Ribbon::pageCount() const
{
    return pages_->count();
}

// An index out of range gives no widget, and the cast then returns null.
RibbonPage* Ribbon::page(int index) const
{
    return qobject_cast<RibbonPage*>(pages_->widget(index));
}

void Ribbon::setPageTitle(int index, const QString& title)
{
    tabs_->setTabText(index, title);
}

int Ribbon::currentPage() const
{
    return tabs_->currentIndex();
}

void Ribbon::setCurrentPage(int index)
{
    tabs_->setCurrentIndex(index);
}

void Ribbon::setKeyTip(QAction* action, const QString& tip)
{
    // Stored in upper case because keyTipKey upper-cases the typed text before looking it up.
    action->setProperty(kKeyTip, tip.toUpper());
}

QString Ribbon::keyTip(const QAction* action)
{
    return action->property(kKeyTip).toString();
}

// The tips are rebuilt from scratch each time. A tip is shown only if it is non-empty and not yet
// taken, so a letter goes to the first holder in the order: application button, tabs, then the
// open page's buttons, group by group.
void Ribbon::showKeyTips()
{
    hideKeyTips();
    // area: where the tip belongs, in the window's coordinates.
    auto tipAt = [this](const QString& tip, const QRect& area, QObject* target, int tab) {
        if (tip.isEmpty() || tipTargets_.contains(tip) || tipTabs_.contains(tip))
            return;
        auto* label = new QLabel(tip, window());
        label->setObjectName(QStringLiteral("ribbonKeyTip"));
        label->setAutoFillBackground(true);
        label->setBackgroundRole(QPalette::ToolTipBase);
        label->setForegroundRole(QPalette::ToolTipText);
        label->setFrameShape(QFrame::Box);
        label->setAlignment(Qt::AlignCenter);
        label->adjustSize();
        // Centred horizontally on the area, with the label's middle on the area's bottom edge.
        label->move(area.center().x() - label->width() / 2, area.bottom() - label->height() / 2);
        label->show();
        label->raise();
        tipLabels_ << label;
        // A tab has no widget of its own, so its tip maps to its index in tipTabs_; the
        // application button and page buttons map to their object in tipTargets_.
        if (target)
            tipTargets_.insert(tip, target);
        else
            tipTabs_.insert(tip, tab);
    };
    auto inWindow = [this](QWidget* w, QRect r) {
        // Maps a rectangle from w's coordinates into the top-level window, which is the tip
        // labels' parent.
        return QRect(w->mapTo(window(), r.topLeft()), r.size());
    };
    tipAt(mnemonicOf(appButton_->text()), inWindow(appButton_, appButton_->rect()), appButton_, -1);
    for (int i = 0; i < tabs_->count(); ++i)
        tipAt(mnemonicOf(tabs_->tabText(i)), inWindow(tabs_, tabs_->tabRect(i)), nullptr, i);
    if (RibbonPage* p = page(currentPage())) {
        for (RibbonGroup* g : p->groups()) {
            for (QToolButton* b : g->buttons()) {
                // Hidden buttons and buttons without a default action get no tip.
                if (b->defaultAction() && b->isVisible())
                    tipAt(keyTip(b->defaultAction()), inWindow(b, b->rect()), b, -1);
            }
        }
    }
}

void Ribbon::hideKeyTips()
{
    // A label already deleted with its window reads as null through its QPointer, and deleting
    // null does nothing.
    for (const QPointer<QLabel>& label : std::as_const(tipLabels_))
        delete label.data();
    tipLabels_.clear();
    tipTargets_.clear();
    tipTabs_.clear();
}

// Returns whether the key was consumed. A tab's tip switches the page and shows the new page's
// tips, so typing can continue. Any other tip hides the tips and then opens the menu or clicks the
// button if it is enabled. An unknown key hides the tips and is passed on.
bool Ribbon::keyTipKey(int key, const QString& text)
{
    if (key == Qt::Key_Escape) {
        hideKeyTips();
        return true;
    }
    const QString tip = text.toUpper();
    // Keys with no text, such as Shift or arrows, leave the tips up and pass through.
    if (tip.isEmpty())
        return false;
    if (tipTabs_.contains(tip)) {
        setCurrentPage(tipTabs_.value(tip));
        showKeyTips();
        return true;
    }
    // If the target was destroyed after the tips were shown, its QPointer yields null and nothing
    // is clicked.
    if (QObject* target = tipTargets_.value(tip)) {
        hideKeyTips();
        if (target == appButton_)
            showApplicationMenu();
        else if (auto* b = qobject_cast<QToolButton*>(target); b && b->isEnabled())
            b->click();
        return true;
    }
    hideKeyTips();
    return false;
}

bool Ribbon::eventFilter(QObject* watched, QEvent* event)
{
    auto* widget = qobject_cast<QWidget*>(watched);
    // Only widgets in this ribbon's window count, and only while it is visible; key events in
    // other windows such as dialogs pass through untouched.
    const bool ours = widget && widget->window() == window() && isVisible();
    if (!ours)
        return QWidget::eventFilter(watched, event);
    if (event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        // While tips are up, every key press goes to keyTipKey and is swallowed when it is
        // consumed.
        if (keyTipsShown())
            return keyTipKey(key->key(), key->text());
        // Records an Alt press with no other modifier. Any other key press in between resets the
        // flag, so Alt+F does not bring up the tips on release.
        altAlone_ = key->key() == Qt::Key_Alt && (key->modifiers() & ~Qt::AltModifier) == Qt::NoModifier;
    } else if (event->type() == QEvent::KeyRelease) {
        auto* key = static_cast<QKeyEvent*>(event);
        // Auto-repeated releases are ignored; returning true keeps this release of a lone Alt from
        // reaching the watched widget.
        if (key->key() == Qt::Key_Alt && altAlone_ && !key->isAutoRepeat()) {
            altAlone_ = false;
            showKeyTips();
            return true;
        }
    } else if (event->type() == QEvent::MouseButtonPress || event->type() == QEvent::WindowDeactivate) {
        // A mouse press or leaving the window cancels a pending Alt and hides any shown tips.
        altAlone_ = false;
        if (keyTipsShown())
            hideKeyTips();
    }
    return QWidget::eventFilter(watched, event);
}
