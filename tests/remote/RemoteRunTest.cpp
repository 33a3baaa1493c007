// Whole runs into "[remote backup]" destinations on a real FTP server:
// uploads, the directory cache, versions on the server, encrypted copies,
// removal of deleted files, verification and restore.

#include "core/AppState.h"
#include "core/QvError.h"
#include "core/Registry.h"
#include "core/Scramble.h"
#include "engine/BackupFile.h"
#include "engine/BackupRun.h"
#include "remote/Ftp.h"
#include "remote/RemoteFiles.h"
#include "storage/TaskDocument.h"

#include "RunFixture.h"
#include "TestSupport.h"
#include "remote/FtpTestServer.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

namespace {

// Runs into "[remote backup]" on an FTP test server started for each test;
// the account's base directory is base on the local side.
class RemoteRunTest : public RunFixture {
protected:
    virtual FtpTestServer::Options serverOptions() const { return {}; }
    void SetUp() override
    {
        account = std::make_unique<FtpAccountScope>(serverOptions());
        ASSERT_TRUE(account->started()) << account->server().error().toStdString();
        ui.answer = Msg::No;
        property(QStringLiteral("IKR"), QStringLiteral("1"));  // only changed files
        base = account->base();
    }
    const FtpTestServer& server() const { return account->server(); }
    std::string said() const { return recorder.said(); }

    std::unique_ptr<FtpAccountScope> account;
    QString base;
};

}  // namespace

TEST_F(RemoteRunTest, UploadsChangedFilesOnlyAndMirrorsDeletions)
{
    file(QStringLiteral("a.txt"), "alpha", 1500000000);
    file(QStringLiteral("Ordner mit Blank/bä ö.txt"), QByteArray("umlaut ").repeated(2000), 1500000100);
    file(QStringLiteral("sub/deep/c.bin"), QByteArray(300000, '\x7f'), 1500000200);
    file(QStringLiteral("gone.txt"), "soon deleted", 1500000300);
    element(src, QStringLiteral("[remote backup]\\Sicherung"));
    subSetTaskProperty(QStringLiteral("SYNC"), QStringLiteral("1"));

    BackupRun& first = run();
    EXPECT_EQ(first.state().glngBackupErrors, 0) << said();
    EXPECT_EQ(first.state().miAnzBackupedFiles, 4) << said();
    const QString dest = base + QStringLiteral("Sicherung/");
    for (const QString& rel : {QStringLiteral("a.txt"), QStringLiteral("Ordner mit Blank/bä ö.txt"),
                               QStringLiteral("sub/deep/c.bin"), QStringLiteral("gone.txt")})
        EXPECT_EQ(ReadWholeFile(dest + rel), ReadWholeFile(src + rel)) << rel.toStdString();
    // Each folder that received files knows their times.
    EXPECT_TRUE(QFile::exists(dest + QStringLiteral("dirinfo~.txt")));
    EXPECT_TRUE(QFile::exists(dest + QStringLiteral("sub/deep/dirinfo~.txt")));

    // Nothing changed: nothing goes up.
    BackupRun& second = run();
    EXPECT_EQ(second.state().miAnzBackupedFiles, 0) << said();
    EXPECT_EQ(second.state().glngBackupErrors, 0) << said();

    // One file changed, one deleted at the source.
    file(QStringLiteral("a.txt"), "alpha, second edition", 1600000000);
    QFile::remove(src + QStringLiteral("gone.txt"));
    BackupRun& third = run();
    EXPECT_EQ(third.state().miAnzBackupedFiles, 1) << said();
    EXPECT_EQ(ReadWholeFile(dest + QStringLiteral("a.txt")), QByteArray("alpha, second edition"));
    EXPECT_FALSE(QFile::exists(dest + QStringLiteral("gone.txt")));
    EXPECT_TRUE(QFile::exists(dest + QStringLiteral("dirinfo~.txt")));

    // A directory cache that cannot be read makes the folder unknown: its
    // files go up again, and a sound cache replaces the garbage.
    WriteWholeFile(dest + QStringLiteral("sub/deep/dirinfo~.txt"), "\"c.bin\",12\r\n\"../../x\",\"\r\n\x01\x02garbage");
    BackupRun& again = run();
    EXPECT_EQ(again.state().miAnzBackupedFiles, 1) << said();
    EXPECT_EQ(again.state().glngBackupErrors, 0) << said();
    EXPECT_TRUE(ReadWholeFile(dest + QStringLiteral("sub/deep/dirinfo~.txt")).startsWith("\"c.bin\","));
    EXPECT_FALSE(QFile::exists(server().root() + QStringLiteral("/x")));

    // A deleted file that comes back with its old time is uploaded again.
    file(QStringLiteral("gone.txt"), "soon deleted", 1500000300);
    BackupRun& fourth = run();
    EXPECT_EQ(fourth.state().miAnzBackupedFiles, 1) << said();
    EXPECT_TRUE(QFile::exists(dest + QStringLiteral("gone.txt")));
}

