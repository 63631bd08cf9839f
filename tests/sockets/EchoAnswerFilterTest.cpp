// What a raw ICMP socket with the echo-answer filter queues, message by
// message: each is sent to loopback by a raw socket of our own, in a
// network namespace of the test's own, and the filtered socket must queue
// exactly the echo replies with its identifier and the errors about its own
// echo requests; others' errors (about their UDP datagrams, their probes,
// their pings) must not reach it. Both forms of the filter are held to it:
// the program loaded once, and the classic one attached where loading is
// not allowed. The same messages go through the engine over the scripted
// seam: what the filter keeps, the engine reads as its request's answer,
// and what it drops, the engine would pass over.

#include "EchoAnswerFilter.h"
#include "IcmpDatagramAsRaw.h"
#include "IdIcmpClient.h"
#include "PrivateNetwork.h"
#include "ScriptedSocketApi.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace vandrel {
namespace {

using Bytes = std::vector<std::uint8_t>;

std::string whyNoPrivateNetwork;

// Bytes 4-5 of our requests: the engine writes the low 16 bits of its
// process id there, least significant byte first.
const std::uint8_t kOurs[2] = {0x12, 0x34};
constexpr std::uint32_t kOurProcessId = 0x3412;
constexpr std::uint16_t kMarkerSequence = 0xFFFF;

// Where the engine's request went, and where the errors about it come from.
constexpr std::array<std::uint8_t, 4> kPeer = {192, 0, 2, 7};
constexpr std::array<std::uint8_t, 4> kRouter = {192, 0, 2, 1};
constexpr std::array<std::uint8_t, 16> kPeer6 = {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0,
                                                 0,    0,    0,    0,    0, 0, 0, 7};
constexpr std::array<std::uint8_t, 16> kRouter6 = {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0,
                                                   0,    0,    0,    0,    0, 0, 0, 1};

void PutChecksum(Bytes& m) {
    m[2] = m[3] = 0;
    std::uint32_t sum = 0;
    for (std::size_t i = 0; i < m.size(); i += 2)
        sum += static_cast<std::uint32_t>(m[i] << 8 | (i + 1 < m.size() ? m[i + 1] : 0));
    while (sum >> 16)
        sum = (sum & 0xFFFF) + (sum >> 16);
    m[2] = static_cast<std::uint8_t>(~sum >> 8);
    m[3] = static_cast<std::uint8_t>(~sum & 0xFF);
}

// An echo message as the engine's request is: 52 bytes, the sequence
// number as it writes it. (Over IPv6 the system fills in the checksum.)
Bytes Echo(std::uint8_t type, const std::uint8_t id[2], std::uint16_t sequence = 0) {
    Bytes m(52, 0x45);
    std::fill(m.begin(), m.begin() + 20, 0);
    m[0] = type;
    m[4] = id[0];
    m[5] = id[1];
    m[6] = static_cast<std::uint8_t>(sequence & 0xFF);
    m[7] = static_cast<std::uint8_t>(sequence >> 8);
    PutChecksum(m);
    return m;
}

// A UDP datagram with its payload; length: what its header says, where the
// datagram was longer than what an error quotes of it.
Bytes Udp(std::uint16_t from, std::uint16_t to, const std::string& payload,
          std::optional<std::uint16_t> length = {}) {
    Bytes d = {static_cast<std::uint8_t>(from >> 8), static_cast<std::uint8_t>(from & 0xFF),
               static_cast<std::uint8_t>(to >> 8), static_cast<std::uint8_t>(to & 0xFF)};
    const auto total = length.value_or(static_cast<std::uint16_t>(8 + payload.size()));
    d.push_back(static_cast<std::uint8_t>(total >> 8));
    d.push_back(static_cast<std::uint8_t>(total & 0xFF));
    d.push_back(0x5A);
    d.push_back(0xA5);
    d.insert(d.end(), payload.begin(), payload.end());
    return d;
}

constexpr std::size_t kWhole = 0;

// An ICMP error quoting an IPv4 packet from 10.0.0.1 to the peer: its
// header (headerLength bytes, options of no-operations), then the packet's
// first bytes; cut: the quote's length, header included, where it is cut.
Bytes Error4(std::uint8_t type, std::uint8_t protocol, const Bytes& packet,
             std::size_t headerLength = 20, std::size_t cut = kWhole) {
    Bytes m(8, 0);
    m[0] = type;
    m[1] = type == 3 ? 3 : 0; // an unreachable port
    Bytes q(headerLength, 1);
    std::fill_n(q.begin(), std::min<std::size_t>(headerLength, 20), 0);
    q[0] = static_cast<std::uint8_t>(0x40 | headerLength / 4);
    const std::size_t total = headerLength + packet.size();
    q[2] = static_cast<std::uint8_t>(total >> 8);
    q[3] = static_cast<std::uint8_t>(total & 0xFF);
    q[8] = 1;
    q[9] = protocol;
    q[12] = 10;
    q[15] = 1;
    if (headerLength >= 20)
        std::copy(kPeer.begin(), kPeer.end(), q.begin() + 16);
    q.insert(q.end(), packet.begin(), packet.end());
    if (cut != kWhole)
        q.resize(cut);
    m.insert(m.end(), q.begin(), q.end());
    PutChecksum(m);
    return m;
}

// An ICMPv6 error quoting an IPv6 packet from 2001:db8::1 to the peer: its
// 40-byte header, any extension headers, then the packet's first bytes.
Bytes Error6(std::uint8_t type, std::uint8_t nextHeader, const Bytes& packet,
             std::size_t cut = kWhole, const Bytes& extensions = {}) {
    Bytes m(8, 0);
    m[0] = type;
    m[1] = type == 1 ? 4 : 0; // an unreachable port
    Bytes q(40, 0);
    q[0] = 0x60;
    const std::size_t payload = extensions.size() + packet.size();
    q[4] = static_cast<std::uint8_t>(payload >> 8);
    q[5] = static_cast<std::uint8_t>(payload & 0xFF);
    q[6] = nextHeader;
    q[7] = 1;
    std::copy(kRouter6.begin(), kRouter6.end(), q.begin() + 8);
    std::copy(kPeer6.begin(), kPeer6.end(), q.begin() + 24);
    q.insert(q.end(), extensions.begin(), extensions.end());
    q.insert(q.end(), packet.begin(), packet.end());
    if (cut != kWhole)
        q.resize(cut);
    m.insert(m.end(), q.begin(), q.end());
    return m;
}

struct Row {
    std::string Name;
    Bytes Message;
    int Queued; // the type of what the filtered socket queues for it; -1 for nothing
    // What the engine makes of it when it is all that comes: rkTimedOut
    // where it passes it over, rkError where it raises.
    TReplyOutcome Engine;
};

const std::string kRootsDatagram = "root's datagram to port 9, in clear";
// The first bytes of a UDP header from port 0x08xx (0x80xx) whose length
// is 0x1234 read as an echo request (reply) with our identifier: only the
// quoted protocol tells it from ours.
constexpr std::uint16_t kLookAlikeLength = 0x1234;

std::vector<Row> Ipv4Rows() {
    const std::uint8_t other[2] = {0x34, 0x12};
    const std::uint8_t highByte[2] = {0x12, 0x35}; // the process id's high byte
    const std::uint8_t lowByte[2] = {0x13, 0x34};
    const Bytes ours = Echo(8, kOurs);
    std::vector<Row> rows = {
        {"our echo reply", Echo(0, kOurs), 0, rkEchoReply},
        {"another's echo reply", Echo(0, other), -1, rkTimedOut},
        // dropped; the system's reply to it is ours
        {"our own echo request", Echo(8, kOurs), 0, rkTimedOut},
        {"timestamp", Echo(13, kOurs), -1, rkTimedOut},
        {"type 40", Echo(40, kOurs), -1, rkTimedOut},
        {"port unreachable about a UDP datagram with its payload",
         Error4(3, 17, Udp(0x0809, 9, kRootsDatagram, kLookAlikeLength)), -1, rkTimedOut},
        {"time exceeded about another socket's UDP probe",
         Error4(11, 17, Udp(40123, 33434, "SUPERMAN")), -1, rkTimedOut},
        {"unreachable about an echo request with another identifier", Error4(3, 1, Echo(8, other)),
         -1, rkTimedOut},
        {"unreachable about an identifier other in its high byte only",
         Error4(3, 1, Echo(8, highByte)), -1, rkTimedOut},
        {"unreachable about an identifier other in its low byte only",
         Error4(3, 1, Echo(8, lowByte)), -1, rkTimedOut},
        {"unreachable about an echo reply with our identifier", Error4(3, 1, Echo(0, kOurs)), -1,
         rkTimedOut},
        {"unreachable cut before the identifier", Error4(3, 1, ours, 20, 24), -1, rkTimedOut},
        {"unreachable cut inside the identifier", Error4(3, 1, ours, 20, 25), -1, rkTimedOut},
        // Read 16 bytes in, our request would pass: no header is that short.
        {"unreachable quoting a 16-byte header", Error4(3, 1, ours, 16), -1, rkTimedOut},
    };
    struct Error {
        std::uint8_t Type;
        TReplyOutcome Engine;
    };
    // Source quench and redirect leave the exchange waiting for the reply.
    const Error errors[] = {
        {3, rkUnreachable}, {4, rkTimedOut}, {5, rkTimedOut}, {11, rkTtlExceeded}, {12, rkError}};
    for (const Error& e : errors) {
        const std::string name = "type " + std::to_string(e.Type) + " about our request";
        rows.push_back({name, Error4(e.Type, 1, ours), e.Type, e.Engine});
        rows.push_back({name + ", its quoted header with options", Error4(e.Type, 1, ours, 24),
                        e.Type, e.Engine});
    }
    return rows;
}

std::vector<Row> Ipv6Rows() {
    const std::uint8_t other[2] = {0x34, 0x12};
    const std::uint8_t highByte[2] = {0x12, 0x35};
    const std::uint8_t lowByte[2] = {0x13, 0x34};
    const Bytes ours = Echo(128, kOurs);
    // A hop-by-hop options header holding padding alone, then ICMPv6.
    const Bytes hopByHop = {58, 0, 1, 4, 0, 0, 0, 0};
    std::vector<Row> rows = {
        {"our echo reply", Echo(129, kOurs), 129, rkEchoReply},
        {"another's echo reply", Echo(129, other), -1, rkTimedOut},
        // dropped; the system's reply to it is ours
        {"our own echo request", Echo(128, kOurs), 129, rkTimedOut},
        {"type 0", Echo(0, kOurs), -1, rkTimedOut},
        {"type 5", Echo(5, kOurs), -1, rkTimedOut},
        {"neighbour solicitation", Echo(135, kOurs), -1, rkTimedOut},
        {"port unreachable about a UDP datagram with its payload",
         Error6(1, 17, Udp(0x8009, 9, kRootsDatagram, kLookAlikeLength)), -1, rkTimedOut},
        {"time exceeded about another socket's UDP probe",
         Error6(3, 17, Udp(40123, 33434, "SUPERMAN")), -1, rkTimedOut},
        {"unreachable about an echo request with another identifier",
         Error6(1, 58, Echo(128, other)), -1, rkTimedOut},
        {"unreachable about an identifier other in its high byte only",
         Error6(1, 58, Echo(128, highByte)), -1, rkTimedOut},
        {"unreachable about an identifier other in its low byte only",
         Error6(1, 58, Echo(128, lowByte)), -1, rkTimedOut},
        {"unreachable about an echo reply with our identifier", Error6(1, 58, Echo(129, kOurs)), -1,
         rkTimedOut},
        {"unreachable cut before the identifier", Error6(1, 58, ours, 44), -1, rkTimedOut},
        {"unreachable cut inside the identifier", Error6(1, 58, ours, 45), -1, rkTimedOut},
        // Our requests carry no extension header, so this quotes none of
        // them as it left; the engine, which reads what the system's own
        // ICMPv6 datagram socket would, passes over such headers.
        {"unreachable quoting our request behind a hop-by-hop header",
         Error6(1, 0, ours, kWhole, hopByHop), -1, rkUnreachable},
    };
    struct Error {
        std::uint8_t Type;
        TReplyOutcome Engine;
    };
    // No link carries less than 1280 bytes: a packet too big about our
    // short request is passed over.
    const Error errors[] = {{1, rkUnreachable}, {2, rkTimedOut}, {3, rkTtlExceeded}, {4, rkError}};
    for (const Error& e : errors)
        rows.push_back({"type " + std::to_string(e.Type) + " about our request",
                        Error6(e.Type, 58, ours), e.Type, e.Engine});
    return rows;
}

std::vector<Row> Rows(bool v6) {
    return v6 ? Ipv6Rows() : Ipv4Rows();
}

class Loopback {
public:
    Loopback(bool v6, bool ipOptions) : v6_(v6) {
        sender_ = v6 ? ::socket(AF_INET6, SOCK_RAW, IPPROTO_ICMPV6)
                     : ::socket(AF_INET, SOCK_RAW, IPPROTO_ICMP);
        if (ipOptions) {
            // Four no-operation options: a 24-byte IP header, so that the
            // filter must read the header's length to find the ICMP message.
            const std::uint8_t options[4] = {1, 1, 1, 1};
            ::setsockopt(sender_, IPPROTO_IP, IP_OPTIONS, options, sizeof options);
        }
    }
    ~Loopback() { ::close(sender_); }

