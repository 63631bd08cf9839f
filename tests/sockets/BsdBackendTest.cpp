// The real BSD-sockets backend, on what needs neither root nor a network.

#include "IdSocketApi.h"
#include "IdStack.h"
#include "WsaErrors.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <netdb.h>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using namespace vandrel;

// Checks the two translations from Linux error numbers to Winsock ones, then the live socket seam
// that reports through them. The first tests are table-driven: an errno, or a resolver code with
// its errno, goes through WsaErrorFromErrno or WsaErrorFromLookup, and the number that comes out
// is compared directly or turned into a report by TIdStack::SocketErrorMessage. The later tests
// call DefaultSocketApi and compare its clock, process id and waits with what the system itself
// answers. They need only a local socket pair and a forked child.
TEST(WsaErrors, ErrnoBecomesTheSameNameWithWsa) {
    // The mapping is not one to one, so it can't be run backwards: EACCES and EPERM both give
    // 10013, EINVAL and EPROTO both give 10022. EAGAIN and EWOULDBLOCK are one value on Linux,
    // listed under both names.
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
        {ENOTEMPTY, 10066},       {EPIPE, 10058},      {EPROTO, 10022},
        {ENONET, 10065},          {EREMOTEIO, 10055},
    };
    for (const auto& c : cases)
        EXPECT_EQ(WsaErrorFromErrno(c.error), c.wsa) << c.error;
    EXPECT_EQ(WsaErrorFromErrno(EIO), EIO); // no counterpart: passed on
}

// Whatever the engine's socket calls can fail with, by the call (Linux's
// manual pages, the kernel's ICMP error conversion for what an answer leaves
// pending), must read as a report with a text, never as a bare Linux number.
TEST(WsaErrors, EveryErrnoOfTheEnginesCallsReportsWithAText) {
    const struct {
        const char* call;
        std::vector<int> errors;
    } calls[] = {
        {"socket",
         {EACCES, EPERM, EAFNOSUPPORT, EINVAL, EMFILE, ENFILE, ENOBUFS, ENOMEM, EPROTONOSUPPORT}},
        {"setsockopt", {EBADF, EFAULT, EINVAL, ENOPROTOOPT, ENOTSOCK, EPERM}},
        {"bind",
         {EACCES, EADDRINUSE, EADDRNOTAVAIL, EAFNOSUPPORT, EBADF, EFAULT, EINVAL, ENOMEM,
          ENOTSOCK}},
        {"sendto", {EACCES,       EPERM,       EAGAIN,       EALREADY,     EBADF,      ECONNRESET,
                    EDESTADDRREQ, EFAULT,      EINTR,        EINVAL,       EISCONN,    EMSGSIZE,
                    ENOBUFS,      ENOMEM,      ENOTCONN,     ENOTSOCK,     EOPNOTSUPP, EPIPE,
                    ENETDOWN,     ENETUNREACH, EHOSTUNREACH, EADDRNOTAVAIL}},
        {"ppoll", {EFAULT, EINTR, EINVAL, ENOMEM}},
        {"recv, recvmsg",
         {EAGAIN, EBADF, ECONNREFUSED, EFAULT, EINTR, EINVAL, ENOMEM, ENOTCONN, ENOTSOCK}},
        // Pending after an ICMP error: unreachable by code, time exceeded,
        // parameter problem, source quench and redirect.
        {"pending ICMP error",
         {ENETUNREACH, EHOSTUNREACH, ENOPROTOOPT, ECONNREFUSED, EMSGSIZE, EOPNOTSUPP, EHOSTDOWN,
          ENONET, EACCES, EPROTO, EREMOTEIO}},
        {"shutdown", {EBADF, EINVAL, ENOTCONN, ENOTSOCK}},
        {"close", {EBADF, EINTR}},
    };
    for (const auto& call : calls) {
        for (const int error : call.errors) {
            const int number = WsaErrorFromErrno(error);
            // A report that still ends in a line break is taken as one whose text is missing; that
            // ending is the whole test for a bare number.
            const std::string report = TIdStack::SocketErrorMessage(number);
            EXPECT_FALSE(report.ends_with("\r\n"))
                << call.call << ": errno " << error << " (" << std::strerror(error)
                << ") reports as [" << report << "]";
        }
    }
    // A number with no counterpart still passes through.
    EXPECT_EQ(WsaErrorFromErrno(9999), 9999);
    EXPECT_EQ(WsaErrorFromErrno(EIO), EIO);
}

