/*
 * Tests cBackupFile, which backs up one source file to one destination, and the free functions
 * that name, recognize and pick versioned copies. The fixture makes src, dst and out folders below
 * a temporary home and builds cBackupFile objects from src to dst, adding ".zip" to the
 * destination when the copy will be packed. The tests set a copy's modification time by hand,
 * because the name of a replaced copy's version is stamped from that time. They then check the
 * names and contents left in dst, restores into out, and the QvError numbers thrown.
 */
#include "core/ArchiveState.h"
#include "core/QvError.h"
#include "core/Registry.h"
#include "core/Scramble.h"
#include "engine/BackupFile.h"
#include "engine/RunState.h"
#include "engine/ZipComponent.h"

#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QProcess>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

namespace {

// The result is in local time, as the stamps are. Example: Local(2024, 1, 12, 14, 30, 15) becomes
// the stamp "12.01.2024 14-30-15".
QDateTime Local(int y, int mo, int d, int h, int mi, int s)
{
    return QDateTime(QDate(y, mo, d), QTime(h, mi, s));
}

// Sets access and modification time to whole seconds of t, with nanoseconds zero. A failed ASSERT
// here returns only from this helper, not from the calling test.
void SetMTime(const QString& path, const QDateTime& t)
{
    // Index 0 is the access time and index 1 the modification time. Flags 0 follow a symbolic link
    // rather than stamping the link itself.
    const struct timespec times[2] = {{t.toSecsSinceEpoch(), 0}, {t.toSecsSinceEpoch(), 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0), 0);
}

QStringList Names(const QString& folder)
{
    // Lists only files, hidden ones included, sorted by name, so tests can compare whole lists.
    // Subfolders never appear.
    return QDir(folder).entryList(QDir::Files | QDir::Hidden, QDir::Name);
}

// Returns the number of the QvError that action throws, or 0 when it returns normally. Any other
// exception passes through.
long ErrorOf(const std::function<void()>& action)
{
    try {
        action();
    } catch (const QvError& e) {
        return e.number();
    }
    return 0;
}

// The external archive check runs only where 7z sits at this fixed path.
bool Have7z()
{
    return QFile::exists(QStringLiteral("/usr/bin/7z"));
}

class BackupFileTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The trailing slash lets tests append relative names directly.
        src = home.file(QStringLiteral("src/"));
        dst = home.file(QStringLiteral("dst/"));
        out = home.file(QStringLiteral("out/"));
        QDir().mkpath(src);
        QDir().mkpath(dst);
        QDir().mkpath(out);
    }
    cBackupFile make(const QString& name, bool versioned = false, bool zipped = false, bool encrypted = false,
                     const QString& password = {}) const
    {
        cBackupFile f;
        f.setSourcePath(src + name);
        // Encryption always packs. Zipping packs only names not already ending in ".zip", in any
        // case. Example: "brief.txt" zipped gives "brief.txt.zip", but "x.zip" zipped keeps
        // "x.zip".
        const bool pack = encrypted || (zipped && !name.endsWith(QLatin1String(".zip"), Qt::CaseInsensitive));
        f.setDestPath(dst + name + (pack ? QStringLiteral(".zip") : QString()));
        f.Versioniert = versioned;
        f.Zipped = zipped;
        f.Encrypted = encrypted;
        f.CryptionPassword = password;
        return f;
    }

    TempHome home;
    TestInteraction ui;
    QString src, dst, out;
};

}  // namespace

