#include "IdIcmpClient.h"

#include "InternetChecksum.h"
#include "Ipv6Text.h"

#include <algorithm>
#include <cstring>
#include <optional>

namespace vandrel {

namespace {

constexpr std::uint8_t kEchoReply = 0;
constexpr std::uint8_t kDestinationUnreachable = 3;
constexpr std::uint8_t kEchoRequest = 8;
constexpr std::uint8_t kTimeExceeded = 11;
constexpr std::uint8_t kParameterProblem = 12;
constexpr std::uint8_t kPayloadByte = 0x45;
constexpr std::int32_t kIcmpHeaderLength = 8;
constexpr std::int32_t kLeastIpHeaderLength = 20;
constexpr std::int32_t kStampEnd = 12; // the request's timestamp ends here

// ICMPv6 (RFC 4443), behind a fixed 40-byte IPv6 header: the binding hands
// the datagram on with the header that the system kept to itself.
constexpr std::uint8_t kV6DestinationUnreachable = 1;
constexpr std::uint8_t kV6TimeExceeded = 3;
constexpr std::uint8_t kV6ParameterProblem = 4;
constexpr std::uint8_t kV6EchoRequest = 128;
constexpr std::uint8_t kV6EchoReply = 129;
constexpr std::int32_t kV6HeaderLength = 40;
constexpr std::uint8_t kNextHeaderIcmpV6 = 58;
// Extension headers that may stand between a quoted IPv6 header and our
// request (RFC 8200, 4.1).
constexpr std::uint8_t kHopByHop = 0;
constexpr std::uint8_t kRouting = 43;
constexpr std::uint8_t kFragment = 44;
constexpr std::uint8_t kDestinationOptions = 60;

void PutLE16(std::uint8_t* p, std::uint16_t v) {
    p[0] = static_cast<std::uint8_t>(v & 0xFF);
    p[1] = static_cast<std::uint8_t>(v >> 8);
}

void PutLE32(std::uint8_t* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<std::uint8_t>((v >> (8 * i)) & 0xFF);
}

std::uint16_t GetLE16(const std::uint8_t* p) {
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

// An echo message with the identifier and sequence number (bytes 4-7) that
// our request carried.
bool SameEcho(const std::uint8_t* message, const std::uint8_t* request) {
    return std::memcmp(message + 4, request + 4, 4) == 0;
}

std::uint32_t GetLE32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

} // namespace

const char* ReplyOutcomeName(TReplyOutcome outcome) {
    switch (outcome) {
    case rkEchoReply:
        return "rkEchoReply";
    case rkError:
        return "rkError";
    case rkTimedOut:
        return "rkTimedOut";
    case rkUnreachable:
        return "rkUnreachable";
    case rkTtlExceeded:
        return "rkTtlExceeded";
    }
    return "";
}

TIdIcmpClient::TIdIcmpClient(TComponent* owner, ISocketApi* api) : TIdRawClient(owner, api) {
    Protocol = Id_IPPROTO_ICMP;
    NextSequence_ = 0;
    ReceiveTimeout = 5000;
}

void TIdIcmpClient::PingOnce() {
    BuildEchoRequest();
    if (!TransmitRequest()) {
        // Abandoned while the host was looked up: nothing left, and no
        // socket is opened only to be closed.
        if (RawSocket().HandleAllocated())
            RawSocket().ReleaseSocket(true);
        return;
    }
    CollectReply();
    AcquireSocket().ReleaseSocket(true);
}

void TIdIcmpClient::BuildEchoRequest() {
    auto& api = SharedStack()->Api();
    RequestLength = kRequestLength;
    // Nothing is ever written past the request's own bytes.
    std::fill_n(RequestBuffer.begin(), kRequestLength, 0);
    RequestBuffer[0] = kEchoRequest;
    RequestBuffer[1] = 0;
    PutLE16(&RequestBuffer[4], static_cast<std::uint16_t>(api.ProcessId() & 0xFFFF));
    PutLE16(&RequestBuffer[6], NextSequence_);
    // The timestamp and the checksum over it are written as the request
    // leaves (StampRequest).
    std::memset(&RequestBuffer[20], kPayloadByte, static_cast<std::size_t>(RequestLength - 20));
    ++NextSequence_;
}

// The round trip starts here, once the host is found and the socket is
// ready: a slow name server is no delay of the host's.
void TIdIcmpClient::StampRequest(bool v6) {
    auto& api = SharedStack()->Api();
    PutLE32(&RequestBuffer[8], api.TickCount());
    SentMicroseconds_ = api.MicrosecondCount();
    RequestBuffer[2] = RequestBuffer[3] = 0;
    // Over IPv6 the checksum covers the addresses as well and is the
    // system's to compute.
    if (!v6)
        PutLE16(&RequestBuffer[2], IcmpChecksum());
}

// The host is looked up here, once, so that the request is of the family it
// goes to: over IPv6 an ICMPv6 echo request. The window is served while a
// name is looked up (WaitServer); false when it ended the exchange there,
// before anything was sent.
bool TIdIcmpClient::TransmitRequest() {
    // An address typed as the host resolves to itself, the same at every
    // exchange: only a name is looked up each time, as it may move.
    const bool literal = !LiteralHost_.empty() && Host == LiteralHost_;
    std::optional<std::string> found;
    if (!literal) {
        found = SharedStack()->LookupHostAddress(Host, WaitServer);
        if (!found)
            return false;
        if (*found == Host)
            LiteralHost_ = Host;
    }
    // Host itself is not copied: a name longer than a short string's room
    // would cost an allocation at every exchange.
    const std::string& address = literal ? Host : *found;
    const bool v6 = TIdStack::IsIPv6Address(address);
    if (v6)
        RequestBuffer[0] = kV6EchoRequest;
    // Before the request leaves, so that the queue is ours when its answer
    // comes.
    AcquireSocket(v6 ? Id_PF_INET6 : Id_PF_INET).FilterEchoAnswers(&RequestBuffer[4]);
    StampRequest(v6);
    SendDatagramToAddress(address, Port, RequestBuffer.data(), RequestLength);
    return true;
}

void TIdIcmpClient::CollectReply() {
    TReplyStatus status;
    if (ReceiveAnswer(status))
        LastReply_ = status;
}

// A raw socket hands over every ICMP message that reaches the host: our own
// request on loopback, other programs' pings and their answers, errors about
// anyone's traffic, and late answers to our earlier requests. Only what
// belongs to this exchange is its outcome; the rest is passed over, and the
// wait goes on for what is left of the time-out, never longer.
bool TIdIcmpClient::ReceiveAnswer(TReplyStatus& status) {
    auto& api = SharedStack()->Api();
    const std::int32_t timeout = ReceiveTimeout;
    const std::uint32_t began = api.TickCount();
    std::int32_t wait = -1; // the first wait is ReceiveTimeout's own
    for (;;) {
        AnswerBuffer.fill(0);
        bool readable = false;
        const std::int32_t received = ReceiveDatagram(
            AnswerBuffer.data(), static_cast<std::int32_t>(AnswerBuffer.size()), wait, readable);
        if (WaitAbandoned())
            return false;
        SharedStack()->CheckSocketResult(received);
        // Nothing within the wait is the time-out; a read that found nothing
        // after the socket said readable is passed over like a message.
        if ((received == 0 && !readable) || received < 0 ||
            (received > 0 && BelongsToExchange(received))) {
            DecodeAnswer(received, status);
            return true;
        }
        if (timeout == -2)
            continue; // no limit: wait on as the first wait did
        // Tick differences stay right across the counter's wrap.
        const std::uint32_t spent = api.TickCount() - began;
        if (timeout < 0 || spent > static_cast<std::uint32_t>(timeout)) {
            DecodeAnswer(0, status);
            return true;
        }
        // At the last millisecond this is a wait of 0: one look at what is
        // queued already.
        wait = timeout - static_cast<std::int32_t>(spent);
    }
}

bool TIdIcmpClient::BelongsToExchange(std::int32_t received) const {
    if (RawSocket().Family() == Id_PF_INET6)
        return BelongsToExchange6(received);
    const std::int32_t headerLength = 4 * (AnswerBuffer[0] & 0x0F);
    if (headerLength + kIcmpHeaderLength > received)
        return false; // too short to tell whose it is
    const std::uint8_t* icmp = &AnswerBuffer[static_cast<std::size_t>(headerLength)];
    switch (icmp[0]) {
    case kEchoReply: {
        if (!SameEcho(icmp, RequestBuffer.data()))
            return false;
        // A reply spoilt on its way is no answer; the system drops such
        // replies to a datagram socket, and here they are dropped too. Only
        // a datagram read whole, as its header gives its length, can be
        // checked.
        const std::int32_t total = AnswerBuffer[2] << 8 | AnswerBuffer[3];
        return total != received || InternetChecksum(icmp, received - headerLength) == 0;
    }
    case kDestinationUnreachable:
    case kTimeExceeded:
    case kParameterProblem:
        return QuotedRequest(icmp + kIcmpHeaderLength,
                             received - headerLength - kIcmpHeaderLength) != nullptr;
    default:
        // Echo requests (ours on loopback among them) and the rest; also a
        // source quench, which hosts ignore (RFC 6633), and a redirect,
        // which only moves the route (RFC 1122, 3.2.2.2): the request went
        // on, and its answer is still to come.
        return false;
    }
}

// An ICMP error message quotes the IP header of the datagram that failed and
// at least the first 8 bytes behind it (RFC 792): ours is an ICMP echo
// request to the peer we sent to, with our identifier and sequence number.
const std::uint8_t* TIdIcmpClient::QuotedRequest(const std::uint8_t* quoted,
                                                 std::int32_t length) const {
    if (length < kLeastIpHeaderLength)
        return nullptr;
    const std::int32_t headerLength = 4 * (quoted[0] & 0x0F);
    if (headerLength < kLeastIpHeaderLength || headerLength + kIcmpHeaderLength > length)
        return nullptr;
    if (quoted[9] != Id_IPPROTO_ICMP)
        return nullptr;
    const auto peer = TIdStack::TextToAddress(RawSocket().PeerIP);
    if (std::memcmp(quoted + 16, peer.data(), peer.size()) != 0)
        return nullptr;
    const std::uint8_t* request = quoted + headerLength;
    return request[0] == kEchoRequest && SameEcho(request, RequestBuffer.data()) ? request
                                                                                 : nullptr;
}

bool TIdIcmpClient::BelongsToExchange6(std::int32_t received) const {
    if (kV6HeaderLength + kIcmpHeaderLength > received)
        return false;
    const std::uint8_t* icmp = &AnswerBuffer[kV6HeaderLength];
    switch (icmp[0]) {
    case kV6EchoReply:
        return SameEcho(icmp, RequestBuffer.data());
    case kV6DestinationUnreachable:
    case kV6TimeExceeded:
    case kV6ParameterProblem:
        return QuotedRequest6(icmp + kIcmpHeaderLength,
                              received - kV6HeaderLength - kIcmpHeaderLength) != nullptr;
    default:
        // Also a packet too big: no IPv6 link carries less than 1280 bytes
        // (RFC 8200, 5), so one about our short request can only be forged.
        return false;
    }
}

// An ICMPv6 error message quotes as much of the packet that failed as fits
// (RFC 4443, 2.4): ours is an IPv6 packet to our peer whose next header is
// ICMPv6, an echo request with our identifier and sequence number. Routers
// and the peer's system may have put extension headers in front of it; the
// system's own datagram socket passes over them, and so does this.
const std::uint8_t* TIdIcmpClient::QuotedRequest6(const std::uint8_t* quoted,
                                                  std::int32_t length) const {
    if (length < kV6HeaderLength + kIcmpHeaderLength || (quoted[0] >> 4) != 6)
        return nullptr;
    std::uint8_t peer[16] = {};
    std::uint32_t scope = 0;
    TIdStack::TextToAddress6(RawSocket().PeerIP, peer, scope);
    if (std::memcmp(quoted + 24, peer, sizeof peer) != 0)
        return nullptr;
    std::uint8_t next = quoted[6];
    std::int32_t at = kV6HeaderLength;
    while (next != kNextHeaderIcmpV6) {
        if (at + 8 > length)
            return nullptr;
        const std::uint8_t* header = quoted + at;
        switch (next) {
        case kHopByHop:
        case kRouting:
        case kDestinationOptions:
            at += (header[1] + 1) * 8;
            break;
        case kFragment:
            // Only the first fragment carries the request's header.
            if (((header[2] << 8 | header[3]) & 0xFFF8) != 0)
                return nullptr;
            at += 8;
            break;
        default:
            return nullptr;
        }
        next = header[0];
    }
    if (at + kIcmpHeaderLength > length)
        return nullptr;
    const std::uint8_t* request = quoted + at;
    return request[0] == kV6EchoRequest && SameEcho(request, RequestBuffer.data()) ? request
                                                                                   : nullptr;
}

void TIdIcmpClient::DecodeAnswer(std::int32_t received, TReplyStatus& status) {
    if (received == 0) {
        status.ReceivedBytes = 0;
        status.SourceAddress = "0.0.0.0";
        status.IcmpType = 0;
        status.SequenceNumber = NextSequence_;
        status.Ttl = 0;
        status.Outcome = rkTimedOut;
        NotifyReply(status);
        return;
    }

    // The IPv6 header has a fixed size; the hop limit stands at byte 7 and
    // the source at 8, where IPv4 has the TTL at 8 and the source at 12.
    const bool v6 = RawSocket().Family() == Id_PF_INET6;
    status.Outcome = rkError;
    const std::int32_t headerLength = v6 ? kV6HeaderLength : 4 * (AnswerBuffer[0] & 0x0F);
    if (headerLength + kIcmpHeaderLength > received)
        throw EIdIcmpException(RSNotEnoughBytesReceived);

    const std::uint8_t* icmp = &AnswerBuffer[static_cast<std::size_t>(headerLength)];
    const std::uint8_t type = icmp[0];
    if (type == (v6 ? kV6EchoReply : kEchoReply)) {
        // Ours by identifier and sequence number, but cut before the stamp
        // that its delay is measured from.
        if (headerLength + kStampEnd > received)
            throw EIdIcmpException(RSNotEnoughBytesReceived);
        status.Outcome = rkEchoReply;
    } else if (type == (v6 ? kV6DestinationUnreachable : kDestinationUnreachable)) {
        status.Outcome = rkUnreachable;
    } else if (type == (v6 ? kV6TimeExceeded : kTimeExceeded)) {
        status.Outcome = rkTtlExceeded;
    } else {
        throw EIdIcmpException(RSNonEchoTypeResponse);
    }

    status.ReceivedBytes = received;
    // Answers come from the same address one after another: it is written
    // as text again only when it changes.
    const std::uint8_t* source = &AnswerBuffer[v6 ? 8 : 12];
    const std::size_t sourceLength = v6 ? 16 : 4;
    if (SourceLength_ != sourceLength ||
        std::memcmp(source, SourceBytes_.data(), sourceLength) != 0) {
        SourceText_ = v6 ? IPv6ToText(source) : TIdStack::AddressToText(source);
        std::memcpy(SourceBytes_.data(), source, sourceLength);
        SourceLength_ = sourceLength;
    }
    status.SourceAddress = SourceText_;
    status.IcmpType = type;
    if (status.Outcome == rkEchoReply) {
        status.SequenceNumber = GetLE16(&icmp[6]);
    } else {
        // An error's own bytes 4-7 are unused or tell something else (the
        // next hop's MTU): the sequence number is the quoted request's.
        const std::uint8_t* quoted = icmp + kIcmpHeaderLength;
        const std::int32_t quotedLength = received - headerLength - kIcmpHeaderLength;
        const std::uint8_t* request =
            v6 ? QuotedRequest6(quoted, quotedLength) : QuotedRequest(quoted, quotedLength);
        status.SequenceNumber = request ? GetLE16(&request[6]) : 0;
    }
    if (status.Outcome == rkEchoReply) {
        auto& api = SharedStack()->Api();
        const std::uint32_t stamp = GetLE32(&icmp[8]);
        const std::uint32_t elapsed = api.TickCount() - stamp;
        status.RoundTripMs = static_cast<std::int32_t>(elapsed);
        // Our own stamp come back: the finer clock tells the whole
        // milliseconds, where two tick readings may differ by one for a
        // round trip far shorter (0.1 ms that spans a tick reads 1 there).
        // It is taken only where it agrees with the ticks.
        if (SentMicroseconds_ != 0 && stamp == GetLE32(&RequestBuffer[8])) {
            const std::uint64_t now = api.MicrosecondCount();
            const std::uint64_t whole = (now - SentMicroseconds_) / 1000u;
            if (now >= SentMicroseconds_ && (whole == elapsed || whole + 1 == elapsed))
                status.RoundTripMs = static_cast<std::int32_t>(whole);
        }
    } else {
        // An error message from a router is not an answer from the host, and
        // bytes 8-11 hold the quoted IP header, not our timestamp: no delay.
        status.RoundTripMs = -1;
    }
    status.Ttl = AnswerBuffer[v6 ? 7 : 8];
    NotifyReply(status);
}

void TIdIcmpClient::NotifyReply(const TReplyStatus& status) {
    if (OnReply)
        OnReply(this, status);
}

std::uint16_t TIdIcmpClient::IcmpChecksum() const {
    std::uint32_t sum = 0;
    const auto words = static_cast<std::size_t>(RequestLength / 2);
    for (std::size_t i = 0; i < words; ++i)
        sum += GetLE16(&RequestBuffer[2 * i]);
    if (RequestLength % 2 != 0)
        sum += RequestBuffer[static_cast<std::size_t>(RequestLength - 1)];
    sum = (sum >> 16) + (sum & 0xFFFF);
    sum += sum >> 16;
    return static_cast<std::uint16_t>(~sum & 0xFFFF);
}

} // namespace vandrel
