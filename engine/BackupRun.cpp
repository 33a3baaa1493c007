#include "engine/BackupRun.h"

#include "core/AppState.h"
#include "core/ArchiveState.h"
#include "core/Folders.h"
#include "core/PathHelpers.h"
#include "core/QvError.h"
#include "core/Registry.h"
#include "core/RunLock.h"
#include "core/Scramble.h"
#include "core/SettingsTable.h"
#include "core/Processes.h"
#include "core/Translate.h"
#include "engine/BackupFile.h"
#include "engine/BackupJob.h"
#include "engine/Protocol.h"
#include "engine/RunTexts.h"
#include "engine/SourceWalk.h"
#include "engine/VariableDestination.h"
#include "fs/Destinations.h"
#include "fs/FileSystem.h"
#include "remote/DatabaseBackup.h"
#include "remote/WebsiteSetup.h"
#include "remote/Ftp.h"
#include "remote/RemoteFiles.h"
#include "remote/Website.h"
#include "engine/Verification.h"
#include "storage/TaskDocument.h"
#include "storage/TaskOptions.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QThread>
#include <QTime>

#include <cerrno>
#include <cstdio>
#include <optional>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace {
const QString kId = QString::fromLatin1(TaskColumn::IdBackup);

// The fields of the row at the task table's cursor.
QString fieldText(const cRecordset& table, const char* column)
{
    return table.Fields(QString::fromLatin1(column)).toString();
}
bool fieldOn(const cRecordset& table, const char* column)
{
    const QVariant v = table.Fields(QString::fromLatin1(column));
    return v.typeId() == QMetaType::Bool ? v.toBool() : v.toInt() != 0;
}

// The sources of the task's versioned elements, lower case with a trailing
// "/": a folder that one of them names is backed up versioned by every
// element that walks through it. Moves the table's cursor.
QStringList VersionedSources(cRecordset& table)
{
    QStringList sources;
    for (table.MoveFirst(); !table.Eof(); table.MoveNext()) {
        if (table.Fields(kId).toInt() < 1 || !fieldOn(table, TaskColumn::bOption1))
            continue;
        QString source = fieldText(table, TaskColumn::BackupFrom).trimmed().toLower();
        if (!source.endsWith(QLatin1Char('/')))
            source += QLatin1Char('/');
        sources << source;
    }
    return sources;
}

// An element's source contains input variables: what it names is known
// only when the element runs.
bool SourceHasInputVariables(const QString& source)
{
    return source.contains(QLatin1String("[input"), Qt::CaseInsensitive);
}

// What an element writes: its source (a folder with "/", or one file; a
// name pattern stands for its folder) and the folder that receives the
// files of the source's folder.
void SetElementCopies(RunState::ElementCopies& copies, const QString& source, const QString& dest)
{
    QString path = source;
    const QString lastName = FileNameOf(path);
    if (lastName.contains(QLatin1Char('*')) || lastName.contains(QLatin1Char('?')))
        path = FolderOf(path);
    copies.folder = QFileInfo(path).isDir();
    if (copies.folder && !path.endsWith(QLatin1Char('/')))
        path += QLatin1Char('/');
    copies.source = QFile::encodeName(path);
    const QByteArray sourceFolder =
        copies.folder ? copies.source : copies.source.left(copies.source.lastIndexOf('/') + 1);
    copies.writeRoot = TargetFolder(sourceFolder, QFile::encodeName(dest), !copies.preservePath);
}

// The element at the table's cursor as the task names it; known at once
// when neither its source nor its destination holds variables. Elements
// without a destination and script elements write nothing.
RunState::ElementCopies PlannedCopies(const cRecordset& table, int id)
{
    RunState::ElementCopies copies;
    copies.id = id;
    copies.plannedSource = fieldText(table, TaskColumn::BackupFrom).trimmed();
    copies.plannedDest = fieldText(table, TaskColumn::BackupTo).trimmed();
    if (!copies.plannedDest.isEmpty() && !copies.plannedDest.endsWith(QLatin1Char('/')))
        copies.plannedDest += QLatin1Char('/');
    copies.preservePath = fieldOn(table, TaskColumn::bPreservePath);
    copies.subfolders = fieldOn(table, TaskColumn::IncludeSubFolders);
    if (copies.plannedDest.isEmpty() || copies.plannedSource.startsWith(QLatin1Char('@')))
        return copies;
    if (!copies.plannedDest.contains(QLatin1Char('[')) && !SourceHasInputVariables(copies.plannedSource))
        SetElementCopies(copies, copies.plannedSource, copies.plannedDest);
    return copies;
}

