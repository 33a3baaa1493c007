/*
 * Tests cShellLink, which writes and reads desktop-entry files, together with several helpers:
 * JoinCommandLine, SplitCommandLine, ParseDesktopExecLine, the modifier text and
 * GetSystemFolderPath. The round-trip test saves a link with SaveLink, loads it into a fresh
 * object with LoadLink and compares every field. Its paths and arguments are full of quotes,
 * backslashes, dollars, percents and line breaks. Failures arrive as thrown QvError values, which
 * errorOf turns into a number and, if asked, a source name. Each test gets its own TempHome, and
 * the folder paths are expected below it.
 */
#include "core/Folders.h"
#include "core/QvError.h"
#include "core/ShellLink.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>

#include <functional>

namespace {
// Runs the call and returns the number of the QvError it throws, or 0 if nothing is thrown. Other
// exception types are not caught and reach the test. When source is given, it receives the error's
// source text.
long errorOf(const std::function<void()>& call, QString* source = nullptr)
{
    try {
        call();
    } catch (const QvError& e) {
        if (source)
            *source = e.source();
        return e.number();
    }
    return 0;
}

// Splits on LF only, so a file ending in a newline yields an empty last element.
QStringList fileLines(const QString& path)
{
    return QString::fromUtf8(ReadWholeFile(path)).split(QLatin1Char('\n'));
}
}  // namespace

TEST(ShellLinkTest, RoundTripKeepsEveryProperty)
{
    TempHome home;
    // Each argument list is joined with JoinCommandLine and must come back from SplitCommandLine
    // unchanged. The lists include an empty argument, a tab, a newline and non-ASCII text, and the
    // last case has no arguments at all.
    const struct {
        QString path;
        QStringList arguments;
    } cases[] = {
        {"/usr/bin/tessaryn", {"/silent"}},
        {"/opt/Quorvane Tessaryn/bin/tessaryn", {"/start", "/home/anna/Mein Auftrag.qvb"}},
        {"/opt/a\"b/prog", {"say \"hi\"", "\"", "x\"y"}},
        {"/opt/back\\slash/prog", {"C:\\Daten\\", "a\\\\b", "tail\\", "\\\"q"}},
        {"/opt/$HOME/prog", {"$HOME", "${x}", "`id`", "a;b|c&d", "*?#()<>~'"}},
        {"/opt/100%/prog", {"100%", "%HOME%", "%f", "%%"}},
        {"/opt/prog", {"", "two  blanks", "tab\there", "Zeile\nzwei", "Grüße €"}},
        {"/opt/prog", {}},
    };
    int i = 0;
    for (const auto& c : cases) {
        cShellLink link;
        // i counts the cases so each gets its own file, e.g. links/link0.desktop. Saving with
        // false therefore never meets an existing file.
        link.FileName = home.file(QStringLiteral("links/link%1.desktop").arg(i++));
        link.Path = c.path;
        link.Arguments = JoinCommandLine(c.arguments);
        link.WorkingDirectory = QStringLiteral("/home/anna/with blank\\and $dollar");
        link.RelativePath = QStringLiteral("../bin/tessaryn");
        link.Description = QStringLiteral("Quorvane Tessaryn: \"Sicherung\"\nzweite Zeile\\");
        link.IconPath = QStringLiteral("/usr/share/icons/t 1.png");
        link.IconNumber = 3;
        link.Hotkey = 0x54;
        link.HotkeyModifiers = HotkeyModifier::Control | HotkeyModifier::Alt;
        link.StartupWindowState = 7;
        link.SaveLink(false);

        cShellLink back;
        back.FileName = link.FileName;
        back.LoadLink();
        const std::string what = c.path.toStdString();
        EXPECT_EQ(back.Path, link.Path) << what;
        EXPECT_EQ(back.Arguments, link.Arguments) << what;
        // Beyond the string round trip, splitting the stored Arguments must give back the original
        // list.
        EXPECT_EQ(SplitCommandLine(back.Arguments), c.arguments) << what;
        EXPECT_EQ(back.WorkingDirectory, link.WorkingDirectory) << what;
        EXPECT_EQ(back.RelativePath, link.RelativePath) << what;
        EXPECT_EQ(back.Description, link.Description) << what;
        EXPECT_EQ(back.IconPath, link.IconPath) << what;
        EXPECT_EQ(back.IconNumber, 3);
        EXPECT_EQ(back.Hotkey, 0x54);
        EXPECT_EQ(back.HotkeyModifiers, HotkeyModifier::Control | HotkeyModifier::Alt);
        EXPECT_EQ(back.StartupWindowState, 7);
    }
}

