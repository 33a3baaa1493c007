// The file layer on "[remote backup]" paths: server paths, the directory
// cache file, folders and files on a real FTP server, resumed transfers, the
// transfer percentage and a cancel in the middle of an upload.

#include "core/AppState.h"
#include "core/QvError.h"
#include "engine/RunState.h"
#include "remote/Ftp.h"
#include "remote/RemoteFiles.h"

#include "TestSupport.h"
#include "remote/FtpTestServer.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

// Scripted answers to the cancel question.
class CancelAnswers : public TestInteraction {
public:
    // Records each file it is asked about and returns whatever cancelAnswer holds, so a test can
    // check both the question and its effect.
    CancelAnswer cancelBackupQuestion(const QString& file) override
    {
        asked << file;
        return cancelAnswer;
    }
    QStringList asked;
};

// The fixed seed gives the same bytes on every run, so a failed comparison can be repeated;
// bounded(256) yields a value from 0 to 255 for each byte.
QByteArray RandomBytes(qint64 size)
{
    QByteArray data(size, Qt::Uninitialized);
    QRandomGenerator generator(4711);
    for (char& c : data)
        c = char(generator.bounded(256));
    return data;
}


class RemoteFilesTest : public ::testing::Test {
protected:
    // The options parameter lets a derived fixture start a server with other behaviour; by default
    // the server is plain.
    explicit RemoteFilesTest(FtpTestServer::Options options = {}) : server(options) {}
    // The server must be running. The account points at "/backup/", ResetFtpConnection() drops any
    // session or cache left over, and base is the local folder behind "[remote backup]\".
    void SetUp() override
    {
        ASSERT_TRUE(server.started()) << server.error().toStdString();
        server.storeAccount(QStringLiteral("/backup/"));
        ResetFtpConnection();
        base = server.root() + QStringLiteral("/backup/");
    }
    void TearDown() override { ResetFtpConnection(); }
    QString local(const QString& name, const QByteArray& content)
    {
        const QString path = home.file(name);
        WriteWholeFile(path, content);
        return path;
    }
    // Joins the texts of all recorded interaction calls with '|', for use in failure messages.
    std::string shown() const
    {
        QStringList texts;
        for (const auto& call : ui.calls)
            texts << call.text;
        return texts.join(QLatin1Char('|')).toStdString();
    }

    // Members are destroyed in reverse order: ui and the server go before home.
    TempHome home;
    FtpTestServer server;
    CancelAnswers ui;
    QString base;
};

}  // namespace

// fctFTPPath puts the base directory in front with a leading slash, accepts the marker in any case
// and either separator, and turns backslashes into slashes, even in the base. For example, base
// "kunden\x" and "[remote backup]\f" give "/kunden/x/f". A trailing separator stays as a trailing
// slash.
TEST(RemotePath, ServerPathOfEveryMarkerForm)
{
    struct Case {
        const char* base;
        const char* path;
        const char* server;
    };
    const Case cases[] = {
        {"", "[remote backup]", "/"},
        {"", "[Remote Backup]\\", "/"},
        {"", "[REMOTE BACKUP]/", "/"},
        {"", "[remote backup]\\web\\a b\\", "/web/a b/"},
        {"", "[remote backup]/web\\f.txt", "/web/f.txt"},
        {"backup", "[remote backup]", "/backup/"},
        {"backup", "[Remote Backup]\\", "/backup/"},
        {"backup", "[REMOTE BACKUP]/", "/backup/"},
        {"backup", "[remote backup]\\web\\a b\\", "/backup/web/a b/"},
        {"backup", "[remote backup]/f.txt", "/backup/f.txt"},
        {"kunden/x", "[remote backup]\\f", "/kunden/x/f"},
        {"kunden\\x", "[remote backup]\\f", "/kunden/x/f"},
    };
    TempHome home;
    for (const Case& c : cases) {
        Ftp::instance().setBaseDirectory(QString::fromUtf8(c.base));
        EXPECT_EQ(fctFTPPath(QString::fromUtf8(c.path)), QString::fromUtf8(c.server)) << c.base << " " << c.path;
        EXPECT_TRUE(IsRemotePath(QString::fromUtf8(c.path))) << c.path;
    }
    // A marker followed by other text, a marker not at the start, a cut-off marker and an empty
    // string are not remote paths.
    for (const char* other : {"[remote backup]x", "/home/[remote backup]/", "[remote", ""})
        EXPECT_FALSE(IsRemotePath(QString::fromUtf8(other))) << other;
    // The base directory lives in the Ftp singleton, so it is cleared for later tests.
    Ftp::instance().setBaseDirectory({});
}

