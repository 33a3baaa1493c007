// The FTP component against a real pyftpdlib server on 127.0.0.1.

#include "core/QvError.h"
#include "core/Scramble.h"
#include "core/SettingsTable.h"
#include "remote/FtpComponent.h"
#include "remote/FtpTestServer.h"
#include "TestSupport.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>
#include <QTcpServer>

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <thread>

namespace {

// A given seed always yields the same bytes, so a failing comparison can be reproduced. Each byte
// is the low 8 bits of one generator output.
QByteArray randomBytes(qint64 size, unsigned seed)
{
    std::mt19937 gen(seed);
    QByteArray bytes(size, Qt::Uninitialized);
    for (qint64 i = 0; i < size; ++i)
        bytes[i] = char(gen() & 0xFF);
    return bytes;
}

// Stays at raised false, number 0 and an empty text when the call threw no QvError.
struct Failure {
    bool raised = false;
    long number = 0;
    QString text;
};

// Only QvError is caught; any other exception passes through to the test.
template <typename F>
Failure failureOf(F&& f)
{
    try {
        f();
    } catch (const QvError& e) {
        return {true, e.number(), e.description()};
    }
    return {};
}

// These are the error numbers the tests accept as a failed or lost connection: 10050, 10052 to
// 10055, 10057 and 10060.
bool isConnectionError(long number)
{
    return number == 10050 || (number >= 10052 && number <= 10055) || number == 10057 || number == 10060;
}

// attach replaces ftp.progress with a lambda that captures this, so the Progress object must
// outlive every later transfer on that component. lastTotal stays -1 until the first callback.
struct Progress {
    std::vector<int> kinds;
    std::vector<qint64> done;
    qint64 lastTotal = -1;
    void attach(FtpComponent& ftp)
    {
        ftp.progress = [this](int kind, qint64 d, qint64 total) {
            kinds.push_back(kind);
            done.push_back(d);
            lastTotal = total;
        };
    }
};

// Logs in with the server's host, user and password, an empty fourth argument and a separate port.
void login(FtpComponent& ftp, const FtpTestServer& server)
{
    ftp.login(server.host(), server.options().user, server.options().password, QString(), server.port());
}

}  // namespace

