#include "IdIcmpClient.h"
#include "ScriptedSocketApi.h"

#include <gtest/gtest.h>

#include <vector>

using namespace vandrel;
using vandrel::testing::MakeDatagram;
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

    TReplyStatus PingExpectingOneOutcome() {
        const auto before = seen.size();
        icmp->PingOnce();
        EXPECT_EQ(seen.size(), before + 1);
        EXPECT_EQ(icmp->LastReply(), seen.back());
        return seen.back();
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
    api.Datagrams.push_back(MakeDatagram(0, 0, 0));
    api.Calls.clear();
    icmp->PingOnce();
    EXPECT_EQ(api.Calls, (std::vector<std::string>{
                             "socket(2,3,1)",
                             "setsockopt(100,0,7,128,4)",
                             "sendto(100,52,0,10.0.0.2:0)",
                             "select(100,1,500000)",
                             "recv(100,1024,0)",
                             "shutdown(100,1)",
                             "close(100)",
                         }));
    EXPECT_TRUE(api.OpenHandles.empty());
}

// The time-to-live goes on each new socket once; a socket that an exchange
// left open keeps it, and one whose option failed gets it again.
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
              (std::vector<std::string>{"setsockopt(104,0,7,128,4)", "sendto(104,52,0,10.0.0.2:0)",
                                        "select(104,5,0)", "shutdown(104,1)", "close(104)"}));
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
        {8, rkEchoReply, 15},
        {3, rkUnreachable, -1},
        {11, rkTtlExceeded, -1},
    };
    for (const auto& c : cases) {
        // Built at tick 1000, decoded at tick 1015.
        api.Ticks = {1000, 1015};
        api.Datagrams.push_back(MakeDatagram(c.type, 0x1234, 1000, 57, {192, 0, 2, 33}));
        const auto r = PingExpectingOneOutcome();
        EXPECT_EQ(r.Outcome, c.outcome) << int(c.type);
        EXPECT_EQ(r.ReceivedBytes, 72);
        EXPECT_EQ(r.SourceAddress, "192.0.2.33");
        EXPECT_EQ(r.IcmpType, c.type);
        EXPECT_EQ(r.SequenceNumber, 0x1234);
        EXPECT_EQ(r.RoundTripMs, c.rtt);
        EXPECT_EQ(r.Ttl, 57);
    }
}

TEST_F(IcmpClientTest, RoundTripIsTakenModulo32Bits) {
    api.Ticks = {0xFFFFFFF0u, 0x10};
    api.Datagrams.push_back(MakeDatagram(0, 0, 0xFFFFFFF0u));
    EXPECT_EQ(PingExpectingOneOutcome().RoundTripMs, 32);
    // A stamp from the future (another sender's reply) reads as negative.
    api.Ticks = {500, 500};
    api.Datagrams.push_back(MakeDatagram(0, 0, 501));
    EXPECT_EQ(PingExpectingOneOutcome().RoundTripMs, -1);
}

TEST_F(IcmpClientTest, ShortAnswersByHeaderLength) {
    const struct {
        int header;
        int total;
        bool decoded;
    } cases[] = {{20, 27, false}, {20, 28, true}, {60, 67, false}, {60, 68, true}, {20, 1, false}};
    for (const auto& c : cases) {
        seen.clear();
        api.Ticks = {40, 50};
        api.Datagrams.push_back(
            MakeDatagram(0, 7, 0xDEADBEEF, 64, {10, 0, 0, 2}, c.header, c.total));
        if (c.decoded) {
            const auto r = PingExpectingOneOutcome();
            EXPECT_EQ(r.ReceivedBytes, c.total);
            EXPECT_EQ(r.RoundTripMs, 50) << "timestamp bytes beyond the datagram read as zero";
        } else {
            try {
                icmp->PingOnce();
                FAIL() << c.header << "/" << c.total;
            } catch (const EIdIcmpException& e) {
                EXPECT_EQ(e.Message, "Not enough bytes received");
            }
            EXPECT_TRUE(seen.empty());
        }
    }
}

TEST_F(IcmpClientTest, OtherTypesAreRejectedAndLeaveTheLastReply) {
    api.Datagrams.push_back(MakeDatagram(0, 0, 0));
    const auto kept = PingExpectingOneOutcome();
    for (int type : {1, 4, 5, 12, 13, 14, 255}) {
        api.Datagrams.push_back(MakeDatagram(static_cast<std::uint8_t>(type), 0, 0));
        try {
            icmp->PingOnce();
            FAIL() << type;
        } catch (const EIdIcmpException& e) {
            EXPECT_EQ(e.Message, "Non-echo type response received");
            EXPECT_STREQ(e.ClassName(), "EIdIcmpException");
        }
        EXPECT_EQ(seen.size(), 1u);
        EXPECT_EQ(icmp->LastReply(), kept);
    }
}

TEST_F(IcmpClientTest, AnyEchoReplyIsTakenWhateverItsIdentifier) {
    auto d = MakeDatagram(0, 999, 0);
    d[24] = 0x11; // identifier of another process
    d[25] = 0x22;
    api.Datagrams.push_back(d);
    const auto r = PingExpectingOneOutcome();
    EXPECT_EQ(r.Outcome, rkEchoReply);
    EXPECT_EQ(r.SequenceNumber, 999);
}

TEST_F(IcmpClientTest, LongerDatagramIsCutToTheBuffer) {
    api.Datagrams.push_back(MakeDatagram(0, 0, 0, 64, {127, 0, 0, 1}, 20, 1500));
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
    api.Datagrams.push_back(MakeDatagram(0, 0, 0));
    PingExpectingOneOutcome();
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

TEST_F(IcmpClientTest, HandlerSeesThePreviousRecordAndMayRaise) {
    api.Datagrams.push_back(MakeDatagram(0, 0, 0));
    const auto first = PingExpectingOneOutcome();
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
    api.Ticks = {10, 12};
    api.Datagrams.push_back(MakeDatagram(0, 0, 10));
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
