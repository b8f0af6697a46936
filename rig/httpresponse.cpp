/*
 * Writes complete HTTP/1.1 responses by hand onto a QTcpSocket. write() builds the status line,
 * the fixed headers, the caller's headers and the body and sends them in one socket write.
 * writeJson() serialises a JSON object as that body, and errorObject() builds the failure body the
 * control port uses.
 */
#include "httpresponse.h"

#include <QJsonDocument>
#include <QTcpSocket>

namespace HttpResponse
{

QByteArray reasonPhrase(int status)
{
    switch (status) {
    case 200:
        return QByteArrayLiteral("OK");
    case 400:
        return QByteArrayLiteral("Bad Request");
    case 401:
        return QByteArrayLiteral("Unauthorized");
    case 404:
        return QByteArrayLiteral("Not Found");
    case 405:
        return QByteArrayLiteral("Method Not Allowed");
    case 413:
        return QByteArrayLiteral("Payload Too Large");
    case 500:
        return QByteArrayLiteral("Internal Server Error");
    case 503:
        return QByteArrayLiteral("Service Unavailable");
    default:
        // Any status not listed gets this generic phrase, but its numeric code still goes out as
        // given.
        return QByteArrayLiteral("Status");
    }
}

void write(QTcpSocket *socket, int status, const QByteArray &contentType, const QByteArray &body,
           const Headers &headers, bool close)
{
    // A client that left before a late answer was ready gets nothing, and no error is raised.
    if (!socket || socket->state() != QAbstractSocket::ConnectedState)
        return;
    QByteArray head = "HTTP/1.1 " + QByteArray::number(status) + ' ' + reasonPhrase(status) +
                      "\r\nContent-Type: " + contentType +
                      "\r\nContent-Length: " + QByteArray::number(body.size()) +
                      "\r\nCache-Control: no-store\r\n";
    // Caller headers follow the fixed ones, so a header named like Content-Type is sent as a
    // second line rather than replacing the first.
    for (const auto &[name, value] : headers)
        head += name + ": " + value + "\r\n";
    if (close)
        head += "Connection: close\r\n";
    socket->write(head + "\r\n" + body);
    if (close)
        socket->disconnectFromHost(); // after what is written has gone out
}

void writeJson(QTcpSocket *socket, int status, const QJsonObject &object, const Headers &headers,
               bool close)
{
    // The trailing newline is part of the body, so Content-Length counts it.
    write(socket, status, QByteArrayLiteral("application/json"),
          QJsonDocument(object).toJson(QJsonDocument::Compact) + '\n', headers, close);
}

QJsonObject errorObject(const QString &message)
{
    return {{QStringLiteral("ok"), false}, {QStringLiteral("error"), message}};
}

} // namespace HttpResponse
