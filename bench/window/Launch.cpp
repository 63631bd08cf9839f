// Start-up and peak memory of two programs side by side: runs them in turn,
// round after round, each to its first painted frame, which it reports as
// "first_frame_ns=<CLOCK_MONOTONIC>" on stdout before it ends. The time
// counts from just before the fork, so it takes in loading and linking; the
// peak memory is the child's max RSS.
//
//   bench-window-launch ROUNDS PROGRAM REFERENCE
//
// Prints the two ROW lines on stdout and each run on stderr.

#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

namespace {

long long MonotonicNs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<long long>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

struct Run {
    double ms = 0;    // process start to first frame
    double mib = 0;   // max RSS
    double cpuMs = 0; // user and system time, for the log
};

Run RunOnce(const char* program) {
    int out[2];
    if (pipe(out) != 0) {
        std::perror("pipe");
        std::exit(1);
    }
    const long long start = MonotonicNs();
    const pid_t child = fork();
    if (child < 0) {
        std::perror("fork");
        std::exit(1);
    }
    if (child == 0) {
        dup2(out[1], STDOUT_FILENO);
        close(out[0]);
        close(out[1]);
        execl(program, program, static_cast<char*>(nullptr));
        std::perror(program);
        _exit(127);
    }
    close(out[1]);

    std::string text;
    char buffer[512];
    pollfd pfd{out[0], POLLIN, 0};
    const long long deadline = start + 30'000'000'000LL;
    while (true) {
        const long long left = (deadline - MonotonicNs()) / 1'000'000;
        if (left <= 0 || poll(&pfd, 1, static_cast<int>(left)) <= 0) {
            kill(child, SIGKILL);
            std::fprintf(stderr, "bench-window-launch: %s did not finish in time\n", program);
            break;
        }
        const ssize_t n = read(out[0], buffer, sizeof buffer);
        if (n <= 0)
            break;
        text.append(buffer, static_cast<std::size_t>(n));
    }
    close(out[0]);

    int status = 0;
    rusage usage{};
    wait4(child, &status, 0, &usage);
    const auto at = text.find("first_frame_ns=");
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || at == std::string::npos) {
        std::fprintf(stderr, "bench-window-launch: %s failed (status %d) or reported no frame\n",
                     program, status);
        std::exit(1);
    }
    const long long frame = std::atoll(text.c_str() + at + std::strlen("first_frame_ns="));
    auto ms = [](const timeval& tv) {
        return static_cast<double>(tv.tv_sec) * 1e3 + static_cast<double>(tv.tv_usec) / 1e3;
    };
    return {static_cast<double>(frame - start) / 1e6, static_cast<double>(usage.ru_maxrss) / 1024,
            ms(usage.ru_utime) + ms(usage.ru_stime)};
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 4 || std::atoi(argv[1]) < 1) {
        std::fputs("usage: bench-window-launch ROUNDS PROGRAM REFERENCE\n", stderr);
        return 2;
    }
    const int rounds = std::atoi(argv[1]);
    const char* program = argv[2];
    const char* reference = argv[3];

    // One of each first: the page cache and the font cache are then warm.
    RunOnce(program);
    RunOnce(reference);
    // Each round runs program, reference, reference, program. Start-up times
    // here alternate between two bands from one process to the next, and
    // drift with the other work on the machine; in this order both programs
    // take one place of each kind in every round.
    std::vector<double> pMs, rMs, pMib, rMib, timeRatios, memRatios;
    for (int r = 0; r < rounds; ++r) {
        const Run p1 = RunOnce(program);
        const Run r1 = RunOnce(reference);
        const Run r2 = RunOnce(reference);
        const Run p2 = RunOnce(program);
        const double p = (p1.ms + p2.ms) / 2, ref = (r1.ms + r2.ms) / 2;
        const double pm = (p1.mib + p2.mib) / 2, rm = (r1.mib + r2.mib) / 2;
        pMs.push_back(p);
        rMs.push_back(ref);
        pMib.push_back(pm);
        rMib.push_back(rm);
        timeRatios.push_back(p / ref);
        memRatios.push_back(pm / rm);
        std::fprintf(stderr,
                     "round %d: program %.1f + %.1f ms (cpu %.1f + %.1f) %.1f MiB, "
                     "reference %.1f + %.1f ms (cpu %.1f + %.1f) %.1f MiB\n",
                     r + 1, p1.ms, p2.ms, p1.cpuMs, p2.cpuMs, pm, r1.ms, r2.ms, r1.cpuMs, r2.cpuMs,
                     rm);
    }
    const double t = Median(timeRatios);
    const double m = Median(memRatios);
    std::printf(
        "ROW|5 start-up to first frame / minimal Qt window|%.1f ms|%.1f ms|%.2f|<= 1.25|%s\n",
        Median(pMs), Median(rMs), t, t <= 1.25 ? "pass" : "fail");
    std::printf(
        "ROW|5 peak memory (max RSS) / minimal Qt window|%.1f MiB|%.1f MiB|%.2f|<= 1.25|%s\n",
        Median(pMib), Median(rMib), m, m <= 1.25 ? "pass" : "fail");
    return 0;
}
