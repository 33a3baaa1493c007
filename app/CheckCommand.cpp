/*
 * Runs the headless check of a task. The words after --check choose a quick or a full check, and
 * the task file is resolved to an absolute path. A BackupJob is then started in the matching check
 * kind and waited for; afterwards a summary goes to err and the job's exit code is returned. A
 * CheckReport, owned by the job as its QObject child, turns the job's signals into message lines
 * and a throttled progress line. NoEcho hides typed passwords while a full check reads them, and
 * StopSignals turns stop signals into job.cancel() until the function returns.
 */
#include "app/CheckCommand.h"

#include "core/StopSignals.h"

#include "core/Translate.h"
#include "engine/BackupJob.h"
#include "engine/PasswordCandidates.h"
#include "engine/RunTexts.h"

#include <QDateTime>
#include <QFileInfo>
#include <QTimer>

#include <atomic>
#include <csignal>

#include <termios.h>
#include <unistd.h>

namespace {

constexpr int kFailed = 1;
constexpr int kWrongCall = 2;

// Writes the reason after the command's prefix and yields 2, so callers can return it directly.
int wrongCall(QTextStream& err, const QString& reason)
{
    err << "tessaryn --check: " << reason << Qt::endl;
    return kWrongCall;
}

// What the check says while it runs: every message as one line on err, and
// on a terminal a progress line (files, bytes, the file in hand) that a
// message or the end wipes.
class CheckReport : public QObject {
public:
    // tty_ is decided once here. Each status, progress or byte-count signal stores its value and
    // asks for a redraw, which the 100 ms throttle may drop until the next signal arrives.
    CheckReport(BackupJob* job, QTextStream& err) : QObject(job), err_(err), tty_(::isatty(STDERR_FILENO) == 1)
    {
        connect(job, &BackupJob::statusChanged, this, [this](const QString& text) {
            current_ = text;
            draw(false);
        });
        connect(job, &BackupJob::progress, this, [this](qint64 done, qint64 expected, qint64) {
            done_ = done;
            expected_ = expected;
            draw(false);
        });
        connect(job, &BackupJob::bytesChecked, this, [this](qint64 total) {
            bytes_ = total;
            draw(false);
        });
        connect(job, &BackupJob::message, this, [this](const RunMessage& m) {
            wipe();
            // Stop prints as error, Information as info, and every other symbol as problem. The
            // progress line is wiped first so the message starts on a clean line.
            const char* kind = m.symbol == RunMessage::Symbol::Stop          ? "error"
                               : m.symbol == RunMessage::Symbol::Information ? "info"
                                                                              : "problem";
            err_ << "tessaryn: " << kind << ": " << m.text << Qt::endl;
        });
        connect(job, &BackupJob::finished, this, [this] { wipe(); });
    }
    // Does nothing when finished has already wiped, since drawn_ is then false.
    ~CheckReport() override { wipe(); }

private:
    void draw(bool force)
    {
        if (!tty_)
            return;
        const qint64 now = QDateTime::currentMSecsSinceEpoch();
        // Every caller here passes false, so a redraw happens at most once per 100 ms. lastDraw_
        // starts at 0, so the first redraw always passes.
        if (!force && now - lastDraw_ < 100)
            return;
        lastDraw_ = now;
        // The total is qMax(done, expected) so the count never shows more files done than
        // expected: done 12 with expected 10 reads 12/12.
        QString line = fctTranslate(QStringLiteral("%1/%2 Dateien, %3"),
                                    {QString::number(done_), QString::number(qMax(done_, expected_)),
                                     FormatSize(bytes_)})
                       + QStringLiteral(" - ") + current_;
        // Capped at 100 characters: 97 kept plus three dots.
        if (line.size() > 100)
            line = line.left(97) + QStringLiteral("...");
        // Text still buffered in err_ is written out before the raw stderr write, so the two stay
        // in order.
        err_.flush();
        // A carriage return and the ANSI erase-to-end-of-line sequence overwrite the previous
        // progress line in place; no newline is written.
        std::fprintf(stderr, "\r\033[K%s", line.toLocal8Bit().constData());
        std::fflush(stderr);
        drawn_ = true;
    }
    void wipe()
    {
        if (!drawn_)
            return;
        std::fputs("\r\033[K", stderr);
        std::fflush(stderr);
        drawn_ = false;
    }

