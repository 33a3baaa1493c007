// The option string of a website element as the wizard and the command
// line write it and the backup run reads it, and the checks of the values
// a user types.

#include "remote/WebsiteSetup.h"
#include "storage/TaskDocument.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

// Tests the settings of a website element. fctGetSettingString writes them as entries of character
// 1, key, character 2, value, and ConfigStringValue and ParseSettingString read them back.
// Passwords are scrambled, which needs the settings a TempHome provides. sample() returns valid
// settings whose passwords carry quotes, separators, a backslash and a non-ASCII letter. The
// validation cases start from it, change one value, normalise the result and expect
// CheckWebsiteSettings to name the wrong field, or none.
WebsiteSettings sample()
{
    WebsiteSettings s;
    s.backupWebsite = true;
    s.backupDB = true;
    s.server = QStringLiteral("ftp.example.org:2121");
    s.ftpUser = QStringLiteral("web1");
    s.ftpPassword = QStringLiteral("ge'heim\"1;=ä\\");
    s.webRoot = QStringLiteral("public_html");
    s.passive = true;
    s.ssl = false;
    s.databaseServer = QStringLiteral("localhost:3306:/run/mysqld/mysqld.sock");
    s.databaseName = QStringLiteral("shop");
    s.databaseUser = QStringLiteral("shopuser");
    s.databasePassword = QStringLiteral("pa'ss wo;rd");
    s.url = QStringLiteral("https://www.example.org/shop/");
    return s;
}

}  // namespace

TEST(WebsiteSetup, OptionStringIsReadBackByTheRunsReaderWithPasswordsNotInClear)
{
    TempHome home;  // the scrambling's settings
    const WebsiteSettings s = sample();
    const QString text = fctGetSettingString(s);

    // Entries in the order of the wizard's fields, each character 1, key,
    // character 2, value.
    EXPECT_TRUE(text.startsWith(QChar(1) + QStringLiteral("backupWebsite") + QChar(2) + QStringLiteral("1")));
    QStringList keys;
    // Skipping empty parts drops the empty piece before the leading character 1; the text up to
    // character 2 is the key.
    for (const QString& entry : text.split(QChar(1), Qt::SkipEmptyParts))
        keys << entry.section(QChar(2), 0, 0);
    // Thirteen keys in this fixed order; the short names are the keys the run reads one by one.
    EXPECT_EQ(keys, QStringList({"backupWebsite", "backupDB", "sn", "ftpun", "ftppw", "initdir", "pasv", "ssl",
                                 "dbserver", "db", "un", "pw", "url"}));
    // What the run reads key by key.
    EXPECT_EQ(ConfigStringValue(text, QStringLiteral("sn")), s.server);
    EXPECT_EQ(ConfigStringValue(text, QStringLiteral("initdir")), s.webRoot);
    // Booleans are stored as 1 and 0.
    EXPECT_EQ(ConfigStringValue(text, QStringLiteral("pasv")), QStringLiteral("1"));
    EXPECT_EQ(ConfigStringValue(text, QStringLiteral("ssl")), QStringLiteral("0"));
    EXPECT_EQ(ConfigStringValue(text, QStringLiteral("dbserver")), s.databaseServer);
    EXPECT_EQ(ConfigStringValue(text, QStringLiteral("url")), s.url);
    // Passwords: not readable in the task file, read back exactly.
    EXPECT_FALSE(text.contains(QStringLiteral("ge'heim")));
    EXPECT_FALSE(text.contains(QStringLiteral("pa'ss")));
    // OptionPassword turns the stored value back into the exact password.
    EXPECT_EQ(OptionPassword(ConfigStringValue(text, QStringLiteral("ftppw"))), s.ftpPassword);
    EXPECT_EQ(OptionPassword(ConfigStringValue(text, QStringLiteral("pw"))), s.databasePassword);
    // No control character other than the two separators appears, so a scrambled password cannot
    // break an entry apart.
    for (const QChar c : text)
        EXPECT_TRUE(c.unicode() >= 32 || c.unicode() == 1 || c.unicode() == 2) << int(c.unicode());

    const WebsiteSettings back = ParseSettingString(text);
    // Writing the parsed settings again gives a string of the same length as the first write.
    EXPECT_EQ(fctGetSettingString(back).size(), text.size());
    EXPECT_EQ(back.ftpPassword, s.ftpPassword);
    EXPECT_EQ(back.databasePassword, s.databasePassword);
    EXPECT_EQ(back.server, s.server);
    EXPECT_EQ(back.databaseServer, s.databaseServer);
    EXPECT_TRUE(back.backupWebsite && back.backupDB && back.passive && !back.ssl);
}

