// Runs with versions, packed copies, removal of deleted files and the
// verification after the run.

#include "core/AppState.h"
#include "core/QvError.h"
#include "engine/BackupFile.h"
#include "engine/BackupRun.h"
#include "engine/RemoveDeleted.h"
#include "engine/Verification.h"
#include "storage/TaskDocument.h"

#include "RunFixture.h"
#include "TestSupport.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>

#include <gtest/gtest.h>

#include <array>

#include <fcntl.h>
#include <sys/stat.h>

namespace {

// Adds nothing to RunFixture; the fixture's helpers and recorder are used as they are.
class MirrorAndVerifyTest : public RunFixture {};

}  // namespace

TEST_F(MirrorAndVerifyTest, DeletedSourcesLeaveTheBackupButVersionsStay)
{
    file(QStringLiteral("keep.txt"), "keep");
    // The old timestamp here and the newer one on the later rewrite mark that rewrite as a change,
    // which yields a version.
    file(QStringLiteral("gone.txt"), "v1", 1500000000);
    file(QStringLiteral("sub/inner.txt"), "inner");
    file(QStringLiteral("excluded.tmp"), "still here");
    // Versioned element: a changed file keeps its older copy beside the current one.
    element(src, dst, {.versioned = true});
    // SYNC=1 turns on removal of files that were deleted at the source.
    subSetTaskProperty(QStringLiteral("SYNC"), QStringLiteral("1"));
    run();
    file(QStringLiteral("gone.txt"), "v2", 1600000000);  // a version of gone.txt appears
    run();
    // Six entries, folders included: keep.txt, excluded.tmp, gone.txt, its version, sub and
    // sub/inner.txt.
    ASSERT_EQ(filesBelow(dst).size(), 6) << filesBelow(dst).join(QLatin1Char(',')).toStdString();

    // Deleted at the source: the plain copy and the sub-folder go, the
    // version stays, an excluded file that still exists stays.
    QFile::remove(src + QStringLiteral("gone.txt"));
    QDir(src + QStringLiteral("sub")).removeRecursively();
    // A file that exists only in the backup must go as well.
    WriteWholeFile(dst + QStringLiteral("stray.txt"), "never in the source");
    run();
    const QStringList left = filesBelow(dst);
    EXPECT_EQ(left.size(), 3) << left.join(QLatin1Char(',')).toStdString();
    EXPECT_TRUE(left.contains(QStringLiteral("keep.txt")));
    EXPECT_TRUE(left.contains(QStringLiteral("excluded.tmp")));
    // filesBelow returns names sorted, so the version falls between "excluded.tmp" and "keep.txt"
    // at index 1. The call confirms that entry is the version.
    EXPECT_TRUE(fctIsHistorisizedItem_WithoutCheck(left.at(1))) << left.join(QLatin1Char(',')).toStdString();
}

TEST_F(MirrorAndVerifyTest, PackedCopiesOfExistingFilesSurviveTheMirror)
{
    // Repeated text packs well, and the packed copy is stored under the source name plus ".zip".
    file(QStringLiteral("a.doc"), QByteArray("text ").repeated(1000));
    element(src, dst, {.zip = true});
    subSetTaskProperty(QStringLiteral("SYNC"), QStringLiteral("1"));
    run();
    EXPECT_EQ(filesBelow(dst), QStringList{QStringLiteral("a.doc.zip")});
    // Kept so the next run can be shown not to rewrite the packed copy.
    const QDateTime packedAt = QFileInfo(dst + QStringLiteral("a.doc.zip")).lastModified();
    run();  // unchanged: neither removed nor packed again
    EXPECT_EQ(filesBelow(dst), QStringList{QStringLiteral("a.doc.zip")});
    EXPECT_EQ(QFileInfo(dst + QStringLiteral("a.doc.zip")).lastModified(), packedAt);
    // The source is not empty (an empty one keeps its copies).
    QFile::remove(src + QStringLiteral("a.doc"));
    // With b.txt present, the mirror must link a.doc.zip to the deleted a.doc despite the ".zip"
    // suffix, and remove it.
    file(QStringLiteral("b.txt"), "b");
    run();
    EXPECT_EQ(filesBelow(dst), QStringList{QStringLiteral("b.txt.zip")});
}