// What other programs read: the Exec line with the freedesktop quoting
// rules and the value escapes of the desktop-entry format on top.
TEST(ShellLinkTest, WritesAStandardDesktopEntry)
{
    TempHome home;
    cShellLink link;
    link.FileName = home.file(QStringLiteral("autostart/Quorvane Tessaryn.desktop"));
    link.Path = QStringLiteral("/opt/Q T/tessaryn");
    link.Arguments = QStringLiteral("/start \"/home/u/A $B 5%.qvb\" C:\\x");
    link.WorkingDirectory = QStringLiteral("/opt/Q T");
    link.Description = QStringLiteral("Sicherung");
    // true lets SaveLink replace an existing file.
    link.SaveLink(true);

    const QStringList lines = fileLines(link.FileName);
    ASSERT_FALSE(lines.isEmpty());
    EXPECT_EQ(lines[0], QStringLiteral("[Desktop Entry]"));
    EXPECT_TRUE(lines.contains(QStringLiteral("Type=Application")));
    // Name matches the file's base name here, and the Description is written as Comment.
    EXPECT_TRUE(lines.contains(QStringLiteral("Name=Quorvane Tessaryn")));
    EXPECT_TRUE(lines.contains(QStringLiteral("Comment=Sicherung")));
    EXPECT_TRUE(lines.contains(QStringLiteral("Path=/opt/Q T")));
    // The path with a blank is quoted. Inside quotes, $ gets a backslash, and the value escaping
    // then doubles every backslash, so $B ends as \\$B. C:\x is quoted for its backslash and ends
    // as C:\\\\x, and % is doubled to %%.
    EXPECT_TRUE(lines.contains(
        QStringLiteral("Exec=\"/opt/Q T/tessaryn\" /start \"/home/u/A \\\\$B 5%%.qvb\" \"C:\\\\\\\\x\"")))
        << lines.join(QLatin1Char('\n')).toStdString();
}

TEST(ShellLinkTest, ReadsExecLinesOfOtherPrograms)
{
    const struct {
        QString exec;
        QStringList argv;
    } cases[] = {
        {"sh -c 'echo hi there'", {"sh", "-c", "echo hi there"}},
        {"\"/a b/prog\" %U", {"/a b/prog", "%U"}},
        {"prog   \"x\\\"y\"  \"\"", {"prog", "x\"y", ""}},
        {"prog \"\\$HOME \\`x\\` \\\\\"", {"prog", "$HOME `x` \\"}},
        {"prog 100%% a\\ b", {"prog", "100%", "a b"}},
    };
    for (const auto& c : cases) {
        QStringList argv;
        ASSERT_TRUE(ParseDesktopExecLine(c.exec, &argv)) << c.exec.toStdString();
        EXPECT_EQ(argv, c.argv) << c.exec.toStdString();
    }
    QStringList argv;
    // An unclosed double quote makes the parse fail rather than give a partial list.
    EXPECT_FALSE(ParseDesktopExecLine(QStringLiteral("prog \"open"), &argv));
}

