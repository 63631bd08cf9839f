// Echo exchanges with IPv6 hosts over the scripted seam: the request, the
// sockets (raw where allowed, else the ICMPv6 datagram socket), which
// messages answer the exchange, and the records they make.

#include "IcmpDatagramAsRaw.h"
#include "IdIcmpClient.h"
#include "ScriptedSocketApi.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

using namespace vandrel;
using vandrel::testing::ScriptedSocketApi;

namespace {

using Bytes = std::vector<std::uint8_t>;
using Address = std::array<std::uint8_t, 16>;

constexpr Address kPeer = {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2};
constexpr Address kRouter = {0x20, 0x01, 0x0d, 0xb8, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
constexpr Address kOther = {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 3};
constexpr std::uint16_t kOurId = 0x0ABC;

// An ICMPv6 echo message (no IP header): type, identifier, sequence number,
// stamp, then the request's 40 bytes of data.
Bytes Echo(std::uint8_t type, std::uint16_t id, std::uint16_t sequence, std::uint32_t stamp = 0) {
    Bytes m(52, 0x45);
    std::fill(m.begin(), m.begin() + 20, 0);
    m[0] = type;
    m[4] = static_cast<std::uint8_t>(id & 0xFF);
    m[5] = static_cast<std::uint8_t>(id >> 8);
    m[6] = static_cast<std::uint8_t>(sequence & 0xFF);
    m[7] = static_cast<std::uint8_t>(sequence >> 8);
    for (int i = 0; i < 4; ++i)
        m[static_cast<std::size_t>(8 + i)] = static_cast<std::uint8_t>(stamp >> (8 * i));
    return m;
}

// An ICMPv6 error as a raw socket reads it: its 8 bytes, then the packet
// that failed: an IPv6 header (next header, destination) and the request.
Bytes ErrorQuoting(std::uint8_t type, std::uint16_t id, std::uint16_t sequence,
                   const Address& to = kPeer, std::uint8_t nextHeader = 58,
                   std::uint8_t quotedType = 128, std::size_t quotedBytes = 92) {
    const Bytes request = Echo(quotedType, id, sequence);
    Bytes m(8 + 40 + request.size(), 0);
    m[0] = type;
    m[8] = 0x60;
    m[8 + 6] = nextHeader;
    m[8 + 7] = 128;
    std::copy(to.begin(), to.end(), m.begin() + 8 + 24);
    std::copy(request.begin(), request.end(), m.begin() + 8 + 40);
    m.resize(8 + quotedBytes);
    return m;
}

// The same error with extension headers between the quoted IPv6 header and
// the request: each given as its next-header number, 8 bytes long (a
// fragment header with this offset field).
Bytes ErrorQuotingThrough(std::uint8_t type, std::uint16_t id, std::uint16_t sequence,
                          std::initializer_list<std::uint8_t> headers,
                          std::uint16_t fragmentOffset = 0) {
    const Bytes plain = ErrorQuoting(type, id, sequence);
    Bytes m(plain.begin(), plain.begin() + 8 + 40);
    std::uint8_t* next = &m[8 + 6];
    for (std::uint8_t header : headers) {
        *next = header;
        const std::size_t at = m.size();
        m.resize(at + 8, 0);
        if (header == 44) {
            m[at + 2] = static_cast<std::uint8_t>(fragmentOffset >> 8);
            m[at + 3] = static_cast<std::uint8_t>(fragmentOffset & 0xFF);
        }
        next = &m[at];
    }
    *next = 58;
    m.insert(m.end(), plain.begin() + 8 + 40, plain.end());
    return m;
}

TIdDatagramInfo From(const Address& source, int hopLimit) {
    TIdDatagramInfo info;
    std::copy(source.begin(), source.end(), info.Source);
    info.Ttl = hopLimit;
    return info;
}

} // namespace

class Ipv6ExchangeTest : public ::testing::Test {
protected:
    Ipv6ExchangeTest() {
        api.Tick = 7000;
        api.Hosts6["v6only.test"] = kPeer;
        icmp->Host = "2001:db8::2";
        icmp->OnReply = [this](TComponent*, const TReplyStatus& r) { seen.push_back(r); };
    }

    TReplyStatus Ping() {
        const auto before = seen.size();
        icmp->PingOnce();
        EXPECT_EQ(seen.size(), before + 1);
        return seen.empty() ? TReplyStatus{} : seen.back();
    }

