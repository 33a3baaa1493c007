#include "remote/RemoteFiles.h"

#include "core/Encoding.h"
#include "core/Messages.h"
#include "core/PathHelpers.h"
#include "core/QvError.h"
#include "core/RunControl.h"
#include "core/Translate.h"
#include "fs/FileCopy.h"
#include "fs/VersionNames.h"
#include "remote/Ftp.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QMutex>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSet>
#include <QTime>

#include <cerrno>
#include <cmath>
#include <iterator>
#include <cstring>
#include <optional>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int kMarkerLength = 15;
constexpr int kAttempts = 3;
const QDate kDayZero(1899, 12, 30);

bool IsSeparator(QChar c)
{
    return c == QLatin1Char('/') || c == QLatin1Char('\\');
}

QString ToSlashes(QString path)
{
    return path.replace(QLatin1Char('\\'), QLatin1Char('/'));
}

QvError FileNotFound(const QString& source)
{
    return QvError(QvErr::Generic, QStringLiteral("File not found"), source);
}

// What the server holds under the name may be a part of the file: the
// cache forgets its time, so the next run sends it again.
void ForgetTime(const QString& dest)
{
    try {
        CurrentFileTree().SetFileDateTime(dest, QDateTime());
    } catch (...) {
    }
}

// A log-in that the user (or the defaults of a run) declined: not retried.
class LoginDeclined : public QvError {
public:
    LoginDeclined() : QvError(QvErr::UserCancelled, QStringLiteral("User cancelled"), QStringLiteral("AllowSureLogin"))
    {
    }
};

void Login()
{
    bool cancel = false;
    long error = 0;
    Ftp::instance().AllowSureLogin(cancel, error);
    if (cancel)
        throw LoginDeclined();
}

// The remote steps of an operation: from the log-in on, three attempts in
// all; then the last error is raised again.
template <typename F>
auto RemoteSteps(F&& steps)
{
    for (int attempt = 1;; ++attempt) {
        try {
            Login();
            return steps();
        } catch (const LoginDeclined&) {
            throw;
        } catch (const QvError&) {
            if (attempt >= kAttempts)
                throw;
        }
    }
}

// The connection broke, was refused or timed out (see FtpComponent).
bool IsLostConnection(long number)
{
    return IsConnectionLost(number);
}

constexpr long kNotLoggedIn = QvErr::FtpNotLoggedIn;
constexpr long kBusy = QvErr::FtpBusy;

// The connection's own rules for an upload that failed: an operation that
// still runs (12011) is waited for; "not logged in" (503) is tried again
// after a second, the second time after a new log-in; a third 503 counts
// as failed. True when the upload is to be tried again.
bool RetryByConnectionRules(long number, int& notLoggedIn)
{
    FtpComponent& c = Ftp::instance().component();
    auto waitIdle = [&c] {
        for (int i = 0; i < 6000 && c.busy(); ++i)
            ::usleep(10000);
    };
    if (number == kBusy) {
        waitIdle();
        return true;
    }
    if (number == kNotLoggedIn && notLoggedIn < 2) {
        ++notLoggedIn;
        ::usleep(1000000);
        waitIdle();
        if (notLoggedIn == 2) {
            try {
                c.logout();
                bool cancel = false;
                long error = 0;
                Ftp::instance().AllowSureLogin(cancel, error);
            } catch (const QvError&) {
                // The next attempt reports what still fails.
            }
        }
        return true;
    }
    return false;
}

FtpComponent& Component()
{
    return Ftp::instance().component();
}

RunControl* Run()
{
    return Ftp::instance().run();
}

// The server path of a remote path for an operation on the server. "\"
// separates remote folders, yet a local name may hold it: a source named
// "..\..\x" must not lead out of the account's base directory (where the
// removal of deleted files would delete what is not ours). Refused.
QString ServerPath(const QString& path)
{
    const QString server = fctFTPPath(path);
    const QString rest = ToSlashes(path).mid(kMarkerLength);
    for (const QStringView part : QStringView(rest).split(u'/'))
        if (part == u"..")
            throw QvError(QvErr::BadFileName,
                          fctTranslate(QStringLiteral("Ungültiger Name für den FTP-Server: %1"), {path}),
                          QStringLiteral("fctFTPPath"));
    return server;
}

// Server path of a remote path, a "/" at the end.
QString ServerDirectory(const QString& path)
{
    QString server = ServerPath(path);
    if (!server.endsWith(QLatin1Char('/')))
        server += QLatin1Char('/');
    return server;
}

