// The table file of cRecordset: writing, reading, and the replacement of the
// file on disk as a whole.

#include "storage/Recordset.h"

#include "core/Encoding.h"
#include "core/Messages.h"
#include "core/PathHelpers.h"
#include "core/QvError.h"
#include "core/Translate.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QIODevice>
#include <QtEndian>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <algorithm>
#include <limits>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Bytes in one column definition: 36 name bytes plus two int32 values. OpenDevice also uses it to
// bound the column count by the bytes left.
constexpr qint64 kColumnDefSize = 44;
constexpr int kNameWidth = 36;

// Local aliases of the QvErr numbers used by the throw helpers below.
constexpr long kErrOverflow = QvErr::Overflow;
constexpr long kErrFileNotFound = QvErr::FileNotFound;
constexpr long kErrDeviceIO = QvErr::DeviceIO;
constexpr long kErrPermission = QvErr::PermissionDenied;
constexpr long kErrFileAccess = QvErr::PathFileAccess;
constexpr long kErrPathNotFound = QvErr::PathNotFound;
constexpr long kErrPastEndOfFile = QvErr::PastEndOfFile;

// Source names put into every QvError raised while saving or opening; errors raised from
// OpenDevice also carry the open name.
const QString kSaveSource = QStringLiteral("cRecordset.SaveFile");
const QString kOpenSource = QStringLiteral("cRecordset.OpenFile");

// Thrown for type codes outside FieldType, both when a field is written and when a row is read.
[[noreturn]] void throwUnexpectedType(const QString& source)
{
    throw QvError(QvErr::Generic, fctTranslate(QStringLiteral("Unerwarteter Feldtyp")), source);
}

// Used for every kind of structural damage found while reading: wrong identification, impossible
// counts or sizes, bad dates, or too many fields.
[[noreturn]] void throwIncompatible()
{
    throw QvError(QvErr::NotCompatible, fctTranslate(QStringLiteral("Datei nicht kompatibel")), kOpenSource);
}

// The rows do not fill the file exactly: it was cut in the middle of a row, or
// something else was written behind the last row. Loading the rows in front
// would run or save a task that silently lacks the rest.
[[noreturn]] void throwDamaged(const QString& fileName)
{
    throw QvError(kErrPastEndOfFile,
                  fctTranslate(QStringLiteral("Die Datei %1 ist beschädigt: sie endet nicht nach einer ganzen Zeile."),
                               {fileName}),
                  kOpenSource);
}

[[noreturn]] void throwOverflow()
{
    throw QvError(kErrOverflow, fctTranslate(QStringLiteral("Überlauf")), kSaveSource);
}

// Maps errno to the program's error numbers. ENOENT and ENOTDIR mean a missing file when reading
// but a missing folder when writing, since a save creates the file. The description is the
// system's text for err.
[[noreturn]] void throwFileError(int err, bool reading, const QString& source)
{
    long number;
    switch (err) {
    case ENOENT: case ENOTDIR: number = reading ? kErrFileNotFound : kErrPathNotFound; break;
    case EACCES: case EPERM: case EROFS: number = kErrPermission; break;
    case ENOSPC: case EDQUOT: number = QvErr::DiskFull; break;
    case ENAMETOOLONG: number = QvErr::BadFileName; break;
    case EIO: number = kErrDeviceIO; break;
    default: number = kErrFileAccess; break;
    }
    throw QvError(number, qt_error_string(err), source);
}

// Bytes of one field in the file.
qint64 fieldWidth(qint32 type, qint32 definedSize)
{
    // Unknown types give 0, which is why OpenDevice checks IsKnown before adding up widths. A Text
    // field is DefinedSize bytes wide, and the callers keep that size from being negative.
    switch (type) {
    case FieldType::SmallInt: return 2;
    case FieldType::Single: return 4;
    case FieldType::Date: return 8;
    case FieldType::Boolean: return 2;
    case FieldType::Byte: return 1;
    case FieldType::Integer: return 4;
    case FieldType::Text: return definedSize;
    case FieldType::Double: return 8;
    default: return 0;
    }
}

// ---- writing --------------------------------------------------------------

template <typename T>
void put(QByteArray& out, T value)
{
    // qToLittleEndian puts the bytes in file order whatever the host byte order is; float and
    // double go out as their IEEE bit patterns.
    char bytes[sizeof(T)];
    qToLittleEndian(value, bytes);
    out.append(bytes, sizeof(T));
}

