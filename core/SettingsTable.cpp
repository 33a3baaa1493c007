/*
 * Builds the single static table of the settings key's values and answers lookups against it.
 * Small builder functions fill in the fields for each kind of entry (DWORD, ranged DWORD, text,
 * text with a computed default, scrambled password, family of names). FindSetting scans the table
 * twice, exact entries first, so a named entry wins over a family that covers the same subkey.
 * SettingDword and SettingText take the default from the entry they find and read glngSettingsRoot
 * at SettingsKeyPath(subkey). Each match normalizes the subkey and compares names in lower case.
 */
#include "core/SettingsTable.h"

#include "core/AppState.h"
#include "core/Folders.h"
#include "core/Registry.h"

namespace {

SettingDef dword(const char* subkey, const char* name, long def, const char* meaning)
{
    SettingDef d;
    d.subkey = subkey;
    d.name = name;
    d.type = SettingType::Dword;
    d.dwordDefault = def;
    d.meaning = meaning;
    return d;
}

// A DWORD entry whose accepted range is narrowed from the LONG_MIN … LONG_MAX of the struct.
SettingDef ranged(const char* subkey, const char* name, long def, long min, long max, const char* meaning)
{
    SettingDef d = dword(subkey, name, def, meaning);
    d.minValue = min;
    d.maxValue = max;
    return d;
}

SettingDef text(const char* subkey, const char* name, const char* def, const char* meaning)
{
    SettingDef d;
    d.subkey = subkey;
    d.name = name;
    d.type = SettingType::Text;
    d.textDefault = def;
    d.meaning = meaning;
    return d;
}

// Built with an empty fixed default; defaultText prefers computedDefault, so the folder is worked
// out each time it is asked for.
SettingDef computedText(const char* subkey, const char* name, QString (*def)(), const char* meaning)
{
    SettingDef d = text(subkey, name, "", meaning);
    d.computedDefault = def;
    return d;
}

// Stored passwords always sit in subkey "Settings" as Binary values marked secret; SettingDword
// and SettingText give them 0 and "" because of their type.
SettingDef password(const char* name, const char* meaning)
{
    SettingDef d;
    d.subkey = "Settings";
    d.name = name;
    d.type = SettingType::Binary;
    d.secret = true;
    d.meaning = meaning;
    return d;
}

// Turns an entry into a family; hasDefault false leaves the default to the caller, so the table
// readers then return 0 or "".
SettingDef family(SettingDef d, NamePattern pattern, bool hasDefault = true)
{
    d.pattern = pattern;
    d.hasDefault = hasDefault;
    return d;
}

// Computed each time from DataFolder(), so the default follows the data folder.
QString defaultTaskFolder()
{
    return DataFolder() + QStringLiteral("Backup");
}

QString defaultLogFolder()
{
    return DataFolder() + QStringLiteral("LOG");
}

// Rebuilt only through SettingsTable, which keeps one copy; S is the subkey shared by the block of
// options near the end.
std::vector<SettingDef> buildTable()
{
    const char* S = "Settings";
    return {
        text("", "LanguageFile", "", "language file in use"),
        dword("", "NoSilentBackup", 0,
              "1 = the user ended the background instance; asked about at the next interactive start"),
        dword("", "BackgroundMode", 0,
              "1 = a run that lowers its priority uses the background processing mode instead of the idle "
              "priority"),
        text("", "PingAddress", kDefaultPingAddress, "hosts tried to test the internet connection"),
        family(text("", "TextBoxValue.", "", "last text of a remembered text box (per control)"),
               NamePattern::Prefix, false),
        family(dword("", "cleanerexecutiondate", 0, "last run of a clean-up job (index + name)"),
               NamePattern::Suffix),
        text("", "ScrambleKeyText", "Tq7#vR", "text part of the internal password of the password scrambling"),
        dword("", "ScrambleKeyFactor1", 7919, "first factor of the number part of the internal password"),
        dword("", "ScrambleKeyFactor2", 104729, "second factor of the number part of the internal password"),
        ranged("", "ScrambleMultiplierLOCAL", 3121, 1, 32767, "scrambling multiplier of the FTP password"),
        ranged("", "ScrambleMultiplierSMTPPW", 2711, 1, 32767, "scrambling multiplier of the mail password"),
        ranged("", "ScrambleMultiplierFTPCRT", 1987, 1, 32767,
               "scrambling multiplier of the file encryption password"),

        text("app", "lastfile", "", "task file open at the last exit"),
        text("app", "lastpath", "", "destination of the element saved last"),
        text("app", "LastScript", "", "last user script chosen"),

        computedText("last", "savepath", &defaultTaskFolder, "folder of the last saved or opened task file"),

        text("RecentFiles", "1", "", "most recently used task file"),
        text("RecentFiles", "2", "", "second most recently used task file"),
        text("RecentFiles", "3", "", "third most recently used task file"),
        text("RecentFiles", "4", "", "fourth most recently used task file"),

        dword("hidingmessages", "drivenamechange", 0, "do not ask again about changed drive names"),
        family(dword("hidingmessages", "", 0, "non-zero = the tip or message of that name is not shown again"),
               NamePattern::Any),
        family(dword("filecounter", "", 0, "file count of a source from the last run"), NamePattern::Any),
        family(dword("varcounters", "", 0, "running number of a variable destination folder"), NamePattern::Any),
        family(dword("monthcounters", "", 0, "month of the last generation change of a destination"),
               NamePattern::Any),
        family(dword("forms", "", 0, "window placement: form name + .maximized, .x, .y, .w, .h"),
               NamePattern::Any, false),

        dword(S, "QuickMode", 0, "decide changes by the archive attribute"),
        dword(S, "Ohne Unterbruch", 1, "show error messages only at the end of the run"),
        dword(S, "BackupOpenFiles", 1, "also back up files in use"),
        text(S, "FTVersioning", "", "file types always versioned"),
        dword(S, "FTVersioningOn", 0, "FTVersioning is in force"),
        dword(S, "Journaling", 1, "write a protocol for each backup run"),
        computedText(S, "LogfilePath", &defaultLogFolder, "folder of the protocols"),
        dword(S, "LogDeleteFiles", 1, "reduce old protocols"),
        ranged(S, "LogDeleteDays", 1, 0, 12, "age choice for reducing protocols (list position: 10, 20 ... 365 days)"),
        dword(S, "LoggingEachFile", 0, "write one protocol line per file"),
        dword(S, "LogFileEmail", 0, "send the protocol by email"),
        dword(S, "LogFileEmailAlways", 1, "send also when the run had no errors"),
        dword(S, "LogFilePrint", 0, "print the protocol"),
        dword(S, "LogFilePrintAlways", 1, "print also when the run had no errors"),
        text(S, "LogFileEmailTo", "", "recipient of the protocol mail"),
        text(S, "LogFileEmailFrom", "", "sender of the protocol mail"),
        text(S, "SMTP", "", "mail server"),
        text(S, "SMTPUser", "", "mail server user"),
        password("SMTPPW", "scrambled mail password"),
        dword(S, "SMTPAuth", 0, "mail server needs authentication"),
        dword(S, "SMTPSSL", 0, "mail server uses TLS"),
        ranged(S, "MailEncoding", 27, 0, 27, "index of the mail character set"),
        dword(S, "ShowMsgWindowOnlyAtWorseMessages", 0, "open the message centre only for warnings and errors"),
        dword(S, "EjectDriveCD", 1, "eject the disc after the run"),
        dword(S, "EjectDriveTape", 1, "eject the tape after the run"),
        dword(S, "TapeHWCompression", 0, "tape hardware compression"),
        text(S, "ExcludedFiles", "", "patterns excluded from every backup, separated by |"),
        text(S, "DontSayFailuresAbout", "", "patterns whose failures are not reported, separated by |"),
        text(S, "IPNr", "", "FTP account: host"),
        text(S, "FTPSCertificate", "", "FTP account: SHA-256 fingerprint of a trusted server certificate"),
        text(S, "UN", "", "FTP account: user"),
        text(S, "REMOTEDIRECTORY", "", "FTP account: remote folder"),
        password("LOCAL", "scrambled FTP password"),
        dword(S, "PassiveFTP", -1, "passive FTP"),
        dword(S, "FTPSAuth", 0, "FTP over TLS: 0 off, 8 on"),
        dword(S, "EncryptFilesToFTP", -1, "encrypt files sent to FTP"),
        password("FTPCRT", "scrambled encryption password of the per-file encryption"),
        dword(S, "Width", 9915, "main window width in twips"),
        dword(S, "Height", 8550, "main window height in twips"),
        dword(S, "WindowState", 0, "main window state"),
        text(S, "SupportUrl", "", "address of the support page (none: the command is hidden)"),
        text(S, "HomepageUrl", "", "address of the home page (none: the command is hidden)"),
        text(S, "UpdateUrl", "", "address of the update page (none: the command is hidden)"),
        text(S, "AccountUrl", "", "address of the page where a hosted backup account is opened (none: the FTP account wizard offers only an own server)"),
    };
}

// Both sides go to lower case, and b is read as UTF-8.
bool sameText(const QString& a, const char* b)
{
    return a.toLower() == QString::fromUtf8(b).toLower();
}

}  // namespace

