/*
 * Holds the wildcard lists that decide which paths a run skips or keeps quiet about.
 * WildcardPattern compiles a lowercased pattern into tokens once, and matchesLowered tests already
 * lowercased text against them. Exclusions builds three lists from settings, the task table and
 * the system list: the global excluded list, the current element's exclusions, and the quiet list.
 * Each subPrepare method must run before its matching query; the quiet list rebuilds itself
 * whenever its generation counter changes.
 */
#include "engine/Exclusions.h"

#include "core/AppState.h"
#include "core/Messages.h"
#include "core/PathHelpers.h"
#include "core/QvError.h"
#include "core/Registry.h"
#include "storage/Recordset.h"
#include "storage/TaskDocument.h"

namespace {

bool isSeparator(char16_t c) { return c == u'/' || c == u'\\'; }

// The pieces after each "|" of a list setting; the text before the first
// "|" is not an entry.
QStringList barList(const QString& value)
{
    // "x|a|b" gives "a" and "b"; an empty setting splits into one empty piece, which is dropped,
    // so the list is empty.
    QStringList pieces = value.split(QLatin1Char('|'));
    if (!pieces.isEmpty())
        pieces.removeFirst();
    return pieces;
}

QString expanded(const QString& entry)
{
    // Only entries containing "%" are passed through environment expansion.
    if (!entry.contains(QLatin1Char('%')))
        return entry;
    return fctLongFileName(fctExpandEnvironment(entry));
}

// One entry of the system list, adapted as subPrepareExcludedList describes.
QString systemEntry(QString entry)
{
    // A trailing "/s" counts as a switch when a blank precedes it or the rest has no "/".
    // "/tmp/cache /s" becomes "/tmp/cache*" and "foo.tmp/s" becomes "foo.tmp*", while "/var/log/s"
    // has neither and stays a path.
    if (entry.endsWith(QLatin1String("/s"), Qt::CaseInsensitive)) {
        const QString head = entry.left(entry.size() - 2);
        const bool blankBefore = !head.isEmpty() && head.back().isSpace();
        if (blankBefore || !head.contains(QLatin1Char('/'))) {
            entry = head;
            while (!entry.isEmpty() && entry.back().isSpace())
                entry.chop(1);
            if (!entry.endsWith(QLatin1Char('*')))
                entry += QLatin1Char('*');
        }
    }
    return entry;
}

void appendPattern(std::vector<WildcardPattern>& list, const QString& entry)
{
    const QString text = expanded(entry);
    // An entry that is empty after expansion adds no pattern, so it can never match every path.
    if (!text.isEmpty())
        list.emplace_back(text);
}

bool anyMatch(const std::vector<WildcardPattern>& list, const QString& path)
{
    if (list.empty())
        return false;
    // The path is lowercased once for the whole list, because the patterns are stored lowercased.
    const QString lowered = path.toLower();
    for (const WildcardPattern& pattern : list)
        if (pattern.matchesLowered(lowered))
            return true;
    return false;
}

}  // namespace

// --- WildcardPattern -------------------------------------------------------

bool WildcardPattern::Token::accepts(char16_t c) const
{
    switch (kind) {
    case Literal: return c == ch;
    // Either slash in a pattern matches either slash in the text.
    case Separator: return isSeparator(c);
    case AnyOne: return true;
    case Digit: return c >= u'0' && c <= u'9';
    case Set: {
        bool inList = false;
        for (const auto& [low, high] : ranges)
            if (c >= low && c <= high) {
                inList = true;
                break;
            }
        // A set accepts a character when it falls inside any range, with the answer inverted for
        // "[!…]". "[!]" has no ranges and so accepts every character.
        return inList != negated;
    }
    // Stars are handled by matchesLowered itself, never through accepts.
    case Star: return false;
    }
    return false;
}

