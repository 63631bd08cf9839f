#pragma once

namespace vandrel {

// Windows Sockets number for an errno value of the socket calls. A value
// with no Windows Sockets counterpart is passed on unchanged.
int WsaErrorFromErrno(int error);

// Windows Sockets number for a getaddrinfo result, always one that the
// report has a text for or a host lookup failure (11001 to 11004);
// savedErrno is errno as it stood right after the call, for EAI_SYSTEM.
int WsaErrorFromLookup(int gaiError, int savedErrno);

} // namespace vandrel
