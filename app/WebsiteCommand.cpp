/*
 * Implements --element add-website. It parses DEST and the options into WebsiteSettings and
 * refuses a wrong call with 2 before any network or file work. It then reads the FTP password from
 * in, and the database password too when the database is backed up. Next it takes the task's save
 * lock and opens the task, or starts an empty one when the file does not exist. The wizard's
 * checks run one after another, each waited for and reported on out; only when all of them pass is
 * the element added through subAddPathToBackup, its settings string written to the current row and
 * the task saved.
 */
#include "app/WebsiteCommand.h"

#include "core/AppState.h"
#include "core/QvError.h"
#include "core/RunLock.h"
#include "remote/SetupChecks.h"
#include "remote/WebsiteSetup.h"
#include "storage/AddElement.h"
#include "storage/ProgramTables.h"
#include "storage/TaskDocument.h"

#include <QFileInfo>

#include <optional>

namespace {

constexpr int kOk = 0;
constexpr int kFailed = 1;
constexpr int kWrongCall = 2;

int say(QTextStream& err, const QString& reason, int code)
{
    // Same one-line error form as the other commands, with this subcommand as the prefix.
    err << "tessaryn --element add-website: " << reason << Qt::endl;
    return code;
}

// A destination as an element takes it: an absolute folder, a volume
// label ("[LABEL]/path") or the FTP account ("[remote backup]/path").
bool validDestination(const QString& dest, QString* why)
{
    // A destination of only whitespace counts as empty.
    if (dest.trimmed().isEmpty()) {
        *why = QStringLiteral("the destination is empty");
        return false;
    }
    for (const QChar c : dest)
        if (c.category() == QChar::Other_Control) {
            *why = QStringLiteral("the destination holds a control character");
            return false;
        }
    // A leading slash is taken as absolute; the folder does not have to exist.
    if (dest.startsWith(QLatin1Char('/')))
        return true;
    // The closing bracket must come after at least one character: "[A]/x" passes (index 2) and
    // "[]/x" fails (index 1). Relative paths such as "backup/x" fall through to the refusal.
    if (dest.startsWith(QLatin1Char('[')) && dest.indexOf(QLatin1Char(']')) > 1)
        return true;
    *why = QStringLiteral("the destination \"%1\" is not an absolute path").arg(dest);
    return false;
}

QString statusWord(const SetupCheckResult& r)
{
    return r.ok() ? QStringLiteral("ok") : QStringLiteral("FAILED");
}

}  // namespace

