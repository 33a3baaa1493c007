/*
 * Reads, checks and writes the element rows of a task table through a cRecordset cursor. Rows are
 * located with findElement, which scans from the first row and leaves the cursor on the match, so
 * the following Fields or SetField calls act on that row; every function here that scans therefore
 * moves the caller's cursor. CheckElement only inspects the values and the file system, while
 * StoreElement, MoveDestinations and RemoveElement change the table. The rule functions derive
 * fixed choices from the destination and one setting.
 */
#include "engine/ElementEdit.h"

#include "core/SettingsTable.h"
#include "core/Translate.h"
#include "fs/Destinations.h"
#include "storage/TaskDocument.h"

#include <QDir>
#include <QFileInfo>

namespace {

// Column names are Latin-1 constants; this turns them into the QString keys Fields and SetField
// take.
QString col(const char* name)
{
    return QString::fromLatin1(name);
}

bool hasWildcard(const QString& path)
{
    return path.contains(QLatin1Char('*')) || path.contains(QLatin1Char('?'));
}

// The folder a source names: a pattern ("/data/*.doc") stands for its folder.
QString sourceFolder(const QString& source)
{
    const QString name = QFileInfo(source).fileName();
    if (hasWildcard(name))
        return QFileInfo(source).path();
    return source;
}

QString withoutFinalSlash(QString path)
{
    // The size check keeps a lone "/", so the root stays a path: "/data//" becomes "/data", and
    // "/" stays "/".
    while (path.size() > 1 && path.endsWith(QLatin1Char('/')))
        path.chop(1);
    return path;
}

bool findElement(cRecordset& table, int id)
{
    // Ids of 0 or below are never element rows (0 marks an unstored element), so no scan is done
    // for them.
    if (id <= 0)
        return false;
    const QString idColumn = col(TaskColumn::IdBackup);
    // On a match the loop stops with the cursor on that row, which ReadElement, StoreElement,
    // MoveDestinations and RemoveElement rely on.
    for (table.MoveFirst(); !table.Eof(); table.MoveNext())
        if (table.Fields(idColumn).toInt() == id)
            return true;
    return false;
}

bool isTrue(const QVariant& v)
{
    // Accepts numbers and text: 1 or -1 count as true, and so does the text "True" in any case,
    // whose toInt is 0.
    return v.toInt() != 0 || v.toString().compare(QLatin1String("true"), Qt::CaseInsensitive) == 0;
}

}  // namespace

bool IsRemoteDestination(const QString& destination)
{
    return destination.trimmed().startsWith(QLatin1String("[remote backup]"), Qt::CaseInsensitive);
}

bool IsTapeDestination(const QString& destination)
{
    return destination.trimmed().startsWith(QLatin1String("\\\\.\\tape"), Qt::CaseInsensitive);
}

bool IsVolumeNameDestination(const QString& destination)
{
    const QString d = destination.trimmed();
    // The first "]" must come after index 1, so the label has at least one character: "[USB]/b"
    // qualifies, "[]/b" does not.
    return d.startsWith(QLatin1Char('[')) && !IsRemoteDestination(d) && d.indexOf(QLatin1Char(']')) > 1;
}

bool ReadElement(cRecordset& table, int id, ElementValues* values)
{
    if (!findElement(table, id))
        return false;
    using namespace TaskColumn;
    ElementValues v;
    v.id = id;
    v.source = table.Fields(col(BackupFrom)).toString();
    v.destination = table.Fields(col(BackupTo)).toString();
    v.includeSubfolders = isTrue(table.Fields(col(IncludeSubFolders)));
    v.versioned = isTrue(table.Fields(col(bOption1)));
    v.wholePath = isTrue(table.Fields(col(bPreservePath)));
    v.encrypted = isTrue(table.Fields(col(bEncrypted)));
    // iZipFormat may hold a format number; any non-zero value reads as zip on, while StoreElement
    // writes back only 1 or 0.
    v.zip = table.Fields(col(iZipFormat)).toInt() != 0;
    v.active = isTrue(table.Fields(col(Checked)));
    v.specialSource = table.Fields(col(iOption1)).toInt();
    v.additionalInfo = table.Fields(col(sOption1)).toString();
    v.settingString = table.Fields(col(sConfigString)).toString();
    *values = v;
    return true;
}

