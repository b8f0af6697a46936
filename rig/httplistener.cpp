/*
 * Accepts connections for the HTTP server module and watches each socket's incoming bytes before
 * the module does, so that an oversized request head or body is refused with 413 before the module
 * buffers it. incomingConnection() lets the gate filter the connection, wraps the descriptor and
 * hooks inspect() to readyRead. inspect() counts bytes per socket in m_requests until
 * requestHandled() resets the count. refuse() answers, drains the rest of the input and ends the
 * connection.
 */
#include "httplistener.h"

#include "frontgate.h"
#include "httpresponse.h"

#include <QTcpSocket>
#include <QTimer>

#include <algorithm>

#include <sys/socket.h>
#include <unistd.h>

HttpListener::HttpListener(QObject *parent) : QTcpServer(parent) {}

void HttpListener::incomingConnection(qintptr descriptor)
{
    // A refused descriptor has no socket object yet, so it is closed by hand.
    if (m_gate && !m_gate->admitConnection(static_cast<int>(descriptor))) {
        ::close(static_cast<int>(descriptor));
        return;
    }
    auto *socket = new QTcpSocket(this);
    if (!socket->setSocketDescriptor(descriptor)) {
        delete socket;
        return;
    }
    // Connected before the HTTP server connects its own reader: this one sees new bytes first.
    connect(socket, &QTcpSocket::readyRead, this, [this, socket] { inspect(socket); });
    // Removing the entry when the socket is deleted keeps a dead pointer from staying as a key.
    connect(socket, &QObject::destroyed, this, [this, socket] { m_requests.remove(socket); });
    addPendingConnection(socket);
}

void HttpListener::requestHandled(QTcpSocket *socket)
{
    m_requests.remove(socket);
}

void HttpListener::inspect(QTcpSocket *socket)
{
    // Whatever the server module read before has been taken out of the socket's buffer:
    // what is available now came since.
    Request &request = m_requests[socket];
    const qint64 fresh = socket->bytesAvailable();
    request.bytes += fresh;
    if (!request.headComplete) {
        request.head += socket->peek(std::min<qint64>(fresh, kMaxHeadBytes));
        const qsizetype end = request.head.indexOf("\r\n\r\n");
        if (end >= 0) {
            request.headComplete = true;
            // The head is cut just after the last header's CRLF, so the blank line and any body
            // bytes already peeked are dropped from it.
            request.head.truncate(end + 2);
            // For example, "Content-Length: 2000000" exceeds 1048576 and is refused before the
            // body arrives, while a head with no Content-Length gives -1 and passes.
            if (contentLength(request.head) > kMaxBodyBytes) {
                refuse(socket, QStringLiteral("the request body is larger than 1 MiB"));
                return;
            }
        } else if (request.head.size() > kMaxHeadBytes) {
            refuse(socket, QStringLiteral("the request head is larger than 64 KiB"));
            return;
        }
    }
    // This total cap of 1048576 + 65536 = 1114112 bytes also catches bodies whose head declares no
    // length.
    if (request.bytes > kMaxBodyBytes + kMaxHeadBytes)
        refuse(socket, QStringLiteral("the request body is larger than 1 MiB"));
}

qint64 HttpListener::contentLength(const QByteArray &head)
{
    for (const QByteArray &line : head.split('\n')) {
        const qsizetype colon = line.indexOf(':');
        if (colon < 0 || line.left(colon).trimmed().toLower() != "content-length")
            continue;
        bool ok = false;
        const qint64 length = line.mid(colon + 1).trimmed().toLongLong(&ok);
        // Only the first Content-Length line found is used.
        return ok ? length : kMaxBodyBytes + 1; // a length that is no number is refused too
    }
    return -1;
}

void HttpListener::refuse(QTcpSocket *socket, const QString &why)
{
    m_requests.remove(socket);
    // Nobody else reads this connection any more; what still comes is dropped.
    disconnect(socket, &QTcpSocket::readyRead, nullptr, nullptr);
    HttpResponse::writeJson(socket, 413, HttpResponse::errorObject(why), {{"Connection", "close"}});
    socket->readAll();
    connect(socket, &QTcpSocket::readyRead, socket, [socket] { socket->readAll(); });
    auto finishSending = [socket] {
        // Half-closing once the 413 has been fully handed off tells the client the answer is over,
        // while its remaining upload is still read and dropped.
        if (socket->bytesToWrite() == 0)
            ::shutdown(static_cast<int>(socket->socketDescriptor()), SHUT_WR);
    };
    connect(socket, &QTcpSocket::bytesWritten, socket, finishSending);
    socket->flush();
    finishSending();
    // After 5000 ms the connection is aborted even if the client keeps sending.
    QTimer::singleShot(kDrainMs, socket, [socket] { socket->abort(); });
}
