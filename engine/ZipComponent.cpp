/*
 * Writes, reads and extracts zip archives with libzip. A ZipComponent holds either a list of files
 * to pack (addFile) or the entries of an opened archive (openArchive), and each of these calls
 * drops the other kind of state. Packing feeds each file through an EntryReader source into an
 * ArchiveWriter, which fills a marked temporary file in the target's folder. That file is renamed
 * over the target only after libzip has committed it. Reading and extraction go through
 * EntryStream, which leaves decryption to libzip or, for WinZip AES entries, to AesEntryReader
 * built on OpenSSL and zlib. Failures inside libzip callbacks are kept in ZipState::failure and
 * raised once libzip gives up; abort() and an outside cancel flag are polled in every loop and
 * callback.
 */
#include "engine/ZipComponent.h"

#include "core/QvError.h"
#include "core/Translate.h"
#include "fs/FileCopy.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/params.h>
#include <zip.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <chrono>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr long kLocked = QvErr::ZipLocked;
constexpr long kAborted = QvErr::ZipAborted;
constexpr long kAccessDenied = QvErr::AccessDenied;
constexpr long kNotFound = QvErr::FileNotFound;

constexpr size_t kBufferSize = 1 << 20;        // reads and writes of file data
constexpr qint64 kSampleSize = 128 * 1024;     // first block tried with deflate
constexpr int kDeflateLevel = 6;
constexpr auto kProgressInterval = std::chrono::milliseconds(10);

const QString kSource = QStringLiteral("ZipComponent");

// File-name bytes in the encoding of the file system, used for every system call here.
QByteArray Native(const QString& path) { return QFile::encodeName(path); }

QString SystemText(int err) { return QString::fromLocal8Bit(std::strerror(err)); }

// System errors as the callers' numbers: 112 full, 5 denied, 53 missing.
[[noreturn]] void RaiseErrno(int err, const QString& text)
{
    // A full disk and an exceeded quota both become the full-disk error with its own message.
    // Every other errno keeps the caller's text plus the system's description.
    if (err == ENOSPC || err == EDQUOT)
        throw QvError(QvErr::DiskFullWin, fctTranslate("Nicht genügend Speicherplatz: %1", {text}), kSource);
    // An errno not mapped below stays QvErr::Generic.
    long number = QvErr::Generic;
    if (err == EACCES || err == EPERM || err == EROFS)
        number = kAccessDenied;
    else if (err == ENOENT || err == ENOTDIR)
        number = kNotFound;
    throw QvError(number, text + QStringLiteral(" (") + SystemText(err) + QStringLiteral(")"), kSource);
}

// abort() and the outside cancel flag both end an operation with this error.
QvError Aborted() { return QvError(kAborted, fctTranslate("Der Vorgang wurde abgebrochen."), kSource); }

QvError UnsafeName(const QString& name)
{
    return QvError(QvErr::Generic, fctTranslate("Das Zip-Archiv enthält einen unzulässigen Dateinamen: %1", {name}),
                   kSource);
}

// Damaged archives use QvErr::NotCompatible, which callers treat differently from read and
// password errors.
QvError Damaged(const QString& archive, const QString& detail)
{
    return QvError(QvErr::NotCompatible,
                   fctTranslate("Die Datei ist kein gültiges Zip-Archiv oder ist beschädigt: %1 (%2)", {archive, detail}),
                   kSource);
}

QString ZipErrorText(zip_error_t* error) { return QString::fromLocal8Bit(zip_error_strerror(error)); }

// The parts of an entry name, or nothing when the name could leave the
// folder it is extracted into: empty, absolute, a drive letter, a NUL, a ".."
// part. "." and empty parts are dropped; both "/" and "\" separate parts
// for this test, only "/" makes folders.
std::optional<QStringList> SafeParts(const QString& name)
{
    // Examples: "a/./b" gives [a, b]. "a\..\b" is refused for its ".." once backslashes count as
    // slashes. "C:x" is refused as a drive letter. "a\b" passes as the single part "a\b".
    if (name.isEmpty() || name.contains(QChar(0)) || name.startsWith('/') || name.startsWith('\\'))
        return std::nullopt;
    if (name.size() >= 2 && name[1] == ':' && name[0].isLetter())
        return std::nullopt;
    QString slashed = name;
    slashed.replace('\\', '/');
    for (const QString& part : slashed.split('/'))
        if (part == QStringLiteral(".."))
            return std::nullopt;
    QStringList parts;
    for (const QString& part : name.split('/'))
        if (!part.isEmpty() && part != QStringLiteral("."))
            parts << part;
    // A name made only of "." and separators, such as "./", leaves no part and is refused.
    if (parts.isEmpty())
        return std::nullopt;
    return parts;
}

// Creates a new marked temporary file (see FileCopy.h) in the folder of
// dirFd; returns the fd and its name.
int CreateTempIn(int dirFd, QByteArray& name)
{
    // Callers treat a negative result as failure with errno set, and keep the name to rename or
    // unlink the file later.
    return CreateMarkedTempAt(dirFd, name);
}

// Repeats partial writes and writes interrupted by signals until everything is written; false
// leaves errno from the failed write.
bool WriteAll(int fd, const char* data, size_t size)
{
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += n;
        size -= size_t(n);
    }
    return true;
}

// Owns at most one descriptor (-1 when empty) and closes it on reset or destruction.
class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd() { reset(); }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    void reset(int fd = -1)
    {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = fd;
    }
    // Closes and reports a late write error (false, errno set).
    bool close()
    {
        // fd_ is cleared first, so the destructor never closes the descriptor a second time,
        // whatever ::close returns.
        const int fd = fd_;
        fd_ = -1;
        return ::close(fd) == 0;
    }

private:
    int fd_;
};

// True when deflate saves at least 3 % on the file's first block.
bool WorthDeflating(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return true;  // the write reports why it cannot be read
    // Only the first 128 KiB are compressed, with the fastest level, as an estimate for the whole
    // file.
    const QByteArray sample = file.read(kSampleSize);
    // An empty file is stored, since there is nothing to gain.
    if (sample.isEmpty())
        return false;
    // Example: a 131072-byte sample is deflated when its compressed size is at most 127139 bytes
    // (127139 × 100 ≤ 131072 × 97 = 12713984); otherwise it is stored.
    const qsizetype packed = qCompress(sample, 1).size() - 4 - 6;  // Qt's size prefix, zlib's header and check sum
    return packed * 100 <= sample.size() * 97;
}

// Kept apart from Damaged so callers can tell a wrong password from a broken archive.
QvError BadPassword(const QString& archive)
{
    return QvError(QvErr::WrongArchivePassword,
                   fctTranslate("Das Passwort für das Zip-Archiv ist falsch: %1", {archive}), kSource);
}

bool IsAes(zip_uint16_t method)
{
    return method == ZIP_EM_AES_128 || method == ZIP_EM_AES_192 || method == ZIP_EM_AES_256;
}

