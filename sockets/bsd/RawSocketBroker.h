#pragma once

#include <cstdint>
#include <sys/socket.h>

namespace vandrel {

// A program given the raw-network capability as a file capability would
// otherwise hold it while running code it does not control: libraries,
// and plugins that the environment can name. SeparateRawSocketPrivilege
// (declared with the seam) hands the capability to a small helper process,
// then drops every capability of the program itself. Root, or a program
// without the capability, is left as it is.
//
// The helper keeps the raw sockets. For each raw socket the program asks
// for it gets a stand-in: its end of a private socket pair, which it waits
// on as on a socket. What it writes there is an echo request with the
// destination and time-to-live it is for; the helper checks it (an echo
// request with our identifier, no longer than the engine's, to one unicast
// address) and sends it from the raw socket. What that socket receives past
// its kernel filter (our identifier's echo replies, ICMP errors) the helper
// hands to every stand-in of its family that has sent, unchanged, with its
// sender and time-to-live. No raw descriptor ever reaches the program.

// What passes on a stand-in, both ways: a header, then the message.
enum TRelayKind : std::uint32_t {
    kSend = 1,     // program to helper: send the message to Address
    kSent = 2,     // helper to program: Result is what sendto gave, or -errno
    kDatagram = 3, // helper to program: a message the raw socket received
};
struct TRelayHeader {
    std::uint32_t Kind = 0;
    std::int32_t Result = 0;
    std::int32_t Ttl = -1; // kSend: the time-to-live asked for, -1 the system's
    std::uint32_t ScopeId = 0;
    std::uint8_t Port[2] = {};
    std::uint8_t Pad[2] = {};
    std::uint8_t Address[16] = {}; // kSend: the destination; kDatagram: the sender
};

// True when raw sockets come from the helper.
bool RawSocketsBrokered();

// A stand-in for a raw ICMP (protocol 1) or ICMPv6 (58) socket, or -1 with
// errno set.
int BrokeredRawSocket(int protocol);

// Whether s is a stand-in.
bool IsBrokeredSocket(int s);

// setsockopt on a stand-in: the time-to-live (hop limit) within 1-255, or
// -1 for the system's own; asking for each answer's hop limit (always
// given). Anything else is refused (EPERM). 0, or -1 with errno set.
int BrokeredSetOption(int s, int level, int option, const void* value, socklen_t length);

// sendto on a stand-in, as the helper's raw socket did it: bytes sent, or
// -1 with errno set.
int BrokeredSendTo(int s, const void* buffer, int length, const sockaddr* to, socklen_t toLength);

// A read of the next message on a stand-in, cut to length as a raw socket
// cuts it; from and ttl, where given, get its sender and time-to-live (-1
// when none came). flags: MSG_DONTWAIT or 0. Bytes read, or -1 with errno.
int BrokeredRecv(int s, void* buffer, int length, int flags, sockaddr_storage* from, int* ttl);

// Whether a stand-in holds a message read ahead (a send waits for its own
// result past the messages already on their way).
bool BrokeredPending(int s);

// Forgets a stand-in and closes it.
int BrokeredClose(int s);

} // namespace vandrel
