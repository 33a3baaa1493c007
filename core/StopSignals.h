#pragma once
// While a command-line run works: Ctrl-C (SIGINT), a polite kill (SIGTERM)
// and a closed terminal (SIGHUP) no longer end the process at once; they
// ask the run to stop, so that the file in hand is finished or removed and
// the run reports how it ended. The handlers before are put back when the
// guard goes.

#include <QObject>

#include <atomic>
#include <functional>
#include <memory>

#include <signal.h>

class QTimer;

class StopSignals {
public:
    // Each signal sets *flag (a lock-free store, safe in a signal handler).
    explicit StopSignals(std::atomic<bool>* flag);
    // Each signal calls onStop on context's thread, within 20 ms.
    StopSignals(QObject* context, std::function<void()> onStop);
    ~StopSignals();
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

private:
    void install(std::atomic<bool>* flag);

    std::atomic<bool> own_{false};
    std::unique_ptr<QTimer> watch_;
    struct sigaction before_[3];
};
