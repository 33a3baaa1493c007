// Printing of protocols, into PDF files read back with poppler's pdftotext.

#include "core/AppState.h"
#include "core/Encoding.h"
#include "engine/BackupRun.h"
#include "engine/Protocol.h"
#include "storage/TaskDocument.h"
#include "ui/ProtocolPrinter.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "TestSupport.h"

namespace {

// Runs a program and returns its standard output. If the program does not finish within 30
// seconds, crashes or exits non-zero, it returns an angle-bracketed text naming the program and
// quoting its standard error instead, and callers recognise failure by that leading "<".
QString run(const QString& program, const QStringList& args)
{
    QProcess p;
    p.start(program, args);
    if (!p.waitForFinished(30000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        return QStringLiteral("<%1 failed: %2>").arg(program, QString::fromUtf8(p.readAllStandardError()));
    return QString::fromUtf8(p.readAllStandardOutput());
}

QString pdfText(const QString& pdf)
{
    // "-layout" keeps each page's columns and "-" sends the text to standard output, so the PDF's
    // text comes back as the string; pdftotext puts a form feed after each page, which the
    // long-protocol test counts.
    return run(QStringLiteral("pdftotext"), {QStringLiteral("-layout"), pdf, QStringLiteral("-")});
}

// The non-empty lines of the text, without blanks at their ends.
QStringList textLines(const QString& text)
{
    // Lines are split at '\n' only, but trimmed() also drops the '\r' of a CRLF end, so both kinds
    // of line end give the same list; blank lines, such as an empty protocol line, vanish
    // entirely.
    QStringList out;
    for (const QString& l : text.split(QLatin1Char('\n')))
        if (!l.trimmed().isEmpty())
            out << l.trimmed();
    return out;
}

// TESSARYN_PRINT_PDF for the object's lifetime.
class PdfTarget {
public:
    // qputenv sets the variable for the whole process, so any print during this object's life goes
    // to the file; the name is stored in the local file-name encoding.
    explicit PdfTarget(const QString& file) : file_(file) { qputenv("TESSARYN_PRINT_PDF", QFile::encodeName(file)); }
    // The variable is unset, not restored. When two targets live at once, the one made last wins,
    // and the first destruction unsets the variable for both.
    ~PdfTarget() { qunsetenv("TESSARYN_PRINT_PDF"); }
    const QString& file() const { return file_; }

private:
    QString file_;
};

class ProtocolPrinting : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Asking for the version only checks that pdftotext starts. Every test reads its PDF
        // through it, so without the tool each test stops here with the install hint instead of
        // failing on empty text.
        ASSERT_FALSE(run(QStringLiteral("pdftotext"), {QStringLiteral("-v")}).startsWith(QLatin1Char('<')))
            << "pdftotext is missing: scripts/install-deps.sh installs poppler-utils";
    }
    // One temporary directory per test holds protocols and PDFs and is removed with the fixture.
    QTemporaryDir dir;
};

}  // namespace

