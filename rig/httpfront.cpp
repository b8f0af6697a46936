/*
 * Serves the rig over HTTP. Every request is judged first by the FrontGate, then by the bearer
 * token, then matched against the kRoutes table and handed to a handler or served from a resource.
 * Each connection answers one request at a time; requests arriving meanwhile wait in its queue,
 * and answered() starts the next one. Handlers return true when they have answered, and false when
 * the answer comes later from a callback (a command's later reply, an encoded picture) or never
 * (an event stream).
 */
#include "httpfront.h"

#include "controlcommands.h"
#include "controlrequest.h"
#include "healthchecks.h"
#include "httplistener.h"
#include "httpresponse.h"
#include "metrics.h"
#include "metricsformat.h"
#include "rigsurface.h"
#include "seriallink.h"
#include "tcpserverlink.h"

#include <QFile>
#include <QHttpServerRequest>
#include <QImage>
#include <QJsonDocument>
#include <QTcpSocket>
#include <QUrlQuery>

#include <algorithm>

namespace
{

// Returns the first header of that name in any case; an absent header and an empty one both give
// empty bytes.
QByteArray header(const QHttpServerRequest &request, const QByteArray &name)
{
    for (const auto &[key, value] : request.headers()) {
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    }
    return {};
}

// Methods outside this list become "OTHER", which on a known path matches no route and so draws a
// 405.
QByteArray methodName(QHttpServerRequest::Method method)
{
    switch (method) {
    case QHttpServerRequest::Method::Get:
        return "GET";
    case QHttpServerRequest::Method::Post:
        return "POST";
    case QHttpServerRequest::Method::Put:
        return "PUT";
    case QHttpServerRequest::Method::Delete:
        return "DELETE";
    case QHttpServerRequest::Method::Head:
        return "HEAD";
    case QHttpServerRequest::Method::Options:
        return "OPTIONS";
    case QHttpServerRequest::Method::Patch:
        return "PATCH";
    default:
        return "OTHER";
    }
}

// Equal texts take the same time to compare whatever their first difference.
bool sameSecret(const QByteArray &a, const QByteArray &b)
{
    // Only the length can end the comparison early. Every byte is then XORed into one accumulator,
    // so the loop runs the full length whatever the first difference.
    if (a.size() != b.size())
        return false;
    unsigned char difference = 0;
    for (qsizetype i = 0; i < a.size(); ++i)
        difference |= static_cast<unsigned char>(a[i] ^ b[i]);
    return difference == 0;
}

} // namespace

// Paths are unique and route() takes the first match. Routes with a resource have no handler and
// are answered by page().
const HttpFront::Route HttpFront::kRoutes[] = {
    {"/api/command", "POST", Access::Token, &HttpFront::command},
    {"/api/state", "GET", Access::Token, &HttpFront::state},
    {"/api/card.png", "GET", Access::Token, &HttpFront::cardPicture},
    {"/api/card/text", "GET", Access::Token, &HttpFront::cardText},
    {"/api/events", "GET", Access::Token, &HttpFront::eventStream},
    {"/healthz", "GET", Access::Token, &HttpFront::health},
    {"/livez", "GET", Access::Token, &HttpFront::liveness},
    {"/readyz", "GET", Access::Token, &HttpFront::readiness},
    {"/metrics", "GET", Access::Token, &HttpFront::metrics},
    // The API's description holds no machine data.
    {"/api/openapi.json", "GET", Access::Open, nullptr, ":/api/openapi.json", "application/json"},
    // The only files the front serves: the live page's, from the program's own resources.
    {"/", "GET", Access::Open, nullptr, ":/web/index.html", "text/html; charset=utf-8"},
    {"/index.html", "GET", Access::Open, nullptr, ":/web/index.html", "text/html; charset=utf-8"},
    {"/style.css", "GET", Access::Open, nullptr, ":/web/style.css", "text/css; charset=utf-8"},
    {"/app.js", "GET", Access::Open, nullptr, ":/web/app.js", "text/javascript; charset=utf-8"},
};

// The gate's reports of refused connections go to the surface's error list.
HttpFront::HttpFront(RigSurface &surface, ControlCommands &commands, QObject *parent)
    : QAbstractHttpServer(parent), m_surface(surface), m_commands(commands),
      m_events(surface, this),
      m_gate(QStringLiteral("HTTP front"),
             [&surface](const QString &text) { surface.reportError(text); })
{
    commands.metrics().setEventStream(&m_events);
}

