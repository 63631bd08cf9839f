// floor-echo: the system calls that one echo exchange of the engine's design
// needs, in a plain loop with nothing around them. The engine is measured
// against this: whatever it takes beyond it is the price of its layers.
//
//   floor-echo [--unfiltered] HOST COUNT [TIMEOUT_MS]
//
// Per exchange: a fresh raw ICMP socket, the time-to-live option once, the
// filter that keeps its queue for our answers (the engine's own, built once;
// --unfiltered leaves it out, to price it), sendto of a 52-byte echo
// request, then a ppoll and a recv of up to 1024 bytes until the echo reply
// with the request's identifier and sequence number has come (unfiltered, a
// raw socket also reads what is not ours: on loopback our own request,
// first) or the time-out has passed since the first wait, then
// shutdown(SHUT_WR), close. HOST is a dotted quad or an IPv6 address. Over
// IPv6 the socket is a raw ICMPv6 one, whose answers come without an IPv6
// header: the hop limit is asked for once (IPV6_RECVHOPLIMIT) and each read
// is a recvmsg that takes the sender and the hop limit, as the engine's is;
// the system writes the checksum.
// Prints "done exchanges=N replies=R timeouts=T elapsed_us=U"; exits 77 when
// raw sockets are refused (no root), 1 on any other failure, 2 on bad usage.

#include "EchoAnswerFilter.h"

#include <arpa/inet.h>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <netinet/in.h>
#include <poll.h>
#include <string_view>
#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr int kRequestLength = 52;
constexpr int kAnswerLength = 1024;

bool ParseNumber(std::string_view text, long long low, long long high, long long& value) {
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value);
    return ec == std::errc() && ptr == end && !text.empty() && value >= low && value <= high;
}

std::uint32_t MonotonicMs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::uint32_t>(static_cast<std::uint64_t>(now.tv_sec) * 1000u +
                                      static_cast<std::uint64_t>(now.tv_nsec) / 1000000u);
}

// The same bytes the engine sends: identifier and sequence little-endian,
// a millisecond stamp, 32 bytes of 0x45, the Internet checksum.
void BuildRequest(std::uint8_t* p, std::uint16_t id, std::uint16_t seq) {
    std::memset(p, 0, kRequestLength);
    p[0] = 8;
    p[4] = static_cast<std::uint8_t>(id & 0xFF);
    p[5] = static_cast<std::uint8_t>(id >> 8);
    p[6] = static_cast<std::uint8_t>(seq & 0xFF);
    p[7] = static_cast<std::uint8_t>(seq >> 8);
    const std::uint32_t stamp = MonotonicMs();
    std::memcpy(p + 8, &stamp, 4);
    std::memset(p + 20, 0x45, kRequestLength - 20);
    std::uint32_t sum = 0;
    for (int i = 0; i < kRequestLength; i += 2)
        sum += static_cast<std::uint32_t>(p[i] | p[i + 1] << 8);
    sum = (sum >> 16) + (sum & 0xFFFF);
    sum += sum >> 16;
    const auto check = static_cast<std::uint16_t>(~sum & 0xFFFF);
    p[2] = static_cast<std::uint8_t>(check & 0xFF);
    p[3] = static_cast<std::uint8_t>(check >> 8);
}

} // namespace

