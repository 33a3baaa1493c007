#pragma once
// The one error type of the program: a number the callers react to, a
// description for the user and the routine that raised it.

#include <QString>
#include <QByteArray>
#include <exception>

class QvError : public std::exception {
public:
    QvError(long number, QString description, QString source = {})
        : number_(number), description_(std::move(description)), source_(std::move(source)),
          what_(description_.toUtf8()) {}

    long number() const noexcept { return number_; }
    const QString& description() const noexcept { return description_; }
    const QString& source() const noexcept { return source_; }
    const char* what() const noexcept override { return what_.constData(); }

private:
    long number_;
    QString description_;
    QString source_;
    QByteArray what_;
};

// Every error number of the program. Callers react to the numbers; the
// lower layers map system errors (errno, curl, libzip) to them.
namespace QvErr {
// Run-time errors of files and folders.
inline constexpr long AccessDenied = 5;       // also "invalid argument" of the scrambling
inline constexpr long Overflow = 6;
inline constexpr long SharingViolation = 32;  // the file is open elsewhere
inline constexpr long LockViolation = 33;     // a part of the file is locked
inline constexpr long BadFileName = 52;
inline constexpr long FileNotFound = 53;
inline constexpr long FileAlreadyOpen = 55;
inline constexpr long DeviceIO = 57;
inline constexpr long FileExists = 58;
inline constexpr long DiskFull = 61;
inline constexpr long PastEndOfFile = 62;
inline constexpr long PermissionDenied = 70;
inline constexpr long PathFileAccess = 75;
inline constexpr long PathNotFound = 76;
inline constexpr long DiskFullWin = 112;
// FTP replies and the FTP connection.
inline constexpr long FtpNotLoggedIn = 503;
inline constexpr long NetworkDown = 10050;
inline constexpr long ConnectionDropped = 10052;
inline constexpr long Interrupted = 10004;    // a transfer was aborted
inline constexpr long ConnectionAborted = 10053;
inline constexpr long ConnectionReset = 10054;
inline constexpr long NoBufferSpace = 10055;
inline constexpr long NotConnected = 10057;
inline constexpr long TimedOut = 10060;       // also a refused connection
inline constexpr long HostNotFound = 11001;
inline constexpr long LoginRefused = 11101;
inline constexpr long FtpBusy = 12011;        // the FTP component is busy: log in again
inline constexpr long TlsFailed = 12157;
inline constexpr long UntrustedCertificate = 12175;
// The database backup of a website.
inline constexpr long DatabaseLogin = 2030;
inline constexpr long DumpNotWritable = 2031;
inline constexpr long DumpFailed = -2147219405L;
// Tables, collections and program errors.
inline constexpr long ItemNotFound = 3265;    // no row with that key
inline constexpr long Generic = 8000;         // "End of File", "File not found", unexpected field type
inline constexpr long CacheFileDamaged = 8012;  // "ERROR checking file" of a directory cache
inline constexpr long NotCompatible = 8027;   // folder cannot be created, file not compatible
inline constexpr long InvalidDrive = 8074;
inline constexpr long FreeSpaceUnknown = 8098;
inline constexpr long CheckProblem = 8421;    // a check found a difference
inline constexpr long FileInUse = 9002;
inline constexpr long UnknownVersion = 9005;
inline constexpr long RestoreTargetExists = 9816;
// Zip archives.
inline constexpr long ZipAborted = 11103;
inline constexpr long ZipLocked = 12027;
inline constexpr long WrongArchivePassword = 13009;
inline constexpr long UserCancelled = 21540;
}  // namespace QvErr

// The connection broke, was refused or timed out.
inline bool IsConnectionLost(long number)
{
    switch (number) {
    case QvErr::NetworkDown:
    case QvErr::ConnectionDropped:
    case QvErr::ConnectionAborted:
    case QvErr::ConnectionReset:
    case QvErr::NoBufferSpace:
    case QvErr::NotConnected:
    case QvErr::TimedOut:
        return true;
    default:
        return false;
    }
}