HttpFront::~HttpFront() = default;

QList<QPair<QByteArray, QByteArray>> HttpFront::routes()
{
    QList<QPair<QByteArray, QByteArray>> out;
    for (const Route &route : kRoutes)
        out.append(qMakePair(QByteArray(route.path), QByteArray(route.method)));
    return out;
}

// On failure the error text is kept and the listener deleted, so port() stays 0. On success the
// bound address becomes a Host name the gate accepts, and the listener is handed the gate.
bool HttpFront::listen(const QHostAddress &address, quint16 port)
{
    auto *listener = new HttpListener(this);
    if (!listener->listen(address, port)) {
        m_listenError = listener->errorString();
        delete listener;
        return false;
    }
    m_listener = listener;
    m_gate.setBoundAddress(address);
    listener->setGate(&m_gate);
    bind(listener);
    return true;
}

quint16 HttpFront::port() const
{
    return m_listener ? m_listener->serverPort() : 0;
}

bool HttpFront::authorised(const Request &request) const
{
    // With no token set, every request is authorised. Otherwise the header must equal "Bearer "
    // followed by the token exactly, including the case of the scheme.
    if (m_token.isEmpty())
        return true;
    return sameSecret(request.authorization, "Bearer " + m_token);
}

bool HttpFront::handleRequest(const QHttpServerRequest &request, QTcpSocket *socket)
{
    if (m_listener)
        m_listener->requestHandled(socket);
    // The request is copied because a request that must wait is served later, from the queue, out
    // of this copy.
    Request copy{methodName(request.method()), request.url().path(),
                 header(request, "authorization"), request.body(),
                 header(request, "connection").toLower() == "close"};
    // The gate judges the request on arrival, even when it then waits; its refusal is only
    // answered when its turn comes.
    copy.refusal = m_gate.checkRequest(
        {copy.method, request.url().path(QUrl::FullyEncoded).toUtf8(), request.headers()});
    copy.query = request.query();
    // Connected once per socket, so the connection's queue goes away with the socket.
    if (!m_connections.contains(socket))
        connect(socket, &QObject::destroyed, this,
                [this, socket] { m_connections.remove(socket); });
    Connection &connection = m_connections[socket];
    if (connection.answering) {
        // Past kMaxWaitingRequests the connection is dropped, queue and all, rather than letting
        // the queue grow.
        if (connection.waiting.size() >= kMaxWaitingRequests) {
            m_commands.metrics().countRefusal("too_many_waiting");
            socket->abort();
            return true;
        }
        connection.waiting.push_back(std::move(copy));
        return true;
    }
    serve(copy, socket);
    return true;
}

void HttpFront::serve(const Request &request, QTcpSocket *socket)
{
    // Set before routing, so a request arriving while a later answer is pending is queued.
    m_connections[socket].answering = true;
    if (route(request, socket))
        answered(socket);
}

void HttpFront::answered(QTcpSocket *socket)
{
    // A destroyed socket has no entry, and nothing follows.
    const auto connection = m_connections.find(socket);
    if (connection == m_connections.end())
        return;
    connection->answering = false;
    if (connection->waiting.empty())
        return;
    // The next waiting request is served through the event loop with the socket as context; if the
    // socket is destroyed first, the queued call is dropped.
    Request next = std::move(connection->waiting.front());
    connection->waiting.pop_front();
    // From the event loop: a long run of waiting requests does not nest.
    QMetaObject::invokeMethod(
        socket, [this, socket, next = std::move(next)] { serve(next, socket); },
        Qt::QueuedConnection);
}

