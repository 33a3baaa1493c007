/*
 * Tests UiInteraction's modal prompts by answering them from a timer. answerSoon, and the local
 * answer lambda, arm a 50 ms single shot that finds the visible dialog among the top-level
 * widgets, fills it in and accepts or rejects it. The timer is armed before the blocking call,
 * because only an event loop running during that call can fire it. The first test asks from a
 * worker thread while the main thread spins its event loop. The second checks that the encryption
 * password is written only after two matching entries.
 */
#include "ui/UiInteraction.h"
#include "core/Scramble.h"

#include "TestSupport.h"

#include <QApplication>
#include <QDialog>
#include <QInputDialog>
#include <QLineEdit>
#include <QThread>
#include <QTimer>

#include <gtest/gtest.h>

namespace {
// Answers the next input box: types `text` and accepts, or cancels.
void answerSoon(const QString& text, bool accept, QString* promptSeen)
{
    // The 50 ms delay lets the caller reach its blocking prompt first. The lambda copies text,
    // accept and the promptSeen pointer, so the QString it points to must outlive the timer. Only
    // the first visible QInputDialog is answered; if none is visible when the timer fires, nothing
    // is answered.
    QTimer::singleShot(50, [=] {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            auto* dialog = qobject_cast<QInputDialog*>(w);
            if (!dialog || !dialog->isVisible())
                continue;
            *promptSeen = dialog->labelText();
            // The text is set before a reject too, so the cancel case shows that typed text is
            // dropped.
            dialog->setTextValue(text);
            if (accept)
                dialog->accept();
            else
                dialog->reject();
            return;
        }
    });
}
}  // namespace

TEST(UiInteraction, InputBoxAskedFromAWorkerThreadReturnsTheTextEntered)
{
    UiInteraction ui;
    QString prompt;
    QString answer = QStringLiteral("unset");
    std::unique_ptr<QThread> worker(QThread::create(
        [&] { answer = ui.inputBox(QStringLiteral("Geben Sie einen Wert ein für Kunde"), QStringLiteral("T"), {}); }));
    answerSoon(QStringLiteral("Meier"), true, &prompt);
    worker->start();
    // Spinning the main event loop in 10 ms slices lets the timer fire and the prompt show while
    // the worker blocks in inputBox. answer is read only after the thread has finished.
    while (!worker->isFinished())
        QApplication::processEvents(QEventLoop::AllEvents, 10);
    EXPECT_EQ(answer, QStringLiteral("Meier"));
    EXPECT_EQ(prompt, QStringLiteral("Geben Sie einen Wert ein für Kunde"));

    // Cancel gives "".
    answerSoon(QStringLiteral("ignored"), false, &prompt);
    // Called on the main thread itself. Both the default "vorgabe" and the typed "ignored" give
    // way to an empty string on cancel.
    EXPECT_EQ(ui.inputBox(QStringLiteral("Frage"), QStringLiteral("T"), QStringLiteral("vorgabe")), QString());
}

TEST(UiInteraction, EncryptionPasswordIsStoredOnlyWhenEnteredTwice)
{
    TempHome home;
    UiInteraction ui;
    // answer accepts only when both texts match and otherwise rejects. The mismatch case therefore
    // exercises a rejected dialog rather than the dialog's own comparison.
    auto answer = [](const QString& one, const QString& two) {
        QTimer::singleShot(50, [=] {
            for (QWidget* w : QApplication::topLevelWidgets()) {
                auto* dialog = qobject_cast<QDialog*>(w);
                if (!dialog || !dialog->isVisible() || w->objectName() != QLatin1String("EncryptionPasswordDialog"))
                    continue;
                dialog->findChild<QLineEdit*>(QStringLiteral("txtCryptionPW1"))->setText(one);
                dialog->findChild<QLineEdit*>(QStringLiteral("txtCryptionPW2"))->setText(two);
                if (one == two)
                    dialog->accept();
                else
                    dialog->reject();
                return;
            }
        });
    };
    answer(QStringLiteral("eins"), QStringLiteral("zwei"));
    // A rejected dialog returns false and stores nothing, so the scrambled read gives an empty
    // string.
    EXPECT_FALSE(ui.encryptionPasswordNeeded());
    EXPECT_EQ(ReadScrambledPassword(QStringLiteral("FTPCRT")), QString());
    // A password with an inner space is stored exactly as entered.
    answer(QStringLiteral("geh eim"), QStringLiteral("geh eim"));
    EXPECT_TRUE(ui.encryptionPasswordNeeded());
    EXPECT_EQ(ReadScrambledPassword(QStringLiteral("FTPCRT")), QStringLiteral("geh eim"));
}
