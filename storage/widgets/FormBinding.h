#pragma once
// Binding a form's controls to one row of a table.
//
// A control is bound when its dynamic property "dataField" names a column.
// The row is identified by the form's id label: a QLabel whose object name
// is "lblID" (any case), whose dataField names the id column and whose text
// holds the row's id ("0" for a new row). Text boxes are QLineEdit,
// QPlainTextEdit and QTextEdit (plain text); check boxes are QCheckBox (0
// unticked, 1 ticked, 2 partially ticked); choice lists are QComboBox, whose
// entries carry their key as item data (Qt::UserRole).

class QWidget;
class cRecordset;

// The name of the dynamic property that binds a control to a column.
inline constexpr const char* kDataFieldProperty = "dataField";

// Writes the form into its row. Id ≠ 0: the row whose id column holds the
// id (found from row 1). Id 0: a new row with the largest id of the table
// + 1 (at least 1); the label keeps "0". Every bound text box writes its
// text, every bound check box its value (true/false into a Boolean column);
// choice lists are not written. The written row is current afterwards.
// Returns false, writing nothing, when the form has no id label or the row
// of the id is not found (table errors count as not found).
bool StoreFormIntoRecord(QWidget* form, cRecordset& table);

// Fills the form from the row with the given id. Id ≠ 0: the row is looked
// for from row 1; when none is found, the id followed by "Datensatz konnte
// nicht gefunden werden: " is reported (error icon) and the form is left as
// it was. Id 0 (new row): text boxes are emptied, check boxes take the
// column's default. Otherwise text boxes take the field's text, check boxes
// its value (non-zero or true ticked, 2 partially ticked). Choice lists: for
// a new row, or a value that reads as the number 0 (a text by its leading
// number: "00:00" and "l=C" read as 0), nothing is selected and the text is
// emptied; a number n selects the n-th entry (from 1), a text the entry with
// that key (any case); when there is no such entry, nothing is selected and
// an editable list shows the value as its text. The id label is not
// changed. Returns false when the form has no id label or the row is not
// found.
bool LoadRecordIntoForm(QWidget* form, cRecordset& table, int id);
