/*
 * Implements --config. RunConfigCommand dispatches get, set, unset, list or set-password and
 * returns 0, 1 or 2. Values live under the settings key of glngSettingsRoot and are addressed by a
 * ValueRef parsed from "Name" or "Subkey/Name". When a value is known, the settings table from
 * FindSetting supplies its type, range, default and secrecy. Changes go through applyChange, which
 * writes, reads back to confirm, and, for values the scrambling depends on, scrambles the stored
 * passwords again or rolls the change back. Secret values are only shown as set or not set. The
 * stdin overload turns off terminal echo while a password is typed.
 */
#include "app/ConfigCommand.h"

#include "core/AppState.h"
#include "core/Folders.h"
#include "core/QvError.h"
#include "core/Registry.h"
#include "core/Scramble.h"
#include "core/SettingsTable.h"
#include "core/Translate.h"

#include <QFile>

#include <functional>
#include <optional>
#include <termios.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

// Exit codes: 0 done, 1 the store failed, 2 wrong call.
constexpr int kOk = 0;
constexpr int kFailed = 1;
constexpr int kWrongCall = 2;

// Both set-password and the re-scrambling in applyChange iterate this list, so a name added here
// takes part in both.
const char* const kPasswordNames[] = {"LOCAL", "SMTPPW", "FTPCRT"};

// A value of the settings key: subkey ("" for the key itself) and value name.
struct ValueRef {
    // An empty subkey addresses values of the settings key itself.
    QString subkey;
    QString name;
    QString key() const { return SettingsKeyPath(subkey); }
    // The user-facing form, the same one parseName accepts back.
    QString shown() const { return subkey.isEmpty() ? name : subkey + QLatin1Char('/') + name; }
};

int wrongCall(QTextStream& err, const QString& reason)
{
    err << "tessaryn --config: " << reason << Qt::endl;
    return kWrongCall;
}

// Same prefix as wrongCall; only the exit code differs.
int failed(QTextStream& err, const QString& reason)
{
    err << "tessaryn --config: " << reason << Qt::endl;
    return kFailed;
}

// "Name" or "Subkey/Name" (or "\"); the value name is everything after the
// first separator, so it may hold separators itself (per-source values).
bool parseName(const QString& arg, ValueRef* ref)
{
    // One leading separator is dropped, then the first '/' or '\' splits the text.
    // "Settings/QuickMode" gives subkey Settings and name QuickMode, while "/LanguageFile" gives
    // an empty subkey. "a/b/c" gives subkey a and name b/c. "Settings/", "\" or "" leave the name
    // empty and return false.
    QString s = arg;
    if (s.startsWith(QLatin1Char('/')) || s.startsWith(QLatin1Char('\\')))
        s.remove(0, 1);
    qsizetype at = -1;
    for (qsizetype i = 0; i < s.size(); ++i) {
        if (s.at(i) == QLatin1Char('/') || s.at(i) == QLatin1Char('\\')) {
            at = i;
            break;
        }
    }
    ref->subkey = at < 0 ? QString() : s.left(at);
    ref->name = at < 0 ? s : s.mid(at + 1);
    return !ref->name.isEmpty();
}

QString typeName(int type)
{
    // Unknown type numbers print as "type N" instead of failing.
    switch (type) {
    case REG_SZ:
        return QStringLiteral("REG_SZ");
    case REG_EXPAND_SZ:
        return QStringLiteral("REG_EXPAND_SZ");
    case REG_BINARY:
        return QStringLiteral("REG_BINARY");
    case REG_DWORD:
        return QStringLiteral("REG_DWORD");
    case REG_MULTI_SZ:
        return QStringLiteral("REG_MULTI_SZ");
    default:
        return QStringLiteral("type %1").arg(type);
    }
}

bool isText(int type)
{
    return type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ;
}

bool isSecret(const ValueRef& ref)
{
    // Values not in the settings table are never treated as secret.
    const SettingDef* def = FindSetting(ref.subkey, ref.name);
    return def && def->secret;
}

QString masked(bool set)
{
    return set ? QStringLiteral("(scrambled, set)") : QStringLiteral("(not set)");
}

bool hasContent(const RegValue& v)
{
    // A DWORD counts as content even when it is 0; text types need at least one character and
    // other types at least one byte.
    return isText(v.type) ? !v.text.isEmpty() : v.type == REG_DWORD || !v.data.isEmpty();
}

