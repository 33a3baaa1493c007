/*
 * Runs the setup checks of the account and website wizards as jobs on worker threads and reports
 * their results back on the thread of the application object. SetupCheckControl copies share one
 * State, which holds a cancel flag and an abort callback. Each check's work registers its abort
 * callback there, and cancel() sets the flag and calls it. SetupCheck::start runs the work on a
 * new QThread. A QvError becomes Failed and a cancel becomes Cancelled, then a queued call stores
 * the result and emits finished(). TestFtpLogin uses a connection of its own, while the PHP and
 * database checks share the program's connection under one mutex and bind it to themselves through
 * CheckRun.
 */
#include "remote/SetupChecks.h"

#include "core/Messages.h"
#include "core/PathHelpers.h"
#include "core/QvError.h"
#include "core/RunControl.h"
#include "core/Translate.h"
#include "remote/DatabaseBackup.h"
#include "remote/Ftp.h"
#include "remote/FtpComponent.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QPointer>
#include <QThread>
#include <QUuid>

#include <atomic>

// ---- control ---------------------------------------------------------------

struct SetupCheckControl::State {
    // The worker reads this flag without the mutex while another thread sets it.
    std::atomic<bool> cancelled{false};
    // Guards abort: cancel() holds the lock while abort runs, so an onCancel({}) on the worker
    // waits until a running abort has finished before the object that abort captured can go away.
    QMutex mutex;
    std::function<void()> abort;
};

// Copies of a control share this State, so a cancel through any copy reaches the worker's copy.
SetupCheckControl::SetupCheckControl() : s_(std::make_shared<State>()) {}

bool SetupCheckControl::cancelled() const
{
    return s_->cancelled;
}

void SetupCheckControl::onCancel(std::function<void()> abort)
{
    QMutexLocker lock(&s_->mutex);
    s_->abort = std::move(abort);
}

void SetupCheckControl::cancel()
{
    // The flag is set before abort runs, so a failure that abort provokes on the worker already
    // finds cancelled() true when the worker classifies it.
    s_->cancelled = true;
    QMutexLocker lock(&s_->mutex);
    if (s_->abort)
        s_->abort();
}

// ---- job -------------------------------------------------------------------

struct SetupCheck::Private {
    SetupCheckControl control;
    bool running = false;
    SetupCheckResult result;
};

SetupCheck::SetupCheck(QObject* parent) : QObject(parent), d(std::make_unique<Private>()) {}

SetupCheck::~SetupCheck()
{
    // Does not wait: the thread keeps its own control copy, and its queued completion finds the
    // QPointer null and does nothing.
    if (d->running)
        d->control.cancel();
}

bool SetupCheck::start(Work work)
{
    if (d->running)
        return false;
    d->running = true;
    // A fresh State for each run, so an earlier run's cancel flag and callback do not carry over;
    // an older thread still holds the old State.
    d->control = SetupCheckControl();
    // Captured by value, so the State outlives this object for as long as the thread runs.
    SetupCheckControl control = d->control;
    QPointer<SetupCheck> self(this);
    QThread* thread = QThread::create([self, control, work]() mutable {
        SetupCheckResult result;
        try {
            result = work(control);
        } catch (const QvError& e) {
            result.status = SetupCheckStatus::Failed;
            result.text = e.description();
        }
        // A cancel overrides whatever the work returned, Ok included.
        if (control.cancelled())
            result.status = SetupCheckStatus::Cancelled;
        // The job may have gone meanwhile; its thread's object decides.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, result] {
                // The SetupCheck was destroyed before the result arrived.
                if (!self)
                    return;
                self->d->result = result;
                // running is cleared only here, on the application object's thread, so
                // waitForFinished has to serve events for a check to end.
                self->d->running = false;
                Q_EMIT self->finished();
            },
            Qt::QueuedConnection);
    });
    // Nobody joins the thread; it deletes itself once it has finished.
    connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    thread->start();
    return true;
}

void SetupCheck::cancel()
{
    if (d->running)
        d->control.cancel();
}

bool SetupCheck::isRunning() const
{
    return d->running;
}

