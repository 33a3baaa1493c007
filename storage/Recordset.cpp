/*
 * Implements the in-memory side of cRecordset: a column-major table whose columns live in a
 * ColumnSet held by shared_ptr, so Clone shares the data while each cRecordset keeps its own
 * 1-based cursor in position_. Columns are found through a hash from case-folded names to their
 * position in the columns vector. The row count comes from the first column only, so other columns
 * may hold fewer fields, and readers fall back to defaults for the rows they lack. Fields,
 * SetField, Find and Delete all act on the row that position_ names. The free functions turn
 * values into text, read a leading number in the C locale, and map QDateTime to and from day
 * counts since 1899-12-30; the file code in RecordsetFile.cpp uses them for its conversions.
 */
#include "storage/Recordset.h"

#include "core/QvError.h"
#include "core/Translate.h"

#include <QDateTime>
#include <QHash>
#include <QLocale>

#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <locale.h>
#include <limits>
#include <utility>

// True only for the eight codes in FieldType; OpenDevice uses it to refuse row bytes whose column
// type has no known width.
bool FieldType::IsKnown(qint32 type)
{
    switch (type) {
    case SmallInt: case Single: case Date: case Boolean: case Byte: case Integer: case Text: case Double:
        return true;
    default:
        return false;
    }
}

// Rows count from 1, so index 1 reads Data[0]. Index 0, negative indices and indices past a short
// column get the typed fallback: GetValue(5) on a 3-field Integer column gives 0. SaveBytes relies
// on this to write columns that are shorter than the first.
QVariant cRecordsetColumn::GetValue(qint64 index) const
{
    if (index >= 1 && index <= Data.size())
        return Data[index - 1].Value;
    switch (DataType) {
    case FieldType::SmallInt: case FieldType::Single: case FieldType::Date:
    case FieldType::Byte: case FieldType::Integer: case FieldType::Double:
        return 0;
    case FieldType::Boolean:
        return false;
    case FieldType::Text:
        return QString(QLatin1String(""));
    default:
        return {};
    }
}

// Every constructed table holds a non-null ColumnSet; find, RecordCount and the file code
// dereference columns_ without checking it.
cRecordset::cRecordset() : columns_(std::make_shared<ColumnSet>()) {}
cRecordset::cRecordset(std::shared_ptr<ColumnSet> columns) : columns_(std::move(columns)) {}
cRecordset::~cRecordset() = default;

// The moved-from table gets a fresh empty ColumnSet and cursor 1 instead of a null pointer, so it
// stays usable as an empty table.
cRecordset::cRecordset(cRecordset&& other) noexcept
    : columns_(std::exchange(other.columns_, std::make_shared<ColumnSet>())),
      position_(std::exchange(other.position_, 1))
{
}

cRecordset& cRecordset::operator=(cRecordset&& other) noexcept
{
    if (this != &other) {
        columns_ = std::exchange(other.columns_, std::make_shared<ColumnSet>());
        position_ = std::exchange(other.position_, 1);
    }
    return *this;
}

// The name is case-folded like the keys stored by AppendColumn and OpenDevice, so "Name" and
// "NAME" reach the same column. It returns a non-const pointer even from const methods because the
// columns live in the shared set, not in this object.
cRecordsetColumn* cRecordset::find(const QString& name) const
{
    auto it = columns_->index.constFind(ColumnSet::key(name));
    return it == columns_->index.constEnd() ? nullptr : columns_->columns[*it].get();
}

// Appends `rows` copies of DefaultValue. Callers use it only on columns with no fields (a new
// column, or an empty one in Fields or SetField), so the column ends with exactly `rows` fields.
void cRecordset::fill(cRecordsetColumn& column, qint32 rows)
{
    column.Data.reserve(rows);
    for (qint32 i = 0; i < rows; ++i)
        column.Data.append(cRecordsetField{column.DefaultValue});
}

void cRecordset::AppendColumn(const QString& Name, qint32 DataType, qint32 DefinedSize,
                              const QVariant& DefaultValue)
{
    // Redefining a column changes only its type information; stored values keep their old QVariant
    // types until SaveFile converts them.
    if (cRecordsetColumn* existing = find(Name)) {
        existing->DataType = DataType;
        existing->DefinedSize = DefinedSize;
        existing->DefaultValue = DefaultValue;
        return;
    }
    // The row count is read before the column is added because RecordCount looks at the first
    // column. On a table without columns it is 0, and the new column starts empty.
    const qint32 rows = RecordCount();
    auto column = std::make_unique<cRecordsetColumn>();
    column->Name = Name;
    column->DataType = DataType;
    column->DefinedSize = DefinedSize;
    column->DefaultValue = DefaultValue;
    fill(*column, rows);
    // The hash entry gets the position the column is about to take in the vector, which keeps the
    // index and the vector in step.
    columns_->index.insert(ColumnSet::key(Name), int(columns_->columns.size()));
    columns_->columns.push_back(std::move(column));
}

