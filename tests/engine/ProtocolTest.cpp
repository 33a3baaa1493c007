/*
 * Runs saved tasks and calls the protocol functions directly to pin down the run protocol. The
 * protocol is a CR LF text file in Windows-1252, named after the start time and written to
 * ProtocolFolder(). It holds a header, the start and end times, a buffer of element blocks and
 * timed messages, then the error and file counts. Each run also appends a tab-separated row to the
 * qvb.nfo index, which subReduceLogs trims by age through the replacement file qvb~.nfo. Settings
 * under the Settings key and task properties switch journaling, per-file lines, printing, mailing
 * and deletion; mail and print go through hooks that the tests set and TearDown clears.
 */
#include "core/AppState.h"
#include "core/ArchiveState.h"
#include "core/Encoding.h"
#include "core/Folders.h"
#include "core/PathHelpers.h"
#include "core/Registry.h"
#include "engine/BackupRun.h"
#include "engine/Protocol.h"
#include "notify/Mail.h"
#include "storage/TaskDocument.h"
#include "storage/TaskOptions.h"

#include "RunFixture.h"
#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <gtest/gtest.h>

namespace {

// Writes a DWORD value under the Settings key of the settings root; the runs below read options
// such as Journaling or LogDeleteDays from it.
void setSetting(const char* name, long value)
{
    WriteDword(glngSettingsRoot, SettingsKeyPath(QStringLiteral("Settings")), QString::fromLatin1(name), value);
}

// Splits on LF only, so every line but the last keeps its CR. After a final CR LF the last piece
// is empty, which is why the expected lists end in "\r" lines and an empty string.
QStringList lines(const QByteArray& bytes)
{
    QStringList out;
    for (const QByteArray& l : bytes.split('\n'))
        out << AnsiDecode(l);
    return out;
}

// Runs of a saved task with real folders below a fresh TESSARYN_HOME.
class ProtocolRunTest : public RunFixture {
protected:
    ProtocolRunTest()
    {
        // The task file's name becomes the end of the header line and of the mail subject, and
        // without ".qvb" it is the index row's title.
        setTaskPath(home.file(QStringLiteral("Mein Auftrag.qvb")));
        file(QStringLiteral("a.txt"), "alpha");
        file(QStringLiteral("sub/b.txt"), "beta");
    }
    void TearDown() override
    {
        // The hooks set in a test capture its locals by reference; clearing them keeps a later
        // test from calling into a finished test's lambda.
        SetProtocolMailHook(nullptr);
        SetProtocolPrintHook(nullptr);
    }
    QStringList protocolLines() const { return lines(ReadWholeFile(runner->state().protocolPath)); }
};

// Pattern for the "dd.MM.yyyy hh:mm" stamp on the Gestartet and Beendet lines.
const QString kShortStamp = QStringLiteral("\\d\\d\\.\\d\\d\\.\\d{4} \\d\\d:\\d\\d");

}  // namespace

