/*
 * Tests WebCheck and its HTTP probe. HttpProbe runs against a local helper server, started as a
 * process that logs each request as one JSON line, and against a port nobody listens on; ProbeUrl
 * is checked on a table of list entries. WebCheck takes the PingAddress setting as a comma list, a
 * clock and a probe function; FakeClock and RecordingProbe show that each call returns the last
 * finished result at once, starts a background probe only when 10 s have passed since the last
 * one, and steps through the list.
 */
#include "scheduler/WebCheck.h"

#include "TestSupport.h"
#include "core/AppState.h"
#include "core/Registry.h"

#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpServer>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <mutex>

namespace {

// Writes the setting that WebCheck reads its list from; every test that calls this first creates a
// TempHome.
void setPingAddress(const QString& value)
{
    WriteText(glngSettingsRoot, SettingsKeyPath(), QStringLiteral("PingAddress"), value);
}

// tests/servers/http_probe_server.py on 127.0.0.1: answers every request
// with `reply` and logs what it got.
class ProbeServer {
public:
    // Runs the helper with a log in its own temporary directory and a 120 s limit; StartTestServer
    // waits up to 15000 ms and its result is taken as the port, and the tests stop if that is not
    // above 0, printing error().
    explicit ProbeServer(const QString& reply = QStringLiteral("ok"))
    {
        const QStringList args{QStringLiteral(TESSARYN_SOURCE_DIR "/tests/servers/http_probe_server.py"),
                               QStringLiteral("--log"), log(), QStringLiteral("--reply"), reply,
                               QStringLiteral("--time-limit"), QStringLiteral("120")};
        port_ = StartTestServer(process_, args, {}, 15000, &error_).toInt();
    }
    // Closing the input comes first; the process is killed only if it has not finished within 5 s.
    ~ProbeServer()
    {
        process_.closeWriteChannel();
        if (!process_.waitForFinished(5000)) {
            process_.kill();
            process_.waitForFinished(5000);
        }
    }
    int port() const { return port_; }
    QString error() const { return error_; }
    QString entry() const { return QStringLiteral("127.0.0.1:%1").arg(port_); }
    QString log() const { return dir_.filePath(QStringLiteral("requests.jsonl")); }
    // Reads the log afresh on every call; each non-blank line is one request.
    QList<QJsonObject> requests() const
    {
        QList<QJsonObject> out;
        for (const QByteArray& line : ReadWholeFile(log()).split('\n'))
            if (!line.trimmed().isEmpty())
                out.append(QJsonDocument::fromJson(line).object());
        return out;
    }

private:
    // Declared first, so the directory exists before the constructor body calls log() and is
    // removed only after process_ is gone.
    QTemporaryDir dir_;
    QProcess process_;
    QString error_;
    int port_ = 0;
};

// A port on 127.0.0.1 that nobody listens on.
int closedPort()
{
    // Port 0 lets the system pick a free port; closing it at once leaves a port that refuses
    // connections. 0 means listen failed.
    QTcpServer s;
    if (!s.listen(QHostAddress::LocalHost, 0))
        return 0;
    const int port = s.serverPort();
    s.close();
    return port;
}

// The clock of a test: moved by hand.
struct FakeClock {
    // A fixed start; the tests move now by hand.
    QDateTime now = QDateTime(QDate(2024, 5, 1), QTime(12, 0, 0));
    std::function<QDateTime()> fn()
    {
        return [this] { return now; };
    }
};

// A probe that records the entries it was given and answers from a table.
struct RecordingProbe {
    // The probe runs away from the calling thread, so asked and reachable are used under this
    // mutex.
    std::mutex mutex;
    QStringList asked;
    QSet<QString> reachable;
    WebProbe fn()
    {
        // The cancel flag is not used; the answer comes at once from reachable.
        return [this](const QString& entry, const std::atomic<bool>&) {
            std::lock_guard lock(mutex);
            asked.append(entry);
            return reachable.contains(entry);
        };
    }
};

}  // namespace

