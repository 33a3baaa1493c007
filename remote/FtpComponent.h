#pragma once
// One FTP client connection (RFC 959; FTPS with explicit TLS, RFC 4217) on
// libcurl. One easy handle per component keeps the control connection open
// between operations. Only one operation runs at a time: a second caller
// gets error 12011 while one runs. abort() may be called from any thread.
//
// Failures raise QvError with these numbers (callers react to them):
//   10050, 10052…10055, 10057, 10060  connection lost / refused / timed out
//   11101  log-in refused or a negative reply to the log-in
//   12011  an operation still runs
//   503    a command out of sequence (not logged in)
//   12175  the server's TLS certificate is not trusted or has changed
//          (certificateFingerprint() then holds what the server presented)
// A negative server reply to a command raises an error whose text begins
// with the three-digit reply code and a blank ("550 No such file").

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>

struct FtpListEntry {
    QString Name;   // a plain name: never contains "/", never "." or ".."
    QString Type;   // "d" directory, "-" file (links and other kinds count as files)
    qint64 size = 0;
    QDateTime modified;  // UTC; invalid when the server gave none
};

class FtpComponent {
public:
    FtpComponent();
    ~FtpComponent();
    FtpComponent(const FtpComponent&) = delete;
    FtpComponent& operator=(const FtpComponent&) = delete;

    // Progress kinds of the progress event.
    enum ProgressKind : int { Download = 14, Upload = 15, OtherDownload = 16, OtherUpload = 17 };

    // Settings (read at the next operation; securityMode and
    // trustedFingerprint at the next log-in).
    long connectTimeout = 30000;  // ms; also the time-out of every reply
    int transferType = 1;         // 0 text (ASCII), 1 binary
    bool passive = true;          // libcurl 7.87/7.88: FTPS transfers are always passive
    int securityMode = 0;         // 0 plain FTP, 8 FTPS (explicit TLS, AUTH TLS)
    int protection = 5;           // companion of securityMode: 0 when secured, 5 when plain
    int resetBeforeTransfer = 0;  // kept by value; 0 before uploads of backed-up files
    // Downloads ask the server for the size first (SIZE), so that a
    // download cut short is noticed. Small files whose loss only costs a
    // repetition (the directory caches) may skip that round trip.
    bool sizeBeforeDownload = true;
    // SHA-256 fingerprint (lower-case hex, no separators) of a certificate the
    // user trusts explicitly; when set, only this certificate is accepted.
    // Empty: the system's certificate authorities and the host name decide.
    QByteArray trustedFingerprint;

    // State.
    bool busy() const;
    int state() const;       // 0 not connected, 3 lost (treat as 0), 5 logged in
    bool canResume() const;  // the server answered REST; read after each log-in
    // The certificate the server presented at the last TLS handshake:
    // SHA-256 fingerprint in lower-case hex, and its subject.
    QByteArray certificateFingerprint() const;
    QString certificateSubject() const;

    // Operations. Remote names are absolute ("/a/b") or relative to the
    // current directory; they travel as UTF-8 when the server offers it.
    void login(const QString& host, const QString& user, const QString& password);
    void login(const QString& host, const QString& user, const QString& password, const QString& account,
               int port);
    void logout();
    void abort();  // any thread: the running operation ends with an error
    void reset();  // after an abort

    QString currentDirectory();
    void setCurrentDirectory(const QString& directory);
    // pattern "" lists the current directory; else one file name (may hold
    // "?" for single characters). Entries with unsafe names (containing "/",
    // control characters, "." or "..") are dropped.
    QList<FtpListEntry> list(const QString& pattern = {});

    // offset: where the transfer starts (0 from the beginning); it follows
    // the progress and is handed back unchanged to a retry so the transfer
    // resumes. A local file that cannot be read or written raises 8000 with
    // the system's text.
    void upload(const QString& remoteName, const QString& localFile, qint64& offset);
    void download(const QString& remoteName, const QString& localFile, qint64& offset);

    // The size of a remote file as the server reports it (SIZE); -1 when
    // the server knows no such file.
    qint64 size(const QString& remoteName);
    void deleteFile(const QString& remoteName);
    void rename(const QString& oldName, const QString& newName);
    void makeDirectory(const QString& name);
    void removeDirectory(const QString& name);
    // A raw command ("SITE chmod 755 /x"); returns the reply text.
    QString command(const QString& raw);

    // Progress event (kind, bytes done, total bytes), called on the thread
    // of the transfer at most every 10 ms and once at the end. It may call
    // abort().
    std::function<void(int kind, qint64 done, qint64 total)> progress;

    // A transfer that moves less than one byte per second for this many
    // seconds fails with 10060.
    long stallSeconds = 60;

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

// Parses the body of a directory listing: MLSD lines ("type=file;size=3;
// modify=20240101120000; name") when mlsd, else Unix "ls -l" lines. Lines
// that cannot be read, the entries "." and "..", names that are not valid
// UTF-8 or hold "/" or control characters, and sizes that are not a plain
// number up to 2^53 are dropped.
QList<FtpListEntry> ParseFtpListing(const QByteArray& listing, bool mlsd);

// True when name can stand for one entry of a folder: not empty, not "."
// or "..", no "/" and no control characters (C0, DEL, C1).
bool IsSafeFtpName(const QString& name);
