// A run as a job: its own copy of the task, signals on the owner's thread,
// pause, resume and cancel from outside, its result, and questions that
// nobody is left to answer.

#include "core/AppState.h"
#include "core/Registry.h"
#include "engine/BackupJob.h"
#include "storage/TaskDocument.h"

#include "RunFixture.h"
#include "TestSupport.h"
#include "remote/FtpTestServer.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileInfo>
#include <QPointer>
#include <QThread>
#include <QTimer>

#include <gtest/gtest.h>

#include <map>

namespace {

class BackupJobTest : public RunFixture {
protected:
    // A folder of `count` files of `size` bytes each.
    QString folder(const QString& name, int count, qint64 size = 100)
    {
        const QString path = home.file(name + QLatin1Char('/'));
        QDir().mkpath(path);
        for (int i = 0; i < count; ++i)
            WriteWholeFile(path + QStringLiteral("f%1.bin").arg(i), QByteArray(size, char('a' + i % 26)));
        return path;
    }
    static int filesIn(const QString& dir)
    {
        return int(QDir(dir).entryList(QDir::Files | QDir::NoDotAndDotDot).size());
    }
    // Serves events until done() or the time is up.
    static bool spinUntil(const std::function<bool()>& done, int timeoutMs = 30000)
    {
        QElapsedTimer clock;
        clock.start();
        while (!done()) {
            if (clock.elapsed() > timeoutMs)
                return false;
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        }
        return true;
    }
};

}  // namespace

// The windows edit the open task while the run works: the run goes on with
// the task as it was when it started.
TEST_F(BackupJobTest, TheRunWorksOnItsCopyOfTheTaskWhileTheOpenTaskIsEdited)
{
    const QString first = folder(QStringLiteral("first"), 3);
    const QString second = folder(QStringLiteral("second"), 2);
    const QString dst1 = home.file(QStringLiteral("dst1/"));
    const QString dst2 = home.file(QStringLiteral("dst2/"));
    const QString elsewhere = home.file(QStringLiteral("elsewhere/"));
    element(first, dst1);
    element(second, dst2);
    gsTaskPath = home.file(QStringLiteral("daily.qvb"));
    ASSERT_TRUE(fctSaveTask(gsTaskPath));
    const QString taskPath = gsTaskPath;

    BackupJob job;
    std::vector<RunMessage> messages;
    QObject::connect(&job, &BackupJob::message, [&](const RunMessage& m) { messages.push_back(m); });
    bool began = false;
    QObject::connect(&job, &BackupJob::statusChanged, [&] { began = true; });
    job.pause();
    ASSERT_TRUE(job.start());
    ASSERT_TRUE(spinUntil([&] { return began; }));

    // The run waits at its first pause point; meanwhile the second element
    // gets another destination, a third element comes and the task is saved
    // under another name.
    cRecordset& t = TaskTable();
    t.MoveFirst();
    t.Find(QStringLiteral("IdBackup = 2"));
    ASSERT_FALSE(t.Eof());
    t.SetField(QStringLiteral("BackupTo"), elsewhere);
    element(folder(QStringLiteral("third"), 1), elsewhere);
    gsTaskPath = home.file(QStringLiteral("renamed.qvb"));
    job.resume();
    ASSERT_TRUE(job.waitForFinished(60000));

    EXPECT_EQ(job.result().exitCode(), 0);
    EXPECT_EQ(filesIn(dst1), 3);
    EXPECT_EQ(filesIn(dst2), 2);
    EXPECT_FALSE(QFileInfo::exists(elsewhere));
    EXPECT_EQ(job.result().filesBackedUp, 5);
    ASSERT_FALSE(messages.empty());
    EXPECT_TRUE(messages.back().text.contains(QStringLiteral("daily"))) << messages.back().text.toStdString();
    EXPECT_EQ(messages.back().backupItem, taskPath);
}

