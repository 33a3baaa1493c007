#include "core/Translate.h"

#include <QDir>
#include <QFileInfo>

#include "core/AppState.h"
#include "core/Encoding.h"
#include "core/Folders.h"
#include "core/Registry.h"

#include <QFile>
#include <QHash>
#include <QStringDecoder>

#include <cerrno>
#include <memory>
#include <mutex>

namespace {

// Keys are stored lower-cased: lookups ignore case.
using Dictionary = QHash<QString, QString>;

struct LanguageState {
    std::mutex loadMutex;  // one build at a time
    std::mutex mutex;      // guards the fields below
    bool loaded = false;
    std::shared_ptr<const Dictionary> dictionary;  // null: no dictionary
    QString folderForTests;
};

LanguageState& state()
{
    static LanguageState s;
    return s;
}

// Set while this thread builds the dictionary: a translation asked for meanwhile
// gets the German text instead of waiting for itself.
thread_local bool tlsLoading = false;

const QString kNewline = QStringLiteral("[newline]");

QString foldKey(const QString& key)
{
    return key.toLower();
}

// Leading and trailing blanks (spaces) only; tabs and line breaks stay.
QString trimBlanks(const QString& s)
{
    qsizetype b = 0, e = s.size();
    while (b < e && s.at(b) == QLatin1Char(' '))
        ++b;
    while (e > b && s.at(e - 1) == QLatin1Char(' '))
        --e;
    return s.mid(b, e - b);
}

// Lines of a file: split at LF, a CR before it dropped; no line after a final LF.
QList<QByteArray> byteLines(const QByteArray& data)
{
    QList<QByteArray> lines = data.split('\n');
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    for (QByteArray& l : lines)
        if (l.endsWith('\r'))
            l.chop(1);
    return lines;
}

QStringList textLines(const QString& text)
{
    QStringList lines = text.split(QLatin1Char('\n'));
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    for (QString& l : lines)
        if (l.endsWith(QLatin1Char('\r')))
            l.chop(1);
    return lines;
}

bool readFile(const QString& path, QByteArray* out)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return false;
    *out = f.readAll();
    return f.error() == QFileDevice::NoError;
}

// The lines of a translation file: UTF-16LE when it starts with FF FE, else
// ANSI line by line.
QStringList languageFileLines(const QByteArray& data)
{
    if (data.size() >= 2 && uchar(data[0]) == 0xFF && uchar(data[1]) == 0xFE) {
        QStringDecoder decoder(QStringDecoder::Utf16LE);
        const QString text = decoder.decode(QByteArrayView(data).sliced(2));
        return textLines(text);
    }
    QStringList lines;
    for (const QByteArray& l : byteLines(data))
        lines.append(AnsiDecode(l));
    return lines;
}

std::shared_ptr<const Dictionary> buildDictionary()
{
    QString languageFile = ReadText(glngSettingsRoot, SettingsKeyPath(), QStringLiteral("LanguageFile"), QString());
    if (languageFile.compare(QLatin1String("origin.txt"), Qt::CaseInsensitive) == 0)
        languageFile.clear();
    if (languageFile.isEmpty())
        return nullptr;

    auto dictionary = std::make_shared<Dictionary>();
    const QString folder = LanguageFolder();
    QByteArray originData, languageData;
    if (!readFile(folder + QStringLiteral("origin.txt"), &originData)
        || !readFile(folder + languageFile, &languageData))
        return dictionary;  // read error: no entries

    const QList<QByteArray> origin = byteLines(originData);
    const QStringList translations = languageFileLines(languageData);
    // Line 0 of both files is the header.
    for (qsizetype i = 1; i < origin.size(); ++i) {
        QString key = AnsiDecode(origin[i]);
        key.remove(QLatin1Char('&'));
        if (key.isEmpty())
            continue;  // a blank line stands for no text
        const QString folded = foldKey(key);
        if (dictionary->contains(folded))
            break;  // a key that occurs twice ends the loading
        dictionary->insert(folded, i < translations.size() ? translations[i] : QString());
    }
    return dictionary;
}

void installDictionary(std::shared_ptr<const Dictionary> dictionary)
{
    LanguageState& s = state();
    std::lock_guard lock(s.mutex);
    s.dictionary = std::move(dictionary);
    s.loaded = true;
}

// Caller holds loadMutex.
void loadLocked()
{
    tlsLoading = true;
    std::shared_ptr<const Dictionary> dictionary;
    try {
        dictionary = buildDictionary();
    } catch (...) {
        dictionary = std::make_shared<Dictionary>();  // texts stay German
    }
    tlsLoading = false;
    installDictionary(std::move(dictionary));
}

std::shared_ptr<const Dictionary> currentDictionary()
{
    if (tlsLoading)
        return nullptr;
    LanguageState& s = state();
    {
        std::lock_guard lock(s.mutex);
        if (s.loaded)
            return s.dictionary;
    }
    std::lock_guard load(s.loadMutex);
    {
        std::lock_guard lock(s.mutex);
        if (s.loaded)
            return s.dictionary;
    }
    loadLocked();
    std::lock_guard lock(s.mutex);
    return s.dictionary;
}

