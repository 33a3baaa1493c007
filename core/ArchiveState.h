#pragma once
// The archive attribute (0x20) of files. Linux has no such bit, so a store
// in the data folder (per user, "archive-state.sqlite") remembers each
// archived file: its path (the native bytes), modification time in
// nanoseconds and size. A file's archive attribute is
//   clear  when the store holds exactly its current time and size,
//   set    otherwise (changed, moved, renamed or never recorded),
// so nothing is ever skipped by mistake. Clearing the attribute records the
// file; setting it forgets the file. Source files are never written.
//
// One object is one connection, opened by a run and used by one thread at a
// time. Updates go into the store in batched transactions: a transaction is
// opened by the first update and committed after batchSize updates, after
// two seconds, by commit() and by the destructor. Lookups see the updates of
// the open batch; between batches they share a read transaction that is
// renewed every two seconds. Another process may use the store at the same
// time (WAL, busy timeout); each sees the other's committed updates within
// two seconds.
//
// A store that cannot be opened or read never hides a change: every file then
// counts as set (copied again), updates are dropped, and errorText() says why;
// lostUpdate() tells the run that an update was dropped.

#include <QByteArray>
#include <QString>

#include <chrono>

struct sqlite3;
struct sqlite3_stmt;

class ArchiveState {
public:
    // DataFolder() + "archive-state.sqlite".
    static QString DefaultFile();

    // Opens (creating when needed) the store; "" = DefaultFile().
    explicit ArchiveState(const QString& file = {});
    // Commits what is pending; never throws.
    ~ArchiveState();
    ArchiveState(const ArchiveState&) = delete;
    ArchiveState& operator=(const ArchiveState&) = delete;

    bool isOpen() const { return db_ != nullptr; }
    // The last failure ("" when none).
    const QString& errorText() const { return error_; }
    // The first update the store did not take: it could not be opened, the
    // wait for another connection's write lock ran out, a statement or a
    // commit failed. "" while every update was stored.
    const QString& lostUpdate() const { return lostUpdate_; }

    // Paths are the file system's bytes (QFile::encodeName of a QString path).
    // True when the attribute is set for a file with this time and size.
    bool isArchiveSet(const QByteArray& path, qint64 mtimeNs, qint64 size);
    // Looks at the file itself (lstat); a file that cannot be looked at is set.
    bool isArchiveSet(const QString& path);

    // Clears the attribute: records path with time and size. False when the
    // store could not take it (errorText()).
    bool clearArchive(const QByteArray& path, qint64 mtimeNs, qint64 size);
    // The same with the file's current time and size; false when there is no file.
    bool clearArchive(const QString& path);
    // Sets the attribute: forgets the path.
    bool setArchive(const QByteArray& path);
    bool setArchive(const QString& path);

    // Commits the open batch (true when there was none or it was committed)
    // and ends the shared read transaction, so the next lookup sees what
    // other connections committed.
    bool commit();
    // Updates per transaction (default 4096, at least 1).
    void setBatchSize(int updates) { batchSize_ = updates < 1 ? 1 : updates; }

private:
    bool fail(const char* what);
    bool noteUpdate(bool stored);
    bool beforeUpdate();
    bool afterUpdate();
    void endTransaction();
    void close();

    sqlite3* db_ = nullptr;
    sqlite3_stmt* lookup_ = nullptr;
    sqlite3_stmt* record_ = nullptr;
    sqlite3_stmt* forget_ = nullptr;
    enum class Mode { None, Reading, Writing };
    Mode mode_ = Mode::None;
    int pending_ = 0;
    int batchSize_ = 4096;
    std::chrono::steady_clock::time_point batchStart_;
    QString error_;
    QString lostUpdate_;
};
