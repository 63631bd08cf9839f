// A process that ends while an echo component on the platform's own seam is
// still alive: static destruction must not touch a stack or a seam that is
// already gone. Each case runs exit-path-child, a process of its own, and
// reads how it ended and what it wrote.

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

struct Ended {
    int Status = -1; // the exit status, -1 when a signal ended it
    int Signal = 0;
    std::string Output; // standard output and error together
};

Ended RunChild(const char* mode, int status) {
    Ended ended;
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0)
        return ended;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDERR_FILENO);
    const std::string statusText = std::to_string(status);
    char* argv[] = {const_cast<char*>(VP_EXIT_PATH_CHILD), const_cast<char*>(mode),
                    const_cast<char*>(statusText.c_str()), nullptr};
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, VP_EXIT_PATH_CHILD, &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    if (spawned != 0) {
        ::close(out[0]);
        ended.Output = std::string("posix_spawn: ") + std::strerror(spawned);
        return ended;
    }
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(out[0], buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR)) {
        if (n > 0)
            ended.Output.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(out[0]);
    int wait = 0;
    while (::waitpid(pid, &wait, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(wait))
        ended.Status = WEXITSTATUS(wait);
    else if (WIFSIGNALED(wait))
        ended.Signal = WTERMSIG(wait);
    return ended;
}

} // namespace

// A call on a destroyed seam ends in "pure virtual method called" and an
// abort where the store that marks the object dead is kept; a stack deleted
// twice aborts in the allocator. Either way the process no longer ends with
// the status it asked for.
TEST(ExitPath, ProcessEndsWithItsOwnStatusWhileAComponentLives) {
    const struct {
        const char* mode;
        int status;
    } cases[] = {{"exit", 37}, {"exit", 0}, {"holder", 41}, {"local-static", 43}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.mode) + " " + std::to_string(c.status));
        const Ended ended = RunChild(c.mode, c.status);
        EXPECT_EQ(ended.Signal, 0) << strsignal(ended.Signal);
        EXPECT_EQ(ended.Status, c.status);
        // Nothing at all: no "pure virtual method called", no sanitizer report.
        EXPECT_EQ(ended.Output, "");
    }
}
