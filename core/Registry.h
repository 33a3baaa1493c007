#pragma once
// The settings store: an emulation of the Windows registry on SQLite, one
// database file per hive. Keys and value names are compared without regard to
// case; every value keeps its type; each call opens the hive, does one
// operation in one transaction and closes it again, so several processes can
// share a hive. A read that fails returns the default. A change that fails
// (the hive cannot be created or written) has no effect, is named on standard
// error with SQLite's reason, and a write returns false. Reading a missing hive creates nothing; a hive file is
// created readable by its owner only (stored passwords live there). A hive
// file that turns out damaged is kept under the name
// "<file>.damaged-<time>-<pid>", reported on standard error, and a new one is
// started.
//
// Key paths are texts with "\" between the levels ("Software\Quorvane
// Software\Quorvane Tessaryn\Settings"); "/" is accepted as well, and leading,
// trailing and doubled separators are ignored.

#include "core/AppState.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <vector>

enum RegType : int {
    REG_NONE = 0,
    REG_SZ = 1,
    REG_EXPAND_SZ = 2,
    REG_BINARY = 3,
    REG_DWORD = 4,
    REG_MULTI_SZ = 7,
};

inline constexpr const char* kSettingsKey = "Software\\Quorvane Software\\Quorvane Tessaryn";
inline constexpr const char* kMachineKey = "Software\\Quorvane Software\\Tessaryn";

// One stored value. Texts (REG_SZ, REG_EXPAND_SZ, REG_MULTI_SZ) are held as
// UTF-16 in `text`; REG_DWORD in `dword`; REG_BINARY and unknown types in `data`.
struct RegValue {
    QString name;
    int type = REG_NONE;
    QString text;
    qint32 dword = 0;
    QByteArray data;
};

long ReadDword(Hive hive, const QString& key, const QString& name, long defaultValue = 0);
// REG_SZ / REG_EXPAND_SZ: up to the first zero character, not expanded.
// REG_MULTI_SZ: the whole data with its zero characters. Else the default.
QString ReadText(Hive hive, const QString& key, const QString& name, const QString& defaultValue = {});
QByteArray ReadBinary(Hive hive, const QString& key, const QString& name, const QByteArray& defaultValue = {});
bool ReadValue(Hive hive, const QString& key, const QString& name, RegValue* out);

// True when the value is stored.
bool WriteText(Hive hive, const QString& key, const QString& name, const QString& value);
bool WriteDword(Hive hive, const QString& key, const QString& name, long value);
bool WriteBinary(Hive hive, const QString& key, const QString& name, const QByteArray& value);
// Any type, as given (REG_EXPAND_SZ and REG_MULTI_SZ texts, tests).
bool WriteValue(Hive hive, const QString& key, const RegValue& value);

void DeleteValue(Hive hive, const QString& key, const QString& name);
void DeleteKey(Hive hive, const QString& key);  // only a key without subkeys
bool KeyExists(Hive hive, const QString& key);
bool CreateKey(Hive hive, const QString& key);  // true when the key exists now
QStringList EnumSubkeys(Hive hive, const QString& key);
QStringList EnumValueNames(Hive hive, const QString& key);
std::vector<RegValue> EnumValues(Hive hive, const QString& key);
// Copies REG_SZ and REG_EXPAND_SZ as REG_SZ, REG_BINARY and REG_DWORD as they
// are; subkeys are not copied.
void CopyValues(Hive sourceHive, const QString& sourceKey, Hive targetHive, const QString& targetKey);

// The settings key (in glngSettingsRoot) joined with a subkey: SettingsKeyPath("Settings").
QString SettingsKeyPath(const QString& subkey = {});
