// The table file: layout, conversions, the version question, damaged files
// and the all-or-nothing save.

#include "storage/Recordset.h"

#include "TestSupport.h"
#include "core/AppState.h"
#include "core/Messages.h"
#include "core/QvError.h"

#include <QBuffer>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QtEndian>

#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <limits>

#include <sys/resource.h>
#include <sys/stat.h>
#include <time.h>

// Readable values in failure messages (internal linkage: other test files may have their own).
[[maybe_unused]] static void PrintTo(const QVariant& value, std::ostream* os)
{
    *os << value.typeName() << "(" << FieldText(value).toStdString() << ")";
}

namespace {

// The table file stores numbers little-endian; these helpers build the raw bytes that the tests
// expect or feed in.
QByteArray Le32(qint32 v)
{
    char b[4];
    qToLittleEndian(v, b);
    return QByteArray(b, 4);
}

QByteArray LeFloat(float v)
{
    char b[4];
    qToLittleEndian(v, b);
    return QByteArray(b, 4);
}

QByteArray LeDouble(double v)
{
    char b[8];
    qToLittleEndian(v, b);
    return QByteArray(b, 8);
}

// 3 identification bytes + 4 version bytes + 200 zero bytes + 4 column-count bytes = 211 bytes,
// the header size used in the size checks below.
QByteArray Header(float version, qint32 columns, const QByteArray& id = "qvb")
{
    return id + LeFloat(version) + QByteArray(200, '\0') + Le32(columns);
}

// Name padded with blanks to 36 bytes, plus 4 bytes of size and 4 of type: 44 bytes per column
// definition.
QByteArray ColumnDef(const QByteArray& name, qint32 size, qint32 type)
{
    return name + QByteArray(36 - name.size(), ' ') + Le32(size) + Le32(type);
}

// Reads from a memory buffer through OpenDevice; the default version 210 is the one the tests save
// with, so equal versions raise no question.
void OpenBytes(cRecordset& rs, const QByteArray& bytes, float version = 210.0f)
{
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    rs.OpenDevice(buffer, QStringLiteral("mem.qvb"), QStringLiteral("qvb"), version);
}

// Returns the number of a thrown QvError, or 0 if the action completes; other exceptions pass
// through.
long ErrorNumberOf(const std::function<void()>& action)
{
    try {
        action();
    } catch (const QvError& e) {
        return e.number();
    }
    return 0;
}

// Answers message boxes by script and records them.
class ScriptedInteraction : public Interaction {
public:
    struct Call { QString text; int buttons; int defaultAnswer; };
    // Registers itself as the interaction on construction. The destructor sets it back to null
    // rather than to any earlier one, so each instance is used alone in its own block.
    explicit ScriptedInteraction(int answer) : answer_(answer) { SetInteraction(this); }
    ~ScriptedInteraction() override { SetInteraction(nullptr); }
    // Every call is recorded, and the scripted answer is returned whatever the buttons and
    // default.
    Msg::Answer messageBox(const QString& text, int buttons, const QString&, Msg::Answer defaultAnswer) override
    {
        calls.push_back({text, buttons, defaultAnswer});
        return Msg::Answer(answer_);
    }
    std::vector<Call> calls;

private:
    int answer_;
};

class RecordingSink : public RunMessageSink {
public:
    // While one exists, run messages go to this sink instead of a dialog; its destructor clears
    // the sink again.
    RecordingSink() { SetRunMessageSink(this); }
    ~RecordingSink() override { SetRunMessageSink(nullptr); }
    void runMessage(const RunMessage& message) override { messages.push_back(message); }
    std::vector<RunMessage> messages;
};

class RecordsetFile : public ::testing::Test {
protected:
    QString path(const QString& name) const { return home.file(name); }
    // Hidden and system files are listed too, so any leftover file from a save shows up in the
    // comparisons.
    QStringList entries() const { return QDir(home.path()).entryList(QDir::Files | QDir::Hidden | QDir::System); }
    // TempHome gives every test a folder of its own.
    TempHome home;
};

// Columns of every type, and one row.
cRecordset SmallTable()
{
    cRecordset rs;
    rs.AppendColumn(QStringLiteral("Id"), FieldType::Integer);
    rs.AppendColumn(QStringLiteral("Name"), FieldType::Text, 6);
    rs.AppendColumn(QStringLiteral("On"), FieldType::Boolean);
    rs.AppendColumn(QStringLiteral("N"), FieldType::SmallInt);
    rs.AppendColumn(QStringLiteral("B"), FieldType::Byte);
    rs.AppendColumn(QStringLiteral("S"), FieldType::Single);
    rs.AppendColumn(QStringLiteral("D"), FieldType::Double);
    rs.AppendColumn(QStringLiteral("T"), FieldType::Date);
    rs.AddNew();
    rs.SetField(QStringLiteral("Id"), 258);
    rs.SetField(QStringLiteral("Name"), QStringLiteral("Größe"));
    rs.SetField(QStringLiteral("On"), true);
    rs.SetField(QStringLiteral("N"), -2);
    rs.SetField(QStringLiteral("B"), 200);
    rs.SetField(QStringLiteral("S"), 1.5);
    rs.SetField(QStringLiteral("D"), -2.5);
    rs.SetField(QStringLiteral("T"), QDateTime(QDate(1900, 1, 1), QTime(12, 0)));
    return rs;
}

}  // namespace

