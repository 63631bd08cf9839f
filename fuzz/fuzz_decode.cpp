// One received datagram, any length and any content, through the echo
// client's real exchange: send, wait, read, decode, event. The seam says the
// socket is readable and hands over the fuzzer's bytes, either as a raw
// socket reads them or as an ICMP datagram socket does (a message without IP
// header, or a queued ICMP error), which the binding turns into a raw read.
//
// Input: mode byte, the tick counter at the request and at the answer, the
// process id, then what the chosen path needs (see ReadCase).
//
// Every outcome is checked against a reading of the datagram made here
// independently: either one OnReply with the right record, or
// EIdIcmpException with its exact text and nothing else touched.

#include "FuzzInput.h"
#include "IcmpDatagramAsRaw.h"
#include "IdIcmpClient.h"
#include "ScriptedSocketApi.h"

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

enum Path { RawRead = 0, DatagramMessage = 1, DatagramError = 2, DirectRead = 3 };

struct Case {
    int PathKind = RawRead;
    std::uint32_t RequestTick = 0;
    std::uint32_t AnswerTick = 0;
    std::uint32_t Pid = 0;
    // Raw path: the datagram. Datagram paths: the message, or the quoted bytes.
    std::vector<std::uint8_t> Bytes;
    // Datagram paths.
    bool UseError = false;
    std::uint8_t Address[4] = {};     // message source, or the error's offender
    std::uint8_t Destination[4] = {}; // error only
    int Ttl = -1;
    std::uint8_t Type = 0; // error only
    std::uint8_t Code = 0;
    bool FromIcmp = true;
    int SystemErrorsFirst = 0; // errors the system raised itself, queued ahead
    bool MessageAfter = false;
    std::int32_t DirectLength = 0;
};