WildcardPattern::WildcardPattern(const QString& pattern) : pattern_(pattern.toLower())
{
    const QString& p = pattern_;
    const qsizetype n = p.size();
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t c = p.at(i).unicode();
        Token token;
        if (c == u'*') {
            // Runs of stars collapse into one, which keeps the backtracking small.
            if (!tokens_.empty() && tokens_.back().kind == Token::Star)
                continue;
            token.kind = Token::Star;
        } else if (c == u'?') {
            token.kind = Token::AnyOne;
        } else if (c == u'#') {
            token.kind = Token::Digit;
        } else if (isSeparator(c)) {
            token.kind = Token::Separator;
        } else if (c == u'[') {
            const qsizetype close = p.indexOf(QLatin1Char(']'), i + 1);
            if (close < 0) {
                // With no closing "]" the "[" becomes an ordinary literal character.
                token.ch = c;  // no closing "]": a plain "["
            } else {
                qsizetype j = i + 1;
                if (j < close && p.at(j) == QLatin1Char('!')) {
                    token.negated = true;
                    ++j;
                }
                // "[]" adds no token at all, so it matches zero characters.
                if (j == close && !token.negated) {  // "[]": no character at all
                    i = close;
                    continue;
                }
                token.kind = Token::Set;
                while (j < close) {
                    const char16_t low = p.at(j).unicode();
                    // A "-" counts as a range only with a character after it before the "]":
                    // "[a-]" holds the single characters "a" and "-".
                    if (j + 2 < close && p.at(j + 1) == QLatin1Char('-')) {
                        token.ranges.emplace_back(low, p.at(j + 2).unicode());  // low > high: empty
                        j += 3;
                    } else {
                        token.ranges.emplace_back(low, low);
                        ++j;
                    }
                }
                i = close;
            }
        } else {
            token.ch = c;
        }
        tokens_.push_back(std::move(token));
    }
}

// Greedy match with one remembered star: after a mismatch the text position
// behind the last star moves on by one and the tokens after it start again.
// Each restart advances that position, so the steps are bounded by
// (text length + 2) * (tokens + 2).
bool WildcardPattern::matchesLowered(QStringView text, long* steps) const
{
    const qsizetype n = text.size();
    const qsizetype m = static_cast<qsizetype>(tokens_.size());
    qsizetype i = 0, j = 0, star = -1, mark = 0;
    long count = 0;
    bool result = false;
    while (true) {
        ++count;
        // At the end of the text, only trailing stars may remain in the pattern: "*.doc*" matches
        // "a.doc".
        if (i == n) {
            while (j < m && tokens_[j].kind == Token::Star)
                ++j;
            result = j == m;
            break;
        }
        if (j < m && tokens_[j].kind == Token::Star) {
            star = j++;
            mark = i;
        } else if (j < m && tokens_[j].accepts(text[i].unicode())) {
            ++i;
            ++j;
        } else if (star >= 0) {
            // Backtracking lets the last star swallow one more character. For "*.doc" against
            // "x.doc", the "." first fails against "x", then matches from position 1 onward.
            j = star + 1;
            i = ++mark;
        } else {
            break;
        }
    }
    if (steps)
        *steps = count;
    return result;
}

bool fctLike(const QString& text, const QString& pattern)
{
    // The pattern is compiled anew on every call.
    return WildcardPattern(pattern).matches(text);
}

QString fctLongFileName(const QString& path)
{
    return path;
}

// --- Exclusions --------------------------------------------------------------

void Exclusions::subPrepareExcludedList(const cRecordset& taskTable)
{
    excluded_.clear();
    const QString settings = ReadText(glngSettingsRoot, SettingsKeyPath(QStringLiteral("Settings")),
                                      QStringLiteral("ExcludedFiles"));
    for (const QString& entry : barList(settings))
        appendPattern(excluded_, entry);

    // The task exclusion rows are read only when the table has an IdBackup column.
    cRecordset rows = taskTable.Clone();  // own cursor: the caller's stays
    if (rows.Column(QString::fromLatin1(TaskColumn::IdBackup))) {
        for (rows.MoveFirst(); !rows.Eof(); rows.MoveNext())
            if (rows.Fields(QString::fromLatin1(TaskColumn::IdBackup)).toInt() == kTaskExclusionRowId)
                appendPattern(excluded_, rows.Fields(QString::fromLatin1(TaskColumn::BackupFrom)).toString());
    }

    for (const RegValue& value : EnumValues(Hive::LocalMachine, QString::fromLatin1(kFilesNotToBackupKey))) {
        // Only string-typed values are read. A multi-string value is split at its NUL separators,
        // and empty pieces are dropped.
        if (value.type != REG_MULTI_SZ && value.type != REG_SZ && value.type != REG_EXPAND_SZ)
            continue;
        for (const QString& entry : value.text.split(QChar(0), Qt::SkipEmptyParts))
            appendPattern(excluded_, systemEntry(entry));
    }
}

