#include "IdIcmpClient.h"
#include "InternetChecksum.h"
#include "ScriptedSocketApi.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

using namespace vandrel;
using vandrel::testing::MakeDatagram;
using vandrel::testing::ScriptedNameServer;
using vandrel::testing::ScriptedSocketApi;

namespace {

// The Internet checksum as RFC 1071 defines it, over big-endian words.
std::uint16_t InternetChecksum(std::span<const std::uint8_t> bytes) {
    std::uint32_t sum = 0;
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2)
        sum += static_cast<std::uint32_t>(bytes[i] << 8 | bytes[i + 1]);
    if (bytes.size() % 2)
        sum += static_cast<std::uint32_t>(bytes.back() << 8);
    while (sum >> 16)
        sum = (sum & 0xFFFF) + (sum >> 16);
    return static_cast<std::uint16_t>(~sum);
}

} // namespace

class IcmpClientTest : public ::testing::Test {
protected:
    IcmpClientTest() {
        icmp->Host = "10.0.0.2";
        icmp->OnReply = [this](TComponent* sender, const TReplyStatus& r) {
            EXPECT_EQ(sender, icmp.get());
            seen.push_back(r);
            lastReplyDuringEvent.push_back(icmp->LastReply());
        };
    }

    // The peer's answer to the next request (see ScriptedSocketApi::Datagrams).
    static ScriptedSocketApi::Datagram Answer(std::uint8_t type, std::uint32_t stamp = 0,
                                              std::uint8_t ttl = 64,
                                              std::array<std::uint8_t, 4> source = {127, 0, 0, 1},
                                              std::uint16_t word6 = 0, int headerLength = 20,
                                              int totalLength = 72) {
        return {MakeDatagram(type, word6, stamp, ttl, source, headerLength, totalLength), true};
    }

    TReplyStatus PingExpectingOneOutcome() {
        const auto before = seen.size();
        icmp->PingOnce();
        EXPECT_EQ(seen.size(), before + 1);
        EXPECT_EQ(icmp->LastReply(), seen.back());
        return seen.back();
    }

    // A name server that keeps the lookup of the host, slow.test (10.0.0.2),
    // waiting until it is released.
    std::shared_ptr<ScriptedNameServer> HeldNameServer() {
        auto server = std::make_shared<ScriptedNameServer>();
        api.NameServer = server;
        server->Add("slow.test", {10, 0, 0, 2});
        server->Hold();
        icmp->Host = "slow.test";
        return server;
    }

    ScriptedSocketApi api;
    std::unique_ptr<TIdIcmpClient> icmp = std::make_unique<TIdIcmpClient>(nullptr, &api);
    std::vector<TReplyStatus> seen;
    std::vector<TReplyStatus> lastReplyDuringEvent;
};

TEST_F(IcmpClientTest, NewClientDefaults) {
    TIdIcmpClient fresh(nullptr, &api);
    EXPECT_EQ(fresh.Protocol, 1);
    EXPECT_EQ(fresh.ReceiveTimeout, 5000);
    EXPECT_EQ(fresh.Port, 0);
    EXPECT_EQ(fresh.BufferSize(), 8192);
    EXPECT_TRUE(fresh.Host.empty());
    EXPECT_EQ(fresh.NextSequence(), 0);
    EXPECT_EQ(fresh.LastReply(), TReplyStatus{});
    EXPECT_FALSE(fresh.OnReply);
}

TEST_F(IcmpClientTest, RequestMatchesTheWorkedExample) {
    api.Pid = 0x0ABC;
    api.Tick = 100;
    icmp->PingOnce();
    ASSERT_EQ(api.Sent.size(), 1u);
    const auto& wire = api.Sent[0];
    ASSERT_EQ(wire.size(), 52u);
    const std::vector<std::uint8_t> head = {0x08, 0x00, 0x83, 0xA0, 0xBC, 0x0A,
                                            0x00, 0x00, 0x64, 0x00, 0x00, 0x00};
    EXPECT_EQ(std::vector<std::uint8_t>(wire.begin(), wire.begin() + 12), head);
    for (std::size_t i = 12; i < 20; ++i)
        EXPECT_EQ(wire[i], 0) << i;
    for (std::size_t i = 20; i < 52; ++i)
        EXPECT_EQ(wire[i], 0x45) << i;
    EXPECT_EQ(InternetChecksum(wire), 0);
}

