// Restoring whole backups: the same round trips (back up a tree with awkward
// names, lose the source, restore, compare) for plain, versioned, packed and
// encrypted copies in a local folder and on the FTP account, each through the
// engine and through both command forms; then hostile backups and targets.

#include "app/RestoreCommand.h"
#include "core/QvError.h"
#include "core/Scramble.h"
#include "engine/BackupFile.h"
#include "engine/RestoreJob.h"
#include "engine/RestoreRun.h"
#include "engine/ZipComponent.h"
#include "fs/BackgroundFlush.h"
#include "fs/FileCopy.h"
#include "storage/TaskDocument.h"

#include "RunFixture.h"
#include "remote/FtpTestServer.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTextStream>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>
#include <memory>

#include <dirent.h>
#include <fcntl.h>
#include <csignal>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

enum class Via { Engine, RestoreCommand, TaskCommand };

struct RoundTrip {
    const char* name;
    bool remote = false;
    bool zip = false;
    bool encrypted = false;
    bool versioned = false;
    // On the FTP account: the backup is written through the test server and
    // then served by vsftpd (read-only there), the server hosts run.
    bool vsftpd = false;
};

// What a tree holds, entry by entry: type, content or link target, mode and
// modification time.
struct Entry {
    char type = '?';
    QByteArray data;
    mode_t mode = 0;
    qint64 mtime = 0;
    bool operator==(const Entry& o) const
    {
        return type == o.type && data == o.data && mode == o.mode && mtime == o.mtime;
    }
};

using Tree = std::map<QByteArray, Entry>;

// One line per entry, so that a difference shows as lines.
std::vector<std::string> Lines(const Tree& tree)
{
    std::vector<std::string> out;
    for (const auto& [path, e] : tree) {
        QByteArray shown = path;
        shown.replace('\n', "\\n");
        if (shown.size() > 60)
            shown = shown.left(20) + "..(" + QByteArray::number(shown.size()) + ")";
        out.push_back(QStringLiteral("%1 %2 %3 %4 %5")
                          .arg(QString::fromUtf8(shown), QChar::fromLatin1(e.type), QString::number(e.mode, 8))
                          .arg(e.mtime)
                          .arg(QString::fromLatin1(e.data.size() > 30 ? e.data.left(30).toHex() + "..." : e.data.toHex()))
                          .toStdString());
    }
    return out;
}

void Scan(const QByteArray& dir, const QByteArray& rel, Tree& tree, bool modes)
{
    QDir folder(QFile::decodeName(dir));
    for (const QString& n : folder.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)) {
        const QByteArray name = QFile::encodeName(n);
        const QByteArray path = dir + '/' + name;
        struct stat st {};
        ASSERT_EQ(::lstat(path.constData(), &st), 0) << path.toStdString();
        Entry e;
        e.mode = modes ? st.st_mode & 07777 : 0;
        if (S_ISDIR(st.st_mode)) {
            e.type = 'd';
            Scan(path, rel + name + '/', tree, modes);
        } else if (S_ISLNK(st.st_mode)) {
            e.type = 'l';
            char target[4096];
            const ssize_t n2 = ::readlink(path.constData(), target, sizeof target);
            e.data = QByteArray(target, int(n2));
            e.mode = 0;
        } else {
            e.type = 'f';
            e.data = ReadWholeFile(QFile::decodeName(path));
            e.mtime = st.st_mtim.tv_sec;
        }
        tree[rel + name] = e;
    }
}

Tree TreeOf(const QString& dir, bool modes = true)
{
    Tree tree;
    QByteArray d = QFile::encodeName(dir);
    if (d.endsWith('/'))
        d.chop(1);
    Scan(d, {}, tree, modes);
    return tree;
}

// Collects what a restore reports.
struct Problems : RestoreObserver {
    QStringList lines;
    void problem(const QString& text) override { lines << text; }
    bool has(const QString& part) const
    {
        for (const QString& l : lines)
            if (l.contains(part))
                return true;
        return false;
    }
};

class RestoreFixture : public RunFixture {
protected:
    QString out() const { return home.file(QStringLiteral("out/")); }

    RestoreResult restore(const QString& source, RestoreOptions options = {})
    {
        options.source = source;
        if (options.target.isEmpty())
            options.target = out();
        RunControl control;
        return RunRestore(options, control, &problems);
    }

    Problems problems;
};

// The awkward tree: umlauts, blanks, "%", a newline, a name of the longest
// length the backup can keep, an empty folder, a link and a private file.
class AwkwardTreeFixture : public RestoreFixture {
protected:
void writeAwkwardTree(const QString& version, qint64 mtime, bool remote, int longName)
{
    file(QStringLiteral("Grüße aus Köln.txt"), ("umlaut " + version).toUtf8().repeated(1000), mtime);
    file(QStringLiteral("Ordner mit Blank/100% sicher.txt"), ("percent " + version).toUtf8(), mtime + 1);
    file(QString(longName, QLatin1Char('x')), ("long " + version).toUtf8(), mtime + 2);
    file(QStringLiteral("tief/unten/geheim.txt"), ("secret " + version).toUtf8(), mtime + 3);
    ::chmod(QFile::encodeName(src + QStringLiteral("tief/unten/geheim.txt")).constData(), 0600);
    QDir().mkpath(src + QStringLiteral("leer"));
    if (!remote) {
        // FTP names cannot hold a line end, and the account keeps no links.
        file(QStringLiteral("neue\nZeile.txt"), ("newline " + version).toUtf8(), mtime + 4);
        QFile::remove(src + QStringLiteral("tief/verweis"));
        ASSERT_EQ(::symlink("unten/geheim.txt", QFile::encodeName(src + QStringLiteral("tief/verweis")).constData()), 0);
    }
}
};

std::string RoundTripName(const ::testing::TestParamInfo<std::tuple<RoundTrip, Via>>& info)
{
    static const char* const kVia[] = {"Engine", "RestoreCommand", "TaskCommand"};
    return std::string(std::get<0>(info.param).name) + "_" + kVia[int(std::get<1>(info.param))];
}

class RestoreRoundTripTest : public AwkwardTreeFixture, public ::testing::WithParamInterface<std::tuple<RoundTrip, Via>> {
protected:
    void SetUp() override
    {
        if (kind().remote) {
            ftp = std::make_unique<FtpAccountScope>();
            ASSERT_TRUE(ftp->started()) << ftp->server().error().toStdString();
        }
        if (kind().encrypted)
            StoreScrambledPassword(QStringLiteral("FTPCRT"), QStringLiteral("Geheim 1%"));
    }
    const RoundTrip& kind() const { return std::get<0>(GetParam()); }
    Via via() const { return std::get<1>(GetParam()); }
    QString backup() const
    {
        return kind().remote ? QStringLiteral("[remote backup]/Sicherung") : dst + QStringLiteral("Sicherung");
    }

    // Restores the backup through the engine or one of the command forms;
    // the exit code.
    int restoreVia(const QString& target, const QStringList& extra = {})
    {
        if (via() == Via::Engine) {
            RestoreOptions options;
            options.target = target;
            options.passwords = PasswordCandidates::fromSettings();
            if (extra.size() == 2)
                options.asOf = QDateTime::fromString(extra[1], QStringLiteral("yyyy-MM-dd")).addSecs(86399);
            return restore(backup(), options).exitCode();
        }
        QString o, e;
        QTextStream outStream(&o), errStream(&e);
        int code;
        if (via() == Via::RestoreCommand) {
            code = RunRestoreCommand(QStringList{backup(), target} + extra, stdin, outStream, errStream);
        } else {
            // The task's element N lands in TARGET/N.
            const QString taskFile = home.file(QStringLiteral("aufgabe.qvb"));
            EXPECT_TRUE(fctSaveTask(taskFile));
            const QString parent = home.file(QStringLiteral("via-task/"));
            code = RunTaskRestoreCommand(taskFile, QStringList{parent} + extra, stdin, outStream, errStream);
            QDir(target).removeRecursively();
            EXPECT_TRUE(QDir().rename(parent + QStringLiteral("1"), target)) << e.toStdString();
            QDir(parent).removeRecursively();
        }
        EXPECT_TRUE(o.contains(QStringLiteral("Wiederhergestellt:"))) << o.toStdString();
        errors = e;
        return code;
    }

