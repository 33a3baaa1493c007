#pragma once
// Exclusion lists of a backup run and the wildcard matching they share.
//
// Wildcard rules (fctLike, WildcardPattern). Text and pattern are compared
// lower-cased:
//   "*"        any run of characters, "/" included (also none)
//   "?"        exactly one character
//   "#"        exactly one digit 0-9
//   "[abc]"    one character of the list; "a-z" inside the list is a range
//   "[!abc]"   one character not in the list
//   "\" or "/" one path separator, "/" or "\" (so the older pattern form
//              "*\Temp\*" excludes every folder named Temp here too)
//   anything else stands for itself. A "[" without its "]" stands for
//   itself; "[]" stands for no character at all.
// Matching takes at most (text length + 2) * (pattern tokens + 2) steps:
// never exponential, whatever the pattern.
//
// An Exclusions object belongs to one run. It is not shared between
// threads; the run that owns it calls it from its own thread.

#include <QSet>
#include <QString>
#include <QStringList>

#include <vector>

class cRecordset;

class WildcardPattern {
public:
    WildcardPattern() = default;
    explicit WildcardPattern(const QString& pattern);

    // text must already be lower-cased. steps (when given) receives the
    // number of loop steps the match took.
    bool matchesLowered(QStringView text, long* steps = nullptr) const;
    bool matches(const QString& text) const { return matchesLowered(text.toLower()); }
    const QString& pattern() const { return pattern_; }
    int tokenCount() const { return static_cast<int>(tokens_.size()); }

private:
    struct Token {
        enum Kind { Literal, Separator, AnyOne, Digit, Set, Star } kind = Literal;
        char16_t ch = 0;
        bool negated = false;
        std::vector<std::pair<char16_t, char16_t>> ranges;
        bool accepts(char16_t c) const;
    };
    QString pattern_;  // lower-cased
    std::vector<Token> tokens_;
};

// text matched against pattern under the rules above, without regard to case.
bool fctLike(const QString& text, const QString& pattern);

// Where the system's own list of files not to back up lives (machine hive).
inline constexpr const char* kFilesNotToBackupKey =
    "SYSTEM\\CurrentControlSet\\Control\\BackupRestore\\FilesNotToBackup";

// The long form of a path: on this system every name already is, so the path
// comes back unchanged.
QString fctLongFileName(const QString& path);

class Exclusions {
public:
    // Builds the global list: the pieces of the setting ExcludedFiles after
    // each "|" (the text before the first "|" is ignored), the BackupFrom of
    // every task row with IdBackup -2, then the entries of every value of the
    // system key FilesNotToBackup (split at NUL). A system entry that begins
    // with "/" or "\" is anchored at "/" (no drive prefix is needed here); a
    // final switch "/s" (preceded by a blank, or in an entry with no other
    // "/") is removed with the blanks before it and "*" is appended unless
    // the entry already ends in "*". Entries with "%" get their %NAME%
    // references expanded. Empty entries are dropped. The task table's
    // cursor does not move.
    void subPrepareExcludedList(const cRecordset& taskTable);
    // Files: the full path. Folders: the full path with a trailing "/".
    bool fctIsExcludedFile(const QString& path) const;
    // The patterns of the global list, lower-cased, in list order.
    QStringList excludedPatterns() const;

    // Builds the set of the element on the task table's current row: the
    // BackupFrom of every row with IdBackup -(N) - 100, N the current row's
    // IdBackup. Keys compare without case; "\" and "/" count as the same
    // separator; a trailing separator is not part of a key. sourceRoot is
    // the element's source folder; "" means outside a run (paths are then
    // looked up as they are). The table's cursor does not move. A table
    // that cannot be read gives the critical message
    // "subPrepareExcludedCurrent: " + number + ", " + text and an empty set.
    void subPrepareExcludedCurrent(const cRecordset& taskTable, const QString& sourceRoot);
    // The key "*" + path below the source root (trailing "/" removed) is in
    // the element's set; outside a run the path itself is the key.
    bool fctIsExcludedFile_Current(const QString& path) const;
    // True when the global list or the element's set holds anything, so a
    // walk with no exclusions can skip the tests.
    bool anyExclusions() const { return !excluded_.empty() || !current_.isEmpty(); }

    // Builds the don't-say list from DontSayFailuresAbout, as ExcludedFiles.
    void subPrepareDontSayList();
    // Failures of this file are not reported. Builds the list on first use;
    // it then stays for the life of this object, until DontSayListChanged.
    bool fctIsDontSayFile(const QString& path);
    // DontSayFailuresAbout was written (the message centre added files):
    // every object builds its don't-say list again at its next test. Any
    // thread. The same as ::DontSayListChanged (core/Messages.h).
    static void DontSayListChanged();

private:
    static QString elementKey(const QString& text);
    std::vector<WildcardPattern> excluded_;
    QSet<QString> current_;
    QString currentRoot_;
    std::vector<WildcardPattern> dontSay_;
    bool dontSayBuilt_ = false;
    int dontSayGeneration_ = 0;
};
