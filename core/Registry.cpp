#include "core/Registry.h"

#include "core/Folders.h"

#include <QDateTime>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThread>

#include <sqlite3.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// Layout of a hive file:
//   keys(lpath, path, parent)  every key; lpath is the lower-cased path ("a\b"),
//                              path keeps the case of its creation, parent is
//                              the parent's lpath ("" for a top-level key)
//   vals(key, lname, name, type, data)  values; key is the key's lpath
// PRAGMA user_version is 1 once the tables exist.
//
// A hive file that SQLite reports as damaged (SQLITE_CORRUPT, SQLITE_NOTADB)
// is renamed to "<file>.damaged-<time>-<pid>" with a message on standard
// error, and a write starts a new file; only the shared-memory index (-shm),
// which SQLite rebuilds, is removed.

namespace {

QStringList keyLevels(const QString& key)
{
    QString k = key;
    k.replace(QLatin1Char('/'), QLatin1Char('\\'));
    return k.split(QLatin1Char('\\'), Qt::SkipEmptyParts);
}

QString lowerPath(const QStringList& levels)
{
    return levels.join(QLatin1Char('\\')).toLower();
}

QString lowerKey(const QString& key)
{
    return lowerPath(keyLevels(key));
}

// Windows refuses key names longer than 255 characters.
constexpr qsizetype kMaxKeyName = 255;

bool isDamage(int rc)
{
    rc &= 0xff;
    return rc == SQLITE_CORRUPT || rc == SQLITE_NOTADB;
}

const char* const kSchema =
    "CREATE TABLE IF NOT EXISTS keys(lpath TEXT PRIMARY KEY, path TEXT NOT NULL, parent TEXT NOT NULL);"
    "CREATE INDEX IF NOT EXISTS keys_parent ON keys(parent);"
    "CREATE TABLE IF NOT EXISTS vals(key TEXT NOT NULL, lname TEXT NOT NULL, name TEXT NOT NULL,"
    " type INTEGER NOT NULL, data BLOB, PRIMARY KEY(key, lname));"
    "PRAGMA user_version = 1;";

struct FileId {
    dev_t dev = 0;
    ino_t ino = 0;
    bool valid = false;
};

FileId fileIdOf(const QString& file)
{
    FileId id;
    struct stat st {};
    if (::stat(QFile::encodeName(file).constData(), &st) == 0) {
        id.dev = st.st_dev;
        id.ino = st.st_ino;
        id.valid = true;
    }
    return id;
}

// Renames a damaged hive file (with its write-ahead log) out of the way, unless
// another process has done so already.
void moveAside(const QString& file, const FileId& opened, const QString& why)
{
    const FileId now = fileIdOf(file);
    if (!now.valid || !opened.valid || now.dev != opened.dev || now.ino != opened.ino)
        return;
    const QString base = file + QStringLiteral(".damaged-")
                         + QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"))
                         + QLatin1Char('-') + QString::number(::getpid());
    QString aside = base;
    for (int n = 2; QFileInfo::exists(aside); ++n)
        aside = base + QLatin1Char('-') + QString::number(n);
    const QByteArray from = QFile::encodeName(file);
    const QByteArray to = QFile::encodeName(aside);
    if (::rename(from.constData(), to.constData()) != 0) {
        std::fprintf(stderr,
                     "tessaryn: the settings database %s is damaged (%s) and could not be moved aside: %s\n",
                     from.constData(), why.toLocal8Bit().constData(), std::strerror(errno));
        return;
    }
    ::rename((from + "-wal").constData(), (to + "-wal").constData());
    ::unlink((from + "-shm").constData());
    std::fprintf(stderr,
                 "tessaryn: the settings database %s is damaged (%s); it was kept as %s and a new one "
                 "is started\n",
                 from.constData(), why.toLocal8Bit().constData(), to.constData());
}

// Creates the hive file readable and writable by its owner only: stored
// passwords live there. Returns false when the file neither exists nor can be
// created.
bool createPrivateFile(const QString& file)
{
    QDir().mkpath(QFileInfo(file).absolutePath());
    const int fd = ::open(QFile::encodeName(file).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) {
        ::close(fd);
        return true;
    }
    return errno == EEXIST;
}

// One connection to a hive file for one access.
class HiveDb {
public:
    enum class Mode {
        Read,    // never creates the file or the tables
        Modify,  // changes an existing file only
        Write,   // creates the file and the tables when needed
    };