TEST_F(RecordsetFile, SavedBytesFollowTheLayout)
{
    // Pads a column name with blanks to 36 bytes, the width ColumnDef uses.
    auto pad = [](const char* name) { return QByteArray(name) + QByteArray(36 - int(qstrlen(name)), ' '); };
    QByteArray expected = QByteArray("qvb") + QByteArray::fromHex("00005243")  // 210.0 as single
                          + QByteArray(200, '\0') + QByteArray::fromHex("08000000");
    expected += pad("Id") + QByteArray::fromHex("00000000" "14000000");
    expected += pad("Name") + QByteArray::fromHex("06000000" "c8000000");
    expected += pad("On") + QByteArray::fromHex("00000000" "0b000000");
    expected += pad("N") + QByteArray::fromHex("00000000" "03000000");
    expected += pad("B") + QByteArray::fromHex("00000000" "10000000");
    expected += pad("S") + QByteArray::fromHex("00000000" "06000000");
    expected += pad("D") + QByteArray::fromHex("00000000" "00020000");
    expected += pad("T") + QByteArray::fromHex("00000000" "07000000");
    expected += QByteArray::fromHex(
        "02010000"             // 258
        "4772f6df6520"         // "Größe" in Windows-1252, one blank
        "ffff"                 // true
        "feff"                 // -2
        "c8"                   // 200
        "0000c03f"             // 1.5f
        "00000000000004c0"     // -2.5
        "0000000000000440");   // 1900-01-01 12:00 = 2.5 days
    // 211 header bytes + 8 × 44 definition bytes + one row of 4 + 6 + 2 + 2 + 1 + 4 + 8 + 8 = 35
    // bytes gives 598 bytes.
    ASSERT_EQ(expected.size(), 211 + 8 * 44 + 4 + 6 + 2 + 2 + 1 + 4 + 8 + 8);

    const cRecordset rs = SmallTable();
    rs.SaveFile(path(QStringLiteral("t.qvb")), QStringLiteral("qvb"), 210.0f);
    EXPECT_EQ(ReadWholeFile(path(QStringLiteral("t.qvb"))).toHex(), expected.toHex());

    // The identification is cut or padded to three characters; no columns, no rows.
    cRecordset empty;
    // A table without columns still takes a row, but a row of no columns writes no bytes, so the
    // result is the header alone.
    empty.AddNew();
    EXPECT_EQ(empty.SaveBytes(QStringLiteral("qvbackup"), 100.0f), Header(100.0f, 0));
    // A one-character identification is padded with two blanks to three characters.
    EXPECT_EQ(empty.SaveBytes(QStringLiteral("q"), 100.0f).left(3), QByteArray("q  "));
}

TEST_F(RecordsetFile, EveryTypeSurvivesSaveAndLoad)
{
    cRecordset rs;
    rs.AppendColumn(QStringLiteral("N"), FieldType::SmallInt);
    rs.AppendColumn(QStringLiteral("S"), FieldType::Single);
    rs.AppendColumn(QStringLiteral("T"), FieldType::Date);
    rs.AppendColumn(QStringLiteral("On"), FieldType::Boolean);
    rs.AppendColumn(QStringLiteral("B"), FieldType::Byte);
    rs.AppendColumn(QStringLiteral("I"), FieldType::Integer);
    rs.AppendColumn(QStringLiteral("Text"), FieldType::Text, 12);
    rs.AppendColumn(QStringLiteral("D"), FieldType::Double);
    struct Row { qint16 n; float s; QDateTime t; bool on; qint16 b; qint32 i; QString text; double d; };
    // The first two rows hold the range limits: qint16 −32768 and 32767, the qint32 minimum and
    // maximum, byte 255, 3.4e38 near the float limit, −1e300, and 5e-324, the smallest positive
    // double. The third row holds zeros, a null string and 1899-12-30 00:00.
    const Row rows[] = {
        {-32768, -1.25f, QDateTime(QDate(2024, 2, 29), QTime(13, 45, 30, 250)), true, 0,
         std::numeric_limits<qint32>::min(), QStringLiteral("Übersicht"), 0.1},
        {32767, 3.4e38f, QDateTime(QDate(1850, 6, 1), QTime(6, 0)), false, 255,
         std::numeric_limits<qint32>::max(), QStringLiteral("Łódź ok"), -1e300},
        {0, 0.0f, QDateTime(QDate(1899, 12, 30), QTime(0, 0)), false, 7, 0, QString(), 5e-324},
    };
    for (const Row& r : rows) {
        rs.AddNew();
        rs.SetField(QStringLiteral("N"), QVariant::fromValue(r.n));
        rs.SetField(QStringLiteral("S"), QVariant::fromValue(r.s));
        rs.SetField(QStringLiteral("T"), r.t);
        rs.SetField(QStringLiteral("On"), r.on);
        rs.SetField(QStringLiteral("B"), QVariant::fromValue(r.b));
        rs.SetField(QStringLiteral("I"), QVariant::fromValue(r.i));
        rs.SetField(QStringLiteral("Text"), r.text);
        rs.SetField(QStringLiteral("D"), r.d);
    }
    const QString file = path(QStringLiteral("all.qvb"));
    rs.SaveFile(file, QStringLiteral("qvb"), 210.0f);

    cRecordset back;
    // The position is set to 3 on an empty table, yet it reads 1 after OpenFile: loading puts the
    // cursor on the first row, counted from 1.
    back.SetAbsolutePosition(3);
    back.OpenFile(file, QStringLiteral("qvb"), 210.0f);
    ASSERT_EQ(back.RecordCount(), 3);
    EXPECT_EQ(back.AbsolutePosition(), 1);
    ASSERT_EQ(back.ColumnCount(), 8);
    for (int c = 0; c < 8; ++c) {
        EXPECT_EQ(back.Column(c)->Name, rs.Column(c)->Name);
        EXPECT_EQ(back.Column(c)->DataType, rs.Column(c)->DataType);
        EXPECT_EQ(back.Column(c)->DefinedSize, rs.Column(c)->DefinedSize);
        // Defaults are not stored in the file, so no loaded column has one.
        EXPECT_FALSE(back.Column(c)->DefaultValue.isValid());
    }
    for (const Row& r : rows) {
        SCOPED_TRACE(back.AbsolutePosition());
        const QVariant n = back.Fields(QStringLiteral("N"));
        EXPECT_EQ(n.typeId(), QMetaType::Short);
        EXPECT_EQ(n.value<qint16>(), r.n);
        const QVariant s = back.Fields(QStringLiteral("S"));
        EXPECT_EQ(s.typeId(), QMetaType::Float);
        EXPECT_EQ(s.toFloat(), r.s);
        EXPECT_EQ(back.Fields(QStringLiteral("T")).toDateTime(), r.t);
        const QVariant on = back.Fields(QStringLiteral("On"));
        EXPECT_EQ(on.typeId(), QMetaType::Bool);
        EXPECT_EQ(on.toBool(), r.on);
        const QVariant b = back.Fields(QStringLiteral("B"));
        // The byte column reads back as a qint16, not as an 8-bit type.
        EXPECT_EQ(b.typeId(), QMetaType::Short);
        EXPECT_EQ(b.value<qint16>(), r.b);
        const QVariant i = back.Fields(QStringLiteral("I"));
        EXPECT_EQ(i.typeId(), QMetaType::Int);
        EXPECT_EQ(i.toInt(), r.i);
        const QVariant text = back.Fields(QStringLiteral("Text"));
        EXPECT_EQ(text.typeId(), QMetaType::QString);
        // A null string comes back as an empty string that is not null.
        EXPECT_EQ(text.toString(), r.text.isNull() ? QString(QLatin1String("")) : r.text);
        // Doubles are compared exactly, since all eight bytes are written; even 5e-324 comes back
        // unchanged.
        EXPECT_EQ(back.Fields(QStringLiteral("D")).toDouble(), r.d);
        back.MoveNext();
    }
}

