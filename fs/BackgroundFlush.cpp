#include "fs/BackgroundFlush.h"

#include <fcntl.h>
#include <unistd.h>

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

void BackgroundFlush::wrote(std::int64_t bytes, int folderFd)
{
    since_ += bytes;
    if (since_ < kEvery)
        return;
    since_ = 0;
    std::unique_lock<std::mutex> lock(mutex_);
    if (fd_ < 0) {
        if (folderFd < 0)
            return;
        fd_ = ::openat(folderFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd_ < 0)
            return;
        thread_ = std::thread([this] { loop(); });
    }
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
        lock.unlock();
        ::syncfs(fd_);
        lock.lock();
    }
}