int RunAddWebsite(const QString& taskPath, const QStringList& args, QTextStream& in, QTextStream& out,
                  QTextStream& err)
{
    // The words: DEST first, then options with their values.
    QString dest;
    WebsiteSettings s;
    s.passive = true;  // what servers behind firewalls and NAT need; the wizard offers both
    bool filesOnly = false;
    bool databaseOnly = false;
    bool urlGiven = false, hostGiven = false, userGiven = false;
    // Each of these takes the following word as its value, even a word that starts with "--".
    const QStringList withValue = {"--url",     "--ftp-host", "--ftp-user", "--ftp-folder",
                                   "--db-host", "--db-name",  "--db-user",  "--ftp-certificate"};
    for (qsizetype i = 0; i < args.size(); ++i) {
        const QString& a = args.at(i);
        if (withValue.contains(a)) {
            if (i + 1 >= args.size())
                return say(err, QStringLiteral("%1 needs a value").arg(a), kWrongCall);
            const QString v = args.at(++i);
            if (a == QLatin1String("--url")) {
                s.url = v;
                urlGiven = true;
            } else if (a == QLatin1String("--ftp-host")) {
                s.server = v;
                hostGiven = true;
            } else if (a == QLatin1String("--ftp-user")) {
                s.ftpUser = v;
                userGiven = true;
            } else if (a == QLatin1String("--ftp-folder")) {
                s.webRoot = v;
            } else if (a == QLatin1String("--db-host")) {
                s.databaseServer = v;
            } else if (a == QLatin1String("--ftp-certificate")) {
                s.ftpCertificate = v;
            } else if (a == QLatin1String("--db-name")) {
                s.databaseName = v;
            } else {
                s.databaseUser = v;
            }
        } else if (a == QLatin1String("--ftps")) {
            s.ssl = true;
        } else if (a == QLatin1String("--files-only")) {
            filesOnly = true;
        } else if (a == QLatin1String("--database-only")) {
            databaseOnly = true;
        } else if (a.startsWith(QLatin1String("--"))) {
            return say(err, QStringLiteral("unknown option %1").arg(a), kWrongCall);
        } else if (dest.isEmpty()) {
            // The first word that is not an option becomes DEST; a second such word is refused.
            dest = a;
        } else {
            return say(err, QStringLiteral("one destination only (\"%1\" is a second)").arg(a), kWrongCall);
        }
    }
    // When neither flag is given, both the files and the database are backed up.
    if (filesOnly && databaseOnly)
        return say(err, QStringLiteral("--files-only and --database-only exclude each other"), kWrongCall);
    QString why;
    if (!validDestination(dest, &why))
        return say(err, why, kWrongCall);
    // Host, user and URL have no default and must be given; every other value may stay empty until
    // CheckWebsiteSettings judges it.
    if (!urlGiven || !hostGiven || !userGiven)
        return say(err, QStringLiteral("--url, --ftp-host and --ftp-user are required"), kWrongCall);
    s.backupWebsite = !databaseOnly;
    s.backupDB = !filesOnly;
    // The server is taken as typed: "ftp://" in front is a wrong call here
    // (the wizard removes it from its field, where users paste addresses).
    if (s.server.trimmed().startsWith(QLatin1String("ftp://"), Qt::CaseInsensitive))
        return say(err, QStringLiteral("--ftp-host takes a host name, not an address (\"%1\")").arg(s.server),
                   kWrongCall);
    // The settings are normalised before the check, and the normalised values are the ones checked
    // and saved later.
    s = NormalisedWebsiteSettings(s);
    // The problem's field picks the option named in the message; a field without an option gives
    // the text alone.
    if (const WebsiteProblem problem = CheckWebsiteSettings(s)) {
        QString hint;
        switch (problem.field) {
        case WebsiteField::Server: hint = QStringLiteral("--ftp-host"); break;
        case WebsiteField::Certificate: hint = QStringLiteral("--ftp-certificate"); break;
        case WebsiteField::FtpUser: hint = QStringLiteral("--ftp-user"); break;
        case WebsiteField::WebRoot: hint = QStringLiteral("--ftp-folder"); break;
        case WebsiteField::DatabaseServer: hint = QStringLiteral("--db-host"); break;
        case WebsiteField::DatabaseName: hint = QStringLiteral("--db-name"); break;
        case WebsiteField::DatabaseUser: hint = QStringLiteral("--db-user"); break;
        case WebsiteField::Url: hint = QStringLiteral("--url"); break;
        default: break;
        }
        return say(err, (hint.isEmpty() ? QString() : hint + QStringLiteral(": ")) + problem.text, kWrongCall);
    }
    if (taskPath.isEmpty())
        return say(err, QStringLiteral("no task file given"), kWrongCall);

    // The passwords, one line each.
    if (in.atEnd())
        return say(err, QStringLiteral("the FTP password is expected on standard input"), kWrongCall);
    s.ftpPassword = in.readLine();
    // A second line is read only when the database is backed up; with --files-only one line is
    // enough.
    if (s.backupDB) {
        if (in.atEnd())
            return say(err, QStringLiteral("the database password is expected on standard input after the FTP "
                                           "password"),
                       kWrongCall);
        s.databasePassword = in.readLine();
    }

    // Held from reading the task to writing it back.
    TaskSaveLock lock(taskPath);
    if (!lock.acquired())
        return say(err, lock.refusal(), kFailed);
    TaskTable() = cRecordset();
    // A missing task file is not an error: the emptied table becomes a new task, saved under
    // taskPath.
    const bool exists = QFileInfo::exists(taskPath);
    if (exists) {
        try {
            TaskTable().OpenFile(taskPath, QString::fromLatin1(kTableFileId), kTaskFileVersion);
        } catch (const QvError& e) {
            return say(err, QStringLiteral("the task file %1 cannot be opened: %2").arg(taskPath, e.description()),
                       kFailed);
        }
    }
    gsTaskPath = taskPath;

    // The checks the wizard runs, in its order; the first that fails ends it.
    auto runCheck = [&](const QString& name, SetupCheck::Work work) {
        SetupCheck check;
        check.start(std::move(work));
        check.waitForFinished();
        const SetupCheckResult& r = check.result();
        out << name << ": " << statusWord(r);
        if (!r.text.isEmpty())
            out << " - " << r.text;
        if (r.status == SetupCheckStatus::UntrustedCertificate)
            out << " (SHA-256 " << r.fingerprint << ")";
        out << Qt::endl;
        return r;
    };
    // login is filled from the normalised settings, and the lambda captures a copy of it.
    FtpLoginCheck login;
    login.host = s.server;
    login.user = s.ftpUser;
    login.password = s.ftpPassword;
    login.directory = s.webRoot;
    login.passive = s.passive;
    login.secure = s.ssl;
    login.trustedFingerprint = s.ftpCertificate.toLatin1();
    login.timeoutMs = 65000;
    const SetupCheckResult ftp = runCheck(QStringLiteral("FTP log-in"),
                                          [login](SetupCheckControl& c) { return TestFtpLogin(login, c); });
    // A failed FTP check ends the command before anything is added.
    if (!ftp.ok())
        return say(err, QStringLiteral("the FTP check failed; nothing was added"), kFailed);
    // A directory reported by the check replaces webRoot, so the later checks and the saved
    // settings both use the server's spelling.
    if (!ftp.directory.isEmpty())
        s.webRoot = ftp.directory;  // the server's spelling
    if (s.backupDB) {
        // settings is a copy taken after the directory update, and each lambda captures it by
        // value.
        const WebsiteSettings settings = s;
        if (!runCheck(QStringLiteral("PHP runs"),
                      [settings](SetupCheckControl& c) { return CheckPhpRuns(settings, c); })
                 .ok())
            return say(err, QStringLiteral("the PHP check failed; nothing was added"), kFailed);
        if (!runCheck(QStringLiteral("Database reachable"),
                      [settings](SetupCheckControl& c) { return CheckDatabaseReachable(settings, c); })
                 .ok())
            return say(err, QStringLiteral("the database check failed; nothing was added"), kFailed);
    }

    // Nothing is written to the task before this point, so every earlier exit leaves the file as
    // it was.
    bool cancelled = false;
    AddElementOptions options;
    options.specialSource = kWebsiteSource;
    // The element's source is the website's display name; specialSource marks it as a website
    // element.
    subAddPathToBackup(WebsiteDisplayName(s), dest, cancelled, options);
    if (cancelled)
        return say(err, QStringLiteral("the element could not be added"), kFailed);
    // SetField writes to the table's current row; the settings string is stored there after the
    // add.
    TaskTable().SetField(QString::fromLatin1(TaskColumn::sConfigString), fctGetSettingString(s));
    if (!fctSaveTask(taskPath))
        return say(err, QStringLiteral("the task file %1 could not be saved").arg(taskPath), kFailed);
    out << "added: " << WebsiteDisplayName(s) << " -> " << dest << Qt::endl;
    return kOk;
}
