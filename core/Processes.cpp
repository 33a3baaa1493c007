#include "core/Processes.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <csignal>
#include <sys/stat.h>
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