TEST_F(RecordsetFile, ValuesAreConvertedForTheirColumn)
{
    const QDateTime leap(QDate(2024, 2, 29), QTime(0, 0));
    struct Case { qint32 type; qint32 size; QVariant value; QVariant expected; long error; };
    // Each case saves one row and, if no error is expected, loads the bytes again and compares the
    // value and its QVariant type. Numbers are rounded half to even (3.5 → 4, −2.5 → −2), and text
    // counts as far as it forms a number ("3.7 MB" → 3.7 → 4). Values outside the column's range,
    // such as 40000 for SmallInt or 2147483648 for Integer, give error 6. true gives −1 as
    // SmallInt but 1 as Byte.
    const Case cases[] = {
        {FieldType::SmallInt, 0, QStringLiteral("12abc"), QVariant::fromValue<qint16>(12), 0},
        {FieldType::SmallInt, 0, QStringLiteral("abc"), QVariant::fromValue<qint16>(0), 0},
        {FieldType::SmallInt, 0, QVariant(), QVariant::fromValue<qint16>(0), 0},       // empty field
        {FieldType::SmallInt, 0, 2.5, QVariant::fromValue<qint16>(2), 0},              // half to even
        {FieldType::SmallInt, 0, QStringLiteral("3.5"), QVariant::fromValue<qint16>(4), 0},
        {FieldType::SmallInt, 0, -2.5, QVariant::fromValue<qint16>(-2), 0},
        {FieldType::SmallInt, 0, QStringLiteral(" 1e3"), QVariant::fromValue<qint16>(1000), 0},
        {FieldType::SmallInt, 0, true, QVariant::fromValue<qint16>(-1), 0},
        {FieldType::SmallInt, 0, 40000, QVariant(), 6},
        {FieldType::SmallInt, 0, QStringLiteral("-32768.4"), QVariant::fromValue<qint16>(-32768), 0},
        {FieldType::SmallInt, 0, QStringLiteral("1e999"), QVariant(), 6},
        {FieldType::Byte, 0, 255, QVariant::fromValue<qint16>(255), 0},
        {FieldType::Byte, 0, true, QVariant::fromValue<qint16>(1), 0},
        {FieldType::Byte, 0, 256, QVariant(), 6},
        {FieldType::Byte, 0, -1, QVariant(), 6},
        {FieldType::Integer, 0, QStringLiteral("3.7 MB"), QVariant::fromValue<qint32>(4), 0},
        {FieldType::Integer, 0, 2147483648.0, QVariant(), 6},
        {FieldType::Integer, 0, std::nan(""), QVariant(), 6},
        {FieldType::Single, 0, QStringLiteral("0.5"), QVariant::fromValue<float>(0.5f), 0},
        {FieldType::Single, 0, 1e39, QVariant(), 6},
        {FieldType::Double, 0, QStringLiteral("x"), QVariant(0.0), 0},
        {FieldType::Boolean, 0, QStringLiteral("True"), QVariant(true), 0},
        {FieldType::Boolean, 0, QStringLiteral("false"), QVariant(false), 0},
        {FieldType::Boolean, 0, 5, QVariant(true), 0},
        {FieldType::Boolean, 0, QStringLiteral("0"), QVariant(false), 0},
        {FieldType::Boolean, 0, QVariant(), QVariant(false), 0},
        {FieldType::Date, 0, QDate(2024, 2, 29), leap, 0},
        {FieldType::Date, 0, QStringLiteral("2024-02-29T13:45:30.250"),
         QDateTime(QDate(2024, 2, 29), QTime(13, 45, 30, 250)), 0},
        {FieldType::Date, 0, 45351.5, QDateTime(QDate(2024, 2, 29), QTime(12, 0)), 0},
        {FieldType::Date, 0, QVariant(), QDateTime(QDate(1899, 12, 30), QTime(0, 0)), 0},
        {FieldType::Date, 0, QDateTime(QDate(10000, 1, 2), QTime(0, 0)), QVariant(), 6},
        {FieldType::Date, 0, 2958465.9999999999, QDateTime(QDate(10000, 1, 1), QTime(0, 0)), 0},
        {FieldType::Date, 0, 1e10, QVariant(), 6},
        {FieldType::Text, 5, QStringLiteral("abcdefg"), QStringLiteral("abcde"), 0},
        {FieldType::Text, 5, QStringLiteral("ab  "), QStringLiteral("ab"), 0},     // trailing blanks lost
        {FieldType::Text, 5, QStringLiteral(" ab"), QStringLiteral(" ab"), 0},
        {FieldType::Text, 5, 0.1, QStringLiteral("0.1"), 0},
        {FieldType::Text, 5, true, QStringLiteral("True"), 0},
        {FieldType::Text, 4, QStringLiteral("€ß"), QStringLiteral("€ß"), 0},
        // Windows-1252 bytes of this text are valid UTF-8: it is stored as UTF-8.
        {FieldType::Text, 12, QStringLiteral("MÃ¼ller"), QStringLiteral("MÃ¼ller"), 0},
        {FieldType::Text, 4, QStringLiteral("MÃ¼ller"), QStringLiteral("MÃ"), 0},    // cut at a character
        {FieldType::Text, 0, QStringLiteral("gone"), QString(QLatin1String("")), 0},
        {FieldType::Text, -3, QStringLiteral("gone"), QString(QLatin1String("")), 0},  // stored as width 0
        {99, 0, 1, QVariant(), 8000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.type << " " << FieldText(c.value).toStdString());
        cRecordset rs;
        rs.AppendColumn(QStringLiteral("Before"), FieldType::Integer);
        // The size matters only for Text; a width of 0 or less holds no text at all.
        rs.AppendColumn(QStringLiteral("V"), c.type, c.size);
        rs.AddNew();
        rs.SetField(QStringLiteral("Before"), 1);
        rs.SetField(QStringLiteral("V"), c.value);
        QByteArray bytes;
        // The conversion happens in SaveBytes, so range errors appear at save time, not in
        // SetField. Dates count days from 1899-12-30 (45351.5 is 2024-02-29 12:00);
        // 2958465.9999999999 rounds to 10000-01-01 and still saves, while 10000-01-02 gives 6.
        const long error = ErrorNumberOf([&] { bytes = rs.SaveBytes(QStringLiteral("qvb"), 210.0f); });
        EXPECT_EQ(error, c.error);
        if (error)
            continue;
        cRecordset back;
        OpenBytes(back, bytes);
        // "MÃ¼ller" is stored as UTF-8: M takes 1 byte and Ã takes 2, and ¼ would need 2 more, so
        // a width of 4 keeps 3 bytes, "MÃ".
        const QVariant value = back.Fields(QStringLiteral("V"));
        EXPECT_EQ(value.typeId(), c.expected.typeId());
        EXPECT_EQ(value, c.expected);
        // The width comes back as given, with negative widths stored as 0 (−3 → 0).
        EXPECT_EQ(back.Column(1)->DefinedSize, qMax(0, c.size));
    }
}

