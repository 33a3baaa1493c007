/*
 * Splits and rebuilds paths as text, and wraps the POSIX calls that touch entries on disk. The
 * separator rule comes from one test: a path whose first character is "[" also splits at "\", and
 * AddBackslash, FileNameOf, FolderOf and RootOf all follow that rule. Calls that touch the file
 * system get the path in the local file-name encoding from QFile::encodeName. They report failure
 * by returning -1 or false, or by throwing QvError with the name of the failing helper as its
 * source. fctExpandEnvironment rescans the whole text after each substitution until nothing
 * changes or its replacement limit is reached.
 */
#include "core/PathHelpers.h"

#include "core/Encoding.h"
#include "core/QvError.h"
#include "core/Translate.h"

#include <QDir>
#include <QFile>
#include <QStringList>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <climits>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

namespace {
// Only the very first character decides, so "x/[a]" is an ordinary path and a "\" inside it is
// part of a name.
bool bracketPath(const QString& path)
{
    return path.startsWith(QLatin1Char('['));
}

bool isSeparator(const QString& path, QChar c)
{
    return c == QLatin1Char('/') || (c == QLatin1Char('\\') && bracketPath(path));
}

// Takes the later of the last "/" and, for bracket paths, the last "\"; "[X]a\b/c\d" gives 8, the
// final "\". The result is -1 when neither occurs, so FileNameOf returns the whole text and
// FolderOf returns "".
qsizetype lastSeparator(const QString& path)
{
    qsizetype at = path.lastIndexOf(QLatin1Char('/'));
    if (bracketPath(path))
        at = std::max(at, path.lastIndexOf(QLatin1Char('\\')));
    return at;
}

// Every POSIX call below receives this form, so names with non-ASCII characters match what the
// file system stores.
QByteArray native(const QString& path)
{
    return QFile::encodeName(path);
}

[[noreturn]] void throwErrno(int error, const QString& description, const char* source)
{
    throw QvError(error, description, QString::fromLatin1(source));
}

const int kMaxEnvironmentValue = 256;
}  // namespace

// Trailing separators are counted back from the end and one is kept: for "/a//", end stops at 2
// and left(3) gives "/a/". Only when none is found is a separator appended.
QString AddBackslash(const QString& path)
{
    qsizetype end = path.size();
    while (end > 0 && isSeparator(path, path[end - 1]))
        --end;
    if (end < path.size())
        return path.left(end + 1);  // keeps the separator the path uses
    // A bracket path written with "\" only keeps to "\".
    const bool backslash = bracketPath(path) && path.contains(QLatin1Char('\\')) && !path.contains(QLatin1Char('/'));
    return path + (backslash ? QLatin1Char('\\') : QLatin1Char('/'));
}

QString FileNameOf(const QString& path)
{
    return path.mid(lastSeparator(path) + 1);
}

QString FolderOf(const QString& path)
{
    const qsizetype at = lastSeparator(path);
    return at < 0 ? QString() : path.left(at);
}

// Each pass lstats the current path and reads its link target. The loop stops at the first entry
// that is missing or no link, after 40 links, or when the target cannot be read in full.
QString FollowedLinkPath(const QString& path)
{
    QString current = path;
    // As many links as the kernel itself follows in one path.
    for (int level = 0; level < 40; ++level) {
        const QByteArray native = QFile::encodeName(current);
        struct stat st {};
        if (::lstat(native.constData(), &st) != 0 || !S_ISLNK(st.st_mode))
            break;
        QByteArray target(PATH_MAX, '\0');
        const ssize_t n = ::readlink(native.constData(), target.data(), size_t(target.size()));
        // A read that fills the whole PATH_MAX buffer may have cut the target short, so that
        // target is not used.
        if (n <= 0 || n >= target.size())
            break;
        target.truncate(n);
        QString next = QFile::decodeName(target);
        // A relative target is resolved against the folder of the link itself, not the working
        // directory.
        if (!next.startsWith(QLatin1Char('/'))) {
            const qsizetype slash = current.lastIndexOf(QLatin1Char('/'));
            if (slash >= 0)
                next = current.left(slash + 1) + next;
        }
        current = next;
    }
    return current;
}

QString BaseNameOf(const QString& path)
{
    const QString name = FileNameOf(path);
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    return dot < 0 ? name : name.left(dot);
}

// Unlike BaseNameOf, this removes an extension only when exactly three characters follow the dot:
// "a.tar.gz" stays whole, while BaseNameOf gives "a.tar".
QString fctTaskTitle(const QString& path)
{
    QString name = FileNameOf(path);
    if (name.size() >= 4 && name[name.size() - 4] == QLatin1Char('.'))
        name.chop(4);
    return name;
}

