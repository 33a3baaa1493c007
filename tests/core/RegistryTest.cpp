/*
 * Drives the registry functions against throwaway hives inside a TempHome. It checks how values of
 * each type read back, how key and value names compare, how keys are enumerated, deleted and
 * copied, and where the hive files lie and with what permissions. It also covers how damaged hive
 * files and writers running at the same time are handled. The helpers in the anonymous namespace
 * build RegValue records and inspect files on disk. Every test creates its own TempHome first, so
 * its hives start empty, and the concurrency cases start the regwriter tool as separate processes
 * pointed at the same home through TESSARYN_HOME.
 */
#include "core/Folders.h"
#include "core/Registry.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QThread>
#include <QDateTime>

#include <sqlite3.h>

#include <sys/stat.h>

#include <thread>

namespace {

// Key path shared by most tests; the backslash separates components, though the case-insensitivity
// test shows forward slashes are accepted as well.
const QString kKey = QStringLiteral("Software\\Test");

// Leaves every payload field at its default, so each wrapper below sets only the one field its
// type uses.
RegValue makeValue(const QString& name, int type)
{
    RegValue v;
    v.name = name;
    v.type = type;
    return v;
}

RegValue textValue(const QString& name, int type, const QString& text)
{
    RegValue v = makeValue(name, type);
    v.text = text;
    return v;
}

RegValue binaryValue(const QString& name, const QByteArray& data)
{
    RegValue v = makeValue(name, REG_BINARY);
    v.data = data;
    return v;
}

RegValue dwordValue(const QString& name, qint32 d)
{
    RegValue v = makeValue(name, REG_DWORD);
    v.dword = d;
    return v;
}

// Builds a QString from an explicit byte count so embedded zero bytes survive; fromLatin1 maps
// each byte to the same code point, e.g. nul("ab\0cd", 5) gives five characters with a zero in the
// middle.
QString nul(const char* s, int size)
{
    return QString::fromLatin1(s, size);
}

// Returns just the nine permission bits, e.g. 0600 for owner read and write only, or -1 when stat
// fails, so a missing file never matches an expected mode.
int permissions(const QString& file)
{
    struct stat st {};
    if (::stat(QFile::encodeName(file).constData(), &st) != 0)
        return -1;
    return int(st.st_mode & 0777);
}

// Lists every file below dir, hidden ones included, as sorted relative paths, so a test can
// compare the whole tree against a fixed list such as config/registry.sqlite.
QStringList filesBelow(const QString& dir)
{
    QStringList out;
    QDirIterator it(dir, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext())
        out << QDir(dir).relativeFilePath(it.next());
    out.sort();
    return out;
}

// A null QByteArray from qgetenv means the variable was unset, so it is removed again rather than
// set to an empty value.
void restore(const char* name, const QByteArray& value)
{
    if (value.isNull())
        qunsetenv(name);
    else
        qputenv(name, value);
}

// Copies of a damaged hive sit in the hive's folder, named after the hive file plus a .damaged-
// suffix; the tests expect exactly one per damaged file and none after normal use.
QStringList damagedCopies(const QString& hiveFile)
{
    const QFileInfo fi(hiveFile);
    return QDir(fi.absolutePath()).entryList({fi.fileName() + QStringLiteral(".damaged-*")}, QDir::Files);
}

}  // namespace