    // Moves the account's files, directory caches included, to a vsftpd
    // that serves them as the stored account.
    void serveByVsftpd()
    {
        const QString kept = home.file(QStringLiteral("konto-kopie"));
        ASSERT_EQ(QProcess::execute(QStringLiteral("cp"), {QStringLiteral("-a"), ftp->base(), kept}), 0);
        ftp.reset();
        FtpTestServer::Options options;
        options.vsftpd = true;
        ftp = std::make_unique<FtpAccountScope>(options);
        ASSERT_TRUE(ftp->started()) << ftp->server().error().toStdString();
        QDir(ftp->base()).removeRecursively();
        ASSERT_EQ(QProcess::execute(QStringLiteral("cp"), {QStringLiteral("-a"), kept, ftp->base()}), 0);
    }

    std::unique_ptr<FtpAccountScope> ftp;
    QString errors;
};

}  // namespace

TEST_P(RestoreRoundTripTest, RestoresTheTreeAsItWas)
{
    const bool remote = kind().remote;
    const bool packed = kind().zip || kind().encrypted;
    // A versioned or packed copy's name is longer than its source's.
    const int longName = kind().versioned || packed || remote ? 200 : 255;
    writeAwkwardTree(QStringLiteral("eins"), 1500000000, remote, longName);
    ElementOptions options;
    options.zip = kind().zip;
    options.encrypted = kind().encrypted;
    options.versioned = kind().versioned;
    element(src, backup(), options);
    BackupRun& first = run();
    ASSERT_EQ(first.state().glngBackupErrors, 0) << recorder.said();
    const Tree before = TreeOf(src);

    if (kind().versioned) {
        writeAwkwardTree(QStringLiteral("zwei"), 1600000000, remote, longName);
        BackupRun& second = run();
        ASSERT_EQ(second.state().glngBackupErrors, 0) << recorder.said();
    }
    const Tree last = TreeOf(src);
    ASSERT_TRUE(QDir(src).removeRecursively());
    if (kind().vsftpd)
        serveByVsftpd();

    auto expected = [&](Tree tree) {
        if (remote) {
            // The FTP account keeps no permissions: files and folders come
            // back as new ones are made.
            for (auto& [path, e] : tree)
                e.mode = (e.type == 'd' ? 0777 : 0666) & ~ProcessUmask();
        }
        if (packed && tree.count("tief/verweis")) {
            // A packed backup holds what a link points to, not the link.
            tree["tief/verweis"] = tree["tief/unten/geheim.txt"];
        }
        return tree;
    };
    const QString target = home.file(QStringLiteral("zurück/"));
    EXPECT_EQ(restoreVia(target), 0) << errors.toStdString() << problems.lines.join('\n').toStdString();
    EXPECT_EQ(Lines(TreeOf(target)), Lines(expected(last))) << errors.toStdString();

    if (kind().versioned) {
        // As of a day between the runs: the first run's copies.
        const QString older = home.file(QStringLiteral("damals/"));
        EXPECT_EQ(restoreVia(older, {QStringLiteral("--as-of"), QStringLiteral("2019-01-01")}), 0)
            << errors.toStdString();
        Tree firstRun = expected(before);
        EXPECT_EQ(Lines(TreeOf(older)), Lines(firstRun));
        // As of a day after the second run: its copies.
        const QString later = home.file(QStringLiteral("später/"));
        EXPECT_EQ(restoreVia(later, {QStringLiteral("--as-of"), QStringLiteral("2021-06-01")}), 0)
            << errors.toStdString();
        EXPECT_EQ(Lines(TreeOf(later)), Lines(expected(last)));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Backups, RestoreRoundTripTest,
    ::testing::Combine(::testing::Values(RoundTrip{"Plain"}, RoundTrip{"Versioned", false, false, false, true},
                                         RoundTrip{"Packed", false, true}, RoundTrip{"Encrypted", false, false, true},
                                         RoundTrip{"RemotePlain", true}, RoundTrip{"RemoteVersioned", true, false, false, true},
                                         RoundTrip{"RemotePacked", true, true},
                                         RoundTrip{"RemoteEncrypted", true, false, true},
                                         RoundTrip{"VsftpdPlain", true, false, false, false, true},
                                         RoundTrip{"VsftpdEncrypted", true, false, true, false, true}),
                       ::testing::Values(Via::Engine, Via::RestoreCommand, Via::TaskCommand)),
    RoundTripName);

namespace {

class RestoreHostileTest : public RestoreFixture {
protected:
    QString backup() const { return dst + QStringLiteral("Sicherung/"); }
    // A packed copy named copyName whose single entry is entryName.
    void packedCopy(const QString& copyName, const QString& entryName, const QByteArray& content,
                    const QString& password = {})
    {
        const QString plain = home.file(QStringLiteral("plain.tmp"));
        WriteWholeFile(plain, content);
        ZipComponent zip;
        zip.addFile(plain, password, password.isEmpty() ? ZipComponent::kNoEncryption : ZipComponent::kAes256);
        zip.setEntryName(0, entryName);
        zip.setComment(kPackedCopyMark);
        QDir().mkpath(QFileInfo(backup() + copyName).absolutePath());
        zip.writeArchive(backup() + copyName);
        QFile::remove(plain);
    }
    // An archive as another program may write it, made to pass for a
    // packed copy (it carries the mark): the entry name is taken as it is.
    void craftedCopy(const QString& copyName, const QString& entryName, const QByteArray& content)
    {
        QDir().mkpath(QFileInfo(backup() + copyName).absolutePath());
        QProcess python;
        python.start(QStringLiteral("/usr/bin/python3"),
                     {QStringLiteral("-c"),
                      QStringLiteral("import sys, zipfile\n"
                                     "with zipfile.ZipFile(sys.argv[1], 'w') as z:\n"
                                     "    z.comment = sys.argv[4].encode()\n"
                                     "    z.writestr(zipfile.ZipInfo(sys.argv[2]), sys.argv[3])\n"),
                      backup() + copyName, entryName, QString::fromUtf8(content), QString::fromLatin1(kPackedCopyMark)});
        ASSERT_TRUE(python.waitForFinished(30000));
        ASSERT_EQ(python.exitCode(), 0) << python.readAllStandardError().toStdString();
    }
    // Everything below the home except the backup and the target: where a
    // restore must never write.
    QStringList outside() const
    {
        QStringList all;
        for (const QString& f : filesBelow(home.path() + QStringLiteral("/")))
            if (!f.startsWith(QStringLiteral("dst/")) && !f.startsWith(QStringLiteral("out/"))
                && f != QStringLiteral("dst") && f != QStringLiteral("out"))
                all << f;
        return all;
    }
};

}  // namespace

TEST_F(RestoreHostileTest, NamesAndLinksThatLeaveTheTargetAreReportedAndSkipped)
{
    WriteWholeFile(backup() + QStringLiteral("gut.txt"), "good");
    craftedCopy(QStringLiteral("x.zip"), QStringLiteral("../x"), "escape");
    craftedCopy(QStringLiteral("sub/y.zip"), QStringLiteral("/tmp/y"), "absolute");
    packedCopy(QStringLiteral("z.txt.zip"), QStringLiteral("z.txt"), "fine");
    // A folder in the entry's name stays inside: the file keeps the copy's name.
    craftedCopy(QStringLiteral("pfad.txt.zip"), QStringLiteral("Ordner/pfad.txt"), "with a folder");
    ASSERT_EQ(::symlink("../../draussen", QFile::encodeName(backup() + QStringLiteral("raus")).constData()), 0);
    ASSERT_EQ(::symlink("/etc/passwd", QFile::encodeName(backup() + QStringLiteral("sub/absolut")).constData()), 0);
    ASSERT_EQ(::symlink("../gut.txt", QFile::encodeName(backup() + QStringLiteral("sub/drinnen")).constData()), 0);
    const QStringList before = outside();

    const RestoreResult r = restore(backup());
    EXPECT_EQ(r.exitCode(), 2);
    EXPECT_EQ(r.failed, 4) << problems.lines.join('\n').toStdString();
    EXPECT_EQ(r.files, 4);
    EXPECT_TRUE(problems.has(QStringLiteral("../x"))) << problems.lines.join('\n').toStdString();
    EXPECT_TRUE(problems.has(QStringLiteral("/tmp/y")));
    EXPECT_TRUE(problems.has(QStringLiteral("raus")));
    EXPECT_TRUE(problems.has(QStringLiteral("sub/absolut")));
    EXPECT_EQ(filesBelow(out()), (QStringList{"gut.txt", "pfad.txt", "sub", "sub/drinnen", "z.txt"}));
    EXPECT_EQ(ReadWholeFile(out() + QStringLiteral("pfad.txt")), QByteArray("with a folder"));
    EXPECT_EQ(ReadWholeFile(out() + QStringLiteral("sub/drinnen")), QByteArray("good"));
    EXPECT_EQ(outside(), before);
    EXPECT_FALSE(QFileInfo::exists(QStringLiteral("/tmp/y")));
}

TEST_F(RestoreHostileTest, ChainsOfLinksNeverLeadOutOfTheTarget)
{
    // Each case is one backup of links (name, target) beside a file and a
    // folder; refused: the links that are reported and not restored. Every
    // other link is restored as it is, and whatever is restored resolves
    // inside the target or nowhere. "draussen" lies beside the target.
    struct Case {
        const char* name;
        std::vector<std::pair<const char*, const char*>> links;
        QStringList refused;
    };
    const Case cases[] = {
        {"a link to its own folder opens a way up for the next",
         {{"l2", "."}, {"l1", "l2/../draussen"}},
         {"l1"}},
        {"three climbs through one link", {{"l2", "."}, {"l4", "l2/l2/l2/../../.."}}, {"l4"}},
        {"the climbing link comes before the link it climbs through",
         {{"a1", "z9/../draussen"}, {"z9", "."}},
         {"a1"}},
        // Eight and more files of a folder are shared by two threads: the
        // order in which they are restored decides nothing.
        {"many links in one folder, shared by the two threads",
         {{"k0", "."}, {"k1", "k0/../draussen"}, {"k2", "k0/k0/.."}, {"k3", "k4/../../draussen"}, {"k4", "sub"},
          {"k5", "k0/gut.txt"}, {"k6", "k4/datei.txt"}, {"k7", "k0"}, {"k8", "k7/k0/.."}},
         {"k1", "k2", "k3", "k8"}},
        {"a link to a link that leaves", {{"l5", "l6"}, {"l6", "../draussen"}, {"sub/l7", "../l5"}}, {"l6"}},
        {"absolute targets", {{"abs", "/etc/passwd"}, {"wurzel", "/"}, {"sub/home", "/home"}}, {"abs", "wurzel", "sub/home"}},
        {"harmless links inside the tree",
         {{"rel", "sub/datei.txt"}, {"punkt", "./gut.txt"}, {"sub/hoch", "../gut.txt"}, {"sub/hier", "."},
          {"durch", "sub/hier/hier/datei.txt"}, {"sub/ordner", "../sub"}},
         {}},
        {"from a sub folder up to the target's root, and above it",
         {{"sub/tief/bis", "../../gut.txt"}, {"sub/tief/wurzel", "../.."}, {"sub/tief/raus", "../../../draussen"}},
         {"sub/tief/raus"}},
    };
    const QString away = home.file(QStringLiteral("draussen"));
    WriteWholeFile(away, "outside");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QDir(backup()).removeRecursively();
        QDir(out()).removeRecursively();
        problems.lines.clear();
        WriteWholeFile(backup() + QStringLiteral("gut.txt"), "good");
        WriteWholeFile(backup() + QStringLiteral("sub/datei.txt"), "inside");
        QDir().mkpath(backup() + QStringLiteral("sub/tief"));
        for (const auto& [name, target] : c.links)
            ASSERT_EQ(::symlink(target, QFile::encodeName(backup() + QString::fromUtf8(name)).constData()), 0) << name;

        const RestoreResult r = restore(backup());
        const QString said = problems.lines.join('\n');
        EXPECT_EQ(r.failed, c.refused.size()) << said.toStdString();
        EXPECT_EQ(r.exitCode(), c.refused.isEmpty() ? 0 : 2) << said.toStdString();
        const QString root = QFileInfo(out()).canonicalFilePath() + QLatin1Char('/');
        for (const auto& [name, target] : c.links) {
            const QString path = out() + QString::fromUtf8(name);
            SCOPED_TRACE(name);
            const bool restored = QFileInfo(path).isSymLink();
            // Resolved by the system, with every link restored: inside the
            // target, or nowhere.
            const QString resolved = QFileInfo(path).canonicalFilePath();
            EXPECT_TRUE(resolved.isEmpty() || resolved + QLatin1Char('/') == root || resolved.startsWith(root))
                << resolved.toStdString();
            if (c.refused.contains(QString::fromUtf8(name))) {
                EXPECT_FALSE(restored);
                EXPECT_TRUE(problems.has(QString::fromUtf8(name) + QStringLiteral(" wurde nicht"))) << said.toStdString();
                continue;
            }
            ASSERT_TRUE(restored) << said.toStdString();
            char written[4096] = {};
            EXPECT_STREQ(::readlink(QFile::encodeName(path).constData(), written, sizeof written - 1) > 0 ? written : "",
                         target);
        }
        EXPECT_EQ(ReadWholeFile(away), QByteArray("outside"));
    }
}

