/*
 * Sleeps in 10 ms steps during a pause; past pauseUntil it clears pauseRequested, while a cancel
 * leaves the flag set.
 */
#include "core/RunControl.h"

#include <QThread>

void RunControl::pausePoint()
{
    while (pauseRequested && !cancelRequested) {
        {
            QMutexLocker lock(&pauseMutex);
            if (QDateTime::currentDateTime() >= pauseUntil) {
                pauseRequested = false;
                break;
            }
        }
        QThread::msleep(10);
    }
}
