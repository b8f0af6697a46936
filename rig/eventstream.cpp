/*
 * Turns the machine's and the surface's signals into Server-Sent Events for subscribed sockets.
 * The constructor wires every handler through connectMachine. Each handler keeps the shared state
 * current (card version, recent traffic, last display) and, only when clients exist, builds the
 * JSON and hands it to publish or publishJsonText. Those frame it as one event and write it to
 * each connected socket whose backlog is within bounds. A keep-alive timer runs while clients
 * remain, and gone sockets are pruned while subscribing, publishing and keeping alive.
 */
#include "eventstream.h"

#include "cardpatch.h"
#include "diagnosticslog.h"
#include "hostjson.h"
#include "machine.h"
#include "messagedecoder.h"
#include "rigsurface.h"
#include "trafficnotation.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QTcpSocket>
#include <QTimer>

#include <algorithm>

EventStream::EventStream(RigSurface &surface, QObject *parent)
    : QObject(parent), m_keepAlive(new QTimer(this))
{
    // The timer is only set up here. subscribe starts it, and keepAlive stops it once no client is
    // left.
    m_keepAlive->setInterval(kKeepAliveMs);
    connect(m_keepAlive, &QTimer::timeout, this, &EventStream::keepAlive);
    connectMachine(surface);
}

EventStream::~EventStream() = default;

void EventStream::connectMachine(RigSurface &surface)
{
    Machine &machine = surface.machine();
    // Each handler first asks whether anyone streams: without a client an event costs a call.
    // The machine shows its text again at every poll; the stream tells only changes.
    connect(&machine, &Machine::displayTextChanged, this, [this, &surface] {
        if (m_clients.empty())
            return;
        // The lines are joined and compared as one string, so a poll that redraws the same text
        // sends nothing.
        const QString display = surface.displayLines().join(QLatin1Char('\n'));
        if (display == m_lastDisplay)
            return;
        m_lastDisplay = display;
        publish("display", {{QStringLiteral("display"), display}});
    });
    connect(&machine, &Machine::statusReplied, this, [this](const StatusRow &row) {
        // Recorded even without clients, so a later subscriber's history holds the last status
        // reply.
        m_recent.replied(row);
        // The cache key joins reply and display text with a NUL character. Reply "AB" with text
        // "C" and reply "A" with text "BC" therefore never share one cached JSON text.
        if (!m_clients.empty())
            publishJsonText("status", m_statusText.of(row.reply + QChar(0) + row.displayText,
                                                      [&row] { return HostJson::statusRow(row); }));
    });
    // A strike sends the part of the card it drew on, so a client never needs the whole card
    // again until it is erased.
    connect(&machine, &Machine::strikeDrawn, this, [this, &surface] {
        // Bumped even without clients, so cardVersion() always counts every change to the card.
        ++m_cardVersion;
        // Taken even when nobody streams, so that a client's first strike is not all that was
        // drawn before it came.
        const QRect area = surface.takeCardChanges();
        if (m_clients.empty())
            return;
        const StrikeRecord &strikes = surface.decoder().lastJobStrikes();
        // With no strike recorded, nothing is sent, but the version bump and the taken changes
        // stand.
        if (strikes.empty())
            return;
        QJsonObject strike{{QStringLiteral("count"), static_cast<qint64>(strikes.size())},
                           {QStringLiteral("glyph"), HostJson::glyph(strikes.back())},
                           {QStringLiteral("card_version"), m_cardVersion}};
        // An empty area (a glyph off the card) tells a client that nothing changed.
        QByteArray json = QJsonDocument(strike).toJson(QJsonDocument::Compact);
        // Compact JSON ends in '}', so dropping one byte leaves the object open for the appended
        // area. {"count":3,...} becomes {"count":3,...,"area":...}. The result parses only if
        // CardPatch::toJson gives a JSON value.
        json.chop(1); // the closing brace: the area comes last
        json += ",\"area\":" +
                CardPatch::toJson(area, area.isEmpty() ? QImage() : surface.cardRegion(area)) + '}';
        publishJsonText("strike", json);
    });
    // Reset and Clear erase the card; a new message wipes its glyphs, a format resizes it.
    const auto cardErased = [this] {
        ++m_cardVersion;
        if (!m_clients.empty())
            publish("card_erased", {});
    };
    connect(&machine, &Machine::cardErased, this, cardErased);
    connect(&machine, &Machine::cardRepainted, this, cardErased);
    connect(&machine, &Machine::jobStarted, this, [this, &machine] {
        if (!m_clients.empty())
            publish("job_start", {{QStringLiteral("job"), machine.runningJob()},
                                  {QStringLiteral("tag"), machine.jobTag()}});
    });
    connect(&machine, &Machine::jobFinished, this, [this](const FinishedJob &job) {
        if (!m_clients.empty())
            publish("job_end", HostJson::jobSummary(job));
    });
    connect(&surface.diagnostics(), &DiagnosticsLog::added, this,
            [this](const Diagnostic &diagnostic) {
                if (!m_clients.empty())
                    publish("diagnostic", HostJson::diagnostic(diagnostic));
            });
    connect(&machine, &Machine::traffic, this,
            [this](Machine::Direction direction, const QString &text) {
                // Kept without clients too, so history has traffic from before the first
                // subscriber.
                m_recent.add(direction, text);
                // The serial link's look during each strike hands over empty chunks too.
                if (m_clients.empty() || text.isEmpty())
                    return;
                const bool received = direction == Machine::Direction::Received;
                const auto event = [received, &text] {
                    const QString dir =
                        received ? QStringLiteral("received") : QStringLiteral("sent");
                    return QJsonObject{{QStringLiteral("dir"), dir},
                                       {QStringLiteral("text"), trafficNotation(text)}};
                };
                // Index 0 caches received text and 1 sent text. A host's alternating request and
                // reply therefore do not evict each other's cached JSON.
                publishJsonText("traffic", m_trafficText[received ? 0 : 1].of(text, event));
            });
    surface.onErrorReported(this, [this](const RigSurface::ErrorEntry &entry) {
        if (m_clients.empty())
            return;
        publish("error", {{QStringLiteral("time"), entry.time.toString(Qt::ISODateWithMs)},
                          {QStringLiteral("text"), entry.text}});
    });
}

