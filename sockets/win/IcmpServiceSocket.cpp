#include "IcmpServiceSocket.h"

#include <algorithm>
#include <cstring>

namespace vandrel {

namespace {

constexpr int kIcmpHeaderLength = 8;

struct ErrorMessage {
    ULONG Status;
    std::uint8_t Type;
    std::uint8_t Code;
};

// The service's report of an error message from the network, as the
// message's ICMP type and code.
constexpr ErrorMessage kErrorMessages[] = {
    {IP_DEST_NET_UNREACHABLE, 3, 0},  {IP_DEST_HOST_UNREACHABLE, 3, 1},
    {IP_DEST_PROT_UNREACHABLE, 3, 2}, {IP_DEST_PORT_UNREACHABLE, 3, 3},
    {IP_PACKET_TOO_BIG, 3, 4},        {IP_BAD_ROUTE, 3, 5},
    {IP_TTL_EXPIRED_TRANSIT, 11, 0},  {IP_TTL_EXPIRED_REASSEM, 11, 1},
    {IP_PARAM_PROBLEM, 12, 0},        {IP_SOURCE_QUENCH, 4, 0},
};

std::uint16_t Checksum(const std::uint8_t* p, std::size_t length) {
    std::uint32_t sum = 0;
    for (std::size_t i = 0; i + 1 < length; i += 2)
        sum += static_cast<std::uint32_t>(p[i] | p[i + 1] << 8);
    if (length % 2 != 0)
        sum += p[length - 1];
    sum = (sum >> 16) + (sum & 0xFFFF);
    sum += sum >> 16;
    return static_cast<std::uint16_t>(~sum & 0xFFFF);
}

template <typename Fn>
Fn Entry(HMODULE library, const char* name) {
    // GetProcAddress hands every entry point back as one generic type.
    return reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(library, name)));
}

} // namespace

HMODULE LoadIcmpService(TIcmpServiceEntries& entries) {
    const HMODULE library = LoadLibraryA("iphlpapi.dll");
    if (!library)
        return nullptr;
    entries.CreateFile = Entry<decltype(entries.CreateFile)>(library, "IcmpCreateFile");
    entries.CloseHandle = Entry<decltype(entries.CloseHandle)>(library, "IcmpCloseHandle");
    entries.SendEcho2 = Entry<decltype(entries.SendEcho2)>(library, "IcmpSendEcho2");
    return library;
}

TIcmpServiceSocket::TIcmpServiceSocket(const TIcmpServiceEntries& entries, HANDLE service)
    : entries_(entries), service_(service) {}

TIcmpServiceSocket::~TIcmpServiceSocket() {
    entries_.CloseHandle(service_);
}

int TIcmpServiceSocket::SendTo(const void* request, int length, const TIdSockAddrIn& to) {
    const auto* bytes = static_cast<const std::uint8_t*>(request);
    request_.assign(bytes, bytes + std::max(length, 0));
    std::memcpy(destination_.data(), to.Address, 4);
    held_ = Held::Nothing;
    return length;
}

int TIcmpServiceSocket::Wait(const TIdTimeVal* timeout) {
    if (held_ != Held::Nothing)
        return 1;
    if (request_.size() < kIcmpHeaderLength)
        return 0; // nothing sent, nothing to wait for
    DWORD waitMs = INFINITE - 1;
    if (timeout) {
        const std::int64_t ms = timeout->Seconds * 1000 + timeout->Microseconds / 1000;
        if (ms < 0)
            return -1;
        waitMs = static_cast<DWORD>(std::min<std::int64_t>(ms, INFINITE - 1));
    }
    const auto dataLength = static_cast<WORD>(request_.size() - kIcmpHeaderLength);
    // Room for one reply, its data, and the error message the service may
    // append; the documented least plus generous slack.
    std::vector<std::uint8_t> reply(sizeof(ICMP_ECHO_REPLY) + dataLength + 8 + 1024);
    IP_OPTION_INFORMATION options{};
    options.Ttl = static_cast<UCHAR>(ttl_);
    IPAddr address = 0;
    std::memcpy(&address, destination_.data(), 4);
    const DWORD replies = entries_.SendEcho2(
        service_, nullptr, nullptr, nullptr, address, request_.data() + kIcmpHeaderLength,
        dataLength, &options, reply.data(), static_cast<DWORD>(reply.size()), waitMs);
    if (replies == 0)
        return 0; // timed out, or the service failed: nothing arrived
    ICMP_ECHO_REPLY answer;
    std::memcpy(&answer, reply.data(), sizeof answer);
    std::memcpy(from_.data(), &answer.Address, 4);
    answerTtl_ = answer.Options.Ttl;
    if (answer.Status == IP_SUCCESS) {
        const auto* data = static_cast<const std::uint8_t*>(answer.Data);
        data_.assign(data, data + (data ? answer.DataSize : 0));
        held_ = Held::Answer;
        return 1;
    }
    for (const auto& e : kErrorMessages) {
        if (e.Status == answer.Status) {
            errorType_ = e.Type;
            errorCode_ = e.Code;
            held_ = Held::Error;
            return 1;
        }
    }
    return 0;
}

int TIcmpServiceSocket::ReceiveMessage(void* buffer, int length, TIdDatagramInfo& info) {
    if (held_ != Held::Answer)
        return -1;
    held_ = Held::Nothing;
    // The echo reply as it came back to us: type 0, our identifier and
    // sequence number, the data the service returned.
    std::array<std::uint8_t, 1024> message{};
    const std::size_t dataLength = std::min(data_.size(), message.size() - kIcmpHeaderLength);
    const std::size_t total = kIcmpHeaderLength + dataLength;
    std::copy_n(request_.begin(), kIcmpHeaderLength, message.begin());
    message[0] = 0; // echo reply
    message[2] = message[3] = 0;
    std::copy_n(data_.begin(), dataLength, message.begin() + kIcmpHeaderLength);
    const std::uint16_t sum = Checksum(message.data(), total);
    message[2] = static_cast<std::uint8_t>(sum & 0xFF);
    message[3] = static_cast<std::uint8_t>(sum >> 8);
    std::memcpy(info.Source, from_.data(), 4);
    info.Ttl = answerTtl_;
    const int n = std::min(std::max(length, 0), static_cast<int>(total));
    std::memcpy(buffer, message.data(), static_cast<std::size_t>(n));
    return n;
}

int TIcmpServiceSocket::ReceiveError(void* buffer, int length, TIdQueuedError& error) {
    if (held_ != Held::Error)
        return -1;
    held_ = Held::Nothing;
    error.FromIcmp = true;
    error.Type = errorType_;
    error.Code = errorCode_;
    std::memcpy(error.Offender, from_.data(), 4);
    std::memcpy(error.Destination, destination_.data(), 4);
    error.Ttl = answerTtl_;
    // The start of the failed datagram's message: our request's header.
    const int n = std::min(std::max(length, 0), kIcmpHeaderLength);
    std::memcpy(buffer, request_.data(), static_cast<std::size_t>(n));
    return n;
}

} // namespace vandrel
