/*
 * Walks a window once, passing each visible caption through fctTranslate, then moves accelerators
 * that clash. FormTranslator::run translates the window title and tool tip, then every child
 * widget by its kind, then the form's own actions and every QAction child. On the way it collects
 * labels, buttons, group boxes, tab captions and menu bar entries into one form scope, and each
 * menu's entries into a scope of their own. The scopes are checked only after every text is
 * translated, because a translation brings its own "&" letter. TranslateForm marks the form with a
 * property so the walk happens once per form.
 */
#include "core/widgets/TranslateForm.h"

#include "core/Translate.h"

#include <QAbstractButton>
#include <QAction>
#include <QComboBox>
#include <QDockWidget>
#include <QFontComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QSet>
#include <QTabBar>
#include <QTableWidget>
#include <QTextDocument>
#include <QTextEdit>
#include <QToolBox>
#include <QTreeWidget>
#include <QWizardPage>

#include <functional>
#include <map>
#include <vector>

namespace {

// Dynamic property set on a form once it is translated; TranslateForm checks it first.
const char* const kTranslatedProperty = "tessarynFormTranslated";

QString translated(const QString& text)
{
    // An empty text is handed back without a lookup.
    return text.isEmpty() ? text : fctTranslate(text);
}

// Translates what get() returns and hands it to set() when it changed.
template <typename Get, typename Set>
void translateWith(Get get, Set set)
{
    // Nothing is set when the translation equals the text, so untouched properties stay as they
    // are.
    const QString before = get();
    const QString after = translated(before);
    if (after != before)
        set(after);
}

// One caption that takes part in the accelerator check.
struct Caption {
    // Both functions read and write the live widget value, so a caption moved earlier in the check
    // is seen with its new accelerator by the later ones.
    std::function<QString()> get;
    std::function<void(const QString&)> set;
};

// Index of the accelerator character (the one after a single "&"; "&&" is a
// literal "&"), or -1.
qsizetype acceleratorIndex(const QString& caption)
{
    // The bound i + 1 < size gives a final "&" no accelerator. Example: "A&&B&C" skips the pair at
    // 1 and 2 and returns 5, the index of C.
    for (qsizetype i = 0; i + 1 < caption.size(); ++i) {
        if (caption.at(i) != QLatin1Char('&'))
            continue;
        if (caption.at(i + 1) == QLatin1Char('&')) {
            ++i;
            continue;
        }
        return i + 1;
    }
    return -1;
}

QChar acceleratorKey(const QString& caption)
{
    const qsizetype i = acceleratorIndex(caption);
    // Upper-cased, so "&s" and "&S" count as the same key; no accelerator gives a null QChar.
    return i < 0 ? QChar() : caption.at(i).toUpper();
}

bool isLetterAZ(QChar c)
{
    return c >= QLatin1Char('A') && c <= QLatin1Char('Z');
}

void validateAccelerators(std::vector<Caption>& scope)
{
    for (size_t i = 0; i < scope.size(); ++i) {
        const QString caption = scope[i].get();
        const qsizetype index = acceleratorIndex(caption);
        if (index < 0)
            continue;
        // Keys of all other captions as they stand now; a caption without accelerator adds
        // nothing.
        QSet<QChar> taken;
        for (size_t j = 0; j < scope.size(); ++j) {
            if (j == i)
                continue;
            const QChar key = acceleratorKey(scope[j].get());
            if (!key.isNull())
                taken.insert(key);
        }
        // Only a caption whose own key is taken is changed.
        if (!taken.contains(caption.at(index).toUpper()))
            continue;
        QString plain = caption;
        // The "&" is dropped; start is then the index of the old accelerator letter in plain.
        plain.remove(index - 1, 1);
        const qsizetype start = index - 1;
        qsizetype chosen = start;
        // The search starts after the old letter and wraps to the front, stopping before it again;
        // only A-Z after upper-casing counts, so umlauts and digits are never chosen. Example:
        // with "&Datei" and "&Drucken", "&Datei" finds D taken and A at 1 free, becoming "D&atei";
        // "&Drucken" then sees only A taken and keeps D.
        for (qsizetype pos = (start + 1) % plain.size(); pos != start; pos = (pos + 1) % plain.size()) {
            const QChar c = plain.at(pos).toUpper();
            if (isLetterAZ(c) && !taken.contains(c)) {
                chosen = pos;
                break;
            }
        }
        // With no free letter, chosen is still start and the original caption is written back.
        scope[i].set(plain.left(chosen) + QLatin1Char('&') + plain.mid(chosen));
    }
}

// What Qt shows as an action's tool tip when none was set.
QString implicitToolTip(QString text)
{
    // Strips "...", the ellipsis character and each "&"; after a removal the next character is
    // skipped, so "&&" leaves one "&". Example: "&Öffnen..." gives "Öffnen".
    text.remove(QLatin1String("..."));
    text.remove(QChar(0x2026));
    for (qsizetype i = 0; i < text.size(); ++i)
        if (text.at(i) == QLatin1Char('&'))
            text.remove(i, 1);
    return text.trimmed();
}

class FormTranslator {
public:
    explicit FormTranslator(QWidget* form) : form_(form) {}

