#include "core/Processes.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <QElapsedTimer>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include <poll.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

namespace {
// The executable's file name of a process: from the link /proc/PID/exe when
// it can be read, else from the first word of /proc/PID/cmdline.
QString executableName(const QString& pidDir)
{
    const QString target = QFileInfo(pidDir + QStringLiteral("/exe")).symLinkTarget();
    if (!target.isEmpty()) {
        QString name = QFileInfo(target).fileName();
        name.remove(QLatin1String(" (deleted)"));
        return name;
    }
    QFile cmd(pidDir + QStringLiteral("/cmdline"));
    if (!cmd.open(QIODevice::ReadOnly))
        return {};
    const QByteArray first = cmd.read(4096).split('\0').value(0);
    return QFileInfo(QString::fromLocal8Bit(first)).fileName();
}

// Ids of every process in /proc whose executable name matches, of any user.
QList<qint64> matchingProcesses(const QString& name)
{
    QList<qint64> found;
    if (name.isEmpty())
        return found;
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& entry : entries) {
        bool ok = false;
        const qint64 pid = entry.toLongLong(&ok);
        if (ok && executableName(QStringLiteral("/proc/") + entry).compare(name, Qt::CaseInsensitive) == 0)
            found << pid;
    }
    return found;
}

// The I/O priority interface of the kernel (linux/ioprio.h).
constexpr int kIoprioWhoProcess = 1;
constexpr int kIoprioClassShift = 13;
constexpr int kIoprioClassBestEffort = 2;
constexpr int kIoprioClassIdle = 3;

// Nice value and I/O priority for every thread of pid (0: this process).
void setPriority(qint64 pid, int nice, int ioClass, int ioLevel)
{
    if (pid < 0 || pid > INT_MAX)
        return;
    const pid_t process = pid == 0 ? ::getpid() : pid_t(pid);
    QList<pid_t> threads;
    const QStringList tasks = QDir(QStringLiteral("/proc/%1/task").arg(process))
                                  .entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& task : tasks) {
        bool ok = false;
        const int tid = task.toInt(&ok);
        if (ok)
            threads << pid_t(tid);
    }
    if (threads.isEmpty())
        threads << process;
    const int ioprio = (ioClass << kIoprioClassShift) | ioLevel;
    for (pid_t tid : threads) {
        // Errors are ignored: the thread may have ended, or lowering the nice
        // value needs a privilege this process does not have.
        ::setpriority(PRIO_PROCESS, id_t(tid), nice);
        ::syscall(SYS_ioprio_set, kIoprioWhoProcess, int(tid), ioprio);
    }
}

// Asks every process to end (SIGTERM), waits up to kKillGraceMs for all of
// them, then kills those still there (SIGKILL). A pidfd names each process,
// so a signal never reaches another process that got a freed id.
void endProcesses(const QList<qint64>& pids)
{
    std::vector<pollfd> waiting;
    for (qint64 pid : pids) {
        if (pid <= 0 || pid > INT_MAX)
            continue;
        const int fd = int(::syscall(SYS_pidfd_open, pid_t(pid), 0));
        if (fd < 0) {
            // No pidfd (kernel before 5.3): end it at once.
            if (errno == ENOSYS)
                ::kill(pid_t(pid), SIGKILL);
            continue;
        }
        if (::syscall(SYS_pidfd_send_signal, fd, SIGTERM, nullptr, 0) != 0) {
            ::close(fd);
            continue;
        }
        waiting.push_back({fd, POLLIN, 0});
    }
    QElapsedTimer clock;
    clock.start();
    while (!waiting.empty()) {
        const qint64 left = kKillGraceMs - clock.elapsed();
        if (left <= 0)
            break;
        const int ready = ::poll(waiting.data(), nfds_t(waiting.size()), int(left));
        if (ready < 0 && errno != EINTR)
            break;
        // A pidfd becomes readable when its process has ended.
        for (auto it = waiting.begin(); it != waiting.end();) {
            if (it->revents != 0) {
                ::close(it->fd);
                it = waiting.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (const pollfd& p : waiting) {
        ::syscall(SYS_pidfd_send_signal, p.fd, SIGKILL, nullptr, 0);
        ::close(p.fd);
    }
}
}  // namespace

QList<qint64> FindProcessesByName(const QString& name)
{
    QList<qint64> found;
    const qint64 self = ::getpid();
    const uid_t uid = ::getuid();
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& entry : entries) {
        bool ok = false;
        const qint64 pid = entry.toLongLong(&ok);
        if (!ok || pid == self)
            continue;
        const QString dir = QStringLiteral("/proc/") + entry;
        struct stat st {};
        if (::stat(dir.toLocal8Bit().constData(), &st) != 0 || st.st_uid != uid)
            continue;
        if (executableName(dir).compare(name, Qt::CaseInsensitive) == 0)
            found << pid;
    }
    return found;
}

int EndProcessesByName(const QString& name)
{
    int count = 0;
    for (qint64 pid : FindProcessesByName(name))
        if (::kill(pid_t(pid), SIGTERM) == 0)
            ++count;
    return count;
}

void subSetBackgroundPriority(qint64 pid)
{
    setPriority(pid, 19, kIoprioClassIdle, 0);
}

void subSetNormalPriority(qint64 pid)
{
    setPriority(pid, 0, kIoprioClassBestEffort, 4);
}

int fctCountProcesses(const QString& name)
{
    return int(matchingProcesses(name).size());
}

void subKillProcesses(const QString& name)
{
    QList<qint64> pids = matchingProcesses(name);
    pids.removeAll(qint64(::getpid()));
    endProcesses(pids);
}

void subKillProcess(qint64 pid)
{
    if (pid == 0 || pid == qint64(::getpid())) {
        std::fflush(nullptr);
        ::_exit(1);
    }
    endProcesses({pid});
}

QString OwnExecutableName()
{
    QString name = QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget();
    name = QFileInfo(name).fileName();
    return name.isEmpty() ? QStringLiteral("tessaryn") : name;
}
