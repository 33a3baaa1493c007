/*
 * Tests ArchiveState, a store of per-file records that acts as an archive flag. A file counts as
 * set unless the store holds its path with its current time and size. clearArchive records a file,
 * setArchive marks it set again, and isArchiveSet compares. Updates gather in a batch that is
 * committed after setBatchSize updates, by commit or by the destructor. Another ArchiveState on
 * the same file sees them only after its own commit. The tests also cover the default file's
 * permissions, byte-exact paths, a damaged store and the time taken for 100,000 records.
 */
#include "core/ArchiveState.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <fcntl.h>
#include <sys/stat.h>

namespace {

// Sets access and modification time to the same seconds and nanoseconds, which lets a test move
// the time by one nanosecond. An ASSERT failure here only leaves the helper, so the test goes on.
void SetMtime(const QString& path, qint64 seconds, long nanoseconds)
{
    const struct timespec times[2] = {{seconds, nanoseconds}, {seconds, nanoseconds}};
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0), 0);
}

class ArchiveStateTest : public ::testing::Test {
protected:
    TempHome home;
    QTemporaryDir dir;
    QString file(const QString& name) const { return dir.filePath(name); }
};

TEST_F(ArchiveStateTest, StoreLivesInTheDataFolder)
{
    ArchiveState state;
    ASSERT_TRUE(state.isOpen()) << state.errorText().toStdString();
    // DefaultFile lies below the TempHome path, and the file exists once the store is open.
    EXPECT_TRUE(ArchiveState::DefaultFile().startsWith(home.path()));
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(ArchiveState::DefaultFile()).constData(), &st), 0);
    // Only the owner's read and write bits may be set.
    EXPECT_EQ(st.st_mode & 0777, 0600u) << "the list of a user's files is private";
}

// A file counts as set unless the store holds its current time and size.
TEST_F(ArchiveStateTest, SetClearChangedAndMovedFiles)
{
    const QString a = file("a.txt");
    WriteWholeFile(a, "hello");
    SetMtime(a, 1600000000, 123456789);

    ArchiveState state(file("store.sqlite"));
    ASSERT_TRUE(state.isOpen()) << state.errorText().toStdString();
    // A file with no record counts as set.
    EXPECT_TRUE(state.isArchiveSet(a)) << "never seen";
    ASSERT_TRUE(state.clearArchive(a));
    EXPECT_FALSE(state.isArchiveSet(a));

    // One nanosecond is enough to count as changed, so the stored time keeps full precision.
    SetMtime(a, 1600000000, 123456790);  // one nanosecond later
    EXPECT_TRUE(state.isArchiveSet(a)) << "time changed";
    ASSERT_TRUE(state.clearArchive(a));
    EXPECT_FALSE(state.isArchiveSet(a));

    WriteWholeFile(a, "hellO!");
    // The time is put back so that only the size differs, six bytes against five.
    SetMtime(a, 1600000000, 123456790);  // same time, other size
    EXPECT_TRUE(state.isArchiveSet(a)) << "size changed";
    ASSERT_TRUE(state.clearArchive(a));

    const QString b = file("b.txt");
    ASSERT_TRUE(QFile::rename(a, b));
    // Records are keyed by path. The renamed file has no record, and the old path no longer
    // exists, so both count as set.
    EXPECT_TRUE(state.isArchiveSet(b)) << "moved";
    EXPECT_TRUE(state.isArchiveSet(a)) << "gone";

    ASSERT_TRUE(state.clearArchive(b));
    ASSERT_TRUE(state.setArchive(b));
    EXPECT_TRUE(state.isArchiveSet(b)) << "set again";
    // Recording a file that does not exist fails, because it has no time or size to store.
    EXPECT_FALSE(state.clearArchive(file("missing"))) << "no file to record";
}

// Names are bytes: newlines and invalid UTF-8 are distinct keys.
TEST_F(ArchiveStateTest, PathsAreExactBytes)
{
    ArchiveState state(file("store.sqlite"));
    // The two paths differ only in one extra final byte, and the third is a prefix of both; a
    // record for one must match neither of the others.
    const QByteArray odd("/x/na\nme\xff\xfe");
    const QByteArray near("/x/na\nme\xff");
    // This overload takes the path as bytes plus two numbers given directly, instead of reading
    // them from disk.
    ASSERT_TRUE(state.clearArchive(odd, 42, 7));
    EXPECT_FALSE(state.isArchiveSet(odd, 42, 7));
    EXPECT_TRUE(state.isArchiveSet(near, 42, 7));
    EXPECT_TRUE(state.isArchiveSet(QByteArray("/x/na"), 42, 7));
}

