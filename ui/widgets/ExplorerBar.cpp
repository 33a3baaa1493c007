/*
 * Builds a side panel of command groups. ExplorerBar stacks ExplorerGroup widgets in one column
 * above a trailing stretch. Each group shows a bold title strip over a framed body, and addLink
 * puts one auto-raised tool button per action into that body. Both classes keep what they create
 * in lists for later lookup, and every widget is parented to its group or bar, so Qt deletes it
 * with them.
 */
#include "ui/widgets/ExplorerBar.h"

#include <QAction>
#include <QFrame>
#include <QLabel>
#include <QToolButton>
#include <QVBoxLayout>

ExplorerGroup::ExplorerGroup(const QString& title, QWidget* parent) : QWidget(parent)
{
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(2);
    title_ = new QLabel(title, this);
    QFont bold = title_->font();
    bold.setBold(true);
    title_->setFont(bold);
    title_->setContentsMargins(6, 4, 6, 4);
    title_->setAutoFillBackground(true);
    title_->setBackgroundRole(QPalette::Button);
    outer->addWidget(title_);
    auto* body = new QFrame(this);
    body->setFrameShape(QFrame::StyledPanel);
    items_ = new QVBoxLayout(body);
    items_->setContentsMargins(4, 4, 4, 4);
    items_->setSpacing(0);
    outer->addWidget(body);
}

QString ExplorerGroup::title() const
{
    return title_->text();
}

void ExplorerGroup::setTitle(const QString& title)
{
    title_->setText(title);
}

QToolButton* ExplorerGroup::addLink(QAction* action, bool bold)
{
    auto* link = new QToolButton(this);
    link->setDefaultAction(action);
    link->setAutoRaise(true);
    link->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    link->setCursor(Qt::PointingHandCursor);
    link->setFocusPolicy(Qt::StrongFocus);
    if (bold) {
        QFont f = link->font();
        f.setBold(true);
        link->setFont(f);
    }
    items_->addWidget(link, 0, Qt::AlignLeft);
    // The title strip is filled with the palette's button colour, so it reads as a header over the
    // framed links below it.
    links_.append(link);
    return link;
}

ExplorerBar::ExplorerBar(QWidget* parent) : QWidget(parent)
{
    column_ = new QVBoxLayout(this);
    column_->setContentsMargins(6, 6, 6, 6);
    column_->setSpacing(10);
    column_->addStretch();
}

ExplorerGroup* ExplorerBar::addGroup(const QString& title)
{
    auto* group = new ExplorerGroup(title, this);
    // Inserting at count() - 1 keeps the constructor's stretch last, so groups pack at the top in
    // the order added: after two calls the column holds group, group, stretch.
    column_->insertWidget(column_->count() - 1, group);
    groups_.append(group);
    return group;
}

QSize ExplorerBar::sizeHint() const
{
    QSize hint = QWidget::sizeHint();
    // The bar is never hinted narrower than 170 pixels, even when its groups' own hints are
    // narrower.
    hint.setWidth(qMax(hint.width(), 170));
    return hint;
}
