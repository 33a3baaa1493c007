// The download of a website's files from a real FTP server: the tree with
// its text and binary files, the web root, cancels, failed files and a
// failed log-in.

#include "core/QvError.h"
#include "engine/RunState.h"
#include "remote/Ftp.h"
#include "remote/Website.h"

#include "TestSupport.h"
#include "remote/FtpTestServer.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

class Observer : public RunObserver {
public:
    void status(const QString& text) override
    {
        statuses << text;
        if (onStatus)
            onStatus(text);
    }
    QStringList statuses;
    std::function<void(const QString&)> onStatus;
    // The files in the order their download began ("Download: /x/y" → "/x/y").
    QStringList downloads() const
    {
        QStringList out;
        for (const QString& s : statuses)
            if (s.startsWith(QLatin1String("Download: ")))
                out << s.mid(10);
        return out;
    }
};

// A sorted list of names as one text, so that a failure shows them.
std::string Joined(QStringList names)
{
    names.sort();
    return names.join(QStringLiteral(", ")).toStdString();
}

// Files below dir as "rel/path" (hidden ones included), sorted.
QStringList FileList(const QString& dir)
{
    QStringList out;
    const QString root = QDir(dir).absolutePath() + QLatin1Char('/');
    QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext())
        out << it.next().mid(root.size());
    out.sort();
    return out;
}

std::string FilesBelow(const QString& dir)
{
    return Joined(FileList(dir));
}

class WebsiteDownloadTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(tmp.isValid());
        ResetFtpConnection();
        // The download folder goes below the system temporary folder: a
        // private one shows what is left behind.
        previousTmp = qgetenv("TMPDIR");
        hadTmp = qEnvironmentVariableIsSet("TMPDIR");
        qputenv("TMPDIR", tmp.path().toUtf8());
        run.observer = &observer;
    }
    void TearDown() override
    {
        ResetFtpConnection();
        if (hadTmp)
            qputenv("TMPDIR", previousTmp);
        else
            qunsetenv("TMPDIR");
    }

    void startServer(const FtpTestServer::Options& options = {})
    {
        server = std::make_unique<FtpTestServer>(options);
        ASSERT_TRUE(server->started()) << server->error().toStdString();
    }
    void put(const QString& rel, const QByteArray& content)
    {
        const QString path = server->root() + QLatin1Char('/') + rel;
        QDir().mkpath(QFileInfo(path).absolutePath());
        WriteWholeFile(path, content);
    }
    QString host() const { return QStringLiteral("127.0.0.1:%1").arg(server->port()); }

    // fctBackupWebSite with the server's account; the run is set on the
    // connection.
    bool download(const QString& webRoot, QString& folder, const QString& password = {})
    {
        Ftp::instance().setRun(&run);
        return fctBackupWebSite(host(), true, 0, server->options().user,
                                password.isEmpty() ? server->options().password : password, webRoot, folder);
    }
    // subDownloadFolder of the web root into a local folder, logged in as
    // fctBackupWebSite would be.
    void downloadFolder(const QString& remote, const QString& local)
    {
        Ftp::instance().setRun(&run);
        QString base;
        long error = 0;
        Ftp::instance().subConnectFTP(host(), server->options().user, server->options().password, 0, base, true,
                                      error);
        ASSERT_EQ(error, 0);
        subDownloadFolder(remote, host(), server->options().user, server->options().password, 0, QString(), true,
                          local);
    }

    // "TYPE A" / "TYPE I" in force for each RETR of the server's log.
    QHash<QString, QString> typeOfEachRetrieval() const
    {
        QHash<QString, QString> current;  // session → type
        QHash<QString, QString> out;      // remote path → type
        for (const QString& line : server->logLines()) {
            const QString session = line.section(QLatin1Char(' '), 0, 0);
            const QString command = line.section(QLatin1Char(' '), 1, 1);
            const QString argument = line.section(QLatin1Char(' '), 2);
            if (command == QLatin1String("TYPE"))
                current[session] = argument;
            else if (command == QLatin1String("RETR"))
                out[argument] = current.value(session, QStringLiteral("none"));
        }
        return out;
    }
    // Download folders (GUID names) in the temporary folder.
    QStringList downloadFolders() const
    {
        static const QRegularExpression guid(
            QStringLiteral("^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$"));
        return QDir(tmp.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden).filter(guid);
    }
    std::string said() const
    {
        QStringList texts;
        for (const auto& call : ui.calls)
            texts << call.text;
        return texts.join(QStringLiteral(" | ")).toStdString();
    }
    std::vector<TestInteraction::Call> callsWithIcon(int icon) const
    {
        std::vector<TestInteraction::Call> out;
        for (const auto& call : ui.calls)
            if ((call.buttons & Msg::IconMask) == icon)
                out.push_back(call);
        return out;
    }

    QTemporaryDir tmp;
    TempHome home;
    TestInteraction ui;
    std::unique_ptr<FtpTestServer> server;
    RunState run;
    Observer observer;
    QByteArray previousTmp;
    bool hadTmp = false;
};

}  // namespace

