#pragma once
// Reads what a destination folder holds (names and stat data) on a thread
// of its own, while the walk reads the source folder on the caller's: a
// run that finds nothing changed spends its time in these two reads, and
// they no longer wait for each other.

#include <QByteArray>

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>

#include <sys/stat.h>

class FolderReader {
public:
    // More entries than this are not kept; names beyond are stat'ed one by
    // one as before.
    static constexpr size_t kMaxEntries = 200000;

    FolderReader() = default;
    ~FolderReader();
    FolderReader(const FolderReader&) = delete;
    FolderReader& operator=(const FolderReader&) = delete;

    // Starts reading the folder open as fd (the reader takes the handle and
    // closes it); a reading begun before is waited for and dropped.
    void start(int fd);

    // The stat data of name as the last reading found it: true with *st
    // filled when the name was there, false when it surely was not. Asks
    // nothing of the file system itself: when the reading could not tell
    // (it failed, it was cut short, or this name was asked for before, so
    // that a copy written since could stand there), known is false.
    bool find(const QByteArray& name, struct stat* st, bool* known);

    // Drops the reading (after the folder's files were compared).
    void clear();

private:
    struct Entry {
        struct stat st;
        bool asked = false;
    };
    void loop();
    static bool read(int fd, std::unordered_map<std::string, Entry>& entries);
    void waitIdle(std::unique_lock<std::mutex>& lock);

    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable done_;
    int pending_ = -1;
    bool busy_ = false;
    bool stop_ = false;
    bool valid_ = false;     // a reading is there (complete or not)
    bool complete_ = false;  // it holds every entry of the folder
    std::unordered_map<std::string, Entry> entries_;
    std::unordered_map<std::string, bool> askedMissing_;
};
