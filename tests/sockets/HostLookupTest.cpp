// Host names looked up while a window waits: on a thread of their own, the
// caller serving its window all the while, and left behind when it stops
// waiting. The name server is the test's; its lookups wait for the test,
// not for a clock.

#include "IdStack.h"
#include "ScriptedNameServer.h"
#include "ScriptedSocketApi.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>

using namespace vandrel;
using namespace vandrel::testing;

namespace {

struct ServedLookup : ::testing::Test {
    ServedLookup() { api.NameServer = server; }

    // Serves once per call, counting; ends the wait at call endAt.
    TIdWaitServer Server(int endAt = 0) {
        return [this, endAt] { return ++serves != endAt; };
    }

    std::shared_ptr<ScriptedNameServer> server = std::make_shared<ScriptedNameServer>();
    ScriptedSocketApi api;
    TIdStack stack{api};
    int serves = 0;
};

// The threads of this process, where the system tells them.
std::optional<int> ThreadCount() {
    namespace fs = std::filesystem;
    std::error_code error;
    if (!fs::is_directory("/proc/self/task", error))
        return std::nullopt;
    int n = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/task", error))
        ++n;
    return n;
}

// Polls a condition that another thread makes true; false after 10 s.
template <typename Condition>
bool Eventually(Condition condition) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

TEST_F(ServedLookup, AddressesNeedNoLookupAndNoThread) {
    api.Interfaces["eth0"] = 2;
    const struct {
        const char* text;
        const char* address;
    } cases[] = {
        {"10.1.2.3", "10.1.2.3"},      {"LocalHost", "127.0.0.1"},   {"::1", "::1"},
        {"fe80::1%eth0", "fe80::1%2"}, {"0x7f.1.2.3", "0x7f.1.2.3"},
    };
    server->Hold(); // a lookup would wait here for ever
    for (const auto& c : cases) {
        EXPECT_EQ(stack.LookupHostAddress(c.text, Server()), c.address) << c.text;
    }
    EXPECT_EQ(server->Asked(), 0);
    EXPECT_EQ(serves, 0);
    EXPECT_EQ(api.CountCalls("lookup"), 0);
    server->Release();
}

TEST_F(ServedLookup, ANameIsLookedUpApartWhileTheCallerServes) {
    server->Add("slow.test", {192, 0, 2, 7});
    server->Hold();
    const TIdWaitServer serve = [&] {
        if (++serves == 3)
            server->Release();
        return true;
    };
    EXPECT_EQ(stack.LookupHostAddress("slow.test", serve), "192.0.2.7");
    EXPECT_GE(serves, 3);
    ASSERT_EQ(server->Threads().size(), 1u);
    EXPECT_NE(server->Threads()[0], std::this_thread::get_id());
    // The seam's own lookups, which block the caller, are not asked.
    EXPECT_EQ(api.CountCalls("lookup("), 0);
}

// Without a server to serve, or where the seam has no lookup to hand to a
// thread, the caller looks the name up itself, as a command-line tool does.
TEST_F(ServedLookup, WithNothingToServeTheCallerLooksUpItself) {
    api.Hosts["near.test"] = {10, 0, 0, 9};
    EXPECT_EQ(stack.LookupHostAddress("near.test", TIdWaitServer{}), "10.0.0.9");
    api.NameServer.reset();
    EXPECT_EQ(stack.LookupHostAddress("near.test", Server()), "10.0.0.9");
    EXPECT_EQ(serves, 0);
    EXPECT_EQ(server->Asked(), 0);
    EXPECT_EQ(api.CountCalls("lookup(near.test)"), 2);
}

TEST_F(ServedLookup, FailuresAreTheLookupsOwnAndAnIPv6AddressStandsIn) {
    server->Add6("v6only.test", {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 7});
    const struct {
        const char* name;
        int error; // the IPv4 lookup's
        const char* result;
    } cases[] = {
        {"nosuch.test", 11001, "Socket Error # 11001\r\n"},
        {"nosuch.test", 11002, "Socket Error # 11002\r\n"},
        {"nosuch.test", 11003, "Socket Error # 11003\r\n"},
        {"nosuch.test", 11004, "Socket Error # 11004\r\n"},
        {"v6only.test", 11001, "2001:db8::7"},
        {"v6only.test", 11004, "2001:db8::7"},
        // A name server that failed says nothing of IPv6.
        {"v6only.test", 11002, "Socket Error # 11002\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.error));
        server->SetError(c.error);
        std::string result;
        try {
            result = stack.LookupHostAddress(c.name, Server()).value_or("abandoned");
        } catch (const EIdSocketError& e) {
            result = e.what();
            EXPECT_EQ(e.ErrorNumber, c.error);
        }
        EXPECT_EQ(result, c.result);
    }
}

// Stop while a name server keeps the lookup waiting: the caller goes on at
// once with nothing, and the lookup finishes on its own thread later,
// after the stack and the seam it came from have gone.
TEST_F(ServedLookup, AnAbandonedLookupIsLeftToFinishAndItsAnswerDropped) {
    server->Add("slow.test", {192, 0, 2, 7});
    server->Hold();
    {
        ScriptedSocketApi gone;
        gone.NameServer = server;
        TIdStack goneStack(gone);
        EXPECT_FALSE(goneStack.LookupHostAddress("slow.test", Server(1)).has_value());
    }
    EXPECT_EQ(serves, 1);
    ASSERT_TRUE(Eventually([&] { return server->Asked() == 1; }));
    EXPECT_EQ(server->Answered(), 0);
    server->Release();
    EXPECT_TRUE(server->WaitAnswered(1));
    // Its lookup and the state it shared are gone with its thread.
    EXPECT_TRUE(Eventually([&] { return server.use_count() == 2; })); // ours and the seam's
}

TEST_F(ServedLookup, AThousandAbandonedLookupsLeaveNothingBehind) {
    const std::optional<int> threadsBefore = ThreadCount();
    server->Hold();
    constexpr int kLookups = 1000;
    for (int i = 0; i < kLookups; ++i) {
        serves = 0;
        ASSERT_FALSE(stack.LookupHostAddress("slow.test", Server(1)).has_value()) << i;
    }
    server->Release();
    ASSERT_TRUE(server->WaitAnswered(kLookups));
    EXPECT_TRUE(Eventually([&] { return server.use_count() == 2; })) // ours and the seam's
        << server.use_count() - 2 << " lookups still hold the name server";
    if (threadsBefore) {
        EXPECT_TRUE(Eventually([&] { return ThreadCount() == threadsBefore; }))
            << *ThreadCount() - *threadsBefore << " threads left";
    }
}

} // namespace
