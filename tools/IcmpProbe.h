#pragma once

#include "IdSocketApi.h"

namespace vandrel {

// icmp-probe's work, from its command line to its exit status (see
// README.md for both): echo exchanges through the echo client over api, or
// over the platform's own seam when api is null.
int RunIcmpProbe(int argc, char** argv, ISocketApi* api);

} // namespace vandrel