// Entries of a server folder that may be handed on: plain names only. The
// others, apart from "." and "..", are added to refused when it is given.
QList<FtpListEntry> SafeEntries(const QList<FtpListEntry>& listing, QStringList* refused = nullptr)
{
    QList<FtpListEntry> out;
    out.reserve(listing.size());
    for (const FtpListEntry& e : listing) {
        if (IsSafeFileName(e.Name))
            out.append(e);
        else if (refused && e.Name != QLatin1String(".") && e.Name != QLatin1String(".."))
            refused->append(e.Name);
    }
    return out;
}

// Plain decimal notation with up to 15 significant digits.
QString FormatDayCount(double value)
{
    if (!std::isfinite(value) || value == 0)
        return QStringLiteral("0");
    const int exponent = int(std::floor(std::log10(std::fabs(value))));
    const int decimals = qBound(0, 14 - exponent, 330);
    QString text = QString::number(value, 'f', decimals);
    if (text.contains(QLatin1Char('.'))) {
        while (text.endsWith(QLatin1Char('0')))
            text.chop(1);
        if (text.endsWith(QLatin1Char('.')))
            text.chop(1);
    }
    return text;
}

bool ParseDayCount(const QString& text, double& value)
{
    static const QRegularExpression number(QStringLiteral("^-?(\\d+(\\.\\d*)?|\\.\\d+)$"));
    if (!number.match(text).hasMatch())
        return false;
    bool ok = false;
    value = text.toDouble(&ok);
    return ok && std::isfinite(value);
}

// --------------------------------------------------------------- remote

FileSystemCapabilities RemoteCapabilities()
{
    FileSystemCapabilities c;
    c.directoryCache = true;
    // A complete upload is renamed over the copy, but a server may refuse
    // that; the copy is then deleted first or written over.
    c.atomicRename = false;
    c.resumableTransfers = Ftp::instance().canResume();
    c.textNames = true;
    return c;
}

class RemoteFileSystem : public FileSystem {
public:
    FileSystemCapabilities capabilities(const QString&) override { return RemoteCapabilities(); }

    std::unique_ptr<Destination> openDestination(const QByteArray& root, RunControl& run) override;

    void subCopyFile(const QString& source, const QString& destination, bool copyOpenFiles) override
    {
        int notLoggedIn = 0;
        for (;;) {
            try {
                upload(source, destination, copyOpenFiles);
                return;
            } catch (const QvError& e) {
                RunControl* run = Run();
                if ((run && run->cancelRequested) || !RetryByConnectionRules(e.number(), notLoggedIn))
                    throw;
            }
        }
    }

    // One upload: three attempts from the log-in on.
    void upload(const QString& source, const QString& destination, bool copyOpenFiles)
    {
        Ftp& ftp = Ftp::instance();
        const QString remoteName = ServerPath(destination);
        std::optional<QvError> lost;
        for (int attempt = 1;; ++attempt) {
            QString temp;
            try {
                Login();
                FtpComponent& c = Component();
                c.resetBeforeTransfer = 0;
                c.setCurrentDirectory(QStringLiteral("/"));
                QString upload = source;
                if (copyOpenFiles && fctIsFileInUse(source)) {
                    temp = TempFileName(QStringLiteral("qvb"));
                    fctCopyFile(source, temp, true);
                    upload = temp;
                }
                ftp.UploadFile(remoteName, upload);
                if (!temp.isEmpty())
                    QFile::remove(temp);
                return;
            } catch (const QvError& e) {
                if (!temp.isEmpty())
                    QFile::remove(temp);
                RunControl* run = Run();
                // A discarded transfer was removed by the upload itself:
                // only what it had written so far, never the copy before it.
                if (run && run->cancelRequested)
                    throw QvError(QvErr::UserCancelled, QStringLiteral("User cancelled"),
                                  QStringLiteral("subCopyFile"));
                const bool declined = dynamic_cast<const LoginDeclined*>(&e) != nullptr;
                // A log-in that fails once the connection broke is no reason
                // of its own: the broken connection is what the user hears of.
                if (lost && (declined || (attempt >= kAttempts && (IsLostConnection(e.number())
                                                                   || e.number() == kNotLoggedIn))))
                    throw QvError(*lost);
                if (declined)
                    throw QvError(QvErr::UserCancelled, QStringLiteral("User cancelled"),
                                  QStringLiteral("subCopyFile"));
                if (!lost && IsLostConnection(e.number()))
                    lost = e;
                if (attempt >= kAttempts)
                    throw;
            }
        }
    }

