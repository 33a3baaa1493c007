#pragma once
// One element of a task (an element row of the task table) as the element
// editor and the "--element" command change it: its values, the checks of
// the editor's save, the writes into the row, the rule that moves the other
// elements with the same destination along, and the removal of an element
// with its own exclusion rows. Shared by the window and the command line,
// so both accept and refuse the same things and write the same columns.
// No window here: questions are returned as results for the caller to ask.

#include "storage/Recordset.h"

#include <QString>
#include <QStringList>

struct ElementValues {
    int id = 0;                   // IdBackup; 0 for an element not yet stored
    QString source;               // BackupFrom
    QString destination;          // BackupTo
    bool includeSubfolders = true;  // IncludeSubFolders
    bool versioned = false;       // bOption1
    bool wholePath = true;        // bPreservePath
    bool encrypted = false;       // bEncrypted
    bool zip = false;             // iZipFormat (1 or 0)
    bool active = true;           // Checked
    int specialSource = 0;        // iOption1: 0 a path, 7 a website
    QString additionalInfo;       // sOption1
    QString settingString;        // sConfigString
};

// The values of element row id of table; false (values untouched) when the
// table has no element row with that id. The cursor stays on the row.
bool ReadElement(cRecordset& table, int id, ElementValues* values);
// Ids of the element rows (IdBackup 1 or more) in table order.
QList<int> ElementIds(cRecordset& table);

// Destinations that are not folders of this machine.
bool IsRemoteDestination(const QString& destination);  // "[remote backup]…"
bool IsTapeDestination(const QString& destination);    // "\\.\tape…"
// "[LABEL]…" other than a remote destination: a volume named by its label.
bool IsVolumeNameDestination(const QString& destination);

// What the editor allows for these values, whatever was ticked:
// versions only for a path source backed up to a local or volume folder;
// the whole source path never on tape; encryption to an FTP destination as
// the setting Settings/EncryptFilesToFTP says (missing counts as on).
bool VersionsAllowed(const ElementValues& values);
bool WholePathAllowed(const ElementValues& values);
// -1: the user chooses; 0 or 1: fixed by the setting for this destination.
int ForcedEncryption(const ElementValues& values);
// Puts the values the editor would show (the rules above) into values.
void ApplyElementRules(ElementValues& values);
// The first rule the values break, in words (translated); "" when none.
QString ElementRuleProblem(const ElementValues& values);

// The result of the save checks.
struct ElementCheck {
    enum class Field { None, Source, Destination };
    // Set when the values are refused: the message (translated) and the
    // field it is about. Nothing may be written then.
    QString refusal;
    Field field = Field::None;
    // Source paths that are neither a folder nor a file and have no
    // wildcard: the caller asks "Dieser Pfad ist nicht zugreifbar:" for
    // each, and stops on Cancel.
    QStringList inaccessibleSources;
    // The destination folder does not exist: the caller asks whether to use
    // it anyway (a run creates it).
    bool destinationMissing = false;
    bool refused() const { return !refusal.isEmpty(); }
};

// The checks of the editor's save, in its order. Trims both paths in
// values and gives an existing destination folder its final "/".
// destinationShown: false where the caller sets the destination itself
// (the setup wizard); the destination is then neither required nor checked.
// Refused: an empty path, source and destination equal without regard to
// case, a relative local destination, a destination inside the source
// folder (the backup would back itself up), a volume label no mounted
// volume has.
ElementCheck CheckElement(ElementValues& values, bool destinationShown = true);

// Writes values into element row values.id of table, or into a new element
// row (IdBackup one more than the largest) when values.id is 0; values.id
// is then the new id. Returns false when row values.id does not exist.
bool StoreElement(cRecordset& table, ElementValues& values);

// Ids of the element rows other than exceptId whose destination equals
// oldDestination without regard to case.
QList<int> ElementsWithDestination(cRecordset& table, const QString& oldDestination, int exceptId);
// Sets the destination of those rows to newDestination.
void MoveDestinations(cRecordset& table, const QString& oldDestination, const QString& newDestination,
                      int exceptId);

// Deletes element row id and the rows of its own exclusions. False when
// there is no such element.
bool RemoveElement(cRecordset& table, int id);

// A field of the editor by its name for the command line: source,
// destination, subfolders, versioned, whole-path, encrypt, zip, active.
// Booleans take on/off, 1/0, yes/no, true/false. False with the reason in
// *why for an unknown name or a value the field does not take.
bool SetElementField(ElementValues& values, const QString& name, const QString& value, QString* why);
QStringList ElementFieldNames();
// Parses on/off, 1/0, yes/no, true/false (any case).
bool ParseSwitch(const QString& text, bool* value);