TEST_F(MirrorAndVerifyTest, ASourceFolderThatWentAwayNeverEmptiesItsBackup)
{
    // The source disk is gone by the time its folder is mirrored: its
    // backup stays, and the user hears why nothing was removed.
    file(QStringLiteral("a.txt"), "a");
    element(src, dst);
    run();
    // Removes the source folder itself, not only its files.
    QDir(src).removeRecursively();
    RunState state;
    // Collects every run message instead of showing it.
    struct Sink : RunMessageSink {
        void runMessage(const RunMessage& m) override { said.push_back(m); }
        std::vector<RunMessage> said;
    } sink;
    // The sink is set globally, so it is cleared right after the call. That keeps it from
    // outliving this local object.
    SetRunMessageSink(&sink);
    subRemoveDeletedFiles(state, true, QFile::encodeName(src), QFile::encodeName(dst));
    SetRunMessageSink(nullptr);
    const std::vector<RunMessage>& said = sink.said;
    EXPECT_TRUE(QFile::exists(dst + QStringLiteral("a.txt")));
    ASSERT_EQ(said.size(), 1u);
    // The single message opens with the method name and "[2]".
    EXPECT_TRUE(said[0].text.startsWith(QStringLiteral("subRemoveDeletedFiles: [2] "))) << said[0].text.toStdString();
}

TEST_F(MirrorAndVerifyTest, VerificationAfterTheRunFindsMissingAndAlteredCopies)
{
    file(QStringLiteral("same.txt"), "unchanged content");
    file(QStringLiteral("altered.txt"), "original content");
    file(QStringLiteral("deleted.txt"), "soon gone");
    file(QStringLiteral("packed/p.txt"), QByteArray("packed ").repeated(100));
    // A packed element for the sub-folder beside a plain one for the whole source, so the check
    // covers both kinds of copy.
    element(src + QStringLiteral("packed/"), dst + QStringLiteral("packed/"), {.zip = true});
    element(src, dst);
    // CHK=1 turns on the verification after the run.
    subSetTaskProperty(QStringLiteral("CHK"), QStringLiteral("1"));
    // Between the copy and its check, one copy is changed and one deleted.
    recorder.onStatus = [&](const QString& text) {
        if (text == QStringLiteral("Überprüfen...")) {
            WriteWholeFile(dst + QStringLiteral("altered.txt"), "damaged content!");
            QFile::remove(dst + QStringLiteral("deleted.txt"));
        }
    };
    BackupRun& r = run();
    // One altered copy and one missing copy count as two backup errors.
    EXPECT_EQ(r.state().glngBackupErrors, 2) << recorder.said();
    EXPECT_EQ(recorder.filter(QStringLiteral("Datei ist unterschiedlich")).size(), 1);
    EXPECT_EQ(recorder.filter(QStringLiteral("Datei fehlt")).size(), 1);
    // The difference report names the damaged file.
    EXPECT_TRUE(recorder.filter(QStringLiteral("altered.txt")).size() == 1);

    // Nothing copied: nothing checked, nothing reported.
    recorder.onStatus = nullptr;
    BackupRun& second = run();
    EXPECT_EQ(second.state().glngBackupErrors, 0) << recorder.said();
}