// A stored value as the readers see it; REG_MULTI_SZ one string per line.
QString plainValue(const RegValue& v)
{
    // REG_SZ and REG_EXPAND_SZ are cut at the first NUL. REG_MULTI_SZ loses its trailing empty
    // strings, so "a\0b\0\0" prints as two lines, a and b. Any other type prints as lower-case
    // hex.
    switch (v.type) {
    case REG_DWORD:
        return QString::number(v.dword);
    case REG_SZ:
    case REG_EXPAND_SZ:
        return v.text.section(QChar(0), 0, 0);
    case REG_MULTI_SZ: {
        QStringList parts = v.text.split(QChar(0));
        while (!parts.isEmpty() && parts.last().isEmpty())
            parts.removeLast();
        return parts.join(QLatin1Char('\n'));
    }
    default:
        return QString::fromLatin1(v.data.toHex());
    }
}

// One line of "list": control characters written as escapes.
QString listValue(const RegValue& v)
{
    // Text values are escaped so that each value stays on a single tab-separated line of the
    // listing.
    if (v.type == REG_DWORD || !isText(v.type))
        return plainValue(v);
    QString out;
    for (QChar c : v.text) {
        switch (c.unicode()) {
        case 0:
            out += QStringLiteral("\\0");
            break;
        case '\n':
            out += QStringLiteral("\\n");
            break;
        case '\r':
            out += QStringLiteral("\\r");
            break;
        case '\t':
            out += QStringLiteral("\\t");
            break;
        default:
            out += c;
        }
    }
    return out;
}

// Decimal (with sign) or "0x" hex, within 32 bits; 4294967295 is stored as -1.
bool parseDword(const QString& text, long* value)
{
    // Accepts -2147483648 up to 4294967295, then keeps the low 32 bits as a signed number.
    // "0xFFFFFFFF" is stored as -1, "3000000000" as -1294967296, and "-1" as -1. A minus sign
    // before "0x" fails the decimal parse.
    const QString t = text.trimmed();
    bool ok = false;
    qlonglong v = 0;
    if (t.startsWith(QLatin1String("0x"), Qt::CaseInsensitive))
        v = t.mid(2).toLongLong(&ok, 16);
    else
        v = t.toLongLong(&ok, 10);
    if (!ok || v < -2147483648LL || v > 4294967295LL)
        return false;
    *value = long(qint32(quint32(v)));
    return true;
}

bool parseHex(const QString& text, QByteArray* bytes)
{
    // Odd lengths and any non-hex character are rejected; an empty text is accepted as zero bytes.
    if (text.size() % 2 != 0)
        return false;
    for (QChar c : text)
        if (!((c >= QLatin1Char('0') && c <= QLatin1Char('9')) || (c >= QLatin1Char('a') && c <= QLatin1Char('f'))
              || (c >= QLatin1Char('A') && c <= QLatin1Char('F'))))
            return false;
    *bytes = QByteArray::fromHex(text.toLatin1());
    return true;
}

QString passwordName(const QString& arg)
{
    // Matched without case; the canonical upper-case name is returned, or an empty string when
    // none matches.
    for (const char* n : kPasswordNames)
        if (arg.compare(QLatin1String(n), Qt::CaseInsensitive) == 0)
            return QString::fromLatin1(n);
    return {};
}

bool storePassword(const QString& name, const QString& password)
{
    // Success needs both no QvError from the store and a read-back equal to the password.
    try {
        StoreScrambledPassword(name, password);
    } catch (const QvError&) {
        return false;
    }
    return ReadScrambledPassword(name) == password;
}

void restoreValue(const ValueRef& ref, bool had, const RegValue& old)
{
    // Puts the old value back, or deletes the value when none existed before the change.
    if (had)
        WriteValue(glngSettingsRoot, ref.key(), old);
    else
        DeleteValue(glngSettingsRoot, ref.key(), ref.name);
}