TEST(DirectoryCache, StoredTimeMatchesAFileTimeToTheSecondAcrossDaylightSaving)
{
    const QByteArray previous = qgetenv("TZ");
    // The time zone is switched to one with daylight-saving changes, and tzset() makes the C
    // library take up the new TZ value.
    qputenv("TZ", "Europe/Berlin");
    ::tzset();
    // Noon, both sides of the spring and autumn switches, the repeated hour
    // of October, and the last millisecond of a second.
    const QList<QDateTime> times = {
        QDateTime(QDate(2024, 6, 1), QTime(12, 0, 0)),         QDateTime(QDate(2024, 3, 31), QTime(1, 59, 59)),
        QDateTime(QDate(2024, 3, 31), QTime(3, 0, 0)),         QDateTime(QDate(2024, 10, 27), QTime(2, 30, 0)),
        QDateTime(QDate(2024, 10, 27), QTime(3, 0, 1)),        QDateTime(QDate(1999, 12, 31), QTime(23, 59, 59)),
        QDateTime(QDate(2024, 10, 27), QTime(1, 0, 0)).addSecs(3600 + 1800)};
    // Each time is turned into epoch seconds and then into a day count. That count must match its
    // own second, even when made 999 ms into it, but not the second before or after. stored + 1 is
    // a whole day later, since the unit is days.
    for (const QDateTime& when : times) {
        const time_t t = time_t(when.toSecsSinceEpoch());
        const double stored = DateToDayCount(QDateTime::fromSecsSinceEpoch(t));
        EXPECT_TRUE(DayCountIsSameSecond(stored, t)) << when.toString(Qt::ISODate).toStdString();
        EXPECT_TRUE(DayCountIsSameSecond(DateToDayCount(QDateTime::fromMSecsSinceEpoch(qint64(t) * 1000 + 999)), t));
        EXPECT_FALSE(DayCountIsSameSecond(stored, t + 1));
        EXPECT_FALSE(DayCountIsSameSecond(stored, t - 1));
        EXPECT_FALSE(DayCountIsSameSecond(stored + 1, t));
    }
    // Day count 0 and a negative day count are both reported as no match here.
    EXPECT_FALSE(DayCountIsSameSecond(0, 0));
    EXPECT_FALSE(DayCountIsSameSecond(-2.5, time_t(QDateTime(QDate(1899, 12, 28), QTime(12, 0)).toSecsSinceEpoch())));
    // TZ is restored, or unset if it was absent, and tzset() runs again so later tests see the
    // original zone.
    if (previous.isNull())
        qunsetenv("TZ");
    else
        qputenv("TZ", previous);
    ::tzset();
}

TEST(DirectoryCache, StoredMillisecondsTellARewriteWithinTheSameSecond)
{
    // The cache keeps the source's time to the millisecond once a copy
    // recorded it so, through the file format; a time recorded to the
    // second (by an older run) still matches every fraction of its second.
    const time_t t = time_t(QDateTime(QDate(2024, 6, 1), QTime(12, 0, 0)).toSecsSinceEpoch());
    struct Case {
        const char* name;
        qint64 recordedMs;  // into the second t
        time_t fileSeconds;
        long fileNs;
        bool same;
    };
    const Case cases[] = {
        {"same millisecond", 250, t, 250999999, true},
        {"later in the same second", 250, t, 700000000, false},
        {"earlier in the same second", 250, t, 0, false},
        {"recorded to the second", 0, t, 700000000, true},
        {"next second", 250, t + 1, 250000000, false},
    };
    // Each case writes a one-entry cache through WriteCacheFile and ParseCacheFile, then compares
    // the entry with a file time. With 250 ms recorded, 250999999 ns is still the same
    // millisecond, while 700 ms or 0 ms is not. With 0 ms recorded, the time counts as one
    // recorded to the second and matches any fraction.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        cFTPPath dir;
        dir.order << QStringLiteral("f");
        dir.FileListing.insert(QStringLiteral("f"),
                               DateToDayCount(QDateTime::fromMSecsSinceEpoch(qint64(t) * 1000 + c.recordedMs)));
        cFTPPath back;
        ASSERT_TRUE(cFTPFileTree::ParseCacheFile(cFTPFileTree::WriteCacheFile(dir), back));
        const struct timespec file = {c.fileSeconds, c.fileNs};
        EXPECT_EQ(DayCountIsSameTime(back.FileListing.value(QStringLiteral("f")), file), c.same);
    }
}

TEST(DirectoryCache, FileFormatRoundTrip)
{
    const QDateTime stamp(QDate(2024, 3, 5), QTime(13, 45, 12, 345));
    // Day 0 is the moment DayCountToDate(0) returns, and noon two days later is 2.5: the whole
    // part counts days and the fraction the time of day.
    EXPECT_DOUBLE_EQ(DateToDayCount(QDateTime(QDate(1900, 1, 1), QTime(12, 0))), 2.5);
    EXPECT_EQ(DayCountToDate(0), QDateTime(QDate(1899, 12, 30), QTime(0, 0)));
    EXPECT_EQ(DayCountToDate(DateToDayCount(stamp)), stamp);

    cFTPPath dir;
    auto add = [&](const QString& name, double value) {
        dir.order << name;
        dir.FileListing.insert(name, value);
    };
    // The name with comma and double quotes is left out when writing, "../ausserhalb" is gone
    // after parsing, and neu.bin's 0 is written as "0" and kept. back.order therefore holds three
    // of the five names, in their original order.
    add(QStringLiteral("a.txt"), 45123.5);
    add(QStringLiteral("mit, Komma und \"Anführung\".doc"), 1);  // cannot be written
    add(QStringLiteral("Umlaut äöü, Blank.txt"), DateToDayCount(stamp));
    add(QStringLiteral("../ausserhalb"), 2);
    add(QStringLiteral("neu.bin"), 0);
    const QByteArray written = cFTPFileTree::WriteCacheFile(dir);
    // Each line is a quoted name, a comma and the value, ended by CRLF; a comma inside the quotes,
    // as in the umlaut name, is allowed.
    EXPECT_TRUE(written.startsWith("\"a.txt\",45123.5\r\n\"Umlaut ")) << written.constData();
    EXPECT_TRUE(written.endsWith("\r\n\"neu.bin\",0\r\n")) << written.constData();

    cFTPPath back;
    ASSERT_TRUE(cFTPFileTree::ParseCacheFile(written, back));
    EXPECT_EQ(back.order, (QList<QString>{QStringLiteral("a.txt"), QStringLiteral("Umlaut äöü, Blank.txt"),
                                          QStringLiteral("neu.bin")}));
    EXPECT_EQ(DayCountToDate(back.FileListing.value(QStringLiteral("Umlaut äöü, Blank.txt"))), stamp);
    EXPECT_EQ(back.FileListing.value(QStringLiteral("a.txt")), 45123.5);
}

