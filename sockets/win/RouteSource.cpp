#include "RouteSource.h"

#include <ws2tcpip.h>

#include <cstring>

namespace vandrel {

namespace {

// Any port will do: connecting a datagram socket sends nothing. In wire
// order, as the library that would convert it is loaded at run time.
constexpr unsigned char kAnyPort[2] = {0, 9};

bool Bind(const TRouteSourceEntries& e, SOCKET s, const sockaddr* to, int length) {
    if (!e.Socket || !e.Connect || !e.GetSockName || !e.Bind || !e.CloseSocket)
        return false;
    sockaddr_storage peer{};
    if (length <= 0 || length > static_cast<int>(sizeof peer))
        return false;
    std::memcpy(&peer, to, static_cast<std::size_t>(length));
    const bool v6 = peer.ss_family == AF_INET6;
    if (v6)
        std::memcpy(&reinterpret_cast<sockaddr_in6&>(peer).sin6_port, kAnyPort, 2);
    else
        std::memcpy(&reinterpret_cast<sockaddr_in&>(peer).sin_port, kAnyPort, 2);
    const SOCKET probe = e.Socket(peer.ss_family, SOCK_DGRAM, IPPROTO_UDP);
    if (probe == INVALID_SOCKET)
        return false;
    sockaddr_storage source{};
    int sourceLength = sizeof source;
    const bool found =
        e.Connect(probe, reinterpret_cast<const sockaddr*>(&peer), length) == 0 &&
        e.GetSockName(probe, reinterpret_cast<sockaddr*>(&source), &sourceLength) == 0 &&
        source.ss_family == peer.ss_family;
    e.CloseSocket(probe);
    if (!found)
        return false;
    if (v6)
        reinterpret_cast<sockaddr_in6&>(source).sin6_port = 0;
    else
        reinterpret_cast<sockaddr_in&>(source).sin_port = 0;
    return e.Bind(s, reinterpret_cast<const sockaddr*>(&source), sourceLength) == 0;
}

void SetRoom(const TRouteSourceEntries& e, SOCKET s, int room) {
    if (e.SetSockOpt)
        e.SetSockOpt(s, SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char*>(&room), sizeof room);
}

// Until it is bound: one datagram of others' fills it, and the rest are
// dropped rather than queued for us to read past.
constexpr int kUnboundRoom = 2048;
// Once bound: our answers, and a flood to our own address of some 700
// 1400-byte pings.
constexpr int kBoundRoom = 1 << 20;

class TKeptError {
public:
    explicit TKeptError(const TRouteSourceEntries& e)
        : e_(e), saved_(e.GetLastError ? e.GetLastError() : 0) {}
    ~TKeptError() {
        if (e_.SetLastError)
            e_.SetLastError(saved_);
    }
    TKeptError(const TKeptError&) = delete;
    TKeptError& operator=(const TKeptError&) = delete;

private:
    const TRouteSourceEntries& e_;
    int saved_;
};

} // namespace

void OpenRawQueue(const TRouteSourceEntries& entries, SOCKET s) {
    const TKeptError kept(entries);
    SetRoom(entries, s, kUnboundRoom);
}

bool BindRawToRouteSource(const TRouteSourceEntries& entries, SOCKET s, const sockaddr* to,
                          int length) {
    const TKeptError kept(entries);
    const bool bound = Bind(entries, s, to, length);
    SetRoom(entries, s, kBoundRoom);
    return bound;
}

} // namespace vandrel