// Applies a change of one value and checks that the store took it. The
// scrambling depends on some values: the stored passwords are scrambled again
// with the new value, or the change is undone when that fails.
int applyChange(const ValueRef& ref, const std::function<void()>& change, const std::function<bool()>& took,
                QTextStream& out, QTextStream& err)
{
    // The old value and every non-empty password are read before the change, while they still
    // unscramble with the current parameter. Once the change is written they could not be read
    // correctly.
    const bool scramble = IsScrambleParameter(ref.subkey, ref.name);
    RegValue old;
    bool hadOld = false;
    std::vector<std::pair<QString, QString>> passwords;
    if (scramble) {
        hadOld = ReadValue(glngSettingsRoot, ref.key(), ref.name, &old);
        for (const char* n : kPasswordNames) {
            const QString clear = ReadScrambledPassword(QString::fromLatin1(n));
            if (!clear.isEmpty())
                passwords.emplace_back(QString::fromLatin1(n), clear);
        }
    }
    change();
    // When the read-back disagrees, the call returns 1 at once and the saved passwords are not
    // stored again.
    if (!took())
        return failed(err, QStringLiteral("the settings store %1 did not take the change of %2")
                               .arg(RegistryFile(glngSettingsRoot), ref.shown()));
    if (passwords.empty())
        return kOk;
    bool ok = true;
    QStringList names;
    for (const auto& [name, clear] : passwords) {
        // storePassword comes first in the expression so every password is attempted even after an
        // earlier one has failed.
        ok = storePassword(name, clear) && ok;
        names << name;
    }
    if (ok) {
        out << "stored passwords scrambled again: " << names.join(QStringLiteral(", ")) << Qt::endl;
        return kOk;
    }
    // Rollback order matters: the parameter is restored first, so the passwords are stored again
    // under the scrambling they had before.
    restoreValue(ref, hadOld, old);
    for (const auto& [name, clear] : passwords)
        storePassword(name, clear);
    return failed(err, QStringLiteral("%1 left unchanged: the stored passwords could not be scrambled with the "
                                      "new value")
                           .arg(ref.shown()));
}

int cmdGet(const QStringList& args, QTextStream& out, QTextStream& err)
{
    ValueRef ref;
    if (args.size() != 1 || !parseName(args.at(0), &ref))
        return wrongCall(err, QStringLiteral("get needs one NAME"));
    const SettingDef* def = FindSetting(ref.subkey, ref.name);
    RegValue v;
    const bool stored = ReadValue(glngSettingsRoot, ref.key(), ref.name, &v);
    // Secrets print only "(scrambled, set)" or "(not set)", never their value.
    if (def && def->secret) {
        out << masked(stored && hasContent(v)) << Qt::endl;
        return kOk;
    }
    if (!def) {
        if (!stored)
            return wrongCall(err, QStringLiteral("unknown value %1: not in the settings table and not set")
                                      .arg(ref.shown()));
        out << plainValue(v) << Qt::endl;
        return kOk;
    }
    // A stored value is used only if its type matches the table's type. Otherwise the default
    // prints, or "(not set)", and a note on err names the ignored type.
    bool usable = false;
    switch (def->type) {
    case SettingType::Dword:
        usable = stored && v.type == REG_DWORD;
        break;
    case SettingType::Text:
        usable = stored && isText(v.type);
        break;
    case SettingType::Binary:
        usable = stored && v.type == REG_BINARY;
        break;
    }
    if (usable)
        out << plainValue(v) << Qt::endl;
    else if (def->hasDefault)
        out << def->defaultDisplay() << Qt::endl;
    else
        out << "(not set)" << Qt::endl;
    if (stored && !usable)
        err << "tessaryn --config: note: " << ref.shown() << " is stored as " << typeName(v.type)
            << " and is ignored" << Qt::endl;
    return kOk;
}

