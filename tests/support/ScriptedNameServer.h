#pragma once

// A name server the test holds in its hand, for lookups that run on threads
// of their own (ISocketApi::DetachedLookup). It knows the names it is given
// and answers the rest with an error; while held, every lookup waits in it
// until it is let go, as behind a name server that does not answer. The
// lookups share it, so that one still waiting after its test has moved on
// touches nothing else.

#include "IdSocketApi.h"

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vandrel::testing {

class ScriptedNameServer {
public:
    void Add(const std::string& name, std::array<std::uint8_t, 4> address) {
        const std::lock_guard<std::mutex> hold(lock_);
        hosts_[name] = address;
    }
    void Add6(const std::string& name, std::array<std::uint8_t, 16> address) {
        const std::lock_guard<std::mutex> hold(lock_);
        hosts6_[name] = address;
    }
    // For names it does not know; over IPv6 always 11001.
    void SetError(int error) {
        const std::lock_guard<std::mutex> hold(lock_);
        error_ = error;
    }
    void Hold() {
        const std::lock_guard<std::mutex> hold(lock_);
        held_ = true;
    }
    void Release() {
        const std::lock_guard<std::mutex> hold(lock_);
        held_ = false;
        changed_.notify_all();
    }

    int Asked() const {
        const std::lock_guard<std::mutex> hold(lock_);
        return asked_;
    }
    int Answered() const {
        const std::lock_guard<std::mutex> hold(lock_);
        return answered_;
    }
    // The threads the lookups ran on, in the order they asked.
    std::vector<std::thread::id> Threads() const {
        const std::lock_guard<std::mutex> hold(lock_);
        return threads_;
    }
    // Waits until count lookups have been answered; false after 10 s.
    bool WaitAnswered(int count) const {
        std::unique_lock<std::mutex> hold(lock_);
        return changed_.wait_for(hold, std::chrono::seconds(10),
                                 [&] { return answered_ >= count; });
    }

    // A lookup, as TIdHostLookup calls it.
    int Answer(const std::string& name, int family, std::uint8_t* address) {
        std::unique_lock<std::mutex> hold(lock_);
        ++asked_;
        threads_.push_back(std::this_thread::get_id());
        changed_.wait(hold, [&] { return !held_; });
        int result = family == Id_PF_INET6 ? Id_WSAHOST_NOT_FOUND : error_;
        if (family == Id_PF_INET6) {
            if (const auto found = hosts6_.find(name); found != hosts6_.end()) {
                std::memcpy(address, found->second.data(), 16);
                result = 0;
            }
        } else if (const auto found = hosts_.find(name); found != hosts_.end()) {
            std::memcpy(address, found->second.data(), 4);
            result = 0;
        }
        ++answered_;
        changed_.notify_all();
        return result;
    }

private:
    mutable std::mutex lock_;
    mutable std::condition_variable changed_;
    std::map<std::string, std::array<std::uint8_t, 4>> hosts_;
    std::map<std::string, std::array<std::uint8_t, 16>> hosts6_;
    int error_ = Id_WSAHOST_NOT_FOUND;
    bool held_ = false;
    int asked_ = 0;
    int answered_ = 0;
    std::vector<std::thread::id> threads_;
};

// A lookup through server that keeps it alive as long as it lives itself.
inline TIdHostLookup LookupThrough(std::shared_ptr<ScriptedNameServer> server) {
    return [server](const std::string& name, int family, std::uint8_t* address) {
        return server->Answer(name, family, address);
    };
}

} // namespace vandrel::testing
