/*
 * Checks wildcard matching and the exclusion lists built from settings, task rows and a system
 * registry key. The first cases call fctLike and WildcardPattern directly. The fixture fills a
 * cRecordset with task columns and writes settings and REG_MULTI_SZ values, from which Exclusions
 * builds its global, per-element and don't-say lists. Each list build must hand the recordset back
 * on the row it was on. The don't-say list must be built on first use and kept until
 * subPrepareDontSayList runs again.
 */
#include "core/AppState.h"
#include "core/Registry.h"
#include "engine/Exclusions.h"
#include "storage/Recordset.h"
#include "storage/TaskDocument.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

// One row of the wildcard table: text is matched against pattern, and match is the result expected
// from fctLike.
struct LikeCase {
    const char* text;
    const char* pattern;
    bool match;
};

TEST(Wildcard, MatchesByTheListedRules)
{
    // Each case pins one matching rule. The pair "abcabd"/"abcabc" against "*abd" shows that after
    // a partial match fails, the "*" must retry at a later position.
    const LikeCase cases[] = {
        {"/home/u/a.tmp", "*.tmp", true},
        {"/home/u/A.TMP", "*.tmp", true},       // both sides lower-cased
        {"/home/u/a.tmp", "*.TMP", true},
        {"/home/u/a.tmpx", "*.tmp", false},
        {"/x/temp/y/z.doc", "*/temp/*", true},  // "*" runs across "/"
        {"/x/temp/", "*\\temp\\*", true},       // "\" stands for the separator
        {"/x/temporary/", "*\\temp\\*", false},
        {"abc", "a?c", true},
        {"ac", "a?c", false},
        {"a/c", "a?c", true},
        {"file7.log", "file#.log", true},
        {"filex.log", "file#.log", false},
        {"file12.log", "file#.log", false},
        {"b.txt", "[abc].txt", true},
        {"d.txt", "[abc].txt", false},
        {"d.txt", "[!abc].txt", true},
        {"a.txt", "[!abc].txt", false},
        {"m.txt", "[a-z].txt", true},
        {"5.txt", "[a-z].txt", false},
        {"-.txt", "[a-].txt", true},            // "-" at the end of a list is itself
        {"[x", "[x", true},                      // "[" without "]" is itself
        {"ab", "a[]b", true},                    // "[]" is no character
        {"a+b(c)", "a+b(c)", true},              // no regular-expression meaning
        {"a.b", "a.b", true},
        {"axb", "a.b", false},
        {"", "*", true},
        {"", "", true},
        {"x", "", false},
        {"abc", "***c", true},
        {"abcabd", "*abd", true},                // needs a restart after a false start
        {"abcabc", "*abd", false},
    };
    // The streamed text names the failing pair, since the loop itself reports no index.
    for (const LikeCase& c : cases)
        EXPECT_EQ(fctLike(QString::fromUtf8(c.text), QString::fromUtf8(c.pattern)), c.match)
            << c.text << " like " << c.pattern;
}

// The pattern is a chain of "*a" pieces ending in "*b", and the text holds no "b". A naive
// backtracking matcher would try every way of splitting the 5000 characters among the stars.
TEST(Wildcard, HostilePatternStaysPolynomial)
{
    // Backtracking matchers take exponential time on this; ours is bounded
    // by (text + 1) * (tokens + 1) steps.
    const QString text = QString(5000, QLatin1Char('a'));
    const WildcardPattern pattern(QStringLiteral("*a*a*a*a*a*a*a*a*a*a*b"));
    long steps = 0;
    // The step count comes back through the pointer. Requiring it to be positive keeps a matcher
    // that never counts from passing the bound check.
    EXPECT_FALSE(pattern.matchesLowered(text, &steps));
    // One more is added to each side than in the comment's formula. With 5000 characters the limit
    // is 5002 times (tokenCount + 2).
    const long bound = long(text.size() + 2) * (pattern.tokenCount() + 2);
    EXPECT_LE(steps, bound);
    EXPECT_GT(steps, 0);
}

class ExclusionLists : public ::testing::Test {
protected:
    // The recordset starts with the task columns and no rows. QVTEST_CACHE is set so the system
    // list entry "%QVTEST_CACHE%" has something to expand to.
    void SetUp() override
    {
        AppendTaskColumns(table);
        qputenv("QVTEST_CACHE", "/var/cache/qvtest");
    }
    // Removes the variable again so no later test sees it.
    void TearDown() override { qunsetenv("QVTEST_CACHE"); }

