#pragma once
// Starts writing a destination's new data to its disk while the run goes
// on copying: after every few dozen megabytes, a thread of its own asks the
// file system to write back what is waiting. The run's final sync then
// finds little left to do, and the disk works while the copy does.

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

class BackgroundFlush {
public:
    // Bytes written between two flushes.
    static constexpr std::int64_t kEvery = 64 << 20;

    BackgroundFlush() = default;
    ~BackgroundFlush();
    BackgroundFlush(const BackgroundFlush&) = delete;
    BackgroundFlush& operator=(const BackgroundFlush&) = delete;

    // Counts bytes written into the folder open as folderFd (any folder of
    // the destination's file system); starts a flush once enough came
    // together. Never waits for the disk.
    void wrote(std::int64_t bytes, int folderFd);

private:
    void loop();

    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::int64_t since_ = 0;
    int fd_ = -1;  // our own handle on the file system
    bool due_ = false;
    bool stop_ = false;
};