// Every column grows by one invalid field, so columns shorter than the first stay shorter. The
// cursor moves to the new last row as counted by the first column.
void cRecordset::AddNew()
{
    for (auto& column : columns_->columns)
        column->Data.append(cRecordsetField{});
    position_ = RecordCount();
}

// Each column is checked on its own: a column with fewer fields than position_ loses nothing,
// while the others lose that row. The cursor stays where it is, so deleting the last row leaves
// Eof() true.
void cRecordset::Delete()
{
    for (auto& column : columns_->columns)
        if (position_ >= 1 && position_ <= column->Data.size())
            column->Data.removeAt(position_ - 1);
}

QVariant cRecordset::Fields(const QString& column) const
{
    // Eof is checked before the column is looked up, so reading even an unknown column past the
    // end throws.
    if (Eof())
        throw QvError(QvErr::Generic, QStringLiteral("End of File"), QStringLiteral("cRecordset.Fields"));
    cRecordsetColumn* col = find(column);
    if (!col)
        return {};
    // With cursor 2 on a column that has fields, this reads Data[1].
    if (position_ >= 1 && position_ <= col->Data.size())
        return col->Data[position_ - 1].Value;
    // Although the method is const, an empty column is filled here in the shared set, and clones
    // see the filled column too. The returned value is the same DefaultValue either way.
    if (col->Data.isEmpty())
        fill(*col, RecordCount());
    return col->DefaultValue;
}

void cRecordset::SetField(const QString& column, const QVariant& value)
{
    cRecordsetColumn* col = find(column);
    if (!col)
        return;
    // A column with no fields at all first gets RecordCount() default fields, so that the cursor
    // row exists in it.
    if (col->Data.isEmpty())
        fill(*col, RecordCount());
    // A cursor at 0, or past the end of this column, drops the write silently; this also covers
    // rows that a short, non-empty column lacks.
    if (position_ >= 1 && position_ <= col->Data.size())
        col->Data[position_ - 1].Value = value;
}

QVariant cRecordset::ColumnDefaultValue(const QString& column) const
{
    const cRecordsetColumn* col = find(column);
    if (!col)
        return {};
    // A given DefaultValue is returned even when its type differs from the column's type.
    if (col->DefaultValue.isValid())
        return col->DefaultValue;
    switch (col->DataType) {
    // Byte columns also default to qint16, the type readField gives them.
    case FieldType::SmallInt: case FieldType::Byte: return QVariant::fromValue<qint16>(0);
    case FieldType::Single: return QVariant::fromValue<float>(0.0f);
    case FieldType::Date: return QVariant(QMetaType::fromType<QDateTime>());
    case FieldType::Boolean: return false;
    case FieldType::Integer: return QVariant::fromValue<qint32>(0);
    case FieldType::Text: return QString(QLatin1String(""));
    case FieldType::Double: return 0.0;
    default: return {};
    }
}

namespace {
// Strips only U+0020 at both ends; tabs and other whitespace stay, unlike QString::trimmed.
QString trimBlanks(const QString& text)
{
    qsizetype begin = 0, end = text.size();
    while (begin < end && text[begin] == QLatin1Char(' '))
        ++begin;
    while (end > begin && text[end - 1] == QLatin1Char(' '))
        --end;
    return text.mid(begin, end - begin);
}
}  // namespace

void cRecordset::Find(const QString& criteria)
{
    // The first '=' splits the criteria, so in "a = b=c" the searched value is "b=c".
    const qsizetype eq = criteria.indexOf(QLatin1Char('='));
    if (eq < 0)
        return;
    const QString name = trimBlanks(criteria.left(eq));
    const QString value = trimBlanks(criteria.mid(eq + 1));
    const cRecordsetColumn* col = find(name);
    if (!col)
        throw QvError(QvErr::Generic, fctTranslate(QStringLiteral("Unbekannte Spalte: %1"), {name}),
                      QStringLiteral("cRecordset.Find"));
    // A cursor at 0 or below starts the search at row 1. A cursor already past the end leaves the
    // loop at once, so the position stays unchanged.
    if (position_ < 1)
        position_ = 1;
    const qint32 count = RecordCount();
    while (position_ <= count) {
        // Rows the column lacks are compared using the text of DefaultValue, which is "" when that
        // value is empty.
        const QVariant field = position_ <= col->Data.size() ? col->Data[position_ - 1].Value
                                                             : col->DefaultValue;
        // The comparison is exact and case-sensitive: a float 0.1 field gives "0.1" and matches
        // the value "0.1", but not "0.10".
        if (FieldText(field) == value)
            return;
        ++position_;
    }
}