    qint64 fctFileLen(const QString& path) override
    {
        const QString server = ServerPath(path);
        const int slash = server.lastIndexOf(QLatin1Char('/'));
        const QString parent = server.left(slash + 1);
        const QString name = server.mid(slash + 1);
        if (name.isEmpty())
            throw FileNotFound(QStringLiteral("fctFileLen"));
        FtpComponent& c = Component();
        // The listing is a remote step of its own: a connection lost while
        // listing must not make an existing file count as missing.
        const QList<FtpListEntry> listing = RemoteSteps([&] {
            c.setCurrentDirectory(parent);
            try {
                return c.list(QString(name).replace(QLatin1Char(' '), QLatin1Char('?')));
            } catch (const QvError&) {
                return c.list();
            }
        });
        if (listing.isEmpty())
            throw FileNotFound(QStringLiteral("fctFileLen"));
        for (const FtpListEntry& e : listing) {
            const QString entryName = e.Name.mid(e.Name.lastIndexOf(QLatin1Char('/')) + 1);
            if (entryName == name)
                return e.size;
        }
        throw FileNotFound(QStringLiteral("fctFileLen"));
    }

    QDateTime fctFileDateTime(const QString& path) override { return CurrentFileTree().GetFileDateTime(path); }

    void subSetFileDateTime(const QString& path, const QDateTime& date) override
    {
        CurrentFileTree().SetFileDateTime(path, date);
    }

    void subMkDir(const QString& path) override
    {
        const QString rest = ToSlashes(path).mid(kMarkerLength);
        FtpComponent& c = Component();
        if (rest.isEmpty() || rest == QLatin1String("/")) {
            // The base directory itself: every missing level of it.
            const QStringList levels = Ftp::instance().baseDirectory().split(QRegularExpression(QStringLiteral("[/\\\\]")),
                                                                             Qt::SkipEmptyParts);
            RemoteSteps([&] {
                c.setCurrentDirectory(QStringLiteral("/"));
                for (const QString& level : levels) {
                    try {
                        c.setCurrentDirectory(level);
                    } catch (const QvError&) {
                        c.makeDirectory(level);
                        c.setCurrentDirectory(level);
                    }
                }
                c.setCurrentDirectory(QStringLiteral("/"));
            });
            return;
        }
        QString server = ServerPath(path);
        QString parent, name;
        if (server.endsWith(QLatin1Char('/')))
            server.chop(1);
        const int slash = server.lastIndexOf(QLatin1Char('/'));
        parent = server.left(slash);
        name = server.mid(slash + 1);
        RemoteSteps([&] {
            c.setCurrentDirectory(QStringLiteral("/"));
            if (!parent.isEmpty())
                c.setCurrentDirectory(parent);
            c.makeDirectory(name);
        });
    }

    bool fctDirExists(const QString& path) override
    {
        bool exists = false;
        try {
            subChDir(path);
            exists = true;
        } catch (const QvError&) {
        }
        try {
            Component().setCurrentDirectory(QStringLiteral("/"));
        } catch (const QvError&) {
        }
        return exists;
    }

    void subChDir(const QString& path) override
    {
        const QString server = ServerPath(path);
        FtpComponent& c = Component();
        RemoteSteps([&] {
            c.setCurrentDirectory(QStringLiteral("/"));
            if (server != QLatin1String("/"))
                c.setCurrentDirectory(server);
        });
    }

    void subRmDir(const QString& path) override
    {
        QString server = ServerPath(path);
        if (server.size() > 1 && server.endsWith(QLatin1Char('/')))
            server.chop(1);
        RemoteSteps([&] { Component().removeDirectory(server); });
    }

    void subKill(const QString& path) override
    {
        const QString server = ServerPath(path);
        RemoteSteps([&] { Component().deleteFile(server); });
    }

    void subRename(const QString& oldPath, const QString& newPath) override
    {
        const QString from = IsRemotePath(oldPath) ? ServerPath(oldPath) : oldPath;
        const QString to = ServerPath(newPath);
        RemoteSteps([&] { Component().rename(from, to); });
    }

    QList<DirEntry> ListDirectory(const QString& path, bool& cancel) override
    {
        return ListDirectory(path, cancel, nullptr);
    }

    // As above; the names left out as unsafe are added to refused.
    QList<DirEntry> ListDirectory(const QString& path, bool& cancel, QStringList* refused)
    {
        cancel = false;
        QList<FtpListEntry> listing;
        try {
            listing = List(path, refused);
        } catch (const LoginDeclined&) {
            cancel = true;
            return {};
        }
        QList<DirEntry> out;
        QString folder = path;
        if (!folder.isEmpty() && !IsSeparator(folder.back()))
            folder += QLatin1Char('/');
        const QDateTime dayAgo = QDateTime::currentDateTimeUtc().addDays(-1);
        for (const FtpListEntry& e : listing) {
            if (e.Name == QLatin1String(kDirCacheName))
                continue;
            if (e.Type != QLatin1String("d") && IsUploadTempName(e.Name)
                && !CurrentFileTree().IsRecorded(folder + e.Name)) {
                // An upload that never completed. A fresh one may still be
                // under way in another run; an old one is only in the way.
                if (e.modified.isValid() && e.modified < dayAgo) {
                    try {
                        Component().deleteFile(ServerPath(folder + e.Name));
                    } catch (const QvError&) {
                        // It stays out of the listings; the next listing tries again.
                    }
                }
                continue;
            }
            out.append({e.Name, e.Type == QLatin1String("d")});
        }
        return out;
    }

