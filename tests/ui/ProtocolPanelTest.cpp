// The protocol list: its model over a real index, the panel's selection,
// opening a protocol with the keyboard and printing it into a PDF file.

#include "engine/Protocol.h"
#include "ui/ProtocolListModel.h"
#include "ui/ProtocolPanel.h"
#include "ui/frmProtocolView.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QHeaderView>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeView>

#include <gtest/gtest.h>

#include "TestSupport.h"

namespace {

// One run: its task title, start time, duration text, result text and the lines of its protocol
// file.
struct Protocol {
    const char* title;
    QDateTime start;
    const char* duration;
    const char* result;
    QStringList lines;
};

// Writes each protocol file and its index line, in this order.
void WriteProtocols(const QString& folder, const QList<Protocol>& protocols)
{
    QDir().mkpath(folder);
    for (const Protocol& p : protocols) {
        // The file name comes from the start time, so the three runs get distinct files ending in
        // their time, such as 12-30-00.txt.
        const QString path = QDir(folder).filePath(ProtocolFileName(p.start));
        // Lines are joined with CRLF and end with one more. The view is expected to show them with
        // plain newlines and no trailing break.
        WriteWholeFile(path, p.lines.join(QStringLiteral("\r\n")).toUtf8() + "\r\n");
        AppendProtocolIndex(folder, {path, QString::fromUtf8(p.title), DateValueText(p.start), {},
                                     QString::fromUtf8(p.duration), QString::fromUtf8(p.result)});
    }
}

QList<Protocol> ThreeRuns()
{
    const QDate day(2011, 3, 12);
    return {
        {"Dokumente", QDateTime(day, QTime(9, 0, 1)), "00:00:05", "OK", {"Sicherung vom Morgen", "Fehler: Keine"}},
        {"Fotos", QDateTime(day, QTime(12, 30, 0)), "00:01:10", "2 Fehler", {"Sicherung der Fotos", "Fehler: 2"}},
        {"Mails", QDateTime(day, QTime(14, 5, 33)), "01:02:03", "OK", {"Sicherung der Mails", "Fehler: Keine"}},
    };
}

QWidget* OpenProtocolView()
{
    // Returns the first visible protocol view, or null if none is open.
    for (QWidget* w : QApplication::topLevelWidgets())
        if (qobject_cast<frmProtocolView*>(w) && w->isVisible())
            return w;
    return nullptr;
}

void CloseProtocolViews()
{
    for (QWidget* w : QApplication::topLevelWidgets())
        if (qobject_cast<frmProtocolView*>(w))
            w->close();
    // Closing only schedules deletion. Sending the deferred deletes removes the views before the
    // next lookup.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

}  // namespace

TEST(ProtocolList, ModelShowsTheIndexInFileOrder)
{
    TempHome home;
    const QString folder = home.file(QStringLiteral("LOG"));
    WriteProtocols(folder, ThreeRuns());
    // A start that is no date value shows as written; a line with too few
    // fields is no row.
    AppendProtocolIndex(folder, {QStringLiteral("/x/kaputt.txt"), QStringLiteral("Alt"), QStringLiteral("gestern"), {},
                                 QStringLiteral("00:00:01"), QStringLiteral("OK")});
    // Appends a line with only two fields directly to the index file, qvb.nfo, which the model
    // must skip.
    WriteWholeFile(folder + QStringLiteral("/qvb.nfo"),
                   ReadWholeFile(folder + QStringLiteral("/qvb.nfo")) + "nur\tzwei Felder\r\n");

    ProtocolListModel model;
    model.reload(folder);
    // Four rows: the three runs plus the entry with an unreadable start. The two-field line adds
    // none.
    ASSERT_EQ(model.rowCount(), 4);
    auto cell = [&](int row, int column) { return model.index(row, column).data().toString(); };
    EXPECT_EQ(cell(0, ProtocolListModel::ColTask), QStringLiteral("Dokumente"));
    EXPECT_EQ(cell(2, ProtocolListModel::ColTask), QStringLiteral("Mails"));
    EXPECT_TRUE(cell(2, ProtocolListModel::ColStart).endsWith(QStringLiteral(" 14:05:33")))
        << cell(2, ProtocolListModel::ColStart).toStdString();
    // SortRole gives the real date and time, so sorting does not depend on the displayed text.
    EXPECT_EQ(model.index(2, ProtocolListModel::ColStart).data(ProtocolListModel::SortRole).toDateTime(),
              QDateTime(QDate(2011, 3, 12), QTime(14, 5, 33)));
    EXPECT_EQ(cell(2, ProtocolListModel::ColDuration), QStringLiteral("01:02:03"));
    EXPECT_EQ(cell(1, ProtocolListModel::ColResult), QStringLiteral("2 Fehler"));
    EXPECT_EQ(cell(3, ProtocolListModel::ColStart), QStringLiteral("gestern"));
    EXPECT_TRUE(model.protocolPath(1).endsWith(QStringLiteral("12-30-00.txt"))) << model.protocolPath(1).toStdString();
    EXPECT_EQ(model.headerData(ProtocolListModel::ColResult, Qt::Horizontal).toString(), QStringLiteral("Resultat"));

    // No index: no rows.
    model.reload(home.file(QStringLiteral("leer")));
    EXPECT_EQ(model.rowCount(), 0);
}

TEST(ProtocolList, PanelSelectsTheNewestAndOpensItWithEnter)
{
    TempHome home;
    const QString folder = home.file(QStringLiteral("LOG"));
    WriteProtocols(folder, ThreeRuns());
    ProtocolPanel panel;
    panel.resize(700, 300);
    panel.show();
    panel.reload(folder);
    // After reload the newest run, the last index line, is current.
    EXPECT_EQ(panel.list()->currentIndex().row(), 2);
    EXPECT_TRUE(panel.selectedProtocol().endsWith(QStringLiteral("14-05-33.txt")));

    // Up to the protocol before the newest, Enter opens it.
    panel.list()->setFocus();
    QTest::keyClick(panel.list(), Qt::Key_Up);
    QTest::keyClick(panel.list(), Qt::Key_Return);
    auto* view = qobject_cast<frmProtocolView*>(OpenProtocolView());
    ASSERT_NE(view, nullptr);
    EXPECT_TRUE(view->protocolPath().endsWith(QStringLiteral("12-30-00.txt"))) << view->protocolPath().toStdString();
    // The view shows the file's lines joined by "\n", without the CRLF or the trailing line break.
    EXPECT_EQ(view->text(), QStringLiteral("Sicherung der Fotos\nFehler: 2"));
    CloseProtocolViews();

    // A protocol deleted since says so instead of showing an empty page.
    QFile::remove(panel.selectedProtocol());
    auto* gone = qobject_cast<frmProtocolView*>(panel.openSelected());
    ASSERT_NE(gone, nullptr);
    EXPECT_TRUE(gone->text().contains(QStringLiteral("nicht mehr vorhanden")));
    // Print is disabled when the file is gone.
    EXPECT_FALSE(gone->findChild<QPushButton*>(QStringLiteral("cmdPrint"))->isEnabled());
    CloseProtocolViews();

    // A click on the task header sorts by it, a second click turns it round.
    QHeaderView* header = panel.list()->header();
    const QPoint taskHeader(header->sectionViewportPosition(0) + 5, header->height() / 2);
    auto column = [&] {
        QStringList tasks;
        for (int row = 0; row < 3; ++row)
            tasks << panel.list()->model()->index(row, 0).data().toString();
        return tasks;
    };
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, taskHeader);
    const QStringList once = column();
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, taskHeader);
    const QStringList twice = column();
    // The first click may sort either way, so both orders are accepted; the second click must give
    // the reverse of the first.
    EXPECT_TRUE(once == QStringList({"Dokumente", "Fotos", "Mails"}) || once == QStringList({"Mails", "Fotos", "Dokumente"}))
        << once.join(',').toStdString();
    EXPECT_EQ(twice, QStringList(once.rbegin(), once.rend()));
}