TEST_F(RecordsetFile, DateInTheSkippedHourOfDaylightSavingTimeKeepsItsValue)
{
    // Windows files may hold any wall-clock time; Qt calls 02:30 on the day
    // clocks go forward in Berlin invalid.
    const QByteArray previous = qgetenv("TZ");
    // tzset makes the C library read the new TZ at once; the old value is restored before any
    // assertion, so a failed ASSERT cannot leave the zone changed for later tests.
    qputenv("TZ", "Europe/Berlin");
    ::tzset();
    const QDateTime skipped(QDate(2024, 3, 31), QTime(2, 30));
    // In a zone with the gap, Qt rejects this time; if it is valid, no Berlin zone data is
    // installed, and the test is skipped after TZ has been restored.
    const bool gap = !skipped.isValid();
    // 2024-02-29 is day 45351, so 31 days later 2024-03-31 is day 45382, and 2.5 / 24 of a day is
    // 02:30.
    const double days = 45382.0 + 2.5 / 24.0;
    const QByteArray bytes = Header(210.0f, 1) + ColumnDef("T", 0, 7) + LeDouble(days);
    cRecordset rs;
    const long error = ErrorNumberOf([&] { OpenBytes(rs, bytes); });
    QByteArray saved;
    if (!error)
        saved = rs.SaveBytes(QStringLiteral("qvb"), 210.0f);
    const QDateTime read = error ? QDateTime() : rs.Fields(QStringLiteral("T")).toDateTime();
    if (previous.isNull())
        qunsetenv("TZ");
    else
        qputenv("TZ", previous);
    ::tzset();
    if (!gap)
        GTEST_SKIP() << "no time zone data for Europe/Berlin";
    ASSERT_EQ(error, 0);
    EXPECT_EQ(read.date(), QDate(2024, 3, 31));
    EXPECT_EQ(read.time(), QTime(2, 30));
    // Saving again must give the same eight date bytes, so the time in the gap does not move.
    EXPECT_EQ(saved.toHex(), bytes.toHex());
}

TEST_F(RecordsetFile, TableWithoutRowsIsHeaderAndColumnsOnly)
{
    cRecordset rs;
    rs.AppendColumn(QStringLiteral("Id"), FieldType::Integer);
    rs.AppendColumn(QStringLiteral("Odd"), 99);  // an unknown type only matters for rows
    const QByteArray bytes = rs.SaveBytes(QStringLiteral("qvb"), 100.0f);
    // 211 header bytes + 2 × 44 definition bytes = 299 bytes, with no row bytes after them.
    EXPECT_EQ(bytes.size(), 211 + 2 * 44);
    cRecordset back;
    OpenBytes(back, bytes);
    EXPECT_EQ(back.RecordCount(), 0);
    EXPECT_TRUE(back.Eof());
    EXPECT_EQ(back.ColumnCount(), 2);
}

TEST_F(RecordsetFile, ColumnsOfAShortColumnAreWrittenWithTheTypeFallback)
{
    cRecordset rs;
    rs.AppendColumn(QStringLiteral("Id"), FieldType::Integer);
    rs.AppendColumn(QStringLiteral("Name"), FieldType::Text, 4);
    rs.AddNew();
    rs.AddNew();
    rs.SetField(QStringLiteral("Id"), 5);
    // Removing the last cell makes the Name column one value shorter than the two rows.
    rs.Column(QStringLiteral("Name"))->Data.removeLast();
    cRecordset back;
    OpenBytes(back, rs.SaveBytes(QStringLiteral("qvb"), 210.0f));
    ASSERT_EQ(back.RecordCount(), 2);
    // The first Id was never set, so it is saved as 0.
    EXPECT_EQ(back.Column(0)->Data[0].Value.toInt(), 0);  // empty → 0
    EXPECT_EQ(back.Column(0)->Data[1].Value.toInt(), 5);
    EXPECT_EQ(back.Column(1)->Data[1].Value.toString(), QString(QLatin1String("")));
}

