#pragma once
// Starts writing a destination's new data to its disk while the run goes
// on copying: after every few dozen megabytes, a thread of its own asks the
// file system to write back what is waiting. The run's final sync then
// finds little left to do, and the disk works while the copy does.
//
// Every flush's result counts. The file system reports a failed write-back
// once per open handle that was open when it failed, so the flushes use one
// handle, opened before the first write they cover, and their errors are
// kept: the files written since the last good flush are handed back
// (takeFailed, finish) for the caller to treat as not written.

#include <QByteArray>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

class BackgroundFlush {
public:
    // Bytes written between two flushes.
    static constexpr std::int64_t kEvery = 64 << 20;

    // A file written: its folder (as the caller reaches it), its name and
    // the source it is the copy of.
    struct Written {
        QByteArray folder;
        QByteArray name;
        QByteArray source;
    };

    // What a flush does with the handle: syncfs; 0, or -1 with errno set.
    // Tests replace it; an empty function restores the real one.
    using Sync = std::function<int(int fd)>;
    static void SetSyncForTests(Sync sync);

    BackgroundFlush() = default;
    ~BackgroundFlush();
    BackgroundFlush(const BackgroundFlush&) = delete;
    BackgroundFlush& operator=(const BackgroundFlush&) = delete;

    // Before a file is written into the folder open as folderFd: takes a
    // handle on its file system (once), so that a write-back that fails
    // later is reported to the flushes.
    void watch(int folderFd);
    // Counts bytes written into the folder open as folderFd (any folder of
    // the destination's file system); starts a flush once enough came
    // together. written, when given, is kept until a flush made it durable.
    // Never waits for the disk.
    void wrote(std::int64_t bytes, int folderFd, Written written = {});

    // The files of which a flush failed since the last call (appended to
    // lost) and that flush's error; 0 when every flush so far succeeded.
    // Never waits for the disk.
    int takeFailed(std::vector<Written>& lost);
    // Waits for a flush under way, flushes what is left and answers as
    // takeFailed. Afterwards the flush starts afresh.
    int finish(std::vector<Written>& lost);

private:
    struct Result {
        std::uint64_t before;  // the files numbered below it were covered
        int error;
    };
    void loop();
    void flushNow(std::unique_lock<std::mutex>& lock);
    int collect(std::vector<Written>& lost);

    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::int64_t since_ = 0;
    int fd_ = -1;  // our own handle on the file system
    bool due_ = false;
    bool stop_ = false;
    // Files written and not yet made durable by a flush, numbered in the
    // order they were written.
    std::deque<std::pair<std::uint64_t, Written>> pending_;
    std::uint64_t next_ = 0;
    std::vector<Result> results_;
};