    HiveDb(const QString& file, Mode mode)
    {
        if (mode == Mode::Write) {
            if (!createPrivateFile(file)) {
                failure_ = QStringLiteral("creating the file: ") + QString::fromLocal8Bit(std::strerror(errno));
                return;
            }
        } else if (!QFileInfo::exists(file)) {
            return;
        }
        const int opened = sqlite3_open_v2(QFile::encodeName(file).constData(), &db_,
                                           SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
        if (opened != SQLITE_OK) {
            noteFailure("open", opened);
            close();
            return;
        }
        id_ = fileIdOf(file);
        sqlite3_busy_timeout(db_, kBusyTimeoutMs);
        if (mode == Mode::Read)
            return;
        if (!useWriteAheadLog() || !exec("PRAGMA synchronous=NORMAL")) {
            close();
            return;
        }
        if (mode == Mode::Write && !ensureSchema())
            close();
    }
    ~HiveDb() { close(); }
    HiveDb(const HiveDb&) = delete;
    HiveDb& operator=(const HiveDb&) = delete;

    explicit operator bool() const { return db_ != nullptr; }
    sqlite3* handle() const { return db_; }
    bool damaged() const { return damaged_; }
    const QString& why() const { return why_; }
    const FileId& fileId() const { return id_; }
    // The first step that failed and SQLite's reason; "" when none did.
    const QString& failure() const { return failure_; }

    // Notes a failure of the step `what`; true when rc is a success code.
    bool check(int rc, const char* what)
    {
        if (rc == SQLITE_OK || rc == SQLITE_ROW || rc == SQLITE_DONE)
            return true;
        if (isDamage(rc) && !damaged_) {
            damaged_ = true;
            why_ = QString::fromUtf8(sqlite3_errstr(rc));
        }
        noteFailure(what, rc);
        return false;
    }
    bool exec(const char* sql) { return db_ && check(sqlite3_exec(db_, sql, nullptr, nullptr, nullptr), sql); }
    bool begin() { return exec("BEGIN IMMEDIATE"); }
    bool finish(bool ok)
    {
        if (ok && exec("COMMIT"))
            return true;
        sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
        return false;
    }
    void close()
    {
        if (db_)
            sqlite3_close_v2(db_);
        db_ = nullptr;
    }

private:
    static constexpr int kBusyTimeoutMs = 10000;

    // Puts the hive into write-ahead-log mode. A new connection does not know
    // the file's mode before it has read it, and "PRAGMA journal_mode=WAL"
    // then takes a write lock even on a file in that mode already; where the
    // lock is held, SQLite answers SQLITE_BUSY at once, without its busy
    // handler. So the file is read first (then the pragma changes nothing on
    // a hive in that mode), and the change of a new file's mode, which does
    // need the lock, is tried again until the busy timeout has passed.
    bool useWriteAheadLog()
    {
        if (!exec("PRAGMA user_version"))
            return false;
        const QDeadlineTimer deadline(kBusyTimeoutMs);
        for (;;) {
            const int rc = sqlite3_exec(db_, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr);
            if ((rc & 0xff) != SQLITE_BUSY || deadline.hasExpired())
                return check(rc, "PRAGMA journal_mode=WAL");
            QThread::msleep(5);
        }
    }

    void noteFailure(const char* what, int rc)
    {
        if (!failure_.isEmpty())
            return;
        const int extended = db_ ? sqlite3_extended_errcode(db_) : rc;
        failure_ = QString::fromUtf8(what) + QStringLiteral(": ")
                   + QString::fromUtf8(db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(rc)) + QStringLiteral(" (")
                   + QString::number(extended) + QLatin1Char(')');
    }

    bool ensureSchema()
    {
        sqlite3_stmt* st = nullptr;
        int version = 0;
        int rc = sqlite3_prepare_v2(db_, "PRAGMA user_version", -1, &st, nullptr);
        if (check(rc, "PRAGMA user_version")) {
            rc = sqlite3_step(st);
            if (check(rc, "PRAGMA user_version") && rc == SQLITE_ROW)
                version = sqlite3_column_int(st, 0);
        }
        sqlite3_finalize(st);
        if (damaged_)
            return false;
        if (version >= 1)
            return true;
        return begin() && finish(exec(kSchema));
    }

    sqlite3* db_ = nullptr;
    FileId id_;
    bool damaged_ = false;
    QString why_;
    QString failure_;
};

class Statement {
public:
    Statement(HiveDb& db, const char* sql) : db_(db), sql_(sql)
    {
        ok_ = db.check(sqlite3_prepare_v2(db.handle(), sql, -1, &stmt_, nullptr), sql);
    }
    ~Statement() { sqlite3_finalize(stmt_); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    bool ok() const { return ok_; }
    void bind(int i, const QString& s)
    {
        const QByteArray u = s.toUtf8();
        sqlite3_bind_text(stmt_, i, u.constData(), int(u.size()), SQLITE_TRANSIENT);
    }
    void bind(int i, qint64 v) { sqlite3_bind_int64(stmt_, i, v); }
    void bindBlob(int i, const QByteArray& b)
    {
        // A zero-length blob must not be bound as NULL.
        sqlite3_bind_blob(stmt_, i, b.isEmpty() ? "" : b.constData(), int(b.size()), SQLITE_TRANSIENT);
    }
    // SQLITE_ROW, SQLITE_DONE, or an error (noted in the connection).
    int step()
    {
        if (!ok_)
            return SQLITE_MISUSE;
        const int rc = sqlite3_step(stmt_);
        db_.check(rc, sql_);
        return rc;
    }
    bool run() { return step() == SQLITE_DONE; }
    void reset() { sqlite3_reset(stmt_); }
    QString text(int col) const
    {
        const auto* p = static_cast<const char*>(sqlite3_column_blob(stmt_, col));
        return QString::fromUtf8(p, sqlite3_column_bytes(stmt_, col));
    }
    QByteArray blob(int col) const
    {
        const auto* p = static_cast<const char*>(sqlite3_column_blob(stmt_, col));
        return QByteArray(p, sqlite3_column_bytes(stmt_, col));
    }
    qint64 integer(int col) const { return sqlite3_column_int64(stmt_, col); }

private:
    HiveDb& db_;
    const char* sql_;
    sqlite3_stmt* stmt_ = nullptr;
    bool ok_ = false;
};

// A change that did not reach the hive is never silent: it is named on
// standard error with the step that failed.
void reportFailedChange(const QString& file, const QString& what, const QString& failure)
{
    std::fprintf(stderr, "tessaryn: %s was not stored in the settings database %s: %s\n",
                 what.toLocal8Bit().constData(), QFile::encodeName(file).constData(),
                 failure.toLocal8Bit().constData());
}

// Runs op (bool(HiveDb&)) on the hive. A damaged file is moved aside; a write
// (Write mode) then runs once more on a new file. False when op did not
// succeed. A change (Write or Modify mode) that fails in SQLite is reported
// as `what`; one that op refuses by itself (a key with subkeys) is not.
template <class Op>
bool withHive(Hive hive, HiveDb::Mode mode, Op op, const QString& what = {})
{
    const QString file = RegistryFile(hive);
    for (int attempt = 0; attempt < 2; ++attempt) {
        bool ok = false;
        FileId id;
        QString why;
        {
            HiveDb db(file, mode);
            if (db)
                ok = op(db);
            if (!db.damaged()) {
                if (!ok && mode != HiveDb::Mode::Read && !db.failure().isEmpty())
                    reportFailedChange(file, what, db.failure());
                return ok;
            }
            id = db.fileId();
            why = db.why();
        }
        moveAside(file, id, why);
        if (mode != HiveDb::Mode::Write)
            return false;
    }
    return false;
}

bool ensureKey(HiveDb& db, const QStringList& levels)
{
    Statement st(db, "INSERT OR IGNORE INTO keys(lpath, path, parent) VALUES(?, ?, ?)");
    if (!st.ok())
        return false;
    for (qsizetype n = 1; n <= levels.size(); ++n) {
        if (levels.at(n - 1).size() > kMaxKeyName)
            return false;
        const QStringList part = levels.mid(0, n);
        st.reset();
        st.bind(1, lowerPath(part));
        st.bind(2, part.join(QLatin1Char('\\')));
        st.bind(3, lowerPath(levels.mid(0, n - 1)));
        if (!st.run())
            return false;
    }
    return true;
}

void readColumns(RegValue& v, const Statement& st, int typeCol, int dataCol)
{
    v.type = int(st.integer(typeCol));
    switch (v.type) {
    case REG_SZ:
    case REG_EXPAND_SZ:
    case REG_MULTI_SZ:
        v.text = st.text(dataCol);
        break;
    case REG_DWORD:
        v.dword = qint32(st.integer(dataCol));
        break;
    default:
        v.data = st.blob(dataCol);
        break;
    }
}

}  // namespace

bool ReadValue(Hive hive, const QString& key, const QString& name, RegValue* out)
{
    RegValue v;
    const bool found = withHive(hive, HiveDb::Mode::Read, [&](HiveDb& db) {
        Statement st(db, "SELECT name, type, data FROM vals WHERE key = ? AND lname = ?");
        if (!st.ok())
            return false;
        st.bind(1, lowerKey(key));
        st.bind(2, name.toLower());
        if (st.step() != SQLITE_ROW)
            return false;
        v.name = st.text(0);
        readColumns(v, st, 1, 2);
        return true;
    });
    if (found && out)
        *out = v;
    return found;
}

long ReadDword(Hive hive, const QString& key, const QString& name, long defaultValue)
{
    RegValue v;
    if (ReadValue(hive, key, name, &v) && v.type == REG_DWORD)
        return v.dword;
    return defaultValue;
}

QString ReadText(Hive hive, const QString& key, const QString& name, const QString& defaultValue)
{
    RegValue v;
    if (!ReadValue(hive, key, name, &v))
        return defaultValue;
    if (v.type == REG_SZ || v.type == REG_EXPAND_SZ) {
        const qsizetype zero = v.text.indexOf(QChar(0));
        return zero < 0 ? v.text : v.text.left(zero);
    }
    if (v.type == REG_MULTI_SZ)
        return v.text;
    return defaultValue;
}

QByteArray ReadBinary(Hive hive, const QString& key, const QString& name, const QByteArray& defaultValue)
{
    RegValue v;
    if (ReadValue(hive, key, name, &v) && v.type == REG_BINARY)
        return v.data;
    return defaultValue;
}

bool WriteValue(Hive hive, const QString& key, const RegValue& value)
{
    const QStringList levels = keyLevels(key);
    if (levels.isEmpty())
        return false;
    return withHive(hive, HiveDb::Mode::Write, [&](HiveDb& db) {
        if (!db.begin())
            return false;
        bool ok = ensureKey(db, levels);
        if (ok) {
            // An existing value keeps the case of its name, as in the registry.
            Statement st(db,
                         "INSERT INTO vals(key, lname, name, type, data) VALUES(?, ?, ?, ?, ?)"
                         " ON CONFLICT(key, lname) DO UPDATE SET type = excluded.type, data = excluded.data");
            ok = st.ok();
            if (ok) {
                st.bind(1, lowerPath(levels));
                st.bind(2, value.name.toLower());
                st.bind(3, value.name);
                st.bind(4, qint64(value.type));
                switch (value.type) {
                case REG_SZ:
                case REG_EXPAND_SZ:
                case REG_MULTI_SZ:
                    st.bindBlob(5, value.text.toUtf8());
                    break;
                case REG_DWORD:
                    st.bind(5, qint64(value.dword));
                    break;
                default:
                    st.bindBlob(5, value.data);
                    break;
                }
                ok = st.run();
            }
        }
        return db.finish(ok);
    }, QStringLiteral("The value %1 of the key %2").arg(value.name, key));
}

bool WriteText(Hive hive, const QString& key, const QString& name, const QString& value)
{
    RegValue v;
    v.name = name;
    v.type = REG_SZ;
    v.text = value;
    return WriteValue(hive, key, v);
}

bool WriteDword(Hive hive, const QString& key, const QString& name, long value)
{
    RegValue v;
    v.name = name;
    v.type = REG_DWORD;
    v.dword = qint32(quint32(value));
    return WriteValue(hive, key, v);
}

bool WriteBinary(Hive hive, const QString& key, const QString& name, const QByteArray& value)
{
    RegValue v;
    v.name = name;
    v.type = REG_BINARY;
    v.data = value;
    return WriteValue(hive, key, v);
}

void DeleteValue(Hive hive, const QString& key, const QString& name)
{
    withHive(hive, HiveDb::Mode::Modify, [&](HiveDb& db) {
        Statement st(db, "DELETE FROM vals WHERE key = ? AND lname = ?");
        if (!st.ok())
            return false;
        st.bind(1, lowerKey(key));
        st.bind(2, name.toLower());
        return st.run();
    }, QStringLiteral("The deletion of the value %1 of the key %2").arg(name, key));
}

void DeleteKey(Hive hive, const QString& key)
{
    const QStringList levels = keyLevels(key);
    if (levels.isEmpty())
        return;
    const QString lp = lowerPath(levels);
    withHive(hive, HiveDb::Mode::Modify, [&](HiveDb& db) {
        if (!db.begin())
            return false;
        bool ok = false;
        {
            Statement children(db, "SELECT 1 FROM keys WHERE parent = ? LIMIT 1");
            if (children.ok()) {
                children.bind(1, lp);
                ok = children.step() == SQLITE_DONE;  // no subkey
            }
        }
        if (ok) {
            Statement dv(db, "DELETE FROM vals WHERE key = ?");
            Statement dk(db, "DELETE FROM keys WHERE lpath = ?");
            ok = dv.ok() && dk.ok();
            if (ok) {
                dv.bind(1, lp);
                dk.bind(1, lp);
                ok = dv.run() && dk.run();
            }
        }
        return db.finish(ok);
    }, QStringLiteral("The deletion of the key %1").arg(key));
}

bool KeyExists(Hive hive, const QString& key)
{
    const QStringList levels = keyLevels(key);
    if (levels.isEmpty())
        return false;
    return withHive(hive, HiveDb::Mode::Read, [&](HiveDb& db) {
        Statement st(db, "SELECT 1 FROM keys WHERE lpath = ?");
        if (!st.ok())
            return false;
        st.bind(1, lowerPath(levels));
        return st.step() == SQLITE_ROW;
    });
}

bool CreateKey(Hive hive, const QString& key)
{
    const QStringList levels = keyLevels(key);
    if (levels.isEmpty())
        return false;
    return withHive(hive, HiveDb::Mode::Write,
                    [&](HiveDb& db) { return db.begin() && db.finish(ensureKey(db, levels)); },
                    QStringLiteral("The key %1").arg(key));
}

QStringList EnumSubkeys(Hive hive, const QString& key)
{
    QStringList out;
    const bool ok = withHive(hive, HiveDb::Mode::Read, [&](HiveDb& db) {
        Statement st(db, "SELECT path FROM keys WHERE parent = ? ORDER BY lpath");
        if (!st.ok())
            return false;
        st.bind(1, lowerKey(key));
        int rc;
        while ((rc = st.step()) == SQLITE_ROW)
            out << st.text(0).section(QLatin1Char('\\'), -1);
        return rc == SQLITE_DONE;
    });
    if (!ok)
        out.clear();
    return out;
}

std::vector<RegValue> EnumValues(Hive hive, const QString& key)
{
    std::vector<RegValue> out;
    const bool ok = withHive(hive, HiveDb::Mode::Read, [&](HiveDb& db) {
        Statement st(db, "SELECT name, type, data FROM vals WHERE key = ? ORDER BY lname");
        if (!st.ok())
            return false;
        st.bind(1, lowerKey(key));
        int rc;
        while ((rc = st.step()) == SQLITE_ROW) {
            RegValue v;
            v.name = st.text(0);
            readColumns(v, st, 1, 2);
            out.push_back(v);
        }
        return rc == SQLITE_DONE;
    });
    if (!ok)
        out.clear();
    return out;
}

QStringList EnumValueNames(Hive hive, const QString& key)
{
    QStringList out;
    for (const RegValue& v : EnumValues(hive, key))
        out << v.name;
    return out;
}

void CopyValues(Hive sourceHive, const QString& sourceKey, Hive targetHive, const QString& targetKey)
{
    for (RegValue v : EnumValues(sourceHive, sourceKey)) {
        if (v.type == REG_SZ || v.type == REG_EXPAND_SZ) {
            v.type = REG_SZ;
            WriteValue(targetHive, targetKey, v);
        } else if (v.type == REG_BINARY || v.type == REG_DWORD) {
            WriteValue(targetHive, targetKey, v);
        }
    }
}

QString SettingsKeyPath(const QString& subkey)
{
    QString path = QString::fromLatin1(kSettingsKey);
    if (!subkey.isEmpty())
        path += QLatin1Char('\\') + subkey;
    return path;
}