TEST(WebsiteNames, Extension)
{
    struct Case {
        const char* name;
        const char* extension;
    };
    const Case cases[] = {
        {"README", ""},
        {"bild.png", ".png"},
        {"fehler.LOG", ".LOG"},
        {".htaccess", ".htaccess"},
        {"archiv.tar.gz", ".gz"},
        {"punkt.", "."},
    };
    for (const Case& c : cases)
        EXPECT_EQ(fctExtension(QString::fromUtf8(c.name)), QString::fromUtf8(c.extension)) << c.name;
}

TEST_F(WebsiteDownloadTest, DownloadsTheTreeWithTextAndBinaryFilesAtTheDownloadTime)
{
    startServer();
    QByteArray binary(200000, '\0');
    for (int i = 0; i < binary.size(); ++i)
        binary[i] = char((i * 7 + i / 251) & 0xff);  // CR and LF bytes among others
    const QByteArray text = "<?php echo 'x'; ?>\nzweite Zeile\n";
    // Web root "public_html": the files beside it are not part of the site.
    // Every file goes in binary ("I").
    const struct {
        const char* rel;
        const char* type;  // of the content: "I" binary, "A" text
    } files[] = {
        {"README", "A"},
        {"seite.co", "A"},
        {"bild.png", "I"},
        {"fehler.LOG", "A"},
        {".htaccess", "A"},
        {"unter/httpd.conf", "A"},
        {"unter/tiefer/foto.jpg", "I"},
        {"unter/tiefer/leer.txt", "A"},
    };
    for (const auto& f : files) {
        const QString rel = QString::fromUtf8(f.rel);
        put(QStringLiteral("public_html/") + rel,
            rel.endsWith(QLatin1String("leer.txt")) ? QByteArray() : QByteArray(f.type) == "I" ? binary : text);
        // An old server time: the copies get the time of the download.
        const struct timespec t[2] = {{978307200, 0}, {978307200, 0}};
        ::utimensat(AT_FDCWD, QFile::encodeName(server->root() + QStringLiteral("/public_html/") + rel).constData(), t,
                    0);
    }
    QDir().mkpath(server->root() + QStringLiteral("/public_html/leerer Ordner"));
    put(QStringLiteral("nicht/dabei.txt"), "outside the web root");
    const QDateTime started = QDateTime::currentDateTime().addSecs(-2);

    QString folder;
    ASSERT_TRUE(download(QStringLiteral("public_html/"), folder)) << said();
    EXPECT_TRUE(ui.calls.empty()) << said();

    // A new folder of the temporary folder, named by an upper-case GUID,
    // readable by the user only.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}/$"))
                    .match(folder.mid(tmp.path().size() + 1))
                    .hasMatch())
        << folder.toStdString();
    EXPECT_TRUE(folder.startsWith(tmp.path() + QLatin1Char('/')));
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(folder).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    QStringList expected;
    for (const auto& f : files)
        expected << QString::fromUtf8(f.rel);
    expected.sort();
    EXPECT_EQ(FilesBelow(folder), Joined(expected));
    EXPECT_TRUE(QFileInfo(folder + QStringLiteral("leerer Ordner")).isDir());

    const QHash<QString, QString> types = typeOfEachRetrieval();
    for (const auto& f : files) {
        const QString rel = QString::fromUtf8(f.rel);
        EXPECT_EQ(types.value(QStringLiteral("/public_html/") + rel), QStringLiteral("I")) << f.rel;
        const QFileInfo copy(folder + rel);
        EXPECT_GE(copy.lastModified(), started) << f.rel;
        if (QByteArray(f.type) == "I")
            EXPECT_EQ(ReadWholeFile(folder + rel), binary) << f.rel;
        else if (!rel.endsWith(QLatin1String("leer.txt")))
            EXPECT_EQ(ReadWholeFile(folder + rel), text) << f.rel;
        else
            EXPECT_EQ(copy.size(), 0) << f.rel;
    }

    // What the run saw: the status texts and one processed file per file.
    ASSERT_FALSE(observer.statuses.isEmpty());
    EXPECT_EQ(observer.statuses.first(), QStringLiteral("Ordner downloaden"));
    EXPECT_TRUE(observer.statuses.contains(QStringLiteral("Download: /public_html/unter/tiefer/foto.jpg")));
    EXPECT_EQ(run.elementVisited, long(std::size(files)));
    // Logged out, so that the FTP account logs in again with its own values.
    EXPECT_EQ(Ftp::instance().component().state(), 0);
    QDir(folder).removeRecursively();
}

