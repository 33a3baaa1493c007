#pragma once
// The file system of "[remote backup]" paths: the FTP account
// (fs/FileSystem.h is the interface it implements; FileSystemFor hands it
// out for those paths). Operations log in first (Ftp::AllowSureLogin) and
// retry the remote steps three times in all; an upload also waits for an
// operation that still runs (12011) and, after "not logged in" (503), tries
// twice more, the second time after a new log-in.
//
// Every remote directory that was backed up holds "dirinfo~.txt": one line
// per file, the name in double quotes, a comma, the modification time of
// the source at its last upload as a day count (days since 30 December
// 1899, time of day as fraction; 0 unknown), CR LF. Listings skip it.

#include "fs/FileSystem.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QString>

#include <ctime>
#include <memory>

#include <sys/stat.h>

inline constexpr const char* kDirCacheName = "dirinfo~.txt";

// An upload goes to a temporary name in the folder of its destination and
// replaces the copy only once it is complete: "~qvb-upload~", ten
// characters a-z0-9, ".part". A name of this shape that the folder's
// directory cache does not record is no copy: listings leave it out, and
// one older than a day (the remains of a run that was killed) is deleted
// when the folder is listed.
inline constexpr const char* kUploadTempPrefix = "~qvb-upload~";
// A new temporary name beside the server path finalPath.
QString UploadTempName(const QString& finalPath);
// True for a plain name of the temporary shape.
bool IsUploadTempName(const QString& name);

// "[remote backup]/a\b" → "/" + base + "/a/b" (see the account's base
// directory); the bare marker names the base directory.
QString fctFTPPath(const QString& path);

// A name from the server or a cache file that may stand for a file of the
// folder: not empty, not "." or "..", no "/" or "\", no control character.
// Listings and cache files drop every other name.
bool IsSafeFileName(const QString& name);

// Day count <-> date (local time, to the millisecond), as stored in
// "dirinfo~.txt". Day 0 (an unknown time) is 30 December 1899, 00:00.
double DateToDayCount(const QDateTime& date);
QDateTime DayCountToDate(double days);
// True when the stored day count (> 0) and the file time t show the same
// local date and time to the second, as their dates would. Works on the
// C library's local time directly: a walk asks this once per file.
bool DayCountIsSameSecond(double days, time_t t);
// The same, and where the stored count has milliseconds (the cache keeps
// them since copies record them), those of t too.
bool DayCountIsSameTime(double days, const struct timespec& t);

// fctFTPFileIstGleich: true when the account's directory cache holds, for
// the remote copy dest, the source's modification time (to the
// millisecond where it was recorded so, else to the second). The cache
// knows no sizes: a source that changed within the same millisecond, or
// whose time was set back to the recorded one, looks unchanged.
// A copy the cache does not know, or any failure, counts as changed.
bool fctFTPFileIstGleich(const struct stat& source, const QString& dest);

// Deletes what an upload to path left on the server; errors are ignored.
void subKillPartialUpload(const QString& path);

// The directory cache of remote destinations: one per backup run.
class cFTPPath {
public:
    QString PathName;  // begins and ends with "/"
    bool bChanged = false;
    QList<QString> order;             // file names in collection order
    QHash<QString, double> FileListing;  // name → day count
    // name → size of the source the copy was made from, where known. The
    // cache file keeps it in a line of its own (the name followed by
    // kSizeMark), which earlier versions of the program skip as a name they
    // do not take.
    QHash<QString, qint64> sizes;
};

// Follows a file's name in the cache file's line that holds its source's size.
inline constexpr QChar kSizeMark[] = {QChar(0x1F), QLatin1Char('s'), QLatin1Char('i'), QLatin1Char('z'),
                                      QLatin1Char('e')};

class cFTPFileTree {
public:
    // Server path of a remote path (others as they are), split into a
    // directory beginning and ending with "/" and a file name. A remote
    // path with a ".." step raises 52 (it would leave the base directory).
    QString fctNormalizePath(const QString& path, QString& directory, QString& fileName) const;
    QDateTime GetFileDateTime(const QString& path);
    // The stored day count itself (0 when unknown).
    double GetFileDayCount(const QString& path);
    // True when the cache holds a known time for the file; unlike the
    // queries above it adds no entry for an unknown name.
    bool IsRecorded(const QString& path);
    // sourceSize: the size of the source the copy was made from; -1 when
    // it is not known (the size recorded before is dropped).
    void SetFileDateTime(const QString& path, const QDateTime& date, qint64 sourceSize = -1);
    // The recorded source size; -1 when none is known.
    qint64 GetFileSourceSize(const QString& path);
    // Writes the directory's cache file when an entry changed.
    void UploadPath(const QString& directoryPath);
    // Writes every directory's cache file that has changed entries (after a
    // cancelled run, whose walk left folders before their end).
    void UploadChanged();
    // Loads a directory's cache file; 8012 "ERROR checking file" on a bad line.
    void subReloadPath(const QString& directory);
    // Parses / writes the file format (exposed for tests).
    static bool ParseCacheFile(const QByteArray& data, cFTPPath& into);
    static QByteArray WriteCacheFile(const cFTPPath& path);

private:
    cFTPPath* entry(const QString& path, bool markChanged, QString* fileName);
    QHash<QString, std::shared_ptr<cFTPPath>> paths_;
};

// The run's cache (created when a run starts, dropped when it ends);
// outside a run the first query creates one.
cFTPFileTree& CurrentFileTree();
void ResetFileTree();