TEST(DirectoryCache, SourceSizesTravelInLinesOfTheirOwn)
{
    // A copy's source size follows its line as a line of its own, named by
    // the file and a control character: a reader that knows no sizes drops
    // such a name (see the control character below) and keeps the rest.
    cFTPPath dir;
    for (const char* name : {"a.txt", "ohne.txt"}) {
        dir.order << QString::fromLatin1(name);
        dir.FileListing.insert(QString::fromLatin1(name), 45123.5);
    }
    dir.sizes.insert(QStringLiteral("a.txt"), 1234567890123);
    const QByteArray written = cFTPFileTree::WriteCacheFile(dir);
    // The size line uses the file name, the 0x1f control character and "size". It comes right
    // after the file's own line and adds nothing to order.
    EXPECT_EQ(written, QByteArray("\"a.txt\",45123.5\r\n\"a.txt\x1fsize\",1234567890123\r\n\"ohne.txt\",45123.5\r\n"));
    cFTPPath back;
    ASSERT_TRUE(cFTPFileTree::ParseCacheFile(written, back));
    EXPECT_EQ(back.order, (QList<QString>{QStringLiteral("a.txt"), QStringLiteral("ohne.txt")}));
    EXPECT_EQ(back.sizes.value(QStringLiteral("a.txt"), -1), 1234567890123);
    EXPECT_FALSE(back.sizes.contains(QStringLiteral("ohne.txt")));

    // What is no size is left out; the file's time still counts.
    cFTPPath odd;
    // A fractional size, a negative size and a size for an unsafe name are all dropped, while "a"
    // and "b" keep their times.
    ASSERT_TRUE(cFTPFileTree::ParseCacheFile(
        "\"a\",1\r\n\"a\x1fsize\",1.5\r\n\"b\",1\r\n\"b\x1fsize\",-3\r\n\"../c\x1fsize\",4\r\n", odd));
    EXPECT_EQ(odd.order, (QList<QString>{QStringLiteral("a"), QStringLiteral("b")}));
    EXPECT_TRUE(odd.sizes.isEmpty());
}

TEST(DirectoryCache, BadFilesAreRefusedAndUnsafeNamesDropped)
{
    struct Case {
        const char* content;
        bool readable;
        const char* names;  // the names kept, joined by "|"
    };
    // An empty file is readable and empty, and LF-only endings and blank lines are accepted. Plain
    // text, a non-number, a missing comma or value, an unclosed quote, a duplicate name and binary
    // data all make the file unreadable. A parent reference, a slash, a backslash, ".", an empty
    // name or a control character drops only its own entry.
    const Case cases[] = {
        {"", true, ""},
        {"\"a\",1\n\"b\",2.25\r\n\r\n", true, "a|b"},
        {"Hallo Welt\r\n", false, ""},
        {"\"a.txt\",x\r\n", false, ""},
        {"\"a.txt\"45\r\n", false, ""},
        {"\"a.txt\",\r\n", false, ""},
        {"\"a.txt,45\r\n", false, ""},
        {"\"a.txt\",1\r\n\"a.txt\",2\r\n", false, ""},
        {"\"../x\",1\r\n\"a/b\",2\r\n\"a\\\\b\",3\r\n\".\",4\r\n\"\",5\r\n\"t\ab\",6\r\n\"ok\",7\r\n", true, "ok"},
        {"\xff\xfe\x13garbage", false, ""},
    };
    for (const Case& c : cases) {
        cFTPPath into;
        const QByteArray data(c.content);
        EXPECT_EQ(cFTPFileTree::ParseCacheFile(data, into), c.readable) << c.content;
        if (c.readable) {
            EXPECT_EQ(QStringList(into.order).join(QLatin1Char('|')), QString::fromUtf8(c.names)) << c.content;
        }
    }
}

TEST(LocalFiles, TreesAreMadeAndDeletedWithoutFollowingLinks)
{
    TempHome home;
    const QString tree = home.file(QStringLiteral("baum/a/b c/"));
    // subMkDirTree makes all the nested levels at once, including one with a blank in its name.
    subMkDirTree(tree);
    EXPECT_TRUE(QFileInfo(tree).isDir());
    WriteWholeFile(tree + QStringLiteral("f.txt"), "f");
    const QString outside = home.file(QStringLiteral("draussen/bleibt.txt"));
    QDir().mkpath(QFileInfo(outside).path());
    WriteWholeFile(outside, "bleibt");
    // "verweis" is a symbolic link inside the tree that points at a folder outside it.
    QFile::link(QFileInfo(outside).path(), home.file(QStringLiteral("baum/a/verweis")));

    long handle = 0;
    bool cancel = false, isDir = false;
    QStringList seen;
    // The first call opens the folder and fills handle, later calls continue with it, and an empty
    // name ends the listing. Mode 3 lists folders and files, and the link is reported without a
    // slash, so it does not count as a folder.
    for (QString name = fctDir(handle, 3, cancel, isDir, home.file(QStringLiteral("baum/a"))); !name.isEmpty();
         name = fctDir(handle, 3, cancel, isDir))
        seen << name + (isDir ? QStringLiteral("/") : QString());
    subDirClose(handle);
    seen.sort();
    EXPECT_EQ(seen, (QStringList{QStringLiteral("b c/"), QStringLiteral("verweis")}));

    // Deleting the tree must not follow the link: the file behind it survives.
    EXPECT_TRUE(fctKillTree(home.file(QStringLiteral("baum")), true));
    EXPECT_FALSE(QFileInfo::exists(home.file(QStringLiteral("baum"))));
    EXPECT_EQ(ReadWholeFile(outside), QByteArray("bleibt"));
}

