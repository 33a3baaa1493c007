/*
 * Keeps the archive-attribute store as one SQLite table keyed by the path bytes, holding
 * modification time and size. Lookups step a prepared SELECT inside a shared read transaction;
 * clearArchive and setArchive step a prepared INSERT OR REPLACE or DELETE inside a write
 * transaction that beforeUpdate opens and afterUpdate counts. mode_ records which transaction is
 * open: opening a write ends the read first, and commit or endTransaction closes either. fail
 * stores the SQLite message in error_, and noteUpdate keeps the first dropped update in
 * lostUpdate_.
 */
#include "core/ArchiveState.h"

#include "core/Folders.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sqlite3.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Checked only when the next lookup or update arrives, so an idle open transaction stays open
// until then.
constexpr auto kMaxBatchTime = std::chrono::seconds(2);
// The read transaction is renewed after this many lookups even when two seconds have not passed.
constexpr int kLookupsPerRead = 65536;

// lstat looks at a symbolic link itself, not its target; 5 s and 20 ns become 5000000020.
bool StatFile(const QByteArray& path, qint64& mtimeNs, qint64& size)
{
    struct stat st {};
    if (::lstat(path.constData(), &st) != 0)
        return false;
    mtimeNs = qint64(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
    size = qint64(st.st_size);
    return true;
}

void BindPath(sqlite3_stmt* st, int i, const QByteArray& path)
{
    // A zero-length blob must not be bound as NULL. The bytes stay valid
    // until the statement is reset (the caller's path outlives the step).
    sqlite3_bind_blob(st, i, path.isEmpty() ? "" : path.constData(), int(path.size()), SQLITE_STATIC);
}

}  // namespace

QString ArchiveState::DefaultFile()
{
    return DataFolder() + QStringLiteral("archive-state.sqlite");
}

ArchiveState::ArchiveState(const QString& file)
{
    const QString path = file.isEmpty() ? DefaultFile() : file;
    // The parent folder must exist before the file can be created below.
    QDir().mkpath(QFileInfo(path).absolutePath());
    // The list of a user's files is private: created 0600 (SQLite gives its
    // WAL and shared-memory files the same permissions).
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd >= 0)
        ::close(fd);
    // NOMUTEX drops SQLite's own locking of the connection, which relies on one thread at a time
    // using the object.
    if (sqlite3_open_v2(QFile::encodeName(path).constData(), &db_,
                        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr)
        != SQLITE_OK) {
        // fail runs before close because it reads sqlite3_errmsg from db_; a null db_ gives "out
        // of memory".
        fail("open");
        close();
        return;
    }
    // A write lock held by another connection is waited for up to ten seconds before BEGIN
    // IMMEDIATE or a step fails.
    sqlite3_busy_timeout(db_, 10000);
    // WAL lets readers work while one connection writes; a negative cache_size is in KiB, here
    // 16384 KiB.
    const char* setup =
        "PRAGMA journal_mode=WAL;"
        "PRAGMA synchronous=NORMAL;"
        "PRAGMA cache_size=-16384;"
        "CREATE TABLE IF NOT EXISTS archived("
        " path BLOB PRIMARY KEY NOT NULL,"
        " mtime_ns INTEGER NOT NULL,"
        " size INTEGER NOT NULL) WITHOUT ROWID;";
    // Any failure closes the connection, so isOpen() is false and every file then counts as set.
    if (sqlite3_exec(db_, setup, nullptr, nullptr, nullptr) != SQLITE_OK
        || sqlite3_prepare_v3(db_, "SELECT mtime_ns, size FROM archived WHERE path = ?1", -1,
                              SQLITE_PREPARE_PERSISTENT, &lookup_, nullptr)
               != SQLITE_OK
        || sqlite3_prepare_v3(db_, "INSERT OR REPLACE INTO archived(path, mtime_ns, size) VALUES(?1, ?2, ?3)",
                              -1, SQLITE_PREPARE_PERSISTENT, &record_, nullptr)
               != SQLITE_OK
        || sqlite3_prepare_v3(db_, "DELETE FROM archived WHERE path = ?1", -1, SQLITE_PREPARE_PERSISTENT,
                              &forget_, nullptr)
               != SQLITE_OK) {
        fail("open");
        close();
    }
}

ArchiveState::~ArchiveState()
{
    // Committing first keeps the pending batch; close then finalises the statements.
    commit();
    close();
}

void ArchiveState::close()
{
    // sqlite3_finalize accepts null, so close also works after a constructor that stopped part
    // way.
    sqlite3_finalize(lookup_);
    sqlite3_finalize(record_);
    sqlite3_finalize(forget_);
    lookup_ = record_ = forget_ = nullptr;
    if (db_)
        sqlite3_close_v2(db_);
    db_ = nullptr;
}

bool ArchiveState::fail(const char* what)
{
    error_ = QStringLiteral("ArchiveState %1: %2")
                 .arg(QString::fromLatin1(what),
                      QString::fromUtf8(db_ ? sqlite3_errmsg(db_) : "out of memory"));
    return false;
}

bool ArchiveState::noteUpdate(bool stored)
{
    // Only the first dropped update is kept; error_ is empty when the store was never opened.
    if (!stored && lostUpdate_.isEmpty())
        lostUpdate_ = error_.isEmpty() ? QStringLiteral("ArchiveState: not open") : error_;
    return stored;
}

