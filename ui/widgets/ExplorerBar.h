#pragma once
// A narrow panel of titled groups of command links, as file managers show
// beside their lists. Every link is a button bound to a QAction: the
// action's text, picture, tip and enabled state are the link's.

#include <QList>
#include <QString>
#include <QWidget>

class QAction;
class QLabel;
class QToolButton;
class QVBoxLayout;

class ExplorerGroup : public QWidget {
    Q_OBJECT
public:
    explicit ExplorerGroup(const QString& title, QWidget* parent = nullptr);
    QString title() const;
    void setTitle(const QString& title);
    // A link for action; bold marks the group's main link.
    QToolButton* addLink(QAction* action, bool bold = false);
    QList<QToolButton*> links() const { return links_; }

private:
    QLabel* title_ = nullptr;
    QVBoxLayout* items_ = nullptr;
    QList<QToolButton*> links_;
};

class ExplorerBar : public QWidget {
    Q_OBJECT
public:
    explicit ExplorerBar(QWidget* parent = nullptr);
    ExplorerGroup* addGroup(const QString& title);
    QList<ExplorerGroup*> groups() const { return groups_; }
    QSize sizeHint() const override;

private:
    QVBoxLayout* column_ = nullptr;
    QList<ExplorerGroup*> groups_;
};
