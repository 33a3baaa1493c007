/*
 * Table-driven tests of the path string helpers and of file operations inside a QTemporaryDir.
 * Local paths use "/" as the only separator and keep "\" as a name character. Paths that start
 * with a bracketed name such as "[remote backup]" accept either separator. The file tests map
 * permission bits and dot-names to FileAttr flags, and failures come out as QvError with a numeric
 * code. Small helpers read a mode without following links, create symlinks, and set an environment
 * variable for the length of a scope.
 */
#include "core/PathHelpers.h"
#include "core/QvError.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSysInfo>
#include <QTemporaryDir>

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

namespace {
struct TextCase {
    QString input;
    QString expected;
};

mode_t modeOf(const QString& path)
{
    // lstat reads the link itself rather than its target. If the call fails, the zeroed struct
    // yields 0. The mask keeps the permission, setuid, setgid and sticky bits.
    struct stat st {};
    ::lstat(QFile::encodeName(path).constData(), &st);
    return st.st_mode & 07777;
}

void makeSymlink(const QString& target, const QString& link)
{
    // An ASSERT inside a void helper only returns from the helper; the calling test goes on
    // running.
    ASSERT_EQ(::symlink(QFile::encodeName(target).constData(), QFile::encodeName(link).constData()), 0);
}

// Restores an environment variable when the test ends.
class EnvVar {
public:
    // The destructor unsets the variable rather than restoring an earlier value, so each test uses
    // names of its own.
    EnvVar(const char* name, const QString& value) : name_(name) { qputenv(name, value.toUtf8()); }
    ~EnvVar() { qunsetenv(name_); }

private:
    const char* name_;
};
}  // namespace

