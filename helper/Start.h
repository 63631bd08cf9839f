#pragma once

// The helper's start, step by step, in the order main takes them: whoever
// started it, with whatever arguments, environment and descriptors, it
// either refuses before it opens anything or ends up holding two filtered
// raw sockets, its channel and no capability.

#include "Relay.h"

#include <cstdint>
#include <sys/types.h>

namespace vandrel {

// The channel is the helper's standard input.
inline constexpr int kChannel = 0;

// Whether fd is a channel: an AF_UNIX SOCK_SEQPACKET socket connected to a
// process (not a listening socket, nor one that was never connected).
bool IsChannel(int fd);

// The identifier the helper holds requests to: the low 16 bits of the
// process id of whoever made the channel, least significant byte first, as
// the engine writes it. False when the channel names no process.
bool ChannelIdentifier(int fd, std::uint8_t identifier[2]);

// Closes every descriptor above standard error and gives standard output
// and error /dev/null where they were closed, so that no raw socket can
// become one of them; unblocks every signal. False when /dev/null is
// not at hand.
bool LeaveOnlyTheChannel();

// Dies with the process that started it (parent: its process id as main
// began): false when that process is already gone. No other process of the
// user may then trace it or take its descriptors.
bool TieToParent(pid_t parent);

// The raw ICMP and ICMPv6 sockets, each behind the type sieve and the
// echo-answer filter for identifier; -1 for a family that could not be
// opened.
TRawSockets OpenRawSockets(const std::uint8_t identifier[2]);

// Drops every capability, for good: the open raw sockets need none.
bool DropAllCapabilities();

// One line on standard error; gives back status, for main to return.
int Refuse(const char* why, int status);

} // namespace vandrel
