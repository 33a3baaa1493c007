#include "engine/BackupFile.h"

#include "core/ArchiveState.h"
#include "core/Messages.h"
#include "core/PathHelpers.h"
#include "core/AppState.h"
#include "core/Startup.h"
#include "core/QvError.h"
#include "core/Scramble.h"
#include "core/SettingsTable.h"
#include "core/Translate.h"
#include "engine/Exclusions.h"
#include "engine/FileCopy.h"
#include "engine/RunState.h"
#include "engine/Verification.h"
#include "engine/ZipComponent.h"
#include "remote/Ftp.h"
#include "remote/RemoteFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr long kZipNotWritten = long(0x81370615);

QString decode(const QByteArray& path)
{
    return QFile::decodeName(path);
}

QByteArray encode(const QString& path)
{
    return QFile::encodeName(path);
}

QString lastName(const QString& path)
{
    return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
}

bool endsWithZip(const QString& name)
{
    return name.endsWith(QLatin1String(".zip"), Qt::CaseInsensitive);
}

QDateTime modifiedAt(const struct stat& st)
{
    return QDateTime::fromMSecsSinceEpoch(qint64(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000);
}

// The temporary copies of one BackItUp, deleted whatever happens.
class TempFiles {
public:
    ~TempFiles()
    {
        for (const QString& file : files_)
            DeleteTempFile(file);
    }
    QString add(const QString& file)
    {
        files_ << file;
        return file;
    }

private:
    QStringList files_;
};

// A copy of source under a temporary name (snapshot allowed).
QString TemporaryCopy(const QByteArray& source, TempFiles& temps)
{
    const QString temp = temps.add(TempFileName(QStringLiteral("qvb")));
    CopyControl control;
    fctCopyFileNative(source, encode(temp), true, control);
    return temp;
}

void WriteUInt32(QByteArray& out, quint32 value)
{
    for (int i = 0; i < 4; ++i)
        out += char((value >> (8 * i)) & 0xFF);
}

bool ReadPiece(const QByteArray& data, qsizetype& pos, QByteArray* piece)
{
    if (pos + 4 > data.size())
        return false;
    quint32 length = 0;
    for (int i = 0; i < 4; ++i)
        length |= quint32(quint8(data.at(pos + i))) << (8 * i);
    pos += 4;
    if (qsizetype(length) > data.size() - pos)
        return false;
    *piece = data.mid(pos, qsizetype(length));
    pos += qsizetype(length);
    return true;
}

}  // namespace

// ---- names ----------------------------------------------------------------

QString fctVersionStamp(const QDateTime& lastWritten)
{
    const QDateTime t = lastWritten.toLocalTime();
    QString stamp = t.time().msecsSinceStartOfDay() < 1000
                        ? t.toString(QStringLiteral("dd.MM.yyyy"))
                        : t.toString(QStringLiteral("dd.MM.yyyy HH:mm:ss"));
    for (QChar c : {u'\\', u'/', u'*', u'?', u'"', u'<', u'>', u'|', u':'})
        stamp.replace(c, QLatin1Char('-'));
    return stamp;
}

QString fctVorEndungHin(const QString& fileName, const QString& text)
{
    const qsizetype slash = fileName.lastIndexOf(QLatin1Char('/'));
    const qsizetype dot = fileName.lastIndexOf(QLatin1Char('.'));
    if (dot <= slash)
        return fileName + text;
    return fileName.left(dot) + text + fileName.mid(dot);
}

QByteArray fctVorEndungHin(const QByteArray& fileName, const QByteArray& text)
{
    const qsizetype slash = fileName.lastIndexOf('/');
    const qsizetype dot = fileName.lastIndexOf('.');
    if (dot <= slash)
        return fileName + text;
    return fileName.left(dot) + text + fileName.mid(dot);
}