// Checks run in a fixed order: gate refusal, token, unknown path, wrong method, each writing its
// answer and returning true. GET /nothing without a token gets 401, and with one gets 404. POST
// /api/state gets 405 with Allow: GET, and so does HEAD on any GET route.
bool HttpFront::route(const Request &request, QTcpSocket *socket)
{
    const bool close = request.close;
    if (request.refusal) {
        m_commands.metrics().countRefusal(request.refusal->kind);
        HttpResponse::writeJson(socket, request.refusal->status,
                                HttpResponse::errorObject(request.refusal->reason), {}, close);
        return true;
    }
    const QString &path = request.path;
    const auto samePath = [&](const Route &route) { return path == QLatin1String(route.path); };
    const auto route = std::find_if(std::begin(kRoutes), std::end(kRoutes), samePath);
    // Unknown paths are not told apart from known ones before the token is shown.
    const bool needsToken = route == std::end(kRoutes) || route->access == Access::Token;
    Metrics &metrics = m_commands.metrics();
    if (needsToken && !authorised(request)) {
        metrics.countRefusal("unauthorized");
        HttpResponse::writeJson(
            socket, 401,
            HttpResponse::errorObject(
                QStringLiteral("unauthorized: this front needs \"Authorization: Bearer TOKEN\"")),
            {{"WWW-Authenticate", "Bearer"}}, close);
        return true;
    }
    if (route == std::end(kRoutes)) {
        metrics.countRefusal("not_found");
        HttpResponse::writeJson(socket, 404, HttpResponse::errorObject("no such path: " + path), {},
                                close);
        return true;
    }
    if (request.method != route->method) {
        metrics.countRefusal("method_not_allowed");
        HttpResponse::writeJson(
            socket, 405,
            HttpResponse::errorObject(
                QStringLiteral("%1 takes %2, not %3")
                    .arg(path, QLatin1String(route->method), QLatin1String(request.method))),
            {{"Allow", route->method}}, close);
        return true;
    }
    // Counted only once a request reaches a route with its method.
    metrics.countHttpRequest(route->path);
    if (route->resource) {
        page(*route, request, socket);
        return true;
    }
    return (this->*route->handler)(request, socket);
}

void HttpFront::missingHandler(const QHttpServerRequest &, QTcpSocket *)
{
    // handleRequest answers every request itself, unknown paths with 404.
}

// Replies 400 with the parser's reason when the body is not a command. Otherwise runWithToken
// either returns the reply now, which is answered here, or nothing, and then the callback answers
// later; returning false keeps the connection answering until then.
bool HttpFront::command(const Request &request, QTcpSocket *socket)
{
    const bool close = request.close;
    const QByteArray body = request.body.trimmed();
    QJsonObject parsed;
    QString problem;
    if (!ControlRequest::parse(body, &parsed, &problem)) {
        HttpResponse::writeJson(socket, 400, HttpResponse::errorObject(problem), {}, close);
        return true;
    }
    // Stands for this one request: a reply that comes later goes nowhere once the connection
    // (its parent) has gone.
    auto *requester = new QObject(socket);
    // Tracks the socket, so the later reply sees null once the socket is gone.
    QPointer<QTcpSocket> connection(socket);
    const ControlCommands::Result reply = m_commands.runWithToken(
        parsed, requester, [this, requester, connection, close](const QJsonObject &later) {
            HttpResponse::writeJson(connection, 200, later, {}, close);
            requester->deleteLater();
            answered(connection);
        });
    if (!reply)
        return false;
    HttpResponse::writeJson(socket, 200, *reply, {}, close);
    // Answered at once, so the requester is deleted here rather than by the callback.
    delete requester;
    return true;
}

bool HttpFront::state(const Request &request, QTcpSocket *socket)
{
    // "state" always answers at once: no requester needs to stand by for a later reply.
    const ControlCommands::Result reply =
        m_commands.run({{QStringLiteral("cmd"), QStringLiteral("state")}}, this, {});
    // An empty result is answered with an empty JSON object and 200.
    HttpResponse::writeJson(socket, 200, reply.value_or(QJsonObject{}), {}, request.close);
    return true;
}

bool HttpFront::cardText(const Request &request, QTcpSocket *socket)
{
    const ControlCommands::Result reply =
        m_commands.run({{QStringLiteral("cmd"), QStringLiteral("card_text")}}, this, {});
    HttpResponse::writeJson(socket, 200, reply.value_or(QJsonObject{}), {}, request.close);
    return true;
}

