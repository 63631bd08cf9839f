// A run of received messages, any number, length and content, through the
// echo client's real exchange: send, wait, read, pass over what is not this
// exchange's, decode the first that is, event. The seam hands over the
// fuzzer's bytes either as a raw socket reads them or as an ICMP datagram
// socket does (messages without IP header, and queued ICMP errors), which
// the binding turns into raw reads; the clock moves as the input says while
// each message is read.
//
// Input: mode byte, the tick counter at the request and at the answer, the
// process id, then messages until the input ends (see ReadCase). A direct
// read (mode 3) hands one message straight to the binding instead. Mode bit
// 0x04 makes the exchange one with an IPv6 host: its answers come without
// IP header from either kind of socket, and the binding puts one in front.
//
// Every outcome is checked against a reading of the messages made here
// independently: either one OnReply with the right record, or
// EIdIcmpException with its exact text and nothing else touched.

#include "FuzzInput.h"
#include "IcmpDatagramAsRaw.h"
#include "IdIcmpClient.h"
#include "ScriptedSocketApi.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

using namespace vandrel;
using vandrel::fuzzing::FuzzInput;
using vandrel::testing::ScriptedSocketApi;

namespace {

constexpr std::size_t kAnswer = TIdIcmpClient::kBufferLength;
constexpr std::int32_t kTimeOutMs = 1000;
constexpr std::size_t kMostMessages = 8;
constexpr std::uint8_t kPeer[4] = {192, 0, 2, 1};
constexpr std::uint8_t kPeer6[16] = {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};

enum Path { RawRead = 0, Datagram = 1, DatagramOnly = 2, DirectRead = 3 };

// Message flags.
constexpr std::uint8_t kAnswerOurs = 0x01;    // our identifier and sequence written in
constexpr std::uint8_t kQueuedError = 0x02;   // datagram paths: an error, not a message
constexpr std::uint8_t kNoTtl = 0x04;         // datagram paths: the system gave no TTL
constexpr std::uint8_t kSystemsOwn = 0x08;    // datagram paths: an error not from ICMP
constexpr std::uint8_t kEmptyDatagram = 0x10; // raw path: a read of 0 bytes

struct Message {
    std::uint8_t Flags = 0;
    std::uint32_t ReadMs = 0; // how far the clock moves while it is read
    std::vector<std::uint8_t> Bytes;
    // Datagram paths, and IPv6 (4 bytes of each address over IPv4, 16 over IPv6).
    std::uint8_t Address[16] = {};     // message source, or the error's offender
    std::uint8_t Destination[16] = {}; // error only
    std::uint8_t Type = 0;             // error only
    std::uint8_t Code = 0;
    int Ttl = -1;