QList<int> ElementIds(cRecordset& table)
{
    QList<int> ids;
    const QString idColumn = col(TaskColumn::IdBackup);
    for (table.MoveFirst(); !table.Eof(); table.MoveNext()) {
        const int id = table.Fields(idColumn).toInt();
        if (id >= 1)
            ids << id;
    }
    return ids;
}

bool VersionsAllowed(const ElementValues& values)
{
    // specialSource 0 is a plain path source, so versions are refused for website elements as well
    // as for remote and tape destinations.
    return values.specialSource == 0 && !IsRemoteDestination(values.destination)
           && !IsTapeDestination(values.destination);
}

bool WholePathAllowed(const ElementValues& values)
{
    return !IsTapeDestination(values.destination);
}

int ForcedEncryption(const ElementValues& values)
{
    if (!IsRemoteDestination(values.destination))
        return -1;
    // The table's default for the setting is "missing", which counts as on.
    return SettingDword(QStringLiteral("Settings"), QStringLiteral("EncryptFilesToFTP")) != 0 ? 1 : 0;
}

void ApplyElementRules(ElementValues& values)
{
    // Only switches options off or forces encryption; an option that is allowed keeps whatever the
    // user chose.
    if (!VersionsAllowed(values))
        values.versioned = false;
    if (!WholePathAllowed(values))
        values.wholePath = false;
    if (const int forced = ForcedEncryption(values); forced >= 0)
        values.encrypted = forced == 1;
}

QString ElementRuleProblem(const ElementValues& values)
{
    // Checked in the same order as ApplyElementRules, so the message names the first of the three
    // rules broken.
    if (values.versioned && !VersionsAllowed(values))
        return fctTranslate(QStringLiteral(
            "Historisierte Dateien gibt es nur für Ordner und Dateien, die auf einen Datenträger gesichert werden."));
    if (values.wholePath && !WholePathAllowed(values))
        return fctTranslate(QStringLiteral("Auf Tape wird die Ordnerstruktur nicht erstellt."));
    if (const int forced = ForcedEncryption(values); forced >= 0 && values.encrypted != (forced == 1))
        return forced == 1 ? fctTranslate(QStringLiteral("Dateien auf dem FTP-Server werden immer verschlüsselt."))
                           : fctTranslate(QStringLiteral("Dateien auf dem FTP-Server werden nie verschlüsselt."));
    return {};
}