// Bool is missing on purpose: numberOf handles it earlier, and strings are parsed rather than
// counted as numbers.
bool isNumber(const QVariant& value)
{
    switch (value.typeId()) {
    case QMetaType::Int: case QMetaType::UInt: case QMetaType::LongLong: case QMetaType::ULongLong:
    case QMetaType::Short: case QMetaType::UShort: case QMetaType::Long: case QMetaType::ULong:
    case QMetaType::Char: case QMetaType::SChar: case QMetaType::UChar:
    case QMetaType::Double: case QMetaType::Float:
        return true;
    default:
        return false;
    }
}

// An empty field gives 0, and true gives -1, or 1 with trueIsOne. Any other non-number is turned
// into its FieldText and parsed, so the text "12 kg" gives 12 and a QDateTime gives the year at
// the start of its ISO text.
double numberOf(const QVariant& value, bool trueIsOne)
{
    if (!value.isValid())
        return 0.0;
    if (value.typeId() == QMetaType::Bool)
        return value.toBool() ? (trueIsOne ? 1.0 : -1.0) : 0.0;
    if (isNumber(value))
        return value.toDouble();
    return LeadingNumber(FieldText(value));
}

// A whole number in [low, high], rounded half to even.
qint64 wholeNumberOf(const QVariant& value, qint64 low, qint64 high, bool trueIsOne = false)
{
    // std::nearbyint uses the current rounding mode, which defaults to half to even: 2.5 gives 2
    // and 3.5 gives 4. The range check runs on the rounded value, so 32767.4 fits a SmallInt but
    // 32767.5 rounds to 32768 and throws.
    const double rounded = std::nearbyint(numberOf(value, trueIsOne));
    if (!std::isfinite(rounded) || rounded < double(low) || rounded > double(high))
        throwOverflow();
    return qint64(rounded);
}

double dateOf(const QVariant& value)
{
    double days = 0.0;
    switch (value.typeId()) {
    // An empty field writes day 0.
    case QMetaType::UnknownType:
        return 0.0;
    case QMetaType::QDateTime:
        days = ToOleDate(value.toDateTime());  // a null QDateTime gives 0
        break;
    case QMetaType::QDate: {
        const QDate date = value.toDate();
        days = date.isValid() ? ToOleDate(QDateTime(date, QTime(0, 0))) : 0.0;
        break;
    }
    case QMetaType::QString: {
        // A text is tried as an ISO date-time with milliseconds, then as an ISO date at midnight,
        // and finally read as a number of days: "45000" becomes day 45000 and "abc" day 0.
        const QString text = value.toString().trimmed();
        const QDateTime dateTime = QDateTime::fromString(text, Qt::ISODateWithMs);
        const QDate date = QDate::fromString(text, Qt::ISODate);
        if (dateTime.date().isValid())
            days = ToOleDate(dateTime);
        else if (date.isValid())
            days = ToOleDate(QDateTime(date, QTime(0, 0)));
        else
            days = LeadingNumber(text);
        break;
    }
    default:
        days = numberOf(value, false);
        break;
    }
    // Days outside the years 100 to 9999 throw an overflow, so no date is written that readField
    // would later refuse.
    if (!IsOleDateInRange(days))
        throwOverflow();
    return days;
}

// Texts other than true or false (in any case) fall through to numberOf, so "1" is true and "yes"
// reads as 0, which is false. A QDateTime is true unless it is the epoch or null.
bool boolOf(const QVariant& value)
{
    if (!value.isValid())
        return false;
    if (value.typeId() == QMetaType::Bool)
        return value.toBool();
    if (value.typeId() == QMetaType::QString) {
        const QString text = value.toString().trimmed();
        if (text.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0)
            return true;
        if (text.compare(QLatin1String("false"), Qt::CaseInsensitive) == 0)
            return false;
    }
    if (value.typeId() == QMetaType::QDateTime)
        return ToOleDate(value.toDateTime()) != 0.0;
    return numberOf(value, false) != 0.0;
}