TEST_F(RemoteFilesTest, FoldersAndFilesOnTheServer)
{
    subMkDirTree(QStringLiteral("[remote backup]\\a\\b c\\d"));
    // The result is checked through the local folder the server serves, not through the program's
    // own FTP code.
    EXPECT_TRUE(QFileInfo(base + QStringLiteral("a/b c/d")).isDir());
    EXPECT_TRUE(fctDirExists(QStringLiteral("[Remote Backup]/a/b c/")));
    EXPECT_FALSE(fctDirExists(QStringLiteral("[remote backup]\\fehlt\\")));

    const QByteArray content("Inhalt mit Blanks im Namen");
    subCopyFile(local(QStringLiteral("q.txt"), content), QStringLiteral("[remote backup]\\a\\b c\\datei mit  blanks.txt"),
                false);
    EXPECT_EQ(ReadWholeFile(base + QStringLiteral("a/b c/datei mit  blanks.txt")), content);
    EXPECT_EQ(fctFileLen(QStringLiteral("[remote backup]\\a\\b c\\datei mit  blanks.txt")), content.size());
    EXPECT_TRUE(IsExistsFile(QStringLiteral("[remote backup]/a/b c/datei mit  blanks.txt")));
    // A single blank or a different capital letter is another name, so lookups on the server match
    // exactly.
    EXPECT_FALSE(IsExistsFile(QStringLiteral("[remote backup]/a/b c/datei mit blanks.txt")));
    EXPECT_FALSE(IsExistsFile(QStringLiteral("[remote backup]/a/b c/Datei mit  blanks.txt")));
    try {
        fctFileLen(QStringLiteral("[remote backup]/a/fehlt.txt"));
        ADD_FAILURE() << "no error";
    } catch (const QvError& e) {
        // The length of a file that does not exist throws QvError 8000 instead of returning a
        // value.
        EXPECT_EQ(e.number(), 8000);
    }

    subRename(QStringLiteral("[remote backup]\\a\\b c\\datei mit  blanks.txt"),
              QStringLiteral("[remote backup]\\a\\neu.txt"));
    EXPECT_EQ(ReadWholeFile(base + QStringLiteral("a/neu.txt")), content);
    subKill(QStringLiteral("[remote backup]/a/neu.txt"));
    EXPECT_FALSE(QFile::exists(base + QStringLiteral("a/neu.txt")));

    // Enumeration by mode; names that would leave the folder never appear.
    WriteWholeFile(base + QStringLiteral("a/f1.txt"), "1");
    // A backslash inside a server file name would read as a separator, so that file must not
    // appear in any listing.
    WriteWholeFile(base + QStringLiteral("a/back\\slash.txt"), "x");
    // The link to f1.txt is listed as a file.
    QFile::link(base + QStringLiteral("a/f1.txt"), base + QStringLiteral("a/verweis"));
    auto enumerate = [](int mode) {
        QStringList out;
        long handle = 0;
        bool cancel = false, isDir = false;
        QString name = fctDir(handle, mode, cancel, isDir, QStringLiteral("[remote backup]\\a"));
        while (!name.isEmpty()) {
            out << name + (isDir ? QStringLiteral("/") : QString());
            name = fctDir(handle, mode, cancel, isDir);
        }
        subDirClose(handle);
        out.sort();
        return out.join(QLatin1Char('|')).toStdString();
    };
    // Mode 1 gives folders only, mode 2 files only and mode 3 both.
    EXPECT_EQ(enumerate(1), "b c/");
    EXPECT_EQ(enumerate(2), "f1.txt|verweis");
    EXPECT_EQ(enumerate(3), "b c/|f1.txt|verweis");

    QFile::remove(base + QStringLiteral("a/back\\slash.txt"));
    EXPECT_TRUE(fctKillTree(QStringLiteral("[remote backup]\\a\\"), true));
    EXPECT_FALSE(QFileInfo::exists(base + QStringLiteral("a")));
    // Only "a" is removed; the base folder above it stays.
    EXPECT_TRUE(QFileInfo(base).isDir());
    EXPECT_TRUE(ui.calls.empty()) << shown();
}

TEST_F(RemoteFilesTest, DirectoryCacheOnTheServer)
{
    const QString file = QStringLiteral("[remote backup]\\c\\x.txt");
    // Day count 0 is the value used for an unknown time.
    const QDateTime unknown(QDate(1899, 12, 30), QTime(0, 0));
    const QDateTime stamp(QDate(2023, 11, 2), QTime(8, 15, 30, 500));
    subMkDirTree(QStringLiteral("[remote backup]\\c\\"));

    // No cache file yet: everything unknown.
    EXPECT_EQ(CurrentFileTree().GetFileDateTime(file), unknown);
    CurrentFileTree().SetFileDateTime(file, stamp);
    CurrentFileTree().SetFileDateTime(QStringLiteral("[remote backup]/c/mit \"Zitat\".txt"), stamp);
    // UploadPath writes the folder's dirinfo~.txt. Only x.txt appears in it, because a name with
    // double quotes cannot be written, and the time is written with 10 decimals.
    CurrentFileTree().UploadPath(QStringLiteral("[remote backup]\\c\\"));
    const QByteArray onServer = ReadWholeFile(base + QStringLiteral("c/dirinfo~.txt"));
    EXPECT_EQ(onServer, "\"x.txt\"," + QByteArray::number(DateToDayCount(stamp), 'f', 10) + "\r\n");

    // ResetFileTree() drops the cached copy, so the time has to come back from the file on the
    // server.
    ResetFileTree();
    EXPECT_EQ(CurrentFileTree().GetFileDateTime(file), stamp);
    EXPECT_EQ(fctFileDateTime(file), stamp);

    // A damaged cache file: the folder counts as unknown and gets a new one.
    WriteWholeFile(base + QStringLiteral("c/dirinfo~.txt"), "\"x.txt\",1\r\nkaputt\r\n");
    ResetFileTree();
    EXPECT_EQ(CurrentFileTree().GetFileDateTime(file), unknown);
    CurrentFileTree().UploadPath(QStringLiteral("[remote backup]/c/"));
    EXPECT_EQ(ReadWholeFile(base + QStringLiteral("c/dirinfo~.txt")), QByteArray("\"x.txt\",0\r\n"));

    // Listings for the rest of the program leave the cache file out.
    bool cancel = false;
    // The folder holds only dirinfo~.txt, so a listing that leaves it out is empty.
    EXPECT_TRUE(FileSystemFor(file).ListDirectory(QStringLiteral("[remote backup]\\c\\"), cancel).isEmpty());
}

