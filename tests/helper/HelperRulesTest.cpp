// The helper's two rules, case by case: what a stand-in may send
// (CheckRequest), and which messages of a raw socket a stand-in is handed
// (HandsOn). Every row is one read of a stand-in, or one message of a raw
// socket, as the kernel gives it.

#include "HelperRules.h"
#include "HelperProtocol.h"
#include "IdSocketApi.h"

#include <gtest/gtest.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace vandrel {
namespace {

// The two limits are separate constants, so a change to one alone must stop the build. The cast
// gives both sides the same unsigned type. The tables below rely on a limit of 52 bytes: 52 passes
// and 53 is refused.
static_assert(kLongestHelperRequest == static_cast<std::size_t>(kLongestEchoRequest),
              "the helper sends every request the engine writes, and nothing longer");

using TBytes = std::vector<std::uint8_t>;
using TAddress = std::array<std::uint8_t, 16>;

// Ours: identifier 0x1234 as the engine writes it (least significant byte
// first), sequence number 7.
constexpr std::uint8_t kId[2] = {0x34, 0x12};
// The low byte comes first here too, so a sequence of {0x07, 0x01} differs from this one in its
// high byte only.
constexpr std::uint8_t kSequence[2] = {0x07, 0x00};

// Takes 4 bytes for IPv4 or 16 for IPv6. The 12 bytes behind an IPv4 address stay zero.
TAddress Address(std::initializer_list<std::uint8_t> bytes) {
    TAddress a{};
    std::copy(bytes.begin(), bytes.end(), a.begin());
    return a;
}

const TAddress kLoopback = Address({127, 0, 0, 1});
// The rows of HandRows send from kClient to kPeer, with kRouter as the third host that reports
// errors or answers in the peer's place.
const TAddress kPeer = Address({10, 213, 2, 2});
const TAddress kRouter = Address({10, 213, 1, 2});
const TAddress kClient = Address({10, 213, 1, 1});
const TAddress kLoopback6 = Address({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1});
// 2001:db8:213:2::2, from the prefix reserved for documentation. The client and the router below
// are ::1 and ::2 in 2001:db8:213:1, so the IPv6 rows have the same three parts to play as the
// IPv4 ones.
const TAddress kPeer6 = Address({0x20, 0x01, 0x0d, 0xb8, 0x02, 0x13, 0, 2, 0, 0, 0, 0, 0, 0, 0, 2});
const TAddress kRouter6 =
    Address({0x20, 0x01, 0x0d, 0xb8, 0x02, 0x13, 0, 1, 0, 0, 0, 0, 0, 0, 0, 2});
const TAddress kClient6 =
    Address({0x20, 0x01, 0x0d, 0xb8, 0x02, 0x13, 0, 1, 0, 0, 0, 0, 0, 0, 0, 1});

// An ICMP message: type, code, checksum left 0, then identifier and
// sequence number (or an error's unused word), then body.
TBytes Icmp(std::uint8_t type, std::uint8_t code, const std::uint8_t id[2],
            const std::uint8_t sequence[2], const TBytes& body = TBytes(44, 0x5A)) {
    // ICMP and ICMPv6 share this 8-byte start, so one builder serves both. In an error, the quoted
    // packet is the body and begins at offset 8. With the default body the message is 8 + 44 = 52
    // bytes. Rows that must be accepted carry the zero checksum as well, so the rules may not
    // depend on it.
    TBytes m = {type, code, 0, 0, id[0], id[1], sequence[0], sequence[1]};
    m.insert(m.end(), body.begin(), body.end());
    return m;
}

// The resize works both ways: 53 adds one filler byte, 8 leaves the bare header, and 7 cuts off
// the last byte of the sequence number.
TBytes EchoRequest(bool v6, std::size_t length = 52) {
    TBytes m = Icmp(v6 ? 128 : 8, 0, kId, kSequence, TBytes(44, 0x42));
    m.resize(length, 0x42);
    return m;
}

// One read of a stand-in: the frame, then the request.
TBytes Read(const THelperFrame& frame, const TBytes& request) {
    // The frame is copied as raw bytes, so the request begins exactly at sizeof frame. This needs
    // THelperFrame to stay trivially copyable.
    TBytes read(sizeof frame);
    std::memcpy(read.data(), &frame, sizeof frame);
    read.insert(read.end(), request.begin(), request.end());
    return read;
}

// A ttl of -1 is accepted by CheckRequest, like 1 and 255; -2, 0 and 256 are refused. The fields
// not set here keep their defaults, and the one row that needs a ScopeId sets it afterwards.
THelperFrame Send(const TAddress& to, int ttl = -1) {
    THelperFrame frame;
    frame.Kind = kSend;
    frame.Ttl = ttl;
    std::memcpy(frame.Address, to.data(), to.size());
    return frame;
}

// An IPv4 packet as a raw socket reads it, or as an error quotes it.
// headerWords: the header's length in 4-byte words (5: no options).
TBytes Ipv4(std::uint8_t protocol, const TAddress& from, const TAddress& to, const TBytes& payload,
            std::uint8_t headerWords = 5, std::uint16_t fragment = 0) {
    // All bytes start as zero, and those not written below stay so, the header checksum at 10 and
    // 11 among them.
    TBytes p(headerWords * 4u, 0);
    // Version 4 in the upper half of the byte and the header length in words in the lower: 5 gives
    // 0x45 and 15 gives 0x4F.
    p[0] = static_cast<std::uint8_t>(0x40 | headerWords);
    // The length field counts the header too: 20 bytes of header and a request of 52 make 72.
    const std::size_t total = p.size() + payload.size();
    p[2] = static_cast<std::uint8_t>(total >> 8);
    p[3] = static_cast<std::uint8_t>(total & 0xFF);
    // The whole 16-bit word of flags and offset. The offset is its low 13 bits, in units of 8
    // bytes, so a fragment of 1 marks a packet whose payload is not the start of the original one.
    p[6] = static_cast<std::uint8_t>(fragment >> 8);
    p[7] = static_cast<std::uint8_t>(fragment & 0xFF);
    p[8] = 64;
    p[9] = protocol;
    // Only the first 4 of the 16 address bytes belong in an IPv4 header: source at 12, destination
    // at 16.
    std::copy_n(from.begin(), 4, p.begin() + 12);
    std::copy_n(to.begin(), 4, p.begin() + 16);
    for (std::size_t i = 20; i < p.size(); ++i)
        p[i] = 1; // no-operation options
    p.insert(p.end(), payload.begin(), payload.end());
    return p;
}

// An IPv6 header and what follows it, as an ICMPv6 error quotes a packet.
TBytes Ipv6(std::uint8_t nextHeader, const TAddress& from, const TAddress& to,
            const TBytes& payload) {
    // The IPv6 header has a fixed 40 bytes, so the quoted request begins at offset 40.
    TBytes p(40, 0);
    p[0] = 0x60;
    // Unlike the IPv4 field, this length leaves out the header: a request of 52 bytes gives 52.
    p[4] = static_cast<std::uint8_t>(payload.size() >> 8);
    p[5] = static_cast<std::uint8_t>(payload.size() & 0xFF);
    p[6] = nextHeader;
    p[7] = 64;
    std::copy(from.begin(), from.end(), p.begin() + 8);
    std::copy(to.begin(), to.end(), p.begin() + 24);
    p.insert(p.end(), payload.begin(), payload.end());
    return p;
}

// Works on a copy, so rows can spoil one byte of a shared packet without touching the others. An
// offset outside the packet throws instead of writing elsewhere.
TBytes With(TBytes bytes, std::size_t at, std::uint8_t value) {
    bytes.at(at) = value;
    return bytes;
}

// Meant for lengths up to the packet's own: a greater one would add zeros instead of cutting.
TBytes Cut(TBytes bytes, std::size_t length) {
    bytes.resize(length);
    return bytes;
}

// ---- What a stand-in may send ----

struct TCheckRow {
    // Becomes part of the test's name, so it must be unique in its table and hold only letters,
    // digits and underscores. That is why ff02::1 is written ff02__1.
    std::string Name;
    bool V6;
    TBytes Read;
    // Tells CheckRequest that the read did not fit whole. It must refuse such a read even if the
    // bytes it has look complete.
    bool Cut;
    int Expected; // 0 or EPERM
};

// GoogleTest prints a failing row through this; without it the message would be a dump of the
// row's bytes.
std::ostream& operator<<(std::ostream& out, const TCheckRow& row) {
    return out << row.Name;
}

// Rows such as type_3_unreachable change one byte of a request that passes, so a failure points to
// a single rule. The limits are tested from both sides, as with 52 and 53 bytes or a time-to-live
// of 255 and 256.
std::vector<TCheckRow> CheckRows() {
    const auto four = [](std::string name, THelperFrame frame, TBytes request, int expected,
                         bool cut = false) {
        return TCheckRow{std::move(name), false, Read(frame, request), cut, expected};
    };
    const auto six = [](std::string name, THelperFrame frame, TBytes request, int expected) {
        return TCheckRow{std::move(name), true, Read(frame, request), false, expected};
    };
    const TBytes echo = EchoRequest(false);
    const TBytes echo6 = EchoRequest(true);
    // This frame and the next carry an allowed destination and request, so that only their Kind
    // can be the reason for refusal.
    THelperFrame notSend = Send(kLoopback);
    notSend.Kind = kDatagram;
    THelperFrame open = Send(kLoopback);
    open.Kind = kOpen;
    // fe80::1 can exist on several links at once, so the scope is needed to say which one is
    // meant.
    THelperFrame linkLocal = Send(Address({0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}));
    linkLocal.ScopeId = 2;

    return {
        // What the engine sends.
        four("echo_request", Send(kLoopback), echo, 0),
        four("echo_request_to_a_peer_ttl_9", Send(kPeer, 9), echo, 0),
        four("ttl_1", Send(kPeer, 1), echo, 0),
        four("ttl_255", Send(kPeer, 255), echo, 0),
        four("shortest_8_bytes", Send(kLoopback), EchoRequest(false, 8), 0),
        four("to_223_255_255_255", Send(Address({223, 255, 255, 255})), echo, 0),
        six("v6_echo_request", Send(kLoopback6), echo6, 0),
        six("v6_to_a_peer_hop_limit_64", Send(kPeer6, 64), echo6, 0),
        six("v6_link_local_with_zone", linkLocal, echo6, 0),
        // Not an echo request.
        four("type_3_unreachable", Send(kLoopback), With(echo, 0, 3), EPERM),
        four("type_0_echo_reply", Send(kLoopback), With(echo, 0, 0), EPERM),
        four("type_5_redirect", Send(kLoopback), With(echo, 0, 5), EPERM),
        four("type_13_timestamp", Send(kLoopback), With(echo, 0, 13), EPERM),
        four("v6_type_128_on_ipv4", Send(kLoopback), With(echo, 0, 128), EPERM),
        four("code_1", Send(kLoopback), With(echo, 1, 1), EPERM),
        six("v6_type_134_router_advertisement", Send(kLoopback6, 255), With(echo6, 0, 134), EPERM),
        six("v6_type_1_unreachable", Send(kLoopback6), With(echo6, 0, 1), EPERM),
        six("v6_type_8_ipv4_echo_request", Send(kLoopback6), With(echo6, 0, 8), EPERM),
        six("v6_type_129_echo_reply", Send(kLoopback6), With(echo6, 0, 129), EPERM),
        six("v6_code_1", Send(kLoopback6), With(echo6, 1, 1), EPERM),
        // Not ours.
        four("another_identifier", Send(kLoopback), With(echo, 4, 0x34 ^ 0xFF), EPERM),
        four("identifier_differs_in_high_byte_only", Send(kLoopback), With(echo, 5, 0x13), EPERM),
        four("identifier_bytes_swapped", Send(kLoopback), With(With(echo, 4, 0x12), 5, 0x34),
             EPERM),
        six("v6_identifier_differs_in_high_byte_only", Send(kLoopback6), With(echo6, 5, 0x92),
            EPERM),
        // Not the engine's length.
        four("53_bytes", Send(kLoopback), EchoRequest(false, 53), EPERM),
        four("7_bytes", Send(kLoopback), EchoRequest(false, 7), EPERM),
        four("frame_alone", Send(kLoopback), {}, EPERM),
        six("v6_53_bytes", Send(kLoopback6), EchoRequest(true, 53), EPERM),
        // Not a time-to-live.
        four("ttl_0", Send(kLoopback, 0), echo, EPERM),
        four("ttl_256", Send(kLoopback, 256), echo, EPERM),
        four("ttl_minus_2", Send(kLoopback, -2), echo, EPERM),
        six("v6_hop_limit_0", Send(kLoopback6, 0), echo6, EPERM),
        six("v6_hop_limit_256", Send(kLoopback6, 256), echo6, EPERM),
        // Not one host.
        four("to_224_0_0_1", Send(Address({224, 0, 0, 1})), echo, EPERM),
        four("to_239_255_255_250", Send(Address({239, 255, 255, 250})), echo, EPERM),
        four("to_255_255_255_255", Send(Address({255, 255, 255, 255})), echo, EPERM),
        four("to_0_0_0_0", Send(Address({0, 0, 0, 0})), echo, EPERM),
        four("to_0_1_2_3", Send(Address({0, 1, 2, 3})), echo, EPERM),
        six("v6_to_ff02__1", Send(Address({0xff, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1})),
            echo6, EPERM),
        six("v6_to_ff05__2", Send(Address({0xff, 5, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2})),
            echo6, EPERM),
        six("v6_to_unspecified", Send(Address({})), echo6, EPERM),
        six("v6_to_ipv4_mapped_127_0_0_1",
            Send(Address({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 127, 0, 0, 1})), echo6, EPERM),
        // Not a whole request.
        four("a_read_cut_short", Send(kLoopback), echo, EPERM, true),
        four("not_a_request", notSend, echo, EPERM),
        four("kind_open", open, echo, EPERM),
        TCheckRow{"empty", false, {}, false, EPERM},
        TCheckRow{"a_cut_frame_10_bytes", false, Cut(Read(Send(kLoopback), echo), 10), false,
                  EPERM},
        TCheckRow{"35_bytes_of_a_frame", false, Cut(Read(Send(kLoopback), echo), 35), false, EPERM},
    };
}

class CheckRequestTable : public ::testing::TestWithParam<TCheckRow> {};

TEST_P(CheckRequestTable, AllowsOnlyOurEchoRequestsToOneHost) {
    const auto& row = GetParam();
    // In the row "empty" the size is 0 and the pointer may be null, so CheckRequest has to look at
    // the length before it reads the frame.
    EXPECT_EQ(row.Expected, CheckRequest(row.V6, kId, row.Read.data(), row.Read.size(), row.Cut));
}

// The names come from the rows, so a single case can be picked with a filter, for example one
// ending in ttl_0.
INSTANTIATE_TEST_SUITE_P(Reads, CheckRequestTable, ::testing::ValuesIn(CheckRows()),
                         [](const auto& entry) { return entry.param.Name; });

// The request the helper holds open is the one that was sent: its
// destination, identifier and sequence number off the read.
TEST(OpenRequest, IsWhatWasSent) {
    TBytes request = EchoRequest(true);
    // Two different bytes, neither of them from kSequence, so that swapped bytes or a fixed value
    // would show.
    request[6] = 0xAB;
    request[7] = 0xCD;
    const TBytes read = Read(Send(kPeer6, 3), request);
    // OpenRequest gets a pointer and no length, so it may be called only on a read that
    // CheckRequest has passed. The ASSERT stops the test before that call if the check fails.
    ASSERT_EQ(0, CheckRequest(true, kId, read.data(), read.size(), false));
    const TOpenRequest open = OpenRequest(read.data());
    EXPECT_TRUE(open.Open);
    EXPECT_EQ(0, std::memcmp(open.Destination, kPeer6.data(), 16));
    EXPECT_EQ(0, std::memcmp(open.Identifier, kId, 2));
    EXPECT_EQ(0xAB, open.Sequence[0]);
    EXPECT_EQ(0xCD, open.Sequence[1]);
}

// ---- What a stand-in is handed ----

// The open request of every row: ours, to `to`.
TOpenRequest Open(bool v6, const TAddress& to) {
    // The read is a temporary that is gone when this returns, so TOpenRequest must hold its own
    // copies of the address, the identifier and the sequence number.
    return OpenRequest(Read(Send(to), EchoRequest(v6)).data());
}

struct THandRow {
    std::string Name;
    bool V6;
    TAddress To;     // where the open request went
    // For IPv4 it begins with the IP header. For IPv6 it begins with the ICMPv6 type, because a
    // raw IPv6 socket does not deliver the header.
    TBytes Message;  // as the raw socket read it
    // Given separately because an IPv6 message does not contain it.
    TAddress Source; // its sender
    bool Expected;
    // Independent of Expected: a reply from another host is an echo reply and still not handed on.
    bool Reply; // an echo reply (IsEchoReply)
};

std::ostream& operator<<(std::ostream& out, const THandRow& row) {
    return out << row.Name;
}

// An IPv4 error from `from` to the client, quoting `quoted` as the kernel
// does (the whole packet: ours are short).
TBytes Error4(std::uint8_t type, std::uint8_t code, const TAddress& from, const TBytes& quoted) {
    // The quoted packet begins at 20 + 8 = 28 bytes into the message, behind the outer IP header
    // and the ICMP header.
    const std::uint8_t unused[2] = {0, 0};
    return Ipv4(1, from, kClient, Icmp(type, code, unused, unused, quoted));
}

// No sender is taken, as there is no outer header to put it in; the row's Source carries it. The
// quoted header begins at offset 8.
TBytes Error6(std::uint8_t type, std::uint8_t code, const TBytes& quoted) {
    const std::uint8_t unused[2] = {0, 0};
    return Icmp(type, code, unused, unused, quoted);
}

// A reply must come from the destination itself, with our identifier and sequence number. An error
// may come from any host on the way, so its sender does not count; what it quotes must be our
// request, by protocol, destination, type, identifier and sequence number.
std::vector<THandRow> HandRows() {
    const std::uint8_t otherId[2] = {0x34, 0x13}; // the high byte only
    const std::uint8_t otherSequence[2] = {0x08, 0x00};
    const std::uint8_t sequenceHighByte[2] = {0x07, 0x01};
    const TBytes request = EchoRequest(false);
    const TBytes request6 = EchoRequest(true);
    // Our request as it left, and as an error quotes it.
    const TBytes sent = Ipv4(1, kClient, kPeer, request);
    // Next header 58 is ICMPv6. The row that sets byte 6 to 0 announces a hop-by-hop extension
    // header instead and must be refused, so the rule does not search behind extension headers.
    const TBytes sent6 = Ipv6(58, kClient6, kPeer6, request6);
    // The code can be chosen because a reply is handed on whatever its code, unlike a request,
    // which CheckRequest refuses with a code of 1.
    const auto reply = [](const std::uint8_t id[2], const std::uint8_t sequence[2],
                          std::uint8_t code = 0) { return Icmp(0, code, id, sequence); };
    const auto reply6 = [](const std::uint8_t id[2], const std::uint8_t sequence[2]) {
        return Icmp(129, 0, id, sequence);
    };
    // The open request went to kPeer in all of these rows, so a row varies only the message and
    // its sender.
    const auto four = [](std::string name, TBytes message, TAddress source, bool expected,
                         bool isReply = false) {
        return THandRow{std::move(name), false,    kPeer,  std::move(message),
                        source,          expected, isReply};
    };
    const auto six = [](std::string name, TBytes message, TAddress source, bool expected,
                        bool isReply = false) {
        return THandRow{std::move(name), true,     kPeer6, std::move(message),
                        source,          expected, isReply};
    };
    // Wraps a changed request in an otherwise right packet, so that an error quoting it fails on
    // the changed byte alone: quoting(With(request, 5, 0x13)) differs from what we sent only in
    // the identifier's high byte.
    const auto quoting = [&](const TBytes& echo) { return Ipv4(1, kClient, kPeer, echo); };
    const auto quoting6 = [&](const TBytes& echo) { return Ipv6(58, kClient6, kPeer6, echo); };
    const std::uint8_t unused[2] = {0, 0};

    // The cut rows stand on either side of the smallest usable quotation, an IP header and the
    // first 8 bytes of the request: 20 + 8 = 28 passes and 27 does not, and for IPv6 40 + 7 = 47
    // does not. A first byte of 0x44 claims a header of 4 * 4 = 16 bytes, below the minimum of 20,
    // and 0x4F claims 60 in a message of 40. Rows with options use 7 or 6 words, so the ICMP part
    // must be found through the length field and not at a fixed 20.
    return {
        // Echo replies.
        four("reply", Ipv4(1, kPeer, kClient, reply(kId, kSequence)), kPeer, true, true),
        four("reply_any_code", Ipv4(1, kPeer, kClient, reply(kId, kSequence, 1)), kPeer, true,
             true),
        four("reply_behind_ip_options", Ipv4(1, kPeer, kClient, reply(kId, kSequence), 7), kPeer,
             true, true),
        four("reply_from_another_host", Ipv4(1, kRouter, kClient, reply(kId, kSequence)), kRouter,
             false, true),
        four("reply_with_another_sequence", Ipv4(1, kPeer, kClient, reply(kId, otherSequence)),
             kPeer, false, true),
        four("reply_sequence_differs_in_high_byte",
             Ipv4(1, kPeer, kClient, reply(kId, sequenceHighByte)), kPeer, false, true),
        four("reply_identifier_differs_in_high_byte",
             Ipv4(1, kPeer, kClient, reply(otherId, kSequence)), kPeer, false, true),
        four("our_own_request_on_loopback", Ipv4(1, kPeer, kClient, request), kPeer, false),
        four("timestamp_reply", Ipv4(1, kPeer, kClient, Icmp(14, 0, kId, kSequence)), kPeer, false),
        four("reply_cut_in_its_header", Cut(Ipv4(1, kPeer, kClient, reply(kId, kSequence)), 27),
             kPeer, false),
        four("header_length_under_20",
             With(Ipv4(1, kPeer, kClient, reply(kId, kSequence)), 0, 0x44), kPeer, false),
        four("header_length_past_the_message",
             With(Cut(Ipv4(1, kPeer, kClient, reply(kId, kSequence)), 40), 0, 0x4F), kPeer, false),
        four("not_ipv4", With(Ipv4(1, kPeer, kClient, reply(kId, kSequence)), 0, 0x65), kPeer,
             false),
        // Errors about our request.
        four("unreachable", Error4(3, 1, kRouter, sent), kRouter, true),
        four("source_quench", Error4(4, 0, kRouter, sent), kRouter, true),
        four("redirect", Error4(5, 1, kRouter, sent), kRouter, true),
        four("time_exceeded", Error4(11, 0, kRouter, sent), kRouter, true),
        four("parameter_problem", Error4(12, 0, kRouter, sent), kRouter, true),
        four("unreachable_quoting_ip_options",
             Error4(3, 3, kPeer, Ipv4(1, kClient, kPeer, request, 6)), kPeer, true),
        four("unreachable_quoting_8_bytes_of_request", Error4(3, 1, kRouter, Cut(sent, 28)),
             kRouter, true),
        // Errors about other packets, or not errors.
        four("timestamp_about_our_request", Error4(13, 0, kRouter, sent), kRouter, false),
        four("port_unreachable_quoting_udp",
             Error4(3, 3, kPeer, Ipv4(17, kClient, kPeer, TBytes(16, 0x55))), kPeer, false),
        four("time_exceeded_quoting_udp", Error4(11, 0, kRouter, With(sent, 9, 17)), kRouter,
             false),
        four("quoting_a_request_to_another_host",
             Error4(3, 1, kRouter, Ipv4(1, kClient, kRouter, request)), kRouter, false),
        four("quoting_another_identifier", Error4(11, 0, kRouter, quoting(With(request, 5, 0x13))),
             kRouter, false),
        four("quoting_another_sequence", Error4(11, 0, kRouter, quoting(With(request, 6, 0x08))),
             kRouter, false),
        four("quoting_an_echo_reply", Error4(3, 1, kRouter, quoting(With(request, 0, 0))), kRouter,
             false),
        four("quoting_7_bytes_of_request", Error4(3, 1, kRouter, Cut(sent, 27)), kRouter, false),
        four("quoting_a_later_fragment",
             Error4(3, 1, kRouter, Ipv4(1, kClient, kPeer, request, 5, 1)), kRouter, false),
        four("quoting_a_header_length_under_20", Error4(3, 1, kRouter, With(sent, 0, 0x44)),
             kRouter, false),
        four("quoting_no_ip_header", Error4(3, 1, kRouter, Icmp(8, 0, kId, kSequence)), kRouter,
             false),
        // IPv6.
        six("v6_reply", reply6(kId, kSequence), kPeer6, true, true),
        six("v6_reply_from_another_host", reply6(kId, kSequence), kRouter6, false, true),
        six("v6_reply_with_another_sequence", reply6(kId, otherSequence), kPeer6, false, true),
        six("v6_reply_identifier_differs_in_high_byte", reply6(otherId, kSequence), kPeer6, false,
            true),
        six("v6_ipv4_echo_reply_type", Icmp(0, 0, kId, kSequence), kPeer6, false),
        six("v6_our_own_request", request6, kPeer6, false),
        six("v6_reply_cut_to_7_bytes", Cut(reply6(kId, kSequence), 7), kPeer6, false),
        six("v6_unreachable", Error6(1, 3, sent6), kRouter6, true),
        six("v6_packet_too_big", Error6(2, 0, sent6), kRouter6, true),
        six("v6_time_exceeded", Error6(3, 0, sent6), kRouter6, true),
        six("v6_parameter_problem", Error6(4, 0, sent6), kRouter6, true),
        six("v6_neighbour_solicitation_quoting_it", Error6(135, 0, sent6), kRouter6, false),
        six("v6_port_unreachable_quoting_udp",
            Error6(1, 4, Ipv6(17, kClient6, kPeer6, TBytes(16, 0x55))), kPeer6, false),
        six("v6_quoting_an_extension_header", Error6(1, 3, With(sent6, 6, 0)), kRouter6, false),
        six("v6_quoting_a_request_to_another_host",
            Error6(3, 0, Ipv6(58, kClient6, kRouter6, request6)), kRouter6, false),
        six("v6_quoting_another_sequence", Error6(3, 0, quoting6(With(request6, 7, 1))), kRouter6,
            false),
        six("v6_quoting_another_identifier", Error6(3, 0, quoting6(With(request6, 4, 0x35))),
            kRouter6, false),
        six("v6_quoting_an_echo_reply", Error6(3, 0, quoting6(With(request6, 0, 129))), kRouter6,
            false),
        six("v6_quoting_an_ipv4_header", Error6(1, 3, sent), kRouter6, false),
        six("v6_quoting_7_bytes_of_request", Error6(1, 3, Cut(sent6, 47)), kRouter6, false),
        six("v6_error_cut_in_the_quoted_header", Error6(1, 3, Cut(sent6, 30)), kRouter6, false),
        six("v6_error_alone", Icmp(1, 3, unused, unused, {}), kRouter6, false),
    };
}

class HandsOnTable : public ::testing::TestWithParam<THandRow> {};

TEST_P(HandsOnTable, OnlyWhatAnswersTheOpenRequest) {
    const auto& row = GetParam();
    const TOpenRequest open = Open(row.V6, row.To);
    EXPECT_EQ(row.Expected,
              HandsOn(open, row.V6, row.Message.data(), row.Message.size(), row.Source.data()));
    // IsEchoReply gets neither the open request nor the sender, so it can judge only the form of
    // the message.
    EXPECT_EQ(row.Reply, IsEchoReply(row.V6, row.Message.data(), row.Message.size()));
    // Once the exchange has closed, nothing more.
    TOpenRequest closed = open;
    // Only this flag differs from the request used above, so a message that was handed on a moment
    // ago must now be refused because of it.
    closed.Open = false;
    EXPECT_FALSE(
        HandsOn(closed, row.V6, row.Message.data(), row.Message.size(), row.Source.data()));
}

INSTANTIATE_TEST_SUITE_P(Messages, HandsOnTable, ::testing::ValuesIn(HandRows()),
                         [](const auto& entry) { return entry.param.Name; });

// A stand-in that sent a request to loopback: its own request, which a raw
// socket reads on loopback too, is not its answer; the reply is.
TEST(HandsOn, LoopbackReplyNotTheRequest) {
    const TOpenRequest open = Open(false, kLoopback);
    // This and the reply below agree in both addresses, the identifier and the sequence number.
    // Only the ICMP type, 8 against 0, tells them apart.
    const TBytes request = Ipv4(1, kLoopback, kLoopback, EchoRequest(false));
    const TBytes reply = Ipv4(1, kLoopback, kLoopback, Icmp(0, 0, kId, kSequence));
    EXPECT_FALSE(HandsOn(open, false, request.data(), request.size(), kLoopback.data()));
    EXPECT_TRUE(HandsOn(open, false, reply.data(), reply.size(), kLoopback.data()));
}

// An IPv4 address in the first 4 bytes: what lies behind it is not compared.
TEST(HandsOn, Ipv4ComparesFourBytes) {
    TOpenRequest open = Open(false, kPeer);
    // The sender kPeer has a zero in this place, so a comparison of all 16 bytes would refuse the
    // reply.
    open.Destination[4] = 0xEE;
    const TBytes reply = Ipv4(1, kPeer, kClient, Icmp(0, 0, kId, kSequence));
    EXPECT_TRUE(HandsOn(open, false, reply.data(), reply.size(), kPeer.data()));
}

struct THeaderRow {
    std::string Name;
    TBytes Packet;
    // 0 stands for a header that cannot be used, so callers need no separate error value.
    std::size_t Expected;
};

std::ostream& operator<<(std::ostream& out, const THeaderRow& row) {
    return out << row.Name;
}

class Ipv4HeaderLengthTable : public ::testing::TestWithParam<THeaderRow> {};

TEST_P(Ipv4HeaderLengthTable, FollowsTheHeaderLengthField) {
    const auto& row = GetParam();
    EXPECT_EQ(row.Expected, Ipv4HeaderLength(row.Packet.data(), row.Packet.size()));
}

// The length field has 4 bits, so 15 words or 60 bytes is the longest header. It is accepted in a
// packet of exactly 60 bytes and gives 0 when the packet is cut to 59. Six words give 24. A claim
// of 16 bytes, a version of 6 and a packet of 19 bytes give 0 as well.
INSTANTIATE_TEST_SUITE_P(
    Packets, Ipv4HeaderLengthTable,
    ::testing::Values(THeaderRow{"plain", Ipv4(1, kPeer, kClient, {}), 20},
                      THeaderRow{"options", Ipv4(1, kPeer, kClient, TBytes(8, 0), 6), 24},
                      THeaderRow{"longest", Ipv4(1, kPeer, kClient, {}, 15), 60},
                      THeaderRow{"past_the_packet", Cut(Ipv4(1, kPeer, kClient, {}, 15), 59), 0},
                      THeaderRow{"under_20", With(Ipv4(1, kPeer, kClient, {}), 0, 0x44), 0},
                      THeaderRow{"version_6", With(Ipv4(1, kPeer, kClient, {}), 0, 0x65), 0},
                      THeaderRow{"19_bytes", Cut(Ipv4(1, kPeer, kClient, {}), 19), 0}),
    [](const auto& entry) { return entry.param.Name; });

} // namespace
} // namespace vandrel
