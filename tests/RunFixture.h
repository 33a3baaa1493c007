#pragma once
// The fixture of the tests that run whole backup tasks: a fresh
// TESSARYN_HOME with a source folder, a task of its own to add elements to
// (the open task, emptied for the test and put back afterwards), runs of a
// copy of that task, and what the runs said.

#include "core/AppState.h"
#include "core/RunControl.h"
#include "engine/BackupRun.h"
#include "engine/RunState.h"
#include "storage/TaskDocument.h"

#include "TestSupport.h"
#include "remote/FtpTestServer.h"

#include <QDir>
#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

// The options of one element of a test task.
struct ElementOptions {
    bool subfolders = true;
    bool versioned = false;
    bool preservePath = false;  // copies keep the source's whole path
    bool zip = false;
    bool encrypted = false;
};

// Everything a run tells its observer: the messages, the status lines and
// the last progress. Hooks let a test act at a status, a file status or
// after a number of files were backed up (cancelAfter).
class RunRecorder : public RunObserver {
public:
    void status(const QString& text) override;
    void fileStatus(const QString& text) override;
    void progress(qint64 done, qint64 expected, qint64 backedUp) override;
    void copyProgress(qint64 done, qint64 total) override;
    void zipProgress(qint64 done, qint64 total) override;
    void message(const RunMessage& m) override { messages.push_back(m); }

    // Whether a message contains part.
    bool has(const QString& part) const;
    // The message texts, and those containing part.
    QStringList texts() const;
    QStringList filter(const QString& part) const { return texts().filter(part); }
    // All messages in one line, for failure output.
    std::string said() const;
    void clear();

    std::vector<RunMessage> messages;
    QStringList statuses;
    qint64 backedUp = 0;  // files backed up as the last progress said

    // The run in hand, for the hooks that cancel it.
    BackupRun* run = nullptr;
    // When above 0: the run is cancelled once this many files are backed up.
    qint64 cancelAfter = 0;
    std::function<void(const QString&)> onStatus;
    std::function<void(const QString&)> onFileStatus;
    // While a file's data are copied or packed: the bytes done of its size.
    std::function<void(qint64 done, qint64 total)> onData;
    // Called as each file of the element is taken up (done: its number).
    std::function<void(qint64 done)> onProgress;
};

// An account on the FTP test server for "[remote backup]" destinations:
// stored into the current settings home with the base directory "/konto/"
// and encryption of uploads off; the program's FTP connection is reset when
// the account comes and when it goes.
class FtpAccountScope {
public:
    explicit FtpAccountScope(const FtpTestServer::Options& options = {});
    ~FtpAccountScope();
    FtpAccountScope(const FtpAccountScope&) = delete;
    FtpAccountScope& operator=(const FtpAccountScope&) = delete;
    const FtpTestServer& server() const { return server_; }
    bool started() const { return server_.started(); }
    // The local folder where the account's base directory lies.
    QString base() const { return server_.root() + QStringLiteral("/konto/"); }

private:
    FtpTestServer server_;
};

class RunFixture : public ::testing::Test {
protected:
    RunFixture();

    // Appends an element to the task.
    static void element(const QString& from, const QString& to, const ElementOptions& options = {});
    static void property(const QString& key, const QString& value) { subSetTaskProperty(key, value); }
    // Starts the task again without elements or properties.
    static void newTask() { OpenTaskScope::reset(); }
    // The task's file name ("" for a task never saved).
    static void setTaskPath(const QString& path) { gsTaskPath = path; }
    // A copy of the task as the next run gets it.
    static TaskSnapshot task() { return OpenTaskSnapshot(); }

    // Writes the source file src + rel (folders made); with mtime its
    // modification time in seconds.
    void file(const QString& rel, const QByteArray& content, qint64 mtime = 0);
    static void setTime(const QString& path, qint64 seconds);

    // Runs the task with a new BackupRun; the recorder holds what this run
    // said.
    BackupRun& run(RunKind kind = RunKind::Backup);

    // The paths below dir relative to it, sorted.
    static QStringList filesBelow(const QString& dir, QDir::Filters filters = QDir::AllEntries | QDir::Hidden
                                                                              | QDir::System | QDir::NoDotAndDotDot);
    // An unattended run (restored by the fixture).
    static void setUnattended(bool on);

    TempHome home;
    OpenTaskScope openTask;
    TestInteraction ui;
    RunRecorder recorder;
    std::unique_ptr<BackupRun> runner;
    QString src, dst;
};
