/*
 * Drives a socket handle against a scripted socket API that records calls as text, such as
 * "select(100,2,500000)", and answers with results set by the test. The handle reaches the API
 * through the stack it is built on, so comparing the recorded texts pins both the arguments and
 * the order of system calls. The tests follow a socket through opening, waiting, sending, setting
 * options, receiving and release. Most of them open a socket first, because waiting without one
 * raises. The scripted API numbers sockets from 100 upwards, which is how a test tells a new
 * socket from the one it replaced.
 */
#include "IdSocketHandle.h"
#include "ScriptedSocketApi.h"

#include <gtest/gtest.h>

using namespace vandrel;
using vandrel::testing::ScriptedSocketApi;

class SocketHandleTest : public ::testing::Test {
protected:
    // Declaration order matters: the stack holds on to the api and the handle to the stack, so
    // they are built in this order and destroyed in reverse.
    ScriptedSocketApi api;
    TIdStack stack{api};
    TIdSocketHandle handle{stack};
};

// The split is plain division and remainder by 1000: 2500 ms gives 2 s and 500 * 1000 us. Only -2
// means no limit; -1 goes through the same arithmetic and comes out as 0 s and -1000 us.
TEST_F(SocketHandleTest, WaitSplitsTheTimeOutIntoSecondsAndMicroseconds) {
    handle.OpenSocket(Id_SOCK_RAW, 1);
    const struct {
        int ms;
        const char* call;
    } cases[] = {
        {2500, "select(100,2,500000)"}, {999, "select(100,0,999000)"}, {1000, "select(100,1,0)"},
        {0, "select(100,0,0)"},         {-2, "select(100,inf)"},       {-1, "select(100,0,-1000)"},
    };
    for (const auto& c : cases) {
        handle.WaitReadable(c.ms);
        EXPECT_EQ(api.Calls.back(), c.call) << c.ms;
    }
}

// The result is compared with exactly 1, the one socket asked about. An error (-1) reads as not
// readable instead of raising, and so does a count of 2.
TEST_F(SocketHandleTest, WaitIsTrueOnlyWhenSelectAnswersOne) {
    handle.OpenSocket(Id_SOCK_RAW, 1);
    const struct {
        int select;
        bool readable;
    } cases[] = {{1, true}, {0, false}, {-1, false}, {2, false}};
    for (const auto& c : cases) {
        api.SelectResult = c.select;
        EXPECT_EQ(handle.WaitReadable(100), c.readable) << c.select;
    }
}

// A served wait waits on the socket in slices, so an answer ends it the
// moment it comes, and serves between them; each slice is what is left of
// the time-out, never more. The clock moves by what each select waited.
TEST_F(SocketHandleTest, ServedWaitSlicesTheTimeOutAndServesBetween) {
    handle.OpenSocket(Id_SOCK_RAW, 1);
    api.SlicedWaits = true;
    int selects = 0;
    int readableAt = -1; // the select that finds something, -1 none
    // Runs once the select is recorded, so the last call is the one being answered. The text after
    // its last comma is the microseconds: "10000)" parses as 10000 and moves the clock by 10 ms.
    // The seconds can be ignored because a slice is far below one second.
    api.OnSelect = [&] {
        const std::string& call = api.Calls.back();
        const auto comma = call.rfind(',');
        api.Tick += static_cast<std::uint32_t>(std::stoi(call.substr(comma + 1)) / 1000);
        if (++selects == readableAt)
            api.Datagrams.push_back({std::vector<std::uint8_t>{0x45, 0, 0, 20}});
    };
    const struct {
        int ms;
        int readableAt;
        int stopAtServe; // serve answers false at this call, 0 never
        int result;
        int selects;
        int serves;
        std::int64_t lastSliceUs;
    } cases[] = {
        {25, -1, 0, 0, 3, 2, 5000},                   // 10, 10, 5: the time-out
        {30, -1, 0, 0, 3, 2, 10000},                  // exactly three slices
        {0, -1, 0, 0, 1, 0, 0},                       // one look, no serving
        {1000, 4, 0, 1, 4, 3, 10000},                 // the answer ends it at once
        {1000, -1, 3, kSelectAbandoned, 3, 3, 10000}, // Stop while it waits
        {-2, 7, 0, 1, 7, 6, 10000},                   // no limit: slices until the answer
    };
    // The clock is not set back between rows, so the wait has to measure from its own start and
    // not from zero.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ms);
        api.Calls.clear();
        // Nobody receives the datagram a row pushes, so it has to be dropped here or it would
        // still be queued in the next row.
        api.Datagrams.clear();
        selects = 0;
        readableAt = c.readableAt;
        int serves = 0;
        // The count is raised before it is compared, so the first call is 1 and a stopAtServe of 0
        // is never met. Returning false abandons the wait: with 3, three selects and three serves
        // have run by then.
        const int result = handle.WaitReadable(c.ms, [&] { return ++serves != c.stopAtServe; });
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(selects, c.selects);
        EXPECT_EQ(serves, c.serves);
        const std::string& last = api.Calls.back();
        EXPECT_EQ(last.substr(last.rfind(',') + 1), std::to_string(c.lastSliceUs) + ")");
    }
}