void putField(QByteArray& out, const cRecordsetColumn& column, const QVariant& value)
{
    switch (column.DataType) {
    case FieldType::SmallInt:
        put<qint16>(out, qint16(wholeNumberOf(value, std::numeric_limits<qint16>::min(),
                                              std::numeric_limits<qint16>::max())));
        break;
    case FieldType::Single: {
        const double number = numberOf(value, false);
        // Only finite values beyond float's range throw; NaN and the infinities are written as
        // they are.
        if (std::isfinite(number) && std::fabs(number) > double(std::numeric_limits<float>::max()))
            throwOverflow();
        put<float>(out, float(number));
        break;
    }
    case FieldType::Date:
        put<double>(out, dateOf(value));
        break;
    case FieldType::Boolean:
        // True is stored as -1 in two bytes, the form the type code describes.
        put<qint16>(out, boolOf(value) ? -1 : 0);
        break;
    case FieldType::Byte:
        // With trueIsOne, true becomes 1 here, since -1 would fall outside 0 to 255 and throw.
        out.append(char(quint8(wholeNumberOf(value, 0, 255, true))));
        break;
    case FieldType::Integer:
        put<qint32>(out, qint32(wholeNumberOf(value, std::numeric_limits<qint32>::min(),
                                              std::numeric_limits<qint32>::max())));
        break;
    case FieldType::Text:
        // qMax keeps a negative DefinedSize away from AnsiEncodeFixed. Such a column writes 0
        // bytes per field, which matches the 0 stored as its size in the header.
        out.append(AnsiEncodeFixed(FieldText(value), qMax(0, column.DefinedSize)));
        break;
    case FieldType::Double:
        put<double>(out, numberOf(value, false));
        break;
    default:
        // Reached only when a row is written, so a table whose columns have unknown types but no
        // rows saves without error.
        throwUnexpectedType(kSaveSource);
    }
}

// ---- reading --------------------------------------------------------------

class Reader {
public:
    // remaining_ is fixed from size minus position when the Reader is built and counted down by
    // take, so bounds are checked against the bytes left rather than against what the device
    // returns.
    explicit Reader(QIODevice& device) : device_(device), remaining_(device.size() - device.pos()) {}

    qint64 remaining() const { return remaining_; }

    // Exactly n bytes; a file that ends earlier is damaged.
    QByteArray take(qint64 n)
    {
        // A negative or too large n counts as a damaged file before anything is read. A short read
        // although enough bytes were left is reported as a device I/O error instead.
        if (n < 0 || n > remaining_)
            throwIncompatible();
        QByteArray bytes = device_.read(n);
        if (bytes.size() != n)
            throw QvError(kErrDeviceIO, device_.errorString(), kOpenSource);
        remaining_ -= n;
        return bytes;
    }

    template <typename T>
    T takeValue()
    {
        const QByteArray bytes = take(sizeof(T));
        return qFromLittleEndian<T>(bytes.constData());
    }

private:
    QIODevice& device_;
    qint64 remaining_;
};

// Removes only trailing U+0020, the padding that AnsiEncodeFixed adds; a text's own trailing
// blanks go with it.
QString rightTrimmedBlanks(QString text)
{
    qsizetype end = text.size();
    while (end > 0 && text[end - 1] == QLatin1Char(' '))
        --end;
    text.truncate(end);
    return text;
}

// Column names lose blanks at both ends, so a name saved with leading blanks reads back without
// them.
QString trimmedBlanks(const QString& text)
{
    qsizetype begin = 0;
    while (begin < text.size() && text[begin] == QLatin1Char(' '))
        ++begin;
    return rightTrimmedBlanks(text.mid(begin));
}

// p points at `width` bytes inside one row buffer; the caller has already checked that the whole
// row is present.
QVariant readField(const char* p, qint32 type, qint32 width)
{
    switch (type) {
    case FieldType::SmallInt:
        return QVariant::fromValue<qint16>(qFromLittleEndian<qint16>(p));
    case FieldType::Single:
        return QVariant::fromValue<float>(qFromLittleEndian<float>(p));
    case FieldType::Date: {
        const double days = qFromLittleEndian<double>(p);
        // A single out-of-range date makes the whole file incompatible.
        if (!IsOleDateInRange(days))
            throwIncompatible();
        return FromOleDate(days);
    }
    case FieldType::Boolean:
        // Any non-zero value is true, not only -1.
        return qFromLittleEndian<qint16>(p) != 0;
    case FieldType::Byte:
        // The byte is read as unsigned, 0 to 255, and kept as a qint16 like a SmallInt.
        return QVariant::fromValue<qint16>(qint16(static_cast<unsigned char>(*p)));
    case FieldType::Integer:
        return QVariant::fromValue<qint32>(qFromLittleEndian<qint32>(p));
    case FieldType::Text:
        return rightTrimmedBlanks(AnsiDecode(QByteArray(p, width)));
    case FieldType::Double:
        return qFromLittleEndian<double>(p);
    default:
        throwUnexpectedType(kOpenSource);
    }
}

