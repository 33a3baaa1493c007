// The same runs into a local folder and into "[remote backup]" on a real FTP
// server: first and later runs, versions, packed and encrypted copies,
// removal of deleted files, verification, check runs and restore. Where the
// two kinds of destination differ, the test says how.

#include "core/QvError.h"
#include "core/Scramble.h"
#include "engine/BackupFile.h"
#include "fs/VersionNames.h"

#include "RunFixture.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <memory>

#include <fcntl.h>
#include <sys/stat.h>

namespace {

enum class DestinationKind { Local, Remote };

std::string DestinationName(const ::testing::TestParamInfo<DestinationKind>& info)
{
    return info.param == DestinationKind::Local ? "LocalFolder" : "RemoteBackup";
}

// A name with blanks and umlauts in a folder with blanks, and a nested one.
const QString kPlain = QStringLiteral("a.txt");
const QString kUmlaut = QStringLiteral("Ordner mit Blank/bä ö.txt");
const QString kNested = QStringLiteral("sub/deep/c.bin");

QStringList Sorted(QStringList list)
{
    list.sort();
    return list;
}

class DestinationSuiteTest : public RunFixture, public ::testing::WithParamInterface<DestinationKind> {
protected:
    void SetUp() override
    {
        if (remote()) {
            ftp = std::make_unique<FtpAccountScope>();
            ASSERT_TRUE(ftp->started()) << ftp->server().error().toStdString();
        }
        property(QStringLiteral("IKR"), QStringLiteral("1"));  // later runs copy changed files only
    }

    bool remote() const { return GetParam() == DestinationKind::Remote; }
    // The destination as the element names it.
    QString target() const
    {
        return remote() ? QStringLiteral("[remote backup]/Sicherung") : dst + QStringLiteral("Sicherung/");
    }
    // The local folder where the copies can be read.
    QString landed() const { return (remote() ? ftp->base() : dst) + QStringLiteral("Sicherung/"); }
    // A copy's name as a restore names it.
    QString copyPath(const QString& rel) const
    {
        return remote() ? QStringLiteral("[remote backup]/Sicherung/") + rel : landed() + rel;
    }
    // The files at the destination, without the directory caches the FTP
    // account keeps in every folder it wrote to (a local folder has none).
    QStringList copies() const
    {
        QStringList out;
        for (const QString& name : filesBelow(landed(), QDir::Files | QDir::Hidden))
            if (QFileInfo(name).fileName() != QStringLiteral("dirinfo~.txt"))
                out << name;
        return out;
    }
    void writeSourceTree()
    {
        file(kPlain, "alpha", 1500000000);
        file(kUmlaut, QByteArray("umlaut ").repeated(2000), 1500000100);
        file(kNested, QByteArray(300000, '\x7f'), 1500000200);
    }
    // Restores the copy at rel into a new folder below the home and returns
    // what arrived there.
    QByteArray restored(const QString& rel, const QString& password = {})
    {
        const QString out = home.file(QStringLiteral("restored-%1/").arg(++restores));
        EXPECT_TRUE(QDir().mkpath(out));
        cBackupFile copy;
        copy.setDestPath(copyPath(rel));
        copy.RestoreTo(out, password, false);
        QString name = QFileInfo(rel).fileName();
        if (name.endsWith(QStringLiteral(".zip")))
            name.chop(4);
        EXPECT_EQ(QDir(out).entryList(QDir::Files | QDir::Hidden), QStringList{name});
        return ReadWholeFile(out + name);
    }

    // What the check of the copy at rel says about it ("" when it passes).
    QString checkProblem(const QString& rel) const
    {
        cBackupFile copy;
        copy.setSourcePath(src + rel);
        copy.setDestPath(copyPath(rel));
        try {
            copy.CheckFile(true, true);
        } catch (const QvError& e) {
            return e.description();
        }
        return {};
    }

    std::unique_ptr<FtpAccountScope> ftp;
    int restores = 0;
};

}  // namespace

