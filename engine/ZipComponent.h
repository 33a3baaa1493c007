#pragma once
// The zip component: one in-memory entry list at a time, written to or read
// from a standard ZIP archive (libzip). Packed and encrypted backup copies
// are single-entry archives; encrypted entries use WinZip AES with a 256-bit
// key, which 7-Zip and other tools read.
//
// Errors are raised as QvError:
//   12027  a source file is locked by another program while it is packed
//   13009  wrong password on extraction
//   11103  the operation was aborted (abort() or the cancel flag)
//   112    the destination is full
//   other numbers for unreadable or damaged archives, with a clear text.

#include <QByteArray>
#include <QList>
#include <QString>

#include <atomic>
#include <functional>

class ZipComponent {
public:
    // Encryption kinds of addFile.
    static constexpr int kNoEncryption = 0;
    static constexpr int kAes256 = 4;

    ZipComponent();
    ~ZipComponent();
    ZipComponent(const ZipComponent&) = delete;
    ZipComponent& operator=(const ZipComponent&) = delete;

    // Empties the entry list (and forgets an opened archive).
    void clear();

    // Adds one file to the list. The entry's size reads 0 when the file
    // could not be read (nothing is raised here). The entry's name is the
    // file's name until setEntryName changes it.
    void addFile(const QString& sourcePath, const QString& password = {}, int encryption = kNoEncryption);

    // Entries of the list (after addFile) or of the opened archive; index 0
    // is the first entry.
    int entryCount() const;
    QString entryName(int index = 0) const;
    void setEntryName(int index, const QString& name);
    // The entry's name in bytes: as stored in the archive (read back exactly,
    // also a name without the UTF-8 mark), or as set. A name set in bytes
    // that is not valid UTF-8 is stored as it is, without the UTF-8 mark.
    QByteArray entryNameNative(int index = 0) const;
    void setEntryNameNative(int index, const QByteArray& name);
    qint64 entrySize(int index = 0) const;  // uncompressed
    bool entryEncrypted(int index = 0) const;
    // The entry's modification time as stored (seconds since the epoch, to
    // the 2 s of the archive's own format); -1 when it is not known.
    qint64 entryModified(int index = 0) const;
    qint64 totalSize() const;               // uncompressed, all entries

    // The archive's comment: written with the list by writeArchive, read
    // from an opened archive ("" when it has none). clear() empties it.
    void setComment(const QByteArray& comment);
    QByteArray comment() const;

    // Writes the archive of the list to target. The archive is written under
    // a temporary name in target's folder and renamed over target only when
    // complete: an existing file at target is never damaged.
    void writeArchive(const QString& target);
    // The same with target in the file system's bytes.
    void writeArchive(const QByteArray& target);

    // Reads the entry list of an existing archive.
    void openArchive(const QString& archivePath);
    void openArchive(const QByteArray& archivePath);

    // Extracts every entry of the opened archive into folder (entries
    // renamed with setEntryName come out under their new name). Entry names
    // that would leave the folder (absolute, "..", empty) are refused with an
    // error before anything is written. Returns the paths written.
    QStringList extract(const QString& folder, bool overwrite, const QString& password);

    // Reads entry index of the opened archive with password and hands its
    // data to sink in order, writing nothing: the errors of extract (13009
    // for a wrong password, damaged archives, 11103 when stopped).
    void readEntry(int index, const QString& password, const std::function<void(const char* data, qint64 size)>& sink);
    // Writes the data of one file entry of the opened archive into the open
    // file fd (at its current position) and gives fd the entry's time; the
    // caller names and places the file. Raises as extract does.
    void extractEntryTo(int index, int fd, const QString& password);

    // Stops the running operation (any thread); it raises 11103.
    void abort();
    // An outside cancel flag that works like abort() while set (may be null).
    void setCancelFlag(const std::atomic<bool>* cancel);

    // Progress: kind 1 compressing, 4 extracting, 2 and 5 at entry
    // boundaries; the entry index; bytes done and the total.
    std::function<void(int kind, int entry, qint64 done, qint64 total)> progress;

private:
    struct Impl;
    Impl* d;
};
