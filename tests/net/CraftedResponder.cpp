// crafted-responder: answers every ICMP echo request that reaches its
// network namespace with a datagram built by hand, IP header included, so
// that a test can put in front of the echo client what no ordinary host
// sends. The namespace's own kernel must be told not to answer echo
// requests itself (net.ipv4.icmp_echo_ignore_all=1).
//
// usage: crafted-responder MODE
//
// For each request it sends what MODE says, and writes one line to stdout
// before sending:
//   request=I seq=S stamp=F tick=T copies=C
// I is the request's sequence number; S and F are the sequence number and
// the timestamp word (read as the client wrote it, least significant byte
// first) of the first datagram sent back, the one that the client reads
// first (for an ICMP error, or when nothing is sent, the request's own and
// 0); T is this machine's millisecond tick just before sending, and C the
// number of datagrams sent. "ready" is written once the sockets are open.
// Plain POSIX; it shares no code with the program under test.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

namespace {

constexpr std::uint8_t kTtl = 200;
constexpr std::uint32_t kForgedShift = 1000000; // ms, far beyond any time-out
constexpr std::size_t kBigDatagram = 1500;      // the links' MTU: not fragmented
constexpr std::size_t kOptionBytes = 40;        // the most an IPv4 header holds
constexpr std::uint8_t kForeignHost = 77;       // last byte of a neighbour's address

struct Mode {
    std::uint8_t Type = 0;       // ICMP type of the answer
    std::size_t OptionBytes = 0; // IP options ahead of the ICMP message
    std::size_t IcmpBytes = 0;   // 0: as long as the request's message
    std::size_t Datagram = 0;    // 0: header and message as they come
    int StampShift = 0;          // -1 past, +1 future
    bool ForeignId = false;
    bool ForeignSource = false; // from an address that was not asked
    bool BadChecksum = false;
    int Copies = 1;     // copies of each answer, back to back
    bool Late = false;  // each request gets the answer to the one before
    int ErrorType = -1; // an ICMP error of this type quoting the request instead
};

bool ParseMode(const std::string& name, Mode& mode) {
    if (name == "echo")
        return true;
    if (name == "options") {
        mode.OptionBytes = kOptionBytes;
        return true;
    }
    if (name == "truncated") { // type, code, checksum, identifier, sequence
        mode.IcmpBytes = 8;
        return true;
    }
    if (name == "options-truncated") { // the least that a 60-byte header allows
        mode.OptionBytes = kOptionBytes;
        mode.IcmpBytes = 8;
        return true;
    }
    if (name == "foreign-source") {
        mode.ForeignSource = true;
        return true;
    }
    if (name == "bad-checksum") {
        mode.BadChecksum = true;
        return true;
    }
    if (name == "short") { // less than an ICMP header
        mode.IcmpBytes = 4;
        return true;
    }
    if (name == "short-options") {
        mode.OptionBytes = kOptionBytes;
        mode.IcmpBytes = 4;
        return true;
    }
    if (name == "future" || name == "past") {
        mode.StampShift = name == "future" ? 1 : -1;
        return true;
    }
    if (name == "foreign-id") {
        mode.ForeignId = true;
        return true;
    }
    if (name == "big") {
        mode.Datagram = kBigDatagram;
        return true;
    }
    if (name == "duplicate") {
        mode.Copies = 2;
        return true;
    }
    if (name == "late") {
        mode.Late = true;
        return true;
    }
    for (const char* prefix : {"type", "error"}) {
        const std::size_t skip = std::strlen(prefix);
        if (name.rfind(prefix, 0) != 0 || name.size() <= skip || name.size() > skip + 3)
            continue;
        char* end = nullptr;
        const long type = std::strtol(name.c_str() + skip, &end, 10);
        if (*end != '\0' || type < 0 || type > 255)
            return false;
        if (skip == 4)
            mode.Type = static_cast<std::uint8_t>(type);
        else
            mode.ErrorType = static_cast<int>(type);
        return true;
    }
    return false;
}

std::uint32_t Tick() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::uint32_t>(static_cast<std::uint64_t>(now.tv_sec) * 1000u +
                                      static_cast<std::uint64_t>(now.tv_nsec) / 1000000u);
}

