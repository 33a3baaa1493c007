// Changing a task's exclusions from a shell: what each call stores, what is
// refused (exit 2, the task file byte for byte as it was), and that what is
// stored is what a run excludes.

#include "app/ExcludeCommand.h"
#include "core/AppState.h"
#include "engine/Exclusions.h"
#include "storage/ProgramTables.h"
#include "storage/TaskDocument.h"

#include "TestSupport.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

namespace {

// Each test starts from a task with one element whose source is src/, which holds an empty cache
// folder; call works on whatever path task holds.
class ExcludeCommandTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        source = home.file(QStringLiteral("src"));
        ASSERT_TRUE(QDir().mkpath(source + QStringLiteral("/cache")));
        task = home.file(QStringLiteral("nacht.qvb"));
        ASSERT_TRUE(SaveCopyTask(task, source + QLatin1Char('/'), home.file(QStringLiteral("dst/"))));
    }
    int call(const QStringList& args)
    {
        output.clear();
        errors.clear();
        QTextStream out(&output), err(&errors);
        return RunExcludeCommand(task, args, out, err);
    }
    // Runs list, with --element N when given, and splits its output into one pattern per line,
    // dropping the empty piece after the final line break.
    QStringList listed(const QStringList& extra = {})
    {
        EXPECT_EQ(call(QStringList{"list"} + extra), 0) << errors.toStdString();
        return output.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }
    QByteArray taskBytes()
    {
        QFile f(task);
        // A missing file reads as empty bytes, so comparisons still run after the file is gone.
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    TempHome home;
    OpenTaskScope openTask;
    TestInteraction ui;
    QString source, task, output, errors;
};

}  // namespace

TEST_F(ExcludeCommandTest, WrongCallsSayWhyInOneLineAndLeaveTheTaskAsItWas)
{
    // One task-wide and one element pattern exist first, so the duplicate cases below have
    // something to clash with.
    ASSERT_EQ(call({"add", "*.tmp"}), 0) << errors.toStdString();
    ASSERT_EQ(call({"add", "cache", "--element", "1"}), 0) << errors.toStdString();
    const QByteArray before = taskBytes();
    struct Case {
        QStringList args;
        const char* why;  // a piece of the error line
    };
    // A task-wide pattern must be a single non-blank pattern without | or control characters, and
    // remove matches it with case, so *.TMP does not find *.tmp. An element pattern must lie
    // inside the source and not be the source itself. CACHE/ clashes with cache, so element
    // patterns are compared without regard to case or trailing slash. --element needs a positive
    // number of an existing element.
    const Case cases[] = {
        {{}, "expected list"},
        {{"clear"}, "expected list"},
        {{"add"}, "takes 1 argument"},
        {{"add", "a", "b"}, "takes 1 argument"},
        {{"list", "x"}, "takes 0 argument"},
        {{"add", ""}, "Dateimuster"},
        {{"add", "   "}, "Dateimuster"},
        {{"add", "*.tmp|*.bak"}, "|"},
        {{"add", "a\nb"}, "Steuerzeichen"},
        {{"add", "*.tmp"}, "already excludes"},
        {{"remove", "*.bak"}, "does not exclude"},
        {{"remove", "*.TMP"}, "does not exclude"},
        {{"list", "--element"}, "--element takes"},
        {{"list", "--element", "0"}, "--element takes"},
        {{"list", "--element", "x"}, "--element takes"},
        {{"list", "--element", "7"}, "no element 7"},
        {{"add", "cache", "--element", "1"}, "already excludes"},
        {{"add", "CACHE/", "--element", "1"}, "already excludes"},
        {{"add", "*.log", "--element", "1"}, "ohne das Zeichen"},
        {{"add", "../etc", "--element", "1"}, "liegt nicht in der Quelle"},
        {{"add", "/etc/passwd", "--element", "1"}, "liegt nicht in der Quelle"},
        {{"add", ".", "--element", "1"}, "Quelle selbst"},
        {{"remove", "other", "--element", "1"}, "does not exclude"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.join(QLatin1Char(' ')).toStdString());
        EXPECT_EQ(call(c.args), 2);
        EXPECT_TRUE(errors.contains(QLatin1String(c.why))) << errors.toStdString();
        EXPECT_EQ(errors.count(QLatin1Char('\n')), 1) << errors.toStdString();
        EXPECT_EQ(taskBytes(), before);
    }
    QFile::remove(home.file(QStringLiteral("missing.qvb")));
    task = home.file(QStringLiteral("missing.qvb"));
    // On a missing task file add exits with 1 and does not create the file.
    EXPECT_EQ(call({"add", "*.tmp"}), 1);
    EXPECT_FALSE(QFile::exists(task));
}

TEST_F(ExcludeCommandTest, AddedPatternsAreListedStoredAsTheDialogStoresThemAndExcludedByARun)
{
    EXPECT_EQ(call({"add", "*.tmp"}), 0) << errors.toStdString();
    EXPECT_EQ(call({"add", source + QStringLiteral("/cache")}), 0);  // a folder: everything in it
    EXPECT_EQ(call({"add", "*/Temp/*"}), 0);
    EXPECT_EQ(listed(), (QStringList{"*.tmp", source + "/cache/*", "*/Temp/*"}));
    EXPECT_EQ(call({"remove", "*/Temp/*"}), 0);
    EXPECT_EQ(listed(), (QStringList{"*.tmp", source + "/cache/*"}));

    EXPECT_EQ(call({"add", "cache", "--element", "1"}), 0) << errors.toStdString();
    // --element may come before the verb, and a full path inside the source is stored relative to
    // it, without its trailing slash.
    EXPECT_EQ(call({"--element", "1", "add", source + "/sub/deep/"}), 0) << errors.toStdString();
    EXPECT_EQ(listed({"--element", "1"}), (QStringList{"cache", "sub/deep"}));
    EXPECT_EQ(listed(), (QStringList{"*.tmp", source + "/cache/*"}));  // task-wide list untouched

    // What a run reads from the file.
    cRecordset table;
    ASSERT_TRUE(ReadTaskFile(task, table));
    Exclusions ex;
    ex.subPrepareExcludedList(table);
    EXPECT_TRUE(ex.fctIsExcludedFile(source + "/a/b.TMP"));
    EXPECT_TRUE(ex.fctIsExcludedFile(source + "/cache/x"));
    EXPECT_FALSE(ex.fctIsExcludedFile(source + "/Temp/x"));
    table.Find(QStringLiteral("IdBackup = 1"));
    ASSERT_FALSE(table.Eof());
    // Element exclusions are prepared against the element's source with its trailing slash; only
    // the stored subfolder matches, not its parent.
    ex.subPrepareExcludedCurrent(table, source + QLatin1Char('/'));
    EXPECT_TRUE(ex.fctIsExcludedFile_Current(source + "/sub/deep/"));
    EXPECT_FALSE(ex.fctIsExcludedFile_Current(source + "/sub/"));

    EXPECT_EQ(call({"remove", "sub/deep", "--element", "1"}), 0) << errors.toStdString();
    EXPECT_EQ(listed({"--element", "1"}), (QStringList{"cache"}));
}