TEST_F(WebsiteDownloadTest, AnEmptyWebRootDownloadsTheWholeServer)
{
    startServer();
    put(QStringLiteral("index.html"), "<html/>");
    put(QStringLiteral("htdocs/bild.gif"), "GIF89a");
    for (const QString& webRoot : {QString(), QStringLiteral("/")}) {
        QString folder;
        ASSERT_TRUE(download(webRoot, folder)) << said();
        EXPECT_EQ(FilesBelow(folder), "htdocs/bild.gif, index.html")
            << webRoot.toStdString();
        QDir(folder).removeRecursively();
    }
    EXPECT_TRUE(ui.calls.empty()) << said();
}

TEST_F(WebsiteDownloadTest, AMissingWebRootIsReportedOnceAndTheTopLevelIsDownloaded)
{
    startServer();
    put(QStringLiteral("index.html"), "<html/>");
    put(QStringLiteral("a/b/c.txt"), "c");
    QString folder;
    ASSERT_TRUE(download(QStringLiteral("httpdocs"), folder)) << said();
    ASSERT_EQ(ui.calls.size(), 1u) << said();
    EXPECT_EQ(ui.calls[0].buttons & Msg::IconMask, int(Msg::Information));
    EXPECT_TRUE(ui.calls[0].text.startsWith(
        QStringLiteral("Zu Ihrer Information: Der Ordner /httpdocs/ wurde nicht auf dem FTP-Server gefunden.")))
        << said();
    EXPECT_EQ(FilesBelow(folder), "a/b/c.txt, index.html");
    QDir(folder).removeRecursively();
}