TEST_F(RecordsetFile, NewerVersionAsksAndNoRefuses)
{
    cRecordset rs = SmallTable();
    const QString file = path(QStringLiteral("new.qvb"));
    rs.SaveFile(file, QStringLiteral("qvb"), 210.0f);
    const QString message =
        QStringLiteral("Diese Datei wurde mit einer unbekannten Version von %1 erstellt.").arg(ApplicationTitle());

    {
        ScriptedInteraction no(Msg::No);
        cRecordset table;
        table.AppendColumn(QStringLiteral("Kept"), FieldType::Integer);
        try {
            // The file was saved as version 210 and is opened by version 100, so the newer-version
            // question is asked and the No answer refuses it.
            table.OpenFile(file, QStringLiteral("qvb"), 100.0f);
            FAIL() << "a refused file was loaded";
        } catch (const QvError& e) {
            // A refusal throws error 9005 with the version message, without the file name.
            EXPECT_EQ(e.number(), 9005);
            EXPECT_EQ(e.description(), message);
        }
        ASSERT_EQ(no.calls.size(), 1u);
        EXPECT_EQ(no.calls[0].text, file + QStringLiteral("\n\n") + message + QStringLiteral("\n\nTrotzdem laden?"));
        EXPECT_EQ(no.calls[0].buttons, Msg::YesNo | Msg::Exclamation);
        // The question defaults to Yes.
        EXPECT_EQ(no.calls[0].defaultAnswer, Msg::Yes);
        // After a refusal, the table keeps the single column it had before.
        ASSERT_EQ(table.ColumnCount(), 1);  // left as it was
        EXPECT_EQ(table.Column(0)->Name, QStringLiteral("Kept"));
    }
    {
        ScriptedInteraction yes(Msg::Yes);
        cRecordset table;
        table.OpenFile(file, QStringLiteral("qvb"), 100.0f);
        EXPECT_EQ(yes.calls.size(), 1u);
        EXPECT_EQ(table.RecordCount(), 1);
        EXPECT_EQ(table.Fields(QStringLiteral("Name")).toString(), QStringLiteral("Größe"));
    }
    {
        // Equal and older versions load without a question.
        ScriptedInteraction no(Msg::No);
        cRecordset table;
        table.OpenFile(file, QStringLiteral("qvb"), 210.0f);
        // 210 against 210 is equal, and a file of 210 opened by 300 is older: neither asks.
        table.OpenFile(file, QStringLiteral("qvb"), 300.0f);
        EXPECT_TRUE(no.calls.empty());
    }
}

TEST_F(RecordsetFile, VersionQuestionDuringARunTakesYesWithoutADialog)
{
    const QString file = path(QStringLiteral("new.qvb"));
    SmallTable().SaveFile(file, QStringLiteral("qvb"), 210.0f);
    ScriptedInteraction no(Msg::No);
    // With a run sink present, the question goes to the sink as a run message answered Yes, and
    // the message box is not used.
    RecordingSink sink;
    cRecordset table;
    table.OpenFile(file, QStringLiteral("qvb"), 100.0f);
    EXPECT_EQ(table.RecordCount(), 1);
    EXPECT_TRUE(no.calls.empty());
    ASSERT_EQ(sink.messages.size(), 1u);
    const RunMessage& m = sink.messages[0];
    EXPECT_EQ(m.answer, Msg::Yes);
    EXPECT_TRUE(m.warnUnattended);
    EXPECT_EQ(m.buttons, Msg::YesNo | Msg::Exclamation);
    // The protocol text (line breaks become blanks there): file name and the version message.
    EXPECT_EQ(m.text, file + QStringLiteral("  Diese Datei wurde mit einer unbekannten Version von ")
                          + ApplicationTitle() + QStringLiteral(" erstellt."));
}

TEST_F(RecordsetFile, WindowsFileWithUmlautsReads)
{
    // As written on Windows: Windows-1252 names and texts, blank-padded.
    QByteArray bytes = Header(210.0f, 2) + ColumnDef("Gr\xF6\xDF" "e", 0, 20) + ColumnDef("Pfad", 24, 200);
    // Texts are padded with blanks to the column width of 24, as files from Windows are; each row
    // is 4 Id bytes + 24 text bytes = 28 bytes.
    auto text24 = [](const QByteArray& text) { return text + QByteArray(24 - text.size(), ' '); };
    bytes += Le32(1) + text24("C:\\B\xFCro\\\x80 \xC4nderungen");
    bytes += Le32(2) + text24("\xE4\xF6\xFC\xDF");
    // 211 header bytes + 2 × 44 definition bytes + 2 rows × 28 bytes = 355 bytes.
    ASSERT_EQ(bytes.size(), 211 + 88 + 2 * 28);
    cRecordset rs;
    OpenBytes(rs, bytes);
    ASSERT_EQ(rs.RecordCount(), 2);
    EXPECT_EQ(rs.Column(0)->Name, QStringLiteral("Größe"));
    // The lowercase lookup still finds the column, so field names are matched regardless of case.
    EXPECT_EQ(rs.Fields(QStringLiteral("größe")).toInt(), 1);
    EXPECT_EQ(rs.Fields(QStringLiteral("Pfad")).toString(), QStringLiteral("C:\\Büro\\€ Änderungen"));
    rs.MoveNext();
    EXPECT_EQ(rs.Fields(QStringLiteral("Pfad")).toString(), QStringLiteral("äöüß"));

    // Saved again, the bytes are the same.
    EXPECT_EQ(rs.SaveBytes(QStringLiteral("qvb"), 210.0f).toHex(), bytes.toHex());
}