TEST_F(IcmpClientTest, ChecksumIsRightForAnyIdentifierSequenceAndStamp) {
    const std::uint32_t stamps[] = {0, 1, 0xFFFF, 0x12345678, 0xFFFFFFFF};
    const std::uint32_t pids[] = {0, 0xFFFF, 0x12345, 0x7FFFFFFF};
    for (auto pid : pids) {
        for (auto stamp : stamps) {
            api.Pid = pid;
            api.Tick = stamp;
            icmp->PingOnce();
            EXPECT_EQ(InternetChecksum(api.Sent.back()), 0) << pid << " " << stamp;
            EXPECT_EQ(api.Sent.back()[4], pid & 0xFF);
            EXPECT_EQ(api.Sent.back()[5], (pid >> 8) & 0xFF);
        }
    }
}

// The fixed words sum to 0x45458; identifier 0xFFFF and a stamp from 0xABA4
// to 0xABA8 bring the sum to 0x5FFFB..0x5FFFF, whose first fold carries
// again (0x5FFFF folds to 0x10004), so a single fold leaves the checksum one
// too high and the request is dropped as damaged.
TEST_F(IcmpClientTest, ChecksumTakesTheEndAroundCarryTwice) {
    api.Pid = 0x1FFFF;
    api.Tick = 0xABA8;
    icmp->PingOnce();
    ASSERT_EQ(api.Sent.size(), 1u);
    EXPECT_EQ(api.Sent[0][2], 0xFA);
    EXPECT_EQ(api.Sent[0][3], 0xFF);
    EXPECT_EQ(InternetChecksum(api.Sent[0]), 0);

    // Every stamp around that corner, each with the first sequence number.
    for (std::uint32_t stamp = 0xAB00; stamp <= 0xAC00; ++stamp) {
        auto fresh = std::make_unique<TIdIcmpClient>(nullptr, &api);
        fresh->Host = "10.0.0.2";
        api.Tick = stamp;
        fresh->PingOnce();
        EXPECT_EQ(InternetChecksum(api.Sent.back()), 0) << std::hex << stamp;
    }
}

TEST_F(IcmpClientTest, SequenceNumbersCountUpAndWrap) {
    icmp->PingOnce();
    icmp->PingOnce();
    EXPECT_EQ(api.Sent[0][6], 0);
    EXPECT_EQ(api.Sent[1][6], 1);
    icmp->OnReply = nullptr;
    while (icmp->NextSequence() != 65535) {
        icmp->PingOnce();
        api.Calls.clear();
        api.Sent.clear();
    }
    icmp->PingOnce();
    icmp->PingOnce();
    ASSERT_EQ(api.Sent.size(), 2u);
    EXPECT_EQ(api.Sent[0][6], 0xFF);
    EXPECT_EQ(api.Sent[0][7], 0xFF);
    EXPECT_EQ(api.Sent[1][6], 0);
    EXPECT_EQ(api.Sent[1][7], 0);
}

TEST_F(IcmpClientTest, ACompletedExchangeMakesTheseCallsInOrder) {
    icmp->ReceiveTimeout = 1500;
    api.Datagrams.push_back(Answer(0));
    api.Calls.clear();
    icmp->PingOnce();
    EXPECT_EQ(api.Calls, (std::vector<std::string>{
                             "socket(2,3,1)",
                             "setsockopt(100,0,7,128,4)",
                             // the queue kept for our answers before the request leaves
                             "filter(100,2,bc0a)",
                             "sendto(100,52,0,10.0.0.2:0)",
                             "select(100,1,500000)",
                             "recv(100,1024,0)",
                             "shutdown(100,1)",
                             "close(100)",
                         }));
    EXPECT_TRUE(api.OpenHandles.empty());
}

TEST_F(IcmpClientTest, TimeToLiveIsSetOncePerSocket) {
    for (int i = 0; i < 3; ++i)
        PingExpectingOneOutcome();
    EXPECT_EQ(api.CountCalls("socket"), 3);
    EXPECT_EQ(api.CountCalls("setsockopt(100,0,7,128,4)"), 1);
    EXPECT_EQ(api.CountCalls("setsockopt(101,0,7,128,4)"), 1);
    EXPECT_EQ(api.CountCalls("setsockopt(102,0,7,128,4)"), 1);

    // A failed read leaves the socket open, TTL and all.
    api.SelectResult = 1;
    api.RecvResult = -1;
    EXPECT_THROW(icmp->PingOnce(), EIdSocketError);
    api.SelectResult = -2;
    api.RecvResult = -2;
    api.Calls.clear();
    PingExpectingOneOutcome();
    EXPECT_EQ(api.CountCalls("socket"), 0);
    EXPECT_EQ(api.CountCalls("setsockopt"), 0);
    EXPECT_EQ(api.CountCalls("filter"), 0); // it carries the filter too

    // A failed option raises the report, and the next exchange, on the
    // socket that stayed open, sets it again.
    api.SetSockOptResult = -1;
    api.SetSockOptError = 10055;
    try {
        icmp->PingOnce();
        FAIL();
    } catch (const EIdSocketError& e) {
        EXPECT_EQ(e.Message, "Socket Error # 10055\r\nNo buffer space available.");
    }
    EXPECT_EQ(api.CountCalls("sendto"), 1);
    api.SetSockOptResult = 0;
    api.Calls.clear();
    PingExpectingOneOutcome();
    EXPECT_EQ(api.Calls,
              (std::vector<std::string>{"setsockopt(104,0,7,128,4)", "filter(104,2,bc0a)",
                                        "sendto(104,52,0,10.0.0.2:0)", "select(104,5,0)",
                                        "shutdown(104,1)", "close(104)"}));
}