// The element idBackup runs from source into dest (both resolved). Elements
// still to come whose destination reads the same resolve to the same folder
// in this run.
void NoteElementCopies(RunState& run, int idBackup, const QString& plannedDest, const QString& source,
                       const QString& dest)
{
    for (RunState::ElementCopies& copies : run.elementCopies) {
        if (copies.id == idBackup)
            SetElementCopies(copies, source, dest);
        else if (copies.writeRoot.isEmpty() && copies.plannedDest == plannedDest
                 && !copies.plannedSource.startsWith(QLatin1Char('@'))
                 && !SourceHasInputVariables(copies.plannedSource))
            SetElementCopies(copies, copies.plannedSource, dest);
    }
}

DestinationSync& InstalledDestinationSync()
{
    static DestinationSync sync;
    return sync;
}
}  // namespace

void SetDestinationSync(DestinationSync sync)
{
    InstalledDestinationSync() = std::move(sync);
}

BackupRun::BackupRun(RunObserver* observer) : observer_(observer)
{
    state_.observer = observer;
}

BackupRun::~BackupRun()
{
    if (CurrentRunMessageSink() == this)
        SetRunMessageSink(nullptr);
}

RunResult BackupRun::result() const
{
    RunResult r;
    r.filesBackedUp = state_.miAnzBackupedFiles;
    r.failedFiles = state_.giAnzFailureFiles;
    r.errors = state_.glngBackupErrors;
    r.warnings = state_.warnings;
    r.totalSize = state_.totalSize;
    r.filesChecked = state_.runKind == RunKind::Backup ? state_.filesChecked - state_.filesSkipped : state_.filesChecked;
    r.bytesChecked = state_.checkedBytes;
    r.protocolPath = state_.protocolPath;
    for (const RunState::StoredFile& f : state_.storedFiles)
        r.storedFiles.append({f.fileName, f.destinationFolder});
    r.storedFilesMore = state_.storedFilesMore;
    r.succeeded = succeeded_;
    r.cancelled = lastCancelled_;
    return r;
}

int BackupRun::UnattendedExitCode() const
{
    return result().exitCode();
}

void BackupRun::subCancelBackup()
{
    state_.cancelRequested = true;
}

void BackupRun::subPauseBackup(const QDateTime& until)
{
    QMutexLocker lock(&state_.pauseMutex);
    state_.pauseUntil = until;
    state_.pauseRequested = true;
}

void BackupRun::subContinueBackup()
{
    QMutexLocker lock(&state_.pauseMutex);
    state_.pauseUntil = QDateTime::currentDateTime();
}

void BackupRun::status(const QString& text)
{
    if (observer_)
        observer_->status(text);
}

void BackupRun::runMessage(const RunMessage& message)
{
    if (state_.protocol)
        state_.messageBuffer += ProtocolMessageLine(message.time.time(), message.text);
    if (message.countsAsError)
        ++state_.glngBackupErrors;
    if (observer_)
        observer_->message(message);
}

void BackupRun::subMakeBackupNow(const QString& taskPath, RunKind kind)
{
    if (taskPath.isEmpty())
        makeBackup({}, OpenTaskSnapshot(), kind);
    else
        makeBackup(taskPath, std::nullopt, kind);
}

void BackupRun::runTask(TaskSnapshot task, RunKind kind)
{
    makeBackup({}, std::move(task), kind);
}

void BackupRun::makeBackup(QString taskFile, std::optional<TaskSnapshot> task, RunKind kind)
{
    if (running_) {
        if (gblnUnattended && !taskFile.isEmpty()) {
            queue_ << taskFile;
        } else {
            CurrentInteraction().messageBox(fctTranslate(QStringLiteral("Es wird bereits eine Sicherung durchgeführt!")),
                                            Msg::OKOnly, fctTranslate(QStringLiteral("%Productname%")), Msg::OK);
        }
        return;
    }
    running_ = true;
    succeeded_ = false;
    lastCancelled_ = false;
    state_.runKind = kind;
    SetRunMessageSink(this);
    // The account's directory cache lives for one run; the FTP transfers
    // obey this run's cancel and pause.
    ResetFileTree();
    Ftp::instance().setRun(&state_);
    Ftp::instance().statusLabel = [this](const QString& text) {
        if (observer_)
            observer_->fileStatus(text);
    };
    Ftp::instance().transferProgress = [this](qint64 done, qint64 total) {
        if (observer_)
            observer_->ftpProgress(done, total);
    };
    status(kind == RunKind::FullCheck || kind == RunKind::QuickCheck
               ? fctTranslate(QStringLiteral("Überprüfen..."))
               : fctTranslate(QStringLiteral("Sicherung wird durchgeführt...")));

    // The run works on a task of its own: a copy handed to it, or the file
    // it reads itself.
    if (task) {
        task_ = std::move(*task);
    } else {
        task_.table = cRecordset();
        task_.path = taskFile;
    }
    bool loaded = true;
    // One backup run of a task at a time, in this process and in any other.
    std::optional<RunLock> runLock;
    if (kind == RunKind::Backup) {
        runLock.emplace(task_.path);
        if (!runLock->acquired()) {
            fctShowMessage(runLock->refusal(), Msg::OKOnly | Msg::Critical, {}, task_.path);
            loaded = false;
        }
    }
    if (loaded && !taskFile.isEmpty())
        loaded = ReadTaskFile(taskFile, task_.table);
    if (loaded)
        subStartBackup();
    else
        ++state_.glngBackupErrors;  // the task could not be opened: nothing was backed up

    if (kind == RunKind::Backup) {
        const QString title = fctTaskTitle(task_.path);
        const QString head = succeeded_
                                 ? fctTranslate(QStringLiteral("Die Sicherung %1 ist abgeschlossen."), {title})
                                 : fctTranslate(QStringLiteral("Die Sicherung %1 konnte nicht abgeschlossen werden."),
                                                {title});
        fctShowMessage(head + QStringLiteral("\n") + fctTranslate(QStringLiteral("Anzahl gesicherte Dateien:"))
                           + QLatin1Char(' ') + QString::number(state_.miAnzBackupedFiles) + QStringLiteral("\n")
                           + fctTranslate(QStringLiteral("Anzahl geprüfte Dateien:")) + QLatin1Char(' ')
                           + QString::number(state_.filesChecked - state_.filesSkipped),
                       Msg::OKOnly | Msg::Information | Msg::BackupTermination, {}, state_.backupItem);
    }
    Ftp::instance().setRun(nullptr);
    Ftp::instance().statusLabel = nullptr;
    Ftp::instance().transferProgress = nullptr;
    ResetFileTree();
    SetRunMessageSink(nullptr);
    runLock.reset();
    // A cancel that came in while the task could not be opened is spent too.
    state_.cancelRequested = false;
    running_ = false;

    if (gblnUnattended && !queue_.isEmpty()) {
        const QString next = queue_.takeFirst();
        subMakeBackupNow(next, kind);
    }
}