// Local names the account cannot hold are refused as errors: names made of
// "..\" ("\" separates remote folders) must not lead out of the account's
// base directory, neither for uploads nor for the removal of deleted files;
// a file named like the directory cache would be overwritten by it.
TEST_F(RemoteRunTest, LocalNamesTheAccountCannotHoldAreRefused)
{
    const QString up = QStringLiteral("..\\").repeated(12);
    file(QStringLiteral("a.txt"), "alpha", 1500000000);
    file(QStringLiteral("dirinfo~.txt"), "meine Daten", 1500000000);
    file(up + QStringLiteral("raus.txt"), "draussen", 1500000000);
    file(up + QStringLiteral("fremd/drin.txt"), "drin", 1500000000);
    QDir().mkpath(server().root() + QStringLiteral("/fremd"));
    WriteWholeFile(server().root() + QStringLiteral("/fremd/andere.txt"), "gehoert nicht zur Sicherung");
    element(src, QStringLiteral("[remote backup]\\S"));
    subSetTaskProperty(QStringLiteral("SYNC"), QStringLiteral("1"));

    BackupRun& r = run();
    EXPECT_EQ(ReadWholeFile(base + QStringLiteral("S/a.txt")), QByteArray("alpha"));
    EXPECT_FALSE(QFile::exists(server().root() + QStringLiteral("/raus.txt")));
    EXPECT_FALSE(QFile::exists(server().root() + QStringLiteral("/fremd/drin.txt")));
    EXPECT_EQ(ReadWholeFile(server().root() + QStringLiteral("/fremd/andere.txt")),
              QByteArray("gehoert nicht zur Sicherung"));
    EXPECT_GE(r.state().glngBackupErrors, 3) << said();
    EXPECT_EQ(r.state().miAnzBackupedFiles, 1) << said();
    EXPECT_FALSE(recorder.filter(QStringLiteral("dirinfo~.txt")).isEmpty()) << said();
}

