// engine-bench-timer: runs one command and tells how long it took and how
// much processor time it used, measured around it from outside, so that the
// engine, the floor and ping are all timed the same way.
//
//   engine-bench-timer OUT_FILE COMMAND [ARGS...]
//
// The command's standard output goes to OUT_FILE; its standard error passes
// through. Prints "wall_us=W user_us=U sys_us=S" and exits with the
// command's exit status (128+signal when a signal ended it, 127 when it
// could not be started).

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

long long NowUs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec * 1000000LL + now.tv_nsec / 1000;
}

long long Us(const timeval& t) {
    return t.tv_sec * 1000000LL + t.tv_usec;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fputs("usage: engine-bench-timer OUT_FILE COMMAND [ARGS...]\n", stderr);
        return 2;
    }
    const int out = open(argv[1], O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (out < 0) {
        std::perror("engine-bench-timer: output file");
        return 2;
    }
    const long long start = NowUs();
    const pid_t child = fork();
    if (child < 0) {
        std::perror("engine-bench-timer: fork");
        return 2;
    }
    if (child == 0) {
        dup2(out, STDOUT_FILENO);
        execvp(argv[2], argv + 2);
        std::fprintf(stderr, "engine-bench-timer: %s: %s\n", argv[2], std::strerror(errno));
        _exit(127);
    }
    close(out);
    int status = 0;
    rusage usage{};
    while (wait4(child, &status, 0, &usage) < 0) {
        if (errno != EINTR) {
            std::perror("engine-bench-timer: wait4");
            return 2;
        }
    }
    const long long wall = NowUs() - start;
    std::printf("wall_us=%lld user_us=%lld sys_us=%lld\n", wall, Us(usage.ru_utime),
                Us(usage.ru_stime));
    if (WIFSIGNALED(status))
        return 128 + WTERMSIG(status);
    return WEXITSTATUS(status);
}
