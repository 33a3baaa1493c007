#pragma once
// The program's one FTP connection and the FTP account behind
// "[remote backup]" paths: log-in with the account settings, the server
// test, log-in with explicit values for website and database elements, and
// uploads and downloads that resume after a lost connection.
//
// Account settings (subkey "Settings"): IPNr (host[:port]), UN, LOCAL (the
// scrambled password), PassiveFTP, FTPSAuth (0 plain, 8 FTPS),
// REMOTEDIRECTORY, FTPSCertificate (SHA-256 fingerprint of a certificate
// the user trusts explicitly).

#include "remote/FtpComponent.h"

#include <QString>

#include <atomic>
#include <functional>

class RunControl;

class Ftp {
public:
    // The program-wide connection.
    static Ftp& instance();

    FtpComponent& component();

    // The values of the last account log-in.
    QString HostName;
    QString UserName;
    QString Password;
    // Remote name of the transfer in progress ("" when none): only transfers
    // that set it can be cancelled by the user.
    QString mstrDestFile;
    // Set when a transfer was aborted on a cancel request: the caller
    // deletes the partial remote file.
    bool mblnDeleteFile = false;

    // The account's base directory without leading or trailing separator.
    QString baseDirectory() const;
    void setBaseDirectory(const QString& directory);
    bool canResume() const;

    // The run whose flags (cancel, pause, check mode, cancel after the
    // current file) the transfers obey; nullptr outside a run. Set by the
    // run for its duration.
    void setRun(RunControl* run);
    RunControl* run() const;

    // Logs in when the connection is not usable, then tests the server.
    // cancel: the user or the defaults declined; error: the number of a
    // failed log-in (0 when none).
    void AllowSureLogin(bool& cancel, long& error);
    // An untrusted FTPS certificate (12175) is offered to the user through
    // Interaction::trustCertificate outside a run only; when trusted, its
    // fingerprint is stored in FTPSCertificate and the log-in repeated.
    void subLoginToFTP(bool& cancel, long& error);
    void subTestFTPServer(bool& cancel);
    // Log-in with explicit values (website and database elements).
    // baseDirectory is normalised and may be replaced by the start directory.
    // An FTPS certificate is accepted when the system's authorities trust
    // it; with elementCertificate set, only when it is that one. Raises
    // QvError on failure.
    void subConnectFTP(const QString& host, const QString& user, const QString& password, int securityMode,
                       QString& baseDirectory, bool passive, long& error);

    // Raise the component's error (number and text) on final failure.
    // A cancel of the run during the transfer asks
    // Interaction::cancelBackupQuestion (checks abort at once): Discard aborts
    // it and sets mblnDeleteFile; FinishThenStop lets it finish, sets
    // run->finishThenStop and raises the run's cancel flag again when
    // the transfer has ended.
    void UploadFile(const QString& remoteName, const QString& localFile);
    void DownloadFile(const QString& remoteName, const QString& localFile);
    // The upload of a directory cache file: same resume rule, not
    // cancellable, AllowSureLogin before the first attempt.
    void UploadCacheFile(const QString& remoteName, const QString& localFile);

    // SHA-256 fingerprint (lower-case hex) of the FTPS certificate the
    // website element in hand trusts explicitly ("" none). Set by whoever
    // logs in for the element (the run, the wizard's checks) and cleared
    // afterwards; also used when a lost connection is logged in again.
    QByteArray elementCertificate;

    // Where the transfer percentage is shown (the run's file status line);
    // empty: nowhere.
    std::function<void(const QString& text)> statusLabel;
    // Bytes of the current transfer and its size, at every progress event;
    // empty: nobody listens.
    std::function<void(qint64 done, qint64 total)> transferProgress;

    // The pause before a transfer resumes after a lost connection (3000 ms;
    // tests shorten it).
    void setRetryDelay(int milliseconds);

private:
    Ftp();
    bool cancelRequested() const;
    void logoutQuietly();
    void upload(const QString& remoteName, const QString& localFile);
    // One file to one remote name, resumed after lost connections.
    void send(const QString& remoteName, const QString& localFile);
    // Renames the complete upload temp (size bytes) over remoteName; false
    // when the server refuses to rename at all (the copy is untouched
    // then). temp follows the upload's name.
    bool replace(QString& temp, const QString& remoteName, qint64 size);
    void removeQuietly(const QString& remoteName);
    void stopAfterFile();
    void onProgress(int kind, qint64 done, qint64 total);
    struct Impl;
    Impl* d;
};
