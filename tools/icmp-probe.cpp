// icmp-probe: drives the echo client from the command line, for tests and
// benchmarks. Prints one line per outcome and a closing line with the time.

#include "IcmpProbe.h"

int main(int argc, char** argv) {
    return vandrel::RunIcmpProbe(argc, argv, nullptr);
}
