/*
 * Checks two startup steps against a temporary home: moving the old auto-backup table atb.dta to
 * atb3.dta in the data folder, and applying the runasservice request stored under the machine key.
 * The migration tests call MigrateAutoBackupTable twice, or with the old table in the data folder,
 * to show when it acts and what it leaves behind. The service-mode test switches to machine scope
 * and back, and after each ApplyServiceModeSetting call it reads both hives and both data folders.
 * ScopeGuard puts the global scope back so later tests start in user scope.
 */
#include "core/AppState.h"
#include "core/Folders.h"
#include "core/Registry.h"
#include "app/Startup.h"

#include "TestSupport.h"

#include <QDir>
#include <QFileInfo>

#include <gtest/gtest.h>

namespace {
// Restores the two globals that ApplyServiceModeSetting changes; being a local object, its
// destructor also runs when an ASSERT ends the test early.
struct ScopeGuard {
    ~ScopeGuard()
    {
        glngSettingsRoot = Hive::CurrentUser;
        gblnServiceMode = false;
    }
};
}  // namespace

TEST(Startup, OldAutoBackupTableIsMigratedOnce)
{
    TempHome home;
    const QString program = home.file(QStringLiteral("program/"));
    const QString data = home.file(QStringLiteral("data/"));
    QDir().mkpath(data);
    WriteWholeFile(program + QStringLiteral("atb.dta"), "old rules");

    // The first call copies the program-folder table into atb3.dta in the data folder and keeps
    // the source, renamed to atb.dta_old.
    MigrateAutoBackupTable(program, data);
    EXPECT_EQ(ReadWholeFile(data + QStringLiteral("atb3.dta")), QByteArray("old rules"));
    EXPECT_FALSE(QFileInfo::exists(program + QStringLiteral("atb.dta")));
    EXPECT_TRUE(QFileInfo::exists(program + QStringLiteral("atb.dta_old")));

    // The next start finds atb3.dta and migrates nothing, even when an old
    // file appears again.
    WriteWholeFile(data + QStringLiteral("atb.dta"), "stray");
    MigrateAutoBackupTable(program, data);
    EXPECT_EQ(ReadWholeFile(data + QStringLiteral("atb3.dta")), QByteArray("old rules"));
    // The stray file is neither renamed nor read, so an existing atb3.dta alone decides that the
    // migration already happened.
    EXPECT_TRUE(QFileInfo::exists(data + QStringLiteral("atb.dta")));
}

TEST(Startup, OldTableInTheDataFolderIsMigratedWhenTheProgramFolderHasNone)
{
    TempHome home;
    const QString program = home.file(QStringLiteral("program/"));
    const QString data = home.file(QStringLiteral("data/"));
    WriteWholeFile(data + QStringLiteral("atb.dta"), "rules");
    MigrateAutoBackupTable(program, data);
    EXPECT_EQ(ReadWholeFile(data + QStringLiteral("atb3.dta")), QByteArray("rules"));
    EXPECT_TRUE(QFileInfo::exists(data + QStringLiteral("atb.dta_old")));
    // No atb3.dta.part may remain once the migration is done.
    EXPECT_FALSE(QFileInfo::exists(data + QStringLiteral("atb3.dta.part")));
}

TEST(Startup, ServiceModeMovesSettingsAndRulesToTheMachineScope)
{
    TempHome home;
    ScopeGuard guard;
    const QString settings = SettingsKeyPath(QStringLiteral("Settings"));
    WriteDword(Hive::CurrentUser, settings, QStringLiteral("QuickMode"), 1);
    WriteText(Hive::CurrentUser, SettingsKeyPath(), QStringLiteral("LanguageFile"), QStringLiteral("english.txt"));
    WriteBinary(Hive::CurrentUser, settings, QStringLiteral("SMTPPW"), QByteArray("\x01\x02", 2));
    WriteText(Hive::CurrentUser, SettingsKeyPath(QStringLiteral("filecounter")), QStringLiteral("x"), QStringLiteral("y"));
    WriteWholeFile(DataFolder() + QStringLiteral("atb3.dta"), "rules");
    WriteWholeFile(AutostartFolder() + QStringLiteral("Quorvane Tessaryn.desktop"), "[Desktop Entry]\n");
    // Value 2 asks for the switch to machine scope; once it is applied, the value reads back as 1.
    WriteDword(Hive::LocalMachine, QString::fromLatin1(kMachineKey), QStringLiteral("runasservice"), 2);

    ApplyServiceModeSetting();

    EXPECT_EQ(glngSettingsRoot, Hive::LocalMachine);
    EXPECT_TRUE(gblnServiceMode);
    EXPECT_EQ(ReadDword(Hive::LocalMachine, settings, QStringLiteral("QuickMode"), 0), 1);
    EXPECT_EQ(ReadText(Hive::LocalMachine, SettingsKeyPath(), QStringLiteral("LanguageFile")), QStringLiteral("english.txt"));
    EXPECT_EQ(ReadBinary(Hive::LocalMachine, settings, QStringLiteral("SMTPPW")), QByteArray("\x01\x02", 2));
    // Only the named keys move; other subkeys stay behind.
    EXPECT_FALSE(KeyExists(Hive::LocalMachine, SettingsKeyPath(QStringLiteral("filecounter"))));
    EXPECT_EQ(ReadWholeFile(CommonAppDataFolder() + QStringLiteral("Quorvane Software/Tessaryn/atb3.dta")),
              QByteArray("rules"));
    // Switching to service mode also deletes the user's autostart desktop entry.
    EXPECT_FALSE(QFileInfo::exists(AutostartFolder() + QStringLiteral("Quorvane Tessaryn.desktop")));
    EXPECT_EQ(ReadDword(Hive::LocalMachine, QString::fromLatin1(kMachineKey), QStringLiteral("runasservice"), 0), 1);
    EXPECT_EQ(DataFolder(), CommonAppDataFolder() + QStringLiteral("Quorvane Software/Tessaryn/"));

    // And back: 3 moves machine → user without overwriting the user's rules.
    WriteDword(Hive::LocalMachine, settings, QStringLiteral("QuickMode"), 0);
    WriteWholeFile(DataFolder() + QStringLiteral("atb3.dta"), "machine rules");
    WriteDword(Hive::LocalMachine, QString::fromLatin1(kMachineKey), QStringLiteral("runasservice"), 3);
    ApplyServiceModeSetting();
    EXPECT_EQ(glngSettingsRoot, Hive::CurrentUser);
    EXPECT_FALSE(gblnServiceMode);
    // The default of 1 lets this pass only if the machine's 0 was really copied back.
    EXPECT_EQ(ReadDword(Hive::CurrentUser, settings, QStringLiteral("QuickMode"), 1), 0);
    // The user's own atb3.dta keeps its content; the machine copy does not replace it.
    EXPECT_EQ(ReadWholeFile(DataFolder() + QStringLiteral("atb3.dta")), QByteArray("rules"));
    // The default of 9 shows that the value still exists and was reset to 0, not deleted.
    EXPECT_EQ(ReadDword(Hive::LocalMachine, QString::fromLatin1(kMachineKey), QStringLiteral("runasservice"), 9), 0);
}