// Reads a WinZip AES entry (AE-1 and AE-2): libzip delivers the raw data;
// key derivation, decryption, the HMAC and inflating happen here. libzip
// 1.7.3 itself fails every AE-2 entry (as 7-Zip writes them) with a CRC
// error at its end.
class AesEntryReader {
public:
    // Throws QvError 13009 for a wrong password, 8027 for a damaged entry
    // (read() too).
    AesEntryReader(zip_t* za, zip_uint64_t index, const zip_stat_t& st, const QByteArray& password,
                   const QString& archive)
        : archive_(archive)
    {
        // Key length by method: 16, 24 or 32 bytes. The salt is half of it, and the overhead is
        // the salt, the 2-byte password verifier and the 10-byte authentication code. Example:
        // AES-256 has a 16-byte salt and 28 bytes of overhead, so a compressed size of 1028 leaves
        // 1000 bytes of cipher text.
        int keyLen = 32;
        if (st.encryption_method == ZIP_EM_AES_128)
            keyLen = 16;
        else if (st.encryption_method == ZIP_EM_AES_192)
            keyLen = 24;
        const int saltLen = keyLen / 2;
        const qint64 overhead = saltLen + 2 + kMacLength;
        if (!(st.valid & ZIP_STAT_COMP_SIZE) || qint64(st.comp_size) < overhead)
            throw Damaged(archive_, fctTranslate("Die Größe stimmt nicht."));
        // Only stored and deflated data can be unpacked here.
        if (st.comp_method != ZIP_CM_STORE && st.comp_method != ZIP_CM_DEFLATE)
            throw Damaged(archive_, fctTranslate("Das Kompressionsverfahren wird nicht unterstützt."));
        deflated_ = st.comp_method == ZIP_CM_DEFLATE;
        cipherLeft_ = qint64(st.comp_size) - overhead;

        zip_uint16_t fieldLen = 0;
        // The first two bytes of the central extra field 0x9901 are read little-endian as the
        // version; a missing or shorter field counts as version 0.
        const zip_uint8_t* field = zip_file_extra_field_get_by_id(za, index, 0x9901, 0, &fieldLen, ZIP_FL_CENTRAL);
        const int version = field && fieldLen >= 2 ? field[0] | (field[1] << 8) : 0;
        // The CRC is checked for version 1, and for version 0 only when a non-zero CRC is stored.
        // Version 2 entries rest on the authentication code alone.
        checkCrc_ = (st.valid & ZIP_STAT_CRC) && (version == 1 || (version == 0 && st.crc != 0));
        expectedCrc_ = st.crc;

        // ZIP_FL_ENCRYPTED makes libzip hand over the bytes as stored, still encrypted.
        raw_ = zip_fopen_index(za, index, ZIP_FL_ENCRYPTED);
        if (!raw_)
            throw Damaged(archive_, QString::fromLocal8Bit(zip_strerror(za)));
        try {
            open(password, keyLen, saltLen);
        } catch (...) {
            release();  // a constructor that throws has no destructor run
            throw;
        }
    }

    // Reads the salt and verifier and derives 2·keyLen+2 bytes with PBKDF2, HMAC-SHA1 and 1000
    // rounds: first the AES key, then the HMAC key, then the two verifier bytes. For AES-128, that
    // is keys[0..15], keys[16..31] and keys[32..33].
    void open(const QByteArray& password, int keyLen, int saltLen)
    {
        // 18 bytes hold the largest case: a 16-byte salt plus the 2 verifier bytes.
        unsigned char header[18];
        if (!readRaw(header, size_t(saltLen + 2)))
            throw Damaged(archive_, fctTranslate("Die Datei ist unvollständig."));
        unsigned char keys[2 * 32 + 2];
        if (PKCS5_PBKDF2_HMAC(password.constData(), int(password.size()), header, saltLen, 1000, EVP_sha1(),
                              2 * keyLen + 2, keys) != 1)
            throw QvError(QvErr::Generic, QStringLiteral("PBKDF2"), kSource);
        // A verifier mismatch is reported as a wrong password before any data is decrypted. A
        // wrong password that happens to match is caught by the authentication code at the end.
        if (std::memcmp(keys + 2 * keyLen, header + saltLen, 2) != 0)
            throw BadPassword(archive_);

        aes_ = EVP_CIPHER_CTX_new();
        // ECB without padding only encrypts the counter blocks built in fillInput; the counter
        // mode is assembled there.
        const EVP_CIPHER* cipher =
            keyLen == 16 ? EVP_aes_128_ecb() : keyLen == 24 ? EVP_aes_192_ecb() : EVP_aes_256_ecb();
        mac_ = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
        macCtx_ = mac_ ? EVP_MAC_CTX_new(mac_) : nullptr;
        // The digest name must be a writable array, because OSSL_PARAM_construct_utf8_string takes
        // a char pointer.
        char digest[] = "SHA1";
        const OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0),
                                     OSSL_PARAM_construct_end()};
        if (!aes_ || EVP_EncryptInit_ex(aes_, cipher, nullptr, keys, nullptr) != 1 || !macCtx_
            || EVP_MAC_init(macCtx_, keys + keyLen, size_t(keyLen), params) != 1)
            throw QvError(QvErr::Generic, QStringLiteral("OpenSSL"), kSource);
        EVP_CIPHER_CTX_set_padding(aes_, 0);
        // Negative window bits select raw deflate without a zlib header, which is the form a zip
        // entry stores.
        if (deflated_ && inflateInit2(&z_, -MAX_WBITS) != Z_OK)
            throw QvError(QvErr::Generic, QStringLiteral("zlib"), kSource);
        // zInit_ records whether release() owes an inflateEnd.
        zInit_ = deflated_;
        // Input and key-stream buffers have the same size, so one fill never needs more key stream
        // than stream_ holds.
        in_.resize(kBufferSize);
        stream_.resize(kBufferSize);
    }

    ~AesEntryReader() { release(); }
    // Every handle is reset to null after it is freed, so a release in the constructor's catch
    // followed by none, or a second call, frees nothing twice.
    void release()
    {
        if (zInit_)
            inflateEnd(&z_);
        zInit_ = false;
        EVP_MAC_CTX_free(macCtx_);
        macCtx_ = nullptr;
        EVP_MAC_free(mac_);
        mac_ = nullptr;
        EVP_CIPHER_CTX_free(aes_);
        aes_ = nullptr;
        if (raw_)
            zip_fclose(raw_);
        raw_ = nullptr;
    }

    AesEntryReader(const AesEntryReader&) = delete;
    AesEntryReader& operator=(const AesEntryReader&) = delete;

    // The next plain bytes; 0 at the end, once the check sums passed.
    qint64 read(char* out, size_t size)
    {
        if (done_)
            return 0;
        // Capped at 1 GiB because zlib's avail_out is an unsigned int.
        size = std::min<size_t>(size, 1u << 30);
        // Stored data: decrypted bytes are copied straight out. When the cipher text runs out,
        // finish() checks the authentication code and CRC before 0 is returned.
        if (!deflated_) {
            if (inPos_ == inLen_ && !fillInput()) {
                finish();
                return 0;
            }
            const size_t n = std::min(size, inLen_ - inPos_);
            std::memcpy(out, in_.data() + inPos_, n);
            inPos_ += n;
            crc_ = crc32_z(crc_, reinterpret_cast<const Bytef*>(out), n);
            return qint64(n);
        }
        for (;;) {
            // Input is refilled only when zlib has used all of it. Running out of cipher text
            // before the deflate stream ends means a truncated entry.
            if (z_.avail_in == 0 && !streamEnd_) {
                if (!fillInput())
                    failData(fctTranslate("Die Datei ist unvollständig."));
                z_.next_in = in_.data();
                z_.avail_in = uInt(inLen_);
            }
            z_.next_out = reinterpret_cast<Bytef*>(out);
            z_.avail_out = uInt(size);
            if (!streamEnd_) {
                // Z_BUF_ERROR only means no progress was possible with the current buffers; the
                // loop refills the input and tries again.
                const int ret = inflate(&z_, Z_NO_FLUSH);
                if (ret == Z_STREAM_END)
                    streamEnd_ = true;
                else if (ret != Z_OK && ret != Z_BUF_ERROR)
                    failData(QString::fromLatin1(z_.msg ? z_.msg : "inflate"));
            }
            // Returns as soon as any output exists, so the loop repeats only while inflate
            // consumes input without producing output.
            const size_t produced = size - z_.avail_out;
            if (produced > 0) {
                crc_ = crc32_z(crc_, reinterpret_cast<const Bytef*>(out), produced);
                return qint64(produced);
            }
            // finish() also feeds any cipher text left after the deflate stream's end into the
            // authentication code.
            if (streamEnd_) {
                finish();
                return 0;
            }
        }
    }

