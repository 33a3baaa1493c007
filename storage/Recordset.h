#pragma once
// cRecordset: the in-memory table behind task files and the auto-backup
// table — typed columns, a current-row cursor — and its table file.
//
// Cursor. Rows count from 1. AbsolutePosition() is 1 after creation and is
// never checked when set: Bof() is "cursor <= 0", Eof() is "cursor >
// RecordCount()". On an empty table Eof() holds at once and, after
// MoveLast(), Bof() too.
//
// Values are QVariant; an invalid QVariant is "empty" (the fields of a row
// made by AddNew). What OpenFile reads has these types, and what the
// conversions of SaveFile accept is described at SaveFile:
//     3 small whole number -> qint16       11 switch -> bool
//     6 single             -> float        16 byte   -> qint16
//     7 date and time      -> QDateTime (local wall-clock time)
//    20 whole number       -> qint32      200 text   -> QString
//   512 double             -> double
//
// Sharing. Clone() gives a table that shares the column collection (columns,
// fields, values) and has its own cursor; Copy() one with a collection of its
// own. OpenFile gives its table a new
// collection, so clones made before keep the old content. Copying a cRecordset
// is not allowed (use Clone); moving is, and leaves an empty table behind.
// Not thread-safe: a table and its clones belong to one thread.
//
// Errors are thrown as QvError (number, description, source):
//   8000 "End of File"                 Fields() read beyond the last row
//   8000 "Unerwarteter Feldtyp"        SaveFile/OpenFile: a type code not listed above
//   8000 "Unbekannte Spalte: %1"       Find() on a column the table does not have
//      6 "Überlauf"                    SaveFile: a number too big for its column
//   8027 "Datei nicht kompatibel"      OpenFile: other identification, or a damaged file
//   9005 "Diese Datei wurde mit einer unbekannten Version von %Productname% erstellt."
//                                      OpenFile: a newer file the user chose not to load
//   file-system errors: 53 file not found, 76 folder not found, 70 no access,
//   61 disk full, 52 bad name, 57 device I/O error, 75 other (not a regular
//   file, file too large, ...), with the system's text as description.

#include <QHash>
#include <QList>
#include <QString>
#include <QVariant>

#include <memory>
#include <vector>

class QIODevice;

// Type codes of columns.
namespace FieldType {
inline constexpr qint32 SmallInt = 3;   // 2 bytes, 16-bit signed
inline constexpr qint32 Single = 6;     // 4 bytes, IEEE 754 single
inline constexpr qint32 Date = 7;       // 8 bytes, IEEE 754 double: days since 1899-12-30
inline constexpr qint32 Boolean = 11;   // 2 bytes, -1 true / 0 false
inline constexpr qint32 Byte = 16;      // 1 byte, 0 … 255
inline constexpr qint32 Integer = 20;   // 4 bytes, 32-bit signed
inline constexpr qint32 Text = 200;     // DefinedSize bytes, "ANSI" text padded with blanks
inline constexpr qint32 Double = 512;   // 8 bytes, IEEE 754 double
bool IsKnown(qint32 type);
}  // namespace FieldType

class cRecordsetField {
public:
    QVariant Value;
};

class cRecordsetColumn {
public:
    QString Name;
    qint32 DefinedSize = 0;  // width of a text column in the file
    qint32 DataType = 0;
    QVariant DefaultValue;   // empty unless given
    QList<cRecordsetField> Data;  // one field per row

    // The value of row `index` (counting from 1, like AbsolutePosition); when
    // there is no such field: 0 for the number and date types, false for 11,
    // "" for 200, empty for an unknown type.
    QVariant GetValue(qint64 index) const;
};

class cRecordset {
public:
    cRecordset();
    ~cRecordset();
    cRecordset(cRecordset&& other) noexcept;
    cRecordset& operator=(cRecordset&& other) noexcept;
    cRecordset(const cRecordset&) = delete;
    cRecordset& operator=(const cRecordset&) = delete;

