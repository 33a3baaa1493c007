/*
 * Checks where each folder function puts its files, using a temporary home so every expected path
 * is built from that home's root. It covers four cases: the fixed layout, service mode moving the
 * data folder but not the scripts, the protocol folder following a LogfilePath setting unless it
 * is blank, and the language folder holding both shipped dictionaries. The tests read global state
 * (gblnServiceMode, the settings root), so the service-mode test sets its flag back before
 * asserting anything.
 */
#include "core/AppState.h"
#include "core/Folders.h"
#include "core/Registry.h"

#include "TestSupport.h"

#include <QFileInfo>

#include <gtest/gtest.h>

TEST(Folders, EverythingLivesBelowTessarynHome)
{
    TempHome home;
    // Because h ends in a slash, each expected value is a plain concatenation, and each folder
    // result is expected to end in a slash too.
    const QString h = home.path() + QLatin1Char('/');
    struct Case { QString actual; QString expected; };
    const Case cases[] = {
        {RegistryFile(Hive::CurrentUser), h + QStringLiteral("config/registry.sqlite")},
        {RegistryFile(Hive::LocalMachine), h + QStringLiteral("machine/registry.sqlite")},
        {AppDataFolder(), h + QStringLiteral("appdata/")},
        {CommonAppDataFolder(), h + QStringLiteral("common/")},
        {DataFolder(), h + QStringLiteral("appdata/Quorvane Software/Tessaryn/")},
        {TaskFolder(), h + QStringLiteral("appdata/Quorvane Software/Tessaryn/Backup/")},
        {ProtocolFolder(), h + QStringLiteral("appdata/Quorvane Software/Tessaryn/LOG/")},
        {TapeIndexFolder(), h + QStringLiteral("appdata/Quorvane Software/TapeIndex/")},
        {ScriptFolder(), h + QStringLiteral("common/Quorvane Software/Scripts/")},
        {DesktopFolder(), h + QStringLiteral("desktop/")},
        {AutostartFolder(), h + QStringLiteral("autostart/")},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.actual, c.expected);
}

TEST(Folders, ServiceModeUsesTheAllUsersDataFolderButScriptsStayThere)
{
    TempHome home;
    // The flag is read when a folder is computed, so both values are taken before it is cleared.
    // Clearing it before the EXPECTs means a failed check cannot leave service mode on for later
    // tests.
    gblnServiceMode = true;
    const QString data = DataFolder();
    const QString scripts = ScriptFolder();
    gblnServiceMode = false;
    EXPECT_EQ(data, home.path() + QStringLiteral("/common/Quorvane Software/Tessaryn/"));
    EXPECT_EQ(scripts, home.path() + QStringLiteral("/common/Quorvane Software/Scripts/"));
}

TEST(Folders, ProtocolFolderFollowsTheSettingAndKeepsItsDefaultWhenBlank)
{
    TempHome home;
    // A non-blank setting replaces the default, and the result gains a trailing slash:
    // "/srv/protocols" becomes "/srv/protocols/".
    WriteText(glngSettingsRoot, SettingsKeyPath(QStringLiteral("Settings")), QStringLiteral("LogfilePath"),
              QStringLiteral("/srv/protocols"));
    EXPECT_EQ(ProtocolFolder(), QStringLiteral("/srv/protocols/"));
    // A value of only blanks counts as unset, so the folder falls back to DataFolder() plus
    // "LOG/".
    WriteText(glngSettingsRoot, SettingsKeyPath(QStringLiteral("Settings")), QStringLiteral("LogfilePath"),
              QStringLiteral("  "));
    EXPECT_EQ(ProtocolFolder(), DataFolder() + QStringLiteral("LOG/"));
}

TEST(Folders, TheProgramFolderHoldsTheLanguageFiles)
{
    // No TempHome is set up here; the check only needs the two dictionary files to exist where
    // LangFolder() points.
    EXPECT_TRUE(QFileInfo::exists(LangFolder() + QStringLiteral("origin.txt")));
    EXPECT_TRUE(QFileInfo::exists(LangFolder() + QStringLiteral("english.txt")));
}
