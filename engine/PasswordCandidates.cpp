/*
 * Keeps an ordered list of passwords with no repeats and tries them through a caller's attempt.
 * fromSettings puts the stored password (if any) first and the empty one after it; add and
 * addLines then append the user's passwords. tryEach returns the first password whose attempt
 * throws no wrong-password error.
 */
#include "engine/PasswordCandidates.h"

#include "core/QvError.h"
#include "core/Scramble.h"

#include <optional>

PasswordCandidates::PasswordCandidates(QStringList passwords)
{
    for (const QString& p : passwords)
        add(p);
}

PasswordCandidates PasswordCandidates::fromSettings()
{
    PasswordCandidates list;
    const QString stored = ReadScrambledPassword(QStringLiteral("FTPCRT"));
    if (!stored.isEmpty())
        list.add(stored);
    // When nothing is stored, the empty password is the only entry, and it appears just once.
    list.add(QString(""));
    return list;
}

void PasswordCandidates::add(const QString& password)
{
    // The contains check scans the whole list, so a repeated password keeps the position it was
    // first added at.
    if (!passwords_.contains(password))
        passwords_.append(password);
}

void PasswordCandidates::addLines(std::FILE* in)
{
    QByteArray line;
    int c;
    // Drops one CR before the LF, so a CR LF line and an LF line give the same password.
    auto flush = [&] {
        if (line.endsWith('\r'))
            line.chop(1);
        add(QString::fromUtf8(line));
        line.clear();
    };
    while ((c = std::fgetc(in)) != EOF) {
        if (c == '\n')
            flush();
        else
            line.append(char(c));
    }
    // Keeps a last line that has no line end; a final line break adds no extra empty entry.
    if (!line.isEmpty())
        flush();
}

QString PasswordCandidates::tryEach(const std::function<void(const QString&)>& attempt) const
{
    std::optional<QvError> wrong;
    for (const QString& password : passwords_) {
        try {
            attempt(password);
            return password;
        } catch (const QvError& e) {
            // The bare throw passes on the original error object unchanged.
            if (e.number() != QvErr::WrongArchivePassword)
                throw;
            wrong = e;
        }
    }
    if (wrong)
        throw *wrong;
    // Reached only when the list is empty.
    throw QvError(QvErr::WrongArchivePassword, QStringLiteral("No password to try"),
                  QStringLiteral("PasswordCandidates"));
}
