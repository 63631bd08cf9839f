// Names that no resolver can know, through the platform's own backend: each
// system answers them "host not found" before asking anyone. On a machine
// whose resolver cannot be reached, a query would answer "try again"
// (11002) instead, and a name cut at its NUL would find the host before it.

#include "IdSocketApi.h"
#include "IdStack.h"
#include "ReservedNames.h"

#include <gtest/gtest.h>

#include <string>

using namespace vandrel;

TEST(Backend, NamesNoResolverKnowsAreNotFoundWithoutAQuery) {
    using namespace std::string_literals;
    TIdStack stack(DefaultSocketApi()); // starts the socket library where there is one
    auto& api = stack.Api();
    std::uint8_t address[4] = {1, 2, 3, 4};
    for (const auto& name : {"nowhere.invalid"s, "a.b.INVALID"s, "invalid"s, "x.invalid."s,
                             "localhost\0evil"s, "127.0.0.1\0"s, "\0localhost"s})
        EXPECT_EQ(api.LookupHost(name, address), 11001) << name.c_str() << " " << name.size();
    EXPECT_EQ(address[0], 1);
    // What stands before the NUL is a name that is found, on its own.
    EXPECT_EQ(api.LookupHost("localhost", address), 0);
    EXPECT_EQ(address[0], 127);
}

TEST(Backend, OnlyTheReservedDomainItselfIsNeverFound) {
    for (const char* name : {"invalid.example", "notinvalid", "x.invalidx", "x.invalid.example"})
        EXPECT_FALSE(IsNeverFound(name)) << name;
    for (const char* name : {"INVALID", "Invalid.", "x.InVaLiD..", "a.b.c.invalid"})
        EXPECT_TRUE(IsNeverFound(name)) << name;
}
