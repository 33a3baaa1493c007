#pragma once
// The values of the settings key: place, name, type and default, in one table.
// Readers that take their default from here read glngSettingsRoot +
// SettingsKeyPath(subkey). Subkeys and value names are compared without
// regard to case; subkey "" is the settings key itself, and a subkey may be
// written with or without a leading "\" or "/".

#include <QString>
#include <QStringList>
#include <climits>
#include <vector>

enum class SettingType { Dword, Text, Binary };

// How the value name of an entry is matched.
enum class NamePattern {
    Exact,   // name is the whole value name
    Prefix,  // value name = name + a variable part ("TextBoxValue." + control)
    Suffix,  // value name = a variable part + name (index + "cleanerexecutiondate")
    Any,     // every value name of the subkey (per source, per destination, per form)
};

struct SettingDef {
    const char* subkey = "";  // "" for the settings key itself
    const char* name = "";    // the value name; for a family, its fixed part
    SettingType type = SettingType::Dword;
    NamePattern pattern = NamePattern::Exact;
    long dwordDefault = 0;
    const char* textDefault = "";
    QString (*computedDefault)() = nullptr;  // a text default that depends on the folders
    bool hasDefault = true;  // false: the caller supplies the default
    bool secret = false;     // a scrambled password: never shown in clear
    long minValue = LONG_MIN;  // accepted range of a DWORD value
    long maxValue = LONG_MAX;
    const char* meaning = "";

    QString defaultText() const;  // text default, computed where it depends on the folders
    QString defaultDisplay() const;  // the default as "get" shows it ("" when none)
    bool matches(const QString& subkey, const QString& name) const;
    bool isFamily() const { return pattern != NamePattern::Exact; }
};

// Every entry, in the order of the settings key's layout.
const std::vector<SettingDef>& SettingsTable();

// The entry for a value, exact entries before families; null when the table
// does not know the value.
const SettingDef* FindSetting(const QString& subkey, const QString& name);

// Reads a value of the settings key in glngSettingsRoot with the table's
// default; 0 / "" for a value the table does not know or whose entry leaves
// the default to the caller. A DWORD stored as text reads as the default.
long SettingDword(const QString& subkey, const QString& name);
QString SettingText(const QString& subkey, const QString& name);

// Subkey in the form the table uses: no leading or trailing separators,
// levels joined by "\".
QString NormalizeSubkey(const QString& subkey);

// True for the values that the scrambling of stored passwords depends on
// (changing one makes the stored passwords unreadable unless they are
// scrambled again).
bool IsScrambleParameter(const QString& subkey, const QString& name);

// The default of PingAddress: five well-known web hosts.
inline constexpr const char* kDefaultPingAddress =
    "www.google.com,www.wikipedia.org,www.microsoft.com,www.amazon.com,www.cloudflare.com";