TEST_F(RestoreHostileTest, LinksPlantedInTheTargetAreNeverFollowed)
{
    WriteWholeFile(backup() + QStringLiteral("sub/datei.txt"), "inside");
    WriteWholeFile(backup() + QStringLiteral("ersetzt.txt"), "new content");
    WriteWholeFile(backup() + QStringLiteral("anders.txt"), "other");
    const QString away = home.file(QStringLiteral("draussen/"));
    QDir().mkpath(away);
    WriteWholeFile(away + QStringLiteral("ziel.txt"), "outside");
    QDir().mkpath(out());
    ASSERT_EQ(::symlink(QFile::encodeName(away).constData(), QFile::encodeName(out() + QStringLiteral("sub")).constData()), 0);
    ASSERT_EQ(::symlink(QFile::encodeName(away + QStringLiteral("ziel.txt")).constData(),
                        QFile::encodeName(out() + QStringLiteral("ersetzt.txt")).constData()),
              0);

    // Without overwrite the planted file link stays; the folder link is
    // reported; the rest arrives.
    RestoreResult r = restore(backup());
    EXPECT_EQ(r.exitCode(), 2);
    EXPECT_EQ(r.kept, 1);
    EXPECT_TRUE(problems.has(QStringLiteral("sub"))) << problems.lines.join('\n').toStdString();
    EXPECT_EQ(ReadWholeFile(out() + QStringLiteral("anders.txt")), QByteArray("other"));
    EXPECT_EQ(filesBelow(away), QStringList{"ziel.txt"});
    EXPECT_EQ(ReadWholeFile(away + QStringLiteral("ziel.txt")), QByteArray("outside"));

    // With overwrite the link itself is replaced, never what it points to.
    RestoreOptions overwrite;
    overwrite.overwrite = true;
    r = restore(backup(), overwrite);
    EXPECT_EQ(r.exitCode(), 2);  // the folder link is still in the way
    EXPECT_EQ(ReadWholeFile(out() + QStringLiteral("ersetzt.txt")), QByteArray("new content"));
    EXPECT_FALSE(QFileInfo(out() + QStringLiteral("ersetzt.txt")).isSymLink());
    EXPECT_EQ(ReadWholeFile(away + QStringLiteral("ziel.txt")), QByteArray("outside"));
    EXPECT_EQ(filesBelow(away), QStringList{"ziel.txt"});
}

