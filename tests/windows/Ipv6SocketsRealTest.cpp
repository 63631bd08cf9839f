// The Windows backend's IPv6 sockets over the real ws2_32.dll. Wine refuses
// ICMPv6 sockets, so the calls that the raw ICMPv6 path makes (the socket of
// family 23, its options in the seam's numbering, the send to an IPv6
// socket address, the read with sender and hop limit) run here on a UDP
// socket over loopback, which sends itself datagrams.

#include "IcmpDatagramAsRaw.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

using namespace vandrel;

constexpr int kUdp = 17;

class Ipv6SocketsRealTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(api.Startup(), TIdStackStart::Started); }
    void TearDown() override { api.Cleanup(); }

    // A UDP socket of the backend's, bound here to a port of loopback (the
    // seam has no bind), and that address.
    TIdSocket BoundSocket(TIdSockAddrIn6& self) {
        const TIdSocket s = api.Socket(Id_PF_INET6, Id_SOCK_DGRAM, kUdp);
        EXPECT_NE(s, Id_INVALID_SOCKET) << api.LastError();
        sockaddr_in6 local{};
        local.sin6_family = AF_INET6;
        local.sin6_addr = in6addr_loopback;
        int length = sizeof local;
        EXPECT_EQ(bind(static_cast<SOCKET>(s), reinterpret_cast<sockaddr*>(&local), length), 0);
        EXPECT_EQ(getsockname(static_cast<SOCKET>(s), reinterpret_cast<sockaddr*>(&local), &length),
                  0);
        std::memcpy(self.Port, &local.sin6_port, 2);
        std::memcpy(self.Address, &local.sin6_addr, 16);
        return s;
    }

    ISocketApi& api = SystemSocketApi();
};

TEST_F(Ipv6SocketsRealTest, ADatagramCarriesOurHopLimitAndReadsWithItsSenderAndHopLimit) {
    TIdSockAddrIn6 self;
    const TIdSocket s = BoundSocket(self);
    const std::int32_t on = 1, hops = 7;
    ASSERT_EQ(api.SetSockOpt(s, Id_IPPROTO_IPV6, Id_IPV6_RECVHOPLIMIT, &on, 4), 0)
        << api.LastError();
    ASSERT_EQ(api.SetSockOpt(s, Id_IPPROTO_IPV6, Id_IPV6_UNICAST_HOPS, &hops, 4), 0)
        << api.LastError();
    const char text[] = "hop limit 7";
    ASSERT_EQ(api.SendTo6(s, text, sizeof text, 0, self), static_cast<int>(sizeof text))
        << api.LastError();
    const TIdTimeVal wait{2, 0};
    ASSERT_EQ(api.Select(s, &wait), 1);
    char buffer[64] = {};
    TIdDatagramInfo info;
    ASSERT_EQ(api.RecvMessage(s, buffer, sizeof buffer, info), static_cast<int>(sizeof text))
        << api.LastError();
    EXPECT_STREQ(buffer, text);
    EXPECT_EQ(0, std::memcmp(info.Source, &in6addr_loopback, 16));
    EXPECT_EQ(info.Ttl, 7); // the hop limit it was sent with, off the wire

    // Nothing more: the read returns at once.
    EXPECT_EQ(api.RecvMessage(s, buffer, sizeof buffer, info), -1);
    EXPECT_EQ(api.LastError(), 10035);

    // A datagram longer than the room is cut to it, as Linux cuts it.
    char longer[100];
    std::memset(longer, 'x', sizeof longer);
    ASSERT_EQ(api.SendTo6(s, longer, sizeof longer, 0, self), 100);
    ASSERT_EQ(api.Select(s, &wait), 1);
    char room[16] = {};
    EXPECT_EQ(api.RecvMessage(s, room, sizeof room, info), 16) << api.LastError();
    EXPECT_EQ(room[15], 'x');
    EXPECT_EQ(info.Ttl, 7);
    EXPECT_EQ(api.CloseSocket(s), 0);
}

TEST_F(Ipv6SocketsRealTest, WithoutAskingForItAReadHasNoHopLimit) {
    TIdSockAddrIn6 self;
    const TIdSocket s = BoundSocket(self);
    const char text[] = "no hop limit";
    ASSERT_EQ(api.SendTo6(s, text, sizeof text, 0, self), static_cast<int>(sizeof text));
    const TIdTimeVal wait{2, 0};
    ASSERT_EQ(api.Select(s, &wait), 1);
    char buffer[64] = {};
    TIdDatagramInfo info;
    ASSERT_EQ(api.RecvMessage(s, buffer, sizeof buffer, info), static_cast<int>(sizeof text));
    EXPECT_EQ(info.Ttl, -1);
    EXPECT_EQ(api.CloseSocket(s), 0);
}

} // namespace