TEST(PathHelpersTest, AddBackslash)
{
    // Empty input becomes "/", and a run of trailing separators collapses to one. A bracketed path
    // ends in the separator it already uses: "[remote backup]\\web\\\\" gives "[remote
    // backup]\\web\\". A bare "[remote backup]" gets "/".
    const TextCase cases[] = {
        {"", "/"},
        {"/", "/"},
        {"/home/u", "/home/u/"},
        {"/home/u/", "/home/u/"},
        {"/home/u//", "/home/u/"},
        {"/home/u///", "/home/u/"},
        {"rel/dir", "rel/dir/"},
        {"/a\\", "/a\\/"},  // "\" is a name character in local paths
        {"[remote backup]\\web", "[remote backup]\\web\\"},
        {"[remote backup]\\web\\\\", "[remote backup]\\web\\"},
        {"[remote backup]/web", "[remote backup]/web/"},
        {"[remote backup]", "[remote backup]/"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(AddBackslash(c.input), c.expected) << c.input.toStdString();
}

TEST(PathHelpersTest, NameParts)
{
    // FolderOf drops the final separator and gives "" for a top-level name. BaseNameOf strips only
    // the last extension and gives "" for a dot-name. In these cases fctTaskTitle strips only a
    // three-letter extension: ".txt" and ".qvb" go, ".gz" and ".jpeg" stay.
    const struct {
        QString path, fileName, folder, baseName, taskTitle;
    } cases[] = {
        {"/home/u/Mein Auftrag.qvb", "Mein Auftrag.qvb", "/home/u", "Mein Auftrag", "Mein Auftrag"},
        {"/home/u/archiv.tar.gz", "archiv.tar.gz", "/home/u", "archiv.tar", "archiv.tar.gz"},
        {"/file", "file", "", "file", "file"},
        {"file.txt", "file.txt", "", "file", "file"},
        {"/home/u/", "", "/home/u", "", ""},
        {"/home/u/.profile", ".profile", "/home/u", "", ".profile"},
        {"/home/u.d/noext", "noext", "/home/u.d", "noext", "noext"},
        {"/a/x.jpeg", "x.jpeg", "/a", "x", "x.jpeg"},
        {"/a/.qvb", ".qvb", "/a", "", ""},
        {"/a/b\\c.txt", "b\\c.txt", "/a", "b\\c", "b\\c"},
        {"[remote backup]\\dir\\f.txt", "f.txt", "[remote backup]\\dir", "f", "f"},
        {"[remote backup]/dir\\sub/f", "f", "[remote backup]/dir\\sub", "f", "f"},
        {"", "", "", "", ""},
    };
    for (const auto& c : cases) {
        const std::string p = c.path.toStdString();
        EXPECT_EQ(FileNameOf(c.path), c.fileName) << p;
        EXPECT_EQ(FolderOf(c.path), c.folder) << p;
        EXPECT_EQ(BaseNameOf(c.path), c.baseName) << p;
        EXPECT_EQ(fctTaskTitle(c.path), c.taskTitle) << p;
    }
}

TEST(PathHelpersTest, RootOf)
{
    // A bracketed name is returned without its brackets, and a missing "]" gives "". Under
    // /media/<user>/, /run/media/<user>/ and /mnt/, the next folder is the root. Other absolute
    // paths give "/". Doubled slashes and ".." are resolved first, so "/home/../media/anna/USB/x"
    // counts as a mount. Relative and empty paths give "".
    const TextCase cases[] = {
        {"[remote backup]\\web\\x", "remote backup"},
        {"[remote backup]", "remote backup"},
        {"[USB-STICK]/Daten", "USB-STICK"},
        {"[kein Ende", ""},
        {"/media/anna/USB/Daten/x.txt", "/media/anna/USB"},
        {"/media/anna/USB", "/media/anna/USB"},
        {"/media/anna", "/"},
        {"/run/media/anna/Disk 2/a", "/run/media/anna/Disk 2"},
        {"/run/media/anna", "/"},
        {"/mnt/backup/tag1", "/mnt/backup"},
        {"/mnt", "/"},
        {"/home/anna/Daten", "/"},
        {"/", "/"},
        {"//mnt//backup//x", "/mnt/backup"},
        {"/mnt/backup/../../home/x", "/"},
        {"/home/../media/anna/USB/x", "/media/anna/USB"},
        {"relativ/pfad", ""},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(RootOf(c.input), c.expected) << c.input.toStdString();
}

TEST(PathHelpersTest, LongPathLeavesPathsAlone)
{
    // Paths come back unchanged at every length, including the empty name and ones far past 200
    // characters.
    for (int length : {0, 200, 201, 5000}) {
        const QString path = QStringLiteral("/") + QString(length, QLatin1Char('a'));
        EXPECT_EQ(LongPath(path), path);
    }
}

class PathFilesTest : public ::testing::Test {
protected:
    QString file(const QString& name, const QByteArray& content = "x")
    {
        const QString path = dir.filePath(name);
        WriteWholeFile(path, content);
        return path;
    }
    QTemporaryDir dir;
};

TEST_F(PathFilesTest, FileExistsAndAttributes)
{
    const QString plain = file(QStringLiteral("plain.txt"));
    const QString hidden = file(QStringLiteral(".hidden"));
    const QString readOnly = file(QStringLiteral("ro.txt"));
    // 0444 has no owner write bit, and GetAttributes reports that as ReadOnly.
    ASSERT_EQ(::chmod(QFile::encodeName(readOnly).constData(), 0444), 0);
    const QString folder = dir.filePath(QStringLiteral("sub"));
    const QString hiddenFolder = dir.filePath(QStringLiteral(".cache"));
    QDir().mkpath(folder);
    QDir().mkpath(hiddenFolder);
    const QString dangling = dir.filePath(QStringLiteral("dangling"));
    // The two links show that GetAttributes takes an existing target's mode (ReadOnly from
    // ro.txt). A dangling link still exists and reads as Normal.
    makeSymlink(dir.filePath(QStringLiteral("missing-target")), dangling);
    const QString linkToReadOnly = dir.filePath(QStringLiteral("link"));
    makeSymlink(readOnly, linkToReadOnly);

    // -1 is the attribute value expected for any path that does not exist, the empty one included.
    const struct {
        QString path;
        bool exists;
        long attributes;
    } cases[] = {
        {plain, true, FileAttr::Normal},
        {hidden, true, FileAttr::Hidden},
        {readOnly, true, FileAttr::ReadOnly},
        {folder, true, FileAttr::Directory},
        {folder + QStringLiteral("/"), true, FileAttr::Directory},
        {hiddenFolder, true, FileAttr::Directory | FileAttr::Hidden},
        {dangling, true, FileAttr::Normal},
        {linkToReadOnly, true, FileAttr::ReadOnly},
        {dir.filePath(QStringLiteral("missing")), false, -1},
        {QString(), false, -1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FileExists(c.path), c.exists) << c.path.toStdString();
        EXPECT_EQ(GetAttributes(c.path), c.attributes) << c.path.toStdString();
    }
}

TEST_F(PathFilesTest, SetAttributesChangesOnlyTheReadOnlyBit)
{
    const QString path = file(QStringLiteral("f.txt"));
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), 0664), 0);
    // Only ReadOnly takes effect; Hidden and Archive are ignored. Starting from 0664, all three
    // write bits are cleared, giving 0444.
    EXPECT_TRUE(SetAttributes(path, FileAttr::ReadOnly | FileAttr::Hidden | FileAttr::Archive));
    EXPECT_EQ(modeOf(path), mode_t(0444));
    EXPECT_EQ(GetAttributes(path), FileAttr::ReadOnly);
    EXPECT_TRUE(SetAttributes(path, FileAttr::Normal));
    // Clearing ReadOnly adds back only owner write, so 0444 becomes 0644; the group write bit of
    // the original 0664 stays off.
    EXPECT_EQ(modeOf(path), mode_t(0644));  // the owner only gets write permission back
    EXPECT_EQ(GetAttributes(path), FileAttr::Normal);
    // A missing file makes it return false rather than throw.
    EXPECT_FALSE(SetAttributes(dir.filePath(QStringLiteral("missing")), FileAttr::Normal));
}

