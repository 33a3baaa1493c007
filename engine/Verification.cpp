#include "engine/Verification.h"

#include "core/Messages.h"
#include "core/PathHelpers.h"
#include "core/QvError.h"
#include "core/Translate.h"
#include "engine/BackupFile.h"
#include "engine/RunState.h"
#include "engine/ZipComponent.h"
#include "fs/FileCopy.h"
#include "fs/FileSystem.h"

#include <QDir>

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <thread>

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr qint64 kHashBlock = 256 * 1024;

QByteArray ToHex(const QByteArray& digest)
{
    return digest.toHex().toUpper();
}

// A private folder in the temporary folder, removed with what it holds.
class TempFolderGuard {
public:
    TempFolderGuard()
    {
        QByteArray pattern = QFile::encodeName(QDir::tempPath() + QStringLiteral("/qvbXXXXXX"));
        if (::mkdtemp(pattern.data()))
            path_ = QFile::decodeName(pattern);
    }
    ~TempFolderGuard()
    {
        if (!path_.isEmpty())
            QDir(path_).removeRecursively();
    }
    const QString& path() const { return path_; }

private:
    QString path_;
};

QByteArray HashFd(int fd, const std::atomic<bool>* cancel, bool* ok)
{
    *ok = false;
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_md5(), nullptr) != 1)
        throw QvError(QvErr::Generic,
                      QStringLiteral("DLL gab Error aus. Hash-Objekt kann nicht erstellt werden! (CryptCreateHash API)"),
                      QStringLiteral("fctGetHashOfFile"));
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    const std::unique_ptr<char[]> buffer(new char[kHashBlock]);
    for (;;) {
        if (cancel && cancel->load())
            throw QvError(QvErr::UserCancelled, QStringLiteral("User cancelled"), QStringLiteral("fctGetHashOfFile"));
        const ssize_t n = ::read(fd, buffer.get(), kHashBlock);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return {};
        }
        if (n == 0)
            break;
        if (EVP_DigestUpdate(ctx.get(), buffer.get(), size_t(n)) != 1)
            throw QvError(QvErr::Generic,
                          QStringLiteral("DLL-Fehler: Daten konnten nicht in den Hash geschrieben werden "
                                         "(CryptHashData API)"),
                          QStringLiteral("fctGetHashOfFile"));
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(ctx.get(), digest, &length) != 1)
        throw QvError(QvErr::Generic, QStringLiteral("DLL gab Fehler aus. Hash-Value ungültig!"),
                      QStringLiteral("fctGetHashOfFile"));
    *ok = true;
    return QByteArray(reinterpret_cast<const char*>(digest), int(length));
}

}  // namespace

// ---- the list ---------------------------------------------------------------

VerificationList::VerificationList()
{
    try {
        file_.setFileName(TempFileName(QStringLiteral("qvb")));
        if (!file_.open(QIODevice::ReadWrite | QIODevice::Truncate))
            failure_ = file_.fileName() + QStringLiteral(": ") + file_.errorString();
    } catch (const QvError& e) {
        failure_ = e.description();
    }
}

VerificationList::~VerificationList()
{
    if (!file_.fileName().isEmpty()) {
        file_.close();
        file_.remove();
    }
}

void VerificationList::append(const cBackupFile& file)
{
    if (!file_.isOpen())
        return;
    const QByteArray data = file.GetObjectAsString();
    const quint32 length = quint32(data.size() - 1);
    char head[4];
    for (int i = 0; i < 4; ++i)
        head[i] = char((length >> (8 * i)) & 0xFF);
    file_.seek(file_.size());
    if (failure_.isEmpty() && (file_.write(head, 4) != 4 || file_.write(data) != data.size()))
        failure_ = file_.fileName() + QStringLiteral(": ") + file_.errorString();
}