TEST_F(RemoteRunTest, VersionsStayOnTheServerAndRestoreAsOfADate)
{
    file(QStringLiteral("bericht.doc"), "first text", 1500000000);
    element(src, QStringLiteral("[remote backup]/V"), {.versioned = true});
    run();
    file(QStringLiteral("bericht.doc"), "second text", 1600000000);
    BackupRun& second = run();
    EXPECT_EQ(second.state().glngBackupErrors, 0) << said();

    const QString dest = base + QStringLiteral("V/");
    QStringList versions;
    for (const QString& name : QDir(dest).entryList(QDir::Files))
        if (fctIsHistorisizedItem_WithoutCheck(name))
            versions << name;
    ASSERT_EQ(versions.size(), 1) << QDir(dest).entryList(QDir::Files).join(QLatin1Char(',')).toStdString();
    EXPECT_EQ(ReadWholeFile(dest + versions.first()), QByteArray("first text"));
    EXPECT_EQ(ReadWholeFile(dest + QStringLiteral("bericht.doc")), QByteArray("second text"));
    // The version carries the time the first copy's source had.
    EXPECT_TRUE(versions.first().contains(fctVersionStamp(QDateTime::fromSecsSinceEpoch(1500000000))))
        << versions.first().toStdString();

    // Restore: the newest copy, and the copy as of a date between the two.
    const QString out = home.file(QStringLiteral("restored/"));
    const QString out2 = home.file(QStringLiteral("restored-old/"));
    QDir().mkpath(out);
    QDir().mkpath(out2);
    cBackupFile file;
    file.setDestPath(QStringLiteral("[remote backup]/V/bericht.doc"));
    file.RestoreTo(out, {}, false);
    EXPECT_EQ(ReadWholeFile(out + QStringLiteral("bericht.doc")), QByteArray("second text"));
    QFileInfo restored(out + QStringLiteral("bericht.doc"));
    EXPECT_EQ(restored.lastModified().toSecsSinceEpoch(), 1600000000);
    try {
        file.RestoreTo(out, {}, false);
        ADD_FAILURE() << "an existing file was overwritten";
    } catch (const QvError& e) {
        EXPECT_EQ(e.number(), 9816);
    }
    cBackupFile older;
    older.setDestPath(QStringLiteral("[remote backup]/V/bericht.doc"));
    older.RestoreTo(out2, {}, false, true, QDateTime::fromSecsSinceEpoch(1550000000));
    EXPECT_EQ(ReadWholeFile(out2 + QStringLiteral("bericht.doc")), QByteArray("first text"));
}

TEST_F(RemoteRunTest, EncryptedUploadsOpenIn7ZipVerifyAndRestore)
{
    WriteDword(glngSettingsRoot, SettingsKeyPath(QStringLiteral("Settings")), QStringLiteral("EncryptFilesToFTP"), -1);
    StoreScrambledPassword(QStringLiteral("FTPCRT"), QStringLiteral("Pa\"ss ä'1"));
    const QByteArray text = QByteArray("vertraulich ").repeated(5000);
    file(QStringLiteral("geheim.txt"), text, 1500000000);
    file(QStringLiteral("two.txt"), "second file", 1500000000);
    element(src, QStringLiteral("[remote backup]/E"));
    subSetTaskProperty(QStringLiteral("CHK"), QStringLiteral("1"));

    // Between upload and check, one copy on the server is damaged: it is
    // no archive any more.
    const QString dest = base + QStringLiteral("E/");
    recorder.onStatus = [&](const QString& status) {
        if (status == QStringLiteral("Überprüfen..."))
            WriteWholeFile(dest + QStringLiteral("two.txt.zip"), "not an archive any more");
    };
    BackupRun& first = run();
    EXPECT_EQ(first.state().miAnzBackupedFiles, 2) << said();
    EXPECT_EQ(first.state().glngBackupErrors, 1) << said();
    EXPECT_EQ(recorder.filter(QStringLiteral("Das Archiv ist beschädigt oder unvollständig")).size(), 1) << said();
    EXPECT_EQ(recorder.filter(QStringLiteral("two.txt")).size(), 1) << said();
    recorder.onStatus = nullptr;

    ASSERT_TRUE(QFile::exists(dest + QStringLiteral("geheim.txt.zip")))
        << filesBelow(dest, QDir::Files | QDir::Hidden).join(',').toStdString();
    EXPECT_FALSE(ReadWholeFile(dest + QStringLiteral("geheim.txt.zip")).contains("vertraulich"));
    if (QFile::exists(QStringLiteral("/usr/bin/7z"))) {
        QProcess sevenZip;
        sevenZip.start(QStringLiteral("/usr/bin/7z"),
                       {QStringLiteral("x"), QStringLiteral("-so"), QStringLiteral("-pPa\"ss ä'1"),
                        dest + QStringLiteral("geheim.txt.zip")});
        ASSERT_TRUE(sevenZip.waitForFinished(60000));
        EXPECT_EQ(sevenZip.exitCode(), 0) << sevenZip.readAllStandardError().toStdString();
        EXPECT_EQ(sevenZip.readAllStandardOutput(), text);
    }

    const QString out = home.file(QStringLiteral("out/"));
    QDir().mkpath(out);
    cBackupFile file;
    file.setDestPath(QStringLiteral("[remote backup]/E/geheim.txt.zip"));
    try {
        file.RestoreTo(out, QStringLiteral("falsch"), true);
        ADD_FAILURE() << "a wrong password restored the file";
    } catch (const QvError& e) {
        EXPECT_EQ(e.number(), 13009);
    }
    file.RestoreTo(out, QStringLiteral("Pa\"ss ä'1"), true);
    EXPECT_EQ(ReadWholeFile(out + QStringLiteral("geheim.txt")), text);
    // Nothing of the downloads stays behind.
    EXPECT_EQ(QDir(out).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("geheim.txt")});
}