void cRecordset::MoveFirst() { position_ = 1; }
void cRecordset::MoveLast() { position_ = RecordCount(); }

void cRecordset::MoveNext()
{
    if (!Eof())
        ++position_;
}

void cRecordset::MovePrevious()
{
    if (!Bof())
        --position_;
}

bool cRecordset::Bof() const { return position_ <= 0; }
bool cRecordset::Eof() const { return position_ > RecordCount(); }

// Only the first column counts; the other columns may hold more or fewer fields.
qint32 cRecordset::RecordCount() const
{
    return columns_->columns.empty() ? 0 : qint32(columns_->columns.front()->Data.size());
}

// The private constructor shares columns_ and leaves the new cursor at its initial value of 1.
cRecordset cRecordset::Clone() const { return cRecordset(columns_); }

// Each column is copied through cRecordsetColumn's copy constructor, so the name, the type
// information and the field list are all duplicated. The index hash is copied as it stands because
// the columns keep their order.
cRecordset cRecordset::Copy() const
{
    auto set = std::make_shared<ColumnSet>();
    set->index = columns_->index;
    set->columns.reserve(columns_->columns.size());
    for (const auto& column : columns_->columns)
        set->columns.push_back(std::make_unique<cRecordsetColumn>(*column));
    cRecordset copy(std::move(set));
    copy.position_ = position_;
    return copy;
}

int cRecordset::ColumnCount() const { return int(columns_->columns.size()); }

cRecordsetColumn* cRecordset::Column(int index)
{
    return index >= 0 && index < ColumnCount() ? columns_->columns[index].get() : nullptr;
}

const cRecordsetColumn* cRecordset::Column(int index) const
{
    // Delegates to the non-const overload only to reuse its range check.
    return const_cast<cRecordset*>(this)->Column(index);
}

cRecordsetColumn* cRecordset::Column(const QString& name) { return find(name); }
const cRecordsetColumn* cRecordset::Column(const QString& name) const { return find(name); }

// ---- value conversions ----------------------------------------------------

QString FieldText(const QVariant& value)
{
    // Invalid and null values both give an empty text, so in Find a null QDateTime and an empty
    // field compare equal.
    if (!value.isValid() || value.isNull())
        return QString(QLatin1String(""));
    switch (value.typeId()) {
    case QMetaType::Bool:
        return value.toBool() ? QStringLiteral("True") : QStringLiteral("False");
    // std::to_chars without a precision gives the shortest text that reads back as the same float,
    // independent of the locale. For example, 0.1f gives "0.1", while widening it to double first
    // would print more digits.
    case QMetaType::Float: {
        char buffer[32];
        const auto result = std::to_chars(buffer, buffer + sizeof buffer, value.toFloat(), std::chars_format::general);
        return QString::fromLatin1(buffer, result.ptr - buffer);
    }
    case QMetaType::Double:
        // FloatingPointShortest gives "5" for 5.0 and "0.1" for 0.1; QString::number does not use
        // the user's locale.
        return QString::number(value.toDouble(), 'g', QLocale::FloatingPointShortest);
    case QMetaType::QDateTime: {
        // Date and time as they stand, also for a local time that daylight
        // saving time skips (which Qt calls invalid).
        const QDateTime dateTime = value.toDateTime();
        // Only the date is checked, so a time in a skipped DST hour still prints, in the form
        // yyyy-MM-ddTHH:mm:ss.zzz.
        if (!dateTime.date().isValid())
            return QString(QLatin1String(""));
        return dateTime.date().toString(Qt::ISODate) + QLatin1Char('T')
               + dateTime.time().toString(QStringLiteral("HH:mm:ss.zzz"));
    }
    default:
        // Other types, including whole numbers and QString, go through QVariant's own conversion.
        return value.toString();
    }
}