QString lookup(const Dictionary& dictionary, const QString& key)
{
    return dictionary.value(foldKey(key));
}

// Replaces %n (1 ≤ n ≤ number of arguments) by the n-th argument, from the
// left. An inserted argument is not scanned again: a file name that holds
// "%1" is shown as it is and cannot make the scan run forever.
void substitutePlaceholders(QString& s, const QStringList& arguments)
{
    if (arguments.isEmpty())
        return;
    qsizetype pos = 0;
    while ((pos = s.indexOf(QLatin1Char('%'), pos)) >= 0) {
        qsizetype end = pos + 1;
        while (end < s.size() && s.at(end) >= QLatin1Char('0') && s.at(end) <= QLatin1Char('9'))
            ++end;
        const qsizetype digits = end - pos - 1;
        if (digits > 0 && digits <= 9) {
            const qlonglong n = QStringView(s).mid(pos + 1, digits).toLongLong();
            if (n >= 1 && n <= arguments.size()) {
                const QString& argument = arguments[qsizetype(n - 1)];
                s.replace(pos, end - pos, argument);
                pos += argument.size();
                continue;
            }
        }
        pos = end;
    }
}

QString translate(const QString& text, const QStringList& arguments, bool expandProductName)
{
    QString result = text;
    const std::shared_ptr<const Dictionary> dictionary = currentDictionary();
    if (dictionary) {
        qsizetype lead = 0, trail = 0;
        while (lead < text.size() && text.at(lead) == QLatin1Char(' '))
            ++lead;
        while (trail < text.size() - lead && text.at(text.size() - 1 - trail) == QLatin1Char(' '))
            ++trail;
        QString work = text.mid(lead, text.size() - lead - trail);
        work.replace(QLatin1String("\r\n"), kNewline);
        work.replace(QLatin1Char('\n'), kNewline);

        QString key = work;
        QString suffix;
        if (work.endsWith(QLatin1String("..."))) {
            suffix = QStringLiteral("...");
            key.chop(3);
        } else if (work.endsWith(QLatin1Char(':'))) {
            suffix = QStringLiteral(":");
            key.chop(1);
        }
        key.remove(QLatin1Char('&'));
        key = trimBlanks(key);

        QString found = lookup(*dictionary, key);
        if (found.isEmpty())
            suffix.clear();
        if (found.isEmpty())
            found = lookup(*dictionary, key + QLatin1Char('.'));
        if (!found.isEmpty())
            result = text.left(lead) + found + suffix + text.right(trail);
    }

    // The translation's accelerator goes when the caller's text has none.
    // Done before the arguments go in, so an "&" of an argument stays.
    if (!text.contains(QLatin1Char('&')))
        result.remove(QLatin1Char('&'));

    substitutePlaceholders(result, arguments);

    if (expandProductName && result.contains(QLatin1String("%Productname%")))
        result.replace(QLatin1String("%Productname%"), translate(ApplicationTitle(), {}, false));

    result.replace(kNewline, QLatin1String("\r\n"), Qt::CaseInsensitive);
    result.replace(QLatin1String("[tab]"), QLatin1String("\t"), Qt::CaseInsensitive);
    return result;
}

}  // namespace

QString fctTranslate(const QString& text, const QStringList& arguments)
{
    const int savedErrno = errno;
    QString result;
    try {
        result = translate(text, arguments, true);
    } catch (...) {
        // Translation never fails its caller: the German text is shown.
        result = text;
    }
    errno = savedErrno;
    return result;
}

void LoadLanguage()
{
    const int savedErrno = errno;
    LanguageState& s = state();
    std::lock_guard load(s.loadMutex);
    loadLocked();
    errno = savedErrno;
}

void UnloadLanguage()
{
    LanguageState& s = state();
    std::lock_guard load(s.loadMutex);
    std::lock_guard lock(s.mutex);
    s.dictionary.reset();
    s.loaded = false;
}

QString LanguageFolder()
{
    LanguageState& s = state();
    {
        std::lock_guard lock(s.mutex);
        if (!s.folderForTests.isEmpty())
            return s.folderForTests;
    }
    return LangFolder();
}

void SetLanguageFolderForTests(const QString& folder)
{
    LanguageState& s = state();
    std::lock_guard lock(s.mutex);
    s.folderForTests = folder;
    if (!s.folderForTests.isEmpty() && !s.folderForTests.endsWith(QLatin1Char('/')))
        s.folderForTests += QLatin1Char('/');
}

QString LanguageFileProblem(const QString& name)
{
    if (name.isEmpty())
        return {};
    if (name.contains(QLatin1Char('/')) || name.contains(QLatin1Char('\\')) || name == QLatin1String(".")
        || name == QLatin1String(".."))
        return QStringLiteral("LanguageFile names a file of the language folder, without a folder: \"%1\"").arg(name);
    if (name.compare(QLatin1String("origin.txt"), Qt::CaseInsensitive) == 0)
        return QStringLiteral("origin.txt holds the German source texts; leave LanguageFile empty for German");
    if (!QFileInfo(QDir(LanguageFolder()).filePath(name)).isFile())
        return QStringLiteral("there is no language file %1 in %2").arg(name, LanguageFolder());
    return {};
}