    void Send(const Bytes& m) const {
        if (v6_) {
            sockaddr_in6 to{};
            to.sin6_family = AF_INET6;
            to.sin6_addr = in6addr_loopback;
            ASSERT_EQ(::sendto(sender_, m.data(), m.size(), 0,
                               reinterpret_cast<const sockaddr*>(&to), sizeof to),
                      static_cast<ssize_t>(m.size()));
        } else {
            sockaddr_in to{};
            to.sin_family = AF_INET;
            to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            ASSERT_EQ(::sendto(sender_, m.data(), m.size(), 0,
                               reinterpret_cast<const sockaddr*>(&to), sizeof to),
                      static_cast<ssize_t>(m.size()));
        }
    }

private:
    bool v6_;
    int sender_;
};

// The ICMP messages the socket queued before the marker (an echo reply of
// ours that every form keeps) arrived, without their IP header.
std::vector<Bytes> QueuedBeforeMarker(int s, bool v6) {
    std::vector<Bytes> queued;
    for (;;) {
        pollfd entry{s, POLLIN, 0};
        if (::poll(&entry, 1, 2000) != 1) {
            ADD_FAILURE() << "the marker never came";
            return queued;
        }
        std::uint8_t buffer[1024];
        const ssize_t n = ::recv(s, buffer, sizeof buffer, 0);
        if (n <= 0) {
            ADD_FAILURE() << "read failed";
            return queued;
        }
        const std::size_t header = v6 ? 0 : 4u * (buffer[0] & 0x0F);
        const Bytes icmp(buffer + header, buffer + n);
        if (icmp.size() >= 8 && icmp[6] == 0xFF && icmp[7] == 0xFF)
            return queued;
        queued.push_back(icmp);
    }
}

// Which program the socket's filter is: the kernel gives back a classic
// one's instructions, and refuses to for one loaded as its own.
bool ClassicAttached(int s) {
    socklen_t length = 0;
    return ::getsockopt(s, SOL_SOCKET, SO_GET_FILTER, nullptr, &length) == 0 && length > 0;
}

struct Form {
    const char* Name;
    bool V6;
    bool Load;
    bool IpOptions;
};

void PrintTo(const Form& form, std::ostream* out) {
    *out << form.Name;
}

class EchoAnswerFilterTest : public ::testing::TestWithParam<Form> {
protected:
    void SetUp() override {
        if (!whyNoPrivateNetwork.empty())
            GTEST_SKIP() << whyNoPrivateNetwork;
    }
};

TEST_P(EchoAnswerFilterTest, QueuesOurRepliesAndTheErrorsAboutOurRequestsAlone) {
    const Form form = GetParam();
    const TEchoAnswerFilter filter(form.V6, kOurs, form.Load);
    ASSERT_EQ(filter.Loaded(), form.Load) << "the kernel refused the loaded program";
    const int s = form.V6 ? ::socket(AF_INET6, SOCK_RAW, IPPROTO_ICMPV6)
                          : ::socket(AF_INET, SOCK_RAW, IPPROTO_ICMP);
    ASSERT_GE(s, 0);
    const Loopback loopback(form.V6, form.IpOptions);
    // Queued before the filter: discarded by its attach.
    const std::uint8_t other[2] = {0x34, 0x12};
    loopback.Send(Echo(form.V6 ? 129 : 0, other, 1));
    ASSERT_EQ(filter.Attach(s, true), 0);
    EXPECT_EQ(ClassicAttached(s), !form.Load);
    const Bytes marker = Echo(form.V6 ? 129 : 0, kOurs, kMarkerSequence);
    for (const Row& row : Rows(form.V6)) {
        SCOPED_TRACE(row.Name);
        loopback.Send(row.Message);
        loopback.Send(marker);
        const std::vector<Bytes> queued = QueuedBeforeMarker(s, form.V6);
        if (row.Queued < 0) {
            EXPECT_TRUE(queued.empty()) << "type " << int{queued[0][0]} << " queued";
            continue;
        }
        if (queued.size() != 1) {
            ADD_FAILURE() << queued.size() << " messages queued";
            continue;
        }
        EXPECT_EQ(queued[0][0], row.Queued);
        if (queued[0][0] == row.Message[0]) {
            // As sent, byte for byte (the system fills in an ICMPv6 checksum).
            Bytes sent = row.Message, got = queued[0];
            sent[2] = sent[3] = got[2] = got[3] = 0;
            EXPECT_EQ(got, sent);
        }
    }
    ::close(s);
}

INSTANTIATE_TEST_SUITE_P(EveryForm, EchoAnswerFilterTest,
                         ::testing::Values(Form{"Ipv4Loaded", false, true, false},
                                           Form{"Ipv4Classic", false, false, false},
                                           Form{"Ipv4LoadedLongHeader", false, true, true},
                                           Form{"Ipv4ClassicLongHeader", false, false, true},
                                           Form{"Ipv6Loaded", true, true, false},
                                           Form{"Ipv6Classic", true, false, false}),
                         [](const ::testing::TestParamInfo<Form>& row) {
                             return std::string(row.param.Name);
                         });

// One exchange with the peer over the scripted seam, the message all that
// comes: as a raw socket reads it (IPv4 behind a header from the router).
TReplyOutcome EngineReads(bool v6, const Bytes& message) {
    using vandrel::testing::ScriptedSocketApi;
    ScriptedSocketApi api;
    api.Pid = kOurProcessId;
    TIdIcmpDatagramAsRaw raw{api};
    TIdIcmpClient icmp(nullptr, &raw);
    icmp.Host = v6 ? "2001:db8::7" : "192.0.2.7";
    std::optional<TReplyOutcome> outcome;
    icmp.OnReply = [&](TComponent*, const TReplyStatus& r) { outcome = r.Outcome; };
    if (v6) {
        TIdDatagramInfo info;
        std::copy(kRouter6.begin(), kRouter6.end(), info.Source);
        info.Ttl = 64;
        api.Messages.push_back({message, info});
    } else {
        Bytes d(20, 0);
        d[0] = 0x45;
        const std::size_t total = d.size() + message.size();
        d[2] = static_cast<std::uint8_t>(total >> 8);
        d[3] = static_cast<std::uint8_t>(total & 0xFF);
        d[8] = 64;
        d[9] = 1;
        std::copy(kRouter.begin(), kRouter.end(), d.begin() + 12);
        d[16] = 127;
        d[19] = 1;
        d.insert(d.end(), message.begin(), message.end());
        api.Datagrams.push_back(d);
    }
    try {
        icmp.PingOnce();
    } catch (const EIdIcmpException&) {
        EXPECT_FALSE(outcome.has_value());
        return rkError;
    }
    EXPECT_TRUE(api.Datagrams.empty() && api.Messages.empty()) << "left unread";
    EXPECT_TRUE(outcome.has_value());
    return outcome.value_or(rkError);
}

// The engine's own checks, unchanged, on the same rows: an answer the
// filter dropped would be an exchange lost.
TEST(EchoAnswerFilterEngineTest, ReadsWhatTheFilterKeepsAndPassesOverWhatItDrops) {
    for (const bool v6 : {false, true}) {
        for (const Row& row : Rows(v6)) {
            SCOPED_TRACE(std::string(v6 ? "IPv6: " : "IPv4: ") + row.Name);
            EXPECT_STREQ(ReplyOutcomeName(EngineReads(v6, row.Message)),
                         ReplyOutcomeName(row.Engine));
        }
    }
}

} // namespace
} // namespace vandrel

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    vandrel::whyNoPrivateNetwork = vandrel::testing::EnterPrivateNetwork();
    return RUN_ALL_TESTS();
}
