// "--element add-website" refuses wrong calls with one line and exit code 2
// and leaves the task file as it was.

#include "app/WebsiteCommand.h"

#include "TestSupport.h"

#include <QFile>

#include <gtest/gtest.h>

// Each case changes one thing in an otherwise complete call and must be refused before anything
// runs; the task file's bytes are compared after every case.
TEST(WebsiteCommand, WrongCallsSayWhyAndLeaveTheTaskAlone)
{
    TempHome home;
    OpenTaskScope openTask;
    TestInteraction ui;
    const QString task = home.file(QStringLiteral("nacht.qvb"));
    ASSERT_TRUE(SaveCopyTask(task, home.file(QStringLiteral("src/")), home.file(QStringLiteral("dst/"))));
    const QByteArray before = ReadWholeFile(task);
    const QString dest = home.file(QStringLiteral("site/"));
    // A complete, valid argument list: the destination first, then option–value pairs.
    const QStringList good = {dest, "--url", "http://www.example.org/", "--ftp-host", "ftp.example.org:21",
                              "--ftp-user", "web1", "--db-name", "shop", "--db-user", "shop"};
    auto with = [&](const QStringList& replaceOrAdd) {
        QStringList a = good;
        for (qsizetype i = 0; i < replaceOrAdd.size(); ++i) {
            const QString& word = replaceOrAdd.at(i);
            const qsizetype at = a.indexOf(word);
            if (word.startsWith(QLatin1String("--")) && at >= 0 && i + 1 < replaceOrAdd.size()
                && !replaceOrAdd.at(i + 1).startsWith(QLatin1String("--"))) {
                a[at + 1] = replaceOrAdd.at(++i);
            } else {
                a << word;
            }
        }
        return a;
    };
    // Drops the option and the word after it; every option passed here appears in good.
    auto without = [&](const QString& option) {
        QStringList a = good;
        const qsizetype at = a.indexOf(option);
        a.remove(at, 2);
        return a;
    };
    struct Case {
        const char* what;
        QStringList args;
        const char* mentions;
        // Standard input for the command: one line for the FTP password, then one for the database
        // password; the two password cases cut this short.
        QString input = QStringLiteral("ftp-secret\ndb-secret\n");
    };
    const Case cases[] = {
        {"malformed url", with({"--url", "http://exa mple.org/"}), "--url"},
        {"url without scheme", with({"--url", "www.example.org"}), "http://"},
        {"url port out of range", with({"--url", "http://example.org:70000/"}), "65535"},
        {"ftp port out of range", with({"--ftp-host", "ftp.example.org:65536"}), "65535"},
        {"ftp port not a number", with({"--ftp-host", "ftp.example.org:x"}), "--ftp-host"},
        {"ftp host as an address", with({"--ftp-host", "ftp://ftp.example.org"}), "--ftp-host"},
        {"db port out of range", with({"--db-host", "localhost:0"}), "--db-host"},
        {"both only switches", with({"--files-only", "--database-only"}), "exclude"},
        {"no database name", without("--db-name"), "--db-name"},
        {"no url", without("--url"), "required"},
        {"no ftp user", without("--ftp-user"), "required"},
        {"option without value", QStringList(good) << "--ftp-folder", "needs a value"},
        {"unknown option", with({"--passive"}), "unknown option"},
        {"certificate not a fingerprint", with({"--ftps", "--ftp-certificate", "ab:cd"}), "--ftp-certificate"},
        {"relative destination", QStringList(good).replaceInStrings(dest, QStringLiteral("site")), "absolute"},
        {"no destination", QStringList(good).mid(1), "destination"},
        {"two destinations", QStringList(good) << "/tmp/x", "one destination"},
        {"no password", good, "FTP password", QString()},
        {"no database password", good, "database password", QStringLiteral("ftp-secret\n")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Fresh streams for each case, so one case's input or messages never carry into the next.
        QString input = c.input, output, errors;
        QTextStream in(&input), out(&output), err(&errors);
        // Exit code 2 marks a refused call; on failure the output is printed to show what ran.
        EXPECT_EQ(RunAddWebsite(task, c.args, in, out, err), 2) << output.toStdString();
        EXPECT_EQ(errors.count(QLatin1Char('\n')), 1) << errors.toStdString();
        // The message must name the cause, for example the option, the port limit 65535 or the
        // missing password.
        EXPECT_TRUE(errors.contains(QLatin1String(c.mentions))) << errors.toStdString();
        EXPECT_TRUE(output.isEmpty()) << output.toStdString();  // nothing was tried
        EXPECT_EQ(ReadWholeFile(task), before);
    }
}
