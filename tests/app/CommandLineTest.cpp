/*
 * Checks how the program turns its command line into options. subRelaxCommandLine splits a raw
 * line into pieces at blanks outside double quotes. InterpretCommandLine reads those pieces into a
 * CommandLineOptions holding a task path, switch flags and the two paths taken by /add. Most tests
 * pass pieces straight in; one passes a quoted line through the splitter first, so both steps are
 * tested together.
 */
#include "app/CommandLine.h"

#include <gtest/gtest.h>

TEST(CommandLine, RelaxSplitsAtBlanksOutsideQuotes)
{
    struct Case { QString line; QStringList pieces; };
    // Each case pairs a raw line with the pieces expected. A quoted stretch at the very start and
    // end of the line yields an empty piece on each side, so "C:\My Files" alone gives three
    // pieces. An empty line gives one empty piece, not none, while a run of blanks between words
    // gives no empty piece.
    const Case cases[] = {
        {QStringLiteral("/add \"C:\\My Files\" D:\\Save"),
         {QStringLiteral("/add"), QStringLiteral("C:\\My Files"), QStringLiteral("D:\\Save")}},
        {QStringLiteral("\"C:\\My Files\""), {QString(), QStringLiteral("C:\\My Files"), QString()}},
        {QStringLiteral("a   b"), {QStringLiteral("a"), QStringLiteral("b")}},
        {QString(), {QString()}},
        // An unclosed quote keeps its blanks.
        {QStringLiteral("/add \"a b"), {QStringLiteral("/add"), QStringLiteral("a b")}},
    };
    // The raw line is printed with a failing case so its row in the table can be found.
    for (const Case& c : cases)
        EXPECT_EQ(subRelaxCommandLine(c.line), c.pieces) << c.line.toStdString();
}

TEST(CommandLine, TaskPathAndSwitches)
{
    // A path without the .qvb ending gets it appended, and the switch is matched without regard to
    // case, so /START sets start.
    CommandLineOptions o = InterpretCommandLine({QStringLiteral("/tmp/daily"), QStringLiteral("/START")});
    EXPECT_TRUE(o.start);
    EXPECT_EQ(o.taskPath, QStringLiteral("/tmp/daily.qvb"));

    // The switch may come before the path and may be spelled with --; a path already ending in
    // .qvb is kept as given.
    o = InterpretCommandLine({QStringLiteral("--start"), QStringLiteral("/tmp/x.qvb")});
    EXPECT_TRUE(o.start);
    EXPECT_EQ(o.taskPath, QStringLiteral("/tmp/x.qvb"));

    // The ending check ignores case, so .QVB is neither doubled nor respelled.
    o = InterpretCommandLine({QStringLiteral("/tmp/x.QVB")});
    EXPECT_EQ(o.taskPath, QStringLiteral("/tmp/x.QVB"));

    // With no pieces at all the task path stays empty and anySwitch stays false.
    o = InterpretCommandLine({});
    EXPECT_EQ(o.taskPath, QString());
    EXPECT_FALSE(o.anySwitch);
}

TEST(CommandLine, WithoutSwitchesTheWholeLineIsTheTaskPath)
{
    // An unquoted path with a blank arrives as two pieces.
    CommandLineOptions o = InterpretCommandLine({QStringLiteral("/home/me/My"), QStringLiteral("Tasks/daily")});
    // No piece is a switch, so the pieces are joined with a single blank into one path before .qvb
    // is appended.
    EXPECT_EQ(o.taskPath, QStringLiteral("/home/me/My Tasks/daily.qvb"));
    // The quoted form, split first, arrives as one piece and must give the same path.
    o = InterpretCommandLine(subRelaxCommandLine(QStringLiteral("\"/home/me/My Tasks/daily\"")));
    EXPECT_EQ(o.taskPath, QStringLiteral("/home/me/My Tasks/daily.qvb"));
}

TEST(CommandLine, AddTakesTheNextTwoPiecesAndSeesThemAgain)
{
    // /add consumes the two pieces after it as source and destination; /zip and /close after them
    // are still read as switches, and the first piece stays the task path.
    CommandLineOptions o = InterpretCommandLine({QStringLiteral("/b/daily"), QStringLiteral("/add"),
                                                 QStringLiteral("/home/me/Docs"), QStringLiteral("/mnt/usb/Backup"),
                                                 QStringLiteral("/zip"), QStringLiteral("/close")});
    EXPECT_TRUE(o.add);
    EXPECT_TRUE(o.close);
    EXPECT_TRUE(o.zip);
    EXPECT_FALSE(o.encrypt);
    EXPECT_EQ(o.addSource, QStringLiteral("/home/me/Docs"));
    EXPECT_EQ(o.addDestination, QStringLiteral("/mnt/usb/Backup"));
    EXPECT_EQ(o.taskPath, QStringLiteral("/b/daily.qvb"));

    // Named before the task, /add makes its source the task file.
    o = InterpretCommandLine({QStringLiteral("/add"), QStringLiteral("/src"), QStringLiteral("/dst"),
                              QStringLiteral("/b/daily")});
    // When /add comes first, the source it took is also read as the task path, so /src becomes
    // /src.qvb and /b/daily is not the task.
    EXPECT_EQ(o.taskPath, QStringLiteral("/src.qvb"));

    // Missing pieces after /add are empty, and a switch is never taken for
    // a source or a destination.
    const QList<QStringList> shortOnes = {
        {"t", "/add"}, {"t", "/add", "/close"}, {"t", "/add", "--zip", "/dst", "/close"}};
    // In the third line the switch right after /add ends the taking, so /dst is not picked up as
    // the source either.
    for (const QStringList& line : shortOnes) {
        o = InterpretCommandLine(line);
        EXPECT_EQ(o.addSource, QString()) << line.join(' ').toStdString();
        EXPECT_EQ(o.addDestination, QString()) << line.join(' ').toStdString();
    }
    // A single path after /add fills only the source, and the /close after it still counts as a
    // switch.
    o = InterpretCommandLine({"t", "/add", "/home/me/Docs", "/close"});
    EXPECT_EQ(o.addSource, QStringLiteral("/home/me/Docs"));
    EXPECT_EQ(o.addDestination, QString());
    EXPECT_TRUE(o.close);
}

TEST(CommandLine, InstallerCallsOnlyAsTheWholeLineInExactCase)
{
    // These two installer calls are recognised only when they are the sole piece and spelled in
    // lower case.
    EXPECT_TRUE(InterpretCommandLine({QStringLiteral("/uninstall")}).uninstall);
    EXPECT_TRUE(InterpretCommandLine({QStringLiteral("/svcinit")}).svcinit);
    // In upper case the piece is an ordinary task path and gets .qvb appended.
    CommandLineOptions o = InterpretCommandLine({QStringLiteral("/UNINSTALL")});
    EXPECT_FALSE(o.uninstall);
    EXPECT_EQ(o.taskPath, QStringLiteral("/UNINSTALL.qvb"));
    // Next to another switch, /uninstall is read as the task path while /start still counts.
    o = InterpretCommandLine({QStringLiteral("/uninstall"), QStringLiteral("/start")});
    EXPECT_FALSE(o.uninstall);
    EXPECT_TRUE(o.start);
    EXPECT_EQ(o.taskPath, QStringLiteral("/uninstall.qvb"));
}
