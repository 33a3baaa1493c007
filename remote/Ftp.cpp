#include "remote/Ftp.h"

#include "core/AppState.h"
#include "core/Messages.h"
#include "core/PathHelpers.h"
#include "core/QvError.h"
#include "core/Registry.h"
#include "core/RunControl.h"
#include "core/Scramble.h"
#include "core/SettingsTable.h"
#include "core/Translate.h"
#include "remote/RemoteFiles.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QThread>

#include <cmath>

namespace {

const QString kSettings = QStringLiteral("Settings");
// The file the server test writes and reads back (the accents test that the
// server keeps non-ASCII names).
const QString kTestFileName = QStringLiteral(u"~qvtest\u00e9\u00e4\u00f3\u00f0\u00f2~.dat");

constexpr long kErrBusy = QvErr::FtpBusy;
constexpr long kErrLoginRefused = QvErr::LoginRefused;
constexpr long kErrNotConnected = QvErr::NotConnected;
constexpr long kErrUntrustedCertificate = QvErr::UntrustedCertificate;

bool IsSeparator(QChar c)
{
    return c == QLatin1Char('/') || c == QLatin1Char('\\');
}

// One trailing, then one leading "/" or "\" removed.
QString NormaliseDirectory(QString directory)
{
    if (!directory.isEmpty() && IsSeparator(directory.back()))
        directory.chop(1);
    if (!directory.isEmpty() && IsSeparator(directory.front()))
        directory.remove(0, 1);
    return directory;
}

// The value of the leading digits ("2121x" gives 2121, "abc" 0).
int LeadingNumber(const QString& text)
{
    qint64 value = 0;
    for (QChar c : text.trimmed()) {
        if (!c.isDigit())
            break;
        value = value * 10 + c.digitValue();
        if (value > 1000000)
            break;
    }
    return int(value);
}

// Host and port of "host[:port]"; port 0 when none was given.
void SplitHost(const QString& text, QString& host, int& port)
{
    const int colon = text.indexOf(QLatin1Char(':'));
    if (colon < 0) {
        host = text;
        port = 0;
        return;
    }
    host = text.left(colon);
    port = LeadingNumber(text.mid(colon + 1));
}

bool IsConnectionError(long number)
{
    return IsConnectionLost(number) || number == kErrLoginRefused;
}

}  // namespace

struct Ftp::Impl {
    FtpComponent component;
    QString baseDirectory;
    bool baseKnown = false;  // set by the first log-in
    bool canResume = false;
    qint64 uploadOffset = 0;
    qint64 downloadOffset = 0;
    // Which offset the progress event follows: only our own transfers move
    // them (the server test in the middle of a resume must not).
    int trackedKind = 0;
    QElapsedTimer lastRefresh;
    bool labelShowsText = false;
    bool finishThenStop = false;  // "finish writing" was answered during this transfer
    RunControl* run = nullptr;
    int retryDelay = 3000;
    bool loggingIn = false;
    bool testing = false;
    // The server refused to put a complete upload in place of the copy by
    // renaming: uploads of this run write to the copy's name directly.
    bool renameRefused = false;
};

Ftp& Ftp::instance()
{
    static Ftp ftp;
    return ftp;
}

Ftp::Ftp() : d(new Impl)
{
    d->component.progress = [this](int kind, qint64 done, qint64 total) { onProgress(kind, done, total); };
}

FtpComponent& Ftp::component()
{
    return d->component;
}

QString Ftp::baseDirectory() const
{
    if (!d->baseKnown)
        return NormaliseDirectory(SettingText(kSettings, QStringLiteral("REMOTEDIRECTORY")));
    return d->baseDirectory;
}

void Ftp::setBaseDirectory(const QString& directory)
{
    d->baseDirectory = directory;
    d->baseKnown = true;
}

bool Ftp::canResume() const
{
    return d->canResume;
}

void Ftp::setRun(RunControl* run)
{
    d->run = run;
    d->renameRefused = false;
}

RunControl* Ftp::run() const
{
    return d->run;
}

