#pragma once

#include <winsock2.h>

namespace vandrel {

// The calls that binding a socket to its route's source address needs, from
// whichever Windows Sockets library opened it.
struct TRouteSourceEntries {
    SOCKET(PASCAL* Socket)(int, int, int) = nullptr;
    int(PASCAL* Connect)(SOCKET, const sockaddr*, int) = nullptr;
    int(PASCAL* GetSockName)(SOCKET, sockaddr*, int*) = nullptr;
    int(PASCAL* Bind)(SOCKET, const sockaddr*, int) = nullptr;
    int(PASCAL* SetSockOpt)(SOCKET, int, int, const char*, int) = nullptr;
    int(PASCAL* CloseSocket)(SOCKET) = nullptr;
    int(PASCAL* GetLastError)() = nullptr;
    void(PASCAL* SetLastError)(int) = nullptr;
};

// Windows has no socket filter, but a raw socket bound to a local address
// receives only what is addressed to it; unbound, it receives every ICMP
// message on the machine. A raw socket is opened with room for one of
// others' datagrams (OpenRawQueue), and before its first request bound to
// the address the system sends from to the peer, as a connected datagram
// socket learns it, and given room (BindRawToRouteSource). The answers to our
// request and the errors about it all come to that address. Others' floods
// to the machine's other addresses then neither fill its queue before the
// bind nor reach it after. Where the route cannot be told (no route, say)
// the socket stays unbound, with room. The last error stays as it
// was in both.
void OpenRawQueue(const TRouteSourceEntries& entries, SOCKET s);
// to: the peer's address, of length bytes, IPv4 or IPv6. True when bound.
bool BindRawToRouteSource(const TRouteSourceEntries& entries, SOCKET s, const sockaddr* to,
                          int length);

} // namespace vandrel
