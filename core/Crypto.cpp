/*
 * Encrypts and decrypts short texts with a password through OpenSSL. EncryptString turns the text
 * into Windows-1252 bytes, draws a fresh salt, derives a 16-byte key from SHA-1 over the password
 * and salt bytes, runs AES-128-CTR, and maps the salt and cipher bytes back to characters one per
 * byte. DecryptString reverses that mapping and runs the same cipher again. StartSession fetches
 * the digest and cipher objects that deriveKey and runCipher need; both public methods call it
 * first, and EndSession, also called by the destructor, frees them. Every failure throws through
 * fail, and keys, digests and clear bytes are wiped with OPENSSL_cleanse once used.
 */
#include "core/Crypto.h"

#include "core/Encoding.h"
#include "core/QvError.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <memory>

namespace {
// Each of these texts becomes the description of the QvError thrown when its step fails.
const char* const kErrHandle = "DLL gab Fehler zurück.  Fehler.\r\nFehler Beim erstellen des Handles";
const char* const kErrCreateHash = "DLL gab Error aus. Hash-Objekt kann nicht erstellt werden! (CryptCreateHash API)";
const char* const kErrHashData =
    "DLL-Fehler: Daten konnten nicht in den Hash geschrieben werden (CryptHashData API)";
const char* const kErrHashValue = "DLL gab Fehler aus. Hash-Value ungültig!";
const char* const kErrDeriveKey =
    "Schon wieder DLL-Fehler. Sessionkey konnte nicht errechnet werden ;-(!  (CryptDeriveKey API)";
const char* const kErrMakeSalt = "Dll gab Fehler aus. SALT konnte nicht berechnet werden!";
const char* const kErrSetSalt = "DLL-Fehler: Konnte SALT nicht setzen.";
const char* const kErrEncrypt = "Fehler während des Encrypt-Vorgangs.";
const char* const kErrDecrypt = "Fehler während des Decrypt-Vorgangs.";

// AES-128 takes a 16-byte key, cut from the 20-byte SHA-1 digest.
constexpr int kKeyBytes = 16;

// Marked noreturn, so callers need no code after a failed check.
[[noreturn]] void fail(const char* text)
{
    throw QvError(QvErr::Generic, QString::fromUtf8(text), QStringLiteral("cCrypto"));
}

// One byte per character (its Windows-1252 code); false when a character
// has no code.
bool toAnsiBytes(const QString& text, QByteArray* out)
{
    // Checked first because ToWindows1252 would silently write '?' for a character without a code
    // and so change the text.
    if (!FitsAnsi(text))
        return false;
    *out = ToWindows1252(text);
    return true;
}

// kSaltBytes random bytes, none of them 0 or 250.
QByteArray makeSalt()
{
    QByteArray salt;
    unsigned char pool[64];
    // Each round draws 64 random bytes and keeps the allowed ones until kSaltBytes are collected;
    // a round that keeps too few simply leads to another round.
    while (salt.size() < cCrypto::kSaltBytes) {
        if (RAND_bytes(pool, sizeof pool) != 1)
            fail(kErrMakeSalt);
        for (unsigned char b : pool) {
            // Once the salt is full, the rest of the pool is dropped.
            if (b != 0 && b != 250 && salt.size() < cCrypto::kSaltBytes)
                salt.append(char(b));
        }
    }
    // The pool still holds the random bytes that were not used, so it is wiped too.
    OPENSSL_cleanse(pool, sizeof pool);
    return salt;
}

// Deleters for unique_ptr, so the OpenSSL contexts are freed on every path, including when fail
// throws.
struct MdCtxFree {
    void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};
struct CipherCtxFree {
    void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
}  // namespace

cCrypto::~cCrypto()
{
    EndSession();
}

QString cCrypto::Marker()
{
    return QString::fromUtf16(kMarker, 3);
}

void cCrypto::StartSession()
{
    // An open session is reused; a half-open one falls through and is reset.
    if (mhHash && mhCipher)
        return;
    // Frees whichever of the two objects may have been fetched on its own.
    EndSession();
    mhHash = EVP_MD_fetch(nullptr, "SHA1", nullptr);
    mhCipher = EVP_CIPHER_fetch(nullptr, "AES-128-CTR", nullptr);
    // If either fetch fails, both are released before throwing, so the object is left in the
    // closed state.
    if (!mhHash || !mhCipher) {
        EndSession();
        fail(kErrHandle);
    }
}

void cCrypto::EndSession()
{
    // The OpenSSL free functions accept null, so this also runs safely on a closed session, as it
    // does from the destructor.
    EVP_MD_free(mhHash);
    EVP_CIPHER_free(mhCipher);
    mhHash = nullptr;
    mhCipher = nullptr;
}

QByteArray cCrypto::deriveKey(const QString& password, const QByteArray& salt)
{
    std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
    if (!ctx)
        fail(kErrCreateHash);
    // AnsiEncode always gives the same bytes for the same password, so decryption derives the same
    // key as encryption did.
    const QByteArray pw = AnsiEncode(password);
    // The hash input is the password bytes followed by the salt bytes; the order is part of the
    // key.
    if (EVP_DigestInit_ex2(ctx.get(), mhHash, nullptr) != 1
        || EVP_DigestUpdate(ctx.get(), pw.constData(), size_t(pw.size())) != 1
        || EVP_DigestUpdate(ctx.get(), salt.constData(), size_t(salt.size())) != 1)
        fail(kErrHashData);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    // Fewer than 16 digest bytes would leave the key short.
    if (EVP_DigestFinal_ex(ctx.get(), digest, &length) != 1 || length < unsigned(kKeyBytes))
        fail(kErrHashValue);
    QByteArray key(reinterpret_cast<const char*>(digest), kKeyBytes);
    OPENSSL_cleanse(digest, sizeof digest);
    return key;
}

QByteArray cCrypto::runCipher(const QByteArray& key, const QByteArray& input, const QString& errorText)
{
    std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree> ctx(EVP_CIPHER_CTX_new());
    // With an all-zero IV the keystream depends only on the key, so DecryptString gets the same
    // keystream by deriving the same key from the same salt.
    const unsigned char iv[16] = {};
    // A failure to set up the cipher is reported with the derive-key text.
    if (!ctx
        || EVP_EncryptInit_ex2(ctx.get(), mhCipher, reinterpret_cast<const unsigned char*>(key.constData()), iv,
                               nullptr) != 1)
        fail(kErrDeriveKey);
    // CTR mode: the output is as long as the input, and decrypting is the
    // same operation as encrypting.
    QByteArray out(input.size() + 16, Qt::Uninitialized);
    int written = 0;
    int tail = 0;
    auto* dst = reinterpret_cast<unsigned char*>(out.data());
    // Update is skipped for empty input, so an empty text gives an empty result after Final; the
    // 16 spare bytes in out leave room for whatever Final writes.
    if ((!input.isEmpty()
         && EVP_EncryptUpdate(ctx.get(), dst, &written, reinterpret_cast<const unsigned char*>(input.constData()),
                              int(input.size())) != 1)
        || EVP_EncryptFinal_ex(ctx.get(), dst + written, &tail) != 1)
        throw QvError(QvErr::Generic, errorText, QStringLiteral("cCrypto"));
    // Keeps only the bytes that were actually written.
    out.truncate(written + tail);
    return out;
}

QString cCrypto::EncryptString(const QString& text, const QString& password)
{
    StartSession();
    QByteArray clear;
    if (!toAnsiBytes(text, &clear))
        fail(kErrEncrypt);
    const QByteArray salt = makeSalt();
    QByteArray key = deriveKey(password, salt);
    const QByteArray cipher = runCipher(key, clear, QString::fromUtf8(kErrEncrypt));
    OPENSSL_cleanse(key.data(), size_t(key.size()));
    OPENSSL_cleanse(clear.data(), size_t(clear.size()));
    // CTR keeps the length, so any difference here means the cipher misbehaved.
    if (cipher.size() != clear.size())
        fail(kErrEncrypt);
    // The salt keeps its trailing NUL character and is kept in msSalt for Salt().
    msSalt = FromWindows1252(salt) + QChar(0);
    // Example: a 5-character text gives 11 salt characters, a NUL, 3 marker characters and 5
    // cipher characters, 20 characters in all.
    return msSalt + Marker() + FromWindows1252(cipher);
}

QString cCrypto::DecryptString(const QString& cipherText, const QString& password, const QString& salt)
{
    StartSession();
    QString saltText = salt;
    // The salt may arrive with or without its NUL; the NUL is not hashed.
    if (saltText.endsWith(QChar(0)))
        saltText.chop(1);
    QByteArray saltBytes;
    if (!toAnsiBytes(saltText, &saltBytes))
        fail(kErrSetSalt);
    QByteArray input;
    // FromWindows1252 gives each byte a character whose code is that byte, so the cipher text maps
    // back to exactly the bytes that were encrypted.
    if (!toAnsiBytes(cipherText, &input))
        fail(kErrDecrypt);
    QByteArray key = deriveKey(password, saltBytes);
    QByteArray clear = runCipher(key, input, QString::fromUtf8(kErrDecrypt));
    OPENSSL_cleanse(key.data(), size_t(key.size()));
    // The clear bytes are read back one per byte, as toAnsiBytes wrote them. A wrong password
    // yields other text rather than an error, because nothing in CTR checks the result.
    const QString result = FromWindows1252(clear);
    OPENSSL_cleanse(clear.data(), size_t(clear.size()));
    return result;
}
