#pragma once

#include <windows.h>

namespace vandrel {

// An entry point of a library loaded at run time, as the type it is called
// by: GetProcAddress hands every one back as one generic type.
template <typename Fn>
Fn LibraryEntry(HMODULE library, const char* name) {
    return reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(library, name)));
}

} // namespace vandrel
