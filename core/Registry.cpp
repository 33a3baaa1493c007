#include "core/Registry.h"

#include "core/Folders.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sqlite3.h>
#include <sys/stat.h>

#include <cstdio>

namespace {

// Normalised key path: levels joined by "\", no empty levels.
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

class Statement {
public:
    Statement(sqlite3* db, const char* sql) { ok_ = sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr) == SQLITE_OK; }
    ~Statement() { sqlite3_finalize(stmt_); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    bool ok() const { return ok_; }
    void bind(int i, const QString& s)
    {
        QByteArray u = s.toUtf8();
        sqlite3_bind_text(stmt_, i, u.constData(), int(u.size()), SQLITE_TRANSIENT);
    }
    void bind(int i, qint64 v) { sqlite3_bind_int64(stmt_, i, v); }
    void bindBlob(int i, const QByteArray& b)
    {
        sqlite3_bind_blob(stmt_, i, b.constData(), int(b.size()), SQLITE_TRANSIENT);
    }
    int step() { return sqlite3_step(stmt_); }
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
    sqlite3_stmt* stmt_ = nullptr;
    bool ok_ = false;
};

const char* const kSchema =
    "CREATE TABLE IF NOT EXISTS keys(lpath TEXT PRIMARY KEY, path TEXT NOT NULL, parent TEXT NOT NULL);"
    "CREATE INDEX IF NOT EXISTS keys_parent ON keys(parent);"
    "CREATE TABLE IF NOT EXISTS vals(key TEXT NOT NULL, lname TEXT NOT NULL, name TEXT NOT NULL,"
    " type INTEGER NOT NULL, data BLOB, PRIMARY KEY(key, lname));";

void moveAside(const QString& file, const char* why)
{
    const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    const QString aside = file + QStringLiteral(".damaged-") + stamp;
    QFile::rename(file, aside);
    QFile::remove(file + QStringLiteral("-wal"));
    QFile::remove(file + QStringLiteral("-shm"));
    std::fprintf(stderr,
                 "tessaryn: the settings database %s is damaged (%s); it was moved to %s and a new one "
                 "was started\n",
                 qPrintable(file), why, qPrintable(aside));
}

// One open hive for one access. Opening creates the file and its folder.
class Hive_ {
public:
    explicit Hive_(Hive hive, bool create)
    {
        file_ = RegistryFile(hive);
        if (!create && !QFileInfo::exists(file_))
            return;
        for (int attempt = 0; attempt < 2; ++attempt) {
            if (open(create))
                return;
            if (!damaged_)
                return;
            close();
            moveAside(file_, "not a valid database");
            damaged_ = false;
        }
    }
    ~Hive_() { close(); }
    sqlite3* db() const { return db_; }
    explicit operator bool() const { return db_ != nullptr; }

    bool exec(const char* sql)
    {
        int rc = sqlite3_exec(db_, sql, nullptr, nullptr, nullptr);
        return rc == SQLITE_OK;
    }
    bool begin(bool write) { return exec(write ? "BEGIN IMMEDIATE" : "BEGIN"); }
    bool commit() { return exec("COMMIT"); }
    void rollback() { exec("ROLLBACK"); }

private:
    bool open(bool create)
    {
        if (create)
            QDir().mkpath(QFileInfo(file_).absolutePath());
        const bool existed = QFileInfo::exists(file_);
        int flags = SQLITE_OPEN_READWRITE | (create ? SQLITE_OPEN_CREATE : 0) | SQLITE_OPEN_NOMUTEX;
        if (sqlite3_open_v2(file_.toUtf8().constData(), &db_, flags, nullptr) != SQLITE_OK) {
            close();
            return false;
        }
        if (!existed)
            ::chmod(file_.toUtf8().constData(), 0600);
        sqlite3_busy_timeout(db_, 10000);
        int rc = sqlite3_exec(db_, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr);
        if (rc == SQLITE_NOTADB || rc == SQLITE_CORRUPT) {
            damaged_ = true;
            return false;
        }
        rc = sqlite3_exec(db_, kSchema, nullptr, nullptr, nullptr);
        if (rc == SQLITE_NOTADB || rc == SQLITE_CORRUPT) {
            damaged_ = true;
            return false;
        }
        return rc == SQLITE_OK;
    }
    void close()
    {
        if (db_)
            sqlite3_close_v2(db_);
        db_ = nullptr;
    }

