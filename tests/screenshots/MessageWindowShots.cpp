/*
 * Saves screenshots of the protocol tab and viewer, the message window with its two dialogs, a tip
 * and the about window. Three run files with an index are written to a temporary folder, and the
 * message store gets three messages before the window's rows are selected. Modal windows are
 * caught through SaveModal.
 */
#include "Shots.h"

#include "TestSupport.h"

#include "core/Messages.h"
#include "engine/Protocol.h"
#include "notify/MessageStore.h"
#include "ui/ProtocolPanel.h"
#include "ui/frmAbout.h"
#include "ui/frmMessages.h"
#include "ui/frmProtocolView.h"
#include "ui/frmTip.h"

#include <QApplication>
#include <QDir>
#include <QTemporaryDir>
#include <QTimer>

namespace {

// A MessageFile whose destination is its source under /media/sicherung and whose backUpAgain does
// nothing.
class ShotFile : public MessageFile {
public:
    explicit ShotFile(QString source) : source_(std::move(source)), native_(source_.toUtf8()) {}
    QString SourcePath() const override { return source_; }
    QString DestPath() const override { return QStringLiteral("/media/sicherung") + source_; }
    const QByteArray& sourceNative() const override { return native_; }
    QString backUpAgain() override { return {}; }

private:
    QString source_;
    QByteArray native_;
};

// Saves the next modal window that opens while show runs.
void SaveModal(ShotSink& sink, const QString& name, const std::function<void()>& show)
{
    QTimer::singleShot(300, [&sink, name] {
        if (QWidget* w = QApplication::activeModalWidget()) {
            sink.save(w, name);
            w->close();
        }
    });
    show();
}

}  // namespace

TESSARYN_SHOTS(MessageWindows)
{
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("LOG"));
    QDir().mkpath(folder);
    const QDate day(2024, 5, 6);
    // Three runs on one day; only the second has errors.
    const struct {
        const char* title;
        QTime start;
        const char* duration;
        long errors;
    } runs[] = {{"Dokumente", QTime(9, 0, 1), "00:00:05", 0},
                {"Fotos", QTime(12, 30, 0), "00:01:10", 2},
                {"Mails und Kalender", QTime(18, 5, 33), "01:02:03", 0}};
    QString last;
    for (const auto& r : runs) {
        const QDateTime start(day, r.start);
        // last keeps the file of the final run for the viewer.
        last = QDir(folder).filePath(ProtocolFileName(start));
        WriteWholeFile(last, QByteArray("Sicherung vom Montag, 6. Mai 2024 ") + r.start.toString().toUtf8()
                                 + ": Dokumente.qvb\r\n\r\nGestartet : 06.05.2024 09:00\r\nBeendet   : 06.05.2024 "
                                   "09:00\r\n\r\nFehler: Keine\r\n\r\nAnzahl gesicherte Dateien: 17\r\nAnzahl geprüfte "
                                   "Dateien: 230\r\n");
        AppendProtocolIndex(folder, {last, QString::fromUtf8(r.title), DateValueText(start), {},
                                     QString::fromLatin1(r.duration), ProtocolResult(r.errors)});
    }
    {
        ProtocolPanel panel;
        panel.resize(760, 300);
        panel.reload(folder);
        sink.save(&panel, QStringLiteral("protocol-tab"));
        frmProtocolView view(last);
        // The view lives on the stack, so closing it must not delete it.
        view.setAttribute(Qt::WA_DeleteOnClose, false);
        sink.save(&view, QStringLiteral("protocol-view"));
    }

    // Declared before the window that takes it, so it is destroyed after the window.
    MessageStore store;
    frmMessages messages(store);
    // The first message carries a file; the others use kMessageEmailOptions and
    // Msg::BackupTermination.
    store.subAddMessage(QDateTime(day, QTime(18, 6, 2)),
                        QStringLiteral("Die Datei /home/anna/Dokumente/Steuer 2023.ods konnte nicht gesichert werden: "
                                       "Zugriff verweigert."),
                        MessageIcon::Stop, std::make_shared<ShotFile>(QStringLiteral("/home/anna/Dokumente/Steuer 2023.ods")),
                        false, 0, 0);
    store.subAddMessage(QDateTime(day, QTime(18, 6, 40)),
                        QStringLiteral("Das Ziel /media/sicherung hat weniger als 1 GB freien Speicher."),
                        MessageIcon::Attention, {}, false, 0, kMessageEmailOptions);
    store.subAddMessage(QDateTime(day, QTime(18, 7, 3)), QStringLiteral("Die Sicherung ist beendet."),
                        MessageIcon::Information, {}, false, Msg::BackupTermination, 0);
    // Lets the window take up the new messages before rows are selected.
    QApplication::processEvents();
    messages.selectRow(0);
    sink.save(&messages, QStringLiteral("messages-file-row"));
    messages.selectRow(2);
    sink.save(&messages, QStringLiteral("messages-last-row"));
    messages.selectRow(0);
    SaveModal(sink, QStringLiteral("messages-dont-notify"), [&] {
        if (QDialog* d = messages.openDontNotify())
            d->exec();
    });
    // Set for the stored-files dialog only, and cleared again once it is saved.
    SetStoredFilesOfLastRun({{QStringLiteral("Steuer 2022.ods"), QStringLiteral("/media/sicherung/home/anna/Dokumente")},
                             {QStringLiteral("brief.odt"), QStringLiteral("/media/sicherung/home/anna/Dokumente")}},
                            true);
    SaveModal(sink, QStringLiteral("messages-stored-files"), [&] {
        if (QDialog* d = messages.showStoredFiles())
            d->exec();
    });
    SetStoredFilesOfLastRun({}, false);
    messages.hide();

    frmTip tip(QStringLiteral("Die Sicherung läuft im Hintergrund weiter, auch wenn Sie dieses Fenster schliessen."),
               QStringLiteral("ShotTip"), {});
    sink.save(&tip, QStringLiteral("tip"));
    tip.hide();

    // The about window is shown without a parent and caught through SaveModal like the other modal
    // windows.
    SaveModal(sink, QStringLiteral("about"), [] { ShowAboutWindow(nullptr); });
}
