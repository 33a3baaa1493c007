/*
 * Keeps the open backup task, a recordset reached through TaskTable() with its path in gsTaskPath,
 * in step with its .qvb file, the window and the recent-files list. LoadBackupSet offers to save
 * pending edits, reads a file through ReadTaskFile or starts an empty task, and records a stamp of
 * the file. fctSaveTask takes a save lock, compares that stamp to catch edits made elsewhere,
 * keeps the previous version under a side name and then writes the table. Task-wide options live
 * as key=value; pairs in the sOption1 column of one property row, and plugin settings use a
 * separate marker-delimited config string. The view installed with SetTaskDocumentView receives
 * title, list and menu updates, and mblnChanged is cleared by a successful load or save.
 */
#include "storage/TaskDocument.h"

#include "core/AppState.h"
#include "core/Folders.h"
#include "core/Messages.h"
#include "core/PathHelpers.h"
#include "core/QvError.h"
#include "core/Registry.h"
#include "core/RunLock.h"
#include "core/SettingsTable.h"
#include "core/ShellLink.h"
#include "core/Translate.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>

#include <sys/stat.h>
#include <unistd.h>

// Read before loading or saving to decide whether to ask the user; cleared by a successful load or
// save, and also before a reload the user has already agreed to, so that no second question is
// asked.
bool mblnChanged = false;

namespace {

// Stays null until SetTaskDocumentView is called; view() then falls back to a default instance.
TaskDocumentView* installedView = nullptr;

// Callers never check for null: without an installed view, the calls go to a static
// default-constructed TaskDocumentView.
TaskDocumentView& view()
{
    static TaskDocumentView none;
    return installedView ? *installedView : none;
}

const QString kIdBackup = QString::fromLatin1(TaskColumn::IdBackup);
const QString kOptions = QString::fromLatin1(TaskColumn::sOption1);

// One filter shared by the open and the save dialog.
QString taskFileFilter()
{
    return fctTranslate(QStringLiteral("Backup Auftrag")) + QStringLiteral(" (*.qvb)|*.qvb");
}

QString recentKey()
{
    return SettingsKeyPath(QStringLiteral("RecentFiles"));
}

// Bof and Eof are checked first so that no field is read while the cursor is on no row.
bool onPropertyRow(const cRecordset& table)
{
    return !table.Bof() && !table.Eof() && table.Fields(kIdBackup).toInt() == kPropertyRowId;
}

// Moves the cursor to the property row; true when there is one, else the
// cursor ends behind the last row.
bool movePropertyRow(cRecordset& table)
{
    // Skips the scan when the cursor already sits on the property row, as it does after an earlier
    // lookup.
    if (onPropertyRow(table))
        return true;
    for (table.MoveFirst(); !table.Eof(); table.MoveNext())
        if (table.Fields(kIdBackup).toInt() == kPropertyRowId)
            return true;
    return false;
}

// The copy of the previous task file beside it while the new one is written:
// a second name of the same file, or where the file system has none, a copy.
void keepPreviousVersion(const QString& file, const QString& backup)
{
    const QByteArray from = QFile::encodeName(file);
    const QByteArray to = QFile::encodeName(backup);
    // A hard link shares the old data without copying it. Because a save puts a new file under the
    // task's name, the link keeps the old contents. link() fails when the backup name exists,
    // which is why fctSaveTask deletes a stale backup first.
    if (::link(from.constData(), to.constData()) == 0)
        return;
    // Saved at once, since QFile::copy may overwrite errno; the message then reports why the link
    // failed.
    const int err = errno;
    // The QvError is caught in fctSaveTask, which removes the backup and shows the message.
    if (!QFile::copy(file, backup))
        throw QvError(QvErr::PathFileAccess,
                      fctTranslate(QStringLiteral("Die Sicherheitskopie %1 des Auftrages kann nicht angelegt werden: %2"),
                                   {backup, qt_error_string(err)}),
                      QStringLiteral("fctSaveTask"));
}

void showTitle()
{
    view().setTitle(TaskWindowTitle());
}

// The text of a desktop entry's or command's program: this executable.
QString ownExecutable()
{
    // applicationFilePath needs an application object; without one, the /proc/self/exe link is
    // followed, which exists on Linux.
    if (QCoreApplication::instance())
        return QCoreApplication::applicationFilePath();
    return QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget();
}


// What the task file on disk was when the open task was read or last saved
// from this process, so that a save notices a change made meanwhile by
// another window or process. A save replaces the file, so the inode
// changes with every save; time and size cover a file written in place.
struct TaskFileStamp {
    QString file;  // "" when unknown
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    // st_mtim from stat, compared down to the nanosecond.
    timespec modified{};
    // Every field must match. An empty stamp equals only another empty stamp.
    bool operator==(const TaskFileStamp& o) const
    {
        return file == o.file && device == o.device && inode == o.inode && size == o.size
               && modified.tv_sec == o.modified.tv_sec && modified.tv_nsec == o.modified.tv_nsec;
    }
};
// Set from the stamp taken before a read, reset to empty for a new task and refreshed after each
// save. While its file is empty, fctSaveTask skips the conflict check.
TaskFileStamp openedTaskStamp;

// Gives an empty stamp when the path is empty or stat fails, for example when the file does not
// exist.
TaskFileStamp stampOf(const QString& file)
{
    struct stat st {};
    if (file.isEmpty() || ::stat(QFile::encodeName(file).constData(), &st) != 0)
        return {};
    return {file, st.st_dev, st.st_ino, st.st_size, st.st_mtim};
}

}  // namespace