// A cancel while a folder is walked: the cancel question comes during the
// transfer of the current file; the walk stops before the next entry.
TEST_F(WebsiteDownloadTest, ACancelStopsBeforeTheNextEntry)
{
    startServer();
    const QByteArray big(24 * 1024 * 1024, 'x');
    put(QStringLiteral("gross.bin"), big);
    for (const char* name : {"a.txt", "b.txt", "c.txt", "d.txt", "e.txt", "f.txt"})
        put(QString::fromUtf8(name), name);
    put(QStringLiteral("unter/g.txt"), "g");

    enum class From { Status, Progress, OtherThread };
    const struct {
        From from;
        CancelAnswer answer;
    } cases[] = {
        {From::Status, CancelAnswer::FinishThenStop}, {From::Progress, CancelAnswer::FinishThenStop},
        {From::OtherThread, CancelAnswer::FinishThenStop}, {From::Progress, CancelAnswer::Discard},
        {From::Status, CancelAnswer::GoOn},
    };
    int index = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(index++);
        const QString local = tmp.filePath(QStringLiteral("walk%1").arg(index));
        run.cancelRequested = false;
        run.finishThenStop = false;
        observer.statuses.clear();
        ui.cancelAnswer = c.answer;

        std::mutex lock;
        std::condition_variable wake;
        bool bigStarted = false;
        std::thread canceller;
        if (c.from == From::OtherThread)
            canceller = std::thread([&] {
                std::unique_lock guard(lock);
                wake.wait_for(guard, std::chrono::seconds(30), [&] { return bigStarted; });
                run.cancelRequested = true;
            });
        observer.onStatus = [&](const QString& text) {
            if (text != QLatin1String("Download: /gross.bin"))
                return;
            if (c.from == From::Status)
                run.cancelRequested = true;
            std::lock_guard guard(lock);
            bigStarted = true;
            wake.notify_all();
        };
        // The percentage line is shown from inside the transfer.
        Ftp::instance().statusLabel = [&](const QString& text) {
            if (c.from == From::Progress && text.endsWith(QLatin1Char('%')))
                run.cancelRequested = true;
        };
        downloadFolder(QStringLiteral("/"), local);
        if (canceller.joinable())
            canceller.join();
        Ftp::instance().statusLabel = nullptr;
        observer.onStatus = nullptr;

        const QStringList order = observer.downloads();
        const qsizetype at = order.indexOf(QStringLiteral("/gross.bin"));
        ASSERT_GE(at, 0);
        QStringList expected;
        if (c.answer == CancelAnswer::GoOn) {
            // Go on: the whole folder.
            EXPECT_FALSE(run.cancelRequested);
            EXPECT_EQ(order.size(), 8);
            EXPECT_EQ(FileList(local).size(), 8);
            continue;
        }
        EXPECT_TRUE(run.cancelRequested);
        EXPECT_FALSE(run.finishThenStop);
        // Nothing after the cancelled file was begun.
        EXPECT_EQ(order.size(), at + 1) << order.join(QLatin1Char(',')).toStdString();
        for (qsizetype i = 0; i < at; ++i)
            expected << order[i].mid(1);
        if (c.answer == CancelAnswer::FinishThenStop) {
            expected << QStringLiteral("gross.bin");
            EXPECT_EQ(QFileInfo(local + QStringLiteral("/gross.bin")).size(), big.size());
        }
        expected.sort();
        EXPECT_EQ(FilesBelow(local), Joined(expected));
    }
    // A discarded file is no failure: nothing was reported.
    EXPECT_TRUE(ui.calls.empty()) << said();
}

TEST_F(WebsiteDownloadTest, ACancelledDownloadHandsNothingBack)
{
    startServer();
    put(QStringLiteral("a.txt"), "a");
    put(QStringLiteral("b.txt"), "b");
    observer.onStatus = [&](const QString& text) {
        if (text.startsWith(QLatin1String("Download: ")))
            run.cancelRequested = true;
    };
    QString folder;
    EXPECT_FALSE(download(QString(), folder));
    EXPECT_TRUE(folder.isEmpty());
    EXPECT_TRUE(downloadFolders().isEmpty());
    EXPECT_EQ(Ftp::instance().component().state(), 0);
}