    void run()
    {
        translateWith([&] { return form_->windowTitle(); }, [&](const QString& s) { form_->setWindowTitle(s); });
        translateToolTip(form_);
        // findChildren searches recursively, so widgets inside tab pages, group boxes and tool
        // bars are reached too.
        const QList<QWidget*> children = form_->findChildren<QWidget*>();
        for (QWidget* w : children)
            translateWidget(w);
        // An action can be reached several times (form, menu, tool bar, child list); doneActions_
        // lets each be translated once.
        for (QAction* a : form_->actions())
            translateAction(a);
        for (QAction* a : form_->findChildren<QAction*>())
            translateAction(a);

        // Menu entries are compared only within their own menu, not with the form's controls.
        validateAccelerators(formScope_);
        for (auto& [menu, scope] : menuScopes_)
            validateAccelerators(scope);
    }

private:
    void translateToolTip(QWidget* w)
    {
        translateWith([&] { return w->toolTip(); }, [&](const QString& s) { w->setToolTip(s); });
    }

    void translateWidget(QWidget* w)
    {
        translateToolTip(w);

        if (auto* label = qobject_cast<QLabel*>(w)) {
            translateWith([=] { return label->text(); }, [=](const QString& s) { label->setText(s); });
            // Rich text has no accelerator; its "&" begins an entity ("&nbsp;").
            const bool rich = label->textFormat() == Qt::RichText
                              || (label->textFormat() == Qt::AutoText && Qt::mightBeRichText(label->text()));
            if (!rich)
                formScope_.push_back({[=] { return label->text(); }, [=](const QString& s) { label->setText(s); }});
        } else if (auto* button = qobject_cast<QAbstractButton*>(w)) {
            translateWith([=] { return button->text(); }, [=](const QString& s) { button->setText(s); });
            formScope_.push_back({[=] { return button->text(); }, [=](const QString& s) { button->setText(s); }});
        } else if (auto* group = qobject_cast<QGroupBox*>(w)) {
            translateWith([=] { return group->title(); }, [=](const QString& s) { group->setTitle(s); });
            formScope_.push_back({[=] { return group->title(); }, [=](const QString& s) { group->setTitle(s); }});
        } else if (auto* tabs = qobject_cast<QTabBar*>(w)) {
            // The tab texts of a tab widget live in its tab bar: translated once, here.
            for (int i = 0; i < tabs->count(); ++i) {
                // i is captured by value, so each lambda stays bound to its own tab.
                translateWith([=] { return tabs->tabText(i); }, [=](const QString& s) { tabs->setTabText(i, s); });
                translateWith([=] { return tabs->tabToolTip(i); },
                              [=](const QString& s) { tabs->setTabToolTip(i, s); });
                formScope_.push_back(
                    {[=] { return tabs->tabText(i); }, [=](const QString& s) { tabs->setTabText(i, s); }});
            }
        } else if (auto* menuBar = qobject_cast<QMenuBar*>(w)) {
            // Menu bar titles join the form scope and are checked against the window's labels and
            // buttons; the menus they open are reached through translateAction.
            for (QAction* a : menuBar->actions()) {
                translateAction(a);
                if (!a->isSeparator())
                    formScope_.push_back({[=] { return a->text(); }, [=](const QString& s) { a->setText(s); }});
            }
        } else if (auto* menu = qobject_cast<QMenu*>(w)) {
            translateMenu(menu);
        } else if (auto* combo = qobject_cast<QComboBox*>(w)) {
            // A font combo box lists font names, which are left as they are.
            if (qobject_cast<QFontComboBox*>(w) == nullptr)
                for (int i = 0; i < combo->count(); ++i)
                    translateWith([=] { return combo->itemText(i); },
                                  [=](const QString& s) { combo->setItemText(i, s); });
        } else if (auto* list = qobject_cast<QListWidget*>(w)) {
            for (int i = 0; i < list->count(); ++i) {
                QListWidgetItem* item = list->item(i);
                translateWith([=] { return item->text(); }, [=](const QString& s) { item->setText(s); });
            }
        } else if (auto* tree = qobject_cast<QTreeWidget*>(w)) {
            if (QTreeWidgetItem* header = tree->headerItem())
                for (int c = 0; c < header->columnCount(); ++c) {
                    translateWith([=] { return header->text(c); }, [=](const QString& s) { header->setText(c, s); });
                    translateWith([=] { return header->toolTip(c); },
                                  [=](const QString& s) { header->setToolTip(c, s); });
                }
        } else if (auto* table = qobject_cast<QTableWidget*>(w)) {
            // Header items are optional per column and row; missing ones are skipped.
            for (int c = 0; c < table->columnCount(); ++c)
                if (QTableWidgetItem* item = table->horizontalHeaderItem(c))
                    translateWith([=] { return item->text(); }, [=](const QString& s) { item->setText(s); });
            for (int r = 0; r < table->rowCount(); ++r)
                if (QTableWidgetItem* item = table->verticalHeaderItem(r))
                    translateWith([=] { return item->text(); }, [=](const QString& s) { item->setText(s); });
        } else if (auto* toolBox = qobject_cast<QToolBox*>(w)) {
            for (int i = 0; i < toolBox->count(); ++i) {
                translateWith([=] { return toolBox->itemText(i); },
                              [=](const QString& s) { toolBox->setItemText(i, s); });
                translateWith([=] { return toolBox->itemToolTip(i); },
                              [=](const QString& s) { toolBox->setItemToolTip(i, s); });
            }
        } else if (auto* edit = qobject_cast<QLineEdit*>(w)) {
            translateWith([=] { return edit->placeholderText(); },
                          [=](const QString& s) { edit->setPlaceholderText(s); });
        } else if (auto* textEdit = qobject_cast<QTextEdit*>(w)) {
            translateWith([=] { return textEdit->placeholderText(); },
                          [=](const QString& s) { textEdit->setPlaceholderText(s); });
        } else if (auto* plainEdit = qobject_cast<QPlainTextEdit*>(w)) {
            translateWith([=] { return plainEdit->placeholderText(); },
                          [=](const QString& s) { plainEdit->setPlaceholderText(s); });
        } else if (auto* page = qobject_cast<QWizardPage*>(w)) {
            translateWith([=] { return page->title(); }, [=](const QString& s) { page->setTitle(s); });
            translateWith([=] { return page->subTitle(); }, [=](const QString& s) { page->setSubTitle(s); });
        } else if (auto* dock = qobject_cast<QDockWidget*>(w)) {
            translateWith([=] { return dock->windowTitle(); }, [=](const QString& s) { dock->setWindowTitle(s); });
        }
        // Actions of tool bars and other widgets.
        for (QAction* a : w->actions())
            translateAction(a);
    }