void SetTaskDocumentView(TaskDocumentView* view)
{
    installedView = view;
}

// Runs both on a freshly read table and on the empty table of a new task, so both go through the
// same column list. The text widths are 255, 1024 for the config string, and 36 for the UUID,
// which is the length of a UUID in text form.
void AppendTaskColumns(cRecordset& table)
{
    using namespace FieldType;
    table.AppendColumn(QString::fromLatin1(TaskColumn::IdBackup), Integer, 0);
    table.AppendColumn(QString::fromLatin1(TaskColumn::BackupFrom), Text, 255);
    table.AppendColumn(QString::fromLatin1(TaskColumn::BackupTo), Text, 255);
    table.AppendColumn(QString::fromLatin1(TaskColumn::IncludeSubFolders), Boolean, 0);
    table.AppendColumn(QString::fromLatin1(TaskColumn::Checked), Boolean, 0);
    table.AppendColumn(QString::fromLatin1(TaskColumn::bOption1), Boolean, 0);
    table.AppendColumn(QString::fromLatin1(TaskColumn::bOption2), Boolean, 0);
    table.AppendColumn(QString::fromLatin1(TaskColumn::sOption1), Text, 255);
    table.AppendColumn(QString::fromLatin1(TaskColumn::sOption2), Text, 255);
    table.AppendColumn(QString::fromLatin1(TaskColumn::iOption1), Integer, 0);
    table.AppendColumn(QString::fromLatin1(TaskColumn::iOption2), Integer, 0);
    table.AppendColumn(QString::fromLatin1(TaskColumn::bPreservePath), Boolean, 0, true);
    table.AppendColumn(QString::fromLatin1(TaskColumn::bEncrypted), Boolean, 0);
    table.AppendColumn(QString::fromLatin1(TaskColumn::iZipFormat), Byte, 0);
    table.AppendColumn(QString::fromLatin1(TaskColumn::sConfigString), Text, 1024);
    table.AppendColumn(QString::fromLatin1(TaskColumn::sPluginUUID), Text, 36);
}

// An unsaved task has no path, so a fixed label stands in its place after the product name.
QString TaskWindowTitle()
{
    const QString product = fctTranslate(QStringLiteral("%Productname%"));
    if (gsTaskPath.isEmpty())
        return product + QStringLiteral(" - ") + fctTranslate(QStringLiteral("(Ungespeicherter Auftrag)"));
    return product + QStringLiteral(" - ") + fctTaskTitle(gsTaskPath);
}