TEST_F(IcmpClientTest, TimeOutRecord) {
    const auto r = PingExpectingOneOutcome();
    EXPECT_EQ(r.ReceivedBytes, 0);
    EXPECT_EQ(r.SourceAddress, "0.0.0.0");
    EXPECT_EQ(r.IcmpType, 0);
    EXPECT_EQ(r.SequenceNumber, 1);
    EXPECT_EQ(r.RoundTripMs, 0);
    EXPECT_EQ(r.Ttl, 0);
    EXPECT_EQ(r.Outcome, rkTimedOut);
    EXPECT_EQ(lastReplyDuringEvent.back(), TReplyStatus{});
}

TEST_F(IcmpClientTest, FailedWaitIsATimeOut) {
    api.SelectResult = -1;
    api.Datagrams.push_back(MakeDatagram(0, 0, 0));
    EXPECT_EQ(PingExpectingOneOutcome().Outcome, rkTimedOut);
    EXPECT_EQ(api.CountCalls("recv"), 0);
}

TEST_F(IcmpClientTest, AnswersDecodeByType) {
    const struct {
        std::uint8_t type;
        TReplyOutcome outcome;
        std::int32_t rtt;
    } cases[] = {
        {0, rkEchoReply, 15},
        {3, rkUnreachable, -1},
        {11, rkTtlExceeded, -1},
    };
    for (const auto& c : cases) {
        // Built at tick 1000, waited for from 1000, decoded at 1015.
        api.Ticks = {1000, 1000, 1015};
        const std::uint16_t sequence = icmp->NextSequence();
        api.Datagrams.push_back(Answer(c.type, 1000, 57, {192, 0, 2, 33}, 0x1234));
        const auto r = PingExpectingOneOutcome();
        EXPECT_EQ(r.Outcome, c.outcome) << int(c.type);
        EXPECT_EQ(r.ReceivedBytes, 72);
        EXPECT_EQ(r.SourceAddress, "192.0.2.33");
        EXPECT_EQ(r.IcmpType, c.type);
        // An echo reply brings back our sequence number, and an error
        // message quotes it; what stands at its own bytes 6-7 (0x1234
        // here) is something else.
        EXPECT_EQ(r.SequenceNumber, sequence);
        EXPECT_EQ(r.RoundTripMs, c.rtt);
        EXPECT_EQ(r.Ttl, 57);
    }
}

TEST_F(IcmpClientTest, RoundTripIsTakenModulo32Bits) {
    api.Ticks = {0xFFFFFFF0u, 0xFFFFFFF0u, 0x10};
    api.Datagrams.push_back(Answer(0, 0xFFFFFFF0u));
    EXPECT_EQ(PingExpectingOneOutcome().RoundTripMs, 32);
    // A forged stamp from the future reads as negative.
    api.Ticks = {500, 500, 500};
    api.Datagrams.push_back(Answer(0, 501));
    EXPECT_EQ(PingExpectingOneOutcome().RoundTripMs, -1);
}