TEST(VersionNames, StampsAndRecognition)
{
    // A stamp at exactly midnight drops the time part.
    EXPECT_EQ(fctVersionStamp(Local(2024, 1, 12, 14, 30, 15)), QStringLiteral("12.01.2024 14-30-15"));
    EXPECT_EQ(fctVersionStamp(Local(2024, 1, 12, 0, 0, 0)), QStringLiteral("12.01.2024"));
    // The suffix goes before the extension. A dot in a folder name does not count as one, so
    // "README" simply gets the suffix appended.
    EXPECT_EQ(fctVorEndungHin(QStringLiteral("/b/report.doc"), QStringLiteral("_x")), QStringLiteral("/b/report_x.doc"));
    EXPECT_EQ(fctVorEndungHin(QStringLiteral("/b.d/README"), QStringLiteral("_x")), QStringLiteral("/b.d/README_x"));

    // A version is base, "_", a stamp in exactly "dd.mm.yyyy[ hh-mm-ss]", optional uppercase
    // letters, then the extension. Impossible dates, other date forms, lowercase letters and a
    // missing "_" are not versions.
    const struct {
        const char* name;
        bool versioned;
        const char* base;
    } cases[] = {
        {"report_12.01.2024 14-30-15.doc", true, "report.doc"},
        {"report_12.01.2024 14-30-15A.doc", true, "report.doc"},
        {"report_12.01.2024 14-30-15ZB.doc", true, "report.doc"},
        {"report.doc_12.01.2024 14-30-15.zip", true, "report.doc.zip"},
        {"midnight_12.01.2024.txt", true, "midnight.txt"},
        {"midnight_12.01.2024A.txt", true, "midnight.txt"},  // a letter after a date-only stamp
        {"README_12.01.2024 14-30-15", true, "README"},
        {"my_file.txt", false, ""},
        {"report.doc", false, ""},
        {"a_.txt", false, ""},
        {"x_99.99.2024 14-30-15.doc", false, ""},
        // A name without extension gets its letters before the stamp's last dot.
        {"README_12.01A.2024 14-30-15", true, "README"},
        {"README_12.01.2024", true, "README"},
        {"_12.01.2024.bashrc", true, ".bashrc"},
        // Dates in other forms are the user's own names.
        {"invoice_2024-03-01.pdf", false, ""},
        {"dump_2024-1-5.sql", false, ""},
        {"scan_1.2.2024.jpg", false, ""},
        {"scan_12.01.24.jpg", false, ""},
        {"report_12.01.2024 14-30.doc", false, ""},
        {"report_12.01.2024 14:30:15.doc", false, ""},
        {"report_12.01.2024 14-30-15a.doc", false, ""},
        {"report 12.01.2024.doc", false, ""},
        {"a.b_12.01.2024", false, ""},
    };
    for (const auto& c : cases) {
        QString base;
        EXPECT_EQ(fctIsHistorisizedItem_WithoutCheck(QStringLiteral("/dst/") + QString::fromUtf8(c.name), &base),
                  c.versioned)
            << c.name;
        // The base name is checked only for names recognized as versions.
        if (c.versioned) {
            EXPECT_EQ(base, QString::fromUtf8(c.base)) << c.name;
        }
    }
    // The comparison ignores case, and "?" in the pattern matches any one character.
    EXPECT_TRUE(fctSameFileName(QStringLiteral("Report.DOC"), QStringLiteral("report.d?c")));
    EXPECT_FALSE(fctSameFileName(QStringLiteral("report.doc"), QStringLiteral("report.do")));
}

TEST(VersionNames, RecordFormKeepsEveryFieldAndRawNames)
{
    cBackupFile f;
    // Raw bytes that are not valid UTF-8 must survive the round trip unchanged.
    f.setSourcePathNative(QByteArray("/src/caf\xE9 \x01.txt"));  // not UTF-8
    f.setDestPathNative(QByteArray("/dst/caf\xE9 \x01.txt.zip"));
    f.Versioniert = true;
    f.Encrypted = true;
    f.Zipped = true;
    f.CryptionPassword = QStringLiteral("pä\"ss");
    f.msTapeEntry = QStringLiteral("s=12|F=x");
    cBackupFile g;
    ASSERT_TRUE(g.SetObjectFromString(f.GetObjectAsString()));
    EXPECT_EQ(g.sourceNative(), f.sourceNative());
    EXPECT_EQ(g.destNative(), f.destNative());
    EXPECT_TRUE(g.Versioniert && g.Encrypted && g.Zipped && !g.RemoteBackupFTP);
    EXPECT_EQ(g.CryptionPassword, f.CryptionPassword);
    EXPECT_EQ(g.msTapeEntry, f.msTapeEntry);
    EXPECT_EQ(g.msFileName, f.msFileName);
    // Cut records are refused, not read past their end.
    const QByteArray data = f.GetObjectAsString();
    // Each prefix of a valid record, down to empty, must be rejected.
    for (int cut : {0, 1, 4, 9, int(data.size()) - 1})
        EXPECT_FALSE(cBackupFile().SetObjectFromString(data.left(cut))) << cut;
}