// Returns true only when a new task was started or a file was read. It returns false on cancel, on
// a failed read (which leaves an empty new task) and on a caught QvError. An empty path with
// newTask false opens a dialog; its start folder is initialFolder, else the last save folder, else
// TaskFolder, which is created if needed.
bool LoadBackupSet(const QString& path, bool newTask, bool ignoreMissing, const QString& initialFolder)
{
    try {
        if (mblnChanged) {
            // The default answer is No. Yes saves to the current path, and an empty path there
            // brings up the save dialog.
            const int answer = fctShowMessage(
                fctTranslate(QStringLiteral("Möchten Sie die Änderungen am aktuellen Auftrag speichern?")),
                Msg::YesNoCancel | Msg::Question, {}, {}, {}, Msg::No);
            if (answer == Msg::Cancel)
                return false;
            if (answer == Msg::Yes)
                fctSaveTask(gsTaskPath);
        }

        bool opened = false;
        if (newTask) {
            TaskTable() = cRecordset();
            gsTaskPath.clear();
        } else {
            // Restored when the dialog is cancelled, so that the open task keeps its own path.
            const QString oldPath = gsTaskPath;
            gsTaskPath = path;
            if (path.isEmpty()) {
                QString folder = initialFolder;
                if (folder.isEmpty()) {
                    folder = SettingText(QStringLiteral("last"), QStringLiteral("savepath"));
                    if (!QFileInfo(folder).isDir()) {
                        folder = TaskFolder();
                        QDir().mkpath(folder);
                    }
                }
                Interaction::FileRequest request;
                request.title = fctTranslate(QStringLiteral("Auftrag öffnen"));
                request.filter = taskFileFilter();
                request.defaultExtension = QStringLiteral("qvb");
                request.initialFolder = folder;
                const QString chosen = CurrentInteraction().chooseFile(request);
                if (chosen.isEmpty()) {
                    gsTaskPath = oldPath;
                    return false;
                }
                gsTaskPath = chosen;
            }
            if (gsTaskPath.isEmpty())
                return false;

            // Taken before reading: a change in between counts as a change.
            const TaskFileStamp before = stampOf(FollowedLinkPath(gsTaskPath));
            // Reading into a local table means TaskTable() is replaced only after a successful
            // read.
            cRecordset read;
            if (!ReadTaskFile(gsTaskPath, read, ignoreMissing)) {
                mblnChanged = false;  // the user has answered already
                // Falls back to an empty new task. Because mblnChanged was just cleared, this call
                // asks nothing.
                LoadBackupSet({}, true, false, {});
                return false;
            }
            TaskTable() = std::move(read);
            openedTaskStamp = before;
            opened = true;
        }
        // A new task has no file, so the cleared stamp turns off the conflict check on its first
        // save.
        if (newTask)
            openedTaskStamp = {};

        AppendTaskColumns(TaskTable());
        view().refreshTaskList();
        showTitle();
        // The incremental setting is on only when the IKR property is exactly "1"; a missing
        // property counts as "0".
        view().setIncremental(fctGetTaskProperty(QStringLiteral("IKR"), QStringLiteral("0")) == QLatin1String("1"));
        mblnChanged = false;
        // An empty path is ignored there, so a new task adds no entry.
        subAddToRecentFileList(gsTaskPath);
        return newTask || opened;
    } catch (const QvError& e) {
        fctShowMessage(QStringLiteral("LoadBackupSet: ") + e.description(), Msg::OKOnly | Msg::Critical);
        return false;
    }
}

TaskSnapshot OpenTaskSnapshot()
{
    return {TaskTable().Copy(), gsTaskPath};
}