// The resolver's own failures with errno: a socket failure keeps its report,
// anything else becomes a lookup failure.
TEST(WsaErrors, LookupSystemErrorsBecomeAReportOrALookupFailure) {
    // 0 stands for a resolver that set no errno, and 9999 for a number no errno has.
    const int errors[] = {0,     EMFILE, ENFILE, ENOMEM, ENOBUFS, EINTR,  EAGAIN,  ECONNREFUSED,
                          EPERM, EACCES, EIO,    ENOENT, ESTALE,  EDQUOT, ENOSPC,  ETIMEDOUT,
                          EBADF, EPROTO, EPIPE,  EINVAL, ELOOP,   EROFS,  ENOTDIR, 9999};
    for (const int error : errors) {
        const int number = WsaErrorFromLookup(EAI_SYSTEM, error);
        // Either outcome will do: EMFILE becomes 10024, outside this range, and must have a text;
        // EIO becomes 11003, inside it, and passes on the range alone.
        const bool lookup = number >= 11001 && number <= 11004;
        const bool texted = !TIdStack::SocketErrorMessage(number).ends_with("\r\n");
        EXPECT_TRUE(lookup || texted) << error << " became " << number;
    }
    EXPECT_EQ(WsaErrorFromLookup(EAI_SYSTEM, EMFILE), 10024);
    // Unlike WsaErrorFromErrno, which hands EIO back unchanged, the lookup translation may not let
    // it through.
    EXPECT_EQ(WsaErrorFromLookup(EAI_SYSTEM, EIO), 11003);
    EXPECT_EQ(WsaErrorFromLookup(EAI_SYSTEM, ESTALE), 11003);
    // Even without an errno the lookup has failed, so the result must not be 0, which would read
    // as success.
    EXPECT_EQ(WsaErrorFromLookup(EAI_SYSTEM, 0), 11003);
}

// The errno argument carries meaning only with EAI_SYSTEM, hence the 0 beside the other codes.
TEST(WsaErrors, LookupFailuresBecomeTheHostErrors) {
    EXPECT_EQ(WsaErrorFromLookup(EAI_NONAME, 0), 11001);
    EXPECT_EQ(WsaErrorFromLookup(EAI_AGAIN, 0), 11002);
    EXPECT_EQ(WsaErrorFromLookup(EAI_FAIL, 0), 11003);
#ifdef EAI_NODATA
    // An extension that some C libraries leave out of netdb.h.
    EXPECT_EQ(WsaErrorFromLookup(EAI_NODATA, 0), 11004);
#endif
    EXPECT_EQ(WsaErrorFromLookup(EAI_SYSTEM, ENETUNREACH), 10051);
}

TEST(BsdBackend, TickCountIsTheMonotonicClockInMilliseconds) {
    auto& api = DefaultSocketApi();
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    // Widened to 64 bits before multiplying, then cut to the low 32: 5000000 seconds are
    // 5000000000 ms, which becomes 705032704. The count so wraps about every 49.7 days.
    const auto expected =
        static_cast<std::uint32_t>(static_cast<std::uint64_t>(now.tv_sec) * 1000u +
                                   static_cast<std::uint64_t>(now.tv_nsec) / 1000000u);
    const std::uint32_t tick = api.TickCount();
    // The unsigned difference holds across a wrap: 3 - 0xFFFFFFFE is 5. A tick even 1 ms early
    // would give 4294967295 and fail.
    EXPECT_LE(tick - expected, 50u); // read right after, never before
    EXPECT_EQ(api.ProcessId(), static_cast<std::uint32_t>(getpid()));
}

// Guards against an id remembered from before the fork being given out in the child.
TEST(BsdBackend, ProcessIdIsTheChildsOwnAfterFork) {
    auto& api = DefaultSocketApi();
    const std::uint32_t parent = api.ProcessId();
    EXPECT_EQ(parent, static_cast<std::uint32_t>(getpid()));
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Only async-signal-safe calls here; the answer is the exit status.
        const bool own = api.ProcessId() == static_cast<std::uint32_t>(getpid());
        // _exit leaves without running the exit handlers or flushing the buffers copied from the
        // parent.
        _exit(own && api.ProcessId() != parent ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // The exit status means something only after a normal exit, not after a signal.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(api.ProcessId(), parent);
}

TEST(BsdBackend, WaitAnswersLikeSelect) {
    auto& api = DefaultSocketApi();
    int pair[2];
    // Writing to one end makes the other readable, with no network involved.
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_DGRAM, 0, pair), 0);
    const TIdTimeVal poll{0, 0};
    EXPECT_EQ(api.Select(pair[0], &poll), 0);
    ASSERT_EQ(write(pair[1], "x", 1), 1);
    // Waiting takes nothing off the queue: the byte stays until Recv below.
    EXPECT_EQ(api.Select(pair[0], &poll), 1);
    // The byte is still queued here, so -1 shows that a negative time is refused even when the
    // socket is ready.
    const TIdTimeVal negative{0, -1000};
    EXPECT_EQ(api.Select(pair[0], &negative), -1);
    EXPECT_EQ(api.LastError(), 10022);
    char c = 0;
    EXPECT_EQ(api.Recv(pair[0], &c, 1, 0), 1);
    close(pair[0]);
    close(pair[1]);
    // Nothing is opened after the close, so the descriptor number can't have been reused and must
    // be reported as EBADF, 10009.
    EXPECT_EQ(api.Select(pair[0], &poll), -1);
    EXPECT_EQ(api.LastError(), 10009);
}