// One entry is kept per definition in the file, repeated names included, because each definition
// has bytes in every row, and those bytes must be skipped even when they are not stored.
struct ColumnDef {
    qint32 size;
    qint32 type;
    int target;  // column that receives the fields; -1 for a repeated name
};

// Reads the user's file-creation mask without changing it (umask() would, for
// a moment, for every thread).
mode_t currentUmask()
{
    // Parses the octal Umask line of /proc/self/status. When the file or the line is missing or
    // cannot be parsed, 022 is assumed.
    QFile status(QStringLiteral("/proc/self/status"));
    if (status.open(QIODevice::ReadOnly)) {
        const QList<QByteArray> lines = status.readAll().split('\n');
        for (const QByteArray& line : lines)
            if (line.startsWith("Umask:")) {
                bool ok = false;
                const uint mask = line.mid(6).trimmed().toUInt(&ok, 8);
                if (ok)
                    return mode_t(mask & 0777);
            }
    }
    return 022;
}

// Writes bytes to a new file beside path and renames it over path once it is
// complete and synced. On failure path is untouched and the new file removed.
void replaceFileWith(const QString& path, const QByteArray& bytes)
{
    // Through links to the file they point to; the links stay.
    const QString targetPath = FollowedLinkPath(path);
    const QByteArray target = QFile::encodeName(targetPath);

    // The old file's mode, owner and group are read so the replacement can take them over; a file
    // that does not exist yet is not an error.
    struct stat existing {};
    const bool exists = ::stat(target.constData(), &existing) == 0;
    // An existing file that is not writable is refused early, because renaming over it would
    // otherwise succeed in any writable folder.
    if (exists && ::access(target.constData(), W_OK) != 0)
        throwFileError(errno, false, kSaveSource);

    // mkostemp replaces the six X with a unique suffix and creates the file exclusively. It sits
    // in the target's folder so that the later rename stays on one file system.
    QByteArray temp = target + ".XXXXXX";
    int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0)
        throwFileError(errno, false, kSaveSource);

    // On every exit before the commit, including exceptions from throwFileError, the guard closes
    // fd if it is still open and unlinks the temporary file. fd is held by reference so that
    // setting it to -1 before the explicit close prevents a second close.
    struct Guard {
        int& fd;
        const QByteArray& temp;
        bool committed = false;
        ~Guard()
        {
            if (fd >= 0)
                ::close(fd);
            if (!committed)
                ::unlink(temp.constData());
        }
    } guard{fd, temp};

    // A new file gets 0666 minus the umask, as open with O_CREAT would give. For an existing file
    // all 07777 bits are copied, including setuid, setgid and sticky.
    mode_t mode = exists ? (existing.st_mode & 07777) : (0666 & ~currentUmask());
    struct stat made {};
    // A failing fstat counts as a mismatch, so ownership is set again whenever it cannot be
    // confirmed.
    if (exists && (::fstat(fd, &made) != 0 || made.st_uid != existing.st_uid || made.st_gid != existing.st_gid)) {
        // Owner and group as the old file's (root can; a user can keep the
        // group when a member of it). Set before the mode, which a change of
        // owner would clear in part.
        if (::fchown(fd, existing.st_uid, existing.st_gid) != 0)
            (void)::fchown(fd, uid_t(-1), existing.st_gid);
        // In another group, what the old file allowed its group would now
        // be allowed to that other group.
        if (::fstat(fd, &made) != 0 || made.st_gid != existing.st_gid)
            mode &= ~mode_t(070);
    }
    (void)::fchmod(fd, mode);  // as the old file was, or as a plain create would have made it; best effort

    const char* p = bytes.constData();
    qint64 left = bytes.size();
    // write may write fewer bytes than asked or be interrupted, so the loop retries on EINTR and
    // carries on after partial writes until all bytes are out.
    while (left > 0) {
        const ssize_t n = ::write(fd, p, size_t(left));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            throwFileError(errno, false, kSaveSource);
        }
        p += n;
        left -= n;
    }
    // The data must be on disk before the rename; otherwise a crash could leave the real name
    // pointing at an incomplete file.
    if (::fsync(fd) != 0)
        throwFileError(errno, false, kSaveSource);
    // fd is set to -1 before close so that the guard does not close it again, even when close
    // fails.
    const int closing = fd;
    fd = -1;
    if (::close(closing) != 0)
        throwFileError(errno, false, kSaveSource);
    // rename replaces the target in one step. Only after it succeeds is the guard told not to
    // unlink, since the temporary name no longer exists.
    if (::rename(temp.constData(), target.constData()) != 0)
        throwFileError(errno, false, kSaveSource);
    guard.committed = true;

    // Make the rename itself durable; a failure here loses nothing.
    const QByteArray folder = QFile::encodeName(QFileInfo(targetPath).absolutePath());
    // Opening the folder may fail, for example without read permission; the save still counts as
    // done.
    const int dirFd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd >= 0) {
        (void)::fsync(dirFd);
        ::close(dirFd);
    }
}

}  // namespace

