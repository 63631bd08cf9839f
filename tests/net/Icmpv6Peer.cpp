// icmpv6-peer: writes down every ICMPv6 echo request that reaches its
// network namespace, as it arrived, so that a test can hold a client's
// requests to what the wire should carry; given a delay, it also answers
// each request itself that much later, a slow host in place of the
// namespace's kernel (which the test must then tell to leave echo requests
// alone: net.ipv6.icmp.echo_ignore_all=1).
//
// usage: icmpv6-peer [ANSWER_AFTER_MS]
//
// "ready" once the socket is open, then one line per request, written as
// it is read:
//   from=A to=A hoplimit=H type=T code=C id=I seq=S bytes=N stamp=F tick=K rest=X
//   checksum=ok|bad   (all on one line)
// A are RFC 5952 texts (to: the address the request was sent to), H the
// hop limit it arrived with, N the length of the ICMPv6 message, I, S and F
// the identifier, sequence number and the 4 bytes at offset 8, read least
// significant byte first (as the echo client writes them), K this
// machine's millisecond tick when the request was read, X the bytes from
// offset 12 on in hexadecimal. The checksum is computed here over the
// pseudo-header (RFC 8200, 8.1) rather than trusted to the kernel's check.
// An answer is the request turned into an echo reply (129), from the
// address the request went to, with the system's hop limit and checksum.
// Plain POSIX; it shares no code with the program under test.

#include <arpa/inet.h>
#include <netinet/icmp6.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <string>
#include <vector>

namespace {

volatile std::sig_atomic_t stopping = 0;

void Stop(int) {
    stopping = 1;
}

std::uint32_t Sum16(const std::uint8_t* data, std::size_t length, std::uint32_t sum) {
    for (std::size_t i = 0; i + 1 < length; i += 2)
        sum += static_cast<std::uint32_t>(data[i] << 8 | data[i + 1]);
    if (length % 2 != 0)
        sum += static_cast<std::uint32_t>(data[length - 1] << 8);
    return sum;
}

// The one's complement sum over source, destination, length, next header
// and the message, checksum field included, folds to 0xFFFF when it holds.
bool ChecksumHolds(const in6_addr& from, const in6_addr& to, const std::uint8_t* message,
                   std::size_t length) {
    std::uint8_t pseudo[40] = {};
    std::memcpy(pseudo, &from, 16);
    std::memcpy(pseudo + 16, &to, 16);
    pseudo[34] = static_cast<std::uint8_t>((length >> 8) & 0xFF);
    pseudo[35] = static_cast<std::uint8_t>(length & 0xFF);
    pseudo[39] = IPPROTO_ICMPV6;
    std::uint32_t sum = Sum16(message, length, Sum16(pseudo, sizeof pseudo, 0));
    while (sum >> 16)
        sum = (sum & 0xFFFF) + (sum >> 16);
    return sum == 0xFFFF;
}

std::uint32_t GetLE(const std::uint8_t* p, int bytes) {
    std::uint32_t v = 0;
    for (int i = bytes - 1; i >= 0; --i)
        v = v << 8 | p[i];
    return v;
}

// Microseconds: an answer falls due its whole delay after its request
// came, not up to a millisecond sooner as whole milliseconds would make it.
std::int64_t NowUs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
}

std::string Text(const in6_addr& address) {
    char text[INET6_ADDRSTRLEN] = {};
    inet_ntop(AF_INET6, &address, text, sizeof text);
    return text;
}

struct Answer {
    std::int64_t Due = 0;
    sockaddr_in6 To{};
    in6_addr From{};
    std::vector<std::uint8_t> Message;
};

bool SendAnswer(int s, Answer& answer) {
    answer.Message[0] = ICMP6_ECHO_REPLY;
    answer.Message[2] = answer.Message[3] = 0; // the system's to fill in
    iovec part{answer.Message.data(), answer.Message.size()};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(in6_pktinfo))] = {};
    msghdr header{};
    header.msg_name = &answer.To;
    header.msg_namelen = sizeof answer.To;
    header.msg_iov = &part;
    header.msg_iovlen = 1;
    header.msg_control = control;
    header.msg_controllen = sizeof control;
    cmsghdr* c = CMSG_FIRSTHDR(&header);
    c->cmsg_level = IPPROTO_IPV6;
    c->cmsg_type = IPV6_PKTINFO;
    c->cmsg_len = CMSG_LEN(sizeof(in6_pktinfo));
    in6_pktinfo source{};
    source.ipi6_addr = answer.From;
    std::memcpy(CMSG_DATA(c), &source, sizeof source);
    return sendmsg(s, &header, 0) == static_cast<ssize_t>(answer.Message.size());
}

} // namespace