TEST_F(SocketHandleTest, WaitWithoutASocketRaises) {
    try {
        handle.WaitReadable(10);
        FAIL();
    } catch (const EIdConnClosedGracefully& e) {
        EXPECT_EQ(e.Message, "Connection Closed Gracefully.");
    }
    // The check for a socket comes before the system is asked, so no select is recorded.
    EXPECT_EQ(api.CountCalls("select"), 0);
}

// A refused socket has its own exception class, with a fixed text and no system error number. The
// handle stays unallocated afterwards.
TEST_F(SocketHandleTest, RefusedSocketRaisesWithoutErrorNumber) {
    api.RefuseSocket = true;
    try {
        handle.OpenSocket(Id_SOCK_RAW, 1);
        FAIL();
    } catch (const EIdInvalidSocket& e) {
        EXPECT_EQ(e.Message, "Cannot allocate socket.");
    }
    EXPECT_FALSE(handle.HandleAllocated());
    EXPECT_EQ(handle.Handle(), Id_INVALID_SOCKET);
}

// The handle owns one socket at a time. A second open shuts down and closes socket 100 before
// asking for the next, so the old one is not leaked and 101 takes its place.
TEST_F(SocketHandleTest, OpeningReleasesTheOldSocketFirst) {
    api.Calls.clear();
    handle.OpenSocket(Id_SOCK_RAW, 1);
    handle.OpenSocket(Id_SOCK_RAW, 1);
    EXPECT_EQ(api.Calls, (std::vector<std::string>{"socket(2,3,1)", "shutdown(100,1)", "close(100)",
                                                   "socket(2,3,1)"}));
    EXPECT_EQ(handle.Handle(), 101);
}

TEST_F(SocketHandleTest, ReleaseShutsDownThenClosesAndForgetsAddresses) {
    handle.OpenSocket(Id_SOCK_RAW, 1);
    handle.IP = "10.0.0.1";
    handle.Port = 7;
    handle.PeerIP = "10.0.0.2";
    handle.PeerPort = 8;
    api.Calls.clear();
    handle.ReleaseSocket(false);
    EXPECT_EQ(api.Calls, (std::vector<std::string>{"shutdown(100,1)", "close(100)"}));
    EXPECT_TRUE(handle.PeerIP.empty());
    EXPECT_EQ(handle.PeerPort, 0);
    // Only the peer's side is cleared; the handle's own IP outlives the socket.
    EXPECT_EQ(handle.IP, "10.0.0.1");
    handle.ReleaseSocket(true); // nothing open: nothing happens
    EXPECT_EQ(api.Calls.size(), 2u);
}

// A result of -1 is sorted by its error number: 10040 gets a class of its own, and 10051 becomes a
// general socket error carrying the number. Any other result must equal the length asked for.
TEST_F(SocketHandleTest, SendClassifiesEachOutcome) {
    handle.OpenSocket(Id_SOCK_RAW, 1);
    const char data[52] = {};

    // Port 0x1234 is 4660 in decimal. It must reach the system high byte first, 0x12 then 0x34,
    // whatever the byte order of the machine.
    handle.SendToAddress("10.1.2.3", 0x1234, data, 52);
    EXPECT_EQ(api.Calls.back(), "sendto(100,52,0,10.1.2.3:4660)");
    EXPECT_EQ(api.SentTo.back().Family, 2);
    EXPECT_EQ(api.SentTo.back().Port[0], 0x12);
    EXPECT_EQ(api.SentTo.back().Port[1], 0x34);

    api.SendResult = -1;
    api.SendError = 10040;
    // The inner handler checks the text and throws again, so the outer macro still sees the
    // exception and fails if none came.
    EXPECT_THROW(
        try {
            handle.SendToAddress("10.1.2.3", 0, data, 52);
        } catch (const EIdPackageSizeTooBig& e) {
            EXPECT_EQ(e.Message, "Package Size Too Big.");
            throw;
        },
        EIdPackageSizeTooBig);

    api.SendError = 10051;
    try {
        handle.SendToAddress("10.1.2.3", 0, data, 52);
        FAIL();
    } catch (const EIdSocketError& e) {
        EXPECT_EQ(e.ErrorNumber, 10051);
        EXPECT_EQ(e.Message, "Socket Error # 10051\r\nNetwork is unreachable.");
    }

    // One byte short, one byte over and nothing at all are treated alike: whatever differs from 52
    // raises.
    for (int count : {51, 53, 0}) {
        api.SendResult = count;
        try {
            handle.SendToAddress("10.1.2.3", 0, data, 52);
            FAIL() << count;
        } catch (const EIdNotAllBytesSent& e) {
            EXPECT_EQ(e.Message, "Not all bytes sent.");
        }
    }
    // A failed send does not release the socket; the caller may go on using it.
    EXPECT_TRUE(handle.HandleAllocated());
}