    // Appends one task row. The id decides the row's role: an element, the task-wide exclusion
    // row, or an exclusion row of one element.
    void addRow(int id, const QString& from)
    {
        table.AddNew();
        table.SetField(QStringLiteral("IdBackup"), id);
        table.SetField(QStringLiteral("BackupFrom"), from);
    }
    static void setSetting(const char* name, const QString& value)
    {
        // Writes under the Settings key of glngSettingsRoot, which is where the ExcludedFiles and
        // DontSayFailuresAbout lists are read from.
        WriteText(glngSettingsRoot, SettingsKeyPath(QStringLiteral("Settings")), QString::fromLatin1(name), value);
    }
    static void setSystemList(const QString& name, const QStringList& entries)
    {
        RegValue value;
        value.name = name;
        value.type = REG_MULTI_SZ;
        // REG_MULTI_SZ layout: entries separated by NUL and closed by two NULs.
        value.text = entries.join(QChar(0)) + QChar(0) + QChar(0);
        // Every list goes under kFilesNotToBackupKey in the local-machine hive, and the value name
        // keeps the lists apart.
        WriteValue(Hive::LocalMachine, QString::fromLatin1(kFilesNotToBackupKey), value);
    }

    TempHome home;
    cRecordset table;
};

TEST_F(ExclusionLists, GlobalListComesFromSettingsTaskRowsAndSystemKey)
{
    setSetting("ExcludedFiles", QStringLiteral("ignored|*.tmp||/home/u/Secret/*"));
    addRow(1, QStringLiteral("/home/u/Data"));
    // The task-wide exclusion row adds its source text to the global list.
    addRow(kTaskExclusionRowId, QStringLiteral("*.bak"));
    addRow(ElementExclusionRowId(1), QStringLiteral("*Old"));  // per element, not global
    // Per the checks below: a trailing " /s" becomes "*", "%NAME%" is expanded from the
    // environment, and a leading "\" anchors at the root.
    setSystemList(QStringLiteral("Temp"), {QStringLiteral("%QVTEST_CACHE%/* /s"), QStringLiteral("\\Pagefile.sys"),
                                           QStringLiteral("/srv/logs /s"), QStringLiteral("/home/s")});
    setSystemList(QStringLiteral("Unknown"), {QStringLiteral("%QVTEST_NOT_SET%/x")});
    table.MoveFirst();
    // The rows are element 1, the task exclusion, then element 1's exclusion. Stopping on the
    // second row shows that the build restores a position that is neither first nor last.
    table.MoveNext();  // on the -2 row
    const qint32 before = table.AbsolutePosition();

    Exclusions ex;
    ex.subPrepareExcludedList(table);
    // subPrepareExcludedList walks the table but must leave it on the same row.
    EXPECT_EQ(table.AbsolutePosition(), before);

    QStringList patterns = ex.excludedPatterns();
    // Settings entries come first, in their written order, followed by task rows.
    EXPECT_EQ(patterns.mid(0, 3), (QStringList{"*.tmp", "/home/u/secret/*", "*.bak"}));
    // System entries: order of values and entries is the key's.
    EXPECT_TRUE(patterns.contains("/var/cache/qvtest/*"));  // expanded, "/s" turned into "*"
    EXPECT_TRUE(patterns.contains("\\pagefile.sys"));        // anchored at "/"
    EXPECT_TRUE(patterns.contains("/srv/logs*"));
    EXPECT_TRUE(patterns.contains("/home/s"));               // a folder named s, no switch
    EXPECT_TRUE(patterns.contains("%qvtest_not_set%/x"));    // unknown names stay
    EXPECT_FALSE(patterns.contains("*old"));
    // The count is two from settings, one from the task row and five from the two system values.
    // The element's "*Old" is left out.
    EXPECT_EQ(patterns.size(), 8);

    const struct {
        const char* path;
        bool excluded;
    } cases[] = {
        {"/home/u/Data/a.TMP", true},
        {"/home/u/Data/a.bak", true},
        {"/home/u/Data/a.doc", false},
        {"/home/u/Secret/", true},     // the folder, with its trailing "/"
        {"/home/u/Secret", false},     // a file of that name is another thing
        {"/pagefile.sys", true},
        {"/data/pagefile.sys", false},
        {"/var/cache/qvtest/deep/x", true},
        {"/srv/logs/", true},
        {"/home/s", true},
        {"/home/u/Data/Old/", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ex.fctIsExcludedFile(QString::fromUtf8(c.path)), c.excluded) << c.path;
}

TEST_F(ExclusionLists, ListWithoutLeadingBarIsIgnoredAndListIsRebuilt)
{
    // With no "|" at all, the whole setting counts as the dropped leading part, so the list stays
    // empty.
    setSetting("ExcludedFiles", QStringLiteral("*.tmp"));
    Exclusions ex;
    ex.subPrepareExcludedList(table);
    EXPECT_TRUE(ex.excludedPatterns().isEmpty());
    EXPECT_FALSE(ex.fctIsExcludedFile(QStringLiteral("/a/b.tmp")));

    setSetting("ExcludedFiles", QStringLiteral("|*.tmp"));
    // Calling the build again rereads the setting instead of keeping the earlier empty list.
    ex.subPrepareExcludedList(table);
    EXPECT_TRUE(ex.fctIsExcludedFile(QStringLiteral("/a/b.tmp")));
}

TEST_F(ExclusionLists, ElementSetUsesKeysBelowTheSourceRoot)
{
    // Two elements, each with its own exclusion rows. Only rows whose id belongs to the current
    // element are used.
    addRow(1, QStringLiteral("/home/u/Data"));
    addRow(2, QStringLiteral("/home/u/Other"));
    addRow(ElementExclusionRowId(1), QStringLiteral("*Old"));
    addRow(ElementExclusionRowId(1), QStringLiteral("*Sub\\Deep\\"));  // older form with "\"
    addRow(ElementExclusionRowId(2), QStringLiteral("*Private"));
    // The element's id on the current row selects which exclusion rows are read.
    table.MoveFirst();  // element 1 current

    Exclusions ex;
    // Patterns are checked against keys taken below this root. A path outside it, such as
    // "/elsewhere/Old/", is therefore never excluded even though "*old" would fit its tail.
    ex.subPrepareExcludedCurrent(table, QStringLiteral("/home/u/Data/"));
    // Position 1 is element 1's row, and the build must leave the table there.
    EXPECT_EQ(table.AbsolutePosition(), 1);

    const struct {
        const char* path;
        bool excluded;
    } cases[] = {
        {"/home/u/Data/Old/", true},
        {"/home/u/Data/old", true},
        {"/home/u/Data/Older/", false},
        {"/home/u/Data/Sub/Deep/", true},
        {"/home/u/Data/Sub/", false},
        {"/home/u/Data/Private/", false},  // belongs to element 2
        {"/elsewhere/Old/", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ex.fctIsExcludedFile_Current(QString::fromUtf8(c.path)), c.excluded) << c.path;

    // Outside a run the path itself is the key.
    table.MoveNext();
    // Element 2 is now current, so its "*Private" row is used. An empty root means no prefix is
    // cut from the checked path.
    ex.subPrepareExcludedCurrent(table, {});
    EXPECT_EQ(table.AbsolutePosition(), 2);
    EXPECT_TRUE(ex.fctIsExcludedFile_Current(QStringLiteral("*Private")));
    EXPECT_FALSE(ex.fctIsExcludedFile_Current(QStringLiteral("/home/u/Other/Private/")));
}

TEST_F(ExclusionLists, ElementSetOnUnreadableRowReportsAndStaysEmpty)
{
    TestInteraction answers;
    addRow(1, QStringLiteral("/d"));
    addRow(ElementExclusionRowId(1), QStringLiteral("*x"));
    table.MoveLast();
    // Past the last row there is no current record to read an element id from.
    table.MoveNext();  // beyond the last row
    Exclusions ex;
    ex.subPrepareExcludedCurrent(table, QStringLiteral("/d"));
    EXPECT_FALSE(ex.fctIsExcludedFile_Current(QStringLiteral("/d/x")));
    ASSERT_EQ(answers.calls.size(), 1u);
    // The report starts with the method name and the error number 8000. The list stays empty, so
    // nothing is excluded.
    EXPECT_TRUE(answers.calls[0].text.startsWith(QStringLiteral("subPrepareExcludedCurrent: 8000, ")));
}

TEST_F(ExclusionLists, DontSayListIsBuiltOnFirstUseAndKept)
{
    // The first piece "?x?" is dropped, as with ExcludedFiles. No build call is made before the
    // first check, so the first check builds the list.
    setSetting("DontSayFailuresAbout", QStringLiteral("?x?|*.lock|*/cache/*"));
    Exclusions ex;
    EXPECT_TRUE(ex.fctIsDontSayFile(QStringLiteral("/home/u/App.LOCK")));
    EXPECT_TRUE(ex.fctIsDontSayFile(QStringLiteral("/home/u/cache/f")));
    EXPECT_FALSE(ex.fctIsDontSayFile(QStringLiteral("/home/u/f.doc")));
    EXPECT_FALSE(ex.fctIsDontSayFile(QStringLiteral("?x?")));  // the text before the first "|"

    setSetting("DontSayFailuresAbout", QStringLiteral("|*.doc"));
    // The list built on first use is reused, and the changed setting is not read.
    EXPECT_FALSE(ex.fctIsDontSayFile(QStringLiteral("/home/u/f.doc")));  // kept from first use
    // An explicit rebuild picks up the new setting.
    ex.subPrepareDontSayList();
    EXPECT_TRUE(ex.fctIsDontSayFile(QStringLiteral("/home/u/f.doc")));
}

}  // namespace
