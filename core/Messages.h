#pragma once
// The common message routine and the seam through which the engine reaches
// the user. The engine never shows a window: it asks the installed
// Interaction. The windows install one that shows a message box; without a
// display the console one prints to standard error and takes the default
// answer; tests install scripted ones. While a backup runs, the run installs
// a RunMessageSink and messages become message-centre entries and protocol
// lines instead of dialogs.

#include <QDateTime>
#include <QString>

#include <memory>

class cBackupFile;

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

// The user-facing side: message boxes (and, in later parts, the other
// dialogs a run may need).
class Interaction {
public:
    virtual ~Interaction() = default;
    // Shows text with the given buttons and icon; returns an answer code.
    // defaultAnswer is what a non-interactive implementation returns.
    virtual int messageBox(const QString& text, int buttons, const QString& title, int defaultAnswer) = 0;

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

    // A cancel arrived while `file` (the destination) is half written
    // (frmCancelBackup): 1 finish writing it, then stop the run (the
    // default); 2 discard the file; 0 go on as if nothing was pressed.
    // Called on the run's worker thread; the copy waits for the answer.
    virtual int cancelBackupQuestion(const QString& /*file*/) { return 1; }
    // The destination `drive` is full while `file` was backed up
    // (frmDriveFull): 1 retry, 2 stop the run, 0 skip the file. Nobody to
    // ask: 2.
    virtual int driveFullQuestion(const QString& /*file*/, const QString& /*drive*/) { return 2; }
    // An input box (InputBox): returns the text entered, "" when cancelled or
    // when nobody can be asked (the default). May be called on the run's
    // worker thread; it waits for the answer.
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
};

// Prints to standard error and returns the default answer.
class ConsoleInteraction : public Interaction {
public:
    int messageBox(const QString& text, int buttons, const QString& title, int defaultAnswer) override;
};

// Process-wide; a null pointer restores the console interaction. The caller
// keeps ownership.
void SetInteraction(Interaction* interaction);
Interaction& CurrentInteraction();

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
    std::shared_ptr<cBackupFile> backupFile;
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
                   std::shared_ptr<cBackupFile> backupFile = {});

// "Fehler in " + procedure + ": [" + number + "] " + description, or without a
// procedure "Der Fehler " + number + " ist aufgetreten: " + description, with
// the error icon through fctShowMessage (so a message-centre entry while a run
// is in progress). Errors while showing are ignored.
void subShowError(const QString& procedureName, long errorNumber, const QString& description);
// Records an error in the error log (standard error) without asking anybody.
void LogError(const QString& procedureName, long errorNumber, const QString& description);