TEST_F(RecordsetFile, DamagedFilesGiveNumberedErrorsAndLeaveTheTableAsItWas)
{
    const QByteArray idInt = ColumnDef("Id", 0, 20);
    // 1000 columns in a row that is only one byte wide: kMaxFields / 1000 + 1 rows go just over
    // the field limit, while one row fewer loads in OddButReadableFiles.
    QByteArray manyColumns = Header(210.0f, 1000);  // 999 columns of width 0 and one byte column
    for (int i = 0; i < 999; ++i)
        manyColumns += ColumnDef("c" + QByteArray::number(i), 0, 200);
    manyColumns += ColumnDef("b", 0, 16) + QByteArray(int(cRecordset::kMaxFields / 1000) + 1, 'x');
    struct Case { const char* what; QByteArray bytes; long error; };
    // All cases give 8027, except two that contain a row of an unknown type, which give 8000.
    const Case cases[] = {
        {"empty file", QByteArray(), 8027},
        {"two bytes", QByteArray("qv"), 8027},
        {"other identification", Header(210.0f, 0, "abc"), 8027},
        {"identification in other case", Header(210.0f, 0, "QVB"), 8027},
        {"cut in the version", QByteArray("qvb\x00\x00", 5), 8027},
        {"cut in the reserved bytes", Header(210.0f, 0).left(100), 8027},
        {"cut in the column count", Header(210.0f, 0).left(209), 8027},
        {"negative column count", Header(210.0f, -1), 8027},
        {"huge column count", Header(210.0f, std::numeric_limits<qint32>::max()) + idInt, 8027},
        {"count larger than the definitions", Header(210.0f, 2) + idInt, 8027},
        {"cut in a definition", Header(210.0f, 1) + idInt.left(40), 8027},
        {"negative size", Header(210.0f, 1) + ColumnDef("Id", -1, 20) + Le32(1), 8027},
        {"negative text size", Header(210.0f, 1) + ColumnDef("T", -8, 200), 8027},
        {"huge text size", Header(210.0f, 1) + ColumnDef("T", 0x7FFFFFFF, 200), 8027},
        {"unknown type with a row", Header(210.0f, 1) + ColumnDef("X", 4, 99) + Le32(1), 8000},
        {"unknown type after a known one", Header(210.0f, 2) + idInt + ColumnDef("X", 0, -5) + Le32(1), 8000},
        {"date that is no number", Header(210.0f, 1) + ColumnDef("T", 0, 7) + LeDouble(std::nan("")), 8027},
        {"date beyond the year 9999", Header(210.0f, 1) + ColumnDef("T", 0, 7) + LeDouble(3e6), 8027},
        {"rows of many 0-byte columns", manyColumns, 8027},
    };
    // The same table receives every damaged file in turn, so after each refusal it must still hold
    // its one row, eight columns and Id 258.
    cRecordset rs = SmallTable();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(ErrorNumberOf([&] { OpenBytes(rs, c.bytes); }), c.error);
        ASSERT_EQ(rs.RecordCount(), 1);
        EXPECT_EQ(rs.ColumnCount(), 8);
        EXPECT_EQ(rs.Fields(QStringLiteral("Id")).toInt(), 258);
    }
}

TEST_F(RecordsetFile, OddButReadableFiles)
{
    cRecordset rs;
    // Rows of width 0 and no bytes behind the definitions: no rows.
    OpenBytes(rs, Header(210.0f, 2) + ColumnDef("a", 0, 200) + ColumnDef("b", 0, 200));
    EXPECT_EQ(rs.RecordCount(), 0);
    EXPECT_EQ(rs.ColumnCount(), 2);

    // No columns; an unknown type without rows loads.
    OpenBytes(rs, Header(210.0f, 0));
    EXPECT_EQ(rs.ColumnCount(), 0);
    // An unknown type is kept as it is when there are no rows to read.
    OpenBytes(rs, Header(210.0f, 1) + ColumnDef("X", 0, 99));
    EXPECT_EQ(rs.Column(0)->DataType, 99);

    // A name that comes twice keeps the first definition; the rows stay aligned.
    OpenBytes(rs, Header(210.0f, 3) + ColumnDef("Id", 0, 20) + ColumnDef("ID", 0, 16) + ColumnDef("Name", 3, 200)
                      + Le32(7) + QByteArray("\x09") + QByteArray("abc"));
    // "Id" and "ID" count as the same name, so the Integer definition stays. Each row is still
    // read as 4 + 1 + 3 = 8 bytes: the 1-byte field of the second definition is read and dropped,
    // so Name gets "abc".
    ASSERT_EQ(rs.ColumnCount(), 2);
    EXPECT_EQ(rs.Column(0)->DataType, FieldType::Integer);
    EXPECT_EQ(rs.Fields(QStringLiteral("id")).toInt(), 7);
    EXPECT_EQ(rs.Fields(QStringLiteral("Name")).toString(), QStringLiteral("abc"));

    // Up to kMaxFields fields load (1000 columns, 999 of them 0 bytes wide).
    QByteArray wide = Header(210.0f, 1000);
    for (int i = 0; i < 999; ++i)
        wide += ColumnDef("c" + QByteArray::number(i), 0, 200);
    // Exactly kMaxFields / 1000 one-byte rows: 1000 fields each, reaching the limit without going
    // past it.
    wide += ColumnDef("b", 0, 16) + QByteArray(int(cRecordset::kMaxFields / 1000), '\x05');
    OpenBytes(rs, wide);
    EXPECT_EQ(rs.RecordCount(), cRecordset::kMaxFields / 1000);
    rs.MoveLast();
    EXPECT_EQ(rs.Fields(QStringLiteral("b")).toInt(), 5);
    EXPECT_EQ(rs.Fields(QStringLiteral("c998")).toString(), QString(QLatin1String("")));

    // A big table of narrow rows is no damage: more than kMaxFields fields,
    // but never more than one field per row byte.
    const int bigRows = int(cRecordset::kMaxFields);
    // 2 × kMaxFields fields, twice the limit, yet each one-byte field has a byte of its own, so
    // the file loads.
    OpenBytes(rs, Header(210.0f, 2) + ColumnDef("x", 0, 16) + ColumnDef("y", 0, 16) + QByteArray(2 * bigRows, '\x01'));
    EXPECT_EQ(rs.RecordCount(), bigRows);

    // Column names lose their blanks at both ends.
    OpenBytes(rs, Header(210.0f, 1) + ColumnDef("  Id", 0, 20));
    EXPECT_EQ(rs.Column(0)->Name, QStringLiteral("Id"));
}