std::uint16_t InternetChecksum(const std::uint8_t* data, std::size_t length) {
    std::uint32_t sum = 0;
    for (std::size_t i = 0; i + 1 < length; i += 2)
        sum += static_cast<std::uint32_t>(data[i] << 8 | data[i + 1]);
    if (length % 2 != 0)
        sum += static_cast<std::uint32_t>(data[length - 1] << 8);
    while (sum >> 16)
        sum = (sum & 0xFFFF) + (sum >> 16);
    return static_cast<std::uint16_t>(~sum & 0xFFFF);
}

void Put16(std::uint8_t* p, std::uint16_t v) { // network order
    p[0] = static_cast<std::uint8_t>(v >> 8);
    p[1] = static_cast<std::uint8_t>(v & 0xFF);
}

std::uint32_t GetLE32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

void PutLE32(std::uint8_t* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// The answer to one request: the request's ICMP message turned round and
// changed as the mode says, behind an IPv4 header from the request's
// destination back to its source.
std::vector<std::uint8_t> BuildAnswer(const Mode& mode, const std::uint8_t* request,
                                      std::size_t icmpOffset, std::size_t received,
                                      std::uint32_t& stamp) {
    const std::size_t headerBytes = 20 + mode.OptionBytes;
    std::vector<std::uint8_t> icmp(request + icmpOffset, request + received);
    if (mode.ErrorType >= 0) {
        // The error message's own 8 bytes, then the whole request quoted,
        // its IP header first, as Linux quotes what fits.
        icmp.assign(8, 0);
        icmp[0] = static_cast<std::uint8_t>(mode.ErrorType);
        icmp.insert(icmp.end(), request, request + received);
    }
    if (mode.Datagram != 0)
        icmp.resize(mode.Datagram - headerBytes, 0x5A);
    if (mode.ErrorType < 0) {
        icmp[0] = mode.Type;
        icmp[1] = 0;
    }
    if (mode.ForeignId) {
        icmp[4] = static_cast<std::uint8_t>(~icmp[4]);
        icmp[5] = static_cast<std::uint8_t>(~icmp[5]);
    }
    stamp = mode.ErrorType < 0 ? GetLE32(&icmp[8]) : 0;
    if (mode.StampShift > 0)
        stamp += kForgedShift;
    else if (mode.StampShift < 0)
        stamp -= kForgedShift;
    if (mode.ErrorType < 0)
        PutLE32(&icmp[8], stamp);
    if (mode.IcmpBytes != 0) {
        icmp.resize(mode.IcmpBytes);
        // What the client reads behind the cut stands as zero in its buffer.
        stamp = 0;
    }
    icmp[2] = icmp[3] = 0;
    Put16(&icmp[2], InternetChecksum(icmp.data(), icmp.size()));
    if (mode.BadChecksum)
        icmp[2] = static_cast<std::uint8_t>(icmp[2] ^ 0xFF);

    std::vector<std::uint8_t> datagram(headerBytes + icmp.size(), 0);
    std::uint8_t* ip = datagram.data();
    ip[0] = static_cast<std::uint8_t>(0x40 | (headerBytes / 4));
    Put16(&ip[2], static_cast<std::uint16_t>(datagram.size()));
    Put16(&ip[4], static_cast<std::uint16_t>(Tick())); // any identification will do
    ip[8] = kTtl;
    ip[9] = IPPROTO_ICMP;
    std::memcpy(&ip[12], request + 16, 4); // from the address the request went to
    if (mode.ForeignSource)
        ip[15] = kForeignHost;
    std::memcpy(&ip[16], request + 12, 4);
    // Options: no-operations, closed by an end-of-list.
    std::memset(&ip[20], 1, mode.OptionBytes);
    if (mode.OptionBytes != 0)
        ip[headerBytes - 1] = 0;
    Put16(&ip[10], InternetChecksum(ip, headerBytes));
    std::memcpy(ip + headerBytes, icmp.data(), icmp.size());
    return datagram;
}

struct Answer {
    unsigned Sequence = 0;
    std::uint32_t Stamp = 0;
    std::vector<std::uint8_t> Datagram;
};

volatile std::sig_atomic_t stopping = 0;

void Stop(int) {
    stopping = 1;
}

} // namespace

