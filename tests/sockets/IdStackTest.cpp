/*
 * Checks the socket stack against a scripted API: error reports, conversion between address text
 * and bytes, name lookup, startup, and the one stack that components share. A lookup first settles
 * what it can from the text alone, then asks the IPv4 resolver, and turns to the IPv6 one only if
 * IPv4 has no address for the name. Failures surface as exceptions whose number comes from the API
 * and whose text comes from the report function. Components count themselves as users of the
 * shared stack: the first starts it and the last one to go cleans it up, so a component that
 * outlived its test would disturb the tests after it.
 */
#include "IdStack.h"
#include "IdComponent.h"
#include "ScriptedSocketApi.h"

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <typeinfo>

using namespace vandrel;
using vandrel::testing::ScriptedSocketApi;

// The texts are compared to the last character: 10035 ends in a space and 10066 has no full stop.
// A number without a text, zero and negatives included, still gets the heading and its line break.
TEST(SocketErrorReport, TextsAreExactIncludingOddities) {
    const struct {
        int number;
        const char* report;
    } cases[] = {
        {10004, "Socket Error # 10004\r\nInterrupted system call."},
        {10013, "Socket Error # 10013\r\nAccess denied."},
        {10035, "Socket Error # 10035\r\nOperation would block. "},
        {10040, "Socket Error # 10040\r\nMessage too long."},
        {10047, "Socket Error # 10047\r\nAddress family not supported by protocol family."},
        {10065, "Socket Error # 10065\r\nNo route to host."},
        {10066, "Socket Error # 10066\r\nDirectory not empty"},
        {11001, "Socket Error # 11001\r\n"},
        {10067, "Socket Error # 10067\r\n"},
        {0, "Socket Error # 0\r\n"},
        {-7, "Socket Error # -7\r\n"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TIdStack::SocketErrorMessage(c.number), c.report) << c.number;
}

TEST(SocketErrorReport, EveryNumberFrom10004To10066WithATextIsKnown) {
    // The numbers with texts; every other number in the range has none.
    const std::set<int> withText = {
        10004, 10009, 10013, 10014, 10022, 10024, 10035, 10036, 10037, 10038, 10039, 10040, 10041,
        10042, 10043, 10044, 10045, 10046, 10047, 10048, 10049, 10050, 10051, 10052, 10053, 10054,
        10055, 10056, 10057, 10058, 10059, 10060, 10061, 10062, 10063, 10064, 10065, 10066};
    // Starts below the first known number and ends above the last, so both edges are covered as
    // well as the gaps: 10005 must give the bare heading.
    for (int n = 10000; n <= 10070; ++n) {
        const std::string bare = "Socket Error # " + std::to_string(n) + "\r\n";
        const std::string report = TIdStack::SocketErrorMessage(n);
        // A report longer than its heading carries a text, and that must hold for exactly the
        // numbers in the set.
        EXPECT_EQ(report.size() > bare.size(), withText.count(n) == 1) << n;
        EXPECT_EQ(report.substr(0, bare.size()), bare);
    }
}

// A quad is exactly four fields, each from 0 to 255. A field may have leading spaces, a sign, and
// a hex prefix of 0x, x or $, but needs at least one digit after them; trailing spaces and tabs
// are refused. The value is what counts, so -0 passes while -1 and -0x1 do not.
TEST(DottedQuad, FieldRules) {
    const struct {
        const char* text;
        bool quad;
    } cases[] = {
        {"10.0.0.1", true},
        {"0.0.0.0", true},
        {"255.255.255.255", true},
        {"  10. 0.  0.1", true},
        {"0x7f.0.0.1", true},
        {"0X7F.0.0.1", true},
        {"$7f.x1.X1.0xff", true},
        {"-0.0.0.0", true},
        {"+1.2.3.4", true},
        {"010.0.0.1", true},
        {"1.2.3", false},
        {"1.2.3.4.5", false},
        {"10..0.1", false},
        {"1.2.3.4 ", false},
        {"256.0.0.1", false},
        {"-1.0.0.0", false},
        {"-0x1.0.0.0", false},
        {"0x.0.0.0", false},
        {"x.0.0.0", false},
        {"1.2.3.", false},
        {"a.b.c.d", false},
        {"99999999999999999999.0.0.1", false},
        {"", false},
        {"localhost", false},
        {"\t1.2.3.4", false},
        // Past three digits, or past 255, a field is no longer the plain form.
        {"1.2.3.0004", true},
        {"0001.2.3.4", true},
        {"1.2.3.256", false},
        {"1.2.3.4x", false},
        {"1.2.3.4.", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TIdStack::IsDottedQuad(c.text), c.quad) << '"' << c.text << '"';
}

// The conversion does not check the range: 300 keeps only its low byte, 300 - 256 = 44. A caller
// who needs valid input has to ask IsDottedQuad first. A leading zero does not mean octal, so 010
// is 10 and 09 is 9.
TEST(DottedQuad, TextToAddressGivesWireOrderBytes) {
    const struct {
        const char* text;
        TIdIPv4Bytes bytes;
    } cases[] = {
        {"10.1.2.3", {10, 1, 2, 3}},
        {"0x7f.0.0.1", {127, 0, 0, 1}},
        {" 192. 168.$0A.010", {192, 168, 10, 10}},
        {"-0.0.0.255", {0, 0, 0, 255}},
        {"1.2.3.0004", {1, 2, 3, 4}},
        {"300.1.2.3", {44, 1, 2, 3}},
        {"255.0.09.1", {255, 0, 9, 1}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TIdStack::TextToAddress(c.text), c.bytes) << c.text;
}

// The first byte in memory becomes the first field, without padding or leading zeros.
TEST(DottedQuad, AddressToTextWritesPlainDecimal) {
    const std::uint8_t a[4] = {0x0A, 0x01, 0x02, 0x03};
    const std::uint8_t b[4] = {255, 0, 100, 7};
    EXPECT_EQ(TIdStack::AddressToText(a), "10.1.2.3");
    EXPECT_EQ(TIdStack::AddressToText(b), "255.0.100.7");
}

// The api is new for each test, so its counters start at zero. The stack is left to the tests,
// since some must script the start result before it is built and others let a component create it.
class StackTest : public ::testing::Test {
protected:
    ScriptedSocketApi api;
};

TEST_F(StackTest, LookupAnswersLocalhostAndQuadsWithoutAsking) {
    TIdStack stack(api);
    for (const char* name : {"LOCALHOST", "localhost", "LocalHost"})
        EXPECT_EQ(stack.LookupHostAddress(name), "127.0.0.1");
    // A quad is handed back exactly as typed, leading space and hex included; it is not rewritten
    // into plain decimal.
    EXPECT_EQ(stack.LookupHostAddress(" 10.0.0.1"), " 10.0.0.1");
    EXPECT_EQ(stack.LookupHostAddress("0x7f.0.0.1"), "0x7f.0.0.1");
    EXPECT_EQ(api.CountCalls("lookup"), 0);
}

// "1.2.3" has only three fields, so it is no quad and goes to the resolver like a name. The answer
// is written from the resolver's bytes, here 1.2.0.3.
TEST_F(StackTest, LookupTakesTheFirstAddressOfOtherTexts) {
    api.Hosts["example.test"] = {192, 0, 2, 7};
    api.Hosts["1.2.3"] = {1, 2, 0, 3};
    TIdStack stack(api);
    EXPECT_EQ(stack.LookupHostAddress("example.test"), "192.0.2.7");
    EXPECT_EQ(stack.LookupHostAddress("1.2.3"), "1.2.0.3");
    EXPECT_EQ(api.Calls.back(), "lookup(1.2.3)");
}

// These numbers have no text, so the message ends after the heading. One stack serves the four
// rounds, which shows that a failed lookup leaves it usable.
TEST_F(StackTest, FailedLookupRaisesTheReportOfItsNumber) {
    TIdStack stack(api);
    for (int error : {11001, 11002, 11003, 11004}) {
        api.LookupError = error;
        try {
            stack.LookupHostAddress("nowhere.invalid");
            FAIL() << "no exception for " << error;
        } catch (const EIdSocketError& e) {
            EXPECT_EQ(e.ErrorNumber, error);
            EXPECT_EQ(e.Message, "Socket Error # " + std::to_string(error) + "\r\n");
        }
    }
}

// Texts that resolve over IPv4 do so as ever; what IPv4 cannot resolve goes
// further: an IPv6 address as it stands, a name without an IPv4 address to
// its first IPv6 one. Where both fail, the IPv4 lookup's report.
TEST_F(StackTest, WhatIPv4CannotResolveIsTriedOverIPv6) {
    // This name has an address of both kinds, to show that the IPv4 one wins and the IPv6 resolver
    // is not even asked.
    api.Hosts["both.test"] = {192, 0, 2, 7};
    api.Hosts6["both.test"] = {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    api.Hosts6["v6.test"] = {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2};
    // Gives the zone "eth0" an interface index of 3, so "%eth0" in a text comes back as "%3".
    api.Interfaces["eth0"] = 3;
    // An IPv6 address without a zone, or with a numeric one, comes back as typed, even in
    // capitals. A named zone forces a rewrite: "FE80:0::1%eth0" becomes "fe80::1%3". Zone 0 stands
    // for no interface, so that text is treated as a name. The IPv4 errors 11001 and 11004 lead on
    // to IPv6, while 11002 ends the lookup at once.
    const struct {
        const char* text;
        int v4Error;        // what the IPv4 lookup answers for names it lacks
        const char* result; // or the report's number, when it raises
        int raised;
        const char* calls; // the lookups made, in order
    } cases[] = {
        {"::1", 11001, "::1", 0, ""},
        {"2001:DB8:0:0::1", 11001, "2001:DB8:0:0::1", 0, ""},
        {"::ffff:192.0.2.1", 11001, "::ffff:192.0.2.1", 0, ""},
        {"fe80::1%12", 11001, "fe80::1%12", 0, ""},
        {"FE80:0::1%eth0", 11001, "fe80::1%3", 0, ""},
        {"fe80::1%0", 11001, nullptr, 11001, "lookup(fe80::1%0) lookup6(fe80::1%0)"},
        {"localhost", 11001, "127.0.0.1", 0, ""},
        {"10.0.0.1", 11001, "10.0.0.1", 0, ""},
        {"both.test", 11001, "192.0.2.7", 0, "lookup(both.test)"},
        {"v6.test", 11001, "2001:db8::2", 0, "lookup(v6.test) lookup6(v6.test)"},
        {"v6.test", 11004, "2001:db8::2", 0, "lookup(v6.test) lookup6(v6.test)"},
        // A resolver that could not be asked is no answer about IPv4.
        {"v6.test", 11002, nullptr, 11002, "lookup(v6.test)"},
        {"none.test", 11001, nullptr, 11001, "lookup(none.test) lookup6(none.test)"},
        {"none.test", 11004, nullptr, 11004, "lookup(none.test) lookup6(none.test)"},
        // A zone that names no interface, and texts that only look like
        // addresses, are names; no resolver knows them.
        {"fe80::1%nosuch", 11001, nullptr, 11001, "lookup(fe80::1%nosuch) lookup6(fe80::1%nosuch)"},
        {"1:2:3", 11001, nullptr, 11001, "lookup(1:2:3) lookup6(1:2:3)"},
        {"::1::", 11001, nullptr, 11001, "lookup(::1::) lookup6(::1::)"},
    };
    TIdStack stack(api);
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.text) + " " + std::to_string(c.v4Error));
        api.Calls.clear();
        api.LookupError = c.v4Error;
        api.LookupError6 = 11002; // never reported: IPv4's answer is
        if (c.result) {
            EXPECT_EQ(stack.LookupHostAddress(c.text), c.result);
        } else {
            try {
                stack.LookupHostAddress(c.text);
                ADD_FAILURE() << "no exception";
            } catch (const EIdSocketError& e) {
                EXPECT_EQ(e.ErrorNumber, c.raised);
            }
        }
        // Joins the recorded calls into one line, so a row fixes which resolvers were asked and in
        // what order. An address settled from its text must leave no call at all.
        std::string calls;
        for (const auto& call : api.Calls)
            calls += (calls.empty() ? "" : " ") + call;
        EXPECT_EQ(calls, c.calls);
        // An answer with a colon must itself pass as an IPv6 address, its zone included, and an
        // IPv4 answer must not.
        EXPECT_EQ(TIdStack::IsIPv6Address(c.result ? c.result : ""),
                  c.result && std::string(c.result).find(':') != std::string::npos);
    }
}

// Only -1 stands for failure; another negative number such as -2 passes like a byte count.
TEST_F(StackTest, CheckSocketResultRaisesOnlyForMinusOne) {
    TIdStack stack(api);
    api.RecvResult = -1;
    api.RecvError = 10035;
    char byte;
    // The error number is not an argument of CheckSocketResult but is read from the API when it
    // raises, so a call has to fail first. In real use the check must follow its call directly,
    // before another call can replace the number.
    EXPECT_EQ(api.Recv(1, &byte, 1, 0), -1); // sets the last error
    for (int result : {0, 1, 72, -2})
        EXPECT_NO_THROW(stack.CheckSocketResult(result));
    try {
        stack.CheckSocketResult(-1);
        FAIL();
    } catch (const EIdSocketError& e) {
        EXPECT_EQ(e.ErrorNumber, 10035);
        EXPECT_EQ(e.Message, "Socket Error # 10035\r\nOperation would block. ");
    }
}

// The stack starts the system in its constructor, so a failure there means no stack object exists.
// The two ways to fail have separate classes and texts.
TEST_F(StackTest, StartupFailuresRaiseTheirOwnClasses) {
    api.StartResult = TIdStackStart::CannotLoad;
    try {
        TIdStack stack(api);
        FAIL();
    } catch (const EIdStackCanNotLoadWinsock& e) {
        EXPECT_EQ(e.Message, "wsock32.dll could not be loaded.");
    }
    api.StartResult = TIdStackStart::InitFailed;
    try {
        TIdStack stack(api);
        FAIL();
    } catch (const EIdStackInitializationFailed& e) {
        EXPECT_EQ(e.Message, "Winsock Initialization Error.");
    }
}

TEST_F(StackTest, OneSharedStackWhileAnyComponentLives) {
    // The shared stack outlives a single test object, so this makes sure no earlier test left a
    // component behind. With one still alive, the counts below would be wrong.
    ASSERT_EQ(TIdComponent::SharedStack(), nullptr);
    auto first = std::make_unique<TIdComponent>(nullptr, &api);
    TIdStack* stack = TIdComponent::SharedStack();
    ASSERT_NE(stack, nullptr);
    auto second = std::make_unique<TIdComponent>(nullptr, &api);
    EXPECT_EQ(TIdComponent::SharedStack(), stack);
    EXPECT_EQ(TIdComponent::StackUsers(), 2);
    // The second component joined the running stack instead of starting the system again.
    EXPECT_EQ(api.Startups, 1);

    // The component that created the stack goes first, to show that the stack belongs to the count
    // of users and not to its creator.
    first.reset();
    EXPECT_EQ(TIdComponent::SharedStack(), stack);
    EXPECT_EQ(api.Cleanups, 0);
    second.reset();
    EXPECT_EQ(TIdComponent::SharedStack(), nullptr);
    EXPECT_EQ(TIdComponent::StackUsers(), 0);
    EXPECT_EQ(api.Cleanups, 1);
}

// The component's constructor throws here, and it must not leave itself counted. A user left over
// would never be subtracted, and later components would count from 1 instead of 0.
TEST_F(StackTest, AFailedStartLeavesNoStackAndNoUser) {
    api.StartResult = TIdStackStart::InitFailed;
    EXPECT_THROW(TIdComponent(nullptr, &api), EIdStackInitializationFailed);
    EXPECT_EQ(TIdComponent::SharedStack(), nullptr);
    EXPECT_EQ(TIdComponent::StackUsers(), 0);
}

TEST_F(StackTest, OwnerDestroysWhatItOwns) {
    auto owner = std::make_unique<TComponent>(nullptr);
    // The owner deletes these, so the test keeps no pointer; deleting them here as well would free
    // them twice.
    new TIdComponent(owner.get(), &api);
    new TIdComponent(owner.get(), &api);
    EXPECT_EQ(owner->ComponentCount(), 2);
    EXPECT_EQ(TIdComponent::StackUsers(), 2);
    // Destroying the owner takes both components with it, and the second of them to go ends the
    // stack, hence a single cleanup.
    owner.reset();
    EXPECT_EQ(TIdComponent::StackUsers(), 0);
    EXPECT_EQ(api.Cleanups, 1);
}

TEST(ExceptionTree, ClassesDeriveAsDeclared) {
    // The tag is a null pointer used only for its type. Taking the exception by its base class
    // makes the cast test the object's real class at run time.
    auto isA = [](const Exception& e, auto* tag) {
        using T = std::remove_pointer_t<decltype(tag)>;
        return dynamic_cast<const T*>(&e) != nullptr;
    };
    const EIdPackageSizeTooBig tooBig(RSPackageSizeTooBig);
    EXPECT_TRUE(isA(tooBig, (EIdSocketHandleError*)nullptr));
    EXPECT_TRUE(isA(tooBig, (EIdException*)nullptr));
    const EIdNotAllBytesSent notAll(RSNotAllBytesSent);
    EXPECT_TRUE(isA(notAll, (EIdSocketHandleError*)nullptr));
    const EIdConnClosedGracefully closed(RSConnectionClosedGracefully);
    EXPECT_TRUE(isA(closed, (EIdSilentException*)nullptr));
    const EIdStackInitializationFailed init(RSWinsockInitializationError);
    EXPECT_TRUE(isA(init, (EIdStackError*)nullptr));
    // Failing to load is not a stack error, although failing to initialise is. A handler for
    // EIdStackError alone does not catch it; the common base with the other is EIdException.
    const EIdStackCanNotLoadWinsock load("x");
    EXPECT_FALSE(isA(load, (EIdStackError*)nullptr));
    EXPECT_TRUE(isA(load, (EIdException*)nullptr));
    const EIdSocketError socketError(10051, "m");
    // Errors reported by the system stand apart from those the handle finds itself, such as a
    // short send. Code that sends has to catch both families, or a base they share.
    EXPECT_FALSE(isA(socketError, (EIdSocketHandleError*)nullptr));
    // The class name is available as text, and what() gives the same message the exception was
    // built with.
    EXPECT_STREQ(socketError.ClassName(), "EIdSocketError");
    EXPECT_STREQ(tooBig.ClassName(), "EIdPackageSizeTooBig");
    EXPECT_STREQ(tooBig.what(), "Package Size Too Big.");
}
