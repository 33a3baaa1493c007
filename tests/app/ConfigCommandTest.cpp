/*
 * Drives RunConfigCommand as a shell would, with its arguments and text streams kept in memory.
 * Each test checks what the command prints and what ends up in the current user's settings store.
 * The verbs get, set, unset, list and set-password are exercised against a settings table that
 * supplies defaults and value types; --type is needed only for values the table lacks. A wrong
 * call must return 2, print one error line and leave the store file unchanged. A write that fails
 * returns 1, and passwords are stored scrambled and are never printed.
 */
#include "app/ConfigCommand.h"
#include "core/Folders.h"
#include "core/Registry.h"
#include "core/Scramble.h"
#include "core/SettingsTable.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QFileInfo>

namespace {

// Holds a TempHome for the life of each test; the helpers read the store through
// Hive::CurrentUser, the same hive the command writes.
class ConfigCommand : public ::testing::Test {
protected:
    struct Result {
        int rc;
        QString out;
        QString err;
    };

    // Runs the command with a read-only input stream over the given text and two output streams
    // over local strings. It returns the exit code and both texts so each can be checked on its
    // own. Input defaults to empty, which set-password refuses.
    Result run(const QStringList& args, const QString& input = {})
    {
        QString inText = input;
        QString outText;
        QString errText;
        QTextStream in(&inText, QIODevice::ReadOnly);
        QTextStream out(&outText);
        QTextStream err(&errText);
        const int rc = RunConfigCommand(args, in, out, err);
        return {rc, outText, errText};
    }

    // The result of ReadValue is not checked, so a missing value shows up only through the fields
    // of v.
    static RegValue stored(const QString& subkey, const QString& name)
    {
        RegValue v;
        ReadValue(Hive::CurrentUser, SettingsKeyPath(subkey), name, &v);
        return v;
    }

    TempHome home_;
};

}  // namespace

