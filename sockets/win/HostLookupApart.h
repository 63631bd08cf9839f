#pragma once

#include "Winsock2Ipv6.h"

#include <cstdint>
#include <string>

namespace vandrel {

using TGetHostByNameFn = hostent*(PASCAL*)(const char*);
using TWsaGetLastErrorFn = int(PASCAL*)();

// The first IPv4 address of name through Windows Sockets 1.1's
// gethostbyname, as the seam's LookupHost gives it.
int LookUpIpv4(TGetHostByNameFn gethostbyname, TWsaGetLastErrorFn getLastError,
               const std::string& name, std::uint8_t address[4]);
// The first IPv6 address of name through a started Windows Sockets 2, as the
// seam's LookupHost6 gives it.
int LookUpIpv6(const TWinsock2Entries& entries, const std::string& name, std::uint8_t address[16]);

// Either, as a TIdHostLookup: it loads and starts the library it asks
// itself and lets go of it when done, so that the stack may end (the program
// closing) while a name server keeps the lookup waiting on its own thread.
int LookUpHostApart(const std::string& name, int family, std::uint8_t* address);

} // namespace vandrel