bool VerificationList::forEach(const std::function<bool(const QByteArray&, qint64)>& visit)
{
    if (!file_.isOpen())
        return true;
    file_.flush();
    file_.seek(0);
    while (!file_.atEnd()) {
        char head[4];
        if (file_.read(head, 4) != 4)
            return false;
        quint32 length = 0;
        for (int i = 0; i < 4; ++i)
            length |= quint32(quint8(head[i])) << (8 * i);
        const qint64 size = qint64(length) + 1;
        if (size > file_.size() - file_.pos())
            return false;
        const QByteArray record = file_.read(size);
        if (record.size() != size)
            return false;
        if (!visit(record, file_.pos()))
            break;
    }
    return true;
}

// ---- MD5 --------------------------------------------------------------------

QByteArray cCreateMD5Hash::fctGetHashOfFile(const QString& fileName, bool hex, const std::atomic<bool>* cancel)
{
    return fctGetHashOfFileNative(QFile::encodeName(fileName), hex, cancel);
}

QByteArray cCreateMD5Hash::fctGetHashOfFileNative(const QByteArray& fileName, bool hex,
                                                   const std::atomic<bool>* cancel)
{
    const QString shown = QFile::decodeName(fileName);
    const QvError unreadable(QvErr::Generic, QStringLiteral("File could not be read: ") + shown,
                             QStringLiteral("fctGetHashOfFile"));
    int fd = ::open(fileName.constData(), O_RDONLY | O_CLOEXEC);
    QString temp;
    if (fd < 0) {
        // Read from a copy where the file itself cannot be opened.
        try {
            temp = TempFileName(QStringLiteral("qvb"));
            CopyControl control;
            fctCopyFileNative(fileName, QFile::encodeName(temp), true, control);
            fd = ::open(QFile::encodeName(temp).constData(), O_RDONLY | O_CLOEXEC);
        } catch (const QvError&) {
            fd = -1;
        }
        if (fd < 0) {
            DeleteTempFile(temp);
            throw unreadable;
        }
    }
    bool ok = false;
    QByteArray digest;
    try {
        digest = HashFd(fd, cancel, &ok);
    } catch (...) {
        ::close(fd);
        DeleteTempFile(temp);
        throw;
    }
    ::close(fd);
    DeleteTempFile(temp);
    if (!ok)
        throw unreadable;
    return hex ? ToHex(digest) : digest;
}

// ---- the check of one copy --------------------------------------------------

