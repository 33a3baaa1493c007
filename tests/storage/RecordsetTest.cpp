// The in-memory table: columns, cursor, fields, Find and clones.

#include "storage/Recordset.h"

#include "core/QvError.h"

#include <QDateTime>

#include <cmath>
#include <functional>

#include <gtest/gtest.h>

// Readable values in failure messages (internal linkage: other test files may have their own).
[[maybe_unused]] static void PrintTo(const QVariant& value, std::ostream* os)
{
    *os << value.typeName() << "(" << FieldText(value).toStdString() << ")";
}

namespace {

// A table with IdBackup 1..n and Name "r1".."rn".
cRecordset MakeTable(int rows)
{
    cRecordset rs;
    rs.AppendColumn(QStringLiteral("IdBackup"), FieldType::Integer);
    rs.AppendColumn(QStringLiteral("Name"), FieldType::Text, 20);
    for (int i = 1; i <= rows; ++i) {
        rs.AddNew();
        rs.SetField(QStringLiteral("IdBackup"), i);
        rs.SetField(QStringLiteral("Name"), QStringLiteral("r%1").arg(i));
    }
    rs.MoveFirst();
    return rs;
}

QList<int> Ids(const cRecordset& rs)
{
    QList<int> ids;
    const cRecordsetColumn* column = rs.Column(QStringLiteral("IdBackup"));
    for (const cRecordsetField& field : column->Data)
        ids.append(field.Value.toInt());
    return ids;
}

long ErrorNumberOf(const std::function<void()>& action)
{
    try {
        action();
    } catch (const QvError& e) {
        return e.number();
    }
    return 0;
}

}  // namespace

TEST(Recordset, NewTableHasNoRowsAndCursorOnRowOne)
{
    cRecordset rs;
    EXPECT_EQ(rs.RecordCount(), 0);
    EXPECT_EQ(rs.AbsolutePosition(), 1);
    EXPECT_TRUE(rs.Eof());
    EXPECT_FALSE(rs.Bof());
    rs.MoveLast();
    EXPECT_EQ(rs.AbsolutePosition(), 0);
    EXPECT_TRUE(rs.Bof());
    // Rows without columns do not exist.
    rs.AddNew();
    EXPECT_EQ(rs.RecordCount(), 0);
}

