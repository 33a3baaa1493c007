#pragma once
// One file of a backup: its plain, packed or encrypted copy, the versions
// kept of earlier copies, restoring a copy (also as of a date) and the
// record form of the verification list.
//
// Paths are held as the file system's bytes, so that names which are not
// valid UTF-8 survive; the QString accessors are for display and for
// callers that only have text.

#include "fs/VersionNames.h"
#include "core/Messages.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

#include <atomic>

struct DirEntry;
struct RunState;
class PasswordCandidates;
class ZipComponent;

// Versioned names: fs/VersionNames.h.
// True when path's file name has exactly the form the program gives its
// versions ("_dd.MM.yyyy" or "_dd.MM.yyyy HH-mm-ss", then letters A…Z,
// before the extension); baseName (may be null) receives the file name
// without "_" + stamp. invoice_2024-03-01.pdf has another form.
bool fctIsHistorisizedItem_WithoutCheck(const QString& path, QString* baseName = nullptr);
// The same for a file name in the file system's bytes; stamp receives the
// time the stamp names (local time).
bool VersionNameParts(const QByteArray& name, QByteArray* base = nullptr, QDateTime* stamp = nullptr);
// A file at such a name is a version the program kept when its time (the
// copy's, or the one the FTP account's cache records) is the stamp's: a
// version keeps the time of the copy it was, and the stamp is made from
// that time. A user's own scan_12.01.2024.jpg is a file.
bool IsKeptVersion(const QByteArray& name, const QDateTime& copyTime, QByteArray* base = nullptr);
// The time of the copy at path, as the restore compares it: the file's
// modification time, on the FTP account the one its cache records.
// Invalid when it is not known.
QDateTime CopyTime(const QByteArray& path);
// The comment the run gives each archive it packs a file into.
extern const char kPackedCopyMark[];
// Whether the opened archive zip, a copy named copyName whose time is
// copyTime, is a file the run packed: one entry whose name + ".zip" is
// copyName, and the archive carries the mark, or (packed before there was
// a mark) its time is its entry's. A user's own x.zip holding x is none.
bool HoldsPackedCopy(const ZipComponent& zip, const QByteArray& copyName, const QDateTime& copyTime);

// One file of a backup folder as the restore reads it back.
struct FolderCopy {
    QByteArray name;      // in the folder
    QByteArray copyName;  // a version's base name, else name
    // The name the file gets back: copyName, for a packed copy without
    // ".zip". A ".zip" copy that no other copy of the folder could be
    // confused with is not opened here: it stands for copyName, and the
    // restore finds out which it is.
    QByteArray standsFor;
    bool version = false;
    QDateTime time;  // of versions; CopyTime for the others
};
// The copies among names (files of folder, which ends in "/"), in order.
// Two copies stand for one name only where both hold that file (a
// version and its copy, or a plain and a packed copy of it).
QList<FolderCopy> ReadFolderCopies(const QByteArray& folder, const QList<QByteArray>& names);
// Equal ignoring case, where each "?" of expected matches any character.
bool fctSameFileName(const QString& name, const QString& expected);
// True when "FTVersioningOn" is set and fileName matches "FTVersioning".
bool fctMustBeHistorizisedGlobally(const QString& fileName);
// The lower-case patterns of "FTVersioning" when "FTVersioningOn" is set,
// else none: read once by a run, matched for each of its files.
QStringList GlobalVersioningPatterns();
bool fctMustBeHistorizisedGlobally(const QString& fileName, const QStringList& patterns);
// The copy that was current at date: of the copies that stand for the same
// name as the one at plainCopyPath (or its versions), the one written last
// on or before date; "" when none was. folderEntries: the folder's listing when the
// caller has it already, so that the folder is not listed again.
QString fctGetFileFromDate(const QString& plainCopyPath, const QDateTime& date,
                           const QList<DirEntry>* folderEntries = nullptr);
// Deletes a temporary file; "" and failures are ignored.
void DeleteTempFile(const QString& tempFile);
// Gives the owner write permission on a read-only file.
void subDeleteReadOnly(const QByteArray& fileName);
// Times (to the nanosecond), permission bits, owner where permitted,
// extended attributes and ACLs from source to dest. Failures are ignored.
void CopyFileAttributes(const QByteArray& source, const QByteArray& dest);