TEST(WebsiteSetup, OlderOptionStringsWithPlainPasswordsAndMissingKeysAreRead)
{
    TempHome home;
    QString text;
    // SetConfigStringValue builds the entries one key at a time, starting from an empty string.
    text = SetConfigStringValue(text, QStringLiteral("ftppw"), QStringLiteral("plain"));
    text = SetConfigStringValue(text, QStringLiteral("pw"), QStringLiteral("scrambled:zz"));  // looks like ours, is not
    // A boolean written as -1 with a leading blank still reads as true.
    text = SetConfigStringValue(text, QStringLiteral("backupDB"), QStringLiteral(" -1"));
    // An entry with a key the reader does not know is appended by hand; it must not disturb
    // parsing.
    text += QChar(1) + QStringLiteral("unknown") + QChar(2) + QStringLiteral("x");
    const WebsiteSettings s = ParseSettingString(text);
    // A value not in the scrambled form is taken as a plain password, and the pw value that only
    // looks scrambled comes back unchanged.
    EXPECT_EQ(s.ftpPassword, QStringLiteral("plain"));
    EXPECT_EQ(s.databasePassword, QStringLiteral("scrambled:zz"));
    EXPECT_TRUE(s.backupDB);
    // backupWebsite is absent, so it is false.
    EXPECT_FALSE(s.backupWebsite);
    EXPECT_EQ(s.databaseServer, QStringLiteral("localhost"));  // missing: the default
}

TEST(WebsiteSetup, ProposedAddressAndDisplayName)
{
    EXPECT_EQ(ProposedUrlFromServer(QStringLiteral("ftp.example.org:2121")), QStringLiteral("http://www.example.org"));
    EXPECT_EQ(ProposedUrlFromServer(QStringLiteral("ftp://ftp.www.example.org")), QStringLiteral("http://www.example.org"));
    EXPECT_EQ(ProposedUrlFromServer(QStringLiteral("example.org")), QStringLiteral("http://www.example.org"));

    WebsiteSettings s;
    s.backupDB = true;
    s.databaseName = QStringLiteral("shop");
    s.url = ProposedUrlFromServer(QStringLiteral("ftp.example.org:21"));
    EXPECT_EQ(WebsiteDisplayName(s), QStringLiteral("shop auf example.org"));
    s.backupWebsite = true;
    s.url = QStringLiteral("HTTP://WWW.example.org/blog");
    EXPECT_EQ(WebsiteDisplayName(s), QStringLiteral("example.org/blog"));
}