namespace {

// front is the name before its extension: the stamp follows its last "_".
bool VersionedParts(const QString& front, const QString& extension, QString* baseName)
{
    const qsizetype underscore = front.lastIndexOf(QLatin1Char('_'));
    if (underscore < 0)
        return false;
    QString stamp = front.mid(underscore + 1).left(19);
    // The letters that tell apart versions with the same stamp; a stamp of
    // a copy written at midnight has the date only, and its letters would
    // otherwise hide it.
    while (!stamp.isEmpty() && stamp.back() >= QLatin1Char('A') && stamp.back() <= QLatin1Char('Z'))
        stamp.chop(1);
    if (stamp.isEmpty())
        return false;
    const qsizetype blank = stamp.indexOf(QLatin1Char(' '));
    if (blank >= 0) {
        QString time = stamp.mid(blank);
        time.replace(QLatin1Char('-'), QLatin1Char(':'));
        stamp = stamp.left(blank) + time;
    }
    stamp.replace(QLatin1Char('.'), QLatin1Char('-'));
    static const char* const kFormats[] = {"d-M-yyyy H:m:s", "d-M-yyyy H:m", "d-M-yyyy", "yyyy-M-d H:m:s", "yyyy-M-d"};
    for (const char* format : kFormats) {
        if (QDateTime::fromString(stamp, QString::fromLatin1(format)).isValid()) {
            if (baseName)
                *baseName = front.left(underscore) + extension;
            return true;
        }
    }
    return false;
}

}  // namespace

bool fctIsHistorisizedItem_WithoutCheck(const QString& path, QString* baseName)
{
    const QString name = lastName(path);
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    if (dot >= 0 && VersionedParts(name.left(dot), name.mid(dot), baseName))
        return true;
    // A name without extension carries the stamp at its end, and the dots
    // of the stamp's date are no extension.
    return VersionedParts(name, QString(), baseName);
}

bool fctSameFileName(const QString& name, const QString& expected)
{
    if (name.size() != expected.size())
        return false;
    for (qsizetype i = 0; i < name.size(); ++i) {
        if (expected.at(i) == QLatin1Char('?'))
            continue;
        if (name.at(i).toCaseFolded() != expected.at(i).toCaseFolded())
            return false;
    }
    return true;
}

QStringList GlobalVersioningPatterns()
{
    if (SettingDword(QStringLiteral("Settings"), QStringLiteral("FTVersioningOn")) == 0)
        return {};
    QString list = SettingText(QStringLiteral("Settings"), QStringLiteral("FTVersioning"));
    list.remove(QLatin1Char(' '));
    return list.toLower().split(QLatin1Char(';'), Qt::SkipEmptyParts);
}

bool fctMustBeHistorizisedGlobally(const QString& fileName, const QStringList& patterns)
{
    if (patterns.isEmpty())
        return false;
    const QString name = fileName.toLower();
    for (const QString& pattern : patterns)
        if (fctLike(name, pattern))
            return true;
    return false;
}

bool fctMustBeHistorizisedGlobally(const QString& fileName)
{
    return fctMustBeHistorizisedGlobally(fileName, GlobalVersioningPatterns());
}

namespace {
// fctGetFileFromDate for a copy on the FTP account: the folder is listed
// once and the times come from the account's directory cache.
QString RemoteFileFromDate(const QString& plainCopyPath, const QDateTime& date)
{
    QString path = plainCopyPath;
    path.replace(QLatin1Char('\\'), QLatin1Char('/'));
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    const QString folder = path.left(slash + 1);
    const QString name = path.mid(slash + 1);
    const QString twin = endsWithZip(name) ? QString() : name + QStringLiteral(".zip");
    bool cancel = false;
    QList<DirEntry> entries;
    try {
        entries = FileSystemFor(folder).ListDirectory(folder, cancel);
    } catch (const QvError&) {
        return {};
    }
    QString best;
    QDateTime bestTime;
    for (const DirEntry& entry : entries) {
        if (entry.isDirectory)
            continue;
        QString base;
        const bool candidate = entry.name == name || (!twin.isEmpty() && entry.name == twin)
                               || (fctIsHistorisizedItem_WithoutCheck(entry.name, &base)
                                   && (base.compare(name, Qt::CaseInsensitive) == 0
                                       || (!twin.isEmpty() && base.compare(twin, Qt::CaseInsensitive) == 0)));
        if (!candidate)
            continue;
        const QDateTime written = fctFileDateTime(folder + entry.name);
        if (!written.isValid() || written > date)
            continue;
        if (best.isEmpty() || written > bestTime) {
            best = entry.name;
            bestTime = written;
        }
    }
    return best.isEmpty() ? QString() : folder + best;
}
}  // namespace