TEST_F(ArchiveStateTest, BatchesBecomeVisibleWhenCommitted)
{
    const QString store = file("store.sqlite");
    {
        ArchiveState writer(store);
        // With a batch size of 3 the third update commits; reader is a second store object on the
        // same file.
        writer.setBatchSize(3);
        ArchiveState reader(store);
        ASSERT_TRUE(writer.clearArchive(QByteArray("/f1"), 1, 1));
        ASSERT_TRUE(writer.clearArchive(QByteArray("/f2"), 2, 2));
        EXPECT_FALSE(writer.isArchiveSet(QByteArray("/f1"), 1, 1)) << "own batch is seen";
        EXPECT_TRUE(reader.isArchiveSet(QByteArray("/f1"), 1, 1)) << "not committed yet";
        ASSERT_TRUE(writer.clearArchive(QByteArray("/f3"), 3, 3));  // third update commits
        // The reader keeps the snapshot it held before that commit, so /f3 still counts as set
        // until the reader commits.
        EXPECT_TRUE(reader.isArchiveSet(QByteArray("/f3"), 3, 3)) << "the reader's snapshot";
        reader.commit();  // a new snapshot
        EXPECT_FALSE(reader.isArchiveSet(QByteArray("/f1"), 1, 1));
        EXPECT_FALSE(reader.isArchiveSet(QByteArray("/f3"), 3, 3));

        // For the reader, /f1 stays cleared until the writer commits and the reader then takes a
        // new snapshot.
        ASSERT_TRUE(writer.setArchive(QByteArray("/f1")));
        EXPECT_FALSE(reader.isArchiveSet(QByteArray("/f1"), 1, 1));
        EXPECT_TRUE(writer.commit());
        reader.commit();
        EXPECT_TRUE(reader.isArchiveSet(QByteArray("/f1"), 1, 1));
        ASSERT_TRUE(writer.clearArchive(QByteArray("/f4"), 4, 4));
    }  // the destructor commits
    // /f4 was committed by the destructor, and /f2 by the earlier batch.
    ArchiveState again(store);
    EXPECT_FALSE(again.isArchiveSet(QByteArray("/f4"), 4, 4));
    EXPECT_FALSE(again.isArchiveSet(QByteArray("/f2"), 2, 2));
}

// A damaged store hides nothing: every file counts as changed.
TEST_F(ArchiveStateTest, DamagedStoreCountsEverythingAsSet)
{
    const QString store = file("store.sqlite");
    // 8192 bytes of 'x' are not a valid store, so opening fails.
    WriteWholeFile(store, QByteArray(8192, 'x'));
    ArchiveState state(store);
    EXPECT_FALSE(state.isOpen());
    EXPECT_FALSE(state.errorText().isEmpty());
    // With no usable store every file counts as set and recording fails, yet commit still reports
    // success.
    EXPECT_TRUE(state.isArchiveSet(QByteArray("/f"), 1, 1));
    EXPECT_FALSE(state.clearArchive(QByteArray("/f"), 1, 1));
    EXPECT_TRUE(state.commit());
    EXPECT_EQ(ReadWholeFile(store), QByteArray(8192, 'x')) << "the damaged file is left for inspection";
}

// A no-change run looks up every file once; 100,000 of them must be quick.
TEST_F(ArchiveStateTest, HundredThousandUpdatesAndLookupsAreQuick)
{
    // The records use i and i * 3 and the lookups repeat them, so no file may count as set.
    constexpr int kFiles = 100000;
    ArchiveState state(file("store.sqlite"));
    QElapsedTimer timer;
    timer.start();
    for (int i = 0; i < kFiles; ++i)
        ASSERT_TRUE(state.clearArchive(QByteArray("/data/folder/file") + QByteArray::number(i), i, i * 3));
    ASSERT_TRUE(state.commit());
    const qint64 writeMs = timer.restart();
    int set = 0;
    for (int i = 0; i < kFiles; ++i)
        set += state.isArchiveSet(QByteArray("/data/folder/file") + QByteArray::number(i), i, i * 3) ? 1 : 0;
    const qint64 readMs = timer.elapsed();
    EXPECT_EQ(set, 0);
    // Prints the timings in Google Test's output style so they appear in the log.
    std::printf("[          ] %d records in %lld ms, %d lookups in %lld ms\n", kFiles, (long long)writeMs, kFiles,
                (long long)readMs);
    // Allows up to ten seconds for writing with the commit and five for the lookups.
    EXPECT_LT(writeMs, 10000);
    EXPECT_LT(readMs, 5000);
}

}  // namespace