bool HttpFront::cardPicture(const Request &request, QTcpSocket *socket)
{
    const bool close = request.close;
    // The picture as it is now; only its encoding happens elsewhere. Its version tells a page
    // which of the strikes it was sent meanwhile are already in it.
    const QByteArray version = QByteArray::number(m_events.cardVersion());
    const bool started = m_pngEncoder.encode(
        m_surface.cardPicture(), socket, [this, socket, close, version](const QByteArray &png) {
            if (png.isEmpty()) {
                HttpResponse::writeJson(socket, 500,
                                        HttpResponse::errorObject(QStringLiteral(
                                            "the card picture could not be encoded")),
                                        {}, close);
            } else {
                HttpResponse::write(socket, 200, QByteArrayLiteral("image/png"), png,
                                    {{"X-Card-Version", version}}, close);
            }
            answered(socket);
        });
    // When the encoder's limit refuses the job, the request is answered now with 503 and
    // Retry-After, so true is returned. A started encoding returns false, and its callback calls
    // answered().
    if (!started) {
        HttpResponse::writeJson(
            socket, 503,
            HttpResponse::errorObject(QStringLiteral("the card picture is being encoded for %1 "
                                                     "requests already; ask again")
                                          .arg(PngEncoder::kMaxInFlight)),
            {{"Retry-After", "1"}}, close);
    }
    return !started;
}

bool HttpFront::eventStream(const Request &request, QTcpSocket *socket)
{
    // The stream is the connection's last answer: it is never done.
    if (m_events.subscribe(socket))
        return false;
    HttpResponse::writeJson(
        socket, 503,
        HttpResponse::errorObject(
            QStringLiteral("too many event streams (at most %1)").arg(EventStream::kMaxClients)),
        {}, request.close);
    return true;
}

bool HttpFront::health(const Request &request, QTcpSocket *socket)
{
    const bool close = request.close;
    const TcpServerLink &host = m_surface.hostPort();
    QJsonObject answer{{QStringLiteral("event_clients"), m_events.clientCount()},
                       {QStringLiteral("events_dropped"), m_events.droppedEvents()}};
    // Answers 200 with the listening port while the host port is active; otherwise 503 with the
    // reason, using the open error when there is one.
    if (host.active()) {
        answer.insert(QStringLiteral("ok"), true);
        answer.insert(QStringLiteral("host_port"), host.listeningPort());
        HttpResponse::writeJson(socket, 200, answer, {}, close);
        return true;
    }
    answer.insert(QStringLiteral("ok"), false);
    answer.insert(QStringLiteral("error"),
                  host.openError().isEmpty()
                      ? QStringLiteral("the host port %1 is not open yet").arg(host.port())
                      : QStringLiteral("the host port %1 could not be opened: %2")
                            .arg(host.port())
                            .arg(host.openError()));
    HttpResponse::writeJson(socket, 503, answer, {}, close);
    return true;
}

bool HttpFront::liveness(const Request &request, QTcpSocket *socket)
{
    probe("livez", HealthChecks::liveness(), request, socket);
    return true;
}

bool HttpFront::readiness(const Request &request, QTcpSocket *socket)
{
    probe("readyz", HealthChecks::readiness(m_surface.hostPort(), m_surface.serialLink()), request,
          socket);
    return true;
}

void HttpFront::probe(const char *name, const std::vector<HealthChecks::Check> &checks,
                      const Request &request, QTcpSocket *socket)
{
    // Verbose when the query has a "verbose" item, whatever its value.
    const HealthChecks::Reply reply =
        HealthChecks::reply(name, checks, request.query.hasQueryItem(QStringLiteral("verbose")));
    HttpResponse::write(socket, reply.status, QByteArrayLiteral("text/plain; charset=utf-8"),
                        reply.text, {}, request.close);
}

bool HttpFront::metrics(const Request &request, QTcpSocket *socket)
{
    HttpResponse::write(socket, 200, MetricsFormat::kPrometheusContentType,
                        MetricsFormat::prometheusText(m_commands.metrics().families()), {},
                        request.close);
    return true;
}

void HttpFront::page(const Route &route, const Request &request, QTcpSocket *socket)
{
    const bool close = request.close;
    // Read from the program's resources; a resource that cannot be opened is answered as an
    // unknown path.
    QFile resource(QString::fromLatin1(route.resource));
    if (!resource.open(QIODevice::ReadOnly)) {
        HttpResponse::writeJson(
            socket, 404,
            HttpResponse::errorObject(QStringLiteral("no such path: %1").arg(route.path)), {},
            close);
        return;
    }
    // The policy lets the page load only its own scripts, styles and connections, and images also
    // from blob and data URLs, and it forbids framing; nosniff holds the browser to the given
    // type.
    HttpResponse::write(
        socket, 200, route.contentType, resource.readAll(),
        {{"Content-Security-Policy", "default-src 'self'; img-src 'self' blob: data:; "
                                     "connect-src 'self'; frame-ancestors 'none'"},
         {"X-Content-Type-Options", "nosniff"}},
        close);
}
