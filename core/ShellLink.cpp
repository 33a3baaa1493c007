/*
 * Saves a cShellLink's properties as a freedesktop desktop entry, loads them back, and maps
 * ShellFolder ids to folders. SaveLink writes key=value lines under one group and passes each
 * value through escapeValue. Its Exec value is built from Arguments: SplitCommandLine splits it by
 * Windows command-line rules, then DesktopExecLine requotes it by Exec rules. LoadLink runs the
 * same path backwards: unescapeValue on each value, ParseDesktopExecLine on Exec, then
 * JoinCommandLine on every argument after the program. Failures are thrown as QvError, with the
 * method's name as the source.
 */
#include "core/ShellLink.h"

#include "core/Folders.h"
#include "core/PathHelpers.h"
#include "core/QvError.h"
#include "core/Translate.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>

#include <map>

namespace {
// The only group SaveLink writes. LoadLink takes keys only from lines under this exact header, and
// a header counts only when its trimmed text matches exactly.
const char* const kGroup = "[Desktop Entry]";

// These are the argument separators of ParseDesktopExecLine. A carriage return is not one and
// stays inside an argument.
bool isBlank(QChar c)
{
    return c == QLatin1Char(' ') || c == QLatin1Char('\t') || c == QLatin1Char('\n');
}

// Characters that force quoting of an Exec argument.
bool isReserved(QChar c)
{
    // "%" is not in this set because quoteExecArgument doubles it instead, so "50%" is written
    // unquoted as 50%%.
    static const QString reserved = QStringLiteral(" \t\n\"'\\><~|&;$*?#()`");
    return reserved.contains(c);
}

// Value escapes of a desktop entry string.
QString escapeValue(const QString& value)
{
    // Only a space at index 0 becomes "\s". LoadLink strips blanks after "=" before unescaping, so
    // without the escape a leading space would be lost. A leading tab survives as "\t". Example: "
    // a\b" gives "\sa\\b".
    QString out;
    out.reserve(value.size() + 8);
    for (qsizetype i = 0; i < value.size(); ++i) {
        const QChar c = value[i];
        if (c == QLatin1Char('\\'))
            out += QLatin1String("\\\\");
        else if (c == QLatin1Char('\n'))
            out += QLatin1String("\\n");
        else if (c == QLatin1Char('\t'))
            out += QLatin1String("\\t");
        else if (c == QLatin1Char('\r'))
            out += QLatin1String("\\r");
        else if (c == QLatin1Char(' ') && i == 0)
            out += QLatin1String("\\s");
        else
            out += c;
    }
    return out;
}

QString unescapeValue(const QString& value)
{
    QString out;
    out.reserve(value.size());
    for (qsizetype i = 0; i < value.size(); ++i) {
        const QChar c = value[i];
        // A backslash as the last character has nothing to escape and is copied unchanged instead
        // of reading past the end.
        if (c != QLatin1Char('\\') || i + 1 == value.size()) {
            out += c;
            continue;
        }
        const QChar e = value[++i];
        switch (e.unicode()) {
        case 's': out += QLatin1Char(' '); break;
        case 'n': out += QLatin1Char('\n'); break;
        case 't': out += QLatin1Char('\t'); break;
        case 'r': out += QLatin1Char('\r'); break;
        case '\\': out += QLatin1Char('\\'); break;
        default:
            // Not a value escape (";" of lists, or one the Exec rules read).
            out += c;
            out += e;
            break;
        }
    }
    return out;
}

QString quoteExecArgument(QString argument)
{
    argument.replace(QLatin1Char('%'), QLatin1String("%%"));
    bool needsQuotes = argument.isEmpty();
    for (QChar c : argument)
        needsQuotes = needsQuotes || isReserved(c);
    if (!needsQuotes)
        return argument;
    QString out = QStringLiteral("\"");
    for (QChar c : argument) {
        if (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$') || c == QLatin1Char('\\'))
            out += QLatin1Char('\\');
        out += c;
    }
    out += QLatin1Char('"');
    return out;
}

// Surrounding whitespace is allowed. Empty or non-numeric text, such as a missing key, gives
// fallback: " 3 " gives 3, while "" and "x" give fallback.
int toInt(const QString& text, int fallback)
{
    bool ok = false;
    const int v = text.trimmed().toInt(&ok);
    return ok ? v : fallback;
}

[[noreturn]] void raise(long number, const char* description, const char* source)
{
    throw QvError(number, QString::fromLatin1(description), QString::fromLatin1(source));
}
}  // namespace

// The program is quoted like any other argument, and pieces are joined by single spaces. An empty
// program gives "", and no arguments gives just the program.
QString DesktopExecLine(const QString& program, const QStringList& arguments)
{
    QString line = quoteExecArgument(program);
    for (const QString& a : arguments)
        line += QLatin1Char(' ') + quoteExecArgument(a);
    return line;
}

// A scan with one current argument. haveArgument separates an empty quoted argument ("") from no
// argument at all. Quotes next to plain text join it into one argument, so a"b c"d gives "ab cd".
bool ParseDesktopExecLine(const QString& exec, QStringList* argv)
{
    argv->clear();
    QString current;
    bool haveArgument = false;
    const qsizetype n = exec.size();
    qsizetype i = 0;
    while (i < n) {
        const QChar c = exec[i];
        if (c == QLatin1Char('"')) {
            haveArgument = true;
            ++i;
            while (i < n && exec[i] != QLatin1Char('"')) {
                if (exec[i] == QLatin1Char('\\') && i + 1 < n
                    && QStringLiteral("\"`$\\").contains(exec[i + 1])) {
                    current += exec[i + 1];
                    i += 2;
                } else {
                    current += exec[i++];
                }
            }
            // An unterminated double quote fails. argv then still holds the arguments finished
            // before it.
            if (i >= n)
                return false;
            ++i;
        } else if (c == QLatin1Char('\'')) {
            // Not written by us; read as a shell would.
            haveArgument = true;
            const qsizetype close = exec.indexOf(QLatin1Char('\''), i + 1);
            if (close < 0)
                return false;
            current += exec.mid(i + 1, close - i - 1);
            i = close + 1;
        } else if (c == QLatin1Char('\\') && i + 1 < n) {
            haveArgument = true;
            current += exec[i + 1];
            i += 2;
        } else if (isBlank(c)) {
            if (haveArgument)
                argv->append(current);
            current.clear();
            haveArgument = false;
            ++i;
        } else {
            haveArgument = true;
            current += c;
            ++i;
        }
    }
    if (haveArgument)
        argv->append(current);
    // "%%" is undone only after splitting, so other field codes such as %f stay as written.
    // Example: "a b" c%% gives ["a b", "c%"].
    for (QString& a : *argv)
        a.replace(QLatin1String("%%"), QLatin1String("%"));
    return true;
}

// An unterminated quote runs to the end of the text without an error. Newlines do not separate
// arguments.
QStringList SplitCommandLine(const QString& commandLine)
{
    QStringList arguments;
    QString current;
    bool haveArgument = false;
    bool inQuotes = false;
    const qsizetype n = commandLine.size();
    for (qsizetype i = 0; i < n;) {
        const QChar c = commandLine[i];
        if (c == QLatin1Char('\\')) {
            qsizetype count = 0;
            while (i < n && commandLine[i] == QLatin1Char('\\')) {
                ++count;
                ++i;
            }
            haveArgument = true;
            // Example: three backslashes before a quote give count 3, so one backslash plus a
            // literal quote. Two backslashes give one backslash, and the quote is left for the
            // next pass, where it toggles grouping.
            if (i < n && commandLine[i] == QLatin1Char('"')) {
                current += QString(count / 2, QLatin1Char('\\'));
                if (count % 2) {
                    current += QLatin1Char('"');
                    ++i;
                }
            } else {
                current += QString(count, QLatin1Char('\\'));
            }
        } else if (c == QLatin1Char('"')) {
            // A quote pair with nothing inside still sets haveArgument, so "" yields an empty
            // argument.
            haveArgument = true;
            inQuotes = !inQuotes;
            ++i;
        } else if (!inQuotes && (c == QLatin1Char(' ') || c == QLatin1Char('\t'))) {
            if (haveArgument)
                arguments.append(current);
            current.clear();
            haveArgument = false;
            ++i;
        } else {
            haveArgument = true;
            current += c;
            ++i;
        }
    }
    if (haveArgument)
        arguments.append(current);
    return arguments;
}

QString JoinCommandLine(const QStringList& arguments)
{
    QStringList parts;
    for (const QString& a : arguments) {
        // Unquoted arguments are copied as they stand. Outside quotes, SplitCommandLine reads
        // backslashes literally unless a quote follows them, and such arguments hold no quote.
        const bool needsQuotes = a.isEmpty() || a.contains(QLatin1Char(' ')) || a.contains(QLatin1Char('\t'))
                                 || a.contains(QLatin1Char('"'));
        if (!needsQuotes) {
            parts.append(a);
            continue;
        }
        QString out = QStringLiteral("\"");
        for (qsizetype i = 0; i < a.size();) {
            qsizetype count = 0;
            while (i < a.size() && a[i] == QLatin1Char('\\')) {
                ++count;
                ++i;
            }
            if (i == a.size()) {
                out += QString(count * 2, QLatin1Char('\\'));  // before the closing quote
            } else if (a[i] == QLatin1Char('"')) {
                out += QString(count * 2 + 1, QLatin1Char('\\'));
                out += QLatin1Char('"');
                ++i;
            } else {
                out += QString(count, QLatin1Char('\\'));
                out += a[i++];
            }
        }
        out += QLatin1Char('"');
        parts.append(out);
    }
    return parts.join(QLatin1Char(' '));
}

void cShellLink::SaveLink(bool overwrite)
{
    const char* source = "cShellLink.SaveLink";
    // The empty-name check comes before the existence check, so an empty FileName always gives
    // BadFileName.
    if (FileName.isEmpty())
        raise(QvErr::BadFileName, "Bad file name or number", source);
    if (!overwrite && FileExists(FileName))
        raise(QvErr::FileExists, "File already exists", source);

    // Name falls back first to Description, then to FileNameOf(FileName), when the earlier value
    // is empty. LoadLink does not read Name or Type back.
    QString name = BaseNameOf(FileName);
    if (name.isEmpty())
        name = Description;
    if (name.isEmpty())
        name = FileNameOf(FileName);

    QStringList lines;
    lines << QString::fromLatin1(kGroup) << QStringLiteral("Type=Application")
          << QStringLiteral("Name=") + escapeValue(name);
    if (!Description.isEmpty())
        lines << QStringLiteral("Comment=") + escapeValue(Description);
    // There are two layers of quoting. The Exec rules come first, then the file escapes. Example:
    // the argument x\y becomes "x\\y" and is written as "x\\\\y".
    lines << QStringLiteral("Exec=") + escapeValue(DesktopExecLine(Path, SplitCommandLine(Arguments)));
    if (!WorkingDirectory.isEmpty())
        lines << QStringLiteral("Path=") + escapeValue(WorkingDirectory);
    if (!IconPath.isEmpty())
        lines << QStringLiteral("Icon=") + escapeValue(IconPath);
    lines << QStringLiteral("Terminal=false");
    if (!RelativePath.isEmpty())
        lines << QStringLiteral("X-Tessaryn-RelativePath=") + escapeValue(RelativePath);
    // These numbers are always written, even when zero. When a key is absent, LoadLink falls back
    // to its own defaults.
    lines << QStringLiteral("X-Tessaryn-IconNumber=") + QString::number(IconNumber)
          << QStringLiteral("X-Tessaryn-Hotkey=") + QString::number(Hotkey)
          << QStringLiteral("X-Tessaryn-HotkeyModifiers=") + QString::number(HotkeyModifiers)
          << QStringLiteral("X-Tessaryn-StartupWindowState=") + QString::number(StartupWindowState);
    const QByteArray content = (lines.join(QLatin1Char('\n')) + QLatin1Char('\n')).toUtf8();

    const QString folder = QFileInfo(FileName).absolutePath();
    if (!QDir().mkpath(folder))
        raise(QvErr::PathFileAccess, "Path/File access error", source);
    // QSaveFile writes to a temporary file and replaces FileName only on commit. If a step fails,
    // an existing entry stays as it was.
    QSaveFile file(FileName);
    if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size() || !file.commit())
        raise(QvErr::PathFileAccess, "Path/File access error", source);
}