void Ftp::setRetryDelay(int milliseconds)
{
    d->retryDelay = milliseconds;
}

bool Ftp::cancelRequested() const
{
    return d->run && d->run->cancelRequested;
}

void Ftp::AllowSureLogin(bool& cancel, long& error)
{
    cancel = false;
    error = 0;
    const int state = d->component.state();
    if ((state != 0 && state != 3) || d->loggingIn)
        return;
    try {
        subLoginToFTP(cancel, error);
        // A failed log-in leaves nothing to test: the test would only repeat
        // the log-in and its message.
        if (!cancel && error == 0 && !d->testing)
            subTestFTPServer(cancel);
    } catch (const QvError&) {
        // The outcome is in cancel and error.
    }
}

void Ftp::subLoginToFTP(bool& cancel, long& error)
{
    cancel = false;
    error = 0;
    FtpComponent& c = d->component;
    struct Guard {
        bool& flag;
        explicit Guard(bool& f) : flag(f) { flag = true; }
        ~Guard() { flag = false; }
    } guard(d->loggingIn);

    bool firstAttempt = true;
    bool certificateAsked = false;
    for (;;) {
        // The account.
        QString hostText = SettingText(kSettings, QStringLiteral("IPNr"));
        QString user = SettingText(kSettings, QStringLiteral("UN"));
        QString password = ReadScrambledPassword(QStringLiteral("LOCAL"));
        bool passive = SettingDword(kSettings, QStringLiteral("PassiveFTP")) != 0;
        long securityMode = SettingDword(kSettings, QStringLiteral("FTPSAuth"));

        // No account yet: the account wizard may make one.
        while (hostText.isEmpty() || user.isEmpty()) {
            const int answer = fctShowMessage(
                fctTranslate(QStringLiteral(
                    "Es ist noch kein Remote Backup- oder FTP-Konto definiert. Möchten Sie dies jetzt nachholen?")),
                Msg::YesNo | Msg::Question, {}, {},
                fctTranslate(QStringLiteral("Es ist noch kein Remote Backup- oder FTP-Konto definiert. Remote "
                                            "Backup kann nicht durchgeführt werden.")),
                Msg::No);
            if (answer != Msg::Yes || !CurrentInteraction().ftpAccountWizard()) {
                cancel = true;
                return;
            }
            hostText = SettingText(kSettings, QStringLiteral("IPNr"));
            user = SettingText(kSettings, QStringLiteral("UN"));
            password = ReadScrambledPassword(QStringLiteral("LOCAL"));
            passive = SettingDword(kSettings, QStringLiteral("PassiveFTP")) != 0;
            securityMode = SettingDword(kSettings, QStringLiteral("FTPSAuth"));
        }

        QString host;
        int port = 0;
        SplitHost(hostText, host, port);
        const QString formerBase = d->baseDirectory;
        const bool formerBaseKnown = d->baseKnown;
        int step = 3;
        try {
            if (c.busy())
                c.abort();
            // FTPS with a protected data channel, or plain FTP; the certificate the
            // user trusts, if any.
            c.securityMode = int(securityMode);
            c.protection = c.securityMode != 0 ? 0 : 5;
            c.connectTimeout = gblnUnattended ? 65000 : 30000;
            c.trustedFingerprint = SettingText(kSettings, QStringLiteral("FTPSCertificate")).trimmed().toLatin1();
            step = 5;
            if (port >= 1)
                c.login(host, user, password, QString(), port);
            else
                c.login(host, user, password);
            // Where the server put us, and whether it can resume transfers.
            const QString startDirectory = c.currentDirectory();
            d->canResume = c.canResume();
            // The base directory of the settings.
            QString base = NormaliseDirectory(SettingText(kSettings, QStringLiteral("REMOTEDIRECTORY")));
            setBaseDirectory(base);
            // Without one, the start directory is the base when it is not the
            // server's root.
            step = 8;
            if (base.isEmpty() && !startDirectory.isEmpty()) {
                c.setCurrentDirectory(QStringLiteral("/"));
                if (c.currentDirectory() != startDirectory)
                    setBaseDirectory(NormaliseDirectory(startDirectory));
            }
            // The base directory is made, from the root or else below the start
            // directory.
            step = 9;
            if (!base.isEmpty()) {
                const QString marker = QStringLiteral("[remote backup]");
                try {
                    subMkDirTree(marker);
                } catch (const QvError&) {
                    QString head = startDirectory;
                    if (!head.endsWith(QLatin1Char('\\')))
                        head += QLatin1Char('\\');
                    head.replace(QLatin1Char('\\'), QLatin1Char('/'));
                    // The base directory is kept without leading separators.
                    QString combined = head + base;
                    while (combined.startsWith(QLatin1Char('/')))
                        combined.remove(0, 1);
                    setBaseDirectory(combined);
                    try {
                        subMkDirTree(marker);
                    } catch (const QvError&) {
                        d->baseDirectory = base;
                        throw QvError(QvErr::NotCompatible,
                                      fctTranslate(QStringLiteral("Verzeichnis konnte nicht erstellt werden:"))
                                          + QStringLiteral("\r\n\r\n") + marker,
                                      QStringLiteral("subLoginToFTP"));
                    }
                }
            }
            // Logged in: binary transfers, and the account is noted.
            step = 10;
            c.transferType = 1;
            HostName = host;
            UserName = user;
            Password = password;
            c.passive = passive;
            return;
        } catch (const QvError& e) {
            // A busy connection gets one more try after a second; other failures
            // are reported by the step that failed.
            if (e.number() == kErrBusy && firstAttempt) {
                firstAttempt = false;
                QThread::msleep(1000);
                c.abort();
                continue;
            }
            firstAttempt = false;
            if (step == 3 || step == 5) {
                // The log-in did not get through: the base directory stays.
                d->baseDirectory = formerBase;
                d->baseKnown = formerBaseKnown;
            }
            error = e.number();
            if (e.number() == kErrUntrustedCertificate) {
                // Only the user can trust a certificate, never the program on
                // its own, and never in the middle of a run.
                const QByteArray presented = c.certificateFingerprint();
                const bool canAsk = !d->run && !BackupIsRunning() && !gblnUnattended;
                if (canAsk && !certificateAsked && !presented.isEmpty()) {
                    certificateAsked = true;
                    if (CurrentInteraction().trustCertificate(host, QString::fromLatin1(presented),
                                                              c.certificateSubject())) {
                        WriteText(glngSettingsRoot, SettingsKeyPath(kSettings), QStringLiteral("FTPSCertificate"),
                                  QString::fromLatin1(presented));
                        error = 0;
                        continue;
                    }
                }
                fctShowMessage(e.description() + QStringLiteral(" (") + QString::number(e.number())
                                   + QStringLiteral(")"),
                               Msg::OKOnly | Msg::Critical);
            } else if (e.number() == kErrLoginRefused) {
                fctShowMessage(fctTranslate(QStringLiteral("Login oder Passwort unkorrekt!")),
                               Msg::OKOnly | Msg::Critical);
            } else if (step >= 5 && step <= 7) {
                fctShowMessage(fctTranslate(QStringLiteral("Mit dem FTP-Server kann nicht verbunden werden."))
                                   + QStringLiteral(" (") + QString::number(e.number()) + QStringLiteral(")"),
                               Msg::OKOnly | Msg::Critical);
            } else if (step == 8 || step == 9) {
                fctShowMessage(fctTranslateArgs(QStringLiteral("Das Initialverzeichnis kann nicht erstellt werden: %1"),
                                                d->baseDirectory),
                               Msg::OKOnly | Msg::Critical);
            } else {
                fctShowMessage(QStringLiteral("subLoginToFTP: ") + e.description() + QStringLiteral(" (")
                                   + QString::number(e.number()) + QStringLiteral(")"),
                               Msg::OKOnly | Msg::Critical);
            }
            if (gblnUnattended) {
                logoutQuietly();
                return;
            }
            if (CurrentInteraction().ftpAccountWizard()) {
                error = 0;
                continue;
            }
            cancel = true;
            logoutQuietly();
            return;
        }
    }
}