private:
    static constexpr int kMacLength = 10;

    // zip_fread may deliver fewer bytes than asked, so it is repeated until size is reached; end
    // of data or an error gives false.
    bool readRaw(unsigned char* buffer, size_t size)
    {
        while (size > 0) {
            const zip_int64_t n = zip_fread(raw_, buffer, size);
            if (n <= 0)
                return false;
            buffer += n;
            size -= size_t(n);
        }
        return true;
    }

    // Reads, authenticates and decrypts the next block of cipher text.
    bool fillInput()
    {
        if (cipherLeft_ == 0)
            return false;
        // At most one buffer (1 MiB) of the remaining cipher text per fill.
        const size_t n = size_t(std::min<qint64>(cipherLeft_, qint64(in_.size())));
        if (!readRaw(in_.data(), n))
            throw Damaged(archive_, fctTranslate("Die Datei ist unvollständig."));
        // The authentication code covers the cipher text, so it is updated before decryption.
        if (EVP_MAC_update(macCtx_, in_.data(), n) != 1)
            throw QvError(QvErr::Generic, QStringLiteral("HMAC"), kSource);
        // Counter mode with a little-endian block counter that starts at 1.
        const size_t blocks = (n + 15) / 16;
        // Every fill except the last takes a multiple of 16 bytes, so the counter stays aligned
        // across fills. Example: a 40-byte first fill needs 3 blocks with counters 1, 2 and 3,
        // which give 48 key-stream bytes, of which 40 are used.
        for (size_t b = 0; b < blocks; ++b) {
            const quint64 counter = ++counter_;
            unsigned char* c = stream_.data() + 16 * b;
            for (int k = 0; k < 8; ++k)
                c[k] = static_cast<unsigned char>(counter >> (8 * k));
            std::memset(c + 8, 0, 8);
        }
        int outLen = 0;
        // Encrypting the counter blocks in place turns them into the key stream; the XOR below
        // then decrypts.
        if (EVP_EncryptUpdate(aes_, stream_.data(), &outLen, stream_.data(), int(blocks * 16)) != 1)
            throw QvError(QvErr::Generic, QStringLiteral("AES"), kSource);
        for (size_t i = 0; i < n; ++i)
            in_[i] ^= stream_[i];
        cipherLeft_ -= qint64(n);
        inPos_ = 0;
        inLen_ = n;
        return true;
    }

    // Authenticates the rest of the cipher text and the whole entry.
    void verifyMac()
    {
        // Drains and authenticates the cipher text not yet read; its decrypted bytes are
        // discarded.
        while (fillInput()) {
        }
        unsigned char stored[kMacLength];
        unsigned char computed[EVP_MAX_MD_SIZE];
        size_t len = 0;
        // The 10 stored bytes follow the cipher text directly.
        if (!readRaw(stored, kMacLength))
            throw Damaged(archive_, fctTranslate("Die Datei ist unvollständig."));
        // Only the first 10 bytes of the 20-byte HMAC-SHA1 are compared.
        if (EVP_MAC_final(macCtx_, computed, &len, sizeof computed) != 1 || len < size_t(kMacLength)
            || std::memcmp(stored, computed, kMacLength) != 0)
            // The password passed its check already: almost always damage.
            throw QvError(QvErr::NotCompatible,
                          fctTranslate("Das Passwort ist falsch oder die Datei ist beschädigt: %1", {archive_}),
                          kSource);
    }

    void finish()
    {
        verifyMac();
        // The CRC is checked only after the authentication code has passed, and only where
        // checkCrc_ allows.
        if (checkCrc_ && crc_ != expectedCrc_)
            throw Damaged(archive_, QStringLiteral("CRC"));
        // From now on, read() returns 0 at once.
        done_ = true;
    }

    // Undecodable data: the HMAC error, when there is one, is the clearer
    // report.
    [[noreturn]] void failData(const QString& detail)
    {
        // Both branches of the check leave by throwing: a failed authentication code with its own
        // message, otherwise the decode error with detail.
        verifyMac();
        throw Damaged(archive_, detail);
    }

    QString archive_;
    zip_file_t* raw_ = nullptr;
    EVP_CIPHER_CTX* aes_ = nullptr;
    EVP_MAC* mac_ = nullptr;
    EVP_MAC_CTX* macCtx_ = nullptr;
    z_stream z_{};
    bool zInit_ = false;
    bool deflated_ = false;
    bool streamEnd_ = false;
    bool done_ = false;
    bool checkCrc_ = false;
    uLong expectedCrc_ = 0;
    // Running CRC-32 of the plain bytes handed out so far.
    uLong crc_ = 0;
    // Last counter value used; the first block of the entry gets 1.
    quint64 counter_ = 0;
    // Cipher text not yet read, without the salt, verifier and authentication code.
    qint64 cipherLeft_ = 0;
    std::vector<unsigned char> in_;
    std::vector<unsigned char> stream_;
    // Next decrypted byte to hand out on the stored path; inLen_ is how many in_ holds.
    size_t inPos_ = 0;
    size_t inLen_ = 0;
};

// Entry list and the state of the running operation.
struct ZipState {
    // In list mode, sourcePath and size describe a file to pack. In archive mode, index, stat and
    // the time fields describe a stored entry.
    struct Entry {
        QString sourcePath;  // list mode
        QString name;        // current name (stored name, or the one set)
        // The name's bytes as stored in the archive or set by
        // setEntryNameNative; empty: name in UTF-8.
        QByteArray rawName;
        // Uncompressed size; 0 when unknown.
        qint64 size = 0;
        bool encrypted = false;
        QString password;
        zip_uint64_t index = 0;  // archive mode
        time_t mtime = 0;
        bool hasMtime = false;
        bool isFolder = false;
        zip_stat_t stat{};  // archive mode
    };

    // Back pointer used only to reach the progress callback.
    ZipComponent* q = nullptr;
    std::vector<Entry> entries;
    QByteArray comment;
    zip_t* archive = nullptr;  // the opened archive
    QString archivePath;

    // Set by abort(), possibly from another thread, and cleared by startOperation.
    std::atomic<bool> aborted{false};
    // Outside flag set by setCancelFlag; it is never reset here.
    const std::atomic<bool>* cancel = nullptr;
    std::chrono::steady_clock::time_point lastProgress;
    // The first failure met inside a libzip callback; raised once libzip
    // gives up.
    std::optional<QvError> failure;

    void closeArchive()
    {
        // zip_discard closes without writing anything back to the archive.
        if (archive)
            zip_discard(archive);
        archive = nullptr;
        archivePath.clear();
    }

    bool stopRequested() const
    {
        return aborted.load(std::memory_order_relaxed) || (cancel && cancel->load(std::memory_order_relaxed));
    }

    void startOperation()
    {
        // Every operation starts here, so an abort() made before it started is forgotten, while a
        // set outside cancel flag still stops it.
        aborted = false;
        failure.reset();
        lastProgress = std::chrono::steady_clock::now();
    }

    // Kinds used in this file: 1 while a file is read for packing, 2 when it is closed, 4 while an
    // entry is read, 5 when an entry is finished. Without boundary, a report within 10 ms of the
    // last one is dropped; boundary reports always pass and restart the interval.
    void report(int kind, int entry, qint64 done, qint64 total, bool boundary)
    {
        if (!q->progress)
            return;
        const auto now = std::chrono::steady_clock::now();
        if (!boundary && now - lastProgress < kProgressInterval)
            return;
        lastProgress = now;
        q->progress(kind, entry, done, total);
    }

