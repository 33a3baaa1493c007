/*
 * Binds the child widgets of a form to one row of a cRecordset, using the dynamic property named
 * by kDataFieldProperty as the column name. Both entry points first find the id label, then put
 * the table on the row: the store path finds it or appends a new one, while the load path finds it
 * or reads column defaults. They then walk every child widget that has a column and act by widget
 * kind. The table's current row is shared state: findRow and AddNew move it, and every later field
 * read or write applies to that row. numberOf is the one reading of values as numbers, used for
 * ids, check states and combo-box selection.
 */
#include "storage/widgets/FormBinding.h"

#include "core/Messages.h"
#include "core/QvError.h"
#include "core/Translate.h"
#include "storage/Recordset.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextEdit>
#include <QWidget>

#include <cmath>

namespace {

QString dataField(const QWidget* w)
{
    // An unset property converts to an empty string, which every caller treats as an unbound
    // widget.
    return w->property(kDataFieldProperty).toString();
}

// The id column and the id read from the id label; id 0 stands for a new row.
struct IdLabel {
    QString column;
    qint64 id = 0;
};

// The number a value reads as: numbers themselves, texts by their leading
// number ("00:00" and "abc" read as 0).
double numberOf(const QVariant& value)
{
    if (!value.isValid() || value.isNull())
        return 0;
    if (value.typeId() == QMetaType::QString) {
        try {
            return LeadingNumber(value.toString());
        } catch (const QvError&) {
            return 0;
        }
    }
    return value.toDouble();
}

// The first child QLabel named lblID (any case) that has a column wins; a matching label with no
// column is skipped, so a later one can still match. The id is the trimmed label text read by
// numberOf and rounded to the nearest integer.
bool findIdLabel(const QWidget* form, IdLabel* out)
{
    for (const QLabel* label : form->findChildren<QLabel*>()) {
        if (label->objectName().compare(QLatin1String("lblID"), Qt::CaseInsensitive) != 0)
            continue;
        const QString column = dataField(label);
        if (column.isEmpty())
            continue;
        out->column = column;
        out->id = static_cast<qint64>(std::llround(numberOf(label->text().trimmed())));
        return true;
    }
    return false;
}

// Moves to the row whose id column holds id, searching from row 1.
bool findRow(cRecordset& table, const QString& column, qint64 id)
{
    try {
        // MoveFirst comes first so the search starts at row 1 whatever row was current; Eof after
        // Find means no match, and any QvError from the search also counts as not found.
        table.MoveFirst();
        table.Find(column + QStringLiteral(" = ") + QString::number(id));
        return !table.Eof();
    } catch (const QvError&) {
        return false;
    }
}

// The text of a text box; false when w is no text box.
bool textOf(const QWidget* w, QString* text)
{
    if (auto* e = qobject_cast<const QLineEdit*>(w))
        *text = e->text();
    else if (auto* p = qobject_cast<const QPlainTextEdit*>(w))
        *text = p->toPlainText();
    else if (auto* t = qobject_cast<const QTextEdit*>(w))
        *text = t->toPlainText();
    else
        return false;
    return true;
}

bool setTextOf(QWidget* w, const QString& text)
{
    if (auto* e = qobject_cast<QLineEdit*>(w))
        e->setText(text);
    else if (auto* p = qobject_cast<QPlainTextEdit*>(w))
        p->setPlainText(text);
    else if (auto* t = qobject_cast<QTextEdit*>(w))
        t->setPlainText(text);
    else
        return false;
    return true;
}

// Bool values and the words True/False (trimmed, any case) decide directly; anything else goes
// through numberOf, e.g. 0 or null gives unchecked, exactly 2 gives partially checked, and -1 or
// "5" gives checked.
Qt::CheckState checkStateOf(const QVariant& value)
{
    if (value.typeId() == QMetaType::Bool)
        return value.toBool() ? Qt::Checked : Qt::Unchecked;
    if (value.typeId() == QMetaType::QString) {
        const QString text = value.toString().trimmed();
        if (text.compare(QLatin1String("True"), Qt::CaseInsensitive) == 0)
            return Qt::Checked;
        if (text.compare(QLatin1String("False"), Qt::CaseInsensitive) == 0)
            return Qt::Unchecked;
    }
    const double n = numberOf(value);
    if (n == 0)
        return Qt::Unchecked;
    return n == 2 ? Qt::PartiallyChecked : Qt::Checked;
}

// Inverse of checkStateOf for the three states, so a loaded 2 is stored back as 2.
int checkBoxValue(const QCheckBox* box)
{
    switch (box->checkState()) {
    case Qt::Checked:
        return 1;
    case Qt::PartiallyChecked:
        return 2;
    default:
        return 0;
    }
}

void emptyComboBox(QComboBox* box)
{
    box->setCurrentIndex(-1);
    if (box->isEditable())
        box->setEditText(QString());
}

// The zero test runs before the type test, so a text is looked up only when it reads as a non-zero
// number. A text matches item data case-insensitively through MatchFixedString; a whole number n
// in 1..count selects index n-1, e.g. 3 with five entries selects index 2, while 3.5 or 6 select
// nothing.
void fillComboBox(QComboBox* box, const QVariant& value)
{
    if (numberOf(value) == 0) {
        emptyComboBox(box);
        return;
    }
    int index = -1;
    if (value.typeId() == QMetaType::QString) {
        index = box->findData(value.toString(), Qt::UserRole, Qt::MatchFixedString);
    } else {
        const double n = value.toDouble();
        if (n == std::floor(n) && n >= 1 && n <= box->count())
            index = static_cast<int>(n) - 1;
    }
    box->setCurrentIndex(index);
    // With no match, an editable box shows the value as text; a non-editable one stays with
    // nothing selected.
    if (index < 0 && box->isEditable())
        box->setEditText(FieldText(value));
}

}  // namespace