// Without its list the verification checks nothing: that fails the run.
TEST_F(MirrorAndVerifyTest, VerificationWithoutItsListIsAnError)
{
    file(QStringLiteral("a.txt"), "a");
    element(src, dst);
    subSetTaskProperty(QStringLiteral("CHK"), QStringLiteral("1"));
    // The old value is saved for restoring. Pointing TMPDIR at a plain file leaves no folder where
    // the verification's list could be written.
    const QByteArray oldTmp = qgetenv("TMPDIR");
    WriteWholeFile(home.file(QStringLiteral("a file, not a folder")), "x");
    qputenv("TMPDIR", QFile::encodeName(home.file(QStringLiteral("a file, not a folder"))));
    // TMPDIR is restored right after the run, before any expectation is checked.
    BackupRun& r = run();
    // An unset TMPDIR reads back empty, so in that case it is unset again.
    if (oldTmp.isEmpty())
        qunsetenv("TMPDIR");
    else
        qputenv("TMPDIR", oldTmp);
    // The failed verification fails the whole run: exit code 1 and exactly one counted error.
    EXPECT_EQ(r.UnattendedExitCode(), 1);
    EXPECT_EQ(r.state().glngBackupErrors, 1);
    EXPECT_EQ(recorder.filter(QStringLiteral("konnte nicht überprüft werden")).size(), 1)
        << recorder.said();
    // The copy itself was still made with the source's bytes.
    EXPECT_EQ(ReadWholeFile(dst + QStringLiteral("a.txt")), QByteArray("a"));
}

TEST(CheckFile, ComparesContentsOfPlainAndPackedCopies)
{
    TempHome home;
    TestInteraction ui;
    const QString src = home.file(QStringLiteral("s.txt"));
    // The trailing "/" makes b a folder, which mkpath creates for the copies.
    const QString dst = home.file(QStringLiteral("b/"));
    QDir().mkpath(dst);
    // A private temporary folder, to see that nothing is left in it.
    const QByteArray oldTmp = qgetenv("TMPDIR");
    const QString tmp = home.file(QStringLiteral("tmp"));
    QDir().mkpath(tmp);
    // A private TMPDIR lets the final check see every temporary file CheckFile leaves.
    qputenv("TMPDIR", QFile::encodeName(tmp));
    WriteWholeFile(src, "abc");
    // fctGetHashOfFile returns the hash as upper-case hex text.
    EXPECT_EQ(cCreateMD5Hash().fctGetHashOfFile(src, true), QByteArray("900150983CD24FB0D6963F7D28E17F72"));

    // Runs CheckFile and turns a kCheckProblem error into its description, so an empty string
    // means the copy passed. Any other error number fails the expectation inside.
    auto problemOf = [](cBackupFile& f) -> QString {
        try {
            f.CheckFile(true, true);
        } catch (const QvError& e) {
            EXPECT_EQ(e.number(), kCheckProblem);
            return e.description();
        }
        return {};
    };
    cBackupFile plain;
    plain.setSourcePath(src);
    plain.setDestPath(dst + QStringLiteral("s.txt"));
    plain.BackItUp(false);
    // Sets both access and modification time of the copy to one fixed second, so only the contents
    // can make it pass.
    const struct timespec t[2] = {{1000000000, 0}, {1000000000, 0}};
    ::utimensat(AT_FDCWD, QFile::encodeName(dst + QStringLiteral("s.txt")).constData(), t, 0);
    EXPECT_EQ(problemOf(plain), QString());  // another time, same bytes

    cBackupFile secret;
    secret.setSourcePath(src);
    secret.setDestPath(dst + QStringLiteral("s.txt.zip"));
    // The encrypted copy goes to a ".zip" name, and CryptionPassword is needed both to write it
    // and to check it.
    secret.Encrypted = true;
    secret.CryptionPassword = QStringLiteral("pw");
    secret.BackItUp(false);
    EXPECT_EQ(problemOf(secret), QString());
    secret.CryptionPassword = QStringLiteral("wrong");
    // A wrong password is reported as a check problem with its own text.
    EXPECT_TRUE(problemOf(secret).startsWith(QStringLiteral("Das angegebene Passwort ist für diese Datei ungültig")));
    secret.CryptionPassword.clear();
    // With no password at all, CheckFile throws kPasswordMissing instead of a check problem.
    try {
        secret.CheckFile(true, true);
        ADD_FAILURE() << "no error without a password";
    } catch (const QvError& e) {
        EXPECT_EQ(e.number(), kPasswordMissing);
    }

    // Same length with one byte changed, so only the contents comparison can catch it.
    WriteWholeFile(src, "abd");
    EXPECT_TRUE(problemOf(plain).startsWith(QStringLiteral("Datei ist unterschiedlich")));
    QFile::remove(dst + QStringLiteral("s.txt"));
    // With the copy removed, the report changes to a missing file.
    EXPECT_TRUE(problemOf(plain).startsWith(QStringLiteral("Datei fehlt")));
    // Leaves no temporary files behind.
    EXPECT_EQ(QDir(tmp).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList{});
    // isNull separates an unset variable from an empty one, and only the unset case is unset
    // again.
    if (oldTmp.isNull())
        qunsetenv("TMPDIR");
    else
        qputenv("TMPDIR", oldTmp);
}

