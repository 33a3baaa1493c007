#pragma once
// Small path and file helpers used everywhere. Paths are native POSIX paths
// with "/". A path that begins with "[" (the remote marker "[remote backup]"
// or a volume label "[LABEL]") may use "\" as well as "/" between its parts.
// The text helpers never look at the file system; FileExists, GetAttributes,
// SetAttributes, DeleteFileForced, RenameFile and TempFileName do.

#include <QString>

// File attribute bits with the values Windows gives them. On this system:
// read-only = the owner has no write permission; hidden = the name begins
// with "."; system is never set; directory 16; normal 128 when no other bit
// is set.
// NOTE: the archive bit (0x20) is not handled here. Linux has no such bit;
// it comes from the archive-state store, which GetAttributes and
// SetAttributes do not consult yet.
namespace FileAttr {
inline constexpr long ReadOnly = 0x01;
inline constexpr long Hidden = 0x02;
inline constexpr long System = 0x04;
inline constexpr long Directory = 0x10;
inline constexpr long Archive = 0x20;
inline constexpr long Normal = 0x80;
}  // namespace FileAttr

// path with one trailing separator; several trailing separators become one.
// "" gives "/".
QString AddBackslash(const QString& path);
// Text after the last separator (the whole text when there is none).
QString FileNameOf(const QString& path);
// Text before the last separator; "" when there is none ("/file" gives "").
QString FolderOf(const QString& path);
// The file name without the part from its last "." (".profile" gives "").
QString BaseNameOf(const QString& path);
// The file name, without its last four characters when the fourth-last is
// "." ("/x/Mein Auftrag.qvb" gives "Mein Auftrag").
QString fctTaskTitle(const QString& path);
// The root of a path:
//   "[" … "]" + rest         the text between "[" and the first "]" ("" without "]")
//   /media/<user>/<name>/…   "/media/<user>/<name>"
//   /run/media/<user>/<name>/…  "/run/media/<user>/<name>"
//   /mnt/<name>/…            "/mnt/<name>"
//   any other absolute path  "/"
//   relative or empty        ""
// "." and ".." parts are resolved first (as text).
QString RootOf(const QString& path);
// The path unchanged: POSIX has no length prefix.
QString LongPath(const QString& path);
// Replaces \ / * ? " < > | : by the characters of Windows-1252 codes 129
// to 137. Code 129 is unassigned in Windows-1252 (a C1 control character in
// Unicode), so "\" becomes U+2216 "∖" instead: every name stays a visible,
// valid file name. The others are U+201A ‚ ƒ „ … † ‡ ˆ ‰ (codes 130 to 137).
QString fctSafeFileName(const QString& text);

// An entry of that name exists (lstat: a symbolic link counts even when its
// target is missing). No wildcards: the path names one entry.
bool FileExists(const QString& path);
// Attribute bits of the entry (of a link's target; of the link itself when
// the target is missing); -1 when there is no entry.
long GetAttributes(const QString& path);
// Applies the read-only bit: set removes every write permission, clear gives
// the owner write permission. The other bits cannot be set on this system
// and are ignored. False when there is no entry or the mode cannot change.
bool SetAttributes(const QString& path, long attributes);

// Deletes one file (a symbolic link itself, never its target). Without
// force a read-only file is refused, as Windows does; with force it is
// deleted (POSIX needs no attribute change for that). Throws QvError
// 53 "File not found" (missing, or a folder), 70 "Permission denied",
// 75 "Path/File access error" (other failures), source "DeleteFileForced".
void DeleteFileForced(const QString& path, bool force);
// Moves an entry within its file system. An existing newPath is never
// replaced. Throws QvError(errno, "Can't rename file") on failure (EEXIST
// when newPath exists, EXDEV across file systems).
void RenameFile(const QString& oldPath, const QString& newPath);
// The file that path names once the symbolic links of its last component
// are followed (a chain of them, relative ones from the folder of the link);
// path itself when it is no link. The result need not exist: writing to it
// writes the file the link points to and keeps the link.
QString FollowedLinkPath(const QString& path);
// Creates a new empty file (mode 0600) with a unique name that begins with
// prefix, in the temporary folder or in subfolder below it (created when
// missing; an absolute subfolder is used as it is), and returns its path.
// Throws QvError 8027 when the subfolder cannot be created, QvError(errno,
// system text) when the file cannot.
QString TempFileName(const QString& prefix = QStringLiteral("qvb"), const QString& subfolder = {});

// The n-th piece (from 1) of text split at separator; "" when there are
// fewer pieces, for n < 1 and for an empty text.
QString fctGetToken(const QString& text, int n, const QString& separator);
// The text after the first startMarker up to the next endMarker after it (to
// the end when endMarker is "" or missing); "" when startMarker is missing.
// compareMode 1 finds the markers without regard to case, 0 exactly.
QString ExtractBetween(const QString& text, const QString& startMarker, const QString& endMarker,
                       int compareMode = 1);
// The kernel's version major.minor (6.1 for "6.1.0-18-amd64"); 0 when it
// cannot be determined. Callers take any non-zero value as a modern system
// (everything Windows 6.0 and later offered); it is not comparable with
// Windows version numbers.
double WindowsVersion();

// Replaces each %NAME% whose environment variable is set to a non-empty
// value of at most 256 characters by that value, scanning again from the
// beginning after each replacement (so values may refer to other
// variables). When a "%" pair names no such variable, the next "%" is tried
// as the closing one. At most kMaxEnvironmentReplacements replacements are
// made, so a value that refers to itself cannot loop forever; references
// left after that stay as they are.
inline constexpr int kMaxEnvironmentReplacements = 100;
QString fctExpandEnvironment(const QString& text);
