// Checking a task's backup from a shell, into a local folder and into
// "[remote backup]" on the FTP test server: what each kind of damage gives
// (the exit code and the line that names the copy), for the quick and the
// full check, and that no check changes anything in the backup.

#include "app/CheckCommand.h"
#include "core/Scramble.h"
#include "storage/TaskDocument.h"

#include "RunFixture.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <memory>

#include <sys/stat.h>

namespace {

enum class DestinationKind { Local, Remote };

std::string DestinationName(const ::testing::TestParamInfo<DestinationKind>& info)
{
    return info.param == DestinationKind::Local ? "LocalFolder" : "RemoteBackup";
}

const QString kPassword = QStringLiteral("Geheim ä\"1");
const QString kPlain = QStringLiteral("klar/a.txt");
const QString kUmlaut = QStringLiteral("klar/Ordner mit Blank/bä ö%.txt");
const QString kSecret = QStringLiteral("geheim/g.txt.zip");

struct Outcome {
    int code;
    QString said;  // a part of the problem line ("" when the code is 0)
};

// Its helpers are public: the table's damage functions use them.
class CheckCommandTest : public RunFixture, public ::testing::WithParamInterface<DestinationKind> {
public:
    void SetUp() override
    {
        if (remote()) {
            ftp = std::make_unique<FtpAccountScope>();
            ASSERT_TRUE(ftp->started()) << ftp->server().error().toStdString();
        }
        taskFile = home.file(QStringLiteral("pruefung.qvb"));
    }
    void TearDown() override { setUnattended(false); }

    bool remote() const { return GetParam() == DestinationKind::Remote; }
    QString target() const
    {
        return remote() ? QStringLiteral("[remote backup]/Sicherung") : dst + QStringLiteral("Sicherung");
    }
    QString source() const { return src; }
    // The local folder where the copies lie.
    QString landed() const { return (remote() ? ftp->base() : dst) + QStringLiteral("Sicherung/"); }

    // A fresh backup of a plain and an encrypted element, saved as the task
    // file the command checks.
    void backUp()
    {
        StoreScrambledPassword(QStringLiteral("FTPCRT"), kPassword);
        QDir(landed()).removeRecursively();
        QDir(src).removeRecursively();
        QDir().mkpath(src);
        file(kPlain, "alpha", 1500000000);
        file(kUmlaut, QByteArray("umlaut ").repeated(2000), 1500000100);
        file(QStringLiteral("geheim/g.txt"), QByteArray("vertraulich ").repeated(3000), 1500000200);
        newTask();
        element(src + QStringLiteral("klar/"), target() + QStringLiteral("/klar"));
        element(src + QStringLiteral("geheim/"), target() + QStringLiteral("/geheim"), {.encrypted = true});
        ASSERT_EQ(run().UnattendedExitCode(), 0) << recorder.said();
        ASSERT_TRUE(QFile::exists(landed() + kSecret));
        ASSERT_TRUE(fctSaveTask(taskFile));
    }

    // The command's exit code; its output is in errors. passwords: what
    // standard input holds (for --password-stdin).
    int check(const QStringList& args, const QByteArray& passwords = {})
    {
        errors.clear();
        QTextStream err(&errors);
        QByteArray input = passwords;
        std::FILE* in = input.isEmpty() ? nullptr : fmemopen(input.data(), size_t(input.size()), "r");
        setUnattended(true);
        const int code = RunCheckCommand(taskFile, args, in, err);
        setUnattended(false);
        if (in)
            std::fclose(in);
        err.flush();
        return code;
    }

    // Every entry below the destination with its kind, size, time and
    // content: equal before and after a check that changed nothing.
    QStringList snapshot() const
    {
        QStringList entries;
        QDirIterator it(landed(), QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            struct stat st {};
            ::lstat(QFile::encodeName(path).constData(), &st);
            QString line = path.mid(landed().size()) + QStringLiteral(" %1 %2 %3.%4")
                                                           .arg(st.st_mode)
                                                           .arg(st.st_size)
                                                           .arg(st.st_mtim.tv_sec)
                                                           .arg(st.st_mtim.tv_nsec);
            if (S_ISREG(st.st_mode))
                line += QLatin1Char(' ')
                        + QString::fromLatin1(
                            QCryptographicHash::hash(ReadWholeFile(path), QCryptographicHash::Md5).toHex());
            entries << line;
        }
        entries.sort();
        return entries;
    }

    std::unique_ptr<FtpAccountScope> ftp;
    QString taskFile;
    QString errors;
};

}  // namespace

