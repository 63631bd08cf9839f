// The Windows tick counter made from the performance counter: whole
// milliseconds, wrapping at 2^32, for counter values and frequencies that
// real machines have (the 3.58 MHz ACPI timer, 10 MHz, a 2.4 GHz TSC).

#include "PerformanceTick.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

using vandrel::TickFromPerformanceCounter;

struct TickCase {
    std::uint64_t Counter;
    std::uint64_t Frequency;
    std::uint32_t Tick;
};

TEST(PerformanceTick, CountsWholeMillisecondsAndWrapsAt2To32) {
    constexpr std::uint64_t kWrapMs = 1ull << 32;
    const TickCase cases[] = {
        {0, 10'000'000, 0},
        {9'999, 10'000'000, 0},       // just under a millisecond
        {10'000, 10'000'000, 1},      // exactly one
        {155'999, 10'000'000, 15},    // 15.5999 ms: truncated, not rounded
        {3'579'545, 3'579'545, 1000}, // one second of the ACPI timer
        {3'580, 3'579'545, 1},        // 1.0001 ms
        // The last count before a whole second, at frequencies that are not a
        // multiple of 1000 (ACPI timer, HPET): 999 ms, never 1000, which
        // dividing the frequency by 1000 first would give.
        {3'579'544, 3'579'545, 999},
        {7 * 3'579'545ull + 3'579'544, 3'579'545, 7'999},
        {14'318'179, 14'318'180, 999},
        {3'576'000, 3'579'545, 999},   // 999.0096 ms
        {2'400'000, 2'400'000'000, 1}, // 1 ms of a 2.4 GHz counter
        // 49.7 days of milliseconds: the tick wraps to 0 and counts on.
        {kWrapMs * 10'000, 10'000'000, 0},
        {(kWrapMs - 1) * 10'000, 10'000'000, 0xFFFFFFFFu},
        {(kWrapMs + 5) * 10'000 + 9'999, 10'000'000, 5},
        // Years of a 2.4 GHz counter: counter * 1000 alone would overflow.
        // 243 years of a 2.4 GHz counter (7,686,143,364,045 ms): the
        // counter times 1000 alone would overflow 64 bits.
        {0xFFFF'FFFF'FFFF'FFFFull, 2'400'000'000, 2'446'871'501},
        {12'345, 0, 0}, // no counter: no time
    };
    for (const auto& c : cases) {
        EXPECT_EQ(TickFromPerformanceCounter(c.Counter, c.Frequency), c.Tick)
            << "counter " << c.Counter << " at " << c.Frequency << " Hz";
    }
}

TEST(PerformanceTick, DifferencesAcrossTheWrapGiveTheElapsedMilliseconds) {
    constexpr std::uint64_t kFrequency = 10'000'000;
    const std::uint64_t before = ((1ull << 32) - 3) * 10'000; // 3 ms before the wrap
    const std::uint64_t after = before + 15 * 10'000 + 1;     // 15.0001 ms later
    const std::uint32_t elapsed = TickFromPerformanceCounter(after, kFrequency) -
                                  TickFromPerformanceCounter(before, kFrequency);
    EXPECT_EQ(static_cast<std::int32_t>(elapsed), 15);
}

} // namespace

// The finer reading is of the same clock: its whole milliseconds are the
// tick's, wrapped, for every counter above, and it never overflows.
TEST(PerformanceTick, MicrosecondsAgreeWithTheTick) {
    const std::uint64_t frequencies[] = {3'579'545, 10'000'000, 14'318'180, 2'400'000'000};
    const std::uint64_t counters[] = {0,
                                      3'579'544,
                                      14'318'179,
                                      155'999,
                                      7'686'143'364'045,
                                      0xFFFF'FFFF'FFFF'FFFFull,
                                      (1ull << 40) + 12'345};
    for (const std::uint64_t f : frequencies) {
        for (const std::uint64_t c : counters) {
            const std::uint64_t us = vandrel::MicrosecondsFromPerformanceCounter(c, f);
            EXPECT_EQ(static_cast<std::uint32_t>(us / 1000), TickFromPerformanceCounter(c, f))
                << "counter " << c << " at " << f << " Hz";
        }
    }
    EXPECT_EQ(vandrel::MicrosecondsFromPerformanceCounter(9'999, 10'000'000), 999u);
    EXPECT_EQ(vandrel::MicrosecondsFromPerformanceCounter(12'345, 0), 0u);
}
