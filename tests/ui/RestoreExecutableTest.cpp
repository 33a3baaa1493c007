// "tessaryn --restore" and "tessaryn TASK --restore" as a shell starts them:
// a separate process with its own TESSARYN_HOME, judged by exit code,
// output and the files it restored.

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// Code -1 stands for a process that did not end normally; out and err hold standard output and
// error decoded as UTF-8.
struct Outcome {
    int code = -1;
    QString out;
    QString err;
};

// Each Shell owns a temporary directory holding the settings home "th" and the user home "user".
// Display variables are removed, so every start runs as a command from a terminal without a
// display.
class Shell {
public:
    Shell()
    {
        env_ = QProcessEnvironment::systemEnvironment();
        env_.insert(QStringLiteral("TESSARYN_HOME"), path(QStringLiteral("th")));
        env_.insert(QStringLiteral("HOME"), path(QStringLiteral("user")));
        env_.remove(QStringLiteral("DISPLAY"));
        env_.remove(QStringLiteral("WAYLAND_DISPLAY"));
        env_.remove(QStringLiteral("QT_QPA_PLATFORM"));
        QDir().mkpath(path(QStringLiteral("user")));
    }
    QString path(const QString& rel) const { return dir_.path() + QLatin1Char('/') + rel; }
    // Input is written and the write channel closed before waiting. A program reading standard
    // input, as set-password and --password-stdin do, therefore sees end of input rather than
    // waiting out the 60-second limit.
    Outcome run(const QStringList& args, const QByteArray& input = {})
    {
        QProcess p;
        p.setProcessEnvironment(env_);
        p.start(QStringLiteral(TESSARYN_EXE), args);
        p.write(input);
        p.closeWriteChannel();
        EXPECT_TRUE(p.waitForFinished(60000));
        Outcome o;
        o.code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
        o.out = QString::fromUtf8(p.readAllStandardOutput());
        o.err = QString::fromUtf8(p.readAllStandardError());
        return o;
    }
    void write(const QString& rel, const QByteArray& data) const
    {
        // Parent folders are made first, so rel may name a file deep inside new folders.
        QDir().mkpath(QFileInfo(path(rel)).absolutePath());
        QFile f(path(rel));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(data);
    }
    QByteArray read(const QString& rel) const
    {
        QFile f(path(rel));
        // A missing file reads as "(missing)", so a comparison with expected content fails and
        // shows why.
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("(missing)");
    }

private:
    QTemporaryDir dir_;
    QProcessEnvironment env_;
};

}  // namespace

