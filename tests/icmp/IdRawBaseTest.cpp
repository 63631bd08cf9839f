/*
 * Runs a raw socket client against a scripted socket layer that logs calls as text, so that system
 * calls, their arguments and their order can be checked without a network. Each test gets a new
 * api and client, scripts results or failures in api, then compares the log, the returned count or
 * the exception. The client opens its socket on first use and keeps it, so later calls in a test
 * depend on earlier ones.
 */
#include "IdRawBase.h"
#include "ScriptedSocketApi.h"

#include <gtest/gtest.h>

using namespace vandrel;
using vandrel::testing::ScriptedSocketApi;

class RawBaseTest : public ::testing::Test {
protected:
    // Declared before raw: members are destroyed in reverse order, so the client can still call
    // api while it closes its socket.
    ScriptedSocketApi api;
    std::unique_ptr<TIdRawClient> raw = std::make_unique<TIdRawClient>(nullptr, &api);
    const std::uint8_t data[52] = {8};
};

TEST_F(RawBaseTest, NewEndpointDefaults) {
    EXPECT_EQ(raw->Protocol, 255);
    EXPECT_EQ(raw->ReceiveTimeout, 0);
    EXPECT_EQ(raw->Port, 0);
    EXPECT_EQ(raw->BufferSize(), 8192);
    EXPECT_EQ(raw->OutgoingTtl(), 128);
    EXPECT_TRUE(raw->Host.empty());
    EXPECT_FALSE(raw->RawSocket().HandleAllocated());
    raw->SetBufferSize(0);
    EXPECT_EQ(raw->BufferSize(), 0);
}

TEST_F(RawBaseTest, SendResolvesThenOpensThenSends) {
    api.Hosts["peer.test"] = {10, 0, 0, 9};
    raw->Protocol = 1;
    raw->Host = "peer.test";
    api.Calls.clear();
    raw->SendDatagram(raw->Host, 7, data, 52);
    // The TTL must be set before the first datagram leaves. The 1 is Protocol, 128 the default
    // TTL, and the port is the argument 7, not raw->Port, which is 0.
    EXPECT_EQ(api.Calls, (std::vector<std::string>{"lookup(peer.test)", "socket(2,3,1)",
                                                   "setsockopt(100,0,7,128,4)",
                                                   "sendto(100,52,0,10.0.0.9:7)"}));
    EXPECT_EQ(raw->Host, "peer.test");
}

TEST_F(RawBaseTest, FailedLookupRaisesBeforeAnySocket) {
    try {
        raw->SendDatagram("nowhere.invalid", 0, data, 52);
        FAIL();
    } catch (const EIdSocketError& e) {
        EXPECT_EQ(e.Message, "Socket Error # 11001\r\n");
    }
    EXPECT_EQ(api.CountCalls("socket"), 0);
}

TEST_F(RawBaseTest, RefusedSocketRaisesAfterTheLookupAndSendsNothing) {
    api.Hosts["peer.test"] = {10, 0, 0, 9};
    api.RefuseSocket = true;
    EXPECT_THROW(raw->SendDatagram("peer.test", 0, data, 52), EIdInvalidSocket);
    EXPECT_EQ(api.CountCalls("lookup"), 1);
    EXPECT_EQ(api.CountCalls("sendto"), 0);
}

TEST_F(RawBaseTest, TtlFailureRaisesTheReport) {
    api.SetSockOptResult = -1;
    api.SetSockOptError = 10022;
    try {
        raw->SendDatagram("10.0.0.1", 0, data, 52);
        FAIL();
    } catch (const EIdSocketError& e) {
        EXPECT_EQ(e.ErrorNumber, 10022);
    }
    EXPECT_EQ(api.CountCalls("sendto"), 0);
}