QString RootOf(const QString& path)
{
    if (bracketPath(path)) {
        const qsizetype close = path.indexOf(QLatin1Char(']'));
        return close < 0 ? QString() : path.mid(1, close - 1);
    }
    if (!path.startsWith(QLatin1Char('/')))
        return {};
    // cleanPath resolves ".." before the parts are compared: "/media/u/../x/y" becomes media, x, y
    // and gives "/media/x/y".
    const QStringList parts = QDir::cleanPath(path).split(QLatin1Char('/'), Qt::SkipEmptyParts);
    // Index-checked test, so a short path never reads past its parts.
    const auto is = [&](int i, const char* name) { return parts.size() > i && parts[i] == QLatin1String(name); };
    if (is(0, "media") && parts.size() >= 3)
        return QStringLiteral("/media/") + parts[1] + QLatin1Char('/') + parts[2];
    if (is(0, "run") && is(1, "media") && parts.size() >= 4)
        return QStringLiteral("/run/media/") + parts[2] + QLatin1Char('/') + parts[3];
    if (is(0, "mnt") && parts.size() >= 2)
        return QStringLiteral("/mnt/") + parts[1];
    return QStringLiteral("/");
}

QString LongPath(const QString& path)
{
    return path;
}

QString fctSafeFileName(const QString& text)
{
    static const char16_t from[] = {u'\\', u'/', u'*', u'?', u'"', u'<', u'>', u'|', u':'};
    QString out = text;
    for (QChar& c : out) {
        for (int i = 0; i < 9; ++i) {
            if (c.unicode() != from[i])
                continue;
            // Index 0 ("\") gets U+2216; the other eight take the codes 129 + i, that is 130 to
            // 137.
            c = i == 0 ? QChar(0x2216) : QChar(AnsiChar(static_cast<unsigned char>(129 + i)));
            break;
        }
    }
    return out;
}

bool FileExists(const QString& path)
{
    if (path.isEmpty())
        return false;
    struct stat st;
    // lstat rather than stat, so a link whose target is gone still counts as existing.
    return ::lstat(native(path).constData(), &st) == 0;
}

long GetAttributes(const QString& path)
{
    if (path.isEmpty())
        return -1;
    const QByteArray p = native(path);
    struct stat st;
    // stat reports the link's target. lstat is tried only when that fails, so a dangling link
    // yields the link's own bits instead of -1.
    if (::stat(p.constData(), &st) != 0 && ::lstat(p.constData(), &st) != 0)
        return -1;
    long attributes = 0;
    if (!(st.st_mode & S_IWUSR))
        attributes |= FileAttr::ReadOnly;
    QString trimmed = path;
    // Trailing "/" are dropped first so "/home/u/.cache/" still counts as hidden; the size check
    // keeps "/" itself intact.
    while (trimmed.size() > 1 && trimmed.endsWith(QLatin1Char('/')))
        trimmed.chop(1);
    if (FileNameOf(trimmed).startsWith(QLatin1Char('.')))
        attributes |= FileAttr::Hidden;
    if (S_ISDIR(st.st_mode))
        attributes |= FileAttr::Directory;
    return attributes == 0 ? FileAttr::Normal : attributes;
}

bool SetAttributes(const QString& path, long attributes)
{
    if (path.isEmpty())
        return false;
    const QByteArray p = native(path);
    struct stat st;
    if (::stat(p.constData(), &st) != 0)
        return false;
    // Only the permission, setuid, setgid and sticky bits are kept, so chmod gets back every bit
    // except the write bits changed here.
    mode_t mode = st.st_mode & 07777;
    if (attributes & FileAttr::ReadOnly)
        mode &= ~mode_t(S_IWUSR | S_IWGRP | S_IWOTH);
    else if (!(mode & S_IWUSR))
        mode |= S_IWUSR;
    // When the mode is already right, chmod is not called and the result is true.
    if (mode == (st.st_mode & 07777))
        return true;
    return ::chmod(p.constData(), mode) == 0;
}

void DeleteFileForced(const QString& path, bool force)
{
    const char* source = "DeleteFileForced";
    const QByteArray p = native(path);
    struct stat st;
    // An empty path, a missing entry and a folder all throw the same "File not found" before
    // anything is removed.
    if (path.isEmpty() || ::lstat(p.constData(), &st) != 0 || S_ISDIR(st.st_mode))
        throwErrno(QvErr::FileNotFound, QStringLiteral("File not found"), source);
    // A link's own permission bits are not checked, so a link is removed whatever mode it shows.
    if (!force && !S_ISLNK(st.st_mode) && !(st.st_mode & S_IWUSR))
        throwErrno(QvErr::PermissionDenied, QStringLiteral("Permission denied"), source);
    if (::unlink(p.constData()) == 0)
        return;
    // Each case throws, so control never falls through to the next case or leaves the switch.
    switch (errno) {
    case ENOENT:
        throwErrno(QvErr::FileNotFound, QStringLiteral("File not found"), source);
    case EACCES:
    case EPERM:
    case EROFS:
        throwErrno(QvErr::PermissionDenied, QStringLiteral("Permission denied"), source);
    default:
        throwErrno(QvErr::PathFileAccess, QStringLiteral("Path/File access error"), source);
    }
}