TEST_P(DestinationSuiteTest, FirstRunCopiesEveryFileAndLaterRunsOnlyWhatChanged)
{
    writeSourceTree();
    element(src, target());

    BackupRun& first = run();
    EXPECT_EQ(first.state().glngBackupErrors, 0) << recorder.said();
    EXPECT_EQ(first.state().miAnzBackupedFiles, 3) << recorder.said();
    EXPECT_EQ(first.UnattendedExitCode(), 0) << recorder.said();
    EXPECT_EQ(copies(), Sorted({kPlain, kUmlaut, kNested}));
    for (const QString& rel : {kPlain, kUmlaut, kNested})
        EXPECT_TRUE(ReadWholeFile(landed() + rel) == ReadWholeFile(src + rel)) << rel.toStdString();

    BackupRun& unchanged = run();
    EXPECT_EQ(unchanged.state().miAnzBackupedFiles, 0) << recorder.said();
    EXPECT_EQ(unchanged.state().glngBackupErrors, 0) << recorder.said();

    file(kUmlaut, "new text", 1600000000);
    BackupRun& oneChange = run();
    EXPECT_EQ(oneChange.state().miAnzBackupedFiles, 1) << recorder.said();
    EXPECT_EQ(ReadWholeFile(landed() + kUmlaut), QByteArray("new text"));
    EXPECT_EQ(ReadWholeFile(landed() + kPlain), QByteArray("alpha"));
}

TEST_P(DestinationSuiteTest, AChangeTheSecondsDoNotShowIsBackedUp)
{
    // Changes whose time to the second says nothing, as users and tools
    // make them: a file grown within the same second, rewritten at the same
    // size a moment later, grown by an hourly job exactly an hour later,
    // grown with its time set back (touch -d, cp -p, tar). The FTP
    // account's directory cache knows the source's time to the millisecond
    // and its size.
    struct Case {
        const char* name;
        QByteArray second;
        qint64 secondsLater;
        long ns;
        bool copiedLocal;
        bool copiedRemote;
    };
    const Case cases[] = {
        {"grown in the same second", "1\n2\n", 0, 500000000, true, true},
        {"same size, later in the second", "3\n", 0, 700000000, true, true},
        {"grown an hour later", "1\n2\n", 3600, 100000000, true, true},
        {"grown, time set back", "1\n2\n", 0, 100000000, true, true},
        {"nothing changed", "1\n", 0, 100000000, false, false},
    };
    element(src, target());
    const QString path = src + QStringLiteral("f.txt");
    auto stamp = [&](qint64 seconds, long ns) {
        const struct timespec times[2] = {{seconds, ns}, {seconds, ns}};
        ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0), 0);
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteWholeFile(path, "1\n");
        stamp(1700000000, 100000000);
        ASSERT_EQ(run().UnattendedExitCode(), 0) << recorder.said();
        ASSERT_EQ(ReadWholeFile(landed() + QStringLiteral("f.txt")), QByteArray("1\n"));
        WriteWholeFile(path, c.second);
        stamp(1700000000 + c.secondsLater, c.ns);
        const bool copied = remote() ? c.copiedRemote : c.copiedLocal;
        BackupRun& r = run();
        EXPECT_EQ(r.UnattendedExitCode(), 0) << recorder.said();
        EXPECT_EQ(r.state().miAnzBackupedFiles, copied ? 1 : 0);
        if (copied) {
            EXPECT_EQ(ReadWholeFile(landed() + QStringLiteral("f.txt")), c.second);
        }
    }
}

TEST_P(DestinationSuiteTest, AVersionedElementKeepsTheEarlierCopy)
{
    file(QStringLiteral("bericht.doc"), "first text", 1500000000);
    element(src, target(), {.versioned = true});
    run();
    file(QStringLiteral("bericht.doc"), "second text", 1600000000);
    BackupRun& second = run();
    EXPECT_EQ(second.state().glngBackupErrors, 0) << recorder.said();
    EXPECT_EQ(second.state().miAnzBackupedFiles, 1) << recorder.said();

    QStringList versions;
    for (const QString& name : copies())
        if (fctIsHistorisizedItem_WithoutCheck(name))
            versions << name;
    ASSERT_EQ(versions.size(), 1) << copies().join(QLatin1Char(',')).toStdString();
    // The version carries the time the first copy's source had.
    EXPECT_TRUE(versions.first().contains(fctVersionStamp(QDateTime::fromSecsSinceEpoch(1500000000))))
        << versions.first().toStdString();
    EXPECT_EQ(ReadWholeFile(landed() + versions.first()), QByteArray("first text"));
    EXPECT_EQ(ReadWholeFile(landed() + QStringLiteral("bericht.doc")), QByteArray("second text"));

    // A restore as of a date between the two runs gives the earlier text.
    const QString out = home.file(QStringLiteral("as-of/"));
    QDir().mkpath(out);
    cBackupFile copy;
    copy.setDestPath(copyPath(QStringLiteral("bericht.doc")));
    copy.RestoreTo(out, {}, false, true, QDateTime::fromSecsSinceEpoch(1550000000));
    EXPECT_EQ(ReadWholeFile(out + QStringLiteral("bericht.doc")), QByteArray("first text"));
}

