// The real BSD-sockets backend, on what needs neither root nor a network.

#include "IdSocketApi.h"
#include "WsaErrors.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <ctime>
#include <netdb.h>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace vandrel;

TEST(WsaErrors, ErrnoBecomesTheSameNameWithWsa) {
    const struct {
        int error;
        int wsa;
    } cases[] = {
        {EINTR, 10004},           {EBADF, 10009},      {EACCES, 10013},
        {EPERM, 10013},           {EFAULT, 10014},     {EINVAL, 10022},
        {EMFILE, 10024},          {EAGAIN, 10035},     {EWOULDBLOCK, 10035},
        {EINPROGRESS, 10036},     {ENOTSOCK, 10038},   {EMSGSIZE, 10040},
        {EPROTONOSUPPORT, 10043}, {EOPNOTSUPP, 10045}, {EAFNOSUPPORT, 10047},
        {EADDRNOTAVAIL, 10049},   {ENETDOWN, 10050},   {ENETUNREACH, 10051},
        {ECONNRESET, 10054},      {ENOBUFS, 10055},    {ETIMEDOUT, 10060},
        {ECONNREFUSED, 10061},    {EHOSTDOWN, 10064},  {EHOSTUNREACH, 10065},
        {ENOTEMPTY, 10066},
    };
    for (const auto& c : cases)
        EXPECT_EQ(WsaErrorFromErrno(c.error), c.wsa) << c.error;
    EXPECT_EQ(WsaErrorFromErrno(EIO), EIO); // no counterpart: passed on
}

TEST(WsaErrors, LookupFailuresBecomeTheHostErrors) {
    EXPECT_EQ(WsaErrorFromLookup(EAI_NONAME, 0), 11001);
    EXPECT_EQ(WsaErrorFromLookup(EAI_AGAIN, 0), 11002);
    EXPECT_EQ(WsaErrorFromLookup(EAI_FAIL, 0), 11003);
#ifdef EAI_NODATA
    EXPECT_EQ(WsaErrorFromLookup(EAI_NODATA, 0), 11004);
#endif
    EXPECT_EQ(WsaErrorFromLookup(EAI_SYSTEM, ENETUNREACH), 10051);
}

TEST(BsdBackend, ReservedInvalidNamesAreNotFoundWithoutAQuery) {
    auto& api = DefaultSocketApi();
    std::uint8_t address[4] = {1, 2, 3, 4};
    for (const char* name : {"nowhere.invalid", "a.b.INVALID", "invalid", "x.invalid."})
        EXPECT_EQ(api.LookupHost(name, address), 11001) << name;
    EXPECT_EQ(address[0], 1);
}

TEST(BsdBackend, NamesWithANulAreNotFoundRatherThanCutShort) {
    using namespace std::string_literals;
    auto& api = DefaultSocketApi();
    std::uint8_t address[4] = {1, 2, 3, 4};
    for (const auto& name : {"localhost\0evil"s, "127.0.0.1\0"s, "\0localhost"s})
        EXPECT_EQ(api.LookupHost(name, address), 11001) << name.size();
    EXPECT_EQ(address[0], 1);
    // The part before the NUL, on its own, is an address, read without a query.
    EXPECT_EQ(api.LookupHost("127.0.0.1", address), 0);
    EXPECT_EQ(address[0], 127);
}

TEST(BsdBackend, TickCountIsTheMonotonicClockInMilliseconds) {
    auto& api = DefaultSocketApi();
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    const auto expected =
        static_cast<std::uint32_t>(static_cast<std::uint64_t>(now.tv_sec) * 1000u +
                                   static_cast<std::uint64_t>(now.tv_nsec) / 1000000u);
    const std::uint32_t tick = api.TickCount();
    EXPECT_LE(tick - expected, 50u); // read right after, never before
    EXPECT_EQ(api.ProcessId(), static_cast<std::uint32_t>(getpid()));
}

TEST(BsdBackend, ProcessIdIsTheChildsOwnAfterFork) {
    auto& api = DefaultSocketApi();
    const std::uint32_t parent = api.ProcessId();
    EXPECT_EQ(parent, static_cast<std::uint32_t>(getpid()));
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Only async-signal-safe calls here; the answer is the exit status.
        const bool own = api.ProcessId() == static_cast<std::uint32_t>(getpid());
        _exit(own && api.ProcessId() != parent ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(api.ProcessId(), parent);
}

TEST(BsdBackend, WaitAnswersLikeSelect) {
    auto& api = DefaultSocketApi();
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_DGRAM, 0, pair), 0);
    const TIdTimeVal poll{0, 0};
    EXPECT_EQ(api.Select(pair[0], &poll), 0);
    ASSERT_EQ(write(pair[1], "x", 1), 1);
    EXPECT_EQ(api.Select(pair[0], &poll), 1);
    const TIdTimeVal negative{0, -1000};
    EXPECT_EQ(api.Select(pair[0], &negative), -1);
    EXPECT_EQ(api.LastError(), 10022);
    char c = 0;
    EXPECT_EQ(api.Recv(pair[0], &c, 1, 0), 1);
    close(pair[0]);
    close(pair[1]);
    EXPECT_EQ(api.Select(pair[0], &poll), -1);
    EXPECT_EQ(api.LastError(), 10009);
}
