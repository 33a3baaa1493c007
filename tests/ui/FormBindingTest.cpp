/*
 * Tests StoreFormIntoRecord and LoadRecordIntoForm, which move values between a cRecordset row and
 * the child widgets of a form that carry a column name in kDataFieldProperty. A label named lblId,
 * in any case, ties the form to a row id. Storing writes text and check boxes into the row with
 * that id, or into a new row when the id is 0. Loading fills every kind of bound control from the
 * row with a given id, or from column defaults for id 0. Form builds one such form, makeTable the
 * matching columns, and RecordingInteraction catches message boxes instead of showing them.
 */
#include "core/Messages.h"
#include "core/Translate.h"
#include "storage/Recordset.h"
#include "storage/widgets/FormBinding.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTemporaryDir>
#include <QTextEdit>
#include <QWidget>

namespace {

// Records each message text and its button flags and returns the default answer, so a failure
// message neither blocks the test nor changes its outcome.
class RecordingInteraction : public Interaction {
public:
    Msg::Answer messageBox(const QString& text, int buttons, const QString&, Msg::Answer defaultAnswer) override
    {
        texts << text;
        lastButtons = buttons;
        return defaultAnswer;
    }
    QStringList texts;
    int lastButtons = 0;
};

// Creates a W as a child of form and binds it to column through the data field property; the form
// owns the widget, so callers never delete it.
template <typename W>
W* bound(QWidget* form, const char* column, const char* name = nullptr)
{
    auto* w = new W(form);
    w->setProperty(kDataFieldProperty, QString::fromLatin1(column));
    if (name)
        w->setObjectName(QLatin1String(name));
    return w;
}

// A form like the element editor: id label, three kinds of text box, check
// boxes on Boolean and number columns, choice lists by index and by key.
struct Form {
    // widget must come first: the members below are initialised in declaration order, and each one
    // needs it as a parent.
    QWidget widget;
    QLabel* id = bound<QLabel>(&widget, "Id", "lblId");
    QLineEdit* name = bound<QLineEdit>(&widget, "Name");
    QPlainTextEdit* note = bound<QPlainTextEdit>(&widget, "Note");
    QTextEdit* info = bound<QTextEdit>(&widget, "Info");
    QLineEdit* level = bound<QLineEdit>(&widget, "Level");
    QCheckBox* active = bound<QCheckBox>(&widget, "Active");
    QCheckBox* flag = bound<QCheckBox>(&widget, "Flag");
    QCheckBox* zip = bound<QCheckBox>(&widget, "Zip");
    QComboBox* weekday = bound<QComboBox>(&widget, "Weekday");
    QComboBox* drive = bound<QComboBox>(&widget, "Drive");
    QComboBox* time = bound<QComboBox>(&widget, "Time");
    // It has no data field property, so binding must leave it alone.
    QLineEdit* unbound = new QLineEdit(&widget);