    void setFailure(QvError error)
    {
        // Only the first failure is kept, so errors from libzip's cleanup after it do not hide the
        // cause.
        if (!failure)
            failure = std::move(error);
    }
};

// A libzip source that reads one file to pack: streams it in large blocks,
// reports progress, honours abort and refuses a file another program holds
// a write lock on.
struct EntryReader {
    ZipState* owner = nullptr;
    int entry = 0;
    QString path;
    // The size found by addFile; it sizes the buffer and is the total in progress reports.
    qint64 total = 0;
    qint64 done = 0;
    Fd fd;
    std::vector<char> buffer;
    size_t bufferPos = 0;
    size_t bufferLen = 0;
    // Error of the last failing command, handed to libzip on ZIP_SOURCE_ERROR.
    zip_error_t error{};

    zip_int64_t fail(QvError qv, int zipCode, int sysErr = 0)
    {
        // Records the failure for writeArchive to raise and gives libzip its own error code and
        // -1.
        owner->setFailure(std::move(qv));
        zip_error_set(&error, zipCode, sysErr);
        return -1;
    }

    zip_int64_t readFail(int err)
    {
        // RaiseErrno always throws, so it is caught here to keep its errno mapping as the recorded
        // failure and return -1 to libzip.
        try {
            RaiseErrno(err, fctTranslate("Datei konnte nicht gelesen werden: %1", {path}));
        } catch (QvError& e) {
            return fail(e, ZIP_ER_READ, err);
        }
    }

    static zip_int64_t Callback(void* state, void* data, zip_uint64_t len, zip_source_cmd_t cmd)
    {
        auto* self = static_cast<EntryReader*>(state);
        switch (cmd) {
        case ZIP_SOURCE_SUPPORTS:
            // Only reading is offered; libzip decides compression and encryption itself.
            return ZIP_SOURCE_SUPPORTS_READABLE;
        case ZIP_SOURCE_STAT: {
            auto* st = ZIP_SOURCE_GET_ARGS(zip_stat_t, data, len, &self->error);
            if (!st)
                return -1;
            struct stat info {};
            // The size and time are taken at this moment, not from addFile.
            if (::stat(Native(self->path).constData(), &info) != 0)
                return self->readFail(errno);
            zip_stat_init(st);
            st->valid = ZIP_STAT_SIZE | ZIP_STAT_MTIME;
            st->size = zip_uint64_t(info.st_size);
            st->mtime = info.st_mtim.tv_sec;
            return sizeof(zip_stat_t);
        }
        case ZIP_SOURCE_OPEN: {
            // A stop requested before the file is opened fails the source with ZIP_ER_CANCELLED.
            if (self->owner->stopRequested())
                return self->fail(Aborted(), ZIP_ER_CANCELLED);
            if (fctIsFileInUse(self->path))
                return self->fail(
                    QvError(kLocked, fctTranslate("Die Datei ist von einem anderen Programm gesperrt: %1", {self->path}),
                            kSource),
                    ZIP_ER_OPEN);
            self->fd.reset(::open(Native(self->path).constData(), O_RDONLY | O_CLOEXEC));
            if (self->fd.get() < 0)
                return self->readFail(errno);
            ::posix_fadvise(self->fd.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
            // Small files get a small buffer: it is filled once per file.
            self->buffer.resize(size_t(std::clamp<qint64>(self->total + 1, 64 * 1024, qint64(kBufferSize))));
            // Example: a 10 KB file gets a 64 KiB buffer, a 300000-byte file 300001 bytes, and a
            // file of 1 MiB or more the full 1 MiB.
            self->bufferPos = self->bufferLen = 0;
            self->done = 0;
            return 0;
        }
        case ZIP_SOURCE_READ: {
            if (self->owner->stopRequested())
                return self->fail(Aborted(), ZIP_ER_CANCELLED);
            // Bytes are handed out from the buffer, and the file is read again only when the
            // buffer is used up.
            if (self->bufferPos == self->bufferLen) {
                ssize_t n;
                do
                    n = ::read(self->fd.get(), self->buffer.data(), self->buffer.size());
                while (n < 0 && errno == EINTR);
                if (n < 0)
                    return self->readFail(errno);
                self->bufferPos = 0;
                self->bufferLen = size_t(n);
                // A zero read is the end of the file, and returning 0 tells libzip the data is
                // complete.
                if (n == 0)
                    return 0;
            }
            const size_t n = std::min<size_t>(len, self->bufferLen - self->bufferPos);
            std::memcpy(data, self->buffer.data() + self->bufferPos, n);
            self->bufferPos += n;
            self->done += qint64(n);
            // Throttled by report, so most calls send nothing.
            self->owner->report(1, self->entry, self->done, self->total, false);
            return zip_int64_t(n);
        }
        case ZIP_SOURCE_CLOSE:
            self->fd.reset();
            self->buffer = {};
            // Boundary report with the final byte count, sent even within the 10 ms interval.
            self->owner->report(2, self->entry, self->done, self->total, true);
            return 0;
        case ZIP_SOURCE_ERROR:
            return zip_error_to_data(&self->error, data, len);
        case ZIP_SOURCE_FREE:
            return 0;  // owned by writeArchive
        default:
            // Any command not listed is refused as unsupported.
            zip_error_set(&self->error, ZIP_ER_OPNOTSUPP, 0);
            return -1;
        }
    }
};

// The archive file libzip writes: a temporary file in the target's folder,
// written through a large buffer; renamed over the target by writeArchive
// once libzip has committed it, removed on rollback. It keeps its mark and
// its lock until it has the target's name, so that what a killed run left
// under the temporary name is always recognised as a leftover.
struct ArchiveWriter {
    ZipState* owner = nullptr;
    QString target;
    Fd dir;
    Fd fd;
    Fd held;  // the committed file, still locked, until it is renamed
    QByteArray tempName;
    std::vector<char> buffer;
    off_t bufferStart = 0;  // file offset of buffer[0]
    zip_error_t error{};

    // Destruction removes a temporary file that was never committed and renamed.
    ~ArchiveWriter() { discard(); }

    void discard()
    {
        // The writing descriptor is closed and the temporary name unlinked before the held
        // descriptor goes, so the lock lasts until the name is gone; after a successful rename,
        // tempName is already empty and the archive is kept.
        fd.reset();
        if (!tempName.isEmpty() && dir.get() >= 0)
            ::unlinkat(dir.get(), tempName.constData(), 0);
        held.reset();
        tempName.clear();
    }

    zip_int64_t writeFail(int err)
    {
        try {
            RaiseErrno(err, fctTranslate("Zip-Archiv konnte nicht geschrieben werden: %1", {target}));
        } catch (QvError& e) {
            owner->setFailure(e);
        }
        zip_error_set(&error, ZIP_ER_WRITE, err);
        return -1;
    }

    bool flush()
    {
        if (buffer.empty())
            return true;
        // bufferStart advances only by what was really written, so TELL_WRITE stays right.
        if (!WriteAll(fd.get(), buffer.data(), buffer.size()))
            return false;
        bufferStart += off_t(buffer.size());
        buffer.clear();
        return true;
    }