TEST(FtpComponentTest, OneControlConnectionServesManyOperations)
{
    FtpTestServer server;
    ASSERT_TRUE(server.started()) << server.error().toStdString();
    FtpComponent ftp;
    // Before any log-in the state is 0, and operations fail with number 503.
    EXPECT_EQ(ftp.state(), 0);
    EXPECT_EQ(failureOf([&] { ftp.list(); }).number, 503);

    login(ftp, server);
    // After a successful log-in the state is 5 and the current directory is the server root.
    EXPECT_EQ(ftp.state(), 5);
    EXPECT_TRUE(ftp.canResume());
    EXPECT_EQ(ftp.currentDirectory(), QStringLiteral("/"));

    ftp.makeDirectory(QStringLiteral("a b"));
    ftp.setCurrentDirectory(QStringLiteral("a b"));
    EXPECT_EQ(ftp.currentDirectory(), QStringLiteral("/a b"));
    // A failed change of directory reports the server's "550 " reply text and leaves the current
    // directory unchanged.
    const Failure missing = failureOf([&] { ftp.setCurrentDirectory(QStringLiteral("nowhere")); });
    EXPECT_TRUE(missing.text.startsWith(QStringLiteral("550 "))) << missing.text.toStdString();
    EXPECT_EQ(ftp.currentDirectory(), QStringLiteral("/a b"));

    QTemporaryDir local;
    const QString text = local.filePath(QStringLiteral("t.txt"));
    WriteWholeFile(text, "line one\nline two\n");
    qint64 offset = 0;
    // Switched back to 1 right after the upload; the server log below checks that "TYPE A" was
    // sent.
    ftp.transferType = 0;  // text
    // offset is passed by reference and advanced by the transfer.
    ftp.upload(QStringLiteral("t.txt"), text, offset);
    ftp.transferType = 1;
    // The target is an absolute path, so the file moves into "/a b" under a new name.
    ftp.rename(QStringLiteral("t.txt"), QStringLiteral("/a b/u v.txt"));
    QList<FtpListEntry> entries = ftp.list();
    ASSERT_EQ(entries.size(), 1);
    EXPECT_EQ(entries[0].Name, QStringLiteral("u v.txt"));
    EXPECT_EQ(entries[0].Type, QStringLiteral("-"));
    EXPECT_TRUE(entries[0].modified.isValid());

    // command sends a raw line and returns the reply text.
    const QString reply = ftp.command(QStringLiteral("SITE CHMOD 600 /a b/u v.txt"));
    EXPECT_TRUE(reply.startsWith(QStringLiteral("200 "))) << reply.toStdString();
    // For an FTP reply, the error number is the reply code and the text starts with the reply
    // line.
    const Failure noFile = failureOf([&] { ftp.deleteFile(QStringLiteral("no such.txt")); });
    EXPECT_EQ(noFile.number, 550);
    EXPECT_TRUE(noFile.text.startsWith(QStringLiteral("550 "))) << noFile.text.toStdString();
    // A download that fails leaves the local file as it was.
    const QString kept = local.filePath(QStringLiteral("kept.txt"));
    WriteWholeFile(kept, "precious");
    offset = 0;
    // The local file still holds its old bytes after the remote file turns out to be missing.
    const Failure noRemote = failureOf([&] { ftp.download(QStringLiteral("no such.txt"), kept, offset); });
    EXPECT_TRUE(noRemote.text.startsWith(QStringLiteral("550 "))) << noRemote.text.toStdString();
    EXPECT_EQ(ReadWholeFile(kept), QByteArray("precious"));
    // "/a b" still holds "u v.txt", so the server refuses to remove it.
    const Failure notEmpty = failureOf([&] { ftp.removeDirectory(QStringLiteral("/a b")); });
    EXPECT_TRUE(notEmpty.text.startsWith(QStringLiteral("550 "))) << notEmpty.text.toStdString();
    // A line break in a name would smuggle a second command to the server.
    EXPECT_EQ(failureOf([&] { ftp.deleteFile(QStringLiteral("x\r\nDELE u v.txt")); }).number, 52);

    // The cleanup runs in order: file, then parent, then folder. The root listing is then empty.
    ftp.deleteFile(QStringLiteral("u v.txt"));
    ftp.setCurrentDirectory(QStringLiteral(".."));
    ftp.removeDirectory(QStringLiteral("a b"));
    EXPECT_TRUE(ftp.list().isEmpty());

    // Log lines start with the session number. A session count of 1 shows that every operation
    // above went over the first control connection. The password is logged as "****".
    const QStringList log = server.logLines();
    EXPECT_EQ(server.sessionCount(), 1) << log.join(u'\n').toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral("1 OPTS UTF8 ON")));
    EXPECT_TRUE(log.contains(QStringLiteral("1 TYPE A")));
    EXPECT_TRUE(log.contains(QStringLiteral("1 PASS ****")));

    // After logout the state is 0 again, and operations fail with 503 as before the log-in.
    ftp.logout();
    EXPECT_EQ(ftp.state(), 0);
    EXPECT_EQ(failureOf([&] { ftp.makeDirectory(QStringLiteral("x")); }).number, 503);
}

// The parameter is the passive flag; the suite runs each transfer once passive and once active.
class FtpTransferTest : public ::testing::TestWithParam<bool> {};