TEST_F(ProtocolRunTest, EmptyTaskWritesHeaderAndFooterOnly)
{
    BackupRun& r = run();
    const QString path = r.state().protocolPath;
    ASSERT_FALSE(path.isEmpty());
    EXPECT_EQ(QFileInfo(path).absolutePath() + QLatin1Char('/'), ProtocolFolder());
    EXPECT_TRUE(QFileInfo(path).fileName().contains(
        QRegularExpression(QStringLiteral("^\\d\\d\\.\\d\\d\\.\\d{4} \\d\\d-\\d\\d-\\d\\d\\.txt$"))));

    const QByteArray bytes = ReadWholeFile(path);
    // Equal counts mean no LF stands without its CR.
    EXPECT_EQ(bytes.count("\r\n"), bytes.count('\n')) << "every line ends with CR LF";
    const QStringList l = lines(bytes);
    // Ten pieces: header, blank, Gestartet, Beendet, blank, Fehler, blank, the two counts, and the
    // empty piece after the final CR LF.
    ASSERT_EQ(l.size(), 10) << l.join(QLatin1Char('|')).toStdString();
    EXPECT_TRUE(l[0].contains(QRegularExpression(
        QStringLiteral("^Sicherung vom \\w+, \\d{1,2}\\. \\w+ \\d{4} \\d\\d:\\d\\d: Mein Auftrag\\.qvb\r$"))))
        << l[0].toStdString();
    EXPECT_EQ(l[1], QStringLiteral("\r"));
    EXPECT_TRUE(l[2].contains(QRegularExpression(QStringLiteral("^Gestartet : ") + kShortStamp + QStringLiteral("\r$"))));
    // No buffer: "Beendet" follows "Gestartet" at once.
    EXPECT_TRUE(l[3].contains(QRegularExpression(QStringLiteral("^Beendet   : ") + kShortStamp + QStringLiteral("\r$"))));
    // The footer's counts are 0 because the task has no element; "Keine" stands for zero errors.
    EXPECT_EQ(l.mid(4), (QStringList{QStringLiteral("\r"), QStringLiteral("Fehler: Keine\r"), QStringLiteral("\r"),
                                     QStringLiteral("Anzahl gesicherte Dateien: 0\r"),
                                     QStringLiteral("Anzahl geprüfte Dateien: 0\r"), QString()}));
    // Windows-1252 where the text fits.
    EXPECT_TRUE(bytes.contains("gepr\xfc" "fte"));
}

TEST_F(ProtocolRunTest, RunWritesElementsMessagesCountsAndIndexLine)
{
    element(src, dst);
    element(home.file(QStringLiteral("gone")), dst);
    const QDateTime before = QDateTime::currentDateTime().addSecs(-1);
    BackupRun& r = run();
    // The second element's source does not exist, which is the run's only error; both files of the
    // first element are backed up and checked.
    ASSERT_EQ(r.state().glngBackupErrors, 1);

    const QStringList l = protocolLines();
    const QString text = l.join(QLatin1Char('\n'));
    EXPECT_TRUE(text.contains(QStringLiteral("Fehler: 1\r\n\r\nAnzahl gesicherte Dateien: 2\r\nAnzahl geprüfte Dateien: 2\r\n")))
        << text.toStdString();
    // The buffer: each element's block, messages with their time, then an
    // empty line.
    const QString blocks = QStringLiteral("\r\n\r\nQuelle: ") + src + QStringLiteral("\r\nZiel: ") + dst
                           + QStringLiteral("\r\n\r\nQuelle: ") + home.file(QStringLiteral("gone"))
                           + QStringLiteral("\r\nZiel: ") + dst + QStringLiteral("\r\n>>> ");
    // Each element's block is a blank line, then "Quelle:" and "Ziel:" lines; the missing source's
    // message follows its block with ">>> " and the time.
    EXPECT_TRUE(text.contains(blocks)) << text.toStdString();
    EXPECT_TRUE(text.contains(QRegularExpression(
        QStringLiteral(">>> \\d\\d:\\d\\d:\\d\\d: Die Quelle #2 kann nicht gefunden werden: .*gone\r\n\r\n$"))));

    // One index row per run so far; the second run below adds its own row.
    const QList<ProtocolIndexEntry> rows = ReadProtocolIndex(ProtocolFolder());
    ASSERT_EQ(rows.size(), 1);
    EXPECT_EQ(rows[0].protocolPath, r.state().protocolPath);
    EXPECT_EQ(rows[0].taskTitle, QStringLiteral("Mein Auftrag"));
    EXPECT_TRUE(rows[0].startText.contains(QLatin1Char(','))) << rows[0].startText.toStdString();
    EXPECT_GE(rows[0].start, before);
    EXPECT_LE(rows[0].start, QDateTime::currentDateTime().addSecs(1));
    EXPECT_TRUE(rows[0].duration.contains(QRegularExpression(QStringLiteral("^\\d\\d:\\d\\d:\\d\\d$"))));
    // The result column holds the error count with "Fehler", or "OK" when there is none.
    EXPECT_EQ(rows[0].result, QStringLiteral("1 Fehler"));

    // A second run adds its own line.
    run();
    EXPECT_EQ(ReadProtocolIndex(ProtocolFolder()).size(), 2);
}