QString fctGetFileFromDate(const QString& plainCopyPath, const QDateTime& date)
{
    if (IsRemotePath(plainCopyPath))
        return RemoteFileFromDate(plainCopyPath, date);
    const qsizetype slash = plainCopyPath.lastIndexOf(QLatin1Char('/'));
    const QString folder = plainCopyPath.left(slash + 1);
    const QString name = plainCopyPath.mid(slash + 1);
    const QString twin = endsWithZip(name) ? name.left(name.size() - 4) : name + QStringLiteral(".zip");

    QString best;
    QDateTime bestTime;
    auto consider = [&](const QString& candidate) {
        struct stat st {};
        if (::stat(encode(folder + candidate).constData(), &st) != 0 || !S_ISREG(st.st_mode))
            return;
        const QDateTime written = modifiedAt(st);
        if (written > date)
            return;
        if (best.isEmpty() || written > bestTime) {
            best = candidate;
            bestTime = written;
        }
    };
    consider(name);
    consider(twin);
    const QDir dir(folder.isEmpty() ? QStringLiteral(".") : folder);
    for (const QString& entry : dir.entryList(QDir::Files | QDir::Hidden | QDir::System)) {
        QString base;
        if (fctIsHistorisizedItem_WithoutCheck(entry, &base)
            && (base.compare(name, Qt::CaseInsensitive) == 0 || base.compare(twin, Qt::CaseInsensitive) == 0))
            consider(entry);
    }
    return best.isEmpty() ? QString() : folder + best;
}

void DeleteTempFile(const QString& tempFile)
{
    if (tempFile.isEmpty())
        return;
    ::unlink(encode(tempFile).constData());
}

void subDeleteReadOnly(const QString& fileName)
{
    struct stat st {};
    const QByteArray native = encode(fileName);
    if (::lstat(native.constData(), &st) == 0 && S_ISREG(st.st_mode) && !(st.st_mode & S_IWUSR))
        ::chmod(native.constData(), (st.st_mode & 07777) | S_IWUSR);
}

void CopyFileAttributes(const QByteArray& source, const QByteArray& dest)
{
    struct stat st {};
    if (::stat(source.constData(), &st) != 0)
        return;
    fctCopySecurity(decode(source), decode(dest));
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    ::utimensat(AT_FDCWD, dest.constData(), times, AT_SYMLINK_NOFOLLOW);
}

// ---- cBackupFile ----------------------------------------------------------

void cBackupFile::setSourcePath(const QString& path)
{
    setSourcePathNative(encode(path));
}

void cBackupFile::setSourcePathNative(const QByteArray& path)
{
    source_ = path;
    msFileName = lastName(decode(path));
}

QString cBackupFile::SourcePath() const
{
    return decode(source_);
}

void cBackupFile::setDestPath(const QString& path)
{
    dest_ = encode(path);
}

QString cBackupFile::DestPath() const
{
    return decode(dest_);
}

bool cBackupFile::packed() const
{
    if (endsWithZip(msFileName))
        return Encrypted;
    return Encrypted || Zipped;
}

