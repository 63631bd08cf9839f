#include "IcmpServiceSocket.h"

#include <algorithm>
#include <cstring>
#include <span>
// After the system headers, whose order Windows Sockets 2 needs.
#include "LibraryEntry.h"

namespace vandrel {

namespace {

constexpr int kIcmpHeaderLength = 8;
constexpr std::uint8_t kEchoReply = 0;
constexpr std::uint8_t kV6EchoReply = 129;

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

// The same for the ICMPv6 service (RFC 4443's types and codes). Its statuses
// share numbers with the IPv4 ones: net unreachable is no route, host
// unreachable address unreachable, protocol unreachable prohibited.
// IP_DEST_UNREACHABLE stands for the codes it has no status of its own for,
// and tells none.
constexpr ErrorMessage kErrorMessages6[] = {
    {IP_DEST_NO_ROUTE, 1, 0},
    {IP_DEST_PROHIBITED, 1, 1},
    {IP_DEST_SCOPE_MISMATCH, 1, 2},
    {IP_DEST_ADDR_UNREACHABLE, 1, 3},
    {IP_DEST_PORT_UNREACHABLE, 1, 4},
    {IP_DEST_UNREACHABLE, 1, 0},
    {IP_PACKET_TOO_BIG, 2, 0},
    {IP_HOP_LIMIT_EXCEEDED, 3, 0},
    {IP_TIME_EXCEEDED, 3, 0},
    {IP_REASSEMBLY_TIME_EXCEEDED, 3, 1},
    {IP_PARAMETER_PROBLEM, 4, 0},
    {IP_BAD_HEADER, 4, 0},
    {IP_UNRECOGNIZED_NEXT_HEADER, 4, 1},
};

// ICMPV6_ECHO_REPLY as iphlpapi lays it out (mingw-w64 has no declaration
// of it): IPV6_ADDRESS_EX packed to single bytes (port 2, flow label 4,
// address 16, scope 4), then the status and the round trip at 4-byte
// alignment; the data sent back follows the record.
constexpr std::size_t kV6ReplyAddress = 6;
constexpr std::size_t kV6ReplyStatus = 28;
constexpr std::size_t kV6ReplyLength = 36;

// The longest IP datagram: no reply's data is longer.
constexpr std::size_t kLargestDatagram = 65535;

struct Failure {
    ULONG Status;
    int Number;
};

// What else the service reports, as the Windows Sockets number that a raw
// socket would have failed with for the same cause. Besides its own
// statuses it may pass on a system error code. A failure to send, as when
// there is no route to the address, is a general failure.
constexpr Failure kFailures[] = {
    {IP_BUF_TOO_SMALL, 10040},
    {ERROR_INSUFFICIENT_BUFFER, 10040},
    {IP_NO_RESOURCES, 10055},
    {ERROR_NOT_ENOUGH_MEMORY, 10055},
    {ERROR_OUTOFMEMORY, 10055},
    {IP_BAD_OPTION, 10042},
    {IP_OPTION_TOO_BIG, 10042},
    {IP_HW_ERROR, 10050},
    {IP_BAD_REQ, 10022},
    {ERROR_INVALID_PARAMETER, 10022},
    {IP_BAD_DESTINATION, 10049},
    {IP_GENERAL_FAILURE, 10051},
    {ERROR_NETWORK_UNREACHABLE, 10051},
    {ERROR_HOST_UNREACHABLE, 10065},
    {ERROR_ACCESS_DENIED, 10013},
    {ERROR_INVALID_HANDLE, 10038},
    {ERROR_NOT_SUPPORTED, 10045},
};

constexpr int kWouldBlock = 10035;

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

} // namespace

HMODULE LoadIcmpService(TIcmpServiceEntries& entries) {
    const HMODULE library = LoadLibraryA("iphlpapi.dll");
    if (!library)
        return nullptr;
    entries.CreateFile = LibraryEntry<decltype(entries.CreateFile)>(library, "IcmpCreateFile");
    entries.CloseHandle = LibraryEntry<decltype(entries.CloseHandle)>(library, "IcmpCloseHandle");
    entries.SendEcho2 = LibraryEntry<decltype(entries.SendEcho2)>(library, "IcmpSendEcho2");
    entries.CreateFile6 = LibraryEntry<decltype(entries.CreateFile6)>(library, "Icmp6CreateFile");
    entries.SendEcho6 = LibraryEntry<decltype(entries.SendEcho6)>(library, "Icmp6SendEcho2");
    entries.Sleep = ::Sleep;
    return library;
}

TIcmpServiceSocket::TIcmpServiceSocket(const TIcmpServiceEntries& entries, HANDLE service, bool v6)
    : entries_(entries), service_(service), v6_(v6) {}

TIcmpServiceSocket::~TIcmpServiceSocket() {
    if (service_)
        entries_.CloseHandle(service_);
}

int TIcmpServiceSocket::SendTo(const void* request, int length, const TIdSockAddrIn& to) {
    destination_ = {};
    std::memcpy(destination_.data(), to.Address, 4);
    scope_ = 0;
    return Keep(request, length);
}

int TIcmpServiceSocket::SendTo6(const void* request, int length, const TIdSockAddrIn6& to) {
    std::memcpy(destination_.data(), to.Address, 16);
    scope_ = to.ScopeId;
    return Keep(request, length);
}

int TIcmpServiceSocket::Keep(const void* request, int length) {
    const auto* bytes = static_cast<const std::uint8_t*>(request);
    request_.assign(bytes, bytes + std::max(length, 0));
    held_ = request_.size() < kIcmpHeaderLength ? Held::Nothing : Held::Request;
    return length;
}

std::int64_t TIcmpServiceSocket::WaitMs(const TIdTimeVal* timeout) {
    if (!timeout)
        return INFINITE;
    const std::int64_t ms = timeout->Seconds * 1000 + timeout->Microseconds / 1000;
    return ms < 0 ? -1 : std::min<std::int64_t>(ms, INFINITE - 1);
}

int TIcmpServiceSocket::Wait(const TIdTimeVal* timeout) {
    if (held_ != Held::Nothing && held_ != Held::Request)
        return 1;
    const std::int64_t ms = WaitMs(timeout);
    if (ms < 0)
        return -1;
    const auto waitMs = static_cast<DWORD>(ms);
    if (held_ == Held::Request)
        return Exchange(waitMs == INFINITE ? INFINITE - 1 : waitMs);
    // Nothing sent, or its answer read already: nothing can arrive.
    entries_.Sleep(waitMs);
    return 0;
}

int TIcmpServiceSocket::WaitServed(const TIdTimeVal* timeout, const TIdWaitServer& serve) {
    if (held_ != Held::Nothing && held_ != Held::Request)
        return 1;
    const std::int64_t ms = WaitMs(timeout);
    if (ms < 0)
        return -1;
    if (held_ == Held::Nothing) {
        // Nothing can arrive: the time passes in slices, served.
        for (std::int64_t left = ms;;) {
            const std::int64_t slice = std::min<std::int64_t>(left, kServeSliceMs);
            entries_.Sleep(static_cast<DWORD>(slice));
            if (ms != INFINITE)
                left -= slice;
            if (left <= 0)
                return 0;
            if (!serve())
                return kSelectAbandoned;
        }
    }
    auto* call = new Call(MakeCall(static_cast<DWORD>(ms == INFINITE ? INFINITE - 1 : ms)));
    held_ = Held::Nothing;
    const HANDLE thread = CreateThread(nullptr, 0, AskOnThread, call, 0, nullptr);
    if (!thread) {
        // No thread to spare: the exchange is carried out here, unserved.
        call->Status = v6_ ? Ask6(*call) : Ask(*call);
        const int result = Settle(*call);
        delete call;
        return result;
    }
    for (;;) {
        if (WaitForSingleObject(thread, kServeSliceMs) == WAIT_OBJECT_0) {
            CloseHandle(thread);
            const int result = Settle(*call);
            delete call;
            return result;
        }
        if (!serve())
            break;
    }
    if (InterlockedExchange(&call->Done, 1) == 1) {
        // The service returned as the wait was given up: its answer is
        // dropped all the same.
        WaitForSingleObject(thread, INFINITE);
        delete call;
    } else {
        // The service handle is the thread's to close now.
        service_ = nullptr;
    }
    CloseHandle(thread);
    return kSelectAbandoned;
}

DWORD WINAPI TIcmpServiceSocket::AskOnThread(LPVOID parameter) {
    auto* call = static_cast<Call*>(parameter);
    call->Status = call->V6 ? Ask6(*call) : Ask(*call);
    if (InterlockedExchange(&call->Done, 1) == 1) {
        call->Entries.CloseHandle(call->Service);
        delete call;
    }
    return 0;
}

TIcmpServiceSocket::Call TIcmpServiceSocket::MakeCall(DWORD waitMs) const {
    Call call;
    call.Entries = entries_;
    call.Service = service_;
    call.V6 = v6_;
    call.Ttl = ttl_;
    call.Request = request_;
    call.Destination = destination_;
    call.Scope = scope_;
    call.WaitMs = waitMs;
    return call;
}

int TIcmpServiceSocket::Exchange(DWORD waitMs) {
    Call call = MakeCall(waitMs);
    call.Status = v6_ ? Ask6(call) : Ask(call);
    return Settle(call);
}

int TIcmpServiceSocket::Settle(Call& call) {
    held_ = Held::Nothing;
    from_ = call.From;
    answerTtl_ = call.AnswerTtl;
    data_ = std::move(call.Data);
    const ULONG status = call.Status;
    if (status == IP_SUCCESS) {
        held_ = Held::Answer;
        return 1;
    }
    if (status == IP_REQ_TIMED_OUT)
        return 0;
    for (const auto& e : v6_ ? std::span<const ErrorMessage>(kErrorMessages6)
                             : std::span<const ErrorMessage>(kErrorMessages)) {
        if (e.Status == status) {
            errorType_ = e.Type;
            errorCode_ = e.Code;
            held_ = Held::Error;
            return 1;
        }
    }
    // The number as it is where it has no counterpart.
    failure_ = static_cast<int>(status);
    for (const auto& f : kFailures) {
        if (f.Status == status)
            failure_ = f.Number;
    }
    held_ = Held::Failure;
    return 1;
}

// Without a reply the outcome is the thread's last error, and a failure even
// where none is named; the record may still tell who answered (Wine writes
// it), else it stays zero.
ULONG TIcmpServiceSocket::Ask(Call& call) {
    const auto dataLength = static_cast<WORD>(call.Request.size() - kIcmpHeaderLength);
    // Room for one reply of any length the network can carry, and the error
    // message the service may append: a reply longer than our request
    // fails the call where the room ends, when a raw socket would have read
    // it cut to its buffer.
    std::vector<std::uint8_t> reply(sizeof(ICMP_ECHO_REPLY) + kLargestDatagram + 8);
    IP_OPTION_INFORMATION options{};
    options.Ttl = static_cast<UCHAR>(call.Ttl);
    IPAddr address = 0;
    std::memcpy(&address, call.Destination.data(), 4);
    const DWORD replies = call.Entries.SendEcho2(
        call.Service, nullptr, nullptr, nullptr, address, call.Request.data() + kIcmpHeaderLength,
        dataLength, &options, reply.data(), static_cast<DWORD>(reply.size()), call.WaitMs);
    const ULONG lastError = replies == 0 ? GetLastError() : 0;
    ICMP_ECHO_REPLY answer;
    std::memcpy(&answer, reply.data(), sizeof answer);
    call.From = {};
    std::memcpy(call.From.data(), &answer.Address, 4);
    call.AnswerTtl = answer.Options.Ttl;
    if (replies == 0)
        return lastError == IP_SUCCESS ? IP_GENERAL_FAILURE : lastError;
    if (answer.Status == IP_SUCCESS) {
        const auto* data = static_cast<const std::uint8_t*>(answer.Data);
        call.Data.assign(data, data + (data ? answer.DataSize : 0));
    }
    return answer.Status;
}

// As Ask, over IPv6: the system picks the source address. The ICMPv6
// service's record tells no hop limit and no data length; what comes back is
// what was sent.
ULONG TIcmpServiceSocket::Ask6(Call& call) {
    const auto dataLength = static_cast<WORD>(call.Request.size() - kIcmpHeaderLength);
    std::vector<std::uint8_t> reply(kV6ReplyLength + kLargestDatagram + 8);
    IP_OPTION_INFORMATION options{};
    options.Ttl = static_cast<UCHAR>(call.Ttl);
    sockaddr_in6 source{};
    source.sin6_family = AF_INET6;
    sockaddr_in6 destination{};
    destination.sin6_family = AF_INET6;
    std::memcpy(&destination.sin6_addr, call.Destination.data(), 16);
    destination.sin6_scope_id = call.Scope;
    const DWORD replies =
        call.Entries.SendEcho6(call.Service, nullptr, nullptr, nullptr, &source, &destination,
                               call.Request.data() + kIcmpHeaderLength, dataLength, &options,
                               reply.data(), static_cast<DWORD>(reply.size()), call.WaitMs);
    const ULONG lastError = replies == 0 ? GetLastError() : 0;
    std::memcpy(call.From.data(), reply.data() + kV6ReplyAddress, 16);
    call.AnswerTtl = -1;
    if (replies == 0)
        return lastError == IP_SUCCESS ? IP_GENERAL_FAILURE : lastError;
    ULONG status = 0;
    std::memcpy(&status, reply.data() + kV6ReplyStatus, sizeof status);
    if (status == IP_SUCCESS) {
        const std::uint8_t* data = reply.data() + kV6ReplyLength;
        call.Data.assign(data, data + dataLength);
    }
    return status;
}

int TIcmpServiceSocket::ReceiveMessage(void* buffer, int length, TIdDatagramInfo& info,
                                       int& error) {
    if (held_ == Held::Failure) {
        held_ = Held::Nothing;
        error = failure_;
        return -1;
    }
    if (held_ != Held::Answer) {
        error = kWouldBlock;
        return -1;
    }
    held_ = Held::Nothing;
    // The echo reply as it came back to us: our identifier and sequence
    // number, the data the service returned.
    std::array<std::uint8_t, 1024> message{};
    const std::size_t dataLength = std::min(data_.size(), message.size() - kIcmpHeaderLength);
    const std::size_t total = kIcmpHeaderLength + dataLength;
    std::copy_n(request_.begin(), kIcmpHeaderLength, message.begin());
    message[0] = v6_ ? kV6EchoReply : kEchoReply;
    message[2] = message[3] = 0;
    std::copy_n(data_.begin(), dataLength, message.begin() + kIcmpHeaderLength);
    // An ICMPv6 checksum covers our own address too, which the service does
    // not tell; it checked the message, and nothing here reads the field.
    if (!v6_) {
        const std::uint16_t sum = Checksum(message.data(), total);
        message[2] = static_cast<std::uint8_t>(sum & 0xFF);
        message[3] = static_cast<std::uint8_t>(sum >> 8);
    }
    std::memcpy(info.Source, from_.data(), from_.size());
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
    std::memcpy(error.Offender, from_.data(), from_.size());
    std::memcpy(error.Destination, destination_.data(), destination_.size());
    error.Ttl = answerTtl_;
    // The failed datagram's message, whole, as the system's own stack quotes
    // a request as short as ours.
    const int n = std::min(std::max(length, 0), static_cast<int>(request_.size()));
    std::memcpy(buffer, request_.data(), static_cast<std::size_t>(n));
    return n;
}

} // namespace vandrel
