/*
 * Implements the shared test helpers: a swap of TESSARYN_HOME, whole-file reading and writing, the
 * lifetime of a tmpfs mount, starting a Python test server and waiting for its ready line, and
 * saving and restoring the open task. Several helpers change global program state (the task table,
 * gsTaskPath, mblnChanged, gblnUnattended), and the constructor and destructor pairs put it back.
 */
#include "TestSupport.h"

#include "core/AppState.h"
#include "storage/ProgramTables.h"
#include "storage/TaskDocument.h"

#include <QProcessEnvironment>

#include <QDeadlineTimer>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sys/mount.h>

TempHome::TempHome()
{
    // Whether the variable was set is kept apart from its value, so an unset variable is unset
    // again instead of being left empty.
    hadPrevious_ = qEnvironmentVariableIsSet("TESSARYN_HOME");
    previous_ = qgetenv("TESSARYN_HOME");
    qputenv("TESSARYN_HOME", dir_.path().toUtf8());
}

TempHome::~TempHome()
{
    if (hadPrevious_)
        qputenv("TESSARYN_HOME", previous_);
    else
        qunsetenv("TESSARYN_HOME");
}

QByteArray ReadWholeFile(const QString& path)
{
    QFile f(path);
    // A missing or unreadable file gives an empty array, the same as an empty file.
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return f.readAll();
}

void WriteWholeFile(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    // If the open fails, nothing is written and nothing is reported.
    if (f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        f.write(bytes);
}

TmpfsMount::TmpfsMount(const QString& folder, const char* options) : path_(QFile::encodeName(folder))
{
    QDir().mkpath(folder);
    // Only a successful mount is recorded; the created folder stays either way.
    mounted_ = ::mount("tmpfs", path_.constData(), "tmpfs", 0, options) == 0;
}

TmpfsMount::~TmpfsMount()
{
    // MNT_DETACH detaches the mount even while files on it are still open.
    if (mounted_)
        ::umount2(path_.constData(), MNT_DETACH);
}

QByteArray StartTestServer(QProcess& process, const QStringList& arguments,
                           const QList<QPair<QString, QString>>& environment, int timeoutMs, QString* error)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const auto& [name, value] : environment)
        env.insert(name, value);
    process.setProcessEnvironment(env);
    process.setProcessChannelMode(QProcess::SeparateChannels);
    process.start(QStringLiteral("/usr/bin/python3"), arguments);
    // The ten-second start limit is separate from timeoutMs.
    if (!process.waitForStarted(10000)) {
        *error = QStringLiteral("python3: ") + process.errorString();
        return {};
    }
    QDeadlineTimer deadline(timeoutMs);
    // Waits in slices of 1 to 1000 ms and returns the first full line; a process that stops ends
    // the wait early with its standard error as the reason.
    while (!deadline.hasExpired()) {
        if (process.canReadLine())
            return process.readLine().trimmed();
        if (process.state() != QProcess::Running)
            break;
        process.waitForReadyRead(int(qBound(qint64(1), deadline.remainingTime(), qint64(1000))));
    }
    *error = QFileInfo(arguments.value(0)).fileName() + QStringLiteral(" did not start: ")
             + QString::fromLocal8Bit(process.readAllStandardError());
    return {};
}

bool SaveCopyTask(const QString& taskFile, const QString& source, const QString& dest)
{
    TaskTable() = cRecordset();
    AppendTaskColumns(TaskTable());
    subRsAddNew();
    TaskTable().SetField(QStringLiteral("BackupFrom"), source);
    TaskTable().SetField(QStringLiteral("BackupTo"), dest);
    TaskTable().SetField(QStringLiteral("IncludeSubFolders"), true);
    TaskTable().SetField(QStringLiteral("bPreservePath"), false);
    const bool saved = fctSaveTask(taskFile);
    // The open task is emptied and its path cleared whether or not the save succeeded.
    TaskTable() = cRecordset();
    gsTaskPath.clear();
    return saved;
}

OpenTaskScope::OpenTaskScope()
    : table_(TaskTable().Copy()), path_(gsTaskPath), changed_(mblnChanged), unattended_(gblnUnattended)
{
    reset();
    gblnUnattended = false;
}

OpenTaskScope::~OpenTaskScope()
{
    TaskTable() = std::move(table_);
    gsTaskPath = path_;
    mblnChanged = changed_;
    gblnUnattended = unattended_;
}

void OpenTaskScope::reset()
{
    TaskTable() = cRecordset();
    AppendTaskColumns(TaskTable());
    gsTaskPath.clear();
    mblnChanged = false;
}
