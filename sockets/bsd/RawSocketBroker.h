#pragma once

#include "IdSocketApi.h"

namespace vandrel {

// A program given the raw-network capability as a file capability would
// otherwise hold it while running code it does not control: libraries,
// and plugins that the environment can name. SeparateRawSocketPrivilege
// (declared with the seam) hands the capability to a small helper process
// that does nothing but open raw ICMP sockets on request, then drops every
// capability of the program itself. Root, or a program without the
// capability, is left as it is.

// True when raw sockets come from the helper.
bool RawSocketsBrokered();

// A raw ICMP (protocol 1) or ICMPv6 (58) socket from the helper, or -1 with
// errno set.
int BrokeredRawSocket(int protocol);

} // namespace vandrel
