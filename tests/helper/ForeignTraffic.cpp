// Traffic of other sockets than the helper's, which draws ICMP messages
// that a stand-in must never be handed: sent by the test (root) while the
// hostile caller holds its requests open.
//
// usage: foreign-traffic udp HOST PORT TTL COUNT
//            UDP datagrams: a closed port draws a port unreachable, a
//            time-to-live of 1 a router's time exceeded
//        foreign-traffic echo HOST ID0 ID1 SEQUENCE TTL COUNT
//            echo requests from a raw socket of its own, with the identifier
//            bytes given (hex, as on the wire) and the sequence number
//            (written most significant byte first)
// TTL -1 leaves the system's. Exits 1 when a send fails.

#include <arpa/inet.h>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

struct TTarget {
    sockaddr_storage Address{};
    socklen_t Length = 0;
    bool V6 = false;
};

TTarget Target(const char* text, int port) {
    TTarget t;
    auto& four = reinterpret_cast<sockaddr_in&>(t.Address);
    auto& six = reinterpret_cast<sockaddr_in6&>(t.Address);
    if (::inet_pton(AF_INET, text, &four.sin_addr) == 1) {
        four.sin_family = AF_INET;
        four.sin_port = htons(static_cast<std::uint16_t>(port));
        t.Length = sizeof four;
    } else if (::inet_pton(AF_INET6, text, &six.sin6_addr) == 1) {
        six.sin6_family = AF_INET6;
        six.sin6_port = htons(static_cast<std::uint16_t>(port));
        t.Length = sizeof six;
        t.V6 = true;
    } else {
        std::fprintf(stderr, "foreign-traffic: not an address: %s\n", text);
        std::exit(2);
    }
    return t;
}

std::uint8_t Hex(const char* text) {
    return static_cast<std::uint8_t>(std::strtoul(text, nullptr, 16));
}

int SendAll(int s, const TTarget& to, int ttl, const std::vector<std::uint8_t>& payload,
            int count) {
    if (s < 0) {
        std::perror("foreign-traffic: socket");
        return 1;
    }
    if (ttl >= 0 && ::setsockopt(s, to.V6 ? IPPROTO_IPV6 : IPPROTO_IP,
                                 to.V6 ? IPV6_UNICAST_HOPS : IP_TTL, &ttl, sizeof ttl) != 0) {
        std::perror("foreign-traffic: time-to-live");
        return 1;
    }
    for (int i = 0; i < count; ++i) {
        if (::sendto(s, payload.data(), payload.size(), 0,
                     reinterpret_cast<const sockaddr*>(&to.Address), to.Length) < 0) {
            std::perror("foreign-traffic: sendto");
            return 1;
        }
        ::usleep(2000);
    }
    ::close(s);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    const std::string what = argc > 1 ? argv[1] : "";
    if (what == "udp" && argc == 6) {
        const TTarget to = Target(argv[2], std::atoi(argv[3]));
        const std::string text = "someone else's datagram";
        const int s = ::socket(to.V6 ? AF_INET6 : AF_INET, SOCK_DGRAM, 0);
        return SendAll(s, to, std::atoi(argv[4]),
                       std::vector<std::uint8_t>(text.begin(), text.end()), std::atoi(argv[5]));
    }
    if (what == "echo" && argc == 8) {
        const TTarget to = Target(argv[2], 0);
        const unsigned sequence = static_cast<unsigned>(std::strtoul(argv[5], nullptr, 0));
        std::vector<std::uint8_t> request(40, 0x66);
        request[0] = to.V6 ? 128 : 8;
        request[1] = 0;
        request[2] = request[3] = 0;
        request[4] = Hex(argv[3]);
        request[5] = Hex(argv[4]);
        request[6] = static_cast<std::uint8_t>(sequence >> 8);
        request[7] = static_cast<std::uint8_t>(sequence & 0xFF);
        if (!to.V6) { // the system computes ICMPv6's
            std::uint32_t sum = 0;
            for (std::size_t i = 0; i < request.size(); i += 2)
                sum += static_cast<std::uint32_t>(request[i] << 8 | request[i + 1]);
            while (sum >> 16)
                sum = (sum & 0xFFFF) + (sum >> 16);
            request[2] = static_cast<std::uint8_t>(~sum >> 8);
            request[3] = static_cast<std::uint8_t>(~sum & 0xFF);
        }
        const int s = to.V6 ? ::socket(AF_INET6, SOCK_RAW, IPPROTO_ICMPV6)
                            : ::socket(AF_INET, SOCK_RAW, IPPROTO_ICMP);
        return SendAll(s, to, std::atoi(argv[6]), request, std::atoi(argv[7]));
    }
    std::fprintf(stderr, "usage: foreign-traffic udp HOST PORT TTL COUNT\n"
                         "       foreign-traffic echo HOST ID0 ID1 SEQUENCE TTL COUNT\n");
    return 2;
}