TEST_P(FtpTransferTest, RoundTripIsByteExactWithProgress)
{
    const bool passive = GetParam();
    FtpTestServer server;
    ASSERT_TRUE(server.started()) << server.error().toStdString();
    FtpComponent ftp;
    login(ftp, server);
    ftp.passive = passive;

    // The folder holds a blank, '#', "%20" and '?', and the file name holds non-ASCII letters;
    // both must arrive unchanged.
    const QString folder = QStringLiteral("dir #1 %20 ?x");
    const QString name = QStringLiteral("~qvtestéäóðò~.dat");
    ftp.makeDirectory(folder);
    ftp.setCurrentDirectory(folder);

    QTemporaryDir local;
    // 3 * 1024 * 1024 + 17 = 3145745 bytes, enough for many progress callbacks.
    const QByteArray data = randomBytes(3 * 1024 * 1024 + 17, 7);
    const QString source = local.filePath(QStringLiteral("source.bin"));
    WriteWholeFile(source, data);

    Progress up;
    up.attach(ftp);
    qint64 offset = 0;
    ftp.upload(name, source, offset);
    EXPECT_EQ(offset, data.size());
    ASSERT_FALSE(up.kinds.empty());
    for (int k : up.kinds)
        EXPECT_EQ(k, FtpComponent::Upload);
    // done never decreases, and both the last done value and the last total equal the file size.
    EXPECT_TRUE(std::is_sorted(up.done.begin(), up.done.end()));
    EXPECT_EQ(up.done.back(), data.size());
    EXPECT_EQ(up.lastTotal, data.size());
    // The name arrived as UTF-8, in the folder with the odd characters.
    EXPECT_TRUE(ReadWholeFile(server.root() + u'/' + folder + u'/' + name) == data);

    // The pattern has one '?' for each of the five non-ASCII letters, and it matches exactly one
    // entry.
    const QList<FtpListEntry> one = ftp.list(QStringLiteral("~qvtest?????~.dat"));
    ASSERT_EQ(one.size(), 1);
    EXPECT_EQ(one[0].Name, name);
    EXPECT_EQ(one[0].size, data.size());
    WriteWholeFile(server.root() + u'/' + folder + QStringLiteral("/other file.txt"), "x");
    ASSERT_EQ(ftp.list(QStringLiteral("other file.txt")).size(), 1);
    EXPECT_EQ(ftp.list(QStringLiteral("/") + folder + QStringLiteral("/*")).size(), 2);

    Progress down;
    down.attach(ftp);
    const QString target = local.filePath(QStringLiteral("back.bin"));
    // The old content is shorter than the download. A byte-exact result shows that a transfer from
    // offset 0 replaces the file and does not append to it.
    WriteWholeFile(target, "old content that must go");
    offset = 0;
    ftp.download(name, target, offset);
    EXPECT_EQ(offset, data.size());
    EXPECT_TRUE(ReadWholeFile(target) == data);
    ASSERT_FALSE(down.kinds.empty());
    for (int k : down.kinds)
        EXPECT_EQ(k, FtpComponent::Download);
    EXPECT_EQ(down.done.back(), data.size());

    const QStringList log = server.logLines();
    EXPECT_EQ(server.sessionCount(), 1);
    // Each run must show only its own mode's data commands in session 1: EPSV or PASV when
    // passive, EPRT or PORT when active.
    const bool sawPassive = log.filter(QRegularExpression(QStringLiteral("^1 (EPSV|PASV)"))).size() > 0;
    const bool sawActive = log.filter(QRegularExpression(QStringLiteral("^1 (EPRT|PORT)"))).size() > 0;
    EXPECT_EQ(sawPassive, passive);
    EXPECT_EQ(sawActive, !passive);
}

// The instance names come from the parameter.
INSTANTIATE_TEST_SUITE_P(Modes, FtpTransferTest, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "Passive" : "Active"; });