TEST_F(ProtocolRunTest, EachFileBackedUpHasItsLineWhenAsked)
{
    // LoggingEachFile adds one line per copied file, relative to the source; IKR 1 makes the next
    // run copy nothing, so its protocol has no file lines.
    WriteDword(glngSettingsRoot, SettingsKeyPath(QStringLiteral("Settings")), QStringLiteral("LoggingEachFile"), 1);
    element(src, dst);
    subSetTaskProperty(QStringLiteral("IKR"), QStringLiteral("1"));  // only changes
    run();
    const QString text = protocolLines().join(QLatin1Char('\n'));
    EXPECT_TRUE(text.contains(QStringLiteral("\r\nsub/b.txt\r\n"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("\r\na.txt\r\n"))) << text.toStdString();
    run();  // nothing changed: no file lines (in a protocol of its own, even within the same second)
    const QString second = protocolLines().join(QLatin1Char('\n'));
    EXPECT_EQ(second.count(QStringLiteral("b.txt")), 0) << second.toStdString();
    // A single "Gestartet" shows that the second run wrote a file of its own instead of appending
    // to the first.
    EXPECT_EQ(second.count(QStringLiteral("Gestartet")), 1) << second.toStdString();
}

TEST_F(ProtocolRunTest, CancelIsTheLastProtocolLine)
{
    element(src, dst);
    // Cancels from the status callback once the run reports work "in Arbeit"; the cancel counts as
    // one error and its message is the buffer's last entry.
    recorder.onStatus = [&](const QString& text) {
        if (text.contains(QStringLiteral("in Arbeit")))
            recorder.run->subCancelBackup();
    };
    run();
    const QString text = protocolLines().join(QLatin1Char('\n'));
    EXPECT_TRUE(text.contains(QStringLiteral("Fehler: 1\r")));
    EXPECT_TRUE(text.contains(QRegularExpression(QStringLiteral(">>> \\d\\d:\\d\\d:\\d\\d: Abbruch durch Benutzer\r\n\r\n$"))))
        << text.toStdString();
    EXPECT_EQ(ReadProtocolIndex(ProtocolFolder()).value(0).result, QStringLiteral("1 Fehler"));
}

TEST_F(ProtocolRunTest, JournalingOffWritesNothingUnlessPrintOrMailAsks)
{
    // With Journaling 0 neither a protocol nor an index is written.
    setSetting("Journaling", 0);
    element(src, dst);
    BackupRun& r = run();
    EXPECT_TRUE(r.state().protocolPath.isEmpty());
    EXPECT_FALSE(QFileInfo::exists(ProtocolFolder() + QStringLiteral("qvb.nfo")));

    // LOGPRINT 1 forces the protocol; with nobody to print it, it says so
    // without making the run fail.
    subSetTaskProperty(QStringLiteral("LOGPRINT"), QStringLiteral("1"));
    // LOGPRINT 1 makes this run write a protocol although Journaling is still 0; with no print
    // hook the failed print is only reported, and the exit code stays 0.
    run();
    EXPECT_FALSE(runner->state().protocolPath.isEmpty());
    EXPECT_TRUE(recorder.has(QStringLiteral("konnte nicht gedruckt werden")));
    EXPECT_EQ(runner->UnattendedExitCode(), 0);

    QStringList printed;
    // Takes the place of printing and records which protocol was handed over.
    SetProtocolPrintHook([&](const QString& path) {
        printed << path;
        return QString();
    });
    run();
    EXPECT_EQ(printed, QStringList{runner->state().protocolPath});

    // Without errors and LogFilePrintAlways 0: no print.
    setSetting("LogFilePrintAlways", 0);
    // This run has no error and LogFilePrintAlways is 0, so nothing more is printed.
    run();
    EXPECT_EQ(printed.size(), 1);
}

TEST_F(ProtocolRunTest, MailGoesToTheTaskRecipientsWithTheProtocol)
{
    WriteText(glngSettingsRoot, SettingsKeyPath(QStringLiteral("Settings")), QStringLiteral("LogFileEmailTo"),
              QStringLiteral("global@example.org"));
    element(src, dst);
    // No server and none to be found for the domain: the mail that is due
    // is reported, not dropped, and the run still counts as successful.
    setSetting("LogFileEmail", 1);
    // The lookup sends the mail to a local port where nothing is expected to answer; the failure
    // must show as a message while the run still exits with 0.
    SetMailExchangeLookup([](const QString&) { return QStringList{QStringLiteral("127.0.0.1:1")}; });
    run();
    SetMailExchangeLookup(nullptr);
    EXPECT_TRUE(recorder.has(QStringLiteral("Fehler beim senden der Email an 'global@example.org'")));
    EXPECT_EQ(runner->UnattendedExitCode(), 0);

    std::vector<ProtocolMail> sent;
    // Captures each mail instead of sending it, so no server is needed.
    SetProtocolMailHook([&](const ProtocolMail& m) { sent.push_back(m); });
    run();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].recipients, QStringLiteral("global@example.org"));

    // The task's own address replaces the LogFileEmailTo address as the recipient.
    ASSERT_TRUE(SetTaskEmailAddress(QStringLiteral("task@example.org")));
    run();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[1].recipients, QStringLiteral("task@example.org"));
    EXPECT_TRUE(sent[1].subject.startsWith(QStringLiteral("Sicherung vom ")));
    EXPECT_TRUE(sent[1].subject.endsWith(QStringLiteral(": Mein Auftrag.qvb")));
    // The mail text starts with the subject line, which is the protocol's header, followed by the
    // rest of the protocol.
    EXPECT_TRUE(sent[1].text.startsWith(sent[1].subject + QStringLiteral("\r\n")));
    EXPECT_TRUE(sent[1].text.contains(QStringLiteral("Anzahl geprüfte Dateien: 2")));

    // "Always" off: only a run with errors mails.
    setSetting("LogFileEmailAlways", 0);
    // LogFileEmailAlways is 0 and this run is clean, so no mail; adding a missing source makes the
    // next run fail and mail again.
    run();
    EXPECT_EQ(sent.size(), 2u);
    element(home.file(QStringLiteral("gone")), dst);
    run();
    EXPECT_EQ(sent.size(), 3u);
}

