/*
 * Tests the system sources the scheduler uses to tell whether the network is up and how long the
 * user has been idle. NetworkAliveFrom is checked against a table of backend reachability states
 * and interface lists, and SystemNetworkInterfaces against a direct getifaddrs scan done by the
 * test. Terminal idle time is measured on a real pseudo terminal whose access time the test sets
 * with utimensat, and UtmpTerminals reads a utmpx file the test writes itself. IdleWatch is driven
 * through injected lambdas over local variables, so each step changes one source and reads the
 * result.
 */
#include "scheduler/SystemSources.h"

#include <QDateTime>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utmpx.h>

#include <cstring>

namespace {

// A real pseudo terminal, closed with the object.
class Pty {
public:
    // Opens the master side without making it the controlling terminal; path_ stays empty if
    // opening, granting or unlocking fails, which the test checks through path() before using it.
    Pty()
    {
        fd_ = posix_openpt(O_RDWR | O_NOCTTY);
        if (fd_ >= 0 && grantpt(fd_) == 0 && unlockpt(fd_) == 0)
            path_ = QString::fromLocal8Bit(ptsname(fd_));
    }
    ~Pty()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    QString path() const { return path_; }

private:
    // -1 marks that no descriptor is open, so the destructor closes only one that was really
    // opened.
    int fd_ = -1;
    QString path_;
};

// Sets only the access time of path; UTIME_OMIT leaves the modification time as it is. Example:
// 1234 ms becomes tv_sec 1 and tv_nsec 234000000. Returns false if utimensat fails.
bool setAccessTime(const QString& path, qint64 msSinceEpoch)
{
    timespec times[2];
    times[0].tv_sec = msSinceEpoch / 1000;
    times[0].tv_nsec = (msSinceEpoch % 1000) * 1000000;
    times[1].tv_sec = 0;
    times[1].tv_nsec = UTIME_OMIT;
    return ::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0) == 0;
}

}  // namespace

TEST(SystemSourcesTest, NetworkDecision)
{
    const NetworkInterfaceState lo{QStringLiteral("lo"), true, true, true, 2};
    const NetworkInterfaceState ethUp{QStringLiteral("eth0"), true, true, false, 1};
    const NetworkInterfaceState noCarrier{QStringLiteral("eth1"), true, false, false, 1};
    const NetworkInterfaceState down{QStringLiteral("eth2"), false, false, false, 1};
    const NetworkInterfaceState noAddress{QStringLiteral("eth3"), true, true, false, 0};
    // Online, Site and Local count as alive with no interfaces at all, and Disconnected wins even
    // over an up interface; only NoBackend and Unknown fall back to the interface list, where
    // ethUp is the one entry that makes it alive and lo with the three other variants does not.
    const struct {
        NetworkReachability reachability;
        QList<NetworkInterfaceState> interfaces;
        bool alive;
    } cases[] = {
        {NetworkReachability::Online, {}, true},
        {NetworkReachability::Site, {}, true},
        {NetworkReachability::Local, {}, true},
        {NetworkReachability::Disconnected, {ethUp}, false},  // the backend knows better
        {NetworkReachability::NoBackend, {lo, ethUp}, true},
        {NetworkReachability::Unknown, {lo, ethUp}, true},
        {NetworkReachability::NoBackend, {lo}, false},
        {NetworkReachability::NoBackend, {lo, noCarrier, down, noAddress}, false},
        {NetworkReachability::Unknown, {}, false},
    };
    // The row number goes into the failure message, so a failing case can be found in the table.
    int row = 0;
    for (const auto& c : cases)
        EXPECT_EQ(NetworkAliveFrom(c.reachability, c.interfaces), c.alive) << "row " << row++;
}

TEST(SystemSourcesTest, InterfaceFallbackAgreesWithTheKernel)
{
    // What getifaddrs says about this machine, independently of Qt.
    ifaddrs* list = nullptr;
    ASSERT_EQ(getifaddrs(&list), 0);
    bool expected = false;
    bool sawLoopback = false;
    // Mirrors the rule the fallback is expected to keep: only IPv4 or IPv6 entries count, loopback
    // never makes the network alive, and an interface must be both IFF_UP and IFF_RUNNING.
    for (ifaddrs* a = list; a; a = a->ifa_next) {
        // Some entries come without an address; they are skipped before sa_family is read.
        if (!a->ifa_addr)
            continue;
        const int family = a->ifa_addr->sa_family;
        if (family != AF_INET && family != AF_INET6)
            continue;
        if (a->ifa_flags & IFF_LOOPBACK) {
            sawLoopback = true;
            continue;
        }
        if ((a->ifa_flags & IFF_UP) && (a->ifa_flags & IFF_RUNNING))
            expected = true;
    }
    // The list is released before the checks that follow.
    freeifaddrs(list);

    const QList<NetworkInterfaceState> interfaces = SystemNetworkInterfaces();
    bool loopbackListed = false;
    for (const NetworkInterfaceState& s : interfaces)
        loopbackListed = loopbackListed || (s.loopback && s.name == QLatin1String("lo"));
    // Loopback seen by the kernel must show up as an interface named lo that is flagged as
    // loopback.
    EXPECT_EQ(loopbackListed, sawLoopback);
    EXPECT_EQ(AnyInterfaceAlive(interfaces), expected);

    // Without a backend that knows the state, fctIsNetworkAlive is the fallback.
    const NetworkReachability r = SystemNetworkReachability();
    // Which expectation holds depends on the machine: with a backend that reports a state, the
    // result must equal NetworkAliveFrom with an empty list, that is the backend's answer alone.
    if (r == NetworkReachability::NoBackend || r == NetworkReachability::Unknown)
        EXPECT_EQ(fctIsNetworkAlive(), expected);
    else
        EXPECT_EQ(fctIsNetworkAlive(), NetworkAliveFrom(r, {}));
}

