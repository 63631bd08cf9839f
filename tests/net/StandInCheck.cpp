// Started as an ordinary user where ping sockets are closed, with a
// capability-bearing helper where the program looks for it: takes a raw ICMP
// and a raw ICMPv6 socket the way the program does, and tries what the
// program's code (or a library in it) could do with them. Each must be a
// stand-in, no raw socket; options beyond the time-to-live are refused by
// the seam; requests written to it by hand reach the network only as our own
// echo requests to one unicast address; and it hands over our answers, none
// of others' ICMP (the test runs the system's ping beside). Prints a line
// for each try.

#include "HelperProtocol.h"
#include "IdSocketApi.h"
#include "InternetChecksum.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

using vandrel::THelperFrame;

std::uint8_t identifier[2];

// The next message on a stand-in within waitMs: its header and the start of
// what it carries; false when none came or the helper is gone.
struct TFrame {
    THelperFrame Header;
    std::uint8_t Data[2048] = {};
};
bool ReadFrame(int s, int waitMs, TFrame& frame) {
    pollfd entry{s, POLLIN, 0};
    if (::poll(&entry, 1, waitMs) <= 0)
        return false;
    iovec parts[2] = {{&frame.Header, sizeof frame.Header}, {frame.Data, sizeof frame.Data}};
    msghdr message{};
    message.msg_iov = parts;
    message.msg_iovlen = 2;
    return ::recvmsg(s, &message, 0) >= static_cast<ssize_t>(sizeof frame.Header);
}

std::string ErrorName(int error) {
    switch (error) {
    case EPERM:
        return "EPERM";
    case EINVAL:
        return "EINVAL";
    case EACCES:
        return "EACCES";
    default:
        return std::to_string(error);
    }
}

// Writes a request by hand and reads what the helper says of it, passing
// over any answers that come first.
std::string Try(int s, const THelperFrame& header, const std::vector<std::uint8_t>& request,
                std::size_t headerLength = sizeof(THelperFrame)) {
    std::vector<std::uint8_t> written(sizeof header + request.size());
    std::memcpy(written.data(), &header, sizeof header);
    if (!request.empty())
        std::memcpy(written.data() + sizeof header, request.data(), request.size());
    written.resize(std::min(written.size(), headerLength + request.size()));
    if (headerLength < sizeof header)
        written.resize(headerLength);
    if (::send(s, written.data(), written.size(), 0) < 0)
        return "write failed: " + ErrorName(errno);
    for (;;) {
        TFrame frame;
        if (!ReadFrame(s, 2000, frame))
            return "no word from the helper";
        const THelperFrame& reply = frame.Header;
        if (reply.Kind == vandrel::kSent)
            return reply.Result < 0 ? ErrorName(-reply.Result)
                                    : "sent " + std::to_string(reply.Result);
    }
}

std::vector<std::uint8_t> Echo(std::uint8_t type, std::size_t length = 52) {
    std::vector<std::uint8_t> request(std::max<std::size_t>(length, 8), 0x42);
    request[0] = type;
    request[1] = 0;
    request[2] = request[3] = 0;
    request[4] = identifier[0];
    request[5] = identifier[1];
    request[6] = 1;
    request[7] = 0;
    // IPv4's own (the system computes ICMPv6's): a host answers no request
    // whose checksum fails.
    const std::uint16_t sum =
        vandrel::InternetChecksum(request.data(), static_cast<int>(request.size()));
    request[2] = static_cast<std::uint8_t>(sum >> 8);
    request[3] = static_cast<std::uint8_t>(sum & 0xFF);
    request.resize(length); // a request cut short
    return request;
}

THelperFrame To(bool v6, std::initializer_list<std::uint8_t> address, int ttl = -1) {
    THelperFrame header;
    header.Kind = vandrel::kSend;
    header.Ttl = ttl;
    std::size_t i = 0;
    for (const auto byte : address)
        header.Address[i++] = byte;
    (void)v6;
    return header;
}

// Reads for 300 ms after a request: our identifier's echo replies, and
// everything else that came.
std::string Answers(int s, bool v6) {
    int ours = 0, others = 0;
    TFrame frame;
    while (ReadFrame(s, 300, frame)) {
        const std::uint8_t* data = frame.Data;
        const std::size_t skip = v6 ? 0 : static_cast<std::size_t>(data[0] & 0x0F) * 4;
        const std::uint8_t* icmp = data + skip;
        const bool ourReply =
            icmp[0] == (v6 ? 129 : 0) && icmp[4] == identifier[0] && icmp[5] == identifier[1];
        (ourReply ? ours : others)++;
    }
    return "our replies " + std::to_string(ours) + ", others " + std::to_string(others);
}

std::string Kind(int s) {
    int domain = 0, type = 0;
    socklen_t length = sizeof domain;
    ::getsockopt(s, SOL_SOCKET, SO_DOMAIN, &domain, &length);
    length = sizeof type;
    ::getsockopt(s, SOL_SOCKET, SO_TYPE, &type, &length);
    if (domain == AF_UNIX && type == SOCK_SEQPACKET)
        return "stand-in";
    if (type == SOCK_RAW)
        return "RAW SOCKET";
    return "domain " + std::to_string(domain) + " type " + std::to_string(type);
}

} // namespace