    static zip_int64_t Callback(void* state, void* data, zip_uint64_t len, zip_source_cmd_t cmd)
    {
        auto* self = static_cast<ArchiveWriter*>(state);
        switch (cmd) {
        case ZIP_SOURCE_SUPPORTS:
            return zip_source_make_command_bitmap(
                ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_SEEK, ZIP_SOURCE_TELL, ZIP_SOURCE_STAT,
                ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, ZIP_SOURCE_BEGIN_WRITE, ZIP_SOURCE_COMMIT_WRITE,
                ZIP_SOURCE_ROLLBACK_WRITE, ZIP_SOURCE_WRITE, ZIP_SOURCE_SEEK_WRITE, ZIP_SOURCE_TELL_WRITE,
                ZIP_SOURCE_REMOVE, ZIP_SOURCE_SUPPORTS, -1);
        case ZIP_SOURCE_STAT:  // a new archive: nothing to read
            zip_error_set(&self->error, ZIP_ER_READ, ENOENT);
            return -1;
        case ZIP_SOURCE_BEGIN_WRITE: {
            // A new write attempt first drops any earlier temporary file.
            self->discard();
            const int fd = CreateTempIn(self->dir.get(), self->tempName);
            if (fd < 0)
                return self->writeFail(errno);
            self->fd.reset(fd);
            self->buffer.clear();
            self->buffer.reserve(kBufferSize);
            self->bufferStart = 0;
            return 0;
        }
        case ZIP_SOURCE_WRITE: {
            const char* bytes = static_cast<const char*>(data);
            // Example: with 900 KiB buffered, a 200 KiB write flushes the 900 KiB and is then
            // buffered. A 2 MiB write is written straight through after the flush.
            if (self->buffer.size() + len > kBufferSize) {
                if (!self->flush())
                    return self->writeFail(errno);
                if (len >= kBufferSize) {
                    if (!WriteAll(self->fd.get(), bytes, len))
                        return self->writeFail(errno);
                    self->bufferStart += off_t(len);
                    return zip_int64_t(len);
                }
            }
            self->buffer.insert(self->buffer.end(), bytes, bytes + len);
            return zip_int64_t(len);
        }
        case ZIP_SOURCE_SEEK_WRITE: {
            auto* args = ZIP_SOURCE_GET_ARGS(zip_source_args_seek_t, data, len, &self->error);
            if (!args)
                return -1;
            // Buffered bytes must reach their own offsets before the position moves.
            if (!self->flush())
                return self->writeFail(errno);
            // The new position is taken from lseek's result, so seeks relative to the current
            // position or the end also keep bufferStart right.
            const off_t pos = ::lseek(self->fd.get(), off_t(args->offset), args->whence);
            if (pos < 0)
                return self->writeFail(errno);
            self->bufferStart = pos;
            return 0;
        }
        case ZIP_SOURCE_TELL_WRITE:
            // Bytes still in the buffer count as written.
            return zip_int64_t(self->bufferStart) + zip_int64_t(self->buffer.size());
        case ZIP_SOURCE_COMMIT_WRITE:
            if (!self->flush())
                return self->writeFail(errno);
            // The lock belongs to the open file, which a second descriptor
            // keeps open; every close reports the late write errors.
            self->held.reset(::dup(self->fd.get()));
            if (self->held.get() < 0)  // no descriptor left: never a marked archive under its name
                UnmarkTempFile(self->fd.get());
            if (!self->fd.close())  // late write errors of network file systems
                return self->writeFail(errno);
            return 0;
        case ZIP_SOURCE_ROLLBACK_WRITE:
            // libzip gave up; the temporary file is removed.
            self->discard();
            return 0;
        case ZIP_SOURCE_REMOVE:
            // Nothing to remove: the temporary file is handled by discard.
            return 0;
        case ZIP_SOURCE_ERROR:
            return zip_error_to_data(&self->error, data, len);
        case ZIP_SOURCE_FREE:
            return 0;  // owned by writeArchive
        default:
            zip_error_set(&self->error, ZIP_ER_OPNOTSUPP, 0);
            return -1;
        }
    }
};

}  // namespace

// The private state is ZipState itself, so the helpers above work on it by reference.
struct ZipComponent::Impl : ZipState {};

ZipComponent::ZipComponent() : d(new Impl)
{
    // report() reaches the progress callback through this pointer.
    d->q = this;
}

ZipComponent::~ZipComponent()
{
    // An opened archive is closed without changes before the state is freed.
    d->closeArchive();
    delete d;
}

void ZipComponent::clear()
{
    d->closeArchive();
    d->entries.clear();
    d->comment.clear();
}

// The entry name is the file name without its folders. The size is read now for progress and
// totalSize, and is 0 for a file that cannot be opened or is not regular. Any encryption value
// other than kNoEncryption packs with AES-256.
void ZipComponent::addFile(const QString& sourcePath, const QString& password, int encryption)
{
    if (d->archive) {  // a new list replaces an opened archive
        d->closeArchive();
        d->entries.clear();
        d->comment.clear();
    }
    ZipState::Entry entry;
    entry.sourcePath = sourcePath;
    entry.name = QFileInfo(sourcePath).fileName();
    entry.encrypted = encryption != kNoEncryption;
    entry.password = password;
    const int fd = ::open(Native(sourcePath).constData(), O_RDONLY | O_CLOEXEC);
    struct stat st {};
    if (fd >= 0) {
        if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode))
            entry.size = st.st_size;
        ::close(fd);
    }
    d->entries.push_back(entry);
}

int ZipComponent::entryCount() const
{
    return int(d->entries.size());
}

QString ZipComponent::entryName(int index) const
{
    // Out of range gives an empty name.
    return index >= 0 && index < entryCount() ? d->entries[size_t(index)].name : QString();
}

void ZipComponent::setEntryName(int index, const QString& name)
{
    if (index >= 0 && index < entryCount()) {
        d->entries[size_t(index)].name = name;
        // A name set as text drops any kept raw bytes, so it is stored as UTF-8.
        d->entries[size_t(index)].rawName.clear();
    }
}

QByteArray ZipComponent::entryNameNative(int index) const
{
    if (index < 0 || index >= entryCount())
        return {};
    const auto& e = d->entries[size_t(index)];
    // Without kept bytes, the name's UTF-8 form is returned.
    return e.rawName.isEmpty() ? e.name.toUtf8() : e.rawName;
}

void ZipComponent::setEntryNameNative(int index, const QByteArray& name)
{
    if (index >= 0 && index < entryCount()) {
        d->entries[size_t(index)].name = QFile::decodeName(name);
        // The bytes are kept so writeArchive can store a name that is not UTF-8 unchanged.
        d->entries[size_t(index)].rawName = name;
    }
}

qint64 ZipComponent::entrySize(int index) const
{
    return index >= 0 && index < entryCount() ? d->entries[size_t(index)].size : 0;
}

bool ZipComponent::entryEncrypted(int index) const
{
    return index >= 0 && index < entryCount() && d->entries[size_t(index)].encrypted;
}

// -1 when out of range or when the archive keeps no time for the entry.
qint64 ZipComponent::entryModified(int index) const
{
    if (index < 0 || index >= entryCount() || !d->entries[size_t(index)].hasMtime)
        return -1;
    return qint64(d->entries[size_t(index)].mtime);
}

void ZipComponent::setComment(const QByteArray& comment)
{
    // The archive comment's length is stored in 16 bits, so longer comments are cut to 65535
    // bytes.
    d->comment = comment.left(0xFFFF);
}

QByteArray ZipComponent::comment() const
{
    return d->comment;
}

qint64 ZipComponent::totalSize() const
{
    qint64 total = 0;
    // In archive mode, these are the entries' uncompressed sizes.
    for (const auto& e : d->entries)
        total += e.size;
    return total;
}

void ZipComponent::writeArchive(const QString& target)
{
    writeArchive(Native(target));
}