TEST(WebCheckTest, ProbeSendsTheRequestAndNeedsOneByteOfReply)
{
    TempHome home;
    ProbeServer server;
    ASSERT_GT(server.port(), 0) << server.error().toStdString();
    EXPECT_TRUE(HttpProbe(server.entry()));

    const QList<QJsonObject> requests = server.requests();
    // The probe made exactly one request.
    ASSERT_EQ(requests.size(), 1);
    const QJsonObject r = requests.first();
    // An empty POST in HTTP/1.0 with these headers; the log keys the header names in lower case.
    EXPECT_EQ(r.value(QStringLiteral("requestline")).toString(), QStringLiteral("POST / HTTP/1.0"));
    const QJsonObject h = r.value(QStringLiteral("headers")).toObject();
    EXPECT_EQ(h.value(QStringLiteral("user-agent")).toString(), QStringLiteral("QvbX"));
    EXPECT_EQ(h.value(QStringLiteral("content-type")).toString(), QStringLiteral("application/x-www-form-urlencoded"));
    EXPECT_EQ(h.value(QStringLiteral("content-length")).toString(), QStringLiteral("0"));
    EXPECT_EQ(h.value(QStringLiteral("cache-control")).toString(), QStringLiteral("no-cache"));
    EXPECT_EQ(r.value(QStringLiteral("body")).toString(), QString());

    // A reply without a single byte of content does not count.
    ProbeServer silent(QString{});
    ASSERT_GT(silent.port(), 0) << silent.error().toStdString();
    // The request reached the server, as the log shows, but an empty reply counts as failure.
    EXPECT_FALSE(HttpProbe(silent.entry()));
    EXPECT_EQ(silent.requests().size(), 1);

    // Nobody listening.
    const int closed = closedPort();
    ASSERT_GT(closed, 0);
    EXPECT_FALSE(HttpProbe(QStringLiteral("127.0.0.1:%1").arg(closed)));
}

