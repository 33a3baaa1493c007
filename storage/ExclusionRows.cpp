/*
 * Rows are told apart only by IdBackup: reads go through rowTexts on a cloned cursor, deletions
 * through removeRows on the task's own cursor. ExclusionPatternProblem and ElementExclusionKey
 * check text before anything is written; element keys are compared through comparable, while
 * task-wide patterns are removed only on exact equality.
 */
#include "storage/ExclusionRows.h"

#include "core/Translate.h"
#include "storage/ProgramTables.h"
#include "storage/TaskDocument.h"

#include <QDir>

#include <functional>

namespace {

QString idColumn()
{
    return QString::fromLatin1(TaskColumn::IdBackup);
}

QString fromColumn()
{
    return QString::fromLatin1(TaskColumn::BackupFrom);
}

bool hasControl(const QString& text)
{
    for (const QChar c : text)
        if (c.category() == QChar::Other_Control)
            return true;
    return false;
}

// The rows holding rowId, their BackupFrom in table order.
QStringList rowTexts(int rowId)
{
    QStringList texts;
    // A clone has its own position, so reading here does not move the current row of TaskTable().
    cRecordset table = TaskTable().Clone();  // own cursor
    // A table without the IdBackup column yields an empty list.
    if (!table.Column(idColumn()))
        return texts;
    for (table.MoveFirst(); !table.Eof(); table.MoveNext())
        if (table.Fields(idColumn()).toInt() == rowId)
            texts << table.Fields(fromColumn()).toString();
    return texts;
}

// An element key as the run compares it.
QString comparable(const QString& key)
{
    // E.g. "*Docs\Old/" becomes "*docs/old".
    QString k = key.toLower();
    k.replace(QLatin1Char('\\'), QLatin1Char('/'));
    while (k.endsWith(QLatin1Char('/')))
        k.chop(1);
    return k;
}

int removeRows(int rowId, const std::function<bool(const QString&)>& matches)
{
    cRecordset& table = TaskTable();
    if (!table.Column(idColumn()))
        return 0;
    int removed = 0;
    table.MoveFirst();
    while (!table.Eof()) {
        if (table.Fields(idColumn()).toInt() == rowId && matches(table.Fields(fromColumn()).toString())) {
            // MoveNext runs only in the other branch: after Delete the cursor already stands on
            // the next row, and moving again would skip it.
            table.Delete();  // the next row becomes current
            ++removed;
        } else {
            table.MoveNext();
        }
    }
    return removed;
}

}  // namespace

QString ExclusionPatternProblem(const QString& text)
{
    if (text.trimmed().isEmpty())
        return fctTranslate(QStringLiteral("Bitte geben Sie eine Datei oder ein Dateimuster an."));
    if (text.contains(QLatin1Char('|')))
        return fctTranslate(QStringLiteral("Ein Dateimuster darf das Zeichen \"|\" nicht enthalten."));
    if (hasControl(text))
        return fctTranslate(QStringLiteral("Ein Dateimuster darf keine Zeilenumbrüche oder Steuerzeichen enthalten."));
    return {};
}

QStringList TaskExclusionPatterns()
{
    return rowTexts(kTaskExclusionRowId);
}

int RemoveTaskExclusion(const QString& pattern)
{
    return removeRows(kTaskExclusionRowId, [&](const QString& text) { return text == pattern; });
}

bool ElementExists(int elementId)
{
    // Exclusion rows have negative ids, so only positive ids name elements.
    return elementId > 0 && !rowTexts(elementId).isEmpty();
}

QString ElementSource(int elementId)
{
    // The first matching row's BackupFrom; value(0) gives "" when there is none.
    return elementId > 0 ? rowTexts(elementId).value(0) : QString();
}

QStringList ElementExclusionKeys(int elementId)
{
    return rowTexts(ElementExclusionRowId(elementId));
}

QString ElementExclusionKey(int elementId, const QString& path, QString* problem)
{
    auto refuse = [&](const QString& why) {
        *problem = why;
        return QString();
    };
    problem->clear();
    if (path.trimmed().isEmpty())
        return refuse(fctTranslate(QStringLiteral("Bitte geben Sie eine Datei oder einen Ordner an.")));
    if (hasControl(path))
        return refuse(fctTranslate(QStringLiteral("Ein Dateimuster darf keine Zeilenumbrüche oder Steuerzeichen enthalten.")));
    // Checked in this order, so the message names the first character of this list that occurs in
    // the path.
    for (const QChar c : {QLatin1Char('*'), QLatin1Char('?'), QLatin1Char('['), QLatin1Char('#'), QLatin1Char('|')})
        if (path.contains(c))
            return refuse(fctTranslate(
                QStringLiteral("Ausnahmen eines Eintrags nennen eine Datei oder einen Ordner, ohne das Zeichen \"%1\"."),
                {QString(c)}));
    QString relative = QDir::fromNativeSeparators(path);
    if (QDir::isAbsolutePath(relative)) {
        // The trailing "/" keeps a source "/home/u/data" from accepting "/home/u/database/x"; the
        // source itself, "/home/u/data", fails this test and is refused as outside.
        QString root = QDir::cleanPath(QDir::fromNativeSeparators(ElementSource(elementId)));
        if (!root.endsWith(QLatin1Char('/')))
            root += QLatin1Char('/');
        const QString cleaned = QDir::cleanPath(relative);
        if (!cleaned.startsWith(root))
            return refuse(fctTranslate(QStringLiteral("%1 liegt nicht in der Quelle %2."), {path, root}));
        // E.g. source "/home/u/data" and path "/home/u/data/tmp/x/" give "tmp/x" and, below, the
        // key "*tmp/x".
        relative = cleaned.mid(root.size());
    }
    const QStringList parts = relative.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    // cleanPath has already resolved ".." in absolute paths, so this catches relative ones such as
    // "../x".
    if (parts.contains(QStringLiteral("..")))
        return refuse(fctTranslate(QStringLiteral("%1 liegt nicht in der Quelle %2."), {path, ElementSource(elementId)}));
    QStringList kept;
    for (const QString& p : parts)
        if (p != QLatin1String("."))
            kept << p;
    // A relative path made only of "." parts, such as "./.", leaves nothing and would name the
    // source.
    if (kept.isEmpty())
        return refuse(fctTranslate(QStringLiteral("Die Quelle selbst kann nicht ausgeschlossen werden.")));
    return QLatin1Char('*') + kept.join(QLatin1Char('/'));
}

bool AddElementExclusion(int elementId, const QString& key)
{
    const QString wanted = comparable(key);
    // The duplicate test uses comparable, but the key is stored as given.
    for (const QString& k : ElementExclusionKeys(elementId))
        if (comparable(k) == wanted)
            return false;
    cRecordset& table = TaskTable();
    table.AddNew();
    table.SetField(idColumn(), ElementExclusionRowId(elementId));
    table.SetField(fromColumn(), key);
    return true;
}

int RemoveElementExclusion(int elementId, const QString& key)
{
    const QString wanted = comparable(key);
    // Every row of the element that compares equal goes, so "*A" also removes "*a/".
    return removeRows(ElementExclusionRowId(elementId), [&](const QString& text) { return comparable(text) == wanted; });
}
