/*
 * Turns a location into an address and hands it to the opener. A remote path first needs a log-in
 * through Ftp; a declined or failed log-in opens nothing. The address then carries the account's
 * user, the host with any configured port, and the path below the base folder. The opener is
 * xdg-open unless SetLocationOpener stored another in the function-local static.
 */
#include "remote/OpenLocation.h"

#include "core/SettingsTable.h"
#include "remote/Ftp.h"
#include "remote/RemoteFiles.h"

#include <QProcess>

namespace {

std::function<bool(const QString&)>& Opener()
{
    static std::function<bool(const QString&)> opener;
    return opener;
}

bool OpenWithSystem(const QString& address)
{
    // A stored opener replaces xdg-open entirely, and its result is passed back as given.
    if (Opener())
        return Opener()(address);
    // One argument, no shell: the address is never read as a command.
    return QProcess::startDetached(QStringLiteral("xdg-open"), {address});
}

}  // namespace

void SetLocationOpener(std::function<bool(const QString&)> opener)
{
    Opener() = std::move(opener);
}

QString RemoteLocationAddress(const QString& remotePath, const QString& user, const QString& hostAndPort,
                              const QString& remoteDirectory)
{
    // Either separator names a folder here, as everywhere in remote paths.
    QString path = remotePath.mid(16);
    path.replace(QLatin1Char('/'), QLatin1Char('\\'));
    path.replace(QLatin1Char(' '), QStringLiteral("%20"));
    if (!remoteDirectory.isEmpty())
        path = remoteDirectory + QLatin1Char('\\') + path;
    bool plain = true;
    for (const QChar c : path) {
        const char16_t u = c.unicode();
        // Only letters, blanks, "$" and backslashes pass. For example, "Docs\Work" becomes
        // "Docs/Work/", while "a.txt" fails on the "." and leaves only the server's top level.
        if (!((u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || u == ' ' || u == '$' || u == '\\')) {
            plain = false;
            break;
        }
    }
    if (!plain)
        path.clear();
    else {
        path.replace(QLatin1Char('\\'), QLatin1Char('/'));
        path += QLatin1Char('/');
    }
    return QStringLiteral("ftp://") + user + QLatin1Char('@') + hostAndPort + QLatin1Char('/') + path;
}

QString subOpenLocation(const QString& location, bool browser)
{
    Q_UNUSED(browser);
    QString address = location;
    if (IsRemotePath(location)) {
        bool cancel = false;
        long error = 0;
        Ftp& ftp = Ftp::instance();
        ftp.AllowSureLogin(cancel, error);
        if (cancel || error != 0)
            return {};
        // The port of the account goes with the host, or the address would
        // reach another server.
        QString host = ftp.HostName;
        const QString configured = SettingText(QStringLiteral("Settings"), QStringLiteral("IPNr")).trimmed();
        const qsizetype colon = configured.indexOf(QLatin1Char(':'));
        // "host:2121" in IPNr appends ":2121". A port that is missing, not a number or 0 leaves
        // the host bare.
        if (colon >= 0 && configured.mid(colon + 1).toInt() > 0)
            host += QLatin1Char(':') + QString::number(configured.mid(colon + 1).toInt());
        address = RemoteLocationAddress(location, ftp.UserName, host,
                                        SettingText(QStringLiteral("Settings"), QStringLiteral("REMOTEDIRECTORY")));
    }
    // The address is returned only when the opener reports success.
    return OpenWithSystem(address) ? address : QString();
}