TEST(WebCheckTest, ProbeUrlTakesOnlyAHostAndAPort)
{
    // An entry passes only as a host with an optional port from 1 to 65535, after trimming blanks,
    // and gets port 80 if none is given; an empty entry, a bad or empty port, user info, a path or
    // query, a scheme, an inner blank or a leading dash give an empty string.
    const struct {
        const char* entry;
        const char* url;
    } cases[] = {
        {"www.example.org", "http://www.example.org:80/"},
        {" 127.0.0.1:8080 ", "http://127.0.0.1:8080/"},
        {"host:65535", "http://host:65535/"},
        {"", ""},
        {"host:0", ""},
        {"host:65536", ""},
        {"host:", ""},
        {"user@host", ""},
        {"host/admin?x=1", ""},
        {"http://host", ""},
        {"host name", ""},
        {"-host", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ProbeUrl(QString::fromUtf8(c.entry)), QString::fromUtf8(c.url)) << c.entry;
}

TEST(WebCheckTest, ChecksRotateThroughTheListEveryTenSeconds)
{
    TempHome home;
    // The blank after the first comma is trimmed, as the b.test check below shows.
    setPingAddress(QStringLiteral("a.test, b.test,c.test"));
    FakeClock clock;
    RecordingProbe probe;
    probe.reachable = {QStringLiteral("b.test")};
    WebCheck check(clock.fn(), probe.fn());

    // Returns the result of the last finished probe: false before any.
    EXPECT_FALSE(check.fctCheckWebConnection());
    ASSERT_TRUE(check.waitForProbe(5000));
    EXPECT_EQ(probe.asked, QStringList{QStringLiteral("a.test")});

    // Within 10 s (either direction of the clock): the old result, no probe.
    for (int offset : {1, 9, -9}) {
        clock.now = QDateTime(QDate(2024, 5, 1), QTime(12, 0, 0)).addSecs(offset);
        EXPECT_FALSE(check.fctCheckWebConnection()) << offset;
    }
    ASSERT_TRUE(check.waitForProbe(5000));
    EXPECT_EQ(probe.asked.size(), 1);

    // The clock set back by more than 10 s counts as well.
    clock.now = QDateTime(QDate(2024, 5, 1), QTime(11, 59, 50));
    EXPECT_FALSE(check.fctCheckWebConnection());
    ASSERT_TRUE(check.waitForProbe(5000));
    EXPECT_EQ(probe.asked.last(), QStringLiteral("b.test"));  // trimmed
    EXPECT_TRUE(check.fctCheckWebConnection());              // b answered

    // 10 s after b's probe, c.test starts, and until it ends the call still returns b's true.
    clock.now = clock.now.addSecs(10);
    EXPECT_TRUE(check.fctCheckWebConnection());  // still b's result while c runs
    ASSERT_TRUE(check.waitForProbe(5000));
    EXPECT_FALSE(check.fctCheckWebConnection());

    // Past the last entry: the first again.
    clock.now = clock.now.addSecs(10);
    check.fctCheckWebConnection();
    ASSERT_TRUE(check.waitForProbe(5000));
    EXPECT_EQ(probe.asked,
              (QStringList{QStringLiteral("a.test"), QStringLiteral("b.test"), QStringLiteral("c.test"),
                           QStringLiteral("a.test")}));

    // The list got shorter than the index: back to its start.
    setPingAddress(QStringLiteral("d.test"));
    clock.now = clock.now.addSecs(10);
    check.fctCheckWebConnection();
    ASSERT_TRUE(check.waitForProbe(5000));
    EXPECT_EQ(probe.asked.last(), QStringLiteral("d.test"));

    // No host at all: the request cannot be made, false at once.
    setPingAddress(QString());
    clock.now = clock.now.addSecs(10);
    probe.reachable.insert(QString());
    EXPECT_FALSE(check.fctCheckWebConnection());
    EXPECT_EQ(probe.asked.size(), 5);
}

TEST(WebCheckTest, RealProbeAgainstLocalServerAndClosedPort)
{
    TempHome home;
    ProbeServer server;
    ASSERT_GT(server.port(), 0) << server.error().toStdString();
    const int closed = closedPort();
    ASSERT_GT(closed, 0);
    // The server comes first, the closed port second.
    setPingAddress(server.entry() + QStringLiteral(",127.0.0.1:%1").arg(closed));

    FakeClock clock;
    // Without a probe argument the check makes real requests, as the server's log shows.
    WebCheck check(clock.fn());
    EXPECT_FALSE(check.fctCheckWebConnection());
    ASSERT_TRUE(check.waitForProbe(15000));
    EXPECT_TRUE(check.fctCheckWebConnection());
    EXPECT_EQ(server.requests().size(), 1);

    // 11 s later the closed port is probed; the call still returns the server's true until that
    // probe ends.
    clock.now = clock.now.addSecs(11);
    EXPECT_TRUE(check.fctCheckWebConnection());
    ASSERT_TRUE(check.waitForProbe(15000));
    EXPECT_FALSE(check.fctCheckWebConnection());
}

TEST(WebCheckTest, ASilentHostNeverBlocksTheCaller)
{
    TempHome home;
    // Accepts connections (the kernel does) but never answers.
    QTcpServer silent;
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost, 0));
    setPingAddress(QStringLiteral("127.0.0.1:%1").arg(silent.serverPort()));

    FakeClock clock;
    // HttpProbe gets 500 and 1500 ms time-outs and the check's cancel flag.
    WebCheck check(clock.fn(), [](const QString& entry, const std::atomic<bool>& cancel) {
        return HttpProbe(entry, {500, 1500}, &cancel);
    });
    QElapsedTimer t;
    t.start();
    EXPECT_FALSE(check.fctCheckWebConnection());
    // The call returns within 200 ms although its probe lasts over a second.
    EXPECT_LT(t.elapsed(), 200);
    EXPECT_TRUE(check.probing());
    ASSERT_TRUE(check.waitForProbe(10000));
    EXPECT_GE(t.elapsed(), 1000);  // ended by the total time-out
    EXPECT_FALSE(check.fctCheckWebConnection());

    // Destroying the check while a probe runs cancels it instead of
    // waiting for the time-out.
    {
        // Time-outs of 5 and 30 s; leaving the block destroys the check, which must end the probe
        // in less than 5 s.
        WebCheck slow(clock.fn(), [](const QString& entry, const std::atomic<bool>& cancel) {
            return HttpProbe(entry, {5000, 30000}, &cancel);
        });
        slow.fctCheckWebConnection();
        EXPECT_TRUE(slow.probing());
        t.restart();
    }
    EXPECT_LT(t.elapsed(), 5000);
}