ElementCheck CheckElement(ElementValues& values, bool destinationShown)
{
    ElementCheck check;
    // Records the field and message and returns a copy of the result, so each refusal is a single
    // return statement.
    auto refuse = [&check](ElementCheck::Field field, const QString& text) {
        check.field = field;
        check.refusal = text;
        return check;
    };
    values.source = values.source.trimmed();
    values.destination = values.destination.trimmed();
    const QString& source = values.source;
    QString& dest = values.destination;

    // When both paths are empty, the source is the field reported.
    if (source.isEmpty() || (destinationShown && dest.isEmpty()))
        return refuse(source.isEmpty() ? ElementCheck::Field::Source : ElementCheck::Field::Destination,
                      fctTranslate(QStringLiteral("Bitte füllen Sie beide Pfade aus!")));
    // "/data" and "/data/" name one folder.
    if (withoutFinalSlash(source).compare(withoutFinalSlash(dest), Qt::CaseInsensitive) == 0)
        return refuse(ElementCheck::Field::Destination,
                      fctTranslate(QStringLiteral("Zwei gleiche Pfade werden nicht unterstützt! Sie müssen das Backup an "
                                                  "einem anderen Ort speichern!")));

    // Sources: ordinary paths must be reachable, or the user says so.
    // Website elements are not checked (their source is a display name).
    if (values.specialSource == 0) {
        // A source starting with "@" is exempt from the path checks.
        if (!source.startsWith(QLatin1Char('@')) && !QFileInfo(source).isAbsolute())
            return refuse(ElementCheck::Field::Source,
                          fctTranslate(QStringLiteral("Die Quelle muss ein vollständiger Pfad sein (beginnend mit /):"))
                              + QStringLiteral("\n\n") + source);
        const QFileInfo info(source);
        if (!source.startsWith(QLatin1Char('@')) && !info.exists() && !hasWildcard(source))
            check.inaccessibleSources << source;
    }

    // Tape and remote destinations, and destinations the caller sets itself, get no local checks
    // and no final "/".
    if (!destinationShown || IsTapeDestination(dest) || IsRemoteDestination(dest))
        return check;
    if (IsVolumeNameDestination(dest)) {
        // The label is the text between "[" and the first "]": "[USB]/backup" gives "USB", which
        // is used for the message.
        const QString label = dest.mid(1, dest.indexOf(QLatin1Char(']')) - 1);
        QString resolved = dest;
        subCheckLWName(resolved);
        // subCheckLWName leaving the text unchanged is taken to mean that no mounted volume
        // carries the label.
        if (resolved == dest)
            return refuse(ElementCheck::Field::Destination,
                          fctTranslate(QStringLiteral("Es ist kein Datenträger mit dem Namen %1 angeschlossen."),
                                       {label}));
        return check;
    }
    if (!QFileInfo(dest).isAbsolute())
        return refuse(ElementCheck::Field::Destination,
                      fctTranslate(QStringLiteral("Das Ziel muss ein vollständiger Pfad sein (beginnend mit /):"))
                          + QStringLiteral("\n\n") + dest);

    // A destination inside the source folder would be backed up into
    // itself on every run. Compared on the cleaned text (a folder that does
    // not exist yet has no real path).
    if (values.specialSource == 0 && !source.startsWith(QLatin1Char('@'))) {
        const QString from = withoutFinalSlash(QDir::cleanPath(sourceFolder(source)));
        const QString to = withoutFinalSlash(QDir::cleanPath(dest));
        const bool sourceIsFolder = QFileInfo(from).isDir() || hasWildcard(QFileInfo(source).fileName());
        // The check applies only when the source is an existing folder or a pattern, so a
        // single-file source never triggers it. The "/" added to the prefix keeps "/database" from
        // counting as inside "/data". A source of "/" uses "/" itself as the prefix, so every
        // absolute destination is inside it.
        if (sourceIsFolder && (to == from || to.startsWith(from == QLatin1String("/") ? from : from + QLatin1Char('/'))))
            return refuse(ElementCheck::Field::Destination,
                          fctTranslate(QStringLiteral("Das Ziel liegt im Quell-Ordner. Die Sicherung würde sich "
                                                      "selbst sichern. Wählen Sie ein Ziel ausserhalb von %1."),
                                       {from}));
    }

    // Only an existing folder gets the final "/". A missing one is left as typed and reported
    // through destinationMissing.
    if (QFileInfo(dest).isDir()) {
        if (!dest.endsWith(QLatin1Char('/')))
            dest += QLatin1Char('/');
    } else {
        check.destinationMissing = true;
    }
    return check;
}

bool StoreElement(cRecordset& table, ElementValues& values)
{
    using namespace TaskColumn;
    // The columns are appended before any row is searched or written.
    AppendTaskColumns(table);
    if (values.id > 0) {
        if (!findElement(table, values.id))
            return false;
    } else {
        // The new id is one more than the largest IdBackup of every row, whatever kind of row it
        // is: ids 1, 2 and 5 give 6, and an empty table gives 1.
        int largest = 0;
        const QString idColumn = col(IdBackup);
        for (table.MoveFirst(); !table.Eof(); table.MoveNext())
            largest = qMax(largest, table.Fields(idColumn).toInt());
        table.AddNew();
        table.SetField(idColumn, largest + 1);
        values.id = largest + 1;
    }
    table.SetField(col(BackupFrom), values.source);
    table.SetField(col(BackupTo), values.destination);
    table.SetField(col(IncludeSubFolders), values.includeSubfolders ? 1 : 0);
    table.SetField(col(bOption1), values.versioned ? 1 : 0);
    table.SetField(col(bPreservePath), values.wholePath ? 1 : 0);
    table.SetField(col(bEncrypted), values.encrypted ? 1 : 0);
    table.SetField(col(iZipFormat), values.zip ? 1 : 0);
    table.SetField(col(Checked), values.active ? 1 : 0);
    table.SetField(col(iOption1), values.specialSource);
    table.SetField(col(sOption1), values.additionalInfo);
    table.SetField(col(sConfigString), values.settingString);
    return true;
}

