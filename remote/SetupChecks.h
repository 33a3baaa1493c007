#pragma once
// The checks of the FTP account wizard and the website wizard, as jobs: a
// check runs on a thread of its own, a window starts it and is told of its
// end by a queued signal, and cancel() returns at once (the connection is
// aborted; the thread ends on its own and cleans up the server behind it).
// The command line runs the same checks and waits for them.
//
// The checks ask nobody: what needs a person (an unknown certificate, a
// refused log-in that the user may want to keep anyway, a missing folder)
// is part of the result, and the window asks after the check has ended.

#include "remote/WebsiteSetup.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

enum class SetupCheckStatus {
    Ok,
    Cancelled,
    Failed,                // any other failure; text says why
    Unreachable,           // no connection to the FTP server
    LoginRefused,          // the FTP server refused user or password
    UntrustedCertificate,  // FTPS: fingerprint and subject of what the server presented
    DirectoryMissing,      // logged in, the folder is not there
};

struct SetupCheckResult {
    SetupCheckStatus status = SetupCheckStatus::Failed;
    QString text;  // translated; what was found or what went wrong
    // FTP log-in test: the folder in the server's spelling (a folder typed
    // in another case), and the usual web root folders found at the
    // server's start directory.
    QString directory;
    QStringList webRootCandidates;
    // UntrustedCertificate: SHA-256 of the certificate (lower-case hex) and
    // its subject.
    QByteArray fingerprint;
    QString subject;
    bool ok() const { return status == SetupCheckStatus::Ok; }
};

// Handed to a check's work: whether it was cancelled, and how to stop the
// operation in hand when it is.
class SetupCheckControl {
public:
    SetupCheckControl();
    bool cancelled() const;
    // Called (on the canceller's thread) at a cancel; replaced by each call.
    void onCancel(std::function<void()> abort);
    void cancel();

private:
    struct State;
    friend class SetupCheck;
    std::shared_ptr<State> s_;
};

class SetupCheck : public QObject {
    Q_OBJECT
public:
    using Work = std::function<SetupCheckResult(SetupCheckControl&)>;
    explicit SetupCheck(QObject* parent = nullptr);
    // Cancels a check still running, without waiting for it.
    ~SetupCheck() override;
    SetupCheck(const SetupCheck&) = delete;
    SetupCheck& operator=(const SetupCheck&) = delete;

    // False when a check of this object still runs.
    bool start(Work work);
    void cancel();
    bool isRunning() const;
    // Serves the calling thread's events until finished() was emitted, or
    // msecs (-1: no limit) passed; false then. For the command line and tests.
    bool waitForFinished(int msecs = -1);
    // The last check's result, valid once finished() was emitted.
    const SetupCheckResult& result() const;

Q_SIGNALS:
    void finished();

private:
    struct Private;
    std::unique_ptr<Private> d;
};

// The FTP log-in test (fctTestConnection) on a connection of its own, so
// that it never disturbs a backup that uses the program's connection.
struct FtpLoginCheck {
    QString host;  // host[:port]
    QString user;
    QString password;
    QString directory;  // "" none; else it must exist (in any case)
    bool passive = true;
    bool secure = false;            // FTPS
    QByteArray trustedFingerprint;  // a certificate the user trusts ("" the system decides)
    long timeoutMs = 30000;
};
SetupCheckResult TestFtpLogin(const FtpLoginCheck& check, SetupCheckControl& control);

// The PHP probe: a script that answers with the caller's address goes into
// a new folder below the web root, is called at the site's address and is
// removed again with its folder. Tells whether the web root and the address
// belong together and PHP runs there.
SetupCheckResult CheckPhpRuns(const WebsiteSettings& settings, SetupCheckControl& control);
// The database through the server script, exactly as a backup run makes
// its dump (which is thrown away here).
SetupCheckResult CheckDatabaseReachable(const WebsiteSettings& settings, SetupCheckControl& control);

// The folders a web root usually has, in the order offered.
QStringList UsualWebRoots();