TEST_F(PathFilesTest, DeleteFileForced)
{
    const QString readOnly = file(QStringLiteral("ro.txt"));
    SetAttributes(readOnly, FileAttr::ReadOnly);
    try {
        // Without force, a read-only file is refused with error 70 and left in place.
        DeleteFileForced(readOnly, false);
        ADD_FAILURE() << "read-only file deleted without force";
    } catch (const QvError& e) {
        EXPECT_EQ(e.number(), 70);
    }
    EXPECT_TRUE(FileExists(readOnly));
    DeleteFileForced(readOnly, true);
    EXPECT_FALSE(FileExists(readOnly));

    const QString plain = file(QStringLiteral("plain.txt"));
    DeleteFileForced(plain, false);
    EXPECT_FALSE(FileExists(plain));

    // A link goes, its target stays.
    const QString target = file(QStringLiteral("target.txt"));
    const QString link = dir.filePath(QStringLiteral("link"));
    makeSymlink(target, link);
    DeleteFileForced(link, false);
    EXPECT_FALSE(FileExists(link));
    EXPECT_TRUE(FileExists(target));

    const QString folder = dir.filePath(QStringLiteral("sub"));
    QDir().mkpath(folder);
    // A missing path, a folder and an empty path all throw 53, even with force, and the folder
    // survives.
    for (const QString& path : {dir.filePath(QStringLiteral("missing")), folder, QString()}) {
        try {
            DeleteFileForced(path, true);
            ADD_FAILURE() << path.toStdString();
        } catch (const QvError& e) {
            EXPECT_EQ(e.number(), 53) << path.toStdString();
        }
    }
    EXPECT_TRUE(QFileInfo(folder).isDir());
}

