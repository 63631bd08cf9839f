#pragma once

// A program started with a right that its user lacks (a file capability, as
// the raw-network one the package may give) must run no code and read no
// path of that user's choosing. Qt, its plugins, fontconfig and Mesa all
// take paths and plugin names from the environment, and with a file
// capability the user's id is unchanged, so none of them knows to ignore
// them. Such a process keeps only what a window needs.

#include <string>
#include <vector>

namespace vandrel {

// Whether the kernel marked this process as started with rights its user
// does not hold (AT_SECURE): a file capability, setuid or setgid.
bool StartedWithRights();

// Of "NAME=value" entries, those that a window may take from its user (see
// the list in SecureEnvironment.cpp), in their order.
std::vector<std::string> WindowEnvironment(const std::vector<std::string>& entries);

// Where StartedWithRights(), replaces the environment by WindowEnvironment
// of it. Call first thing in main, before anything reads the environment.
void KeepOnlyWindowEnvironment();

} // namespace vandrel