// Each case runs a script of cursor operations on a table with rows 1..3:
// F first, L last, N next, P previous, D delete, A add new, digits set the
// position (a leading '-' for a negative one).
TEST(Recordset, CursorOperations)
{
    struct Case {
        const char* script;
        int position;
        bool bof;
        bool eof;
        QList<int> ids;  // IdBackup of the remaining rows (0 = a new, empty row)
    };
    const Case cases[] = {
        {"", 1, false, false, {1, 2, 3}},
        {"NN", 3, false, false, {1, 2, 3}},
        {"NNN", 4, false, true, {1, 2, 3}},
        {"NNNNN", 4, false, true, {1, 2, 3}},       // MoveNext stops at the end of the table
        {"P", 0, true, false, {1, 2, 3}},
        {"PPP", 0, true, false, {1, 2, 3}},          // MovePrevious stops before the first row
        {"L", 3, false, false, {1, 2, 3}},
        {"LNP", 3, false, false, {1, 2, 3}},
        {"9N", 9, false, true, {1, 2, 3}},           // set freely, no checks
        {"9P", 8, false, true, {1, 2, 3}},
        {"-5P", -5, true, false, {1, 2, 3}},
        {"-5N", -4, true, false, {1, 2, 3}},
        {"ND", 2, false, false, {1, 3}},             // the next row becomes current
        {"LD", 3, false, true, {1, 2}},              // deleting the last row reaches the end
        {"DDD", 1, false, true, {}},
        {"LND", 4, false, true, {1, 2, 3}},          // nothing to delete at the end
        {"PD", 0, true, false, {1, 2, 3}},           // nor before the first row
        {"A", 4, false, false, {1, 2, 3, 0}},        // the new row is current
        {"PA", 4, false, false, {1, 2, 3, 0}},
        {"DDDA", 1, false, false, {0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.script);
        cRecordset rs = MakeTable(3);
        const QByteArray script(c.script);
        for (qsizetype i = 0; i < script.size(); ++i) {
            const char op = script[i];
            if (op == '-' || (op >= '0' && op <= '9')) {
                qsizetype end = i + 1;
                while (end < script.size() && script[end] >= '0' && script[end] <= '9')
                    ++end;
                rs.SetAbsolutePosition(script.mid(i, end - i).toInt());
                i = end - 1;
                continue;
            }
            switch (op) {
            case 'F': rs.MoveFirst(); break;
            case 'L': rs.MoveLast(); break;
            case 'N': rs.MoveNext(); break;
            case 'P': rs.MovePrevious(); break;
            case 'D': rs.Delete(); break;
            case 'A': rs.AddNew(); break;
            default: FAIL() << "bad op";
            }
        }
        EXPECT_EQ(rs.AbsolutePosition(), c.position);
        EXPECT_EQ(rs.Bof(), c.bof);
        EXPECT_EQ(rs.Eof(), c.eof);
        EXPECT_EQ(Ids(rs), c.ids);
        EXPECT_EQ(rs.RecordCount(), c.ids.size());
        EXPECT_EQ(rs.Column(QStringLiteral("Name"))->Data.size(), c.ids.size());
    }
}

TEST(Recordset, FieldsReadsTheCurrentRowAndFailsAtTheEnd)
{
    cRecordset rs = MakeTable(2);
    rs.MoveNext();
    EXPECT_EQ(rs.Fields(QStringLiteral("Name")).toString(), QStringLiteral("r2"));
    EXPECT_EQ(rs.Fields(QStringLiteral("NAME")).toString(), QStringLiteral("r2"));
    EXPECT_FALSE(rs.Fields(QStringLiteral("NoSuchColumn")).isValid());

    rs.MoveNext();
    try {
        rs.Fields(QStringLiteral("Name"));
        FAIL() << "no error at the end of the table";
    } catch (const QvError& e) {
        EXPECT_EQ(e.number(), 8000);
        EXPECT_EQ(e.description(), QStringLiteral("End of File"));
    }
    // Also for a column the table does not have, and on a table without columns.
    EXPECT_EQ(ErrorNumberOf([&] { rs.Fields(QStringLiteral("NoSuchColumn")); }), 8000);
    cRecordset empty;
    EXPECT_EQ(ErrorNumberOf([&] { empty.Fields(QStringLiteral("x")); }), 8000);
}

TEST(Recordset, AddNewLeavesFieldsEmptyWithoutApplyingDefaults)
{
    cRecordset rs;
    rs.AppendColumn(QStringLiteral("Flag"), FieldType::Boolean, 0, true);
    rs.AddNew();
    EXPECT_FALSE(rs.Fields(QStringLiteral("Flag")).isValid());
    EXPECT_EQ(rs.ColumnDefaultValue(QStringLiteral("Flag")), QVariant(true));
}

TEST(Recordset, AppendColumnOfAnExistingNameReplacesOnlyTypeSizeAndDefault)
{
    cRecordset rs = MakeTable(2);
    rs.AppendColumn(QStringLiteral("NAME"), FieldType::Text, 255, QStringLiteral("dflt"));
    ASSERT_EQ(rs.ColumnCount(), 2);
    const cRecordsetColumn* name = rs.Column(QStringLiteral("name"));
    EXPECT_EQ(name->Name, QStringLiteral("Name"));
    EXPECT_EQ(name->DefinedSize, 255);
    EXPECT_EQ(name->DefaultValue.toString(), QStringLiteral("dflt"));
    EXPECT_EQ(rs.Fields(QStringLiteral("Name")).toString(), QStringLiteral("r1"));

    // A new column is appended at the end and holds its default in every row.
    rs.AppendColumn(QStringLiteral("Checked"), FieldType::Boolean, 0, true);
    ASSERT_EQ(rs.ColumnCount(), 3);
    EXPECT_EQ(rs.Column(2)->Name, QStringLiteral("Checked"));
    EXPECT_EQ(rs.Column(0)->Name, QStringLiteral("IdBackup"));
    ASSERT_EQ(rs.Column(2)->Data.size(), 2);
    rs.MoveLast();
    EXPECT_EQ(rs.Fields(QStringLiteral("checked")), QVariant(true));
}

TEST(Recordset, ColumnWithoutFieldsIsFilledWithItsDefault)
{
    cRecordset rs = MakeTable(3);
    rs.AppendColumn(QStringLiteral("Later"), FieldType::Integer, 0, 7);
    cRecordsetColumn* later = rs.Column(QStringLiteral("Later"));

    // Reading fills the column and returns the default.
    later->Data.clear();
    rs.SetAbsolutePosition(2);
    EXPECT_EQ(rs.Fields(QStringLiteral("Later")).toInt(), 7);
    EXPECT_EQ(later->Data.size(), 3);

    // Before the first row the read fills too and gives the default.
    later->Data.clear();
    rs.SetAbsolutePosition(0);
    EXPECT_EQ(rs.Fields(QStringLiteral("Later")).toInt(), 7);
    EXPECT_EQ(later->Data.size(), 3);

    // Writing fills the column and then writes the current row.
    later->Data.clear();
    rs.SetAbsolutePosition(2);
    rs.SetField(QStringLiteral("Later"), 99);
    ASSERT_EQ(later->Data.size(), 3);
    EXPECT_EQ(later->Data[0].Value.toInt(), 7);
    EXPECT_EQ(later->Data[1].Value.toInt(), 99);
    EXPECT_EQ(later->Data[2].Value.toInt(), 7);

    // A column that is only short (not empty) is not filled: the default is
    // returned for the missing rows.
    later->Data.removeLast();
    rs.SetAbsolutePosition(3);
    EXPECT_EQ(rs.Fields(QStringLiteral("Later")).toInt(), 7);
    EXPECT_EQ(later->Data.size(), 2);
}

TEST(Recordset, WritesThatFindNoFieldAreIgnored)
{
    cRecordset rs = MakeTable(2);
    rs.SetField(QStringLiteral("NoSuchColumn"), 1);
    rs.SetAbsolutePosition(3);
    rs.SetField(QStringLiteral("Name"), QStringLiteral("lost"));
    rs.SetAbsolutePosition(0);
    rs.SetField(QStringLiteral("Name"), QStringLiteral("lost"));
    EXPECT_EQ(rs.ColumnCount(), 2);
    EXPECT_EQ(rs.Column(QStringLiteral("Name"))->Data[0].Value.toString(), QStringLiteral("r1"));
    EXPECT_EQ(rs.Column(QStringLiteral("Name"))->Data[1].Value.toString(), QStringLiteral("r2"));
}

TEST(Recordset, ColumnDefaultValueFallsBackToTheTypeDefault)
{
    struct Case { qint32 type; QVariant expected; };
    const Case cases[] = {
        {FieldType::SmallInt, QVariant::fromValue<qint16>(0)},
        {FieldType::Single, QVariant::fromValue<float>(0)},
        {FieldType::Boolean, QVariant(false)},
        {FieldType::Byte, QVariant::fromValue<qint16>(0)},
        {FieldType::Integer, QVariant::fromValue<qint32>(0)},
        {FieldType::Text, QVariant(QString(QLatin1String("")))},
        {FieldType::Double, QVariant(0.0)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        cRecordset rs;
        rs.AppendColumn(QStringLiteral("c"), c.type);
        const QVariant value = rs.ColumnDefaultValue(QStringLiteral("C"));
        EXPECT_EQ(value.typeId(), c.expected.typeId());
        EXPECT_EQ(value, c.expected);
    }
    cRecordset rs;
    rs.AppendColumn(QStringLiteral("When"), FieldType::Date);
    rs.AppendColumn(QStringLiteral("Odd"), 99);
    rs.AppendColumn(QStringLiteral("Size"), FieldType::Integer, 0, 42);
    const QVariant date = rs.ColumnDefaultValue(QStringLiteral("When"));
    EXPECT_EQ(date.typeId(), QMetaType::QDateTime);
    EXPECT_TRUE(date.toDateTime().isNull());
    EXPECT_FALSE(rs.ColumnDefaultValue(QStringLiteral("Odd")).isValid());
    EXPECT_EQ(rs.ColumnDefaultValue(QStringLiteral("Size")).toInt(), 42);
    EXPECT_FALSE(rs.ColumnDefaultValue(QStringLiteral("Missing")).isValid());
}

TEST(Recordset, GetValueFallsBackByType)
{
    cRecordsetColumn column;
    column.Data = {cRecordsetField{QStringLiteral("a")}, cRecordsetField{}};
    column.DataType = FieldType::Text;
    EXPECT_EQ(column.GetValue(1).toString(), QStringLiteral("a"));
    EXPECT_FALSE(column.GetValue(2).isValid());  // an empty field is returned as it is
    struct Case { qint32 type; QVariant expected; };
    const Case cases[] = {
        {FieldType::SmallInt, 0}, {FieldType::Single, 0}, {FieldType::Date, 0}, {FieldType::Byte, 0},
        {FieldType::Integer, 0}, {FieldType::Double, 0}, {FieldType::Boolean, false},
        {FieldType::Text, QString(QLatin1String(""))}, {99, QVariant()},
    };
    for (const Case& c : cases) {
        column.DataType = c.type;
        for (qint64 index : {qint64(0), qint64(3), qint64(-1)}) {
            const QVariant value = column.GetValue(index);
            EXPECT_EQ(value.typeId(), c.expected.typeId()) << c.type << " " << index;
            EXPECT_EQ(value, c.expected) << c.type << " " << index;
        }
    }
}

TEST(Recordset, FindComparesTextFromTheCurrentRowWithoutWrapping)
{
    // IdBackup: 3, 5, 7, 5; Name: "Abc", "abc", "a=b", "" (empty field).
    auto make = [] {
        cRecordset rs;
        rs.AppendColumn(QStringLiteral("IdBackup"), FieldType::Integer);
        rs.AppendColumn(QStringLiteral("Name"), FieldType::Text, 20);
        const int ids[] = {3, 5, 7, 5};
        const QVariant names[] = {QStringLiteral("Abc"), QStringLiteral("abc"), QStringLiteral("a=b"), QVariant()};
        for (int i = 0; i < 4; ++i) {
            rs.AddNew();
            rs.SetField(QStringLiteral("IdBackup"), QVariant::fromValue<qint32>(ids[i]));
            rs.SetField(QStringLiteral("Name"), names[i]);
        }
        return rs;
    };
    struct Case { int start; const char* criteria; int expected; };
    const Case cases[] = {
        {1, "IdBackup = 5", 2},
        {2, "IdBackup = 5", 2},       // the current row counts
        {3, "IdBackup = 5", 4},       // from the current row on
        {4, "IdBackup = 3", 5},       // no start over at row 1: end of table
        {0, "IdBackup = 3", 1},       // before the first row: from row 1
        {-7, "IdBackup = 3", 1},
        {1, "IdBackup = 05", 5},      // text comparison, not numbers
        {1, "  idbackup=7  ", 3},     // column name in any case, blanks removed
        {1, "IdBackup = 9", 5},
        {9, "IdBackup = 3", 9},       // beyond the end nothing is compared
        {2, "IdBackup 5", 2},         // without "=" nothing happens
        {1, "Name = abc", 2},         // case-sensitive
        {1, "Name = a=b", 3},         // the value is everything after the first "="
        {1, "Name =", 4},             // an empty field reads as ""
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.criteria);
        cRecordset rs = make();
        rs.SetAbsolutePosition(c.start);
        rs.Find(QString::fromUtf8(c.criteria));
        EXPECT_EQ(rs.AbsolutePosition(), c.expected) << "from " << c.start;
    }

    cRecordset rs = make();
    rs.SetAbsolutePosition(0);
    EXPECT_EQ(ErrorNumberOf([&] { rs.Find(QStringLiteral("Missing = 1")); }), 8000);
    EXPECT_EQ(rs.AbsolutePosition(), 0);
}

TEST(Recordset, FieldTextAndLeadingNumber)
{
    EXPECT_EQ(FieldText(QVariant()), QString(QLatin1String("")));
    EXPECT_EQ(FieldText(true), QStringLiteral("True"));
    EXPECT_EQ(FieldText(QVariant::fromValue<qint16>(-5)), QStringLiteral("-5"));
    EXPECT_EQ(FieldText(QVariant::fromValue<float>(1.1f)), QStringLiteral("1.1"));
    EXPECT_EQ(FieldText(QVariant::fromValue<float>(100000.0f)), QStringLiteral("100000"));
    EXPECT_EQ(FieldText(0.1), QStringLiteral("0.1"));
    EXPECT_EQ(FieldText(QDateTime(QDate(2024, 2, 29), QTime(13, 5))), QStringLiteral("2024-02-29T13:05:00.000"));

    struct Case { const char* text; double expected; };
    const Case cases[] = {
        {"", 0}, {"abc", 0}, {"12abc", 12}, {"  -3.5x", -3.5}, {"+7", 7}, {".5", 0.5}, {"5.", 5},
        {"1e3", 1000}, {"1E-2kg", 0.01}, {"2e", 2}, {"2e+", 2}, {"1,5", 1}, {"- 1", 0}, {"1e-400", 0},
    };
    for (const Case& c : cases)
        EXPECT_DOUBLE_EQ(LeadingNumber(QString::fromUtf8(c.text)), c.expected) << c.text;
    EXPECT_EQ(ErrorNumberOf([] { LeadingNumber(QStringLiteral("1e999")); }), 6);
}

TEST(Recordset, OleDatesCountDaysFrom1899WithTheTimeAsFraction)
{
    struct Case { QDateTime dateTime; double days; };
    const Case cases[] = {
        {QDateTime(QDate(1899, 12, 30), QTime(0, 0)), 0.0},
        {QDateTime(QDate(1900, 1, 1), QTime(12, 0)), 2.5},
        {QDateTime(QDate(1899, 12, 29), QTime(6, 0)), -1.25},
        {QDateTime(QDate(2024, 2, 29), QTime(18, 0)), 45351.75},
        {QDateTime(QDate(100, 1, 1), QTime(0, 0)), -657434.0},
        {QDateTime(QDate(10000, 1, 1), QTime(0, 0)), 2958466.0},
    };
    for (const Case& c : cases) {
        EXPECT_DOUBLE_EQ(ToOleDate(c.dateTime), c.days) << c.days;
        EXPECT_EQ(FromOleDate(c.days), c.dateTime) << c.days;
    }
    for (double bad : {std::nan(""), HUGE_VAL, -HUGE_VAL, 1e10, -657435.0, 2958466.001})
        EXPECT_FALSE(FromOleDate(bad).isValid()) << bad;
    // The last millisecond of a day that rounds up belongs to the next day.
    EXPECT_EQ(FromOleDate(0.99999999999), QDateTime(QDate(1899, 12, 31), QTime(0, 0)));
}

TEST(Recordset, ClonesShareColumnsAndHaveTheirOwnCursor)
{
    cRecordset rs = MakeTable(3);
    rs.SetAbsolutePosition(3);
    cRecordset clone = rs.Clone();
    EXPECT_EQ(clone.AbsolutePosition(), 1);
    EXPECT_EQ(rs.AbsolutePosition(), 3);

    clone.SetField(QStringLiteral("Name"), QStringLiteral("via clone"));
    rs.MoveFirst();
    EXPECT_EQ(rs.Fields(QStringLiteral("Name")).toString(), QStringLiteral("via clone"));

    rs.AddNew();
    EXPECT_EQ(clone.RecordCount(), 4);
    clone.AppendColumn(QStringLiteral("Extra"), FieldType::Integer);
    EXPECT_NE(rs.Column(QStringLiteral("Extra")), nullptr);

    clone.MoveFirst();
    clone.Delete();
    EXPECT_EQ(rs.RecordCount(), 3);
}

TEST(Recordset, MovingLeavesAnEmptyTable)
{
    cRecordset rs = MakeTable(2);
    rs.SetAbsolutePosition(2);
    cRecordset moved(std::move(rs));
    EXPECT_EQ(moved.RecordCount(), 2);
    EXPECT_EQ(moved.AbsolutePosition(), 2);
    EXPECT_EQ(rs.ColumnCount(), 0);  // NOLINT(bugprone-use-after-move): the moved-from state is documented
    rs.AppendColumn(QStringLiteral("x"), FieldType::Integer);
    EXPECT_EQ(moved.Column(QStringLiteral("x")), nullptr);
}