TEST_F(BackupFileTest, VersionsKeepEachReplacedCopyUnderItsStamp)
{
    const QString copy = dst + QStringLiteral("report.doc");
    WriteWholeFile(src + QStringLiteral("report.doc"), "version 1");
    make(QStringLiteral("report.doc"), true).BackItUp(false);
    // There is no earlier copy, so nothing is turned into a version.
    EXPECT_EQ(Names(dst), QStringList{QStringLiteral("report.doc")});  // nothing to keep yet

    // The copy was written on 12.01.2024 14:30:15; the source changed since.
    SetMTime(copy, Local(2024, 1, 12, 14, 30, 15));
    // The newer content makes the next run see a change, so the old copy is renamed with its
    // 14:30:15 stamp.
    WriteWholeFile(src + QStringLiteral("report.doc"), "version 2");
    make(QStringLiteral("report.doc"), true).BackItUp(false);
    EXPECT_EQ(ReadWholeFile(copy), QByteArray("version 2"));
    EXPECT_EQ(ReadWholeFile(dst + QStringLiteral("report_12.01.2024 14-30-15.doc")), QByteArray("version 1"));

    // The same stamp again: the letters A, B follow.
    for (const char* next : {"version 3", "version 4"}) {
        // Resetting the copy's time to the same second makes each new version collide with the
        // stamp, so letters A, then B, are appended.
        SetMTime(copy, Local(2024, 1, 12, 14, 30, 15));
        WriteWholeFile(src + QStringLiteral("report.doc"), next);
        make(QStringLiteral("report.doc"), true).BackItUp(false);
    }
    EXPECT_EQ(ReadWholeFile(dst + QStringLiteral("report_12.01.2024 14-30-15A.doc")), QByteArray("version 2"));
    EXPECT_EQ(ReadWholeFile(dst + QStringLiteral("report_12.01.2024 14-30-15B.doc")), QByteArray("version 3"));
    EXPECT_EQ(ReadWholeFile(copy), QByteArray("version 4"));

    // An unchanged file leaves no version.
    const int before = Names(dst).size();
    // The source is unchanged since the last copy, so no version is made.
    make(QStringLiteral("report.doc"), true).BackItUp(false);
    EXPECT_EQ(Names(dst).size(), before);
}

TEST_F(BackupFileTest, FileTypesVersionedForEveryElement)
{
    // Versioning by file type is switched on for every element through these settings. The
    // patterns match case-insensitively, so "*.XLS" covers b.xls.
    WriteDword(glngSettingsRoot, SettingsKeyPath(QStringLiteral("Settings")), QStringLiteral("FTVersioningOn"), 1);
    WriteText(glngSettingsRoot, SettingsKeyPath(QStringLiteral("Settings")), QStringLiteral("FTVersioning"),
              QStringLiteral("*.doc; *.XLS"));
    for (const char* name : {"a.doc", "b.xls", "c.txt"}) {
        const QString n = QString::fromLatin1(name);
        WriteWholeFile(src + n, "old");
        // The element itself is not versioned. Only the type rule versions a.doc and b.xls, while
        // c.txt is just overwritten.
        make(n).BackItUp(false);
        SetMTime(dst + n, Local(2023, 5, 6, 7, 8, 9));
        WriteWholeFile(src + n, "new");
        make(n).BackItUp(false);
    }
    EXPECT_EQ(Names(dst), (QStringList{"a.doc", "a_06.05.2023 07-08-09.doc", "b.xls", "b_06.05.2023 07-08-09.xls",
                                       "c.txt"}));
}

