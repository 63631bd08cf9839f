#pragma once

// Texts that wait for the next frame: during a run outcomes come far faster
// than a screen shows them, so a view keeps only the latest text of each
// control and shows them together once a frame.

#include "Design.h"

#include <array>
#include <cstddef>
#include <string>

namespace vandrel {

class TPendingTexts {
public:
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

    // Hands each waiting text to show(control, text) and forgets it.
    template <typename Show>
    void Take(Show&& show) {
        if (!any_)
            return;
        any_ = false;
        for (std::size_t i = 0; i < waiting_.size(); ++i) {
            if (waiting_[i]) {
                waiting_[i] = false;
                show(static_cast<TControl>(i), texts_[i]);
            }
        }
    }

private:
    std::array<std::string, kControlCount> texts_;
    std::array<bool, kControlCount> waiting_{};
    bool any_ = false;
};

} // namespace vandrel