TEST_F(MirrorAndVerifyTest, AFullRotatingDestinationDropsItsOldestFolder)
{
    const QString disk = home.file(QStringLiteral("disk/"));
    // A 1 MiB tmpfs holds two 400 KiB copies (800 KiB) but not three (1200 KiB), so the third run
    // must free space.
    TmpfsMount small(disk, "size=1m");
    if (!small.mounted())
        GTEST_SKIP() << "needs root to mount a small file system";
    // The check below expects numbered folders under disk from this "[1-x]" destination.
    element(src, disk + QStringLiteral("[1-x]/"));
    for (int i = 1; i <= 3; ++i) {
        // Each run writes a different byte, so the surviving copy shows which run wrote it.
        file(QStringLiteral("data.bin"), QByteArray(400 * 1024, char('0' + i)));
        BackupRun& r = run();
        EXPECT_EQ(r.state().glngBackupErrors, 0) << i << recorder.said();
        // Folders must differ in age for the oldest to be known.
        if (i < 3)
            ::utimensat(AT_FDCWD, QFile::encodeName(disk + QString::number(i)).constData(),
                        std::array<timespec, 2>{timespec{1000000000L * i, 0}, timespec{1000000000L * i, 0}}.data(),
                        0);
    }
    // Folder 1, the oldest, was dropped to make room for the third run's copy.
    EXPECT_EQ(QDir(disk).entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name), (QStringList{"2", "3"}));
    EXPECT_EQ(ReadWholeFile(disk + QStringLiteral("3/data.bin")), QByteArray(400 * 1024, '3'));
}

TEST_F(MirrorAndVerifyTest, GenerationalFoldersMirrorDeletionsWithoutTheOption)
{
    file(QStringLiteral("a.txt"), "a");
    file(QStringLiteral("b.txt"), "b");
    element(src, dst + QStringLiteral("[GENERATIONALBACKUP]/"));
    const QDateTime tuesday(QDate(2022, 3, 8), QTime(20, 0));  // not the first run of a month
    auto runOn = [&](const QDateTime& when) {
        // A fresh BackupRun for each call, so each run sees the clock set for it.
        runner = std::make_unique<BackupRun>(&recorder);
        // variableClock replaces the time the run reads, so the folder choice depends only on
        // "when".
        runner->state().variableClock = [when] { return when; };
        runner->subMakeBackupNow({});
    };
    runOn(tuesday.addDays(-7));  // the month's first run goes to the monthly folder
    runOn(tuesday);
    // Tuesday's weekday folder, where a later Tuesday run also goes.
    const QString folder = dst + QStringLiteral("2 - Dienstag/");
    ASSERT_TRUE(QFile::exists(folder + QStringLiteral("b.txt"))) << filesBelow(dst).join(QLatin1Char(',')).toStdString();
    QFile::remove(src + QStringLiteral("b.txt"));
    // An hour later on the same Tuesday the same folder is used, and b.txt goes even though SYNC
    // was never set.
    runOn(tuesday.addSecs(3600));
    EXPECT_FALSE(QFile::exists(folder + QStringLiteral("b.txt")));
    EXPECT_TRUE(QFile::exists(folder + QStringLiteral("a.txt")));
}