    QString file_;
    sqlite3* db_ = nullptr;
    bool damaged_ = false;
};

bool ensureKey(Hive_& h, const QStringList& levels)
{
    for (int n = 1; n <= levels.size(); ++n) {
        const QStringList part = levels.mid(0, n);
        Statement st(h.db(), "INSERT OR IGNORE INTO keys(lpath, path, parent) VALUES(?, ?, ?)");
        if (!st.ok())
            return false;
        st.bind(1, lowerPath(part));
        st.bind(2, part.join(QLatin1Char('\\')));
        st.bind(3, lowerPath(levels.mid(0, n - 1)));
        if (st.step() != SQLITE_DONE)
            return false;
    }
    return true;
}

bool keyExistsIn(Hive_& h, const QString& lpath)
{
    Statement st(h.db(), "SELECT 1 FROM keys WHERE lpath = ?");
    st.bind(1, lpath);
    return st.ok() && st.step() == SQLITE_ROW;
}

void storeValue(RegValue& v, Statement& st, int typeCol, int dataCol)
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
    Hive_ h(hive, false);
    if (!h)
        return false;
    Statement st(h.db(), "SELECT name, type, data FROM vals WHERE key = ? AND lname = ?");
    if (!st.ok())
        return false;
    st.bind(1, lowerPath(keyLevels(key)));
    st.bind(2, name.toLower());
    if (st.step() != SQLITE_ROW)
        return false;
    RegValue v;
    v.name = st.text(0);
    storeValue(v, st, 1, 2);
    if (out)
        *out = v;
    return true;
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

void WriteValue(Hive hive, const QString& key, const RegValue& value)
{
    const QStringList levels = keyLevels(key);
    if (levels.isEmpty())
        return;
    Hive_ h(hive, true);
    if (!h || !h.begin(true))
        return;
    bool ok = ensureKey(h, levels);
    if (ok) {
        Statement st(h.db(), "INSERT OR REPLACE INTO vals(key, lname, name, type, data) VALUES(?, ?, ?, ?, ?)");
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
            ok = st.step() == SQLITE_DONE;
        }
    }
    if (ok)
        h.commit();
    else
        h.rollback();
}

void WriteText(Hive hive, const QString& key, const QString& name, const QString& value)
{
    RegValue v;
    v.name = name;
    v.type = REG_SZ;
    v.text = value;
    WriteValue(hive, key, v);
}

void WriteDword(Hive hive, const QString& key, const QString& name, long value)
{
    RegValue v;
    v.name = name;
    v.type = REG_DWORD;
    v.dword = qint32(quint32(value));
    WriteValue(hive, key, v);
}

void WriteBinary(Hive hive, const QString& key, const QString& name, const QByteArray& value)
{
    RegValue v;
    v.name = name;
    v.type = REG_BINARY;
    v.data = value;
    WriteValue(hive, key, v);
}

void DeleteValue(Hive hive, const QString& key, const QString& name)
{
    Hive_ h(hive, false);
    if (!h)
        return;
    Statement st(h.db(), "DELETE FROM vals WHERE key = ? AND lname = ?");
    if (!st.ok())
        return;
    st.bind(1, lowerPath(keyLevels(key)));
    st.bind(2, name.toLower());
    st.step();
}

void DeleteKey(Hive hive, const QString& key)
{
    const QStringList levels = keyLevels(key);
    if (levels.isEmpty())
        return;
    Hive_ h(hive, false);
    if (!h || !h.begin(true))
        return;
    const QString lp = lowerPath(levels);
    Statement children(h.db(), "SELECT 1 FROM keys WHERE parent = ? LIMIT 1");
    children.bind(1, lp);
    if (!children.ok() || children.step() == SQLITE_ROW) {
        h.rollback();
        return;
    }
    Statement dv(h.db(), "DELETE FROM vals WHERE key = ?");
    Statement dk(h.db(), "DELETE FROM keys WHERE lpath = ?");
    bool ok = dv.ok() && dk.ok();
    if (ok) {
        dv.bind(1, lp);
        dk.bind(1, lp);
        ok = dv.step() == SQLITE_DONE && dk.step() == SQLITE_DONE;
    }
    if (ok)
        h.commit();
    else
        h.rollback();
}

bool KeyExists(Hive hive, const QString& key)
{
    const QStringList levels = keyLevels(key);
    if (levels.isEmpty())
        return false;
    Hive_ h(hive, false);
    return h && keyExistsIn(h, lowerPath(levels));
}

void CreateKey(Hive hive, const QString& key)
{
    const QStringList levels = keyLevels(key);
    if (levels.isEmpty())
        return;
    Hive_ h(hive, true);
    if (!h || !h.begin(true))
        return;
    if (ensureKey(h, levels))
        h.commit();
    else
        h.rollback();
}

QStringList EnumSubkeys(Hive hive, const QString& key)
{
    QStringList out;
    Hive_ h(hive, false);
    if (!h)
        return out;
    Statement st(h.db(), "SELECT path FROM keys WHERE parent = ? ORDER BY lpath");
    if (!st.ok())
        return out;
    st.bind(1, lowerPath(keyLevels(key)));
    while (st.step() == SQLITE_ROW)
        out << st.text(0).section(QLatin1Char('\\'), -1).left(255);
    return out;
}

std::vector<RegValue> EnumValues(Hive hive, const QString& key)
{
    std::vector<RegValue> out;
    Hive_ h(hive, false);
    if (!h)
        return out;
    Statement st(h.db(), "SELECT name, type, data FROM vals WHERE key = ? ORDER BY lname");
    if (!st.ok())
        return out;
    st.bind(1, lowerPath(keyLevels(key)));
    while (st.step() == SQLITE_ROW) {
        RegValue v;
        v.name = st.text(0);
        storeValue(v, st, 1, 2);
        out.push_back(v);
    }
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