TEST_F(RestoreHostileTest, ATargetInsideTheBackupIsNotRestoredIntoItself)
{
    WriteWholeFile(backup() + QStringLiteral("a.txt"), "a");
    WriteWholeFile(backup() + QStringLiteral("sub/b.txt"), "b");
    RestoreOptions options;
    options.target = backup() + QStringLiteral("zurück/");
    const RestoreResult r = restore(backup(), options);
    EXPECT_EQ(r.exitCode(), 0) << problems.lines.join('\n').toStdString();
    EXPECT_EQ(filesBelow(options.target), (QStringList{"a.txt", "sub", "sub/b.txt"}));
}

TEST_F(RestoreHostileTest, ExistingFilesAreKeptUnlessOverwriteIsAsked)
{
    WriteWholeFile(backup() + QStringLiteral("a.txt"), "from the backup");
    QDir().mkpath(out());
    WriteWholeFile(out() + QStringLiteral("a.txt"), "mine");

    RestoreResult r = restore(backup());
    EXPECT_EQ(r.exitCode(), 2);
    EXPECT_EQ(r.kept, 1);
    EXPECT_TRUE(problems.has(QStringLiteral("a.txt")));
    EXPECT_EQ(ReadWholeFile(out() + QStringLiteral("a.txt")), QByteArray("mine"));

    RestoreOptions overwrite;
    overwrite.overwrite = true;
    r = restore(backup(), overwrite);
    EXPECT_EQ(r.exitCode(), 0);
    EXPECT_EQ(ReadWholeFile(out() + QStringLiteral("a.txt")), QByteArray("from the backup"));
    EXPECT_EQ(filesBelow(out()), QStringList{"a.txt"});  // no temporary file left
}

TEST_F(RestoreHostileTest, CutArchivesAndWrongPasswordsAreReportedAndTheRestRestored)
{
    const QByteArray text = QByteArray("Inhalt, der sich packen lässt. ").repeated(4000);
    packedCopy(QStringLiteral("kaputt.txt.zip"), QStringLiteral("kaputt.txt"), text);
    QFile cut(backup() + QStringLiteral("kaputt.txt.zip"));
    ASSERT_TRUE(cut.resize(cut.size() / 2));
    packedCopy(QStringLiteral("geheim.txt.zip"), QStringLiteral("geheim.txt"), text, QStringLiteral("richtig"));
    WriteWholeFile(backup() + QStringLiteral("gut.txt"), "good");
    StoreScrambledPassword(QStringLiteral("FTPCRT"), QStringLiteral("falsch-gespeichert"));

    RestoreOptions options;
    options.passwords = PasswordCandidates::fromSettings();
    RestoreResult r = restore(backup(), options);
    EXPECT_EQ(r.exitCode(), 2);
    EXPECT_EQ(r.failed, 2);
    // The cut archive is kept as it is (nothing is lost) and named.
    EXPECT_EQ(r.files, 2);
    EXPECT_TRUE(problems.has(QStringLiteral("kaputt.txt.zip ist kein lesbares Archiv")))
        << problems.lines.join('\n').toStdString();
    EXPECT_TRUE(problems.has(QStringLiteral("geheim.txt.zip wurde nicht wiederhergestellt: falsches Passwort")))
        << problems.lines.join('\n').toStdString();
    EXPECT_FALSE(problems.lines.join('\n').contains(QStringLiteral("falsch-gespeichert")));
    EXPECT_EQ(filesBelow(out()), (QStringList{"gut.txt", "kaputt.txt.zip"}));  // no half file
    EXPECT_EQ(QFileInfo(out() + QStringLiteral("kaputt.txt.zip")).size(),
              QFileInfo(backup() + QStringLiteral("kaputt.txt.zip")).size());

    // The password given on standard input opens it.
    options.passwords.add(QStringLiteral("richtig"));
    problems.lines.clear();
    r = restore(backup(), options);
    EXPECT_EQ(r.files, 1);
    EXPECT_EQ(ReadWholeFile(out() + QStringLiteral("geheim.txt")), text);
}

TEST_F(RestoreHostileTest, ArchivesMadeBy7ZipRestore)
{
    if (!QFileInfo::exists(QStringLiteral("/usr/bin/7z")))
        GTEST_SKIP() << "7z is installed by scripts/install-deps.sh";
    const QString work = home.file(QStringLiteral("7z/"));
    QDir().mkpath(work);
    QDir().mkpath(backup());
    const QByteArray text = QByteArray("Sieben Zip ").repeated(3000);
    const struct {
        const char* name;
        QStringList switches;
    } cases[] = {{"plain.txt", {}},
                 {"zipcrypto.txt", {QStringLiteral("-pGeheim"), QStringLiteral("-mem=ZipCrypto")}},
                 {"aes.txt", {QStringLiteral("-pGeheim"), QStringLiteral("-mem=AES256")}}};
    for (const auto& c : cases) {
        const QString name = QString::fromLatin1(c.name);
        WriteWholeFile(work + name, text + c.name);
        QProcess sevenZip;
        sevenZip.setWorkingDirectory(work);
        sevenZip.start(QStringLiteral("/usr/bin/7z"), QStringList{QStringLiteral("a"), QStringLiteral("-tzip")}
                                                          + c.switches + QStringList{backup() + name + ".zip", name});
        ASSERT_TRUE(sevenZip.waitForFinished(60000));
        ASSERT_EQ(sevenZip.exitCode(), 0) << sevenZip.readAllStandardOutput().toStdString();
        // Packed copies without the run's mark are known by their time, the
        // source's, as the run gives it to the archive.
        setTime(backup() + name + ".zip", QFileInfo(work + name).lastModified().toSecsSinceEpoch());
    }
    RestoreOptions options;
    options.passwords = PasswordCandidates(QStringList{QString(), QStringLiteral("Geheim")});
    const RestoreResult r = restore(backup(), options);
    EXPECT_EQ(r.exitCode(), 0) << problems.lines.join('\n').toStdString();
    for (const auto& c : cases)
        EXPECT_EQ(ReadWholeFile(out() + QString::fromLatin1(c.name)), text + c.name) << c.name;
}

TEST_F(RestoreHostileTest, AKilledRestoreLeavesNoHalfFile)
{
    // Large enough that the unpacking is still running when the process dies.
    packedCopy(QStringLiteral("gross.bin.zip"), QStringLiteral("gross.bin"), QByteArray(200 << 20, 'g'));
    QDir().mkpath(out());
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        RestoreOptions options;
        options.source = backup();
        options.target = out();
        RunControl control;
        RunRestore(options, control);
        ::_exit(0);
    }
    // Killed while the copy is being written.
    ::usleep(150000);
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    const QStringList left = QDir(out()).entryList(QDir::Files | QDir::Hidden);
    if (left.contains(QStringLiteral("gross.bin"))) {
        EXPECT_EQ(QFileInfo(out() + QStringLiteral("gross.bin")).size(), 200 << 20);  // it had finished
    }
    for (const QString& name : left)
        EXPECT_TRUE(name == QStringLiteral("gross.bin")) << name.toStdString();
}