TEST(RestoreExecutable, BothFormsRestoreAndTellTheResultByExitCode)
{
    Shell s;
    s.write(QStringLiteral("Quelle/sub/datei mit Blank.txt"), "Inhalt");
    s.write(QStringLiteral("Quelle/geheim.txt"), "verschlüsselt");
    const QString task = s.path(QStringLiteral("aufgabe"));
    ASSERT_EQ(s.run({task, QStringLiteral("/add"), s.path(QStringLiteral("Quelle")), s.path(QStringLiteral("Ziel")),
                     QStringLiteral("/encrypt"), QStringLiteral("/direct"), QStringLiteral("/close")})
                  .code,
              0);
    // The password comes on standard input with its trailing newline and contains a blank; it is
    // stored after the task is made and before the backup runs.
    ASSERT_EQ(s.run({QStringLiteral("--config"), QStringLiteral("set-password"), QStringLiteral("FTPCRT")}, "Pass wort\n")
                  .code,
              0);
    const Outcome backup = s.run({task, QStringLiteral("/start")});
    ASSERT_EQ(backup.code, 0) << backup.err.toStdString();

    // The stored password opens the copies.
    Outcome r = s.run({task, QStringLiteral("--restore"), s.path(QStringLiteral("zurück"))});
    // A task restore puts the tree under a folder "1" inside the target and keeps the blank in the
    // file name.
    EXPECT_EQ(r.code, 0) << r.err.toStdString();
    EXPECT_TRUE(r.out.contains(QStringLiteral("Wiederhergestellt: 2 Dateien"))) << r.out.toStdString();
    EXPECT_EQ(s.read(QStringLiteral("zurück/1/sub/datei mit Blank.txt")), QByteArray("Inhalt"));
    EXPECT_EQ(s.read(QStringLiteral("zurück/1/geheim.txt")), QByteArray("verschlüsselt"));

    // The same again: the files exist and are kept (2); --overwrite replaces them (0).
    r = s.run({task, QStringLiteral("--restore"), s.path(QStringLiteral("zurück"))});
    // Exit code 2, with "behalten" in the error output, reports files kept because they already
    // exist.
    EXPECT_EQ(r.code, 2);
    EXPECT_TRUE(r.err.contains(QStringLiteral("behalten"))) << r.err.toStdString();
    r = s.run({task, QStringLiteral("--restore"), s.path(QStringLiteral("zurück")), QStringLiteral("--overwrite")});
    EXPECT_EQ(r.code, 0) << r.err.toStdString();

    // Another password stored: the copy is reported and nothing shows a password.
    ASSERT_EQ(s.run({QStringLiteral("--config"), QStringLiteral("set-password"), QStringLiteral("FTPCRT")}, "anders\n")
                  .code,
              0);
    // This restore reads the backup folder Ziel directly, without a task; both the stored password
    // and the one given on standard input are wrong.
    r = s.run({QStringLiteral("--restore"), s.path(QStringLiteral("Ziel")), s.path(QStringLiteral("zwei")),
               QStringLiteral("--password-stdin")},
              "auch falsch\n");
    EXPECT_EQ(r.code, 2);
    // Exactly two reports of a wrong password are expected, and the loop then checks that no
    // password text reaches either output.
    EXPECT_EQ(r.err.count(QStringLiteral("falsches Passwort")), 2) << r.err.toStdString();
    for (const char* secret : {"Pass wort", "anders", "auch falsch"})
        EXPECT_FALSE(r.err.contains(QLatin1String(secret)) || r.out.contains(QLatin1String(secret))) << secret;
    // With a wrong and then the right password on standard input, the restore succeeds.
    r = s.run({QStringLiteral("--restore"), s.path(QStringLiteral("Ziel")), s.path(QStringLiteral("drei")),
               QStringLiteral("--password-stdin")},
              "auch falsch\nPass wort\n");
    EXPECT_EQ(r.code, 0) << r.err.toStdString();
    // Restoring from the backup folder puts the file directly under the target, without the "1"
    // folder of a task restore.
    EXPECT_EQ(s.read(QStringLiteral("drei/geheim.txt")), QByteArray("verschlüsselt"));
}

TEST(RestoreExecutable, WrongCallsAndMissingBackups)
{
    Shell s;
    // Each case pairs arguments with the expected exit code: 2 for a malformed call, 1 for a
    // well-formed restore that fails.
    const struct {
        QStringList args;
        int code;
    } cases[] = {
        {{QStringLiteral("--restore")}, 2},
        {{QStringLiteral("--restore"), s.path(QStringLiteral("a"))}, 2},
        {{QStringLiteral("--restore"), s.path(QStringLiteral("a")), s.path(QStringLiteral("b")), QStringLiteral("--as-of"),
          QStringLiteral("gestern")},
         2},
        {{QStringLiteral("--restore"), s.path(QStringLiteral("a")), s.path(QStringLiteral("b")), QStringLiteral("--frob")}, 2},
        {{QStringLiteral("--restore"), s.path(QStringLiteral("a")), s.path(QStringLiteral("b")), QStringLiteral("--only")}, 2},
        // A backup that is not there: the restore fails.
        {{QStringLiteral("--restore"), s.path(QStringLiteral("fehlt")), s.path(QStringLiteral("b"))}, 1},
        {{s.path(QStringLiteral("keine-aufgabe")), QStringLiteral("--restore"), s.path(QStringLiteral("b"))}, 1},
    };
    // Every case must explain itself on standard error; for malformed calls (code 2), the
    // explanation must be a single line.
    for (const auto& c : cases) {
        const Outcome r = s.run(c.args);
        EXPECT_EQ(r.code, c.code) << c.args.join(' ').toStdString() << "\n" << r.err.toStdString();
        EXPECT_FALSE(r.err.trimmed().isEmpty()) << c.args.join(' ').toStdString();
        if (c.code == 2) {
            EXPECT_EQ(r.err.trimmed().count('\n'), 0) << r.err.toStdString();
        }
    }
}