TEST_F(ProtocolRunTest, LogDeleteRemovesTheFileButKeepsItsIndexLine)
{
    element(src, dst);
    // LOGDELETE 1 removes the protocol file after the run and clears protocolPath, but the index
    // row stays and reports the result.
    subSetTaskProperty(QStringLiteral("LOGDELETE"), QStringLiteral("1"));
    BackupRun& r = run();
    EXPECT_TRUE(r.state().protocolPath.isEmpty());
    const QList<ProtocolIndexEntry> rows = ReadProtocolIndex(ProtocolFolder());
    ASSERT_EQ(rows.size(), 1);
    EXPECT_FALSE(QFileInfo::exists(rows[0].protocolPath));
    EXPECT_EQ(rows[0].result, QStringLiteral("OK"));
}

TEST_F(ProtocolRunTest, RunReducesOldProtocols)
{
    // LogDeleteDays 3 keeps protocols up to 40 days old (see the table below): the 41-day row and
    // its file go, the 40-day row stays, and the new run adds the third row.
    setSetting("LogDeleteDays", 3);
    const QString folder = ProtocolFolder();
    QDir().mkpath(folder);
    const QString old = folder + QStringLiteral("alt.txt");
    WriteWholeFile(old, "alt");
    const QDateTime now = QDateTime::currentDateTime();
    AppendProtocolIndex(folder, {old, QStringLiteral("Alt"), DateValueText(now.addDays(-41)), {}, QStringLiteral("00:00:01"),
                                 QStringLiteral("OK")});
    AppendProtocolIndex(folder, {folder + QStringLiteral("jung.txt"), QStringLiteral("Jung"),
                                 DateValueText(now.addDays(-40)), {}, QStringLiteral("00:00:01"), QStringLiteral("OK")});
    run();
    const QList<ProtocolIndexEntry> rows = ReadProtocolIndex(folder);
    ASSERT_EQ(rows.size(), 2);
    EXPECT_EQ(rows[0].taskTitle, QStringLiteral("Jung"));
    EXPECT_EQ(rows[1].taskTitle, QStringLiteral("Mein Auftrag"));
    EXPECT_FALSE(QFileInfo::exists(old));

    // LogDeleteFiles 0: nothing is reduced.
    setSetting("LogDeleteFiles", 0);
    // With LogDeleteFiles 0 the day setting is ignored: 2 rows, plus the re-added old one, plus
    // this run's row make 4.
    setSetting("LogDeleteDays", 13);
    AppendProtocolIndex(folder, {old, QStringLiteral("Alt"), DateValueText(now.addDays(-41)), {}, QStringLiteral("00:00:01"),
                                 QStringLiteral("OK")});
    run();
    EXPECT_EQ(ReadProtocolIndex(folder).size(), 4);
}