// Whole milliseconds of the round trip, where the system's finer clock tells
// them: a round trip of 0.3 ms across a tick is under one, not one.
TEST_F(IcmpClientTest, TheFinerClockTellsTheWholeMilliseconds) {
    const struct {
        const char* name;
        std::uint32_t sentTick, answerTick; // the ticks read as it left and at the answer
        std::uint64_t sentUs, answerUs;     // the finer clock's (0: none)
        std::uint32_t answerStamp;          // as the answer carries it back
        std::int32_t delay;
    } cases[] = {
        {"0.3 ms across a tick", 1000, 1001, 1'000'900, 1'001'200, 1000, 0},
        {"1.9 ms across two ticks", 1000, 1002, 1'000'900, 1'002'800, 1000, 1},
        {"2.0 ms", 1000, 1002, 1'000'000, 1'002'000, 1000, 2},
        {"no finer clock", 1000, 1001, 0, 0, 1000, 1},
        {"a clock that disagrees with the ticks", 1000, 1001, 1'000'900, 1'009'000, 1000, 1},
        {"a clock gone backwards", 1000, 1001, 1'000'900, 900, 1000, 1},
        {"a stamp not ours", 1000, 1001, 1'000'900, 1'001'200, 999, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        api.Ticks = {c.sentTick, c.sentTick, c.answerTick}; // sent, wait began, answer
        api.Microseconds = {c.sentUs, c.answerUs};
        api.Datagrams.push_back(Answer(0, c.answerStamp));
        EXPECT_EQ(PingExpectingOneOutcome().RoundTripMs, c.delay);
    }
}

// Bytes 4-7 (identifier and sequence number) tell whose an echo message is,
// and the stamp behind them its delay: shorter than the first is nobody's,
// shorter than the second is ours but undecodable.
TEST_F(IcmpClientTest, ShortAnswersByHeaderLength) {
    enum Fate { PassedOver, TooShort, Decoded };
    const struct {
        int header;
        int total;
        Fate fate;
    } cases[] = {{20, 1, PassedOver}, {20, 27, PassedOver}, {20, 28, TooShort},
                 {20, 31, TooShort},  {20, 32, Decoded},    {60, 67, PassedOver},
                 {60, 68, TooShort},  {60, 71, TooShort},   {60, 72, Decoded}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.header) + "/" + std::to_string(c.total));
        seen.clear();
        api.Ticks = {40, 40, 50};
        api.Datagrams.push_back(Answer(0, 40, 64, {10, 0, 0, 2}, 0, c.header, c.total));
        switch (c.fate) {
        case PassedOver:
            EXPECT_EQ(PingExpectingOneOutcome().Outcome, rkTimedOut);
            break;
        case Decoded: {
            const auto r = PingExpectingOneOutcome();
            EXPECT_EQ(r.ReceivedBytes, c.total);
            EXPECT_EQ(r.RoundTripMs, 10);
            break;
        }
        case TooShort:
            try {
                icmp->PingOnce();
                ADD_FAILURE() << "no exception";
            } catch (const EIdIcmpException& e) {
                EXPECT_EQ(e.Message, "Not enough bytes received");
            }
            EXPECT_TRUE(seen.empty());
            api.Ticks.clear();
            icmp->RawSocket().ReleaseSocket(true);
            break;
        }
        EXPECT_TRUE(api.Datagrams.empty());
    }
}