    // A menu's entries, also of a menu that is not a child of the form.
    void translateMenu(QMenu* menu)
    {
        // A menu already in the map was handled; since its entry is created before its actions are
        // walked, a submenu leading back to it stops here.
        if (menuScopes_.count(menu) != 0)
            return;
        std::vector<Caption>& scope = menuScopes_[menu];
        for (QAction* a : menu->actions()) {
            translateAction(a);
            if (!a->isSeparator())
                scope.push_back({[=] { return a->text(); }, [=](const QString& s) { a->setText(s); }});
        }
    }

    void translateAction(QAction* a)
    {
        // Separators have no caption, and each action is handled only once.
        if (a == nullptr || a->isSeparator() || doneActions_.contains(a))
            return;
        doneActions_.insert(a);
        // Text and tool tip are read before setText, because changing the text changes the tool
        // tip Qt derives from it.
        const QString text = a->text();
        const QString tip = a->toolTip();
        // A tool tip equal to the one derived from the text counts as unset and is not translated
        // itself; it follows the translated text.
        const bool explicitTip = !tip.isEmpty() && tip != implicitToolTip(text);
        translateWith([=] { return text; }, [=](const QString& s) { a->setText(s); });
        if (explicitTip)
            translateWith([=] { return tip; }, [=](const QString& s) { a->setToolTip(s); });
        // Submenus are reached here even when they are not children of the form.
        if (QMenu* sub = a->menu())
            translateMenu(sub);
    }

    QWidget* form_;
    // Captions of labels, buttons, group boxes, tabs and menu bar entries, checked against each
    // other.
    std::vector<Caption> formScope_;
    // One scope per menu; being in the map also marks the menu as done.
    std::map<QMenu*, std::vector<Caption>> menuScopes_;
    QSet<QAction*> doneActions_;
};

}  // namespace

void TranslateForm(QWidget* form)
{
    // A null form, or one already marked, is left alone.
    if (form == nullptr || form->property(kTranslatedProperty).toBool())
        return;
    form->setProperty(kTranslatedProperty, true);
    FormTranslator(form).run();
}