QByteArray cBackupFile::GetObjectAsString() const
{
    QByteArray out;
    out += char((Versioniert ? 2 : 0) | (Encrypted ? 4 : 0) | (Zipped ? 8 : 0) | (RemoteBackupFTP ? 16 : 0));
    for (const QByteArray& piece : {source_, dest_, CryptionPassword.toUtf8(), msTapeEntry.toUtf8()}) {
        WriteUInt32(out, quint32(piece.size()));
        out += piece;
    }
    return out;
}

bool cBackupFile::SetObjectFromString(const QByteArray& data)
{
    if (data.isEmpty())
        return false;
    const int flags = quint8(data.at(0));
    qsizetype pos = 1;
    QByteArray source, dest, password, tape;
    if (!ReadPiece(data, pos, &source) || !ReadPiece(data, pos, &dest) || !ReadPiece(data, pos, &password)
        || !ReadPiece(data, pos, &tape))
        return false;
    Versioniert = flags & 2;
    Encrypted = flags & 4;
    Zipped = flags & 8;
    RemoteBackupFTP = flags & 16;
    setSourcePathNative(source);
    dest_ = dest;
    CryptionPassword = QString::fromUtf8(password);
    msTapeEntry = QString::fromUtf8(tape);
    return true;
}

// The existing copy is kept under its versioned name. It is linked there
// first, so that the plain name keeps the previous copy until the new one
// replaces it; where the file system has no links it is renamed.
void cBackupFile::makeVersion(RunState* run)
{
    versionMade_.clear();
    struct stat st {};
    if (::lstat(dest_.constData(), &st) != 0)
        return;  // no copy yet
    const QString failed = fctTranslate(QStringLiteral("Fehler bei der Versionierung von ")) + DestPath();
    const QByteArray stamp = encode(QStringLiteral("_") + fctVersionStamp(modifiedAt(st)));
    QByteArray name = fctVorEndungHin(dest_, stamp);
    const QByteArray base = name;
    QByteArray lettersBase = base;
    char letter = 'A' - 1;
    bool retried = false;
    for (;;) {
        int err = 0;
        if (::link(dest_.constData(), name.constData()) == 0) {
            versionMade_ = name;
            return;
        }
        err = errno;
        if (err == EPERM || err == EXDEV || err == EOPNOTSUPP || err == ENOSYS || err == EMLINK) {
            // No hard links here: the copy moves to the version name (never
            // replacing an existing entry).
            if (::renameat2(AT_FDCWD, dest_.constData(), AT_FDCWD, name.constData(), RENAME_NOREPLACE) == 0)
                return;
            err = errno;
            if (err == EINVAL || err == ENOSYS) {
                if (::access(name.constData(), F_OK) != 0 && ::rename(dest_.constData(), name.constData()) == 0)
                    return;
                err = errno == 0 ? EEXIST : errno;
            }
        }
        if (err == EEXIST) {
            // The next letter; after Z the name with Z is the new base.
            if (letter == 'Z') {
                lettersBase = name;
                letter = 'A' - 1;
            }
            ++letter;
            name = fctVorEndungHin(lettersBase, QByteArray(1, letter));
            continue;
        }
        if (!retried) {
            retried = true;
            Q_UNUSED(run);
            continue;
        }
        throw QvError(QvErr::Generic, failed, QStringLiteral("BackItUp"));
    }
}

void cBackupFile::copyPlain(RunState* run)
{
    CopyControl localControl;
    CopyControl& control = run ? run->copy : localControl;
    const bool snapshot = run ? run->backupOpenFiles : true;
    fctCopyFileNative(source_, dest_, snapshot, control);
}