TEST(WebsiteSetup, EachWrongValueIsNamedWithItsField)
{
    struct Case {
        const char* what;
        std::function<void(WebsiteSettings&)> change;
        WebsiteField field;
    };
    // Each case changes one value of sample() and names the field the problem must point to; None
    // means valid. Ports must lie between 1 and 65535 in the FTP server, the database server and
    // the URL, so 0, 65536, 70000 and 99999 are all refused. A database server given as host and
    // absolute socket without a port, and a URL with an IP address and port, are accepted.
    const Case cases[] = {
        {"good", [](WebsiteSettings&) {}, WebsiteField::None},
        {"files only, no database values",
         [](WebsiteSettings& s) {
             // With backupDB off, an empty database name and user are no problem, so database
             // fields are checked only when the database is chosen.
             s.backupDB = false;
             s.databaseName.clear();
             s.databaseUser.clear();
         },
         WebsiteField::None},
        {"nothing chosen", [](WebsiteSettings& s) { s.backupWebsite = s.backupDB = false; }, WebsiteField::What},
        {"empty server", [](WebsiteSettings& s) { s.server.clear(); }, WebsiteField::Server},
        {"port 0", [](WebsiteSettings& s) { s.server = QStringLiteral("ftp.example.org:0"); }, WebsiteField::Server},
        {"port 65536", [](WebsiteSettings& s) { s.server = QStringLiteral("ftp.example.org:65536"); },
         WebsiteField::Server},
        {"port letters", [](WebsiteSettings& s) { s.server = QStringLiteral("ftp.example.org:ftp"); },
         WebsiteField::Server},
        {"blank in host", [](WebsiteSettings& s) { s.server = QStringLiteral("ftp example.org"); },
         WebsiteField::Server},
        {"path in host", [](WebsiteSettings& s) { s.server = QStringLiteral("example.org/x"); }, WebsiteField::Server},
        {"empty user", [](WebsiteSettings& s) { s.ftpUser.clear(); }, WebsiteField::FtpUser},
        {"control in web root", [](WebsiteSettings& s) { s.webRoot = QStringLiteral("a\nb"); }, WebsiteField::WebRoot},
        {"db port out of range",
         [](WebsiteSettings& s) { s.databaseServer = QStringLiteral("localhost:70000"); },
         WebsiteField::DatabaseServer},
        {"db socket not absolute",
         [](WebsiteSettings& s) { s.databaseServer = QStringLiteral("localhost:3306:mysql.sock"); },
         WebsiteField::DatabaseServer},
        {"db socket only", [](WebsiteSettings& s) { s.databaseServer = QStringLiteral("localhost:/run/m.sock"); },
         WebsiteField::None},
        {"no db name", [](WebsiteSettings& s) { s.databaseName.clear(); }, WebsiteField::DatabaseName},
        {"no db user", [](WebsiteSettings& s) { s.databaseUser.clear(); }, WebsiteField::DatabaseUser},
        {"no url", [](WebsiteSettings& s) { s.url.clear(); }, WebsiteField::Url},
        {"url without scheme", [](WebsiteSettings& s) { s.url = QStringLiteral("www.example.org"); },
         WebsiteField::Url},
        {"ftp url", [](WebsiteSettings& s) { s.url = QStringLiteral("ftp://example.org/"); }, WebsiteField::Url},
        {"url port out of range", [](WebsiteSettings& s) { s.url = QStringLiteral("http://example.org:99999/"); },
         WebsiteField::Url},
        {"url port 0", [](WebsiteSettings& s) { s.url = QStringLiteral("http://example.org:0/"); },
         WebsiteField::Url},
        {"url with blank", [](WebsiteSettings& s) { s.url = QStringLiteral("http://exa mple.org/"); },
         WebsiteField::Url},
        {"url without host", [](WebsiteSettings& s) { s.url = QStringLiteral("http:///shop"); }, WebsiteField::Url},
        {"url with port", [](WebsiteSettings& s) { s.url = QStringLiteral("http://127.0.0.1:8080/site/"); },
         WebsiteField::None},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WebsiteSettings s = sample();
        c.change(s);
        // Each case is checked after normalising, so a value is refused only if normalising does
        // not repair it.
        const WebsiteProblem problem = CheckWebsiteSettings(NormalisedWebsiteSettings(s));
        EXPECT_EQ(int(problem.field), int(c.field)) << problem.text.toStdString();
        // The text is empty exactly when no field is named.
        EXPECT_EQ(problem.text.isEmpty(), c.field == WebsiteField::None);
    }
}

TEST(WebsiteSetup, NormalisingTakesWhatUsersPaste)
{
    WebsiteSettings s = sample();
    s.server = QStringLiteral("  ftp://ftp.example.org:21/ ");
    // Backslashes become slashes and the blanks go; the trailing separator stays as a slash.
    s.webRoot = QStringLiteral(" www\\site\\ ");
    // A database server of only blanks falls back to localhost.
    s.databaseServer = QStringLiteral(" ");
    const WebsiteSettings n = NormalisedWebsiteSettings(s);
    EXPECT_EQ(n.server, QStringLiteral("ftp.example.org:21"));
    EXPECT_EQ(n.webRoot, QStringLiteral("www/site/"));
    EXPECT_EQ(n.databaseServer, QStringLiteral("localhost"));
    // A WebsiteProblem tests false when there is no problem, so the normalised pasted values are
    // valid.
    EXPECT_FALSE(CheckWebsiteSettings(n));
}