bool SetupCheck::waitForFinished(int msecs)
{
    QElapsedTimer timer;
    timer.start();
    // With msecs = -1 the loop ends only when the queued completion has run; the 5 ms sleep keeps
    // it from spinning between event passes.
    while (d->running) {
        if (msecs >= 0 && timer.elapsed() > msecs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        if (d->running)
            QThread::msleep(5);
    }
    return true;
}

const SetupCheckResult& SetupCheck::result() const
{
    return d->result;
}

// ---- checks ----------------------------------------------------------------

namespace {

// The checks that use the program's FTP connection run one at a time, and
// never beside a backup.
QMutex& connectionCheckMutex()
{
    // A function-local static, created once even when several threads reach it first.
    static QMutex m;
    return m;
}

// " host:2121 " gives host "host" and port 2121; "host:abc" or "host:70000" give port 0, which
// callers treat as "use the default port".
void splitHost(const QString& text, QString& host, int& port)
{
    const QString t = text.trimmed();
    const qsizetype colon = t.indexOf(QLatin1Char(':'));
    host = (colon < 0 ? t : t.left(colon)).trimmed();
    port = 0;
    if (colon >= 0) {
        bool ok = false;
        const int p = t.mid(colon + 1).toInt(&ok);
        port = ok && p > 0 && p <= 65535 ? p : 0;
    }
}

SetupCheckResult result(SetupCheckStatus status, const QString& text)
{
    SetupCheckResult r;
    r.status = status;
    r.text = text;
    return r;
}

template <typename F>
void quietly(F f)
{
    try {
        f();
    } catch (const QvError&) {
    }
}

// For the length of a check, the program's connection obeys its cancel at
// once (as a check of a backup does).
class CheckRun : public RunControl {
public:
    // While the check runs, the program's connection reports to this run, so its cancel checks
    // read this object's cancelRequested.
    CheckRun(SetupCheckControl& control, const WebsiteSettings& settings)
    {
        runKind = RunKind::FullCheck;
        Ftp::instance().setRun(this);
        Ftp::instance().elementCertificate = settings.ftpCertificate.toLatin1();
        control.onCancel([this] {
            cancelRequested = true;
            Ftp::instance().component().abort();
        });
        control_ = &control;
    }
    ~CheckRun() override
    {
        // The callback is cleared first, waiting out any abort in progress, so a later cancel
        // never touches this destroyed object; then the connection is detached.
        control_->onCancel({});
        Ftp::instance().setRun(nullptr);
        Ftp::instance().elementCertificate.clear();
    }

private:
    SetupCheckControl* control_;
};

}  // namespace

QStringList UsualWebRoots()
{
    return {QStringLiteral("public_html"), QStringLiteral("httpdocs"), QStringLiteral("htdocs"),
            QStringLiteral("public"), QStringLiteral("pages")};
}

SetupCheckResult TestFtpLogin(const FtpLoginCheck& check, SetupCheckControl& control)
{
    FtpComponent c;
    c.securityMode = check.secure ? 8 : 0;
    c.protection = check.secure ? 0 : 5;
    c.connectTimeout = check.timeoutMs;
    c.passive = check.passive;
    c.trustedFingerprint = check.trustedFingerprint;
    // The callback captures c by reference; forget is declared after c, so it is destroyed first
    // and clears the callback on every return path.
    control.onCancel([&c] { c.abort(); });
    struct Forget {
        SetupCheckControl& control;
        ~Forget() { control.onCancel({}); }
    } forget{control};

    QString host;
    int port = 0;
    splitHost(check.host, host, port);
    try {
        if (port > 0)
            c.login(host, check.user, check.password, QString(), port);
        else
            c.login(host, check.user, check.password);
    } catch (const QvError& e) {
        // Checked first, because an aborted log-in also throws.
        if (control.cancelled())
            return result(SetupCheckStatus::Cancelled, {});
        if (e.number() == QvErr::UntrustedCertificate) {
            SetupCheckResult r = result(SetupCheckStatus::UntrustedCertificate, e.description());
            // The window needs fingerprint and subject to ask the user whether to trust the
            // certificate.
            r.fingerprint = c.certificateFingerprint();
            r.subject = c.certificateSubject();
            return r;
        }
        if (e.number() == 11101)
            return result(SetupCheckStatus::LoginRefused,
                          fctTranslate(QStringLiteral("Login oder Passwort unkorrekt!")));
        return result(SetupCheckStatus::Unreachable,
                      fctTranslate(QStringLiteral("Mit dem FTP-Server kann nicht verbunden werden."))
                          + QStringLiteral(" (") + e.description() + QLatin1Char(')'));
    }

    // The status starts as Ok; a failing listing or a missing folder replaces it afterwards.
    SetupCheckResult r = result(SetupCheckStatus::Ok, fctTranslate(QStringLiteral("Die Verbindung wurde erfolgreich getestet.")));
    r.directory = check.directory;
    try {
        // The start directory's listing: the folders a web root usually has,
        // and the folder typed in another case.
        const QList<FtpListEntry> top = c.list();
        // Candidates follow the order of UsualWebRoots but keep the server's spelling: a listed
        // folder "Public_HTML" yields "Public_HTML".
        for (const QString& name : UsualWebRoots())
            for (const FtpListEntry& e : top)
                if (e.Type == QLatin1String("d") && e.Name.compare(name, Qt::CaseInsensitive) == 0)
                    r.webRootCandidates << e.Name;
        if (!check.directory.isEmpty()) {
            try {
                c.setCurrentDirectory(check.directory + QLatin1Char('/'));
            } catch (const QvError&) {
                // A cancel goes to the outer catch, which reports Cancelled.
                if (control.cancelled())
                    throw;
                // One level only, as the user typed it (without slashes).
                QString typed = check.directory;
                // "/WWW/" becomes "WWW" and matches a top-level folder "www", which then replaces
                // r.directory; "a/b" can match no listed name, so it ends as DirectoryMissing.
                while (typed.startsWith(QLatin1Char('/')))
                    typed.remove(0, 1);
                while (typed.endsWith(QLatin1Char('/')))
                    typed.chop(1);
                QString found;
                for (const FtpListEntry& e : top)
                    if (e.Type == QLatin1String("d") && e.Name.compare(typed, Qt::CaseInsensitive) == 0)
                        found = e.Name;
                if (found.isEmpty()) {
                    r.status = SetupCheckStatus::DirectoryMissing;
                    r.text = fctTranslate(QStringLiteral("Das Verzeichnis '%1' ist auf dem Remote-Server nicht "
                                                         "vorhanden."),
                                          {check.directory});
                } else {
                    r.directory = found;
                }
            }
        }
    } catch (const QvError& e) {
        // The whole result is replaced, web root candidates included.
        r = result(control.cancelled() ? SetupCheckStatus::Cancelled : SetupCheckStatus::Failed, e.description());
    }
    quietly([&] { c.logout(); });
    return r;
}

SetupCheckResult CheckPhpRuns(const WebsiteSettings& settings, SetupCheckControl& control)
{
    // The lock is held through the clean-up as well, and a running backup is checked only once the
    // lock is held.
    QMutexLocker lock(&connectionCheckMutex());
    if (BackupIsRunning())
        return result(SetupCheckStatus::Failed,
                      fctTranslate(QStringLiteral("Während eine Sicherung läuft, kann nicht geprüft werden.")));
    if (control.cancelled())
        return result(SetupCheckStatus::Cancelled, {});
    // Built after the early returns, so from here its destructor detaches the connection on every
    // path.
    CheckRun run(control, settings);
    Ftp& ftp = Ftp::instance();
    FtpComponent& c = ftp.component();
    QString webRoot = settings.webRoot;
    const QString guid = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    QString folder;
    QString script;
    SetupCheckResult r;
    try {
        long error = 0;
        // subConnectFTP takes webRoot by reference and may change it, so the trimming comes
        // afterwards.
        ftp.subConnectFTP(settings.server, settings.ftpUser, settings.ftpPassword, settings.ssl ? 8 : 0, webRoot,
                          settings.passive, error);
        if (error != 0)
            return result(SetupCheckStatus::Unreachable,
                          fctTranslate(QStringLiteral("Mit dem FTP-Server kann nicht verbunden werden.")));
        // "/htdocs/" becomes "htdocs".
        while (webRoot.endsWith(QLatin1Char('/')))
            webRoot.chop(1);
        while (webRoot.startsWith(QLatin1Char('/')))
            webRoot.remove(0, 1);
        c.setCurrentDirectory(QStringLiteral("/"));
        if (!webRoot.isEmpty()) {
            try {
                c.setCurrentDirectory(QLatin1Char('/') + webRoot);
            } catch (const QvError&) {
                if (control.cancelled())
                    throw;
                quietly([&] { c.logout(); });
                // Nothing has been created on the server yet, so only a logout is needed.
                return result(SetupCheckStatus::DirectoryMissing,
                              fctTranslate(QStringLiteral("Das Verzeichnis '%1' ist auf dem Remote-Server nicht "
                                                          "vorhanden."),
                                           {webRoot}));
            }
        }
        c.makeDirectory(guid);
        // With webRoot "htdocs" and guid G this is "/htdocs/G/"; an empty web root gives "/G/".
        folder = QLatin1Char('/') + webRoot + (webRoot.isEmpty() ? QString() : QStringLiteral("/")) + guid
                 + QLatin1Char('/');
        quietly([&] { c.command(QStringLiteral("SITE chmod 755 ") + folder); });
        script = TempFileName();
        {
            QFile f(script);
            const QByteArray text = GetIpScript();
            // A failed open or a short write is raised as an error, so a truncated script is never
            // uploaded.
            if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(text) != text.size())
                throw QvError(QvErr::Generic, f.errorString());
        }
        c.transferType = 0;
        subUploadScript(script, folder, QStringLiteral("getip.php"));
        QString base = settings.url.trimmed();
        if (!base.endsWith(QLatin1Char('/')))
            base += QLatin1Char('/');
        base += guid + QLatin1Char('/');
        QString failure;
        const QString reply = fctCallScript(base, QStringLiteral("getip.php"), QString(), &failure);
        const QString address =
            ExtractBetween(reply, QStringLiteral("ipaddress="), QStringLiteral(";"), 1).trimmed();
        // Order: a cancel wins; then a valid address means PHP ran; raw "<?php" in the reply means
        // the server sent the source unexecuted; anything else means the address did not reach the
        // script.
        if (control.cancelled())
            r = result(SetupCheckStatus::Cancelled, {});
        else if (IsIpAddress(address))
            r = result(SetupCheckStatus::Ok, fctTranslate(QStringLiteral("PHP wird unter %1 ausgeführt."), {settings.url}));
        else if (reply.contains(QLatin1String("<?php")))
            r = result(SetupCheckStatus::Failed, fctTranslate(QStringLiteral("Der Webserver führt kein PHP aus.")));
        else
            r = result(SetupCheckStatus::Failed,
                       fctTranslate(QStringLiteral("Das Prüfskript im Web-Stammverzeichnis '%1' ist unter der Adresse "
                                                   "%2 nicht erreichbar: %3"),
                                    {webRoot.isEmpty() ? QStringLiteral("/") : webRoot, settings.url,
                                     failure.isEmpty() ? fctTranslate(QStringLiteral("unerwartete Antwort"))
                                                       : failure}));
    } catch (const QvError& e) {
        r = result(control.cancelled() ? SetupCheckStatus::Cancelled : SetupCheckStatus::Failed, e.description());
    }
    // Nothing of the probe stays, on the server or here; a cancel has
    // aborted the connection, so the clean-up logs in again.
    if (!script.isEmpty())
        QFile::remove(script);
    if (!folder.isEmpty()) {
        // A cancel's abort set this flag; clearing it lets the clean-up run as in a run that was
        // not cancelled.
        run.cancelRequested = false;
        quietly([&] {
            // These are the same two states in which ConnectWhenLost logs in again; root is a copy
            // because subConnectFTP may change it.
            if (c.state() == 0 || c.state() == 3) {
                QString root = settings.webRoot;
                long error = 0;
                ftp.subConnectFTP(settings.server, settings.ftpUser, settings.ftpPassword, settings.ssl ? 8 : 0, root,
                                  settings.passive, error);
            }
        });
        // The folder's files go first; then the folder itself is removed from "/", outside it.
        subKillRemoteFiles(folder);
        quietly([&] {
            c.setCurrentDirectory(QStringLiteral("/"));
            c.removeDirectory(folder);
        });
    }
    quietly([&] { c.logout(); });
    return r;
}