void cBackupFile::writePacked(RunState* run, const QString& target)
{
    const QByteArray targetNative = encode(target);
    TempFiles temps;
    const bool backupOpenFiles = run ? run->backupOpenFiles : true;
    // The source as it is before it is read: its times go to the archive,
    // and a change while it is packed is noticed.
    struct stat before {};
    const bool knownBefore = ::stat(source_.constData(), &before) == 0;
    QString packSource = SourcePath();
    // A file in use is packed from a copy: the zip component reports the
    // lock (12027) and the copy follows below.
    if (!backupOpenFiles && fctIsFileInUse(packSource))
        throw QvError(QvErr::FileInUse, QStringLiteral("File is already in use!"), QStringLiteral("BackItUp"));
    if (encode(packSource) != source_) {
        // A name the text form cannot carry is packed from a copy.
        packSource = TemporaryCopy(source_, temps);
    }

    if (Encrypted && (CryptionPassword.isEmpty() || CryptionPassword.at(0) == QChar(0))) {
        if (gblnUnattended) {
            // Nobody can give it: the run stops and says how to store one
            // without a screen. Every further file would need it too.
            const QString missing = fctTranslate(QStringLiteral(
                "Für die Verschlüsselung ist kein Passwort gespeichert. Ohne Bildschirm wird es so gespeichert: "
                "echo PASSWORT | %1 --config set-password FTPCRT"),
                {OwnExecutableName()});
            fctShowMessage(missing, Msg::OKOnly | Msg::Critical, {}, run ? run->backupItem : QString());
            if (run) {
                run->stopReason = missing;
                run->cancelRequested = true;
            }
            throw QvError(QvErr::UserCancelled, missing, QStringLiteral("BackItUp"));
        }
        if (!CurrentInteraction().encryptionPasswordNeeded()) {
            if (run)
                run->cancelRequested = true;
            throw QvError(QvErr::UserCancelled, QStringLiteral("User cancelled"), QStringLiteral("BackItUp"));
        }
        CryptionPassword = ReadScrambledPassword(QStringLiteral("FTPCRT"));
        if (run)
            run->msCryptionPassWord = CryptionPassword;
        if (CryptionPassword.isEmpty()) {
            if (run)
                run->cancelRequested = true;
            throw QvError(QvErr::UserCancelled, QStringLiteral("User cancelled"), QStringLiteral("BackItUp"));
        }
    }

    ZipComponent zip;
    if (run)
        zip.setCancelFlag(&run->cancelRequested);
    if (run && run->observer) {
        RunObserver* observer = run->observer;
        zip.progress = [observer](int, int, qint64 done, qint64 total) { observer->zipProgress(done, total); };
    }
    const int kind = Encrypted ? ZipComponent::kAes256 : ZipComponent::kNoEncryption;
    const QString password = Encrypted ? CryptionPassword : QString();
    struct stat st {};
    const bool hasData = ::stat(source_.constData(), &st) == 0 && st.st_size > 0;
    zip.clear();
    zip.addFile(packSource, password, kind);
    if (hasData && zip.entrySize(0) == 0) {
        // The file could not be read as it is.
        if (fctIsFileInUse(SourcePath())) {
            if (!backupOpenFiles)
                throw QvError(QvErr::FileInUse, QStringLiteral("File is already in use!"), QStringLiteral("BackItUp"));
            packSource = TemporaryCopy(source_, temps);
            zip.clear();
            zip.addFile(packSource, password, kind);
        }
        if (zip.entrySize(0) == 0)
            throw QvError(QvErr::Generic, fctTranslate(QStringLiteral("Datei konnte nicht angesprochen werden.")),
                          QStringLiteral("BackItUp"));
    }
    zip.setEntryName(0, msFileName);

    try {
        subDeleteReadOnly(target);
        zip.writeArchive(target);
    } catch (const QvError& e) {
        if (e.number() == 12027) {
            if (!backupOpenFiles)
                throw QvError(QvErr::FileInUse, QStringLiteral("File is already in use!"), QStringLiteral("BackItUp"));
            // Locked while it was packed: pack a copy instead.
            packSource = TemporaryCopy(source_, temps);
            zip.clear();
            zip.addFile(packSource, password, kind);
            zip.setEntryName(0, msFileName);
            zip.writeArchive(target);
        } else if (e.number() == 11103) {
            throw QvError(QvErr::UserCancelled, QStringLiteral("User cancelled"), QStringLiteral("BackItUp"));
        } else if (e.number() != QvErr::DiskFullWin && e.number() != QvErr::DiskFull) {
            double free = -1;
            try {
                free = fctGetFreeDiskSpace(QFileInfo(target).absolutePath());
            } catch (const QvError&) {
            }
            if (free >= 0 && double(zip.totalSize()) > free)
                throw QvError(QvErr::DiskFullWin, e.description(), e.source());
            throw;
        } else {
            throw;
        }
    }
    struct stat written {};
    if (::lstat(targetNative.constData(), &written) != 0)
        throw QvError(kZipNotWritten,
                      fctTranslate(QStringLiteral("Zip-Datei konnte nicht auf das Ziel gespeichert werden. Stellen "
                                                  "Sie sicher, dass Schreibrechte und ausreichend Speicherplatz "
                                                  "vorhanden ist.")),
                      QStringLiteral("BackItUp"));
    fctCopySecurity(packSource, decode(targetNative));
    if (knownBefore) {
        struct timespec times[2] = {before.st_atim, before.st_mtim};
        struct stat after {};
        if (::stat(source_.constData(), &after) != 0 || after.st_size != before.st_size
            || after.st_mtim.tv_sec != before.st_mtim.tv_sec || after.st_mtim.tv_nsec != before.st_mtim.tv_nsec
            || after.st_ctim.tv_sec != before.st_ctim.tv_sec || after.st_ctim.tv_nsec != before.st_ctim.tv_nsec) {
            // Packed while it was written to: the next run packs it again.
            times[1] = kNeverMatchingTime;
            if (run)
                run->copy.sourceChanged = true;
        }
        ::utimensat(AT_FDCWD, targetNative.constData(), times, AT_SYMLINK_NOFOLLOW);
    }
}