bool Exclusions::fctIsExcludedFile(const QString& path) const
{
    return anyMatch(excluded_, path);
}

QStringList Exclusions::excludedPatterns() const
{
    QStringList list;
    for (const WildcardPattern& pattern : excluded_)
        list << pattern.pattern();
    return list;
}

QString Exclusions::elementKey(const QString& text)
{
    // Keys ignore case, the kind of slash and trailing slashes: "C:\Data\Old\" gives
    // "c:/data/old".
    QString key = text.toLower();
    key.replace(QLatin1Char('\\'), QLatin1Char('/'));
    while (key.endsWith(QLatin1Char('/')))
        key.chop(1);
    return key;
}

void Exclusions::subPrepareExcludedCurrent(const cRecordset& taskTable, const QString& sourceRoot)
{
    current_.clear();
    currentRoot_ = sourceRoot.isEmpty() ? QString() : AddBackslash(sourceRoot);
    try {
        // The element is taken from the row the caller's cursor is on, so that row must be an
        // element row.
        const int element = taskTable.Fields(QString::fromLatin1(TaskColumn::IdBackup)).toInt();
        const int rowId = ElementExclusionRowId(element);
        cRecordset rows = taskTable.Clone();  // own cursor: the caller's stays
        for (rows.MoveFirst(); !rows.Eof(); rows.MoveNext())
            if (rows.Fields(QString::fromLatin1(TaskColumn::IdBackup)).toInt() == rowId)
                current_.insert(elementKey(rows.Fields(QString::fromLatin1(TaskColumn::BackupFrom)).toString()));
    } catch (const QvError& e) {
        // On a table error the element's list is emptied, so nothing is excluded for it, and the
        // error is shown.
        current_.clear();
        fctShowMessage(QStringLiteral("subPrepareExcludedCurrent: %1, %2").arg(e.number()).arg(e.description()),
                       Msg::OKOnly | Msg::Critical);
    }
}

bool Exclusions::fctIsExcludedFile_Current(const QString& path) const
{
    if (current_.isEmpty())
        return false;
    // A path under the element's source root is looked up as "*" plus its relative part, with
    // leading slashes dropped. Any other path is looked up whole. The prefix comparison is
    // case-sensitive.
    if (!currentRoot_.isEmpty() && path.startsWith(currentRoot_)) {
        QString relative = path.mid(currentRoot_.size());
        while (relative.startsWith(QLatin1Char('/')))
            relative.remove(0, 1);
        return current_.contains(elementKey(QLatin1Char('*') + relative));
    }
    return current_.contains(elementKey(path));
}

void Exclusions::DontSayListChanged()
{
    ::DontSayListChanged();
}

void Exclusions::subPrepareDontSayList()
{
    dontSayGeneration_ = DontSayListGeneration();
    dontSay_.clear();
    const QString settings = ReadText(glngSettingsRoot, SettingsKeyPath(QStringLiteral("Settings")),
                                      QStringLiteral("DontSayFailuresAbout"));
    for (const QString& entry : barList(settings))
        appendPattern(dontSay_, entry);
    dontSayBuilt_ = true;
}

bool Exclusions::fctIsDontSayFile(const QString& path)
{
    // The quiet list is built lazily and rebuilt whenever the generation differs from the one it
    // was built at, so a change elsewhere takes effect on the next query.
    if (!dontSayBuilt_ || dontSayGeneration_ != DontSayListGeneration())
        subPrepareDontSayList();
    return anyMatch(dontSay_, path);
}