// Each case writes one value and reads it back through all three typed readers. A reader whose
// type does not match returns the default instead of converting, e.g. the text "42" gives -7 from
// ReadDword. Text reads stop at the first zero character, except for REG_MULTI_SZ, which comes
// back whole. REG_EXPAND_SZ is returned unexpanded.
TEST(Registry, ReadSemanticsFollowTheStoredType)
{
    TempHome home;
    const long dwDefault = -7;
    const QString textDefault = QStringLiteral("dflt");
    const QByteArray binDefault("DFLT");
    struct Case {
        const char* what;
        RegValue stored;
        long dword;
        QString text;
        QByteArray binary;
    };
    // Type 11 has no typed reader here, so all three readers fall back to their defaults even
    // though data holds eight bytes; ReadValue still returns the value with its type.
    const Case cases[] = {
        {"dword", dwordValue("v", 42), 42, textDefault, binDefault},
        {"negative dword", dwordValue("v", -1), -1, textDefault, binDefault},
        {"dword stored as text", textValue("v", REG_SZ, "42"), dwDefault, "42", binDefault},
        {"text cut at zero", textValue("v", REG_SZ, nul("ab\0cd", 5)), dwDefault, "ab", binDefault},
        {"empty text", textValue("v", REG_SZ, ""), dwDefault, "", binDefault},
        {"expand text not expanded", textValue("v", REG_EXPAND_SZ, nul("%HOME%/x\0y", 10)), dwDefault,
         "%HOME%/x", binDefault},
        {"multi text whole", textValue("v", REG_MULTI_SZ, nul("a\0b\0\0", 5)), dwDefault, nul("a\0b\0\0", 5),
         binDefault},
        {"binary", binaryValue("v", QByteArray("\x01\x00\x02", 3)), dwDefault, textDefault,
         QByteArray("\x01\x00\x02", 3)},
        {"four-byte binary is no dword", binaryValue("v", QByteArray("\x05\x00\x00\x00", 4)), dwDefault,
         textDefault, QByteArray("\x05\x00\x00\x00", 4)},
        {"empty binary", binaryValue("v", QByteArray()), dwDefault, textDefault, QByteArray()},
        {"unknown type", [] { RegValue v = makeValue("v", 11); v.data = "12345678"; return v; }(), dwDefault,
         textDefault, binDefault},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // All cases reuse the name v, so each write replaces the value the previous case left.
        WriteValue(Hive::CurrentUser, kKey, c.stored);
        EXPECT_EQ(ReadDword(Hive::CurrentUser, kKey, "v", dwDefault), c.dword);
        EXPECT_EQ(ReadText(Hive::CurrentUser, kKey, "v", textDefault), c.text);
        EXPECT_EQ(ReadBinary(Hive::CurrentUser, kKey, "v", binDefault), c.binary);
        RegValue back;
        ASSERT_TRUE(ReadValue(Hive::CurrentUser, kKey, "v", &back));
        EXPECT_EQ(back.type, c.stored.type);
    }
    // After deletion every reader gives its default, ReadText without one gives a null QString,
    // and ReadValue reports absence even with a null output pointer.
    DeleteValue(Hive::CurrentUser, kKey, "v");
    EXPECT_EQ(ReadDword(Hive::CurrentUser, kKey, "v", dwDefault), dwDefault);
    EXPECT_EQ(ReadText(Hive::CurrentUser, kKey, "v", textDefault), textDefault);
    EXPECT_EQ(ReadText(Hive::CurrentUser, kKey, "v"), QString());
    EXPECT_EQ(ReadBinary(Hive::CurrentUser, kKey, "v", binDefault), binDefault);
    EXPECT_FALSE(ReadValue(Hive::CurrentUser, kKey, "v", nullptr));
}

TEST(Registry, WritersStoreTheirTypeAndDwordsWrapToThirtyTwoBits)
{
    TempHome home;
    // 4294967295 is 0xFFFFFFFF, which as a signed 32-bit dword reads back as -1; the most negative
    // 32-bit value passes through unchanged.
    WriteDword(Hive::CurrentUser, kKey, "big", 4294967295L);
    WriteDword(Hive::CurrentUser, kKey, "min", -2147483647L - 1);
    // Umlauts, the euro sign and CJK characters check that REG_SZ keeps the full text, not only
    // characters of one byte.
    WriteText(Hive::CurrentUser, kKey, "text", QStringLiteral("Größe € 日本"));
    WriteBinary(Hive::CurrentUser, kKey, "bin", QByteArray("\xFA\x66\x0C\x00", 4));
    EXPECT_EQ(ReadDword(Hive::CurrentUser, kKey, "big"), -1);
    EXPECT_EQ(ReadDword(Hive::CurrentUser, kKey, "min"), -2147483647L - 1);
    EXPECT_EQ(ReadText(Hive::CurrentUser, kKey, "text"), QStringLiteral("Größe € 日本"));
    EXPECT_EQ(ReadBinary(Hive::CurrentUser, kKey, "bin"), QByteArray("\xFA\x66\x0C\x00", 4));
    RegValue v;
    ASSERT_TRUE(ReadValue(Hive::CurrentUser, kKey, "text", &v));
    EXPECT_EQ(v.type, REG_SZ);
    ASSERT_TRUE(ReadValue(Hive::CurrentUser, kKey, "big", &v));
    EXPECT_EQ(v.type, REG_DWORD);
    // Writing another type replaces the value.
    WriteText(Hive::CurrentUser, kKey, "big", "x");
    // The default 5 comes back because the reader now finds REG_SZ, which proves the dword was
    // replaced.
    EXPECT_EQ(ReadDword(Hive::CurrentUser, kKey, "big", 5), 5);
}