TEST_F(ConfigCommand, GetPrintsTheStoredValueOrTheTableDefault)
{
    // Values for the cases below to read back: a text under app, a dword 0 in place of a table
    // default, a text where the table expects a dword, and a multi-string the table does not know.
    WriteText(Hive::CurrentUser, SettingsKeyPath("app"), "lastfile", "/home/u/Tasks/Web.qvb");
    WriteDword(Hive::CurrentUser, SettingsKeyPath("Settings"), "Journaling", 0);
    // Stored with the wrong type: the program ignores it, and so does get.
    WriteText(Hive::CurrentUser, SettingsKeyPath("Settings"), "PassiveFTP", "0");
    WriteValue(Hive::CurrentUser, SettingsKeyPath("custom"),
               RegValue{"multi", REG_MULTI_SZ, QString::fromLatin1("a\0b\0\0", 5), 0, {}});
    struct Case {
        const char* name;
        QString out;
    };
    // Value names are matched without regard to case or to the kind of separator, so app/lastfile
    // and APP\LASTFILE read the same value, and a leading / is ignored. The PassiveFTP text of the
    // wrong type is skipped, so the table default -1 is printed. An unset value prints its table
    // default, or (not set) when the table has none. A multi-string prints one line per entry, so
    // "a\0b\0\0" gives a and b.
    const Case cases[] = {
        {"LanguageFile", "\n"},
        {"app/lastfile", "/home/u/Tasks/Web.qvb\n"},
        {"APP\\LASTFILE", "/home/u/Tasks/Web.qvb\n"},
        {"/Settings/Journaling", "0\n"},
        {"Settings/Ohne Unterbruch", "1\n"},
        {"Settings/PassiveFTP", "-1\n"},
        {"last/savepath", DataFolder() + "Backup\n"},
        {"PingAddress", QString::fromLatin1(kDefaultPingAddress) + "\n"},
        {"hidingmessages/drivenamechange", "0\n"},
        {"filecounter//home/u/Data", "0\n"},
        {"forms/frmMain.x", "(not set)\n"},
        {"custom/multi", "a\nb\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Result r = run({"get", c.name});
        EXPECT_EQ(r.rc, 0) << qPrintable(r.err);
        EXPECT_EQ(r.out, c.out);
    }
    // The skipped value of the wrong type is still reported on the error stream, naming its stored
    // type, while the exit code stays 0.
    EXPECT_TRUE(run({"get", "Settings/PassiveFTP"}).err.contains("REG_SZ"));
}

TEST_F(ConfigCommand, SetStoresTheTypeOfTheTable)
{
    struct Case {
        QStringList args;
        const char* subkey;
        const char* name;
        int type;
        qint32 dword;
        QString text;
    };
    // Each case names the value as stored, since set uses the table's spelling: settings\width is
    // written under Settings as Width. Numbers are trimmed and may be hex, so " 0x2000 " stores
    // 8192. 4294967295 has the same 32 bits as -1, so both store -1 as a signed dword. For a table
    // text value such as FTVersioning the digits 42 stay text, and an empty text is accepted.
    const Case cases[] = {
        {{"set", "Settings/QuickMode", "1"}, "Settings", "QuickMode", REG_DWORD, 1, {}},
        {{"set", "settings\\width", " 0x2000 "}, "Settings", "Width", REG_DWORD, 0x2000, {}},
        {{"set", "Settings/PassiveFTP", "4294967295"}, "Settings", "PassiveFTP", REG_DWORD, -1, {}},
        {{"set", "Settings/Journaling", "-1"}, "Settings", "Journaling", REG_DWORD, -1, {}},
        // A number given for a text value stays text.
        {{"set", "Settings/FTVersioning", "42"}, "Settings", "FTVersioning", REG_SZ, 0, "42"},
        {{"set", "Settings/ExcludedFiles", "*.tmp|~*"}, "Settings", "ExcludedFiles", REG_SZ, 0, "*.tmp|~*"},
        {{"set", "hidingmessages/NewTip", "1"}, "hidingmessages", "NewTip", REG_DWORD, 1, {}},
        {{"set", "TextBoxValue.txtZiel", ""}, "", "TextBoxValue.txtZiel", REG_SZ, 0, ""},
        {{"set", "--type", "dword", "Settings/QuickMode", "0"}, "Settings", "QuickMode", REG_DWORD, 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(qPrintable(c.args.join(' ')));
        const Result r = run(c.args);
        EXPECT_EQ(r.rc, 0) << qPrintable(r.err);
        EXPECT_TRUE(r.err.isEmpty());
        const RegValue v = stored(c.subkey, c.name);
        EXPECT_EQ(v.type, c.type);
        EXPECT_EQ(v.dword, c.dword);
        EXPECT_EQ(v.text, c.text);
    }
    // SettingDword reads the value the way the program does and sees 8192 from the hex spelling.
    EXPECT_EQ(SettingDword("Settings", "Width"), 0x2000);
    EXPECT_EQ(run({"get", "Settings/PassiveFTP"}).out, "-1\n");
}

TEST_F(ConfigCommand, TypeOptionStoresValuesTheTableDoesNotKnow)
{
    // Without a table entry the type must be given. --type may come before or after the name and
    // value, in the form --type X or --type=X, and its word is matched without regard to case.
    // Binary takes pairs of hex digits, so 00FF10 becomes three bytes, and an empty value stores
    // an empty binary. After --, nothing is read as an option, so --type becomes the value.
    EXPECT_EQ(run({"set", "custom/flag", "7", "--type", "dword"}).rc, 0);
    EXPECT_EQ(run({"set", "--type=sz", "custom/name", "hallo welt"}).rc, 0);
    EXPECT_EQ(run({"set", "custom/blob", "00FF10", "--type", "BINARY"}).rc, 0);
    EXPECT_EQ(run({"set", "custom/empty", "", "--type", "binary"}).rc, 0);
    EXPECT_EQ(run({"set", "--type", "sz", "--", "custom/dash", "--type"}).rc, 0);
    EXPECT_EQ(stored("custom", "flag").type, REG_DWORD);
    EXPECT_EQ(stored("custom", "flag").dword, 7);
    EXPECT_EQ(stored("custom", "name").text, "hallo welt");
    EXPECT_EQ(stored("custom", "blob").data, QByteArray("\x00\xff\x10", 3));
    EXPECT_EQ(stored("custom", "empty").type, REG_BINARY);
    EXPECT_EQ(stored("custom", "dash").text, "--type");
    // Binary values print back as lower-case hex.
    EXPECT_EQ(run({"get", "custom/blob"}).out, "00ff10\n");

    const Result list = run({"list", "custom"});
    EXPECT_EQ(list.rc, 0);
    // list prints one tab-separated line per value (subkey/name, type, value) in name order, not
    // in the order the values were set.
    EXPECT_EQ(list.out, "custom/blob\tREG_BINARY\t00ff10\n"
                        "custom/dash\tREG_SZ\t--type\n"
                        "custom/empty\tREG_BINARY\t\n"
                        "custom/flag\tREG_DWORD\t7\n"
                        "custom/name\tREG_SZ\thallo welt\n");

    EXPECT_EQ(run({"unset", "custom/flag"}).rc, 0);
    EXPECT_FALSE(ReadValue(Hive::CurrentUser, SettingsKeyPath("custom"), "flag", nullptr));
    EXPECT_EQ(run({"unset", "custom/flag"}).rc, 0);  // already gone
}

TEST_F(ConfigCommand, WrongCallsExplainInOneLineAndChangeNothing)
{
    WriteDword(Hive::CurrentUser, SettingsKeyPath("Settings"), "QuickMode", 1);
    // Snapshot of the whole store file; after every refused call it must match byte for byte.
    const QByteArray before = ReadWholeFile(RegistryFile(Hive::CurrentUser));
    // Each call is refused for a different reason. These include: a wrong verb or number of
    // arguments; an empty value name after the subkey; a get of an unknown value with no default;
    // a value that is not a whole number or does not fit in 32 bits (4294967296 is one past). Also
    // refused are a --type that differs from the table, lacks its word or is unknown; binary text
    // with an odd count or non-hex digits; settings outside what the options windows offer; and
    // passwords given through set.
    const QStringList calls[] = {
        {},
        {"frobnicate"},
        {"get"},
        {"get", "a", "b"},
        {"get", "Settings/"},
        {"get", "custom/never"},
        {"set", "Settings/QuickMode"},
        {"set", "Settings/QuickMode", "1", "2"},
        {"set", "Settings/QuickMode", "yes"},
        {"set", "Settings/QuickMode", "1.5"},
        {"set", "Settings/QuickMode", "4294967296"},
        {"set", "Settings/QuickMode", "1", "--type", "sz"},
        {"set", "LanguageFile", "x", "--type", "dword"},
        {"set", "custom/value", "5"},
        {"set", "custom/value", "5", "--type", "qword"},
        {"set", "custom/value", "5", "--type"},
        {"set", "custom/blob", "abc", "--type", "binary"},
        {"set", "custom/blob", "zz", "--type", "binary"},
        {"set", "ScrambleMultiplierLOCAL", "0"},
        {"set", "ScrambleMultiplierLOCAL", "32768"},
        {"set", "Settings/LogDeleteDays", "13"},  // a position in the dialog's list of ages
        {"set", "Settings/LogDeleteDays", "-1"},
        {"set", "Settings/MailEncoding", "28"},
        {"set", "LanguageFile", "klingonisch.txt"},
        {"set", "LanguageFile", "../../etc/passwd"},
        {"set", "LanguageFile", "origin.txt"},
        {"set", "Settings/LOCAL", "geheim"},
        {"set", "Settings/smtppw", "00ff", "--type", "binary"},
        {"unset"},
        {"list", "a", "b"},
        {"set-password"},
        {"set-password", "IPNr"},
    };
    for (const QStringList& args : calls) {
        SCOPED_TRACE(qPrintable(args.join(' ')));
        // Every call gets a password line as input, so the set-password cases are refused for
        // their arguments and not for missing input.
        const Result r = run(args, "geheim\n");
        EXPECT_EQ(r.rc, 2);
        EXPECT_TRUE(r.out.isEmpty()) << qPrintable(r.out);
        EXPECT_EQ(r.err.count('\n'), 1) << qPrintable(r.err);
    }
    EXPECT_EQ(ReadWholeFile(RegistryFile(Hive::CurrentUser)), before);
    // A password value given through set is refused with a pointer to set-password.
    EXPECT_TRUE(run({"set", "Settings/LOCAL", "x"}).err.contains("set-password"));
    // What the options windows offer is accepted.
    for (const QStringList& args : {QStringList{"set", "LanguageFile", "english.txt"}, QStringList{"set", "LanguageFile", ""},
                                    QStringList{"set", "Settings/LogDeleteDays", "12"},
                                    QStringList{"set", "Settings/MailEncoding", "0"}}) {
        SCOPED_TRACE(qPrintable(args.join(' ')));
        EXPECT_EQ(run(args).rc, 0);
    }
}

TEST_F(ConfigCommand, PasswordsAreStoredScrambledAndNeverShown)
{
    const QString secret = QStringLiteral("Ge#heim-Wört");
    // Only the first line of input is read and a \r before its break is dropped, so the stored
    // password is exactly the secret; the lower-case name local is stored as LOCAL.
    Result r = run({"set-password", "local"}, secret + "\r\nnext line\n");
    ASSERT_EQ(r.rc, 0) << qPrintable(r.err);
    const RegValue v = stored("Settings", "LOCAL");
    EXPECT_EQ(v.type, REG_BINARY);
    EXPECT_FALSE(v.data.isEmpty());
    // The stored bytes must not contain the readable secret, while ReadScrambledPassword turns
    // them back into it.
    EXPECT_FALSE(v.data.contains("heim"));
    EXPECT_EQ(ReadScrambledPassword("LOCAL"), secret);
    EXPECT_EQ(run({"set-password", "SMTPPW"}, "mail\n").rc, 0);

    QString shown;
    // The output of every read path is gathered into one text that must contain neither secret:
    // get of set and unset passwords, and list with and without a subkey.
    for (const QStringList& args : {QStringList{"get", "Settings/LOCAL"}, QStringList{"get", "settings/smtppw"},
                                    QStringList{"get", "Settings/FTPCRT"}, QStringList{"list"},
                                    QStringList{"list", "Settings"}}) {
        r = run(args);
        EXPECT_EQ(r.rc, 0);
        shown += r.out + r.err;
    }
    EXPECT_FALSE(shown.contains("heim"));
    EXPECT_FALSE(shown.contains("mail"));
    // A set password shows only as (scrambled, set), a missing one as (not set).
    EXPECT_EQ(run({"get", "Settings/LOCAL"}).out, "(scrambled, set)\n");
    EXPECT_EQ(run({"get", "Settings/FTPCRT"}).out, "(not set)\n");
    EXPECT_TRUE(shown.contains("Settings/LOCAL\tREG_BINARY\t(scrambled, set)\n"));
    EXPECT_TRUE(shown.contains("Settings/SMTPPW\tREG_BINARY\t(scrambled, set)\n"));

    // No input and an empty line are wrong calls that keep the password
    // (an empty standard input must not wipe the key of encrypted runs);
    // unset removes it.
    const QByteArray store = ReadWholeFile(RegistryFile(Hive::CurrentUser));
    // These inputs have an empty first line: nothing at all, a bare line break in either form, and
    // an empty line followed by text, which shows that only the first line counts.
    for (const char* input : {"", "\n", "\r\n", "\nnext line\n"}) {
        SCOPED_TRACE(QByteArray(input).toHex().constData());
        const Result empty = run({"set-password", "LOCAL"}, QString::fromLatin1(input));
        EXPECT_EQ(empty.rc, 2);
        EXPECT_EQ(empty.err.count('\n'), 1) << qPrintable(empty.err);
        EXPECT_EQ(ReadScrambledPassword("LOCAL"), secret);
        EXPECT_EQ(ReadWholeFile(RegistryFile(Hive::CurrentUser)), store);
    }
    // unset is what removes a password; afterwards get reports it as not set.
    EXPECT_EQ(run({"unset", "Settings/LOCAL"}).rc, 0);
    EXPECT_FALSE(ReadValue(Hive::CurrentUser, SettingsKeyPath("Settings"), "LOCAL", nullptr));
    EXPECT_EQ(run({"get", "Settings/LOCAL"}).out, "(not set)\n");
}

TEST_F(ConfigCommand, ChangingAScrambleParameterKeepsThePasswordsReadable)
{
    ASSERT_EQ(run({"set-password", "FTPCRT"}, "Datei-Schlüssel\n").rc, 0);
    ASSERT_EQ(run({"set-password", "SMTPPW"}, "smtp\n").rc, 0);
    // The scrambled bytes before any change; they are compared at the end to show the password was
    // stored again in a new form.
    const QByteArray before = stored("Settings", "FTPCRT").data;
    // Each change alters a parameter the scrambling depends on. The command must store the
    // passwords again, mention FTPCRT in its output and keep both passwords readable, including
    // after the key text is unset.
    const QStringList changes[] = {
        {"set", "ScrambleMultiplierFTPCRT", "1234"},
        {"set", "ScrambleKeyText", "anders"},
        {"set", "ScrambleKeyFactor1", "13"},
        {"unset", "ScrambleKeyText"},
    };
    for (const QStringList& args : changes) {
        SCOPED_TRACE(qPrintable(args.join(' ')));
        const Result r = run(args);
        EXPECT_EQ(r.rc, 0) << qPrintable(r.err);
        EXPECT_TRUE(r.out.contains("FTPCRT")) << qPrintable(r.out);
        EXPECT_EQ(ReadScrambledPassword("FTPCRT"), QStringLiteral("Datei-Schlüssel"));
        EXPECT_EQ(ReadScrambledPassword("SMTPPW"), "smtp");
    }
    // A parameter named without a subkey is stored at the top of the settings key.
    EXPECT_EQ(SettingDword("", "ScrambleMultiplierFTPCRT"), 1234);
    EXPECT_NE(stored("Settings", "FTPCRT").data, before);
}

TEST_F(ConfigCommand, AChangeTheStoreDoesNotTakeIsReportedAsFailure)
{
    // The folder of the user hive is a file: nothing can be written.
    WriteWholeFile(home_.file("config"), "not a folder");
    // A set that cannot reach the store exits with 1, not 2, and still prints only one error line.
    const Result r = run({"set", "LanguageFile", "english.txt"});
    EXPECT_EQ(r.rc, 1);
    EXPECT_EQ(r.err.count('\n'), 1) << qPrintable(r.err);
    const Result p = run({"set-password", "LOCAL"}, "geheim\n");
    EXPECT_EQ(p.rc, 1);
    // The error line of the failing set-password does not repeat the password.
    EXPECT_FALSE(p.err.contains("geheim"));
}
