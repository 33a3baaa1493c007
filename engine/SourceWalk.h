#pragma once
// Walking one source of an element and deciding, file by file, what is
// copied: sub-folders first, then the files of each folder, with the
// exclusion lists, the change rule, the copy and its retry loop.
//
// Paths are the file system's own bytes (names need not be valid UTF-8);
// folders end with "/". The walk holds one open directory per level and
// never lists a tree into memory.

#include "engine/RunState.h"

#include <QByteArray>
#include <QString>

#include <sys/stat.h>

// How fctBackupPath stores one source.
struct WalkOptions {
    bool subfolders = true;
    // Every file keeps its earlier copies (also switched on below a folder
    // that the task lists as versioned).
    bool versioned = false;
    // Files go directly below destRoot (sub-folders below it by their
    // relative path); otherwise below destRoot + the source's whole path.
    bool absolute = false;
    QString pattern = QStringLiteral("*.*");  // names of the files taken
    bool encrypt = false;
    bool zip = false;
};

// fctBackupPath: walks source (a folder with trailing "/", or one file) into
// destRoot. Returns false when the element must stop.
bool fctBackupPath(RunState& run, const QByteArray& source, const QByteArray& destRoot, bool isDir,
                   const WalkOptions& options, int depth = 0);

// fctLocalFileIstGleich: true when the copy at dest counts as unchanged
// against a source with these stat data, by SameByTimeAndSize
// (fs/FileSystem.h) with the time resolution of dest's file system. Any
// failure → changed.
bool fctLocalFileIstGleich(const struct stat& source, const QByteArray& dest);
bool fctLocalFileIstGleich(const QByteArray& source, const QByteArray& dest);

// fctCountOfSubFiles: files below directory (and folders when
// countingFolders) matching pattern; with allowSavedValue the count cached
// under the settings' "filecounter" is used and a result above 1000 stored.
long fctCountOfSubFiles(const QByteArray& directory, bool subfolders, bool countingFolders,
                        const std::atomic<bool>* cancel, const QString& pattern, bool allowSavedValue);

// The folder that receives the files of sourceFolder (trailing "/").
QByteArray TargetFolder(const QByteArray& sourceFolder, const QByteArray& destRoot, bool absolute);

// A file-name pattern of a source ("*.*" or "*" match every name; compared
// without case, as the walk lists files).
bool NameMatchesPattern(const QString& name, const QString& pattern);