TEST_F(RecordsetFile, FileThatDoesNotEndAfterAWholeRowIsDamaged)
{
    cRecordset rs = SmallTable();
    rs.AddNew();
    rs.SetField(QStringLiteral("Id"), 2);
    rs.AddNew();
    rs.SetField(QStringLiteral("Id"), 3);
    const QByteArray whole = rs.SaveBytes(QStringLiteral("qvb"), 210.0f);
    // 211 header bytes + 8 × 44 definition bytes = 563 bytes before the first row.
    const qsizetype rowsStart = 211 + 8 * 44;
    // 35 bytes per row, the row width of SmallTable.
    const qsizetype rowWidth = 4 + 6 + 2 + 2 + 1 + 4 + 8 + 8;
    ASSERT_EQ(whole.size(), rowsStart + 3 * rowWidth);
    // Answers Yes should any message box come up, so no dialog can wait for input.
    ScriptedInteraction yes(Msg::Yes);
    // Every length: cut in the header, cut in a row, whole rows, and bytes
    // behind the last row that are not a whole row.
    const QByteArray longer = whole + whole.mid(rowsStart, rowWidth - 1);
    // For example, length 600 leaves 37 row bytes, and 37 % 35 = 2, so it gives 62; length 598
    // leaves 35, exactly one row, and loads.
    for (qsizetype length = 0; length <= longer.size(); ++length) {
        SCOPED_TRACE(length);
        cRecordset back = SmallTable();
        const long error = ErrorNumberOf([&] { OpenBytes(back, longer.left(length)); });
        // Any length shorter than 563 ends inside the header or the definitions and gives 8027.
        if (length < rowsStart) {
            EXPECT_EQ(error, 8027);
        } else if ((length - rowsStart) % rowWidth != 0) {
            EXPECT_EQ(error, 62);
        } else {
            ASSERT_EQ(error, 0);
            EXPECT_EQ(back.RecordCount(), (length - rowsStart) / rowWidth);
            continue;
        }
        // A refused file leaves the table as it was.
        EXPECT_EQ(back.RecordCount(), 1);
        EXPECT_EQ(back.Fields(QStringLiteral("Id")).toInt(), 258);
    }

    // Bytes where no row can be: behind the definitions of rows 0 bytes wide,
    // or of no columns at all.
    const QByteArray noRows[] = {
        Header(210.0f, 2) + ColumnDef("a", 0, 200) + ColumnDef("b", 0, 200) + QByteArray(100000, 'x'),
        Header(210.0f, 0) + QByteArray("garbage"),
    };
    // Row bytes after columns that are 0 bytes wide, or after no columns at all, can never form a
    // row, so they give 62 whatever their length.
    for (const QByteArray& bytes : noRows) {
        cRecordset back;
        EXPECT_EQ(ErrorNumberOf([&] { OpenBytes(back, bytes); }), 62);
    }

    // The message names the file.
    const QString file = path(QStringLiteral("Wichtig.qvb"));
    // The file is missing its last 3 bytes, so it ends inside the third row.
    WriteWholeFile(file, whole.left(whole.size() - 3));
    try {
        rs.OpenFile(file, QStringLiteral("qvb"), 210.0f);
        ADD_FAILURE() << "a cut file loaded";
    } catch (const QvError& e) {
        EXPECT_EQ(e.number(), 62);
        EXPECT_TRUE(e.description().contains(file)) << qPrintable(e.description());
        EXPECT_TRUE(e.description().contains(QStringLiteral("beschädigt"))) << qPrintable(e.description());
    }
    // rs had three rows before the failed open, and it still has them.
    EXPECT_EQ(rs.RecordCount(), 3);
}

TEST_F(RecordsetFile, ChangedBytesNeverCrash)
{
    // Every byte of a small file set to a few values: the file loads or
    // gives a numbered error (run under the sanitizer build as well).
    const QByteArray whole = SmallTable().SaveBytes(QStringLiteral("qvb"), 210.0f);
    // A changed byte can raise the version and with it the question; answering Yes lets those
    // files go on to the row checks.
    ScriptedInteraction yes(Msg::Yes);
    int loaded = 0, refused = 0;
    // 598 bytes × 4 values = 2392 files; the test expects at least one to load and at least one to
    // be refused.
    for (qsizetype i = 0; i < whole.size(); ++i)
        for (char value : {'\x00', '\x80', '\xff', '\x7f'}) {
            QByteArray bytes = whole;
            bytes[i] = value;
            cRecordset rs;
            try {
                OpenBytes(rs, bytes);
                ++loaded;
                // Saving again inside the same try means a table that loads but cannot be written
                // also has to end in a numbered error.
                rs.SaveBytes(QStringLiteral("qvb"), 210.0f);
            } catch (const QvError& e) {
                EXPECT_NE(e.number(), 0);
                ++refused;
            }
        }
    EXPECT_GT(loaded, 0);
    EXPECT_GT(refused, 0);
}

TEST_F(RecordsetFile, OpenFileReportsFileSystemErrors)
{
    cRecordset rs;
    // A missing file gives 53; a folder gives 75.
    EXPECT_EQ(ErrorNumberOf([&] { rs.OpenFile(path(QStringLiteral("missing.qvb")), QStringLiteral("qvb"), 210.0f); }),
              53);
    EXPECT_EQ(ErrorNumberOf([&] { rs.OpenFile(home.path(), QStringLiteral("qvb"), 210.0f); }), 75);
    const QString fifo = path(QStringLiteral("pipe.qvb"));
    // mkfifo makes a named pipe, readable and writable by the owner only, in the test folder.
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    EXPECT_EQ(ErrorNumberOf([&] { rs.OpenFile(fifo, QStringLiteral("qvb"), 210.0f); }), 75);  // and no hang
}