TEST(SystemSourcesTest, TerminalIdleFromARealPty)
{
    Pty pty;
    // Without a pseudo terminal nothing below can run, so the test stops here.
    ASSERT_FALSE(pty.path().isEmpty());
    QTemporaryDir dir;
    const QString older = dir.filePath(QStringLiteral("older-tty"));
    // Creating the file is enough; its access time is set below.
    QFile(older).open(QIODevice::WriteOnly);

    // The pty is set to 90 s ago and the file to 600 s ago, both relative to the same now that is
    // passed to TerminalIdleMilliseconds.
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    ASSERT_TRUE(setAccessTime(pty.path(), now - 90000));
    ASSERT_TRUE(setAccessTime(older, now - 600000));
    // TerminalIdleMilliseconds takes this uid for the owner check; me + 1 below is a uid that owns
    // neither file.
    const uint me = uint(::getuid());

    // The newest access among the terminals decides.
    EXPECT_NEAR(double(TerminalIdleMilliseconds({older, pty.path()}, me, now)), 90000.0, 1000.0);
    EXPECT_NEAR(double(TerminalIdleMilliseconds({older}, me, now)), 600000.0, 1000.0);

    // Input on the terminal is activity: reading it moves its access time.
    // (Touching it stands in for a key press here.)
    ASSERT_TRUE(setAccessTime(pty.path(), now - 2000));
    // The pty now reads 2 s ago, the newest of the two, so it decides again.
    EXPECT_NEAR(double(TerminalIdleMilliseconds({older, pty.path()}, me, now)), 2000.0, 1000.0);

    // Someone else's terminal and a missing device tell nothing.
    EXPECT_EQ(TerminalIdleMilliseconds({pty.path()}, me + 1, now), -1);
    EXPECT_EQ(TerminalIdleMilliseconds({dir.filePath(QStringLiteral("gone"))}, me, now), -1);
    EXPECT_EQ(TerminalIdleMilliseconds({}, me, now), -1);
}

TEST(SystemSourcesTest, UtmpListsTheTerminalsOfUserSessions)
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("utmp"));
    QFile(file).open(QIODevice::WriteOnly);
    const QByteArray path = QFile::encodeName(file);
    // utmpxname points the following setutxent, pututxline and endutxent calls at the temporary
    // file instead of the system's table.
    ASSERT_EQ(utmpxname(path.constData()), 0);
    setutxent();
    const struct {
        short type;
        const char* line;
        const char* id;
    } rows[] = {
        {USER_PROCESS, "pts/7", "ts/7"},
        {DEAD_PROCESS, "pts/8", "ts/8"},   // a session that ended
        {USER_PROCESS, ":0", ":0"},        // a display, no device
        {LOGIN_PROCESS, "tty2", "tty2"},   // a log-in prompt
        {USER_PROCESS, "tty3", "tty3"},
    };
    // Each row has its own ut_id and pid, so pututxline adds a record instead of replacing an
    // earlier one; u{} zeroes every field first.
    int pid = 4000;
    for (const auto& r : rows) {
        utmpx u{};
        u.ut_type = r.type;
        u.ut_pid = pid++;
        std::strncpy(u.ut_line, r.line, sizeof u.ut_line);
        std::strncpy(u.ut_id, r.id, sizeof u.ut_id);
        std::strncpy(u.ut_user, "tester", sizeof u.ut_user);
        ASSERT_NE(pututxline(&u), nullptr) << r.line;
    }
    endutxent();

    // Only USER_PROCESS rows with a device line are kept, prefixed with /dev/ and in file order;
    // the dead session, the :0 display and the log-in prompt are dropped.
    EXPECT_EQ(UtmpTerminals(file), (QStringList{QStringLiteral("/dev/pts/7"), QStringLiteral("/dev/tty3")}));
    // A missing utmp file gives an empty list.
    EXPECT_TRUE(UtmpTerminals(dir.filePath(QStringLiteral("missing"))).isEmpty());
}

TEST(SystemSourcesTest, IdleWatchCountsItsStartAsActivity)
{
    // The clock starts at 1000000 ms; -1 in session and terminal means that source cannot tell.
    qint64 clock = 1000000;
    qint64 session = -1;
    qint64 terminal = -1;
    // The lambdas capture the locals by reference, so every change below is what the next call
    // reads.
    IdleWatch watch(IdleWatch::Sources{[&] { return session; }, [&] { return terminal; }, [&] { return clock; }});

    EXPECT_EQ(watch.fctIdleMilliseconds(), -1);  // nothing can tell
    // With both sources at -1 the result stays -1 even after start.
    watch.start();
    EXPECT_EQ(watch.fctIdleMilliseconds(), -1);

    // The user was away long before the watch started: idle counts from the start.
    terminal = 3600000;
    clock += 5000;
    // The terminal reports 3600000 ms, but only 5000 ms have passed since start at 1000000, so the
    // smaller 5000 is returned.
    EXPECT_EQ(watch.fctIdleMilliseconds(), 5000);
    clock += 3600000;
    terminal += 3600000;
    // Since start 3605000 ms have passed and the terminal reports 7200000, so the time since start
    // is returned again.
    EXPECT_EQ(watch.fctIdleMilliseconds(), 3605000);

    // The session's idle service goes before the terminals.
    session = 1200;
    // A session value is taken as it is, whatever the terminal says.
    EXPECT_EQ(watch.fctIdleMilliseconds(), 1200);
    session = -1;
    terminal = 40;
    // With the session back at -1, the terminal's 40 ms is below the 3605000 ms since start and is
    // returned unchanged.
    EXPECT_EQ(watch.fctIdleMilliseconds(), 40);
}