    QList<DirEntry> ListAllEntries(const QString& path, bool& cancel) override
    {
        cancel = false;
        QList<DirEntry> out;
        try {
            for (const FtpListEntry& entry : List(path))
                out.append({entry.Name, entry.Type == QLatin1String("d")});
        } catch (const LoginDeclined&) {
            cancel = true;
            return {};
        }
        return out;
    }

    QByteArray nativePath(const QByteArray&) override { return {}; }

    bool exists(const QByteArray& path) override { return IsExistsFile(QFile::decodeName(path)); }

    QByteArray fetch(const QByteArray& path, const std::function<QString()>& localFile) override
    {
        const QString file = localFile();
        Ftp::instance().DownloadFile(fctFTPPath(QFile::decodeName(path)), file);
        return QFile::encodeName(file);
    }

    QDateTime recordedSourceTime(const QByteArray& path) override
    {
        const double days = CurrentFileTree().GetFileDayCount(QFile::decodeName(path));
        return days > 0 ? DayCountToDate(days) : QDateTime();
    }

    // The cache records the source's time once the upload is complete.
    void storeFile(const QByteArray& from, const QByteArray& path, const struct stat& source, bool allowSnapshotCopy,
                   CopyControl&) override
    {
        const QString dest = QFile::decodeName(path);
        try {
            subCopyFile(QFile::decodeName(from), dest, allowSnapshotCopy);
        } catch (...) {
            ForgetTime(dest);
            throw;
        }
        // To the millisecond, which the cache keeps: a source rewritten
        // within the same second differs there.
        CurrentFileTree().SetFileDateTime(dest,
                                          QDateTime::fromMSecsSinceEpoch(qint64(source.st_mtim.tv_sec) * 1000
                                                                         + source.st_mtim.tv_nsec / 1000000),
                                          qint64(source.st_size));
    }

    // The previous copy is renamed on the server to its versioned name,
    // stamped with the time the cache knows for it, before the new one goes
    // up; afterFailedWrite renames it back.
    Version makeVersion(const QByteArray& path, const struct stat* source, const ContentSize&) override
    {
        const QString dest = QFile::decodeName(path);
        cFTPFileTree& tree = CurrentFileTree();
        const QDateTime previousTime = tree.GetFileDateTime(dest);
        const bool known = previousTime.isValid() && DateToDayCount(previousTime) > 0;
        const bool unchanged = known && source && previousTime.toSecsSinceEpoch() == qint64(source->st_mtim.tv_sec);
        if (unchanged || !IsExistsFile(dest))
            return {};
        const QDateTime stamp = known ? previousTime : QDateTime::currentDateTime();
        VersionNames names(path, stamp);
        while (IsExistsFile(QFile::decodeName(names.name())))
            names.next();
        const QString name = QFile::decodeName(names.name());
        try {
            subRename(dest, name);
        } catch (const QvError&) {
            throw QvError(QvErr::Generic, fctTranslate(QStringLiteral("Fehler bei der Versionierung von ")) + dest,
                          QStringLiteral("BackItUp"));
        }
        tree.SetFileDateTime(name, stamp);
        return {names.name(), previousTime};
    }

    void afterFailedWrite(const QByteArray& path, const Version& version) override
    {
        const QString dest = QFile::decodeName(path);
        if (!version.name.isEmpty()) {
            try {
                subRename(QFile::decodeName(version.name), dest);
                CurrentFileTree().SetFileDateTime(dest,
                                                  version.previousTime.isValid() ? version.previousTime : QDateTime());
                return;
            } catch (const QvError&) {
                // The previous copy stays under its versioned name.
            }
        }
        ForgetTime(dest);
    }

    // An upload is on the server once it is complete.
    bool sync(const QString&) override { return true; }

    // The folder's entries without "." and ".." and without unsafe names;
    // three attempts. LoginDeclined when the log-in was declined.
    static QList<FtpListEntry> List(const QString& path, QStringList* refused = nullptr)
    {
        const QString server = ServerDirectory(path);
        FtpComponent& c = Component();
        return RemoteSteps([&] {
            c.setCurrentDirectory(QStringLiteral("/"));
            if (server != QLatin1String("/"))
                c.setCurrentDirectory(server);
            if (refused)
                refused->clear();  // a retry lists again
            return SafeEntries(c.list(), refused);
        });
    }
};

