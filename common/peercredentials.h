#pragma once

#include <optional>

#include <sys/types.h>

// Who is at the other end of an accepted TCP connection on this machine. Linux keeps the
// owner of every socket; the connecting socket is found by the connection's four addresses
// through the socket-diagnostics netlink interface (what `ss -e` asks), or in /proc/net/tcp
// and tcp6 when netlink is not allowed.
class PeerCredentials
{
public:
    // The uid owning the connecting socket of `descriptor` (an accepted, connected TCP
    // socket), or nothing when it cannot be told (the peer is gone, or on another machine).
    static std::optional<uid_t> peerOwner(int descriptor);
    // Whether the peer of `descriptor` has a loopback address (127.0.0.0/8, ::1, or 127/8
    // mapped into IPv6): only such a peer is a process of this machine for certain.
    static bool peerIsLoopback(int descriptor);
};
