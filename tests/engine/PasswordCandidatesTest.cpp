/*
 * Tests how PasswordCandidates collects and tries passwords. A list built from given strings drops
 * a repeated entry but keeps the empty one, in first-seen order, and add() appends after them.
 * tryEach hands each candidate in turn to an attempt and returns the first one that does not
 * throw. A wrong-password error moves it on to the next candidate, and when none fits that error
 * comes out; any other error stops the loop at once. addLines reads one candidate per line from a
 * stdio file.
 */
#include "engine/PasswordCandidates.h"

#include "core/QvError.h"

#include <gtest/gtest.h>

#include <cstdio>

namespace {

// An attempt that accepts only "right", fails others as a wrong password and
// records what it was given.
struct Lock {
    QStringList tried;
    void operator()(const QString& p)
    {
        tried << p;
        if (p != QStringLiteral("right"))
            throw QvError(QvErr::WrongArchivePassword, QStringLiteral("wrong"));
    }
};

}  // namespace

TEST(PasswordCandidates, TriesInOrderStopsAtTheRightOneAndReportsWhenNoneFits)
{
    PasswordCandidates list({QStringLiteral("stored"), QString(""), QStringLiteral("stored")});
    list.add(QStringLiteral("right"));
    list.add(QStringLiteral("later"));
    EXPECT_EQ(list.all(), (QStringList{"stored", "", "right", "later"}));

    Lock lock;
    // std::ref hands over the test's own Lock, so the tries it records are the ones checked on the
    // next line; "later" is never tried because the loop ends at "right".
    EXPECT_EQ(list.tryEach(std::ref(lock)), QStringLiteral("right"));
    EXPECT_EQ(lock.tried, (QStringList{"stored", "", "right"}));

    PasswordCandidates none({QStringLiteral("a"), QStringLiteral("b")});
    Lock closed;
    try {
        none.tryEach(std::ref(closed));
        ADD_FAILURE() << "no candidate fits, yet one was accepted";
    } catch (const QvError& e) {
        EXPECT_EQ(e.number(), QvErr::WrongArchivePassword);
    }
    EXPECT_EQ(closed.tried.size(), 2);
}

TEST(PasswordCandidates, OtherErrorsEndTheTriesAtOnce)
{
    PasswordCandidates list({QStringLiteral("a"), QStringLiteral("b")});
    int calls = 0;
    EXPECT_THROW(list.tryEach([&](const QString&) {
        ++calls;
        throw QvError(QvErr::FileNotFound, QStringLiteral("gone"));
    }),
                 QvError);
    // A single call: FileNotFound is not a wrong password, so "b" is never tried.
    EXPECT_EQ(calls, 1);
}

TEST(PasswordCandidates, ReadsOnePasswordPerLine)
{
    std::FILE* in = std::tmpfile();
    ASSERT_NE(in, nullptr);
    // A CR LF line end, a LF line end, an empty line and a last line with no line end: the CR is
    // stripped, the empty line stays an empty candidate and the last line is still read.
    std::fputs("erstes Wort\r\nzweites\n\nletztes ohne Zeilenende", in);
    std::rewind(in);
    PasswordCandidates list;
    list.addLines(in);
    std::fclose(in);
    EXPECT_EQ(list.all(), (QStringList{"erstes Wort", "zweites", "", "letztes ohne Zeilenende"}));
}