TEST(Registry, KeysAndValueNamesIgnoreCaseAndKeepTheirFirstSpelling)
{
    TempHome home;
    WriteText(Hive::CurrentUser, QStringLiteral("Software\\Äpfel\\Σοφία"), QStringLiteral("Größe"), "1");
    // Lookups fold case also for non-ASCII letters such as Ä and Greek capitals, accept forward
    // slashes as separators, and the next check shows leading, doubled and trailing separators are
    // ignored.
    EXPECT_EQ(ReadText(Hive::CurrentUser, QStringLiteral("SOFTWARE/äPFEL/ΣΟΦΊΑ"), QStringLiteral("GRÖßE")), "1");
    EXPECT_TRUE(KeyExists(Hive::CurrentUser, QStringLiteral("\\software\\\\ÄPFEL\\")));
    // A second write with other case changes the one value, not a second one.
    WriteText(Hive::CurrentUser, QStringLiteral("software\\äpfel\\σοφία"), QStringLiteral("GRÖßE"), "2");
    // Enumeration keeps the spelling of the first write, not of the latest one.
    EXPECT_EQ(EnumValueNames(Hive::CurrentUser, QStringLiteral("Software\\Äpfel\\Σοφία")),
              QStringList{QStringLiteral("Größe")});
    EXPECT_EQ(ReadText(Hive::CurrentUser, QStringLiteral("Software\\Äpfel\\Σοφία"), QStringLiteral("größe")), "2");
    EXPECT_EQ(EnumSubkeys(Hive::CurrentUser, QStringLiteral("software")), QStringList{QStringLiteral("Äpfel")});
    // The hives are separate.
    EXPECT_EQ(ReadText(Hive::LocalMachine, QStringLiteral("Software\\Äpfel\\Σοφία"), QStringLiteral("Größe"), "x"),
              "x");
}

TEST(Registry, EnumerationAndDeletionOfKeys)
{
    TempHome home;
    const Hive hk = Hive::CurrentUser;
    CreateKey(hk, "Root\\beta");
    WriteText(hk, "Root\\Alpha", "a", "1");
    WriteText(hk, "Root\\Alpha\\Deep", "d", "1");
    WriteDword(hk, "Root", "zeta", 1);
    WriteDword(hk, "Root", "Eta", 2);
    // Both lists are sorted without regard to case, so Alpha precedes beta and Eta precedes zeta;
    // a key made by CreateKey alone counts as a subkey.
    EXPECT_EQ(EnumSubkeys(hk, "Root"), (QStringList{"Alpha", "beta"}));
    EXPECT_EQ(EnumValueNames(hk, "Root"), (QStringList{"Eta", "zeta"}));
    EXPECT_TRUE(EnumValueNames(hk, "Root\\beta").isEmpty());
    // Missing keys enumerate as empty lists rather than failing.
    EXPECT_TRUE(EnumValueNames(hk, "Root\\missing").isEmpty());
    EXPECT_TRUE(EnumSubkeys(hk, "Root\\missing").isEmpty());
    EXPECT_TRUE(KeyExists(hk, "Root\\beta"));
    EXPECT_FALSE(KeyExists(hk, "Root\\missing"));

    // A key with a subkey stays, values included.
    DeleteKey(hk, "Root\\Alpha");
    EXPECT_TRUE(KeyExists(hk, "Root\\Alpha"));
    EXPECT_EQ(ReadText(hk, "Root\\Alpha", "a"), "1");
    // Deleting the parent succeeds only once its child is gone.
    DeleteKey(hk, "Root\\Alpha\\Deep");
    DeleteKey(hk, "Root\\Alpha");
    EXPECT_FALSE(KeyExists(hk, "Root\\Alpha"));
    EXPECT_EQ(EnumSubkeys(hk, "Root"), QStringList{"beta"});
    // Its values went with it.
    CreateKey(hk, "Root\\Alpha");
    EXPECT_TRUE(EnumValueNames(hk, "Root\\Alpha").isEmpty());

    // Value deletion matches the name without regard to case too.
    DeleteValue(hk, "Root", "ZETA");
    EXPECT_EQ(EnumValueNames(hk, "Root"), QStringList{"Eta"});

    // Windows refuses key names over 255 characters; nothing is half-created.
    WriteText(hk, "Root\\" + QString(256, 'k') + "\\x", "v", "1");
    // The 256-character component fails, and this check on it shows that no key was created for it
    // either.
    EXPECT_FALSE(KeyExists(hk, "Root\\" + QString(256, 'k')));
    WriteText(hk, "Root\\" + QString(255, 'k'), "v", "1");
    EXPECT_EQ(ReadText(hk, "Root\\" + QString(255, 'k'), "v"), "1");
}