TEST(FtpComponentTest, LogInFailures)
{
    FtpTestServer server;
    ASSERT_TRUE(server.started()) << server.error().toStdString();
    FtpComponent ftp;
    const Failure wrong = failureOf(
        [&] { ftp.login(server.host(), server.options().user, QStringLiteral("wrong"), QString(), server.port()); });
    EXPECT_EQ(wrong.number, 11101) << wrong.text.toStdString();
    EXPECT_EQ(ftp.state(), 0);

    // A port nobody listens on: refused at once, not after the time-out.
    int closedPort = 0;
    {
        // Listening on port 0 gets a free port; the probe closes at the end of the block, so
        // nothing listens on closedPort afterwards.
        QTcpServer probe;
        ASSERT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
        closedPort = probe.serverPort();
    }
    QElapsedTimer timer;
    timer.start();
    const Failure refused = failureOf(
        [&] { ftp.login(QStringLiteral("127.0.0.1:%1").arg(closedPort), QStringLiteral("u"), QStringLiteral("p")); });
    EXPECT_TRUE(isConnectionError(refused.number)) << refused.number << " " << refused.text.toStdString();
    // The refusal must come within 5000 ms.
    EXPECT_LT(timer.elapsed(), 5000);
    EXPECT_EQ(ftp.state(), 0);

    // "host:port" in the host works like a separate port.
    ftp.login(QStringLiteral("127.0.0.1:%1").arg(server.port()), server.options().user, server.options().password);
    EXPECT_EQ(ftp.state(), 5);
}

TEST(FtpComponentTest, DroppedSessionLeavesStateLost)
{
    FtpTestServer::Options options;
    // The test server drops the session when it receives MKD.
    options.dropOnCommands = {QStringLiteral("MKD")};
    FtpTestServer server(options);
    ASSERT_TRUE(server.started()) << server.error().toStdString();
    FtpComponent ftp;
    login(ftp, server);
    const Failure dropped = failureOf([&] { ftp.makeDirectory(QStringLiteral("d")); });
    EXPECT_TRUE(isConnectionError(dropped.number)) << dropped.number << " " << dropped.text.toStdString();
    // A dropped session gives a connection error with the "421 " text and state 3. Operations then
    // fail with 503 until the next log-in.
    EXPECT_TRUE(dropped.text.startsWith(QStringLiteral("421 "))) << dropped.text.toStdString();
    EXPECT_EQ(ftp.state(), 3);
    EXPECT_EQ(failureOf([&] { ftp.list(); }).number, 503);
    login(ftp, server);
    ftp.makeDirectory(QStringLiteral("d"));
    EXPECT_TRUE(QDir(server.root() + QStringLiteral("/d")).exists());
}

// Without MLSD the listing is "LIST -a", so that hidden files are in it
// (vsftpd leaves them out otherwise; the website tests run against it). A
// server that refuses the option gets a plain LIST.
TEST(FtpComponentTest, AListingWhoseOptionIsRefusedFallsBackToAPlainList)
{
    // noMlst makes the component use LIST; refuseListOptions makes the server refuse "LIST -a".
    FtpTestServer::Options options;
    options.noMlst = true;
    options.refuseListOptions = true;
    FtpTestServer server(options);
    ASSERT_TRUE(server.started()) << server.error().toStdString();
    // .htaccess is a hidden file that must still be listed after the fallback.
    WriteWholeFile(server.root() + QStringLiteral("/sub/.htaccess"), "deny");
    WriteWholeFile(server.root() + QStringLiteral("/sub/index.php"), "<?php");
    FtpComponent ftp;
    login(ftp, server);
    ftp.setCurrentDirectory(QStringLiteral("sub"));
    QStringList names;
    for (const FtpListEntry& e : ftp.list())
        names << e.Name;
    names.sort();
    EXPECT_EQ(names, (QStringList{QStringLiteral(".htaccess"), QStringLiteral("index.php")}));
    // Exactly two listing commands are sent: "LIST -a /sub", which is refused, and then "LIST
    // /sub".
    const QStringList lists = server.logLines().filter(QRegularExpression(QStringLiteral("^\\d+ (LIST|MLSD)")));
    EXPECT_EQ(lists, (QStringList{QStringLiteral("1 LIST -a /sub"), QStringLiteral("1 LIST /sub")}))
        << server.logLines().join(u'\n').toStdString();
}