RemoteFileSystem gRemote;
[[maybe_unused]] const bool gInstalled = (SetRemoteFileSystem(&gRemote), true);

// An element's destination on the FTP account. The walk's folders are
// server folders; their directory caches say which copies are up to date.
class RemoteDestination : public Destination {
public:
    RemoteDestination(const QByteArray& root, RunControl& run) : Destination(root, run) {}

    FileSystemCapabilities capabilities() const override { return RemoteCapabilities(); }

    // A declined or failed log-in ends the element; the log-in said why.
    bool connect(int, long& error) override
    {
        run().status(fctTranslate(QStringLiteral("Verbindung herstellen...")));
        bool cancel = false;
        error = 0;
        Ftp::instance().AllowSureLogin(cancel, error);
        if (cancel || error != 0)
            return false;
        run().status(fctTranslate(QStringLiteral("Durchsuche auf geänderte Dateien...")));
        return true;
    }

    bool makeRoot(const ValidPathOptions&) override
    {
        try {
            subMkDirTree(QFile::decodeName(root()));
        } catch (const QvError& e) {
            fctShowMessage(e.description(), Msg::OKOnly | Msg::Critical, {}, run().backupItem);  // counts as the error
            return false;
        }
        return true;
    }

    bool isRoot(const struct stat&) const override { return false; }
    bool isFolder(const QByteArray&, const struct stat&) override { return false; }

    void checkName(const QByteArray& name, const QByteArray& source) override
    {
        // The folder's directory cache has this name on the server: the
        // copy would be overwritten by it.
        if (QFile::decodeName(name).compare(QLatin1String(kDirCacheName), Qt::CaseInsensitive) == 0)
            throw QvError(QvErr::BadFileName, fctTranslate(QStringLiteral("Ungültiger Name für den FTP-Server: %1"),
                                                           {QFile::decodeName(source)}));
    }

    bool unchanged(DestinationFolder& folder, const QByteArray& name, const struct stat& source,
                   const ContentSize&) override
    {
        return fctFTPFileIstGleich(source, QFile::decodeName(folder.path() + name));
    }

    void ensureFolder(DestinationFolder& folder, const ValidPathOptions&) override
    {
        try {
            subMkDirTree(QFile::decodeName(folder.path()));
        } catch (const QvError& e) {
            // The server's refusal is said here, and the message counts as
            // the error.
            if (!run().cancelRequested)
                fctShowMessage(e.description(), Msg::OKOnly | Msg::Critical, {}, run().backupItem);
            throw;
        }
    }

    void copyFile(DestinationFolder& folder, const QByteArray& source, const QByteArray& name, const struct stat& st,
                  bool allowSnapshotCopy, CopyControl& control) override
    {
        gRemote.storeFile(source, folder.path() + name, st, allowSnapshotCopy, control);
    }

    bool removeTree(const QByteArray& folder) override
    {
        return fctKillTree(QFile::decodeName(folder), true, &run().cancelRequested);
    }

    void carryFolderAttributes(DestinationFolder&, const QByteArray&) override {}

    // The folder's directory cache goes back to the server as it is left.
    void finishFolder(DestinationFolder& folder) override
    {
        CurrentFileTree().UploadPath(QFile::decodeName(folder.path()));
    }

    // Every folder is tried on its own.
    bool goesOnAfterFailedFolder(const QByteArray&) override { return true; }

    bool list(DestinationFolder& folder, QList<DestinationEntry>& entries) override
    {
        bool cancel = false;
        QList<DirEntry> listing;
        QStringList refused;
        try {
            listing = gRemote.ListDirectory(QFile::decodeName(folder.path()), cancel, &refused);
        } catch (const QvError& e) {
            // A folder the server does not have holds nothing to remove.
            if (e.number() == QvErr::Generic || e.description().startsWith(QLatin1String("550")))
                return false;
            throw;
        }
        if (cancel)
            return false;
        for (const DirEntry& entry : listing)
            entries.append({QFile::encodeName(entry.name), entry.isDirectory});
        for (const QString& name : refused)
            entries.append({QFile::encodeName(name), false, true});
        return true;
    }

    // A removed copy is forgotten by the cache, so that the file is
    // uploaded again should it come back.
    bool remove(DestinationFolder& folder, const DestinationEntry& entry) override
    {
        const QString path = QFile::decodeName(folder.path() + entry.name);
        if (entry.isDirectory)
            return fctKillTree(path + QLatin1Char('/'), true, &run().cancelRequested);
        subKill(path);
        CurrentFileTree().SetFileDateTime(path, QDateTime());
        return true;
    }

