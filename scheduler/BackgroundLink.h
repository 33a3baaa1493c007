#pragma once
// The link between the program's processes and the background instance: a
// per-user local socket named "Quorvane Backup|SilentBackup". The background
// instance owns the server; a connection that opens and answers "Ready."
// means that a background instance runs (the presence test). A client may
// send one command per line; "reload" (any case) makes the background
// instance load the auto-backup table again.
//
// The socket lives in the user's runtime folder ($XDG_RUNTIME_DIR, or
// TESSARYN_HOME/run/ when that is set), is made accessible to its owner only,
// and the server drops every connection from a process of another user.
//
// Wire format: server -> client "Ready.\n" on connect; client -> server a
// command line; server -> client "OK\n" when the command was accepted,
// "Refused\n" when the reload failed. Lines longer than 1 KiB end the
// connection.

#include <QObject>
#include <QString>

#include <functional>

class QLocalServer;
class QLocalSocket;

inline constexpr const char* kBackgroundLinkName = "Quorvane Backup|SilentBackup";

// Full path of the socket; its folder is created (owner-only) when missing.
QString BackgroundLinkPath();

// The presence test: true when a background instance accepts a connection
// and greets within timeoutMs.
bool BackgroundInstanceAnswers(int timeoutMs = 1000);

// Sends one command to the background instance and waits (at most
// timeoutMs) for its answer. True when it accepted the command; false when
// none runs, it refused or did not answer in time.
bool SendBackgroundCommand(const QString& command, int timeoutMs = 5000);

// The server side, owned by the background instance. Lives on the thread
// that created it (which needs an event loop).
class BackgroundLinkServer : public QObject {
    Q_OBJECT
public:
    // reload is run for the command "reload"; its result decides whether the
    // command is accepted.
    explicit BackgroundLinkServer(std::function<bool()> reload, QObject* parent = nullptr);
    ~BackgroundLinkServer() override;

    // Starts listening. False when another background instance already
    // answers on the socket, or the socket cannot be made. A socket file
    // left behind by an instance that died is replaced.
    bool listen();
    void close();
    bool isListening() const;

    // The state of the last link: "Ready." (also before the first one),
    // "Closed." or "Error.".
    QString status() const { return status_; }

private:
    void acceptConnections();
    void readCommands(QLocalSocket* socket);

    std::function<bool()> reload_;
    QLocalServer* server_ = nullptr;
    QString status_ = QStringLiteral("Ready.");
};