// Everything the job reports arrives on the thread that owns it, the end
// last; each progress channel at most once in 10 ms, its last value before
// the end.
TEST_F(BackupJobTest, SignalsArriveOnTheOwnersThreadThrottledAndBeforeTheEnd)
{
    const QString many = folder(QStringLiteral("many"), 400);
    const QString big = folder(QStringLiteral("big"), 1, 48LL << 20);
    const QString packed = folder(QStringLiteral("packed"), 1, 16LL << 20);
    element(many, home.file(QStringLiteral("d1/")));
    element(big, home.file(QStringLiteral("d2/")));
    element(packed, home.file(QStringLiteral("d3/")), {.zip = true});

    BackupJob job;
    QThread* const owner = QThread::currentThread();
    bool elsewhere = false;
    bool ended = false;
    bool afterEnd = false;
    std::map<std::string, std::vector<qint64>> times;  // ns since the start, per channel
    QElapsedTimer clock;
    clock.start();
    auto note = [&](const char* channel) {
        if (QThread::currentThread() != owner)
            elsewhere = true;
        if (ended)
            afterEnd = true;
        times[channel].push_back(clock.nsecsElapsed());
    };
    qint64 lastDone = 0;
    qint64 lastCopyDone = -1, lastCopyTotal = -2;
    QObject::connect(&job, &BackupJob::statusChanged, [&] { note("status"); });
    QObject::connect(&job, &BackupJob::progress, [&](qint64 done, qint64, qint64) {
        note("progress");
        lastDone = done;
    });
    QObject::connect(&job, &BackupJob::copyProgress, [&](qint64 done, qint64 total) {
        note("copy");
        lastCopyDone = done;
        lastCopyTotal = total;
    });
    QObject::connect(&job, &BackupJob::zipProgress, [&] { note("zip"); });
    QObject::connect(&job, &BackupJob::message, [&] { note("message"); });
    QObject::connect(&job, &BackupJob::finished, [&] {
        if (QThread::currentThread() != owner)
            elsewhere = true;
        ended = true;
    });
    ASSERT_TRUE(job.start());
    ASSERT_TRUE(job.waitForFinished(120000));

    EXPECT_TRUE(ended);
    EXPECT_FALSE(elsewhere);
    EXPECT_FALSE(afterEnd);
    EXPECT_EQ(job.result().filesBackedUp, 402);
    for (const char* channel : {"status", "progress", "copy", "zip", "message"})
        EXPECT_FALSE(times[channel].empty()) << channel;
    for (const char* channel : {"status", "progress", "copy", "zip"}) {
        const std::vector<qint64>& t = times[channel];
        for (size_t i = 1; i < t.size(); ++i)
            ASSERT_GE(t[i] - t[i - 1], 9'500'000) << channel << " signal " << i;
    }
    // The last values, not the last ones let through.
    EXPECT_EQ(lastDone, 1);  // the last element has one file
    EXPECT_EQ(lastCopyDone, lastCopyTotal);
}

// An FTP destination: the transfers' bytes and the percentage in the file
// status line; the last transfer's end arrives.
TEST_F(BackupJobTest, FtpTransfersReportTheirProgressAndPercentage)
{
    FtpTestServer server;
    ASSERT_TRUE(server.started()) << server.error().toStdString();
    server.storeAccount(QStringLiteral("/konto/"));
    WriteDword(glngSettingsRoot, SettingsKeyPath(QStringLiteral("Settings")), QStringLiteral("EncryptFilesToFTP"), 0);
    ResetFtpConnection();
    const qint64 size = 16LL << 20;
    element(folder(QStringLiteral("src"), 1, size), QStringLiteral("[remote backup]/X"));

    BackupJob job;
    qint64 lastDone = -1, lastTotal = -2;
    bool fileSeen = false;
    QString lastLabel;
    QObject::connect(&job, &BackupJob::ftpProgress, [&](qint64 done, qint64 total) {
        fileSeen = fileSeen || total == size;
        lastDone = done;
        lastTotal = total;
    });
    QObject::connect(&job, &BackupJob::fileStatusChanged, [&](const QString& text) {
        if (!text.isEmpty())
            lastLabel = text;
    });
    QStringList said;
    QObject::connect(&job, &BackupJob::message, [&](const RunMessage& m) { said << m.text; });
    ASSERT_TRUE(job.start());
    ASSERT_TRUE(job.waitForFinished(60000));
    ResetFtpConnection();
    EXPECT_EQ(job.result().exitCode(), 0) << said.join(QLatin1Char('|')).toStdString();
    EXPECT_TRUE(fileSeen);
    EXPECT_EQ(lastDone, lastTotal);
    EXPECT_TRUE(lastLabel.endsWith(QLatin1Char('%'))) << lastLabel.toStdString();
    EXPECT_EQ(ReadWholeFile(server.root() + QStringLiteral("/konto/X/f0.bin")).size(), size);
}

TEST_F(BackupJobTest, PauseHoldsTheRunResumeLetsItGoAndCancelStopsIt)
{
    const QString src = folder(QStringLiteral("src"), 20);
    const QString dst = home.file(QStringLiteral("dst/"));
    element(src, dst);

    {
        BackupJob job;
        job.pause();
        ASSERT_TRUE(job.start());
        EXPECT_FALSE(job.start());  // a job runs once
        spinUntil([] { return false; }, 300);
        EXPECT_TRUE(job.isRunning());
        EXPECT_EQ(filesIn(dst), 0);
        job.resume();
        ASSERT_TRUE(job.waitForFinished(60000));
        EXPECT_FALSE(job.isRunning());
        EXPECT_EQ(filesIn(dst), 20);
        EXPECT_FALSE(job.result().cancelled);
        EXPECT_EQ(job.result().exitCode(), 0);
    }

    // Cancelled while it waits: nothing more is written, and the cancel is
    // the run's error. The cancel may come from any thread.
    QDir(dst).removeRecursively();
    BackupJob job;
    job.pause();
    ASSERT_TRUE(job.start());
    std::unique_ptr<QThread> other(QThread::create([&] { job.cancel(); }));
    other->start();
    other->wait();
    ASSERT_TRUE(job.waitForFinished(60000));
    EXPECT_TRUE(job.result().cancelled);
    EXPECT_EQ(job.result().filesBackedUp, 0);
    EXPECT_EQ(filesIn(dst), 0);
    EXPECT_EQ(job.result().exitCode(), 1);
}