TEST(Protocol, ReductionKeepsTheAgeLimitAndUnreadableLines)
{
    TempHome home;
    const QString folder = home.file(QStringLiteral("LOG/"));
    const QDateTime now(QDate(2024, 3, 12), QTime(10, 0));
    struct Case {
        long setting;
        int keptDays;  // the oldest age kept; one day more is removed
    };
    // Each setting maps to the oldest age kept: 0 to 10 days, 3 to 40, 9 to 100, 10 to 200, 11 to
    // 300, 12 to 365, and 500 keeps 500 days.
    for (const Case& c : {Case{0, 10}, Case{3, 40}, Case{9, 100}, Case{10, 200}, Case{11, 300}, Case{12, 365},
                          Case{500, 500}}) {
        SCOPED_TRACE(c.setting);
        QDir(folder).removeRecursively();
        QDir().mkpath(folder);
        setSetting("LogDeleteDays", c.setting);
        const QString kept = folder + QStringLiteral("kept.txt");
        const QString gone = folder + QStringLiteral("gone.txt");
        WriteWholeFile(kept, "k");
        WriteWholeFile(gone, "g");
        // A time late in the day: the age counts day boundaries, not hours.
        AppendProtocolIndex(folder, {kept, QStringLiteral("kept"),
                                     DateValueText(QDateTime(now.date().addDays(-c.keptDays), QTime(0, 0, 1))), {},
                                     QStringLiteral("00:00:00"), QStringLiteral("OK")});
        // One day older than the kept row, at 23:59:59: fewer than keptDays+1 full days have
        // passed, yet it counts as too old, because only the dates are compared.
        AppendProtocolIndex(folder, {gone, QStringLiteral("gone"),
                                     DateValueText(QDateTime(now.date().addDays(-c.keptDays - 1), QTime(23, 59, 59))),
                                     {}, QStringLiteral("00:00:00"), QStringLiteral("OK")});
        // A start value that cannot be read as a date keeps its row.
        AppendProtocolIndex(folder, {folder + QStringLiteral("x.txt"), QStringLiteral("text"), QStringLiteral("gestern"),
                                     {}, QStringLiteral("00:00:00"), QStringLiteral("OK")});
        subReduceLogs(folder, now);
        QStringList titles;
        for (const ProtocolIndexEntry& e : ReadProtocolIndex(folder))
            titles << e.taskTitle;
        EXPECT_EQ(titles, (QStringList{QStringLiteral("kept"), QStringLiteral("text")}));
        EXPECT_TRUE(QFileInfo::exists(kept));
        EXPECT_FALSE(QFileInfo::exists(gone));
        // No qvb~.nfo is left behind: the replacement index takes the place of qvb.nfo.
        EXPECT_FALSE(QFileInfo::exists(folder + QStringLiteral("qvb~.nfo")));
    }
}