// The parameter is true for an upload and false for a download.
class FtpCutTest : public ::testing::TestWithParam<bool> {};

// The connection breaks in the middle of a transfer; a second call with the
// kept offset finishes the file without sending it all again.
TEST_P(FtpCutTest, ResumesAfterCutConnection)
{
    const bool uploading = GetParam();
    // 6 MiB of data, and the server cuts the transfer after 2 MiB.
    const QByteArray data = randomBytes(6 * 1024 * 1024, 11);
    FtpTestServer::Options options;
    options.cutAfterBytes = 2 * 1024 * 1024;
    FtpTestServer server(options);
    ASSERT_TRUE(server.started()) << server.error().toStdString();
    QTemporaryDir local;
    const QString localFile = local.filePath(QStringLiteral("file.bin"));
    const QString remoteFile = server.root() + QStringLiteral("/file.bin");
    // The source is placed on the side the transfer reads from.
    if (uploading)
        WriteWholeFile(localFile, data);
    else
        WriteWholeFile(remoteFile, data);

    FtpComponent ftp;
    login(ftp, server);
    qint64 offset = 0;
    // Both attempts share offset, so the second attempt starts where the first one stopped.
    auto transfer = [&] {
        if (uploading)
            ftp.upload(QStringLiteral("file.bin"), localFile, offset);
        else
            ftp.download(QStringLiteral("file.bin"), localFile, offset);
    };
    // The first attempt must fail with a connection error, leave state 3, and stop with 0 < offset
    // < size.
    const Failure cut = failureOf(transfer);
    ASSERT_TRUE(cut.raised);
    EXPECT_TRUE(isConnectionError(cut.number)) << cut.number << " " << cut.text.toStdString();
    EXPECT_EQ(ftp.state(), 3);
    EXPECT_GT(offset, 0);
    EXPECT_LT(offset, data.size());

    login(ftp, server);
    const qint64 kept = offset;
    Progress resumed;
    resumed.attach(ftp);
    transfer();
    EXPECT_EQ(offset, data.size());
    ASSERT_FALSE(resumed.done.empty());
    // The first progress value of the second attempt lies in (0, kept], so the transfer continued
    // from no later than the kept offset.
    EXPECT_GT(resumed.done.front(), 0);
    EXPECT_LE(resumed.done.front(), kept);
    EXPECT_EQ(resumed.lastTotal, data.size());
    EXPECT_TRUE(ReadWholeFile(uploading ? remoteFile : localFile) == data);

    // The second session continued where the first stopped.
    const QStringList second = server.logLines().filter(QRegularExpression(QStringLiteral("^2 ")));
    if (uploading) {
        EXPECT_EQ(second.filter(QStringLiteral("2 APPE")).size(), 1) << second.join(u'\n').toStdString();
        EXPECT_TRUE(second.filter(QStringLiteral("2 STOR")).isEmpty());
    } else {
        const QStringList rest = second.filter(QRegularExpression(QStringLiteral("^2 REST [1-9]")));
        ASSERT_EQ(rest.size(), 1) << second.join(u'\n').toStdString();
        // The bytes left after the REST offset must be fewer than the whole file.
        EXPECT_LT(data.size() - rest[0].section(u' ', 2).toLongLong(), data.size());
    }
}

INSTANTIATE_TEST_SUITE_P(Directions, FtpCutTest, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "Upload" : "Download"; });

