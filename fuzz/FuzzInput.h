#pragma once

// Reading a fuzz input as fields: whatever is missing at the end reads as
// zero, so every input, the empty one included, is a valid case.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace vandrel::fuzzing {

class FuzzInput {
public:
    FuzzInput(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

    std::uint8_t Byte() { return pos_ < size_ ? data_[pos_++] : 0; }
    std::uint16_t Word() { return static_cast<std::uint16_t>(Byte() | Byte() << 8); }
    std::uint32_t Long() {
        std::uint32_t v = 0;
        for (int i = 0; i < 4; ++i)
            v |= static_cast<std::uint32_t>(Byte()) << (8 * i);
        return v;
    }
    bool Empty() const { return pos_ >= size_; }
    // Everything not read yet.
    std::vector<std::uint8_t> Rest() {
        std::vector<std::uint8_t> rest(data_ + (pos_ < size_ ? pos_ : size_), data_ + size_);
        pos_ = size_;
        return rest;
    }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t pos_ = 0;
};

// An invariant that does not hold: say which, and stop so the fuzzer keeps
// the input.
[[noreturn]] inline void Violated(const char* what, int line) {
    std::fprintf(stderr, "invariant violated (line %d): %s\n", line, what);
    std::fflush(stderr);
    __builtin_trap();
}

} // namespace vandrel::fuzzing

#define FUZZ_CHECK(condition)                                                                      \
    do {                                                                                           \
        if (!(condition))                                                                          \
            ::vandrel::fuzzing::Violated(#condition, __LINE__);                                    \
    } while (0)
