#pragma once
// Verification: the list of files a run copied, the check of one copy
// against its source, the check of the whole list after a run, and the MD5
// of a file.

#include "core/QvError.h"
#include <QByteArray>
#include <QFile>
#include <QString>

#include <atomic>
#include <functional>

class cBackupFile;
struct RunState;

// Error numbers of the checks.
inline constexpr long kCheckProblem = QvErr::CheckProblem;
inline constexpr long kPasswordMissing = long(0x813668B9);

// The records of the files a run copied, in a temporary file: each record
// is its length minus 1 (32-bit, little-endian) and the file's record form.
class VerificationList {
public:
    VerificationList();
    ~VerificationList();
    VerificationList(const VerificationList&) = delete;
    VerificationList& operator=(const VerificationList&) = delete;

    bool isOpen() const { return file_.isOpen(); }
    // Why the list could not be made or written ("" while it is sound): a
    // verification without its list checks nothing and must say so.
    QString failure() const { return failure_; }
    QString fileName() const { return file_.fileName(); }
    void append(const cBackupFile& file);
    qint64 size() const { return file_.size(); }
    // Calls visit for each record in order, with the position after it,
    // until visit returns false. False when the list is damaged.
    bool forEach(const std::function<bool(const QByteArray& record, qint64 position)>& visit);

private:
    QFile file_;
    QString failure_;
};

class cCreateMD5Hash {
public:
    // The MD5 of a file, read in blocks of 256 KiB: 16 raw bytes, or 32
    // upper-case hexadecimal digits with hex. A file that cannot be opened
    // is copied to a temporary file first; failing that, QvError 8000 "File
    // could not be read: " + name. A set cancel flag stops the reading
    // (QvError 21540).
    QByteArray fctGetHashOfFile(const QString& fileName, bool hex, const std::atomic<bool>* cancel = nullptr);
    QByteArray fctGetHashOfFileNative(const QByteArray& fileName, bool hex,
                                      const std::atomic<bool>* cancel = nullptr);
};

// Checks every record of the run's verification list (after the last
// element of a backup run with the verify flag).
void subVerifyLastBackup(RunState& run);