    bool IsError() const { return (Flags & kQueuedError) != 0; }
};

struct Case {
    int PathKind = RawRead;
    bool V6 = false;
    std::uint32_t RequestTick = 0;
    std::uint32_t AnswerTick = 0;
    std::uint32_t Pid = 0;
    std::vector<Message> Messages;
    std::int32_t DirectLength = 0;
};

// What the request of the exchange under test carries at bytes 4-7.
std::array<std::uint8_t, 4> EchoWord(std::uint32_t pid, std::uint16_t sequence) {
    return {static_cast<std::uint8_t>(pid & 0xFF), static_cast<std::uint8_t>((pid >> 8) & 0xFF),
            static_cast<std::uint8_t>(sequence & 0xFF), static_cast<std::uint8_t>(sequence >> 8)};
}

bool IsErrorType(std::uint8_t type) {
    return type == 3 || type == 4 || type == 5 || type == 11 || type == 12;
}

bool IsErrorType6(std::uint8_t type) {
    return type >= 1 && type <= 4;
}

// The errors that end an exchange when they quote its request: not a source
// quench or a redirect (4, 5), nor a packet too big over IPv6 (2).
bool EndsExchange(std::uint8_t type) {
    return type == 3 || type == 11 || type == 12;
}
bool EndsExchange6(std::uint8_t type) {
    return type == 1 || type == 3 || type == 4;
}

// Makes a message answer our request, so that the fuzzer reaches the
// decoding of answers without having to guess four bytes.
// Over IPv6 no socket hands the header on: what the message carries starts
// at byte 0, and a raw socket's errors are messages like any other.
void MakeOurs6(Message& m, bool raw, const std::array<std::uint8_t, 4>& echo) {
    auto& b = m.Bytes;
    if (!raw && m.IsError()) { // the quoted start of our request
        if (b.size() >= 8) {
            b[0] = 128;
            std::copy(echo.begin(), echo.end(), b.begin() + 4);
        }
        std::copy_n(kPeer6, 16, m.Destination);
        return;
    }
    if (b.size() < 8)
        return;
    if (!IsErrorType6(b[0])) {
        std::copy(echo.begin(), echo.end(), b.begin() + 4);
        return;
    }
    if (b.size() >= 8 + 48) {
        b[8] = 0x60;
        b[8 + 6] = 58;
        std::copy_n(kPeer6, 16, b.begin() + 8 + 24);
        b[8 + 40] = 128;
        std::copy(echo.begin(), echo.end(), b.begin() + 8 + 44);
    }
}

void MakeOurs(Message& m, bool raw, const std::array<std::uint8_t, 4>& echo) {
    auto& b = m.Bytes;
    std::size_t at = 0; // where the ICMP message starts
    if (raw) {
        if (b.empty())
            return;
        at = 4u * (b[0] & 0x0Fu);
    }
    if (m.IsError()) { // the quoted start of our request
        if (b.size() >= 8) {
            b[0] = 8;
            std::copy(echo.begin(), echo.end(), b.begin() + 4);
        }
        std::copy_n(kPeer, 4, m.Destination);
        return;
    }
    if (b.size() < at + 8)
        return;
    if (b[at] == 0 || !raw) {
        std::copy(echo.begin(), echo.end(), b.begin() + static_cast<std::ptrdiff_t>(at + 4));
        return;
    }
    const std::size_t q = at + 8;
    if (IsErrorType(b[at]) && b.size() >= q + 28) {
        b[q] = 0x45;
        b[q + 9] = 1;
        std::copy_n(kPeer, 4, b.begin() + static_cast<std::ptrdiff_t>(q + 16));
        b[q + 20] = 8;
        std::copy(echo.begin(), echo.end(), b.begin() + static_cast<std::ptrdiff_t>(q + 24));
    }
}

Message ReadMessage(FuzzInput& in, bool raw, bool v6) {
    Message m;
    m.Flags = in.Byte();
    m.ReadMs = in.Byte() * 8u;
    const std::size_t length = in.Word() % 1200;
    const std::size_t addressBytes = v6 ? 16 : 4;
    if (!raw || v6) {
        if (m.IsError() && !raw) {
            m.Type = in.Byte();
            m.Code = in.Byte();
            for (std::size_t i = 0; i < addressBytes; ++i)
                m.Destination[i] = in.Byte();
        }
        for (std::size_t i = 0; i < addressBytes; ++i)
            m.Address[i] = in.Byte();
        const std::uint8_t ttl = in.Byte();
        m.Ttl = (m.Flags & kNoTtl) != 0 ? -1 : ttl;
    }
    for (std::size_t i = 0; i < length && !in.Empty(); ++i)
        m.Bytes.push_back(in.Byte());
    if (raw && !v6 && (m.Flags & kEmptyDatagram) != 0)
        m.Bytes.clear();
    return m;
}

Case ReadCase(FuzzInput& in) {
    Case c;
    const std::uint8_t mode = in.Byte();
    c.PathKind = mode & 3;
    c.RequestTick = in.Long();
    c.AnswerTick = in.Long();
    c.Pid = in.Long();
    if (c.PathKind == DirectRead) {
        c.DirectLength = static_cast<std::int32_t>(in.Word() % 1100) + 1;
        c.Messages.push_back(ReadMessage(in, false, false));
        return c;
    }
    c.V6 = (mode & 0x04) != 0;
    const bool raw = c.PathKind == RawRead;
    const auto echo = EchoWord(c.Pid, 1);
    while (!in.Empty() && c.Messages.size() < kMostMessages) {
        c.Messages.push_back(ReadMessage(in, raw, c.V6));
        if ((c.Messages.back().Flags & kAnswerOurs) == 0)
            continue;
        if (c.V6)
            MakeOurs6(c.Messages.back(), raw, echo);
        else
            MakeOurs(c.Messages.back(), raw, echo);
    }
    return c;
}

void PutHeader(std::vector<std::uint8_t>& d, std::size_t at, std::size_t total, int ttl,
               const std::uint8_t* source, const std::uint8_t* destination) {
    d[at + 0] = 0x45;
    d[at + 2] = static_cast<std::uint8_t>((total >> 8) & 0xFF);
    d[at + 3] = static_cast<std::uint8_t>(total & 0xFF);
    d[at + 8] = static_cast<std::uint8_t>(ttl < 0 ? 0 : ttl);
    d[at + 9] = 1;
    for (int i = 0; i < 4; ++i) {
        d[at + 12 + static_cast<std::size_t>(i)] = source[i];
        d[at + 16 + static_cast<std::size_t>(i)] = destination[i];
    }
}

// The IP datagram that a raw socket would have read in place of what the
// datagram socket gave, before any cut to the reader's buffer. The message
// is cut to the room the binding offers the system (room - 20), the quoted
// bytes to its 1024-byte buffer. The system matched the identifier; it is
// handed on as our request carried it (identifier: bytes 0-1 of echo).
std::vector<std::uint8_t> AsRawDatagram(const Message& m, std::size_t room,
                                        const std::uint8_t* identifier) {
    const std::uint8_t none[4] = {};
    if (m.IsError()) {
        std::vector<std::uint8_t> quoted(
            m.Bytes.begin(), m.Bytes.begin() + static_cast<std::ptrdiff_t>(
                                                   std::min<std::size_t>(m.Bytes.size(), 1024)));
        if (identifier && quoted.size() >= 8 && quoted[0] == 8)
            std::copy_n(identifier, 2, quoted.begin() + 4);
        std::vector<std::uint8_t> d(48 + quoted.size(), 0);
        PutHeader(d, 0, d.size(), m.Ttl, m.Address, none);
        d[20] = m.Type;
        d[21] = m.Code;
        PutHeader(d, 28, 20 + quoted.size(), 0, none, m.Destination);
        std::copy(quoted.begin(), quoted.end(), d.begin() + 48);
        return d;
    }
    const std::size_t length = std::min(m.Bytes.size(), room - 20);
    std::vector<std::uint8_t> d(20 + length, 0);
    PutHeader(d, 0, d.size(), m.Ttl, m.Address, none);
    std::copy_n(m.Bytes.begin(), length, d.begin() + 20);
    if (identifier && length >= 8 && d[20] == 0)
        std::copy_n(identifier, 2, d.begin() + 24);
    if (length >= 8 && d[20] == 0) {
        // The system checked the reply's checksum; the stand-in hands it on
        // holding, over what it hands on.
        d[22] = d[23] = 0;
        std::uint32_t sum = 0;
        for (std::size_t i = 20; i < d.size(); i += 2)
            sum += static_cast<std::uint32_t>(d[i]) << 8 | (i + 1 < d.size() ? d[i + 1] : 0u);
        while (sum > 0xFFFF)
            sum = (sum & 0xFFFF) + (sum >> 16);
        d[22] = static_cast<std::uint8_t>((~sum >> 8) & 0xFF);
        d[23] = static_cast<std::uint8_t>(~sum & 0xFF);
    }
    return d;
}

void PutHeader6(std::vector<std::uint8_t>& d, std::size_t at, std::size_t payload, int hopLimit,
                const std::uint8_t* source, const std::uint8_t* destination) {
    d[at] = 0x60;
    d[at + 4] = static_cast<std::uint8_t>((payload >> 8) & 0xFF);
    d[at + 5] = static_cast<std::uint8_t>(payload & 0xFF);
    d[at + 6] = 58;
    d[at + 7] = static_cast<std::uint8_t>(hopLimit < 0 ? 0 : hopLimit);
    std::copy_n(source, 16, d.begin() + static_cast<std::ptrdiff_t>(at + 8));
    std::copy_n(destination, 16, d.begin() + static_cast<std::ptrdiff_t>(at + 24));
}

// The same over IPv6, with the 40-byte header the system kept to itself; a
// raw socket's message (raw) keeps the identifier it came with.
std::vector<std::uint8_t> AsRawDatagram6(const Message& m, bool raw,
                                         const std::uint8_t* identifier) {
    const std::uint8_t none[16] = {};
    if (!raw && m.IsError()) {
        std::vector<std::uint8_t> quoted(
            m.Bytes.begin(), m.Bytes.begin() + static_cast<std::ptrdiff_t>(
                                                   std::min<std::size_t>(m.Bytes.size(), 1024)));
        if (identifier && quoted.size() >= 8 && quoted[0] == 128)
            std::copy_n(identifier, 2, quoted.begin() + 4);
        std::vector<std::uint8_t> d(88 + quoted.size(), 0);
        PutHeader6(d, 0, 48 + quoted.size(), m.Ttl, m.Address, none);
        d[40] = m.Type;
        d[41] = m.Code;
        PutHeader6(d, 48, quoted.size(), 0, none, m.Destination);
        std::copy(quoted.begin(), quoted.end(), d.begin() + 88);
        return d;
    }
    const std::size_t length = std::min(m.Bytes.size(), kAnswer - 40);
    std::vector<std::uint8_t> d(40 + length, 0);
    PutHeader6(d, 0, length, m.Ttl, m.Address, none);
    std::copy_n(m.Bytes.begin(), length, d.begin() + 40);
    if (!raw && identifier && length >= 8 && d[40] == 129)
        std::copy_n(identifier, 2, d.begin() + 44);
    return d;
}

// One read of the exchange: the raw datagram it gives, and how far the clock
// moves while it is read.
struct Read {
    std::vector<std::uint8_t> Datagram;
    std::uint32_t Ms = 0;
};

// The reads the exchange makes, in order. Over a datagram socket the
// system's queued errors come before its messages, and errors that ICMP did
// not report are skipped within the read that meets them; a read that finds
// nothing behind them gives 0 bytes, "nothing for us".
std::vector<Read> Reads(const Case& c, const std::uint8_t* identifier) {
    std::vector<Read> reads;
    if (c.V6 && c.PathKind == RawRead) {
        for (const Message& m : c.Messages)
            reads.push_back({AsRawDatagram6(m, true, nullptr), m.ReadMs});
        return reads;
    }
    const auto asRaw = [&](const Message& m) {
        return c.V6 ? AsRawDatagram6(m, false, identifier) : AsRawDatagram(m, kAnswer, identifier);
    };
    if (c.PathKind == RawRead) {
        for (const Message& m : c.Messages)
            reads.push_back({m.Bytes, m.ReadMs});
        return reads;
    }
    bool ownLeft = false; // errors of the system's own behind the last one from ICMP
    bool messages = false;
    for (const Message& m : c.Messages) {
        if (m.IsError() && (m.Flags & kSystemsOwn) == 0) {
            reads.push_back({asRaw(m), m.ReadMs});
            ownLeft = false;
        } else if (m.IsError()) {
            ownLeft = true;
        } else {
            messages = true;
        }
    }
    for (const Message& m : c.Messages)
        if (!m.IsError())
            reads.push_back({asRaw(m), m.ReadMs});
    if (ownLeft && !messages)
        reads.push_back({});
    return reads;
}

// Whether n bytes of datagram d are this exchange's, read plainly.
bool Ours(const std::vector<std::uint8_t>& d, std::size_t n,
          const std::array<std::uint8_t, 4>& echo) {
    auto at = [&](std::size_t i) -> std::uint8_t { return i < n ? d[i] : 0; };
    const std::size_t h = 4u * (at(0) & 0x0Fu);
    if (h + 8 > n)
        return false;
    auto sameEcho = [&](std::size_t from) {
        for (std::size_t i = 0; i < 4; ++i)
            if (at(from + 4 + i) != echo[i])
                return false;
        return true;
    };
    const std::uint8_t type = at(h);
    if (type == 0) {
        // Read whole, as its header's length says, the sum of its 16-bit
        // words with the checksum among them comes to 0xFFFF.
        if (!sameEcho(h))
            return false;
        if ((static_cast<std::size_t>(at(2)) << 8 | at(3)) != n)
            return true;
        std::uint32_t sum = 0;
        for (std::size_t i = h; i < n; i += 2)
            sum += static_cast<std::uint32_t>(at(i)) << 8 | at(i + 1);
        while (sum > 0xFFFF)
            sum = (sum & 0xFFFF) + (sum >> 16);
        return sum == 0xFFFF;
    }
    if (!EndsExchange(type))
        return false;
    const std::size_t q = h + 8;
    if (n < q + 20)
        return false;
    const std::size_t qh = 4u * (at(q) & 0x0Fu);
    if (qh < 20 || q + qh + 8 > n || at(q + 9) != 1)
        return false;
    for (std::size_t i = 0; i < 4; ++i)
        if (at(q + 16 + i) != kPeer[i])
            return false;
    return at(q + qh) == 8 && sameEcho(q + qh);
}

// Where the request quoted by the IPv6 error in n bytes of d starts, past
// the extension headers that may stand before it: hop-by-hop, routing and
// destination options by their length field, a first fragment's; 0 when
// it cannot be reached.
std::size_t Request6At(const std::vector<std::uint8_t>& d, std::size_t n) {
    auto at = [&](std::size_t i) -> std::uint8_t { return i < n ? d[i] : 0; };
    std::size_t request = 88;
    for (std::uint8_t next = at(48 + 6); next != 58;) {
        if (request + 8 > n)
            return 0;
        const std::uint8_t following = at(request);
        if (next == 0 || next == 43 || next == 60)
            request += 8u * (at(request + 1) + 1u);
        else if (next == 44 && ((at(request + 2) << 8 | at(request + 3)) & 0xFFF8) == 0)
            request += 8;
        else
            return 0;
        next = following;
    }
    return request + 8 <= n ? request : 0;
}

// The same over IPv6: a fixed 40-byte header, echo reply 129, errors 1, 3
// and 4 quoting an IPv6 packet to our peer that carries, past any extension
// headers, our ICMPv6 echo request.
bool Ours6(const std::vector<std::uint8_t>& d, std::size_t n,
           const std::array<std::uint8_t, 4>& echo) {
    auto at = [&](std::size_t i) -> std::uint8_t { return i < n ? d[i] : 0; };
    if (n < 48)
        return false;
    auto sameEcho = [&](std::size_t from) {
        for (std::size_t i = 0; i < 4; ++i)
            if (at(from + 4 + i) != echo[i])
                return false;
        return true;
    };
    const std::uint8_t type = at(40);
    if (type == 129)
        return sameEcho(40);
    if (!EndsExchange6(type) || n < 48 + 48 || (at(48) >> 4) != 6)
        return false;
    for (std::size_t i = 0; i < 16; ++i)
        if (at(48 + 24 + i) != kPeer6[i])
            return false;
    const std::size_t request = Request6At(d, n);
    return request != 0 && at(request) == 128 && sameEcho(request);
}

// What decoding must make of n received bytes of our answer.
struct Expected {
    std::optional<TReplyStatus> Record;
    std::string Error;
    std::vector<std::uint32_t> Ticks;       // the clock's readings from the wait's start on
    std::array<std::uint8_t, 16> Source6{}; // over IPv6, the source the record must name
};

TReplyStatus TimeOut(std::uint16_t next) {
    TReplyStatus r;
    r.SourceAddress = "0.0.0.0";
    r.SequenceNumber = next;
    r.Outcome = rkTimedOut;
    return r;
}

Expected Decode(const std::vector<std::uint8_t>& d, std::size_t n, std::uint32_t answerTick) {
    Expected e;
    auto at = [&](std::size_t i) -> std::uint8_t { return i < n ? d[i] : 0; };
    TReplyStatus r;
    const std::size_t h = 4u * (at(0) & 0x0Fu);
    const std::uint8_t type = at(h);
    if (type == 0 && h + 12 > n) {
        e.Error = "Not enough bytes received";
        return e;
    }
    if (type == 0)
        r.Outcome = rkEchoReply;
    else if (type == 3)
        r.Outcome = rkUnreachable;
    else if (type == 11)
        r.Outcome = rkTtlExceeded;
    else {
        e.Error = "Non-echo type response received";
        return e;
    }
    r.ReceivedBytes = static_cast<std::int32_t>(n);
    char text[16];
    std::snprintf(text, sizeof text, "%u.%u.%u.%u", at(12), at(13), at(14), at(15));
    r.SourceAddress = text;
    r.IcmpType = type;
    // An error's own bytes 6-7 are not ours: the quoted request has the
    // sequence number.
    const std::size_t q = h + 8;
    const std::size_t seq = type == 0 ? h + 6 : q + 4u * (at(q) & 0x0Fu) + 6;
    r.SequenceNumber = static_cast<std::uint16_t>(at(seq) | at(seq + 1) << 8);
    if (r.Outcome == rkEchoReply) {
        const std::uint32_t stamp = static_cast<std::uint32_t>(at(h + 8)) |
                                    static_cast<std::uint32_t>(at(h + 9)) << 8 |
                                    static_cast<std::uint32_t>(at(h + 10)) << 16 |
                                    static_cast<std::uint32_t>(at(h + 11)) << 24;
        r.RoundTripMs = static_cast<std::int32_t>(answerTick - stamp);
        e.Ticks.push_back(answerTick);
    } else {
        r.RoundTripMs = -1; // a router's error carries no timestamp of ours
    }
    r.Ttl = at(8);
    e.Record = r;
    return e;
}

Expected Decode6(const std::vector<std::uint8_t>& d, std::size_t n, std::uint32_t answerTick) {
    Expected e;
    auto at = [&](std::size_t i) -> std::uint8_t { return i < n ? d[i] : 0; };
    TReplyStatus r;
    const std::uint8_t type = at(40);
    if (type == 129 && n < 52) {
        e.Error = "Not enough bytes received";
        return e;
    }
    if (type == 129)
        r.Outcome = rkEchoReply;
    else if (type == 1)
        r.Outcome = rkUnreachable;
    else if (type == 3)
        r.Outcome = rkTtlExceeded;
    else {
        e.Error = "Non-echo type response received";
        return e;
    }
    r.ReceivedBytes = static_cast<std::int32_t>(n);
    // The source's text is checked apart, against the C library's reading.
    r.IcmpType = type;
    const std::size_t seq = type == 129 ? 46 : Request6At(d, n) + 6;
    r.SequenceNumber = static_cast<std::uint16_t>(at(seq) | at(seq + 1) << 8);
    if (r.Outcome == rkEchoReply) {
        const std::uint32_t stamp =
            static_cast<std::uint32_t>(at(48)) | static_cast<std::uint32_t>(at(49)) << 8 |
            static_cast<std::uint32_t>(at(50)) << 16 | static_cast<std::uint32_t>(at(51)) << 24;
        r.RoundTripMs = static_cast<std::int32_t>(answerTick - stamp);
        e.Ticks.push_back(answerTick);
    } else {
        r.RoundTripMs = -1;
    }
    r.Ttl = at(7);
    e.Record = r;
    for (std::size_t i = 0; i < 16; ++i)
        e.Source6[i] = at(8 + i);
    return e;
}

// The exchange as it must end: the first read that is ours is decoded;
// reads that are not pass over while the time-out lasts, and the clock is
// read after each of them.
Expected Exchange(const Case& c, const std::uint8_t* identifier) {
    const auto echo = EchoWord(c.Pid, 1);
    std::vector<std::uint32_t> ticks{c.RequestTick};
    std::uint32_t spent = 0;
    for (const Read& read : Reads(c, identifier)) {
        // A read of nothing after the wait said readable (an empty datagram,
        // errors the system raised itself) is passed over like the rest.
        const std::size_t n = std::min(read.Datagram.size(), kAnswer);
        if (c.V6 ? Ours6(read.Datagram, n, echo) : Ours(read.Datagram, n, echo)) {
            Expected decoded = c.V6 ? Decode6(read.Datagram, n, c.AnswerTick)
                                    : Decode(read.Datagram, n, c.AnswerTick);
            ticks.insert(ticks.end(), decoded.Ticks.begin(), decoded.Ticks.end());
            decoded.Ticks = ticks;
            return decoded;
        }
        spent += read.Ms;
        ticks.push_back(c.RequestTick + spent);
        if (spent > static_cast<std::uint32_t>(kTimeOutMs))
            break;
    }
    Expected e;
    e.Record = TimeOut(2);
    e.Ticks = ticks;
    return e;
}

void Queue(ScriptedSocketApi& api, const Case& c) {
    const std::size_t addressBytes = c.V6 ? 16 : 4;
    if (c.V6 && c.PathKind == RawRead) { // every message is read as a message
        for (const Message& m : c.Messages) {
            ScriptedSocketApi::Message message;
            message.Bytes = m.Bytes;
            std::memcpy(message.Info.Source, m.Address, 16);
            message.Info.Ttl = m.Ttl;
            api.Messages.push_back(message);
        }
        return;
    }
    if (c.PathKind == RawRead) {
        for (const Message& m : c.Messages)
            api.Datagrams.push_back(m.Bytes); // even an empty one: select says readable
        return;
    }
    api.RefuseRaw = true; // no right to raw sockets: the datagram socket it is
    api.RefuseError = Id_WSAEACCES;
    for (const Message& m : c.Messages) {
        if (m.IsError()) {
            ScriptedSocketApi::QueuedError error;
            error.Quoted = m.Bytes;
            error.Error.FromIcmp = (m.Flags & kSystemsOwn) == 0;
            error.Error.Type = m.Type;
            error.Error.Code = m.Code;
            std::memcpy(error.Error.Offender, m.Address, addressBytes);
            std::memcpy(error.Error.Destination, m.Destination, addressBytes);
            error.Error.Ttl = m.Ttl;
            api.Errors.push_back(error);
        } else {
            ScriptedSocketApi::Message message;
            message.Bytes = m.Bytes;
            std::memcpy(message.Info.Source, m.Address, addressBytes);
            message.Info.Ttl = m.Ttl;
            api.Messages.push_back(message);
        }
    }
}

void CheckRequest(const std::vector<std::uint8_t>& sent, const Case& c, std::uint16_t sequence) {
    FUZZ_CHECK(sent.size() == 52);
    if (c.V6) {
        // ICMPv6's checksum covers the addresses too: the system's to write.
        FUZZ_CHECK(sent[0] == 128 && sent[1] == 0 && sent[2] == 0 && sent[3] == 0);
    } else {
        std::uint32_t sum = 0;
        for (std::size_t i = 0; i < sent.size(); i += 2)
            sum += static_cast<std::uint32_t>(sent[i] << 8 | sent[i + 1]);
        while (sum >> 16)
            sum = (sum & 0xFFFF) + (sum >> 16);
        FUZZ_CHECK(sum == 0xFFFF); // the Internet checksum over the whole request holds
        FUZZ_CHECK(sent[0] == 8 && sent[1] == 0);
    }
    const auto echo = EchoWord(c.Pid, sequence);
    FUZZ_CHECK(std::equal(echo.begin(), echo.end(), sent.begin() + 4));
    for (int i = 0; i < 4; ++i)
        FUZZ_CHECK(sent[8 + static_cast<std::size_t>(i)] == ((c.RequestTick >> (8 * i)) & 0xFF));
}

// The binding read straight into a buffer of exactly the chosen length; no
// request went out, so nothing is handed on as ours.
void RunDirectRead(const Case& c) {
    ScriptedSocketApi api;
    Queue(api, c);
    TIdIcmpDatagramAsRaw raw{api};
    TIdIcmpClient client(nullptr, &raw);
    TIdSocketHandle& socket = client.AcquireSocket();
    FUZZ_CHECK(raw.IsDatagram(socket.Handle()));
    const auto length = static_cast<std::size_t>(c.DirectLength);
    std::vector<std::uint8_t> buffer(length, 0xA5);
    const int got = socket.ReceiveBytes(buffer.data(), c.DirectLength);
    const Message& m = c.Messages.front();
    std::vector<std::uint8_t> datagram;
    if (!m.IsError() || (m.Flags & kSystemsOwn) == 0)
        datagram = AsRawDatagram(m, length > 20 ? length : 84, nullptr);
    const std::size_t n = std::min(datagram.size(), length);
    FUZZ_CHECK(got >= 0 && static_cast<std::size_t>(got) == n);
    FUZZ_CHECK(std::equal(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(n),
                          datagram.begin()));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzInput in(data, size);
    const Case c = ReadCase(in);
    if (c.PathKind == DirectRead) {
        RunDirectRead(c);
        return 0;
    }

    const std::uint8_t identifier[2] = {static_cast<std::uint8_t>(c.Pid & 0xFF),
                                        static_cast<std::uint8_t>((c.Pid >> 8) & 0xFF)};
    const Expected expected = Exchange(c, c.PathKind == RawRead ? nullptr : identifier);

    ScriptedSocketApi api;
    api.Pid = c.Pid;
    // The first exchange: its request and the start of its wait. The second:
    // its request, then what the model foresees from the start of its wait.
    api.Ticks = {0, 0, c.RequestTick};
    api.Ticks.insert(api.Ticks.end(), expected.Ticks.begin(), expected.Ticks.end());
    // Should the client read the clock more often than foreseen, the ticks
    // run out and the check below says so.
    api.Tick = 0;
    TIdIcmpDatagramAsRaw raw{api};
    TIdIcmpClient client(nullptr, &raw);
    client.Host = c.V6 ? "2001:db8::1" : "192.0.2.1";
    client.ReceiveTimeout = kTimeOutMs;

    // A first exchange that times out, so that LastReply holds a record of
    // its own that a failed decoding must leave in place.
    client.PingOnce();
    const TReplyStatus before = client.LastReply();
    FUZZ_CHECK(before.Outcome == rkTimedOut && before.SequenceNumber == 1);
    FUZZ_CHECK(api.OpenHandles.empty());

    Queue(api, c);
    std::vector<TReplyStatus> events;
    client.OnReply = [&](TComponent* sender, const TReplyStatus& status) {
        FUZZ_CHECK(sender == &client);
        FUZZ_CHECK(client.LastReply() == before); // the new record comes after the event
        FUZZ_CHECK(client.RawSocket().HandleAllocated());
        events.push_back(status);
    };

    std::string error;
    try {
        client.PingOnce();
    } catch (const EIdIcmpException& e) {
        error = e.Message;
        FUZZ_CHECK(!error.empty());
    } catch (...) {
        vandrel::fuzzing::Violated("an exception other than EIdIcmpException", __LINE__);
    }

    FUZZ_CHECK(api.Sent.size() == 2);
    CheckRequest(api.Sent.back(), c, 1);
    FUZZ_CHECK(client.NextSequence() == 2);
    // The clock was read exactly as often as foreseen.
    FUZZ_CHECK(api.Ticks.empty());

    if (error.empty()) {
        FUZZ_CHECK(expected.Record.has_value());
        FUZZ_CHECK(events.size() == 1);
        const TReplyStatus& got = events.front();
        FUZZ_CHECK(got.Outcome != rkError);
        TReplyStatus want = *expected.Record;
        if (c.V6 && got.Outcome != rkTimedOut) {
            // The source as RFC 5952 text: it reads back as the bytes that
            // stood in the header.
            std::array<std::uint8_t, 16> source{};
            FUZZ_CHECK(inet_pton(AF_INET6, got.SourceAddress.c_str(), source.data()) == 1);
            FUZZ_CHECK(source == expected.Source6);
            want.SourceAddress = got.SourceAddress;
        }
        FUZZ_CHECK(got == want);
        FUZZ_CHECK(client.LastReply() == got);
        // A completed exchange closes its socket.
        FUZZ_CHECK(!client.RawSocket().HandleAllocated());
        FUZZ_CHECK(api.OpenHandles.empty());
    } else {
        FUZZ_CHECK(error == expected.Error);
        FUZZ_CHECK(events.empty());
        FUZZ_CHECK(client.LastReply() == before);
        // After an exception the socket stays open for the next exchange.
        FUZZ_CHECK(client.RawSocket().HandleAllocated());
        FUZZ_CHECK(api.OpenHandles.size() == 1);
    }
    return 0;
}