TEST(FtpComponentTest, AbortFromAnotherThreadEndsTheTransfer)
{
    FtpTestServer server;
    ASSERT_TRUE(server.started()) << server.error().toStdString();
    QTemporaryDir local;
    const QString source = local.filePath(QStringLiteral("big.bin"));
    // 48 MiB, so the upload is still running when the other thread acts.
    WriteWholeFile(source, randomBytes(48 * 1024 * 1024, 3));

    FtpComponent ftp;
    login(ftp, server);
    std::atomic<bool> started{false};
    std::atomic<bool> finished{false};
    // started becomes true at the first progress callback that reports bytes sent.
    ftp.progress = [&](int, qint64 done, qint64) {
        if (done > 0)
            started = true;
    };
    Failure busyCall;
    bool wasBusy = false;
    // The thread waits until bytes flow, the upload has ended, or 30 s have passed. It then checks
    // busy(), tries a second operation, which must fail with 12011 while a transfer runs, and
    // aborts.
    std::thread other([&] {
        QElapsedTimer waited;
        waited.start();
        while (!started && !finished && waited.elapsed() < 30000)
            std::this_thread::yield();
        wasBusy = ftp.busy();
        busyCall = failureOf([&] { ftp.deleteFile(QStringLiteral("x")); });
        ftp.abort();
    });
    qint64 offset = 0;
    const Failure aborted = failureOf([&] { ftp.upload(QStringLiteral("big.bin"), source, offset); });
    // Set when the upload returns, so the waiting thread can stop waiting even if no progress was
    // reported.
    finished = true;
    other.join();
    EXPECT_TRUE(wasBusy);
    EXPECT_EQ(busyCall.number, 12011);
    ASSERT_TRUE(aborted.raised);
    // An abort gives 10004, the offset stays short of the file size, and the component is no
    // longer busy.
    EXPECT_EQ(aborted.number, 10004) << aborted.text.toStdString();
    EXPECT_LT(offset, 48 * 1024 * 1024);
    EXPECT_FALSE(ftp.busy());

    // The aborted transfer took its connection along; the next operation
    // logs in again with the same settings.
    ftp.reset();
    ftp.progress = nullptr;
    EXPECT_EQ(ftp.list().size(), 1);  // the partial file
    EXPECT_EQ(ftp.state(), 5);
    EXPECT_EQ(server.sessionCount(), 2);
    EXPECT_TRUE(server.logLines().contains(QStringLiteral("2 OPTS UTF8 ON")));
}

