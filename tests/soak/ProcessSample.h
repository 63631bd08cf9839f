#pragma once

// What a long run must keep flat: the process's open descriptors, its
// resident memory and the heap it holds, read from /proc and the allocator.

#include "FaultySocketApi.h"

#include <malloc.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

namespace vandrel::testing {

struct ProcessSample {
    long long Exchanges = 0;
    int OpenDescriptors = 0;
    long long ResidentKiB = 0;
    long long HeapInUseBytes = 0;

    static ProcessSample Take(long long exchanges) {
        ProcessSample s;
        s.Exchanges = exchanges;
        s.OpenDescriptors = testing::OpenDescriptors();
        if (std::FILE* status = std::fopen("/proc/self/status", "r")) {
            char line[256];
            while (std::fgets(line, sizeof line, status)) {
                if (std::strncmp(line, "VmRSS:", 6) == 0)
                    s.ResidentKiB = std::strtoll(line + 6, nullptr, 10);
            }
            std::fclose(status);
        }
        const struct mallinfo2 heap = mallinfo2();
        s.HeapInUseBytes = static_cast<long long>(heap.uordblks + heap.hblkhd);
        return s;
    }

    std::string Text() const {
        char text[160];
        std::snprintf(text, sizeof text, "exchanges=%lld fds=%d rss_kib=%lld heap_bytes=%lld",
                      Exchanges, OpenDescriptors, ResidentKiB, HeapInUseBytes);
        return text;
    }
};

// Growth that a run may show once it has warmed up: pages that the first
// samples had not touched yet, allocator slack. A leak of a few bytes per
// exchange over a full soak run goes far beyond either.
inline constexpr long long kResidentSlackKiB = 512;
inline constexpr long long kHeapSlackBytes = 64 * 1024;

// Empty when `last` stays within the slack of `warm`, else what grew.
inline std::string GrowthBeyondSlack(const ProcessSample& warm, const ProcessSample& last) {
    std::string grown;
    if (last.OpenDescriptors != warm.OpenDescriptors)
        grown += "descriptors ";
    if (last.ResidentKiB - warm.ResidentKiB > kResidentSlackKiB)
        grown += "resident memory ";
    if (last.HeapInUseBytes - warm.HeapInUseBytes > kHeapSlackBytes)
        grown += "heap ";
    return grown;
}

} // namespace vandrel::testing
