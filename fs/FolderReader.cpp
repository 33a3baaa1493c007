/*
 * Reads one folder's entries and their stat data on a worker thread and answers name lookups from
 * that reading. start hands the folder handle to loop through pending_ and wake_. loop reads
 * without holding the lock, then publishes entries_, complete_ and valid_ and signals done_.
 * start, clear and find first wait in waitIdle, so they only ever see a finished reading. find
 * answers each name at most once per reading.
 */
#include "fs/FolderReader.h"

#include <cstring>

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

FolderReader::~FolderReader()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
        // A handle that was handed over but never picked up is closed here, because loop returns
        // on stop_ without taking it.
        if (pending_ >= 0) {
            ::close(pending_);
            pending_ = -1;
        }
    }
    wake_.notify_all();
    if (thread_.joinable())
        thread_.join();
}

void FolderReader::waitIdle(std::unique_lock<std::mutex>& lock)
{
    // A handle still in pending_ counts as work, so this waits both for a queued reading and for
    // one being read.
    done_.wait(lock, [this] { return !busy_ && pending_ < 0; });
}

void FolderReader::start(int fd)
{
    std::unique_lock<std::mutex> lock(mutex_);
    if (!thread_.joinable())
        thread_ = std::thread([this] { loop(); });
    // Waiting first keeps an older reading from landing in entries_ after the clear, and keeps a
    // queued handle from being overwritten and leaked.
    waitIdle(lock);
    entries_.clear();
    askedMissing_.clear();
    valid_ = false;
    complete_ = false;
    pending_ = fd;
    lock.unlock();
    wake_.notify_one();
}

void FolderReader::clear()
{
    std::unique_lock<std::mutex> lock(mutex_);
    waitIdle(lock);
    entries_.clear();
    askedMissing_.clear();
    valid_ = false;
    complete_ = false;
}

bool FolderReader::find(const QByteArray& name, struct stat* st, bool* known)
{
    std::unique_lock<std::mutex> lock(mutex_);
    waitIdle(lock);
    *known = false;
    if (!valid_)
        return false;
    const std::string key(name.constData(), size_t(name.size()));
    const auto it = entries_.find(key);
    if (it != entries_.end()) {
        // A second question gets known false, so the caller stats the name itself.
        if (it->second.asked)
            return false;
        it->second.asked = true;
        *st = it->second.st;
        *known = true;
        return true;
    }
    // A reading that was cut short proves nothing about absent names.
    if (!complete_)
        return false;
    // Missing when read; a second question for the same name is answered
    // by the file system, since this run may have written it meanwhile.
    if (!askedMissing_.emplace(key, true).second)
        return false;
    *known = true;
    return false;
}

void FolderReader::loop()
{
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] { return stop_ || pending_ >= 0; });
        if (stop_)
            return;
        const int fd = pending_;
        pending_ = -1;
        busy_ = true;
        // The lock is released during the read, so the caller's thread runs on until it needs the
        // result.
        lock.unlock();
        std::unordered_map<std::string, Entry> entries;
        const bool complete = read(fd, entries);
        lock.lock();
        entries_ = std::move(entries);
        complete_ = complete;
        valid_ = true;
        busy_ = false;
        done_.notify_all();
    }
}

// Runs on the reader's thread; true when entries holds every file and link
// of the folder.
bool FolderReader::read(int fd, std::unordered_map<std::string, Entry>& entries)
{
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
        ::close(fd);
        return false;
    }
    bool complete = true;
    while (const dirent* e = ::readdir(dir)) {
        const char* name = e->d_name;
        // Entries reporting DT_UNKNOWN are not skipped here; they are stat'ed and kept.
        if (e->d_type == DT_DIR)
            continue;  // copies are files and links
        if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0)))
            continue;
        // With 200000 entries already stored, the next name ends the reading and marks it
        // incomplete.
        if (entries.size() >= kMaxEntries) {
            complete = false;
            break;
        }
        Entry entry;
        if (::fstatat(::dirfd(dir), name, &entry.st, AT_SYMLINK_NOFOLLOW) != 0) {
            complete = false;  // vanished or unreadable: asked again one by one
            continue;
        }
        entries.emplace(name, entry);
    }
    ::closedir(dir);
    return complete;
}
