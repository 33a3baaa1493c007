#pragma once
// The common message routine and the seam through which the engine reaches
// the user. The engine never shows a window: it asks the Interaction of the
// thread it works on. A job binds its own interaction to its run's thread
// (ThreadInteraction); every other thread asks the process-wide one. The
// windows install one that shows a message box; without a display the
// console one prints to standard error and takes the default answer; tests
// install scripted ones. While a backup runs, the run installs a
// RunMessageSink and messages become message-centre entries and protocol
// lines instead of dialogs.

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <functional>
#include <memory>

// Message-box style bits and answers, with the values Windows gives them.
namespace Msg {
enum Buttons : int {
    OKOnly = 0, OKCancel = 1, AbortRetryIgnore = 2, YesNoCancel = 3, YesNo = 4, RetryCancel = 5,
    Critical = 16, Question = 32, Exclamation = 48, Information = 64,
    DefaultButton2 = 256, DefaultButton3 = 512,
    // Not a button: marks the message that ends a backup run (its result).
    BackupTermination = 0x4000,
};
enum Answer : int { OK = 1, Cancel = 2, Abort = 3, Retry = 4, Ignore = 5, Yes = 6, No = 7 };
inline constexpr int ButtonMask = 0x0F;
inline constexpr int IconMask = 0x70;
}  // namespace Msg

// The answers to the interrupted-file question (frmCancelBackup).
enum class CancelAnswer {
    GoOn,            // as if nothing was pressed: the run goes on
    FinishThenStop,  // finish writing the file, then stop the run
    Discard,         // delete the half-written file and stop
};
// The answers to the full-destination question (frmDriveFull).
enum class DriveFullAnswer {
    Skip,   // leave the file out and go on
    Retry,  // try the file again (the user made room)
    Stop,   // stop the run
};

// The user-facing side: message boxes and the dialogs a run may need. Each
// question names the answer that counts when nobody can be asked.
class Interaction {
public:
    virtual ~Interaction() = default;
    // Shows text with the given buttons and icon; returns the button pressed.
    // defaultAnswer is what a non-interactive implementation returns.
    virtual Msg::Answer messageBox(const QString& text, int buttons, const QString& title,
                                   Msg::Answer defaultAnswer) = 0;

    // A file chooser. filter has the form "Description (*.x)|*.x|…";
    // returns the chosen path, or "" when cancelled or when nobody can be
    // asked (the default).
    struct FileRequest {
        bool save = false;
        QString title;
        QString filter;
        QString defaultExtension;  // without ".", e.g. "qvb"
        QString initialFolder;
        QString fileName;
    };
    virtual QString chooseFile(const FileRequest& /*request*/) { return {}; }

    // A cancel arrived while `file` (the destination) is half written. The
    // copy waits for the answer. Nobody to ask: FinishThenStop.
    virtual CancelAnswer cancelBackupQuestion(const QString& /*file*/) { return CancelAnswer::FinishThenStop; }
    // The destination `drive` is full while `file` was backed up. Nobody to
    // ask: Stop.
    virtual DriveFullAnswer driveFullQuestion(const QString& /*file*/, const QString& /*drive*/)
    {
        return DriveFullAnswer::Stop;
    }
    // An input box (InputBox): returns the text entered, "" when cancelled or
    // when nobody can be asked (the default).
    virtual QString inputBox(const QString& /*prompt*/, const QString& /*title*/, const QString& /*preset*/)
    {
        return {};
    }
    // An encrypted backup needs the password and none is stored: the user
    // is asked to store one ("FTPCRT", entered twice). True when a password
    // was stored; nobody to ask: false (the run is then cancelled).
    virtual bool encryptionPasswordNeeded() { return false; }
    // The FTPS server `host` presented a certificate that is not trusted (or
    // differs from the one trusted before): SHA-256 fingerprint in hex and
    // subject. True when the user trusts it explicitly (it is then stored
    // and the log-in repeated). Nobody to ask: false.
    virtual bool trustCertificate(const QString& /*host*/, const QString& /*fingerprint*/,
                                  const QString& /*subject*/)
    {
        return false;
    }
    // Opens the FTP account wizard modally; true when it was finished with
    // OK. Nobody to ask: false (there is no account).
    virtual bool ftpAccountWizard() { return false; }
    // Prints a run's protocol file; "" when printed, else the reason in
    // words. By default the process's printer (SetProtocolPrintHook).
    virtual QString printProtocol(const QString& protocolPath);
};