TEST_F(BackupFileTest, PackedAndEncryptedCopiesRestore)
{
    // The 5000 repeats compress well, which makes the size check below meaningful.
    const QByteArray text = QByteArray("Grüße aus dem Süden\n").repeated(5000);
    WriteWholeFile(src + QStringLiteral("brief.txt"), text);
    WriteWholeFile(src + QStringLiteral("geheim.txt"), text);
    WriteWholeFile(src + QStringLiteral("x.zip"), "already packed");
    make(QStringLiteral("brief.txt"), false, true).BackItUp(false);
    make(QStringLiteral("geheim.txt"), false, false, true, QStringLiteral("p\"ä'ss")).BackItUp(false);
    // The source already ends in ".zip", so it is copied byte for byte and not packed again.
    make(QStringLiteral("x.zip"), false, true).BackItUp(false);  // only zipping: stays as it is
    EXPECT_EQ(Names(dst), (QStringList{"brief.txt.zip", "geheim.txt.zip", "x.zip"}));
    EXPECT_EQ(ReadWholeFile(dst + QStringLiteral("x.zip")), QByteArray("already packed"));
    // The packed copy must be smaller than a tenth of the original.
    EXPECT_LT(QFileInfo(dst + QStringLiteral("brief.txt.zip")).size(), text.size() / 10);

    // The archive carries the source's time, so the next run sees no change.
    EXPECT_EQ(QFileInfo(dst + QStringLiteral("brief.txt.zip")).lastModified(),
              QFileInfo(src + QStringLiteral("brief.txt")).lastModified());

    cBackupFile packed = make(QStringLiteral("brief.txt"), false, true);
    packed.RestoreTo(out, {}, false);
    EXPECT_EQ(ReadWholeFile(out + QStringLiteral("brief.txt")), text);
    // The first restore left out/brief.txt in place, so restoring again must throw instead of
    // overwriting.
    EXPECT_EQ(ErrorOf([&] { packed.RestoreTo(out, {}, false); }), QvErr::RestoreTargetExists);

    cBackupFile secret = make(QStringLiteral("geheim.txt"), false, false, true);
    // A wrong password must throw and leave no partial file in out.
    EXPECT_EQ(ErrorOf([&] { secret.RestoreTo(out, QStringLiteral("wrong"), true); }), QvErr::WrongArchivePassword);
    EXPECT_FALSE(QFile::exists(out + QStringLiteral("geheim.txt")));
    secret.RestoreTo(out, QStringLiteral("p\"ä'ss"), true);
    EXPECT_EQ(ReadWholeFile(out + QStringLiteral("geheim.txt")), text);

    // A folder with a comma in its name packs like any other.
    QDir().mkpath(src + QStringLiteral("a,b"));
    WriteWholeFile(src + QStringLiteral("a,b/c.txt"), "comma");
    QDir().mkpath(dst + QStringLiteral("a,b"));
    make(QStringLiteral("a,b/c.txt"), false, true).BackItUp(false);
    cBackupFile comma = make(QStringLiteral("a,b/c.txt"), false, true);
    // The restored file lands in out as c.txt, without its "a,b" folder.
    comma.RestoreTo(out, {}, true);
    EXPECT_EQ(ReadWholeFile(out + QStringLiteral("c.txt")), QByteArray("comma"));

    if (Have7z()) {
        QProcess sevenZip;
        // "t" tests the archive, and -p takes the password directly attached. Exit code 0 means
        // the external tool can decrypt the copy.
        sevenZip.start(QStringLiteral("/usr/bin/7z"),
                       {QStringLiteral("t"), QStringLiteral("-pp\"ä'ss"), dst + QStringLiteral("geheim.txt.zip")});
        ASSERT_TRUE(sevenZip.waitForFinished(60000));
        EXPECT_EQ(sevenZip.exitCode(), 0) << sevenZip.readAllStandardOutput().toStdString();
    }
}

TEST_F(BackupFileTest, EncryptionWithoutPasswordAsksAndCancels)
{
    WriteWholeFile(src + QStringLiteral("a.txt"), "data");
    RunState run;
    cBackupFile f = make(QStringLiteral("a.txt"), false, false, true);
    // With no password, backing up an encrypted copy cancels the run, marks the RunState, and
    // writes nothing.
    EXPECT_EQ(ErrorOf([&] { f.BackItUp(true, &run); }), QvErr::UserCancelled);
    EXPECT_TRUE(run.cancelRequested);
    EXPECT_EQ(Names(dst), QStringList{});

    // With a stored password the run goes on with it.
    StoreScrambledPassword(QStringLiteral("FTPCRT"), QStringLiteral("stored secret"));
    // This interaction says a password is needed. The run then takes the one stored under FTPCRT
    // into its RunState, and the copy restores with it.
    struct Stores : TestInteraction {
        bool encryptionPasswordNeeded() override { return true; }
    } asked;
    RunState second;
    cBackupFile g = make(QStringLiteral("a.txt"), false, false, true);
    g.BackItUp(true, &second);
    EXPECT_EQ(second.msCryptionPassWord, QStringLiteral("stored secret"));
    cBackupFile back = make(QStringLiteral("a.txt"), false, false, true);
    back.RestoreTo(out, QStringLiteral("stored secret"), true);
    EXPECT_EQ(ReadWholeFile(out + QStringLiteral("a.txt")), QByteArray("data"));
}