// A missing file is reported unless ignoreMissing is set in an interactive run; unattended runs
// always report it. Only a NotCompatible error goes on to fctImportOldTable, which returns false
// in the code shown. Other errors are shown with their number.
bool ReadTaskFile(const QString& path, cRecordset& table, bool ignoreMissing)
{
    if (!QFileInfo(path).isFile()) {
        if (!ignoreMissing || gblnUnattended)
            fctShowMessage(fctTranslate(QStringLiteral("Der Auftrag %1 kann nicht gefunden werden."), {path})
                               + QStringLiteral("\n")
                               + fctTranslate(QStringLiteral("Überprüfen Sie, ob die Datei existiert, und das "
                                                             "Laufwerk korrekt angeschlossen ist.")),
                           Msg::OKOnly | Msg::Critical, {}, {}, {}, Msg::Yes);
        return false;
    }
    try {
        table.OpenFile(path, QString::fromLatin1(kTableFileId), kTaskFileVersion);
    } catch (const QvError& e) {
        if (e.number() != QvErr::NotCompatible) {
            fctShowMessage(fctTranslate(QStringLiteral("Fehler beim Öffnen des Auftrages: ")) + path
                               + QStringLiteral(" (") + e.description() + QStringLiteral("; ")
                               + QString::number(e.number()) + QStringLiteral(")"),
                           Msg::OKOnly | Msg::Critical);
            return false;
        }
        if (!fctImportOldTable(path, 2))
            return false;
    }
    AppendTaskColumns(table);
    return true;
}

// An empty path opens the save dialog, and the chosen folder is stored as last/savepath for the
// next dialog. gsTaskPath takes the target before the lock and the checks, so it keeps the target
// even when the save stops early.
bool fctSaveTask(const QString& path)
{
    QString target = path;
    if (target.isEmpty()) {
        QDir().mkpath(TaskFolder());
        Interaction::FileRequest request;
        request.save = true;
        request.title = fctTranslate(QStringLiteral("Auftrag speichern"));
        request.filter = taskFileFilter();
        request.defaultExtension = QStringLiteral("qvb");
        request.initialFolder = SettingText(QStringLiteral("last"), QStringLiteral("savepath"));
        target = CurrentInteraction().chooseFile(request);
        if (target.isEmpty())
            return false;
        WriteText(glngSettingsRoot, SettingsKeyPath(QStringLiteral("last")), QStringLiteral("savepath"),
                  QFileInfo(target).absolutePath());
    }
    gsTaskPath = target;

    // A task opened through a link is saved into the file the link points
    // to, and its previous version is kept beside that file: the link stays.
    const QString file = FollowedLinkPath(gsTaskPath);
    // The previous version sits beside the real target under the suffix .b~k.
    const QString backup = file + QStringLiteral(".b~k");
    // Another process saving the same task at this moment would interleave
    // its steps with these ones.
    const TaskSaveLock lock(file);
    if (!lock.acquired()) {
        fctShowMessage(lock.refusal(), Msg::OKOnly | Msg::Critical);
        return false;
    }
    // Another window or process saved this task since it was read here:
    // the user decides, unless nobody can be asked (the commands without a
    // screen read the file under the lock they save with).
    if (!gblnUnattended && !openedTaskStamp.file.isEmpty() && openedTaskStamp.file == file) {
        const TaskFileStamp now = stampOf(file);
        // If the file is gone, its stamp is empty and the save goes ahead without asking.
        if (!now.file.isEmpty() && !(now == openedTaskStamp)) {
            const int answer = fctShowMessage(
                fctTranslate(QStringLiteral("Der Auftrag %1 wurde seit dem Öffnen an anderer Stelle geändert.\n\n"
                                            "Ja: die gespeicherte Fassung neu laden (Ihre Änderungen gehen verloren)\n"
                                            "Nein: die gespeicherte Fassung mit Ihren Änderungen überschreiben\n"
                                            "Abbrechen: nicht speichern"),
                             {file}),
                Msg::YesNoCancel | Msg::Exclamation, {}, {}, {}, Msg::Cancel);
            if (answer == Msg::Cancel)
                return false;
            if (answer == Msg::Yes) {
                // Without this, LoadBackupSet would offer to save the very changes being
                // discarded, which would call back into this function.
                mblnChanged = false;  // the user gave up these changes
                const QString reload = gsTaskPath;
                LoadBackupSet(reload, false, false, {});
                return false;
            }
        }
    }
    // A task file without write permission for its owner was made read-only
    // on purpose. Decided by the mode, as root may write any file.
    struct stat existing {};
    // If stat fails, as it does for a file that does not exist yet, the check is skipped.
    if (::stat(QFile::encodeName(file).constData(), &existing) == 0 && !(existing.st_mode & S_IWUSR)) {
        fctShowMessage(fctTranslate(QStringLiteral("Der Auftrag %1 ist schreibgeschützt und wurde nicht gespeichert."),
                                    {file}),
                       Msg::OKOnly | Msg::Critical);
        return false;
    }
    try {
        // A backup left by an earlier save that was killed would make link() fail, so it is
        // removed first.
        if (QFileInfo::exists(backup))
            DeleteFileForced(backup, true);
        // The previous version stays under the task's name until the new
        // file replaces it in one step, so that a reader (a run starting
        // now) and a save that is killed always leave a whole task behind.
        if (QFileInfo::exists(file))
            keepPreviousVersion(file, backup);
        TaskTable().SaveFile(file, QString::fromLatin1(kTableFileId), kTaskFileVersion);
    } catch (const QvError& e) {
        // The previous file is still in place.
        if (QFileInfo::exists(file))
            QFile::remove(backup);
        fctShowMessage(e.description(), Msg::OKOnly | Msg::Critical);
        return false;
    }
    showTitle();
    QFile::remove(backup);
    // Refreshed so that the next save from this window does not mistake its own write for a change
    // made elsewhere.
    openedTaskStamp = stampOf(file);
    mblnChanged = false;
    subAddToRecentFileList(gsTaskPath);
    return true;
}

