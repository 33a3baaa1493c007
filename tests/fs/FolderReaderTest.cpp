#include "fs/BackgroundFlush.h"
#include "fs/FolderReader.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

void writeFile(const QString& path, const char* content)
{
    const int fd = ::open(path.toUtf8().constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, content, strlen(content)), ssize_t(strlen(content)));
    ::close(fd);
}

int openFolder(const QString& path)
{
    return ::open(path.toUtf8().constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

}  // namespace

// A name is answered from the reading once; a second question for it (a
// copy written since could stand there), a name after a cut-short reading
// and anything before a reading go to the file system.
TEST(FolderReader, AnswersEachNameOnceAndOnlyWhatItSurelyKnows)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    writeFile(dir.filePath("a"), "12345");
    ASSERT_EQ(::mkdir(dir.filePath("sub").toUtf8().constData(), 0755), 0);
    ASSERT_EQ(::symlink("/etc/passwd", dir.filePath("link").toUtf8().constData()), 0);

    FolderReader reader;
    struct stat st {};
    bool known = true;
    EXPECT_FALSE(reader.find("a", &st, &known));
    EXPECT_FALSE(known) << "nothing read yet";

    reader.start(openFolder(dir.path()));
    EXPECT_TRUE(reader.find("a", &st, &known));
    EXPECT_TRUE(known);
    EXPECT_EQ(st.st_size, 5);
    EXPECT_TRUE(reader.find("link", &st, &known));
    EXPECT_TRUE(S_ISLNK(st.st_mode)) << "links are not followed";

    struct {
        const char* name;
        bool found;
        bool known;
    } const cases[] = {
        {"a", false, false},        // asked before
        {"missing", false, true},   // surely not there when read
        {"missing", false, false},  // asked before
        {"sub", false, true},       // a folder is no copy
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(reader.find(c.name, &st, &known), c.found);
        EXPECT_EQ(known, c.known);
    }

    reader.clear();
    EXPECT_FALSE(reader.find("link", &st, &known));
    EXPECT_FALSE(known);

    // A handle that is no folder: the reading fails and knows nothing.
    reader.start(::open(dir.filePath("a").toUtf8().constData(), O_RDONLY | O_CLOEXEC));
    EXPECT_FALSE(reader.find("a", &st, &known));
    EXPECT_FALSE(known);
}

// Many flushes asked for in a row, and the owner going away while one is
// under way, neither block nor leak the thread.
TEST(BackgroundFlush, FlushesWithoutHoldingTheCopyUp)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const int fd = openFolder(dir.path());
    ASSERT_GE(fd, 0);
    {
        BackgroundFlush flush;
        flush.wrote(BackgroundFlush::kEvery, -1);  // no folder: nothing to flush on
        for (int i = 0; i < 20; ++i) {
            writeFile(dir.filePath(QString::number(i)), "data");
            flush.wrote(BackgroundFlush::kEvery, fd);
        }
    }
    ::close(fd);
}
