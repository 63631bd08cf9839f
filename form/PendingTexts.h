#pragma once

// Texts that wait for a frame: during a run outcomes can come far faster
// than a screen shows them, so a view keeps only the latest text of each
// control and shows them together at most once a frame. An outcome's texts
// never wait through the exchange after it, though: when its exchange has
// returned a frame or more after the texts were last shown, they are shown
// before the next one starts.

#include "Design.h"

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>

namespace vandrel {

class TPendingTexts {
public:
    // Nanoseconds from a fixed point, never going back.
    using TClock = std::function<std::int64_t()>;
    // One frame of a 60 Hz screen.
    static constexpr std::int64_t kFrameNs = 16'666'667;

    static std::int64_t SteadyNs() {
        return std::chrono::duration_cast<std::chrono::nanoseconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
            .count();
    }

    explicit TPendingTexts(TClock clock = &SteadyNs) : clock_(std::move(clock)) {}

    // Keeps text as control's latest; true when it is the first to wait
    // since the last Take, which is when a view asks for a frame.
    bool Put(TControl control, const std::string& text) {
        const auto i = static_cast<std::size_t>(control);
        texts_[i] = text;
        waiting_[i] = true;
        const bool first = !any_;
        any_ = true;
        return first;
    }

    // How long until a frame is due, counted from when texts were last
    // shown; 0 when it is due now.
    std::int64_t UntilFrameNs() const {
        if (!shownOnce_)
            return 0;
        const std::int64_t left = kFrameNs - (clock_() - lastShownNs_);
        return left > 0 ? left : 0;
    }

    // Hands each waiting text to show(control, text) and forgets it.
    template <typename Show>
    void Take(Show&& show) {
        if (!any_)
            return;
        any_ = false;
        shownOnce_ = true;
        lastShownNs_ = clock_();
        for (std::size_t i = 0; i < waiting_.size(); ++i) {
            if (waiting_[i]) {
                waiting_[i] = false;
                show(static_cast<TControl>(i), texts_[i]);
            }
        }
    }

    // For the end of an exchange: takes the waiting texts if a frame is due,
    // and otherwise leaves them for the frame. True if it took any.
    template <typename Show>
    bool TakeIfFrameDue(Show&& show) {
        if (!any_ || UntilFrameNs() > 0)
            return false;
        Take(std::forward<Show>(show));
        return true;
    }

private:
    TClock clock_;
    std::array<std::string, kControlCount> texts_;
    std::array<bool, kControlCount> waiting_{};
    bool any_ = false;
    bool shownOnce_ = false;
    std::int64_t lastShownNs_ = 0;
};

} // namespace vandrel