int cmdSet(const QStringList& args, QTextStream& out, QTextStream& err)
{
    QStringList words;
    QString typeArg;
    bool optionsEnded = false;
    // Options may appear anywhere until "--". After it every word is data, so a VALUE such as
    // "--type" can still be set.
    for (qsizetype i = 0; i < args.size(); ++i) {
        const QString& a = args.at(i);
        if (!optionsEnded && a == QLatin1String("--")) {
            optionsEnded = true;
        } else if (!optionsEnded && a == QLatin1String("--type")) {
            if (i + 1 >= args.size())
                return wrongCall(err, QStringLiteral("--type needs dword, sz or binary"));
            typeArg = args.at(++i);
        } else if (!optionsEnded && a.startsWith(QLatin1String("--type="))) {
            typeArg = a.mid(7);
        } else {
            words << a;
        }
    }
    ValueRef ref;
    // Exactly NAME and VALUE must remain once the options are removed.
    if (words.size() != 2 || !parseName(words.at(0), &ref))
        return wrongCall(err, QStringLiteral("set needs NAME and VALUE"));
    const QString& text = words.at(1);
    const SettingDef* def = FindSetting(ref.subkey, ref.name);
    if (def && def->secret)
        return wrongCall(err, QStringLiteral("%1 is a password: use set-password %2").arg(ref.shown(), ref.name));

    std::optional<SettingType> type;
    if (!typeArg.isEmpty()) {
        const QString t = typeArg.toLower();
        if (t == QLatin1String("dword"))
            type = SettingType::Dword;
        else if (t == QLatin1String("sz"))
            type = SettingType::Text;
        else if (t == QLatin1String("binary"))
            type = SettingType::Binary;
        else
            return wrongCall(err, QStringLiteral("unknown --type %1: use dword, sz or binary").arg(typeArg));
    }
    // For a known value, --type must agree with the table, and the table's type is used either
    // way.
    if (def) {
        if (type && *type != def->type)
            return wrongCall(err, QStringLiteral("%1 is a %2 value")
                                      .arg(ref.shown(), def->type == SettingType::Dword ? QStringLiteral("DWORD") : QStringLiteral("text")));
        type = def->type;
    } else if (!type) {
        return wrongCall(err,
                         QStringLiteral("unknown value %1: give --type dword, sz or binary").arg(ref.shown()));
    }

    RegValue v;
    v.name = ref.name;
    switch (*type) {
    case SettingType::Dword: {
        long number = 0;
        if (!parseDword(text, &number))
            return wrongCall(err, QStringLiteral("%1 needs a whole number, not \"%2\"").arg(ref.shown(), text));
        // The range is checked only for values in the table, after the 32-bit conversion.
        if (def && (number < def->minValue || number > def->maxValue))
            return wrongCall(err, QStringLiteral("%1 must lie between %2 and %3")
                                      .arg(ref.shown())
                                      .arg(def->minValue)
                                      .arg(def->maxValue));
        v.type = REG_DWORD;
        v.dword = qint32(number);
        break;
    }
    case SettingType::Text:
        // Only the top-level LanguageFile, matched without case, is validated; a non-empty answer
        // from LanguageFileProblem is the reason for refusing.
        if (ref.subkey.isEmpty() && ref.name.compare(QLatin1String("LanguageFile"), Qt::CaseInsensitive) == 0) {
            const QString why = LanguageFileProblem(text);
            if (!why.isEmpty())
                return wrongCall(err, why);
        }
        // Text is always written as REG_SZ, whatever type the value had before.
        v.type = REG_SZ;
        v.text = text;
        break;
    case SettingType::Binary:
        if (!parseHex(text, &v.data))
            return wrongCall(err, QStringLiteral("a binary VALUE is written as hex digits, two per byte"));
        v.type = REG_BINARY;
        break;
    }
    return applyChange(
        ref, [&] { WriteValue(glngSettingsRoot, ref.key(), v); },
        [&] {
            RegValue back;
            // The read-back must match the type and every field, so a store that changed the value
            // in any way counts as not taken.
            return ReadValue(glngSettingsRoot, ref.key(), ref.name, &back) && back.type == v.type
                   && back.dword == v.dword && back.text == v.text && back.data == v.data;
        },
        out, err);
}

int cmdUnset(const QStringList& args, QTextStream& out, QTextStream& err)
{
    ValueRef ref;
    if (args.size() != 1 || !parseName(args.at(0), &ref))
        return wrongCall(err, QStringLiteral("unset needs one NAME"));
    return applyChange(
        ref, [&] { DeleteValue(glngSettingsRoot, ref.key(), ref.name); },
        [&] { return !ReadValue(glngSettingsRoot, ref.key(), ref.name, nullptr); }, out, err);
}

// Depth-first: a key's values come before its subkeys, each line reads name, type and value
// separated by tabs, and subkey paths are joined with '/'.
void listKey(const QString& subkey, QTextStream& out)
{
    for (const RegValue& v : EnumValues(glngSettingsRoot, SettingsKeyPath(subkey))) {
        const ValueRef ref{subkey, v.name};
        const QString shown = isSecret(ref) ? masked(hasContent(v)) : listValue(v);
        out << ref.shown() << '\t' << typeName(v.type) << '\t' << shown << '\n';
    }
    for (const QString& sub : EnumSubkeys(glngSettingsRoot, SettingsKeyPath(subkey)))
        listKey(subkey.isEmpty() ? sub : subkey + QLatin1Char('/') + sub, out);
}

int cmdList(const QStringList& args, QTextStream& out, QTextStream& err)
{
    if (args.size() > 1)
        return wrongCall(err, QStringLiteral("list takes at most one SUBKEY"));
    // The subkey is normalised, then any backslashes become '/' to match the form listKey builds.
    QString subkey = args.isEmpty() ? QString() : NormalizeSubkey(args.at(0));
    subkey.replace(QLatin1Char('\\'), QLatin1Char('/'));
    listKey(subkey, out);
    out.flush();
    return kOk;
}