TEST(Protocol, ReductionNeverLosesTheIndexNorDeletesForeignFiles)
{
    TempHome home;
    const QString folder = home.file(QStringLiteral("LOG/"));
    QDir().mkpath(folder);
    // Setting 0 keeps 10 days, so both 100-day rows are due; one path lies outside the folder, the
    // other leaves it through "..".
    setSetting("LogDeleteDays", 0);
    const QDateTime now = QDateTime::currentDateTime();
    const QString foreign = home.file(QStringLiteral("wichtig.txt"));
    WriteWholeFile(foreign, "keep me");
    AppendProtocolIndex(folder, {foreign, QStringLiteral("fremd"), DateValueText(now.addDays(-100)), {},
                                 QStringLiteral("00:00:00"), QStringLiteral("OK")});
    AppendProtocolIndex(folder, {folder + QStringLiteral("../LOG/../wichtig.txt"), QStringLiteral("fremd2"),
                                 DateValueText(now.addDays(-100)), {}, QStringLiteral("00:00:00"), QStringLiteral("OK")});
    const QByteArray index = ReadWholeFile(folder + QStringLiteral("qvb.nfo"));

    // The replacement cannot be written: the index stays as it was.
    QDir().mkpath(folder + QStringLiteral("qvb~.nfo"));
    // A folder stands where qvb~.nfo would be written, so the reduction cannot write its
    // replacement and must leave qvb.nfo byte for byte.
    subReduceLogs(folder, now);
    EXPECT_EQ(ReadWholeFile(folder + QStringLiteral("qvb.nfo")), index);

    QDir().rmdir(folder + QStringLiteral("qvb~.nfo"));
    subReduceLogs(folder, now);
    EXPECT_TRUE(ReadProtocolIndex(folder).isEmpty());
    // The rows are gone, but the file they named outside the protocol folder is still there.
    EXPECT_EQ(ReadWholeFile(foreign), QByteArray("keep me"));
}

TEST(Protocol, IndexKeepsEveryCharacterAndSkipsBrokenLines)
{
    TempHome home;
    const QString folder = home.file(QStringLiteral("LOG/"));
    const QDateTime start(QDate(2011, 3, 12), QTime(14, 5, 33));
    AppendProtocolIndex(folder, {folder + QStringLiteral("a.txt"), QStringLiteral("Müller"), DateValueText(start), {},
                                 QStringLiteral("01:02:03"), QStringLiteral("OK")});
    QFile f(folder + QStringLiteral("qvb.nfo"));
    ASSERT_TRUE(f.open(QIODevice::Append));
    f.write("kaputt\r\n");
    f.close();
    AppendProtocolIndex(folder, {folder + QStringLiteral("b.txt"), QStringLiteral("Ωmega\tTab"), DateValueText(start),
                                 {}, ProtocolDuration(100 * 3600 + 61), ProtocolResult(3)});
    // Row layout: path, title, date value, duration and result, separated by tabs and ended by CR
    // LF; "Müller" is written in Windows-1252 as the byte 0xFC.
    EXPECT_TRUE(ReadWholeFile(folder + QStringLiteral("qvb.nfo"))
                    .startsWith(QFile::encodeName(folder) + "a.txt\tM\xfcller\t40614,5871875\t01:02:03\tOK\r\n"));

    const QList<ProtocolIndexEntry> rows = ReadProtocolIndex(folder);
    ASSERT_EQ(rows.size(), 2);
    EXPECT_EQ(rows[0].taskTitle, QStringLiteral("Müller"));
    EXPECT_EQ(rows[0].start, start);
    // The tab inside the title was written as a blank, so it cannot split the row's fields.
    EXPECT_EQ(rows[1].taskTitle, QStringLiteral("Ωmega Tab"));
    // 100*3600+61 seconds: hours are not wrapped at 24, so the result is 100:01:01.
    EXPECT_EQ(rows[1].duration, QStringLiteral("100:01:01"));
    EXPECT_EQ(rows[1].result, QStringLiteral("3 Fehler"));
    // A folder without an index gives an empty list.
    EXPECT_TRUE(ReadProtocolIndex(home.file(QStringLiteral("nirgends"))).isEmpty());
}