TEST(ProtocolList, PrintButtonPrintsTheProtocolsLines)
{
    TempHome home;
    const QString folder = home.file(QStringLiteral("LOG"));
    QList<Protocol> runs = ThreeRuns();
    // The third run gets its own lines, including an empty one, so the printed text can be told
    // apart from the other runs.
    runs[2].lines = {QStringLiteral("Sicherung vom Samstag"), QString(), QStringLiteral("Gestartet : 12.03.2011 14:05"),
                     QStringLiteral("Anzahl gesicherte Dateien: 17")};
    WriteProtocols(folder, runs);
    ProtocolPanel panel;
    panel.show();
    panel.reload(folder);
    // openSelected opens the newest run, whose lines were just replaced.
    auto* view = qobject_cast<frmProtocolView*>(panel.openSelected());
    ASSERT_NE(view, nullptr);

    const QString pdf = home.file(QStringLiteral("druck.pdf"));
    // The variable is set only around the click, so the print goes into this PDF file, and later
    // prints are not affected.
    qputenv("TESSARYN_PRINT_PDF", QFile::encodeName(pdf));
    QTest::mouseClick(view->findChild<QPushButton*>(QStringLiteral("cmdPrint")), Qt::LeftButton);
    qunsetenv("TESSARYN_PRINT_PDF");
    CloseProtocolViews();

    QProcess text;
    // pdftotext must be installed; -layout keeps each line on one line, and "-" sends the text to
    // standard output. The process gets 30 s to finish.
    text.start(QStringLiteral("pdftotext"), {QStringLiteral("-layout"), pdf, QStringLiteral("-")});
    ASSERT_TRUE(text.waitForFinished(30000));
    const QString printed = QString::fromUtf8(text.readAllStandardOutput());
    EXPECT_TRUE(printed.contains(QStringLiteral("Sicherung vom Samstag"))) << printed.toStdString();
    EXPECT_TRUE(printed.contains(QStringLiteral("Gestartet : 12.03.2011 14:05"))) << printed.toStdString();
    EXPECT_TRUE(printed.contains(QStringLiteral("Anzahl gesicherte Dateien: 17"))) << printed.toStdString();
    // Text from another run must not appear, so only the selected protocol was printed.
    EXPECT_FALSE(printed.contains(QStringLiteral("Fotos"))) << printed.toStdString();
}
