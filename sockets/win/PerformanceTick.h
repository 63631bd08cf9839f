#pragma once

#include <cstdint>

namespace vandrel {

// The tick counter's milliseconds from a performance counter reading and its
// frequency (counts per second), wrapping at 2^32 as GetTickCount does.
// GetTickCount itself advances in steps of about 15.6 ms on Windows, which
// would show most round trips on a local network as 0 or as 15 or 16 ms.
// Split into whole seconds and the rest, so that no product overflows 64
// bits for any counter the system can reach.
constexpr std::uint32_t TickFromPerformanceCounter(std::uint64_t counter, std::uint64_t frequency) {
    if (frequency == 0)
        return 0;
    const std::uint64_t seconds = counter / frequency;
    const std::uint64_t rest = counter % frequency;
    return static_cast<std::uint32_t>(seconds * 1000u + rest * 1000u / frequency);
}

// Microseconds of the same reading, 64 bits wide.
constexpr std::uint64_t MicrosecondsFromPerformanceCounter(std::uint64_t counter,
                                                           std::uint64_t frequency) {
    if (frequency == 0)
        return 0;
    return counter / frequency * 1000000u + counter % frequency * 1000000u / frequency;
}

} // namespace vandrel