TEST_F(PathFilesTest, RenameFileNeverReplacesAnExistingFile)
{
    const QString a = file(QStringLiteral("a.txt"), "AAA");
    const QString b = file(QStringLiteral("b.txt"), "BBB");
    const QString c = dir.filePath(QStringLiteral("c.txt"));

    const struct {
        QString from, to;
        int error;
    } failures[] = {
        {a, b, EEXIST},
        {dir.filePath(QStringLiteral("missing")), c, ENOENT},
        {a, dir.filePath(QStringLiteral("no/such/folder/x")), ENOENT},
    };
    // Each failure throws a QvError whose number is the errno value and whose description is
    // fixed. The checks after the loop show that neither file was touched; b in particular was not
    // overwritten.
    for (const auto& f : failures) {
        try {
            RenameFile(f.from, f.to);
            ADD_FAILURE() << f.to.toStdString();
        } catch (const QvError& e) {
            EXPECT_EQ(e.number(), f.error);
            EXPECT_EQ(e.description(), QStringLiteral("Can't rename file"));
        }
    }
    EXPECT_EQ(ReadWholeFile(a), QByteArray("AAA"));
    EXPECT_EQ(ReadWholeFile(b), QByteArray("BBB"));

    RenameFile(a, c);
    EXPECT_FALSE(FileExists(a));
    EXPECT_EQ(ReadWholeFile(c), QByteArray("AAA"));
}

TEST(PathHelpersTest, TempFileNameCreatesAnEmptyPrivateFile)
{
    // Each call creates a new empty file in QDir::tempPath() with the prefix "qvb" and mode 0600.
    // The caller must delete it.
    const QString first = TempFileName();
    const QString second = TempFileName();
    EXPECT_NE(first, second);
    for (const QString& path : {first, second}) {
        EXPECT_EQ(QFileInfo(path).absolutePath(), QDir(QDir::tempPath()).absolutePath());
        EXPECT_TRUE(FileNameOf(path).startsWith(QStringLiteral("qvb")));
        EXPECT_TRUE(QFileInfo(path).isFile());
        EXPECT_EQ(QFileInfo(path).size(), 0);
        EXPECT_EQ(modeOf(path), mode_t(0600));
        QFile::remove(path);
    }

    const QString sub = QStringLiteral("qvb-test-") + QString::number(::getpid()) + QStringLiteral("/inner");
    // A relative subfolder that does not exist yet is created, here two levels deep. The pid keeps
    // parallel test runs apart, and the cleanup removes the outer folder through FolderOf(sub).
    const QString inSub = TempFileName(QStringLiteral("tap"), sub);
    EXPECT_EQ(QFileInfo(inSub).absolutePath(), QDir(QDir::tempPath()).absoluteFilePath(sub));
    EXPECT_TRUE(FileNameOf(inSub).startsWith(QStringLiteral("tap")));
    EXPECT_TRUE(QFileInfo(inSub).isFile());
    QDir(QDir(QDir::tempPath()).absoluteFilePath(FolderOf(sub))).removeRecursively();
}

TEST(PathHelpersTest, GetTokenAndExtractBetween)
{
    const struct {
        QString text;
        int n;
        QString separator, expected;
    } tokens[] = {
        {"a;b;c", 1, ";", "a"},
        {"a;b;c", 3, ";", "c"},
        {"a;b;c", 4, ";", ""},
        {"a;b;c", 0, ";", ""},
        {"a;;c", 2, ";", ""},
        {"a;;c", 3, ";", "c"},
        {"a::b::c", 2, "::", "b"},
        {"abc", 1, "", "abc"},
        {"abc", 2, "", ""},
        {"", 1, ";", ""},
        {"x;", 2, ";", ""},
    };
    for (const auto& t : tokens)
        EXPECT_EQ(fctGetToken(t.text, t.n, t.separator), t.expected) << t.text.toStdString() << " " << t.n;

    const struct {
        QString text, start, end;
        int mode;
        QString expected;
    } between[] = {
        {"result=0;md5=abc;", "result=", ";", 1, "0"},
        {"RESULT=0;md5=abc;", "result=", ";", 1, "0"},
        {"RESULT=0;md5=abc;", "result=", ";", 0, ""},
        {"a<B>x</b>y", "<b>", "</B>", 1, "x"},
        {"a<B>x</b>y", "<B>", "</B>", 0, "x</b>y"},
        {"md5=abc", "md5=", ";", 1, "abc"},
        {"md5=abc;", "md5=", "", 1, "abc;"},
        {"nothing here", "md5=", ";", 1, ""},
        {"x;a=1;b=2", "a=", ";", 1, "1"},
        {"end;start=v", "start=", ";", 1, "v"},
        {"abc", "", "c", 1, "ab"},
    };
    for (const auto& b : between)
        EXPECT_EQ(ExtractBetween(b.text, b.start, b.end, b.mode), b.expected) << b.text.toStdString();
}