int cmdSetPassword(const QStringList& args, QTextStream& in, QTextStream& err)
{
    const QString name = args.size() == 1 ? passwordName(args.at(0)) : QString();
    if (name.isEmpty())
        return wrongCall(err, QStringLiteral("set-password needs LOCAL, SMTPPW or FTPCRT"));
    if (in.atEnd())
        return wrongCall(err, QStringLiteral("no password on standard input"));
    // Only the first line is used; a trailing carriage return from CRLF input is removed.
    QString password = in.readLine();
    if (password.endsWith(QLatin1Char('\r')))
        password.chop(1);
    // An empty line is as likely a mistake as a wish; removing the password
    // takes its own command.
    if (password.isEmpty())
        return wrongCall(err,
                         QStringLiteral("empty password: nothing changed (unset Settings/%1 removes it)").arg(name));
    const ValueRef ref{QStringLiteral("Settings"), name};
    RegValue old;
    // The raw scrambled value of Settings/NAME is kept so a failed store can be rolled back to it.
    const bool hadOld = ReadValue(glngSettingsRoot, ref.key(), name, &old);
    if (storePassword(name, password))
        return kOk;
    restoreValue(ref, hadOld, old);
    return failed(err, QStringLiteral("the password could not be stored in %1; the stored one is unchanged")
                           .arg(RegistryFile(glngSettingsRoot)));
}

// Turns off the echo of a terminal for its lifetime.
class NoEcho {
public:
    NoEcho()
    {
        // Only a terminal on standard input is changed, and the destructor restores it only when
        // disabling echo succeeded.
        if (::isatty(STDIN_FILENO) && ::tcgetattr(STDIN_FILENO, &saved_) == 0) {
            termios quiet = saved_;
            quiet.c_lflag &= ~tcflag_t(ECHO);
            active_ = ::tcsetattr(STDIN_FILENO, TCSANOW, &quiet) == 0;
        }
    }
    ~NoEcho()
    {
        if (active_)
            ::tcsetattr(STDIN_FILENO, TCSANOW, &saved_);
    }
    NoEcho(const NoEcho&) = delete;
    NoEcho& operator=(const NoEcho&) = delete;
    bool active() const { return active_; }

private:
    termios saved_ {};
    bool active_ = false;
};

}  // namespace

int RunConfigCommand(const QStringList& args, QTextStream& in, QTextStream& out, QTextStream& err)
{
    if (args.isEmpty())
        return wrongCall(err, QStringLiteral("missing command: get, set, unset, list or set-password"));
    // The command word is matched without case; the rest goes to the command unchanged.
    const QString command = args.at(0).toLower();
    const QStringList rest = args.mid(1);
    int rc = kWrongCall;
    if (command == QLatin1String("get"))
        rc = cmdGet(rest, out, err);
    else if (command == QLatin1String("set"))
        rc = cmdSet(rest, out, err);
    else if (command == QLatin1String("unset"))
        rc = cmdUnset(rest, out, err);
    else if (command == QLatin1String("list"))
        rc = cmdList(rest, out, err);
    else if (command == QLatin1String("set-password"))
        rc = cmdSetPassword(rest, in, err);
    else
        rc = wrongCall(err, QStringLiteral("unknown command %1: use get, set, unset, list or set-password")
                                .arg(args.at(0)));
    // Both streams are flushed before returning, so output appears even when the caller exits at
    // once.
    out.flush();
    err.flush();
    return rc;
}

int RunConfigCommand(const QStringList& args, QTextStream& out, QTextStream& err)
{
    QTextStream in(stdin, QIODevice::ReadOnly);
    // Echo handling and the prompt apply only to exactly "set-password NAME" with a known NAME.
    // Every other call, including a malformed set-password, goes straight through with its error
    // shown normally.
    const bool asksPassword = args.size() == 2 && args.at(0).compare(QLatin1String("set-password"),
                                                                      Qt::CaseInsensitive) == 0
                              && !passwordName(args.at(1)).isEmpty();
    if (!asksPassword)
        return RunConfigCommand(args, in, out, err);
    NoEcho noEcho;
    if (noEcho.active())
        err << "Password for " << passwordName(args.at(1)) << ": " << Qt::flush;
    const int rc = RunConfigCommand(args, in, out, err);
    // The Enter key was not echoed, so a newline ends the prompt line on the terminal.
    if (noEcho.active())
        err << Qt::endl;
    return rc;
}
