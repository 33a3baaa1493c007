/*
 * Checks FormatSize, which turns a byte count into a size text, and fctGetGrund, which builds the
 * German reason shown when a file could not be copied. The Grund fixture writes a real source file
 * in a temporary home, so tests can vary the error number, the administrator flag, locks on the
 * source and whether the destination can be written. Each table-driven case prints its input on a
 * mismatch.
 */
#include "engine/RunTexts.h"

#include "TestSupport.h"

#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <limits>
#include <sys/file.h>
#include <unistd.h>

namespace {

// The cases show KB as whole numbers, MB with one decimal and GB with two; KB starts at 1024
// bytes, but MB and GB only above 2^20 and 2^30. 10 MB plus 52429 bytes is about 10.05 MB, shown
// as 10.1 MB, and the largest qint64, just under 2^63, is just under 2^33 GB.
TEST(FormatSize, UnitsAndRounding)
{
    const struct {
        qint64 bytes;
        const char* text;
    } cases[] = {
        {-5, "0 Byte"},
        {0, "0 Byte"},
        {1023, "1023 Byte"},
        {1024, "1 KB"},
        {1536, "2 KB"},
        {2560, "3 KB"},                       // halves away from zero
        {1048576, "1024 KB"},                 // exactly 2^20 is not above it
        {1048577, "1 MB"},
        {1572864, "1.5 MB"},
        {10 * 1048576 + 52429, "10.1 MB"},
        {1073741824, "1024 MB"},
        {1073741825, "1 GB"},
        {qint64(2.25 * 1073741824.0), "2.25 GB"},
        {qint64(1073741824) * 3 + 10737419, "3.01 GB"},
        {qint64(1099511627776) * 5, "5120 GB"},
        {std::numeric_limits<qint64>::max(), "8589934592 GB"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FormatSize(c.bytes), QString::fromUtf8(c.text)) << c.bytes;
}

class Grund : public ::testing::Test {
protected:
    void SetUp() override
    {
        source = home.file(QStringLiteral("source.doc"));
        WriteWholeFile(source, "data");
        dest = home.file(QStringLiteral("dest.doc"));
    }
    // The error text holds a CR LF, and the expected reasons show that break removed, as in
    // Textmit Umbruch; an empty to selects dest.doc, which SetUp never creates.
    QString grund(long number, const QString& from, bool administrator = true, const QString& to = {})
    {
        GrundContext context;
        context.administrator = administrator ? 1 : 0;
        return fctGetGrund(from, to.isEmpty() ? dest : to, QStringLiteral("Text\r\nmit Umbruch"), number, context);
    }
    TempHome home;
    QString source, dest;
};

const QString kAccess = QStringLiteral(
    "Auf die Datei kann nicht zugegriffen werden. Bitte schliessen Sie offene Dokumente, die Sie sichern möchten.");
const QString kAlreadyOpen = QStringLiteral(
    "Die Datei ist bereits offen. Bitte schliessen Sie offene Dokumente, die Sie sichern möchten.");
const QString kAdmin = QStringLiteral(
    " Um diese gesperrte Datei zu sichern, prüfen Sie Besitzer und Zugriffsrechte der Datei, oder führen Sie das "
    "Backup-Programm als Benutzer mit Zugriff darauf oder als root aus.");

// Several numbers share one reason: 5, 55 and 70 give the access text, 2 and 53 the missing
// source, 112 and 61 the full disk, while 75 falls back to a look at the source.
TEST_F(Grund, ReasonByErrorNumber)
{
    const struct {
        long number;
        QString reason;
    } cases[] = {
        {5, kAccess},
        {55, kAccess},
        {70, kAccess},
        {32, QStringLiteral("Die Datei wird bereits von einem anderen Prozess verwendet.")},
        {33, QStringLiteral("Die Datei ist durch ein anderer Benutzer oder eine andere Anwendung gesperrt.")},
        {9002, kAlreadyOpen},
        {2, QStringLiteral("Die Quelldatei wurde nicht gefunden.")},
        {53, QStringLiteral("Die Quelldatei wurde nicht gefunden.")},
        {112, QStringLiteral("Der Datenträger / ist voll.")},
        {61, QStringLiteral("Der Datenträger / ist voll.")},
        {75, QStringLiteral("Unbekannter Grund. (Textmit Umbruch)")},  // source opens fine
        // A lost, refused or timed-out FTP connection: its own text says why.
        {10054, QStringLiteral("Textmit Umbruch")},
        {10053, QStringLiteral("Textmit Umbruch")},
        {10060, QStringLiteral("Textmit Umbruch")},
    };
    for (const auto& c : cases)
        EXPECT_EQ(grund(c.number, source), c.reason) << c.number;
}

// With administrator off, the hint on reaching a locked file is appended only to lock reasons; an
// Outlook.PST source gets its own in-use text.
TEST_F(Grund, HintsForLockedFiles)
{
    EXPECT_EQ(grund(70, source, false), kAccess + kAdmin);
    EXPECT_EQ(grund(53, source, false), QStringLiteral("Die Quelldatei wurde nicht gefunden."));  // no lock: no hint
    const QString outlook = home.file(QStringLiteral("Outlook.PST"));
    WriteWholeFile(outlook, "pst");
    const QString hint =
        QStringLiteral("Bitte schliessen Sie Outlook, damit das Backup-Programm Outlook-Daten sichern kann!");
    EXPECT_EQ(grund(32, outlook), hint);
    EXPECT_EQ(grund(32, outlook, false), hint + kAdmin);
}

TEST_F(Grund, OtherNumbersLookAtTheSource)
{
    // Gone source.
    EXPECT_EQ(grund(75, home.file(QStringLiteral("missing"))), QStringLiteral("Die Quelldatei wurde nicht gefunden."));
    // Another holder of a lock on the source: in use.
    const int holder = ::open(QFile::encodeName(source).constData(), O_RDONLY);
    ASSERT_GE(holder, 0);
    ASSERT_EQ(::flock(holder, LOCK_EX), 0);
    EXPECT_EQ(grund(75, source), kAlreadyOpen);
    ::close(holder);
    EXPECT_EQ(grund(75, source), QStringLiteral("Unbekannter Grund. (Textmit Umbruch)"));
}

TEST_F(Grund, DestinationThatCannotBeWrittenDecides)
{
    // This folder does not exist, so the destination cannot be written and the reason names the
    // destination instead of the source.
    const QString unreachable = home.file(QStringLiteral("no/such/folder/dest.doc"));
    EXPECT_EQ(grund(70, source, true, unreachable),
              QStringLiteral("Auf die Zieldatei (%1) kann nicht zugegriffen werden! Überprüfen Sie die "
                             "Zugriffs-Berechtigungen oder die Hardware!")
                  .arg(unreachable));

    // The write test leaves nothing behind and never truncates.
    EXPECT_EQ(grund(70, source), kAccess);
    EXPECT_FALSE(QFileInfo::exists(dest));
    WriteWholeFile(dest, "old copy");
    EXPECT_EQ(grund(70, source), kAccess);
    EXPECT_EQ(ReadWholeFile(dest), QByteArray("old copy"));
    WriteWholeFile(dest, "");
    grund(70, source);
    EXPECT_TRUE(QFileInfo::exists(dest));  // an empty file that was there stays

    // A copy on the FTP account is no local file to be tested.
    EXPECT_EQ(grund(70, source, true, QStringLiteral("[remote backup]/no/such/folder/dest.doc")), kAccess);
    EXPECT_EQ(grund(10054, source, true, QStringLiteral("[remote backup]/dest.doc")), QStringLiteral("Textmit Umbruch"));

    // No file destination (disc, FTP, tape): no test.
    GrundContext context;
    // With fileDestination off the unreachable path is not tested, so 70 gives the plain access
    // reason.
    context.fileDestination = false;
    context.administrator = 1;
    EXPECT_EQ(fctGetGrund(source, unreachable, {}, 70, context), kAccess);
}

}  // namespace
