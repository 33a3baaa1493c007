// Every control a user can reach in the main window and the run's and the
// message centre's windows has a name a screen reader can say, and takes
// the keyboard focus.

#include "storage/ProgramTables.h"
#include "storage/TaskDocument.h"
#include "ui/RunDialogs.h"
#include "ui/frmMain.h"
#include "ui/frmMessages.h"
#include "ui/widgets/Ribbon.h"

#include "TestSupport.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAccessible>
#include <QApplication>
#include <QComboBox>
#include <QHeaderView>
#include <QLineEdit>
#include <QTabBar>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// The controls of window without a spoken name, or that the keyboard can
// never reach, named by their object names.
QStringList unnamedControls(QWidget* window)
{
    QStringList missing;
    const QList<QWidget*> all = window->findChildren<QWidget*>();
    for (QWidget* w : all) {
        const bool control = qobject_cast<QAbstractButton*>(w) || qobject_cast<QAbstractItemView*>(w)
                             || qobject_cast<QLineEdit*>(w) || qobject_cast<QComboBox*>(w)
                             || qobject_cast<QTabBar*>(w);
        if (!control || !w->isVisibleTo(window))
            continue;
        // A list's header belongs to the list; a combo box's popup to the box.
        if (qobject_cast<QHeaderView*>(w)
            || (qobject_cast<QAbstractItemView*>(w) && qobject_cast<QComboBox*>(w->parentWidget())))
            continue;
        QAccessibleInterface* face = QAccessible::queryAccessibleInterface(w);
        const QString name = face ? face->text(QAccessible::Name).trimmed() : QString();
        QString id = w->objectName().isEmpty() ? QString::fromLatin1(w->metaObject()->className())
                                               : w->objectName();
        if (w->parentWidget())
            id += QStringLiteral(" in ") + (w->parentWidget()->objectName().isEmpty()
                                                ? QString::fromLatin1(w->parentWidget()->metaObject()->className())
                                                : w->parentWidget()->objectName());
        if (name.isEmpty())
            missing << id + QStringLiteral(" (no name)");
        if (w->focusPolicy() == Qt::NoFocus && !qobject_cast<QTabBar*>(w))
            missing << id + QStringLiteral(" (no focus)");
    }
    return missing;
}

}  // namespace

TEST(AccessibleNames, EveryControlOfTheWindowsHasANameAndTakesTheFocus)
{
    TempHome home;
    OpenTaskScope task;
    subRsAddNew();
    TaskTable().SetField(QStringLiteral("BackupFrom"), QStringLiteral("/home/anna/Dokumente/"));
    TaskTable().SetField(QStringLiteral("BackupTo"), QStringLiteral("/media/anna/Sicherung/"));

    frmMain window;
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    for (int page = 0; page < window.ribbon()->pageCount(); ++page) {
        window.ribbon()->setCurrentPage(page);
        for (int tab : {int(frmMain::TabTask), int(frmMain::TabProtocol)}) {
            window.tabs()->setCurrentIndex(tab);
            EXPECT_EQ(unnamedControls(&window).join(QStringLiteral(", ")).toStdString(), "") << page << " " << tab;
        }
    }

    frmMessages* centre = MessageCentreWindow();
    centre->show();
    EXPECT_EQ(unnamedControls(centre).join(QStringLiteral(", ")).toStdString(), "");
    centre->hide();

    frmPauseBackup pause;
    pause.show();
    EXPECT_EQ(unnamedControls(&pause).join(QStringLiteral(", ")).toStdString(), "");
    frmDriveFull full(QStringLiteral("/media/anna/Sicherung/film.mkv"), QStringLiteral("/media/anna"));
    full.show();
    EXPECT_EQ(unnamedControls(&full).join(QStringLiteral(", ")).toStdString(), "");
}