// A file that fails is reported with the server's text and a hint; it is
// left out (nothing half written stays), and the rest of the site follows,
// on a new connection when the old one was lost.
TEST_F(WebsiteDownloadTest, AFailedFileIsReportedAndTheRestContinues)
{
    enum class Fault { RemovedAfterListing, ConnectionDropped, TransferCut, EndsShort, OtherThanListed };
    const struct {
        Fault fault;
        const char* reply;  // the server's text begins with it
        const char* hint;
    } cases[] = {
        {Fault::RemovedAfterListing, "550 ",
         "\r\nHinweis: Setzen Sie auf dem FTP-Server stärkere Dateiberechtigungen auf dieser Datei."},
        {Fault::ConnectionDropped, "421 ", nullptr},
        {Fault::TransferCut, "", nullptr},
        // The server ends a large transfer early without an error (the file
        // is cut short while it is sent).
        {Fault::EndsShort, "", nullptr},
        // A small file brings other than the listing said, and the server
        // cannot tell its size (a pipe: listed with 0 bytes, sends 3).
        {Fault::OtherThanListed, "Die Datei /web/pipe.bin wurde nicht vollständig übertragen (3 von 0 Bytes).",
         nullptr},
    };
    const QStringList all{QStringLiteral("gross.bin"), QStringLiteral("a.txt"), QStringLiteral("b.png"),
                          QStringLiteral("unter/c.txt"), QStringLiteral("unter/d.gif")};
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.fault));
        FtpTestServer::Options options;
        if (c.fault == Fault::ConnectionDropped)
            options.dropOnCommands = {QStringLiteral("RETR")};
        if (c.fault == Fault::TransferCut)
            options.cutAfterBytes = 300000;
        startServer(options);
        ResetFtpConnection();
        ui.calls.clear();
        observer.statuses.clear();
        run.elementVisited = 0;
        for (const QString& rel : all)
            put(QStringLiteral("web/") + rel,
                rel == QLatin1String("gross.bin")
                    ? QByteArray((c.fault == Fault::EndsShort ? 32 : 2) * 1024 * 1024, 'g')
                    : rel.toUtf8());
        // The pipe's writer waits until the server opens it (bounded).
        std::thread writer;
        if (c.fault == Fault::OtherThanListed) {
            const QByteArray pipe = QFile::encodeName(server->root() + QStringLiteral("/web/pipe.bin"));
            ASSERT_EQ(::mkfifo(pipe.constData(), 0644), 0);
            writer = std::thread([pipe] {
                for (int i = 0; i < 20000; ++i) {
                    const int fd = ::open(pipe.constData(), O_WRONLY | O_NONBLOCK);
                    if (fd >= 0) {
                        [[maybe_unused]] const auto n = ::write(fd, "abc", 3);
                        ::close(fd);
                        return;
                    }
                    ::usleep(1000);
                }
            });
        }
        // The file that fails: the first one begun (removed from the server
        // as its download begins, or the first RETR the server drops), the
        // large one, whose transfer is cut, or the pipe.
        const bool large = c.fault == Fault::TransferCut || c.fault == Fault::EndsShort;
        QString victim = large ? QStringLiteral("/web/gross.bin")
                         : c.fault == Fault::OtherThanListed ? QStringLiteral("/web/pipe.bin")
                                                               : QString();
        Ftp::instance().statusLabel = [&](const QString& percent) {
            if (c.fault == Fault::EndsShort && percent.endsWith(QLatin1Char('%')) && percent.chopped(1).toInt() >= 10)
                WriteWholeFile(server->root() + QStringLiteral("/web/gross.bin"), QByteArray(1000001, 'k'));
        };
        observer.onStatus = [&](const QString& text) {
            if (!text.startsWith(QLatin1String("Download: ")) || !victim.isEmpty())
                return;
            victim = text.mid(10);
            if (c.fault == Fault::RemovedAfterListing)
                QFile::remove(server->root() + victim);
        };
        QString folder;
        const bool complete = download(QStringLiteral("web"), folder);
        observer.onStatus = nullptr;
        if (writer.joinable())
            writer.join();
        ASSERT_TRUE(complete) << said();

        ASSERT_EQ(ui.calls.size(), 1u) << said();
        EXPECT_EQ(ui.calls[0].buttons & Msg::IconMask, int(Msg::Exclamation));
        EXPECT_TRUE(ui.calls[0].text.startsWith(victim + QStringLiteral(": ") + QString::fromUtf8(c.reply))) << said();
        if (c.hint) {
            EXPECT_TRUE(ui.calls[0].text.endsWith(QString::fromUtf8(c.hint))) << said();
        }
        // The failed file is absent, never half there; the others are whole.
        QStringList expected = all;
        expected.removeOne(victim.mid(5));
        EXPECT_FALSE(QFileInfo::exists(folder + victim.mid(5)));
        expected.sort();
        EXPECT_EQ(FilesBelow(folder), Joined(expected));
        for (const QString& rel : expected) {
            if (rel != QLatin1String("gross.bin")) {
                EXPECT_EQ(ReadWholeFile(folder + rel), rel.toUtf8()) << rel.toStdString();
            }
        }
        // The failed file still counts as processed.
        EXPECT_EQ(run.elementVisited, all.size() + (c.fault == Fault::OtherThanListed ? 1 : 0));
        QDir(folder).removeRecursively();
        server.reset();
    }
}