namespace {

// Where each case's message comes from and what it carries. The exchange's
// request goes to 10.0.0.2 with identifier 0x0ABC; its sequence number is
// the one the client is about to send.
struct Whose {
    const char* Name;
    std::function<std::vector<std::uint8_t>(std::uint16_t sequence)> Message;
    // rkError: passed over, the exchange times out; otherwise the outcome.
    TReplyOutcome Outcome;
    const char* Raised = nullptr; // the exception's text, where one is raised
};

constexpr std::uint16_t kOurId = 0x0ABC;

// An ICMP error of the given type from 10.0.1.254, quoting a request with
// this identifier and sequence number, sent to to, by protocol protocol;
// quotedBytes cuts the quote (header included) short.
std::vector<std::uint8_t> ErrorQuoting(std::uint8_t type, std::uint16_t id, std::uint16_t sequence,
                                       std::array<std::uint8_t, 4> to = {10, 0, 0, 2},
                                       std::uint8_t protocol = 1, std::uint8_t quotedType = 8,
                                       std::size_t quotedBytes = 72) {
    std::vector<std::uint8_t> d(28 + quotedBytes, 0);
    d[0] = 0x45;
    d[8] = 63;
    d[9] = 1;
    d[12] = 10;
    d[13] = 0;
    d[14] = 1;
    d[15] = 254;
    d[20] = type;
    std::vector<std::uint8_t> q(72, 0x45);
    std::fill(q.begin(), q.begin() + 40, 0);
    q[0] = 0x45;
    q[8] = 1;
    q[9] = protocol;
    q[12] = 10;
    std::copy(to.begin(), to.end(), q.begin() + 16);
    q[20] = quotedType;
    q[24] = static_cast<std::uint8_t>(id & 0xFF);
    q[25] = static_cast<std::uint8_t>(id >> 8);
    q[26] = static_cast<std::uint8_t>(sequence & 0xFF);
    q[27] = static_cast<std::uint8_t>(sequence >> 8);
    std::copy_n(q.begin(), quotedBytes, d.begin() + 28);
    return d;
}

std::vector<std::uint8_t> EchoOf(std::uint8_t type, std::uint16_t id, std::uint16_t sequence) {
    auto d = MakeDatagram(type, sequence, 0, 64, {10, 0, 0, 2});
    d[24] = static_cast<std::uint8_t>(id & 0xFF);
    d[25] = static_cast<std::uint8_t>(id >> 8);
    return d;
}

// The datagram with its IP header's total length and the ICMP message's
// checksum filled in, as a raw socket reads a whole one.
std::vector<std::uint8_t> Checksummed(std::vector<std::uint8_t> d) {
    const std::size_t h = 4 * (d[0] & 0x0F);
    d[2] = static_cast<std::uint8_t>(d.size() >> 8);
    d[3] = static_cast<std::uint8_t>(d.size() & 0xFF);
    d[h + 2] = d[h + 3] = 0;
    const std::uint16_t sum = vandrel::InternetChecksum(&d[h], static_cast<int>(d.size() - h));
    d[h + 2] = static_cast<std::uint8_t>(sum >> 8);
    d[h + 3] = static_cast<std::uint8_t>(sum & 0xFF);
    return d;
}

const Whose kWhose[] = {
    {"our echo reply", [](auto seq) { return EchoOf(0, kOurId, seq); }, rkEchoReply},
    {"another identifier", [](auto seq) { return EchoOf(0, 0x1234, seq); }, rkError},
    {"identifier bytes swapped", [](auto seq) { return EchoOf(0, 0xBC0A, seq); }, rkError},
    {"an earlier request's answer",
     [](auto seq) { return EchoOf(0, kOurId, static_cast<std::uint16_t>(seq - 1)); }, rkError},
    {"a later sequence number",
     [](auto seq) { return EchoOf(0, kOurId, static_cast<std::uint16_t>(seq + 1)); }, rkError},
    {"our own request on loopback", [](auto seq) { return EchoOf(8, kOurId, seq); }, rkError},
    {"unreachable quoting ours", [](auto seq) { return ErrorQuoting(3, kOurId, seq); },
     rkUnreachable},
    {"time exceeded quoting ours", [](auto seq) { return ErrorQuoting(11, kOurId, seq); },
     rkTtlExceeded},
    {"source quench quoting ours", [](auto seq) { return ErrorQuoting(4, kOurId, seq); }, rkError},
    {"redirect quoting ours", [](auto seq) { return ErrorQuoting(5, kOurId, seq); }, rkError},
    {"our echo reply read whole with its checksum",
     [](auto seq) { return Checksummed(EchoOf(0, kOurId, seq)); }, rkEchoReply},
    {"our echo reply read whole with a spoilt checksum",
     [](auto seq) {
         auto d = Checksummed(EchoOf(0, kOurId, seq));
         d[22] ^= 0x01;
         return d;
     },
     rkError},
    {"parameter problem quoting ours", [](auto seq) { return ErrorQuoting(12, kOurId, seq); },
     rkError, "Non-echo type response received"},
    {"unreachable quoting another identifier",
     [](auto seq) { return ErrorQuoting(3, 0x1234, seq); }, rkError},
    {"unreachable quoting an earlier request",
     [](auto seq) { return ErrorQuoting(3, kOurId, static_cast<std::uint16_t>(seq - 1)); },
     rkError},
    {"unreachable quoting a request to another host",
     [](auto seq) {
         return ErrorQuoting(3, kOurId, seq, {10, 0, 0, 3});
     },
     rkError},
    {"port unreachable quoting someone's UDP",
     [](auto seq) {
         return ErrorQuoting(3, kOurId, seq, {10, 0, 0, 2}, 17);
     },
     rkError},
    {"time exceeded quoting an echo reply",
     [](auto seq) {
         return ErrorQuoting(11, kOurId, seq, {10, 0, 0, 2}, 1, 0);
     },
     rkError},
    {"unreachable quoting a header alone",
     [](auto seq) {
         return ErrorQuoting(3, kOurId, seq, {10, 0, 0, 2}, 1, 8, 20);
     },
     rkError},
    {"unreachable quoting 7 bytes of the request",
     [](auto seq) {
         return ErrorQuoting(3, kOurId, seq, {10, 0, 0, 2}, 1, 8, 27);
     },
     rkError},
    {"unreachable quoting 8 bytes of the request",
     [](auto seq) {
         return ErrorQuoting(3, kOurId, seq, {10, 0, 0, 2}, 1, 8, 28);
     },
     rkUnreachable},
    {"timestamp reply", [](auto seq) { return EchoOf(14, kOurId, seq); }, rkError},
    {"type 1, unassigned", [](auto seq) { return EchoOf(1, kOurId, seq); }, rkError},
    {"type 255", [](auto seq) { return EchoOf(255, kOurId, seq); }, rkError},
    {"router advertisement quoting ours", [](auto seq) { return ErrorQuoting(9, kOurId, seq); },
     rkError},
    {"shorter than an ICMP header",
     [](auto seq) {
         auto d = EchoOf(0, kOurId, seq);
         d.resize(27);
         return d;
     },
     rkError},
};

} // namespace