    // A cancelled walk left folders before their end: their directory
    // caches still go back to the server, so that what was sent (and what
    // was not) is known to the next run.
    void close() override
    {
        if (run().cancelRequested && run().runKind == RunKind::Backup)
            CurrentFileTree().UploadChanged();
    }
};

std::unique_ptr<Destination> RemoteFileSystem::openDestination(const QByteArray& root, RunControl& run)
{
    return std::make_unique<RemoteDestination>(root, run);
}

}  // namespace

// ------------------------------------------------------------ path rules

QString fctFTPPath(const QString& path)
{
    const QString rest = ToSlashes(path).mid(kMarkerLength);
    // The server path has "/" throughout, also where the base was typed with "\".
    const QString base = ToSlashes(Ftp::instance().baseDirectory());
    if (base.isEmpty())
        return rest.startsWith(QLatin1Char('/')) ? rest : QStringLiteral("/") + rest;
    if (rest.startsWith(QLatin1Char('/')))
        return QStringLiteral("/") + base + rest;
    return QStringLiteral("/") + base + QStringLiteral("/") + rest;
}

bool IsSafeFileName(const QString& name)
{
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String(".."))
        return false;
    for (QChar c : name)
        if (IsSeparator(c) || c.category() == QChar::Other_Control)
            return false;
    return true;
}

QString UploadTempName(const QString& finalPath)
{
    static const char kAlphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    QString name = QLatin1String(kUploadTempPrefix);
    for (int i = 0; i < 10; ++i)
        name += QLatin1Char(kAlphabet[QRandomGenerator::global()->bounded(36)]);
    name += QStringLiteral(".part");
    return finalPath.left(finalPath.lastIndexOf(QLatin1Char('/')) + 1) + name;
}

bool IsUploadTempName(const QString& name)
{
    static const QRegularExpression shape(QStringLiteral("^~qvb-upload~[a-z0-9]{10}\\.part$"));
    return shape.match(name).hasMatch();
}

double DateToDayCount(const QDateTime& date)
{
    if (!date.isValid())
        return 0;
    const QDateTime local = date.toLocalTime();
    const qint64 days = kDayZero.daysTo(local.date());
    const double fraction = local.time().msecsSinceStartOfDay() / 86400000.0;
    // Before day 0 the fraction still counts forward from midnight.
    return days >= 0 ? double(days) + fraction : double(days) - fraction;
}

namespace {
// A day count as whole days from day 0 and milliseconds into that day.
void splitDayCount(double days, qint64* whole, qint64* ms)
{
    if (!std::isfinite(days) || std::fabs(days) > 3e6)
        days = 0;
    *whole = qint64(std::trunc(days));
    *ms = qRound64(std::fabs(days - double(*whole)) * 86400000.0);
    if (*ms >= 86400000) {
        *ms -= 86400000;
        *whole += days >= 0 ? 1 : -1;
    }
}
}  // namespace

QDateTime DayCountToDate(double days)
{
    qint64 whole = 0, ms = 0;
    splitDayCount(days, &whole, &ms);
    return QDateTime(kDayZero.addDays(whole), QTime::fromMSecsSinceStartOfDay(int(ms)));
}

bool DayCountIsSameSecond(double days, time_t t)
{
    if (!(days > 0))
        return false;
    qint64 whole = 0, ms = 0;
    splitDayCount(days, &whole, &ms);
    // localtime_r reads the time zone once; QDateTime's local conversions
    // look at /etc/localtime again on every call.
    struct tm local {};
    if (!localtime_r(&t, &local))
        return false;
    return kDayZero.addDays(whole) == QDate(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday)
           && ms / 1000 == local.tm_hour * 3600 + local.tm_min * 60 + local.tm_sec;
}

bool DayCountIsSameTime(double days, const struct timespec& t)
{
    if (!DayCountIsSameSecond(days, t.tv_sec))
        return false;
    qint64 whole = 0, ms = 0;
    splitDayCount(days, &whole, &ms);
    // A time recorded without milliseconds (by an older run, or of a source
    // whose time has none) is compared to the second.
    return ms % 1000 == 0 || ms % 1000 == t.tv_nsec / 1000000;
}

void subKillPartialUpload(const QString& path)
{
    if (!IsRemotePath(path))
        return;
    try {
        bool cancel = false;
        long error = 0;
        Ftp::instance().AllowSureLogin(cancel, error);
        Component().deleteFile(ServerPath(path));
    } catch (const QvError&) {
        // Nothing was left, or nothing can be done about it now.
    }
}

