/*
 * Builds the names under which an older copy is kept: "_" and a stamp of the copy's last write
 * time go before the file's extension. VersionNames then steps through letter suffixes on that
 * name while a name is taken.
 */
#include "fs/VersionNames.h"

#include <QFile>

QString fctVersionStamp(const QDateTime& lastWritten)
{
    const QDateTime t = lastWritten.toLocalTime();
    // Times within the first second after midnight give the date alone: 00:00:00.400 gives
    // "dd.MM.yyyy"; any later time adds the hour.
    QString stamp = t.time().msecsSinceStartOfDay() < 1000
                        ? t.toString(QStringLiteral("dd.MM.yyyy"))
                        : t.toString(QStringLiteral("dd.MM.yyyy HH:mm:ss"));
    // Characters that are not allowed in file names on other systems become "-", so "14:30:15"
    // becomes "14-30-15".
    for (QChar c : {u'\\', u'/', u'*', u'?', u'"', u'<', u'>', u'|', u':'})
        stamp.replace(c, QLatin1Char('-'));
    return stamp;
}

QString fctVorEndungHin(const QString& fileName, const QString& text)
{
    const qsizetype slash = fileName.lastIndexOf(QLatin1Char('/'));
    const qsizetype dot = fileName.lastIndexOf(QLatin1Char('.'));
    // A dot before the last slash belongs to a folder name, so "dir.v/file" gets the text appended
    // at the end.
    if (dot <= slash)
        return fileName + text;
    return fileName.left(dot) + text + fileName.mid(dot);
}

QByteArray fctVorEndungHin(const QByteArray& fileName, const QByteArray& text)
{
    const qsizetype slash = fileName.lastIndexOf('/');
    const qsizetype dot = fileName.lastIndexOf('.');
    if (dot <= slash)
        return fileName + text;
    return fileName.left(dot) + text + fileName.mid(dot);
}

VersionNames::VersionNames(const QByteArray& path, const QDateTime& lastWritten)
    : name_(fctVorEndungHin(path, QFile::encodeName(QStringLiteral("_") + fctVersionStamp(lastWritten)))),
      lettersBase_(name_)
{
}

void VersionNames::next()
{
    // After Z the name with Z is the new base.
    if (letter_ == 'Z') {
        lettersBase_ = name_;
        letter_ = 'A' - 1;
    }
    // letter_ starts at 'A' - 1, so the first call gives A. After Z comes ZA, then ZB, and so on.
    ++letter_;
    name_ = fctVorEndungHin(lettersBase_, QByteArray(1, letter_));
}