void Ftp::logoutQuietly()
{
    try {
        d->component.logout();
    } catch (const QvError&) {
        // Nothing more to do: the connection is gone either way.
    }
}

void Ftp::subTestFTPServer(bool& cancel)
{
    cancel = false;
    FtpComponent& c = d->component;
    struct Guard {
        bool& flag;
        explicit Guard(bool& f) : flag(f) { flag = true; }
        ~Guard() { flag = false; }
    } guard(d->testing);

    auto showFailure = [](const QvError& e) {
        fctShowMessage(fctTranslate(QStringLiteral("Der Test des FTP-Servers ist fehlgeschlagen:"))
                           + QStringLiteral(" ") + QString::number(e.number()) + QStringLiteral(" - ")
                           + e.description(),
                       Msg::OKOnly | Msg::Critical);
    };

    // The two bytes that go up and must come back.
    QString temp;
    try {
        temp = TempFileName(QStringLiteral("qvb"));
        QFile f(temp);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write("QV", 2) != 2 || !f.flush())
            throw QvError(QvErr::Generic, f.errorString(), QStringLiteral("subTestFTPServer"));
    } catch (const QvError& e) {
        if (!temp.isEmpty())
            QFile::remove(temp);
        showFailure(e);
        return;
    }
    struct Remove {
        QString path;
        ~Remove() { QFile::remove(path); }
    } removeTemp{temp};

    const QString remoteTest = fctFTPPath(QStringLiteral("[Remote Backup]/") + kTestFileName);
    bool existsFailed = false;
    bool loginFirst = false;
    for (int attempt = 1;; ++attempt) {
        try {
            if (loginFirst) {
                loginFirst = false;
                QThread::msleep(1000);
                long error = 0;
                subLoginToFTP(cancel, error);
                if (cancel)
                    return;
            }
            // Not connected (any more): log in.
            const int state = c.state();
            if (state == 0 || state == 3) {
                long error = 0;
                subLoginToFTP(cancel, error);
                if (cancel)
                    return;
            }
            c.resetBeforeTransfer = 0;
            c.setCurrentDirectory(fctFTPPath(QStringLiteral("[Remote Backup]/")));
            qint64 offset = 0;
            c.upload(remoteTest, temp, offset);
            // The server must list what it got.
            existsFailed = !IsExistsFile(QStringLiteral("[Remote Backup]/") + kTestFileName);
            // An empty file first, so that a download that brings nothing
            // cannot pass for the two bytes written.
            {
                QFile f(temp);
                if (!f.resize(0))
                    throw QvError(QvErr::Generic, f.errorString(), QStringLiteral("subTestFTPServer"));
            }
            offset = 0;
            c.download(remoteTest, temp, offset);
            c.deleteFile(remoteTest);
            break;
        } catch (const QvError& e) {
            if (attempt >= 3) {
                // Nothing of the test may stay behind on the server.
                try {
                    if (c.state() != 0 && c.state() != 3)
                        c.deleteFile(remoteTest);
                } catch (const QvError&) {
                }
                showFailure(e);
                return;
            }
            if (e.number() == kErrNotConnected)
                loginFirst = true;
        }
    }

    // What came back must be what went up, and the server must have listed it.
    QFile f(temp);
    if (!f.open(QIODevice::ReadOnly)) {
        showFailure(QvError(QvErr::Generic, f.errorString(), QStringLiteral("subTestFTPServer")));
        return;
    }
    const QByteArray back = f.readAll();
    if (back != "QV" || existsFailed)
        fctShowMessage(fctTranslate(QStringLiteral(
                           "Der FTP-Server oder die Verbindung wird als nicht sicher eingestuft. Daten können "
                           "verloren gehen.")),
                       Msg::OKOnly);
}

