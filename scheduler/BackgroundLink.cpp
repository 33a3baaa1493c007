/*
 * Links the program's processes to a background instance over a per-user local socket. A client
 * finds the socket path, connects and waits for a greeting line, then sends one command line and
 * reads one answer line; one elapsed timer bounds every wait. The server object drops connections
 * from processes of other users. It greets every other connection and answers each complete line
 * with an accepted or refused reply, running the reload callback for "reload". listen() first runs
 * the client presence test: an instance that answers keeps its socket, and an unanswered socket
 * file is removed.
 */
#include "scheduler/BackgroundLink.h"

#include "core/Folders.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QStandardPaths>

#include <sys/socket.h>
#include <sys/types.h>
#include <unistd.h>

namespace {

constexpr qint64 kMaxLine = 1024;
const QByteArray kGreeting("Ready.\n");
const QByteArray kAccepted("OK\n");
const QByteArray kRefused("Refused\n");

// Uses TessarynHome()'s run/ subfolder when that is non-empty. Otherwise it uses the platform
// runtime location, or, when that is empty, a temp-folder name that carries the numeric user id,
// so two users never share one path. The result always ends in a slash.
QString runtimeFolder()
{
    const QString home = TessarynHome();
    if (!home.isEmpty())
        return home + QStringLiteral("run/");
    QString folder = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (folder.isEmpty())
        folder = QDir::tempPath() + QStringLiteral("/runtime-") + QString::number(::getuid());
    return folder + QLatin1Char('/');
}

// The peer runs as this process's user.
bool peerIsOwnUser(const QLocalSocket& socket)
{
    struct ucred cred {};
    socklen_t length = sizeof cred;
    // A socket without a descriptor (-1) or a failing SO_PEERCRED query counts as another user's
    // process.
    const int fd = int(socket.socketDescriptor());
    if (fd < 0 || ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &length) != 0)
        return false;
    return cred.uid == ::getuid();
}

// Reads one line ending in "\n" within the time left; "" on time-out, a
// closed link or an over-long line.
QByteArray readLine(QLocalSocket& socket, QElapsedTimer& clock, int timeoutMs)
{
    while (!socket.canReadLine()) {
        // Buffered bytes beyond kMaxLine with no newline end the wait, so an endless line is never
        // buffered without limit.
        if (socket.bytesAvailable() > kMaxLine)
            return {};
        // The remaining budget is measured on the caller's clock, so connect, greeting and answer
        // share one timeoutMs; with 5000 ms and 4200 already elapsed, the wait here is at most 800
        // ms.
        const qint64 left = timeoutMs - clock.elapsed();
        if (left <= 0 || !socket.waitForReadyRead(int(left)))
            return {};
    }
    return socket.readLine(kMaxLine + 1);
}

// Connects and waits for the greeting; true when the background instance
// answered.
bool openLink(QLocalSocket& socket, QElapsedTimer& clock, int timeoutMs)
{
    const QString path = BackgroundLinkPath();
    if (!QFile::exists(path))
        return false;
    socket.connectToServer(path);
    if (!socket.waitForConnected(timeoutMs))
        return false;
    // Only the exact greeting counts; the empty result of a time-out or an over-long line means no
    // instance answered.
    return readLine(socket, clock, timeoutMs) == kGreeting;
}

}  // namespace

QString BackgroundLinkPath()
{
    const QString folder = runtimeFolder();
    // The owner-only mode is set only when this call created the folder; an existing folder keeps
    // its permissions.
    if (!QFileInfo::exists(folder) && QDir().mkpath(folder))
        QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return folder + QLatin1String(kBackgroundLinkName);
}

bool BackgroundInstanceAnswers(int timeoutMs)
{
    QElapsedTimer clock;
    clock.start();
    QLocalSocket socket;
    const bool up = openLink(socket, clock, timeoutMs);
    socket.abort();
    return up;
}