    // Adds a column at the end. When a column of that name exists (names are
    // compared without regard to case), only its DataType, DefinedSize and
    // DefaultValue are replaced; its name and fields stay. A new column on a
    // table with rows gets one field per row holding DefaultValue.
    void AppendColumn(const QString& Name, qint32 DataType, qint32 DefinedSize = 0,
                      const QVariant& DefaultValue = {});

    // Appends a row of empty fields (default values are not applied) and makes
    // it current.
    void AddNew();
    // Removes the current row from every column; the cursor stays, so the next
    // row (or the end of the table) becomes current. Nothing happens when the
    // cursor is on no row.
    void Delete();

    // The value of the column in the current row. Throws 8000 "End of File"
    // when Eof(). An unknown column gives empty. When the column has no field
    // for the current row, its DefaultValue is returned; a column without any
    // field is first filled with one DefaultValue field per row.
    QVariant Fields(const QString& column) const;
    // Sets the column's field in the current row. A column without any field is
    // first filled with one DefaultValue field per row. Writes that find no
    // field (unknown column, cursor on no row) are ignored.
    void SetField(const QString& column, const QVariant& value);

    // DefaultValue when not empty, else the type's default: 0 (as qint16,
    // float, qint32 or double), false, "" or a null QDateTime for type 7.
    // Empty for an unknown column.
    QVariant ColumnDefaultValue(const QString& column) const;

    // criteria is "column = value" (blanks around both parts removed); without
    // "=" nothing happens. From the current row (row 1 when the cursor is before
    // the first row) the cursor moves to the first row whose field, as text
    // (FieldText), equals value exactly; when none does it ends at
    // RecordCount() + 1. There is no wrap-around to row 1. Throws 8000 when the
    // table has no such column (the cursor is then unchanged).
    void Find(const QString& criteria);

    void MoveFirst();     // cursor 1
    void MoveLast();      // cursor RecordCount()
    void MoveNext();      // +1 unless Eof()
    void MovePrevious();  // -1 unless Bof()
    bool Bof() const;
    bool Eof() const;
    qint32 AbsolutePosition() const { return position_; }
    void SetAbsolutePosition(qint32 position) { position_ = position; }
    // Number of fields of the first column; 0 without columns.
    qint32 RecordCount() const;

    // A table sharing this one's columns, with its cursor on row 1.
    cRecordset Clone() const;
    // A table of its own with the same columns and values, its cursor on
    // the same row: changes to either leave the other alone, and it may be
    // handed to another thread.
    cRecordset Copy() const;

    // Columns in the order they were added (index from 0); nullptr when out of
    // range or unknown. The pointers stay valid while the collection lives.
    int ColumnCount() const;
    cRecordsetColumn* Column(int index);
    const cRecordsetColumn* Column(int index) const;
    cRecordsetColumn* Column(const QString& name);
    const cRecordsetColumn* Column(const QString& name) const;

    // Table file. Layout, little-endian, no gaps:
    //   0    3       identification (DateiKennung, cut or padded with blanks)
    //   3    4       version, IEEE 754 single
    //   7    200     zero bytes
    //   207  4       column count C, 32-bit signed
    //   211  44 × C  per column: name (36 bytes, blank-padded), DefinedSize
    //                (int32), DataType (int32)
    //   then rows to the end of the file, each field in its type's width.
    // Texts (column names, type-200 fields) are written with AnsiEncodeFixed and
    // read with AnsiDecode (core/Encoding.h); a text whose Windows-1252 bytes
    // would read as UTF-8 is written as UTF-8. Trailing blanks are removed on
    // reading, so a text's own trailing blanks are lost. A text column is at
    // most kMaxTextWidth bytes wide.
    //
    // SaveFile converts each value for its column: numbers take the value
    // itself when it is a number, true as -1 (as 1 in a type-16 column), and
    // otherwise the leading number of its text (LeadingNumber: "" and "abc"
    // give 0); whole numbers are rounded half to even. A number outside the
    // column's range throws 6 "Überlauf". Type 7 takes a QDateTime or QDate, a
    // number of days, or an ISO text; empty is 0. Type 11 takes a bool, a number
    // (non-zero is true) or "True"/"False". Text takes FieldText(value), cut to
    // DefinedSize bytes. A column without a field for a row writes GetValue's
    // fallback. A negative DefinedSize is stored as 0; a text column wider than
    // kMaxTextWidth throws 6.
    //
    // The file is replaced whole or not at all: the table is written to a new
    // file in the same folder, synced, and renamed over p_sFileName. On any
    // error p_sFileName is as it was, the new file is removed and the error is
    // thrown.
    void SaveFile(const QString& p_sFileName, const QString& DateiKennung, float Version) const;