TEST(Protocol, NamesAndDateValues)
{
    // Each character a file name cannot hold is replaced by its own fixed Unicode character.
    EXPECT_EQ(fctSafeFileName(QStringLiteral("a\\b/c*d?e\"f<g>h|i:j")),
              QStringLiteral("a\u2216b\u201Ac\u0192d\u201Ee\u2026f\u2020g\u2021h\u02C6i\u2030j"));
    const QDateTime start(QDate(2011, 3, 12), QTime(14, 5, 33));
    EXPECT_EQ(ProtocolFileName(start), QStringLiteral("12.03.2011 14-05-33.txt"));
    EXPECT_EQ(ProtocolLongDate(start.date()), QStringLiteral("Samstag, 12. März 2011"));

    // Days since 30 Dec 1899 with a fraction of the day, comma as decimal sign: 14:05:33 is 50733
    // s, and 50733/86400 is 0.5871875.
    EXPECT_EQ(DateValueText(start), QStringLiteral("40614,5871875"));
    EXPECT_EQ(DateValueText(QDateTime(QDate(1899, 12, 30), QTime(0, 0))), QStringLiteral("0"));
    struct Case {
        const char* text;
        bool ok;
        QDateTime value;
    };
    // A dot, surrounding blanks and a bare day count are accepted; a fraction just below 1 rounds
    // up to the next midnight; an exponent, "inf" and more than one comma are rejected.
    for (const Case& c : {Case{"40614,5871875", true, start}, Case{" 40614.5871875 ", true, start},
                          Case{"40614", true, QDateTime(QDate(2011, 3, 12), QTime(0, 0))},
                          Case{"40614,99999999", true, QDateTime(QDate(2011, 3, 13), QTime(0, 0))},
                          Case{"", false, {}}, Case{"gestern", false, {}}, Case{"4e4", false, {}},
                          Case{"inf", false, {}}, Case{"1,2,3", false, {}}}) {
        SCOPED_TRACE(c.text);
        double v = 0;
        ASSERT_EQ(ParseDateValue(QString::fromLatin1(c.text), &v), c.ok);
        if (c.ok) {
            EXPECT_EQ(FromDateValue(v), c.value);
        }
    }
}

TEST(Protocol, PrintPiecesOfNinetyWithoutLeadingBlanks)
{
    const QString a(90, QLatin1Char('a'));
    const QString b = QStringLiteral("   ") + QString(87, QLatin1Char('b'));
    const QString c = QStringLiteral("  ") + QString(18, QLatin1Char('c'));
    // Pieces of 90 characters, each stripped of leading blanks: the second 90 are three blanks and
    // 87 b, and the rest is two blanks and 18 c.
    EXPECT_EQ(ProtocolPrintPieces(a + b + c), (QStringList{a, QString(87, QLatin1Char('b')), QString(18, QLatin1Char('c'))}));
    // An empty text still gives one empty piece.
    EXPECT_EQ(ProtocolPrintPieces(QString()), QStringList{QString()});
    EXPECT_EQ(ProtocolPrintPieces(QStringLiteral("   x")), QStringList{QStringLiteral("x")});
    EXPECT_EQ(ProtocolPrintPieces(a), QStringList{a});
}