// Builds the whole file in memory: header, column definitions, then the rows in column order. A
// conversion that throws partway therefore leaves nothing on disk.
QByteArray cRecordset::SaveBytes(const QString& DateiKennung, float Version) const
{
    const auto& columns = columns_->columns;
    QByteArray out;
    out.append(AnsiEncodeFixed(DateiKennung, 3));
    put<float>(out, Version);
    out.append(QByteArray(200, '\0'));
    put<qint32>(out, qint32(columns.size()));
    for (const auto& column : columns) {
        // Text columns that are too wide are refused before any row is written; OpenDevice never
        // produces them, so they only come from DefinedSize values set by other code.
        if (column->DataType == FieldType::Text && column->DefinedSize > kMaxTextWidth)
            throwOverflow();
        out.append(AnsiEncodeFixed(column->Name, kNameWidth));
        put<qint32>(out, qMax(0, column->DefinedSize));
        put<qint32>(out, column->DataType);
    }
    // Without columns no row can be written, so the file ends right after the count.
    if (columns.empty())
        return out;
    // Rows are counted by RecordCount, the first column's length. Shorter columns write GetValue's
    // fallback for the rows they lack, and fields beyond the count in longer columns are not
    // saved.
    const qint32 rows = RecordCount();
    for (qint32 row = 1; row <= rows; ++row)
        for (const auto& column : columns)
            putField(out, *column, column->GetValue(row));
    return out;
}

void cRecordset::SaveFile(const QString& p_sFileName, const QString& DateiKennung, float Version) const
{
    // SaveBytes runs first, so every conversion error is thrown before any file is created.
    replaceFileWith(p_sFileName, SaveBytes(DateiKennung, Version));
}

void cRecordset::OpenFile(const QString& p_sFileName, const QString& DateiKennung, float Version)
{
    const QByteArray name = QFile::encodeName(p_sFileName);
    // O_NONBLOCK: a FIFO must not block the open; it is refused below.
    const int fd = ::open(name.constData(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0)
        throwFileError(errno, true, kOpenSource);
    struct stat st {};
    // Anything but a regular file, such as a FIFO, a device or a directory, is refused. A
    // directory reports EISDIR and everything else EINVAL; throwFileError maps both to the general
    // file-access error.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        const int err = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
        ::close(fd);
        throwFileError(err, true, kOpenSource);
    }
    // QFile takes over the descriptor with AutoCloseHandle and closes it when `file` goes out of
    // scope; only a failed open has to close it by hand.
    QFile file;
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        throw QvError(kErrFileAccess, file.errorString(), kOpenSource);
    }
    OpenDevice(file, p_sFileName, DateiKennung, Version);
}

