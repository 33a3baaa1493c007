#include "remote/Website.h"

#include "core/Messages.h"
#include "core/QvError.h"
#include "core/RunControl.h"
#include "core/Translate.h"
#include "remote/Ftp.h"
#include "remote/RemoteFiles.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QUuid>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>

#include <sys/stat.h>
#include <sys/types.h>

namespace {

constexpr long kErrLoginRefused = QvErr::LoginRefused;

// The element's log-in values, for connecting again after a lost connection.
struct Site {
    QString server;
    QString user;
    QString password;
    int securityMode = 0;
    QString webRoot;
    bool passive = true;
};

RunControl* Run()
{
    return Ftp::instance().run();
}

QString BackupItem()
{
    RunControl* run = Run();
    return run ? run->backupItem : QString();
}

void ShowStatus(const QString& text)
{
    if (RunControl* run = Run())
        run->status(text);
}

bool CancelRequested()
{
    RunControl* run = Run();
    return run && run->cancelRequested;
}

bool HasLineBreak(const QString& text)
{
    return text.contains(QLatin1Char('\r')) || text.contains(QLatin1Char('\n'));
}

QString PassiveModeHint()
{
    return fctTranslate(
        QStringLiteral("Hinweis: Ändern Sie mal die Checkbox der Einstellung 'Passiver FTP-Modus'. Das könnte helfen."));
}

// Logs in again with the element's values when the connection is gone.
void ConnectWhenLost(const Site& site)
{
    FtpComponent& c = Ftp::instance().component();
    const int state = c.state();
    if (state != 0 && state != 3)
        return;
    QString base = site.webRoot;
    long error = 0;
    Ftp::instance().subConnectFTP(site.server, site.user, site.password, site.securityMode, base, site.passive,
                                  error);
}

// "Zu Ende schreiben" was answered during the last transfer: the run stops
// now that the file is complete.
void StopAfterFinishedFile()
{
    RunControl* run = Run();
    if (run && run->finishThenStop) {
        run->finishThenStop = false;
        run->cancelRequested = true;
    }
}

void CountFile()
{
    if (RunControl* run = Run())
        run->fileHandled();
}

// For the life of the object, the connection's progress event (the cancel
// question, the pause, the percentage) gets the listed size as its total
// when the transfer itself knows none.
class ListedTotal {
public:
    ListedTotal(FtpComponent& c, qint64 listed) : c_(c), original_(c.progress)
    {
        c_.progress = [this, listed](int kind, qint64 done, qint64 total) {
            if (original_)
                original_(kind, done, total > 0 ? total : listed);
        };
    }
    ~ListedTotal() { c_.progress = original_; }
    ListedTotal(const ListedTotal&) = delete;
    ListedTotal& operator=(const ListedTotal&) = delete;

private:
    FtpComponent& c_;
    std::function<void(int, qint64, qint64)> original_;
};

// The size the server gives for a file now (SIZE, in binary mode); -1 when
// it gives none.
qint64 RemoteSizeNow(FtpComponent& c, const QString& remoteName)
{
    try {
        const QString reply = c.command(QStringLiteral("SIZE ") + remoteName);
        bool ok = false;
        const qint64 size = reply.section(QLatin1Char(' '), 1, 1).trimmed().toLongLong(&ok);
        return ok && reply.startsWith(QLatin1String("213")) ? size : -1;
    } catch (const QvError&) {
        return -1;
    }
}

// A download is checked against the size of the listing. Only when
// the two differ is the server asked again: a file that changed since the
// listing is whole when it has the size the server now gives; else the
// transfer ended short (or long) without the server saying so.
void CheckComplete(FtpComponent& c, const QString& remoteName, qint64 received, qint64 listed)
{
    if (received == listed)
        return;
    const qint64 now = RemoteSizeNow(c, remoteName);
    if (now >= 0 && now == received)
        return;
    throw QvError(QvErr::ConnectionAborted,
                  fctTranslate(QStringLiteral("Die Datei %1 wurde nicht vollständig übertragen (%2 von %3 Bytes)."),
                               {remoteName, QString::number(received), QString::number(now >= 0 ? now : listed)}),
                  QStringLiteral("subDownloadFolder"));
}

// One file of the listing into localFile. A file that fails is reported and
// removed, so that nothing half written is backed up as if it were whole.
void DownloadOne(const QString& remoteDirectory, const FtpListEntry& entry, const QString& localFile,
                 const Site& site)
{
    Ftp& ftp = Ftp::instance();
    FtpComponent& c = ftp.component();
    const QString& name = entry.Name;
    const QString remoteName = remoteDirectory + name;
    ShowStatus(fctTranslate(QStringLiteral("Download: ")) + remoteName);
    if (QCoreApplication::instance())
        QCoreApplication::processEvents();
    // A log-in that fails here ends the folder (its caller reports it).
    ConnectWhenLost(site);
    try {
        // Every file in binary: a site's files are taken byte for byte (a
        // text transfer could only change line ends here), and their size
        // can be checked against the listing.
        c.transferType = 1;
        // No size query before the transfer (a round trip per file): the
        // listing's size serves as the total and as the check afterwards.
        c.sizeBeforeDownload = false;
        const ListedTotal total(c, entry.size);
        // The progress event of the connection handles a cancel during the
        // transfer: it asks whether to finish the file, discard it or go on.
        ftp.mblnDeleteFile = false;
        ftp.mstrDestFile = remoteName;
        // remoteName is absolute: the transfer does not depend on the current
        // directory, so none is set (a round trip per folder saved).
        qint64 offset = 0;
        c.download(remoteName, localFile, offset);
        if (ftp.mblnDeleteFile) {
            // "Discard the file" was answered as the last bytes arrived.
            QFile::remove(localFile);
        } else {
            CheckComplete(c, remoteName, offset, entry.size);
        }
    } catch (const QvError& e) {
        QFile::remove(localFile);
        // A file the user chose to discard is no failure.
        if (!ftp.mblnDeleteFile) {
            const QString text = e.description();
            QString hint;
            if (text.startsWith(QLatin1String("500 ")))
                hint = PassiveModeHint();
            else if (text.startsWith(QLatin1String("550 ")))
                hint = fctTranslate(QStringLiteral(
                    "Hinweis: Setzen Sie auf dem FTP-Server stärkere Dateiberechtigungen auf dieser Datei."));
            QString message = remoteName + QStringLiteral(": ") + text;
            if (!hint.isEmpty())
                message += (HasLineBreak(text) ? QString() : QStringLiteral("\r\n")) + hint;
            fctShowMessage(message, Msg::OKOnly | Msg::Exclamation, {}, BackupItem());
        }
    }
    CountFile();
    c.transferType = 1;
    c.sizeBeforeDownload = true;
    ftp.mstrDestFile.clear();
    ftp.mblnDeleteFile = false;
}

void DownloadFolder(QString remoteDirectory, const QString& localDirectory, const Site& site, bool startFolder)
{
    Ftp& ftp = Ftp::instance();
    FtpComponent& c = ftp.component();
    try {
        // Into the folder. Only the start folder (the web root) falls back
        // to the top level: a subfolder that cannot be entered (a link that
        // leads out of the account, a folder without rights) would else
        // fetch the whole site again into itself, and again below that.
        // An absolute path goes there in one step.
        ConnectWhenLost(site);
        if (!remoteDirectory.startsWith(QLatin1Char('/')))
            c.setCurrentDirectory(QStringLiteral("/"));
        try {
            c.setCurrentDirectory(remoteDirectory);
        } catch (const QvError&) {
            if (!startFolder)
                throw;
            c.setCurrentDirectory(QStringLiteral("/"));
            fctShowMessage(fctTranslate(QStringLiteral("Zu Ihrer Information: Der Ordner %1 wurde nicht auf dem "
                                                       "FTP-Server gefunden. Sie können das FTP "
                                                       "Web-Stammverzeichnis weglassen oder ändern. %Productname% "
                                                       "verwendet ansonsten das Hauptverzeichnis für die Sicherung."),
                                        {remoteDirectory}),
                           Msg::OKOnly | Msg::Information, {}, BackupItem());
            remoteDirectory.clear();
        }
        // The folder's name as the listing's entries are joined to it.
        if (!remoteDirectory.endsWith(QLatin1Char('/')))
            remoteDirectory += QLatin1Char('/');
        if (!remoteDirectory.startsWith(QLatin1Char('/')))
            remoteDirectory.prepend(QLatin1Char('/'));
        // Its local counterpart.
        if (!QDir().mkpath(localDirectory))
            throw QvError(QvErr::NotCompatible,
                          fctTranslate(QStringLiteral("Verzeichnis konnte nicht erstellt werden:"))
                              + QStringLiteral("\r\n\r\n") + localDirectory,
                          QStringLiteral("subDownloadFolder"));
        // The listing is taken once, hidden files included. Its files
        // come first, then the folders.
        QList<FtpListEntry> entries = c.list();
        std::stable_sort(entries.begin(), entries.end(), [](const FtpListEntry& a, const FtpListEntry& b) {
            return (a.Type != QLatin1String("-")) < (b.Type != QLatin1String("-"));
        });
        for (const FtpListEntry& entry : entries) {
            if (CancelRequested())
                return;
            // The listing keeps only plain names; this folder's files never
            // land anywhere but directly in localDirectory.
            const bool file = entry.Type == QLatin1String("-");
            const bool folder = entry.Type == QLatin1String("d");
            if ((file || folder) && !IsSafeFileName(entry.Name)) {
                fctShowMessage(fctTranslate(QStringLiteral("Der Name %1 ist als Dateiname nicht zulässig und wurde "
                                                           "nicht heruntergeladen."),
                                            {remoteDirectory + entry.Name}),
                               Msg::OKOnly | Msg::Exclamation, {}, BackupItem());
            } else if (file) {
                DownloadOne(remoteDirectory, entry, localDirectory + QLatin1Char('/') + entry.Name, site);
            } else if (folder) {
                DownloadFolder(remoteDirectory + entry.Name, localDirectory + QLatin1Char('/') + entry.Name, site,
                               false);
            }
            // Other kinds (links the listing shows as such, devices) are
            // skipped; a "finish, then stop" answer ends the download here.
            StopAfterFinishedFile();
        }
    } catch (const QvError& e) {
        // The folder ends here; its parent goes on with its next entry. Its
        // files are missing from the backup: an error of the run.
        QString message = fctTranslate(QStringLiteral("Der Ordner %1 auf dem FTP-Server konnte nicht gelesen werden:"),
                                       {remoteDirectory})
                          + QLatin1Char(' ') + e.description() + QStringLiteral(" [") + QString::number(e.number())
                          + QStringLiteral("]");
        if (e.number() == kErrLoginRefused)
            message += (HasLineBreak(e.description()) ? QString() : QStringLiteral("\r\n")) + PassiveModeHint();
        fctShowMessage(message, Msg::OKOnly | Msg::Exclamation, {}, BackupItem());
    }
}

// A new folder below the system's temporary folder, named by an upper-case
// GUID, with a trailing "/". Made with mode 0700: a site's files often hold
// passwords (configuration files), and the temporary folder is shared.
QString MakeDownloadFolder()
{
    const QString temp = QDir::tempPath();
    QDir().mkpath(temp);
    for (int attempt = 0; attempt < 10; ++attempt) {
        const QString folder =
            temp + QLatin1Char('/') + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper() + QLatin1Char('/');
        if (::mkdir(QFile::encodeName(folder).constData(), 0700) == 0)
            return folder;
        if (errno != EEXIST)
            break;
    }
    throw QvError(QvErr::NotCompatible,
                  fctTranslate(QStringLiteral("Verzeichnis konnte nicht erstellt werden:")) + QStringLiteral("\r\n\r\n")
                      + temp + QLatin1Char('/') + QStringLiteral(" (") + QString::fromLocal8Bit(std::strerror(errno))
                      + QLatin1Char(')'),
                  QStringLiteral("fctBackupWebSite"));
}

void LogoutQuietly()
{
    try {
        Ftp::instance().component().logout();
    } catch (const QvError&) {
        // The connection is gone either way.
    }
}

}  // namespace