TEST(RemoteTransfer, UploadAndDownloadResumeAfterACutConnection)
{
    TempHome home;
    TestInteraction ui;
    // 3 MiB plus 17 bytes is far above the 400000-byte cut, so a good part of the file is left
    // after it.
    const QByteArray data = RandomBytes(3 * 1024 * 1024 + 17);
    for (const bool upload : {true, false}) {
        SCOPED_TRACE(upload ? "upload" : "download");
        // Each server cuts its first transfer once, after 400000 bytes.
        FtpTestServer::Options options;
        options.cutAfterBytes = 400000;
        FtpTestServer server(options);
        ASSERT_TRUE(server.started()) << server.error().toStdString();
        server.storeAccount(QStringLiteral("/backup/"));
        ResetFtpConnection();
        const QString onServer = server.root() + QStringLiteral("/backup/gross.bin");
        const QString here = home.file(QStringLiteral("gross.bin"));
        QDir().mkpath(server.root() + QStringLiteral("/backup"));
        WriteWholeFile(upload ? here : onServer, data);
        // The destination is removed first, so the transfer starts from nothing.
        QFile::remove(upload ? onServer : here);

        bool cancel = false;
        long error = 0;
        // The explicit log-in is needed before canResume() can say whether the server allows
        // resumed transfers.
        Ftp::instance().AllowSureLogin(cancel, error);
        ASSERT_EQ(error, 0);
        ASSERT_TRUE(Ftp::instance().canResume());
        const QString remote = fctFTPPath(QStringLiteral("[remote backup]/gross.bin"));
        if (upload)
            Ftp::instance().UploadFile(remote, here);
        else
            Ftp::instance().DownloadFile(remote, here);
        EXPECT_TRUE(ReadWholeFile(upload ? onServer : here) == data);
        // It went on where the cut left it, not from the start.
        const QStringList log = server.logLines();
        EXPECT_EQ(log.filter(QStringLiteral(" CUT ")).size(), 1) << log.join(QLatin1Char('\n')).toStdString();
        // One CUT line and one APPE (upload) or one REST with a non-zero offset (download) show
        // that the second attempt went on from the cut.
        EXPECT_EQ(log.filter(QRegularExpression(upload ? QStringLiteral(" APPE ") : QStringLiteral(" REST [1-9]")))
                      .size(),
                  1)
            << log.join(QLatin1Char('\n')).toStdString();
        EXPECT_TRUE(Ftp::instance().mstrDestFile.isEmpty());
        EXPECT_TRUE(ui.calls.empty());

        if (!upload) {
            // A missing file is not retried: its "550" ends the download.
            try {
                // The download fails with an error whose text starts with the server's "550"
                // reply, instead of being tried again.
                Ftp::instance().DownloadFile(fctFTPPath(QStringLiteral("[remote backup]/fehlt.bin")), here);
                ADD_FAILURE() << "no error";
            } catch (const QvError& e) {
                EXPECT_TRUE(e.description().startsWith(QLatin1String("550"))) << e.description().toStdString();
            }
        }
        ResetFtpConnection();
    }
}

// A changed file replaces its copy by a rename of the complete upload. A
// server that refuses to rename onto an existing file gets the old copy
// deleted first; one that refuses every rename gets today's direct write,
// said once for all the files.
TEST(RemoteTransfer, ReplacingACopyOnServersThatRefuseRenames)
{
    TempHome home;
    TestInteraction ui;
    struct Case {
        const char* name;
        bool refuseOver;
        bool refuseAll;
        bool deletesFirst;   // DELE of the copy before its RNTO
        bool direct;         // STOR to the copy's own name
    };
    const Case cases[] = {
        {"renames over", false, false, false, false},
        {"refuses over an existing file", true, false, true, false},
        {"refuses every rename", false, true, false, true},
    };
    // Each case starts its own server, and a.txt and b.txt are preset so two of the three uploads
    // replace an existing copy.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ui.calls.clear();
        FtpTestServer::Options options;
        options.refuseRenameOver = c.refuseOver;
        options.refuseRename = c.refuseAll;
        FtpTestServer server(options);
        ASSERT_TRUE(server.started()) << server.error().toStdString();
        server.storeAccount(QStringLiteral("/backup/"));
        ResetFtpConnection();
        const QString folder = server.root() + QStringLiteral("/backup/");
        QDir().mkpath(folder);
        WriteWholeFile(folder + QStringLiteral("a.txt"), "old a");
        WriteWholeFile(folder + QStringLiteral("b.txt"), "old b");
        RunState run;
        Ftp::instance().setRun(&run);
        for (const QString& name : {QStringLiteral("a.txt"), QStringLiteral("b.txt"), QStringLiteral("new.txt")}) {
            const QString source = home.file(name);
            WriteWholeFile(source, "new " + name.toUtf8());
            subCopyFile(source, QStringLiteral("[remote backup]/") + name, false);
            EXPECT_EQ(ReadWholeFile(folder + name), "new " + name.toUtf8()) << name.toStdString();
        }
        Ftp::instance().setRun(nullptr);
        const QStringList log = server.logLines();
        const std::string said = log.join(u'\n').toStdString();
        // Only a.txt and b.txt have an old copy, so a delete-first server sees exactly two DELE
        // commands. STOR to the final names appears only with direct writes, once for each of the
        // three files.
        EXPECT_EQ(log.filter(QRegularExpression(QStringLiteral(" DELE /backup/[ab]\\.txt$"))).size(),
                  c.deletesFirst ? 2 : 0) << said;
        EXPECT_EQ(log.filter(QRegularExpression(QStringLiteral(" STOR /backup/(a|b|new)\\.txt$"))).size(),
                  c.direct ? 3 : 0) << said;
        QStringList left = QDir(folder).entryList(QDir::Files);
        left.sort();
        // Only the three copies are left, with no temporary upload file.
        EXPECT_EQ(left, (QStringList{QStringLiteral("a.txt"), QStringLiteral("b.txt"), QStringLiteral("new.txt")}));
        int notices = 0;
        // The refused rename is reported once for all three files, and no other interaction
        // happens.
        for (const auto& call : ui.calls)
            notices += call.text.contains(QStringLiteral("Umbenennen")) ? 1 : 0;
        EXPECT_EQ(notices, c.direct ? 1 : 0);
        EXPECT_EQ(ui.calls.size(), size_t(notices));
        ResetFtpConnection();
    }
}

