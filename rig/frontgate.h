#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

#include <array>
#include <functional>
#include <optional>

// An HTTP request's line and headers, as the gate reads them.
struct RequestHead {
    QByteArray method;
    QByteArray target;
    QList<QPair<QByteArray, QByteArray>> headers;

    // The first header of that name (in any case), or nothing when there is none.
    std::optional<QByteArray> header(QByteArrayView name) const;
    // The request line and header lines of an HTTP/1.x request, up to its blank line; nothing
    // when `raw` does not start with such a head.
    static std::optional<RequestHead> parse(QByteArrayView raw);
};

// The one gate of the rig's fronts, the HTTP front and the control port. The simulator runs
// next to a browser, so what a web page can make the browser send must not drive it: a page
// on a rebinding host name (its Host is not ours), a page of another site (the browser says
// so in Origin and Sec-Fetch-Site), a form or a "simple" request that needs no preflight (its
// body is not JSON), an HTTP request thrown at the JSON-lines control port. On a shared
// machine another user's process must not drive it either. A token, once set, is what decides
// whom to trust instead of names and users.
class FrontGate
{
public:
    struct Refusal {
        int status = 403; // how the HTTP front answers it
        QString reason;
        const char *kind = ""; // its label in the metrics: host, cross_site, origin, content_type
    };
    // Where a refused connection is told of (the error list), once per run of refusals.
    using Report = std::function<void(const QString &)>;

    // `front` names the front in reports ("control port", "HTTP front").
    explicit FrontGate(QString front, Report report = {});

    void setTokenRequired(bool required) { m_tokenRequired = required; }
    // The address the front listens on is a name its requests may give in Host too.
    void setBoundAddress(const QHostAddress &address) { m_boundAddress = address; }
    // A further name requests may give in Host (a front behind a proxy).
    void addAllowedHost(const QString &name) { m_allowedHosts.append(name.toLower()); }

    // Whether the accepted connection on `descriptor` may be served: a loopback connection
    // must come from this program's user or root unless a token is required.
    bool admitConnection(int descriptor);
    // Why the HTTP front must not serve this request, or nothing when it may.
    std::optional<Refusal> checkRequest(const RequestHead &head);
    // Whether a control port line belongs to an HTTP request (its request line or its Host
    // header) rather than to the JSON-lines protocol: its connection is closed at once.
    static bool isHttpLine(QByteArrayView line);
    // A connection was closed for speaking HTTP to the control port.
    void refuseHttpOnControlPort();
    // A request passed the gate and is served: the next refusal starts a new run.
    void served() { m_reported.fill(false); }

private:
    // Whether `host` (a Host header's value) names this machine's loopback front.
    bool isOwnHost(QByteArrayView host) const;

    enum RunKind { OtherUser, HttpOnControlPort, RunKinds };
    void reportOnce(RunKind kind, const QString &text);

    QString m_front;
    Report m_report;
    bool m_tokenRequired = false;
    QHostAddress m_boundAddress;
    QStringList m_allowedHosts;
    std::array<bool, RunKinds> m_reported{}; // in the current run of refusals
};