// Backslashes and slashes count alike and empty levels are dropped: "/app//last/" becomes
// "app\last", and "\" becomes "".
QString NormalizeSubkey(const QString& subkey)
{
    QString k = subkey;
    k.replace(QLatin1Char('/'), QLatin1Char('\\'));
    return k.split(QLatin1Char('\\'), Qt::SkipEmptyParts).join(QLatin1Char('\\'));
}

QString SettingDef::defaultText() const
{
    if (computedDefault)
        return computedDefault();
    return QString::fromUtf8(textDefault);
}

QString SettingDef::defaultDisplay() const
{
    // A family without a default shows "", the same as a password, whose Binary type has no
    // default to show.
    if (!hasDefault)
        return {};
    switch (type) {
    case SettingType::Dword:
        return QString::number(dwordDefault);
    case SettingType::Text:
        return defaultText();
    case SettingType::Binary:
        return {};
    }
    return {};
}

// The subkey must match exactly (after normalizing); only the value name follows the pattern.
bool SettingDef::matches(const QString& subkeyIn, const QString& nameIn) const
{
    if (!sameText(NormalizeSubkey(subkeyIn), subkey))
        return false;
    const QString n = nameIn.toLower();
    const QString fixed = QString::fromUtf8(name).toLower();
    switch (pattern) {
    case NamePattern::Exact:
        return n == fixed;
    case NamePattern::Prefix:
        // Strictly longer, so "TextBoxValue." alone matches no Prefix entry, while
        // "TextBoxValue.txtName" does.
        return n.size() > fixed.size() && n.startsWith(fixed);
    case NamePattern::Suffix:
        // E.g. "3cleanerexecutiondate" matches, and "cleanerexecutiondate" alone does not.
        return n.size() > fixed.size() && n.endsWith(fixed);
    case NamePattern::Any:
        // The empty fixed name of these families is not compared: every value in the subkey
        // matches.
        return true;
    }
    return false;
}