TEST_P(DestinationSuiteTest, PackedAndEncryptedCopiesAreNotThePlainBytesAndRestoreToThem)
{
    const QString password = QStringLiteral("Pa\"ss ä'1");
    StoreScrambledPassword(QStringLiteral("FTPCRT"), password);
    const QByteArray text = QByteArray("vertraulich ").repeated(5000);
    struct Case {
        const char* name;
        ElementOptions options;
        QString password;
    };
    const Case cases[] = {
        {"packed", {.zip = true}, QString()},
        {"encrypted", {.encrypted = true}, password},
        {"packed and encrypted", {.zip = true, .encrypted = true}, password},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString folder = QString::fromLatin1(c.name).replace(QLatin1Char(' '), QLatin1Char('-'));
        file(folder + QStringLiteral("/geheim.txt"), text, 1500000000);
        newTask();
        element(src + folder + QLatin1Char('/'), target() + QLatin1Char('/') + folder, c.options);
        BackupRun& r = run();
        EXPECT_EQ(r.state().glngBackupErrors, 0) << recorder.said();
        EXPECT_EQ(r.state().miAnzBackupedFiles, 1) << recorder.said();

        const QString rel = folder + QStringLiteral("/geheim.txt.zip");
        ASSERT_TRUE(QFile::exists(landed() + rel)) << copies().join(QLatin1Char(',')).toStdString();
        EXPECT_FALSE(QFile::exists(landed() + folder + QStringLiteral("/geheim.txt")));
        const QByteArray stored = ReadWholeFile(landed() + rel);
        EXPECT_LT(stored.size(), text.size());
        if (!c.password.isEmpty()) {
            EXPECT_FALSE(stored.contains("vertraulich"));
            const QString out = home.file(QStringLiteral("wrong-%1/").arg(folder));
            QDir().mkpath(out);
            cBackupFile copy;
            copy.setDestPath(copyPath(rel));
            EXPECT_ANY_THROW(copy.RestoreTo(out, QStringLiteral("falsch"), false));
            EXPECT_FALSE(QFile::exists(out + QStringLiteral("geheim.txt")));
        }
        EXPECT_TRUE(restored(rel, c.password) == text);
    }
}

TEST_P(DestinationSuiteTest, FilesDeletedAtTheSourceLeaveTheDestination)
{
    writeSourceTree();
    file(QStringLiteral("gone.txt"), "soon deleted", 1500000300);
    element(src, target());
    property(QStringLiteral("SYNC"), QStringLiteral("1"));
    run();
    ASSERT_TRUE(QFile::exists(landed() + QStringLiteral("gone.txt")));

    QFile::remove(src + QStringLiteral("gone.txt"));
    QDir(src + QStringLiteral("sub")).removeRecursively();
    BackupRun& r = run();
    EXPECT_EQ(r.state().glngBackupErrors, 0) << recorder.said();
    EXPECT_EQ(copies(), Sorted({kPlain, kUmlaut}));
    EXPECT_FALSE(QFileInfo::exists(landed() + QStringLiteral("sub")));
}

