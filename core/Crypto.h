#pragma once
// String encryption with a password, for short texts kept by the program
// (stored passwords). Texts are handled one character per byte: each
// character stands for its Windows-1252 ("ANSI") code, see core/Encoding.h.
//
// Encrypted form written by EncryptString:
//   salt text (kSaltBytes random bytes, then one NUL character)
//   + the three characters with the codes 250, 102, 12 (the marker)
//   + the cipher text (as long as the clear text).
// The salt bytes are never 0 and never 250, so the first marker in an
// encrypted text is always the one after the salt.
//
// Cipher: AES-128-CTR with a zero IV; key = the first 16 bytes of
// SHA-1(password bytes + salt bytes), so every encryption has its own key.
// Password bytes: Windows-1252 when every character has a code, else UTF-8.
//
// Errors are QvError with number 8000 (QvErr::Generic) and the German
// description of the failing step.

#include <QByteArray>
#include <QString>

struct evp_md_st;
struct evp_cipher_st;

class cCrypto {
public:
    static constexpr int kSaltBytes = 11;
    static constexpr char16_t kMarker[3] = {250, 102, 12};

    cCrypto() = default;
    ~cCrypto();
    cCrypto(const cCrypto&) = delete;
    cCrypto& operator=(const cCrypto&) = delete;

    // Prepares the hash and cipher; EncryptString and DecryptString start a
    // session themselves when none is open.
    void StartSession();
    // salt text + marker + cipher text; throws QvError when text holds a
    // character without a Windows-1252 code.
    QString EncryptString(const QString& text, const QString& password);
    // The clear text of cipherText (the part after the marker) for the given
    // salt text (the part before the marker; its trailing NUL may be there
    // or not).
    QString DecryptString(const QString& cipherText, const QString& password, const QString& salt);
    void EndSession();

    // Salt text (with its NUL) of the last EncryptString.
    const QString& Salt() const { return msSalt; }

    // The marker as text.
    static QString Marker();

private:
    QByteArray deriveKey(const QString& password, const QByteArray& salt);
    QByteArray runCipher(const QByteArray& key, const QByteArray& input, const QString& errorText);

    evp_md_st* mhHash = nullptr;
    evp_cipher_st* mhCipher = nullptr;
    QString msSalt;
};