void ZipComponent::writeArchive(const QByteArray& targetNative)
{
    const QString target = QFile::decodeName(targetNative);
    d->startOperation();
    // An opened archive is not a list to pack, and an empty list would make an empty archive; both
    // are refused.
    if (d->archive || d->entries.empty())
        throw QvError(QvErr::Generic, fctTranslate("Die Liste des Zip-Archivs ist leer."), kSource);
    // Every name and password is checked before anything touches the disk.
    for (const auto& e : d->entries) {
        if (!SafeParts(e.name))
            throw UnsafeName(e.name);
        if (e.encrypted && e.password.isEmpty())
            throw QvError(QvErr::Generic, fctTranslate("Für die Verschlüsselung fehlt das Passwort."), kSource);
    }
    if (d->stopRequested())
        throw Aborted();

    ArchiveWriter writer;
    writer.owner = d;
    writer.target = target;
    const qsizetype slash = targetNative.lastIndexOf('/');
    // Examples: "/a/b.zip" gives the folder "/a", "b.zip" gives ".", and "/b.zip" gives "/"; in
    // each case the name renamed to below is "b.zip".
    const QByteArray folder = slash < 0 ? QByteArray(".") : slash == 0 ? QByteArray("/") : targetNative.left(slash);
    // The folder is opened once; the temporary file, the rename and the cleanup all go through
    // this descriptor, so they stay in that folder.
    writer.dir.reset(::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (writer.dir.get() < 0)
        RaiseErrno(errno, fctTranslate("Zip-Archiv konnte nicht geschrieben werden: %1", {target}));
    // Leftovers are removed before this run makes its own temporary file.
    RemoveLeftoverTempFilesAt(writer.dir.get(), Native(folder) + '/');

    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* src = zip_source_function_create(&ArchiveWriter::Callback, &writer, &error);
    if (!src)
        throw QvError(QvErr::Generic, ZipErrorText(&error), kSource);
    // With ZIP_CREATE, the writer's failing STAT makes libzip start a new, empty archive.
    zip_t* za = zip_open_from_source(src, ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (!za) {
        // The source is freed here only because opening failed; otherwise za owns it.
        zip_source_free(src);
        const QString text = ZipErrorText(&error);
        zip_error_fini(&error);
        throw QvError(QvErr::Generic, fctTranslate("Zip-Archiv konnte nicht geschrieben werden: %1", {target}) + " ("
                                          + text + ")",
                      kSource);
    }
    zip_error_fini(&error);

    // Keeps each EntryReader alive until libzip is done with it: their FREE does nothing, and
    // libzip reads the files only inside zip_close.
    std::vector<std::unique_ptr<EntryReader>> readers;
    // Discards everything written and raises the recorded failure when a callback left one, since
    // it names the real cause; otherwise it raises libzip's text.
    auto giveUp = [&](const QString& detail) {
        zip_discard(za);  // frees the sources; the writer removes its file
        writer.discard();
        if (d->failure)
            throw *d->failure;
        throw QvError(QvErr::Generic,
                      fctTranslate("Zip-Archiv konnte nicht geschrieben werden: %1", {target}) + " (" + detail + ")",
                      kSource);
    };

    for (size_t i = 0; i < d->entries.size(); ++i) {
        const auto& e = d->entries[i];
        auto reader = std::make_unique<EntryReader>();
        reader->owner = d;
        reader->entry = int(i);
        reader->path = e.sourcePath;
        reader->total = e.size;
        // The reader's address is stable because it lives in a unique_ptr, so moving it into
        // readers does not affect the source.
        zip_source_t* entrySrc = zip_source_function(za, &EntryReader::Callback, reader.get());
        readers.push_back(std::move(reader));
        if (!entrySrc)
            giveUp(QString::fromLocal8Bit(zip_strerror(za)));
        // A name that is not valid UTF-8 (a file system's bytes) is stored
        // as it is, without the UTF-8 mark, and read back the same.
        const bool raw = !e.rawName.isEmpty() && !e.rawName.isValidUtf8();
        const zip_int64_t index = raw ? zip_file_add(za, e.rawName.constData(), entrySrc, ZIP_FL_ENC_GUESS)
                                      : zip_file_add(za, e.name.toUtf8().constData(), entrySrc, ZIP_FL_ENC_UTF_8);
        if (index < 0) {
            // A source that could not be added is still owned here and must be freed.
            zip_source_free(entrySrc);
            giveUp(QString::fromLocal8Bit(zip_strerror(za)));
        }
        const zip_uint64_t idx = zip_uint64_t(index);
        // Each file gets its own choice between deflate and store.
        const bool deflate = WorthDeflating(e.sourcePath);
        if (zip_set_file_compression(za, idx, deflate ? ZIP_CM_DEFLATE : ZIP_CM_STORE, deflate ? kDeflateLevel : 0) != 0)
            giveUp(QString::fromLocal8Bit(zip_strerror(za)));
        struct stat st {};
        // The file's mode goes in the upper 16 bits of the external attributes, marked as Unix; a
        // file that cannot be stat'ed gets no attributes.
        if (::stat(Native(e.sourcePath).constData(), &st) == 0)
            zip_file_set_external_attributes(za, idx, 0, ZIP_OPSYS_UNIX, zip_uint32_t(st.st_mode & 0xFFFF) << 16);
        // The password is passed to libzip as UTF-8.
        if (e.encrypted
            && zip_file_set_encryption(za, idx, ZIP_EM_AES_256, e.password.toUtf8().constData()) != 0)
            giveUp(QString::fromLocal8Bit(zip_strerror(za)));
    }

    if (!d->comment.isEmpty()
        && zip_set_archive_comment(za, d->comment.constData(), zip_uint16_t(d->comment.size())) != 0)
        giveUp(QString::fromLocal8Bit(zip_strerror(za)));

    // zip_close reads every file and writes the archive through the writer; any failure a callback
    // recorded comes out through giveUp.
    if (zip_close(za) != 0)
        giveUp(QString::fromLocal8Bit(zip_strerror(za)));  // libzip rolled the write back

    // Committed: the complete archive replaces the target in one step.
    const QByteArray targetName = targetNative.mid(slash + 1);
    // Source and target share the folder descriptor, so the rename replaces the target in one
    // step.
    if (::renameat(writer.dir.get(), writer.tempName.constData(), writer.dir.get(), targetName.constData()) != 0) {
        const int err = errno;
        writer.discard();
        RaiseErrno(err, fctTranslate("Zip-Archiv konnte nicht geschrieben werden: %1", {target}));
    }
    // Cleared before the held descriptor is closed, so no later discard can unlink the finished
    // archive.
    writer.tempName.clear();
    if (writer.held.get() >= 0)
        UnmarkTempFile(writer.held.get());
    writer.held.reset();
}

void ZipComponent::openArchive(const QString& archivePath)
{
    openArchive(Native(archivePath));
}

void ZipComponent::openArchive(const QByteArray& archiveNative)
{
    const QString archivePath = QFile::decodeName(archiveNative);
    // Any previous list or archive is dropped first, so a failure below leaves the component
    // empty.
    clear();
    d->startOperation();
    struct stat st {};
    if (::stat(archiveNative.constData(), &st) != 0)
        RaiseErrno(errno, fctTranslate("Zip-Archiv konnte nicht geöffnet werden: %1", {archivePath}));
    // A folder, a special file or an empty file is refused before libzip sees it.
    if (!S_ISREG(st.st_mode) || st.st_size == 0)
        throw Damaged(archivePath, fctTranslate("Die Datei ist leer."));

    int code = 0;
    // ZIP_CHECKCONS asks libzip for its consistency checks while opening.
    zip_t* za = zip_open(archiveNative.constData(), ZIP_RDONLY | ZIP_CHECKCONS, &code);
    if (!za) {
        zip_error_t error;
        zip_error_init_with_code(&error, code);
        const QString text = ZipErrorText(&error);
        const int sysErr = zip_error_code_system(&error);
        zip_error_fini(&error);
        // Only open and read errors become system errors (EIO when libzip has no system code);
        // every other code means no valid archive.
        if (code == ZIP_ER_OPEN || code == ZIP_ER_READ)
            RaiseErrno(sysErr ? sysErr : EIO, fctTranslate("Zip-Archiv konnte nicht geöffnet werden: %1", {archivePath}));
        throw Damaged(archivePath, text);
    }

    const zip_int64_t count = zip_get_num_entries(za, 0);
    // Entries are gathered locally and stored only at the end, so a failing entry leaves d
    // unchanged and the archive discarded.
    std::vector<ZipState::Entry> entries;
    for (zip_int64_t i = 0; i < count; ++i) {
        zip_stat_t zs;
        if (zip_stat_index(za, zip_uint64_t(i), 0, &zs) != 0) {
            const QString text = QString::fromLocal8Bit(zip_strerror(za));
            zip_discard(za);
            throw Damaged(archivePath, text);
        }
        ZipState::Entry e;
        e.index = zip_uint64_t(i);
        // The text name comes from libzip as UTF-8; rawName keeps the bytes as stored, for names
        // that are not UTF-8.
        e.name = (zs.valid & ZIP_STAT_NAME) ? QString::fromUtf8(zs.name) : QString();
        if (const char* raw = zip_get_name(za, zip_uint64_t(i), ZIP_FL_ENC_RAW))
            e.rawName = raw;
        e.size = (zs.valid & ZIP_STAT_SIZE) ? qint64(zs.size) : 0;
        e.encrypted = (zs.valid & ZIP_STAT_ENCRYPTION_METHOD) && zs.encryption_method != ZIP_EM_NONE;
        e.hasMtime = (zs.valid & ZIP_STAT_MTIME) != 0;
        e.mtime = zs.mtime;
        // A name ending in "/" is a folder entry; extract creates it and readEntry refuses it.
        e.isFolder = e.name.endsWith('/');
        e.stat = zs;
        entries.push_back(e);
    }
    int commentLength = 0;
    const char* comment = zip_get_archive_comment(za, &commentLength, ZIP_FL_ENC_RAW);
    d->archive = za;
    d->archivePath = archivePath;
    d->entries = std::move(entries);
    // A missing comment and an empty one both give an empty array.
    d->comment = comment && commentLength > 0 ? QByteArray(comment, commentLength) : QByteArray();
}

namespace {

// The data of one entry of an opened archive, decrypted and unpacked.
// Opening checks the password: 13009 when it is wrong or missing.
class EntryStream {
public:
    EntryStream(zip_t* archive, const ZipState::Entry& e, const QByteArray& password, const QString& archivePath)
        : archive_(archive), encrypted_(e.encrypted), archivePath_(archivePath), file_(nullptr, &zip_fclose)
    {
        const bool aesEntry =
            e.encrypted && (e.stat.valid & ZIP_STAT_ENCRYPTION_METHOD) && IsAes(e.stat.encryption_method);
        // An encrypted entry without a password is reported as a wrong password before libzip is
        // asked.
        if (e.encrypted && password.isEmpty())
            throw QvError(QvErr::WrongArchivePassword,
                          fctTranslate("Das Zip-Archiv ist verschlüsselt, aber es wurde kein Passwort angegeben: %1",
                                       {archivePath}),
                          kSource);
        if (aesEntry) {
            aes_ = std::make_unique<AesEntryReader>(archive, e.index, e.stat, password, archivePath);
            return;
        }
        // Entries that are not AES are decrypted, if at all, by libzip itself.
        file_.reset(zip_fopen_index_encrypted(archive, e.index, 0, password.isEmpty() ? nullptr : password.constData()));
        if (!file_) {
            const int code = zip_error_code_zip(zip_get_error(archive));
            // A wrong password and a missing one both become BadPassword; every other failure
            // means damage.
            if (code == ZIP_ER_WRONGPASSWD || code == ZIP_ER_NOPASSWD)
                throw BadPassword(archivePath);
            throw Damaged(archivePath, QString::fromLocal8Bit(zip_strerror(archive)));
        }
    }
    EntryStream(const EntryStream&) = delete;
    EntryStream& operator=(const EntryStream&) = delete;

    // Up to size bytes; 0 at the end.
    qint64 read(char* data, size_t size)
    {
        // AES entries are read through the reader that checks their authentication code.
        if (aes_)
            return aes_->read(data, size);
        const zip_int64_t n = zip_fread(file_.get(), data, size);
        if (n < 0) {
            // A wrong password that passed the one-byte check of the
            // traditional encryption shows as a failed checksum.
            if (encrypted_ && zip_error_code_zip(zip_file_get_error(file_.get())) == ZIP_ER_CRC)
                throw BadPassword(archivePath_);
            throw Damaged(archivePath_, QString::fromLocal8Bit(zip_file_strerror(file_.get())));
        }
        return n;
    }
    // After the last read: an entry whose end does not check out is damaged.
    void finish()
    {
        // release() hands the handle to zip_fclose here, so the deleter does not close it again; a
        // non-zero result is a failed check at the entry's end.
        if (file_ && zip_fclose(file_.release()) != 0)
            throw Damaged(archivePath_, QString::fromLocal8Bit(zip_strerror(archive_)));
    }

private:
    zip_t* archive_;
    bool encrypted_;
    QString archivePath_;
    std::unique_ptr<AesEntryReader> aes_;
    // Closed by zip_fclose when the stream goes without finish().
    std::unique_ptr<zip_file_t, int (*)(zip_file_t*)> file_;
};

// Writes the data of entry i of the opened archive into the open file out
// and gives it the entry's time; outPath names the file in messages.
void writeEntry(ZipState& z, size_t i, int out, const QByteArray& pw, const QString& outPath, std::vector<char>& buffer)
{
    const auto& e = z.entries[i];
    EntryStream stream(z.archive, e, pw, z.archivePath);
    qint64 done = 0;
    // A first report at 0 bytes, throttled like the rest.
    z.report(4, int(i), 0, e.size, false);
    for (;;) {
        if (z.stopRequested())
            throw Aborted();
        const qint64 n = stream.read(buffer.data(), buffer.size());
        if (n == 0)
            break;
        if (!WriteAll(out, buffer.data(), size_t(n)))
            RaiseErrno(errno, fctTranslate("Datei konnte nicht geschrieben werden: %1", {outPath}));
        done += n;
        z.report(4, int(i), done, e.size, false);
    }
    // A stream that ends before or after the stored size is damage; this is checked before finish,
    // so the size error comes first.
    if (done != e.size)
        throw Damaged(z.archivePath, fctTranslate("Die Größe stimmt nicht."));
    stream.finish();
    if (e.hasMtime) {
        // The access time is set to now and the modification time to the entry's whole seconds; a
        // failure here is ignored.
        const struct timespec times[2] = {{0, UTIME_NOW}, {e.mtime, 0}};
        ::futimens(out, times);
    }
}

}  // namespace

// Hands the entry's bytes to sink in blocks of up to 1 MiB. sink runs on the caller's thread
// between the stop checks, and an exception from sink leaves this call.
void ZipComponent::readEntry(int index, const QString& password,
                             const std::function<void(const char* data, qint64 size)>& sink)
{
    d->startOperation();
    if (!d->archive)
        throw QvError(QvErr::Generic, fctTranslate("Es ist kein Zip-Archiv geöffnet."), kSource);
    // An index out of range or a folder entry is reported as a size error.
    if (index < 0 || index >= entryCount() || d->entries[size_t(index)].isFolder)
        throw Damaged(d->archivePath, fctTranslate("Die Größe stimmt nicht."));
    const auto& e = d->entries[size_t(index)];
    EntryStream stream(d->archive, e, password.toUtf8(), d->archivePath);
    std::vector<char> buffer(kBufferSize);
    qint64 done = 0;
    d->report(4, index, 0, e.size, false);
    for (;;) {
        if (d->stopRequested())
            throw Aborted();
        const qint64 n = stream.read(buffer.data(), buffer.size());
        if (n == 0)
            break;
        sink(buffer.data(), n);
        done += n;
        d->report(4, index, done, e.size, false);
    }
    if (done != e.size)
        throw Damaged(d->archivePath, fctTranslate("Die Größe stimmt nicht."));
    stream.finish();
    // A boundary report, so the finished entry is always reported.
    d->report(5, index, done, e.size, true);
}

QStringList ZipComponent::extract(const QString& folder, bool overwrite, const QString& password)
{
    d->startOperation();
    if (!d->archive)
        throw QvError(QvErr::Generic, fctTranslate("Es ist kein Zip-Archiv geöffnet."), kSource);

    // Every name is checked, and without overwrite every target, before
    // anything is written.
    std::vector<QStringList> parts;
    for (const auto& e : d->entries) {
        auto safe = SafeParts(e.name);
        if (!safe)
            throw UnsafeName(e.name);
        parts.push_back(*safe);
    }
    // Target folders are built from the cleaned path plus the entry's safe parts.
    const QString base = QDir::cleanPath(folder);
    if (!overwrite) {
        for (size_t i = 0; i < d->entries.size(); ++i) {
            struct stat st {};
            // Folder entries are skipped. lstat makes a link at a target count as an existing
            // file.
            if (!d->entries[i].isFolder
                && ::lstat(Native(base + '/' + parts[i].join('/')).constData(), &st) == 0)
                throw QvError(QvErr::RestoreTargetExists, QStringLiteral("File exists already!"), kSource);
        }
    }
    if (d->stopRequested())
        throw Aborted();

    // The result of mkpath is not used; the open below reports a folder that is missing.
    QDir().mkpath(base);
    Fd root(::open(Native(base).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (root.get() < 0)
        RaiseErrno(errno, fctTranslate("Zielordner kann nicht geöffnet werden: %1", {base}));

    QStringList written;
    std::vector<char> buffer(kBufferSize);
    const QByteArray pw = password.toUtf8();
    for (size_t i = 0; i < d->entries.size(); ++i) {
        const auto& e = d->entries[i];
        const QStringList& p = parts[i];
        const QString outPath = base + '/' + p.join('/');

        // Folders of the name are made below the target folder and never
        // entered through a link.
        Fd dir(::dup(root.get()));
        // Example: "a/b/c.txt" makes the folders a and b and writes c.txt into b; the folder entry
        // "a/b/" makes both folders.
        const int folderParts = e.isFolder ? int(p.size()) : int(p.size()) - 1;
        for (int k = 0; k < folderParts; ++k) {
            const QByteArray part = Native(p[k]);
            // An existing folder is used as it is. The openat with O_NOFOLLOW below fails with
            // ELOOP or ENOTDIR on a link or file in its place, which is reported as an unsafe
            // name.
            if (::mkdirat(dir.get(), part.constData(), 0777) != 0 && errno != EEXIST)
                RaiseErrno(errno, fctTranslate("Ordner kann nicht erstellt werden: %1", {outPath}));
            const int next = ::openat(dir.get(), part.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (next < 0) {
                if (errno == ELOOP || errno == ENOTDIR)
                    throw UnsafeName(e.name);
                RaiseErrno(errno, fctTranslate("Ordner kann nicht erstellt werden: %1", {outPath}));
            }
            dir.reset(next);
        }
        if (e.isFolder)
            continue;

        QByteArray tempName;
        // Data first goes to a temporary file in the final folder, so an interrupted extraction
        // never leaves a partial file under the entry's name.
        Fd out(CreateTempIn(dir.get(), tempName));
        if (out.get() < 0)
            RaiseErrno(errno, fctTranslate("Datei konnte nicht geschrieben werden: %1", {outPath}));
        // Unlinks the temporary file on any exception until its name is cleared after the rename.
        struct TempGuard {
            int dir;
            QByteArray name;
            ~TempGuard()
            {
                if (!name.isEmpty())
                    ::unlinkat(dir, name.constData(), 0);
            }
        } guard{dir.get(), tempName};
        writeEntry(*d, i, out.get(), pw, outPath, buffer);
        // Temporary files are private; the extracted file is made as any new file.
        ::fchmod(out.get(), 0666 & ~ProcessUmask());
        // The mark is removed before the rename, so the file under its final name is never taken
        // for a leftover.
        UnmarkTempFile(out.get());
        // close is checked because some file systems report write errors only then.
        if (!out.close())
            RaiseErrno(errno, fctTranslate("Datei konnte nicht geschrieben werden: %1", {outPath}));
        const QByteArray finalName = Native(p.last());
        int renamed;
        // With overwrite, rename replaces an existing file in one step.
        if (overwrite) {
            renamed = ::renameat(dir.get(), tempName.constData(), dir.get(), finalName.constData());
        } else {
            // RENAME_NOREPLACE also catches a file that appeared after the check at the start.
            renamed = ::renameat2(dir.get(), tempName.constData(), dir.get(), finalName.constData(), RENAME_NOREPLACE);
            if (renamed != 0 && errno == EEXIST)
                throw QvError(QvErr::RestoreTargetExists, QStringLiteral("File exists already!"), kSource);
            if (renamed != 0 && errno == EINVAL) {  // file systems without RENAME_NOREPLACE
                struct stat st {};
                // Without RENAME_NOREPLACE, the check and the rename are two separate steps.
                if (::fstatat(dir.get(), finalName.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0)
                    throw QvError(QvErr::RestoreTargetExists, QStringLiteral("File exists already!"), kSource);
                renamed = ::renameat(dir.get(), tempName.constData(), dir.get(), finalName.constData());
            }
        }
        if (renamed != 0)
            RaiseErrno(errno, fctTranslate("Datei konnte nicht geschrieben werden: %1", {outPath}));
        guard.name.clear();
        // Only files are listed, in archive order; folders are not.
        written << outPath;
        d->report(5, int(i), e.size, e.size, true);
    }
    return written;
}

// Writes the entry into a descriptor the caller owns and keeps open. Messages name the archive,
// since the target has no path here.
void ZipComponent::extractEntryTo(int index, int fd, const QString& password)
{
    d->startOperation();
    if (!d->archive)
        throw QvError(QvErr::Generic, fctTranslate("Es ist kein Zip-Archiv geöffnet."), kSource);
    if (index < 0 || size_t(index) >= d->entries.size() || d->entries[size_t(index)].isFolder)
        throw Damaged(d->archivePath, fctTranslate("Der Eintrag %1 ist keine Datei des Archivs.", {QString::number(index)}));
    std::vector<char> buffer(kBufferSize);
    writeEntry(*d, size_t(index), fd, password.toUtf8(), d->archivePath, buffer);
    // A boundary report with the full size once the entry is written.
    d->report(5, index, d->entries[size_t(index)].size, d->entries[size_t(index)].size, true);
}

void ZipComponent::abort()
{
    // Only sets the flag; the running operation sees it at its next check and fails with the
    // aborted error.
    d->aborted = true;
}

void ZipComponent::setCancelFlag(const std::atomic<bool>* cancel)
{
    // Every later operation reads the pointed-to flag, so it must outlive them; nullptr removes
    // it, and startOperation never resets it.
    d->cancel = cancel;
}