QString cBackupFile::backUpAgain()
{
    try {
        BackItUp(false);
        // Checked bit for bit: a full check for the duration.
        RunState check;
        check.runKind = RunKind::FullCheck;
        CheckFile(true, false, &check);
    } catch (const QvError& e) {
        return e.description().isEmpty() ? QStringLiteral("[%1]").arg(e.number()) : e.description();
    }
    return {};
}

void cBackupFile::BackItUp(bool writeFileToSavedList, RunState* run)
{
    bool versioned = Versioniert;
    if (!versioned
        && (run ? fctMustBeHistorizisedGlobally(msFileName, run->globalVersioning)
                : fctMustBeHistorizisedGlobally(msFileName)))
        versioned = true;
    const bool pack = packed();

    versionMade_.clear();
    if (RemoteBackupFTP || IsRemotePath(DestPath())) {
        RemoteBackupFTP = true;
        try {
            backItUpRemote(run, versioned, pack);
        } catch (...) {
            if (run && run->copy.finishThenStop)
                run->cancelRequested = true;
            throw;
        }
        afterBackItUp(run, writeFileToSavedList);
        return;
    }
    if (versioned) {
        struct stat st {};
        bool unchanged = false;
        if (::lstat(source_.constData(), &st) == 0) {
            struct stat copy {};
            if (::lstat(dest_.constData(), &copy) == 0) {
                const qint64 apart = qAbs(qint64(st.st_mtim.tv_sec) - qint64(copy.st_mtim.tv_sec));
                if (apart == 0)
                    unchanged = true;
                else if (apart > 60)
                    unchanged = apart == 3600;
                else if (pack) {
                    ZipComponent zip;
                    try {
                        zip.openArchive(DestPath());
                        unchanged = zip.entryCount() >= 1 && zip.entrySize(0) == qint64(st.st_size);
                    } catch (const QvError&) {
                        unchanged = false;
                    }
                } else {
                    unchanged = st.st_size == copy.st_size;
                }
            }
        }
        if (!unchanged)
            makeVersion(run);
    }

    try {
        if (pack)
            writePacked(run, DestPath());
        else
            copyPlain(run);
    } catch (...) {
        // The previous copy still stands under the plain name: the version
        // linked to it is not needed.
        if (!versionMade_.isEmpty()) {
            struct stat a {}, b {};
            if (::lstat(dest_.constData(), &a) == 0 && ::lstat(versionMade_.constData(), &b) == 0
                && a.st_ino == b.st_ino && a.st_dev == b.st_dev)
                ::unlink(versionMade_.constData());
        }
        if (run && run->copy.finishThenStop)
            run->cancelRequested = true;
        throw;
    }

    afterBackItUp(run, writeFileToSavedList);
}

