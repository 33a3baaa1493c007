/*
 * Checks the settings table and the readers built on it. The first test walks every SettingDef and
 * checks four things: entries are unique, exact entries are found by name, DWORD defaults lie in
 * range, and only binary entries are secret. The other tests feed FindSetting, SettingDword,
 * SettingText and IsScrambleParameter sample pairs of subkey and name. Tests that read defaults or
 * stored values create a TempHome first. The reader test switches glngSettingsRoot between hives
 * and restores it at the end.
 */
#include "core/AppState.h"
#include "core/Folders.h"
#include "core/Registry.h"
#include "core/SettingsTable.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QSet>

TEST(SettingsTable, EveryExactEntryIsUniqueAndFoundByItsOwnName)
{
    QSet<QString> seen;
    for (const SettingDef& d : SettingsTable()) {
        // The key joins the lower-cased subkey, the lower-cased name and the pattern kind. Two
        // entries clash only if all three match apart from case, so an exact entry and a family
        // entry with the same text count as distinct.
        const QString id = QString::fromUtf8(d.subkey).toLower() + QLatin1Char('|') + QString::fromUtf8(d.name).toLower()
                           + QLatin1Char('|') + QString::number(int(d.pattern));
        EXPECT_FALSE(seen.contains(id)) << qPrintable(id);
        seen.insert(id);
        // Family entries stand for many names and are skipped. An exact entry must be found again
        // when looked up with the upper-cased subkey and name. The result is compared by address,
        // so lookup must ignore case and hand back the table's own element.
        if (!d.isFamily()) {
            EXPECT_EQ(FindSetting(QString::fromUtf8(d.subkey).toUpper(), QString::fromUtf8(d.name).toUpper()), &d)
                << d.name;
        }
        // A DWORD default must lie within minValue..maxValue, both ends included.
        if (d.type == SettingType::Dword) {
            EXPECT_GE(d.dwordDefault, d.minValue) << d.name;
            EXPECT_LE(d.dwordDefault, d.maxValue) << d.name;
        }
        // The secret flag and the Binary type must agree in both directions.
        EXPECT_EQ(d.secret, d.type == SettingType::Binary) << d.name;
    }
}

