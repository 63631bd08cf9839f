// exit-path-child: ends the process while an echo component on the platform's
// own seam is still alive, the way a program ends that calls exit() with its
// window open or keeps a component in a static. ExitPathTest.cpp runs it and
// judges how the process ended.
//
//   exit-path-child exit|holder|local-static STATUS
//
//   exit          a component made with new, never deleted; exit(STATUS)
//   holder        a component in a static smart pointer that was there before
//                 the stack; main returns STATUS
//   local-static  a function-local static component; main returns STATUS
//
// Each first opens the component's socket where the system allows it, so
// that static destruction also has a socket to close. Prints nothing of its
// own; exits 2 on bad usage.

#include "IdIcmpClient.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

// Reachable until the very end, so that a leak check at exit sees it in use.
vandrel::TIdIcmpClient* alive = nullptr;

// Constructed before main, long before the stack and the seam exist, so it
// is destroyed after them unless they outlive every component.
std::unique_ptr<vandrel::TIdIcmpClient> holder;

void OpenSocketIfAllowed(vandrel::TIdIcmpClient& icmp) {
    try {
        icmp.AcquireSocket();
    } catch (const vandrel::Exception&) {
        // No right to ICMP sockets of either kind: the exit path is the same.
    }
}

vandrel::TIdIcmpClient& LocalStatic() {
    static vandrel::TIdIcmpClient icmp(nullptr);
    return icmp;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fputs("usage: exit-path-child exit|holder|local-static STATUS\n", stderr);
        return 2;
    }
    const int status = std::atoi(argv[2]);
    if (std::strcmp(argv[1], "exit") == 0) {
        alive = new vandrel::TIdIcmpClient(nullptr);
        OpenSocketIfAllowed(*alive);
        std::exit(status);
    }
    if (std::strcmp(argv[1], "holder") == 0) {
        holder = std::make_unique<vandrel::TIdIcmpClient>(nullptr);
        OpenSocketIfAllowed(*holder);
        return status;
    }
    if (std::strcmp(argv[1], "local-static") == 0) {
        OpenSocketIfAllowed(LocalStatic());
        return status;
    }
    std::fputs("exit-path-child: unknown mode\n", stderr);
    return 2;
}
