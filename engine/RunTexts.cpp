/*
 * Turns byte counts and copy errors into texts for the user. FormatSize picks a unit by thresholds
 * and rounds through scaled. fctGetGrund maps an error number to a reason. When the number names
 * none, it opens the source itself to look for a lock or a missing file. It adds advice for locked
 * files and finally replaces the text when the destination file cannot be opened for writing. The
 * probes never truncate a file and close every descriptor they open.
 */
#include "engine/RunTexts.h"

#include "core/QvError.h"

#include "core/PathHelpers.h"
#include "core/Translate.h"
#include "remote/RemoteFiles.h"

#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace {

// value / 2^shift rounded half away from zero to `decimals` decimals,
// without trailing zeros.
QString scaled(qint64 value, int shift, int decimals)
{
    // 128-bit arithmetic keeps value times 10^decimals, plus half the divisor, from overflowing
    // even for the largest qint64.
    __int128 factor = 1;
    for (int i = 0; i < decimals; ++i)
        factor *= 10;
    const __int128 divisor = static_cast<__int128>(1) << shift;
    // Adding half the divisor before the truncating division rounds to nearest. Example: 1572864
    // bytes, shift 20, decimals 1: (15728640 + 524288) / 1048576 = 15, so whole 1, fraction 5,
    // giving "1.5".
    const __int128 units = (static_cast<__int128>(value) * factor + divisor / 2) / divisor;
    const qint64 whole = static_cast<qint64>(units / factor);
    qint64 fraction = static_cast<qint64>(units % factor);
    QString text = QString::number(whole);
    if (fraction != 0) {
        // Padding to decimals digits keeps leading zeros: fraction 5 with 2 decimals prints "05",
        // not "5". Trailing zeros are then chopped, so fraction 50 prints "5".
        QString digits = QString::number(fraction).rightJustified(decimals, QLatin1Char('0'));
        while (digits.endsWith(QLatin1Char('0')))
            digits.chop(1);
        text += QLatin1Char('.') + digits;
    }
    return text;
}

enum class Reason { None, Access, InUse, Locked, AlreadyOpen, NotFound, DiskFull, ConnectionLost };

// Groups error numbers by the message the user gets; several numbers share one reason, and
// anything not listed gives Reason::None.
Reason reasonOf(long number)
{
    switch (number) {
    case QvErr::AccessDenied: case QvErr::FileAlreadyOpen: case QvErr::PermissionDenied: return Reason::Access;
    case QvErr::SharingViolation: return Reason::InUse;
    case QvErr::LockViolation: return Reason::Locked;
    case QvErr::FileInUse: return Reason::AlreadyOpen;
    case 2: case 3: case QvErr::FileNotFound: case QvErr::PathNotFound: return Reason::NotFound;
    case QvErr::DiskFull: case QvErr::DiskFullWin: return Reason::DiskFull;
    // The FTP connection broke, was refused or timed out: the text of the
    // error says which and why.
    case QvErr::NetworkDown: case QvErr::ConnectionDropped: case QvErr::ConnectionAborted:
    case QvErr::ConnectionReset: case QvErr::NoBufferSpace: case QvErr::NotConnected: case QvErr::TimedOut:
        return Reason::ConnectionLost;
    default: return Reason::None;
    }
}

// The error number an open failure stands for.
long numberOfErrno(int error)
{
    // Translates an errno from open into the error numbers that reasonOf knows, so a probe result
    // can pick a message.
    switch (error) {
    case EACCES: case EPERM: case EROFS: return QvErr::PermissionDenied;
    case ENOENT: case ENOTDIR: return QvErr::FileNotFound;
    case ENOSPC: case EDQUOT: return QvErr::DiskFull;
    case ETXTBSY: case EBUSY: return QvErr::FileInUse;
    case EAGAIN: return QvErr::LockViolation;
    default: return QvErr::PathFileAccess;
    }
}

// The source opened for reading: 0 when it opens and nobody holds a lock on
// it, 9002 when another process holds one, else the error's number.
long probeSource(const QString& path)
{
    // O_NONBLOCK keeps the open from waiting on a FIFO or device, so the probe cannot hang.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return numberOfErrno(errno);
    long result = 0;
    struct flock lock {};
    lock.l_type = F_RDLCK;
    lock.l_whence = SEEK_SET;
    // F_GETLK reports a record lock of another process that conflicts with a read lock, so only a
    // write lock is found here. The flock test then fails with EWOULDBLOCK only when another
    // process holds an exclusive flock.
    if (::fcntl(fd, F_GETLK, &lock) == 0 && lock.l_type != F_UNLCK)
        result = QvErr::FileInUse;
    else if (::flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK)
        result = QvErr::FileInUse;
    ::close(fd);  // also drops a shared lock taken above
    return result;
}