TEST_F(MirrorAndVerifyTest, AnEmptySourceFolderNeverEmptiesItsMirror)
{
    // An unmounted disk leaves its mount folder empty: the copies stay, the
    // run warns naming the source and does not end as a plain success. A
    // source that is gone altogether is an error, as before.
    struct Case { const char* name; QString emptied; bool removeFolder; int exitCode; QString said; };
    const Case cases[] = {
        {"the element's own folder is empty", QString(), false, 2, QStringLiteral("ist leer")},
        {"a sub-folder is empty", QStringLiteral("disk/"), false, 2, QStringLiteral("ist leer")},
        {"the element's own folder is gone", QString(), true, 1, QStringLiteral("kann nicht gefunden werden")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from fresh folders and a new task.
        QDir(src).removeRecursively();
        QDir(dst).removeRecursively();
        file(QStringLiteral("top.txt"), "top");
        file(QStringLiteral("disk/photo.jpg"), "jpeg");
        file(QStringLiteral("disk/more/deep.txt"), "deep");
        newTask();
        element(src, dst);
        subSetTaskProperty(QStringLiteral("SYNC"), QStringLiteral("1"));
        // A first, normal run fills the backup.
        ASSERT_EQ(run().UnattendedExitCode(), 0);
        const QStringList before = filesBelow(dst);
        // Five entries: top.txt, disk, disk/photo.jpg, disk/more and disk/more/deep.txt.
        ASSERT_EQ(before.size(), 5) << before.join(QLatin1Char(',')).toStdString();

        const QString emptied = src + c.emptied;
        QDir(emptied).removeRecursively();
        // mkpath recreates the folder empty, as an unmounted disk's mount point looks.
        if (!c.removeFolder)
            QDir().mkpath(emptied);
        BackupRun& r = run();
        EXPECT_EQ(filesBelow(dst), before);
        EXPECT_EQ(r.UnattendedExitCode(), c.exitCode) << recorder.said();
        const QStringList said = recorder.filter(c.said);
        ASSERT_EQ(said.size(), 1) << recorder.said();
        // A gone source is named as src without its trailing "/". An emptied one is named by its
        // own path.
        EXPECT_TRUE(said[0].contains(c.removeFolder ? QString(src).chopped(1) : emptied)) << said[0].toStdString();
        // Only the empty folder counts as a warning. A missing one is an error instead, with exit
        // code 1.
        EXPECT_EQ(r.state().warnings, c.removeFolder ? 0 : 1);
    }

    // An empty folder whose copy is empty as well is nothing to warn about.
    file(QStringLiteral("x.txt"), "x");
    // The first run copies the empty folder, and the second finds both sides empty.
    QDir().mkpath(src + QStringLiteral("void"));
    run();
    BackupRun& quiet = run();
    EXPECT_TRUE(QFileInfo(dst + QStringLiteral("void")).isDir());
    EXPECT_EQ(quiet.UnattendedExitCode(), 0) << recorder.said();
    EXPECT_EQ(quiet.state().warnings, 0);
}

TEST_F(MirrorAndVerifyTest, ElementsWritingIntoOneFolderKeepEachOthersCopies)
{
    // Two elements back up into the same folder (or one into a folder of
    // the other's); removal of deleted files is on. Neither removes what
    // the other writes, and an unchanged second run copies nothing.
    const QString one = home.file(QStringLiteral("one/"));
    const QString two = home.file(QStringLiteral("two/"));
    // two's path without its leading "/", which is where a kept whole path ends up below dst.
    QString twoKept = two;
    twoKept.remove(0, 1);
    struct Case {
        const char* name;
        QString secondSource;
        QString secondDest;
        bool secondKeepsPath;
        QString firstDest;
        QStringList expected;
    };
    // Each expected list is relative to dst. An empty list is filled from the current year below.
    const Case cases[] = {
        {"both into one folder", two, dst, false, dst, {"a.txt", "b.txt", "sub", "sub/c.txt"}},
        {"the second into a folder of the first", two, dst + QStringLiteral("zwei/"), false, dst,
         {"a.txt", "sub", "sub/c.txt", "zwei", "zwei/b.txt"}},
        {"the second's sub-folder meets the first's", two, dst + QStringLiteral("sub/"), false, dst,
         {"a.txt", "sub", "sub/b.txt", "sub/c.txt"}},
        {"the second keeps its whole path", two, dst, true, dst,
         QStringList{"a.txt", "sub", "sub/c.txt", twoKept + QStringLiteral("b.txt")}},
        {"the second is one file", two + QStringLiteral("b.txt"), dst, false, dst,
         {"a.txt", "b.txt", "sub", "sub/c.txt"}},
        {"the same destination with a variable", two, dst + QStringLiteral("[yyyy]/"), false,
         dst + QStringLiteral("[yyyy]/"), {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const QString& folder : {one, two, dst})
            QDir(folder).removeRecursively();
        QDir().mkpath(one + QStringLiteral("sub"));
        QDir().mkpath(two);
        WriteWholeFile(one + QStringLiteral("a.txt"), "a");
        WriteWholeFile(one + QStringLiteral("sub/c.txt"), "c");
        WriteWholeFile(two + QStringLiteral("b.txt"), "b");
        newTask();
        element(one, c.firstDest);
        element(c.secondSource, c.secondDest, {.preservePath = c.secondKeepsPath});
        subSetTaskProperty(QStringLiteral("SYNC"), QStringLiteral("1"));
        subSetTaskProperty(QStringLiteral("IKR"), QStringLiteral("1"));

        QStringList expected = c.expected;
        if (expected.isEmpty()) {
            // "[yyyy]" in the destination becomes the current year.
            const QString year = QString::number(QDate::currentDate().year());
            expected = QStringList{year, year + QStringLiteral("/a.txt"), year + QStringLiteral("/b.txt"),
                                   year + QStringLiteral("/sub"), year + QStringLiteral("/sub/c.txt")};
        }
        // Every folder on the way to a kept path is there too.
        for (const QString& path : QStringList(expected)) {
            // Iterates a copy, since the loop appends to expected. For "a/b/c.txt" it adds "a" and
            // "a/b", each only once, matching filesBelow, which also lists folders.
            for (qsizetype slash = path.indexOf(QLatin1Char('/')); slash > 0;
                 slash = path.indexOf(QLatin1Char('/'), slash + 1))
                if (!expected.contains(path.left(slash)))
                    expected << path.left(slash);
        }
        expected.sort();

        // Three source files in every case: a.txt, sub/c.txt and b.txt.
        EXPECT_EQ(run().state().miAnzBackupedFiles, 3);
        EXPECT_EQ(filesBelow(dst), expected);
        BackupRun& second = run();
        // If either element removed the other's copies, this run would copy them again and the
        // count would not be zero.
        EXPECT_EQ(second.state().miAnzBackupedFiles, 0) << recorder.said();
        EXPECT_EQ(second.UnattendedExitCode(), 0) << recorder.said();
        EXPECT_EQ(filesBelow(dst), expected);
    }

    // What one element deleted still goes; the other's copies stay.
    newTask();
    element(one, dst);
    element(two, dst);
    subSetTaskProperty(QStringLiteral("SYNC"), QStringLiteral("1"));
    QDir(dst).removeRecursively();
    run();
    QFile::remove(one + QStringLiteral("a.txt"));
    QFile::remove(two + QStringLiteral("b.txt"));
    WriteWholeFile(two + QStringLiteral("new.txt"), "n");
    // a.txt and b.txt go, while sub/c.txt and the new new.txt stay.
    run();
    EXPECT_EQ(filesBelow(dst), (QStringList{"new.txt", "sub", "sub/c.txt"}));
}
