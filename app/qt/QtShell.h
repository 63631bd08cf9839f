#pragma once

#include "Application.h"
#include "IdSocketApi.h"

namespace vandrel {

// Start-up, message loop and shutdown of the program. Whatever escapes
// start-up or the loop is shown in the error box, and the program still
// ends with 0. api: the network seam, null for the platform's own.
int RunVandrelPing(TApplication& application, ISocketApi* api = nullptr);

} // namespace vandrel
