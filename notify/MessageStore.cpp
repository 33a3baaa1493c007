/*
 * Keeps the message centre's rows: one process-wide MessageStore, reached through MessageCentre,
 * holds a mutex-guarded list of MessageEntry values, each with a random key that also carries the
 * run-end marker and the message type. subAddMessage decides whether the window shows, stays
 * hidden or the whole list is discarded, then appends the row and emits discarded, changed or
 * showRequested after the lock is released. rowButtons offers actions per row. subBackUpAgain,
 * subDontNotify and subOpenTask act on rows, removing them through removeRowsLocked, which never
 * lets the list become empty. close and unload reset the state through unloadLocked.
 */
#include "notify/MessageStore.h"

#include "core/AppState.h"
#include "core/Messages.h"
#include "core/QvError.h"
#include "core/Registry.h"
#include "core/SettingsTable.h"
#include "core/Translate.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>

#include <algorithm>

namespace {

// The marker a key carries when its message ends a run; endsRun looks for it case-insensitively
// anywhere in the key.
const QString kTermination = QStringLiteral("backuptermination=yes");

// The key joins two random 64-bit numbers written in base 36, so rows are told apart by key alone.
// For example, endsRun true and type 1 give "key=<random>;backuptermination=yes;type=1".
QString NewKey(bool endsRun, int messageType)
{
    QRandomGenerator* random = QRandomGenerator::global();
    QString key = QStringLiteral("key=") + QString::number(random->generate64(), 36)
                  + QString::number(random->generate64(), 36);
    if (endsRun)
        key += QLatin1Char(';') + kTermination;
    return key + QStringLiteral(";type=") + QString::number(messageType);
}

QString NoInformationText()
{
    return fctTranslate(QStringLiteral("In dieser Ansicht sind keine Informationen verfügbar."));
}

// The placeholder row that removeRowsLocked appends: dated now, with no object, no run-end marker
// and kMessageNoType in its key.
MessageEntry InformationEntry(const QString& text)
{
    MessageEntry e;
    e.date = QDateTime::currentDateTime();
    e.text = text;
    e.icon = MessageIcon::Information;
    e.key = NewKey(false, kMessageNoType);
    return e;
}

// This program's executable.
QString OwnExecutable()
{
    // Without an application object, the path is the link target of /proc/self/exe, which exists
    // only where a Linux-style /proc is mounted.
    if (QCoreApplication::instance())
        return QCoreApplication::applicationFilePath();
    return QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget();
}

bool StartDetached(const StartCommand& command)
{
    return QProcess::startDetached(command.program, command.arguments, command.workingFolder);
}

}  // namespace

// Attention, and any value outside the listed cases, give "attention".
QString MessageIconName(MessageIcon icon)
{
    switch (icon) {
    case MessageIcon::Stop: return QStringLiteral("stop");
    case MessageIcon::Information: return QStringLiteral("information");
    case MessageIcon::Attention: break;
    }
    return QStringLiteral("attention");
}

bool MessageEntry::endsRun() const
{
    return key.contains(kTermination, Qt::CaseInsensitive);
}

MessageFile* MessageEntry::file() const
{
    // object is a variant; only its shared MessageFile alternative yields a file. Any other
    // alternative, or an empty pointer, gives null.
    const auto* p = std::get_if<std::shared_ptr<MessageFile>>(&object);
    return p ? p->get() : nullptr;
}

const cBackupPath* MessageEntry::task() const
{
    return std::get_if<cBackupPath>(&object);
}

MessageStore::MessageStore() = default;
MessageStore::~MessageStore() = default;

MessageStore& MessageCentre()
{
    static MessageStore store;
    return store;
}