void RenameFile(const QString& oldPath, const QString& newPath)
{
    const QByteArray from = native(oldPath);
    const QByteArray to = native(newPath);
    // RENAME_NOREPLACE lets the kernel refuse an existing target in the same call that renames.
    if (::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE) == 0)
        return;
    int error = errno;
    // Only these two errors mean the flag is not supported; any other errno is thrown unchanged.
    if (error == EINVAL || error == ENOSYS) {
        // A file system without RENAME_NOREPLACE: test, then rename.
        struct stat st;
        if (::lstat(to.constData(), &st) == 0)
            error = EEXIST;
        else if (::rename(from.constData(), to.constData()) == 0)
            return;
        else
            error = errno;
    }
    throwErrno(error, QStringLiteral("Can't rename file"), "RenameFile");
}

QString TempFileName(const QString& prefix, const QString& subfolder)
{
    QString folder = QDir::tempPath();
    if (!subfolder.isEmpty()) {
        folder = QDir(folder).filePath(subfolder);
        if (!QDir().mkpath(folder))
            throwErrno(QvErr::NotCompatible,
                       fctTranslate(QStringLiteral("Verzeichnis konnte nicht erstellt werden:")) + QLatin1Char(' ')
                           + folder,
                       "TempFileName");
    }
    QByteArray name = native(AddBackslash(folder) + prefix + QStringLiteral("XXXXXX.tmp"));
    // The 4 tells mkstemps that ".tmp" follows the six X, which it replaces in place in name's
    // buffer.
    const int fd = ::mkstemps(name.data(), 4);
    if (fd < 0) {
        const int error = errno;
        throwErrno(error, QString::fromLocal8Bit(std::strerror(error)), "TempFileName");
    }
    ::close(fd);
    return QFile::decodeName(name);
}

QString fctGetToken(const QString& text, int n, const QString& separator)
{
    if (text.isEmpty() || n < 1)
        return {};
    if (separator.isEmpty())
        return n == 1 ? text : QString();
    // split keeps empty pieces: "a,,b" with n = 2 gives "".
    const QStringList pieces = text.split(separator);
    return n <= pieces.size() ? pieces[n - 1] : QString();
}

QString ExtractBetween(const QString& text, const QString& startMarker, const QString& endMarker, int compareMode)
{
    // Any compareMode other than 0 compares without regard to case.
    const Qt::CaseSensitivity cs = compareMode == 0 ? Qt::CaseSensitive : Qt::CaseInsensitive;
    const qsizetype start = text.indexOf(startMarker, 0, cs);
    if (start < 0)
        return {};
    const qsizetype from = start + startMarker.size();
    if (endMarker.isEmpty())
        return text.mid(from);
    const qsizetype end = text.indexOf(endMarker, from, cs);
    return end < 0 ? text.mid(from) : text.mid(from, end - from);
}

double WindowsVersion()
{
    struct utsname u;
    if (::uname(&u) != 0)
        return 0;
    const QString release = QString::fromLatin1(u.release);
    qsizetype i = 0;
    // Reads a run of digits from i onward and leaves i on the first non-digit; "6.1.0-18" yields
    // "6", then "1" after the dot.
    auto digits = [&] {
        const qsizetype begin = i;
        while (i < release.size() && release[i].isDigit())
            ++i;
        return release.mid(begin, i - begin);
    };
    const QString major = digits();
    if (major.isEmpty() || i >= release.size() || release[i] != QLatin1Char('.'))
        return 0;
    ++i;
    const QString minor = digits();
    if (minor.isEmpty())
        return 0;
    return (major + QLatin1Char('.') + minor).toDouble();
}

QString fctExpandEnvironment(const QString& text)
{
    QString result = text;
    int replacements = 0;
    bool replaced = true;
    while (replaced) {
        replaced = false;
        // Each "%" is tried as an opening mark, and every later "%" as its closing one. For
        // "a%b%HOME%" with b unset, "b" and "b%HOME" fail, then the "%" at 3 opens "HOME" and the
        // result is "a%b" followed by HOME's value.
        for (qsizetype open = result.indexOf(QLatin1Char('%')); open >= 0 && !replaced;
             open = result.indexOf(QLatin1Char('%'), open + 1)) {
            for (qsizetype close = result.indexOf(QLatin1Char('%'), open + 1); close >= 0;
                 close = result.indexOf(QLatin1Char('%'), close + 1)) {
                const QString name = result.mid(open + 1, close - open - 1);
                if (name.isEmpty() || name.contains(QLatin1Char('=')) || name.contains(QChar(0)))
                    continue;
                const QString value = qEnvironmentVariable(name.toLocal8Bit().constData());
                if (value.isEmpty() || value.size() > kMaxEnvironmentValue)
                    continue;
                // The limit is checked before replacing, so text is returned partly expanded once
                // 100 substitutions have been made.
                if (replacements == kMaxEnvironmentReplacements)
                    return result;
                ++replacements;
                result.replace(open, close - open + 1, value);
                replaced = true;
                break;
            }
        }
    }
    return result;
}