// Returns true when the caller may go on: there were no changes, the user answered No, or the save
// succeeded. The default answer is Cancel, unlike the No default in LoadBackupSet.
bool subDoYouWantToSave()
{
    if (!mblnChanged)
        return true;
    const int answer =
        fctShowMessage(fctTranslate(QStringLiteral("Möchten Sie die Änderungen am aktuellen Auftrag speichern?")),
                       Msg::YesNoCancel | Msg::Question, {}, {}, {}, Msg::Cancel);
    if (answer == Msg::Cancel)
        return false;
    if (answer == Msg::Yes)
        return fctSaveTask(gsTaskPath);
    return true;
}

QString fctGetTaskProperty(const QString& key, const QString& defaultValue)
{
    return fctGetTaskProperty(TaskTable(), key, defaultValue);
}

// Moves the cursor of the given table, which is left on the property row or behind the last row. A
// stored empty value cannot be told apart from a missing key: both give defaultValue.
QString fctGetTaskProperty(cRecordset& table, const QString& key, const QString& defaultValue)
{
    if (!movePropertyRow(table))
        return defaultValue;
    const QString value = ExtractBetween(table.Fields(kOptions).toString(), key + QLatin1Char('='),
                                         QStringLiteral(";"), 1);
    return value.isEmpty() ? defaultValue : value;
}

void subSetTaskProperty(const QString& key, const QString& value)
{
    cRecordset& table = TaskTable();
    // Creates the property row when there is none, so the first property set adds it.
    if (!movePropertyRow(table)) {
        table.AddNew();
        table.SetField(kIdBackup, kPropertyRowId);
    }
    QString options = table.Fields(kOptions).toString();
    const QString entry = key + QLatin1Char('=') + value + QLatin1Char(';');
    // The key match ignores case. The old entry is replaced from its key through its own
    // semicolon, or up to the end of the text if it has none. Example: setting IKR to 1 in
    // "IKR=0;A=x;" gives at 0 and end 5, so 6 characters are replaced and the result is
    // "IKR=1;A=x;".
    const qsizetype at = options.indexOf(key + QLatin1Char('='), 0, Qt::CaseInsensitive);
    if (at >= 0) {
        const qsizetype end = options.indexOf(QLatin1Char(';'), at);
        options.replace(at, end < 0 ? options.size() - at : end - at + 1, entry);
    } else {
        options += entry;
    }
    table.SetField(kOptions, options);
}

