#pragma once
// The message centre without its window: the messages that a run, a
// verification, a check or a size count collect while no dialog may
// interrupt them, the object each one is about, whether the window is to be
// shown, hidden or discarded, and the actions a row offers (back a file up
// again, stop being told about it, open the task).
//
// One store per process (MessageCentre()). Whoever owns a run adds its
// messages; the window reads it on the user-interface thread: every member
// is safe to call from any thread. The signals tell the window what
// changed; connect them queued.

#include "core/Messages.h"

#include <QDateTime>
#include <QList>
#include <QMutex>
#include <QObject>
#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <variant>

// The task of a run (the object a run's messages carry): its task file.
struct cBackupPath {
    QString TaskFileName;
};

// What a message is about: nothing, the run's task, or one file.
using MessageObject = std::variant<std::monostate, cBackupPath, std::shared_ptr<MessageFile>>;

enum class MessageIcon { Stop, Attention, Information };
// "stop", "attention", "information": the names of the pictures.
QString MessageIconName(MessageIcon icon);

// The button a message offers for its type.
enum MessageType : int {
    kMessageNoType = 0,
    kMessageEmailOptions = 1,  // "&Email-Optionen..."
    kMessageOpenTask = 2,      // "&Auftrag öffnen..."
    kMessageFtpWizard = 3,     // "&Einrichten..."
};

struct MessageEntry {
    QDateTime date;
    QString text;
    MessageIcon icon = MessageIcon::Attention;
    // "key=" + random text [+ ";backuptermination=yes"] + ";type=" + type.
    QString key;
    MessageObject object;
    int messageType = kMessageNoType;

    bool endsRun() const;                    // the key has "backuptermination=yes"
    MessageFile* file() const;               // null unless the row is about a file
    const cBackupPath* task() const;         // null unless the row is about a task
};

// What the window does after a message was added.
enum class ShowDecision {
    StayHidden,  // nothing changes on the screen (a shown window stays shown)
    Show,        // show it now (no owner, restored, on top)
    Discard,     // unload it: every message and object is gone
};

// One button of a row, as data.
struct RowAction {
    enum Kind { Retry, DontNotify, OpenTask, EmailOptions, FtpWizard, StoredFiles };
    Kind kind = Retry;
    QString caption;  // translated, with its accelerator
    bool enabled = true;
    bool operator==(const RowAction&) const = default;
};

// A program to start: the task opener's command.
struct StartCommand {
    QString program;
    QStringList arguments;
    QString workingFolder;
};

class MessageStore : public QObject {
    Q_OBJECT
public:
    MessageStore();
    ~MessageStore() override;

    // subAddMessage: appends a row (newest last) and decides whether the
    // window shows, by giRunKind (3: at once), ShowMsgWindowOnlyAtWorseMessages
    // and "Ohne Unterbruch" (both read now), unless gblnServiceMode and
    // gblnUnattended are both set. Bit Msg::BackupTermination of buttons marks
    // the message that ends a run; warningFlag counts an information as a
    // warning. Discard empties the store, the new message included.
    ShowDecision subAddMessage(const QDateTime& date, const QString& text, MessageIcon icon, MessageObject object,
                               bool warningFlag, int buttons, int messageType);
    // A message of fctShowMessage during a run: its entry text, symbol,
    // file (else its task), warn-when-unattended flag, buttons and type.
    ShowDecision addRunMessage(const RunMessage& message);

    QList<MessageEntry> entries() const;
    int rowCount() const;

    // Members other parts read and set.
    long mlngAnzahlWarnungen() const { return warnings_.load(); }
    void setAnzahlWarnungen(long count) { warnings_ = count; }
    bool mblnDoNotUnload() const { return doNotUnload_.load(); }
    void setDoNotUnload(bool on) { doNotUnload_ = on; }
    bool mblnButtonsForBackup() const { return buttonsForBackup_.load(); }
    void setButtonsForBackup(bool on) { buttonsForBackup_ = on; }
    // giRunKind as the message centre sees it (0 backup, 1 and 2 checks, 3
    // size count); set by whoever starts a run, back to 0 at its end.
    int giRunKind() const { return runKind_.load(); }
    void setRunKind(int kind) { runKind_ = kind; }
    // Whether the window is to be on the screen: set by Show, cleared by
    // close(), by a discard and by unload().
    bool visible() const { return visible_.load(); }

    // The buttons of a row (none for a row that does not exist).
    QList<RowAction> rowButtons(int row) const;

    // "&Wiederholen": backs up the file of every row from firstRow to
    // lastRow again (MessageFile::backUpAgain: as from the main window, then
    // checked bit for bit). A copy on tape is not redone. On success the row and every other
    // row about the same source file go. Nothing happens while a run is in
    // progress. Returns, per file row tried, its source and the error text
    // ("" when done).
    struct RetryResult {
        QString sourcePath;
        QString error;
        bool done() const { return error.isEmpty(); }
    };
    QList<RetryResult> subBackUpAgain(int firstRow, int lastRow);

    // The source file of every row about a file, in row order (the list of
    // "Benachrichtigungen aufheben").
    QStringList dontNotifyFiles() const;
    // Appends "|" + path to DontSayFailuresAbout for each file (also when it
    // is already there), writes the value and makes every run read the list
    // again; then removes the first row about each file. When the value
    // cannot be written, says so, removes nothing and returns false.
    bool subDontNotify(const QStringList& files);

    // The command that opens the row's task (its own object, for type 2 and
    // for "Auftrag öffnen..."): this program from its folder with "/edit"
    // and the task file. Empty when the row has no task or its file is gone.
    std::optional<StartCommand> openTaskCommand(int row) const;
    // Starts it detached through the starter. False when there is nothing to
    // start or the start failed.
    bool subOpenTask(int row);
    using Starter = std::function<bool(const StartCommand&)>;
    // Replaces the starter (tests record instead of starting); an empty one
    // restores QProcess::startDetached.
    void setStarter(Starter starter);

    // "&Schliessen": hides the window when mblnDoNotUnload is set, else
    // unloads it.
    void close();
    // Discards every message and object; the members return to their values
    // on loading.
    void unload();

Q_SIGNALS:
    void changed();        // rows were added or removed
    void showRequested();  // the window is to be shown now
    void discarded();      // the window is unloaded

private:
    // Appends "In dieser Ansicht sind keine Informationen verfügbar." when
    // removing the rows with these keys would empty the list; then removes
    // them. Caller holds mutex_.
    void removeRowsLocked(const QStringList& keys);
    void unloadLocked();

    mutable QMutex mutex_;
    QList<MessageEntry> entries_;
    std::atomic<long> warnings_{0};
    std::atomic<bool> doNotUnload_{false};
    std::atomic<bool> buttonsForBackup_{true};
    std::atomic<int> runKind_{0};
    std::atomic<bool> visible_{false};
    Starter starter_;
};

// The one store of this process.
MessageStore& MessageCentre();