int main(int argc, char** argv) {
    const bool filtered = !(argc > 1 && std::string_view(argv[1]) == "--unfiltered");
    if (!filtered) {
        --argc;
        ++argv;
    }
    long long count = 0;
    long long timeoutMs = 1000;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    sockaddr_in6 to6{};
    to6.sin6_family = AF_INET6;
    const bool v6 = argc > 1 && inet_pton(AF_INET6, argv[1], &to6.sin6_addr) == 1;
    if (argc < 3 || argc > 4 || (!v6 && inet_pton(AF_INET, argv[1], &to.sin_addr) != 1) ||
        !ParseNumber(argv[2], 0, 1LL << 31, count) ||
        (argc > 3 && !ParseNumber(argv[3], 0, 1LL << 31, timeoutMs))) {
        std::fputs("usage: floor-echo [--unfiltered] HOST COUNT [TIMEOUT_MS]\n", stderr);
        return 2;
    }

    const auto id = static_cast<std::uint16_t>(getpid() & 0xFFFF);
    const std::uint8_t identifier[2] = {static_cast<std::uint8_t>(id & 0xFF),
                                        static_cast<std::uint8_t>(id >> 8)};
    const vandrel::TEchoAnswerFilter filter(v6, identifier);
    const timespec wait{static_cast<time_t>(timeoutMs / 1000),
                        static_cast<long>(timeoutMs % 1000) * 1000000L};
    const int ttl = 128;
    const int on = 1;
    const sockaddr* destination =
        v6 ? reinterpret_cast<const sockaddr*>(&to6) : reinterpret_cast<const sockaddr*>(&to);
    const socklen_t destinationLength = v6 ? sizeof to6 : sizeof to;
    const std::uint8_t replyType = v6 ? 129 : 0;
    std::uint8_t request[kRequestLength];
    std::uint8_t answer[kAnswerLength];
    long long replies = 0;
    long long timeouts = 0;

    timespec start{};
    clock_gettime(CLOCK_MONOTONIC, &start);
    for (long long i = 0; i < count; ++i) {
        BuildRequest(request, id, static_cast<std::uint16_t>(i));
        if (v6) {
            request[0] = 128;
            request[2] = request[3] = 0;
        }
        const int s = v6 ? socket(AF_INET6, SOCK_RAW, IPPROTO_ICMPV6)
                         : socket(AF_INET, SOCK_RAW, IPPROTO_ICMP);
        if (s < 0) {
            const bool refused = errno == EPERM || errno == EACCES;
            std::perror("floor-echo: socket");
            return refused ? 77 : 1;
        }
        const bool options =
            v6 ? setsockopt(s, IPPROTO_IPV6, IPV6_RECVHOPLIMIT, &on, sizeof on) == 0 &&
                     setsockopt(s, IPPROTO_IPV6, IPV6_UNICAST_HOPS, &ttl, sizeof ttl) == 0
               : setsockopt(s, IPPROTO_IP, IP_TTL, &ttl, sizeof ttl) == 0;
        if (!options || (filtered && filter.Attach(s, true) != 0)) {
            std::perror("floor-echo: setsockopt");
            return 1;
        }
        if (sendto(s, request, kRequestLength, 0, destination, destinationLength) !=
            kRequestLength) {
            std::perror("floor-echo: sendto");
            return 1;
        }
        const std::uint32_t began = MonotonicMs();
        timespec left = wait;
        for (;;) {
            pollfd entry{s, POLLIN, 0};
            if (ppoll(&entry, 1, &left, nullptr) != 1) {
                ++timeouts;
                break;
            }
            ssize_t n;
            if (v6) {
                sockaddr_in6 from{};
                alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int)) + 64];
                iovec part{answer, sizeof answer};
                msghdr message{};
                message.msg_name = &from;
                message.msg_namelen = sizeof from;
                message.msg_iov = &part;
                message.msg_iovlen = 1;
                message.msg_control = control;
                message.msg_controllen = sizeof control;
                n = recvmsg(s, &message, 0);
            } else {
                n = recv(s, answer, sizeof answer, 0);
            }
            if (n < 0) {
                std::perror("floor-echo: recv");
                return 1;
            }
            const int header = v6 ? 0 : 4 * (answer[0] & 0x0F);
            if (n >= header + 8 && answer[header] == replyType &&
                std::memcmp(answer + header + 4, request + 4, 4) == 0) {
                ++replies;
                break;
            }
            const std::uint32_t spent = MonotonicMs() - began;
            if (spent > static_cast<std::uint64_t>(timeoutMs)) {
                ++timeouts;
                break;
            }
            const long long rest = timeoutMs - spent;
            left = {static_cast<time_t>(rest / 1000), static_cast<long>(rest % 1000) * 1000000L};
        }
        shutdown(s, SHUT_WR); // fails with ENOTCONN on a raw socket, as in the engine
        close(s);
    }
    timespec end{};
    clock_gettime(CLOCK_MONOTONIC, &end);
    const long long elapsedUs =
        (end.tv_sec - start.tv_sec) * 1000000LL + (end.tv_nsec - start.tv_nsec) / 1000;
    std::printf("done exchanges=%lld replies=%lld timeouts=%lld elapsed_us=%lld\n", count, replies,
                timeouts, elapsedUs);
    return 0;
}