    // Replaces the table's content by the table in the file and makes row 1
    // current. On any error the table keeps its previous content.
    // A file whose version is greater than Version asks through fctShowMessage
    // whether to load it anyway (Yes/No, exclamation; counts as a problem in
    // unattended work; without asking, the answer is Yes); No throws 9005.
    // Damaged files throw 8027: shorter than the header, a column count that is
    // negative or larger than the file can hold, a negative DefinedSize, a text
    // column wider than kMaxTextWidth, a date
    // that is no number of a day between the years 100 and 9999, or more
    // fields than the larger of kMaxFields and the number of row bytes. A type code not listed above throws 8000 when the file
    // has bytes after the column definitions (rows to read). Bytes that do not
    // make a whole row at the end of the file (a file cut short) are dropped;
    // when all columns are 0 bytes wide the table has no rows. A column name
    // that comes twice (any case) keeps the first definition's type, size and
    // fields; the later one's bytes are skipped.
    void OpenFile(const QString& p_sFileName, const QString& DateiKennung, float Version);
    // As OpenFile, reading from an open, random-access device (from its current
    // position to its end). p_sFileName is only used in the version question.
    void OpenDevice(QIODevice& device, const QString& p_sFileName, const QString& DateiKennung,
                    float Version);
    // The bytes SaveFile writes (same errors except the file-system ones).
    QByteArray SaveBytes(const QString& DateiKennung, float Version) const;

    // Fields (rows × columns) a file may hold beyond one field per row byte,
    // so that a small file cannot ask for huge memory (many 0-byte columns
    // beside a narrow one); real tables have far wider rows than columns.
    static constexpr qint64 kMaxFields = 1'000'000;
    // Widest text column (1 MiB); wider ones only come from damaged files and
    // would make every row of a later save that big.
    static constexpr qint32 kMaxTextWidth = 1 << 20;

private:
    struct ColumnSet {
        std::vector<std::unique_ptr<cRecordsetColumn>> columns;
        QHash<QString, int> index;  // case-folded name -> position in columns
        static QString key(const QString& name) { return name.toCaseFolded(); }
    };
    explicit cRecordset(std::shared_ptr<ColumnSet> columns);
    cRecordsetColumn* find(const QString& name) const;
    static void fill(cRecordsetColumn& column, qint32 rows);

    std::shared_ptr<ColumnSet> columns_;
    qint32 position_ = 1;
};

// The text of a value as Find compares it and a text column stores it: ""
// for empty, "True"/"False" for bool, ISO 8601 for dates, numbers in the
// shortest form that reads back exactly ("5", "0.1").
QString FieldText(const QVariant& value);
// The number at the start of text: leading blanks, an optional sign, digits
// with an optional "." and fraction, an optional exponent ("1.5e3"). A text
// that does not begin with a number gives 0. Throws 6 "Überlauf" when the
// number does not fit a double.
double LeadingNumber(const QString& text);
// Days since 1899-12-30 with the time of day as fraction (before that day the
// fraction still counts forward from midnight: -1.25 is 1899-12-29 06:00).
double ToOleDate(const QDateTime& dateTime);
// Local wall-clock time; a null QDateTime when !IsOleDateInRange(days). A time
// in the hour that daylight saving time skips comes back with that date and
// time, although Qt calls it invalid.
QDateTime FromOleDate(double days);
// A finite number of days within the years 100 to 9999.
bool IsOleDateInRange(double days);