bool StoreFormIntoRecord(QWidget* form, cRecordset& table)
{
    IdLabel label;
    if (!form || !findIdLabel(form, &label))
        return false;
    // An existing id must be found, otherwise the function returns before any field is written.
    if (label.id != 0) {
        if (!findRow(table, label.column, label.id))
            return false;
    } else {
        // The new id is the largest rounded id in the table plus one, e.g. ids 3 and 7 give 8 and
        // an empty table gives 1. An error during the scan keeps the largest id found up to that
        // point.
        qint64 largest = 0;
        try {
            for (table.MoveFirst(); !table.Eof(); table.MoveNext())
                largest = qMax(largest, static_cast<qint64>(std::llround(numberOf(table.Fields(label.column)))));
        } catch (const QvError&) {
        }
        // AddNew makes the new row current, so every SetField below fills it.
        table.AddNew();
        table.SetField(label.column, largest + 1);
    }
    // Labels and combo boxes are neither text boxes nor check boxes, so they fall through and are
    // not written.
    for (QWidget* w : form->findChildren<QWidget*>()) {
        const QString column = dataField(w);
        if (column.isEmpty())
            continue;
        QString text;
        if (textOf(w, &text)) {
            table.SetField(column, text);
        } else if (auto* box = qobject_cast<QCheckBox*>(w)) {
            const int v = checkBoxValue(box);
            // A Boolean column gets true for states 1 and 2; any other column, or one that Column
            // does not return, gets 0, 1 or 2.
            const cRecordsetColumn* col = table.Column(column);
            if (col && col->DataType == FieldType::Boolean)
                table.SetField(column, v != 0);
            else
                table.SetField(column, v);
        }
    }
    return true;
}

bool LoadRecordIntoForm(QWidget* form, cRecordset& table, int id)
{
    IdLabel label;
    if (!form || !findIdLabel(form, &label))
        return false;
    // For a new row there is no row search, and values come from the column defaults.
    const bool newRow = id == 0;
    if (!newRow && !findRow(table, label.column, id)) {
        fctShowMessage(QString::number(id) + fctTranslate(QStringLiteral("Datensatz konnte nicht gefunden werden: ")),
                       Msg::OKOnly | Msg::Critical);
        return false;
    }
    for (QWidget* w : form->findChildren<QWidget*>()) {
        const QString column = dataField(w);
        // Labels are skipped, so the id label and any other bound label keep their text.
        if (column.isEmpty() || qobject_cast<QLabel*>(w))
            continue;
        QVariant value;
        try {
            // When the read fails, value stays invalid, which numberOf reads as 0: the check box
            // ends unchecked and the combo box empty.
            value = newRow ? table.ColumnDefaultValue(column) : table.Fields(column);
        } catch (const QvError&) {
        }
        if (auto* box = qobject_cast<QComboBox*>(w)) {
            // A new row always empties the combo box, whatever default was read.
            if (newRow)
                emptyComboBox(box);
            else
                fillComboBox(box, value);
        } else if (auto* check = qobject_cast<QCheckBox*>(w)) {
            check->setCheckState(checkStateOf(value));
        } else {
            // setTextOf leaves any bound widget that is not a text box unchanged.
            setTextOf(w, newRow ? QString() : FieldText(value));
        }
    }
    return true;
}
