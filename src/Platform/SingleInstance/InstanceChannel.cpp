/*
 * Passes a list of folders from one process to another over a local socket and confirms it with a
 * short answer. On the listening side accept() gives each connection an entry in m_buffers, read()
 * fills it until a newline arrives, and the decoded list goes to onFolders. That entry is also the
 * state of the connection: once it is gone, later reads do nothing. send() is the blocking
 * counterpart and shares encode() and the size limit with the listener.
 */
#include "Platform/SingleInstance/InstanceChannel.h"

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLocalServer>
#include <QLocalSocket>
#include <QStandardPaths>
#include <QThread>
#include <QTimer>

#include <sys/socket.h>
#include <unistd.h>

namespace lindric {

namespace {

const QByteArray answer = QByteArrayLiteral("ok\n");

bool isOwnUser(const QLocalSocket *socket)
{
    // The kernel supplies these credentials, so the peer cannot choose them. When they cannot be
    // read, the peer counts as another user.
    ucred peer{};
    socklen_t size = sizeof peer;
    if (::getsockopt(int(socket->socketDescriptor()), SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0)
        return false;
    return peer.uid == ::getuid();
}

} // namespace

InstanceChannel::InstanceChannel(QString socketPath, QObject *parent)
    : QObject(parent), m_path(std::move(socketPath))
{
}

InstanceChannel::~InstanceChannel()
{
    if (m_server)
        m_server->close();
}

QString InstanceChannel::socketPath(const QString &dataFolder)
{
    QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (runtime.isEmpty() || !QDir::isAbsolutePath(runtime))
        runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    // Cleaning first gives "/a/b/" and "/a//b" the same name. Sixteen hex digits keep the path
    // short, as Unix socket paths are limited to about a hundred bytes.
    const QByteArray hash = QCryptographicHash::hash(QDir::cleanPath(dataFolder).toUtf8(),
                                                     QCryptographicHash::Sha256)
                                .toHex()
                                .left(16);
    return QDir::cleanPath(runtime) + QStringLiteral("/ostrel-") + QString::fromLatin1(hash)
           + QStringLiteral(".socket");
}

bool InstanceChannel::listen()
{
    if (m_server && m_server->isListening())
        return true;
    // Only the lock's holder gets here, so a socket file at the path is a
    // leftover of a holder that is gone.
    QLocalServer::removeServer(m_path);
    if (!m_server) {
        m_server = new QLocalServer(this);
        // Access options apply when the socket is created, so they are set before listen(). The
        // server object is reused by later calls, which keeps newConnection connected just once.
        m_server->setSocketOptions(QLocalServer::UserAccessOption);
        connect(m_server, &QLocalServer::newConnection, this, &InstanceChannel::accept);
    }
    return m_server->listen(m_path);
}

bool InstanceChannel::isListening() const
{
    return m_server && m_server->isListening();
}

void InstanceChannel::accept()
{
    while (QLocalSocket *socket = m_server->nextPendingConnection()) {
        // The socket is the user's alone; a peer of another user (root can
        // connect anyway) is not one of our starts.
        if (!isOwnUser(socket)) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        m_buffers.insert(socket, {});
        // The captured pointer serves only as a key here; the socket is already being destroyed
        // and must not be used.
        connect(socket, &QObject::destroyed, this, [this, socket] { m_buffers.remove(socket); });
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] { read(socket); });
        // A peer that never finishes its message is dropped.
        QTimer::singleShot(m_stallTimeout, socket, [this, socket] { drop(socket); });
        // Bytes may have arrived before readyRead was connected, and no further signal would
        // announce them.
        read(socket);
    }
}

void InstanceChannel::drop(QLocalSocket *socket)
{
    // The entry goes first, so that any read() set off by closing the socket returns at once.
    // Removing a missing entry is harmless, which lets the stall timer fire after an answer.
    m_buffers.remove(socket);
    socket->abort();
    socket->deleteLater();
}

void InstanceChannel::read(QLocalSocket *socket)
{
    const auto buffer = m_buffers.find(socket);
    if (buffer == m_buffers.end())
        return; // answered or dropped already
    *buffer += socket->read(maximumMessage + 1 - buffer->size());
    const qsizetype end = buffer->indexOf('\n');
    if (end < 0) {
        // The read above may take one byte past the limit, which tells a full message from one too
        // long: 65536 bytes ending in a newline pass, while 65537 without one are dropped.
        if (buffer->size() > maximumMessage)
            drop(socket);
        return;
    }
    const std::optional<QStringList> folders = decode(buffer->left(end + 1));
    // Erasing marks the connection as handled before anything is sent; the iterator is invalid
    // from here on. Bytes after the first newline are ignored.
    m_buffers.erase(buffer);
    if (!folders) {
        drop(socket);
        return;
    }
    socket->write(answer);
    // Closing waits for the queued answer to be written, and disconnected then deletes the socket.
    // The answer is queued before onFolders runs, so it confirms receipt and not what the handler
    // does.
    socket->disconnectFromServer();
    onFolders(*folders);
}

QByteArray InstanceChannel::encode(const QStringList &folders)
{
    return QJsonDocument(QJsonArray::fromStringList(folders)).toJson(QJsonDocument::Compact) + '\n';
}

std::optional<QStringList> InstanceChannel::decode(const QByteArray &message)
{
    if (message.size() > maximumMessage || !message.endsWith('\n'))
        return std::nullopt;
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(message.chopped(1), &error);
    if (error.error != QJsonParseError::NoError || !document.isArray())
        return std::nullopt;
    QStringList folders;
    for (const QJsonValue &value : document.array()) {
        if (!value.isString())
            return std::nullopt;
        folders.append(value.toString());
    }
    return folders;
}

InstanceChannel::Delivery InstanceChannel::send(const QString &socketPath, const QStringList &folders,
                                                std::chrono::milliseconds timeout)
{
    const QByteArray message = encode(folders);
    if (message.size() > maximumMessage)
        return Delivery::noAnswer;
    const QDeadlineTimer deadline(timeout);
    QLocalSocket socket;
    // The first instance takes its lock a moment before it listens.
    for (;;) {
        socket.connectToServer(socketPath);
        // A negative wait would mean no limit, so the remaining time is kept at zero or above.
        if (socket.waitForConnected(int(std::max<qint64>(deadline.remainingTime(), 0))))
            break;
        if (deadline.hasExpired())
            return Delivery::noAnswer;
        // A missing or refusing socket fails at once; without the pause the loop would spin until
        // the deadline.
        QThread::msleep(50);
    }
    socket.write(message);
    socket.flush();
    QByteArray reply;
    while (!reply.contains('\n') && !deadline.hasExpired()) {
        if (!socket.waitForReadyRead(int(std::max<qint64>(deadline.remainingTime(), 1))))
            break;
        reply += socket.readAll();
    }
    // The newline is part of the comparison, so a reply cut off after "ok" counts as no answer.
    return reply.startsWith(answer) ? Delivery::delivered : Delivery::noAnswer;
}

} // namespace lindric