void subRsAddNew()
{
    cRecordset& table = TaskTable();
    // Each row counts, the property row included, so the new id is one above the largest. Ids 1, 2
    // and 5 give 6, and an empty table gives 1.
    int largest = 0;
    for (table.MoveFirst(); !table.Eof(); table.MoveNext())
        largest = qMax(largest, table.Fields(kIdBackup).toInt());
    table.AddNew();
    table.SetField(kIdBackup, largest + 1);
    // New rows start checked.
    table.SetField(QString::fromLatin1(TaskColumn::Checked), true);
}

QStringList RecentFiles()
{
    QStringList files;
    // Reads up to ten slots and skips the empty ones. The shown list upkeep fills only the first
    // four.
    for (int i = 1; i <= 10; ++i) {
        const QString f = ReadText(glngSettingsRoot, recentKey(), QString::number(i), {});
        if (!f.isEmpty())
            files << f;
    }
    return files;
}

void subAddToRecentFileList(const QString& path)
{
    if (path.isEmpty())
        return;
    QStringList entries;
    for (int i = 1; i <= 4; ++i)
        entries << ReadText(glngSettingsRoot, recentKey(), QString::number(i), {});
    const QStringList before = entries;
    // Only the first three slots are searched, which is enough. For example, [A,B,C,D] with C
    // gives [C,A,B,D]. D is not found, so it is prepended and the last entry dropped, giving
    // [D,A,B,C], the same result a move would give. The comparison is exact, case included.
    const qsizetype at = entries.mid(0, 3).indexOf(path);
    if (at >= 0) {
        entries.removeAt(at);
        entries.prepend(path);
    } else {
        entries.prepend(path);
        entries.removeLast();
    }
    // Only what changed is written: opening the task at the top of the list
    // writes nothing.
    for (int i = 0; i < 4; ++i)
        if (entries[i] != before[i])
            WriteText(glngSettingsRoot, recentKey(), QString::number(i + 1), entries[i]);
    subBuildRecentFileMenu();
}

// Unlike view(), this does nothing when no view is installed.
void subBuildRecentFileMenu()
{
    if (installedView)
        installedView->buildRecentFileMenu(RecentFiles());
}

// place 1 means the autostart folder, 2 the desktop, 3 the programs folder, and any other value
// uses folder. The link is a "<title>.desktop" file whose working directory is the folder of
// target. On a QvError the user is told and false is returned.
bool fctCreateShortcut(const QString& folder, const QString& target, const QString& title,
                       const QString& arguments, int place)
{
    QString dir;
    switch (place) {
    case 1: dir = AutostartFolder(); break;
    case 2: dir = DesktopFolder(); break;
    case 3: dir = GetSystemFolderPath(ShellFolder::Programs); break;
    default: dir = folder; break;
    }
    try {
        cShellLink link;
        link.FileName = AddBackslash(dir) + title + QStringLiteral(".desktop");
        link.Path = target;
        link.Arguments = arguments;
        link.Description = title;
        link.WorkingDirectory = FolderOf(target);
        link.SaveLink(true);
        return true;
    } catch (const QvError& e) {
        fctShowMessage(fctTranslate(QStringLiteral("Fehler beim Erstellen der Verknüpfung:")) + QLatin1Char(' ')
                           + title + fctTranslate(QStringLiteral("Der Vorgang kann nicht gespeichert werden."))
                           + QLatin1Char(' ')
                           + fctTranslate(QStringLiteral("Möglicherweise müssen Sie Administrator-Rechte haben, um "
                                                         "geplante Sicherungen speichern zu können!"))
                           + QStringLiteral(" (") + e.description() + QLatin1Char(')'),
                       Msg::OKOnly | Msg::Critical);
        return false;
    }
}