TEST_F(RawBaseTest, TtlFailureIsRaisedAgainAtEachAccessUntilItIsSet) {
    api.SetSockOptResult = -1;
    api.SetSockOptError = 10022;
    std::uint8_t buffer[16];
    EXPECT_THROW(raw->SendDatagram("10.0.0.1", 0, data, 52), EIdSocketError);
    EXPECT_THROW(raw->ReceiveDatagram(buffer, 16, 0), EIdSocketError);
    EXPECT_THROW(raw->AcquireSocket(), EIdSocketError);
    // The failed option leaves the handle open: three accesses share one socket, and each tries
    // the option again before going further.
    EXPECT_EQ(api.CountCalls("socket"), 1);
    EXPECT_EQ(api.CountCalls("setsockopt"), 3);
    EXPECT_EQ(api.CountCalls("select"), 0);
    api.SetSockOptResult = 0;
    raw->SendDatagram("10.0.0.1", 0, data, 52);
    raw->SendDatagram("10.0.0.1", 0, data, 52);
    // Three failures and one success; the second send finds the TTL already set.
    EXPECT_EQ(api.CountCalls("setsockopt"), 4);
    EXPECT_EQ(api.CountCalls("sendto"), 2);
}

TEST_F(RawBaseTest, SocketStaysOpenAcrossSendsAndTakesProtocolOnlyWhenOpened) {
    raw->Protocol = 1;
    raw->SendDatagram("10.0.0.1", 0, data, 52);
    raw->Protocol = 6;
    raw->SendDatagram("10.0.0.1", 0, data, 52);
    EXPECT_EQ(api.CountCalls("socket"), 1);
    EXPECT_EQ(api.CountCalls("setsockopt"), 1);
    raw->RawSocket().ReleaseSocket(true);
    raw->SendDatagram("10.0.0.1", 0, data, 52);
    // Reopening ends the log with socket, setsockopt and sendto, so the third from last shows the
    // protocol taken.
    EXPECT_EQ(api.Calls[api.Calls.size() - 3], "socket(2,3,6)");
}

TEST_F(RawBaseTest, ReceiveRefusesAnEmptyRequestAtOnce) {
    std::uint8_t buffer[16];
    api.Calls.clear();
    EXPECT_EQ(raw->ReceiveDatagram(buffer, 0, 100), 0);
    EXPECT_EQ(raw->ReceiveDatagram(buffer, -5, 100), 0);
    EXPECT_EQ(raw->ReceiveDatagram(nullptr, 16, 100), 0);
    EXPECT_TRUE(api.Calls.empty());
}

TEST_F(RawBaseTest, ReceiveWaitsWithTheGivenOrTheStoredTimeOut) {
    std::uint8_t buffer[16];
    // Milliseconds become seconds and microseconds: 2500 gives 2 and 500000. A negative argument
    // selects the stored value; if that is negative too, the wait has no limit.
    const struct {
        int stored;
        int given;
        const char* wait;
    } cases[] = {
        {700, 2500, "select(100,2,500000)"}, {700, -1, "select(100,0,700000)"},
        {700, -9, "select(100,0,700000)"},   {-2, -1, "select(100,inf)"},
        {0, -1, "select(100,0,0)"},
    };
    for (const auto& c : cases) {
        raw->ReceiveTimeout = c.stored;
        EXPECT_EQ(raw->ReceiveDatagram(buffer, 16, c.given), 0);
        EXPECT_EQ(api.Calls.back(), c.wait) << c.stored << " " << c.given;
    }
    EXPECT_EQ(api.CountCalls("recv"), 0);
}

TEST_F(RawBaseTest, ReceiveReadsOnceWhenReadable) {
    std::uint8_t buffer[16];
    api.Datagrams.push_back(std::vector<std::uint8_t>{1, 2, 3});
    EXPECT_EQ(raw->ReceiveDatagram(buffer, 16, 0), 3);
    EXPECT_EQ(buffer[2], 3);
    // Forces readiness so that the recv failure is reached and returned as -1.
    api.SelectResult = 1;
    api.RecvResult = -1;
    EXPECT_EQ(raw->ReceiveDatagram(buffer, 16, 0), -1);
    // A failed select returns 0, as a time-out does, and skips recv, so the count stays at 2.
    api.SelectResult = -1;
    EXPECT_EQ(raw->ReceiveDatagram(buffer, 16, 0), 0);
    EXPECT_EQ(api.CountCalls("recv"), 2);
}

TEST_F(RawBaseTest, DestructionClosesTheSocketBeforeTheStackGoes) {
    raw->SendDatagram("10.0.0.1", 0, data, 52);
    api.Calls.clear();
    raw.reset();
    // Cleanup comes last because the handle can only be closed while the stack is still up.
    EXPECT_EQ(api.Calls, (std::vector<std::string>{"shutdown(100,1)", "close(100)", "cleanup"}));
}