TEST(ShellLinkTest, CommandLineSplitting)
{
    const struct {
        QString line;
        QStringList arguments;
    } cases[] = {
        {"/start \"/home/u/Mein Auftrag.qvb\"", {"/start", "/home/u/Mein Auftrag.qvb"}},
        {"  a\tb  ", {"a", "b"}},
        {"a\\b \"c\\d\"", {"a\\b", "c\\d"}},
        {"\"a\\\"b\"", {"a\"b"}},
        {"\"a\\\\\" b", {"a\\", "b"}},
        {"a\\\\\\\"b", {"a\\\"b"}},
        {"\"\" x", {"", "x"}},
        {"ab\"c d\"e", {"abc de"}},
        {"", {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SplitCommandLine(c.line), c.arguments) << c.line.toStdString();
}

TEST(ShellLinkTest, SaveLinkErrors)
{
    TempHome home;
    cShellLink link;
    link.Path = QStringLiteral("/usr/bin/tessaryn");
    QString source;
    // With no FileName set, saving fails with BadFileName, and the source names
    // cShellLink.SaveLink.
    EXPECT_EQ(errorOf([&] { link.SaveLink(true); }, &source), QvErr::BadFileName);
    EXPECT_EQ(source, QStringLiteral("cShellLink.SaveLink"));

    link.FileName = home.file(QStringLiteral("desktop/x.desktop"));
    WriteWholeFile(link.FileName, "alt");
    source.clear();
    // Saving with false over an existing file raises FileExists and leaves the old content
    // untouched.
    EXPECT_EQ(errorOf([&] { link.SaveLink(false); }, &source), QvErr::FileExists);
    EXPECT_EQ(source, QStringLiteral("cShellLink.SaveLink"));
    EXPECT_EQ(ReadWholeFile(link.FileName), QByteArray("alt"));

    link.SaveLink(true);
    cShellLink back;
    back.FileName = link.FileName;
    back.LoadLink();
    EXPECT_EQ(back.Path, link.Path);
    // After the overwrite the folder holds only x.desktop, so no temporary or hidden file is left
    // behind.
    EXPECT_EQ(QDir(QFileInfo(link.FileName).absolutePath()).entryList(QDir::Files | QDir::Hidden),
              QStringList{QStringLiteral("x.desktop")});
}

TEST(ShellLinkTest, LoadLinkErrors)
{
    TempHome home;
    cShellLink link;
    link.FileName = home.file(QStringLiteral("missing.desktop"));
    // A missing file and a file without a [Desktop Entry] group fail with different numbers.
    EXPECT_EQ(errorOf([&] { link.LoadLink(); }), 53);
    link.FileName = home.file(QStringLiteral("other.desktop"));
    WriteWholeFile(link.FileName, "[Other]\nExec=x\n");
    EXPECT_EQ(errorOf([&] { link.LoadLink(); }), QvErr::NotCompatible);
}

TEST(ShellLinkTest, ModifiersDescription)
{
    TempHome home;
    const struct {
        int modifiers;
        const char* text;
    } cases[] = {
        {0, ""},
        {HotkeyModifier::Control, "Strg"},
        {HotkeyModifier::Shift, "Umschalt"},
        {HotkeyModifier::Alt, "Alt"},
        {HotkeyModifier::Shift | HotkeyModifier::Control, "Strg + Umschalt"},
        {HotkeyModifier::Shift | HotkeyModifier::Alt, "Umschalt + Alt"},
        {7, "Strg + Umschalt + Alt"},
    };
    // Names always come in the order Strg, Umschalt, Alt, joined by " + ", whatever order the bits
    // were combined in. 0 gives an empty string, and 7 sets all three.
    for (const auto& c : cases) {
        cShellLink link;
        link.HotkeyModifiers = c.modifiers;
        EXPECT_EQ(link.ModifiersDescription(), QString::fromUtf8(c.text)) << c.modifiers;
    }
}

TEST(ShellLinkTest, SystemFolders)
{
    TempHome home;
    const QString h = QDir(home.path()).absolutePath();
    // Desktop and DesktopDirectory map to the same folder, and Programs lies below AppData. Ids
    // without a mapping, such as 0x0005 or -1, give an empty string.
    EXPECT_EQ(GetSystemFolderPath(ShellFolder::Startup), h + QStringLiteral("/autostart"));
    EXPECT_EQ(GetSystemFolderPath(ShellFolder::Desktop), h + QStringLiteral("/desktop"));
    EXPECT_EQ(GetSystemFolderPath(ShellFolder::DesktopDirectory), h + QStringLiteral("/desktop"));
    EXPECT_EQ(GetSystemFolderPath(ShellFolder::Programs), h + QStringLiteral("/appdata/applications"));
    EXPECT_EQ(GetSystemFolderPath(ShellFolder::AppData), h + QStringLiteral("/appdata"));
    EXPECT_EQ(GetSystemFolderPath(ShellFolder::CommonAppData), h + QStringLiteral("/common"));
    EXPECT_EQ(GetSystemFolderPath(0x0005), QString());
    EXPECT_EQ(GetSystemFolderPath(-1), QString());
}