// Whether toFile can be opened for writing. Never truncates; a file that
// this test creates is removed again.
bool destinationWritable(const QString& toFile)
{
    const QByteArray path = QFile::encodeName(toFile);
    // Opens an existing file without O_CREAT or O_TRUNC, so its content is untouched.
    int fd = ::open(path.constData(), O_WRONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd >= 0) {
        ::close(fd);
        return true;
    }
    // Only a missing file gets the creation test; any other open error counts as not writable.
    if (errno != ENOENT)
        return false;
    // O_EXCL makes the create fail if a file appeared meanwhile, so the unlink below only removes
    // the file this test made.
    fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    ::close(fd);
    ::unlink(path.constData());
    return true;
}

}  // namespace

QString FormatSize(qint64 bytes)
{
    // A negative size prints as "0 Byte".
    if (bytes < 0)
        bytes = 0;
    if (bytes < 1024)
        return QString::number(bytes) + QStringLiteral(" Byte");
    // The comparisons are strict: exactly 1 MiB (1048576) prints "1024 KB", and exactly 1 GiB
    // prints "1024 MB".
    if (bytes > (qint64(1) << 30))
        return scaled(bytes, 30, 2) + QStringLiteral(" GB");
    if (bytes > (qint64(1) << 20))
        return scaled(bytes, 20, 1) + QStringLiteral(" MB");
    return scaled(bytes, 10, 0) + QStringLiteral(" KB");
}

QString fctGetGrund(const QString& fromFile, const QString& toFile, const QString& errorText, long errorNumber,
                    const GrundContext& context)
{
    // Line breaks are removed so the reason stays one line in the problem text.
    QString text = errorText;
    text.remove(QLatin1Char('\r'));
    text.remove(QLatin1Char('\n'));

    Reason reason = reasonOf(errorNumber);
    // A probe returning 0 leaves Reason::None, so the unknown-reason text with the original error
    // is shown.
    if (reason == Reason::None) {
        const long probe = probeSource(fromFile);
        if (probe != 0)
            reason = reasonOf(probe);
    }

    QString result;
    switch (reason) {
    case Reason::Access:
        result = fctTranslate(QStringLiteral("Auf die Datei kann nicht zugegriffen werden. Bitte schliessen Sie "
                                             "offene Dokumente, die Sie sichern möchten."));
        break;
    case Reason::InUse:
        result = fctTranslate(QStringLiteral("Die Datei wird bereits von einem anderen Prozess verwendet."));
        break;
    case Reason::Locked:
        result = fctTranslate(QStringLiteral("Die Datei ist durch ein anderer Benutzer oder eine andere Anwendung gesperrt."));
        break;
    case Reason::AlreadyOpen:
        result = fctTranslate(QStringLiteral("Die Datei ist bereits offen. Bitte schliessen Sie offene Dokumente, "
                                             "die Sie sichern möchten."));
        break;
    case Reason::NotFound:
        result = fctTranslate(QStringLiteral("Die Quelldatei wurde nicht gefunden."));
        break;
    case Reason::DiskFull:
        result = fctTranslate(QStringLiteral("Der Datenträger %1 ist voll."), {RootOf(toFile)});
        break;
    case Reason::ConnectionLost:
        // For connection errors the error's own text, without line breaks, is the whole reason.
        result = text;
        break;
    case Reason::None:
        result = fctTranslate(QStringLiteral("Unbekannter Grund.")) + QStringLiteral(" (") + text + QLatin1Char(')');
        break;
    }

    const bool lockReason = reason == Reason::Access || reason == Reason::InUse || reason == Reason::Locked ||
                            reason == Reason::AlreadyOpen;
    if (lockReason) {
        const QString name = FileNameOf(fromFile);
        // For these two file names the lock text is replaced by the message below. The hint for
        // users without root is still appended after it.
        if (name.compare(QLatin1String("outlook.pst"), Qt::CaseInsensitive) == 0 ||
            name.compare(QLatin1String("archive.pst"), Qt::CaseInsensitive) == 0)
            result = fctTranslate(
                QStringLiteral("Bitte schliessen Sie Outlook, damit das Backup-Programm Outlook-Daten sichern kann!"));
        // A negative administrator setting means ask the system: effective user id 0 counts as
        // administrator. Otherwise any nonzero value does.
        const bool administrator = context.administrator < 0 ? ::geteuid() == 0 : context.administrator != 0;
        if (!administrator)
            result += QLatin1Char(' ') +
                      fctTranslate(QStringLiteral(
                          "Um diese gesperrte Datei zu sichern, prüfen Sie Besitzer und Zugriffsrechte der Datei, "
                          "oder führen Sie das Backup-Programm als Benutzer mit Zugriff darauf oder als root aus."));
    }

    // A copy on the FTP account is no file here to be tested.
    if (context.fileDestination && !toFile.isEmpty() && !IsRemotePath(toFile) && !destinationWritable(toFile))
        result = fctTranslate(QStringLiteral("Auf die Zieldatei (%1) kann nicht zugegriffen werden! Überprüfen Sie "
                                             "die Zugriffs-Berechtigungen oder die Hardware!"),
                              {toFile});
    return result;
}