TEST(Protocol, FilesBackedUpGoToTheProtocolAndTheBoundedList)
{
    RunState run;
    const QByteArray root = "/data/quelle/";
    subAddFileToList(run, root + "sub/a.txt", root.size(), "/ziel/sub/a.txt");
    // Without protocol and LoggingEachFile no line is written, but the file still goes into
    // storedFiles.
    EXPECT_TRUE(run.messageBuffer.isEmpty()) << "no protocol line without protocol and LoggingEachFile";
    run.protocol = true;
    run.loggingEachFile = true;
    // The root length is the offset of the relative name; a newline in the name becomes a blank,
    // so the line cannot break the protocol.
    subAddFileToList(run, root + "sub/b\nc.txt", root.size(), "/ziel/sub/b\nc.txt");
    // The offset reaches the end of the path, and the line shows the bare file name.
    subAddFileToList(run, "/data/einzeln.txt", QByteArray("/data/einzeln.txt").size(), "/ziel/einzeln.txt");
    EXPECT_EQ(run.messageBuffer, QStringLiteral("\nsub/b c.txt\neinzeln.txt"));
    ASSERT_EQ(run.storedFiles.size(), 3);
    EXPECT_EQ(run.storedFiles[0].fileName, QStringLiteral("a.txt"));
    // The list keeps the copy's file name and its target folder without a trailing slash.
    EXPECT_EQ(run.storedFiles[0].destinationFolder, QStringLiteral("/ziel/sub"));

    run.loggingEachFile = false;
    for (int i = 3; i < kStoredFilesListLimit; ++i)
        subAddFileToList(run, root + "x", root.size(), "/ziel/x");
    EXPECT_EQ(run.storedFiles.size(), kStoredFilesListLimit);
    EXPECT_FALSE(run.storedFilesMore);
    // At kStoredFilesListLimit entries a further file is not stored; storedFilesMore records that
    // files were left out.
    subAddFileToList(run, root + "y", root.size(), "/ziel/y");
    EXPECT_EQ(run.storedFiles.size(), kStoredFilesListLimit);
    EXPECT_TRUE(run.storedFilesMore);
}

TEST(Protocol, RunsStartedInTheSameSecondWriteFilesOfTheirOwn)
{
    TempHome home;
    const QString folder = home.file(QStringLiteral("LOG"));
    const QDateTime start(QDate(2011, 3, 12), QTime(14, 5, 33));
    const QString name = ProtocolFileName(start);
    ProtocolFile runs[3];
    for (ProtocolFile& run : runs)
        ASSERT_TRUE(run.open(start, QStringLiteral("/t/Auftrag.qvb"), folder));
    EXPECT_EQ(QFileInfo(runs[0].path()).fileName(), name);
    EXPECT_EQ(QFileInfo(runs[1].path()).fileName(), name.chopped(4) + QStringLiteral(" (2).txt"));
    EXPECT_EQ(QFileInfo(runs[2].path()).fileName(), name.chopped(4) + QStringLiteral(" (3).txt"));
    // Footers in another order than the headers: each file has one of each.
    for (int i : {1, 0, 2}) {
        QString buffer = QStringLiteral("Lauf %1").arg(i);
        // The footers are written in the order 1, 0, 2; each one must reach the file opened for
        // that index.
        runs[i].writeFooter(start.addSecs(60), 0, i, i, buffer);
    }
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const QStringList l = ReadProtocolLines(runs[i].path());
        EXPECT_EQ(l.filter(QStringLiteral("Gestartet")).size(), 1);
        EXPECT_EQ(l.filter(QStringLiteral("Beendet")).size(), 1);
        EXPECT_EQ(l.filter(QStringLiteral("Lauf ")), QStringList{QStringLiteral("Lauf %1").arg(i)});
    }
}