QString fctExtension(const QString& name)
{
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    return dot < 0 ? QString() : name.mid(dot);
}

void subDownloadFolder(QString remoteDirectory, const QString& server, const QString& user, const QString& password,
                       int securityMode, const QString& webRoot, bool passive, const QString& localDirectory)
{
    const Site site{server, user, password, securityMode, webRoot, passive};
    QString local = localDirectory;
    while (local.size() > 1 && local.endsWith(QLatin1Char('/')))
        local.chop(1);
    DownloadFolder(std::move(remoteDirectory), local, site, true);
}

bool fctBackupWebSite(const QString& server, bool passive, int securityMode, const QString& user,
                      const QString& password, QString webRoot, QString& localFolder)
{
    QString folder;
    try {
        // The local folder that receives the site.
        folder = MakeDownloadFolder();
        // The web root may come back as the server's start directory.
        long error = 0;
        Ftp::instance().subConnectFTP(server, user, password, securityMode, webRoot, passive, error);
        if (error != 0)  // the connection stayed busy
            throw QvError(error, fctTranslate(QStringLiteral("Mit dem FTP-Server kann nicht verbunden werden.")),
                          QStringLiteral("subConnectFTP"));
        if (webRoot.endsWith(QLatin1Char('/')))
            webRoot.chop(1);
        ShowStatus(fctTranslate(QStringLiteral("Ordner downloaden")));
        // The web root with all its folders.
        const QString start = webRoot.isEmpty() ? QStringLiteral("/") : QLatin1Char('/') + webRoot + QLatin1Char('/');
        subDownloadFolder(start, server, user, password, securityMode, webRoot, passive, folder);
    } catch (const QvError& e) {
        // The failure is shown, the partial download removed, and the error handed on.
        fctShowMessage(e.description() + QStringLiteral(" [") + QString::number(e.number()) + QStringLiteral("]"),
                       Msg::OKOnly | Msg::Exclamation, {}, BackupItem());
        if (!folder.isEmpty())
            fctKillTree(folder, false);
        LogoutQuietly();
        throw QvError(e.number(), e.description(), QStringLiteral("fctBackupWebSite"));
    }
    LogoutQuietly();
    // A cancelled download is not the site: nothing of it is handed on.
    if (CancelRequested()) {
        fctKillTree(folder, false);
        return false;
    }
    localFolder = folder;
    return true;
}
