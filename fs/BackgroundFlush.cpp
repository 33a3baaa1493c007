#include "fs/BackgroundFlush.h"

#include <cerrno>

#include <fcntl.h>
#include <unistd.h>

namespace {

std::mutex gSyncMutex;
BackgroundFlush::Sync gSync;

int SyncOf(int fd)
{
    BackgroundFlush::Sync sync;
    {
        std::lock_guard<std::mutex> lock(gSyncMutex);
        sync = gSync;
    }
    return sync ? sync(fd) : ::syncfs(fd);
}

}  // namespace

void BackgroundFlush::SetSyncForTests(Sync sync)
{
    std::lock_guard<std::mutex> lock(gSyncMutex);
    gSync = std::move(sync);
}

BackgroundFlush::~BackgroundFlush()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable())
        thread_.join();
    if (fd_ >= 0)
        ::close(fd_);
}

void BackgroundFlush::watch(int folderFd)
{
    if (fd_ >= 0 || folderFd < 0)
        return;
    std::lock_guard<std::mutex> lock(mutex_);
    fd_ = ::openat(folderFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

void BackgroundFlush::wrote(std::int64_t bytes, int folderFd, Written written)
{
    watch(folderFd);
    std::unique_lock<std::mutex> lock(mutex_);
    if (fd_ < 0)
        return;  // nothing to flush on: the final sync of the run covers it
    if (!written.name.isEmpty())
        pending_.emplace_back(next_, std::move(written));
    ++next_;
    since_ += bytes;
    if (since_ < kEvery)
        return;
    since_ = 0;
    if (!thread_.joinable())
        thread_ = std::thread([this] { loop(); });
    due_ = true;  // a flush under way is followed by one more
    lock.unlock();
    wake_.notify_one();
}

void BackgroundFlush::loop()
{
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] { return stop_ || due_; });
        if (stop_)
            return;
        due_ = false;
        flushNow(lock);
    }
}

// Called with the lock held; releases it while the disk works.
void BackgroundFlush::flushNow(std::unique_lock<std::mutex>& lock)
{
    // What was written before this point is covered by the flush; what
    // comes while it runs may be, and is left to the next one.
    const std::uint64_t before = next_;
    const int fd = fd_;
    lock.unlock();
    const int error = SyncOf(fd) == 0 ? 0 : (errno != 0 ? errno : EIO);
    lock.lock();
    results_.push_back({before, error});
}

int BackgroundFlush::collect(std::vector<Written>& lost)
{
    int error = 0;
    // In the order they ran: a later good flush does not bring back the
    // data an earlier one failed to write (the system drops them).
    for (const Result& r : results_) {
        if (r.error != 0 && error == 0)
            error = r.error;
        while (!pending_.empty() && pending_.front().first < r.before) {
            if (r.error != 0)
                lost.push_back(std::move(pending_.front().second));
            pending_.pop_front();
        }
    }
    results_.clear();
    return error;
}

int BackgroundFlush::takeFailed(std::vector<Written>& lost)
{
    std::lock_guard<std::mutex> lock(mutex_);
    return collect(lost);
}

int BackgroundFlush::finish(std::vector<Written>& lost)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable())
        thread_.join();
    std::unique_lock<std::mutex> lock(mutex_);
    stop_ = false;
    due_ = false;
    since_ = 0;
    if (fd_ >= 0) {
        if (next_ > 0)
            flushNow(lock);
        ::close(fd_);
        fd_ = -1;
    }
    const int error = collect(lost);
    // Nothing flushed covers what is still listed (no handle): dropped, as
    // the run's final sync covers it.
    pending_.clear();
    next_ = 0;
    return error;
}