// Copies the numeric prefix into an ASCII buffer by hand and passes only that buffer to strtod_l,
// so trailing text is ignored: "12.5kg" gives 12.5 and " -3e2x" gives -300.
double LeadingNumber(const QString& text)
{
    qsizetype i = 0;
    const qsizetype n = text.size();
    // Only blanks and tabs are skipped, so a newline before the number gives 0.
    while (i < n && (text[i] == QLatin1Char(' ') || text[i] == QLatin1Char('\t')))
        ++i;
    QByteArray number;
    if (i < n && (text[i] == QLatin1Char('+') || text[i] == QLatin1Char('-')))
        number.append(char(text[i++].unicode()));
    auto isDigit = [&](qsizetype k) { return k < n && text[k] >= QLatin1Char('0') && text[k] <= QLatin1Char('9'); };
    bool digits = false;
    while (isDigit(i)) {
        number.append(char(text[i++].unicode()));
        digits = true;
    }
    // A bare fraction such as ".5" counts, because digits after the point also set `digits`; "."
    // alone or "+" alone gives 0.
    if (i < n && text[i] == QLatin1Char('.')) {
        number.append('.');
        ++i;
        while (isDigit(i)) {
            number.append(char(text[i++].unicode()));
            digits = true;
        }
    }
    if (!digits)
        return 0.0;
    // An exponent is taken only when digits follow it, so "2e" and "2e+" read as 2, with the "e"
    // treated as trailing text.
    if (i < n && (text[i] == QLatin1Char('e') || text[i] == QLatin1Char('E'))) {
        qsizetype k = i + 1;
        QByteArray exponent("e");
        if (k < n && (text[k] == QLatin1Char('+') || text[k] == QLatin1Char('-')))
            exponent.append(char(text[k++].unicode()));
        if (isDigit(k)) {
            while (isDigit(k))
                exponent.append(char(text[k++].unicode()));
            number.append(exponent);
        }
    }
    // strtod in the "C" locale: the decimal point is "." whatever the user's locale.
    static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", locale_t(nullptr));
    const double result = strtod_l(number.constData(), nullptr, cLocale);
    // Only infinity throws; a number too small for a double reads as a tiny value or 0.
    if (std::isinf(result))
        throw QvError(QvErr::Overflow, fctTranslate(QStringLiteral("Überlauf")), QStringLiteral("LeadingNumber"));
    return result;
}

namespace {
const QDate kOleEpoch(1899, 12, 30);
constexpr qint64 kMsPerDay = 86'400'000;
// The years 100 to 9999, as Windows dates allow (and the midnight that ends
// 9999, which the last millisecond of it rounds to).
constexpr double kOleMin = -657434.0;
constexpr double kOleMax = 2958466.0;
}  // namespace

bool IsOleDateInRange(double days)
{
    // The lower bound is open and one day below kOleMin because a negative value's fraction is a
    // time after its whole day. For example, -657434.5 truncates to kOleMin and means midday of
    // that day, so every value above -657435 still lands in the first allowed day. Non-finite
    // values are refused.
    return std::isfinite(days) && days > kOleMin - 1.0 && days <= kOleMax;
}

double ToOleDate(const QDateTime& dateTime)
{
    // A local time in the hour skipped by daylight saving time is "invalid" to
    // Qt but keeps its date and time; it is written as it stands.
    QDate date = dateTime.date();
    QTime time = dateTime.time();
    // Times in UTC, at an offset or in a named zone are first converted to local wall-clock time.
    // A local time is used as stored, so an invalid DST time keeps its fields.
    if (dateTime.timeSpec() != Qt::LocalTime && dateTime.isValid()) {
        const QDateTime local = dateTime.toLocalTime();
        date = local.date();
        time = local.time();
    }
    // A null QDateTime gives 0.0, which is the epoch itself.
    if (!date.isValid())
        return 0.0;
    const qint64 days = kOleEpoch.daysTo(date);
    const double fraction = time.isValid() ? double(time.msecsSinceStartOfDay()) / double(kMsPerDay) : 0.0;
    // Before the epoch the fraction is subtracted: two days before it at 18:00 gives -2.75, which
    // FromOleDate reads back by truncating to -2 and taking 0.75 as the time of day.
    return days >= 0 ? double(days) + fraction : double(days) - fraction;
}

QDateTime FromOleDate(double days)
{
    if (!IsOleDateInRange(days))
        return {};
    const double whole = std::trunc(days);
    // For both signs the absolute fraction is the time of day, matching ToOleDate: -2.75 gives day
    // -2 at 18:00.
    qint64 ms = std::llround(std::fabs(days - whole) * double(kMsPerDay));
    QDate date = kOleEpoch.addDays(qint64(whole));
    // Rounding to milliseconds can reach a full day, as 0.9999999999 does; that becomes midnight
    // of the next day. This is how the last millisecond of 9999 maps to kOleMax.
    if (ms >= kMsPerDay) {
        ms -= kMsPerDay;
        date = date.addDays(1);
    }
    return QDateTime(date, QTime::fromMSecsSinceStartOfDay(int(ms)));
}