void subCreateDesktopLink()
{
    const QString created =
        fctTranslate(QStringLiteral("Die Verknüpfung zu diesem Sicherungs-Auftrag wurde auf dem Desktop erstellt."));
    // If the task file itself already lies on the desktop, the success message is shown and no
    // link is written.
    if (!gsTaskPath.isEmpty()
        && QDir(QFileInfo(gsTaskPath).absolutePath()) == QDir(DesktopFolder())) {
        fctShowMessage(created, Msg::OKOnly | Msg::Information);
        return;
    }
    if (gsTaskPath.isEmpty()) {
        fctShowMessage(fctTranslate(QStringLiteral("Bitte speichern Sie den Auftrag erst ab!")),
                       Msg::OKOnly | Msg::Information);
        return;
    }
    // The link starts this executable with /start and the quoted task path.
    if (fctCreateShortcut({}, ownExecutable(), fctTaskTitle(gsTaskPath),
                          QStringLiteral("/start \"") + gsTaskPath + QLatin1Char('"'), 2))
        fctShowMessage(created, Msg::OKOnly | Msg::Information);
    else
        fctShowMessage(
            fctTranslate(QStringLiteral("Die Verknüpfung konnte aus unbekannten Gründen nicht erstellt werden.")),
            Msg::OKOnly | Msg::Critical);
}

// Always reports the file as not compatible and returns false. When the file is the auto-backup
// file, it is renamed to path plus ".###". An earlier file of that name is first made
// owner-writable and then removed, so the rename does not collide with it.
bool fctImportOldTable(const QString& path, int kind)
{
    Q_UNUSED(kind);
    // The library that read the old persisted-recordset format does not
    // exist here, so every such file is reported as not compatible.
    fctShowMessage(fctTranslate(QStringLiteral("Datei nicht kompatibel")) + QStringLiteral(": ") + path,
                   Msg::OKOnly | Msg::Critical);
    if (!gsAutoBackupFile.isEmpty() && QFileInfo(path) == QFileInfo(gsAutoBackupFile)) {
        const QString aside = path + QStringLiteral(".###");
        QFile aside_(aside);
        aside_.setPermissions(aside_.permissions() | QFileDevice::WriteOwner);
        QFile::remove(aside);
        QFile::rename(path, aside);
    }
    return false;
}

namespace {
// Each config entry is kEntryStart, key, kValueStart, value. A value runs up to the next
// kEntryStart or to the end of the text.
const QChar kEntryStart(1);
const QChar kValueStart(2);

QString withoutMarkers(QString text)
{
    text.remove(kEntryStart);
    text.remove(kValueStart);
    return text;
}
}  // namespace

// The key match ignores case, and a missing key gives an empty string. Example: for "\1a\2x\1b\2y"
// and key b, the marker starts at 4, the value at 7, and since no later kEntryStart follows, the
// result is "y".
QString ConfigStringValue(const QString& config, const QString& key)
{
    const QString marker = kEntryStart + key + kValueStart;
    const qsizetype at = config.indexOf(marker, 0, Qt::CaseInsensitive);
    if (at < 0)
        return {};
    const qsizetype start = at + marker.size();
    const qsizetype end = config.indexOf(kEntryStart, start);
    return config.mid(start, end < 0 ? -1 : end - start);
}

// An existing entry keeps its key as written and only its value changes; a new entry is appended
// at the end. Example: setting a to "zz" in "\1a\2x\1b\2y" replaces the one character at 3 and
// gives "\1a\2zz\1b\2y".
QString SetConfigStringValue(const QString& config, const QString& key, const QString& value)
{
    // A marker character inside a value would start a false entry.
    const QString cleanKey = withoutMarkers(key);
    const QString cleanValue = withoutMarkers(value);
    const QString marker = kEntryStart + cleanKey + kValueStart;
    QString result = config;
    const qsizetype at = result.indexOf(marker, 0, Qt::CaseInsensitive);
    if (at < 0)
        return result + marker + cleanValue;
    const qsizetype start = at + marker.size();
    const qsizetype end = result.indexOf(kEntryStart, start);
    result.replace(start, (end < 0 ? result.size() : end) - start, cleanValue);
    return result;
}