TEST_P(CheckCommandTest, EachKindOfDamageIsNamedAndNoCheckChangesTheBackup)
{
    // What the quick and the full check say about one damage. The quick
    // check of an FTP copy reads no copy: the listing gives its size and
    // the directory cache the time its source had.
    struct Case {
        const char* name;
        std::function<void(CheckCommandTest&)> damage;
        QString copy;  // the copy the problem names
        Outcome quickLocal, quickRemote, full;
        bool localOnly = false;
    };
    const Outcome sound{0, {}};
    const Outcome missing{2, QStringLiteral("Datei fehlt")};
    const Outcome differs{2, QStringLiteral("Datei ist unterschiedlich")};
    const Outcome damaged{2, QStringLiteral("Das Archiv ist beschädigt")};
    const Outcome linkedFolder{2, QStringLiteral("wo ein Ordner hingehört (%1)")
                                      .arg(landed() + QStringLiteral("klar/Ordner mit Blank"))};
    const Case cases[] = {
        {"sound backup", [](CheckCommandTest&) {}, kPlain, sound, sound, sound},
        {"other bytes, same size and time",
         [](CheckCommandTest& t) {
             WriteWholeFile(t.landed() + kPlain, "ALPHA");
             setTime(t.landed() + kPlain, 1500000000);
         },
         kPlain, sound, sound, differs},
        {"copy missing", [](CheckCommandTest& t) { QFile::remove(t.landed() + kPlain); }, kPlain, missing, missing,
         missing},
        {"other size, same time",
         [](CheckCommandTest& t) {
             WriteWholeFile(t.landed() + kUmlaut, "kurz");
             setTime(t.landed() + kUmlaut, 1500000100);
         },
         kUmlaut, {2, QStringLiteral("Die Größe der Kopie weicht ab")}, {2, QStringLiteral("Die Größe der Kopie weicht ab")},
         differs},
        {"other time, same bytes", [](CheckCommandTest& t) { setTime(t.landed() + kPlain, 1600000000); }, kPlain,
         {2, QStringLiteral("Die Änderungszeit der Kopie weicht ab")}, sound, sound},
        {"archive cut in half",
         [](CheckCommandTest& t) {
             const QString path = t.landed() + kSecret;
             ASSERT_EQ(::truncate(QFile::encodeName(path).constData(), QFileInfo(path).size() / 2), 0);
             setTime(path, 1500000200);
         },
         kSecret, damaged, sound, damaged},
        {"stored password changed",
         [](CheckCommandTest&) { StoreScrambledPassword(QStringLiteral("FTPCRT"), QStringLiteral("anders")); },
         kSecret, sound, sound, {2, QStringLiteral("Das angegebene Passwort ist für diese Datei ungültig")}},
        {"link planted where a copy belongs",
         [](CheckCommandTest& t) {
             QFile::remove(t.landed() + kPlain);
             ASSERT_EQ(::symlink(QFile::encodeName(t.source() + kPlain).constData(),
                                 QFile::encodeName(t.landed() + kPlain).constData()),
                       0);
         },
         kPlain, differs, differs, differs, true},
        // The copy's folder replaced by a link to the source's: read through
        // the link, the source would be compared with itself.
        {"link planted where a backup folder belongs",
         [](CheckCommandTest& t) {
             const QString folder = t.landed() + QStringLiteral("klar/Ordner mit Blank");
             ASSERT_TRUE(QDir(folder).removeRecursively());
             ASSERT_EQ(::symlink(QFile::encodeName(t.source() + QStringLiteral("klar/Ordner mit Blank")).constData(),
                                 QFile::encodeName(folder).constData()),
                       0);
         },
         kUmlaut, linkedFolder, linkedFolder, linkedFolder, true},
    };
    for (const Case& c : cases) {
        if (c.localOnly && remote())
            continue;
        SCOPED_TRACE(c.name);
        backUp();
        c.damage(*this);
        const QStringList before = snapshot();
        const Outcome quick = remote() ? c.quickRemote : c.quickLocal;
        for (const auto& [args, want] :
             {std::pair{QStringList{}, quick}, std::pair{QStringList{QStringLiteral("--full")}, c.full}}) {
            SCOPED_TRACE(args.join(QLatin1Char(' ')).toStdString());
            EXPECT_EQ(check(args), want.code) << errors.toStdString();
            EXPECT_TRUE(errors.contains(QStringLiteral("Dateien geprüft"))) << errors.toStdString();
            if (want.code == 0)
                continue;
            // One problem line, naming the copy.
            const QStringList lines = errors.split(QLatin1Char('\n')).filter(QStringLiteral("problem:"));
            ASSERT_EQ(lines.size(), 1) << errors.toStdString();
            EXPECT_TRUE(lines.first().contains(want.said)) << errors.toStdString();
            EXPECT_TRUE(lines.first().contains(QFileInfo(c.copy).fileName())) << errors.toStdString();
        }
        EXPECT_EQ(snapshot(), before);
        EXPECT_FALSE(errors.contains(kPassword));
    }
}