TEST(PathHelpersTest, WindowsVersionIsTheKernelVersion)
{
    // The expected value is major.minor from the kernel version, with trailing non-digits chopped
    // from the minor part: "6.8.0-45-generic" gives 6.8. As a double, a minor of 10 reads the same
    // as 1.
    const QStringList parts = QSysInfo::kernelVersion().split(QLatin1Char('.'));
    ASSERT_GE(parts.size(), 2);
    QString minor = parts[1];
    while (!minor.isEmpty() && !minor.back().isDigit())
        minor.chop(1);
    EXPECT_DOUBLE_EQ(WindowsVersion(), (parts[0] + QLatin1Char('.') + minor).toDouble());
    EXPECT_GT(WindowsVersion(), 0.0);
}

TEST(PathHelpersTest, ExpandEnvironment)
{
    const EnvVar a("QVT_A", QStringLiteral("alpha"));
    const EnvVar nested("QVT_NESTED", QStringLiteral("%QVT_A%/x"));
    const EnvVar max("QVT_MAX", QString(256, QLatin1Char('m')));
    const EnvVar tooLong("QVT_LONG", QString(257, QLatin1Char('l')));
    const EnvVar empty("QVT_EMPTY", QString());
    const EnvVar umlaut("QVT_U", QStringLiteral("Größe"));

    // Values of 256 characters are expanded, but 257 leaves the reference as written. Unset and
    // empty variables stay literal. A failed reference's closing "%" can open the next one, so
    // "%QVT_MISSING%QVT_A%" gives "%QVT_MISSINGalpha". Nested references are expanded, and
    // non-ASCII text is kept intact.
    const TextCase cases[] = {
        {"%QVT_A%", "alpha"},
        {"/home/%QVT_A%/data", "/home/alpha/data"},
        {"%QVT_A%%QVT_A%", "alphaalpha"},
        {"%QVT_NESTED%", "alpha/x"},
        {"50% of %QVT_A%", "50% of alpha"},
        {"%X%QVT_A%", "%Xalpha"},
        {"%QVT_MISSING%/x", "%QVT_MISSING%/x"},
        {"%QVT_MISSING%QVT_A%", "%QVT_MISSINGalpha"},
        {"100%", "100%"},
        {"%%", "%%"},
        {"%QVT_EMPTY%/x", "%QVT_EMPTY%/x"},
        {"%QVT_MAX%", QString(256, QLatin1Char('m'))},
        {"%QVT_LONG%", "%QVT_LONG%"},
        {"/%QVT_U%/", "/Größe/"},
        {"no reference", "no reference"},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(fctExpandEnvironment(c.input), c.expected) << c.input.toStdString();
}

TEST(PathHelpersTest, ExpandEnvironmentStopsOnSelfReference)
{
    const EnvVar self("QVT_SELF", QStringLiteral("%QVT_SELF%x"));
    const EnvVar ping("QVT_PING", QStringLiteral("%QVT_PONG%"));
    const EnvVar pong("QVT_PONG", QStringLiteral("%QVT_PING%"));
    // Expansion repeats until kMaxEnvironmentReplacements substitutions have been made, each
    // adding one "x", then stops with the reference still in place. For the ping-pong pair, which
    // name is left depends on whether that limit is odd or even.
    EXPECT_EQ(fctExpandEnvironment(QStringLiteral("%QVT_SELF%")),
              QStringLiteral("%QVT_SELF%") + QString(kMaxEnvironmentReplacements, QLatin1Char('x')));
    const QString pingPong = fctExpandEnvironment(QStringLiteral("a%QVT_PING%b"));
    EXPECT_TRUE(pingPong == QStringLiteral("a%QVT_PING%b") || pingPong == QStringLiteral("a%QVT_PONG%b"));
}