// Temporary names left by a killed run are no copies: listings leave them
// out, and one older than a day is deleted. A file of that shape that the
// directory cache records (a source of that name) is a copy like any other.
TEST_F(RemoteFilesTest, LeftoverUploadsAreNoCopies)
{
    QDir().mkpath(base + QStringLiteral("k"));
    const QString old = QStringLiteral("~qvb-upload~abcdefghij.part");
    const QString fresh = QStringLiteral("~qvb-upload~0123456789.part");
    const QString recorded = QStringLiteral("~qvb-upload~zzzzzzzzzz.part");
    for (const QString& name : {old, fresh, recorded, QStringLiteral("copy.txt")})
        WriteWholeFile(base + QStringLiteral("k/") + name, "x");
    QFile oldFile(base + QStringLiteral("k/") + old);
    ASSERT_TRUE(oldFile.open(QIODevice::ReadWrite));
    // The old temporary file is set three days back, so it is older than a day, while the fresh
    // one keeps the current time.
    ASSERT_TRUE(oldFile.setFileTime(QDateTime::currentDateTime().addDays(-3), QFileDevice::FileModificationTime));
    oldFile.close();
    WriteWholeFile(base + QStringLiteral("k/dirinfo~.txt"),
                   "\"" + recorded.toUtf8() + "\",45000.5\r\n\"copy.txt\",45000.5\r\n");

    bool cancel = false;
    const QList<DirEntry> entries =
        FileSystemFor(QStringLiteral("[remote backup]/k/")).ListDirectory(QStringLiteral("[remote backup]/k/"), cancel);
    QStringList names;
    for (const DirEntry& e : entries)
        names << e.name;
    names.sort();
    EXPECT_EQ(names, (QStringList{QStringLiteral("copy.txt"), recorded}));
    EXPECT_FALSE(QFile::exists(base + QStringLiteral("k/") + old));
    EXPECT_TRUE(QFile::exists(base + QStringLiteral("k/") + fresh));
    EXPECT_TRUE(QFile::exists(base + QStringLiteral("k/") + recorded));
    // The cache learnt nothing of the temporary names: written anew, it
    // holds the copies only.
    subSetFileDateTime(QStringLiteral("[remote backup]/k/copy.txt"), QDateTime::currentDateTime());
    // A changed time and UploadChanged() rewrite the cache file from what the tree knows, so the
    // temporary names it never learnt stay out.
    CurrentFileTree().UploadChanged();
    const QByteArray cache = ReadWholeFile(base + QStringLiteral("k/dirinfo~.txt"));
    EXPECT_TRUE(cache.contains("\"copy.txt\",") && cache.contains(recorded.toUtf8())) << cache.toStdString();
    EXPECT_FALSE(cache.contains("abcdefghij") || cache.contains("0123456789")) << cache.toStdString();
    // A suffix after ".part" or capital letters make the name no temporary upload name.
    // UploadTempName keeps the target's folder and puts the prefix before the file name.
    EXPECT_FALSE(IsUploadTempName(QStringLiteral("~qvb-upload~abcdefghij.part.txt")));
    EXPECT_FALSE(IsUploadTempName(QStringLiteral("~qvb-upload~ABCDEFGHIJ.part")));
    EXPECT_TRUE(IsUploadTempName(QFileInfo(UploadTempName(QStringLiteral("/backup/k/x.txt"))).fileName()));
    EXPECT_TRUE(UploadTempName(QStringLiteral("/backup/k/x.txt")).startsWith(QStringLiteral("/backup/k/~qvb-upload~")));
}

TEST_F(RemoteFilesTest, PercentageOnlyAboveTenThousandBytes)
{
    // 10000 and 10001 bytes test the edge: only the larger size shows a percentage, and its last
    // status text is "100%".
    for (const qint64 size : {qint64(10000), qint64(10001)}) {
        QStringList texts;
        Ftp::instance().statusLabel = [&](const QString& text) { texts << text; };
        subCopyFile(local(QStringLiteral("p.bin"), QByteArray(size, 'p')),
                    QStringLiteral("[remote backup]/p") + QString::number(size), false);
        const bool percent = !texts.filter(QStringLiteral("%")).isEmpty();
        EXPECT_EQ(percent, size > 10000) << size << ": " << texts.join(QLatin1Char('|')).toStdString();
        if (size > 10000) {
            EXPECT_EQ(texts.last(), QStringLiteral("100%"));
        }
    }
}