void BackupRun::subStartBackup()
{
    RunState& s = state_;
    const QDateTime runStart = QDateTime::currentDateTime();
    s.backupItem = task_.path;
    // A cancel that came before the run began is kept: the run stops at once.
    s.glngBackupErrors = 0;
    s.giAnzFailureFiles = 0;
    s.warnings = 0;
    s.miAnzBackupedFiles = 0;
    s.filesChecked = 0;
    s.filesSkipped = 0;
    s.excludedFiles = 0;
    s.totalSize = 0;
    s.checkedElements = 0;
    s.checkedBytes = 0;
    s.wroteSomething = false;
    s.writeBackFailed = false;
    s.messageBuffer.clear();
    s.protocolPath.clear();
    s.storedFiles.clear();
    s.storedFilesMore = false;
    s.driveFullDrive.clear();
    s.stopReason.clear();
    subStartVariableRun(s);
    destinationsWritten_.clear();

    const bool backup = s.runKind == RunKind::Backup;
    s.errorsAtEnd = SettingDword(QStringLiteral("Settings"), QStringLiteral("Ohne Unterbruch")) != 0;
    s.backupOpenFiles = SettingDword(QStringLiteral("Settings"), QStringLiteral("BackupOpenFiles")) != 0;
    cRecordset& table = task_.table;
    const TaskRunOptions task = EffectiveTaskOptions(table);
    s.quickMode = task.quickMode;
    s.deleteDestination = task.clearDestination && backup;
    s.removeDeleted = task.removeDeletedFiles;
    s.fullBackup = !task.incremental;
    s.keepArchive = task.keepArchiveBit;
    s.verify = task.verify;
    s.protocol = backup && (SettingDword(QStringLiteral("Settings"), QStringLiteral("Journaling")) != 0
                            || task.forceProtocol);
    s.loggingEachFile = s.protocol && SettingDword(QStringLiteral("Settings"), QStringLiteral("LoggingEachFile")) != 0;
    ProtocolEnd protocolEnd = ReadProtocolEndOptions(task.printProtocol, task.sendProtocol);
    protocolEnd.start = runStart;
    protocolEnd.taskPath = task_.path;

    // The command before the backup, from the property row.
    auto onPropertyRow = [&] {
        return !table.Bof() && !table.Eof() && table.Fields(kId).toInt() == kPropertyRowId;
    };
    QString beforeFailed;
    if (backup && onPropertyRow()) {
        const QString before = fieldText(table, TaskColumn::BackupFrom).trimmed();
        if (!before.isEmpty())
            beforeFailed = runCommand(before, true);
    }

    // The protocol: opened with its header now, closed at the end.
    ProtocolFile protocol;
    if (s.protocol) {
        const bool opened = protocol.open(QDateTime::currentDateTime(), task_.path, ProtocolFolder());
        s.messageBuffer.clear();
        if (opened)
            s.protocolPath = protocol.path();
        else  // the run goes on without it, but says so
            fctShowMessage(fctTranslate(QStringLiteral("Das Protokoll %1 konnte nicht geschrieben werden."),
                                        {protocol.path()}),
                           Msg::OKOnly, {}, s.backupItem);
    }
    // The backup goes on after a failed command before it (what it should
    // have prepared may be missing), but the run says so and ends with a
    // warning. Said once the protocol is open, so that it holds it.
    if (!beforeFailed.isEmpty()) {
        ++s.warnings;
        fctShowMessage(beforeFailed, Msg::OKOnly, {}, s.backupItem);
    }

    s.archive = std::make_unique<ArchiveState>();
    s.verifyList.reset(backup && s.verify ? new VerificationList : nullptr);
    s.versionedSources = VersionedSources(table);
    s.globalVersioning = GlobalVersioningPatterns();
    s.msCryptionPassWord = ReadScrambledPassword(QStringLiteral("FTPCRT"));
    s.passwords = PasswordCandidates();
    if (s.checkMode() && s.runKind != RunKind::SizeCount) {
        s.passwords = PasswordCandidates::fromSettings();
        for (const QString& password : s.checkPasswords)
            s.passwords.add(password);
    }
    s.copy = CopyControl();
    s.copy.cancelRequested = &s.cancelRequested;
    s.copy.pausePoint = [&s] { s.pausePoint(); };
    s.copy.progress = [&s](qint64 done, qint64 total) {
        if (s.observer)
            s.observer->copyProgress(done, total);
    };
    s.exclusions.subPrepareExcludedList(table);

    // The active elements in list order.
    QList<int> ids;
    s.elementCopies.clear();
    for (table.MoveFirst(); !table.Eof(); table.MoveNext())
        if (table.Fields(kId).toInt() >= 1 && fieldOn(table, TaskColumn::Checked)) {
            ids << table.Fields(kId).toInt();
            if (table.Fields(QString::fromLatin1(TaskColumn::iOption1)).toInt() == 0)
                s.elementCopies << PlannedCopies(table, ids.last());
        }
    s.activeElements = ids.size();
    int number = 0;
    for (int id : ids) {
        ++number;
        status(fctTranslate(QStringLiteral("%1 von %2 in Arbeit..."), {QString::number(number), QString::number(ids.size())}));
        if (observer_)
            observer_->elementStarted(number, int(ids.size()));
        subMakeBackup(id);
        if (s.cancelRequested)
            break;
        s.pausePoint();
    }
    // A check that reached no copy at all has shown nothing to be sound.
    const bool check = s.runKind == RunKind::FullCheck || s.runKind == RunKind::QuickCheck;
    if (check && !s.cancelRequested && s.checkedElements == 0)
        fctShowMessage(fctTranslate(QStringLiteral("Es wurde nichts überprüft: der Auftrag hat kein Element, dessen "
                                                   "Sicherung überprüft werden kann.")),
                       Msg::OKOnly | Msg::Critical, {}, s.backupItem);
    s.archive->commit();
    if (!s.archive->lostUpdate().isEmpty())  // the files are copied again next time, but the run says so
        fctShowMessage(fctTranslate(QStringLiteral("Der Archivstatus der gesicherten Dateien konnte nicht gespeichert "
                                                   "werden (%1)."),
                                    {s.archive->lostUpdate()}),
                       Msg::OKOnly | Msg::Critical, {}, s.backupItem);
    if (backup && s.verify && !s.cancelRequested)
        subVerifyLastBackup(s);
    s.verifyList.reset();

    // What was written is on the disk before the run reports success; a
    // destination that could not take it all fails the run.
    bool flushed = true;
    if (s.wroteSomething)
        for (const QString& dest : destinationsWritten_) {
            errno = 0;
            const DestinationSync& sync = InstalledDestinationSync();
            if (sync ? sync(dest) : FileSystemFor(dest).sync(dest))
                continue;
            const int err = errno;
            flushed = false;
            fctShowMessage(fctTranslate(QStringLiteral("Die Daten im Ziel %1 konnten nicht vollständig auf den "
                                                       "Datenträger geschrieben werden: %2"),
                                        {dest, err != 0 ? QString::fromLocal8Bit(std::strerror(err))
                                                        : fctTranslate(QStringLiteral("Unbekannter Grund."))}),
                           Msg::OKOnly | Msg::Critical, {}, s.backupItem);
        }

    if (s.cancelRequested) {
        succeeded_ = false;
        // A stop for a reason other than the user was counted where it was said.
        if (s.stopReason.isEmpty())
            ++s.glngBackupErrors;
        if (s.protocol)
            s.messageBuffer += ProtocolMessageLine(QTime::currentTime(),
                                                   s.stopReason.isEmpty()
                                                       ? fctTranslate(QStringLiteral("Abbruch durch Benutzer"))
                                                       : s.stopReason);
    } else {
        succeeded_ = flushed && !s.writeBackFailed;
    }

    // Reading LOGDELETE puts the cursor on the property row.
    const bool deleteProtocol =
        fctGetTaskProperty(table, QStringLiteral("LOGDELETE"), QStringLiteral("0")) == QLatin1String("1");
    // Footer, print, mail (to the property row's own recipients), index
    // line and reduction; LOGDELETE then removes the file, not its line.
    if (s.protocol) {
        if (onPropertyRow())
            protocolEnd.taskRecipients = fieldText(table, TaskColumn::sOption2);
        subEndProtocol(protocol, s, protocolEnd);
        if (backup && deleteProtocol && !s.protocolPath.isEmpty()) {
            try {
                DeleteFileForced(s.protocolPath, true);
            } catch (const QvError&) {
            }
            s.protocolPath.clear();
        }
    }
    // The command after the backup, without waiting.
    if (backup && onPropertyRow()) {
        const QString after = fieldText(table, TaskColumn::BackupTo).trimmed();
        if (!after.isEmpty())
            runCommand(after, false);
    }
    s.archive.reset();
    lastCancelled_ = s.cancelRequested;
    s.cancelRequested = false;
}