TEST(Registry, CopyValuesCopiesTextsBinariesAndDwordsButNoSubkeys)
{
    TempHome home;
    const QString src = "Software\\Source";
    WriteValue(Hive::CurrentUser, src, textValue("sz", REG_SZ, "plain"));
    WriteValue(Hive::CurrentUser, src, textValue("exp", REG_EXPAND_SZ, "%PATH%"));
    WriteValue(Hive::CurrentUser, src, textValue("multi", REG_MULTI_SZ, nul("a\0b\0", 4)));
    WriteValue(Hive::CurrentUser, src, binaryValue("bin", QByteArray("\x00\x01", 2)));
    WriteValue(Hive::CurrentUser, src, dwordValue("dw", -5));
    WriteText(Hive::CurrentUser, src + "\\Sub", "inner", "x");

    // Copies across hives into a key that did not exist. The REG_MULTI_SZ value multi is left out,
    // REG_EXPAND_SZ arrives as plain REG_SZ with %PATH% unexpanded, and the subkey Sub is not
    // copied.
    CopyValues(Hive::CurrentUser, src, Hive::LocalMachine, "Software\\Target");
    const Hive hm = Hive::LocalMachine;
    EXPECT_EQ(EnumValueNames(hm, "Software\\Target"), (QStringList{"bin", "dw", "exp", "sz"}));
    RegValue v;
    ASSERT_TRUE(ReadValue(hm, "Software\\Target", "exp", &v));
    EXPECT_EQ(v.type, REG_SZ);
    EXPECT_EQ(v.text, "%PATH%");
    EXPECT_EQ(ReadText(hm, "Software\\Target", "sz"), "plain");
    EXPECT_EQ(ReadBinary(hm, "Software\\Target", "bin"), QByteArray("\x00\x01", 2));
    EXPECT_EQ(ReadDword(hm, "Software\\Target", "dw"), -5);
    EXPECT_FALSE(KeyExists(hm, "Software\\Target\\Sub"));
}