TEST_F(RestoreHostileTest, OnlyRestoresThePathsItNames)
{
    WriteWholeFile(backup() + QStringLiteral("Dokumente/brief.txt"), "letter");
    WriteWholeFile(backup() + QStringLiteral("Dokumente/alt/notiz.txt"), "note");
    WriteWholeFile(backup() + QStringLiteral("Bilder/foto.jpg"), "photo");
    packedCopy(QStringLiteral("Bilder/liste.txt.zip"), QStringLiteral("liste.txt"), "list");
    QDir().mkpath(backup() + QStringLiteral("leer"));

    RestoreOptions options;
    options.only = QStringList{QStringLiteral("dokumente/*"), QStringLiteral("*/liste.txt")};
    const RestoreResult r = restore(backup(), options);
    EXPECT_EQ(r.exitCode(), 0) << problems.lines.join('\n').toStdString();
    EXPECT_EQ(filesBelow(out()), (QStringList{"Bilder", "Bilder/liste.txt", "Dokumente", "Dokumente/alt",
                                              "Dokumente/alt/notiz.txt", "Dokumente/brief.txt"}));
}

TEST_F(RestoreHostileTest, RemoteNamesWithFolderSeparatorsNeverReachAFileOutsideTheBackup)
{
    FtpAccountScope ftp;
    ASSERT_TRUE(ftp.started()) << ftp.server().error().toStdString();
    // On the server "\" is part of a name; a remote path reads it as a
    // separator, so such a name would reach a file outside the backup.
    const QString folder = ftp.base() + QStringLiteral("Sicherung/");
    QDir().mkpath(folder);
    WriteWholeFile(folder + QStringLiteral("gut.txt"), "good");
    WriteWholeFile(folder + QStringLiteral("..\\fremd.txt"), "planted");
    WriteWholeFile(ftp.base() + QStringLiteral("fremd.txt"), "outside the backup");

    // The account's listing never hands such a name on; the restore says
    // that it was left.
    const RestoreResult r = restore(QStringLiteral("[remote backup]/Sicherung"));
    EXPECT_EQ(r.files, 1) << problems.lines.join('\n').toStdString();
    EXPECT_EQ(r.failed, 1);
    EXPECT_EQ(r.exitCode(), 2);
    EXPECT_TRUE(problems.has(QStringLiteral("..\\fremd.txt"))) << problems.lines.join('\n').toStdString();
    EXPECT_EQ(filesBelow(out()), QStringList{"gut.txt"});
    EXPECT_EQ(ReadWholeFile(out() + QStringLiteral("gut.txt")), QByteArray("good"));
}

TEST_F(RestoreHostileTest, AsAJobItReportsOnTheOwnersThreadAndStopsWhenCancelled)
{
    for (int i = 0; i < 50; ++i)
        WriteWholeFile(backup() + QStringLiteral("f%1.txt").arg(i), QByteArray(1000, char('a' + i % 26)));
    ASSERT_EQ(::symlink("/etc/passwd", QFile::encodeName(backup() + QStringLiteral("raus")).constData()), 0);

    RestoreJob job;
    QStringList reported;
    QObject::connect(&job, &RestoreJob::problem, [&](const QString& text) {
        EXPECT_EQ(QThread::currentThread(), job.thread());
        reported << text;
    });
    RestoreOptions options;
    options.source = backup();
    options.target = out();
    ASSERT_TRUE(job.start(options));
    EXPECT_FALSE(job.start(options));
    ASSERT_TRUE(job.waitForFinished(60000));
    EXPECT_EQ(job.result().files, 50);
    EXPECT_EQ(job.result().exitCode(), 2);
    EXPECT_EQ(reported.size(), 1);
    EXPECT_TRUE(reported.value(0).contains(QStringLiteral("raus")));

    // Cancelled before it starts writing: it stops with nothing restored.
    RestoreJob cancelled;
    options.target = home.file(QStringLiteral("nichts/"));
    cancelled.cancel();
    ASSERT_TRUE(cancelled.start(options));
    ASSERT_TRUE(cancelled.waitForFinished(60000));
    EXPECT_TRUE(cancelled.result().stopped);
    EXPECT_EQ(cancelled.result().exitCode(), 1);
    EXPECT_EQ(cancelled.result().files, 0);
}

TEST_F(RestoreHostileTest, AFolderOfManyFilesIsRestoredWholeAndCountedOnce)
{
    // Enough files in one folder that two threads share them; some stand in
    // the target already and are kept.
    for (int i = 0; i < 300; ++i)
        WriteWholeFile(backup() + QStringLiteral("viele/f%1.txt").arg(i), QByteArray::number(i).repeated(i + 1));
    QDir().mkpath(out() + QStringLiteral("viele"));
    for (int i = 0; i < 300; i += 15)
        WriteWholeFile(out() + QStringLiteral("viele/f%1.txt").arg(i), "mine");

    const RestoreResult r = restore(backup());
    EXPECT_EQ(r.files, 280);
    EXPECT_EQ(r.kept, 20);
    EXPECT_EQ(r.failed, 0);
    EXPECT_EQ(problems.lines.size(), 20);
    for (int i = 0; i < 300; ++i)
        EXPECT_EQ(ReadWholeFile(out() + QStringLiteral("viele/f%1.txt").arg(i)),
                  i % 15 == 0 ? QByteArray("mine") : QByteArray::number(i).repeated(i + 1))
            << i;
    EXPECT_EQ(QDir(out() + QStringLiteral("viele")).entryList(QDir::Files | QDir::Hidden).size(), 300);
}

TEST_F(RestoreHostileTest, ACancelDuringTheCopiesLeavesOnlyWholeFiles)
{
    for (int i = 0; i < 400; ++i)
        WriteWholeFile(backup() + QStringLiteral("f%1.bin").arg(i), QByteArray(64 << 10, char('a' + i % 26)));
    // Cancels once a few dozen files are in, while both threads copy.
    struct CancelAfter : RestoreObserver {
        RunControl* control = nullptr;
        std::atomic<qint64> seen{0};
        void progress(qint64 files, qint64, const QByteArray&) override
        {
            seen = files;
            if (files == 40)
                control->cancelRequested = true;
        }
    } observer;
    RestoreOptions options;
    options.source = backup();
    options.target = out();
    RunControl control;
    observer.control = &control;
    const RestoreResult r = RunRestore(options, control, &observer);

    EXPECT_TRUE(r.stopped);
    EXPECT_EQ(r.exitCode(), 1);
    EXPECT_GE(r.files, 40);
    EXPECT_LT(r.files, 400);
    const QStringList left = QDir(out()).entryList(QDir::Files | QDir::Hidden);
    EXPECT_EQ(left.size(), r.files);
    for (const QString& name : left) {
        const int i = name.mid(1, name.indexOf(QLatin1Char('.')) - 1).toInt();
        EXPECT_EQ(ReadWholeFile(out() + name), QByteArray(64 << 10, char('a' + i % 26))) << name.toStdString();
    }
}