bool SendBackgroundCommand(const QString& command, int timeoutMs)
{
    QElapsedTimer clock;
    clock.start();
    QLocalSocket socket;
    if (!openLink(socket, clock, timeoutMs))
        return false;
    QByteArray line = command.toUtf8();
    // Newlines inside the command become spaces, so the server sees exactly one line and gives
    // exactly one answer.
    line.replace('\n', ' ');
    line.append('\n');
    socket.write(line);
    // qMax keeps the wait at least 1 ms once the budget is used up (5000 ms with 5300 elapsed
    // waits 1 ms), since a negative value would mean no time-out in Qt.
    if (!socket.waitForBytesWritten(int(qMax<qint64>(1, timeoutMs - clock.elapsed()))))
        return false;
    const bool accepted = readLine(socket, clock, timeoutMs) == kAccepted;
    socket.disconnectFromServer();
    return accepted;
}

BackgroundLinkServer::BackgroundLinkServer(std::function<bool()> reload, QObject* parent)
    : QObject(parent), reload_(std::move(reload))
{
}

BackgroundLinkServer::~BackgroundLinkServer()
{
    close();
}

bool BackgroundLinkServer::listen()
{
    if (isListening())
        return true;
    const QString path = BackgroundLinkPath();
    // Another instance that answers keeps the socket; a socket file nobody
    // answers on is what an instance that died leaves behind.
    if (BackgroundInstanceAnswers(1000))
        return false;
    // Deletes the unanswered leftover file so that listen() below does not fail on an existing
    // path.
    QLocalServer::removeServer(path);
    auto* server = new QLocalServer(this);
    // Restricts the socket file to its owner; the peer check in acceptConnections is a second
    // gate.
    server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!server->listen(path)) {
        delete server;
        return false;
    }
    server_ = server;
    connect(server_, &QLocalServer::newConnection, this, &BackgroundLinkServer::acceptConnections);
    return true;
}

void BackgroundLinkServer::close()
{
    if (!server_)
        return;
    server_->close();  // removes the socket file
    delete server_;
    server_ = nullptr;
}

bool BackgroundLinkServer::isListening() const
{
    return server_ && server_->isListening();
}

void BackgroundLinkServer::acceptConnections()
{
    // Drains every pending connection, because one newConnection signal may stand for several.
    while (QLocalSocket* socket = server_->nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        if (!peerIsOwnUser(*socket)) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        // status_ is shared by all links, so the most recent event on any connection decides what
        // status() reports.
        status_ = QStringLiteral("Ready.");
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] { readCommands(socket); });
        connect(socket, &QLocalSocket::disconnected, this, [this] { status_ = QStringLiteral("Closed."); });
        connect(socket, &QLocalSocket::errorOccurred, this, [this](QLocalSocket::LocalSocketError error) {
            if (error != QLocalSocket::PeerClosedError)
                status_ = QStringLiteral("Error.");
        });
        // The greeting goes out only after the handlers are connected, so a command the client
        // sends at once is read.
        socket->write(kGreeting);
    }
}

void BackgroundLinkServer::readCommands(QLocalSocket* socket)
{
    while (socket->canReadLine()) {
        // Trimming drops the newline and any surrounding spaces, and the comparison below ignores
        // case.
        const QString command = QString::fromUtf8(socket->readLine(kMaxLine + 1)).trimmed();
        // Any other command, and "reload" when no callback is set, is answered as accepted without
        // doing anything.
        bool accepted = true;
        if (command.toLower() == QLatin1String("reload") && reload_) {
            try {
                accepted = reload_();
            } catch (...) {
                accepted = false;
            }
        }
        socket->write(accepted ? kAccepted : kRefused);
    }
    // After all complete lines are answered, a remainder longer than kMaxLine without a newline
    // ends the connection.
    if (socket->bytesAvailable() > kMaxLine) {
        status_ = QStringLiteral("Error.");
        socket->abort();
    }
}