TEST(Registry, StaysBelowTessarynHomeAndKeepsTheHivePrivate)
{
    QTemporaryDir outside;
    // HOME and the XDG folders are pointed into a fresh temporary folder, so a hive written
    // anywhere outside the TempHome shows up there and fails the check after the block.
    const QByteArray savedHome = qgetenv("HOME");
    const QByteArray savedConfig = qgetenv("XDG_CONFIG_HOME");
    const QByteArray savedData = qgetenv("XDG_DATA_HOME");
    qputenv("HOME", outside.path().toUtf8());
    qputenv("XDG_CONFIG_HOME", (outside.path() + "/config").toUtf8());
    qputenv("XDG_DATA_HOME", (outside.path() + "/data").toUtf8());
    // The system-wide machine hive path is only observed: it must neither appear nor change during
    // the test, whichever way it was before.
    const bool machineRootExisted = QFileInfo::exists("/var/lib/tessaryn/registry.sqlite");
    const QDateTime machineRootTime = QFileInfo("/var/lib/tessaryn/registry.sqlite").lastModified();
    {
        // TempHome is created after the environment change and destroyed at the end of the block,
        // before the outside folder is checked.
        TempHome home;
        // Reading, deleting and enumerating create nothing.
        EXPECT_EQ(ReadText(Hive::CurrentUser, kKey, "v", "d"), "d");
        EXPECT_FALSE(KeyExists(Hive::LocalMachine, kKey));
        EXPECT_TRUE(EnumSubkeys(Hive::CurrentUser, kKey).isEmpty());
        DeleteValue(Hive::CurrentUser, kKey, "v");
        DeleteKey(Hive::LocalMachine, kKey);
        EXPECT_TRUE(filesBelow(home.path()).isEmpty());

        WriteText(Hive::CurrentUser, kKey, "v", "user");
        WriteText(Hive::LocalMachine, kKey, "v", "machine");
        // Each hive has its own file, the user hive under config and the machine hive under
        // machine, and each is readable only by its owner.
        EXPECT_EQ(filesBelow(home.path()),
                  (QStringList{"config/registry.sqlite", "machine/registry.sqlite"}));
        EXPECT_EQ(RegistryFile(Hive::CurrentUser), home.file("config/registry.sqlite"));
        EXPECT_EQ(permissions(home.file("config/registry.sqlite")), 0600);
        EXPECT_EQ(permissions(home.file("machine/registry.sqlite")), 0600);
        EXPECT_EQ(ReadText(Hive::CurrentUser, kKey, "v"), "user");
        EXPECT_EQ(ReadText(Hive::LocalMachine, kKey, "v"), "machine");
    }
    EXPECT_TRUE(filesBelow(outside.path()).isEmpty());
    EXPECT_EQ(QFileInfo::exists("/var/lib/tessaryn/registry.sqlite"), machineRootExisted);
    if (machineRootExisted) {
        EXPECT_EQ(QFileInfo("/var/lib/tessaryn/registry.sqlite").lastModified(), machineRootTime);
    }
    // The saved variables are put back last, so later tests see the original environment.
    restore("HOME", savedHome);
    restore("XDG_CONFIG_HOME", savedConfig);
    restore("XDG_DATA_HOME", savedData);
}

TEST(Registry, ReadsLeaveTheHiveFileUntouched)
{
    TempHome home;
    WriteText(Hive::CurrentUser, kKey, "v", "x");
    const QString file = RegistryFile(Hive::CurrentUser);
    const QByteArray before = ReadWholeFile(file);
    // Bytes 18 and 19 of an SQLite header hold the file format write and read versions; 2 means
    // the hive is in write-ahead-log mode.
    ASSERT_GT(before.size(), 19);
    EXPECT_EQ(before.at(18), 2);  // write-ahead log mode
    const QDateTime modified = QFileInfo(file).lastModified();
    // Twenty rounds of reads, existence checks and enumeration must leave both the content and the
    // modification time of the file as they were.
    for (int i = 0; i < 20; ++i) {
        EXPECT_EQ(ReadText(Hive::CurrentUser, kKey, "v"), "x");
        EXPECT_TRUE(KeyExists(Hive::CurrentUser, kKey));
        EnumValues(Hive::CurrentUser, kKey);
    }
    EXPECT_EQ(ReadWholeFile(file), before);
    EXPECT_EQ(QFileInfo(file).lastModified(), modified);
}

