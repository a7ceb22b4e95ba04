/*
 * Listens from construction on and does its work in Qt signal handlers, so the thread that owns it
 * must run its event loop before a client gets an answer. Bytes from each connection gather in a
 * buffer of its own, from which handle cuts complete requests; each is recorded and then passed to
 * answer, which looks up its path. The lookup happens per request, so a test may add or replace a
 * route between two requests. The routes and the record have no lock and belong to that one
 * thread.
 */
#pragma once

// A small HTTP/1.1 server on 127.0.0.1 for tests: answers each path with a
// prepared response (404 for the rest), can stall (accept the request and never
// answer), and records every request it received in full.

#include <QByteArray>
#include <QHostAddress>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUrl>

#include <memory>

namespace lindric::testing {

class LoopbackHttpServer {
public:
    struct Response {
        int status = 200;
        QByteArray body;
        QByteArray contentType = "application/octet-stream";
        bool stall = false;  // read the request, then never answer
    };

    struct Request {
        QByteArray method;
        QByteArray path;
        QMap<QByteArray, QByteArray> headers;  // names in lower case
        QByteArray body;

        QJsonObject json() const { return QJsonDocument::fromJson(body).object(); }
    };

    LoopbackHttpServer()
    {
        // Port 0 lets the system pick a free port, so test programs running side by side don't
        // collide; url() reads the chosen port back.
        if (!m_server.listen(QHostAddress::LocalHost, 0))
            qFatal("the loopback server can't listen");
        QObject::connect(&m_server, &QTcpServer::newConnection, &m_server, [this] {
            // One newConnection signal may stand for several waiting connections, so this takes
            // them until none is left.
            while (QTcpSocket *socket = m_server.nextPendingConnection())
                accept(socket);
        });
    }

    // http://127.0.0.1:<port><path>
    QUrl url(const QString &path = QStringLiteral("/")) const
    {
        return QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(m_server.serverPort()).arg(path));
    }

    // A second call for the same path replaces the first response. Give the path without a query,
    // since answer cuts the query off before the lookup.
    void serve(const QByteArray &path, Response response) { m_routes.insert(path, std::move(response)); }
    void serveJson(const QByteArray &path, const QJsonObject &object)
    {
        serve(path, {200, QJsonDocument(object).toJson(QJsonDocument::Compact), "application/json"});
    }

    // This is the live list, which grows as requests arrive; copy it to keep a snapshot.
    const QList<Request> &requests() const { return m_requests; }
    // Compares the path as received, query included: a request for "/feed?v=2" is answered by the
    // route "/feed" but is not found here under "/feed".
    QList<Request> requestsTo(const QByteArray &path) const
    {
        QList<Request> matching;
        for (const Request &request : m_requests) {
            if (request.path == path)
                matching.append(request);
        }
        return matching;
    }
    void clearRequests() { m_requests.clear(); }

private:
    struct Pending {
        QByteArray buffer;
    };

    void accept(QTcpSocket *socket)
    {
        // The readyRead handler holds the buffer through this shared pointer, so it lives as long
        // as the connection and goes with the socket.
        auto pending = std::make_shared<Pending>();
        QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket, pending] {
            pending->buffer += socket->readAll();
            handle(socket, *pending);
        });
        QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    }

    void handle(QTcpSocket *socket, Pending &pending)
    {
        // A read may bring part of a request or more than one. The loop takes out complete
        // requests and leaves an incomplete rest for the next readyRead.
        for (;;) {
            const qsizetype end = pending.buffer.indexOf("\r\n\r\n");
            if (end < 0)
                return;
            // Splitting at '\n' leaves a '\r' on the lines, which the trimmed() calls below
            // remove.
            const QList<QByteArray> lines = pending.buffer.left(end).split('\n');
            Request request;
            const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
            request.method = first.value(0);
            request.path = first.value(1);
            for (qsizetype i = 1; i < lines.size(); ++i) {
                const qsizetype colon = lines[i].indexOf(':');
                if (colon > 0)
                    request.headers.insert(lines[i].left(colon).trimmed().toLower(), lines[i].mid(colon + 1).trimmed());
            }
            // Without a Content-Length the body counts as empty. With the headers ending at 60 and
            // a length of 5, the request is complete at 60 + 4 + 5 = 69 bytes; until then nothing
            // is taken from the buffer.
            const qsizetype length = request.headers.value("content-length", "0").toLongLong();
            if (pending.buffer.size() < end + 4 + length)
                return;
            request.body = pending.buffer.mid(end + 4, length);
            pending.buffer.remove(0, end + 4 + length);
            // Recorded before answering, so stalled and unknown paths appear in the record too.
            m_requests.append(request);
            answer(socket, request);
        }
    }

    void answer(QTcpSocket *socket, const Request &request)
    {
        QByteArray path = request.path;
        if (const qsizetype query = path.indexOf('?'); query >= 0)
            path.truncate(query);
        const Response response = m_routes.value(path, Response{404, "not found", "text/plain"});
        // The connection stays open without a byte sent, which leaves the client to its own
        // timeout.
        if (response.stall)
            return;
        QByteArray head = "HTTP/1.1 " + QByteArray::number(response.status) + " Status\r\n";
        head += "Content-Type: " + response.contentType + "\r\n";
        head += "Content-Length: " + QByteArray::number(response.body.size()) + "\r\n";
        head += "Connection: close\r\n\r\n";
        socket->write(head);
        socket->write(response.body);
        // Closes only after the written bytes have gone out, so the client gets the whole body.
        socket->disconnectFromHost();
    }

    QTcpServer m_server;
    QMap<QByteArray, Response> m_routes;
    QList<Request> m_requests;
};

} // namespace lindric::testing