QList<int> ElementsWithDestination(cRecordset& table, const QString& oldDestination, int exceptId)
{
    QList<int> ids;
    const QString idColumn = col(TaskColumn::IdBackup);
    const QString toColumn = col(TaskColumn::BackupTo);
    for (table.MoveFirst(); !table.Eof(); table.MoveNext()) {
        const int id = table.Fields(idColumn).toInt();
        // The destination text is compared as stored, untrimmed and ignoring case. Rows with ids
        // below 1 are never collected.
        if (id >= 1 && id != exceptId
            && table.Fields(toColumn).toString().compare(oldDestination, Qt::CaseInsensitive) == 0)
            ids << id;
    }
    return ids;
}

void MoveDestinations(cRecordset& table, const QString& oldDestination, const QString& newDestination, int exceptId)
{
    // The ids are collected first because findElement restarts the cursor from the first row,
    // which would break a scan running at the same time.
    const QList<int> ids = ElementsWithDestination(table, oldDestination, exceptId);
    for (const int id : ids)
        if (findElement(table, id))
            table.SetField(col(TaskColumn::BackupTo), newDestination);
}

bool RemoveElement(cRecordset& table, int id)
{
    if (!findElement(table, id))
        return false;
    const QString idColumn = col(TaskColumn::IdBackup);
    // The element's own exclusion rows carry the id ElementExclusionRowId gives for this element;
    // they are deleted together with the element row.
    const int exclusions = ElementExclusionRowId(id);
    table.MoveFirst();
    while (!table.Eof()) {
        const int rowId = table.Fields(idColumn).toInt();
        // After a deletion no MoveNext follows, so the next row is read from wherever Delete
        // leaves the cursor.
        if (rowId == id || rowId == exclusions)
            table.Delete();
        else
            table.MoveNext();
    }
    return true;
}

bool ParseSwitch(const QString& text, bool* value)
{
    // Surrounding blanks and case are ignored, so " YES " is true. *value is left untouched when
    // the text is none of the eight words.
    const QString t = text.trimmed().toLower();
    if (t == QLatin1String("on") || t == QLatin1String("1") || t == QLatin1String("yes") || t == QLatin1String("true")) {
        *value = true;
        return true;
    }
    if (t == QLatin1String("off") || t == QLatin1String("0") || t == QLatin1String("no") || t == QLatin1String("false")) {
        *value = false;
        return true;
    }
    return false;
}

QStringList ElementFieldNames()
{
    return {QStringLiteral("source"),  QStringLiteral("destination"), QStringLiteral("subfolders"),
            QStringLiteral("versioned"), QStringLiteral("whole-path"), QStringLiteral("encrypt"),
            QStringLiteral("zip"),     QStringLiteral("active")};
}

bool SetElementField(ElementValues& values, const QString& name, const QString& value, QString* why)
{
    const QString n = name.toLower();
    // Names match in any case. Source and destination are taken as given; CheckElement is where
    // they get trimmed and checked.
    if (n == QLatin1String("source")) {
        values.source = value;
        return true;
    }
    if (n == QLatin1String("destination")) {
        values.destination = value;
        return true;
    }
    bool* target = n == QLatin1String("subfolders")   ? &values.includeSubfolders
                   : n == QLatin1String("versioned")  ? &values.versioned
                   : n == QLatin1String("whole-path") ? &values.wholePath
                   : n == QLatin1String("encrypt")    ? &values.encrypted
                   : n == QLatin1String("zip")        ? &values.zip
                   : n == QLatin1String("active")     ? &values.active
                                                      : nullptr;
    // why must point to a string whenever the name or value may be bad, because it is written
    // without a null check. Both messages are in English and are not translated.
    if (!target) {
        *why = QStringLiteral("unknown field \"%1\"; known: %2").arg(name, ElementFieldNames().join(QStringLiteral(", ")));
        return false;
    }
    if (!ParseSwitch(value, target)) {
        *why = QStringLiteral("%1 takes on/off, 1/0 or yes/no, not \"%2\"").arg(n, value);
        return false;
    }
    return true;
}