bool ArchiveState::isArchiveSet(const QByteArray& path, qint64 mtimeNs, qint64 size)
{
    if (!db_)
        return true;
    // Lookups share one read transaction (a statement of its own would
    // take the WAL read lock each time, which costs more than the lookup).
    if (mode_ == Mode::None) {
        // When BEGIN fails, mode_ stays None and the lookup runs in its own autocommit read; the
        // next lookup tries again.
        if (sqlite3_exec(db_, "BEGIN", nullptr, nullptr, nullptr) == SQLITE_OK) {
            mode_ = Mode::Reading;
            pending_ = 0;
            batchStart_ = std::chrono::steady_clock::now();
        }
    }
    BindPath(lookup_, 1, path);
    bool set = true;
    const int rc = sqlite3_step(lookup_);
    // Recorded 100/10 with current 100/11 gives set; no row (SQLITE_DONE) leaves set true, and so
    // does a failed step.
    if (rc == SQLITE_ROW)
        set = sqlite3_column_int64(lookup_, 0) != mtimeNs || sqlite3_column_int64(lookup_, 1) != size;
    else if (rc != SQLITE_DONE)
        fail("lookup");
    sqlite3_reset(lookup_);
    // During a write batch lookups run inside that transaction and see its uncommitted rows; only
    // a read transaction is renewed here.
    if (mode_ == Mode::Reading
        && (++pending_ >= kLookupsPerRead || std::chrono::steady_clock::now() - batchStart_ >= kMaxBatchTime))
        endTransaction();
    return set;
}

bool ArchiveState::isArchiveSet(const QString& path)
{
    const QByteArray native = QFile::encodeName(path);
    qint64 mtimeNs = 0;
    qint64 size = 0;
    if (!StatFile(native, mtimeNs, size))
        return true;
    return isArchiveSet(native, mtimeNs, size);
}

bool ArchiveState::beforeUpdate()
{
    if (!db_)
        return false;
    if (mode_ == Mode::Writing)
        return true;
    // SQLite refuses BEGIN inside an open transaction, so the shared read must end first.
    if (mode_ == Mode::Reading)
        endTransaction();
    // IMMEDIATE takes the write lock at once; on failure this update is dropped and mode_ stays as
    // it was.
    if (sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK)
        return fail("begin");
    mode_ = Mode::Writing;
    pending_ = 0;
    batchStart_ = std::chrono::steady_clock::now();
    return true;
}

bool ArchiveState::afterUpdate()
{
    ++pending_;
    // With the default 4096, the 4096th update since BEGIN commits the batch.
    if (pending_ >= batchSize_ || std::chrono::steady_clock::now() - batchStart_ >= kMaxBatchTime)
        return commit();
    return true;
}

bool ArchiveState::clearArchive(const QByteArray& path, qint64 mtimeNs, qint64 size)
{
    if (!beforeUpdate())
        return noteUpdate(false);
    BindPath(record_, 1, path);
    sqlite3_bind_int64(record_, 2, mtimeNs);
    sqlite3_bind_int64(record_, 3, size);
    const bool ok = sqlite3_step(record_) == SQLITE_DONE;
    if (!ok)
        fail("record");
    sqlite3_reset(record_);
    // afterUpdate is evaluated before ok, so even a failed step counts toward the batch and may
    // trigger a commit.
    return noteUpdate(afterUpdate() && ok);
}

bool ArchiveState::clearArchive(const QString& path)
{
    const QByteArray native = QFile::encodeName(path);
    qint64 mtimeNs = 0;
    qint64 size = 0;
    // A missing file sets error_ but does not go through noteUpdate, so lostUpdate_ is left as it
    // was.
    if (!StatFile(native, mtimeNs, size)) {
        error_ = QStringLiteral("ArchiveState record: no file %1").arg(path);
        return false;
    }
    return clearArchive(native, mtimeNs, size);
}

bool ArchiveState::setArchive(const QByteArray& path)
{
    if (!beforeUpdate())
        return noteUpdate(false);
    BindPath(forget_, 1, path);
    // Deleting a path that was never recorded still ends with SQLITE_DONE and counts as stored.
    const bool ok = sqlite3_step(forget_) == SQLITE_DONE;
    if (!ok)
        fail("forget");
    sqlite3_reset(forget_);
    return noteUpdate(afterUpdate() && ok);
}

bool ArchiveState::setArchive(const QString& path)
{
    return setArchive(QFile::encodeName(path));
}

void ArchiveState::endTransaction()
{
    // Only a read transaction reaches here, so the COMMIT result is not checked.
    sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr);
    mode_ = Mode::None;
}

bool ArchiveState::commit()
{
    if (!db_ || mode_ == Mode::None)
        return true;
    const bool writing = mode_ == Mode::Writing;
    // mode_ is reset before the COMMIT, so a failed commit cannot leave a stale mode behind.
    mode_ = Mode::None;
    pending_ = 0;
    if (!writing) {
        sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr);
        return true;
    }
    if (sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK)
        return true;
    fail("commit");
    // ROLLBACK ends the failed transaction so the next update can begin again; the whole batch is
    // lost, hence noteUpdate(false).
    sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    return noteUpdate(false);
}