TEST_F(RemoteRunTest, AWrongPasswordEndsTheElementWithTheMessage)
{
    StoreScrambledPassword(QStringLiteral("LOCAL"), QStringLiteral("not the password"));
    file(QStringLiteral("a.txt"), "alpha", 1500000000);
    element(src, QStringLiteral("[remote backup]/W"));
    BackupRun& r = run();
    EXPECT_EQ(r.state().miAnzBackupedFiles, 0);
    EXPECT_EQ(r.state().glngBackupErrors, 1) << "one failure, one error: " << said();
    EXPECT_EQ(recorder.filter(QStringLiteral("Login oder Passwort unkorrekt!")).size(), 1) << said();
    EXPECT_FALSE(QFile::exists(base + QStringLiteral("W/a.txt")));
}

// Encryption on (the default) and no password stored: without a screen
// nobody can give it, so the run stops, says how to store one, and does not
// call that a user's cancel.
TEST_F(RemoteRunTest, AnUnattendedRunWithoutTheEncryptionPasswordSaysWhatIsMissing)
{
    WriteDword(glngSettingsRoot, SettingsKeyPath(QStringLiteral("Settings")), QStringLiteral("EncryptFilesToFTP"), -1);
    file(QStringLiteral("a.txt"), "alpha", 1500000000);
    element(src, QStringLiteral("[remote backup]/E"));
    setUnattended(true);
    BackupRun& r = run();
    setUnattended(false);
    EXPECT_EQ(r.UnattendedExitCode(), 1);
    EXPECT_EQ(r.state().glngBackupErrors, 1) << said();
    EXPECT_EQ(recorder.filter(QStringLiteral("--config set-password FTPCRT")).size(), 1) << said();
    EXPECT_TRUE(recorder.filter(QStringLiteral("Abbruch durch Benutzer")).isEmpty()) << said();
    EXPECT_FALSE(QFile::exists(base + QStringLiteral("E/a.txt.zip")));
}

TEST_F(RemoteRunTest, AFolderTheServerCannotMakeIsOneError)
{
    file(QStringLiteral("a.txt"), "alpha", 1500000000);
    file(QStringLiteral("sub/b.txt"), "beta", 1500000000);
    QDir().mkpath(base);
    WriteWholeFile(base + QStringLiteral("Datei"), "a file where a folder is wanted");
    for (const QString& dest : {QStringLiteral("[remote backup]/Datei/Ziel"), QStringLiteral("[remote backup]/Z")}) {
        SCOPED_TRACE(dest.toStdString());
        newTask();
        element(src, dest);
        if (dest.endsWith(QLatin1Char('Z'))) {  // the root can be made, a folder below it cannot
            QDir().mkpath(base + QStringLiteral("Z"));
            WriteWholeFile(base + QStringLiteral("Z/sub"), "a file where a folder is wanted");
        }
        BackupRun& r = run();
        EXPECT_EQ(r.state().glngBackupErrors, 1) << said();
    }
}

namespace {
class RemoteRunOverTlsTest : public RemoteRunTest {
protected:
    FtpTestServer::Options serverOptions() const override
    {
        FtpTestServer::Options o;
        o.tls = true;
        return o;
    }
};
class RemoteRunCutTest : public RemoteRunTest {
protected:
    FtpTestServer::Options serverOptions() const override
    {
        FtpTestServer::Options o;
        o.cutAfterBytes = 3 * 1024 * 1024;
        return o;
    }
};
}  // namespace

