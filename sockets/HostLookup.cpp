/*
 * Resolves a host name to one address, trying IPv4 before IPv6. The served variant runs that same
 * lookup on a detached thread and polls a shared, locked state between calls to the caller's
 * callback. The last side to let go of the state frees it.
 */
#include "HostLookup.h"

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

namespace vandrel {

namespace {

// Shared by the thread that looks up and the one that waits, so that
// either may go first.
struct TLookupState {
    std::mutex Lock;
    std::condition_variable Done;
    bool Finished = false;
    TIdLookupResult Result;
};

} // namespace

TIdLookupResult LookUpName(const std::string& name, const TIdHostLookup& lookup) {
    TIdLookupResult found;
    found.Error = lookup(name, Id_PF_INET, found.Address.data());
    // Other errors return at once, with no IPv6 attempt; if IPv6 fails too, found still holds the
    // IPv4 error.
    if (found.Error == Id_WSAHOST_NOT_FOUND || found.Error == Id_WSANO_DATA) {
        std::array<std::uint8_t, 16> v6{};
        if (lookup(name, Id_PF_INET6, v6.data()) == 0) {
            found = {0, true, v6};
        }
    }
    return found;
}

std::optional<TIdLookupResult> LookUpNameServed(const std::string& name, TIdHostLookup lookup,
                                                const TIdWaitServer& serve) {
    auto state = std::make_shared<TLookupState>();
    try {
        std::thread([state, name, lookup] {
            // Runs before the lock is taken, so a slow lookup never blocks the waiter.
            TIdLookupResult found = LookUpName(name, lookup);
            const std::lock_guard<std::mutex> hold(state->Lock);
            state->Result = found;
            state->Finished = true;
            state->Done.notify_one();
        }).detach();
    } catch (const std::system_error&) {
        return LookUpName(name, lookup);
    }
    std::unique_lock<std::mutex> hold(state->Lock);
    for (;;) {
        if (state->Finished)
            return state->Result;
        // Unlocked so the worker can store its result while serve runs; a false from serve wins
        // even over a result stored meanwhile.
        hold.unlock();
        const bool goOn = serve();
        hold.lock();
        if (!goOn)
            return std::nullopt;
        // The predicate catches a finish signalled during serve, when nobody was waiting.
        state->Done.wait_for(hold, std::chrono::milliseconds(kServeSliceMs),
                             [&] { return state->Finished; });
    }
}

} // namespace vandrel