QString BackupRun::runCommand(const QString& commandLine, bool wait)
{
    // The user's own command line, run as the shell would run it.
    if (wait) {
        QProcess process;
        process.setProcessChannelMode(QProcess::ForwardedChannels);
        process.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), commandLine});
        process.waitForFinished(-1);
        if (process.exitStatus() != QProcess::NormalExit || process.error() == QProcess::FailedToStart)
            return fctTranslate(QStringLiteral("Der Befehl vor der Sicherung wurde abgebrochen: %1"), {commandLine});
        if (process.exitCode() != 0)
            return fctTranslate(QStringLiteral("Der Befehl vor der Sicherung ist mit dem Exit-Code %2 fehlgeschlagen: %1"),
                                {commandLine, QString::number(process.exitCode())});
    } else {
        QProcess::startDetached(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), commandLine});
    }
    return {};
}

void BackupRun::subMakeBackup(int idBackup)
{
    RunState& s = state_;
    s.elementId = idBackup;
    s.elementVisited = 0;
    s.glngCountOfFiles = 0;
    subStartVariableElement(s);

    cRecordset& table = task_.table;
    table.MoveFirst();
    table.Find(kId + QStringLiteral(" = ") + QString::number(idBackup));
    if (table.Eof())
        return;
    ElementOptions options;
    options.subfolders = fieldOn(table, TaskColumn::IncludeSubFolders);
    QString source = fieldText(table, TaskColumn::BackupFrom).trimmed();
    QString dest = fieldText(table, TaskColumn::BackupTo).trimmed();

    if (dest.isEmpty() && !source.startsWith(QLatin1Char('@'))) {
        fctShowMessage(fctTranslate(QStringLiteral("Kein Sicherungs-Ziel definiert für %1"), {source}),
                       Msg::OKOnly | Msg::Critical, {}, s.backupItem);
        return;
    }
    if (!dest.endsWith(QLatin1Char('/')) && !dest.isEmpty())
        dest += QLatin1Char('/');
    const QString plannedDest = dest;
    if (source.startsWith(QLatin1Char('@'))) {
        if (s.runKind == RunKind::Backup)
            fctShowMessage(fctTranslate(QStringLiteral("Skript-Elemente können in dieser Version noch nicht "
                                                       "ausgeführt werden: %1"), {source}),
                           Msg::OKOnly | Msg::Exclamation, {}, s.backupItem);
        return;
    }
    subCheckLWName(dest);
    s.msCurrentDestPathO = dest;
    // Input values in the source; counters, dates, input values and the
    // rotation in the destination.
    QString missingInput;
    source = fctResolveSourceVariables(source, &missingInput);
    dest = fctResolveDestinationVariables(dest, s, s.variableClock ? s.variableClock() : QDateTime::currentDateTime(),
                                          &missingInput);
    if (!missingInput.isEmpty()) {
        // Without its value the path would lose a folder level and the
        // element would be written somewhere else.
        fctShowMessage(fctTranslate(QStringLiteral("Die Variable %1 hat keinen Wert (die Umgebungsvariable ihres "
                                                   "Namens ist nicht gesetzt); das Element #%2 wurde nicht gesichert."),
                                    {missingInput, QString::number(idBackup)}),
                       Msg::OKOnly | Msg::Critical, {}, s.backupItem);
        return;
    }

    options.versioned = fieldOn(table, TaskColumn::bOption1);
    options.preservePath = fieldOn(table, TaskColumn::bPreservePath);
    options.encrypt = fieldOn(table, TaskColumn::bEncrypted);
    options.zip = table.Fields(QString::fromLatin1(TaskColumn::iZipFormat)).toInt() != 0;
    const int special = table.Fields(QString::fromLatin1(TaskColumn::iOption1)).toInt();
    if (special == 0)
        NoteElementCopies(s, idBackup, plannedDest, source, dest);

    if (s.protocol) {
        if (!s.messageBuffer.isEmpty())
            s.messageBuffer += QLatin1Char('\n');
        s.messageBuffer += QLatin1Char('\n') + fctTranslate(QStringLiteral("Quelle:")) + QLatin1Char(' ') + source
                           + QLatin1Char('\n') + fctTranslate(QStringLiteral("Ziel:")) + QLatin1Char(' ') + dest;
    }
    if (observer_)
        observer_->elementPaths(source, dest);
    if (s.cancelRequested)
        return;
    s.msCurrentDestPath = dest;

    // What this version cannot do yet is said, never skipped silently.
    QString notYet;
    if (dest.startsWith(QLatin1String("\\\\.\\tape"), Qt::CaseInsensitive))
        notYet = fctTranslate(QStringLiteral("Tape-Ziele"));
    else if (special != 0 && special != kWebsiteSource)
        notYet = fctTranslate(QStringLiteral("Spezielle Quellen (Email, Favoriten)"));
    else if (dest.startsWith(QLatin1Char('[')) && !IsRemotePath(dest)) {
        // A volume label that no mounted volume carries.
        fctShowMessage(fctNotAvailableText(dest.section(QLatin1Char(']'), 0, 0) + QLatin1Char(']')),
                       Msg::OKOnly | Msg::Critical, {}, s.backupItem, {}, Msg::Yes);
        return;
    }
    if (!notYet.isEmpty()) {
        fctShowMessage(fctTranslate(QStringLiteral("%1 sind in dieser Version noch nicht verfügbar; das Element #%2 "
                                                   "wurde nicht gesichert."),
                                    {notYet, QString::number(idBackup)}),
                       Msg::OKOnly | Msg::Exclamation, {}, s.backupItem, {}, Msg::OK, true);
        return;
    }

    if (special == kWebsiteSource) {
        backupWebsiteElement(idBackup, dest, options);
        return;
    }
    backupPathInto(idBackup, source, dest, options);
}

