// Opening folders of the FTP account and other places.

#include "core/Registry.h"
#include "remote/Ftp.h"
#include "remote/OpenLocation.h"

#include "TestSupport.h"
#include "remote/FtpTestServer.h"

#include <gtest/gtest.h>

// Each case turns a remote path into an account address for user "u" at host "h". Backslash and
// slash give the same result, and a remote directory is put in front of the path. The last cases
// show which folder names still reach the address and which fall back to the account's top level.
TEST(OpenLocation, RemotePathsBecomeAddressesOfTheAccount)
{
    struct Case {
        const char* path;
        const char* remoteDirectory;
        const char* address;
    };
    const Case cases[] = {
        {"[remote backup]\\Docs\\Work", "", "ftp://u@h/Docs/Work/"},
        {"[remote backup]/Docs/Work", "", "ftp://u@h/Docs/Work/"},
        {"[remote backup]\\Docs\\Work", "base", "ftp://u@h/base/Docs/Work/"},
        {"[remote backup]\\Docs 2024", "", "ftp://u@h/"},   // a digit: the top level
        {"[remote backup]\\a.b", "", "ftp://u@h/"},         // a dot: the top level
        {"[remote backup]\\My Docs", "", "ftp://u@h/"},     // the blank became "%20"
        {"[remote backup]\\$Share", "", "ftp://u@h/$Share/"},
    };
    // The path is streamed after a failed comparison, so the message names the failing case.
    for (const Case& c : cases)
        EXPECT_EQ(RemoteLocationAddress(QString::fromUtf8(c.path), QStringLiteral("u"), QStringLiteral("h"),
                                        QString::fromUtf8(c.remoteDirectory)),
                  QString::fromUtf8(c.address))
            << c.path;
}

TEST(OpenLocation, OpensRemoteFoldersAfterTheLogInAndOtherPlacesAsTheyAre)
{
    TempHome home;
    TestInteraction ui;
    // Default options give a plain server with user "tess". storeAccount() without an argument
    // leaves the remote directory empty, so "[remote backup]\Docs" maps to "/Docs/".
    FtpTestServer server;
    ASSERT_TRUE(server.started()) << server.error().toStdString();
    server.storeAccount();
    Ftp::instance().component().logout();
    QStringList opened;
    // The opener records each address and reports success instead of launching anything, so opened
    // counts what was opened.
    SetLocationOpener([&](const QString& address) {
        opened << address;
        return true;
    });
    // A remote path needs the log-in first; the address returned carries the account's user and
    // the server's port.
    EXPECT_EQ(subOpenLocation(QStringLiteral("[remote backup]\\Docs")),
              QStringLiteral("ftp://tess@127.0.0.1:%1/Docs/").arg(server.port()));
    EXPECT_EQ(subOpenLocation(QStringLiteral("https://www.example.org/"), true),
              QStringLiteral("https://www.example.org/"));
    EXPECT_EQ(opened.size(), 2);

    // A declined log-in opens nothing.
    WriteText(glngSettingsRoot, SettingsKeyPath(QStringLiteral("Settings")), QStringLiteral("IPNr"), QString());
    // With IPNr cleared the account has no host, so the log-in after logout cannot succeed.
    // subOpenLocation returns an empty string, and the opener is not called again.
    Ftp::instance().component().logout();
    EXPECT_TRUE(subOpenLocation(QStringLiteral("[remote backup]\\Docs")).isEmpty());
    EXPECT_EQ(opened.size(), 2);
    // Removing the opener and logging out keeps this test's hook and session from reaching later
    // tests.
    SetLocationOpener(nullptr);
    Ftp::instance().component().logout();
}
