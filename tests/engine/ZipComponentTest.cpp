/*
 * Checks that ZipComponent packs files into zip archives, plain or with AES-256, and restores them
 * from its own archives and from archives made by the 7z and zip tools. It also covers its
 * failures: wrong passwords, entry names that would escape the target, symbolic links, full disks,
 * abort and cancel, locked or missing sources and damaged archives. Helpers build repeatable
 * inputs with a fixed mtime, run external tools and write raw archives through libzip, so names
 * the component would refuse can still be fed back to it. Errors are compared by the number of the
 * thrown QvError, which ErrorOf catches.
 */
#include "engine/ZipComponent.h"

#include "core/QvError.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <thread>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

namespace {

// WriteFile stamps every source with this time, so MtimeOf on a restored file can compare against
// it exactly.
constexpr time_t kMtime = 1700000000;  // even: DOS times have 2-second steps

// Gives the local 8-bit form of a path for POSIX calls and libzip, which take byte strings, so
// names like "Übersicht März.txt" reach them intact.
QByteArray Native(const QString& path) { return QFile::encodeName(path); }

// Repeats numbered lines until there are at least size bytes, then cuts to exactly size. The
// result is compressible and the same for the same size, so Text(5000) can be called again as the
// expected content.
QByteArray Text(int size)
{
    QByteArray out;
    for (int i = 0; out.size() < size; ++i)
        out += "Zeile " + QByteArray::number(i) + ": Sicherung der Dateien des Auftrags.\n";
    return out.left(size);
}

// Seeding with size makes Random(5000) return the same bytes on every call, so tests rebuild the
// expected data instead of keeping it. The bytes do not compress, so the component is expected to
// store them.
QByteArray Random(int size)
{
    QByteArray out(size, '\0');
    // Each generate() yields 32 bits, and the char conversion keeps only the low byte.
    QRandomGenerator gen(size);
    for (char& c : out)
        c = char(gen.generate());
    return out;
}

void WriteFile(const QString& path, const QByteArray& bytes)
{
    WriteWholeFile(path, bytes);
    // Access and modification time both become kMtime. Flag 0 follows a link at path.
    const struct timespec times[2] = {{kMtime, 0}, {kMtime, 0}};
    ::utimensat(AT_FDCWD, Native(path).constData(), times, 0);
}

time_t MtimeOf(const QString& path)
{
    // Zero-initialised, so a failed stat yields 0, which never equals kMtime.
    struct stat st {};
    ::stat(Native(path).constData(), &st);
    return st.st_mtim.tv_sec;
}

QStringList Entries(const QString& folder)
{
    // Hidden and system entries are included so that a leftover dot-file such as a temporary would
    // show up. Name order keeps comparisons with a QStringList stable.
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

// Returns 0 when the action completes. Exceptions other than QvError are not caught and fail the
// test.
long ErrorOf(const std::function<void()>& action)
{
    try {
        action();
    } catch (const QvError& e) {
        return e.number();
    }
    return 0;
}

// Runs a program with a UTF-8 locale; returns its exit code (-1 when it
// could not run).
int RunTool(const QString& program, const QStringList& args, const QString& workDir = {})
{
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Under C.UTF-8 the tools read non-ASCII arguments such as "Pässwort" and entry names as
    // UTF-8.
    env.insert("LC_ALL", "C.UTF-8");
    p.setProcessEnvironment(env);
    if (!workDir.isEmpty())
        p.setWorkingDirectory(workDir);
    p.start(program, args);
    // A timeout after 120 seconds or a crash both give -1, which no caller accepts as success.
    if (!p.waitForFinished(120000) || p.exitStatus() != QProcess::NormalExit)
        return -1;
    return p.exitCode();
}

// An archive made with libzip directly, entries stored as given.
void MakeArchive(const QString& path, const std::vector<std::pair<QByteArray, QByteArray>>& entries)
{
    int err = 0;
    zip_t* za = zip_open(Native(path).constData(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    ASSERT_NE(za, nullptr);
    for (const auto& [name, data] : entries) {
        // Freep 0 leaves the QByteArray as owner. Its bytes must stay alive until zip_close reads
        // them, which holds because entries outlives this function.
        zip_source_t* src = zip_source_buffer(za, data.constData(), zip_uint64_t(data.size()), 0);
        // ZIP_FL_ENC_RAW stores the name bytes unchanged, so names like "..\\evil.txt" reach the
        // archive as written. The ASSERT macros return from this void function on failure.
        ASSERT_GE(zip_file_add(za, name.constData(), src, ZIP_FL_ENC_RAW), 0) << name.constData();
    }
    ASSERT_EQ(zip_close(za), 0);
}

// Returns the compression method of the first entry, or -1 when the archive cannot be opened or
// the entry cannot be stat'ed. Callers use it only on single-entry archives.
int CompressionOf(const QString& archive)
{
    int err = 0;
    zip_t* za = zip_open(Native(archive).constData(), ZIP_RDONLY, &err);
    if (!za)
        return -1;
    zip_stat_t st;
    const int method = zip_stat_index(za, 0, 0, &st) == 0 ? st.comp_method : -1;
    zip_discard(za);
    return method;
}

class ZipComponentTest : public ::testing::Test {
protected:
    QString file(const QString& name) const { return home.file(name); }
    // mkpath also creates parents, as for "deep/out", and succeeds when the folder already exists.
    QString folder(const QString& name) const
    {
        QDir().mkpath(home.file(name));
        return home.file(name);
    }
    // Packs one source into archive.
    void Pack(const QString& source, const QString& archive, const QString& password = {})
    {
        // An empty password means no encryption. Any other password selects AES-256.
        ZipComponent zip;
        zip.addFile(source, password, password.isEmpty() ? ZipComponent::kNoEncryption : ZipComponent::kAes256);
        zip.writeArchive(archive);
    }
    TempHome home;
};

// Deflated where it pays, stored where not; encrypted or plain: the data,
// name, size, flag and time come back as they were, with no file left over.
TEST_F(ZipComponentTest, RoundTripKeepsDataNameSizeAndTime)
{
    // method -2 marks the short file whose compression is not checked. Any value below 0 skips the
    // check.
    struct Case { const char* name; QByteArray data; const char* password; int method; };
    const Case cases[] = {
        {"text.txt", Text(300000), "", ZIP_CM_DEFLATE},
        {"random.bin", Random(300000), "", ZIP_CM_STORE},
        {"secret.txt", Text(300000), "geheim", ZIP_CM_DEFLATE},
        {"secret.bin", Random(300000), "Pässwort", ZIP_CM_STORE},
        {"empty.txt", QByteArray(), "geheim", ZIP_CM_STORE},
        {"Übersicht März.txt", Text(100), "", -2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString src = folder("src") + "/" + QString::fromUtf8(c.name);
        WriteFile(src, c.data);
        const QString archive = folder("zips") + "/" + QString::fromUtf8(c.name) + ".zip";
        // Plain cases use "", so the first character tells whether there is a password.
        const bool encrypted = *c.password != 0;
        std::vector<std::pair<int, qint64>> events;

        ZipComponent zip;
        // Records kind and bytes done. Per the checks below, kind 2 ends writing and kind 5 ends
        // extraction, each with the entry's full size, e.g. 300000, or 0 for empty.txt.
        zip.progress = [&](int kind, int, qint64 done, qint64) { events.push_back({kind, done}); };
        zip.addFile(src, QString::fromUtf8(c.password), encrypted ? ZipComponent::kAes256 : ZipComponent::kNoEncryption);
        EXPECT_EQ(zip.entryCount(), 1);
        EXPECT_EQ(zip.entryName(0), QString::fromUtf8(c.name));
        EXPECT_EQ(zip.entrySize(0), c.data.size());
        EXPECT_EQ(zip.totalSize(), c.data.size());
        EXPECT_EQ(zip.entryEncrypted(0), encrypted);
        zip.writeArchive(archive);
        ASSERT_FALSE(events.empty());
        EXPECT_EQ(events.back(), (std::pair<int, qint64>{2, c.data.size()}));
        if (c.method >= 0) {
            EXPECT_EQ(CompressionOf(archive), c.method);
        }

        events.clear();
        zip.openArchive(archive);
        ASSERT_EQ(zip.entryCount(), 1);
        EXPECT_EQ(zip.entryName(0), QString::fromUtf8(c.name));
        EXPECT_EQ(zip.entrySize(0), c.data.size());
        EXPECT_EQ(zip.entryEncrypted(0), encrypted);
        const QString out = folder("out");
        const QString restored = out + "/" + QString::fromUtf8(c.name);
        // Overwrite false is enough here because each restored file is removed at the end of its
        // case.
        EXPECT_EQ(zip.extract(out, false, QString::fromUtf8(c.password)), QStringList{restored});
        EXPECT_EQ(ReadWholeFile(restored), c.data);
        EXPECT_EQ(MtimeOf(restored), kMtime);
        ASSERT_FALSE(events.empty());
        EXPECT_EQ(events.back(), (std::pair<int, qint64>{5, c.data.size()}));
        // Removing the file lets the next case extract without overwrite and lets the check after
        // the loop show that out holds nothing else, such as temporary files.
        QFile::remove(restored);
    }
    EXPECT_EQ(Entries(file("out")), QStringList{});
    // One archive per case, six in all, and no stray file beside them.
    EXPECT_EQ(Entries(file("zips")).size(), int(std::size(cases)));
}

// Names set before writing are stored; names set before extracting name
// the files written. Several entries go into one archive.
TEST_F(ZipComponentTest, EntryNamesAndSeveralEntries)
{
    WriteFile(file("a.txt"), Text(5000));
    WriteFile(file("b.bin"), Random(5000));
    ZipComponent zip;
    zip.addFile(file("a.txt"));
    zip.addFile(file("b.bin"), "pw", ZipComponent::kAes256);
    // Renaming before writing sets the name stored in the archive; the source path is unchanged.
    zip.setEntryName(1, "stored name.bin");
    // 5000 + 5000 source bytes.
    EXPECT_EQ(zip.totalSize(), 10000);
    zip.writeArchive(file("two.zip"));

    zip.openArchive(file("two.zip"));
    ASSERT_EQ(zip.entryCount(), 2);
    EXPECT_EQ(zip.entryName(0), "a.txt");
    EXPECT_EQ(zip.entryName(1), "stored name.bin");
    EXPECT_FALSE(zip.entryEncrypted(0));
    EXPECT_TRUE(zip.entryEncrypted(1));
    // Renaming after openArchive changes only the file written on extraction, not the archive.
    zip.setEntryName(0, "qvb.tmp");
    const QString out = folder("out");
    // One password serves both entries; the plain entry extracts with it present. The list follows
    // entry order.
    EXPECT_EQ(zip.extract(out, true, "pw"), (QStringList{out + "/qvb.tmp", out + "/stored name.bin"}));
    EXPECT_EQ(ReadWholeFile(out + "/qvb.tmp"), Text(5000));
    EXPECT_EQ(ReadWholeFile(out + "/stored name.bin"), Random(5000));

    zip.clear();
    EXPECT_EQ(zip.entryCount(), 0);
    // An archive with no entries is refused, and no file is created for it.
    EXPECT_NE(ErrorOf([&] { zip.writeArchive(file("empty.zip")); }), 0);
    EXPECT_FALSE(QFile::exists(file("empty.zip")));
}

// Our archives pass 7-Zip's test and extract there with the password.
TEST_F(ZipComponentTest, SevenZipReadsOurArchives)
{
    if (!QFile::exists("/usr/bin/7z"))
        GTEST_SKIP() << "7z is not installed";
    const QByteArray data = Text(200000) + Random(100000);
    WriteFile(file("data.dat"), data);
    for (const char* password : {"", "geheim", "Pässwort"}) {
        SCOPED_TRACE(password);
        const QString pw = QString::fromUtf8(password);
        QFile::remove(file("data.zip"));
        Pack(file("data.dat"), file("data.zip"), pw);
        // For the plain archive this is a bare "-p", an empty password, so 7z does not prompt.
        const QString pwArg = "-p" + pw;
        EXPECT_EQ(RunTool("/usr/bin/7z", {"t", pwArg, file("data.zip")}), 0);
        // Folders are named by password length, 0, 6 and 8, giving one folder per case.
        const QString out = file(QString("7z-out-%1").arg(int(pw.size())));
        ASSERT_EQ(RunTool("/usr/bin/7z", {"x", pwArg, "-o" + out, file("data.zip")}), 0);
        EXPECT_EQ(ReadWholeFile(out + "/data.dat"), data);
        if (!pw.isEmpty()) {
            // A wrong password must fail 7z's test, which shows the data really is encrypted.
            EXPECT_NE(RunTool("/usr/bin/7z", {"t", "-pfalsch", file("data.zip")}), 0);
        }
    }
}

// Archives of 7-Zip (AES-256 and plain) and Info-ZIP (plain and with its
// traditional encryption) extract through the component.
TEST_F(ZipComponentTest, ReadsArchivesOfOtherTools)
{
    if (!QFile::exists("/usr/bin/7z") || !QFile::exists("/usr/bin/zip"))
        GTEST_SKIP() << "7z or zip is not installed";
    const QByteArray data = Text(200000) + Random(50000);
    const QString src = folder("src");
    WriteFile(src + "/Bericht.doc", data);
    struct Case { QString program; QStringList args; QString password; };
    // -mem=AES256 makes 7z use AES and -mx0 makes it store without compression. zip -P applies its
    // traditional encryption.
    const Case cases[] = {
        {"/usr/bin/7z", {"a", "-tzip", "-mem=AES256", "-pgeheim"}, "geheim"},
        {"/usr/bin/7z", {"a", "-tzip", "-mem=AES256", "-mx0", "-pgeheim"}, "geheim"},
        {"/usr/bin/7z", {"a", "-tzip"}, ""},
        {"/usr/bin/zip", {"-q"}, ""},
        {"/usr/bin/zip", {"-q", "-P", "geheim"}, "geheim"},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE((c.program + " " + c.args.join(' ')).toStdString());
        const QString archive = file(QString("other%1.zip").arg(++n));
        // Running inside src makes the entry name the bare "Bericht.doc".
        ASSERT_EQ(RunTool(c.program, c.args + QStringList{archive, "Bericht.doc"}, src), 0);
        ZipComponent zip;
        zip.openArchive(archive);
        ASSERT_EQ(zip.entryCount(), 1);
        EXPECT_EQ(zip.entryName(0), "Bericht.doc");
        EXPECT_EQ(zip.entrySize(0), data.size());
        EXPECT_EQ(zip.entryEncrypted(0), !c.password.isEmpty());
        const QString out = folder(QString("out%1").arg(n));
        zip.extract(out, false, c.password);
        EXPECT_EQ(ReadWholeFile(out + "/Bericht.doc"), data);
    }
}

// A wrong or a missing password: 13009 and nothing written.
TEST_F(ZipComponentTest, WrongOrMissingPasswordRaises13009)
{
    WriteFile(file("secret.txt"), Text(10000));
    Pack(file("secret.txt"), file("secret.zip"), "richtig");
    const QString out = folder("out");
    // "richtig " differs only by a trailing space and must still be refused. "" stands for a
    // missing password.
    for (const char* password : {"falsch", "", "richtig "}) {
        SCOPED_TRACE(password);
        ZipComponent zip;
        zip.openArchive(file("secret.zip"));
        EXPECT_EQ(ErrorOf([&] { zip.extract(out, true, password); }), QvErr::WrongArchivePassword);
        EXPECT_EQ(Entries(out), QStringList{});
    }
}

// Names that would leave the target folder are refused before any entry is
// written, also the harmless entry before them.
TEST_F(ZipComponentTest, UnsafeEntryNamesAreRefusedBeforeAnythingIsWritten)
{
    const QString out = folder("deep/out");
    // Parent references, absolute paths, a backslash, a drive letter, an empty name and names with
    // no file part.
    const QByteArray bad[] = {"../evil.txt", "/tmp/evil-abs.txt", "sub/../../evil.txt", "..\\evil.txt",
                              "./../evil.txt", "", "/", "./", "C:/evil.txt"};
    for (const QByteArray& name : bad) {
        SCOPED_TRACE(name.constData());
        // good.txt comes first, so refusing only when the bad entry is reached would already have
        // written it.
        MakeArchive(file("bad.zip"), {{"good.txt", "good"}, {name, "evil"}});
        ZipComponent zip;
        zip.openArchive(file("bad.zip"));
        ASSERT_EQ(zip.entryCount(), 2);
        EXPECT_EQ(ErrorOf([&] { zip.extract(out, true, {}); }), QvErr::Generic);
        EXPECT_EQ(Entries(out), QStringList{});
        // deep still holds only out, so "../evil.txt", resolved against deep/out, did not land
        // there.
        EXPECT_EQ(Entries(file("deep")), QStringList{"out"});
        EXPECT_FALSE(QFile::exists("/tmp/evil-abs.txt"));

        // A name set for extraction is checked the same way.
        MakeArchive(file("good.zip"), {{"good.txt", "good"}});
        zip.openArchive(file("good.zip"));
        // The name given for extraction replaces the harmless stored one and must meet the same
        // checks.
        zip.setEntryName(0, QString::fromUtf8(name));
        EXPECT_EQ(ErrorOf([&] { zip.extract(out, true, {}); }), QvErr::Generic);
        EXPECT_EQ(Entries(out), QStringList{});
    }
    // Harmless oddities: "./" parts and double slashes stay inside.
    MakeArchive(file("odd.zip"), {{"./a//b.txt", "b"}});
    ZipComponent zip;
    zip.openArchive(file("odd.zip"));
    // "./a//b.txt" is normalised to a/b.txt, and subfolder a is created.
    EXPECT_EQ(zip.extract(out, true, {}), QStringList{out + "/a/b.txt"});
}

// A link already in the target folder is never written through.
TEST_F(ZipComponentTest, LinksInTheTargetFolderAreNotFollowed)
{
    const QString outside = folder("outside");
    WriteFile(outside + "/victim.txt", "untouched");
    const QString out = folder("out");
    // out/sub points to a directory outside the target, and out/victim.txt to a file there.
    ASSERT_EQ(::symlink(Native(outside).constData(), Native(out + "/sub").constData()), 0);
    ASSERT_EQ(::symlink(Native(outside + "/victim.txt").constData(), Native(out + "/victim.txt").constData()), 0);

    MakeArchive(file("through-dir.zip"), {{"sub/planted.txt", "evil"}});
    ZipComponent zip;
    zip.openArchive(file("through-dir.zip"));
    // The entry would pass through the linked directory, so it is refused and outside gains no
    // file.
    EXPECT_EQ(ErrorOf([&] { zip.extract(out, true, {}); }), QvErr::Generic);
    EXPECT_EQ(Entries(outside), QStringList{"victim.txt"});

    MakeArchive(file("over-link.zip"), {{"victim.txt", "new content"}});
    zip.openArchive(file("over-link.zip"));
    // Without overwrite, a link at the target counts as an existing target.
    EXPECT_EQ(ErrorOf([&] { zip.extract(out, false, {}); }), QvErr::RestoreTargetExists);
    zip.extract(out, true, {});
    EXPECT_EQ(ReadWholeFile(outside + "/victim.txt"), QByteArray("untouched"));
    EXPECT_EQ(ReadWholeFile(out + "/victim.txt"), QByteArray("new content"));
    struct stat st {};
    // lstat shows that the link itself was replaced by a regular file, not written through.
    ASSERT_EQ(::lstat(Native(out + "/victim.txt").constData(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
}

// Without overwrite an existing file stays as it is (9816); with it, it is
// replaced.
TEST_F(ZipComponentTest, ExistingTargetNeedsOverwrite)
{
    WriteFile(file("report.doc"), Text(3000));
    Pack(file("report.doc"), file("report.doc.zip"));
    const QString out = folder("out");
    // This file has the current time, not kMtime.
    WriteWholeFile(out + "/report.doc", "older");
    ZipComponent zip;
    zip.openArchive(file("report.doc.zip"));
    // The refusal leaves the old content and adds no file beside it.
    EXPECT_EQ(ErrorOf([&] { zip.extract(out, false, {}); }), QvErr::RestoreTargetExists);
    EXPECT_EQ(ReadWholeFile(out + "/report.doc"), QByteArray("older"));
    EXPECT_EQ(Entries(out), QStringList{"report.doc"});
    zip.extract(out, true, {});
    EXPECT_EQ(ReadWholeFile(out + "/report.doc"), Text(3000));
}

// A full disk: 112 on writing and extracting, the previous archive intact,
// no temporary file left.
TEST_F(ZipComponentTest, FullDiskRaises112AndKeepsThePreviousArchive)
{
    const QString small = folder("small");
    // A 1 MiB tmpfs, so the test can run out of space without filling a real disk.
    TmpfsMount tmpfs(small, "size=1m");
    if (!tmpfs.mounted())
        GTEST_SKIP() << "cannot mount a tmpfs: " << std::strerror(errno);

    WriteFile(file("little.txt"), Text(1000));
    // About 1000 bytes of text, which fits easily.
    Pack(file("little.txt"), small + "/backup.zip", "pw");
    const QByteArray previous = ReadWholeFile(small + "/backup.zip");
    // 2 << 20 = 2 MiB of incompressible bytes, so the new archive cannot fit in 1 MiB.
    WriteFile(file("little.txt"), Random(2 << 20));
    EXPECT_EQ(ErrorOf([&] { Pack(file("little.txt"), small + "/backup.zip", "pw"); }), QvErr::DiskFullWin);
    // The old archive must stay byte for byte, and no other file may remain in small.
    EXPECT_EQ(ReadWholeFile(small + "/backup.zip"), previous);
    EXPECT_EQ(Entries(small), QStringList{"backup.zip"});

    // Written on the normal disk. Extracting its 2 MiB entry into small must then fail.
    Pack(file("little.txt"), file("big.zip"));
    ZipComponent zip;
    zip.openArchive(file("big.zip"));
    EXPECT_EQ(ErrorOf([&] { zip.extract(small, true, {}); }), QvErr::DiskFullWin);
    // The partly written little.txt must not remain.
    EXPECT_EQ(Entries(small), QStringList{"backup.zip"});
}

// abort() from another thread and the cancel flag stop writing and
// extracting with 11103. The stop comes after the first of two entries: an
// archive being written is dropped whole, an extracted file that was
// complete stays, the one in progress does not.
TEST_F(ZipComponentTest, AbortAndCancelStopWith11103)
{
    // 2 MiB and 3 MiB of incompressible data, large enough that stopping after the first entry
    // still leaves work to cut short.
    WriteFile(file("one.bin"), Random(2 << 20));
    WriteFile(file("two.bin"), Random(3 << 20));
    {
        ZipComponent zip;
        zip.addFile(file("one.bin"), "pw", ZipComponent::kAes256);
        zip.addFile(file("two.bin"), "pw", ZipComponent::kAes256);
        // The archive that AbortExtract extracts from, written without any stop.
        zip.writeArchive(file("both.zip"));
    }
    enum class How { AbortWrite, CancelWrite, AbortExtract };
    for (How how : {How::AbortWrite, How::CancelWrite, How::AbortExtract}) {
        SCOPED_TRACE(int(how));
        const QString out = folder(QString("out%1").arg(int(how)));
        ZipComponent zip;
        std::atomic<bool> cancel{false};
        std::atomic<bool> firstDone{false};
        std::atomic<bool> aborted{false};
        zip.setCancelFlag(&cancel);
        // Reacts only when entry 0 has finished writing (kind 2) or extracting (kind 5), so the
        // stop falls between the two entries.
        zip.progress = [&](int kind, int entry, qint64, qint64) {
            if ((kind != 2 && kind != 5) || entry != 0)
                return;
            // Cancel sets the flag from inside the callback, with no other thread involved.
            if (how == How::CancelWrite) {
                cancel = true;
                return;
            }
            firstDone = true;
            // Holds the callback until abort() has returned, at most about five seconds, so the
            // abort lands before entry 1 starts.
            for (int i = 0; i < 5000 && !aborted; ++i)  // until the other thread has aborted
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        };
        std::thread stopper([&] {
            // Waits up to about five seconds for the first entry. For CancelWrite the loop ends at
            // once and abort() runs immediately.
            for (int i = 0; i < 5000 && !firstDone && how != How::CancelWrite; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            zip.abort();
            aborted = true;
        });
        long error;
        if (how == How::AbortExtract) {
            zip.openArchive(file("both.zip"));
            error = ErrorOf([&] { zip.extract(out, true, "pw"); });
        } else {
            zip.addFile(file("one.bin"), "pw", ZipComponent::kAes256);
            zip.addFile(file("two.bin"), "pw", ZipComponent::kAes256);
            error = ErrorOf([&] { zip.writeArchive(out + "/both.zip"); });
        }
        // Joined before the checks so the thread cannot outlive the locals it captures.
        stopper.join();
        EXPECT_EQ(error, 11103);
        // Extraction keeps the complete one.bin and drops the unfinished two.bin. An aborted write
        // leaves no archive or temporary file.
        EXPECT_EQ(Entries(out), how == How::AbortExtract ? QStringList{"one.bin"} : QStringList{});
    }
}

// A source another program holds a write lock on raises 12027; one that
// cannot be read has size 0 and is never written as an empty success.
TEST_F(ZipComponentTest, LockedAndUnreadableSources)
{
    WriteFile(file("locked.txt"), Text(1000));
    const int fd = ::open(Native(file("locked.txt")).constData(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    // The exclusive flock is held while writeArchive runs and is released by close.
    ASSERT_EQ(::flock(fd, LOCK_EX), 0);
    const QString out = folder("out");
    ZipComponent zip;
    zip.addFile(file("locked.txt"));
    // The size is read when the file is added, even though the file is locked.
    EXPECT_EQ(zip.entrySize(0), 1000);
    EXPECT_EQ(ErrorOf([&] { zip.writeArchive(out + "/locked.txt.zip"); }), 12027);
    ::close(fd);
    EXPECT_EQ(Entries(out), QStringList{});

    zip.clear();
    // A missing source is still accepted as an entry, with size 0. Writing then fails with 53
    // instead of storing an empty file.
    zip.addFile(file("missing.txt"));
    ASSERT_EQ(zip.entryCount(), 1);
    EXPECT_EQ(zip.entrySize(0), 0);
    EXPECT_EQ(ErrorOf([&] { zip.writeArchive(out + "/missing.txt.zip"); }), 53);
    EXPECT_EQ(Entries(out), QStringList{});
}

// Damaged, truncated or foreign files give a clear error, never a crash or
// a written file.
TEST_F(ZipComponentTest, DamagedArchivesRaiseClearErrors)
{
    WriteFile(file("text.txt"), Text(100000));
    Pack(file("text.txt"), file("good.zip"));
    const QByteArray good = ReadWholeFile(file("good.zip"));
    QByteArray flipped = good;
    // Bytes 200 to 399 lie well past the local header, which is 30 bytes plus the 8-character name
    // and any extra field, so the deflated data is damaged.
    for (int i = 200; i < 400; ++i)
        flipped[i] = char(flipped[i] ^ 0x5a);
    WriteFile(file("random.bin"), Random(100000));  // stored: only the HMAC can tell
    Pack(file("random.bin"), file("secret.zip"), "pw");
    QByteArray flippedSecret = ReadWholeFile(file("secret.zip"));
    // Flipping one bit in stored, encrypted data leaves nothing but the authentication code to
    // detect it.
    flippedSecret[300] = char(flippedSecret[300] ^ 1);
    struct Case { const char* name; QByteArray bytes; };
    const Case cases[] = {
        {"not a zip", Text(5000)},
        {"empty", QByteArray()},
        {"cut in half", good.left(good.size() / 2)},
        {"without the end", good.left(good.size() - 10)},
        {"damaged data", flipped},
        {"damaged encrypted data", flippedSecret},
    };
    const QString out = folder("out");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteWholeFile(file("bad.zip"), c.bytes);
        ZipComponent zip;
        long error = 0;
        QString text;
        try {
            // Open and extract share one try, so the error may come from either step.
            zip.openArchive(file("bad.zip"));
            zip.extract(out, true, "pw");
        } catch (const QvError& e) {
            error = e.number();
            text = e.description();
        }
        EXPECT_EQ(error, QvErr::NotCompatible);
        // The description must name the archive so the user can tell which file is bad.
        EXPECT_TRUE(text.contains("bad.zip")) << text.toStdString();
        EXPECT_EQ(Entries(out), QStringList{});
    }
    ZipComponent zip;
    EXPECT_EQ(ErrorOf([&] { zip.openArchive(file("missing.zip")); }), 53);
    // After a failed open, extracting must raise an error, not silently do nothing.
    EXPECT_NE(ErrorOf([&] { zip.extract(out, true, {}); }), 0);
}

}  // namespace