// A file that changed on the server between the listing and its download
// is taken as the server now holds it.
TEST_F(WebsiteDownloadTest, AFileChangedSinceTheListingIsTakenWhole)
{
    startServer();
    put(QStringLiteral("bild.png"), QByteArray(5000, 'a'));
    put(QStringLiteral("log.bin"), QByteArray(5000, 'b'));
    observer.onStatus = [&](const QString& text) {
        if (text == QLatin1String("Download: /bild.png"))
            put(QStringLiteral("bild.png"), QByteArray(300, 'A'));
        if (text == QLatin1String("Download: /log.bin"))
            put(QStringLiteral("log.bin"), QByteArray(70000, 'B'));
    };
    QString folder;
    ASSERT_TRUE(download(QString(), folder)) << said();
    EXPECT_TRUE(ui.calls.empty()) << said();
    EXPECT_EQ(ReadWholeFile(folder + QStringLiteral("bild.png")), QByteArray(300, 'A'));
    EXPECT_EQ(ReadWholeFile(folder + QStringLiteral("log.bin")), QByteArray(70000, 'B'));
    QDir(folder).removeRecursively();
}

TEST_F(WebsiteDownloadTest, AWrongPasswordFailsTheElementAndLeavesNoFolder)
{
    startServer();
    put(QStringLiteral("index.html"), "<html/>");
    QString folder;
    try {
        download(QString(), folder, QStringLiteral("falsch"));
        FAIL() << "no error raised";
    } catch (const QvError& e) {
        EXPECT_EQ(e.number(), 11101);
        EXPECT_EQ(e.source(), QStringLiteral("fctBackupWebSite"));
    }
    EXPECT_TRUE(folder.isEmpty());
    ASSERT_EQ(ui.calls.size(), 1u) << said();
    EXPECT_EQ(ui.calls[0].buttons & Msg::IconMask, int(Msg::Exclamation));
    EXPECT_EQ(ui.calls[0].text, QStringLiteral("Login auf den FTP-Server fehlgeschlagen. Stellen Sie sicher, dass die "
                                               "FTP-Logindaten korrekt sind! [11101]"));
    EXPECT_TRUE(downloadFolders().isEmpty());
    EXPECT_EQ(Ftp::instance().component().state(), 0);
}