TEST(SettingsTable, LookupsGiveTypeAndDefault)
{
    TempHome home;
    struct Case {
        const char* subkey;
        const char* name;
        bool known;
        SettingType type;
        QString shownDefault;
        bool secret;
    };
    // Path-type defaults are expected below DataFolder(), read after TempHome is set up. For
    // example, "LogfilePath" shows DataFolder() + "LOG".
    const QString data = DataFolder();
    // Lookup accepts a leading backslash, a trailing slash and any case for the "Settings" subkey.
    // "TextBoxValue." with nothing after the dot is unknown, while "TextBoxValue.txtRestorePath"
    // is found. RecentFiles accepts "4" but not "5", and the "forms" entry shows an empty default.
    const Case cases[] = {
        {"", "languagefile", true, SettingType::Text, "", false},
        {"\\Settings", "OHNE UNTERBRUCH", true, SettingType::Dword, "1", false},
        {"Settings/", "PassiveFTP", true, SettingType::Dword, "-1", false},
        {"Settings", "MailEncoding", true, SettingType::Dword, "27", false},
        {"Settings", "Height", true, SettingType::Dword, "8550", false},
        {"Settings", "LogfilePath", true, SettingType::Text, data + "LOG", false},
        {"last", "savepath", true, SettingType::Text, data + "Backup", false},
        {"Settings", "smtppw", true, SettingType::Binary, "", true},
        {"Settings", "LOCAL", true, SettingType::Binary, "", true},
        {"", "ScrambleKeyText", true, SettingType::Text, "Tq7#vR", false},
        {"", "ScrambleKeyFactor2", true, SettingType::Dword, "104729", false},
        {"", "ScrambleMultiplierFTPCRT", true, SettingType::Dword, "1987", false},
        {"", "TextBoxValue.txtRestorePath", true, SettingType::Text, "", false},
        {"", "TextBoxValue.", false, SettingType::Text, "", false},
        {"", "3CleanerExecutionDate", true, SettingType::Dword, "0", false},
        {"hidingmessages", "drivenamechange", true, SettingType::Dword, "0", false},
        {"HidingMessages", "TipOfTheDay", true, SettingType::Dword, "0", false},
        {"varcounters", "/srv/backup/%Y", true, SettingType::Dword, "0", false},
        {"forms", "frmMain.x", true, SettingType::Dword, "", false},
        {"RecentFiles", "4", true, SettingType::Text, "", false},
        {"RecentFiles", "5", false, SettingType::Text, "", false},
        {"", "QuickMode", false, SettingType::Text, "", false},
        {"Settings", "NoSuchValue", false, SettingType::Text, "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.subkey) + " / " + c.name);
        const SettingDef* d = FindSetting(QString::fromUtf8(c.subkey), QString::fromUtf8(c.name));
        // ASSERT ends the test on a mismatch, because the rest of the loop dereferences d.
        ASSERT_EQ(d != nullptr, c.known);
        if (!d)
            continue;
        EXPECT_EQ(d->type, c.type);
        EXPECT_EQ(d->defaultDisplay(), c.shownDefault);
        EXPECT_EQ(d->secret, c.secret);
    }
    // The exact entry wins over the family of its subkey.
    EXPECT_FALSE(FindSetting("hidingmessages", "drivenamechange")->isFamily());
    // "other" has no exact entry under hidingmessages, so only the subkey's family entry can
    // match.
    EXPECT_TRUE(FindSetting("hidingmessages", "other")->isFamily());
}

TEST(SettingsTable, PingAddressDefaultsToFiveHostNames)
{
    // The default is a comma-separated list with no blanks around the names, and each item must
    // contain a dot.
    const QStringList hosts = FindSetting("", "PingAddress")->defaultText().split(QLatin1Char(','));
    ASSERT_EQ(hosts.size(), 5);
    for (const QString& h : hosts) {
        EXPECT_TRUE(h.contains(QLatin1Char('.'))) << qPrintable(h);
        EXPECT_EQ(h, h.trimmed());
    }
}

TEST(SettingsTable, ReadersUseTheTableDefaultAndTheSettingsHive)
{
    TempHome home;
    // glngSettingsRoot is global state. It is saved so the test can switch back at the end and
    // show that the CurrentUser value is read again.
    const Hive saved = glngSettingsRoot;
    EXPECT_EQ(SettingDword("Settings", "Journaling"), 1);
    EXPECT_EQ(SettingDword("settings", "passiveftp"), -1);
    // Unknown names, and entries whose shown default is empty, read as 0.
    EXPECT_EQ(SettingDword("Settings", "Unknown"), 0);
    EXPECT_EQ(SettingDword("forms", "frmMain.x"), 0);
    EXPECT_EQ(SettingText("", "PingAddress"), QString::fromLatin1(kDefaultPingAddress));
    EXPECT_EQ(SettingText("Settings", "LogfilePath"), DataFolder() + "LOG");
    EXPECT_EQ(SettingText("", "ScrambleKeyText"), "Tq7#vR");
    EXPECT_EQ(SettingText("", "TextBoxValue.txtX"), "");

    WriteDword(Hive::CurrentUser, SettingsKeyPath("Settings"), "Journaling", 0);
    // The backslash prefix and the upper-case name reach the value just written under "Settings".
    EXPECT_EQ(SettingDword("\\Settings", "JOURNALING"), 0);
    // A DWORD stored as text is ignored.
    WriteText(Hive::CurrentUser, SettingsKeyPath("Settings"), "PassiveFTP", "0");
    // PassiveFTP holds the text "0", so the reader ignores it and returns the table default -1.
    EXPECT_EQ(SettingDword("Settings", "PassiveFTP"), -1);
    WriteText(Hive::CurrentUser, SettingsKeyPath(), "PingAddress", "example.org");
    EXPECT_EQ(SettingText("", "pingaddress"), "example.org");

    // In service mode the settings key lives in the machine hive.
    glngSettingsRoot = Hive::LocalMachine;
    // The machine hive has no value yet, so the table default 1 comes back, not the 0 written to
    // CurrentUser.
    EXPECT_EQ(SettingDword("Settings", "Journaling"), 1);
    WriteDword(Hive::LocalMachine, SettingsKeyPath("Settings"), "Journaling", 7);
    EXPECT_EQ(SettingDword("Settings", "Journaling"), 7);
    glngSettingsRoot = saved;
    // Back on CurrentUser the earlier 0 is read, so the two hives keep separate values.
    EXPECT_EQ(SettingDword("Settings", "Journaling"), 0);
}

TEST(SettingsTable, ScrambleParametersAreRecognised)
{
    // Scramble parameters match in any case only under the root subkey ("" or "/"), and only for
    // names the code recognises; "ScrambleMultiplierOther" is rejected.
    EXPECT_TRUE(IsScrambleParameter("", "scramblekeytext"));
    EXPECT_TRUE(IsScrambleParameter("/", "ScrambleMultiplierSMTPPW"));
    EXPECT_FALSE(IsScrambleParameter("Settings", "ScrambleKeyText"));
    EXPECT_FALSE(IsScrambleParameter("", "ScrambleMultiplierOther"));
}