TEST_F(RestoreHostileTest, TheTaskFormFindsCopiesUnderTheFoldersOfItsVariables)
{
    // An element whose copies go to a folder named by the year, and one that
    // needs an input value nobody gave.
    file(QStringLiteral("brief.txt"), "Lieber Hans", 1700000000);
    element(src, dst + QStringLiteral("Jahre/[yyyy]/"));
    ASSERT_EQ(run().UnattendedExitCode(), 0) << recorder.said();
    const QString year = QString::number(QDate::currentDate().year());
    ASSERT_TRUE(QFileInfo::exists(dst + QStringLiteral("Jahre/") + year + QStringLiteral("/brief.txt")));
    const QString taskFile = home.file(QStringLiteral("jahre.qvb"));
    ASSERT_TRUE(fctSaveTask(taskFile));

    QString o, e;
    QTextStream outStream(&o), errStream(&e);
    EXPECT_EQ(RunTaskRestoreCommand(taskFile, {out()}, nullptr, outStream, errStream), 0) << e.toStdString();
    EXPECT_EQ(ReadWholeFile(out() + QStringLiteral("1/brief.txt")), QByteArray("Lieber Hans"));

    // As of a year without a backup: that year's folder is not there.
    e.clear();
    QDir(out()).removeRecursively();
    EXPECT_EQ(RunTaskRestoreCommand(taskFile, {out(), QStringLiteral("--as-of"), QStringLiteral("2001-06-01")}, nullptr,
                                    outStream, errStream),
              1);
    EXPECT_TRUE(e.contains(QStringLiteral("/Jahre/2001"))) << e.toStdString();

    element(src, dst + QStringLiteral("[input:TESSARYN_TEST_KUNDE]/"));
    ASSERT_TRUE(fctSaveTask(taskFile));
    qunsetenv("TESSARYN_TEST_KUNDE");
    e.clear();
    QDir(out()).removeRecursively();
    setUnattended(true);  // as from a shell: nobody to ask for the value
    EXPECT_EQ(RunTaskRestoreCommand(taskFile, {out()}, nullptr, outStream, errStream), 2) << e.toStdString();
    setUnattended(false);
    EXPECT_TRUE(e.contains(QStringLiteral("TESSARYN_TEST_KUNDE"))) << e.toStdString();
    EXPECT_EQ(ReadWholeFile(out() + QStringLiteral("1/brief.txt")), QByteArray("Lieber Hans"));
}

TEST_F(RestoreHostileTest, SparseFilesKeepTheirHolesInTheBackupAndAfterTheRestore)
{
    // A disk image mostly made of holes takes little room in the backup and
    // again where it is restored, with every byte and its full size.
    struct Shape {
        const char* name;
        off_t size;
        std::vector<off_t> data;  // 4 KB of data at each offset
    };
    constexpr off_t kMB = off_t(1) << 20;
    const Shape shapes[] = {
        {"512 MB with 8 KB of data, a hole at the end", 512 * kMB, {100 * kMB, 300 * kMB + 4096}},
        {"data at both ends", 64 * kMB, {0, 64 * kMB - 4096}},
        {"nothing but a hole", 32 * kMB, {}},
    };
    auto blocksOf = [](const QString& path) -> qint64 {
        struct stat st {};
        return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? qint64(st.st_blocks) * 512 : -1;
    };
    auto sizeOf = [](const QString& path) { return QFileInfo(path).size(); };
    // Compared chunk by chunk: the images are too large to hold.
    auto sameContent = [](const QString& a, const QString& b) {
        QFile fa(a), fb(b);
        if (!fa.open(QIODevice::ReadOnly) || !fb.open(QIODevice::ReadOnly) || fa.size() != fb.size())
            return false;
        while (!fa.atEnd())
            if (fa.read(1 << 20) != fb.read(1 << 20))
                return false;
        return true;
    };
    int n = 0;
    for (const Shape& shape : shapes) {
        const QString name = QStringLiteral("image%1.img").arg(++n);
        const QByteArray path = QFile::encodeName(src + name);
        QDir().mkpath(src);
        const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0);
        QByteArray block(4096, '\0');
        for (size_t i = 0; i < shape.data.size(); ++i) {
            block.fill(char('A' + i));
            ASSERT_EQ(::pwrite(fd, block.constData(), size_t(block.size()), shape.data[i]), block.size());
        }
        ASSERT_EQ(::ftruncate(fd, shape.size), 0);
        ::close(fd);
    }
    element(src, backup());
    property(QStringLiteral("IKR"), QStringLiteral("1"));  // later runs copy changed files only
    BackupRun& r = run();
    ASSERT_EQ(r.UnattendedExitCode(), 0) << recorder.said();
    RestoreOptions options;
    const RestoreResult restored = restore(backup(), options);
    EXPECT_EQ(restored.exitCode(), 0) << problems.lines.join('\n').toStdString();
    n = 0;
    for (const Shape& shape : shapes) {
        SCOPED_TRACE(shape.name);
        const QString name = QStringLiteral("image%1.img").arg(++n);
        const qint64 room = qint64(shape.data.size()) * 4096 + 64 * 1024;  // the data and a little more
        for (const QString& copy : {backup() + name, out() + name}) {
            SCOPED_TRACE(copy.toStdString());
            EXPECT_EQ(sizeOf(copy), qint64(shape.size));
            EXPECT_LE(blocksOf(copy), room);
            EXPECT_TRUE(sameContent(src + name, copy));
        }
    }
    // Unchanged, it is not copied again.
    EXPECT_EQ(run().state().miAnzBackupedFiles, 0) << recorder.said();
}

TEST_F(RestoreHostileTest, AFailedFlushOfTheRestoredDataFailsTheRestore)
{
    WriteWholeFile(backup() + QStringLiteral("a.txt"), "a");
    WriteWholeFile(backup() + QStringLiteral("sub/b.txt"), "b");
    int flushes = 0;
    BackgroundFlush::SetSyncForTests([&flushes](int) {
        ++flushes;
        errno = EIO;
        return -1;
    });
    const RestoreResult r = restore(backup());
    BackgroundFlush::SetSyncForTests(nullptr);
    EXPECT_GE(flushes, 1);
    EXPECT_EQ(r.exitCode(), 1);
    EXPECT_TRUE(r.stopped);
    EXPECT_TRUE(r.stopReason.contains(QString::fromLocal8Bit(std::strerror(EIO)))) << r.stopReason.toStdString();
}

namespace {

// A zip archive of the user's own, as another program writes it: one entry
// dated 6 May 2010 and the file's time set to seconds.
void UsersArchive(const QString& path, const QString& entry, const QByteArray& content, qint64 seconds)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QProcess python;
    python.start(QStringLiteral("/usr/bin/python3"),
                 {QStringLiteral("-c"),
                  QStringLiteral("import sys, zipfile\n"
                                 "with zipfile.ZipFile(sys.argv[1], 'w') as z:\n"
                                 "    z.writestr(zipfile.ZipInfo(sys.argv[2], (2010, 5, 6, 7, 8, 10)), sys.argv[3])\n"),
                  path, entry, QString::fromUtf8(content)});
    ASSERT_TRUE(python.waitForFinished(30000));
    ASSERT_EQ(python.exitCode(), 0) << python.readAllStandardError().toStdString();
    const struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0), 0);
}

class RestoreNamesTest : public RestoreFixture {
protected:
    // Names a restore must give back as they are: ones that differ only in
    // case or by ".zip", archives holding a file of the archive's name
    // without ".zip", and names that carry a date.
    void writeNames(const QString& folder, const QByteArray& run, qint64 seconds)
    {
        const auto put = [&](const char* name, const char* content) {
            WriteWholeFile(folder + QString::fromUtf8(name), content + run);
            setTime(folder + QString::fromUtf8(name), seconds);
        };
        put("README", "upper ");
        put("readme", "lower ");
        put("Photo.jpg", "Photo ");
        put("photo.jpg", "photo ");
        put("notes.txt", "notes ");
        put("X", "x ");
        put("invoice_2024-03-01.pdf", "invoice ");
        put("scan_12.01.2024.jpg", "scan 12 ");
        put("scan_13.01.2024.jpg", "scan 13 ");
        put("dump_2024-1-5.sql", "dump ");
        UsersArchive(folder + QStringLiteral("notes.txt.zip"), QStringLiteral("notes.txt"), "archived notes " + run,
                     seconds);
        UsersArchive(folder + QStringLiteral("X.zip"), QStringLiteral("X"), "archived x " + run, seconds);
    }
};

}  // namespace