TEST_F(ProtocolPrinting, PrintsLinesInPiecesOfNinetyInAMonospaceFont)
{
    const QString protocol = dir.filePath(QStringLiteral("12.03.2011 14-05-33.txt"));
    const QString a(90, QLatin1Char('a'));
    const QString b(87, QLatin1Char('b'));
    // The third line is 90 + 3 + 87 + 2 + 18 = 200 characters. Cut into pieces of 90, it gives 90
    // a's, then three blanks and 87 b's, then two blanks and the c's; textLines trims the blanks,
    // hence the expected a, b and c lines, while the empty second line disappears.
    QStringList lines{QStringLiteral("Sicherung vom Samstag, 12. März 2011 14:05: Auftrag.qvb"), QString(),
                      a + QStringLiteral("   ") + b + QStringLiteral("  cccccccccccccccccc"),
                      QStringLiteral("Anzahl geprüfte Dateien: 2")};
    QByteArray bytes;
    for (const QString& l : lines)
        bytes += AnsiEncode(l) + "\r\n";
    {
        QFile f(protocol);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
    PdfTarget pdf(dir.filePath(QStringLiteral("out.pdf")));
    // An empty string from PrintProtocolFile means success; the failure cases below expect a
    // non-empty message.
    ASSERT_EQ(PrintProtocolFile(protocol), QString());
    EXPECT_EQ(textLines(pdfText(pdf.file())),
              (QStringList{lines[0], a, b, QStringLiteral("cccccccccccccccccc"), lines[3]}));
    // pdffonts lists the PDF's fonts; the check accepts any font name containing "Mono" or
    // "Courier".
    const QString fonts = run(QStringLiteral("pdffonts"), {pdf.file()});
    EXPECT_TRUE(fonts.contains(QStringLiteral("Mono")) || fonts.contains(QStringLiteral("Courier"))) << fonts.toStdString();
}

TEST_F(ProtocolPrinting, LongProtocolsGoOnOnNewPagesAndFailuresAreSaid)
{
    const QString protocol = dir.filePath(QStringLiteral("lang.txt"));
    QByteArray bytes;
    // 150 numbered lines are more than fit on one page, so the first and last can be checked
    // across the page break.
    for (int i = 1; i <= 150; ++i)
        bytes += "Zeile " + QByteArray::number(i) + "\r\n";
    {
        QFile f(protocol);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
    PdfTarget pdf(dir.filePath(QStringLiteral("lang.pdf")));
    ASSERT_EQ(PrintProtocolFile(protocol), QString());
    QString text = pdfText(pdf.file());
    EXPECT_GE(text.count(QLatin1Char('\f')), 2) << "more than one page";
    const QStringList l = textLines(text.remove(QLatin1Char('\f')));
    // Exactly 150 lines shows that no line was lost or doubled at a page break.
    ASSERT_EQ(l.size(), 150);
    EXPECT_EQ(l.first(), QStringLiteral("Zeile 1"));
    EXPECT_EQ(l.last(), QStringLiteral("Zeile 150"));

    // A protocol file that does not exist gives a message instead of a PDF.
    EXPECT_NE(PrintProtocolFile(dir.filePath(QStringLiteral("fehlt.txt"))), QString());
    // This target lies in folders that do not exist, so writing the PDF fails; made last, it
    // replaces the earlier target for the final call.
    PdfTarget nowhere(dir.filePath(QStringLiteral("kein/Ordner/x.pdf")));
    EXPECT_NE(PrintProtocolFile(protocol), QString());
}

TEST_F(ProtocolPrinting, RunPrintsItsProtocolThroughTheRegisteredPrinter)
{
    OpenTaskScope task;
    gsTaskPath = dir.filePath(QStringLiteral("Drucken.qvb"));
    // LOGPRINT set to "1" on the task asks the run to print its protocol when it ends.
    subSetTaskProperty(QStringLiteral("LOGPRINT"), QStringLiteral("1"));
    QDir().mkpath(dir.filePath(QStringLiteral("src")));
    // Opening for writing creates an empty file, the one file the run backs up; the temporary
    // QFile closes it at once.
    QFile(dir.filePath(QStringLiteral("src/a.txt"))).open(QIODevice::WriteOnly);
    subRsAddNew();
    TaskTable().SetField(QStringLiteral("BackupFrom"), dir.filePath(QStringLiteral("src")));
    TaskTable().SetField(QStringLiteral("BackupTo"), dir.filePath(QStringLiteral("dst")));
    TaskTable().SetField(QStringLiteral("IncludeSubFolders"), true);

    // The printer is registered just before the run and the hook cleared just after, so printing
    // is confined to this test.
    RegisterProtocolPrinter();
    PdfTarget pdf(dir.filePath(QStringLiteral("lauf.pdf")));
    BackupRun r;
    r.subMakeBackupNow({});
    SetProtocolPrintHook(nullptr);

    const QStringList l = textLines(pdfText(pdf.file()));
    // On failure all lines are shown, so the message reveals what the protocol held.
    ASSERT_GE(l.size(), 6) << l.join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(l[0].startsWith(QStringLiteral("Sicherung vom ")));
    EXPECT_TRUE(l[0].endsWith(QStringLiteral(": Drucken.qvb")));
    EXPECT_TRUE(l.contains(QStringLiteral("Anzahl gesicherte Dateien: 1")));
    EXPECT_TRUE(l.contains(QStringLiteral("Quelle: ") + dir.filePath(QStringLiteral("src"))));
}

TEST_F(ProtocolPrinting, UnattendedRunWithoutDisplayPrintsAndSaysWhereTheProtocolIs)
{
    // The executable runs as its own process, with settings home and user home inside the
    // temporary directory and the PDF target in its environment.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("TESSARYN_HOME"), dir.filePath(QStringLiteral("th")));
    env.insert(QStringLiteral("HOME"), dir.filePath(QStringLiteral("user")));
    env.insert(QStringLiteral("TESSARYN_PRINT_PDF"), dir.filePath(QStringLiteral("unattended.pdf")));
    // Removing every display variable leaves the program without a display, which is the
    // unattended case this test covers.
    env.remove(QStringLiteral("DISPLAY"));
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    env.remove(QStringLiteral("QT_QPA_PLATFORM"));
    // Starts the executable with this environment and returns its exit code, or -1 after a crash;
    // err, when given, receives standard error.
    auto program = [&](const QStringList& args, QString* err = nullptr) {
        QProcess p;
        p.setProcessEnvironment(env);
        p.start(QStringLiteral(TESSARYN_EXE), args);
        EXPECT_TRUE(p.waitForFinished(60000));
        if (err)
            *err = QString::fromUtf8(p.readAllStandardError());
        return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    };
    QDir().mkpath(dir.filePath(QStringLiteral("src")));
    QFile(dir.filePath(QStringLiteral("src/a.txt"))).open(QIODevice::WriteOnly);
    const QString task = dir.filePath(QStringLiteral("Nachts.qvb"));
    // The print setting is turned on for this settings home through the command line before the
    // task exists.
    ASSERT_EQ(program({QStringLiteral("--config"), QStringLiteral("set"), QStringLiteral("Settings/LogFilePrint"),
                       QStringLiteral("1")}),
              0);
    // Creates the task with one element from src to dst; later starts read it from the file.
    ASSERT_EQ(program({task, QStringLiteral("/add"), dir.filePath(QStringLiteral("src")), dir.filePath(QStringLiteral("dst")),
                       QStringLiteral("/direct"), QStringLiteral("/close")}),
              0);
    QString err;
    EXPECT_EQ(program({task, QStringLiteral("/start")}, &err), 0) << err.toStdString();

    // The protocol folder lies under the settings home given above, and one run must leave exactly
    // one protocol there.
    const QString folder = dir.filePath(QStringLiteral("th/appdata/Quorvane Software/Tessaryn/LOG"));
    const QStringList protocols = QDir(folder).entryList({QStringLiteral("*.txt")}, QDir::Files);
    ASSERT_EQ(protocols.size(), 1);
    // Standard error must give the full path of that protocol after "Protokoll: ".
    EXPECT_TRUE(err.contains(QStringLiteral("Protokoll: ") + folder + QLatin1Char('/') + protocols[0])) << err.toStdString();
    EXPECT_TRUE(pdfText(dir.filePath(QStringLiteral("unattended.pdf"))).contains(QStringLiteral(": Nachts.qvb")));
}