TEST_F(RemoteRunOverTlsTest, ATrustedCertificateCarriesTheWholeRun)
{
    // storeAccount trusts the server's own certificate by its fingerprint.
    file(QStringLiteral("a.txt"), "over TLS", 1500000000);
    file(QStringLiteral("sub/b.bin"), QByteArray(200000, 'b'), 1500000000);
    element(src, QStringLiteral("[remote backup]/T"));
    BackupRun& first = run();
    EXPECT_EQ(first.state().glngBackupErrors, 0) << said();
    EXPECT_EQ(first.state().miAnzBackupedFiles, 2) << said();
    // Whole, also when the TLS data connection lost its tail on the way.
    EXPECT_TRUE(ReadWholeFile(base + QStringLiteral("T/sub/b.bin")) == QByteArray(200000, 'b'));
    BackupRun& second = run();
    EXPECT_EQ(second.state().miAnzBackupedFiles, 0) << said();

    // Another certificate than the trusted one: refused, nothing sent.
    WriteText(glngSettingsRoot, SettingsKeyPath(QStringLiteral("Settings")), QStringLiteral("FTPSCertificate"),
              QStringLiteral("00").repeated(32));
    Ftp::instance().component().logout();
    file(QStringLiteral("a.txt"), "changed", 1600000000);
    BackupRun& third = run();
    EXPECT_EQ(third.state().miAnzBackupedFiles, 0) << said();
    EXPECT_GE(third.state().glngBackupErrors, 1) << said();
    EXPECT_EQ(ReadWholeFile(base + QStringLiteral("T/a.txt")), QByteArray("over TLS"));
    EXPECT_FALSE(recorder.filter(QStringLiteral("geändert")).isEmpty()) << said();
}

TEST_F(RemoteRunCutTest, ACutConnectionDuringALargeUploadResumes)
{
    Ftp::instance().setRetryDelay(50);
    QByteArray big(8 * 1024 * 1024, Qt::Uninitialized);
    for (int i = 0; i < big.size(); ++i)
        big[i] = char((i * 2654435761u) >> 24);
    file(QStringLiteral("big.bin"), big, 1500000000);
    element(src, QStringLiteral("[remote backup]/C"));
    BackupRun& r = run();
    EXPECT_EQ(r.state().glngBackupErrors, 0) << said();
    EXPECT_EQ(r.state().miAnzBackupedFiles, 1) << said();
    EXPECT_TRUE(ReadWholeFile(base + QStringLiteral("C/big.bin")) == big);
    // The transfer went on where it stopped instead of starting again.
    EXPECT_FALSE(server().logLines().filter(QStringLiteral("APPE")).isEmpty());
    Ftp::instance().setRetryDelay(3000);
}

namespace {
QByteArray Pattern(int size, unsigned seed)
{
    QByteArray data(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i)
        data[i] = char(((i + seed) * 2654435761u) >> 24);
    return data;
}

// Names in a server folder that an upload left under its temporary name.
QStringList LeftoverUploads(const QString& folder)
{
    QStringList out;
    for (const QString& name : QDir(folder).entryList(QDir::Files | QDir::Hidden))
        if (name.startsWith(QLatin1String(kUploadTempPrefix)))
            out << name;
    return out;
}

class RemoteRunGoneTest : public RemoteRunTest {
protected:
    FtpTestServer::Options serverOptions() const override
    {
        FtpTestServer::Options o;
        o.cutAfterBytes = 500000;
        o.goneAfterCut = true;
        return o;
    }
};
class RemoteRunCutEveryTest : public RemoteRunTest {
protected:
    FtpTestServer::Options serverOptions() const override
    {
        FtpTestServer::Options o;
        o.cutAfterBytes = 500000;
        o.cutEveryTransfer = true;
        return o;
    }
};
}  // namespace