// A copy on the FTP account. The account's directory cache knows the time
// of the source at each upload; a versioned file's previous copy is renamed
// on the server to its versioned name (stamped with that time) before the
// new one goes up, and renamed back when the upload fails.
void cBackupFile::backItUpRemote(RunState* run, bool versioned, bool pack)
{
    const QString dest = DestPath();
    struct stat st {};
    if (::stat(source_.constData(), &st) != 0) {
        const int err = errno;
        throw QvError(err == ENOENT ? 53 : 5, QString::fromLocal8Bit(std::strerror(err)), QStringLiteral("BackItUp"));
    }
    // Whole seconds: the cache compares times to the second.
    const QDateTime sourceTime = QDateTime::fromSecsSinceEpoch(qint64(st.st_mtim.tv_sec));
    cFTPFileTree& tree = CurrentFileTree();

    QString versionName;
    QDateTime previousTime;
    if (versioned) {
        previousTime = tree.GetFileDateTime(dest);
        const bool known = previousTime.isValid() && DateToDayCount(previousTime) > 0;
        const bool unchanged = known && previousTime.toSecsSinceEpoch() == sourceTime.toSecsSinceEpoch();
        if (!unchanged && IsExistsFile(dest)) {
            const QDateTime stamp = known ? previousTime : QDateTime::currentDateTime();
            const QString base = fctVorEndungHin(dest, QStringLiteral("_") + fctVersionStamp(stamp));
            QString name = base;
            QString lettersBase = base;
            QChar letter = QLatin1Char('A' - 1);
            while (IsExistsFile(name)) {
                if (letter == QLatin1Char('Z')) {
                    lettersBase = name;
                    letter = QLatin1Char('A' - 1);
                }
                letter = QChar(letter.unicode() + 1);
                name = fctVorEndungHin(lettersBase, QString(letter));
            }
            try {
                subRename(dest, name);
            } catch (const QvError&) {
                throw QvError(QvErr::Generic, fctTranslate(QStringLiteral("Fehler bei der Versionierung von ")) + dest,
                              QStringLiteral("BackItUp"));
            }
            versionName = name;
            tree.SetFileDateTime(name, stamp);
        }
    }

    try {
        if (pack) {
            TempFiles temps;
            const QString archive = temps.add(TempFileName(QStringLiteral("qvb")));
            writePacked(run, archive);
            if (run && run->cancelRequested)
                throw QvError(QvErr::UserCancelled, QStringLiteral("User cancelled"), QStringLiteral("BackItUp"));
            subCopyFile(archive, dest, false);
        } else {
            subCopyFile(SourcePath(), dest, run ? run->backupOpenFiles : true);
        }
    } catch (...) {
        bool restored = false;
        if (!versionName.isEmpty()) {
            try {
                subRename(versionName, dest);
                tree.SetFileDateTime(dest, previousTime.isValid() ? previousTime : QDateTime());
                restored = true;
            } catch (const QvError&) {
                // The previous copy stays under its versioned name.
            }
        }
        // What the server holds under the name may be a part of the file:
        // the cache forgets its time, so the next run sends it again.
        if (!restored) {
            try {
                tree.SetFileDateTime(dest, QDateTime());
            } catch (...) {
            }
        }
        throw;
    }
    tree.SetFileDateTime(dest, sourceTime);
}