TEST_F(RestoreNamesTest, EveryFileComesBackUnderItsOwnNameAlsoAsOfADate)
{
    const qint64 first = 1500000000;   // 2017
    const qint64 second = 1600000000;  // 2020
    const struct {
        const char* name;
        bool versioned;
        bool zip;
    } kinds[] = {{"plain", false, false}, {"versions", true, false}, {"zip", false, true}, {"zipversions", true, true}};
    for (const auto& kind : kinds) {
        SCOPED_TRACE(kind.name);
        newTask();
        const QString from = src + QString::fromLatin1(kind.name) + QLatin1Char('/');
        const QString backup = dst + QString::fromLatin1(kind.name) + QLatin1Char('/');
        ElementOptions options;
        options.versioned = kind.versioned;
        options.zip = kind.zip;
        element(from, backup, options);
        writeNames(from, "1", first);
        ASSERT_EQ(run().UnattendedExitCode(), 0) << recorder.said();
        const Tree firstTree = TreeOf(from);
        writeNames(from, "2", second);
        ASSERT_EQ(run().UnattendedExitCode(), 0) << recorder.said();
        const Tree lastTree = TreeOf(from);
        ASSERT_EQ(lastTree.size(), 12u);

        const struct {
            const char* asOf;  // "" for the newest copies
            const Tree& expected;
        } restores[] = {{"", lastTree}, {"2021-06-01", lastTree}, {"2019-01-01", kind.versioned ? firstTree : Tree()}};
        for (const auto& r : restores) {
            SCOPED_TRACE(r.asOf);
            const QString target = home.file(QStringLiteral("out-%1-%2/").arg(QString::fromLatin1(kind.name),
                                                                                QString::fromLatin1(r.asOf)));
            QStringList args{backup, target};
            if (*r.asOf)
                args << QStringLiteral("--as-of") << QString::fromLatin1(r.asOf);
            QString o, e;
            QTextStream outStream(&o), errStream(&e);
            EXPECT_EQ(RunRestoreCommand(args, nullptr, outStream, errStream), 0) << e.toStdString();
            EXPECT_EQ(Lines(TreeOf(target)), Lines(r.expected)) << e.toStdString();
        }
    }
}

TEST_F(RestoreNamesTest, AZipElementGivesEveryFileItsOwnCopy)
{
    // x packs into x.zip, the name of the user's own x.zip beside it; that
    // one is packed too, and so on along the names. A ".ZIP" of another case
    // and a ".zip" without its twin keep their names, as before.
    const qint64 when = 1500000000;
    file(QStringLiteral("a"), "plain a", when);
    UsersArchive(src + QStringLiteral("a.zip"), QStringLiteral("a"), "the archive's a", when);
    file(QStringLiteral("a.zip.zip"), "not an archive at all", when);
    file(QStringLiteral("b"), "plain b", when);
    UsersArchive(src + QStringLiteral("b.ZIP"), QStringLiteral("b"), "the archive's b", when);
    UsersArchive(src + QStringLiteral("c.zip"), QStringLiteral("c"), "the archive's c", when);
    const QString backup = dst + QStringLiteral("Sicherung/");
    ElementOptions options;
    options.zip = true;
    element(src, backup, options);
    property(QStringLiteral("IKR"), QStringLiteral("1"));  // only changed files
    BackupRun& first = run();
    ASSERT_EQ(first.UnattendedExitCode(), 0) << recorder.said();
    EXPECT_EQ(first.state().miAnzBackupedFiles, 6);
    EXPECT_EQ(filesBelow(backup),
              (QStringList{"a.zip", "a.zip.zip", "a.zip.zip.zip", "b.ZIP", "b.zip", "c.zip"}));
    EXPECT_EQ(ReadWholeFile(backup + QStringLiteral("c.zip")), ReadWholeFile(src + QStringLiteral("c.zip")));

    // The next run finds every copy up to date, and a check finds them sound.
    BackupRun& again = run();
    EXPECT_EQ(again.UnattendedExitCode(), 0) << recorder.said();
    EXPECT_EQ(again.state().miAnzBackupedFiles, 0) << recorder.said();
    EXPECT_EQ(run(RunKind::FullCheck).UnattendedExitCode(), 0) << recorder.said();

    const Tree sources = TreeOf(src);
    const RestoreResult r = restore(backup);
    EXPECT_EQ(r.exitCode(), 0) << problems.lines.join('\n').toStdString();
    EXPECT_EQ(Lines(TreeOf(out())), Lines(sources));

    // A backup written before: a packed p.zip without the mark (its time is
    // its entry's) comes back as p; a user's own q.zip holding q stays q.zip.
    const QString old = dst + QStringLiteral("alt/");
    const QString plain = home.file(QStringLiteral("p"));
    WriteWholeFile(plain, "packed p");
    setTime(plain, when);
    QDir().mkpath(old);
    ZipComponent zip;
    zip.addFile(plain);
    zip.writeArchive(old + QStringLiteral("p.zip"));
    setTime(old + QStringLiteral("p.zip"), when);
    UsersArchive(old + QStringLiteral("q.zip"), QStringLiteral("q"), "the archive's q", when);
    const QString target = home.file(QStringLiteral("aus-alt/"));
    RestoreOptions fromOld;
    fromOld.target = target;
    EXPECT_EQ(restore(old, fromOld).exitCode(), 0) << problems.lines.join('\n').toStdString();
    EXPECT_EQ(filesBelow(target), (QStringList{"p", "q.zip"}));
    EXPECT_EQ(ReadWholeFile(target + QStringLiteral("p")), QByteArray("packed p"));
    EXPECT_EQ(ReadWholeFile(target + QStringLiteral("q.zip")), ReadWholeFile(old + QStringLiteral("q.zip")));
}

TEST_F(RestoreNamesTest, APlainAndAPackedCopyOfOneFileComeBackOnceTheNewer)
{
    // The element packs since its second run: the first run's plain copies
    // stay beside the packed ones. Enough files that two threads share them.
    const QString backup = dst + QStringLiteral("Sicherung/");
    for (int i = 0; i < 12; ++i)
        file(QStringLiteral("f%1").arg(i), "first " + QByteArray::number(i), 1500000000);
    element(src, backup);
    ASSERT_EQ(run().UnattendedExitCode(), 0) << recorder.said();
    for (int i = 0; i < 12; ++i)
        file(QStringLiteral("f%1").arg(i), "second " + QByteArray::number(i), 1600000000);
    newTask();
    ElementOptions zip;
    zip.zip = true;
    element(src, backup, zip);
    ASSERT_EQ(run().UnattendedExitCode(), 0) << recorder.said();
    ASSERT_EQ(filesBelow(backup).size(), 24);

    const struct {
        const char* target;
        bool overwrite;
        const char* asOf;
        const char* content;
    } cases[] = {{"ohne/", false, "", "second "},
                 {"mit/", true, "", "second "},
                 {"damals/", false, "2019-01-01", "first "}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target);
        RestoreOptions options;
        options.target = home.file(QString::fromLatin1(c.target));
        options.overwrite = c.overwrite;
        if (*c.asOf)
            options.asOf = QDateTime(QDate::fromString(QString::fromLatin1(c.asOf), Qt::ISODate), QTime(23, 59, 59));
        problems.lines.clear();
        const RestoreResult r = restore(backup, options);
        EXPECT_EQ(r.exitCode(), 0) << problems.lines.join('\n').toStdString();
        EXPECT_EQ(r.files, 12);
        EXPECT_EQ(filesBelow(options.target).size(), 12);
        for (int i = 0; i < 12; ++i)
            EXPECT_EQ(ReadWholeFile(options.target + QStringLiteral("f%1").arg(i)), c.content + QByteArray::number(i))
                << i;
    }
}

