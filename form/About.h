/*
 * Two compile-time strings, a caption and a body text, for an About message; inline makes each of
 * them one object shared by all source files that include it.
 */
#pragma once

namespace vandrel {

inline constexpr const char* AboutCaption = "About Vandrel Ping";

// Adjacent literals join into one string, so each line carries its own \n. The version also stands
// in the window title in Design.cpp; a new number has to go into both.
inline constexpr const char* AboutText = " Vandrel Ping v1.0\n"
                                         " Written by the Vandrel Ping developers\n"
                                         "\n"
                                         "\n"
                                         " Sends one ICMP echo request at a time\n"
                                         " and waits for the answer or the time-out.\n"
                                         " Counts what was sent, lost and replied,\n"
                                         " and the maximum, minimum and average delay.\n"
                                         " An error message from a router on the way\n"
                                         " is counted as lost, not as a reply.\n"
                                         "\n"
                                         "*** Every echo deserves an answer ***\n"
                                         "\n";

} // namespace vandrel