TEST_F(SocketHandleTest, FailedOptionRaisesTheReport) {
    handle.OpenSocket(Id_SOCK_RAW, 1);
    api.SetSockOptResult = -1;
    api.SetSockOptError = 10042;
    try {
        handle.SetOption(Id_IPPROTO_IP, Id_IP_TTL, 128);
        FAIL();
    } catch (const EIdSocketError& e) {
        EXPECT_EQ(e.Message, "Socket Error # 10042\r\nBad protocol option.");
    }
    // The recorded fields are socket, level, option, value and the value's size in bytes.
    EXPECT_EQ(api.Calls.back(), "setsockopt(100,0,7,128,4)");
}

// The handle remembers the value its socket carries and skips a call that would change nothing. Of
// the six calls up to the first check, three reach the system: 128, 64, and 128 again through
// SetOption.
TEST_F(SocketHandleTest, TtlIsSetOnlyWhereTheSocketDoesNotCarryIt) {
    handle.OpenSocket(Id_SOCK_RAW, 1);
    api.Calls.clear();
    handle.SetTtl(128);
    handle.SetTtl(128);
    handle.SetTtl(64); // a new value is applied at once
    handle.SetTtl(64);
    handle.SetOption(Id_IPPROTO_IP, Id_IP_TTL, 128); // set directly: known too
    handle.SetTtl(128);
    EXPECT_EQ(api.Calls,
              (std::vector<std::string>{"setsockopt(100,0,7,128,4)", "setsockopt(100,0,7,64,4)",
                                        "setsockopt(100,0,7,128,4)"}));

    // A failure raises and changes nothing: the socket still carries 128.
    api.SetSockOptResult = -1;
    EXPECT_THROW(handle.SetTtl(32), EIdSocketError);
    // Tried twice because a refused value must not be remembered: the second attempt has to reach
    // the system as well.
    EXPECT_THROW(handle.SetTtl(32), EIdSocketError);
    handle.SetTtl(128);
    // Three calls from before plus the two refused ones; the last SetTtl(128) added none.
    EXPECT_EQ(api.CountCalls("setsockopt"), 5);
    api.SetSockOptResult = 0;

    // Another socket, whether after a release or by opening anew, starts
    // with the system's value, which nobody asked for.
    handle.ReleaseSocket(true);
    // This socket is 101 and the one opened over it is 102. If the remembered value survived
    // either change, its SetTtl(128) would be skipped and the new socket would keep the system's
    // value.
    handle.OpenSocket(Id_SOCK_RAW, 1);
    handle.SetTtl(128);
    handle.OpenSocket(Id_SOCK_RAW, 1);
    handle.SetTtl(128);
    EXPECT_EQ(api.CountCalls("setsockopt(101,0,7,128,4)"), 1);
    EXPECT_EQ(api.CountCalls("setsockopt(102,0,7,128,4)"), 1);
}

// The 2000 byte datagram is cut to the 1024 bytes of room. A failure comes back as -1 without
// raising, so the caller has to check the result itself.
TEST_F(SocketHandleTest, ReceivePassesTheSystemsResultOn) {
    handle.OpenSocket(Id_SOCK_RAW, 1);
    api.Datagrams.push_back(std::vector<std::uint8_t>(2000, 1));
    std::uint8_t buffer[1024];
    EXPECT_EQ(handle.ReceiveBytes(buffer, 1024), 1024);
    EXPECT_EQ(api.Calls.back(), "recv(100,1024,0)");
    api.RecvResult = -1;
    EXPECT_EQ(handle.ReceiveBytes(buffer, 1024), -1);
}

// A length of -1 is raised to 0 before the call, so it cannot be taken for a huge size. A datagram
// is waiting, which shows that the 0 comes from the lack of room and not from an empty queue.
TEST_F(SocketHandleTest, ANegativeLengthReachesTheSystemAsNoRoom) {
    handle.OpenSocket(Id_SOCK_RAW, 1);
    api.Datagrams.push_back(std::vector<std::uint8_t>(72, 1));
    std::uint8_t buffer[8] = {};
    EXPECT_EQ(handle.ReceiveBytes(buffer, -1), 0);
    EXPECT_EQ(api.Calls.back(), "recv(100,0,0)");
}
