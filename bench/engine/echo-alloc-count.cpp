// echo-alloc-count: counts the heap allocations of echo exchanges. Global
// operator new/delete are replaced, and malloc and its kin are interposed
// (forwarding to glibc's own allocator), so allocations made inside the C
// library, such as a host lookup's, are counted too.
//
//   echo-alloc-count engine HOST WARMUP COUNT   echo exchanges with HOST
//   echo-alloc-count lookup HOST WARMUP COUNT   getaddrinfo/freeaddrinfo of HOST
//                                               alone, as the engine asks it
//
// The first WARMUP rounds go uncounted (they load and cache what later
// rounds reuse). Prints "rounds=N new=A malloc=M answered=R": A counts
// operator new calls, M every allocation from the C allocator (operator new
// included, since it calls malloc). Exits 77 when the engine can open no
// ICMP socket at all (neither raw nor datagram).

#include "IdIcmpClient.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <netdb.h>
#include <new>
#include <string>
#include <string_view>
#include <sys/socket.h>

extern "C" {
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* block, std::size_t size);
void* __libc_memalign(std::size_t alignment, std::size_t size);
void __libc_free(void* block);
}

namespace {

// One thread only; plain counters suffice.
bool counting = false;
unsigned long long newCalls = 0;
unsigned long long mallocCalls = 0;

void CountMalloc() {
    if (counting)
        ++mallocCalls;
}

void* NewBlock(std::size_t size) {
    if (counting)
        ++newCalls;
    if (void* p = std::malloc(size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}

void* NewAlignedBlock(std::size_t size, std::align_val_t alignment) {
    if (counting)
        ++newCalls;
    void* p = nullptr;
    if (posix_memalign(&p, std::max(sizeof(void*), static_cast<std::size_t>(alignment)),
                       size == 0 ? 1 : size) != 0)
        throw std::bad_alloc();
    return p;
}

bool ParseCount(const char* text, long long& value) {
    const std::string_view view(text);
    const auto [ptr, ec] = std::from_chars(view.data(), view.data() + view.size(), value);
    return ec == std::errc() && ptr == view.data() + view.size() && value >= 0;
}

} // namespace

extern "C" {
void* malloc(std::size_t size) {
    CountMalloc();
    return __libc_malloc(size);
}
void* calloc(std::size_t count, std::size_t size) {
    CountMalloc();
    return __libc_calloc(count, size);
}
void* realloc(void* block, std::size_t size) {
    CountMalloc();
    return __libc_realloc(block, size);
}
void* memalign(std::size_t alignment, std::size_t size) {
    CountMalloc();
    return __libc_memalign(alignment, size);
}
void* aligned_alloc(std::size_t alignment, std::size_t size) {
    CountMalloc();
    return __libc_memalign(alignment, size);
}
int posix_memalign(void** block, std::size_t alignment, std::size_t size) {
    CountMalloc();
    void* p = __libc_memalign(alignment, size);
    if (!p)
        return ENOMEM;
    *block = p;
    return 0;
}
void free(void* block) {
    __libc_free(block);
}
}

void* operator new(std::size_t size) {
    return NewBlock(size);
}
void* operator new[](std::size_t size) {
    return NewBlock(size);
}
void* operator new(std::size_t size, std::align_val_t a) {
    return NewAlignedBlock(size, a);
}
void* operator new[](std::size_t size, std::align_val_t a) {
    return NewAlignedBlock(size, a);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    try {
        return NewBlock(size);
    } catch (...) {
        return nullptr;
    }
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    try {
        return NewBlock(size);
    } catch (...) {
        return nullptr;
    }
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete[](void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    std::free(p);
}
void operator delete(void* p, std::align_val_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, std::align_val_t) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t, std::align_val_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept {
    std::free(p);
}

int main(int argc, char** argv) {
    long long warmup = 0;
    long long count = 0;
    const std::string_view mode = argc > 1 ? argv[1] : "";
    if (argc != 5 || (mode != "engine" && mode != "lookup") || !ParseCount(argv[3], warmup) ||
        !ParseCount(argv[4], count)) {
        std::fputs("usage: echo-alloc-count engine|lookup HOST WARMUP COUNT\n", stderr);
        return 2;
    }
    const std::string host = argv[2];
    long long answered = 0;

    if (mode == "lookup") {
        // The engine's own question: the first IPv4 address, any socket type.
        addrinfo hints{};
        hints.ai_family = AF_INET;
        hints.ai_socktype = SOCK_DGRAM;
        for (long long i = 0; i < warmup + count; ++i) {
            counting = i >= warmup;
            addrinfo* found = nullptr;
            if (getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0) {
                std::fprintf(stderr, "echo-alloc-count: %s does not resolve\n", host.c_str());
                return 1;
            }
            freeaddrinfo(found);
            answered += counting ? 1 : 0;
        }
        counting = false;
    } else {
        try {
            vandrel::TIdIcmpClient icmp(nullptr);
            icmp.Host = host;
            icmp.ReceiveTimeout = 1000;
            // A pointer capture keeps the handler inside std::function's own room.
            icmp.OnReply = [&answered](vandrel::TComponent*, const vandrel::TReplyStatus& r) {
                if (counting && r.Outcome == vandrel::rkEchoReply)
                    ++answered;
            };
            for (long long i = 0; i < warmup + count; ++i) {
                counting = i >= warmup;
                icmp.PingOnce();
            }
            counting = false;
        } catch (const vandrel::EIdInvalidSocket& e) {
            counting = false;
            std::fprintf(stderr, "echo-alloc-count: %s\n", e.Message.c_str());
            return 77;
        } catch (const std::exception& e) {
            counting = false;
            std::fprintf(stderr, "echo-alloc-count: %s\n", e.what());
            return 1;
        }
    }
    std::printf("rounds=%lld new=%llu malloc=%llu answered=%lld\n", count, newCalls, mallocCalls,
                answered);
    return 0;
}