TEST_F(BackupFileTest, RestoreAsOfADatePicksTheCopyCurrentThen)
{
    const QString copy = dst + QStringLiteral("r.txt.zip");
    WriteWholeFile(src + QStringLiteral("r.txt"), "January");
    // Versioned and zipped: the current copy is r.txt.zip, and replaced copies keep the stamp
    // before ".zip".
    make(QStringLiteral("r.txt"), true, true).BackItUp(false);
    SetMTime(copy, Local(2024, 1, 10, 12, 0, 0));
    WriteWholeFile(src + QStringLiteral("r.txt"), "February");
    make(QStringLiteral("r.txt"), true, true).BackItUp(false);
    SetMTime(copy, Local(2024, 2, 10, 12, 0, 0));
    WriteWholeFile(src + QStringLiteral("r.txt"), "March");
    make(QStringLiteral("r.txt"), true, true).BackItUp(false);
    SetMTime(copy, Local(2024, 3, 10, 12, 0, 0));
    ASSERT_EQ(Names(dst).size(), 3);

    // 20.02 falls after the February copy's stamp and before March, so that version is returned. A
    // date before the first copy gives an empty string.
    EXPECT_EQ(fctGetFileFromDate(copy, Local(2024, 2, 20, 0, 0, 0)),
              dst + QStringLiteral("r.txt_10.02.2024 12-00-00.zip"));
    EXPECT_EQ(fctGetFileFromDate(copy, Local(2023, 12, 1, 0, 0, 0)), QString());

    const struct {
        QDateTime when;
        const char* content;
    } cases[] = {{Local(2024, 1, 15, 0, 0, 0), "January"},
                 {Local(2024, 2, 10, 12, 0, 0), "February"},
                 {Local(2024, 6, 1, 0, 0, 0), "March"}};
    // A date equal to a copy's stamp picks that copy, as in the February case. A date after the
    // last replacement picks the current copy.
    for (const auto& c : cases) {
        cBackupFile f = make(QStringLiteral("r.txt"), true, true);
        f.RestoreTo(out, {}, true, true, c.when);
        EXPECT_EQ(ReadWholeFile(out + QStringLiteral("r.txt")), QByteArray(c.content)) << c.content;
        // Restoring from a version must leave the object's destination pointing at the current
        // copy again.
        EXPECT_EQ(f.DestPath(), copy);  // put back
    }
    // Before any copy existed: nothing, and no error.
    QFile::remove(out + QStringLiteral("r.txt"));
    // Restoring as of a date before any copy existed writes nothing and throws nothing.
    make(QStringLiteral("r.txt"), true, true).RestoreTo(out, {}, true, true, Local(2020, 1, 1, 0, 0, 0));
    EXPECT_EQ(Names(out), QStringList{});
}

TEST_F(BackupFileTest, FullDiskWhileVersioningKeepsCopyAndVersions)
{
    // A 1 MiB tmpfs over dst, which needs root; otherwise the test is skipped.
    TmpfsMount small(dst, "size=1m");
    if (!small.mounted())
        GTEST_SKIP() << "needs root to mount a small file system";
    const QString copy = dst + QStringLiteral("big.bin");
    WriteWholeFile(src + QStringLiteral("big.bin"), QByteArray(300 * 1024, 'a'));
    make(QStringLiteral("big.bin"), true).BackItUp(false);
    SetMTime(copy, Local(2024, 1, 12, 14, 30, 15));
    // The 900 KiB copy does not fit beside the existing 300 KiB one.
    WriteWholeFile(src + QStringLiteral("big.bin"), QByteArray(900 * 1024, 'b'));  // does not fit beside it
    const long error = ErrorOf([&] { make(QStringLiteral("big.bin"), true).BackItUp(false); });
    // Either of the two full-disk error numbers is accepted.
    EXPECT_TRUE(error == QvErr::DiskFull || error == QvErr::DiskFullWin) << error;
    EXPECT_EQ(ReadWholeFile(copy), QByteArray(300 * 1024, 'a'));
    // After the failure, the old copy stays as it was, with neither a partial new copy nor a
    // version of the old one.
    EXPECT_EQ(Names(dst), QStringList{QStringLiteral("big.bin")});  // no half copy, no needless version
}