void Ftp::subConnectFTP(const QString& hostText, const QString& user, const QString& password, int securityMode,
                        QString& baseDirectory, bool passive, long& error)
{
    error = 0;
    FtpComponent& c = d->component;
    bool firstAttempt = true;
    try {
        if (c.state() != 0)
            c.logout();
    } catch (const QvError&) {
    }
    for (;;) {
        int step = 1;
        try {
            if (c.busy())
                c.abort();
            // FTPS with a protected data channel, or plain FTP; only the
            // certificate the element trusts explicitly, if any, beside the
            // system's authorities.
            step = 2;
            c.securityMode = securityMode;
            c.protection = c.securityMode != 0 ? 0 : 5;
            c.connectTimeout = gblnUnattended ? 65000 : 30000;
            c.trustedFingerprint = elementCertificate;
            step = 3;
            QString host;
            int port = 0;
            SplitHost(hostText, host, port);
            host = host.trimmed();
            if (port >= 1)
                c.login(host, user, password, QString(), port);
            else
                c.login(host, user, password);
            // Where the server put us, and whether it can resume transfers.
            const QString startDirectory = c.currentDirectory();
            d->canResume = c.canResume();
            // Without a base directory, the start directory is the base when it is
            // not the server's root.
            baseDirectory = NormaliseDirectory(baseDirectory);
            if (baseDirectory.isEmpty() && !startDirectory.isEmpty()) {
                c.setCurrentDirectory(QStringLiteral("/"));
                if (c.currentDirectory() != startDirectory)
                    baseDirectory = NormaliseDirectory(startDirectory);
            }
            c.passive = passive;
            return;
        } catch (const QvError& e) {
            // A busy connection gets one more try after a second; then it gives up
            // quietly.
            if (e.number() == kErrBusy) {
                if (firstAttempt) {
                    firstAttempt = false;
                    QThread::msleep(1000);
                    c.abort();
                    continue;
                }
                error = e.number();
                logoutQuietly();
                return;
            }
            error = e.number();
            logoutQuietly();
            QString text;
            if (e.number() == kErrLoginRefused)
                text = fctTranslate(QStringLiteral("Login auf den FTP-Server fehlgeschlagen. Stellen Sie sicher, "
                                                   "dass die FTP-Logindaten korrekt sind!"));
            else if (step >= 3)
                text = fctTranslate(QStringLiteral(
                    "Mit dem FTP-Server kann nicht verbunden werden. Der FTP-Server ist nicht erreichbar."));
            else
                text = e.description();
            throw QvError(e.number(), text, QStringLiteral("subConnectFTP"));
        }
    }
}

