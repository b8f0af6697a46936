/*
 * Decides, before anything runs, whether a connection or an HTTP request reaching one of the rig's
 * fronts may be served. Connections are judged by the peer's loopback address and owning user.
 * Requests are judged by their Host, Sec-Fetch, Origin and Content-Type headers, in that order.
 * Connection refusals go through reportOnce, one report per kind until served() starts a new run,
 * while request refusals are returned to the caller. RequestHead::parse turns raw bytes into the
 * head that checkRequest reads.
 */
#include "frontgate.h"

#include "httprequestline.h"
#include "peercredentials.h"

#include <arpa/inet.h>
#include <unistd.h>

namespace
{

// A Host header's or an origin's authority: the name in lower case (an IPv6 address in its
// brackets) and the port, `defaultPort` when none is given.
struct Authority {
    QByteArray host;
    int port = 0;
    bool operator==(const Authority &other) const
    {
        return host == other.host && port == other.port;
    }
};

// Splits "name[:port]" or "[v6]:port": "LocalHost:8080" gives localhost and 8080, and "[::1]"
// gives [::1] and defaultPort. "host:" or "host:99999" give nothing, because a given port must be
// a number from 1 to 65535.
std::optional<Authority> authorityOf(QByteArrayView text, int defaultPort)
{
    // Only visible ASCII: a NUL would end the name early for the address parser.
    for (const char c : text) {
        if (c < '!' || c > '~')
            return std::nullopt;
    }
    QByteArray host;
    QByteArrayView rest;
    // For a bracketed address the colons inside belong to the name, so only what follows the
    // closing bracket can be the port; anything there but ":port", as in "[::1]x", fails the
    // number check.
    if (text.startsWith('[')) {
        const qsizetype close = text.indexOf(']');
        if (close < 0)
            return std::nullopt;
        host = text.first(close + 1).toByteArray();
        rest = text.sliced(close + 1);
    } else {
        const qsizetype colon = text.indexOf(':');
        host = text.first(colon < 0 ? text.size() : colon).toByteArray();
        rest = colon < 0 ? QByteArrayView() : text.sliced(colon);
    }
    if (host.isEmpty())
        return std::nullopt;
    int port = defaultPort;
    if (!rest.isEmpty()) {
        bool ok = false;
        port = rest.startsWith(':') ? rest.sliced(1).toInt(&ok) : 0;
        if (!ok || port < 1 || port > 65535)
            return std::nullopt;
    }
    return Authority{host.toLower(), port};
}

bool isLoopbackLiteral(const QByteArray &host)
{
    in_addr v4{};
    if (::inet_pton(AF_INET, host.constData(), &v4) == 1)
        return (ntohl(v4.s_addr) >> 24) == 127;
    if (!host.startsWith('[') || !host.endsWith(']'))
        return false;
    in6_addr v6{};
    return ::inet_pton(AF_INET6, host.mid(1, host.size() - 2).constData(), &v6) == 1 &&
           IN6_IS_ADDR_LOOPBACK(&v6);
}

// Takes a copy so that a trailing dot can be cut: "localhost." and "api.localhost" match, but
// "notlocalhost" does not, since the suffix needs its leading dot.
bool isLocalhostName(QByteArray host)
{
    if (host.endsWith('.')) // the fully qualified spelling
        host.chop(1);
    return host == "localhost" || host.endsWith(".localhost");
}

// A client's text in a refusal, cut short: it may be as long as a request head.
QString shown(const QByteArray &text)
{
    return text.size() > 80 ? QString::fromLatin1(text.left(80)) + QStringLiteral("...")
                            : QString::fromLatin1(text);
}

// "Application/JSON; charset=utf-8" gives "application/json".
QByteArray mediaType(const QByteArray &contentType)
{
    const qsizetype semicolon = contentType.indexOf(';');
    return (semicolon < 0 ? contentType : contentType.left(semicolon)).trimmed().toLower();
}

} // namespace

std::optional<QByteArray> RequestHead::header(QByteArrayView name) const
{
    for (const auto &[key, value] : headers) {
        if (QByteArrayView(key).compare(name, Qt::CaseInsensitive) == 0)
            return value;
    }
    return std::nullopt;
}

std::optional<RequestHead> RequestHead::parse(QByteArrayView raw)
{
    const qsizetype end = raw.indexOf("\r\n\r\n");
    const QList<QByteArray> lines = raw.first(end < 0 ? raw.size() : end).toByteArray().split('\n');
    // Trimming removes the carriage return left by splitting on line feeds. The request line must
    // be exactly three parts separated by single spaces, the last an HTTP/1.x version.
    const QList<QByteArray> requestLine = lines.first().trimmed().split(' ');
    if (requestLine.size() != 3 || requestLine[0].isEmpty() || requestLine[1].isEmpty() ||
        !requestLine[2].startsWith("HTTP/1."))
        return std::nullopt;
    RequestHead head{requestLine[0], requestLine[1], {}};
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines[i].trimmed();
        if (line.isEmpty())
            break;
        const qsizetype colon = line.indexOf(':');
        // A line with nothing before its colon, or with a space in the name, makes the whole head
        // unreadable rather than being skipped.
        if (colon <= 0 || line.left(colon).contains(' '))
            return std::nullopt;
        head.headers.append({line.left(colon), line.mid(colon + 1).trimmed()});
    }
    return head;
}

FrontGate::FrontGate(QString front, Report report)
    : m_front(std::move(front)), m_report(std::move(report))
{
}