const std::vector<SettingDef>& SettingsTable()
{
    // Built once on first use (a function-local static), so pointers that FindSetting returns stay
    // valid for the rest of the program.
    static const std::vector<SettingDef> table = buildTable();
    return table;
}

const SettingDef* FindSetting(const QString& subkey, const QString& name)
{
    const auto& table = SettingsTable();
    // Exact entries first: "drivenamechange" under hidingmessages finds its own entry, not the
    // family that covers the same subkey.
    for (const SettingDef& d : table)
        if (!d.isFamily() && d.matches(subkey, name))
            return &d;
    for (const SettingDef& d : table)
        if (d.isFamily() && d.matches(subkey, name))
            return &d;
    return nullptr;
}

long SettingDword(const QString& subkey, const QString& name)
{
    const SettingDef* d = FindSetting(subkey, name);
    // Without a DWORD entry that has a default, 0 is passed to ReadDword, e.g. for a text setting
    // or for a forms value.
    const long def = (d && d->type == SettingType::Dword && d->hasDefault) ? d->dwordDefault : 0;
    return ReadDword(glngSettingsRoot, SettingsKeyPath(subkey), name, def);
}

QString SettingText(const QString& subkey, const QString& name)
{
    const SettingDef* d = FindSetting(subkey, name);
    // Same rule for text: a family without a default, such as TextBoxValue., reads with "".
    const QString def = (d && d->type == SettingType::Text && d->hasDefault) ? d->defaultText() : QString();
    return ReadText(glngSettingsRoot, SettingsKeyPath(subkey), name, def);
}

bool IsScrambleParameter(const QString& subkey, const QString& name)
{
    static const char* const names[] = {"ScrambleKeyText",          "ScrambleKeyFactor1",
                                        "ScrambleKeyFactor2",       "ScrambleMultiplierLOCAL",
                                        "ScrambleMultiplierSMTPPW", "ScrambleMultiplierFTPCRT"};
    // Only top-level values count; a scramble name in any subkey gives false.
    if (!NormalizeSubkey(subkey).isEmpty())
        return false;
    for (const char* n : names)
        if (sameText(name, n))
            return true;
    return false;
}
