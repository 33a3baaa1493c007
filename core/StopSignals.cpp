/*
 * Turns SIGINT, SIGTERM and SIGHUP into a store to an atomic flag, reached through one
 * process-wide pointer; the guard installed last receives them. The second constructor polls its
 * own flag with a Qt timer on context's thread and calls onStop. The destructor stops polling,
 * puts back the earlier handlers and clears the pointer.
 */
#include "core/StopSignals.h"

#include <QTimer>

namespace {

constexpr int kSignals[3] = {SIGINT, SIGTERM, SIGHUP};

std::atomic<std::atomic<bool>*> gStopFlag{nullptr};

void requestStop(int)
{
    if (std::atomic<bool>* flag = gStopFlag.load())
        flag->store(true);
}

}  // namespace

StopSignals::StopSignals(std::atomic<bool>* flag)
{
    install(flag);
}

StopSignals::StopSignals(QObject* context, std::function<void()> onStop) : watch_(std::make_unique<QTimer>())
{
    install(&own_);
    watch_->setInterval(20);
    QObject::connect(watch_.get(), &QTimer::timeout, context, [this, onStop = std::move(onStop)] {
        // exchange clears the flag, so one signal calls onStop once, and a later signal calls it
        // again.
        if (own_.exchange(false))
            onStop();
    });
    watch_->start();
}

void StopSignals::install(std::atomic<bool>* flag)
{
    gStopFlag.store(flag);
    struct sigaction action {};
    action.sa_handler = requestStop;
    sigemptyset(&action.sa_mask);
    for (int i = 0; i < 3; ++i)
        ::sigaction(kSignals[i], &action, &before_[i]);
}

StopSignals::~StopSignals()
{
    if (watch_)
        watch_->stop();
    for (int i = 0; i < 3; ++i)
        ::sigaction(kSignals[i], &before_[i], nullptr);
    gStopFlag.store(nullptr);
}