Case ReadCase(FuzzInput& in) {
    Case c;
    const std::uint8_t mode = in.Byte();
    c.PathKind = mode & 3;
    c.RequestTick = in.Long();
    c.AnswerTick = in.Long();
    c.Pid = in.Long();
    if (c.PathKind == RawRead) {
        c.Bytes = in.Rest();
        return c;
    }
    if (c.PathKind == DirectRead)
        c.DirectLength = static_cast<std::int32_t>(in.Word() % 1100) + 1;
    c.UseError = c.PathKind == DatagramError || (c.PathKind == DirectRead && (mode & 0x80) != 0);
    if (c.UseError) {
        c.Type = in.Byte();
        c.Code = in.Byte();
        for (auto& b : c.Address)
            b = in.Byte();
        for (auto& b : c.Destination)
            b = in.Byte();
        c.FromIcmp = (mode & 0x08) == 0;
        c.SystemErrorsFirst = (mode >> 4) & 3;
        c.MessageAfter = c.PathKind == DatagramError && (mode & 0x40) != 0;
    } else {
        for (auto& b : c.Address)
            b = in.Byte();
    }
    const std::uint8_t ttl = in.Byte();
    c.Ttl = (mode & 0x04) != 0 ? -1 : ttl;
    c.Bytes = in.Rest();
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
// bytes to its 1024-byte buffer.
std::vector<std::uint8_t> AsRawDatagram(const Case& c, std::size_t room) {
    const std::uint8_t none[4] = {};
    if (c.UseError && c.FromIcmp) {
        const std::size_t quoted = std::min<std::size_t>(c.Bytes.size(), 1024);
        std::vector<std::uint8_t> d(48 + quoted, 0);
        PutHeader(d, 0, d.size(), c.Ttl, c.Address, none);
        d[20] = c.Type;
        d[21] = c.Code;
        PutHeader(d, 28, 20 + quoted, 0, none, c.Destination);
        std::copy_n(c.Bytes.begin(), quoted, d.begin() + 48);
        return d;
    }
    const std::size_t message = std::min(c.Bytes.size(), room - 20);
    std::vector<std::uint8_t> d(20 + message, 0);
    PutHeader(d, 0, d.size(), c.Ttl, c.Address, none);
    std::copy_n(c.Bytes.begin(), message, d.begin() + 20);
    return d;
}

// What decoding must make of n received bytes, read independently.
struct Expected {
    std::optional<TReplyStatus> Record;
    std::string Error;
};

Expected Decode(const std::vector<std::uint8_t>& datagram, std::size_t n, std::uint16_t next,
                std::uint32_t answerTick) {
    Expected e;
    auto at = [&](std::size_t i) -> std::uint8_t { return i < n ? datagram[i] : 0; };
    TReplyStatus r;
    if (n == 0) {
        r.SourceAddress = "0.0.0.0";
        r.SequenceNumber = next;
        r.Outcome = rkTimedOut;
        e.Record = r;
        return e;
    }
    const std::size_t h = 4u * (at(0) & 0x0Fu);
    if (h + 8 > n) {
        e.Error = "Not enough bytes received";
        return e;
    }
    const std::uint8_t type = at(h);
    if (type == 0 || type == 8)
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
    r.SequenceNumber = static_cast<std::uint16_t>(at(h + 6) | at(h + 7) << 8);
    if (r.Outcome == rkEchoReply) {
        const std::uint32_t stamp = static_cast<std::uint32_t>(at(h + 8)) |
                                    static_cast<std::uint32_t>(at(h + 9)) << 8 |
                                    static_cast<std::uint32_t>(at(h + 10)) << 16 |
                                    static_cast<std::uint32_t>(at(h + 11)) << 24;
        r.RoundTripMs = static_cast<std::int32_t>(answerTick - stamp);
    } else {
        r.RoundTripMs = -1; // a router's error carries no timestamp of ours
    }
    r.Ttl = at(8);
    e.Record = r;
    return e;
}

void Queue(ScriptedSocketApi& api, const Case& c) {
    if (c.PathKind == RawRead) {
        // Even the empty datagram is queued, so select says readable.
        api.Datagrams.push_back(c.Bytes);
        return;
    }
    api.RefuseRaw = true; // no right to raw sockets: the datagram socket it is
    api.RefuseError = Id_WSAEACCES;
    if (c.UseError) {
        ScriptedSocketApi::QueuedError error;
        error.Quoted = c.Bytes;
        error.Error.Type = c.Type;
        error.Error.Code = c.Code;
        std::memcpy(error.Error.Offender, c.Address, 4);
        std::memcpy(error.Error.Destination, c.Destination, 4);
        error.Error.Ttl = c.Ttl;
        for (int i = 0; i < c.SystemErrorsFirst; ++i) {
            auto own = error;
            own.Error.FromIcmp = false;
            api.Errors.push_back(own);
        }
        error.Error.FromIcmp = c.FromIcmp;
        api.Errors.push_back(error);
    }
    if (!c.UseError || c.MessageAfter) {
        ScriptedSocketApi::Message message;
        message.Bytes = c.Bytes;
        std::memcpy(message.Info.Source, c.Address, 4);
        message.Info.Ttl = c.Ttl;
        api.Messages.push_back(message);
    }
}

// The first datagram the binding hands on for this case, before any cut.
std::vector<std::uint8_t> FirstDatagram(const Case& c, std::size_t room) {
    if (c.PathKind == RawRead)
        return c.Bytes;
    if (c.UseError && c.FromIcmp)
        return AsRawDatagram(c, room);
    if (c.UseError && !c.MessageAfter)
        return {}; // only errors of the system's own: nothing arrived
    Case message = c;
    message.UseError = false;
    return AsRawDatagram(message, room);
}

void CheckRequest(const std::vector<std::uint8_t>& sent, const Case& c, std::uint16_t sequence) {
    FUZZ_CHECK(sent.size() == 52);
    std::uint32_t sum = 0;
    for (std::size_t i = 0; i < sent.size(); i += 2)
        sum += static_cast<std::uint32_t>(sent[i] << 8 | sent[i + 1]);
    while (sum >> 16)
        sum = (sum & 0xFFFF) + (sum >> 16);
    FUZZ_CHECK(sum == 0xFFFF); // the Internet checksum over the whole request holds
    FUZZ_CHECK(sent[0] == 8 && sent[1] == 0);
    FUZZ_CHECK(sent[4] == (c.Pid & 0xFF) && sent[5] == ((c.Pid >> 8) & 0xFF));
    FUZZ_CHECK(sent[6] == (sequence & 0xFF) && sent[7] == (sequence >> 8));
    for (int i = 0; i < 4; ++i)
        FUZZ_CHECK(sent[8 + static_cast<std::size_t>(i)] == ((c.RequestTick >> (8 * i)) & 0xFF));
}

// The binding read straight into a buffer of exactly the chosen length.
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
    const auto datagram = FirstDatagram(c, length > 20 ? length : 84);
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

    ScriptedSocketApi api;
    api.Pid = c.Pid;
    api.Ticks = {0, c.RequestTick, c.AnswerTick};
    TIdIcmpDatagramAsRaw raw{api};
    TIdIcmpClient client(nullptr, &raw);
    client.Host = "192.0.2.1";
    client.ReceiveTimeout = 1000;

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

    const auto datagram = FirstDatagram(c, kAnswer);
    const std::size_t n = std::min(datagram.size(), kAnswer);
    const Expected expected = Decode(datagram, n, 2, c.AnswerTick);

    if (error.empty()) {
        FUZZ_CHECK(expected.Record.has_value());
        FUZZ_CHECK(events.size() == 1);
        const TReplyStatus& got = events.front();
        FUZZ_CHECK(got.Outcome != rkError);
        FUZZ_CHECK(got == *expected.Record);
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