void cRecordset::OpenDevice(QIODevice& device, const QString& p_sFileName, const QString& DateiKennung,
                            float Version)
{
    // A sequential device has no size, and Reader needs one to know how many bytes are left.
    if (!device.isReadable() || device.isSequential())
        throw QvError(kErrFileAccess, device.errorString(), kOpenSource);
    Reader in(device);

    // The identification is compared as encoded bytes, in the same 3-byte form that SaveBytes
    // writes.
    if (in.remaining() < 3 || in.take(3) != AnsiEncodeFixed(DateiKennung, 3))
        throwIncompatible();

    const float fileVersion = in.takeValue<float>();
    // Only a newer version is asked about; a file with an equal or older version loads with the
    // current layout.
    if (fileVersion > Version) {
        const QString message =
            fctTranslate(QStringLiteral("Diese Datei wurde mit einer unbekannten Version von %Productname% erstellt."));
        const QString text = p_sFileName + QStringLiteral("\n\n") + message + QStringLiteral("\n\n")
                             + fctTranslate(QStringLiteral("Trotzdem laden?"));
        const QString protocol = p_sFileName + QStringLiteral("\n\n") + message;
        const int answer = fctShowMessage(text, Msg::YesNo | Msg::Exclamation, QString(), QString(), protocol,
                                          Msg::Yes, true);
        if (answer == Msg::No)
            throw QvError(QvErr::UnknownVersion, message, kOpenSource);
    }

    // The 200 reserved bytes are skipped unread.
    in.take(200);
    const qint32 count = in.takeValue<qint32>();
    // Each definition needs 44 bytes, so a count above what is left is damage; this also bounds
    // the reserve below by the file size.
    if (count < 0 || count > in.remaining() / kColumnDefSize)
        throwIncompatible();

    // Everything is built in a new set that is assigned only at the end, so any throw leaves
    // columns_ and its clones untouched.
    auto set = std::make_shared<ColumnSet>();
    std::vector<ColumnDef> defs;
    defs.reserve(size_t(count));
    for (qint32 i = 0; i < count; ++i) {
        const QString name = trimmedBlanks(AnsiDecode(in.take(kNameWidth)));
        const qint32 size = in.takeValue<qint32>();
        const qint32 type = in.takeValue<qint32>();
        // The type is not checked here; an unknown code fails only when there are row bytes, since
        // its width is then unknown.
        if (size < 0 || (type == FieldType::Text && size > kMaxTextWidth))
            throwIncompatible();
        const QString key = ColumnSet::key(name);
        int target = -1;
        // A repeated name, compared case-folded, adds no column; its definition keeps target -1,
        // so its bytes are skipped.
        if (!set->index.contains(key)) {
            target = int(set->columns.size());
            auto column = std::make_unique<cRecordsetColumn>();
            column->Name = name;
            column->DefinedSize = size;
            column->DataType = type;
            set->index.insert(key, target);
            set->columns.push_back(std::move(column));
        }
        defs.push_back(ColumnDef{size, type, target});
    }

    // With no row bytes the table has its columns and no rows, and unknown types are accepted.
    const qint64 dataBytes = in.remaining();
    if (dataBytes > 0) {
        qint64 rowWidth = 0;
        for (const ColumnDef& def : defs) {
            if (!FieldType::IsKnown(def.type))
                throwUnexpectedType(kOpenSource);
            rowWidth += fieldWidth(def.type, def.size);
        }
        // The rows fill the file to its end; rows of width 0 have no bytes.
        if (rowWidth == 0 || dataBytes % rowWidth != 0)
            throwDamaged(p_sFileName);
        const qint64 rows = dataBytes / rowWidth;
        // count is at least 1 here, because no columns would have given rowWidth 0 above. The
        // fields are capped at max(kMaxFields, dataBytes): 10,000 columns of width 0 beside one
        // 1-byte column in a 1,000,000-byte file give 1,000,000 rows against a limit of 99.
        if (rows > std::max(kMaxFields, dataBytes) / count)
            throwIncompatible();
        for (auto& column : set->columns)
            column->Data.reserve(rows);
        for (qint64 row = 0; row < rows; ++row) {
            // Each row is read with one take and then split into fields by advancing p in
            // definition order.
            const QByteArray bytes = in.take(rowWidth);
            const char* p = bytes.constData();
            for (const ColumnDef& def : defs) {
                const qint32 width = qint32(fieldWidth(def.type, def.size));
                if (def.target >= 0)
                    set->columns[def.target]->Data.append(cRecordsetField{readField(p, def.type, width)});
                p += width;
            }
        }
    }

    columns_ = std::move(set);
    // Row 1 becomes current, even when the file has no rows, in which case Eof() holds at once.
    position_ = 1;
}
