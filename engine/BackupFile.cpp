#include "engine/BackupFile.h"

#include "core/ArchiveState.h"
#include "core/Messages.h"
#include "core/PathHelpers.h"
#include "core/AppState.h"
#include "core/Processes.h"
#include "core/QvError.h"
#include "core/Scramble.h"
#include "core/SettingsTable.h"
#include "core/Translate.h"
#include "engine/Exclusions.h"
#include "engine/PasswordCandidates.h"
#include "engine/RunState.h"
#include "engine/Verification.h"
#include "engine/ZipComponent.h"
#include "fs/FileCopy.h"
#include "fs/FileSystem.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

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

namespace {

// "dd.MM.yyyy" at the end of text; the date it names.
bool DateAtEnd(const QByteArray& text, QDate* date)
{
    if (text.size() < 10)
        return false;
    const QByteArray d = text.right(10);
    for (int i : {0, 1, 3, 4, 6, 7, 8, 9})
        if (d.at(i) < '0' || d.at(i) > '9')
            return false;
    if (d.at(2) != '.' || d.at(5) != '.')
        return false;
    *date = QDate(d.mid(6, 4).toInt(), d.mid(3, 2).toInt(), d.mid(0, 2).toInt());
    return date->isValid();
}

// " HH-mm-ss" at the end of text; the time it names.
bool TimeAtEnd(const QByteArray& text, QTime* time)
{
    if (text.size() < 9)
        return false;
    const QByteArray t = text.right(9);
    for (int i : {1, 2, 4, 5, 7, 8})
        if (t.at(i) < '0' || t.at(i) > '9')
            return false;
    if (t.at(0) != ' ' || t.at(3) != '-' || t.at(6) != '-')
        return false;
    *time = QTime(t.mid(1, 2).toInt(), t.mid(4, 2).toInt(), t.mid(7, 2).toInt());
    return time->isValid();
}

QByteArray WithoutLetters(QByteArray text)
{
    while (!text.isEmpty() && text.back() >= 'A' && text.back() <= 'Z')
        text.chop(1);
    return text;
}

}  // namespace

namespace {

// Every version name holds "_dd.MM" (the stamp's day and month): a name
// without it is told apart without building anything, which is what most
// names of a folder are.
bool MayBeVersionName(const QByteArray& name)
{
    const char* p = name.constData();
    const qsizetype n = name.size();
    const auto digit = [](char c) { return c >= '0' && c <= '9'; };
    for (qsizetype i = 0; i + 5 < n; ++i)
        if (p[i] == '_' && digit(p[i + 1]) && digit(p[i + 2]) && p[i + 3] == '.' && digit(p[i + 4])
            && digit(p[i + 5]))
            return true;
    return false;
}

}  // namespace

bool VersionNameParts(const QByteArray& name, QByteArray* base, QDateTime* stamp)
{
    if (!MayBeVersionName(name))
        return false;
    // VersionNames inserts "_" + stamp before the last dot of the copy's
    // name, then the letters before the last dot of that: for a name with
    // an extension they follow the stamp, for one without they stand
    // inside the stamp's date ("README_12.01A.2024 14-30-15").
    QDate date;
    QTime time(0, 0);
    const qsizetype dot = name.lastIndexOf('.');
    if (dot >= 0) {
        const QByteArray front = WithoutLetters(name.left(dot));
        QByteArray rest = front;
        if (TimeAtEnd(rest, &time))
            rest.chop(9);
        else
            time = QTime(0, 0);
        if (DateAtEnd(rest, &date) && rest.size() > 10 && rest.at(rest.size() - 11) == '_') {
            if (base)
                *base = rest.left(rest.size() - 11) + name.mid(dot);
            if (stamp)
                *stamp = QDateTime(date, time);
            return true;
        }
    }
    // Without an extension: front + "_dd.MM" + letters + ".yyyy" [+ time].
    QByteArray rest = name;
    time = QTime(0, 0);
    if (TimeAtEnd(rest, &time))
        rest.chop(9);
    if (rest.size() < 11 || rest.at(rest.size() - 5) != '.')
        return false;
    const QByteArray year = rest.right(5);
    const QByteArray front = WithoutLetters(rest.left(rest.size() - 5));
    if (!DateAtEnd(front.right(5) + year, &date) || front.size() < 6 || front.at(front.size() - 6) != '_')
        return false;
    const QByteArray copyName = front.left(front.size() - 6);
    if (copyName.contains('.'))
        return false;  // its versions carry the stamp before that dot
    if (base)
        *base = copyName;
    if (stamp)
        *stamp = QDateTime(date, time);
    return true;
}

