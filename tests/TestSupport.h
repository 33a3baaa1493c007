#pragma once
// Helpers shared by the tests.

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include "core/Messages.h"
#include "storage/Recordset.h"

#include <vector>

// A fresh TESSARYN_HOME for the lifetime of the object; the previous value
// comes back afterwards. Every test that touches settings or folders uses one,
// so no test sees another's settings or the user's own.
class TempHome {
public:
    TempHome();
    ~TempHome();
    TempHome(const TempHome&) = delete;
    TempHome& operator=(const TempHome&) = delete;
    QString path() const { return dir_.path(); }
    QString file(const QString& relative) const { return dir_.filePath(relative); }

private:
    QTemporaryDir dir_;
    QByteArray previous_;
    bool hadPrevious_ = false;
};

QByteArray ReadWholeFile(const QString& path);

// Starts one of the test servers (tests/servers/*.py) with Debian's Python
// and the given environment additions, and waits up to timeoutMs for the
// first line it prints once it is ready (its port, or a line of JSON).
// Returns that line trimmed; "" with the reason in *error when the server
// did not start or ended first.
QByteArray StartTestServer(QProcess& process, const QStringList& arguments,
                           const QList<QPair<QString, QString>>& environment, int timeoutMs, QString* error);
void WriteWholeFile(const QString& path, const QByteArray& bytes);

// Saves a task file at taskFile with one element that backs the folder
// source (with its subfolders) up into dest; the open task is empty again
// afterwards. False when the file could not be saved.
bool SaveCopyTask(const QString& taskFile, const QString& source, const QString& dest);

// Installed for its lifetime: answers every message box with `answer` and
// every file chooser with `file`, and records what it was asked.
class TestInteraction : public Interaction {
public:
    struct Call { QString text; int buttons; int defaultAnswer; };
    explicit TestInteraction(int answer = Msg::OK) : answer(answer) { SetInteraction(this); }
    ~TestInteraction() override { SetInteraction(nullptr); }
    Msg::Answer messageBox(const QString& text, int buttons, const QString&, Msg::Answer defaultAnswer) override
    {
        calls.push_back({text, buttons, defaultAnswer});
        return Msg::Answer(answer);
    }
    QString chooseFile(const FileRequest& request) override
    {
        fileRequests.push_back(request);
        return file;
    }
    // Input boxes take the answers of inputAnswers in turn, then "".
    QString inputBox(const QString& prompt, const QString&, const QString&) override
    {
        inputPrompts.push_back(prompt);
        return inputAnswers.isEmpty() ? QString() : inputAnswers.takeFirst();
    }
    // The interrupted-file question.
    CancelAnswer cancelBackupQuestion(const QString&) override { return cancelAnswer; }
    int answer;
    CancelAnswer cancelAnswer = CancelAnswer::FinishThenStop;
    QString file;
    QStringList inputAnswers;
    std::vector<Call> calls;
    std::vector<FileRequest> fileRequests;
    std::vector<QString> inputPrompts;
};

// A small tmpfs mounted on folder (created when missing) for the object's
// lifetime, to test a full disk. Mounting needs root: check mounted() and
// skip the test otherwise.
class TmpfsMount {
public:
    TmpfsMount(const QString& folder, const char* options);
    ~TmpfsMount();
    TmpfsMount(const TmpfsMount&) = delete;
    TmpfsMount& operator=(const TmpfsMount&) = delete;
    bool mounted() const { return mounted_; }

private:
    QByteArray path_;
    bool mounted_ = false;
};

// For its lifetime: an empty open task (no path, no unsaved changes) and
// gblnUnattended off; the open task, its path, the changed flag and
// gblnUnattended as they were come back afterwards.
class OpenTaskScope {
public:
    OpenTaskScope();
    ~OpenTaskScope();
    OpenTaskScope(const OpenTaskScope&) = delete;
    OpenTaskScope& operator=(const OpenTaskScope&) = delete;
    // Empties the open task again.
    static void reset();

private:
    cRecordset table_;
    QString path_;
    bool changed_;
    bool unattended_;
};