// Each message alone, then the same message followed by our answer: what is
// passed over leaves the exchange waiting for the answer that follows.
TEST_F(IcmpClientTest, OnlyWhatAnswersOurRequestIsTheOutcome) {
    for (const Whose& c : kWhose) {
        SCOPED_TRACE(c.Name);
        seen.clear();
        const TReplyStatus kept = icmp->LastReply();
        const std::uint16_t sequence = icmp->NextSequence();
        api.Datagrams.push_back(c.Message(sequence));
        if (c.Raised) {
            try {
                icmp->PingOnce();
                ADD_FAILURE() << "no exception";
            } catch (const EIdIcmpException& e) {
                EXPECT_EQ(e.Message, c.Raised);
            }
            EXPECT_TRUE(seen.empty());
            EXPECT_EQ(icmp->LastReply(), kept);
            icmp->RawSocket().ReleaseSocket(true);
            continue;
        }
        const auto r = PingExpectingOneOutcome();
        EXPECT_EQ(r.Outcome, c.Outcome == rkError ? rkTimedOut : c.Outcome);
        if (c.Outcome == rkError) {
            EXPECT_EQ(r.SequenceNumber, icmp->NextSequence()) << "the time-out record";
            // Behind it, our answer.
            const std::uint16_t next = icmp->NextSequence();
            api.Datagrams.push_back(c.Message(next));
            api.Datagrams.push_back(EchoOf(0, kOurId, next));
            const auto answered = PingExpectingOneOutcome();
            EXPECT_EQ(answered.Outcome, rkEchoReply);
            EXPECT_EQ(answered.SequenceNumber, next);
        } else {
            EXPECT_NE(r.Outcome, rkTimedOut);
            EXPECT_EQ(r.ReceivedBytes, static_cast<std::int32_t>(c.Message(sequence).size()));
        }
        EXPECT_TRUE(api.Datagrams.empty());
    }
}

// Messages passed over do not restart the wait: each wait is for what is
// left of the time-out, and the exchange ends once it has run out, however
// many others keep arriving.
TEST_F(IcmpClientTest, OthersMessagesDoNotStretchTheTimeOut) {
    icmp->ReceiveTimeout = 1000;
    api.Tick = 5000;
    // Each wait returns one foreign message 300 ms after it began.
    api.OnSelect = [this] {
        api.Tick += 300;
        api.Datagrams.push_back(EchoOf(0, 0x1234, 0));
    };
    api.Calls.clear();
    const auto r = PingExpectingOneOutcome();
    EXPECT_EQ(r.Outcome, rkTimedOut);
    std::vector<std::string> waits;
    for (const auto& call : api.Calls)
        if (call.rfind("select", 0) == 0)
            waits.push_back(call);
    EXPECT_EQ(waits, (std::vector<std::string>{"select(100,1,0)", "select(100,0,700000)",
                                               "select(100,0,400000)", "select(100,0,100000)"}));
    EXPECT_EQ(api.Tick, 6200u);

    // The wait is timed from its own start, not from the request's stamp.
    api.Calls.clear();
    api.OnSelect = nullptr;
    api.Ticks = {0, 900, 1500, 1900};
    api.Datagrams.push_back(EchoOf(0, 0x1234, 0));
    api.Datagrams.push_back(EchoOf(0, kOurId, icmp->NextSequence()));
    EXPECT_EQ(PingExpectingOneOutcome().Outcome, rkEchoReply);
    EXPECT_EQ(api.CountCalls("select(100,0,400000)") + api.CountCalls("select(101,0,400000)"), 1);
}