// Prints to standard error and returns the default answer.
class ConsoleInteraction : public Interaction {
public:
    Msg::Answer messageBox(const QString& text, int buttons, const QString& title, Msg::Answer defaultAnswer) override;
};

// Process-wide; a null pointer restores the console interaction. The caller
// keeps ownership.
void SetInteraction(Interaction* interaction);
// The interaction bound to the calling thread, else the process-wide one.
Interaction& CurrentInteraction();

// For its lifetime, CurrentInteraction() on the thread that made it is
// `interaction` (a job binds its own to its run's thread). Nests.
class ThreadInteraction {
public:
    explicit ThreadInteraction(Interaction* interaction);
    ~ThreadInteraction();
    ThreadInteraction(const ThreadInteraction&) = delete;
    ThreadInteraction& operator=(const ThreadInteraction&) = delete;

private:
    Interaction* previous_;
};

// The printer of the process: prints a protocol file and returns "" on
// success, else the reason in words. The windows print in this process;
// without them the program prints in a child process. None installed: there
// is no printer.
using ProtocolPrintHook = std::function<QString(const QString& protocolPath)>;
void SetProtocolPrintHook(ProtocolPrintHook hook);
QString PrintWithProtocolPrintHook(const QString& protocolPath);

// The file a run's message is about (a copy that failed or did not verify),
// as the message centre offers it again. The engine's backup file is one.
class MessageFile {
public:
    virtual ~MessageFile() = default;
    virtual QString SourcePath() const = 0;
    virtual QString DestPath() const = 0;
    // The source as the file system's bytes: two messages are about the same
    // file when these are equal.
    virtual const QByteArray& sourceNative() const = 0;
    // Backs the file up again and checks the copy bit for bit; "" when done,
    // else why not.
    virtual QString backUpAgain() = 0;
};

// DontSayFailuresAbout was written outside a run (the message centre added
// files): every run's don't-say list is built again at its next test. Any
// thread.
void DontSayListChanged();
// Raised by each DontSayListChanged.
int DontSayListGeneration();

// A message that arrives while a run is in progress.
struct RunMessage {
    enum class Symbol { Stop, Information, Attention };
    QDateTime time;
    // The protocol text when given, else the message text, with tabs and line
    // breaks turned into blanks: the protocol line.
    QString text;
    // The same text as given (line breaks kept): the message-centre entry.
    QString entryText;
    Symbol symbol = Symbol::Attention;
    QString backupItem;
    bool warnUnattended = false;
    int buttons = 0;
    int messageType = 0;
    // The file the message is about (a copy that failed or did not verify),
    // so that the message centre can offer it again; null for the others.
    std::shared_ptr<MessageFile> backupFile;
    bool countsAsError = false;  // the run adds one to its error count
    int answer = 0;              // the default answer that fctShowMessage returns
};

// Installed by a run for its duration (SetRunMessageSink(nullptr) at its end).
// Receives every message of fctShowMessage: it appends the protocol line when
// the protocol is on, counts the error and adds the message-centre entry.
class RunMessageSink {
public:
    virtual ~RunMessageSink() = default;
    virtual void runMessage(const RunMessage& message) = 0;
};
void SetRunMessageSink(RunMessageSink* sink);
RunMessageSink* CurrentRunMessageSink();
bool BackupIsRunning();  // a sink is installed

// backupFile: the file the message is about; it goes with the message-centre
// entry while a run is in progress and is ignored otherwise.
int fctShowMessage(const QString& text, int buttons = Msg::OKOnly, const QString& title = {},
                   const QString& backupItem = {}, const QString& protocolText = {},
                   int defaultAnswer = Msg::OK, bool warnUnattended = false, int messageType = 0,
                   std::shared_ptr<MessageFile> backupFile = {});

// "Fehler in " + procedure + ": [" + number + "] " + description, or without a
// procedure "Der Fehler " + number + " ist aufgetreten: " + description, with
// the error icon through fctShowMessage (so a message-centre entry while a run
// is in progress). Errors while showing are ignored.
void subShowError(const QString& procedureName, long errorNumber, const QString& description);
// Records an error in the error log (standard error) without asking anybody.
void LogError(const QString& procedureName, long errorNumber, const QString& description);