int main(int argc, char** argv) {
    long delay = -1; // no answers
    if (argc > 2 || (argc == 2 && ((delay = std::strtol(argv[1], nullptr, 10)) < 0 ||
                                   std::to_string(delay) != argv[1]))) {
        std::fputs("usage: icmpv6-peer [ANSWER_AFTER_MS]\n", stderr);
        return 2;
    }
    std::setvbuf(stdout, nullptr, _IOLBF, 0);

    struct sigaction action {};
    action.sa_handler = Stop; // no SA_RESTART: a blocked poll ends with EINTR
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);

    const int s = socket(AF_INET6, SOCK_RAW, IPPROTO_ICMPV6);
    if (s < 0) {
        std::perror("icmpv6-peer: socket");
        return 1;
    }
    icmp6_filter filter{};
    ICMP6_FILTER_SETBLOCKALL(&filter);
    ICMP6_FILTER_SETPASS(ICMP6_ECHO_REQUEST, &filter);
    const int on = 1;
    if (setsockopt(s, IPPROTO_ICMPV6, ICMP6_FILTER, &filter, sizeof filter) != 0 ||
        setsockopt(s, IPPROTO_IPV6, IPV6_RECVHOPLIMIT, &on, sizeof on) != 0 ||
        setsockopt(s, IPPROTO_IPV6, IPV6_RECVPKTINFO, &on, sizeof on) != 0) {
        std::perror("icmpv6-peer: setsockopt");
        return 1;
    }
    std::puts("ready");

    std::deque<Answer> pending; // in the order they fall due: one delay for all
    std::uint8_t message[65536];
    alignas(cmsghdr) char control[256];
    while (!stopping) {
        while (!pending.empty() && pending.front().Due <= NowUs()) {
            if (!SendAnswer(s, pending.front())) {
                std::perror("icmpv6-peer: sendmsg");
                return 1;
            }
            pending.pop_front();
        }
        // In whole milliseconds, rounded up.
        const std::int64_t wait =
            pending.empty() ? -1 : (pending.front().Due - NowUs() + 999) / 1000;
        pollfd readable{s, POLLIN, 0};
        const int ready = poll(&readable, 1, wait < 0 ? -1 : static_cast<int>(wait));
        if (ready < 0 && errno != EINTR) {
            std::perror("icmpv6-peer: poll");
            return 1;
        }
        if (ready <= 0)
            continue;

        sockaddr_in6 from{};
        iovec part{message, sizeof message};
        msghdr header{};
        header.msg_name = &from;
        header.msg_namelen = sizeof from;
        header.msg_iov = &part;
        header.msg_iovlen = 1;
        header.msg_control = control;
        header.msg_controllen = sizeof control;
        const ssize_t n = recvmsg(s, &header, 0);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            std::perror("icmpv6-peer: recvmsg");
            return 1;
        }
        const std::int64_t now = NowUs();
        const auto length = static_cast<std::size_t>(n);
        if (length < 12)
            continue; // no identifier, sequence number and stamp to show
        int hopLimit = -1;
        in6_addr to{};
        for (cmsghdr* c = CMSG_FIRSTHDR(&header); c; c = CMSG_NXTHDR(&header, c)) {
            if (c->cmsg_level != IPPROTO_IPV6)
                continue;
            if (c->cmsg_type == IPV6_HOPLIMIT)
                std::memcpy(&hopLimit, CMSG_DATA(c), sizeof hopLimit);
            else if (c->cmsg_type == IPV6_PKTINFO)
                to = reinterpret_cast<const in6_pktinfo*>(CMSG_DATA(c))->ipi6_addr;
        }
        std::string rest;
        for (std::size_t i = 12; i < length; ++i) {
            char hex[3];
            std::snprintf(hex, sizeof hex, "%02x", message[i]);
            rest += hex;
        }
        std::printf("from=%s to=%s hoplimit=%d type=%u code=%u id=%u seq=%u bytes=%zu stamp=%u "
                    "tick=%u rest=%s checksum=%s\n",
                    Text(from.sin6_addr).c_str(), Text(to).c_str(), hopLimit, message[0],
                    message[1], GetLE(message + 4, 2), GetLE(message + 6, 2), length,
                    GetLE(message + 8, 4), static_cast<std::uint32_t>(now / 1000), rest.c_str(),
                    ChecksumHolds(from.sin6_addr, to, message, length) ? "ok" : "bad");
        if (delay >= 0)
            pending.push_back({now + delay * 1000, from, to, {message, message + length}});
    }
    return 0;
}