TEST_F(IcmpClientTest, ATimeOutOfZeroReadsWhatIsQueuedWithoutWaiting) {
    icmp->ReceiveTimeout = 0;
    const std::uint16_t sequence = icmp->NextSequence();
    api.Datagrams.push_back(EchoOf(8, kOurId, sequence));
    api.Datagrams.push_back(EchoOf(0, 0x1234, sequence));
    api.Datagrams.push_back(EchoOf(0, kOurId, sequence));
    api.Calls.clear();
    EXPECT_EQ(PingExpectingOneOutcome().Outcome, rkEchoReply);
    EXPECT_EQ(api.CountCalls("select(100,0,0)"), 3);

    // Nothing of ours queued: a time-out once the queue is empty, or once
    // the clock has moved on, whichever comes first.
    api.Datagrams.push_back(EchoOf(0, 0x1234, 0));
    EXPECT_EQ(PingExpectingOneOutcome().Outcome, rkTimedOut);
    api.TickStep = 1;
    for (int i = 0; i < 5; ++i)
        api.Datagrams.push_back(EchoOf(0, 0x1234, 0));
    EXPECT_EQ(PingExpectingOneOutcome().Outcome, rkTimedOut);
    EXPECT_EQ(api.Datagrams.size(), 4u);
}

TEST_F(IcmpClientTest, WithoutALimitTheWaitGoesOnPastOthersMessages) {
    icmp->ReceiveTimeout = -2;
    api.Tick = 0;
    api.TickStep = 100000;
    for (int i = 0; i < 50; ++i)
        api.Datagrams.push_back(EchoOf(0, 0x1234, 0));
    api.Datagrams.push_back(EchoOf(0, kOurId, icmp->NextSequence()));
    api.Calls.clear();
    EXPECT_EQ(PingExpectingOneOutcome().Outcome, rkEchoReply);
    EXPECT_EQ(api.CountCalls("select(100,inf)"), 51);
}

TEST_F(IcmpClientTest, LongerDatagramIsCutToTheBuffer) {
    api.Datagrams.push_back(Answer(0, 0, 64, {127, 0, 0, 1}, 0, 20, 1500));
    EXPECT_EQ(PingExpectingOneOutcome().ReceivedBytes, 1024);
}

TEST_F(IcmpClientTest, FailedReadRaisesTheReportAndKeepsTheSocket) {
    api.SelectResult = 1;
    api.RecvResult = -1;
    api.RecvError = 10040;
    try {
        icmp->PingOnce();
        FAIL();
    } catch (const EIdSocketError& e) {
        EXPECT_EQ(e.ErrorNumber, 10040);
        EXPECT_EQ(e.Message, "Socket Error # 10040\r\nMessage too long.");
    }
    EXPECT_TRUE(seen.empty());
    EXPECT_EQ(api.OpenHandles.size(), 1u);

    // The next exchange reuses that socket, and afterwards closes it.
    api.SelectResult = -2;
    api.RecvResult = -2;
    api.Datagrams.push_back(Answer(0));
    EXPECT_EQ(PingExpectingOneOutcome().Outcome, rkEchoReply);
    EXPECT_EQ(api.CountCalls("socket"), 1);
    EXPECT_TRUE(api.OpenHandles.empty());
    // A completed exchange leaves nothing open, so the next opens a new one.
    PingExpectingOneOutcome();
    EXPECT_EQ(api.CountCalls("socket"), 2);
}

TEST_F(IcmpClientTest, SendFailuresPassThroughAndSpendTheSequence) {
    api.SendResult = -1;
    api.SendError = 10040;
    EXPECT_THROW(icmp->PingOnce(), EIdPackageSizeTooBig);
    api.SendResult = 51;
    EXPECT_THROW(icmp->PingOnce(), EIdNotAllBytesSent);
    api.RefuseSocket = true;
    icmp->RawSocket().ReleaseSocket(true);
    EXPECT_THROW(icmp->PingOnce(), EIdInvalidSocket);
    icmp->Host = "nowhere.invalid";
    EXPECT_THROW(icmp->PingOnce(), EIdSocketError);
    EXPECT_EQ(icmp->NextSequence(), 4);
    EXPECT_TRUE(seen.empty());
    EXPECT_EQ(icmp->LastReply(), TReplyStatus{});
}

TEST_F(IcmpClientTest, EachSendLooksTheHostUpAfresh) {
    api.Hosts["peer.test"] = {10, 9, 8, 7};
    icmp->Host = "peer.test";
    icmp->PingOnce();
    api.Hosts["peer.test"] = {10, 9, 8, 6};
    icmp->PingOnce();
    EXPECT_EQ(api.CountCalls("lookup(peer.test)"), 2);
    EXPECT_EQ(api.SentTo.back().Address[3], 6);
}