// A damaged hive file is kept under another name, reported on standard error,
// and a new file takes its place.
TEST(Registry, DamagedHiveIsMovedAsideAndANewOneStarted)
{
    // Four ways to break a file: bytes that are no database at all, a header cut short, a database
    // cut in half, and an intact first page followed by scrambled pages.
    enum class Damage { Garbage, ShortHeader, Truncated, CorruptPages };
    struct Case {
        const char* what;
        Damage damage;
        bool firstAccessIsWrite;
    };
    // Read-first cases read once, expect the default, and then write; write-first cases write
    // straight away. Both kinds must end with the file moved aside.
    const Case cases[] = {
        {"garbage, read", Damage::Garbage, false},
        {"garbage, write", Damage::Garbage, true},
        {"short header, read", Damage::ShortHeader, false},
        {"truncated database, read", Damage::Truncated, false},
        {"truncated database, write", Damage::Truncated, true},
        {"corrupt pages, read", Damage::CorruptPages, false},
        {"corrupt pages, write", Damage::CorruptPages, true},
    };
    // A real hive of several pages.
    QByteArray healthy;
    {
        TempHome home;
        // 40 values of 1000 characters spread the hive over many pages; value i repeats the letter
        // 'a' + i % 26, so value7 is 1000 times 'h'.
        for (int i = 0; i < 40; ++i)
            WriteText(Hive::CurrentUser, kKey, QStringLiteral("value%1").arg(i), QString(1000, QChar('a' + i % 26)));
        ASSERT_EQ(ReadText(Hive::CurrentUser, kKey, "value7"), QString(1000, 'h'));
        // With no -wal file, every change is in the main file, so the copy taken below holds the
        // whole database.
        ASSERT_FALSE(QFileInfo::exists(RegistryFile(Hive::CurrentUser) + "-wal"));
        healthy = ReadWholeFile(RegistryFile(Hive::CurrentUser));
        // More than eight 4096-byte pages, so halving the file and scrambling it from offset 4096
        // both hit real table pages.
        ASSERT_GT(healthy.size(), 8 * 4096);
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempHome home;
        const QString file = RegistryFile(Hive::CurrentUser);
        QByteArray bytes = healthy;
        switch (c.damage) {
        case Damage::Garbage:
            bytes = QByteArray(5000, '\x5a');
            break;
        case Damage::ShortHeader:
            // 60 bytes is shorter than the 100-byte SQLite header.
            bytes = bytes.left(60);
            break;
        case Damage::Truncated:
            bytes = bytes.left(bytes.size() / 2);
            break;
        case Damage::CorruptPages:
            // From the second 4096-byte page on, each byte is replaced by a position-dependent
            // pattern, while the first page with the header stays intact.
            for (qsizetype i = 4096; i < bytes.size(); ++i)
                bytes[i] = char(0xA5 ^ (i * 7));
            break;
        }
        WriteWholeFile(file, bytes);

        // The damage report goes to standard error; it must contain the word damaged and name the
        // file the hive was moved to.
        testing::internal::CaptureStderr();
        if (c.firstAccessIsWrite) {
            WriteText(Hive::CurrentUser, kKey, "after", "new");
        } else {
            EXPECT_EQ(ReadText(Hive::CurrentUser, kKey, "value7", "default"), "default");
            WriteText(Hive::CurrentUser, kKey, "after", "new");
        }
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find("damaged"), std::string::npos) << err;

        const QStringList aside = damagedCopies(file);
        ASSERT_EQ(aside.size(), 1) << err;
        EXPECT_NE(err.find(aside.first().toStdString()), std::string::npos) << err;
        // The moved-aside file holds exactly the damaged bytes written, so nothing is repaired in
        // place.
        EXPECT_EQ(ReadWholeFile(QFileInfo(file).absolutePath() + "/" + aside.first()), bytes);
        // The new hive works and is private again.
        EXPECT_EQ(ReadText(Hive::CurrentUser, kKey, "after"), "new");
        EXPECT_EQ(EnumValueNames(Hive::CurrentUser, kKey), QStringList{"after"});
        // The replacement hive gets owner-only permissions, as a first hive does.
        EXPECT_EQ(permissions(file), 0600);
    }
}