TEST_F(RecordsetFile, OpenFileGivesClonesNoNewContent)
{
    const QString file = path(QStringLiteral("t.qvb"));
    SmallTable().SaveFile(file, QStringLiteral("qvb"), 210.0f);
    cRecordset rs;
    rs.AppendColumn(QStringLiteral("Old"), FieldType::Text, 5);
    rs.AddNew();
    rs.SetField(QStringLiteral("Old"), QStringLiteral("kept"));
    // The clone keeps the old column and row after rs loads the file, and a column added to the
    // clone does not appear in rs, so the two do not share content.
    cRecordset clone = rs.Clone();
    rs.OpenFile(file, QStringLiteral("qvb"), 210.0f);
    EXPECT_EQ(rs.ColumnCount(), 8);
    ASSERT_EQ(clone.ColumnCount(), 1);
    EXPECT_EQ(clone.Fields(QStringLiteral("Old")).toString(), QStringLiteral("kept"));
    clone.AppendColumn(QStringLiteral("Another"), FieldType::Integer);
    EXPECT_EQ(rs.Column(QStringLiteral("Another")), nullptr);
}

TEST_F(RecordsetFile, FailedSaveLeavesTheOldFileAndNoTemporaryFile)
{
    const QString file = path(QStringLiteral("task.qvb"));
    const cRecordset good = SmallTable();
    good.SaveFile(file, QStringLiteral("qvb"), 210.0f);
    const QByteArray before = ReadWholeFile(file);
    // The saved content is kept to check that every failed save below leaves the file unchanged.
    ASSERT_FALSE(before.isEmpty());

    // An unknown type in a later column, and a number too big in a later row.
    cRecordset badType = SmallTable();
    // Type 99 fails only when a row is written, and the overflow is in the second row, so both
    // errors come after the earlier bytes have been built.
    badType.AppendColumn(QStringLiteral("Odd"), 99);
    cRecordset overflow = SmallTable();
    overflow.AddNew();
    overflow.SetField(QStringLiteral("N"), 40000);
    EXPECT_EQ(ErrorNumberOf([&] { badType.SaveFile(file, QStringLiteral("qvb"), 210.0f); }), 8000);
    EXPECT_EQ(ErrorNumberOf([&] { overflow.SaveFile(file, QStringLiteral("qvb"), 210.0f); }), 6);
    EXPECT_EQ(ReadWholeFile(file), before);
    // Only the original file is in the folder, so a failed save leaves no other file behind.
    EXPECT_EQ(entries(), QStringList{QStringLiteral("task.qvb")});

    // The disk refuses the write half-way (a file size limit: EFBIG).
    cRecordset big;
    // Each row is 1000 bytes wide, so the file would be 211 + 44 + 20 × 1000 = 20,255 bytes, far
    // beyond the 4096-byte limit set below.
    big.AppendColumn(QStringLiteral("Text"), FieldType::Text, 1000);
    for (int i = 0; i < 20; ++i) {
        big.AddNew();
        big.SetField(QStringLiteral("Text"), QString(900, QLatin1Char('x')));
    }
    rlimit saved {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    rlimit limited = saved;
    limited.rlim_cur = 4096;
    // With SIGXFSZ ignored, a write past the limit fails with EFBIG instead of the signal ending
    // the process; the limit and the handler are restored right after the save.
    auto* previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
    const long error = ErrorNumberOf([&] { big.SaveFile(file, QStringLiteral("qvb"), 210.0f); });
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previousHandler);
    // The refused write gives 75, and the old file and folder stay as they were.
    EXPECT_EQ(error, 75);
    EXPECT_EQ(ReadWholeFile(file), before);
    EXPECT_EQ(entries(), QStringList{QStringLiteral("task.qvb")});

    // A folder that does not exist.
    EXPECT_EQ(ErrorNumberOf([&] { good.SaveFile(path(QStringLiteral("no/task.qvb")), QStringLiteral("qvb"), 210.0f); }),
              76);
    // The missing folder gives 76 and is not created.
    EXPECT_FALSE(QFileInfo::exists(path(QStringLiteral("no"))));
}

TEST_F(RecordsetFile, SaveReplacesTheFileAndKeepsItsPermissionsAndLinks)
{
    const QString file = path(QStringLiteral("task.qvb"));
    // The old content is 5000 bytes and the new one 598, so equal content proves that none of the
    // old bytes remain.
    WriteWholeFile(file, QByteArray(5000, 'o'));  // longer than the new content
    ASSERT_TRUE(QFile::setPermissions(file, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup));
    const cRecordset rs = SmallTable();
    rs.SaveFile(file, QStringLiteral("qvb"), 210.0f);
    EXPECT_EQ(ReadWholeFile(file), rs.SaveBytes(QStringLiteral("qvb"), 210.0f));
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(file).constData(), &st), 0);
    // The permissions given before the save, owner read and write and group read (0640), are kept.
    EXPECT_EQ(st.st_mode & 07777, 0640u);

    // A new file gets the permissions a plain create would give.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    // umask can only be read by setting it, so it is set to 0 and the old mask is put back at
    // once.
    const QString fresh = path(QStringLiteral("fresh.qvb"));
    rs.SaveFile(fresh, QStringLiteral("qvb"), 210.0f);
    ASSERT_EQ(::stat(QFile::encodeName(fresh).constData(), &st), 0);
    // For example, a mask of 022 gives 0666 & ~022 = 0644.
    EXPECT_EQ(st.st_mode & 07777, 0666u & ~mask);

    // Saving through a link writes the file it points to; the link stays.
    const QString link = path(QStringLiteral("link.qvb"));
    ASSERT_TRUE(QFile::link(fresh, link));
    cRecordset other;
    other.AppendColumn(QStringLiteral("x"), FieldType::Integer);
    other.SaveFile(link, QStringLiteral("qvb"), 210.0f);
    // The link remains a link, and the file it points to now holds the new content.
    EXPECT_TRUE(QFileInfo(link).isSymLink());
    EXPECT_EQ(ReadWholeFile(fresh), other.SaveBytes(QStringLiteral("qvb"), 210.0f));
}
