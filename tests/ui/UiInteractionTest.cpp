/*
 * Tests UiInteraction's questions by arming a single-shot timer that presses a dialog button by
 * its text and then making the blocking call, so the press happens while the question waits. The
 * tests cover the three answers to the interrupted-file question, a drive-full question asked from
 * a worker thread while the main thread serves events, and the certificate question, where only
 * the trust button gives true.
 */
#include "ui/UiInteraction.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QMessageBox>
#include <QThread>
#include <QTimer>

#include <gtest/gtest.h>

namespace {
// Presses the button whose text contains `caption` in the next dialog.
void pressSoon(const QString& caption)
{
    // The lambda runs once after 50 ms; if no visible dialog has a matching button by then,
    // nothing is pressed.
    QTimer::singleShot(50, [caption] {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            auto* box = qobject_cast<QDialog*>(w);
            if (!box || !box->isVisible())
                continue;
            for (QAbstractButton* b : box->findChildren<QAbstractButton*>())
                if (b->text().remove(QLatin1Char('&')).contains(caption)) {
                    b->click();
                    return;
                }
        }
    });
}
}  // namespace

TEST(UiInteraction, InterruptedFileQuestionGivesTheAnswerOfEachButton)
{
    UiInteraction ui;
    struct Case { const char* caption; CancelAnswer answer; };
    const Case cases[] = {{"Zu Ende schreiben", CancelAnswer::FinishThenStop},
                          {"Datei löschen", CancelAnswer::Discard},
                          {"Fortfahren", CancelAnswer::GoOn}};
    for (const Case& c : cases) {
        // The press is armed before the question is asked, since cancelBackupQuestion does not
        // return until a button is chosen.
        pressSoon(QString::fromUtf8(c.caption));
        EXPECT_EQ(ui.cancelBackupQuestion(QStringLiteral("/backup/big.bin")), c.answer) << c.caption;
    }
}

TEST(UiInteraction, DriveFullQuestionAskedFromAWorkerThreadWaitsForTheUser)
{
    UiInteraction ui;
    DriveFullAnswer answer = DriveFullAnswer::Skip;
    // answer starts as Skip, so a Retry result shows the worker's reply came back from the dialog.
    std::unique_ptr<QThread> worker(
        QThread::create([&] { answer = ui.driveFullQuestion(QStringLiteral("/src/a"), QStringLiteral("/MNT/USB")); }));
    pressSoon(QStringLiteral("Wiederholen"));
    worker->start();
    // The main thread keeps serving events in 10 ms slices, so the dialog can show and the timer
    // can press its button while the worker waits.
    while (!worker->isFinished())
        QApplication::processEvents(QEventLoop::AllEvents, 10);
    EXPECT_EQ(answer, DriveFullAnswer::Retry);
}

TEST(UiInteraction, AnUntrustedCertificateIsTrustedOnlyOnTheUsersWord)
{
    UiInteraction ui;
    // A fingerprint of 64 characters, made by repeating "ab" 32 times.
    const QString fingerprint = QStringLiteral("ab").repeated(32);
    pressSoon(QStringLiteral("Abbrechen"));
    EXPECT_FALSE(ui.trustCertificate(QStringLiteral("ftp.example.org"), fingerprint, QStringLiteral("CN=x")));
    pressSoon(QStringLiteral("vertrauen"));
    EXPECT_TRUE(ui.trustCertificate(QStringLiteral("ftp.example.org"), fingerprint, QStringLiteral("CN=x")));
    // Escape (or closing the box) never trusts.
    QTimer::singleShot(50, [] {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible())
                box->reject();
    });
    EXPECT_FALSE(ui.trustCertificate(QStringLiteral("ftp.example.org"), fingerprint, QStringLiteral("CN=x")));
}