ShowDecision MessageStore::subAddMessage(const QDateTime& date, const QString& text, MessageIcon icon,
                                         MessageObject object, bool warningFlag, int buttons, int messageType)
{
    const bool endsRun = (buttons & Msg::BackupTermination) != 0;
    const bool warning = icon != MessageIcon::Information || warningFlag;

    ShowDecision decision = ShowDecision::StayHidden;
    // A size count shows its window at once.
    if (runKind_ == 3)
        decision = ShowDecision::Show;
    // In unattended service mode the two settings are not read, so only the size-count rule can
    // show the window. Example: with ShowMsgWindowOnlyAtWorseMessages and the end-of-run setting
    // both on, an information message that ends the run discards the list when no warning came
    // before it, and shows it otherwise.
    if (!(gblnServiceMode && gblnUnattended)) {
        const bool onlyWorse =
            SettingDword(QStringLiteral("Settings"), QStringLiteral("ShowMsgWindowOnlyAtWorseMessages")) != 0;
        const bool errorsAtEnd = SettingDword(QStringLiteral("Settings"), QStringLiteral("Ohne Unterbruch")) != 0;
        if (!onlyWorse) {
            if (!errorsAtEnd || endsRun)
                decision = ShowDecision::Show;
        } else if (warning) {
            if (!errorsAtEnd)
                decision = ShowDecision::Show;
        } else if (endsRun) {
            if (warnings_ == 0)
                decision = ShowDecision::Discard;
            else if (errorsAtEnd)
                decision = ShowDecision::Show;
        }
    }

    {
        QMutexLocker lock(&mutex_);
        MessageEntry e;
        e.date = date;
        e.text = text;
        e.icon = icon;
        e.key = NewKey(endsRun, messageType);
        e.object = std::move(object);
        e.messageType = messageType;
        entries_.append(std::move(e));
        // Discard clears every row, including the one just appended, and resets the warning count.
        if (decision == ShowDecision::Discard)
            unloadLocked();
        else if (decision == ShowDecision::Show)
            visible_ = true;
        // Counted after the decision: a run's end looks at the warnings before it.
        if (warning && decision != ShowDecision::Discard)
            ++warnings_;
    }
    // The signals go out after the lock is released, so connected slots may call the store's
    // locking methods.
    if (decision == ShowDecision::Discard) {
        Q_EMIT discarded();
    } else {
        Q_EMIT changed();
        if (decision == ShowDecision::Show)
            Q_EMIT showRequested();
    }
    return decision;
}

ShowDecision MessageStore::addRunMessage(const RunMessage& m)
{
    MessageIcon icon = MessageIcon::Attention;
    if (m.symbol == RunMessage::Symbol::Stop)
        icon = MessageIcon::Stop;
    else if (m.symbol == RunMessage::Symbol::Information)
        icon = MessageIcon::Information;
    MessageObject object;
    if (m.backupFile)
        object = m.backupFile;
    else if (!m.backupItem.isEmpty())
        object = cBackupPath{m.backupItem};
    // warnUnattended becomes the warning flag, so an information message can still count as a
    // warning.
    return subAddMessage(m.time, m.entryText, icon, std::move(object), m.warnUnattended, m.buttons, m.messageType);
}

QList<MessageEntry> MessageStore::entries() const
{
    QMutexLocker lock(&mutex_);
    return entries_;
}

int MessageStore::rowCount() const
{
    QMutexLocker lock(&mutex_);
    return int(entries_.size());
}