TEST(FtpComponentTest, TlsCertificateIsCheckedOrPinned)
{
    FtpTestServer::Options options;
    options.tls = true;
    FtpTestServer server(options);
    ASSERT_TRUE(server.started()) << server.error().toStdString();
    // The fingerprint is 64 characters long, the same length as the wrong pin set further down.
    ASSERT_EQ(server.certificateFingerprint().size(), 64);
    QTemporaryDir local;
    const QByteArray data = randomBytes(1024 * 1024 + 5, 5);
    const QString source = local.filePath(QStringLiteral("s.bin"));
    WriteWholeFile(source, data);

    // The account as the program stores it, with the trusted certificate.
    TempHome home;
    // Checks that storeAccount wrote the address with its port, FTPSAuth 8, the scrambled password
    // and the server's fingerprint.
    server.storeAccount(QStringLiteral("backup"));
    EXPECT_EQ(SettingText(QStringLiteral("Settings"), QStringLiteral("IPNr")),
              QStringLiteral("127.0.0.1:%1").arg(server.port()));
    EXPECT_EQ(SettingDword(QStringLiteral("Settings"), QStringLiteral("FTPSAuth")), 8);
    EXPECT_EQ(ReadScrambledPassword(QStringLiteral("LOCAL")), server.options().password);
    EXPECT_EQ(SettingText(QStringLiteral("Settings"), QStringLiteral("FTPSCertificate")).toLatin1(),
              server.certificateFingerprint());

    FtpComponent ftp;
    // Matches the FTPSAuth value the account stores.
    ftp.securityMode = 8;
    ftp.protection = 0;

    // Pinned to the server's certificate: everything runs over TLS.
    ftp.trustedFingerprint = server.certificateFingerprint();
    login(ftp, server);
    qint64 offset = 0;
    ftp.upload(QStringLiteral("s.bin"), source, offset);
    // The download runs with passive off, to try an active data connection over TLS.
    ftp.passive = false;
    offset = 0;
    ftp.download(QStringLiteral("s.bin"), local.filePath(QStringLiteral("d.bin")), offset);
    EXPECT_TRUE(ReadWholeFile(local.filePath(QStringLiteral("d.bin"))) == data);
    EXPECT_EQ(ftp.list().size(), 1);
    EXPECT_EQ(ftp.certificateFingerprint(), server.certificateFingerprint());
    EXPECT_TRUE(ftp.certificateSubject().contains(QStringLiteral("localhost")));
    ftp.logout();
    const QStringList log = server.logLines();
    // The log must show AUTH TLS and PROT P in session 1.
    EXPECT_TRUE(log.contains(QStringLiteral("1 AUTH TLS")));
    EXPECT_TRUE(log.contains(QStringLiteral("1 PROT P")));
    // libcurl 7.87/7.88 cannot secure an active data connection: the
    // component stays passive there instead of waiting for a time-out.
    const curl_version_info_data* curlInfo = curl_version_info(CURLVERSION_NOW);
    if (curlInfo->version_num < 0x080000) {
        EXPECT_TRUE(log.filter(QRegularExpression(QStringLiteral("^1 (EPRT|PORT)"))).isEmpty());
    }
    // Passive mode is restored for the log-in attempts that follow.
    ftp.passive = true;

    // Pinned to another certificate: refused, also right after a trusted
    // session with the same server.
    ftp.trustedFingerprint = QByteArray(64, 'a');
    const Failure changed = failureOf([&] { login(ftp, server); });
    EXPECT_EQ(changed.number, 12175);
    EXPECT_TRUE(changed.text.contains(QStringLiteral("geändert"))) << changed.text.toStdString();
    EXPECT_TRUE(changed.text.contains(QString::fromLatin1(server.certificateFingerprint())));
    EXPECT_EQ(ftp.state(), 0);

    // No pin: the self-signed certificate fails the system's check; what
    // it was is recorded so the user can be asked.
    ftp.trustedFingerprint.clear();
    // Without a pin the check fails with 12175. The component still records the fingerprint, and
    // the state returns to 0.
    const Failure untrusted = failureOf([&] { login(ftp, server); });
    EXPECT_EQ(untrusted.number, 12175);
    EXPECT_TRUE(untrusted.text.contains(QStringLiteral("nicht vertrauenswürdig"))) << untrusted.text.toStdString();
    EXPECT_EQ(ftp.certificateFingerprint(), server.certificateFingerprint());
    EXPECT_EQ(ftp.state(), 0);
}