// The server goes away in the middle of the upload of a changed file: the
// copy it held before stays whole, and the run says the connection broke.
TEST_F(RemoteRunGoneTest, AServerGoneDuringAnUploadKeepsTheOldCopy)
{
    const QByteArray before = Pattern(3 * 1024 * 1024, 1);
    QDir().mkpath(base + QStringLiteral("G"));
    WriteWholeFile(base + QStringLiteral("G/gross.bin"), before);
    file(QStringLiteral("gross.bin"), Pattern(3 * 1024 * 1024, 2), 1600000000);
    element(src, QStringLiteral("[remote backup]/G"));
    BackupRun& r = run();
    EXPECT_GE(r.state().glngBackupErrors, 1) << said();
    EXPECT_EQ(r.state().miAnzBackupedFiles, 0) << said();
    EXPECT_TRUE(ReadWholeFile(base + QStringLiteral("G/gross.bin")) == before);
    EXPECT_FALSE(server().logLines().filter(QStringLiteral(" GONE")).isEmpty());
    const QStringList failed = recorder.filter(QStringLiteral("Konnte nicht kopiert werden"));
    ASSERT_FALSE(failed.isEmpty()) << said();
    EXPECT_TRUE(failed.first().contains(QStringLiteral("Die Verbindung zum FTP-Server wurde unterbrochen")))
        << failed.first().toStdString();
    EXPECT_FALSE(failed.first().contains(QStringLiteral("Zieldatei"))) << failed.first().toStdString();
}

// Every transfer is cut after 500 KB: a 3 MB file still arrives whole, each
// attempt going on (APPE) after what the server holds, and the directory
// cache knows it, so the next run sends nothing.
TEST_F(RemoteRunCutEveryTest, A3MbFileArrivesThroughResumesWhenEveryTransferIsCut)
{
    const QByteArray old = Pattern(1024 * 1024, 3);
    QDir().mkpath(base + QStringLiteral("E"));
    WriteWholeFile(base + QStringLiteral("E/big.bin"), old);
    const QByteArray big = Pattern(3 * 1024 * 1024, 4);
    file(QStringLiteral("big.bin"), big, 1600000000);
    file(QStringLiteral("small.txt"), "small", 1600000000);
    element(src, QStringLiteral("[remote backup]/E"));
    BackupRun& first = run();
    EXPECT_EQ(first.state().glngBackupErrors, 0) << said();
    EXPECT_EQ(first.state().miAnzBackupedFiles, 2) << said();
    EXPECT_TRUE(ReadWholeFile(base + QStringLiteral("E/big.bin")) == big);
    const QStringList log = server().logLines();
    EXPECT_GE(log.filter(QStringLiteral(" CUT ")).size(), 5) << log.join(u'\n').toStdString();
    EXPECT_GE(log.filter(QStringLiteral(" APPE ")).size(), 5) << log.join(u'\n').toStdString();
    // The copy's own name was never written to, only renamed onto.
    EXPECT_TRUE(log.filter(QRegularExpression(QStringLiteral(" (STOR|APPE) .*/E/big\\.bin$"))).isEmpty())
        << log.join(u'\n').toStdString();
    EXPECT_TRUE(LeftoverUploads(base + QStringLiteral("E")).isEmpty());
    const QByteArray cache = ReadWholeFile(base + QStringLiteral("E/dirinfo~.txt"));
    EXPECT_TRUE(cache.contains("\"big.bin\",") && cache.contains("\"small.txt\",")) << cache.toStdString();
    EXPECT_FALSE(cache.contains(kUploadTempPrefix)) << cache.toStdString();

    BackupRun& second = run();
    EXPECT_EQ(second.state().glngBackupErrors, 0) << said();
    EXPECT_EQ(second.state().miAnzBackupedFiles, 0) << said();
}