bool EventStream::subscribe(QTcpSocket *socket)
{
    // Pruned first so that closed sockets do not hold slots against kMaxClients.
    forgetGoneClients();
    if (clientCount() >= kMaxClients)
        return false;
    // The stream is this connection's last response: nothing it sends is read any more.
    disconnect(socket, &QTcpSocket::readyRead, nullptr, nullptr);
    connect(socket, &QTcpSocket::readyRead, socket, [socket] { socket->readAll(); });
    socket->write("HTTP/1.1 200 OK\r\n"
                  "Content-Type: text/event-stream\r\n"
                  "Cache-Control: no-store\r\n"
                  "Connection: close\r\n"
                  "X-Accel-Buffering: no\r\n"
                  "\r\n"
                  ": vorlak events\n\n");
    // Written before the client joins m_clients, so history always precedes any live event.
    socket->write("event: history\ndata: " +
                  QJsonDocument(m_recent.toJson()).toJson(QJsonDocument::Compact) + "\n\n");
    m_clients.push_back({socket, 0});
    if (!m_keepAlive->isActive())
        m_keepAlive->start();
    return true;
}

void EventStream::publish(const char *name, const QJsonObject &data)
{
    publishJsonText(name, QJsonDocument(data).toJson(QJsonDocument::Compact));
}

void EventStream::publishJsonText(const char *name, const QByteArray &json)
{
    const QByteArray event =
        QByteArrayLiteral("event: ") + name + QByteArrayLiteral("\ndata: ") + json + "\n\n";
    bool someoneGone = false;
    for (Client &client : m_clients) {
        QTcpSocket *socket = client.socket;
        // A null QPointer means the socket object was deleted. It is skipped now and pruned after
        // the loop.
        if (!socket || socket->state() != QAbstractSocket::ConnectedState) {
            someoneGone = true;
            continue;
        }
        // The whole event is skipped, never partly written. With 1.5 MiB unread the event is
        // counted as dropped; once the client has taken the backlog below 1 MiB, the next publish
        // first tells it the count.
        if (socket->bytesToWrite() > kMaxUnsentBytes) {
            ++client.dropped;
            ++m_droppedTotal;
            continue;
        }
        // The dropped notice goes just before the event that resumes the stream, so the client
        // learns of the gap in order.
        if (client.dropped > 0) {
            socket->write("event: dropped\ndata: {\"count\":" + QByteArray::number(client.dropped) +
                          "}\n\n");
            client.dropped = 0;
        }
        socket->write(event);
    }
    // Pruning waits until after the loop, because erasing during the range-for would invalidate
    // its iterators.
    if (someoneGone)
        forgetGoneClients();
}

void EventStream::keepAlive()
{
    forgetGoneClients();
    if (m_clients.empty()) {
        m_keepAlive->stop();
        return;
    }
    for (Client &client : m_clients) {
        // Every socket here is live, since forgetGoneClients just ran. A backlogged client gets no
        // keep-alive line, which keeps its memory bounded. ":" lines are SSE comments that clients
        // ignore.
        if (client.socket->bytesToWrite() <= kMaxUnsentBytes)
            client.socket->write(":\n\n");
    }
}

void EventStream::forgetGoneClients()
{
    // The remove_if and erase pair drops every closed or deleted socket and keeps the others in
    // order.
    m_clients.erase(std::remove_if(m_clients.begin(), m_clients.end(),
                                   [](const Client &client) {
                                       return !client.socket || client.socket->state() !=
                                                                    QAbstractSocket::ConnectedState;
                                   }),
                    m_clients.end());
}