// The run's part after a copy was written: a pending "finish, then stop",
// the archive mark and the verification list.
void cBackupFile::afterBackItUp(RunState* run, bool writeFileToSavedList)
{
    if (run) {
        if (run->copy.finishThenStop)
            run->cancelRequested = true;
        if (!run->keepArchive && run->archive) {
            struct stat st {};
            if (::stat(source_.constData(), &st) == 0)
                run->archive->clearArchive(source_, qint64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec,
                                           st.st_size);
        }
        if (run->verify && writeFileToSavedList && run->verifyList)
            run->verifyList->append(*this);
    }
}

void cBackupFile::RestoreTo(const QString& targetFolderIn, const QString& password, bool overwrite,
                            bool restoreToDate, const QDateTime& date)
{
    const QByteArray savedDest = dest_;
    msFileName = lastName(DestPath());
    QString targetFolder = targetFolderIn;
    if (!targetFolder.endsWith(QLatin1Char('/')))
        targetFolder += QLatin1Char('/');

    struct Restore {
        cBackupFile& f;
        QByteArray saved;
        ~Restore() { f.dest_ = saved; }
    } restoreDest{*this, savedDest};

    if (restoreToDate) {
        if (fctIsHistorisizedItem_WithoutCheck(DestPath()))
            return;  // versions are reached through their plain name
        const QString chosen = fctGetFileFromDate(DestPath(), date);
        if (chosen.isEmpty())
            return;
        dest_ = encode(chosen);
        if (endsWithZip(msFileName) && !endsWithZip(chosen))
            msFileName.chop(4);
    }

    // A copy on the FTP account is fetched first, into a temporary file
    // that goes away at the end; its name still decides what it is.
    TempFiles fetched;
    QString copyName = DestPath();
    QDateTime remoteTime;
    if (IsRemotePath(copyName)) {
        remoteTime = fctFileDateTime(copyName);
        const QString local = fetched.add(TempFileName(QStringLiteral("qvb")));
        Ftp::instance().DownloadFile(fctFTPPath(copyName), local);
        dest_ = encode(local);
    }

    const QString copy = DestPath();
    if (endsWithZip(copyName)) {
        ZipComponent zip;
        bool extract = false;
        try {
            zip.openArchive(copy);
            if (zip.entryCount() == 1) {
                const QString entry = zip.entryName(0);
                extract = fctSameFileName(entry + QStringLiteral(".zip"), msFileName)
                          || (fctIsHistorisizedItem_WithoutCheck(copyName)
                              && msFileName.toLower().endsWith(entry.toLower()));
                // An entry name that is a path is restored under its last
                // name, inside the target folder.
                const QString restored = lastName(entry);
                if (extract && restored != entry)
                    zip.setEntryName(0, restored);
            }
        } catch (const QvError&) {
            extract = false;  // not an archive of ours: restored as it is
        }
        if (extract) {
            const QString restored = zip.entryName(0);
            if (!overwrite && QFileInfo::exists(targetFolder + restored))
                throw QvError(QvErr::RestoreTargetExists, QStringLiteral("File exists already!"),
                              QStringLiteral("RestoreTo"));
            zip.extract(targetFolder, true, password);
            return;
        }
    }
    const QByteArray target = encode(targetFolder) + encode(msFileName);
    struct stat st {};
    if (!overwrite && ::lstat(target.constData(), &st) == 0)
        throw QvError(QvErr::RestoreTargetExists, QStringLiteral("File exists already!"), QStringLiteral("RestoreTo"));
    CopyControl control;
    fctCopyFileNative(dest_, target, false, control);
    CopyFileAttributes(dest_, target);
    if (remoteTime.isValid() && DateToDayCount(remoteTime) > 0) {
        // The time the source had when it was uploaded.
        struct timespec times[2] = {{0, UTIME_OMIT}, {remoteTime.toSecsSinceEpoch(), 0}};
        ::utimensat(AT_FDCWD, target.constData(), times, AT_SYMLINK_NOFOLLOW);
    }
}