void Ftp::UploadFile(const QString& remoteName, const QString& localFile)
{
    mblnDeleteFile = false;
    mstrDestFile = remoteName;
    upload(remoteName, localFile);
}

void Ftp::UploadCacheFile(const QString& remoteName, const QString& localFile)
{
    mstrDestFile.clear();
    bool cancel = false;
    long error = 0;
    AllowSureLogin(cancel, error);
    upload(remoteName, localFile);
}

void Ftp::upload(const QString& remoteName, const QString& localFile)
{
    d->finishThenStop = false;
    struct Finish {
        Ftp* ftp;
        ~Finish()
        {
            ftp->mstrDestFile.clear();
            ftp->stopAfterFile();
        }
    } finish{this};

    // The copy on the server stays whole until the new one is: the file
    // goes up under a temporary name beside it and is renamed over it.
    if (!d->renameRefused) {
        QString temp = UploadTempName(remoteName);
        try {
            send(temp, localFile);
        } catch (const QvError&) {
            removeQuietly(temp);
            throw;
        }
        try {
            if (replace(temp, remoteName, QFileInfo(localFile).size()))
                return;
        } catch (const QvError&) {
            // Removed only while the copy is there: once the old copy went
            // for it, the upload is the one whole copy left.
            try {
                if (d->component.state() == 5 && d->component.size(remoteName) >= 0)
                    removeQuietly(temp);
            } catch (const QvError&) {
            }
            throw;
        }
        // The copy was not touched: it is written over as it always was.
        removeQuietly(temp);
        d->renameRefused = true;
        fctShowMessage(fctTranslateArgs(QStringLiteral("Der FTP-Server lehnt das Umbenennen ab. Dateien werden "
                                                       "direkt überschrieben; eine unterbrochene Übertragung "
                                                       "hinterlässt dann eine unvollständige Kopie (%1)."),
                                        remoteName),
                       Msg::OKOnly);
    }
    try {
        send(remoteName, localFile);
    } catch (const QvError&) {
        if (mblnDeleteFile)
            removeQuietly(remoteName);  // discarded: no half copy stays
        throw;
    }
}