TEST(FtpListingParserTest, KeepsSafeEntriesAndDropsTheRest)
{
    struct Case {
        const char* line;
        bool mlsd;
        const char* name;  // nullptr: dropped
        const char* type;
        qint64 size;
    };
    // A null name means the line must yield no entry. MLSD facts end at "; ", so a ';' after that
    // belongs to the name, and a symlink counts as a file "-". Dropped lines include "." and "..",
    // names containing a path, names with control characters, CR or bytes that are not valid
    // UTF-8, sizes that overflow or are negative, a missing name, and an empty line. In LIST lines
    // the name keeps double blanks, a link's name ends before " -> ", and a missing group is
    // accepted, while short lines and "total" are dropped.
    const Case cases[] = {
        {"type=file;size=12;modify=20240102030405;perm=r; a b.txt", true, "a b.txt", "-", 12},
        {"type=dir;modify=20240102030405; sub dir", true, "sub dir", "d", 0},
        {"type=file;size=3; caf\xc3\xa9;x", true, "caf\xc3\xa9;x", "-", 3},
        {"type=OS.unix=slink:/x;size=3; link", true, "link", "-", 3},
        {"type=cdir; .", true, nullptr, nullptr, 0},
        {"type=pdir; ..", true, nullptr, nullptr, 0},
        {"type=file;size=1; ..", true, nullptr, nullptr, 0},
        {"type=file;size=1; ../etc/passwd", true, nullptr, nullptr, 0},
        {"type=file;size=1; a\x01" "b", true, nullptr, nullptr, 0},
        {"type=file;size=1; a\rb", true, nullptr, nullptr, 0},
        {"type=file;size=1; \xff\xfe", true, nullptr, nullptr, 0},
        {"type=file;size=99999999999999999999; huge", true, nullptr, nullptr, 0},
        {"type=file;size=-5; negative", true, nullptr, nullptr, 0},
        {"type=file;size=12", true, nullptr, nullptr, 0},
        {"", true, nullptr, nullptr, 0},
        {"-rw-r--r--   1 owner group   1234 Jan  1 12:00 name with  blanks", false, "name with  blanks", "-", 1234},
        {"drwxr-xr-x 2 o g 4096 Mar 3 2021 dir", false, "dir", "d", 4096},
        {"lrwxrwxrwx 1 o g 7 Jan 1 2020 link -> target", false, "link", "-", 7},
        {"-rw-r--r-- 1 owner 5 Jan 1 2020 nogroup", false, "nogroup", "-", 5},
        {"-rw-r--r-- 1 o g 5 Jan 1 2020 \xc3\xa4\xc3\xb6", false, "\xc3\xa4\xc3\xb6", "-", 5},
        {"-rw-r--r-- 1 o g 99999999999999999999 Jan 1 2020 big", false, nullptr, nullptr, 0},
        {"-rw-r--r-- 1 o g 12 Jan 1", false, nullptr, nullptr, 0},
        {"-rw-r--r-- 1 o g 5 Jan 1 2020 a/b", false, nullptr, nullptr, 0},
        {"-rw-r--r-- 1 o g 5 Jan 1 2020 \x7f", false, nullptr, nullptr, 0},
        {"-rw-r--r-- 1 o g 5 Jan 1 2020 \xc3", false, nullptr, nullptr, 0},
        {"drwxr-xr-x 2 o g 4096 Jan 1 2020 ..", false, nullptr, nullptr, 0},
        {"total 8", false, nullptr, nullptr, 0},
    };
    for (const Case& c : cases) {
        // Each line is given a CR LF ending, as a server would send it.
        const QList<FtpListEntry> entries = ParseFtpListing(QByteArray(c.line) + "\r\n", c.mlsd);
        SCOPED_TRACE(c.line);
        if (!c.name) {
            EXPECT_TRUE(entries.isEmpty()) << entries.value(0).Name.toStdString();
            continue;
        }
        ASSERT_EQ(entries.size(), 1);
        EXPECT_EQ(entries[0].Name, QString::fromUtf8(c.name));
        EXPECT_EQ(entries[0].Type, QString::fromLatin1(c.type));
        EXPECT_EQ(entries[0].size, c.size);
    }

    // The fractional part of the modify fact is dropped, and the time is read as UTC.
    const QList<FtpListEntry> dated =
        ParseFtpListing("type=file;size=1;modify=20240102030405.123; f\n", true);
    ASSERT_EQ(dated.size(), 1);
    EXPECT_EQ(dated[0].modified, QDateTime(QDate(2024, 1, 2), QTime(3, 4, 5), Qt::UTC));

    // Lines end with LF or CR LF; a line that is no entry is skipped and
    // the others survive.
    const QList<FtpListEntry> split =
        ParseFtpListing("type=file;size=1; a\ntype=file;size=2; b\r\nevil\r\n\r\n", true);
    ASSERT_EQ(split.size(), 2);
    EXPECT_EQ(split[0].Name, QStringLiteral("a"));
    EXPECT_EQ(split[1].Name, QStringLiteral("b"));
}