// Behind a name server that takes 2 s, the window is served while the name
// is looked up, and the delay is the host's alone: the request is stamped
// as it leaves, not before the lookup.
TEST_F(IcmpClientTest, TheRoundTripStartsAsTheRequestLeaves) {
    const auto server = HeldNameServer();
    icmp->ReceiveTimeout = 1000;
    api.Tick = 5000;
    int serves = 0;
    icmp->WaitServer = [&] {
        api.Tick += 500; // the window's clock goes on while the lookup waits
        if (++serves == 4)
            server->Release();
        return true;
    };
    // The host answers at once, with the request's own stamp.
    std::uint32_t stamp = 0;
    api.OnSelect = [&] {
        if (!api.Sent.empty() && api.Datagrams.empty()) {
            const auto& request = api.Sent.back();
            stamp = static_cast<std::uint32_t>(request[8] | request[9] << 8 | request[10] << 16 |
                                               request[11] << 24);
            api.Datagrams.push_back(Answer(0, stamp));
        }
    };
    const std::uint32_t tickWhenFound = 5000 + 500 * 4;
    const TReplyStatus reply = PingExpectingOneOutcome();
    EXPECT_GE(serves, 4);
    EXPECT_EQ(reply.Outcome, rkEchoReply);
    EXPECT_EQ(stamp, tickWhenFound + 500u * static_cast<std::uint32_t>(serves - 4));
    EXPECT_EQ(reply.RoundTripMs, 0);
    ASSERT_EQ(api.Sent.size(), 1u);
    EXPECT_EQ(InternetChecksum(api.Sent[0]), 0); // over the stamp as sent
}

// Stop while the name is looked up: no request leaves, no socket is opened
// for it, and the exchange has no outcome; its sequence number is spent.
TEST_F(IcmpClientTest, AnExchangeAbandonedWhileItsHostIsLookedUpSendsNothing) {
    const auto server = HeldNameServer();
    icmp->WaitServer = [] { return false; };
    api.Calls.clear();
    icmp->PingOnce();
    EXPECT_EQ(api.Calls, (std::vector<std::string>{"lookup apart"}));
    EXPECT_TRUE(seen.empty());
    EXPECT_EQ(icmp->LastReply(), TReplyStatus{});
    EXPECT_EQ(icmp->NextSequence(), 1);
    // A socket that a failed exchange left open is closed all the same.
    icmp->Host = "10.0.0.2";
    api.SendResult = -1;
    api.SendError = 10065;
    EXPECT_THROW(icmp->PingOnce(), EIdSocketError);
    ASSERT_EQ(api.OpenHandles.size(), 1u);
    icmp->Host = "slow.test";
    icmp->PingOnce();
    EXPECT_TRUE(api.OpenHandles.empty());
    EXPECT_EQ(api.CountCalls("sendto"), 1);
    server->Release();
    EXPECT_TRUE(server->WaitAnswered(2));
}

TEST_F(IcmpClientTest, HandlerSeesThePreviousRecordAndMayRaise) {
    api.Datagrams.push_back(Answer(0));
    const auto first = PingExpectingOneOutcome();
    EXPECT_EQ(first.Outcome, rkEchoReply);
    PingExpectingOneOutcome(); // a time-out
    EXPECT_EQ(lastReplyDuringEvent[0], TReplyStatus{});
    EXPECT_EQ(lastReplyDuringEvent[1], first);

    icmp->OnReply = [](TComponent*, const TReplyStatus&) { throw EIdException("handler"); };
    const auto kept = icmp->LastReply();
    EXPECT_THROW(icmp->PingOnce(), EIdException);
    EXPECT_EQ(icmp->LastReply(), kept);
    EXPECT_EQ(api.OpenHandles.size(), 1u);
}

TEST_F(IcmpClientTest, WithoutAHandlerTheRecordIsStillKept) {
    icmp->OnReply = nullptr;
    api.Ticks = {10, 10, 12};
    api.Datagrams.push_back(Answer(0, 10));
    icmp->PingOnce();
    EXPECT_EQ(icmp->LastReply().Outcome, rkEchoReply);
    EXPECT_EQ(icmp->LastReply().RoundTripMs, 2);
}

TEST(ReplyOutcome, NamesForTheProbe) {
    EXPECT_STREQ(ReplyOutcomeName(rkEchoReply), "rkEchoReply");
    EXPECT_STREQ(ReplyOutcomeName(rkError), "rkError");
    EXPECT_STREQ(ReplyOutcomeName(rkTimedOut), "rkTimedOut");
    EXPECT_STREQ(ReplyOutcomeName(rkUnreachable), "rkUnreachable");
    EXPECT_STREQ(ReplyOutcomeName(rkTtlExceeded), "rkTtlExceeded");
    EXPECT_STREQ(ReplyOutcomeName(static_cast<TReplyOutcome>(9)), "");
}
