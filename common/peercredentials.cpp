/*
 * Finds who is at the other end of an accepted TCP connection on this host. connectionOf reads
 * both ends of the socket and normalises IPv4-mapped IPv6 addresses. peerOwner then looks up the
 * connecting socket, whose own end is our peer's address and port, first through a sock_diag
 * netlink query and, when that gives nothing, in the text table of /proc/net/tcp or tcp6. Sockets
 * in TIME_WAIT yield no owner in either path. peerIsLoopback uses the same normalised peer
 * address.
 */
#include "peercredentials.h"

#include <QByteArray>
#include <QFile>

#include <arpa/inet.h>
#include <cstring>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

namespace
{

// One end of a connection, IPv4-mapped IPv6 addresses taken as the IPv4 they stand for: the
// peer of a dual-stack listener that connected to 127.0.0.1 has an IPv4 socket.
struct Endpoint {
    int family = AF_UNSPEC;
    unsigned char address[16] = {};
    in_port_t port = 0; // network order
};

std::optional<Endpoint> endpointOf(const sockaddr_storage &storage)
{
    Endpoint endpoint;
    if (storage.ss_family == AF_INET) {
        const auto &v4 = reinterpret_cast<const sockaddr_in &>(storage);
        endpoint.family = AF_INET;
        std::memcpy(endpoint.address, &v4.sin_addr, 4);
        endpoint.port = v4.sin_port;
        return endpoint;
    }
    if (storage.ss_family == AF_INET6) {
        const auto &v6 = reinterpret_cast<const sockaddr_in6 &>(storage);
        endpoint.port = v6.sin6_port;
        // A mapped address keeps only its last four bytes, so it compares equal to the IPv4 form
        // of the same address.
        if (IN6_IS_ADDR_V4MAPPED(&v6.sin6_addr)) {
            endpoint.family = AF_INET;
            std::memcpy(endpoint.address, v6.sin6_addr.s6_addr + 12, 4);
        } else {
            endpoint.family = AF_INET6;
            std::memcpy(endpoint.address, &v6.sin6_addr, 16);
        }
        return endpoint;
    }
    // Any other family, such as a Unix socket, gives no endpoint.
    return std::nullopt;
}

// The connection's two ends as seen from the connecting socket: its own end is our peer.
struct Connection {
    Endpoint connecting;
    Endpoint accepting;
};

std::optional<Connection> connectionOf(int descriptor)
{
    sockaddr_storage peer{}, local{};
    socklen_t peerLength = sizeof peer, localLength = sizeof local;
    if (::getpeername(descriptor, reinterpret_cast<sockaddr *>(&peer), &peerLength) != 0 ||
        ::getsockname(descriptor, reinterpret_cast<sockaddr *>(&local), &localLength) != 0)
        return std::nullopt;
    const auto connecting = endpointOf(peer);
    const auto accepting = endpointOf(local);
    // Both ends must share a family after normalisation, because one diagnostics query or one
    // /proc table covers a single family.
    if (!connecting || !accepting || connecting->family != accepting->family)
        return std::nullopt;
    return Connection{*connecting, *accepting};
}

std::optional<uid_t> ownerFromNetlink(const Connection &connection)
{
    const int netlink = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
    if (netlink < 0)
        return std::nullopt;
    struct {
        nlmsghdr header;
        inet_diag_req_v2 request;
    } message{};
    message.header.nlmsg_len = sizeof message;
    message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    message.header.nlmsg_flags = NLM_F_REQUEST;
    message.request.sdiag_family = static_cast<__u8>(connection.connecting.family);
    message.request.sdiag_protocol = IPPROTO_TCP;
    // All TCP states are asked for, so the kernel matches the socket by its addresses alone.
    message.request.idiag_states = ~0U;
    inet_diag_sockid &id = message.request.id;
    // Source and destination are taken from the connecting side: its local end is the address our
    // getpeername returned.
    id.idiag_sport = connection.connecting.port;
    id.idiag_dport = connection.accepting.port;
    std::memcpy(id.idiag_src, connection.connecting.address, sizeof id.idiag_src);
    std::memcpy(id.idiag_dst, connection.accepting.address, sizeof id.idiag_dst);
    // Without a cookie the kernel looks the socket up by the four addresses and ports.
    id.idiag_cookie[0] = id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;

    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    std::optional<uid_t> owner;
    // Aligned so that the buffer can be read as a netlink header.
    alignas(nlmsghdr) char answer[8192];
    if (::sendto(netlink, &message, sizeof message, 0, reinterpret_cast<sockaddr *>(&kernel),
                 sizeof kernel) == sizeof message) {
        const ssize_t length = ::recv(netlink, answer, sizeof answer, 0);
        const auto *reply = reinterpret_cast<const nlmsghdr *>(answer);
        // Only the first message of one receive is checked. An error reply or a short one leaves
        // the owner empty.
        if (length > 0 && NLMSG_OK(reply, static_cast<unsigned>(length)) &&
            reply->nlmsg_type == SOCK_DIAG_BY_FAMILY &&
            reply->nlmsg_len >= NLMSG_LENGTH(sizeof(inet_diag_msg))) {
            const auto *socket = static_cast<const inet_diag_msg *>(NLMSG_DATA(reply));
            // A socket in TIME_WAIT has no owner left to tell (it reads as root).
            if (socket->idiag_state != TCP_TIME_WAIT)
                owner = socket->idiag_uid;
        }
    }
    ::close(netlink);
    return owner;
}

// An address and port as /proc/net/tcp and tcp6 print them: each 32-bit word of the address
// as the machine stores it, in hexadecimal, then the port.
QByteArray procNetText(const Endpoint &endpoint)
{
    QByteArray text;
    const int words = endpoint.family == AF_INET ? 1 : 4;
    for (int i = 0; i < words; ++i) {
        quint32 word;
        std::memcpy(&word, endpoint.address + 4 * i, 4);
        text += QByteArray::number(word, 16).rightJustified(8, '0').toUpper();
    }
    return text + ':' +
           QByteArray::number(ntohs(endpoint.port), 16).rightJustified(4, '0').toUpper();
}

std::optional<uid_t> ownerFromProcNet(const Connection &connection)
{
    QFile table(QString::fromLatin1(connection.connecting.family == AF_INET ? "/proc/net/tcp"
                                                                            : "/proc/net/tcp6"));
    if (!table.open(QIODevice::ReadOnly))
        return std::nullopt;
    // The connecting socket's row lists its own end as local_address and our end as rem_address.
    const QByteArray local = procNetText(connection.connecting);
    const QByteArray remote = procNetText(connection.accepting);
    table.readLine(); // the column names
    while (!table.atEnd()) {
        // sl local_address rem_address st tx_queue:rx_queue tr:tm->when retrnsmt uid ...
        const QList<QByteArray> fields = table.readLine().simplified().split(' ');
        // After simplified() and the split, field 0 is the slot number, fields 1 to 3 are the
        // local address, remote address and state, and field 7 is the uid.
        if (fields.size() > 7 && fields[1] == local && fields[2] == remote &&
            fields[3] != "06") { // 06: TIME_WAIT, no owner left
            bool ok = false;
            const uint uid = fields[7].toUInt(&ok);
            if (ok)
                return uid;
        }
    }
    return std::nullopt;
}

} // namespace

std::optional<uid_t> PeerCredentials::peerOwner(int descriptor)
{
    const std::optional<Connection> connection = connectionOf(descriptor);
    if (!connection)
        return std::nullopt;
    // An empty netlink answer, whether the query was refused or found no owner, falls through to
    // the /proc tables.
    if (const std::optional<uid_t> owner = ownerFromNetlink(*connection))
        return owner;
    return ownerFromProcNet(*connection);
}

bool PeerCredentials::peerIsLoopback(int descriptor)
{
    const std::optional<Connection> connection = connectionOf(descriptor);
    if (!connection)
        return false;
    if (connection->connecting.family == AF_INET)
        return connection->connecting.address[0] == 127;
    return IN6_IS_ADDR_LOOPBACK(reinterpret_cast<const in6_addr *>(connection->connecting.address));
}