bool fctIsHistorisizedItem_WithoutCheck(const QString& path, QString* baseName)
{
    QByteArray base;
    if (!VersionNameParts(encode(lastName(path)), &base))
        return false;
    if (baseName)
        *baseName = decode(base);
    return true;
}

bool IsKeptVersion(const QByteArray& name, const QDateTime& copyTime, QByteArray* base)
{
    QDateTime stamp;
    QByteArray copyName;
    if (!copyTime.isValid() || !VersionNameParts(name, &copyName, &stamp))
        return false;
    // The stamp is the copy's time to the second (only the date at exactly
    // midnight).
    if (qAbs(stamp.msecsTo(copyTime)) >= 1000)
        return false;
    if (base)
        *base = copyName;
    return true;
}

QDateTime CopyTime(const QByteArray& path)
{
    FileSystem& files = FileSystemFor(path);
    const QByteArray local = files.nativePath(path);
    if (!local.isEmpty()) {
        struct stat st {};
        if (::lstat(local.constData(), &st) != 0)
            return {};
        return QDateTime::fromMSecsSinceEpoch(qint64(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000);
    }
    try {
        return files.fctFileDateTime(decode(path));
    } catch (const QvError&) {
        return {};
    }
}

const char kPackedCopyMark[] = "tessaryn packed copy";

bool HoldsPackedCopy(const ZipComponent& zip, const QByteArray& copyName, const QDateTime& copyTime)
{
    if (zip.entryCount() != 1)
        return false;
    // Compared by the name's bytes: the text form cannot tell apart names
    // that are no valid UTF-8.
    QByteArray entry = zip.entryNameNative(0);
    entry.replace('\\', '/');
    if (entry.mid(entry.lastIndexOf('/') + 1) + ".zip" != copyName)
        return false;
    if (zip.comment() == kPackedCopyMark)
        return true;
    // The run gives the archive its source's time and the entry the same,
    // to the two seconds of the archive's format.
    const qint64 entryTime = zip.entryModified(0);
    return entryTime >= 0 && copyTime.isValid() && qAbs(copyTime.toSecsSinceEpoch() - entryTime) <= 2;
}

namespace {

// Whether the copy at path (named copyName) is a file the run packed.
bool IsPackedCopyAt(const QByteArray& path, const QByteArray& copyName)
{
    FileSystem& files = FileSystemFor(path);
    const QByteArray local = files.nativePath(path);
    if (!local.isEmpty()) {
        struct stat st {};
        if (::lstat(local.constData(), &st) != 0 || !S_ISREG(st.st_mode))
            return false;
    }
    TempFiles fetched;
    try {
        const QByteArray readable =
            files.fetch(path, [&fetched] { return fetched.add(TempFileName(QStringLiteral("qvb"))); });
        ZipComponent zip;
        zip.openArchive(readable);
        return HoldsPackedCopy(zip, copyName, CopyTime(path));
    } catch (const QvError&) {
        return false;
    }
}

}  // namespace

QList<FolderCopy> ReadFolderCopies(const QByteArray& folder, const QList<QByteArray>& names)
{
    QList<FolderCopy> copies;
    copies.reserve(names.size());
    bool anyZip = false;
    for (const QByteArray& name : names) {
        FolderCopy copy;
        copy.name = name;
        copy.copyName = name;
        if (VersionNameParts(name)) {
            const QDateTime time = CopyTime(folder + name);
            if (IsKeptVersion(name, time, &copy.copyName)) {
                copy.version = true;
                copy.time = time;
            }
        }
        copy.standsFor = copy.copyName;
        anyZip = anyZip || copy.copyName.endsWith(".zip");
        copies.append(copy);
    }
    if (!anyZip)
        return copies;
    // A ".zip" copy is opened where another copy could come back under
    // either of its names: x beside x.zip, or x.zip.zip beside it.
    QSet<QByteArray> copyNames;
    for (const FolderCopy& copy : copies)
        copyNames.insert(copy.copyName);
    for (FolderCopy& copy : copies) {
        if (!copy.copyName.endsWith(".zip"))
            continue;
        const QByteArray plain = copy.copyName.chopped(4);
        if (!copyNames.contains(plain) && !copyNames.contains(copy.copyName + ".zip"))
            continue;
        if (IsPackedCopyAt(folder + copy.name, copy.copyName))
            copy.standsFor = plain;
    }
    return copies;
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

QString fctGetFileFromDate(const QString& plainCopyPath, const QDateTime& date, const QList<DirEntry>* folderEntries)
{
    // "\" separates the folders of a remote path too.
    QString path = plainCopyPath;
    if (IsRemotePath(path))
        path.replace(QLatin1Char('\\'), QLatin1Char('/'));
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    const QString folder = path.left(slash + 1);
    const QByteArray name = encode(path.mid(slash + 1));
    FileSystem& files = FileSystemFor(path);
    bool cancel = false;
    QList<DirEntry> listed;
    if (!folderEntries) {
        try {
            listed = files.ListDirectory(folder.isEmpty() ? QStringLiteral(".") : folder, cancel);
        } catch (const QvError&) {
            return {};
        }
    }
    QList<QByteArray> names;
    for (const DirEntry& entry : folderEntries ? *folderEntries : listed)
        if (!entry.isDirectory)
            names << encode(entry.name);
    const QList<FolderCopy> copies = ReadFolderCopies(encode(folder), names);
    // The name the copy stands for, or where it is gone, its versions.
    QByteArray standsFor;
    for (const FolderCopy& copy : copies)
        if (copy.name == name || (standsFor.isEmpty() && copy.copyName == name))
            standsFor = copy.standsFor;
    if (standsFor.isEmpty())
        return {};
    QByteArray best;
    QDateTime bestTime;
    for (const FolderCopy& copy : copies) {
        if (copy.standsFor != standsFor)
            continue;
        const QDateTime written = copy.version ? copy.time : CopyTime(encode(folder) + copy.name);
        if (!written.isValid() || written > date)
            continue;
        if (best.isEmpty() || written > bestTime) {
            best = copy.name;
            bestTime = written;
        }
    }
    return best.isEmpty() ? QString() : folder + decode(best);
}

void DeleteTempFile(const QString& tempFile)
{
    if (tempFile.isEmpty())
        return;
    ::unlink(encode(tempFile).constData());
}

void subDeleteReadOnly(const QByteArray& native)
{
    struct stat st {};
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
        return Encrypted || (Zipped && PackedZipName);
    return Encrypted || Zipped;
}

QByteArray cBackupFile::GetObjectAsString() const
{
    QByteArray out;
    out += char((Versioniert ? 2 : 0) | (Encrypted ? 4 : 0) | (Zipped ? 8 : 0) | (RemoteBackupFTP ? 16 : 0)
                | (PackedZipName ? 32 : 0));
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
    PackedZipName = flags & 32;
    setSourcePathNative(source);
    dest_ = dest;
    CryptionPassword = QString::fromUtf8(password);
    msTapeEntry = QString::fromUtf8(tape);
    return true;
}

void cBackupFile::writePacked(RunState* run, const QByteArray& targetNative)
{
    const QString target = decode(targetNative);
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
    zip.setEntryNameNative(0, source_.mid(source_.lastIndexOf('/') + 1));
    zip.setComment(kPackedCopyMark);

    try {
        subDeleteReadOnly(targetNative);
        zip.writeArchive(targetNative);
    } catch (const QvError& e) {
        if (e.number() == QvErr::ZipLocked) {
            if (!backupOpenFiles)
                throw QvError(QvErr::FileInUse, QStringLiteral("File is already in use!"), QStringLiteral("BackItUp"));
            // Locked while it was packed: pack a copy instead.
            packSource = TemporaryCopy(source_, temps);
            zip.clear();
            zip.addFile(packSource, password, kind);
            zip.setEntryNameNative(0, source_.mid(source_.lastIndexOf('/') + 1));
            zip.setComment(kPackedCopyMark);
            zip.writeArchive(targetNative);
        } else if (e.number() == QvErr::ZipAborted) {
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
    {
        const int in = ::open(encode(packSource).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        const int out = ::open(targetNative.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (in >= 0 && out >= 0)
            fctCopySecurityFd(in, out);
        for (int fd : {in, out})
            if (fd >= 0)
                ::close(fd);
    }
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
    // The source as the copy starts from it is what the archive mark
    // records: a change while it is copied stays a change for the next run.
    struct stat before {};
    const bool knownBefore = ::lstat(source_.constData(), &before) == 0;
    FileSystem& files = FileSystemFor(dest_);
    // A copy that is no local file is sent from a local one and keeps the
    // source's time apart from it: the source must be there first.
    const bool local = !files.nativePath(dest_).isEmpty();
    if (!local)
        RemoteBackupFTP = true;
    struct stat source {};
    bool sourceKnown = false;
    if (!local) {
        if (::stat(source_.constData(), &source) != 0) {
            const int err = errno;
            throw QvError(err == ENOENT ? 53 : 5, QString::fromLocal8Bit(std::strerror(err)),
                          QStringLiteral("BackItUp"));
        }
        sourceKnown = true;
    } else if (versioned) {
        sourceKnown = ::lstat(source_.constData(), &source) == 0;
    }

    FileSystem::Version version;
    if (versioned) {
        // A packed copy holds the size stored in its archive.
        const ContentSize packedSize = [](const QByteArray& archive) -> qint64 {
            ZipComponent zip;
            try {
                zip.openArchive(archive);
                return zip.entryCount() >= 1 ? zip.entrySize(0) : -1;
            } catch (const QvError&) {
                return -1;
            }
        };
        version = files.makeVersion(dest_, sourceKnown ? &source : nullptr, pack ? packedSize : ContentSize());
    }

    CopyControl localControl;
    CopyControl& control = run ? run->copy : localControl;
    try {
        if (pack && local) {
            writePacked(run, dest_);
        } else if (pack) {
            TempFiles temps;
            const QString archive = temps.add(TempFileName(QStringLiteral("qvb")));
            writePacked(run, encode(archive));
            if (run && run->cancelRequested)
                throw QvError(QvErr::UserCancelled, QStringLiteral("User cancelled"), QStringLiteral("BackItUp"));
            files.storeFile(encode(archive), dest_, source, false, control);
        } else {
            files.storeFile(source_, dest_, source, run ? run->backupOpenFiles : true, control);
        }
    } catch (...) {
        files.afterFailedWrite(dest_, version);
        if (run && run->copy.finishThenStop)
            run->cancelRequested = true;
        throw;
    }

    afterBackItUp(run, writeFileToSavedList, knownBefore ? &before : nullptr);
}

// The run's part after a copy was written: a pending "finish, then stop",
// the archive mark and the verification list.
void cBackupFile::afterBackItUp(RunState* run, bool writeFileToSavedList, const struct stat* before)
{
    if (run) {
        if (run->copy.finishThenStop)
            run->cancelRequested = true;
        if (!run->keepArchive && run->archive && before)
            run->archive->clearArchive(source_, qint64(before->st_mtim.tv_sec) * 1000000000 + before->st_mtim.tv_nsec,
                                       before->st_size);
        if (run->verify && writeFileToSavedList && run->verifyList)
            run->verifyList->append(*this);
    }
}

void cBackupFile::RestoreTo(const QString& targetFolderIn, const QString& password, bool overwrite,
                            bool restoreToDate, const QDateTime& date)
{
    // The folder the caller names is made when missing and may be reached
    // through a link; below it nothing is.
    const QByteArray folder = encode(targetFolderIn);
    int fd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0 && errno == ENOENT) {
        QDir().mkpath(targetFolderIn);
        fd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    }
    if (fd < 0) {
        const int err = errno;
        throw QvError(err == ENOENT ? QvErr::PathNotFound : QvErr::PathFileAccess,
                      QString::fromLocal8Bit(std::strerror(err)) + QStringLiteral(": ") + targetFolderIn,
                      QStringLiteral("RestoreTo"));
    }
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    RestoreAt(fd, folder, PasswordCandidates(QStringList{password}), overwrite, restoreToDate, date);
}

namespace {

// An archive entry's name that points outside the folder it would be
// extracted into: absolute, with a drive letter, a ".." part, a NUL.
bool LeavesFolder(const QString& entry)
{
    if (entry.isEmpty() || entry.startsWith(QLatin1Char('/')) || entry.startsWith(QLatin1Char('\\'))
        || entry.contains(QChar(0)) || (entry.size() >= 2 && entry.at(1) == QLatin1Char(':')))
        return true;
    QString slashed = entry;
    slashed.replace(QLatin1Char('\\'), QLatin1Char('/'));
    return slashed.split(QLatin1Char('/')).contains(QStringLiteral(".."));
}

}  // namespace

QByteArray cBackupFile::RestoreAt(int targetFd, const QByteArray& shownFolderIn, const PasswordCandidates& passwords,
                                  bool overwrite, bool restoreToDate, const QDateTime& date, qint64* bytes,
                                  QString* note, std::atomic<bool>* cancel)
{
    const QByteArray savedDest = dest_;
    struct Restore {
        cBackupFile& f;
        QByteArray saved;
        ~Restore() { f.dest_ = saved; }
    } restoreDest{*this, savedDest};
    if (bytes)
        *bytes = 0;

    QByteArray shownFolder = shownFolderIn;
    if (!shownFolder.isEmpty() && !shownFolder.endsWith('/'))
        shownFolder += '/';
    // The copy's own name, in the file system's bytes ("\" separates the
    // folders of a remote path too).
    // (Texts are made of names only where one is needed: a restore of
    // many small files would spend its time on them.)
    const bool remoteCopy = dest_.startsWith('[') && IsRemotePath(DestPath());
    const auto nameOf = [this, remoteCopy] {
        return dest_.mid(std::max(dest_.lastIndexOf('/'), remoteCopy ? dest_.lastIndexOf('\\') : -1) + 1);
    };
    QByteArray restoredName = nameOf();

    if (restoreToDate) {
        msFileName = decode(restoredName);
        if (VersionNameParts(restoredName) && IsKeptVersion(restoredName, CopyTime(dest_)))
            return {};  // versions are reached through their plain name
        const QString chosen = fctGetFileFromDate(DestPath(), date, folderListing_);
        if (chosen.isEmpty())
            return {};
        dest_ = encode(chosen);
    }
    // A version comes back under the name of the copy it was.
    QByteArray ownName = nameOf();
    if (VersionNameParts(ownName) && !IsKeptVersion(ownName, CopyTime(dest_), &ownName))
        ownName = nameOf();
    restoredName = ownName;
    msFileName = decode(restoredName);

    // A copy that is no local file (on the FTP account) is fetched first,
    // into a temporary file that goes away at the end; its name still
    // decides what it is.
    TempFiles fetched;
    const QByteArray copyPath = dest_;
    const bool zipName = copyPath.size() >= 4 && qstrnicmp(copyPath.constData() + copyPath.size() - 4, ".zip", 4) == 0;
    FileSystem& files = FileSystemFor(dest_);
    const QDateTime recordedTime = files.recordedSourceTime(dest_);
    // What a packed copy's mark is compared with, taken before the copy is
    // fetched (a fetched copy has the time of its fetching).
    const QDateTime copyTime = zipName && !recordedTime.isValid() ? CopyTime(dest_) : QDateTime();
    // A fetched copy carries the permissions of a temporary file, not the
    // source's: the restored file is made as any new file.
    const bool fetchedCopy = files.nativePath(dest_).isEmpty();
    dest_ = files.fetch(dest_, [&fetched] { return fetched.add(TempFileName(QStringLiteral("qvb"))); });

    if (zipName) {
        ZipComponent zip;
        zip.setCancelFlag(cancel);
        bool extract = false;
        QString entry;
        try {
            zip.openArchive(dest_);
            if (zip.entryCount() == 1) {
                entry = zip.entryName(0);
                const QString last = lastName(QString(entry).replace(QLatin1Char('\\'), QLatin1Char('/')));
                // Only what the run packed is unpacked; a user's own
                // archive is restored as it is.
                extract = HoldsPackedCopy(zip, ownName, recordedTime.isValid() ? recordedTime : copyTime);
                // The file gets the copy's name, never the entry's; an
                // entry that names another place is refused all the same.
                if (extract && (LeavesFolder(entry) || last.isEmpty() || last == QLatin1String("..")))
                    throw QvError(QvErr::BadFileName,
                                  fctTranslate(QStringLiteral("Der Name im Archiv zeigt aus dem Zielordner heraus: %1"),
                                               {entry}),
                                  QStringLiteral("RestoreTo"));
                if (extract) {
                    restoredName.chop(4);
                    msFileName = decode(restoredName);
                }
            }
        } catch (const QvError& e) {
            if (e.number() == QvErr::BadFileName)
                throw;
            // Not an archive that can be read: restored as it is, so that
            // nothing is lost, and said.
            extract = false;
            if (note)
                *note = fctTranslate(QStringLiteral("%1 ist kein lesbares Archiv (%2) und wurde unverändert "
                                                    "wiederhergestellt."),
                                     {decode(copyPath), e.description()});
        }
        if (extract) {
            const QByteArray shown = shownFolder + restoredName;
            struct stat st {};
            if (!overwrite && ::fstatat(targetFd, restoredName.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0)
                throw QvError(QvErr::RestoreTargetExists, QStringLiteral("File exists already!"),
                              QStringLiteral("RestoreTo"));
            const int archiveFd = ::open(dest_.constData(), O_RDONLY | O_CLOEXEC);
            // Without candidates the copy is tried as one that needs no password.
            const PasswordCandidates none(QStringList{QString()});
            (passwords.all().isEmpty() ? none : passwords).tryEach([&](const QString& password) {
                QByteArray tempName;
                const int out = OpenNewFileAt(targetFd, tempName);
                if (out < 0) {
                    const int err = errno;
                    throw QvError(err == ENOSPC || err == EDQUOT ? QvErr::DiskFullWin : QvErr::PathFileAccess,
                                  QString::fromLocal8Bit(std::strerror(err)) + QStringLiteral(": ") + decode(shown),
                                  QStringLiteral("RestoreTo"));
                }
                struct Temp {
                    int dir, fd;
                    QByteArray name;
                    ~Temp()
                    {
                        if (fd >= 0)
                            ::close(fd);
                        if (!name.isEmpty())
                            ::unlinkat(dir, name.constData(), 0);
                    }
                } temp{targetFd, out, tempName};
                try {
                    zip.extractEntryTo(0, out, password);
                } catch (const QvError& e) {
                    if (e.number() == QvErr::ZipAborted)
                        throw QvError(QvErr::UserCancelled, QStringLiteral("User cancelled"), QStringLiteral("RestoreTo"));
                    throw;
                }
                // The archive carries the source's permissions, owner and
                // attributes; the entry its time, the archive file a finer one.
                if (archiveFd >= 0) {
                    fctCopySecurityFd(archiveFd, out);
                    struct stat archive {};
                    if (::fstat(archiveFd, &archive) == 0 && !recordedTime.isValid()) {
                        const struct timespec times[2] = {archive.st_atim, archive.st_mtim};
                        ::futimens(out, times);
                    }
                }
                if (fetchedCopy)
                    ::fchmod(out, 0666 & ~ProcessUmask());
                if (recordedTime.isValid()) {
                    const struct timespec times[2] = {{0, UTIME_OMIT}, {recordedTime.toSecsSinceEpoch(), 0}};
                    ::futimens(out, times);
                }
                struct stat written {};
                if (bytes && ::fstat(out, &written) == 0)
                    *bytes = written.st_size;
                PlaceNewFileAt(out, targetFd, temp.name, restoredName, overwrite, shown);
                if (::close(std::exchange(temp.fd, -1)) != 0) {
                    const int err = errno;
                    throw QvError(err == ENOSPC || err == EDQUOT ? QvErr::DiskFullWin : QvErr::PathFileAccess,
                                  QString::fromLocal8Bit(std::strerror(err)) + QStringLiteral(": ") + decode(shown),
                                  QStringLiteral("RestoreTo"));
                }
            });
            if (archiveFd >= 0)
                ::close(archiveFd);
            return restoredName;
        }
    }
    const QByteArray shown = shownFolder + restoredName;
    struct stat st {};
    if (!overwrite && ::fstatat(targetFd, restoredName.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0)
        throw QvError(QvErr::RestoreTargetExists, QStringLiteral("File exists already!"), QStringLiteral("RestoreTo"));
    CopyControl control;
    control.keepExisting = !overwrite;
    control.cancelRequested = cancel;
    control.checkMode = true;  // a cancel drops the file without a question
    // A copy in the backup is written complete under its name before it
    // gets it: no other program's lock on it is waited for.
    fctCopyFileAt(dest_, targetFd, restoredName, shown, true, control);
    struct stat written {};
    if (::fstatat(targetFd, restoredName.constData(), &written, AT_SYMLINK_NOFOLLOW) == 0) {
        if (bytes && S_ISREG(written.st_mode))
            *bytes = written.st_size;
        if (fetchedCopy && S_ISREG(written.st_mode)) {
            const int fd = ::openat(targetFd, restoredName.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
            if (fd >= 0) {
                ::fchmod(fd, 0666 & ~ProcessUmask());
                ::close(fd);
            }
        }
        if (recordedTime.isValid() && !S_ISLNK(written.st_mode)) {
            // The time the source had when it was uploaded.
            struct timespec times[2] = {{0, UTIME_OMIT}, {recordedTime.toSecsSinceEpoch(), 0}};
            ::utimensat(targetFd, restoredName.constData(), times, AT_SYMLINK_NOFOLLOW);
        }
    }
    return restoredName;
}