SetupCheckResult CheckDatabaseReachable(const WebsiteSettings& settings, SetupCheckControl& control)
{
    QMutexLocker lock(&connectionCheckMutex());
    if (BackupIsRunning())
        return result(SetupCheckStatus::Failed,
                      fctTranslate(QStringLiteral("Während eine Sicherung läuft, kann nicht geprüft werden.")));
    if (control.cancelled())
        return result(SetupCheckStatus::Cancelled, {});
    CheckRun run(control, settings);
    DatabaseBackupRequest request;
    request.server = settings.server;
    request.passive = settings.passive;
    request.securityMode = settings.ssl ? 8 : 0;
    request.ftpUser = settings.ftpUser;
    request.ftpPassword = settings.ftpPassword;
    // An empty database server becomes "localhost".
    request.databaseServer = settings.databaseServer.isEmpty() ? QStringLiteral("localhost") : settings.databaseServer;
    request.databaseName = settings.databaseName;
    request.databaseUser = settings.databaseUser;
    request.databasePassword = settings.databasePassword;
    request.url = settings.url;
    QString webRoot = settings.webRoot;
    DatabaseBackupResult dump;
    SetupCheckResult r;
    try {
        // A false return without an exception is reported as a cancel.
        if (BackupMySQLDataBase(request, webRoot, dump)) {
            const qint64 size = QFileInfo(dump.dumpFile).size();
            r = result(SetupCheckStatus::Ok,
                       fctTranslate(QStringLiteral("Die Datenbank %1 ist erreichbar (Sicherung: %2 Bytes)."),
                                    {settings.databaseName, QString::number(size)}));
        } else {
            r = result(SetupCheckStatus::Cancelled, {});
        }
    } catch (const QvError& e) {
        r = result(control.cancelled() ? SetupCheckStatus::Cancelled : SetupCheckStatus::Failed, e.description());
    }
    // The dump's whole folder is removed, whether the check succeeded or not, as soon as a dump
    // file name was set.
    if (!dump.dumpFile.isEmpty())
        QDir(FolderOf(dump.dumpFile)).removeRecursively();
    return r;
}