// --------------------------------------------------------- directory cache

QString cFTPFileTree::fctNormalizePath(const QString& path, QString& directory, QString& fileName) const
{
    const QString server = IsRemotePath(path) ? ServerPath(path) : ToSlashes(path);
    const int slash = server.lastIndexOf(QLatin1Char('/'));
    directory = slash < 0 ? QString() : server.left(slash);
    fileName = server.mid(slash + 1);
    if (!directory.startsWith(QLatin1Char('/')))
        directory.prepend(QLatin1Char('/'));
    if (!directory.endsWith(QLatin1Char('/')))
        directory += QLatin1Char('/');
    return server;
}

cFTPPath* cFTPFileTree::entry(const QString& path, bool markChanged, QString* fileNameOut)
{
    QString directory, fileName;
    fctNormalizePath(path, directory, fileName);
    if (fileNameOut)
        *fileNameOut = fileName;
    auto it = paths_.find(directory);
    if (it == paths_.end()) {
        try {
            subReloadPath(directory);
        } catch (const QvError&) {
            // An unreadable cache file: the directory counts as unknown.
        }
        it = paths_.find(directory);
        if (it == paths_.end()) {
            auto fresh = std::make_shared<cFTPPath>();
            fresh->PathName = directory;
            fresh->bChanged = true;
            it = paths_.insert(directory, fresh);
        }
    }
    cFTPPath* p = it.value().get();
    if (!fileName.isEmpty() && !p->FileListing.contains(fileName)) {
        p->FileListing.insert(fileName, 0);
        p->order.append(fileName);
    }
    if (markChanged)
        p->bChanged = true;
    return p;
}

QDateTime cFTPFileTree::GetFileDateTime(const QString& path)
{
    return DayCountToDate(GetFileDayCount(path));
}

bool cFTPFileTree::IsRecorded(const QString& path)
{
    QString directory, fileName;
    fctNormalizePath(path, directory, fileName);
    const cFTPPath* p = entry(directory, false, nullptr);
    return p->FileListing.value(fileName, 0) != 0;
}

double cFTPFileTree::GetFileDayCount(const QString& path)
{
    QString fileName;
    cFTPPath* p = entry(path, false, &fileName);
    return p->FileListing.value(fileName, 0);
}

void cFTPFileTree::SetFileDateTime(const QString& path, const QDateTime& date, qint64 sourceSize)
{
    QString fileName;
    cFTPPath* p = entry(path, true, &fileName);
    if (fileName.isEmpty())
        return;
    p->FileListing.insert(fileName, DateToDayCount(date));
    if (sourceSize >= 0)
        p->sizes.insert(fileName, sourceSize);
    else
        p->sizes.remove(fileName);
}

qint64 cFTPFileTree::GetFileSourceSize(const QString& path)
{
    QString fileName;
    cFTPPath* p = entry(path, false, &fileName);
    return p->sizes.value(fileName, -1);
}

void cFTPFileTree::UploadChanged()
{
    const QList<QString> directories = paths_.keys();
    for (const QString& directory : directories) {
        const auto it = paths_.constFind(directory);
        if (it == paths_.constEnd() || !it.value()->bChanged)
            continue;
        try {
            UploadPath(directory);  // a server path is taken as it is
        } catch (...) {
            // The next run finds these files unknown and uploads them again.
        }
    }
}

void cFTPFileTree::UploadPath(const QString& directoryPath)
{
    QString directory, fileName;
    try {
        fctNormalizePath(AddBackslash(directoryPath), directory, fileName);
    } catch (const QvError&) {
        return;  // no folder of the account: nothing was collected for it
    }
    const auto it = paths_.constFind(directory);
    if (it == paths_.constEnd() || !it.value()->bChanged)
        return;
    QString temp;
    try {
        temp = TempFileName(QStringLiteral("qvb"));
        QFile f(temp);
        const QByteArray content = WriteCacheFile(*it.value());
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(content) != content.size() || !f.flush())
            throw QvError(QvErr::Generic, f.errorString(), QStringLiteral("UploadPath"));
        f.close();
        Ftp::instance().UploadCacheFile(directory + QLatin1String(kDirCacheName), temp);
    } catch (const QvError&) {
        // The cache stays as it was on the server: the files count as
        // unknown there and go up again next time.
    }
    if (!temp.isEmpty())
        QFile::remove(temp);
}

