// delayed-echo-responder: answers every ICMP echo request that reaches its
// network namespace exactly DELAY_MS after it arrived, for measuring how
// well a program reads round trips. It stands in for a delaying queueing
// discipline (netem) on kernels built without one; the namespace's own
// kernel answers must be off (net.ipv4.icmp_echo_ignore_all=1), or every
// request would be answered twice.
//
//   delayed-echo-responder DELAY_MS LIFETIME_S
//
// Prints "ready" once its socket is open; ends on SIGTERM or SIGINT, or by
// itself after LIFETIME_S seconds, and then prints how many it answered.

#include <arpa/inet.h>
#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <netinet/in.h>
#include <poll.h>
#include <string_view>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

volatile std::sig_atomic_t stopping = 0;

void Stop(int) {
    stopping = 1;
}

long long NowNs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec * 1000000000LL + now.tv_nsec;
}

struct Pending {
    long long DueNs = 0;
    sockaddr_in To{};
    std::uint8_t Message[1500] = {};
    int Length = 0;
};

// Requests come one or a few at a time; a full queue drops the newest, as a
// real link would.
constexpr int kQueue = 64;
Pending queue[kQueue];
int head = 0;
int size = 0;

std::uint16_t Checksum(const std::uint8_t* p, int length) {
    std::uint32_t sum = 0;
    for (int i = 0; i + 1 < length; i += 2)
        sum += static_cast<std::uint32_t>(p[i] << 8 | p[i + 1]);
    if (length % 2)
        sum += static_cast<std::uint32_t>(p[length - 1] << 8);
    while (sum >> 16)
        sum = (sum & 0xFFFF) + (sum >> 16);
    return static_cast<std::uint16_t>(~sum);
}

bool ParseNumber(const char* text, long long low, long long high, long long& value) {
    const std::string_view view(text);
    const auto [ptr, ec] = std::from_chars(view.data(), view.data() + view.size(), value);
    return ec == std::errc() && ptr == view.data() + view.size() && value >= low && value <= high;
}

} // namespace

int main(int argc, char** argv) {
    long long delayMs = 0;
    long long lifetimeS = 0;
    if (argc != 3 || !ParseNumber(argv[1], 0, 10000, delayMs) ||
        !ParseNumber(argv[2], 1, 3600, lifetimeS)) {
        std::fputs("usage: delayed-echo-responder DELAY_MS LIFETIME_S\n", stderr);
        return 2;
    }
    const int s = socket(AF_INET, SOCK_RAW, IPPROTO_ICMP);
    if (s < 0) {
        std::perror("delayed-echo-responder: socket");
        return errno == EPERM || errno == EACCES ? 77 : 1;
    }
    // Wake at the due time itself, not up to the default 50 us later.
    prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
    struct sigaction action {};
    action.sa_handler = Stop;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
    std::puts("ready");
    std::fflush(stdout);

    const long long delayNs = delayMs * 1000000LL;
    const long long endNs = NowNs() + lifetimeS * 1000000000LL;
    long long answered = 0;
    std::uint8_t packet[2048];
    while (!stopping) {
        const long long now = NowNs();
        if (now >= endNs)
            break;
        if (size > 0 && queue[head].DueNs <= now) {
            Pending& p = queue[head];
            p.Message[0] = 0; // echo reply; code, identifier, sequence and data stay
            p.Message[2] = p.Message[3] = 0;
            const std::uint16_t sum = Checksum(p.Message, p.Length);
            p.Message[2] = static_cast<std::uint8_t>(sum >> 8);
            p.Message[3] = static_cast<std::uint8_t>(sum & 0xFF);
            if (sendto(s, p.Message, static_cast<size_t>(p.Length), 0,
                       reinterpret_cast<const sockaddr*>(&p.To), sizeof p.To) == p.Length)
                ++answered;
            head = (head + 1) % kQueue;
            --size;
            continue;
        }
        const long long until = size > 0 ? queue[head].DueNs : endNs;
        const long long waitNs = until - now;
        const timespec wait{static_cast<time_t>(waitNs / 1000000000LL),
                            static_cast<long>(waitNs % 1000000000LL)};
        pollfd entry{s, POLLIN, 0};
        if (ppoll(&entry, 1, &wait, nullptr) <= 0)
            continue;
        sockaddr_in from{};
        socklen_t fromLength = sizeof from;
        const ssize_t n =
            recvfrom(s, packet, sizeof packet, 0, reinterpret_cast<sockaddr*>(&from), &fromLength);
        const long long arrived = NowNs();
        if (n < 20)
            continue;
        const int header = 4 * (packet[0] & 0x0F);
        const int length = static_cast<int>(n) - header;
        if (length < 8 || length > static_cast<int>(sizeof queue[0].Message) ||
            packet[header] != 8 || packet[header + 1] != 0 || size == kQueue)
            continue;
        Pending& p = queue[(head + size) % kQueue];
        p.DueNs = arrived + delayNs;
        p.To = from;
        std::memcpy(p.Message, packet + header, static_cast<std::size_t>(length));
        p.Length = length;
        ++size;
    }
    std::printf("answered=%lld\n", answered);
    close(s);
    return 0;
}