// Names a server may hold that are no plain name here, and links that lead
// out of the account: nothing lands outside the download folder, and a
// folder that cannot be entered is skipped, never replaced by the top level.
TEST_F(WebsiteDownloadTest, UnsafeNamesAndLinksStayOutside)
{
    startServer();
    QTemporaryDir outside;
    ASSERT_TRUE(outside.isValid());
    WriteWholeFile(outside.filePath(QStringLiteral("geheim.txt")), "secret");
    const QByteArray root = QFile::encodeName(server->root());
    put(QStringLiteral("gut.txt"), "gut");
    put(QStringLiteral("..\\..\\boese.txt"), "backslash");
    WriteWholeFile(QFile::decodeName(root + "/ctl\x01name.txt"), "control");
    const QByteArray invalid = root + "/bad\xff\xfe.txt";
    {
        const int fd = ::open(invalid.constData(), O_CREAT | O_WRONLY, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::write(fd, "invalid", 7), 7);
        ::close(fd);
    }
    ASSERT_EQ(::symlink(QFile::encodeName(outside.path()).constData(), (root + "/raus").constData()), 0);
    ASSERT_EQ(::symlink(QFile::encodeName(outside.filePath(QStringLiteral("geheim.txt"))).constData(),
                        (root + "/geheim-link.txt").constData()),
              0);

    QString folder;
    ASSERT_TRUE(download(QString(), folder)) << said();
    EXPECT_EQ(FilesBelow(folder), "gut.txt") << said();
    // Nothing was written beside the download folder.
    EXPECT_EQ(downloadFolders().size(), 1);
    EXPECT_FALSE(QFileInfo::exists(tmp.filePath(QStringLiteral("boese.txt"))));
    EXPECT_FALSE(QFileInfo::exists(tmp.filePath(QStringLiteral("../boese.txt"))));
    EXPECT_EQ(FilesBelow(outside.path()), "geheim.txt");

    // Reported, each once and each as a failure: the backslash name, the
    // link to a file outside (550), the name the server could not send as
    // it is (550), and the link to a folder outside, which cannot be
    // entered: skipped, never replaced by the top level, and named. The
    // control character is dropped by the listing.
    const std::string all = said();
    EXPECT_EQ(ui.calls.size(), 4u) << all;
    EXPECT_NE(all.find("Der Name /..\\..\\boese.txt ist als Dateiname nicht zul"), std::string::npos) << all;
    EXPECT_NE(all.find("/geheim-link.txt: 550 "), std::string::npos) << all;
    EXPECT_NE(all.find("/bad"), std::string::npos) << all;
    EXPECT_NE(all.find("Der Ordner /raus auf dem FTP-Server konnte nicht gelesen werden: "), std::string::npos) << all;
    EXPECT_EQ(callsWithIcon(Msg::Information).size(), 0u) << all;
    EXPECT_EQ(callsWithIcon(Msg::Exclamation).size(), 4u) << all;
    QDir(folder).removeRecursively();
    ::unlink(invalid.constData());  // a name Qt cannot remove
}

namespace {
// The same tests against pyftpdlib and against vsftpd, a server written in
// C as hosting providers run it (anonymous, the site as its root, no MLST:
// the listing is "LIST").
class WebsiteServerTest : public WebsiteDownloadTest, public ::testing::WithParamInterface<bool> {
protected:
    void startServer()
    {
        FtpTestServer::Options options;
        options.vsftpd = GetParam();
        WebsiteDownloadTest::startServer(options);
    }
};
}  // namespace