QList<RowAction> MessageStore::rowButtons(int row) const
{
    QMutexLocker lock(&mutex_);
    QList<RowAction> buttons;
    if (row < 0 || row >= entries_.size())
        return buttons;
    const MessageEntry& e = entries_.at(row);
    // Retry, email options, setup and the type-based task opening are disabled while a backup
    // runs; the other actions stay enabled.
    const bool idle = !BackupIsRunning();
    if (e.file()) {
        buttons.append({RowAction::Retry, fctTranslate(QStringLiteral("&Wiederholen")), idle});
        if (buttonsForBackup_)
            buttons.append({RowAction::DontNotify, fctTranslate(QStringLiteral("&Benachrichtigung aufheben...")), true});
    } else if (e.task() && gblnUnattended) {
        buttons.append({RowAction::OpenTask, fctTranslate(QStringLiteral("&Auftrag öffnen...")), true});
    } else if (e.messageType == kMessageEmailOptions) {
        buttons.append({RowAction::EmailOptions, fctTranslate(QStringLiteral("&Email-Optionen...")), idle});
    } else if (e.messageType == kMessageOpenTask) {
        buttons.append({RowAction::OpenTask, fctTranslate(QStringLiteral("&Auftrag öffnen...")), idle});
    } else if (e.messageType == kMessageFtpWizard) {
        buttons.append({RowAction::FtpWizard, fctTranslate(QStringLiteral("&Einrichten...")), idle});
    }
    // Only the last row, and only when it ends a run, offers the list of stored files.
    if (row == entries_.size() - 1 && e.endsRun() && buttonsForBackup_)
        buttons.append({RowAction::StoredFiles, fctTranslate(QStringLiteral("&Welche Dateien wurden gesichert?")),
                        true});
    return buttons;
}

// Survivors are counted before removal. When none are left, the placeholder is appended first; its
// fresh key is not among keys, so it survives removeIf.
void MessageStore::removeRowsLocked(const QStringList& keys)
{
    if (keys.isEmpty())
        return;
    qsizetype left = 0;
    for (const MessageEntry& e : entries_)
        if (!keys.contains(e.key))
            ++left;
    // The list never stays empty.
    if (left == 0)
        entries_.append(InformationEntry(NoInformationText()));
    entries_.removeIf([&](const MessageEntry& e) { return keys.contains(e.key); });
}

// Returns an empty list while a backup runs. File rows in the range are gathered under the lock;
// the lock is not held while backUpAgain runs.
QList<MessageStore::RetryResult> MessageStore::subBackUpAgain(int firstRow, int lastRow)
{
    QList<RetryResult> results;
    if (BackupIsRunning())
        return results;
    struct Job {
        QString key;
        std::shared_ptr<MessageFile> file;
    };
    QList<Job> jobs;
    {
        QMutexLocker lock(&mutex_);
        // A negative firstRow starts at 0, and a lastRow past the end stops at the last row.
        // firstRow greater than lastRow gives no jobs.
        for (int row = qMax(0, firstRow); row <= lastRow && row < entries_.size(); ++row) {
            const MessageEntry& e = entries_.at(row);
            if (const auto* file = std::get_if<std::shared_ptr<MessageFile>>(&e.object); file && *file)
                jobs.append({e.key, *file});
        }
    }

    bool removed = false;
    for (const Job& job : jobs) {
        {
            // Gone with an earlier file of the same source.
            QMutexLocker lock(&mutex_);
            if (!std::any_of(entries_.cbegin(), entries_.cend(), [&](const MessageEntry& e) { return e.key == job.key; }))
                continue;
        }
        MessageFile& file = *job.file;
        // A copy on tape is not written again.
        if (file.DestPath().startsWith(QLatin1String("\\\\.\\tape"), Qt::CaseInsensitive))
            continue;
        RetryResult result;
        result.sourcePath = file.SourcePath();
        result.error = file.backUpAgain();
        if (result.done()) {
            // Every row about the same file goes with it. Paths differ in
            // case here when the files differ, so they compare exactly.
            QMutexLocker lock(&mutex_);
            QStringList keys;
            for (const MessageEntry& e : entries_) {
                const MessageFile* other = e.file();
                // Keys are gathered first and removed together, because removeRowsLocked changes
                // entries_ and must not run inside this loop.
                if (e.key == job.key || (other && other->sourceNative() == file.sourceNative()))
                    keys << e.key;
            }
            removeRowsLocked(keys);
            removed = true;
        }
        results.append(result);
    }
    if (removed)
        Q_EMIT changed();
    return results;
}

