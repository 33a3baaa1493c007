/*
 * Implements the backup-run test fixture: a recorder of what a run reports, an FTP account scope,
 * and helpers that build a task and its source files inside the temporary home. run() links the
 * recorder to a fresh BackupRun before running it, so the cancelAfter hook can reach the running
 * task. Test hooks are optional std::function members that are called only when set.
 */
#include "RunFixture.h"

#include "core/AppState.h"
#include "core/Registry.h"

#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <sys/stat.h>

#include <utility>

void RunRecorder::status(const QString& text)
{
    // Status lines are both kept and forwarded; file statuses are only forwarded.
    statuses << text;
    if (onStatus)
        onStatus(text);
}

void RunRecorder::fileStatus(const QString& text)
{
    if (onFileStatus)
        onFileStatus(text);
}

void RunRecorder::progress(qint64 done, qint64, qint64 backedUpSoFar)
{
    // The expected count is ignored. With cancelAfter 3, each progress call that reports three or
    // more backed-up files calls subCancelBackup.
    backedUp = backedUpSoFar;
    if (onProgress)
        onProgress(done);
    if (cancelAfter > 0 && backedUpSoFar >= cancelAfter && run)
        run->subCancelBackup();
}

void RunRecorder::copyProgress(qint64 done, qint64 total)
{
    // Copy progress and zip progress both go to the same onData hook.
    if (onData)
        onData(done, total);
}

void RunRecorder::zipProgress(qint64 done, qint64 total)
{
    if (onData)
        onData(done, total);
}

bool RunRecorder::has(const QString& part) const
{
    for (const RunMessage& m : messages)
        if (m.text.contains(part))
            return true;
    return false;
}

QStringList RunRecorder::texts() const
{
    QStringList out;
    for (const RunMessage& m : messages)
        out << m.text;
    return out;
}

std::string RunRecorder::said() const
{
    return texts().join(QLatin1Char('|')).toStdString();
}

void RunRecorder::clear()
{
    // Hooks, cancelAfter and run are kept, so hooks set before run() survive the clear it does.
    messages.clear();
    statuses.clear();
    backedUp = 0;
}

FtpAccountScope::FtpAccountScope(const FtpTestServer::Options& options) : server_(options)
{
    // The connection is reset even when the server failed to start; in that case no account or
    // setting is written, and started() tells the test.
    ResetFtpConnection();
    if (!server_.started())
        return;
    server_.storeAccount(QStringLiteral("/konto/"));
    WriteDword(glngSettingsRoot, SettingsKeyPath(QStringLiteral("Settings")), QStringLiteral("EncryptFilesToFTP"), 0);
}

FtpAccountScope::~FtpAccountScope()
{
    ResetFtpConnection();
}

RunFixture::RunFixture() : src(home.file(QStringLiteral("src/"))), dst(home.file(QStringLiteral("dst/")))
{
    QDir().mkpath(src);
}

void RunFixture::element(const QString& from, const QString& to, const ElementOptions& options)
{
    subRsAddNew();
    cRecordset& t = TaskTable();
    t.SetField(QString::fromLatin1(TaskColumn::BackupFrom), from);
    t.SetField(QString::fromLatin1(TaskColumn::BackupTo), to);
    t.SetField(QString::fromLatin1(TaskColumn::IncludeSubFolders), options.subfolders);
    t.SetField(QString::fromLatin1(TaskColumn::bOption1), options.versioned);
    t.SetField(QString::fromLatin1(TaskColumn::bPreservePath), options.preservePath);
    t.SetField(QString::fromLatin1(TaskColumn::bEncrypted), options.encrypted);
    // The zip flag is stored as 1 or 0.
    t.SetField(QString::fromLatin1(TaskColumn::iZipFormat), options.zip ? 1 : 0);
}

void RunFixture::file(const QString& rel, const QByteArray& content, qint64 mtime)
{
    const QString path = src + rel;
    QDir().mkpath(QFileInfo(path).absolutePath());
    WriteWholeFile(path, content);
    // mtime 0 keeps the time the file got when written.
    if (mtime)
        setTime(path, mtime);
}

void RunFixture::setTime(const QString& path, qint64 seconds)
{
    // Access and modification times get the same whole seconds; AT_SYMLINK_NOFOLLOW changes a link
    // itself, not its target.
    const struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, AT_SYMLINK_NOFOLLOW), 0)
        << path.toStdString();
}

BackupRun& RunFixture::run(RunKind kind)
{
    // Clearing first makes texts() and said() cover only this run; run is set before runTask so
    // the hooks can cancel during it.
    recorder.clear();
    runner = std::make_unique<BackupRun>(&recorder);
    recorder.run = runner.get();
    runner->runTask(task(), kind);
    return *runner;
}

QStringList RunFixture::filesBelow(const QString& dir, QDir::Filters filters)
{
    QStringList out;
    QDirIterator it(dir, filters, QDirIterator::Subdirectories);
    while (it.hasNext())
        out << it.next().mid(dir.size());
    out.sort();
    return out;
}

void RunFixture::setUnattended(bool on)
{
    gblnUnattended = on;
}
