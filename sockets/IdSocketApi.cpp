/*
 * Builds a served wait from short Select calls, for backends that do not override it.
 */
#include "IdSocketApi.h"

#include <algorithm>

namespace vandrel {

int ISocketApi::SelectServed(TIdSocket s, const TIdTimeVal* timeout, const TIdWaitServer& serve) {
    // Handed on unsliced: a total below zero would be taken for a wait without limit.
    if (timeout && (timeout->Seconds < 0 || timeout->Microseconds < 0))
        return Select(s, timeout);
    const std::int64_t totalMs =
        timeout ? timeout->Seconds * 1000 + timeout->Microseconds / 1000 : -1;
    const std::uint32_t began = TickCount();
    for (;;) {
        std::int64_t sliceMs = kServeSliceMs;
        bool last = false;
        if (totalMs >= 0) {
            // Tick differences stay right across the counter's wrap.
            const std::int64_t left = totalMs - static_cast<std::int64_t>(TickCount() - began);
            // A 25 ms wait whose slices run exactly to time takes 10, 10 and 5; after an overrun,
            // left is negative and becomes one last poll.
            if (left <= sliceMs) {
                sliceMs = std::max<std::int64_t>(left, 0);
                last = true;
            }
        }
        const TIdTimeVal slice{sliceMs / 1000, (sliceMs % 1000) * 1000};
        const int result = Select(s, &slice);
        if (result != 0 || last)
            return result;
        if (!serve())
            return kSelectAbandoned;
    }
}

} // namespace vandrel