void cShellLink::LoadLink()
{
    const char* source = "cShellLink.LoadLink";
    QFile file(FileName);
    // An empty name or a path naming a folder counts as not found, not as an access error.
    if (FileName.isEmpty() || !QFileInfo(FileName).isFile())
        raise(QvErr::FileNotFound, "File not found", source);
    if (!file.open(QIODevice::ReadOnly))
        raise(QvErr::PathFileAccess, "Path/File access error", source);
    const QString content = QString::fromUtf8(file.readAll());

    std::map<QString, QString> values;
    bool inGroup = false;
    bool sawGroup = false;
    // The split keeps CRLF line endings, so they are chopped per line. This lets files written on
    // other systems parse.
    for (QString line : content.split(QLatin1Char('\n'))) {
        if (line.endsWith(QLatin1Char('\r')))
            line.chop(1);
        const QString trimmed = line.trimmed();
        if (trimmed.isEmpty() || trimmed.startsWith(QLatin1Char('#')))
            continue;
        // Any section header switches grouping. Only keys under [Desktop Entry] are kept, and a
        // later repeat of that header turns collection back on.
        if (trimmed.startsWith(QLatin1Char('['))) {
            inGroup = trimmed == QLatin1String(kGroup);
            sawGroup = sawGroup || inGroup;
            continue;
        }
        // The "=" is searched in the untrimmed line. The key is trimmed, but the value loses only
        // its leading blanks, so trailing spaces survive.
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        if (!inGroup || eq < 0)
            continue;
        const QString key = line.left(eq).trimmed();
        QString value = line.mid(eq + 1);
        while (value.startsWith(QLatin1Char(' ')) || value.startsWith(QLatin1Char('\t')))
            value.remove(0, 1);
        values.emplace(key, unescapeValue(value));  // the first occurrence counts
    }
    // A file with no [Desktop Entry] header, even an empty file, is rejected. Unlike the other
    // errors, the message here is translated.
    if (!sawGroup)
        throw QvError(QvErr::NotCompatible, fctTranslate(QStringLiteral("Datei nicht kompatibel")),
                      QString::fromLatin1(source));

    // A missing key yields an empty QString, which the assignments below store as is. So LoadLink
    // overwrites every property even when its key is absent.
    const auto get = [&](const char* key) {
        const auto it = values.find(QString::fromLatin1(key));
        return it == values.end() ? QString() : it->second;
    };
    QStringList argv;
    // With an unterminated quote, the whole Exec value becomes Path and Arguments ends up empty.
    if (!ParseDesktopExecLine(get("Exec"), &argv))
        argv = QStringList{get("Exec")};
    // An empty or missing Exec leaves argv empty, so Path and Arguments are both empty.
    Path = argv.isEmpty() ? QString() : argv.takeFirst();
    // Example: Exec=/bin/foo "a b" c gives Path /bin/foo and Arguments "a b" c.
    Arguments = JoinCommandLine(argv);
    WorkingDirectory = get("Path");
    Description = get("Comment");
    IconPath = get("Icon");
    RelativePath = get("X-Tessaryn-RelativePath");
    IconNumber = toInt(get("X-Tessaryn-IconNumber"), 0);
    Hotkey = toInt(get("X-Tessaryn-Hotkey"), 0);
    HotkeyModifiers = toInt(get("X-Tessaryn-HotkeyModifiers"), 0);
    // StartupWindowState falls back to 1, the only nonzero default.
    StartupWindowState = toInt(get("X-Tessaryn-StartupWindowState"), 1);
}

