#pragma once
// Waiting for windows in tests that drive a real run: serving events until
// something happened, and answering a dialog once it shows (also inside its
// own modal loop).

#include <QApplication>
#include <QElapsedTimer>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QWidget>

#include <functional>

// Serves events until done() or ms passed.
inline bool waitUntil(const std::function<bool()>& done, int ms)
{
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > ms)
            return false;
        QApplication::processEvents(QEventLoop::AllEvents, 10);
        QTest::qSleep(2);
    }
    return true;
}

// The visible top-level window named name, or null.
inline QWidget* visibleWindow(const QString& name)
{
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->isVisible() && w->objectName() == name)
            return w;
    return nullptr;
}

// Once the window named dialog shows, lets act look at it and then clicks
// its button named button ("": act answers). Gives up after twenty seconds.
inline void clickWhenShown(const QString& dialog, const QString& button, std::function<void(QWidget*)> act = {})
{
    auto* timer = new QTimer;
    auto* since = new QElapsedTimer;
    since->start();
    QObject::connect(timer, &QTimer::timeout, [=] {
        QWidget* w = visibleWindow(dialog);
        if (!w && since->elapsed() < 20000)
            return;
        timer->stop();
        timer->deleteLater();
        delete since;
        if (!w)
            return;
        if (act)
            act(w);
        if (button.isEmpty())
            return;
        if (auto* b = w->findChild<QPushButton*>(button))
            QTest::mouseClick(b, Qt::LeftButton);
    });
    timer->start(20);
}
