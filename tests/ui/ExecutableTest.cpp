// The program as users start it: a separate process with its own
// TESSARYN_HOME and HOME, checked by exit code, output and the files it left.

#include "storage/Recordset.h"

#include <QDir>
#include <QThread>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>

namespace {
// Outcome of one child run. The code stays -1 when the process did not exit normally, for instance
// when it crashed, so a test can tell that apart from any real exit code.
struct Result {
    int code = -1;
    QString out;
    QString err;
};

// Gives each test its own temporary tree: the program's home below th and a separate user home,
// with the display variables removed so the executable runs without a windowing system unless a
// test sets one back. All runs of one Program share this environment and tree, so a later run sees
// the files an earlier run wrote; the whole tree is deleted when home_ goes out of scope.
class Program {
public:
    Program()
    {
        // Starting from the full system environment keeps the search and library paths intact;
        // only the variables that point at user files are redirected into the temporary tree.
        env_ = QProcessEnvironment::systemEnvironment();
        env_.insert(QStringLiteral("TESSARYN_HOME"), home_.path() + QStringLiteral("/th"));
        env_.insert(QStringLiteral("HOME"), home_.path() + QStringLiteral("/user"));
        env_.insert(QStringLiteral("XDG_CONFIG_HOME"), home_.path() + QStringLiteral("/user/.config"));
        env_.insert(QStringLiteral("XDG_DATA_HOME"), home_.path() + QStringLiteral("/user/.local/share"));
        // With these removed, a start without a display is the default for every run.
        env_.remove(QStringLiteral("DISPLAY"));
        env_.remove(QStringLiteral("WAYLAND_DISPLAY"));
        env_.remove(QStringLiteral("QT_QPA_PLATFORM"));
        // Only the user home is created here; th is left for the program or the test to create,
        // and tests later expect the user home to stay empty.
        QDir().mkpath(home_.path() + QStringLiteral("/user"));
    }
    // By default the executable path compiled into the test is run; a test can pass a copy of it
    // instead.
    Result run(const QStringList& args, const QByteArray& input = {}, const QString& program = QStringLiteral(TESSARYN_EXE))
    {
        QProcess p;
        p.setProcessEnvironment(env_);
        p.start(program, args);
        // The input is written before the write channel is closed, so a program reading standard
        // input sees it followed by end of file; with no input it sees end of file at once and
        // never waits for a terminal.
        if (!input.isEmpty())
            p.write(input);
        p.closeWriteChannel();
        // Thirty seconds at most; on a timeout the failure is recorded and the result is built
        // from whatever output has arrived.
        EXPECT_TRUE(p.waitForFinished(30000));
        Result r;
        // The exit code means something only after a normal exit, so a crash or a kill maps to -1.
        r.code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
        r.out = QString::fromUtf8(p.readAllStandardOutput());
        r.err = QString::fromUtf8(p.readAllStandardError());
        return r;
    }
    void setEnv(const QString& name, const QString& value) { env_.insert(name, value); }
    // Paths are joined by plain concatenation after "/th/", so rel must not start with a slash;
    // with no argument the home itself is returned, with a trailing slash.
    QString th(const QString& rel = {}) const { return home_.path() + QStringLiteral("/th/") + rel; }
    QStringList filesBelow(const QString& dir) const
    {
        QStringList files;
        // Hidden files are included so dotfiles written into a home are caught too.
        QDirIterator it(dir, QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
        while (it.hasNext())
            files << it.next();
        return files;
    }
    QString user() const { return home_.path() + QStringLiteral("/user"); }

private:
    QTemporaryDir home_;
    QProcessEnvironment env_;
};
}  // namespace

TEST(Executable, HelpAndVersion)
{
    Program p;
    Result r = p.run({QStringLiteral("--help")});
    EXPECT_EQ(r.code, 0);
    // Both the slash command and the dash option must be named in the help text.
    EXPECT_TRUE(r.out.contains(QStringLiteral("/start")));
    EXPECT_TRUE(r.out.contains(QStringLiteral("--config")));
    r = p.run({QStringLiteral("--version")});
    EXPECT_EQ(r.code, 0);
    EXPECT_TRUE(r.out.startsWith(QStringLiteral("tessaryn ")));
}

// Covers the config command: reading a default, setting a typed value and reading it back,
// refusing a value that does not fit its type, refusing an unknown subcommand, and storing a
// password read from standard input so that it shows up neither in the listing nor anywhere in the
// settings file.
TEST(Executable, ConfigCommandStoresTypedValuesAndNeverPrintsPasswords)
{
    Program p;
    EXPECT_EQ(p.run({QStringLiteral("--config"), QStringLiteral("get"), QStringLiteral("Settings/MailEncoding")}).out.trimmed(),
              QStringLiteral("27"));
    EXPECT_EQ(p.run({QStringLiteral("--config"), QStringLiteral("set"), QStringLiteral("Settings/QuickMode"),
                     QStringLiteral("1")}).code,
              0);
    // The key is given in lower case with a backslash separator and still finds the value that was
    // set under Settings/QuickMode.
    EXPECT_EQ(p.run({QStringLiteral("--config"), QStringLiteral("get"), QStringLiteral("settings\\quickmode")}).out.trimmed(),
              QStringLiteral("1"));
    Result wrong = p.run({QStringLiteral("--config"), QStringLiteral("set"), QStringLiteral("Settings/QuickMode"),
                          QStringLiteral("yes")});
    // A value that does not fit the setting's type ends with exit code 2 and a message on standard
    // error.
    EXPECT_EQ(wrong.code, 2);
    EXPECT_FALSE(wrong.err.trimmed().isEmpty());
    EXPECT_EQ(p.run({QStringLiteral("--config"), QStringLiteral("frobnicate")}).code, 2);

    // The password arrives on standard input with non-ASCII characters and a trailing newline.
    EXPECT_EQ(p.run({QStringLiteral("--config"), QStringLiteral("set-password"), QStringLiteral("SMTPPW")},
                    "hunter2-Größe\n").code,
              0);
    const Result list = p.run({QStringLiteral("--config"), QStringLiteral("list"), QStringLiteral("Settings")});
    EXPECT_EQ(list.code, 0);
    EXPECT_TRUE(list.out.contains(QStringLiteral("QuickMode")));
    EXPECT_TRUE(list.out.contains(QStringLiteral("SMTPPW")));
    // The listing names the password entry but never shows its value.
    EXPECT_FALSE(list.out.contains(QStringLiteral("hunter2")));
    // The raw bytes of the settings database are searched, so the plain password must not appear
    // anywhere in the file, not only in the listing.
    const QByteArray hive = [&] {
        QFile f(p.th(QStringLiteral("config/registry.sqlite")));
        f.open(QIODevice::ReadOnly);
        return f.readAll();
    }();
    EXPECT_FALSE(hive.contains("hunter2"));
    // The masked permissions must be empty: neither group nor others may read the settings file.
    EXPECT_EQ(QFile(p.th(QStringLiteral("config/registry.sqlite"))).permissions()
                  & (QFileDevice::ReadGroup | QFileDevice::ReadOther),
              QFileDevice::Permissions());
}

TEST(Executable, UnattendedStartRunsTheTaskAndTellsTheResultByExitCode)
{
    Program p;
    const QString source = p.th(QStringLiteral("Quelle/"));
    QDir().mkpath(source + QStringLiteral("sub"));
    {
        QFile f(source + QStringLiteral("sub/datei.txt"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("Inhalt");
    }
    const QString task = p.th(QStringLiteral("daily"));
    // The task path has no extension. With /direct the element does not keep the source path, so
    // the copy lands at Ziel/sub/datei.txt.
    ASSERT_EQ(p.run({task, QStringLiteral("/add"), source, p.th(QStringLiteral("Ziel")), QStringLiteral("/direct"),
                     QStringLiteral("/close")}).code,
              0);
    Result r = p.run({task, QStringLiteral("/start")});
    EXPECT_EQ(r.code, 0) << r.err.toStdString();
    // The completion message goes to standard error, not to standard output.
    EXPECT_TRUE(r.err.contains(QStringLiteral("abgeschlossen")));
    QFile copy(p.th(QStringLiteral("Ziel/sub/datei.txt")));
    ASSERT_TRUE(copy.open(QIODevice::ReadOnly));
    EXPECT_EQ(copy.readAll(), QByteArray("Inhalt"));
    // Nothing outside TESSARYN_HOME was written.
    EXPECT_EQ(p.filesBelow(p.user()), QStringList());

    // A source that is gone is an error: exit code 1, and the reason on
    // standard error.
    QDir(source).removeRecursively();
    // The same task now points at a source that was removed.
    r = p.run({task, QStringLiteral("/start")});
    EXPECT_EQ(r.code, 1);
    EXPECT_TRUE(r.err.contains(QStringLiteral("kann nicht gefunden werden")));

    // A task that does not exist is an error too.
    r = p.run({p.th(QStringLiteral("nothing")), QStringLiteral("--start")});
    // This run uses the dash spelling --start on a task path that does not exist, and must end
    // with exit code 1.
    EXPECT_EQ(r.code, 1);
}

TEST(Executable, InteractiveStartWithoutDisplayExplainsAndEnds)
{
    Program p;
    const Result r = p.run({});
    // Without a display, a start with no arguments cannot open a window; it must end with code 2
    // and point at /start on standard error.
    EXPECT_EQ(r.code, 2);
    EXPECT_TRUE(r.err.contains(QStringLiteral("/start")));
}

TEST(Executable, SilentStartWithoutRulesEndsAtOnce)
{
    Program p;
    // With nothing to run, /silent must end at once with 0 instead of waiting.
    EXPECT_EQ(p.run({QStringLiteral("/silent")}).code, 0);
}

TEST(Executable, WindowsComeFromTheirModuleAndAMissingModuleIsReported)
{
    Program p;
    p.setEnv(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    // With the offscreen platform set, /silent can load the window module and succeeds.
    EXPECT_EQ(p.run({QStringLiteral("/silent")}).code, 0);

    // A copy of the executable without the module beside it: the windows
    // cannot be shown, commands without windows still work.
    const QString copy = p.th(QStringLiteral("tessaryn-alone"));
    // th is created first because QFile::copy does not create the directories it copies into.
    QDir().mkpath(p.th());
    ASSERT_TRUE(QFile::copy(QStringLiteral(TESSARYN_EXE), copy));
    const Result r = p.run({QStringLiteral("/silent")}, {}, copy);
    EXPECT_EQ(r.code, 1);
    // The error must name the module's file, so a user can tell what is missing.
    EXPECT_TRUE(r.err.contains(QStringLiteral("libtessaryn-gui.so"))) << r.err.toStdString();
    // --version needs no window, so even the copy without the module succeeds.
    EXPECT_EQ(p.run({QStringLiteral("--version")}, {}, copy).code, 0);
}

TEST(Executable, UninstallRemovesTheStartupEntries)
{
    Program p;
    QDir().mkpath(p.th(QStringLiteral("autostart")));
    // Two startup entries are planted in the home's autostart folder; /uninstall must leave that
    // folder without any files.
    for (const char* name : {"Quorvane Backup.desktop", "Quorvane Tessaryn.desktop"}) {
        QFile f(p.th(QStringLiteral("autostart/")) + QString::fromLatin1(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("[Desktop Entry]\n");
    }
    // /uninstall ends every other process of the program's name: a copy
    // under a name of its own keeps the tests running beside it alive.
    const QString copy = p.th(QStringLiteral("tessaryn-uninstall-test"));
    ASSERT_TRUE(QFile::copy(QStringLiteral(TESSARYN_EXE), copy));
    EXPECT_EQ(p.run({QStringLiteral("/uninstall")}, {}, copy).code, 0);
    EXPECT_EQ(p.filesBelow(p.th(QStringLiteral("autostart"))), QStringList());
}

TEST(Executable, OldAutoBackupTableIsMigratedAtStart)
{
    Program p;
    // The data folder is created inside the program's home, where start-up looks for the old
    // table.
    const QString data = p.th(QStringLiteral("appdata/Quorvane Software/Tessaryn/"));
    QDir().mkpath(data);
    {
        QFile f(data + QStringLiteral("atb.dta"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("not a table");
    }
    // The migrated file is no table file: start-up says so and moves it
    // aside, so the next start begins with an empty table.
    const Result r = p.run({QStringLiteral("/silent")});
    EXPECT_EQ(r.code, 0);
    // All three outcomes together: the new-format file exists under the .### name, the old file is
    // kept as atb.dta_old, and the old name itself is gone.
    EXPECT_TRUE(QFile::exists(data + QStringLiteral("atb3.dta.###")));
    EXPECT_TRUE(QFile::exists(data + QStringLiteral("atb.dta_old")));
    EXPECT_FALSE(QFile::exists(data + QStringLiteral("atb.dta")));
    EXPECT_TRUE(r.err.contains(QStringLiteral("Datei nicht kompatibel"))) << r.err.toStdString();
    // A second start finds only the moved files and writes nothing to standard error.
    EXPECT_EQ(p.run({QStringLiteral("/silent")}).err, QString());
}

namespace {
// The columns of one element row of a task file that the /add tests check.
struct Element {
    QString from, to;
    bool zip, encrypted, preservePath, checked, subfolders;
};
// Reads a task file directly with cRecordset instead of through the executable. The row with
// IdBackup -1 holds the task's properties in sOption1, which are copied out when a pointer is
// given; every row with an id below 1 is skipped and the rest become elements in table order. zip
// is true only when iZipFormat is exactly 1.
std::vector<Element> elementsOf(const QString& task, QString* properties)
{
    cRecordset t;
    t.OpenFile(task, QStringLiteral("qvb"), 210.0f);
    std::vector<Element> out;
    for (t.MoveFirst(); !t.Eof(); t.MoveNext()) {
        const int id = t.Fields(QStringLiteral("IdBackup")).toInt();
        if (id == -1 && properties)
            *properties = t.Fields(QStringLiteral("sOption1")).toString();
        if (id < 1)
            continue;
        out.push_back({t.Fields(QStringLiteral("BackupFrom")).toString(), t.Fields(QStringLiteral("BackupTo")).toString(),
                       t.Fields(QStringLiteral("iZipFormat")).toInt() == 1, t.Fields(QStringLiteral("bEncrypted")).toBool(),
                       t.Fields(QStringLiteral("bPreservePath")).toBool(), t.Fields(QStringLiteral("Checked")).toBool(),
                       t.Fields(QStringLiteral("IncludeSubFolders")).toBool()});
    }
    return out;
}
}  // namespace

// The task path has no extension and lies in a folder that exists; the program writes the file
// with .qvb appended.
TEST(Executable, AddAndCloseAppendsElementsWithoutADisplay)
{
    Program p;
    const QString task = p.th(QStringLiteral("Backup/daily"));
    QDir().mkpath(p.th(QStringLiteral("Backup")));
    Result r = p.run({task, QStringLiteral("/add"), QStringLiteral("/home/me/Docs"), QStringLiteral("/mnt/usb/Backup"),
                      QStringLiteral("/zip"), QStringLiteral("/close")});
    ASSERT_EQ(r.code, 0) << r.err.toStdString();
    QString properties;
    std::vector<Element> e = elementsOf(task + QStringLiteral(".qvb"), &properties);
    ASSERT_EQ(e.size(), 1u);
    EXPECT_EQ(e[0].from, QStringLiteral("/home/me/Docs"));
    EXPECT_EQ(e[0].to, QStringLiteral("/mnt/usb/Backup"));
    EXPECT_TRUE(e[0].zip);
    EXPECT_FALSE(e[0].encrypted);
    // Without /direct the element keeps the source path; it is also active and includes subfolders
    // by default.
    EXPECT_TRUE(e[0].preservePath);
    EXPECT_TRUE(e[0].checked);
    EXPECT_TRUE(e[0].subfolders);
    // No verification was asked for yet, so the properties text is empty.
    EXPECT_EQ(properties, QString());

    // A second element, encrypted, without the source path, and verified.
    r = p.run({task + QStringLiteral(".qvb"), QStringLiteral("--add"), QStringLiteral("/srv/Mein Ordner"),
               QStringLiteral("/mnt/nas"), QStringLiteral("/encrypt"), QStringLiteral("/direct"), QStringLiteral("/chk"),
               QStringLiteral("/close")});
    // This run names the file with its extension and uses the --add spelling; it must append a
    // second element, not replace the first.
    ASSERT_EQ(r.code, 0) << r.err.toStdString();
    e = elementsOf(task + QStringLiteral(".qvb"), &properties);
    ASSERT_EQ(e.size(), 2u);
    EXPECT_EQ(e[1].from, QStringLiteral("/srv/Mein Ordner"));
    EXPECT_TRUE(e[1].encrypted);
    EXPECT_FALSE(e[1].zip);
    EXPECT_FALSE(e[1].preservePath);
    // /chk is stored as a task property, not on the element.
    EXPECT_EQ(properties, QStringLiteral("CHK=1;"));
    // No .qvb.b~k file may be left beside the task once the write is done.
    EXPECT_FALSE(QFile::exists(task + QStringLiteral(".qvb.b~k")));
}

TEST(Executable, AddAndCloseRefusesWhatItCannotDo)
{
    Program p;
    // An empty source adds nothing and says so.
    const QString empty = p.th(QStringLiteral("empty"));
    QDir().mkpath(p.th());
    // QString() passes an empty argument as the source.
    Result r = p.run({empty, QStringLiteral("/add"), QString(), QStringLiteral("/b"), QStringLiteral("/close")});
    EXPECT_NE(r.code, 0);
    EXPECT_FALSE(r.err.trimmed().isEmpty());
    // A forgotten destination: one line, exit 2, no task file written (and
    // "/close" never becomes a destination).
    const QString forgot = p.th(QStringLiteral("forgot"));
    r = p.run({forgot, QStringLiteral("/add"), p.user(), QStringLiteral("/close")});
    EXPECT_EQ(r.code, 2);
    EXPECT_TRUE(r.err.contains(QStringLiteral("das Ziel fehlt"))) << r.err.toStdString();
    // After trimming, the error must hold no newline, so the whole message is one line.
    EXPECT_EQ(r.err.trimmed().count(QLatin1Char('\n')), 0) << r.err.toStdString();
    EXPECT_FALSE(QFile::exists(forgot + QStringLiteral(".qvb")));
    // A task file that is no table file is reported, left alone, and not
    // replaced by a new task holding only the new element.
    const QString task = p.th(QStringLiteral("broken.qvb"));
    {
        QFile f(task);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("not a task");
    }
    r = p.run({task, QStringLiteral("/add"), QStringLiteral("/a"), QStringLiteral("/b"), QStringLiteral("/close")});
    EXPECT_NE(r.code, 0);
    EXPECT_TRUE(r.err.contains(QStringLiteral("Datei nicht kompatibel")));
    QFile f(task);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    // The bytes are compared exactly, so any rewrite of the file fails the test, even one of the
    // same length.
    EXPECT_EQ(f.readAll(), QByteArray("not a task"));
}

// True once the process has a handler for SIGTERM (its SigCgt mask in
// /proc), within timeoutMs.
static bool CatchesSigterm(qint64 pid, int timeoutMs)
{
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < timeoutMs) {
        // The status file is read afresh on every poll; if it cannot be opened, the process is
        // gone and waiting longer cannot help.
        QFile status(QStringLiteral("/proc/%1/status").arg(pid));
        if (!status.open(QIODevice::ReadOnly))
            return false;
        for (const QByteArray& line : status.readAll().split('\n')) {
            if (line.startsWith("SigCgt:")) {
                bool ok = false;
                // SigCgt is a hexadecimal mask in which signal n is bit n-1. SIGTERM is 15 on
                // Linux, so bit 14 is tested: a mask of 4000 has it set.
                const qulonglong mask = line.mid(7).trimmed().toULongLong(&ok, 16);
                if (ok && (mask >> (SIGTERM - 1) & 1))
                    return true;
            }
        }
        // A pause of 5 ms between polls keeps the loop from spinning.
        QThread::msleep(5);
    }
    return false;
}

TEST(Executable, KilledRunNeverDestroysThePreviousCopy)
{
    Program p;
    const QString source = p.th(QStringLiteral("src/"));
    const QString dest = p.th(QStringLiteral("dst/"));
    QDir().mkpath(source);
    // Writes 400 blocks of 1 MiB that all hold one byte value, so the file has 400 MiB and its
    // first and last bytes tell which call wrote it. An ASSERT in this lambda returns only from
    // the lambda.
    auto writeSource = [&](char fill) {
        QFile f(source + QStringLiteral("big.bin"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        const QByteArray block(1 << 20, fill);
        for (int i = 0; i < 400; ++i)
            f.write(block);
    };
    writeSource('a');
    const QString task = p.th(QStringLiteral("t"));
    ASSERT_EQ(p.run({task, QStringLiteral("/add"), source, dest, QStringLiteral("/direct"), QStringLiteral("/close")}).code, 0);
    // The first full run leaves a complete copy of 'a' bytes as the previous copy.
    ASSERT_EQ(p.run({task, QStringLiteral("/start")}).code, 0);

    // A changed source, and the run killed while it copies.
    writeSource('b');
    QProcess killed;
    // Built by hand because Program::run waits for the process to end. Here HOME and every display
    // variable other than DISPLAY stay as they are in the system environment.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("TESSARYN_HOME"), p.th());
    env.remove(QStringLiteral("DISPLAY"));
    killed.setProcessEnvironment(env);
    killed.start(QStringLiteral(TESSARYN_EXE), {task, QStringLiteral("/start")});
    ASSERT_TRUE(killed.waitForStarted());
    // After 150 ms the run is ended with SIGKILL, which it cannot catch or clean up after.
    QThread::msleep(150);
    killed.kill();
    killed.waitForFinished();

    QFile copy(dest + QStringLiteral("big.bin"));
    ASSERT_TRUE(copy.open(QIODevice::ReadOnly));
    const QByteArray head = copy.read(1);
    // 400 << 20 is 400 × 1,048,576 = 419,430,400 bytes, the full size, so a file cut short fails
    // here.
    EXPECT_EQ(copy.size(), 400 << 20);
    EXPECT_TRUE(head == "a" || head == "b");
    copy.seek(copy.size() - 1);
    // Equal first and last bytes show the copy is wholly old or wholly new, since each write fills
    // the file with one value.
    EXPECT_EQ(copy.read(1), head) << "never a mix of the old and the new copy";
    copy.close();

    // Stopped politely (SIGTERM, as Ctrl-C would), the run ends normally: as
    // a cancel with exit code 1 (or, when it was already done, with 0), and
    // the copy is whole.
    writeSource('c');
    QProcess stopped;
    stopped.setProcessEnvironment(env);
    stopped.start(QStringLiteral(TESSARYN_EXE), {task, QStringLiteral("/start")});
    ASSERT_TRUE(stopped.waitForStarted());
    // Stopped once it is listening for the signal; before that SIGTERM
    // would end it the hard way, which the part above already covers.
    ASSERT_TRUE(CatchesSigterm(stopped.processId(), 20000));
    // terminate sends SIGTERM, which the program is now handling.
    stopped.terminate();
    ASSERT_TRUE(stopped.waitForFinished(30000));
    // A normal exit shows the handler ran and the program returned an exit code instead of dying
    // by the signal.
    EXPECT_EQ(stopped.exitStatus(), QProcess::NormalExit);
    EXPECT_TRUE(stopped.exitCode() == 1 || stopped.exitCode() == 0) << stopped.exitCode();
    ASSERT_TRUE(copy.open(QIODevice::ReadOnly));
    const QByteArray first = copy.read(1);
    copy.seek(copy.size() - 1);
    // Whichever content the copy holds, its first and last bytes must match.
    EXPECT_EQ(copy.read(1), first);
    copy.close();

    // The next run completes the backup.
    writeSource('b');
    // With the source back to 'b' bytes, a full run must leave 'b' at the start of the copy.
    ASSERT_EQ(p.run({task, QStringLiteral("/start")}).code, 0);
    ASSERT_TRUE(copy.open(QIODevice::ReadOnly));
    EXPECT_EQ(copy.read(1), QByteArray("b"));
}

// The incremental example of the README: a task made by /add copies every
// file on every run until IKR is set from the shell.
TEST(Executable, TaskOptionsAreSetFromAShell)
{
    Program p;
    const QString src = p.user() + QStringLiteral("/Docs/");
    const QString dst = p.user() + QStringLiteral("/Backup/");
    QDir().mkpath(src);
    QFile f(src + QStringLiteral("a.txt"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("a");
    f.close();
    const QString task = p.user() + QStringLiteral("/nightly.qvb");
    ASSERT_EQ(p.run({task, QStringLiteral("/add"), src, dst, QStringLiteral("/direct"), QStringLiteral("/close")}).code, 0);

    // Finds the count after its label on standard error. 27 is the label's length, so the text
    // from there up to the next space is parsed; a missing label gives -1, and text that is no
    // number gives 0.
    auto backedUp = [&](const Result& r) {
        const qsizetype at = r.err.indexOf(QStringLiteral("Anzahl gesicherte Dateien: "));
        return at < 0 ? -1 : r.err.mid(at + 27).section(QLatin1Char(' '), 0, 0).trimmed().toInt();
    };
    // The second run still copies the unchanged a.txt, which shows that each run is a full one
    // while IKR is not set.
    ASSERT_EQ(p.run({task, QStringLiteral("/start")}).code, 0);
    EXPECT_EQ(backedUp(p.run({task, QStringLiteral("/start")})), 1);  // a full backup every time

    Result r = p.run({task, QStringLiteral("--task"), QStringLiteral("set"), QStringLiteral("IKR"), QStringLiteral("1")});
    ASSERT_EQ(r.code, 0) << r.err.toStdString();
    // chopped(4) drops ".qvb" from the path. The listing is tab-separated with the option's name
    // first and its value second.
    r = p.run({task.chopped(4), QStringLiteral("--task"), QStringLiteral("list")});  // ".qvb" is added
    ASSERT_EQ(r.code, 0) << r.err.toStdString();
    EXPECT_TRUE(r.out.contains(QStringLiteral("IKR\t1\t"))) << r.out.toStdString();
    // With IKR set, the unchanged file is not copied again.
    EXPECT_EQ(backedUp(p.run({task, QStringLiteral("/start")})), 0);

    // A value that is no number is refused with exit code 2, and the message starts with the
    // program and the subcommand.
    r = p.run({task, QStringLiteral("--task"), QStringLiteral("set"), QStringLiteral("IKR"), QStringLiteral("yes")});
    EXPECT_EQ(r.code, 2);
    EXPECT_TRUE(r.err.startsWith(QStringLiteral("tessaryn --task: "))) << r.err.toStdString();
}

// The element example of the README: a task made with --element add runs
// and copies; a wrong call is one line with exit code 2.
TEST(Executable, ElementsAreAddedFromAShellAndRun)
{
    Program p;
    const QString src = p.user() + QStringLiteral("/www");
    const QString dst = p.user() + QStringLiteral("/backup");
    QDir().mkpath(src);
    QFile f(src + QStringLiteral("/index.html"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("<p>hallo</p>");
    f.close();
    const QString task = p.user() + QStringLiteral("/nightly");
    // --element add prints the new element's number on standard output.
    Result r = p.run({task, QStringLiteral("--element"), QStringLiteral("add"), src, dst, QStringLiteral("--no-whole-path")});
    ASSERT_EQ(r.code, 0) << r.err.toStdString();
    EXPECT_EQ(r.out, QStringLiteral("1\n"));
    r = p.run({task, QStringLiteral("--element"), QStringLiteral("list")});
    // Each line of the list holds the number, source, destination and the set flags, separated by
    // tabs; the flags are comma-separated and do not include the whole path after --no-whole-path.
    EXPECT_EQ(r.out, QStringLiteral("1\t%1\t%2\tactive,subfolders\n").arg(src, dst)) << r.err.toStdString();
    ASSERT_EQ(p.run({task, QStringLiteral("/start")}).code, 0);
    EXPECT_TRUE(QFileInfo::exists(dst + QStringLiteral("/index.html")));

    r = p.run({task, QStringLiteral("--element"), QStringLiteral("set"), QStringLiteral("1"), QStringLiteral("zip"),
               QStringLiteral("maybe")});
    EXPECT_EQ(r.code, 2);
    // Exactly one newline: the message is a single line.
    EXPECT_EQ(r.err.count(QLatin1Char('\n')), 1);
    EXPECT_TRUE(r.err.startsWith(QStringLiteral("tessaryn --element: "))) << r.err.toStdString();

    // "/add /close" refuses what the editor refuses: a backup into its own source.
    const QString inside = p.user() + QStringLiteral("/inside");
    // The destination lies inside the source, which /add must refuse with exit code 2 before it
    // writes any task file.
    r = p.run({inside, QStringLiteral("/add"), src, src + QStringLiteral("/old"), QStringLiteral("/close")});
    EXPECT_EQ(r.code, 2);
    EXPECT_TRUE(r.err.contains(QStringLiteral("Das Ziel liegt im Quell-Ordner"))) << r.err.toStdString();
    EXPECT_FALSE(QFile::exists(inside + QStringLiteral(".qvb")));
}

// The check example of the README: a sound backup gives 0, a copy that is
// gone gives 2 and is named, the backup itself is never written.
TEST(Executable, CheckFromAShellTellsTheStateOfTheBackupByExitCode)
{
    Program p;
    const QString src = p.user() + QStringLiteral("/Docs/");
    const QString dst = p.user() + QStringLiteral("/Backup/");
    QDir().mkpath(src);
    for (const char* name : {"a.txt", "b.txt"}) {
        QFile f(src + QLatin1String(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(name);
    }
    const QString task = p.user() + QStringLiteral("/nightly.qvb");
    ASSERT_EQ(p.run({task, QStringLiteral("/add"), src, dst, QStringLiteral("/direct"), QStringLiteral("/close")}).code, 0);
    ASSERT_EQ(p.run({task, QStringLiteral("/start")}).code, 0);

    // The task is given without its extension. On a sound backup, --check ends with 0 and reports
    // both files as checked.
    Result r = p.run({task.chopped(4), QStringLiteral("--check")});
    EXPECT_EQ(r.code, 0) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains(QStringLiteral("2 Dateien geprüft"))) << r.err.toStdString();
    // --full also passes on a sound backup.
    r = p.run({task, QStringLiteral("--check"), QStringLiteral("--full")});
    EXPECT_EQ(r.code, 0) << r.err.toStdString();

    ASSERT_TRUE(QFile::remove(dst + QStringLiteral("b.txt")));
    // Both the default check and --full must notice the removed copy, exit with 2 and name its
    // full path.
    for (const QStringList& how : {QStringList{}, QStringList{QStringLiteral("--full")}}) {
        r = p.run(QStringList{task, QStringLiteral("--check")} + how);
        EXPECT_EQ(r.code, 2) << r.err.toStdString();
        EXPECT_TRUE(r.err.contains(QStringLiteral("Datei fehlt"))) << r.err.toStdString();
        EXPECT_TRUE(r.err.contains(dst + QStringLiteral("b.txt"))) << r.err.toStdString();
    }
    // The check never restores the missing file.
    EXPECT_FALSE(QFile::exists(dst + QStringLiteral("b.txt")));

    // --quick is no check option: exit code 2 and one error line that starts with the prefix.
    r = p.run({task, QStringLiteral("--check"), QStringLiteral("--quick")});
    EXPECT_EQ(r.code, 2);
    EXPECT_TRUE(r.err.startsWith(QStringLiteral("tessaryn --check: "))) << r.err.toStdString();
    EXPECT_EQ(r.err.count(QLatin1Char('\n')), 1) << r.err.toStdString();
    // A task that does not exist gives 1, which differs from the 2 of a failed check.
    EXPECT_EQ(p.run({p.user() + QStringLiteral("/none.qvb"), QStringLiteral("--check")}).code, 1);
    EXPECT_TRUE(p.run({QStringLiteral("--help")}).out.contains(QStringLiteral("--check")));
}

// A start without a task is no success, and a task that cannot be opened
// is named in the result line.
TEST(Executable, UnattendedStartWithoutAUsableTaskFails)
{
    Program p;
    Result r = p.run({QStringLiteral("/start")});
    // /start without a task fails with 1 and must not print the completion line.
    EXPECT_EQ(r.code, 1);
    EXPECT_TRUE(r.err.contains(QStringLiteral("Es ist kein Auftrag angegeben"))) << r.err.toStdString();
    EXPECT_FALSE(r.err.contains(QStringLiteral("ist abgeschlossen"))) << r.err.toStdString();

    const QString bad = p.user() + QStringLiteral("/kaputt.qvb");
    QFile f(bad);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("no table file");
    f.close();
    r = p.run({bad, QStringLiteral("/start")});
    EXPECT_EQ(r.code, 1);
    // The task is named without its folder and without its extension.
    EXPECT_TRUE(r.err.contains(QStringLiteral("Die Sicherung kaputt konnte nicht abgeschlossen werden")))
        << r.err.toStdString();
}
