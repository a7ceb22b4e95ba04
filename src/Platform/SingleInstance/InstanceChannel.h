#pragma once
// How a second start of the application hands its folders to the instance that
// already runs on the same data folder: a local socket at a full path in the
// user's runtime folder, named from a hash of the data folder and open to the
// user alone. The running instance listens from the moment it holds its lock;
// a second start writes one message, a JSON array of absolute folder paths and
// a newline, and waits for the one-line answer "ok".
//
// Main thread. The server is owned by the application for the whole run and
// hands every well-formed message to `onFolders`, which its owner sets right
// after creating it. A peer of another user is refused; a connection that
// sends more than the size limit, sends something other than an array of
// texts, or stalls before its newline is dropped without an answer.

#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <optional>

class QLocalServer;
class QLocalSocket;

namespace lindric {

class InstanceChannel : public QObject {
    Q_OBJECT
public:
    // The largest message taken, newline included.
    static constexpr qsizetype maximumMessage = 64 * 1024;

    explicit InstanceChannel(QString socketPath, QObject *parent = nullptr);
    ~InstanceChannel() override;

    // `<runtime folder>/ostrel-<hash of the data folder>.socket`; the runtime
    // folder is $XDG_RUNTIME_DIR, or Qt's private stand-in when it is unset.
    static QString socketPath(const QString &dataFolder);

    const QString &path() const { return m_path; }

    // Removes a socket left by a crashed holder (call only while holding the
    // instance lock) and listens. False when the socket cannot be made.
    bool listen();
    bool isListening() const;

    // Receives the folders of each well-formed message, in order.
    std::function<void(const QStringList &)> onFolders = [](const QStringList &) {};

    // How long a connection may take to deliver its message; tests shorten it.
    void setStallTimeout(std::chrono::milliseconds timeout) { m_stallTimeout = timeout; }

    enum class Delivery { delivered, noAnswer };
    // The second start's side: connects (retrying while the first instance is
    // still starting), sends the folders and waits for the answer, all within
    // `timeout`. Blocking; before any event loop runs.
    static Delivery send(const QString &socketPath, const QStringList &folders,
                         std::chrono::milliseconds timeout);

    // The message for a list of folders, and its reading (absent when malformed).
    static QByteArray encode(const QStringList &folders);
    static std::optional<QStringList> decode(const QByteArray &message);

private:
    void accept();
    void read(QLocalSocket *socket);
    void drop(QLocalSocket *socket);

    QString m_path;
    QLocalServer *m_server = nullptr;
    // What each connection has sent so far, until it is answered or dropped.
    QHash<QLocalSocket *, QByteArray> m_buffers;
    std::chrono::milliseconds m_stallTimeout{3000};
};

} // namespace lindric