QStringList MessageStore::dontNotifyFiles() const
{
    QMutexLocker lock(&mutex_);
    QStringList files;
    for (const MessageEntry& e : entries_)
        if (const MessageFile* file = e.file())
            files << file->SourcePath();
    return files;
}

bool MessageStore::subDontNotify(const QStringList& files)
{
    if (files.isEmpty())
        return true;
    const QString key = SettingsKeyPath(QStringLiteral("Settings"));
    const QString name = QStringLiteral("DontSayFailuresAbout");
    // Each file is appended to the stored value behind a "|" separator.
    QString value = ReadText(glngSettingsRoot, key, name);
    for (const QString& file : files)
        value += QLatin1Char('|') + file;
    // The rows go only once the list holds their files.
    WriteText(glngSettingsRoot, key, name, value);
    RegValue stored;
    // Reading the value back shows whether the storage kept all of it. When it did not, the rows
    // stay and false is returned after the message box.
    if (!ReadValue(glngSettingsRoot, key, name, &stored) || stored.text != value) {
        CurrentInteraction().messageBox(
            fctTranslate(QStringLiteral("Bereits zu viele Dateien sind in der Liste der nicht mehr zu "
                                        "benachrichtigenden Dateien.")),
            Msg::OKOnly | Msg::Exclamation, fctTranslate(QStringLiteral("%Productname%")), Msg::OK);
        return false;
    }
    DontSayListChanged();

    {
        QMutexLocker lock(&mutex_);
        for (const QString& path : files) {
            for (const MessageEntry& e : entries_) {
                // Only the first row with that path goes. The break is also needed because
                // removeRowsLocked changes entries_ while this loop walks it.
                if (const MessageFile* file = e.file(); file && file->SourcePath() == path) {
                    removeRowsLocked({e.key});
                    break;
                }
            }
        }
    }
    Q_EMIT changed();
    return true;
}

std::optional<StartCommand> MessageStore::openTaskCommand(int row) const
{
    QString taskFile;
    {
        QMutexLocker lock(&mutex_);
        if (row < 0 || row >= entries_.size())
            return std::nullopt;
        const cBackupPath* task = entries_.at(row).task();
        if (!task)
            return std::nullopt;
        taskFile = task->TaskFileName;
    }
    // There is no command for a row without a task, for an empty name, or when the name is not an
    // existing file.
    if (taskFile.isEmpty() || !QFileInfo(taskFile).isFile())
        return std::nullopt;
    StartCommand command;
    command.program = OwnExecutable();
    command.workingFolder = QFileInfo(command.program).absolutePath();
    // The task file is one argument of its own: no shell sees it.
    command.arguments = {QStringLiteral("/edit"), taskFile};
    return command;
}

bool MessageStore::subOpenTask(int row)
{
    const std::optional<StartCommand> command = openTaskCommand(row);
    if (!command)
        return false;
    Starter starter;
    {
        QMutexLocker lock(&mutex_);
        starter = starter_;
    }
    // A starter set with setStarter is used in place of QProcess::startDetached. It is copied
    // under the lock and called outside it.
    return starter ? starter(*command) : StartDetached(*command);
}

void MessageStore::setStarter(Starter starter)
{
    QMutexLocker lock(&mutex_);
    starter_ = std::move(starter);
}

void MessageStore::close()
{
    // With doNotUnload_ set, closing only hides the window and the rows are kept.
    if (doNotUnload_) {
        visible_ = false;
        return;
    }
    unload();
}

void MessageStore::unload()
{
    {
        QMutexLocker lock(&mutex_);
        unloadLocked();
    }
    Q_EMIT discarded();
}

// Unlike removeRowsLocked, this leaves the list empty. It also restores doNotUnload_ to false and
// buttonsForBackup_ to true.
void MessageStore::unloadLocked()
{
    entries_.clear();
    visible_ = false;
    warnings_ = 0;
    doNotUnload_ = false;
    buttonsForBackup_ = true;
}