void BackupRun::backupWebsiteElement(int idBackup, const QString& dest, const ElementOptions& options)
{
    RunState& s = state_;
    // Only a backup fetches a site: counting sizes or checking a backup
    // must not download it. Its copies have no source to be compared with,
    // so a check says that it leaves them out.
    if (s.runKind != RunKind::Backup) {
        if (s.runKind != RunKind::SizeCount)
            fctShowMessage(fctTranslate(QStringLiteral("Website-Elemente werden nicht überprüft: Element #%1"),
                                        {QString::number(idBackup)}),
                           Msg::OKOnly | Msg::Information, {}, s.backupItem);
        return;
    }
    const QString config = fieldText(task_.table, TaskColumn::sConfigString);
    auto value = [&](const char* key) { return ConfigStringValue(config, QString::fromLatin1(key)); };
    auto flag = [&](const char* key) { return value(key).trimmed().toInt() != 0; };
    const QString server = value("sn");
    const bool passive = flag("pasv");
    const int securityMode = flag("ssl") ? 8 : 0;
    const QString ftpUser = value("ftpun");
    const QString ftpPassword = OptionPassword(value("ftppw"));
    // The FTPS certificate the user trusted for this site, for this
    // element's log-ins only.
    struct ElementCertificate {
        explicit ElementCertificate(const QByteArray& fingerprint) { Ftp::instance().elementCertificate = fingerprint; }
        ~ElementCertificate() { Ftp::instance().elementCertificate.clear(); }
    } certificate(value("ftpcert").trimmed().toLatin1());
    QString webRoot = value("initdir");
    QString dbServer = value("dbserver");
    if (dbServer.trimmed().isEmpty())
        dbServer = QStringLiteral("localhost");
    const QString db = value("db");
    const QString url = value("url");
    const bool backupDB = flag("backupDB");
    const bool backupSite = flag("backupWebsite");
    const bool both = backupDB && backupSite;
    const QString dbDest = both ? dest + fctTranslate(QStringLiteral("Datenbank")) + QLatin1Char('/') : dest;
    const QString siteDest = both ? dest + fctTranslate(QStringLiteral("Dateien")) + QLatin1Char('/') : dest;

    // The copies of this element are checked at its end, while the
    // temporary sources still exist.
    std::unique_ptr<VerificationList> runList;
    if (s.verifyList) {
        runList = std::move(s.verifyList);
        s.verifyList = std::make_unique<VerificationList>();
    }
    // The dump and the site's copy come from temporary folders with new
    // names every run: they are stored relative to their destination
    // whatever "keep whole path" says, so that each run replaces the last.
    auto into = [&](const QString& source, const QString& target, bool subfolders) {
        s.msCurrentDestPath = target;
        ElementOptions temporary = options;
        temporary.subfolders = subfolders;
        temporary.preservePath = false;
        temporary.rememberCount = false;
        backupPathInto(idBackup, source, target, temporary);
    };

    if (backupDB && !s.cancelRequested) {
        QString shownUrl = url;
        if (shownUrl.startsWith(QLatin1String("http://www."), Qt::CaseInsensitive))
            shownUrl = shownUrl.mid(11);
        status(fctTranslate(QStringLiteral("MySQL Sicherung erstellen: %1 auf %2"), {db, shownUrl}));
        DatabaseBackupRequest request;
        request.server = server;
        request.passive = passive;
        request.securityMode = securityMode;
        request.ftpUser = ftpUser;
        request.ftpPassword = ftpPassword;
        request.databaseServer = dbServer;
        request.databaseName = db;
        request.databaseUser = value("un");
        request.databasePassword = OptionPassword(value("pw"));
        request.url = url;
        DatabaseBackupResult dump;
        const QString& md5 = dump.md5;
        const QString& dumpFile = dump.dumpFile;
        bool fetched = false;
        try {
            fetched = BackupMySQLDataBase(request, webRoot, dump);
        } catch (const QvError& e) {
            // The message counts as the run's error.
            fctShowMessage(fctTranslate(QStringLiteral("Fehler bei der Sicherung der MySQL-Datenbank %1 (%2): "),
                                        {db, shownUrl})
                               + e.description() + QStringLiteral(" (")
                               + fctTranslate(QStringLiteral("Fehler Nr. %1"), {QString::number(e.number())})
                               + QLatin1Char(')'),
                           Msg::OKOnly | Msg::Exclamation, {}, s.backupItem, {}, Msg::OK, true);
        }
        if (fetched && dump.readableOverHttp) {
            // Nothing is lost, but the database lay open on the web while
            // the run lasted, and will again at every run.
            ++s.warnings;
            fctShowMessage(fctTranslate(QStringLiteral("Der Webserver von %1 beachtet die Zugriffssperre "
                                                       "(.htaccess) im Ordner der Datenbanksicherung nicht: Während "
                                                       "der Sicherung konnte die Datenbank %2 über HTTP abgerufen "
                                                       "werden. Sperren Sie in der Konfiguration des Webservers den "
                                                       "Abruf von .sql-Dateien."),
                                        {shownUrl, db}),
                           Msg::OKOnly, {}, s.backupItem);
        }
        if (fetched) {
            if (s.verify) {
                status(fctTranslate(QStringLiteral("Sicherung verifizieren")));
                if (!DumpMatchesChecksum(dumpFile, md5)) {
                    ++s.giAnzFailureFiles;  // the message counts as the run's error
                    fctShowMessage(fctTranslate(QStringLiteral("Verifizierung fehlgeschlagen: %1 (%2)"),
                                                {dbDest + FileNameOf(dumpFile),
                                                 fctTranslate(QStringLiteral("Server:")) + QLatin1Char(' ') + dbServer
                                                     + QStringLiteral(", ")
                                                     + fctTranslate(QStringLiteral("Datenbank:")) + QLatin1Char(' ')
                                                     + db}),
                                   Msg::OKOnly | Msg::Exclamation, {}, s.backupItem);
                }
            }
            status(fctTranslate(QStringLiteral("Sicherung schreiben...")));
            into(dumpFile, dbDest, false);
            if (s.verifyList)
                subVerifyLastBackup(s);
            QDir(FolderOf(dumpFile)).removeRecursively();
            if (s.verifyList)
                s.verifyList = std::make_unique<VerificationList>();
        }
    }

    if (backupSite && !s.cancelRequested) {
        QString folder;
        bool downloaded = false;
        const long errorsBefore = s.glngBackupErrors;
        try {
            downloaded = fctBackupWebSite(server, passive, securityMode, ftpUser, ftpPassword, webRoot, folder);
        } catch (const QvError&) {
            // fctBackupWebSite has said why; its message counts once.
            if (s.glngBackupErrors == errorsBefore)
                ++s.glngBackupErrors;
        }
        if (downloaded && !s.cancelRequested) {
            status(fctTranslate(QStringLiteral("Sicherung schreiben...")));
            into(folder, siteDest, true);
            if (s.verifyList)
                subVerifyLastBackup(s);
        }
        if (!folder.isEmpty())
            QDir(folder).removeRecursively();
    }
    if (runList)
        s.verifyList = std::move(runList);
}