TEST_F(RemoteRunTest, AnUploadCancelledInAFullRunIsSentAgainByTheNextRun)
{
    QByteArray big(48 * 1024 * 1024, Qt::Uninitialized);
    for (int i = 0; i < big.size(); ++i)
        big[i] = char((i * 2654435761u) >> 24);
    file(QStringLiteral("big.bin"), big, 1500000000);
    // Small files beside it, so that the cancelled walk leaves the folder
    // before its end (unless the big file happens to be listed last).
    for (int i = 0; i < 20; ++i)
        file(QStringLiteral("small%1.txt").arg(i), "small", 1500000000);
    element(src, QStringLiteral("[remote backup]/X"));
    run();
    ASSERT_TRUE(ReadWholeFile(base + QStringLiteral("X/big.bin")) == big);

    // A full run sends the unchanged file again; it is cancelled on the
    // way and the half-sent transfer discarded: the copy from before stays
    // whole and nothing of the transfer is left.
    subSetTaskProperty(QStringLiteral("IKR"), QStringLiteral("0"));
    ui.cancelAnswer = CancelAnswer::Discard;
    recorder.onFileStatus = [&](const QString& text) {
        if (text.endsWith(QLatin1Char('%')) && runner)
            runner->state().cancelRequested = true;
    };
    run();
    recorder.onFileStatus = nullptr;
    EXPECT_TRUE(ReadWholeFile(base + QStringLiteral("X/big.bin")) == big);
    EXPECT_TRUE(LeftoverUploads(base + QStringLiteral("X")).isEmpty());

    // The next run sends the file again, although the source did not change.
    subSetTaskProperty(QStringLiteral("IKR"), QStringLiteral("1"));
    BackupRun& again = run();
    EXPECT_EQ(again.state().miAnzBackupedFiles, 1) << said();
    EXPECT_EQ(again.state().glngBackupErrors, 0) << said();
    EXPECT_TRUE(ReadWholeFile(base + QStringLiteral("X/big.bin")) == big);
}

namespace {
class RemoteRunDropTest : public RemoteRunTest {
protected:
    FtpTestServer::Options serverOptions() const override
    {
        FtpTestServer::Options o;
        // Each of these commands is answered once with "421" and a closed
        // connection.
        o.dropOnCommands = {QStringLiteral("STOR"), QStringLiteral("SIZE"), QStringLiteral("RETR"),
                            QStringLiteral("PASV"), QStringLiteral("EPSV"), QStringLiteral("MLSD"),
                            QStringLiteral("DELE")};
        return o;
    }
};
}  // namespace

TEST_F(RemoteRunDropTest, AServerThatDropsTheConnectionOnceAtEachTransferStepStillGetsEveryFile)
{
    Ftp::instance().setRetryDelay(50);
    file(QStringLiteral("a.txt"), "alpha", 1500000000);
    file(QStringLiteral("sub/b.txt"), QByteArray(70000, 'b'), 1500000000);
    file(QStringLiteral("sub/c.txt"), "gamma", 1500000000);
    element(src, QStringLiteral("[remote backup]/D"));
    subSetTaskProperty(QStringLiteral("SYNC"), QStringLiteral("1"));
    BackupRun& first = run();
    EXPECT_EQ(first.state().miAnzBackupedFiles, 3) << said();
    // The server test after the log-in meets the drops first and says so;
    // no file fails.
    EXPECT_TRUE(recorder.filter(QStringLiteral("Konnte nicht kopiert werden")).isEmpty()) << said();
    EXPECT_EQ(ReadWholeFile(base + QStringLiteral("D/a.txt")), QByteArray("alpha"));
    EXPECT_TRUE(ReadWholeFile(base + QStringLiteral("D/sub/b.txt")) == QByteArray(70000, 'b'));
    EXPECT_EQ(ReadWholeFile(base + QStringLiteral("D/sub/c.txt")), QByteArray("gamma"));

    QFile::remove(src + QStringLiteral("sub/c.txt"));
    BackupRun& second = run();
    EXPECT_EQ(second.state().miAnzBackupedFiles, 0) << said();
    EXPECT_FALSE(QFile::exists(base + QStringLiteral("D/sub/c.txt")));
    EXPECT_TRUE(QFile::exists(base + QStringLiteral("D/sub/b.txt")));
    Ftp::instance().setRetryDelay(3000);
}