    Form()
    {
        // weekday is chosen by index, drive by its item data key, and time is editable so it can
        // show a text that is no item; zip is tristate so it can hold the partial state.
        weekday->addItems({"Montag", "Dienstag", "Mittwoch"});
        drive->addItem("5 Minuten", "5 min");
        drive->addItem("10 Minuten", "10 min");
        time->setEditable(true);
        time->addItems({"00:00", "01:00"});
        zip->setTristate(true);
    }
};

// The column types match the form: Active defaults to true, and Zip is a Byte column that can
// store the check state 0, 1 or 2.
cRecordset makeTable()
{
    cRecordset t;
    t.AppendColumn("Id", FieldType::Integer);
    t.AppendColumn("Name", FieldType::Text, 255);
    t.AppendColumn("Note", FieldType::Text, 255);
    t.AppendColumn("Info", FieldType::Text, 255);
    t.AppendColumn("Level", FieldType::Integer);
    t.AppendColumn("Active", FieldType::Boolean, 0, true);
    t.AppendColumn("Flag", FieldType::Boolean);
    t.AppendColumn("Zip", FieldType::Byte);
    t.AppendColumn("Weekday", FieldType::Integer);
    t.AppendColumn("Drive", FieldType::Text, 255);
    t.AppendColumn("Time", FieldType::Text, 255);
    return t;
}

// Sets only Id and Name of the row just added; every other column stays unset.
void addRow(cRecordset& t, int id, const QString& name)
{
    t.AddNew();
    t.SetField("Id", id);
    t.SetField("Name", name);
}

// Lists the rows as id=name in table order and leaves the table past its last row.
QStringList names(cRecordset& t)
{
    QStringList out;
    for (t.MoveFirst(); !t.Eof(); t.MoveNext())
        out << t.Fields("Id").toString() + "=" + t.Fields("Name").toString();
    return out;
}

// Id 0 in the label means a new row. Its id is one above the largest id, so max(3, -1, 7, 5) + 1 =
// 8, and it becomes the fifth row; AbsolutePosition counts from 1.
TEST(FormBindingTest, StoringANewRowGivesItTheLargestIdPlusOne)
{
    cRecordset t = makeTable();
    addRow(t, 3, "drei");
    addRow(t, -1, "eigenschaften");
    addRow(t, 7, "sieben");
    addRow(t, 5, "fünf");

    Form f;
    f.id->setText("0");
    f.name->setText("/home/anna/Bilder");
    f.note->setPlainText("zwei\nZeilen");
    f.info->setHtml("<b>fett</b>");
    f.level->setText("12");
    f.active->setChecked(false);
    f.flag->setChecked(true);
    f.zip->setCheckState(Qt::PartiallyChecked);
    f.weekday->setCurrentIndex(1);

    ASSERT_TRUE(StoreFormIntoRecord(&f.widget, t));
    EXPECT_EQ(t.AbsolutePosition(), 5);  // the new row is current
    EXPECT_EQ(t.Fields("Id").toInt(), 8);
    EXPECT_EQ(t.Fields("Name").toString(), "/home/anna/Bilder");
    EXPECT_EQ(t.Fields("Note").toString(), "zwei\nZeilen");
    // The rich text box stores its plain text, so the markup is dropped.
    EXPECT_EQ(t.Fields("Info").toString(), "fett");
    EXPECT_EQ(t.Fields("Level").toString(), "12");
    EXPECT_EQ(t.Fields("Active"), QVariant(false));
    EXPECT_EQ(t.Fields("Flag"), QVariant(true));
    // The partial state is stored as 2.
    EXPECT_EQ(t.Fields("Zip").toInt(), 2);
    EXPECT_FALSE(t.Fields("Weekday").isValid());  // choice lists are not written
    EXPECT_EQ(f.id->text(), "0");                 // the label is not changed

    // Only rows with ids below 1: the new row still gets 1.
    cRecordset props = makeTable();
    addRow(props, -1, "eigenschaften");
    addRow(props, -2, "*.tmp");
    ASSERT_TRUE(StoreFormIntoRecord(&f.widget, props));
    // Ids below 1 are left out when the largest id is found, so the new row gets 1 and the
    // existing rows keep their order.
    EXPECT_EQ(names(props), (QStringList{"-1=eigenschaften", "-2=*.tmp", "1=/home/anna/Bilder"}));
}

TEST(FormBindingTest, StoringAnExistingRowChangesOnlyThatRow)
{
    cRecordset t = makeTable();
    addRow(t, 1, "eins");
    addRow(t, 2, "zwei");
    addRow(t, 3, "drei");
    t.MoveLast();

    Form f;
    f.id->setText("2");
    f.name->setText("neu");
    f.unbound->setText("nicht gebunden");
    ASSERT_TRUE(StoreFormIntoRecord(&f.widget, t));
    // The row with the label's id is found wherever the table stood, here the second row, and it
    // stays current; the unbound box writes nothing.
    EXPECT_EQ(t.AbsolutePosition(), 2);
    EXPECT_EQ(names(t), (QStringList{"1=eins", "2=neu", "3=drei"}));

    // An id that is not there any more: nothing is written, no row added.
    f.id->setText("9");
    f.name->setText("verloren");
    // A missing id returns false and writes nothing.
    EXPECT_FALSE(StoreFormIntoRecord(&f.widget, t));
    EXPECT_EQ(names(t), (QStringList{"1=eins", "2=neu", "3=drei"}));
}

TEST(FormBindingTest, FormWithoutIdLabelIsNotBound)
{
    cRecordset t = makeTable();
    addRow(t, 1, "eins");
    QWidget form;
    auto* label = new QLabel("1", &form);
    label->setObjectName("lblName");  // not the id label
    label->setProperty(kDataFieldProperty, "Id");
    auto* name = bound<QLineEdit>(&form, "Name");
    name->setText("x");
    // The id label is found by its object name, not by its column; without it, both calls refuse
    // and change neither the form nor the table.
    EXPECT_FALSE(StoreFormIntoRecord(&form, t));
    EXPECT_FALSE(LoadRecordIntoForm(&form, t, 1));
    EXPECT_EQ(name->text(), "x");
    EXPECT_EQ(names(t), QStringList{"1=eins"});

    // Any case of the id label's name is found.
    label->setObjectName("LBLID");
    EXPECT_TRUE(LoadRecordIntoForm(&form, t, 1));
    EXPECT_EQ(name->text(), "eins");
}

TEST(FormBindingTest, LoadingANewRowEmptiesTextsAndTakesColumnDefaults)
{
    cRecordset t = makeTable();
    addRow(t, 1, "eins");
    Form f;
    f.name->setText("alt");
    f.note->setPlainText("alt");
    f.info->setPlainText("alt");
    f.active->setChecked(false);
    f.flag->setChecked(true);
    f.weekday->setCurrentIndex(2);
    f.time->setEditText("07:30");

    // Id 0 loads a blank row: texts are emptied, check boxes take the column default or stay
    // unchecked, and choice lists lose their selection.
    ASSERT_TRUE(LoadRecordIntoForm(&f.widget, t, 0));
    EXPECT_TRUE(f.name->text().isEmpty());
    EXPECT_TRUE(f.note->toPlainText().isEmpty());
    EXPECT_TRUE(f.info->toPlainText().isEmpty());
    EXPECT_EQ(f.active->checkState(), Qt::Checked);  // column default true
    EXPECT_EQ(f.flag->checkState(), Qt::Unchecked);
    EXPECT_EQ(f.weekday->currentIndex(), -1);
    EXPECT_TRUE(f.time->currentText().isEmpty());
}

TEST(FormBindingTest, LoadingARowFillsEveryKindOfControl)
{
    struct CheckCase {
        QVariant value;
        Qt::CheckState state;
    };
    // How stored values map to check states: true, -1, 1 and the text "True" check the box, false,
    // 0 and a null value clear it, and 2 gives the partial state.
    const CheckCase checks[] = {
        {true, Qt::Checked}, {-1, Qt::Checked},     {1, Qt::Checked},          {false, Qt::Unchecked},
        {0, Qt::Unchecked},  {QVariant(), Qt::Unchecked}, {2, Qt::PartiallyChecked}, {"True", Qt::Checked},
    };
    for (const CheckCase& c : checks) {
        cRecordset t = makeTable();
        addRow(t, 4, "vier");
        t.SetField("Flag", c.value);
        Form f;
        ASSERT_TRUE(LoadRecordIntoForm(&f.widget, t, 4));
        EXPECT_EQ(f.flag->checkState(), c.state) << qPrintable(c.value.toString());
    }

    cRecordset t = makeTable();
    addRow(t, 1, "eins");
    addRow(t, 4, "/home/anna/Musik");
    t.SetField("Note", "Zeile 1\nZeile 2");
    t.SetField("Info", "<i>kein HTML</i>");
    t.SetField("Level", 42);
    t.SetField("Weekday", 3);
    t.SetField("Drive", "10 MIN");
    t.SetField("Time", "07:30");
    Form f;
    ASSERT_TRUE(LoadRecordIntoForm(&f.widget, t, 4));
    // Loading moves the table to the loaded row: id 4 is the second row.
    EXPECT_EQ(t.AbsolutePosition(), 2);
    EXPECT_EQ(f.name->text(), "/home/anna/Musik");
    EXPECT_EQ(f.note->toPlainText(), "Zeile 1\nZeile 2");
    EXPECT_EQ(f.info->toPlainText(), "<i>kein HTML</i>");
    EXPECT_EQ(f.level->text(), "42");
    EXPECT_EQ(f.weekday->currentText(), "Mittwoch");  // number 3: the third entry
    EXPECT_EQ(f.drive->currentText(), "10 Minuten");  // text: the entry with that key (any case)
    EXPECT_EQ(f.time->currentIndex(), -1);            // no such key: the value as text
    EXPECT_EQ(f.time->currentText(), "07:30");
    EXPECT_EQ(f.id->text(), "");  // the label is left to the caller
}

TEST(FormBindingTest, ChoiceListsEmptyForZeroAndShowUnknownValues)
{
    struct Case {
        QVariant weekday;
        QVariant time;
        QVariant drive;
        int weekdayIndex;
        QString timeText;
        int driveIndex;
    };
    // Each case holds the stored weekday, time and drive, then the expected weekday index, time
    // text and drive index. Every form starts with other selections, so -1 or an empty text shows
    // that loading cleared them.
    const Case cases[] = {
        {0, "00:00", "5 min", -1, "", 0},       // both read as 0
        {9, "abc", "l=C", -1, "", -1},           // no ninth entry; texts that read as 0
        {1, "1:00 Uhr", "5 min", 0, "1:00 Uhr", 0},
        {2, "01:00", "7 min", 1, "01:00", -1},  // an entry's text is no key
    };
    for (const Case& c : cases) {
        cRecordset t = makeTable();
        addRow(t, 1, "eins");
        t.SetField("Weekday", c.weekday);
        t.SetField("Time", c.time);
        t.SetField("Drive", c.drive);
        Form f;
        f.weekday->setCurrentIndex(2);
        f.time->setCurrentIndex(1);
        f.drive->setCurrentIndex(1);
        ASSERT_TRUE(LoadRecordIntoForm(&f.widget, t, 1));
        const std::string label = c.time.toString().toStdString();
        EXPECT_EQ(f.weekday->currentIndex(), c.weekdayIndex) << label;
        // The editable time list never selects an item; it only shows the text, even when an item
        // with the same text exists.
        EXPECT_EQ(f.time->currentIndex(), -1) << label;
        EXPECT_EQ(f.time->currentText(), c.timeText) << label;
        EXPECT_EQ(f.drive->currentIndex(), c.driveIndex) << label;
    }
}

TEST(FormBindingTest, MissingRowIsReportedAndTheFormKept)
{
    // The interaction is set only around the load and reset to null after it, so later tests show
    // no message through it.
    UnloadLanguage();  // German texts
    RecordingInteraction interaction;
    SetInteraction(&interaction);
    cRecordset t = makeTable();
    addRow(t, 1, "eins");
    Form f;
    f.name->setText("unverändert");
    f.flag->setChecked(true);
    EXPECT_FALSE(LoadRecordIntoForm(&f.widget, t, 17));
    SetInteraction(nullptr);

    ASSERT_EQ(interaction.texts.size(), 1);
    // The expected text puts the id in front and ends with a colon and a space, exactly as the
    // message is built.
    EXPECT_EQ(interaction.texts[0], "17Datensatz konnte nicht gefunden werden: ");
    // Only the icon bits of the button flags are compared, and they must mark a critical message.
    EXPECT_EQ(interaction.lastButtons & Msg::IconMask, Msg::Critical);
    EXPECT_EQ(f.name->text(), "unverändert");
    EXPECT_TRUE(f.flag->isChecked());
}

TEST(FormBindingTest, StoredFormLoadsBackTheSame)
{
    cRecordset t = makeTable();
    addRow(t, 1, "eins");
    Form f;
    f.id->setText("0");
    f.name->setText("/srv/daten");
    f.note->setPlainText("Notiz");
    f.active->setChecked(true);
    f.flag->setChecked(false);
    f.zip->setCheckState(Qt::PartiallyChecked);
    ASSERT_TRUE(StoreFormIntoRecord(&f.widget, t));
    const int id = t.Fields("Id").toInt();
    // The table holds id 1, so the new row gets 2.
    ASSERT_EQ(id, 2);

    // Through the table file as well.
    cRecordset reread;
    {
        // The temporary folder is removed at the end of this block, after the file has been read
        // back into reread.
        QTemporaryDir dir;
        const QString path = dir.filePath("formbinding.tst");
        t.SaveFile(path, "tst", 1.0f);
        reread.OpenFile(path, "tst", 1.0f);
    }
    // The stored values must load back the same both from the table in memory and after a save and
    // reopen.
    for (cRecordset* table : {&t, &reread}) {
        Form g;
        ASSERT_TRUE(LoadRecordIntoForm(&g.widget, *table, id));
        EXPECT_EQ(g.name->text(), "/srv/daten");
        EXPECT_EQ(g.note->toPlainText(), "Notiz");
        EXPECT_TRUE(g.active->isChecked());
        EXPECT_FALSE(g.flag->isChecked());
        EXPECT_EQ(g.zip->checkState(), Qt::PartiallyChecked);
    }
}

}  // namespace