TEST_P(DestinationSuiteTest, AnEmptySourceNeverEmptiesItsDestination)
{
    // An unmounted disk leaves its mount folder empty: the copies stay and
    // the run warns; a source that is gone altogether is an error.
    struct Case {
        const char* name;
        bool removeFolder;
        int exitCode;
        QString said;
    };
    const Case cases[] = {
        {"empty", false, 2, QStringLiteral("ist leer")},
        {"gone", true, 1, QStringLiteral("kann nicht gefunden werden")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QDir(src).removeRecursively();
        writeSourceTree();
        newTask();
        property(QStringLiteral("IKR"), QStringLiteral("1"));
        property(QStringLiteral("SYNC"), QStringLiteral("1"));
        element(src, target() + QLatin1Char('/') + QString::fromLatin1(c.name));
        ASSERT_EQ(run().UnattendedExitCode(), 0) << recorder.said();
        const QString folder = QString::fromLatin1(c.name) + QLatin1Char('/');
        const QStringList before = filesBelow(landed() + folder, QDir::Files);
        ASSERT_FALSE(before.isEmpty());

        QDir(src).removeRecursively();
        if (!c.removeFolder)
            QDir().mkpath(src);
        BackupRun& r = run();
        EXPECT_EQ(filesBelow(landed() + folder, QDir::Files), before);
        EXPECT_EQ(r.UnattendedExitCode(), c.exitCode) << recorder.said();
        EXPECT_EQ(recorder.filter(c.said).size(), 1) << recorder.said();
    }
}

TEST_P(DestinationSuiteTest, VerificationAndTheCheckOfACopyReportDamage)
{
    writeSourceTree();
    element(src, target());
    property(QStringLiteral("CHK"), QStringLiteral("1"));

    // Damaged between the copy and its verification.
    recorder.onStatus = [&](const QString& text) {
        if (text == QStringLiteral("Überprüfen..."))
            WriteWholeFile(landed() + kPlain, "ALPHA");
    };
    BackupRun& verified = run();
    recorder.onStatus = nullptr;
    EXPECT_EQ(verified.state().miAnzBackupedFiles, 3) << recorder.said();
    EXPECT_EQ(verified.state().glngBackupErrors, 1) << recorder.said();
    const QStringList differs = recorder.filter(QStringLiteral("Datei ist unterschiedlich"));
    ASSERT_EQ(differs.size(), 1) << recorder.said();
    EXPECT_TRUE(differs.first().contains(QStringLiteral("a.txt"))) << differs.first().toStdString();

    // After the run, the check of a copy compares it with its source: an
    // intact copy passes, one damaged on the destination is reported.
    file(kPlain, "alpha", 1500000050);
    ASSERT_EQ(run().state().glngBackupErrors, 0) << recorder.said();
    EXPECT_EQ(checkProblem(kNested), QString());
    WriteWholeFile(landed() + kNested, QByteArray(300000, 'x'));
    EXPECT_TRUE(checkProblem(kNested).startsWith(QStringLiteral("Datei ist unterschiedlich")))
        << checkProblem(kNested).toStdString();
    WriteWholeFile(landed() + kUmlaut, "short");
    EXPECT_TRUE(checkProblem(kUmlaut).startsWith(QStringLiteral("Datei ist unterschiedlich")));

    // A check run of the task names both damaged copies and changes
    // nothing in the backup: no copy is written again. Differences are
    // files that failed the check, not errors of the run.
    const QByteArray damaged = ReadWholeFile(landed() + kNested);
    BackupRun& check = run(RunKind::FullCheck);
    EXPECT_EQ(check.state().miAnzBackupedFiles, 0) << recorder.said();
    EXPECT_EQ(check.state().giAnzFailureFiles, 2) << recorder.said();
    EXPECT_EQ(check.UnattendedExitCode(), 2) << recorder.said();
    const QStringList found = recorder.filter(QStringLiteral("Datei ist unterschiedlich"));
    ASSERT_EQ(found.size(), 2) << recorder.said();
    EXPECT_TRUE(found.join(QLatin1Char('|')).contains(QStringLiteral("c.bin"))) << recorder.said();
    EXPECT_TRUE(ReadWholeFile(landed() + kNested) == damaged);
    EXPECT_EQ(ReadWholeFile(landed() + kUmlaut), QByteArray("short"));

    // A copy that is gone is named by the quick check too, and not made.
    QFile::remove(landed() + kPlain);
    BackupRun& quick = run(RunKind::QuickCheck);
    EXPECT_EQ(recorder.filter(QStringLiteral("Datei fehlt")).size(), 1) << recorder.said();
    EXPECT_GE(quick.state().giAnzFailureFiles, 1);
    EXPECT_EQ(quick.UnattendedExitCode(), 2) << recorder.said();
    EXPECT_FALSE(QFile::exists(landed() + kPlain));
}

TEST_P(DestinationSuiteTest, RestoreGivesTheBytesAndTimesBack)
{
    writeSourceTree();
    element(src, target());
    ASSERT_EQ(run().state().glngBackupErrors, 0) << recorder.said();
    for (const QString& rel : {kPlain, kUmlaut, kNested}) {
        SCOPED_TRACE(rel.toStdString());
        const QString out = home.file(QStringLiteral("restored-%1/").arg(++restores));
        QDir().mkpath(out);
        cBackupFile copy;
        copy.setDestPath(copyPath(rel));
        copy.RestoreTo(out, {}, false);
        const QString name = QFileInfo(rel).fileName();
        EXPECT_TRUE(ReadWholeFile(out + name) == ReadWholeFile(src + rel));
        EXPECT_EQ(QFileInfo(out + name).lastModified(), QFileInfo(src + rel).lastModified());
        // An existing file is not overwritten unless asked to.
        EXPECT_ANY_THROW(copy.RestoreTo(out, {}, false));
        WriteWholeFile(out + name, "local edit");
        copy.RestoreTo(out, {}, true);
        EXPECT_TRUE(ReadWholeFile(out + name) == ReadWholeFile(src + rel));
    }
}

INSTANTIATE_TEST_SUITE_P(BothDestinations, DestinationSuiteTest,
                         ::testing::Values(DestinationKind::Local, DestinationKind::Remote), DestinationName);