// A message about the file carries it, so that the message centre can back
// it up again (MessageFile).
class cBackupFile : public MessageFile {
public:
    // SourcePath also sets msFileName to its last name.
    void setSourcePath(const QString& path);
    void setSourcePathNative(const QByteArray& path);
    QString SourcePath() const override;
    const QByteArray& sourceNative() const override { return source_; }

    void setDestPath(const QString& path);
    void setDestPathNative(const QByteArray& path) { dest_ = path; }
    QString DestPath() const override;
    const QByteArray& destNative() const { return dest_; }

    bool RemoteBackupFTP = false;
    bool Encrypted = false;
    bool Zipped = false;
    QString CryptionPassword;
    bool Versioniert = false;
    // Packed although its name ends in ".zip": in a zip element the folder
    // holds the file whose packed copy would have its name (x and x.zip:
    // x.zip is packed into x.zip.zip).
    bool PackedZipName = false;
    QString msFileName;
    QString msTapeEntry;

    // Backs the file up into DestPath. With run, the run's flags, counters,
    // password and verification list take part; without, defaults apply
    // (snapshot copies allowed, nothing recorded). Throws QvError.
    void BackItUp(bool writeFileToSavedList, RunState* run = nullptr);

    // Restores the copy into targetFolder (as of date when restoreToDate).
    // Throws QvError 9816 when the target exists and overwrite is false,
    // 13009 for a wrong password, others for unreadable copies.
    void RestoreTo(const QString& targetFolder, const QString& password, bool overwrite, bool restoreToDate = false,
                   const QDateTime& date = {});

    // Restores the copy as a file of the open folder targetFd and returns
    // the name it got there ("" when restoreToDate finds no copy for date).
    // The name is the one the copy stands for: its own, a version's base
    // name, without ".zip" for a copy the run packed (HoldsPackedCopy), never
    // a name read from inside an archive; nothing is reached by path below
    // targetFd. The file is written under a temporary name and renamed into
    // place: over an existing entry only with overwrite (else 9816, and the
    // entry stays as it is). Each password is tried in turn (13009 when
    // none opens the copy); a link is restored as a link. shownFolder names
    // the folder in messages; bytes receives the size written; note a
    // line for the user when a ".zip" copy that cannot be read as an
    // archive was restored as it is; a raised cancel stops the file being
    // written (21540, nothing is left of it). Throws QvError 52 for a packed
    // copy whose entry names another place. msFileName receives the name.
    // A restore as of a date that goes through a folder's copies gives the
    // folder's listing here, for RestoreAt to choose each version from.
    void setFolderListing(const QList<DirEntry>* entries) { folderListing_ = entries; }
    QByteArray RestoreAt(int targetFd, const QByteArray& shownFolder, const PasswordCandidates& passwords,
                         bool overwrite, bool restoreToDate = false, const QDateTime& date = {},
                         qint64* bytes = nullptr, QString* note = nullptr, std::atomic<bool>* cancel = nullptr);

    // Checks the copy against its source (see Verification.cpp). A problem
    // raises 8421 when fireError, else becomes a message. fromMainWindow:
    // after a run (contents compared, no password prompt). folderFd: the
    // open folder of a local copy, which is then read from it, never
    // through a link on its path (-1: by its path). blockedBy: a link or
    // file that stands where a folder of the copy's path belongs; the copy
    // is then a problem and is not read.
    void CheckFile(bool fireError, bool fromMainWindow, RunState* run = nullptr, int folderFd = -1,
                   const QByteArray& blockedBy = {});

    // "&Wiederholen" of the message centre: BackItUp outside a run, then
    // CheckFile bit for bit; "" when done, else the error's text.
    QString backUpAgain() override;

    // The record of the verification list.
    QByteArray GetObjectAsString() const;
    // False when data is not a complete record.
    bool SetObjectFromString(const QByteArray& data);

    // Whether BackItUp stores this file packed (one-entry archive).
    bool packed() const;

private:
    void writePacked(RunState* run, const QByteArray& target);
    // before: the source as the copy started from it (null when it could
    // not be looked at: the archive mark stays set).
    void afterBackItUp(RunState* run, bool writeFileToSavedList, const struct stat* before);

    QByteArray source_;
    QByteArray dest_;
    const QList<DirEntry>* folderListing_ = nullptr;
};