TEST_F(BackupJobTest, ResultCountsTheRunAndNamesItsProtocol)
{
    const struct {
        long errors, failed, warnings;
        int code;
    } rules[] = {{0, 0, 0, 0}, {0, 3, 0, 2}, {0, 0, 1, 2}, {1, 3, 1, 1}};
    for (const auto& r : rules) {
        RunResult result;
        result.errors = r.errors;
        result.failedFiles = r.failed;
        result.warnings = r.warnings;
        EXPECT_EQ(result.exitCode(), r.code) << r.errors << r.failed << r.warnings;
    }

    WriteDword(glngSettingsRoot, SettingsKeyPath(QStringLiteral("Settings")), QStringLiteral("Journaling"), 1);
    const QString src = folder(QStringLiteral("src"), 4);
    element(src, home.file(QStringLiteral("dst/")));
    element(home.file(QStringLiteral("missing")), home.file(QStringLiteral("dst2/")));
    BackupJob job;
    ASSERT_TRUE(job.start());
    ASSERT_TRUE(job.waitForFinished(60000));
    const RunResult& result = job.result();
    EXPECT_EQ(result.filesBackedUp, 4);
    EXPECT_EQ(result.errors, 1);  // the missing source
    EXPECT_EQ(result.exitCode(), 1);
    EXPECT_FALSE(result.protocolPath.isEmpty());
    EXPECT_TRUE(QFileInfo::exists(result.protocolPath));
    EXPECT_TRUE(ReadWholeFile(result.protocolPath).contains("kann nicht gefunden werden"));
}

namespace {
// Answers the password question only when the test lets it: until then it
// serves events like a dialog that nobody closes.
class BlockingInteraction : public TestInteraction {
public:
    bool encryptionPasswordNeeded() override
    {
        ++asked;
        askedOn = QThread::currentThread();
        QEventLoop loop;
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
            if (release)
                loop.quit();
        });
        poll.start(5);
        if (onAsked)
            onAsked();
        loop.exec();
        return true;
    }
    int asked = 0;
    QThread* askedOn = nullptr;
    bool release = false;
    std::function<void()> onAsked;
};
}  // namespace

// A question waits for the owner; once the owner window is gone, the job is
// destroyed or its interaction is detached, it is answered with its default
// (no password: the run is cancelled) at once, and the run ends without
// waiting for the dialog.
TEST_F(BackupJobTest, QuestionsNobodyCanAnswerGetTheirDefaultAtOnce)
{
    const QString src = folder(QStringLiteral("src"), 1);
    const QString dst = home.file(QStringLiteral("dst/"));
    element(src, dst, {.encrypted = true});

    enum class Gone { Owner, Job, DetachedBefore };
    for (Gone gone : {Gone::Owner, Gone::Job, Gone::DetachedBefore}) {
        SCOPED_TRACE(int(gone));
        BlockingInteraction answers;
        auto* owner = new QObject;
        QPointer<BackupJob> job = new BackupJob;
        job->setInteraction(&answers, owner);
        bool ended = false;
        QElapsedTimer sinceGone;
        qint64 endedAfter = -1;
        QObject::connect(job, &BackupJob::finished, [&] {
            ended = true;
            endedAfter = sinceGone.elapsed();
            answers.release = true;
        });
        answers.onAsked = [&] {
            QTimer::singleShot(50, [&] {
                sinceGone.start();
                if (gone == Gone::Owner) {
                    delete owner;
                    owner = nullptr;
                } else {
                    delete job.data();
                    endedAfter = sinceGone.elapsed();
                    answers.release = true;
                }
            });
        };
        if (gone == Gone::DetachedBefore) {
            job->detachInteraction();
            sinceGone.start();
        }
        ASSERT_TRUE(job->start());
        ASSERT_TRUE(spinUntil([&] { return answers.release; }, 30000));

        EXPECT_EQ(answers.asked, gone == Gone::DetachedBefore ? 0 : 1);
        if (answers.asked) {
            EXPECT_EQ(answers.askedOn, QThread::currentThread());
        }
        EXPECT_GE(endedAfter, 0);
        EXPECT_LT(endedAfter, 10000);
        EXPECT_EQ(filesIn(dst), 0);
        if (job) {
            EXPECT_TRUE(ended);
            EXPECT_TRUE(job->result().cancelled);
            delete job.data();
        }
        delete owner;
    }
}