TEST(Registry, TwoProcessesWritingAtOnceLoseNothing)
{
    TempHome home;
    const int n = 120;
    // Both regwriter processes get this path, and the test creates the file only after both have
    // started.
    const QString go = home.file("go");
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("TESSARYN_HOME", home.path());
    const QString tool = QStringLiteral(TESSARYN_TOOLS_DIR "/regwriter");
    QProcess a, b;
    for (QProcess* p : {&a, &b}) {
        p->setProcessEnvironment(env);
        p->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    }
    a.start(tool, {"a", QString::number(n), go});
    b.start(tool, {"b", QString::number(n), go});
    ASSERT_TRUE(a.waitForStarted());
    ASSERT_TRUE(b.waitForStarted());
    WriteWholeFile(go, "go");
    ASSERT_TRUE(a.waitForFinished(60000));
    ASSERT_TRUE(b.waitForFinished(60000));
    EXPECT_EQ(a.exitCode(), 0);
    EXPECT_EQ(b.exitCode(), 0);

    const QString key = "Software\\Concurrency";
    // Each writer adds n texts and n dwords, so 2 × 2 × 120 = 480 values. Text prefix+i must hold
    // prefix:i, and dword prefix+i+d must hold 3i + 1, e.g. a5d holds 16.
    const std::vector<RegValue> values = EnumValues(Hive::CurrentUser, key);
    EXPECT_EQ(values.size(), size_t(4 * n));
    int wrong = 0;
    for (const char* prefix : {"a", "b"}) {
        for (int i = 0; i < n; ++i) {
            const QString name = prefix + QString::number(i);
            if (ReadText(Hive::CurrentUser, key, name) != prefix + QStringLiteral(":") + QString::number(i))
                ++wrong;
            if (ReadDword(Hive::CurrentUser, key, name + "d", -1) != i * 3 + 1)
                ++wrong;
        }
    }
    EXPECT_EQ(wrong, 0);
    // The ten subkeys k0 to k9 must each appear once, and no write may have been taken for damage.
    QStringList expectedKeys;
    for (int i = 0; i < 10; ++i)
        expectedKeys << "k" + QString::number(i);
    EXPECT_EQ(EnumSubkeys(Hive::CurrentUser, key), expectedKeys);
    EXPECT_TRUE(damagedCopies(RegistryFile(Hive::CurrentUser)).isEmpty());
}

// A writer that meets a new hive while another one holds its lock (the other
// one turning it into a write-ahead-log database) waits for that lock like
// for any other, instead of dropping its value.
TEST(Registry, WriteToANewHiveWaitsForAnotherWritersLock)
{
    TempHome home;
    const QString file = RegistryFile(Hive::CurrentUser);
    QDir().mkpath(QFileInfo(file).absolutePath());
    sqlite3* other = nullptr;
    // A raw SQLite connection creates the hive file first and takes the write lock with BEGIN
    // IMMEDIATE, so the registry meets a new database that someone else is holding.
    ASSERT_EQ(sqlite3_open(QFile::encodeName(file).constData(), &other), SQLITE_OK);
    sqlite3_busy_timeout(other, 10000);
    ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE; CREATE TABLE other(x);", nullptr, nullptr, nullptr), SQLITE_OK);
    // The lock is released only after 300 ms, so WriteText has to wait for it rather than give up
    // and lose the value.
    std::thread release([other] {
        QThread::msleep(300);
        sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr);
    });
    WriteText(Hive::CurrentUser, kKey, "v", "stored");
    release.join();
    sqlite3_close(other);
    EXPECT_EQ(ReadText(Hive::CurrentUser, kKey, "v").toStdString(), "stored");
}

// A value that cannot be stored is named on standard error and the writer
// learns it; a value is never dropped without a word.
TEST(Registry, WriteThatCannotBeStoredIsReported)
{
    TempHome home;
    // A plain file where the config folder belongs stops the user hive, which lives in config,
    // from being created.
    WriteWholeFile(home.file("config"), "a file where the hive's folder belongs");
    QProcess writer;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("TESSARYN_HOME", home.path());
    writer.setProcessEnvironment(env);
    // The tool gets the prefix a and a count of one, so the value it has to report is a0; it must
    // exit with 1 and name both the value and the hive path.
    writer.start(QStringLiteral(TESSARYN_TOOLS_DIR "/regwriter"), {"a", "1"});
    ASSERT_TRUE(writer.waitForFinished(30000));
    EXPECT_EQ(writer.exitCode(), 1);
    const QString errors = QString::fromLocal8Bit(writer.readAllStandardError());
    EXPECT_TRUE(errors.contains(QStringLiteral("The value a0 of the key Software\\Concurrency was not stored")))
        << errors.toStdString();
    EXPECT_TRUE(errors.contains(RegistryFile(Hive::CurrentUser))) << errors.toStdString();
}