int main(int argc, char** argv) {
    Mode mode;
    if (argc != 2 || !ParseMode(argv[1], mode)) {
        std::fputs("usage: crafted-responder MODE\n"
                   "  MODE: echo options truncated options-truncated short short-options\n"
                   "        future past foreign-id foreign-source bad-checksum big\n"
                   "        duplicate late typeN errorN (N: 0 to 255)\n",
                   stderr);
        return 2;
    }
    std::setvbuf(stdout, nullptr, _IOLBF, 0);

    struct sigaction action {};
    action.sa_handler = Stop; // no SA_RESTART: a blocked recv ends with EINTR
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);

    const int in = socket(AF_INET, SOCK_RAW, IPPROTO_ICMP);
    // IPPROTO_RAW: the socket sends the IP header that it is given.
    const int out = socket(AF_INET, SOCK_RAW, IPPROTO_RAW);
    if (in < 0 || out < 0) {
        std::perror("crafted-responder: socket");
        return 1;
    }
    std::puts("ready");

    std::uint8_t request[65536];
    Answer previous;
    while (!stopping) {
        const ssize_t n = recv(in, request, sizeof request, 0);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            std::perror("crafted-responder: recv");
            return 1;
        }
        const auto received = static_cast<std::size_t>(n);
        if (received < 20)
            continue;
        const std::size_t icmpOffset = 4u * (request[0] & 0x0F);
        // Echo requests only: not the messages our own answers may draw
        // from the client's kernel.
        if (received < icmpOffset + 12 || request[icmpOffset] != 8)
            continue;

        Answer answer;
        answer.Sequence =
            static_cast<unsigned>(request[icmpOffset + 6] | request[icmpOffset + 7] << 8);
        answer.Datagram = BuildAnswer(mode, request, icmpOffset, received, answer.Stamp);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        std::memcpy(&to.sin_addr, request + 12, 4);

        // A late answer comes alone: were the request's own answer sent
        // right behind it, which of the two the next exchange met first
        // would depend on how the machine schedules the two programs.
        // The first request of a late run gets nothing.
        std::vector<const Answer*> batch;
        if (mode.Late) {
            if (previous.Datagram.size() != 0)
                batch.push_back(&previous);
        } else {
            for (int i = 0; i < mode.Copies; ++i)
                batch.push_back(&answer);
        }

        // All datagrams in one call, so that they leave back to back.
        std::vector<iovec> parts(batch.size());
        std::vector<mmsghdr> messages(batch.size());
        for (std::size_t i = 0; i < batch.size(); ++i) {
            parts[i] = {const_cast<std::uint8_t*>(batch[i]->Datagram.data()),
                        batch[i]->Datagram.size()};
            messages[i].msg_hdr.msg_name = &to;
            messages[i].msg_hdr.msg_namelen = sizeof to;
            messages[i].msg_hdr.msg_iov = &parts[i];
            messages[i].msg_hdr.msg_iovlen = 1;
        }
        // Logged first: whoever reads the log after the answer has arrived
        // finds the line there.
        const Answer& first = batch.empty() ? answer : *batch[0];
        std::printf("request=%u seq=%u stamp=%u tick=%u copies=%zu\n", answer.Sequence,
                    first.Sequence, first.Stamp, Tick(), batch.size());
        const int sent = batch.empty() ? 0
                                       : sendmmsg(out, messages.data(),
                                                  static_cast<unsigned>(messages.size()), 0);
        if (sent < 0 || static_cast<std::size_t>(sent) != messages.size()) {
            std::perror("crafted-responder: sendmmsg");
            return 1;
        }
        previous = std::move(answer);
    }
    return 0;
}