// With a token required, or a peer that is not on loopback, the user is not asked here. Otherwise
// a peer whose user cannot be read is refused, as is any user other than the effective one and
// root.
bool FrontGate::admitConnection(int descriptor)
{
    if (m_tokenRequired || !PeerCredentials::peerIsLoopback(descriptor))
        return true;
    const std::optional<uid_t> owner = PeerCredentials::peerOwner(descriptor);
    if (owner && (*owner == ::geteuid() || *owner == 0))
        return true;
    // Reported once per run: a client reconnecting in a loop adds one line to the error list, not
    // one per attempt.
    reportOnce(OtherUser,
               owner ? QStringLiteral("%1: a connection of user %2 was closed: without a token "
                                      "only user %3 (this program's) and root are served")
                           .arg(m_front)
                           .arg(*owner)
                           .arg(::geteuid())
                     : QStringLiteral("%1: a connection was closed: its user could not be told, "
                                      "and without a token only this program's user and root "
                                      "are served")
                           .arg(m_front));
    return false;
}

// Only the name is compared, whatever port the Host gives. Loopback names and literals, the bound
// address and the added names pass; added names are stored in lower case, like the host here.
bool FrontGate::isOwnHost(QByteArrayView hostHeader) const
{
    const std::optional<Authority> authority = authorityOf(hostHeader, 80);
    if (!authority)
        return false;
    const QByteArray &host = authority->host;
    if (isLocalhostName(host) || isLoopbackLiteral(host))
        return true;
    if (!m_boundAddress.isNull()) {
        // QHostAddress spells an IPv6 address without brackets, while a Host header carries them,
        // so they are added before comparing.
        const QByteArray bound = m_boundAddress.toString().toLatin1().toLower();
        if (host == (m_boundAddress.protocol() == QAbstractSocket::IPv6Protocol ? '[' + bound + ']'
                                                                                : bound))
            return true;
    }
    return m_allowedHosts.contains(QString::fromLatin1(host));
}

std::optional<FrontGate::Refusal> FrontGate::checkRequest(const RequestHead &head)
{
    const std::optional<QByteArray> host = head.header("host");
    // Skipped when a token is required; otherwise a missing Host is refused like a foreign one.
    if (!m_tokenRequired && (!host || !isOwnHost(*host))) {
        return Refusal{403,
                       QStringLiteral("refused: the Host \"%1\" is not this machine's "
                                      "loopback front (a name that only points at it); "
                                      "use localhost, add --http-allowed-host, or set a "
                                      "token")
                           .arg(shown(host.value_or("(none)"))),
                       "host"};
    }
    // A top-level page load from a link on another site is harmless: the page's own requests
    // are same-origin, and no GET changes anything.
    const bool navigation = (head.method == "GET" || head.method == "HEAD") &&
                            head.header("sec-fetch-mode") == "navigate" &&
                            head.header("sec-fetch-dest") == "document";
    // Only cross-site and same-site are refused; same-origin, none, and a browser that sends no
    // Sec-Fetch-Site at all pass this step.
    const QByteArray site = head.header("sec-fetch-site").value_or(QByteArray()).toLower();
    if ((site == "cross-site" || site == "same-site") && !navigation) {
        return Refusal{403,
                       QStringLiteral("refused: the browser marks this request as "
                                      "%1; only the front's own page may use it")
                           .arg(QString::fromLatin1(site)),
                       "cross_site"};
    }
    if (const std::optional<QByteArray> origin = head.header("origin")) {
        const qsizetype schemeEnd = origin->indexOf("://");
        const QByteArray scheme = origin->left(schemeEnd).toLower();
        const std::optional<Authority> from =
            schemeEnd < 0 ? std::nullopt
                          : authorityOf(origin->mid(schemeEnd + 3), scheme == "https" ? 443 : 80);
        const std::optional<Authority> to = authorityOf(host.value_or(QByteArray()), 80);
        if (!from || !to || !(*from == *to) || (scheme != "http" && scheme != "https")) {
            return Refusal{403,
                           QStringLiteral("refused: a request from the origin \"%1\", "
                                          "another site than this front")
                               .arg(shown(*origin)),
                           "origin"};
        }
    }
    // A body of any other type can be sent by a form or a fetch without a preflight.
    if (head.method == "POST" &&
        mediaType(head.header("content-type").value_or(QByteArray())) != "application/json") {
        // Only POST bodies are checked, and a charset parameter is allowed, since only the media
        // type is compared.
        return Refusal{415,
                       QStringLiteral("the request body must be sent as "
                                      "\"Content-Type: application/json\""),
                       "content_type"};
    }
    // Passing resets the once-per-run reports, so the next refused connection or HTTP line is
    // reported again.
    served();
    return std::nullopt;
}

// A line counts as HTTP when HttpRequestLine classifies it so, or when, trimmed, it starts with
// "Host:" in any case.
bool FrontGate::isHttpLine(QByteArrayView line)
{
    const QByteArrayView trimmed = line.trimmed();
    return HttpRequestLine::classify(trimmed) == HttpRequestLine::Verdict::Http ||
           (trimmed.size() >= 5 && trimmed.first(5).compare("host:", Qt::CaseInsensitive) == 0);
}

void FrontGate::refuseHttpOnControlPort()
{
    reportOnce(HttpOnControlPort,
               QStringLiteral("%1: a connection that sent an HTTP request was closed, nothing "
                              "of it was run (a web page in a browser may have tried to "
                              "drive the simulator)")
                   .arg(m_front));
}

void FrontGate::reportOnce(RunKind kind, const QString &text)
{
    if (m_reported[kind])
        return;
    m_reported[kind] = true;
    if (m_report)
        m_report(text);
}
