#pragma once
// The passwords a restore or a check tries on an encrypted copy, in order:
// the stored encryption password, an empty one, then every password the
// user gave (typed or read from standard input). Each copy is tried with
// every candidate before anybody is asked again; the passwords themselves
// are never shown or logged.

#include <QString>
#include <QStringList>

#include <cstdio>
#include <functional>

class PasswordCandidates {
public:
    // The stored encryption password (when there is one) and the empty one.
    static PasswordCandidates fromSettings();
    // Exactly the given list, for tests and callers with passwords at hand.
    explicit PasswordCandidates(QStringList passwords = {});

    // Appends a password the user gave; a repeat is ignored.
    void add(const QString& password);
    // Appends each line of in (without its line end) until the end of input.
    void addLines(std::FILE* in);
    const QStringList& all() const { return passwords_; }

    // Calls attempt with each candidate until one call returns without a
    // wrong-password error (QvError 13009), and returns that candidate.
    // Any other error is passed on at once. When every candidate was wrong,
    // the last wrong-password error is thrown again, so that the caller
    // reports the file once and goes on.
    QString tryEach(const std::function<void(const QString&)>& attempt) const;

private:
    QStringList passwords_;
};