TEST_P(CheckCommandTest, PasswordsFromStandardInputOpenEncryptedCopies)
{
    backUp();
    StoreScrambledPassword(QStringLiteral("FTPCRT"), QStringLiteral("anders"));
    ASSERT_EQ(check({QStringLiteral("--full")}), 2) << errors.toStdString();
    // The right one after a wrong one: each copy is tried with every
    // candidate; none of them is ever printed.
    const QByteArray given = "falsch\n" + kPassword.toUtf8() + "\n";
    EXPECT_EQ(check({QStringLiteral("--full"), QStringLiteral("--password-stdin")}, given), 0) << errors.toStdString();
    EXPECT_EQ(check({QStringLiteral("--full"), QStringLiteral("--password-stdin")}, "falsch\n"), 2);
    EXPECT_FALSE(errors.contains(QStringLiteral("falsch")));
    EXPECT_FALSE(errors.contains(QStringLiteral("anders")));
}

TEST_P(CheckCommandTest, NothingCheckedIsAFailureNeverASuccess)
{
    backUp();
    // The destination is gone (a disk not mounted, a folder removed on the
    // server): the elements are named once, not every copy as missing.
    QDir(landed()).removeRecursively();
    EXPECT_EQ(check({}), 1) << errors.toStdString();
    EXPECT_EQ(errors.count(QStringLiteral("ist nicht vorhanden")), 2) << errors.toStdString();
    EXPECT_FALSE(errors.contains(QStringLiteral("Datei fehlt"))) << errors.toStdString();
    EXPECT_FALSE(QFileInfo::exists(landed()));

    // A task whose elements have no copies to check.
    newTask();
    element(QStringLiteral("@skript.js"), target());
    ASSERT_TRUE(fctSaveTask(taskFile));
    EXPECT_EQ(check({QStringLiteral("--full")}), 1) << errors.toStdString();
    EXPECT_TRUE(errors.contains(QStringLiteral("Es wurde nichts überprüft"))) << errors.toStdString();
}

INSTANTIATE_TEST_SUITE_P(BothDestinations, CheckCommandTest,
                         ::testing::Values(DestinationKind::Local, DestinationKind::Remote), DestinationName);

TEST(CheckCommand, AWrongCallIsOneLineAndCodeTwo)
{
    TempHome home;
    OpenTaskScope openTask;
    TestInteraction ui;
    const QString task = home.file(QStringLiteral("t.qvb"));
    ASSERT_TRUE(SaveCopyTask(task, home.file(QStringLiteral("src/")), home.file(QStringLiteral("dst/"))));
    struct Case {
        QString task;
        QStringList args;
        int code;
    };
    const Case cases[] = {
        {task, {QStringLiteral("--fast")}, 2},
        {task, {QStringLiteral("--full"), QStringLiteral("extra")}, 2},
        {QString(), {}, 2},
        {home.file(QStringLiteral("fehlt.qvb")), {}, 1},
    };
    for (const Case& c : cases) {
        QString errors;
        QTextStream err(&errors);
        EXPECT_EQ(RunCheckCommand(c.task, c.args, nullptr, err), c.code) << c.args.join(' ').toStdString();
        err.flush();
        EXPECT_EQ(errors.count(QLatin1Char('\n')), 1) << errors.toStdString();
    }
}

TEST_P(CheckCommandTest, AConnectionLostDuringTheCheckIsAnErrorNotAMissingCopy)
{
    if (!remote())
        GTEST_SKIP() << "a local folder has no connection to lose";
    backUp();
    // Enough files that the folder's directory cache is the one large
    // transfer of a quick check.
    for (int i = 0; i < 80; ++i)
        file(QStringLiteral("klar/eine Datei mit einem recht langen Namen %1.txt").arg(i), "x", 1500000000 + i);
    ASSERT_EQ(run().UnattendedExitCode(), 0) << recorder.said();
    // The same account served by a server that goes away during that
    // transfer: the copies after it cannot be looked at, which is no
    // sign that they are missing.
    FtpTestServer::Options options;
    options.servedFolder = ftp->server().root();
    options.cutAfterBytes = 4000;
    options.goneAfterCut = true;
    FtpAccountScope failing(options);
    ASSERT_TRUE(failing.started()) << failing.server().error().toStdString();
    const QStringList before = snapshot();

    EXPECT_EQ(check({}), 1) << errors.toStdString();
    EXPECT_FALSE(errors.contains(QStringLiteral("Datei fehlt"))) << errors.toStdString();
    EXPECT_TRUE(errors.contains(QStringLiteral("Konnte nicht überprüft werden"))) << errors.toStdString();
    EXPECT_EQ(snapshot(), before);
}