void BackupRun::backupPathInto(int idBackup, const QString& source, const QString& dest,
                               const ElementOptions& options)
{
    const bool subfolders = options.subfolders;
    RunState& s = state_;
    cRecordset& table = task_.table;
    // The element's destination, for this call only: no handle keeps the
    // destination's disk busy afterwards.
    s.destination = FileSystemFor(dest).openDestination(QFile::encodeName(dest), s);
    struct DropDestination {
        RunState& s;
        ~DropDestination()
        {
            // Closing flushes what is left; what that flush lost is no backup.
            s.destination.reset();
            s.forgetNotDurable();
        }
    } dropDestination{s};
    Destination& target = *s.destination;
    // Log in, or make sure the destination's disk is there (never fill the
    // mount folder of a disk that is not mounted). A failed log-in is one
    // error, whether or not its message counted; the other refusals said why.
    if (s.runKind != RunKind::SizeCount) {
        long error = 0;
        const long errorsBefore = s.glngBackupErrors;
        if (!target.connect(idBackup, error)) {
            if (error != 0 && s.glngBackupErrors == errorsBefore)
                ++s.glngBackupErrors;
            return;
        }
    }
    // A check of a destination that is not there would name every copy as
    // missing: the element is said to be unchecked instead.
    if (s.checkMode() && s.runKind != RunKind::SizeCount) {
        if (!FileSystemFor(dest).fctDirExists(dest)) {
            fctShowMessage(fctTranslate(QStringLiteral("Das Ziel %1 ist nicht vorhanden; das Element #%2 wurde nicht "
                                                       "überprüft."),
                                        {dest, QString::number(idBackup)}),
                           Msg::OKOnly | Msg::Critical, {}, s.backupItem);
            return;
        }
        ++s.checkedElements;
    }
    // An option of the FTP account: every file sent there is encrypted.
    s.cryptFilesToFTP = s.runKind != RunKind::SizeCount && IsRemotePath(dest)
                        && SettingDword(QStringLiteral("Settings"), QStringLiteral("EncryptFilesToFTP")) != 0;

    // The source: a folder, one file, or a folder with a name pattern.
    QString path = source;
    QString pattern = QStringLiteral("*.*");
    const QString lastName = FileNameOf(path);
    if (lastName.contains(QLatin1Char('*')) || lastName.contains(QLatin1Char('?'))) {
        pattern = lastName;
        path = FolderOf(path);
    }
    const QFileInfo info(path);
    if (!info.exists() && !info.isSymLink()) {
        fctShowMessage(fctTranslate(QStringLiteral("Die Quelle #%1 kann nicht gefunden werden: %2"),
                                    {QString::number(idBackup), path}),
                       Msg::OKOnly | Msg::Exclamation, {}, s.backupItem, {}, Msg::Yes, false, 2);
        return;
    }
    // The source the user named is walked even when it is a link to a
    // folder; links inside it stay links. Its copies keep the named path.
    const bool isDir = info.isDir();
    if (isDir && !path.endsWith(QLatin1Char('/')))
        path += QLatin1Char('/');
    auto sameAsDestination = [&] {
        fctShowMessage(fctTranslate(QStringLiteral("Der Quellpfad für das Backup #%1 ist derselbe wie dessen "
                                                   "Zielpfad. Dies wird nicht unterstützt: %2"),
                                    {QString::number(idBackup), dest}),
                       Msg::OKOnly | Msg::Critical, {}, s.backupItem);
    };
    if (path.compare(dest, Qt::CaseInsensitive) == 0) {
        sameAsDestination();
        return;
    }
    s.elementSourceRoot = QFile::encodeName(path);
    s.exclusions.subPrepareExcludedCurrent(table, path);

    // The destination root exists before the walk, so that a destination
    // inside the source is recognised and never walked into itself. A check
    // changes nothing in the backup: it neither makes the root nor frees
    // room in it.
    if (s.runKind == RunKind::Backup) {
        ValidPathOptions options;
        options.cancelRequested = &s.cancelRequested;
        if (s.freeUp)
            options.freeUpSpace = [&s] { return fctOptionFreeUpDeleteDirectories(s); };
        if (!target.makeRoot(options))
            return;  // said why
        struct stat sourceSt {};
        if (isDir && ::stat(QFile::encodeName(path).constData(), &sourceSt) == 0 && target.isRoot(sourceSt)) {
            sameAsDestination();  // named through a link
            return;
        }
        if (!destinationsWritten_.contains(dest))
            destinationsWritten_ << dest;
    }

    if (subfolders) {
        status(fctTranslate(QStringLiteral("Dateien werden gezählt...")));
        s.glngCountOfFiles = fctCountOfSubFiles(QFile::encodeName(path), true, false, &s.cancelRequested, pattern, true);
    }
    WalkOptions walk;
    walk.subfolders = subfolders;
    walk.versioned = options.versioned;
    walk.absolute = !options.preservePath;
    walk.pattern = pattern;
    walk.encrypt = options.encrypt;
    walk.zip = options.zip;
    fctBackupPath(s, QFile::encodeName(path), QFile::encodeName(dest), isDir, walk);
    target.close();

    if (options.rememberCount && s.elementVisited > 1000 && !s.cancelRequested)
        WriteDword(glngSettingsRoot, SettingsKeyPath(QStringLiteral("filecounter")), path, s.elementVisited);
}

QString CalculateDiskSpace(const QString& taskPath)
{
    BackupRun run;
    run.subMakeBackupNow(taskPath, RunKind::SizeCount);
    return FormatSize(run.state().totalSize);
}
