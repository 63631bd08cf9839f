#pragma once

// The Windows headers as the view uses them: 8-bit (*A) functions named
// explicitly, and without the macros that would rename the application
// host's own MessageBox.

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <commctrl.h>

#undef MessageBox