// Names that are not valid UTF-8, as disks written by older systems hold
// them ("M\xfcnchen", "caf\xe9.txt" and "caf\xe8.txt" in Latin-1), beside
// normal ones. A local backup keeps every name byte for byte, a packed copy
// in its file name and in its entry; the removal of deleted files leaves
// them; the next run finds them unchanged; the restore brings them back.
// The FTP account holds names as text: there they are left out, said and
// counted (exit 2), never stored under a changed name that two share.
namespace {

struct ByteNames {
    const char* name;
    bool preservePath = false;
    bool zip = false;
    bool remote = false;
};

// The files below dir by their bytes (QDir would change such names).
void ScanBytes(const QByteArray& dir, const QByteArray& rel, std::map<QByteArray, QByteArray>& files)
{
    DIR* d = ::opendir(dir.constData());
    ASSERT_NE(d, nullptr) << dir.toStdString();
    std::vector<QByteArray> names;
    while (const dirent* e = ::readdir(d))
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
            names.emplace_back(e->d_name);
    ::closedir(d);
    for (const QByteArray& name : names) {
        struct stat st {};
        ASSERT_EQ(::lstat((dir + '/' + name).constData(), &st), 0);
        if (S_ISDIR(st.st_mode)) {
            ScanBytes(dir + '/' + name, rel + name + '/', files);
        } else {
            QFile f;
            const int fd = ::open((dir + '/' + name).constData(), O_RDONLY | O_CLOEXEC);
            ASSERT_GE(fd, 0);
            ASSERT_TRUE(f.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle));
            files[rel + name] = f.readAll();
        }
    }
}

std::map<QByteArray, QByteArray> FilesBelow(const QString& dir)
{
    std::map<QByteArray, QByteArray> files;
    QByteArray d = QFile::encodeName(dir);
    while (d.endsWith('/'))
        d.chop(1);
    ScanBytes(d, {}, files);
    return files;
}

std::string Shown(const std::map<QByteArray, QByteArray>& files)
{
    std::string out;
    for (const auto& [name, data] : files)
        out += name.toPercentEncoding("/.").toStdString() + "=" + data.toStdString() + " ";
    return out;
}

}  // namespace

class ByteNamesTest : public RestoreFixture, public ::testing::WithParamInterface<ByteNames> {
protected:
    void write(const QByteArray& rel, const QByteArray& data)
    {
        const QByteArray path = QFile::encodeName(src) + rel;
        const QByteArray folder = path.left(path.lastIndexOf('/'));
        ::mkdir(folder.constData(), 0755);
        const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0) << rel.toStdString();
        ASSERT_EQ(::write(fd, data.constData(), size_t(data.size())), data.size());
        ::close(fd);
        const struct timespec times[2] = {{1600000000, 0}, {1600000000, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, path.constData(), times, 0), 0);
        source[rel] = data;
    }
    // The temporary home's own clean-up goes through text and would leave
    // such names behind.
    void TearDown() override
    {
        QStringList trees{src, dst, out()};
        if (ftp)
            trees << ftp->base();
        for (const QString& tree : trees) {
            std::error_code ignored;
            std::filesystem::remove_all(QFile::encodeName(tree).toStdString(), ignored);
        }
    }
    std::map<QByteArray, QByteArray> source;
    std::unique_ptr<FtpAccountScope> ftp;
};

TEST_P(ByteNamesTest, EveryNameIsKeptByteForByteOrLeftOutAndSaid)
{
    const ByteNames& mode = GetParam();
    if (mode.remote) {
        ftp = std::make_unique<FtpAccountScope>();
        ASSERT_TRUE(ftp->started()) << ftp->server().error().toStdString();
    }
    write("M\xfc" "nchen/caf\xe9.txt", "muenchen cafe e9");
    write("M\xfc" "nchen/normal.txt", "muenchen normal");
    write("caf\xe9.txt", "cafe e9");
    write("caf\xe8.txt", "cafe e8");
    write("Ordner/ok.txt", "ok");
    write("zuletzt.txt", "last");
    const QString backup = mode.remote ? QStringLiteral("[remote backup]/S") : dst + QStringLiteral("S");
    element(src, backup, {.preservePath = mode.preservePath, .zip = mode.zip});
    property(QStringLiteral("SYNC"), QStringLiteral("1"));
    property(QStringLiteral("IKR"), QStringLiteral("1"));  // copies only what changed
    // Where the copies of src lie.
    const QString base = (mode.remote ? ftp->base() + QStringLiteral("S/") : dst + QStringLiteral("S/"))
                         + (mode.preservePath ? src.mid(1) : QString());

    // What the backup must hold: every file (packed: as name.zip), or on the
    // account only the names it can hold.
    std::map<QByteArray, QByteArray> expected;
    for (const auto& [rel, data] : source)
        if (!mode.remote || rel.isValidUtf8())
            expected[mode.zip ? rel + ".zip" : rel] = data;
    const int leftOut = int(source.size() - expected.size());

    for (int pass = 1; pass <= 2; ++pass) {
        BackupRun& r = run();
        EXPECT_EQ(r.UnattendedExitCode(), leftOut > 0 ? 2 : 0) << "run " << pass << ": " << recorder.said();
        EXPECT_EQ(r.state().glngBackupErrors, 0) << recorder.said();
        EXPECT_EQ(r.state().giAnzFailureFiles, leftOut) << recorder.said();
        EXPECT_EQ(recorder.filter(QStringLiteral("UTF-8")).size(), leftOut) << recorder.said();
        // Nothing changed: the second run copies nothing again.
        EXPECT_EQ(r.state().miAnzBackupedFiles, pass == 1 ? qint64(expected.size()) : 0) << recorder.said();

        std::map<QByteArray, QByteArray> held = FilesBelow(base);
        std::erase_if(held, [](const auto& f) { return f.first.endsWith("dirinfo~.txt"); });
        if (mode.zip) {
            // A packed copy names its entry with the source's bytes.
            for (auto& [name, data] : held) {
                ZipComponent zip;
                zip.openArchive(QFile::encodeName(base) + name);
                ASSERT_EQ(zip.entryCount(), 1);
                const QByteArray fileName = name.mid(name.lastIndexOf('/') + 1);
                EXPECT_EQ(zip.entryNameNative(0), fileName.left(fileName.size() - 4));
                QByteArray content;
                zip.readEntry(0, {}, [&](const char* bytes, qint64 size) { content.append(bytes, size); });
                data = content;
            }
        }
        EXPECT_EQ(Shown(held), Shown(expected)) << "run " << pass;
    }

    // The checks find every copy by its bytes and as its source.
    for (const RunKind check : {RunKind::QuickCheck, RunKind::FullCheck}) {
        BackupRun& c = run(check);
        EXPECT_EQ(c.state().giAnzFailureFiles, leftOut) << recorder.said();
        EXPECT_EQ(c.state().glngBackupErrors, 0) << recorder.said();
    }

    if (!mode.remote) {
        const RestoreResult restored = restore(base);
        EXPECT_EQ(restored.exitCode(), 0) << problems.lines.join('\n').toStdString();
        EXPECT_EQ(Shown(FilesBelow(out())), Shown(source));
    }
}

INSTANTIATE_TEST_SUITE_P(Modes, ByteNamesTest,
                         ::testing::Values(ByteNames{"Direct"}, ByteNames{"WholePath", true},
                                           ByteNames{"ZipWithSync", false, true},
                                           ByteNames{"ZipWholePath", true, true},
                                           ByteNames{"FtpAccount", false, false, true}),
                         [](const auto& info) { return std::string(info.param.name); });