void Ftp::removeQuietly(const QString& remoteName)
{
    try {
        if (d->component.state() == 5)
            d->component.deleteFile(remoteName);
    } catch (const QvError&) {
        // Gone already, or the connection is: a listing of the folder
        // recognises the name later.
    }
}

void Ftp::send(const QString& remoteName, const QString& localFile)
{
    FtpComponent& c = d->component;
    d->uploadOffset = 0;
    // What the server held after the last attempt that was cut short: an
    // attempt counts as progress only when the server holds more since.
    qint64 held = 0;
    int attemptsWithoutProgress = 0;
    for (;;) {
        try {
            d->trackedKind = FtpComponent::Upload;
            c.upload(remoteName, localFile, d->uploadOffset);
            d->trackedKind = 0;
            return;
        } catch (const QvError& e) {
            d->trackedKind = 0;
            if (mblnDeleteFile || cancelRequested() || !IsConnectionError(e.number()))
                throw;
            QThread::msleep(d->retryDelay);
            bool cancel = false;
            long error = 0;
            AllowSureLogin(cancel, error);
            if (cancel || error != 0 || (c.state() != 5))
                throw;
            // The next attempt continues (APPE) after what the server
            // reports it holds, not after what was handed to the
            // connection: bytes on their way when it broke never arrived.
            qint64 onServer = 0;
            try {
                onServer = d->canResume ? qMax<qint64>(c.size(remoteName), 0) : 0;
            } catch (const QvError&) {
                onServer = 0;
            }
            if (onServer > held) {
                held = onServer;
                attemptsWithoutProgress = 0;
            } else if (++attemptsWithoutProgress >= 3) {
                throw;
            }
            d->uploadOffset = onServer;
        }
    }
}

bool Ftp::replace(QString& temp, const QString& remoteName, qint64 size)
{
    FtpComponent& c = d->component;
    auto refused = [](const QvError& e) { return e.number() >= 400 && e.number() < 600 && e.number() != QvErr::FtpNotLoggedIn; };
    for (int attempt = 1;; ++attempt) {
        try {
            try {
                c.rename(temp, remoteName);
                return true;
            } catch (const QvError& e) {
                if (!refused(e))
                    throw;
            }
            // Whether the server renames at all, without touching the copy:
            // the upload moves to a new temporary name.
            const QString moved = UploadTempName(remoteName);
            try {
                c.rename(temp, moved);
            } catch (const QvError& e) {
                if (!refused(e))
                    throw;
                return false;
            }
            temp = moved;
            // It renames, only not onto an existing file: the old copy goes
            // first, the complete new one takes its place at once.
            if (c.size(temp) != size)
                throw QvError(QvErr::Generic,
                              fctTranslateArgs(QStringLiteral("Die Datei %1 wurde nicht vollständig übertragen."),
                                               remoteName),
                              QStringLiteral("Ftp"));
            try {
                c.deleteFile(remoteName);
            } catch (const QvError& e) {
                if (!refused(e))
                    throw;
            }
            c.rename(temp, remoteName);
            return true;
        } catch (const QvError& e) {
            if (attempt >= 3 || cancelRequested() || !IsConnectionError(e.number()))
                throw;
            QThread::msleep(d->retryDelay);
            bool cancel = false;
            long error = 0;
            AllowSureLogin(cancel, error);
            if (cancel || error != 0)
                throw;
            // The rename may have happened before the connection broke.
            try {
                if (c.size(temp) < 0 && c.size(remoteName) == size)
                    return true;
            } catch (const QvError&) {
            }
        }
    }
}

