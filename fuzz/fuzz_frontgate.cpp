// The rig fronts' gate fed any bytes as an HTTP request head, under each of the settings a
// front may have (no token, a token, a proxy's name allowed, bound beyond loopback), and line
// by line as the control port reads them.
//
// Checked besides the sanitizers, whenever the gate lets a request through: a POST says its
// body is JSON; a browser's cross-site mark comes only with a page load; an Origin names the
// host the request is for; and without a token the Host is a loopback name or the allowed one.

#include "frontgate.h"
#include "fuzzsupport.h"

#include <cstdlib>

namespace
{

QByteArray headerOr(const RequestHead &head, const char *name)
{
    return head.header(name).value_or(QByteArray()).trimmed().toLower();
}

QByteArray hostPart(const QByteArray &authority)
{
    if (authority.startsWith('['))
        return authority.left(authority.indexOf(']') + 1);
    const qsizetype colon = authority.indexOf(':');
    return colon < 0 ? authority : authority.left(colon);
}

void checkAllowed(const RequestHead &head, bool tokenRequired)
{
    if (head.method == "POST" && !headerOr(head, "content-type").startsWith("application/json"))
        std::abort();
    const QByteArray site = headerOr(head, "sec-fetch-site");
    if ((site == "cross-site" || site == "same-site") && head.method != "GET" &&
        head.method != "HEAD")
        std::abort();
    const QByteArray host = hostPart(headerOr(head, "host"));
    const QByteArray origin = headerOr(head, "origin");
    if (head.header("origin") && (host.isEmpty() || !origin.contains("//" + host)))
        std::abort();
    if (tokenRequired)
        return;
    // Qt's own address parser as the second opinion on literals.
    const QByteArray name = host.endsWith('.') ? host.chopped(1) : host;
    const QByteArray literal = name.startsWith('[') ? name.mid(1, name.size() - 2) : name;
    if (!(name == "localhost" || name.endsWith(".localhost") || name == "proxy.example" ||
          QHostAddress(QString::fromLatin1(literal)).isLoopback()))
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray input = Fuzz::bytes(data, size);

    for (const QByteArray &line : input.split('\n'))
        (void)FrontGate::isHttpLine(line);

    const std::optional<RequestHead> head = RequestHead::parse(input);
    if (!head)
        return 0;
    FrontGate plain(QStringLiteral("fuzz"));
    FrontGate proxied(QStringLiteral("fuzz"));
    proxied.addAllowedHost(QStringLiteral("proxy.example"));
    proxied.setBoundAddress(QHostAddress::LocalHostIPv6);
    FrontGate withToken(QStringLiteral("fuzz"));
    withToken.setTokenRequired(true);
    withToken.setBoundAddress(QHostAddress(QStringLiteral("192.0.2.7")));
    if (!plain.checkRequest(*head))
        checkAllowed(*head, false);
    if (!proxied.checkRequest(*head))
        checkAllowed(*head, false);
    if (!withToken.checkRequest(*head))
        checkAllowed(*head, true);
    return 0;
}