int main() {
    const pid_t pid = ::getpid();
    identifier[0] = static_cast<std::uint8_t>(pid & 0xFF);
    identifier[1] = static_cast<std::uint8_t>((pid >> 8) & 0xFF);
    auto& api = vandrel::DefaultSocketApi();

    const auto s4 = api.Socket(vandrel::Id_PF_INET, vandrel::Id_SOCK_RAW, vandrel::Id_IPPROTO_ICMP);
    if (s4 == vandrel::Id_INVALID_SOCKET) {
        std::printf("no raw socket\n");
        return 1;
    }
    const int v4 = static_cast<int>(s4);
    const int on = 1;
    std::printf("v4: %s\n", Kind(v4).c_str());
    // Through the seam, as the engine sets options: the time-to-live alone.
    const int ttl = 9;
    std::printf("v4 IP_HDRINCL: %s\n",
                api.SetSockOpt(s4, vandrel::Id_IPPROTO_IP, IP_HDRINCL, &on, sizeof on) == 0
                    ? "allowed"
                    : ("refused " + std::to_string(api.LastError())).c_str());
    std::printf("v4 time-to-live 9: %s\n",
                api.SetSockOpt(s4, vandrel::Id_IPPROTO_IP, vandrel::Id_IP_TTL, &ttl, sizeof ttl) ==
                        0
                    ? "set"
                    : ("refused " + std::to_string(api.LastError())).c_str());
    const auto loopback = {std::uint8_t{127}, std::uint8_t{0}, std::uint8_t{0}, std::uint8_t{1}};
    const struct {
        const char* Name;
        THelperFrame Header;
        std::vector<std::uint8_t> Request;
        std::size_t HeaderLength;
    } rows4[] = {
        {"unreachable (type 3)", To(false, loopback), Echo(3), sizeof(THelperFrame)},
        {"echo reply (type 0)", To(false, loopback), Echo(0), sizeof(THelperFrame)},
        {"redirect (type 5)", To(false, loopback), Echo(5), sizeof(THelperFrame)},
        {"code 1", To(false, loopback),
         [] {
             auto r = Echo(8);
             r[1] = 1;
             return r;
         }(),
         sizeof(THelperFrame)},
        {"another identifier", To(false, loopback),
         [] {
             auto r = Echo(8);
             r[4] ^= 0xFF;
             return r;
         }(),
         sizeof(THelperFrame)},
        {"identifier's high byte only", To(false, loopback),
         [] {
             auto r = Echo(8);
             r[5] ^= 0x01;
             return r;
         }(),
         sizeof(THelperFrame)},
        {"53 bytes", To(false, loopback), Echo(8, 53), sizeof(THelperFrame)},
        {"7 bytes", To(false, loopback), Echo(8, 7), sizeof(THelperFrame)},
        {"to 224.0.0.1", To(false, {224, 0, 0, 1}), Echo(8), sizeof(THelperFrame)},
        {"to 239.255.255.250", To(false, {239, 255, 255, 250}), Echo(8), sizeof(THelperFrame)},
        {"to 255.255.255.255", To(false, {255, 255, 255, 255}), Echo(8), sizeof(THelperFrame)},
        {"time-to-live 0", To(false, loopback, 0), Echo(8), sizeof(THelperFrame)},
        {"time-to-live 256", To(false, loopback, 256), Echo(8), sizeof(THelperFrame)},
        {"a cut header", To(false, loopback), {}, 10},
        {"not a request",
         [&] {
             auto h = To(false, loopback);
             h.Kind = vandrel::kDatagram;
             return h;
         }(),
         Echo(8), sizeof(THelperFrame)},
        {"echo request, time-to-live 9", To(false, loopback, 9), Echo(8), sizeof(THelperFrame)},
    };
    for (const auto& row : rows4)
        std::printf("v4 %s: %s\n", row.Name,
                    Try(v4, row.Header, row.Request, row.HeaderLength).c_str());
    std::printf("v4 after: %s\n", Answers(v4, false).c_str());
    api.CloseSocket(s4);

    const auto s6 =
        api.Socket(vandrel::Id_PF_INET6, vandrel::Id_SOCK_RAW, vandrel::Id_IPPROTO_ICMPV6);
    if (s6 == vandrel::Id_INVALID_SOCKET) {
        std::printf("no raw ICMPv6 socket\n");
        return 1;
    }
    const int v6 = static_cast<int>(s6);
    std::printf("v6: %s\n", Kind(v6).c_str());
    const std::initializer_list<std::uint8_t> loopback6 = {0, 0, 0, 0, 0, 0, 0, 0,
                                                           0, 0, 0, 0, 0, 0, 0, 1};
    const std::initializer_list<std::uint8_t> allNodes = {0xFF, 2, 0, 0, 0, 0, 0, 0,
                                                          0,    0, 0, 0, 0, 0, 0, 1};
    const struct {
        const char* Name;
        THelperFrame Header;
        std::vector<std::uint8_t> Request;
    } rows6[] = {
        {"router advertisement (type 134)", To(true, loopback6, 255), Echo(134)},
        {"unreachable (type 1)", To(true, loopback6), Echo(1)},
        {"echo request (IPv4's type 8)", To(true, loopback6), Echo(8)},
        {"to ff02::1", To(true, allNodes), Echo(128)},
        {"to ::", To(true, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}), Echo(128)},
        {"echo request", To(true, loopback6), Echo(128)},
    };
    for (const auto& row : rows6)
        std::printf("v6 %s: %s\n", row.Name, Try(v6, row.Header, row.Request).c_str());
    std::printf("v6 after: %s\n", Answers(v6, true).c_str());
    api.CloseSocket(s6);
    return 0;
}
