// Tips that can be switched off, the folder chooser and the stored
// placement of windows.

#include "core/AppState.h"
#include "core/Registry.h"
#include "ui/BrowseFolder.h"
#include "ui/FormPlacement.h"
#include "ui/frmTip.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFileDialog>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>

#include "TestSupport.h"

namespace {

// Runs act on the first modal window of type T that opens within the call
// of show; returns whether one opened.
template <typename T>
bool OnModal(const std::function<void(T*)>& act, const std::function<void()>& show)
{
    // seen makes act run on the first matching modal window only, since the timer keeps firing for
    // as long as show() blocks.
    bool seen = false;
    QTimer poll;
    poll.setInterval(10);
    // A QTimer also fires inside nested event loops, such as a modal dialog's own loop, which is
    // how act reaches a window that show() waits on.
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (auto* w = qobject_cast<T*>(QApplication::activeModalWidget()); w && !seen) {
            seen = true;
            act(w);
        }
    });
    poll.start();
    // When no modal window of type T opens, show() returns at once and seen stays false; the timer
    // stops when poll goes out of scope.
    show();
    return seen;
}

// Reads a tip's stored flag by tip name under "hidingmessages". The test expects 0 after closing
// without the box and 1 after ticking it.
long Hidden(const char* name)
{
    return ReadDword(glngSettingsRoot, SettingsKeyPath(QStringLiteral("hidingmessages")), QString::fromLatin1(name));
}

}  // namespace

TEST(UserTip, DontShowAgainIsStoredAndKeepsTheTipAway)
{
    TempHome home;
    // Closed without the box: shown again next time.
    EXPECT_TRUE(OnModal<frmTip>(
        [](frmTip* tip) {
            EXPECT_EQ(tip->findChild<QLabel*>(QStringLiteral("lblText"))->text(), QStringLiteral("Ein Hinweis"));
            EXPECT_EQ(tip->findChild<QLabel*>(QStringLiteral("lblTitle"))->text(), QStringLiteral("Beachten Sie..."));
            // Escape closes the tip without ticking the box, so the flag stays 0.
            QTest::keyClick(tip, Qt::Key_Escape);
        },
        [] { QS_ShowUserTip(QStringLiteral("Ein Hinweis"), QStringLiteral("NewTip")); }));
    EXPECT_EQ(Hidden("NewTip"), 0);

    EXPECT_TRUE(OnModal<frmTip>(
        [](frmTip* tip) {
            // The third argument of QS_ShowUserTip replaces the default title checked in the first
            // call.
            EXPECT_EQ(tip->findChild<QLabel*>(QStringLiteral("lblTitle"))->text(), QStringLiteral("Achtung"));
            // Ticking dontShowAgain before OK is what stores 1 for "NewTip".
            QTest::mouseClick(tip->dontShowAgain(), Qt::LeftButton);
            QTest::mouseClick(tip->findChild<QPushButton*>(QStringLiteral("cmdOK")), Qt::LeftButton);
        },
        [] { QS_ShowUserTip(QStringLiteral("Ein Hinweis"), QStringLiteral("NewTip"), QStringLiteral("Achtung")); }));
    EXPECT_EQ(Hidden("NewTip"), 1);

    // Switched off: nothing opens and the call returns at once.
    EXPECT_FALSE(OnModal<frmTip>([](frmTip* tip) { tip->reject(); },
                                 [] { QS_ShowUserTip(QStringLiteral("Ein Hinweis"), QStringLiteral("NewTip")); }));
    // The flag is kept per tip name, so "OtherTip" is not hidden.
    EXPECT_FALSE(UserTipHidden(QStringLiteral("OtherTip")));
}

TEST(FolderChooser, ReturnsTheChosenFolderOrNothingWhenCancelled)
{
    TempHome home;
    const QString start = home.file(QStringLiteral("start"));
    QDir().mkpath(start);
    // chosen starts non-empty, so the cancel case proves fctBrowseFolder returns an empty string
    // rather than leaving the variable as it was.
    QString chosen = QStringLiteral("unchanged");
    EXPECT_TRUE(OnModal<QFileDialog>([](QFileDialog* d) { d->reject(); },
                                     [&] { chosen = fctBrowseFolder(nullptr, QStringLiteral("Ordner"), start); }));
    EXPECT_EQ(chosen, QString());

    EXPECT_TRUE(OnModal<QFileDialog>(
        [&](QFileDialog* d) {
            // Comparing absolute paths ignores differences in how the same folder is written.
            EXPECT_EQ(QDir(d->directory()).absolutePath(), QDir(start).absolutePath());
            static_cast<QDialog*>(d)->accept();
        },
        [&] { chosen = fctBrowseFolder(nullptr, QStringLiteral("Ordner"), start); }));
    // Accepting without picking anything returns the folder the chooser opened on.
    EXPECT_EQ(QDir(chosen).absolutePath(), QDir(start).absolutePath());
}

TEST(FormPlacement, StoresTwipsAndComesBackOnTheScreen)
{
    TempHome home;
    const QString key = SettingsKeyPath(QStringLiteral("forms"));
    auto value = [&](const char* name) {
        // -12345 is returned for a missing value, which keeps it apart from a stored 0.
        return ReadDword(glngSettingsRoot, key, QStringLiteral("frmTest") + QLatin1String(name), -12345);
    };
    QWidget form;
    // Placement is stored in twips, pixels times TwipsPerPixel, rounded. At 15 twips per pixel, x
    // 40 is stored as 600 and width 300 as 4500.
    const double twips = TwipsPerPixel(&form);
    form.move(40, 30);
    form.resize(300, 200);
    SaveFormPlacement(&form, QStringLiteral("frmTest"));
    EXPECT_EQ(value(".maximized"), 0);
    EXPECT_EQ(value(".x"), std::lround(40 * twips));
    EXPECT_EQ(value(".w"), std::lround(300 * twips));

    QWidget again;
    // Restoring divides back and gives the exact pixel position and size.
    RestoreFormPlacement(&again, QStringLiteral("frmTest"));
    EXPECT_EQ(again.pos(), QPoint(40, 30));
    EXPECT_EQ(again.size(), QSize(300, 200));

    // Saved on a larger screen: the left edge comes back at 0.
    const QRect screen = QGuiApplication::primaryScreen()->virtualGeometry();
    // x is set 50 pixels past the right edge of the virtual desktop. Restore brings the left edge
    // back to 0, while y stays 30.
    WriteDword(glngSettingsRoot, key, QStringLiteral("frmTest.x"), std::lround((screen.right() + 50) * twips));
    QWidget moved;
    RestoreFormPlacement(&moved, QStringLiteral("frmTest"));
    EXPECT_EQ(moved.pos(), QPoint(0, 30));

    // A maximized window stores only that; its last normal place stays.
    QWidget big;
    big.setWindowState(Qt::WindowMaximized);
    big.show();
    SaveFormPlacement(&big, QStringLiteral("frmTest"));
    // -1 marks maximized, and 0 marks a normal window.
    EXPECT_EQ(value(".maximized"), -1);
    // y still holds the 30 pixels of the first save, so saving a maximized window leaves the
    // normal placement untouched.
    EXPECT_EQ(value(".y"), std::lround(30 * twips));
    QWidget restored;
    RestoreFormPlacement(&restored, QStringLiteral("frmTest"));
    EXPECT_TRUE(restored.windowState() & Qt::WindowMaximized);
}
