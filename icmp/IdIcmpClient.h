#pragma once

#include "IdException.h"
#include "IdRawBase.h"

#include <array>
#include <cstdint>
#include <functional>
#include <span>
#include <string>

namespace vandrel {

VANDREL_EXCEPTION_CLASS(EIdIcmpException, EIdException);

inline constexpr const char* RSNotEnoughBytesReceived = "Not enough bytes received";
inline constexpr const char* RSNonEchoTypeResponse = "Non-echo type response received";

// Outcome kinds; a record may carry any 8-bit value.
enum TReplyOutcome : std::uint8_t {
    rkEchoReply = 0,
    rkError = 1,
    rkTimedOut = 2,
    rkUnreachable = 3,
    rkTtlExceeded = 4,
};

// Name of an outcome kind, or the empty text for a value outside them.
const char* ReplyOutcomeName(TReplyOutcome outcome);

// The outcome of one echo exchange.
struct TReplyStatus {
    std::int32_t ReceivedBytes = 0;
    std::string SourceAddress;
    std::uint8_t IcmpType = 0;
    std::uint16_t SequenceNumber = 0;
    std::int32_t RoundTripMs = 0;
    std::uint8_t Ttl = 0;
    TReplyOutcome Outcome = rkEchoReply;

    bool operator==(const TReplyStatus&) const = default;
};

using TOnReplyEvent = std::function<void(TComponent* ASender, const TReplyStatus& AReplyStatus)>;

// One ICMP echo exchange at a time with an IPv4 or IPv6 host.
class TIdIcmpClient : public TIdRawClient {
public:
    static constexpr std::size_t kBufferLength = 1024;
    static constexpr std::int32_t kRequestLength = 52;
    static_assert(kRequestLength <= kLongestEchoRequest);

    explicit TIdIcmpClient(TComponent* owner, ISocketApi* api = nullptr);

    // Sends one echo request, waits up to ReceiveTimeout for the first ICMP
    // message that answers it (passing over every other), raises OnReply
    // with the outcome and keeps it in LastReply. An exchange that
    // WaitServer abandons has no outcome: no OnReply, LastReply unchanged,
    // and its late answer is never read. One abandoned while its host name
    // is looked up sends nothing.
    void PingOnce();
    const TReplyStatus& LastReply() const { return LastReply_; }

    std::uint16_t NextSequence() const { return NextSequence_; }
    // The request as last built: RequestLength bytes.
    std::span<const std::uint8_t> Request() const {
        return {RequestBuffer.data(), static_cast<std::size_t>(RequestLength)};
    }

    TOnReplyEvent OnReply;

private:
    void BuildEchoRequest();
    // False when WaitServer ended the exchange while the host was looked up.
    bool TransmitRequest();
    void StampRequest(bool v6);
    void CollectReply();
    // False when the wait was abandoned.
    bool ReceiveAnswer(TReplyStatus& status);
    bool BelongsToExchange(std::int32_t received) const;
    bool BelongsToExchange6(std::int32_t received) const;
    // Our request as an error message quotes it, or null when the quote is
    // of something else.
    const std::uint8_t* QuotedRequest(const std::uint8_t* quoted, std::int32_t length) const;
    const std::uint8_t* QuotedRequest6(const std::uint8_t* quoted, std::int32_t length) const;
    void DecodeAnswer(std::int32_t received, TReplyStatus& status);
    void NotifyReply(const TReplyStatus& status);
    std::uint16_t IcmpChecksum() const;

    std::array<std::uint8_t, kBufferLength> AnswerBuffer{};
    std::array<std::uint8_t, kBufferLength> RequestBuffer{};
    std::uint16_t NextSequence_ = 0;
    std::int32_t RequestLength = 0;
    // When the request left, by the seam's finer clock; 0 where it has none.
    std::uint64_t SentMicroseconds_ = 0;
    TReplyStatus LastReply_;
    // A host that resolved to itself (an address, not a name).
    std::string LiteralHost_;
    // The last answer's source address, as bytes and as text.
    std::array<std::uint8_t, 16> SourceBytes_{};
    std::size_t SourceLength_ = 0;
    std::string SourceText_;
};

} // namespace vandrel
