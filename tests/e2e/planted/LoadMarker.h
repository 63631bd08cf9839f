#pragma once

// Included once by each planted plugin. The loader runs this as soon as it
// maps the library, before Qt asks the plugin for anything, so a marker
// means the plugin's code ran in that process. The marker lies next to the
// library ("<library>.loaded"): a program that filters its environment
// cannot be told where to write by it.

#include <dlfcn.h>
#include <stdio.h>
#include <string>
#include <unistd.h>

namespace {

[[gnu::constructor]] void MarkLoaded() {
    Dl_info self{};
    if (dladdr(reinterpret_cast<void*>(&MarkLoaded), &self) == 0 || self.dli_fname == nullptr)
        return;
    const std::string marker = std::string(self.dli_fname) + ".loaded";
    if (FILE* f = fopen(marker.c_str(), "a")) {
        fprintf(f, "pid %d uid %d\n", static_cast<int>(getpid()), static_cast<int>(getuid()));
        fclose(f);
    }
}

} // namespace
