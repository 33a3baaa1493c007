#pragma once
// The one error type of the program: a number the callers react to, a
// description for the user and the routine that raised it.

#include <QString>
#include <QByteArray>
#include <exception>

class QvError : public std::exception {
public:
    QvError(long number, QString description, QString source = {})
        : number_(number), description_(std::move(description)), source_(std::move(source)),
          what_(description_.toUtf8()) {}

    long number() const noexcept { return number_; }
    const QString& description() const noexcept { return description_; }
    const QString& source() const noexcept { return source_; }
    const char* what() const noexcept override { return what_.constData(); }

private:
    long number_;
    QString description_;
    QString source_;
    QByteArray what_;
};

// Error numbers that several parts of the program rely on.
namespace QvErr {
inline constexpr long BadFileName = 52;
inline constexpr long FileExists = 58;
inline constexpr long DiskFull = 61;
inline constexpr long DiskFullWin = 112;
inline constexpr long Generic = 8000;        // "End of File", "File not found", unexpected field type
inline constexpr long NotCompatible = 8027;  // folder cannot be created, file not compatible
inline constexpr long UnknownVersion = 9005;
inline constexpr long FileInUse = 9002;
inline constexpr long RestoreTargetExists = 9816;
inline constexpr long WrongArchivePassword = 13009;
inline constexpr long UserCancelled = 21540;
}  // namespace QvErr