// Hidden files, line ends of every kind and binary files without an
// extension: each file comes back byte for byte, without a word.
TEST_P(WebsiteServerTest, EveryFileComesBackByteIdentical)
{
    startServer();
    QByteArray binary(70000, '\0');
    for (int i = 0; i < binary.size(); ++i)
        binary[i] = char((i * 13 + i / 97) & 0xff);
    binary.replace(0, 6, "\r\n\r\r\n\n");
    const struct {
        const char* rel;
        QByteArray content;
    } files[] = {
        {".htaccess", "RewriteEngine On\r\nRewriteRule ^alt$ neu [L]\n"},
        {".user.ini", "upload_max_filesize = 64M\n"},
        {"inc/.env", "DB_PASSWORD=geheim\n"},
        {"index.php", "<?php\r\necho 'Hallo';\r\n?>\r\n"},
        {"alt.txt", "Zeile eins\rZeile zwei\r\nZeile drei\n"},
        {"daten", binary},
        {"bild.png", binary.right(5000)},
        {"leer.txt", QByteArray()},
    };
    QStringList expected;
    for (const auto& f : files) {
        put(QString::fromUtf8(f.rel), f.content);
        expected << QString::fromUtf8(f.rel);
    }
    QString folder;
    ASSERT_TRUE(download(QString(), folder)) << said();
    EXPECT_TRUE(ui.calls.empty()) << said();
    expected.sort();
    EXPECT_EQ(FilesBelow(folder), Joined(expected));
    for (const auto& f : files)
        EXPECT_TRUE(ReadWholeFile(folder + QString::fromUtf8(f.rel)) == f.content) << f.rel;
    EXPECT_EQ(run.elementVisited, long(std::size(files)));
    QDir(folder).removeRecursively();
}

// A file that arrives with another size than the listing gave (and the
// server now gives) is an error of the run, named; it is left out, and the
// rest of the site follows. The name is one that used to go as text.
TEST_P(WebsiteServerTest, ASizeThatDiffersFromTheListingIsReported)
{
    startServer();
    put(QStringLiteral("gross.txt"), QByteArray(32 * 1024 * 1024, 'g'));
    put(QStringLiteral("klein.txt"), "klein\r\n");
    bool changed = false;
    Ftp::instance().statusLabel = [&](const QString& percent) {
        if (!changed && percent.endsWith(QLatin1Char('%')) && percent.chopped(1).toInt() >= 10) {
            changed = true;
            // Cut short on the server while it is sent.
            WriteWholeFile(server->root() + QStringLiteral("/gross.txt"), QByteArray(1000001, 'k'));
        }
    };
    QString folder;
    const bool complete = download(QString(), folder);
    Ftp::instance().statusLabel = {};
    ASSERT_TRUE(complete) << said();
    EXPECT_TRUE(changed);
    ASSERT_EQ(ui.calls.size(), 1u) << said();
    EXPECT_EQ(ui.calls[0].buttons & Msg::IconMask, int(Msg::Exclamation));
    EXPECT_TRUE(ui.calls[0].text.startsWith(QStringLiteral("/gross.txt: "))) << said();
    EXPECT_EQ(FilesBelow(folder), "klein.txt");
    EXPECT_EQ(ReadWholeFile(folder + QStringLiteral("klein.txt")), QByteArray("klein\r\n"));
    QDir(folder).removeRecursively();
}

// A web root the server does not have: said once, and the top level with
// its hidden files is downloaded instead.
TEST_P(WebsiteServerTest, AMissingWebRootFallsBackToTheTopLevel)
{
    startServer();
    put(QStringLiteral("index.html"), "<html/>\r\n");
    put(QStringLiteral("a/.htpasswd"), "user:x\n");
    QString folder;
    ASSERT_TRUE(download(QStringLiteral("httpdocs"), folder)) << said();
    ASSERT_EQ(ui.calls.size(), 1u) << said();
    EXPECT_EQ(ui.calls[0].buttons & Msg::IconMask, int(Msg::Information));
    EXPECT_EQ(FilesBelow(folder), "a/.htpasswd, index.html");
    EXPECT_EQ(ReadWholeFile(folder + QStringLiteral("index.html")), QByteArray("<html/>\r\n"));
    QDir(folder).removeRecursively();
}

INSTANTIATE_TEST_SUITE_P(Servers, WebsiteServerTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "vsftpd" : "pyftpdlib"; });
