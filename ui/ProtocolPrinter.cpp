/*
 * Prints protocol files as monospaced text, either in-process or as a stand-alone command. Both
 * entry points end in PrintProtocolFile(path, printer), which reports failure as a translated
 * message and success as an empty string. RegisterProtocolPrinter installs a hook that prints
 * directly when a GUI application is running and otherwise hands the job to PrintProtocolInChild.
 * RunPrintProtocolCommand creates its own QApplication, falling back to the offscreen platform
 * without a display.
 */
#include "ui/ProtocolPrinter.h"

#include "core/PathHelpers.h"
#include "core/Translate.h"
#include "engine/ChildPrint.h"
#include "engine/Protocol.h"

#include <QApplication>
#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QFont>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QPainter>
#include <QPrinter>
#include <QPrinterInfo>
#include <QProcessEnvironment>

#include <cstdio>

namespace {
bool hasDisplay(const QProcessEnvironment& env)
{
    // Any one of the three variables counts as a display.
    return !env.value(QStringLiteral("DISPLAY")).isEmpty() || !env.value(QStringLiteral("WAYLAND_DISPLAY")).isEmpty()
           || !env.value(QStringLiteral("QT_QPA_PLATFORM")).isEmpty();
}
}  // namespace

void subPrintLine(QPainter& painter, const QString& line, int pageHeight, int& y)
{
    const QFontMetrics metrics = painter.fontMetrics();
    for (const QString& piece : ProtocolPrintPieces(line)) {
        // A piece whose descent would cross the page bottom starts a new page, its baseline one
        // ascent below the top.
        if (y + metrics.descent() > pageHeight) {
            // The painter must be drawing on a QPrinter; this cast does not check.
            auto* printer = static_cast<QPrinter*>(painter.device());
            printer->newPage();
            y = metrics.ascent();
        }
        painter.drawText(0, y, piece);
        y += metrics.lineSpacing();
    }
}

QString PrintProtocolFile(const QString& path)
{
    QPrinter printer(QPrinter::HighResolution);
    const QString pdf = qEnvironmentVariable("TESSARYN_PRINT_PDF");
    if (!pdf.isEmpty()) {
        printer.setOutputFormat(QPrinter::PdfFormat);
        printer.setOutputFileName(pdf);
    } else if (QPrinterInfo::defaultPrinter().isNull() && QPrinterInfo::availablePrinterNames().isEmpty()) {
        if (QFile::exists(path))
            return fctTranslate(QStringLiteral("Es ist kein Drucker eingerichtet."));
    }
    return PrintProtocolFile(path, printer);
}

QString PrintProtocolFile(const QString& path, QPrinter& printer)
{
    QFile file(path);
    // The open is only a readability check; the lines themselves come from ReadProtocolLines.
    if (!file.open(QIODevice::ReadOnly))
        return fctTranslate(QStringLiteral("Die Datei %1 kann nicht gelesen werden."), {path});
    file.close();
    const QStringList lines = ReadProtocolLines(path);
    printer.setDocName(FileNameOf(path));

    QPainter painter;
    if (!painter.begin(&printer))
        return fctTranslate(QStringLiteral("Der Drucker %1 kann nicht drucken."), {printer.printerName()});
    QFont font(QStringLiteral("Courier New"), 10);
    font.setStyleHint(QFont::TypeWriter);
    font.setFixedPitch(true);
    font.setBold(false);
    font.setItalic(false);
    painter.setFont(font);
    // y is the baseline of the next line, starting one ascent below the page top.
    int y = painter.fontMetrics().ascent();
    const int pageHeight = printer.height();
    for (const QString& line : lines)
        subPrintLine(painter, line, pageHeight, y);
    if (!painter.end())
        return fctTranslate(QStringLiteral("Der Drucker %1 kann nicht drucken."), {printer.printerName()});
    return {};
}

void RegisterProtocolPrinter()
{
    SetProtocolPrintHook([](const QString& path) {
        if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
            return PrintProtocolFile(path);
        return PrintProtocolInChild(path);
    });
}

int RunPrintProtocolCommand(int argc, char** argv, const QString& path)
{
    if (!hasDisplay(QProcessEnvironment::systemEnvironment()))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const QString reason = PrintProtocolFile(QFileInfo(path).absoluteFilePath());
    if (reason.isEmpty())
        return 0;
    // The reason is written to standard output and the exit code is 1.
    std::fputs(reason.toUtf8().constData(), stdout);
    std::fputc('\n', stdout);
    return 1;
}