void Ftp::DownloadFile(const QString& remoteName, const QString& localFile)
{
    FtpComponent& c = d->component;
    mblnDeleteFile = false;
    mstrDestFile = remoteName;
    d->downloadOffset = 0;
    d->finishThenStop = false;
    qint64 lastRetryOffset = 0;
    int attempts = 0;
    for (;;) {
        try {
            const qint64 keep = d->downloadOffset;
            bool cancel = false;
            long error = 0;
            AllowSureLogin(cancel, error);
            d->downloadOffset = keep;
            c.setCurrentDirectory(QStringLiteral("/"));
            d->trackedKind = FtpComponent::Download;
            c.download(remoteName, localFile, d->downloadOffset);
            d->trackedKind = 0;
            mstrDestFile.clear();
            stopAfterFile();
            return;
        } catch (const QvError& e) {
            d->trackedKind = 0;
            bool giveUp = e.description().startsWith(QLatin1String("550")) || cancelRequested();
            if (!giveUp) {
                if (IsConnectionError(e.number()) && d->downloadOffset != lastRetryOffset && d->canResume) {
                    QThread::msleep(d->retryDelay);
                    lastRetryOffset = d->downloadOffset;
                    continue;
                }
                giveUp = ++attempts >= 3;
            }
            if (giveUp) {
                mstrDestFile.clear();
                stopAfterFile();
                throw QvError(e.number(), e.description(), e.source());
            }
        }
    }
}

void Ftp::stopAfterFile()
{
    // "Finish writing" was answered: the run stops after this file.
    if (d->finishThenStop && d->run)
        d->run->cancelRequested = true;
    d->finishThenStop = false;
}

void Ftp::onProgress(int kind, qint64 done, qint64 total)
{
    // How far our own transfer got: a retry resumes there.
    if (kind == FtpComponent::Upload && d->trackedKind == FtpComponent::Upload)
        d->uploadOffset = done;
    else if (kind == FtpComponent::Download && d->trackedKind == FtpComponent::Download)
        d->downloadOffset = done;

    RunControl* r = d->run;
    // A paused run waits here.
    if (r && r->pauseRequested)
        r->pausePoint();
    // A cancel during a file (not the directory cache): a backup asks whether
    // to finish the file, delete it or go on; other runs stop at once.
    if (r && r->cancelRequested && !mstrDestFile.isEmpty() && !mblnDeleteFile
        && FileNameOf(QString(mstrDestFile).replace(QLatin1Char('\\'), QLatin1Char('/'))) != QLatin1String(kDirCacheName)) {
        if (r->runKind != RunKind::Backup) {
            d->component.abort();
            mblnDeleteFile = true;
            return;
        }
        switch (CurrentInteraction().cancelBackupQuestion(mstrDestFile)) {
        case CancelAnswer::GoOn:
            r->cancelRequested = false;
            break;
        case CancelAnswer::Discard:
            d->component.abort();
            mblnDeleteFile = true;
            break;
        case CancelAnswer::FinishThenStop:
            r->cancelRequested = false;
            r->finishThenStop = true;
            d->finishThenStop = true;
            break;
        }
    }
    // The status label shows the percentage of a larger transfer; after small
    // ones it is cleared at most once a second.
    if (kind >= FtpComponent::Download && kind <= FtpComponent::OtherUpload) {
        if (transferProgress)
            transferProgress(done, total);
        if (total < 10001) {
            if (!d->lastRefresh.isValid() || d->lastRefresh.elapsed() >= 1000) {
                d->lastRefresh.start();
                if (d->labelShowsText && statusLabel)
                    statusLabel(QString());
                d->labelShowsText = false;
            }
        } else if (statusLabel) {
            statusLabel(QString::number(qRound64(double(done) / double(total) * 100.0)) + QStringLiteral("%"));
            d->labelShowsText = true;
        }
    }
}