TEST_F(RemoteFilesTest, CancelDuringAnUpload)
{
    struct Case {
        RunKind kind;
        CancelAnswer answer;
        bool fileStays;       // complete on the server; otherwise no trace of it
        bool cancelAfter;     // the run's cancel flag once the call is over
        bool asked;
    };
    const Case cases[] = {
        {RunKind::Backup, CancelAnswer::Discard, false, true, true},
        {RunKind::Backup, CancelAnswer::FinishThenStop, true, true, true},
        {RunKind::Backup, CancelAnswer::GoOn, true, false, true},
        {RunKind::FullCheck, CancelAnswer::FinishThenStop, false, true, false},  // checks stop at once
    };
    const QByteArray data = RandomBytes(2 * 1024 * 1024);
    const QString source = local(QStringLiteral("c.bin"), data);
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(n);
        // Each case uploads to its own name (c0.bin, c1.bin, …), so what one case leaves behind
        // cannot make another pass.
        const QString dest = QStringLiteral("[remote backup]\\abbruch\\c") + QString::number(n++) + QStringLiteral(".bin");
        subMkDirTree(QStringLiteral("[remote backup]\\abbruch\\"));
        RunState run;
        run.runKind = c.kind;
        Ftp::instance().setRun(&run);
        ui.asked.clear();
        ui.cancelAnswer = c.answer;
        // The cancel arrives once a quarter of the file is on the server
        // (the label slows the transfer down until then).
        bool pressed = false;
        // Each status update sleeps 20 ms until the cancel, so the transfer is still running when
        // a text of 25 % or more, such as "25%", sets cancelRequested.
        Ftp::instance().statusLabel = [&](const QString& text) {
            if (!pressed)
                QThread::msleep(20);
            if (!pressed && text.endsWith(QLatin1Char('%')) && text.chopped(1).toInt() >= 25) {
                pressed = true;
                run.cancelRequested = true;
            }
        };
        long error = 0;
        try {
            subCopyFile(source, dest, false);
        } catch (const QvError& e) {
            error = e.number();
        }
        Ftp::instance().setRun(nullptr);
        Ftp::instance().statusLabel = {};
        EXPECT_TRUE(pressed);
        const QString onServer = server.root() + fctFTPPath(dest);
        // A file that is not kept ends with QvError 21540; a kept file must be complete on the
        // server.
        EXPECT_EQ(error, c.fileStays ? 0 : 21540);
        if (c.fileStays)
            EXPECT_TRUE(ReadWholeFile(onServer) == data);
        else
            EXPECT_FALSE(QFile::exists(onServer));
        // In no case may a temporary upload file remain in the folder.
        const QStringList temporary = QDir(QFileInfo(onServer).path())
                                          .entryList({QLatin1String(kUploadTempPrefix) + u'*'}, QDir::Files);
        EXPECT_TRUE(temporary.isEmpty()) << temporary.join(u'|').toStdString();
        // GoOn clears the cancel request again; the other answers leave it set.
        EXPECT_EQ(run.cancelRequested.load(), c.cancelAfter);
        EXPECT_EQ(ui.asked.size(), c.asked ? 1 : 0) << ui.asked.join(QLatin1Char('|')).toStdString();
        if (c.asked) {
            // The question names the file by its server path.
            EXPECT_EQ(ui.asked.value(0), fctFTPPath(dest));
        }
        if (c.answer == CancelAnswer::FinishThenStop && c.kind == RunKind::Backup) {
            EXPECT_TRUE(run.finishThenStop);
        }
    }
}

TEST(RemoteSteps, ADroppedConnectionIsRetriedFromTheLogIn)
{
    TempHome home;
    TestInteraction ui;
    FtpTestServer::Options options;
    // Each of these four commands is answered with 421 and a closed connection the first time it
    // is sent.
    options.dropOnCommands = QStringList{QStringLiteral("MKD"), QStringLiteral("RNFR"), QStringLiteral("DELE"),
                                         QStringLiteral("MLSD")};
    FtpTestServer server(options);
    ASSERT_TRUE(server.started()) << server.error().toStdString();
    QDir().mkpath(server.root() + QStringLiteral("/backup"));
    // "backup" is given without slashes here, but the paths still land in the served "/backup"
    // folder.
    server.storeAccount(QStringLiteral("backup"));
    ResetFtpConnection();

    // The server test's MLSD and DELE, then MKD and RNFR each lose the
    // connection once (a lost listing must not make a file count as missing).
    subMkDirTree(QStringLiteral("[remote backup]/neu/"));
    EXPECT_TRUE(QFileInfo(server.root() + QStringLiteral("/backup/neu")).isDir());
    WriteWholeFile(server.root() + QStringLiteral("/backup/neu/alt.txt"), "x");
    subRename(QStringLiteral("[remote backup]/neu/alt.txt"), QStringLiteral("[remote backup]/neu/neu.txt"));
    EXPECT_TRUE(QFile::exists(server.root() + QStringLiteral("/backup/neu/neu.txt")));
    // Four DROP lines show that each command lost its connection once and was then repeated after
    // a new log-in.
    EXPECT_EQ(server.logLines().filter(QStringLiteral(" DROP ")).size(), 4)
        << server.logLines().join(QLatin1Char('\n')).toStdString();
    QStringList left = QDir(server.root() + QStringLiteral("/backup")).entryList(QDir::Files);
    // Only the folder "neu" is created under /backup, and no file is left there.
    EXPECT_TRUE(left.isEmpty()) << left.join(QLatin1Char('|')).toStdString();
    EXPECT_TRUE(ui.calls.empty()) << ui.calls.front().text.toStdString();
    ResetFtpConnection();
}

