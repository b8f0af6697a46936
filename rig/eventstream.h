#pragma once

#include "recenttraffic.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QObject>
#include <QPointer>

#include <vector>

class QTcpSocket;
class QTimer;
class RigSurface;

// The HTTP front's event stream (Server-Sent Events): every display change, status reply,
// strike, card wipe, job start and end, diagnostic, reported error and traffic line, as one
// event each with a JSON object in the control port's own forms. Nothing here waits for a
// client: a client that has more than kMaxUnsentBytes not yet taken misses the events meanwhile
// (counted; once it takes bytes again, a "dropped" event tells it how many it missed), so a
// client that never reads costs bounded memory and no time. A client's first event, "history",
// holds the recent traffic and the last status reply, so a page opened mid-session is not empty.
class EventStream : public QObject
{
    Q_OBJECT
public:
    static constexpr qint64 kMaxUnsentBytes = 1024 * 1024;
    // A comment line this often keeps proxies and idle clients from closing the stream.
    static constexpr int kKeepAliveMs = 15000;
    // Connections streamed to at once; one more is refused (503).
    static constexpr int kMaxClients = 64;

    explicit EventStream(RigSurface &surface, QObject *parent = nullptr);
    ~EventStream() override;

    // Takes the connection over: writes the response head, then every event from now on, until
    // the client goes. False (and nothing written) when kMaxClients are streamed to already.
    bool subscribe(QTcpSocket *socket);

    int clientCount() const { return static_cast<int>(m_clients.size()); }
    // Events left out for clients that did not read, since start.
    qint64 droppedEvents() const { return m_droppedTotal; }
    // Counts the card's changes (strikes and erasures): a card picture taken now shows every
    // change up to this number, and a "strike" event names the number it brings the card to.
    qint64 cardVersion() const { return m_cardVersion; }

    // One event to every client: "event: NAME", "data: JSON".
    void publish(const char *name, const QJsonObject &data);
    void publishJsonText(const char *name, const QByteArray &json);

private:
    struct Client {
        QPointer<QTcpSocket> socket;
        qint64 dropped = 0; // events it missed since it last took one
    };

    // A host polls with the same bytes again and again and gets the same replies: their
    // events' JSON text is made once and used while it stays the same.
    struct RepeatedText {
        QString key;
        QByteArray json;
        template <typename MakeObject>
        const QByteArray &of(const QString &newKey, MakeObject makeObject)
        {
            if (json.isEmpty() || newKey != key) {
                key = newKey;
                json = QJsonDocument(makeObject()).toJson(QJsonDocument::Compact);
            }
            return json;
        }
    };

    void connectMachine(RigSurface &surface);
    void keepAlive();
    void forgetGoneClients();

    std::vector<Client> m_clients;
    qint64 m_droppedTotal = 0;
    QString m_lastDisplay; // as the stream last told it
    qint64 m_cardVersion = 0;
    RecentTraffic m_recent; // told to each client as it subscribes
    RepeatedText m_trafficText[2]; // received, sent
    RepeatedText m_statusText;
    QTimer *m_keepAlive = nullptr;
};