// Names come in a fixed order (Control, Shift, Alt) and other bits are ignored. Example: 3 (Shift
// | Control) gives "Strg + Umschalt", translated.
QString cShellLink::ModifiersDescription() const
{
    QStringList names;
    if (HotkeyModifiers & HotkeyModifier::Control)
        names << fctTranslate(QStringLiteral("Strg"));
    if (HotkeyModifiers & HotkeyModifier::Shift)
        names << fctTranslate(QStringLiteral("Umschalt"));
    if (HotkeyModifiers & HotkeyModifier::Alt)
        names << fctTranslate(QStringLiteral("Alt"));
    return names.join(QStringLiteral(" + "));
}

QString GetSystemFolderPath(int folderId)
{
    QString folder;
    switch (folderId) {
    case ShellFolder::Desktop:
    case ShellFolder::DesktopDirectory:
        folder = DesktopFolder();
        break;
    case ShellFolder::Startup:
        folder = AutostartFolder();
        break;
    case ShellFolder::Programs:
        // Under TessarynHome, "appdata/applications" is appended without adding a separator.
        folder = TessarynHome().isEmpty()
                     ? QStandardPaths::writableLocation(QStandardPaths::ApplicationsLocation)
                     : TessarynHome() + QStringLiteral("appdata/applications");
        break;
    case ShellFolder::AppData:
        folder = AppDataFolder();
        break;
    case ShellFolder::CommonAppData:
        folder = CommonAppDataFolder();
        break;
    default:
        return {};
    }
    // Trailing slashes are chopped, but a lone "/" is kept because of the size check. Example:
    // "/home/u/Desktop//" becomes "/home/u/Desktop". Unknown ids return before this step.
    while (folder.size() > 1 && folder.endsWith(QLatin1Char('/')))
        folder.chop(1);
    return folder;
}