// What each file system can do, chosen by the path: a local folder keeps
// the copies' own times to the second and replaces a copy in one step; the
// FTP account keeps the times in its directory caches and, once the server
// has said so at the log-in, resumes transfers.
TEST_F(RemoteFilesTest, EachFileSystemSaysWhatItCanDo)
{
    FileSystem& local = FileSystemFor(home.path());
    const FileSystemCapabilities here = local.capabilities(home.path());
    EXPECT_FALSE(here.directoryCache);
    EXPECT_TRUE(here.atomicRename);
    EXPECT_EQ(here.timeResolution, 0);
    EXPECT_FALSE(here.resumableTransfers);

    const QString remote = QStringLiteral("[remote backup]/a/");
    FileSystem& ftp = FileSystemFor(remote);
    EXPECT_NE(&ftp, &local);
    bool cancel = false;
    long error = 0;
    // The FTP system's capabilities are asked for only after the log-in, because resumable
    // transfers depend on what the server said then.
    Ftp::instance().AllowSureLogin(cancel, error);
    ASSERT_EQ(error, 0);
    const FileSystemCapabilities there = ftp.capabilities(remote);
    EXPECT_TRUE(there.directoryCache);
    EXPECT_FALSE(there.atomicRename);
    EXPECT_EQ(there.timeResolution, 0);
    EXPECT_TRUE(there.resumableTransfers);

    // An element's destination answers for its own file system.
    RunState run;
    // Each destination returned by openDestination reports the capabilities of the file system
    // that opened it.
    EXPECT_TRUE(ftp.openDestination(QFile::encodeName(remote), run)->capabilities().directoryCache);
    EXPECT_FALSE(local.openDestination(QFile::encodeName(home.path()), run)->capabilities().directoryCache);
}

// An upload that meets another operation still running on the one
// connection (12011) waits for it to end instead of failing.
TEST_F(RemoteFilesTest, AnUploadWaitsForAnOperationStillRunningOnTheConnection)
{
    QDir().mkpath(base);
    const QByteArray big = RandomBytes(2 * 1024 * 1024);
    WriteWholeFile(base + QStringLiteral("gross.bin"), big);
    bool cancel = false;
    long error = 0;
    Ftp::instance().AllowSureLogin(cancel, error);
    ASSERT_EQ(error, 0);

    // A download on another thread holds the connection for a while.
    FtpComponent& c = Ftp::instance().component();
    const auto original = c.progress;
    const std::thread::id mainThread = std::this_thread::get_id();
    std::atomic<bool> holding{false};
    // On the main thread the original progress handler still runs. On the download thread, the
    // first call (only one, through exchange) sleeps 800 ms and so holds the connection.
    c.progress = [&](int kind, qint64 done, qint64 total) {
        if (std::this_thread::get_id() == mainThread) {
            original(kind, done, total);
        } else if (!holding.exchange(true)) {
            QThread::msleep(800);
        }
    };
    const QString back = home.file(QStringLiteral("zurueck.bin"));
    std::thread download([&] {
        qint64 offset = 0;
        c.download(fctFTPPath(QStringLiteral("[remote backup]/gross.bin")), back, offset);
    });
    // The upload starts only once the download is holding the connection, so the two really
    // overlap.
    while (!holding)
        QThread::msleep(1);
    const QByteArray content("während eines Downloads");
    try {
        subCopyFile(local(QStringLiteral("klein.txt"), content), QStringLiteral("[remote backup]/klein.txt"), false);
    } catch (const QvError& e) {
        // Any error from the upload is a failure: it must wait for the download instead of giving
        // up.
        ADD_FAILURE() << e.number() << " " << e.description().toStdString();
    }
    download.join();
    // The original handler is put back only after join(), since the download thread still calls
    // the hook until it ends.
    c.progress = original;
    EXPECT_EQ(ReadWholeFile(base + QStringLiteral("klein.txt")), content);
    EXPECT_TRUE(ReadWholeFile(back) == big);
}

// After "not logged in" (503) an upload is tried twice more, a second
// apart, the second time after a new log-in. A server that went away at the
// cut of a transfer is gone for good: in an unattended run (where a failed
// log-in is not the user's cancel) the upload after it ends with 503.
TEST(RemoteTransfer, AfterNotLoggedInAnUploadIsTriedTwiceMoreBeforeItFails)
{
    TempHome home;
    TestInteraction ui;
    const bool wasUnattended = gblnUnattended;
    // The flag is set for this test and restored at its end; in an unattended run a failed log-in
    // does not count as the user's cancel.
    gblnUnattended = true;
    FtpTestServer::Options options;
    options.cutAfterBytes = 300000;
    // The server ends at the first cut after 300000 bytes, so no later log-in can succeed.
    options.goneAfterCut = true;
    FtpTestServer server(options);
    ASSERT_TRUE(server.started()) << server.error().toStdString();
    QDir().mkpath(server.root() + QStringLiteral("/backup"));
    server.storeAccount(QStringLiteral("/backup/"));
    ResetFtpConnection();
    const QString big = home.file(QStringLiteral("gross.bin"));
    WriteWholeFile(big, RandomBytes(1024 * 1024));
    const QString small = home.file(QStringLiteral("klein.txt"));
    WriteWholeFile(small, "klein");

    // The lost connection is what the first upload reports, at once.
    long first = 0;
    try {
        subCopyFile(big, QStringLiteral("[remote backup]/gross.bin"), false);
    } catch (const QvError& e) {
        first = e.number();
    }
    // The first upload ends with the lost connection's error, not with 503.
    EXPECT_NE(first, 0);
    EXPECT_NE(first, 503);

    QElapsedTimer timer;
    timer.start();
    long second = 0;
    try {
        subCopyFile(small, QStringLiteral("[remote backup]/klein.txt"), false);
    } catch (const QvError& e) {
        second = e.number();
    }
    // The small upload ends with 503, and at least 2000 ms passing shows the two further tries a
    // second apart.
    EXPECT_EQ(second, 503);
    EXPECT_GE(timer.elapsed(), 2000);
    gblnUnattended = wasUnattended;
    ResetFtpConnection();
}