void cBackupFile::CheckFile(bool fireError, bool fromMainWindow, RunState* run)
{
    const std::atomic<bool>* cancel = run ? &run->cancelRequested : nullptr;
    if (run && run->observer) {
        if (fromMainWindow)
            run->observer->status(DestPath());
        else
            run->observer->status(fctTranslate(QStringLiteral("Überprüfen: %1"), {DestPath()}));
    }

    QString problem;
    FileSystem& files = FileSystemFor(destNative());
    if (!files.exists(destNative())) {
        problem = fctTranslate(QStringLiteral("Datei fehlt: \n%1"), {DestPath()});
    } else if (fromMainWindow || (run && run->runKind == RunKind::FullCheck)) {
        TempFolderGuard temp;
        // A copy that is no local file (on the FTP account) is compared as
        // it is downloaded.
        QByteArray readable = files.fetch(destNative(), [&] {
            if (temp.path().isEmpty())
                throw QvError(QvErr::Generic, QStringLiteral("File could not be read: ") + DestPath(),
                              QStringLiteral("CheckFile"));
            return temp.path() + QStringLiteral("/qvb.dl");
        });
        if (DestPath().endsWith(QLatin1String(".zip"), Qt::CaseInsensitive)) {
            ZipComponent zip;
            if (run)
                zip.setCancelFlag(&run->cancelRequested);
            bool single = false;
            try {
                zip.openArchive(QFile::decodeName(readable));
                single = zip.entryCount() == 1 && fctSameFileName(zip.entryName(0), msFileName);
            } catch (const QvError&) {
                single = false;  // compared as it is
            }
            if (single) {
                if (CryptionPassword.isEmpty() && zip.entryEncrypted(0))
                    throw QvError(kPasswordMissing, QStringLiteral("Password is missing for file ") + DestPath(),
                                  QStringLiteral("CheckFile"));
                if (temp.path().isEmpty())
                    throw QvError(QvErr::Generic, QStringLiteral("File could not be read: ") + DestPath(),
                                  QStringLiteral("CheckFile"));
                zip.setEntryName(0, QStringLiteral("qvb.tmp"));
                try {
                    zip.extract(temp.path(), true, CryptionPassword);
                    readable = QFile::encodeName(temp.path() + QStringLiteral("/qvb.tmp"));
                } catch (const QvError& e) {
                    if (e.number() == QvErr::WrongArchivePassword)
                        problem = fctTranslate(QStringLiteral("Das angegebene Passwort ist für diese Datei "
                                                              "ungültig: \n%1"),
                                               {DestPath()});
                    else if (e.number() == QvErr::ZipAborted)
                        throw QvError(QvErr::UserCancelled, QStringLiteral("User cancelled"),
                                      QStringLiteral("CheckFile"));
                    else
                        throw;
                }
            }
        }
        if (problem.isEmpty()) {
            // Source and copy are read at the same time.
            QByteArray sourceDigest;
            std::exception_ptr sourceError;
            std::thread sourceHash([&] {
                try {
                    sourceDigest = cCreateMD5Hash().fctGetHashOfFileNative(sourceNative(), false, cancel);
                } catch (...) {
                    sourceError = std::current_exception();
                }
            });
            QByteArray copyDigest;
            std::exception_ptr copyError;
            try {
                copyDigest = cCreateMD5Hash().fctGetHashOfFileNative(readable, false, cancel);
            } catch (...) {
                copyError = std::current_exception();
            }
            sourceHash.join();
            if (sourceError)
                std::rethrow_exception(sourceError);
            if (copyError)
                std::rethrow_exception(copyError);
            if (sourceDigest != copyDigest)
                problem = fctTranslate(QStringLiteral("Datei ist unterschiedlich: \n%1"), {DestPath()});
        }
    }

    if (problem.isEmpty() || (run && run->cancelRequested))
        return;
    if (fireError)
        throw QvError(kCheckProblem, problem, QStringLiteral("CheckFile"));
    fctShowMessage(problem, Msg::OKOnly, {}, run ? run->backupItem : QString(), {}, Msg::OK, false, 0,
                   std::make_shared<cBackupFile>(*this));
}

// ---- after a run ------------------------------------------------------------

void subVerifyLastBackup(RunState& run)
{
    if (!run.verifyList)
        return;
    if (run.observer)
        run.observer->status(fctTranslate(QStringLiteral("Überprüfen...")));
    auto listLost = [&](const QString& why) {
        fctShowMessage(fctTranslate(QStringLiteral("Die Sicherung konnte nicht überprüft werden: die Liste der "
                                                   "gesicherten Dateien ist nicht lesbar (%1)."),
                                    {why}),
                       Msg::OKOnly | Msg::Critical, {}, run.backupItem);
    };
    if (!run.verifyList->failure().isEmpty()) {
        listLost(run.verifyList->failure());
        return;
    }
    const qint64 total = run.verifyList->size();
    const bool whole = run.verifyList->forEach([&](const QByteArray& record, qint64 position) {
        if (run.cancelRequested)
            return false;
        cBackupFile file;
        if (!file.SetObjectFromString(record))
            return true;
        try {
            file.CheckFile(true, true, &run);
        } catch (const QvError& e) {
            if (e.number() == QvErr::UserCancelled || run.cancelRequested)
                return false;
            if (!run.exclusions.fctIsDontSayFile(file.SourcePath())) {
                fctShowMessage(e.description(), Msg::OKOnly, {}, run.backupItem, {}, Msg::OK, false, 0,
                               std::make_shared<cBackupFile>(file));
                ++run.giAnzFailureFiles;
                ++run.glngBackupErrors;
            }
        }
        if (run.observer && total > 0)
            run.observer->progress(position * 10000 / total, 10000, run.miAnzBackupedFiles);
        return !run.cancelRequested;
    });
    if (!whole)
        listLost(run.verifyList->fileName());
}