    QTextStream& err_;
    bool tty_;
    bool drawn_ = false;
    QString current_;
    qint64 done_ = 0, expected_ = 0, bytes_ = 0, lastDraw_ = 0;
};

// Typed passwords are not echoed on a terminal while they are read.
class NoEcho {
public:
    // Only a terminal is touched, and the destructor restores the saved settings only when turning
    // ECHO off succeeded. For a file or a pipe nothing changes and active() stays false.
    explicit NoEcho(int fd) : fd_(fd)
    {
        if (::isatty(fd_) && ::tcgetattr(fd_, &saved_) == 0) {
            termios quiet = saved_;
            quiet.c_lflag &= ~tcflag_t(ECHO);
            active_ = ::tcsetattr(fd_, TCSANOW, &quiet) == 0;
        }
    }
    ~NoEcho()
    {
        if (active_)
            ::tcsetattr(fd_, TCSANOW, &saved_);
    }
    NoEcho(const NoEcho&) = delete;
    NoEcho& operator=(const NoEcho&) = delete;
    bool active() const { return active_; }

private:
    int fd_;
    termios saved_ {};
    bool active_ = false;
};

}  // namespace

int RunCheckCommand(const QString& taskPathIn, const QStringList& args, std::FILE* passwordInput, QTextStream& err)
{
    bool full = false;
    bool passwordsFromInput = false;
    // Each word must be one of the two flags, in any order and repeatable. Any other word ends the
    // call with 2 before the task file is looked at.
    for (const QString& arg : args) {
        if (arg == QLatin1String("--full"))
            full = true;
        else if (arg == QLatin1String("--password-stdin"))
            passwordsFromInput = true;
        else
            return wrongCall(err, QStringLiteral("unknown argument \"%1\"; expected --full or --password-stdin").arg(arg));
    }
    if (taskPathIn.isEmpty())
        return wrongCall(err, QStringLiteral("no task file given"));
    const QString taskPath = QFileInfo(taskPathIn).absoluteFilePath();
    // A missing task file, or a path to a folder, counts as failed (1), not as a wrong call.
    if (!QFileInfo(taskPath).isFile()) {
        err << "tessaryn --check: " << QStringLiteral("the task file %1 does not exist").arg(taskPath) << Qt::endl;
        return kFailed;
    }

    BackupJob job;
    // The quick check opens no copy: it never asks for a password.
    if (passwordsFromInput && passwordInput && full) {
        // Reached only when --password-stdin, a non-null input and --full all hold;
        // --password-stdin alone is accepted and has no effect.
        PasswordCandidates given;
        // Echo stays off until this block ends, after every line up to end of input has been read;
        // the prompt shows only on a terminal.
        const NoEcho quiet(::fileno(passwordInput));
        if (quiet.active())
            err << fctTranslate(QStringLiteral("Passwörter, eines pro Zeile (Ende mit Strg-D):")) << Qt::endl;
        given.addLines(passwordInput);
        job.setCheckPasswords(given.all());
    }
    // Not deleted here: the job is its QObject parent and destroys it when the function returns.
    new CheckReport(&job, err);

    // Ctrl-C, a hang-up or a polite kill stops the check; it ends as stopped.
    const StopSignals stopSignals(&job, [&job] { job.cancel(); });

    job.start(taskPath, full ? RunKind::FullCheck : RunKind::QuickCheck);
    // Blocks until the run ends, whether it finishes or is cancelled by a signal.
    job.waitForFinished();

    const RunResult& r = job.result();
    // Failed files and errors count together: 3 failed files and 1 error report 4 problems.
    const long problems = r.failedFiles + r.errors;
    QString summary = fctTranslate(QStringLiteral("%1 Dateien geprüft (%2), %3 Probleme"),
                                   {QString::number(r.filesChecked), FormatSize(r.bytesChecked),
                                    QString::number(problems)});
    if (r.cancelled)
        summary += QStringLiteral(" - ") + fctTranslate(QStringLiteral("die Überprüfung wurde abgebrochen"));
    err << "tessaryn: " << summary << Qt::endl;
    return r.exitCode();
}
