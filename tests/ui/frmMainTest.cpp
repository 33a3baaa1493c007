#include "core/AppState.h"
#include "core/Registry.h"
#include "ui/frmMain.h"

#include <QCloseEvent>
#include <QTemporaryDir>

#include <gtest/gtest.h>

TEST(frmMain, CaptionNamesTheTaskAndClosingRemembersIt)
{
    QTemporaryDir home;
    qputenv("TESSARYN_HOME", home.path().toUtf8());
    SetApplicationTitle(QString::fromLatin1(kProductTitle));
    gsTaskPath = home.filePath(QStringLiteral("Backup/daily.qvb"));
    {
        frmMain window;
        EXPECT_EQ(window.windowTitle(), QStringLiteral("Quorvane Tessaryn - daily"));
        window.show();
        window.close();
    }
    EXPECT_EQ(ReadText(glngSettingsRoot, SettingsKeyPath(QStringLiteral("app")), QStringLiteral("lastfile")), gsTaskPath);

    gsTaskPath.clear();
    frmMain fresh;
    EXPECT_EQ(fresh.windowTitle(), QStringLiteral("Quorvane Tessaryn - (Ungespeicherter Auftrag)"));
    gblnEnding = false;
}
