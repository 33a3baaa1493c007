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

// Versioned names: fs/VersionNames.h.
// True when path's file name is a versioned name; baseName (may be null)
// receives the file name without "_" + stamp.
bool fctIsHistorisizedItem_WithoutCheck(const QString& path, QString* baseName = nullptr);
// Equal ignoring case, where each "?" of expected matches any character.
bool fctSameFileName(const QString& name, const QString& expected);
// True when "FTVersioningOn" is set and fileName matches "FTVersioning".
bool fctMustBeHistorizisedGlobally(const QString& fileName);
// The lower-case patterns of "FTVersioning" when "FTVersioningOn" is set,
// else none: read once by a run, matched for each of its files.
QStringList GlobalVersioningPatterns();
bool fctMustBeHistorizisedGlobally(const QString& fileName, const QStringList& patterns);
// The copy that was current at date: the plain copy, its packed or unpacked
// twin or one of their versions, whichever was written last on or before
// date; "" when none was. folderEntries: the folder's listing when the
// caller has it already, so that the folder is not listed again.
QString fctGetFileFromDate(const QString& plainCopyPath, const QDateTime& date,
                           const QList<DirEntry>* folderEntries = nullptr);
// Deletes a temporary file; "" and failures are ignored.
void DeleteTempFile(const QString& tempFile);
// Gives the owner write permission on a read-only file.
void subDeleteReadOnly(const QString& fileName);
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
    // The name is the copy's own (without ".zip" for a packed copy), never
    // a name read from inside an archive; nothing is reached by path below
    // targetFd. The file is written under a temporary name and renamed into
    // place: over an existing entry only with overwrite (else 9816, and the
    // entry stays as it is). Each password is tried in turn (13009 when
    // none opens the copy); a link is restored as a link. shownFolder names
    // the folder in messages; bytes receives the size written; note a
    // line for the user when a ".zip" copy that cannot be read as an
    // archive was restored as it is; a raised cancel stops the file being
    // written (21540, nothing is left of it). Throws QvError 52 for a packed
    // copy whose entry names another place.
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
    void writePacked(RunState* run, const QString& target);
    // before: the source as the copy started from it (null when it could
    // not be looked at: the archive mark stays set).
    void afterBackItUp(RunState* run, bool writeFileToSavedList, const struct stat* before);

    QByteArray source_;
    QByteArray dest_;
    const QList<DirEntry>* folderListing_ = nullptr;
};