    ScriptedSocketApi api;
    TIdIcmpDatagramAsRaw raw{api};
    std::unique_ptr<TIdIcmpClient> icmp = std::make_unique<TIdIcmpClient>(nullptr, &raw);
    std::vector<TReplyStatus> seen;
};

// The same request as over IPv4 but for its type, 128, and its checksum,
// which the system computes over the addresses as well; on a raw ICMPv6
// socket with hop limit 128, to the address and its zone.
TEST_F(Ipv6ExchangeTest, TheRequestAndItsSocket) {
    api.Tick = 100;
    icmp->Host = "FE80::1%7";
    api.Calls.clear();
    Ping();
    ASSERT_EQ(api.Sent.size(), 1u);
    const Bytes& wire = api.Sent[0];
    ASSERT_EQ(wire.size(), 52u);
    const Bytes head = {128, 0, 0, 0, 0xBC, 0x0A, 0, 0, 0x64, 0, 0, 0};
    EXPECT_EQ(Bytes(wire.begin(), wire.begin() + 12), head);
    for (std::size_t i = 12; i < 20; ++i)
        EXPECT_EQ(wire[i], 0) << i;
    for (std::size_t i = 20; i < 52; ++i)
        EXPECT_EQ(wire[i], 0x45) << i;
    EXPECT_EQ(std::vector<std::string>(api.Calls.begin(), api.Calls.begin() + 5),
              (std::vector<std::string>{"socket(23,3,58)", "setsockopt(100,41,32515,1,4)",
                                        "setsockopt(100,41,4,128,4)", "filter(100,23,bc0a)",
                                        "sendto6(100,52,0,[fe80:0:0:0:0:0:0:1%7]:0)"}));
    EXPECT_TRUE(api.OpenHandles.empty());

    // A name without an IPv4 address, and a literal after an IPv4 host.
    icmp->Host = "v6only.test";
    Ping();
    EXPECT_EQ(api.Calls.back(), "close(101)");
    EXPECT_EQ(api.CountCalls("sendto6(101,52,0,[2001:db8:0:0:0:0:0:2%0]:0)"), 1);
    icmp->Host = "127.0.0.1";
    Ping();
    EXPECT_EQ(api.Sent.back()[0], 8) << "IPv4 again: an ICMP echo request";
    EXPECT_EQ(api.CountCalls("socket(2,3,1)"), 1);
}

// One client from host to host and answer to answer: each request goes to
// the host it was sent for, and each record names its own answer's source,
// whether host and source change or stay from one exchange to the next.
TEST_F(Ipv6ExchangeTest, EachExchangeGoesToItsHostAndNamesItsSource) {
    api.Hosts["v4.test"] = {10, 0, 0, 9};
    struct Step {
        const char* Host;
        const char* Sent;
        Address Source;
        const char* Shown;
    };
    const Step steps[] = {
        {"2001:db8::2", "sendto6(100,52,0,[2001:db8:0:0:0:0:0:2%0]:0)", kPeer, "2001:db8::2"},
        {"2001:db8::2", "sendto6(101,52,0,[2001:db8:0:0:0:0:0:2%0]:0)", kPeer, "2001:db8::2"},
        {"2001:db8::2", "sendto6(102,52,0,[2001:db8:0:0:0:0:0:2%0]:0)", kOther, "2001:db8::3"},
        {"2001:DB8::3", "sendto6(103,52,0,[2001:db8:0:0:0:0:0:3%0]:0)", kRouter, "2001:db8:1::1"},
        {"10.0.0.2", "sendto(104,52,0,10.0.0.2:0)", {}, "10.0.0.2"},
        {"10.0.0.3", "sendto(105,52,0,10.0.0.3:0)", {}, "10.0.0.3"},
        {"v4.test", "sendto(106,52,0,10.0.0.9:0)", {}, "10.0.0.9"},
        {"fe80::1%7", "sendto6(107,52,0,[fe80:0:0:0:0:0:0:1%7]:0)", kPeer, "2001:db8::2"},
        {"fe80::1%8", "sendto6(108,52,0,[fe80:0:0:0:0:0:0:1%8]:0)", kPeer, "2001:db8::2"},
        {"2001:db8::2", "sendto6(109,52,0,[2001:db8:0:0:0:0:0:2%0]:0)", kPeer, "2001:db8::2"},
    };
    for (std::uint16_t i = 0; i < std::size(steps); ++i) {
        const Step& step = steps[i];
        SCOPED_TRACE(step.Host);
        icmp->Host = step.Host;
        const bool v4 = step.Sent[6] == '(';
        if (v4) {
            auto d = vandrel::testing::MakeDatagram(0, i, 7000, 64, {10, 0, 0, 0});
            d[15] = static_cast<std::uint8_t>(step.Shown[7] - '0');
            api.Datagrams.push_back({d, true});
        } else {
            api.Messages.push_back({Echo(129, kOurId, i, 7000), From(step.Source, 64)});
        }
        const TReplyStatus r = Ping();
        EXPECT_EQ(api.CountCalls(step.Sent), 1);
        if (v4) {
            EXPECT_EQ(api.SentTo.back().Family, Id_PF_INET);
        }
        EXPECT_EQ(r.Outcome, rkEchoReply);
        EXPECT_EQ(r.SourceAddress, step.Shown);
    }
    EXPECT_EQ(api.CountCalls("lookup(v4.test)"), 1);
}

TEST_F(Ipv6ExchangeTest, AnEchoReplyGetsItsHeaderAndRecord) {
    api.Messages.push_back({Echo(129, kOurId, 0, 7000 - 12), From(kPeer, 57)});
    const TReplyStatus r = Ping();
    EXPECT_EQ(r.Outcome, rkEchoReply);
    EXPECT_EQ(r.ReceivedBytes, 92); // a 40-byte IPv6 header and the 52-byte message
    EXPECT_EQ(r.SourceAddress, "2001:db8::2");
    EXPECT_EQ(r.IcmpType, 129);
    EXPECT_EQ(r.SequenceNumber, 0);
    EXPECT_EQ(r.RoundTripMs, 12);
    EXPECT_EQ(r.Ttl, 57);
}

// Only what answers this exchange's request is its outcome; each other
// message is passed over, alone and then in front of our answer.
TEST_F(Ipv6ExchangeTest, OnlyWhatAnswersOurRequestIsTheOutcome) {
    const struct {
        const char* Name;
        std::function<Bytes(std::uint16_t)> Message;
        TReplyOutcome Outcome; // rkError: passed over
        const char* Raised;
    } cases[] = {
        {"our echo reply", [](auto q) { return Echo(129, kOurId, q); }, rkEchoReply, nullptr},
        {"another identifier", [](auto q) { return Echo(129, 0x1234, q); }, rkError, nullptr},
        {"an earlier request's answer",
         [](auto q) { return Echo(129, kOurId, static_cast<std::uint16_t>(q - 1)); }, rkError,
         nullptr},
        {"our own request", [](auto q) { return Echo(128, kOurId, q); }, rkError, nullptr},
        {"an IPv4 echo reply's type", [](auto q) { return Echo(0, kOurId, q); }, rkError, nullptr},
        {"unreachable quoting ours", [](auto q) { return ErrorQuoting(1, kOurId, q); },
         rkUnreachable, nullptr},
        {"time exceeded quoting ours", [](auto q) { return ErrorQuoting(3, kOurId, q); },
         rkTtlExceeded, nullptr},
        {"packet too big quoting ours", [](auto q) { return ErrorQuoting(2, kOurId, q); }, rkError,
         nullptr},
        {"unreachable quoting ours behind hop-by-hop, routing and options",
         [](auto q) {
             return ErrorQuotingThrough(1, kOurId, q, {0, 43, 60});
         },
         rkUnreachable, nullptr},
        {"time exceeded quoting ours behind a first fragment's header",
         [](auto q) { return ErrorQuotingThrough(3, kOurId, q, {44}); }, rkTtlExceeded, nullptr},
        {"unreachable quoting a later fragment",
         [](auto q) { return ErrorQuotingThrough(1, kOurId, q, {44}, 0x0010); }, rkError, nullptr},
        {"unreachable quoting another protocol behind options",
         [](auto q) {
             auto m = ErrorQuotingThrough(1, kOurId, q, {60});
             m[8 + 40] = 17; // the options header names UDP next
             return m;
         },
         rkError, nullptr},
        {"parameter problem quoting ours", [](auto q) { return ErrorQuoting(4, kOurId, q); },
         rkError, "Non-echo type response received"},
        {"unreachable quoting another identifier",
         [](auto q) { return ErrorQuoting(1, 0x1234, q); }, rkError, nullptr},
        {"unreachable quoting a request to another host",
         [](auto q) { return ErrorQuoting(1, kOurId, q, kOther); }, rkError, nullptr},
        {"unreachable quoting UDP", [](auto q) { return ErrorQuoting(1, kOurId, q, kPeer, 17); },
         rkError, nullptr},
        {"unreachable quoting an echo reply",
         [](auto q) { return ErrorQuoting(1, kOurId, q, kPeer, 58, 129); }, rkError, nullptr},
        {"unreachable quoting 47 bytes",
         [](auto q) { return ErrorQuoting(1, kOurId, q, kPeer, 58, 128, 47); }, rkError, nullptr},
        {"unreachable quoting 48 bytes",
         [](auto q) { return ErrorQuoting(1, kOurId, q, kPeer, 58, 128, 48); }, rkUnreachable,
         nullptr},
        {"neighbour solicitation", [](auto q) { return Echo(135, kOurId, q); }, rkError, nullptr},
        {"shorter than its header",
         [](auto q) {
             auto m = Echo(129, kOurId, q);
             m.resize(7);
             return m;
         },
         rkError, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        seen.clear();
        const std::uint16_t sequence = icmp->NextSequence();
        api.Messages.push_back({c.Message(sequence), From(kRouter, 64)});
        if (c.Raised) {
            try {
                icmp->PingOnce();
                ADD_FAILURE() << "no exception";
            } catch (const EIdIcmpException& e) {
                EXPECT_EQ(e.Message, c.Raised);
            }
            EXPECT_TRUE(seen.empty());
            icmp->RawSocket().ReleaseSocket(true);
            continue;
        }
        const TReplyStatus r = Ping();
        if (c.Outcome != rkError) {
            EXPECT_EQ(r.Outcome, c.Outcome);
            EXPECT_EQ(r.SourceAddress, "2001:db8:1::1");
            EXPECT_EQ(r.ReceivedBytes, static_cast<std::int32_t>(40 + c.Message(sequence).size()));
            continue;
        }
        EXPECT_EQ(r.Outcome, rkTimedOut);
        const std::uint16_t next = icmp->NextSequence();
        api.Messages.push_back({c.Message(next), From(kRouter, 64)});
        api.Messages.push_back({Echo(129, kOurId, next), From(kPeer, 64)});
        EXPECT_EQ(Ping().Outcome, rkEchoReply);
        EXPECT_TRUE(api.Messages.empty());
    }
}

// Where raw sockets are refused, the ICMPv6 datagram socket: its answers
// and queued errors make the same records as a raw socket's, and the
// system's own identifier reads as ours.
TEST_F(Ipv6ExchangeTest, TheDatagramSocketStandsInForARefusedRawOne) {
    api.RefuseRaw = true;
    api.Calls.clear();
    api.Messages.push_back({Echo(129, 0x4321, 0, 7000 - 3), From(kPeer, 61)});
    const TReplyStatus reply = Ping();
    EXPECT_EQ(std::vector<std::string>(api.Calls.begin(), api.Calls.begin() + 5),
              (std::vector<std::string>{
                  "socket(23,3,58)", "socket(23,2,58)", "setsockopt(100,41,32515,1,4)",
                  "setsockopt(100,41,32516,1,4)", "setsockopt(100,41,4,128,4)"}));
    EXPECT_EQ(reply.Outcome, rkEchoReply);
    EXPECT_EQ(reply.ReceivedBytes, 92);
    EXPECT_EQ(reply.Ttl, 61);
    EXPECT_EQ(reply.RoundTripMs, 3);

    // An error queued about this exchange's request, behind one about the
    // request before; the quote is the start of the request, as sent.
    TIdQueuedError error;
    error.FromIcmp = true;
    error.Type = 1;
    error.Code = 3;
    std::copy(kRouter.begin(), kRouter.end(), error.Offender);
    std::copy(kPeer.begin(), kPeer.end(), error.Destination);
    error.Ttl = 63;
    const std::uint16_t sequence = icmp->NextSequence();
    api.Errors.push_back({Echo(128, 0x4321, static_cast<std::uint16_t>(sequence - 1)), error});
    api.Errors.push_back({Echo(128, 0x4321, sequence), error});
    const TReplyStatus unreachable = Ping();
    EXPECT_EQ(unreachable.Outcome, rkUnreachable);
    EXPECT_EQ(unreachable.IcmpType, 1);
    EXPECT_EQ(unreachable.SourceAddress, "2001:db8:1::1");
    EXPECT_EQ(unreachable.ReceivedBytes, 40 + 8 + 40 + 52);
    EXPECT_EQ(unreachable.Ttl, 63);
    EXPECT_EQ(unreachable.RoundTripMs, -1);

    // Nobody admits the user: no socket at all.
    api.RefuseSocket = true;
    EXPECT_THROW(icmp->PingOnce(), EIdInvalidSocket);
}