void cFTPFileTree::subReloadPath(const QString& directory)
{
    QString dir = directory;
    if (!dir.endsWith(QLatin1Char('/')))
        dir += QLatin1Char('/');
    const QString temp = TempFileName(QStringLiteral("qvb"));
    struct Remove {
        QString path;
        ~Remove() { QFile::remove(path); }
    } removeTemp{temp};
    try {
        // A cache file cut short only makes files go up again: no size
        // query before it, one round trip less per folder.
        FtpComponent& component = Ftp::instance().component();
        struct SizeQuery {
            FtpComponent& c;
            ~SizeQuery() { c.sizeBeforeDownload = true; }
        } restoreSizeQuery{component};
        component.sizeBeforeDownload = false;
        Ftp::instance().DownloadFile(dir + QLatin1String(kDirCacheName), temp);
    } catch (const QvError&) {
        // No cache file (or none that arrived whole): the directory starts empty.
        QFile::resize(temp, 0);
    }
    QFile f(temp);
    QByteArray data;
    if (f.open(QIODevice::ReadOnly))
        data = f.readAll();
    auto p = std::make_shared<cFTPPath>();
    p->PathName = dir;
    if (!ParseCacheFile(data, *p))
        throw QvError(QvErr::CacheFileDamaged, QStringLiteral("ERROR checking file"), QStringLiteral("subReloadPath"));
    paths_.insert(dir, p);
}

bool cFTPFileTree::ParseCacheFile(const QByteArray& data, cFTPPath& into)
{
    into.order.clear();
    into.FileListing.clear();
    into.sizes.clear();
    const QString sizeMark(kSizeMark, std::size(kSizeMark));
    QSet<QString> seen;
    const QList<QByteArray> lines = data.split('\n');
    for (QByteArray line : lines) {
        if (line.endsWith('\r'))
            line.chop(1);
        if (line.isEmpty())
            continue;
        const QString text = AnsiDecode(line);
        if (!text.startsWith(QLatin1Char('"')))
            return false;
        const int close = text.indexOf(QLatin1Char('"'), 1);
        if (close < 0 || close + 1 >= text.size() || text.at(close + 1) != QLatin1Char(','))
            return false;
        const QString name = text.mid(1, close - 1);
        double value = 0;
        if (!ParseDayCount(text.mid(close + 2).trimmed(), value))
            return false;
        if (seen.contains(name))
            return false;
        seen.insert(name);
        if (name.endsWith(sizeMark)) {
            // The source size of the file named before the mark; a value
            // that is no size is left out (the time alone then decides).
            const QString file = name.chopped(sizeMark.size());
            if (value >= 0 && value < 9.0e15 && value == std::floor(value) && IsSafeFileName(file))
                into.sizes.insert(file, qint64(value));
            continue;
        }
        // A name that would lead out of its folder is no file of ours.
        if (!IsSafeFileName(name))
            continue;
        into.order.append(name);
        into.FileListing.insert(name, value);
    }
    return true;
}

QByteArray cFTPFileTree::WriteCacheFile(const cFTPPath& path)
{
    QByteArray out;
    for (const QString& name : path.order) {
        const auto it = path.FileListing.constFind(name);
        // A name with a double quote cannot be written in this format: it
        // stays unknown (and is uploaded again) rather than break the file.
        if (it == path.FileListing.constEnd() || name.contains(QLatin1Char('"')) || !IsSafeFileName(name))
            continue;
        out += '"';
        out += AnsiEncode(name);
        out += "\",";
        out += FormatDayCount(it.value()).toLatin1();
        out += "\r\n";
        const auto size = path.sizes.constFind(name);
        if (size != path.sizes.constEnd()) {
            out += '"';
            out += AnsiEncode(name + QString(kSizeMark, std::size(kSizeMark)));
            out += "\",";
            out += QByteArray::number(size.value());
            out += "\r\n";
        }
    }
    return out;
}

namespace {
QMutex gTreeMutex;
std::unique_ptr<cFTPFileTree> gTree;
}  // namespace

cFTPFileTree& CurrentFileTree()
{
    QMutexLocker lock(&gTreeMutex);
    if (!gTree)
        gTree = std::make_unique<cFTPFileTree>();
    return *gTree;
}

void ResetFileTree()
{
    QMutexLocker lock(&gTreeMutex);
    gTree.reset();
}

bool fctFTPFileIstGleich(const struct stat& source, const QString& dest)
{
    try {
        // A copy of a source of another size is changed whatever its time
        // says (a file grown with its time set back, or rewritten twice in
        // one second); a cache without sizes goes by the time alone.
        cFTPFileTree& tree = CurrentFileTree();
        if (!DayCountIsSameTime(tree.GetFileDayCount(dest), source.st_mtim))
            return false;
        const qint64 size = tree.GetFileSourceSize(dest);
        return size < 0 || size == qint64(source.st_size);
    } catch (...) {
        return false;
    }
}
