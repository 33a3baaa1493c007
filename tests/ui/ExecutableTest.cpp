// The program as users start it: a separate process with its own
// TESSARYN_HOME and HOME, checked by exit code, output and the files it left.

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {
struct Result {
    int code = -1;
    QString out;
    QString err;
};

class Program {
public:
    Program()
    {
        env_ = QProcessEnvironment::systemEnvironment();
        env_.insert(QStringLiteral("TESSARYN_HOME"), home_.path() + QStringLiteral("/th"));
        env_.insert(QStringLiteral("HOME"), home_.path() + QStringLiteral("/user"));
        env_.insert(QStringLiteral("XDG_CONFIG_HOME"), home_.path() + QStringLiteral("/user/.config"));
        env_.insert(QStringLiteral("XDG_DATA_HOME"), home_.path() + QStringLiteral("/user/.local/share"));
        env_.remove(QStringLiteral("DISPLAY"));
        env_.remove(QStringLiteral("WAYLAND_DISPLAY"));
        env_.remove(QStringLiteral("QT_QPA_PLATFORM"));
        QDir().mkpath(home_.path() + QStringLiteral("/user"));
    }
    Result run(const QStringList& args, const QByteArray& input = {})
    {
        QProcess p;
        p.setProcessEnvironment(env_);
        p.start(QStringLiteral(TESSARYN_EXE), args);
        if (!input.isEmpty())
            p.write(input);
        p.closeWriteChannel();
        EXPECT_TRUE(p.waitForFinished(30000));
        Result r;
        r.code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
        r.out = QString::fromUtf8(p.readAllStandardOutput());
        r.err = QString::fromUtf8(p.readAllStandardError());
        return r;
    }
    QString th(const QString& rel = {}) const { return home_.path() + QStringLiteral("/th/") + rel; }
    QStringList filesBelow(const QString& dir) const
    {
        QStringList files;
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
    EXPECT_TRUE(r.out.contains(QStringLiteral("/start")));
    EXPECT_TRUE(r.out.contains(QStringLiteral("--config")));
    r = p.run({QStringLiteral("--version")});
    EXPECT_EQ(r.code, 0);
    EXPECT_TRUE(r.out.startsWith(QStringLiteral("tessaryn ")));
}

TEST(Executable, ConfigCommandStoresTypedValuesAndNeverPrintsPasswords)
{
    Program p;
    EXPECT_EQ(p.run({QStringLiteral("--config"), QStringLiteral("get"), QStringLiteral("Settings/MailEncoding")}).out.trimmed(),
              QStringLiteral("27"));
    EXPECT_EQ(p.run({QStringLiteral("--config"), QStringLiteral("set"), QStringLiteral("Settings/QuickMode"),
                     QStringLiteral("1")}).code,
              0);
    EXPECT_EQ(p.run({QStringLiteral("--config"), QStringLiteral("get"), QStringLiteral("settings\\quickmode")}).out.trimmed(),
              QStringLiteral("1"));
    Result wrong = p.run({QStringLiteral("--config"), QStringLiteral("set"), QStringLiteral("Settings/QuickMode"),
                          QStringLiteral("yes")});
    EXPECT_EQ(wrong.code, 2);
    EXPECT_FALSE(wrong.err.trimmed().isEmpty());
    EXPECT_EQ(p.run({QStringLiteral("--config"), QStringLiteral("frobnicate")}).code, 2);

    EXPECT_EQ(p.run({QStringLiteral("--config"), QStringLiteral("set-password"), QStringLiteral("SMTPPW")},
                    "hunter2-Größe\n").code,
              0);
    const Result list = p.run({QStringLiteral("--config"), QStringLiteral("list"), QStringLiteral("Settings")});
    EXPECT_EQ(list.code, 0);
    EXPECT_TRUE(list.out.contains(QStringLiteral("QuickMode")));
    EXPECT_TRUE(list.out.contains(QStringLiteral("SMTPPW")));
    EXPECT_FALSE(list.out.contains(QStringLiteral("hunter2")));
    const QByteArray hive = [&] {
        QFile f(p.th(QStringLiteral("config/registry.sqlite")));
        f.open(QIODevice::ReadOnly);
        return f.readAll();
    }();
    EXPECT_FALSE(hive.contains("hunter2"));
    EXPECT_EQ(QFile(p.th(QStringLiteral("config/registry.sqlite"))).permissions()
                  & (QFileDevice::ReadGroup | QFileDevice::ReadOther),
              QFileDevice::Permissions());
}

TEST(Executable, UnattendedStartNeedsNoDisplayAndNeverReportsSuccessFalsely)
{
    Program p;
    // The backup run itself is not part of this build yet: the start must
    // end with an error code and a reason, never with 0.
    const Result r = p.run({p.th(QStringLiteral("daily")), QStringLiteral("/start")});
    EXPECT_NE(r.code, 0);
    EXPECT_FALSE(r.err.trimmed().isEmpty());
    // Start-up created the data folder below TESSARYN_HOME and nothing in HOME.
    EXPECT_TRUE(QDir(p.th(QStringLiteral("appdata/Quorvane Software/Tessaryn"))).exists());
    EXPECT_EQ(p.filesBelow(p.user()), QStringList());
}

TEST(Executable, InteractiveStartWithoutDisplayExplainsAndEnds)
{
    Program p;
    const Result r = p.run({});
    EXPECT_EQ(r.code, 2);
    EXPECT_TRUE(r.err.contains(QStringLiteral("/start")));
}

TEST(Executable, SilentStartWithoutRulesEndsAtOnce)
{
    Program p;
    EXPECT_EQ(p.run({QStringLiteral("/silent")}).code, 0);
}

TEST(Executable, UninstallRemovesTheStartupEntries)
{
    Program p;
    QDir().mkpath(p.th(QStringLiteral("autostart")));
    for (const char* name : {"Quorvane Backup.desktop", "Quorvane Tessaryn.desktop"}) {
        QFile f(p.th(QStringLiteral("autostart/")) + QString::fromLatin1(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("[Desktop Entry]\n");
    }
    EXPECT_EQ(p.run({QStringLiteral("/uninstall")}).code, 0);
    EXPECT_EQ(p.filesBelow(p.th(QStringLiteral("autostart"))), QStringList());
}

TEST(Executable, OldAutoBackupTableIsMigratedAtStart)
{
    Program p;
    const QString data = p.th(QStringLiteral("appdata/Quorvane Software/Tessaryn/"));
    QDir().mkpath(data);
    {
        QFile f(data + QStringLiteral("atb.dta"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("not a table");
    }
    // The migrated file is no table file: start-up says so and, unattended,
    // carries on with the default answer.
    const Result r = p.run({QStringLiteral("/silent")});
    EXPECT_TRUE(QFile::exists(data + QStringLiteral("atb3.dta")));
    EXPECT_TRUE(QFile::exists(data + QStringLiteral("atb.dta_old")));
    EXPECT_FALSE(QFile::exists(data + QStringLiteral("atb.dta")));
    EXPECT_TRUE(r.err.contains(QStringLiteral("8027"))) << r.err.toStdString();
}
