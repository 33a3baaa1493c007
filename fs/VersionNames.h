#pragma once
// Versioned names. A version of "report.doc" whose copy was last written on
// 12.01.2024 at 14:30:15 is "report_12.01.2024 14-30-15.doc"; when that name
// is taken the letters A…Z follow the stamp, then ZA…, and so on.

#include <QByteArray>
#include <QDateTime>
#include <QString>

QString fctVersionStamp(const QDateTime& lastWritten);
// name with text inserted before the extension of its file name (appended
// when the file name has no dot).
QString fctVorEndungHin(const QString& fileName, const QString& text);
QByteArray fctVorEndungHin(const QByteArray& fileName, const QByteArray& text);

// The names a version of the copy at path may take, in order.
class VersionNames {
public:
    VersionNames(const QByteArray& path, const QDateTime& lastWritten);
    const QByteArray& name() const { return name_; }
    // The next name, after name() was taken.
    void next();

private:
    QByteArray name_;
    QByteArray lettersBase_;
    char letter_ = 'A' - 1;
};
